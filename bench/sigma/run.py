"""Runs uninstall.exe and the standard uninstaller (bench/nsis) under the e2e
rig, writes the events that security monitoring would log of each run, checks
them against SigmaHQ's rules and prints, per run, every rule that fired with
its level and a summary line. Run by bench/run_sigma.sh.

    python3 run.py UNINSTALL_EXE NSIS_SETUP_EXE WORK_FOLDER OUT_FOLDER SIGMA_FOLDER [INSTALL_FOLDER]

Two runs of each on the rig's sample installation: "normal", a complete
uninstall, and "held", in which another process holds the uninstaller's own
file open until 1.5 s after the uninstaller has ended, so that whatever
removes that file has to wait for it. Every box is answered as a user would:
the confirmation with Yes, then ours' success message, which the uninstaller
shows itself with the confirmation's caption, with OK (the rig's
answer_message); any other box fails the run. OUT_FOLDER gets <contender>-<run>.jsonl (the events), .trace (the
Wine trace they were written from) and sigma.json (the evaluator's report).
With INSTALL_FOLDER (a Windows path) the product is installed there, and
only ours runs: the standard uninstaller is built ANSI ("Unicode false"), so
a folder of letters outside the system's code page is no place it can be
installed to.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import events  # noqa: E402
import rig  # noqa: E402

SAMPLE = [i for i in rig.ITEMS if i != "uninstaller"]
CAPTION = "Uninstall"
HOLD_AFTER_END = 1.5
RUN_LIMIT = 120
POLL = 0.05
# Windows' own temporary folder of a user; Wine's default is C:\users\<user>\Temp.
WINDOWS_TEMP = rig.USER_DIR + "\\AppData\\Local\\Temp"
USER = "WORKSTATION\\" + rig.USER
LEVELS = ("critical", "high", "medium", "low", "informational")
# The rig's answer_message reads the success message's call from the trace.
RELAY_INCLUDE = events.RELAY_INCLUDE + ";user32.MessageBoxA"


class TracedCase(rig.Case):
    """A case whose traced runs carry the channels the events are written from."""

    def env(self, debug="-all"):
        return super().env("-all,err+all," + events.DEBUG_CHANNELS if "+relay" in debug else debug)


class Contender:
    """An uninstaller: its name, the installer that puts it in place (None:
    ours, copied in), the names of the processes that are the uninstaller
    (the standard one does its work from a copy of itself), and whether it
    shows a success message of its own."""

    def __init__(self, name, setup, programs, message):
        self.name, self.setup, self.programs = name, setup, programs
        self.message = message

    def prepare(self, case, install_dir=None):
        installed = case.install(install_dir=install_dir, items=SAMPLE)
        if self.setup is None:
            case.copy_file(rig.UNINSTALL_EXE, installed.uninstaller)
        else:
            subprocess.run(["wine", rig.windows_path_of(self.setup), "/S",
                            "/D=" + installed.install_dir], env=case.env(),
                           timeout=rig.PROCESS_LIMIT, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            case.idle()
        return installed


def running_names(case):
    """The names of the case's running programs (Wine gives a process its
    program's file name once it has loaded it)."""
    names = set()
    for pid in rig.prefix_pids(case.prefix):
        try:
            with open("/proc/%d/comm" % pid) as f:
                names.add(f.read().strip().lower())
        except OSError:
            continue
    return names


def existing_files(case):
    """The Windows paths of every file below the prefix's C: drive."""
    drive = os.path.join(case.prefix, "drive_c")
    paths = []
    for root, _, names in os.walk(drive):
        relative = os.path.relpath(root, drive)
        base = "C:" if relative == "." else "C:\\" + relative.replace("/", "\\")
        paths += [base + "\\" + name for name in names]
    return paths


def answer_boxes(case, run, contender, holder):
    """Answers the boxes until no process of the case is left: the first box
    titled CAPTION, of whichever process asks (the standard uninstaller asks
    from its copy), with Yes; then, for a contender that shows one, its
    success message with OK, once the trace shows it is that message. Any
    other box is answered so that its process can go on, and fails the run.
    With a holder, releases it HOLD_AFTER_END seconds after the last of the
    contender's own processes has ended. The boxes answered, in order."""
    # The first button has the focus: Yes of the confirmation.
    case.any_box().answer(CAPTION, "first")
    answered = ["confirmation Yes"]
    if contender.message:
        case.answer_message(run)
        answered.append("success message OK")
    ended = None
    met = []
    deadline = time.monotonic() + RUN_LIMIT
    while True:
        case.dismiss_unexpected(met, [run])
        if holder is not None:
            if ended is None and not running_names(case) & contender.programs:
                ended = time.monotonic()
            if ended is not None and time.monotonic() - ended >= HOLD_AFTER_END:
                if holder.release() != 0:
                    raise AssertionError("the holder did not hold the file")
                holder = None
        if holder is None and not rig.prefix_pids(case.prefix):
            break
        if time.monotonic() > deadline:
            case.screenshot("still-busy")
            raise AssertionError("%s still busy after %d s" % (case.dir, RUN_LIMIT))
        time.sleep(POLL)
    if met:
        raise AssertionError("%s: %d box(es) not expected: %r" % (
            case.dir, len(met), case.unexpected_boxes))
    run.wait()
    case.idle()
    return answered


def deletion_attempts(trace, path):
    """(failed, succeeded) DeleteFile calls on path in a trace: how long the
    holder made the run wait for the file."""
    calls, counts = {}, [0, 0]
    with open(trace, encoding="latin-1") as f:
        for line in f:
            if (c := events._CALL.match(line)) and c.group(4).startswith("DeleteFile"):
                args = events.relay_args(c.group(5))
                # A narrow name in either code page a program of the run may use.
                calls[c.group(1), c.group(2)] = bool(args) and isinstance(args[0], str) and any(
                    events.text(args[0], page).lower() == path.lower()
                    for page in ("utf-8", events.SYSTEM_CODE_PAGE))
            elif (r := events._RET.match(line)) and r.group(4).startswith("DeleteFile"):
                if calls.pop((r.group(1), r.group(2)), False):
                    counts[int(r.group(5), 16) != 0] += 1
    return tuple(counts)


def interpreter_environments(trace):
    """The environment argument (the seventh) of every CreateProcess call in
    a trace that starts the command interpreter: 0 when the interpreter
    inherits its creator's environment, else the address of the block the
    creator made for it."""
    found = []
    with open(trace, encoding="latin-1") as f:
        for line in f:
            c = events._CALL.match(line)
            if not c or c.group(4) not in ("CreateProcessA", "CreateProcessW"):
                continue
            args = events.relay_args(c.group(5))
            if len(args) < 7 or not isinstance(args[6], int):
                continue
            # The program's name, else the first word of the command line.
            program = args[0] if isinstance(args[0], str) else ""
            if not program and isinstance(args[1], str):
                word = re.match(r'\s*("[^"]*"|\S+)', args[1])
                program = word.group(1).strip('"') if word else ""
            if program.rsplit("\\", 1)[-1].lower() in ("cmd.exe", "cmd"):
                found.append(args[6])
    return found


def held_name(case, path):
    """A name of the file at path that the rig's holder can open: the path
    itself, or, when it has letters outside the holder's ANSI code page
    (Starter.exe has no manifest of UTF-8), a hard link of the file outside
    the prefix: one file, so a handle open on the link holds the file's
    deletion by its own path too (Wine, like Windows, checks the sharing of
    the file, whatever its name)."""
    try:
        path.encode(events.SYSTEM_CODE_PAGE)
        return path
    except UnicodeEncodeError:
        link = os.path.join(case.dir, "held-link.exe")
        os.link(case.unix_path(path), link)
        return rig.windows_path_of(link)


def traced_run(contender, label, out, install_dir=None):
    """One confirmed run under the trace, the product in install_dir (default
    the rig's); (events file, boxes answered, the failed and the successful
    deletions of the uninstaller's file)."""
    name = "%s-%s" % (contender.name, label)
    case = TracedCase("sigma-" + name)
    try:
        # Before anything starts: the user's environment is read at each start.
        case.set_temp(WINDOWS_TEMP)
        installed = contender.prepare(case, install_dir)
        case.set_keys([("HKCU\\Software\\Wine\\Debug", {
            "RelayInclude": ("sz", RELAY_INCLUDE)})])
        # The run deletes the uninstaller: its version resource is read from a copy.
        copy = os.path.join(case.dir, "uninstaller-copy.exe")
        shutil.copyfile(case.unix_path(installed.uninstaller), copy)
        existing = os.path.join(case.dir, "existing.txt")
        with open(existing, "w", encoding="utf-8") as f:
            f.write("".join(p + "\n" for p in existing_files(case)))
        holder = case.hold(held_name(case, installed.uninstaller)) if label == "held" else None
        run = case.start(installed.uninstaller, relay=True, cwd=installed.install_dir)
        answered = answer_boxes(case, run, contender, holder)
        trace = os.path.join(out, name + ".trace")
        shutil.copyfile(run.trace_path, trace)
        path = os.path.join(out, name + ".jsonl")
        events.main([trace, "--prefix", case.prefix,
                     "--file", "%s=%s" % (installed.uninstaller, copy),
                     "--existing", existing,
                     "--command-line", '"%s"' % installed.uninstaller,
                     "--current-directory", installed.install_dir,
                     "--user", USER, "--out", path])
        return (path, answered, deletion_attempts(trace, installed.uninstaller),
                interpreter_environments(trace))
    finally:
        case.close()
        if os.environ.get("BENCH_KEEP") is None:
            shutil.rmtree(case.dir, ignore_errors=True)


def environment_note(environments):
    """How the run's interpreters got their environments, in words."""
    if not environments:
        return "no interpreter started"
    own = sum(1 for e in environments if e)
    return ("interpreter started %d time(s), its environment (CreateProcess's seventh "
            "argument) a block made for it (non-null) %d, inherited (null) %d" % (
                len(environments), own, len(environments) - own))


def evaluate(sigma, paths, out):
    """sigma_eval.py's report on the event files: {run name: report}."""
    report = os.path.join(out, "sigma.json")
    done = subprocess.run([sys.executable, os.path.join(sigma, "sigma_eval.py"),
                           os.path.join(sigma, "rules")] + paths + ["--json", report],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    with open(os.path.join(out, "sigma.txt"), "w", encoding="utf-8") as f:
        f.write(done.stdout)
    if done.returncode != 0:
        sys.exit("sigma_eval.py failed (%d):\n%s" % (done.returncode, done.stdout))
    with open(report, encoding="utf-8") as f:
        return json.load(f)


def main():
    exe, setup, work, out, sigma = sys.argv[1:6]
    install_dir = sys.argv[6] if len(sys.argv) > 6 else None
    rig.configure(exe, work)
    os.makedirs(out, exist_ok=True)
    contenders = [Contender("ours", None, {"uninstall.exe"}, True)]
    if install_dir is None:
        contenders.append(Contender("nsis", os.path.abspath(setup), {"uninstall.exe", "un.exe"},
                                    False))
    else:
        print("the product in %s; the standard uninstaller left out" % install_dir)
    runs = []
    for contender in contenders:
        for label in ("normal", "held"):
            path, answered, deletions, environments = traced_run(contender, label, out,
                                                                 install_dir)
            runs.append((os.path.splitext(os.path.basename(path))[0], path, answered, deletions,
                         environments))
    report = evaluate(sigma, [run[1] for run in runs], out)
    print("%d rules loaded (%s)" % (report["rules_loaded"], sigma))

    width = max(len(run[0]) for run in runs)
    print("\n%-*s  %-13s  %s" % (width, "run", "level", "rule"))
    print("%s  %s  %s" % ("-" * width, "-" * 13, "-" * 60))
    for name, *_ in runs:
        fired = sorted(report["runs"][name]["fired"],
                       key=lambda r: (LEVELS.index(r["level"]) if r["level"] in LEVELS else 9,
                                      r["title"]))
        for rule in fired:
            first = rule["events"][0] if rule.get("events") else {}
            print("%-*s  %-13s  %s (%s)%s" % (
                width, name, rule["level"], rule["title"], rule["id"],
                ", first on %s of %s" % (first["_category"][0], first["Image"].rsplit("\\", 1)[-1])
                if first.get("_category") and first.get("Image") else ""))
        if not fired:
            print("%-*s  %-13s  %s" % (width, name, "-", "none fired"))
    print()
    for name, _, answered, (failed, succeeded), environments in runs:
        result = report["runs"][name]
        counts = {level: 0 for level in LEVELS}
        for rule in result["fired"]:
            counts[rule["level"]] = counts.get(rule["level"], 0) + 1
        print("%-*s  %d fired: %s; %d events; boxes: %s; the uninstaller's file: %d failed "
              "deletion(s), %s; %s%s" % (
                  width, name, len(result["fired"]),
                  ", ".join("%d %s" % (counts[level], level) for level in LEVELS),
                  result["events"], ", ".join(answered), failed,
                  "then deleted" if succeeded else "not deleted",
                  environment_note(environments),
                  "; %d evaluation errors" % len(result["errors"]) if result["errors"] else ""))
    print("\nevents and traces: %s" % out)


if __name__ == "__main__":
    main()
