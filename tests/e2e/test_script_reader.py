"""The removal-script fuzzer's reader checked against Wine's cmd.

Once per run, a sample of the fuzzer's corpus (the committed seeds and
whatever the fuzzer kept in build/fuzz/removal_script/corpus/) is run through
removal_script_run, which prints each script the program wrote on the
simulated Windows, the environment it gave the interpreter and the reader's
verdict: what the script deletes and removes. Each sampled script then runs
under Wine's cmd.exe, started as the program starts it (the same program,
command line, current folder and environment block, converted from the
program's ANSI page: launch.c), in a prefix copy of its own, under the locale
of its console's page (437: en_US, 850: de_DE, 932: ja_JP), with ANSI pages
1252, 932 and UTF-8. Every path the script could touch holds a file or a
folder, with decoys beside each: its name cut short, lengthened, spelt with
look-alikes, its bytes read in another of its pages, with its '%' doubled,
dropped or expanded, cut at a 932 trail byte 0x5C. What is gone afterwards
must be exactly what the verdict says: its del lines' files, the script
itself last, and its rmdir lines' folders that are empty by then.

Wine's interpreter expands the '%' of a variable's value again, as batch
text (Windows' substitutes a value once): a script whose variables' values
hold a '%' is not sampled, and ValueExpandedAgainTest shows what Wine makes
of one.

Paths Wine can make: drive letters other than C: are mapped to folders of
the case (Case.add_drive), a share \\\\server\\share to dosdevices/unc/server/
share. A system folder other than the prefix's gets copies of its cmd.exe
and ping.exe (as PING.EXE), which run as the builtins. Paths no Windows file
name can hold (wildcards, control characters, <>:"|, a part ending in a dot
or a blank, a device name) and the Z: drive, which Wine maps to the unix
root, are not sampled. The script's wait is not replaced: its pause only
runs when the uninstaller's file cannot be deleted.

SCRIPT_SAMPLE_SEED fixes the sample (its value is printed); SCRIPT_RUN names
removal_script_run, SCRIPT_CORPUS the corpus folders (both set by CTest).
"""

import concurrent.futures
import json
import os
import random
import re
import shutil
import subprocess
import sys
import time
import unicodedata
import unittest

import rig

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_TOOL = os.environ.get("SCRIPT_RUN", "")
CORPORA = [p for p in os.environ.get("SCRIPT_CORPUS", "").split(os.pathsep) if p]
LAUNCH_SOURCE = os.path.join(HERE, "launch.c")
SEEDS_SOURCE = os.path.join(HERE, "..", "..", "fuzz")

# How many scripts of each pair of pages (ANSI, console) a run takes, and how many run at once.
SAMPLE = {(1252, 437): 8, (1252, 850): 6, (932, 932): 8, (65001, 437): 10, (65001, 850): 4,
          (65001, 932): 6}
WORKERS = 8
LANGS = {437: "en_US.UTF-8", 850: "de_DE.UTF-8", 932: "ja_JP.UTF-8"}
CODECS = {1252: "cp1252", 932: "cp932", 65001: "utf-8", 437: "cp437", 850: "cp850"}
SCRIPT_LIMIT = 60

DEVICES = {"con", "prn", "aux", "nul"} | {"%s%d" % (d, n) for d in ("com", "lpt") for n in range(1, 10)}
FORBIDDEN = set('<>:"/\\|?*') | {chr(c) for c in range(32)}


def split(path):
    """(root, parts) of an absolute Windows path: root "C:" or "\\\\server\\share"; None when not absolute."""
    if re.fullmatch(r"[A-Ya-y]:\\.*", path):
        return path[:2].upper(), path[3:].split("\\")
    m = re.fullmatch(r"\\\\([^\\]+)\\([^\\]+)((?:\\.*)?)", path)
    if m:
        return "\\\\%s\\%s" % (m.group(1), m.group(2)), [p for p in m.group(3)[1:].split("\\")] if m.group(3) else []
    return None


def name_ok(name):
    return (name not in ("", ".", "..") and not set(name) & FORBIDDEN and name[-1] not in ". " and
            name.split(".")[0].lower() not in DEVICES and len(name.encode()) <= 255)


def path_ok(path):
    """Whether Wine can make the path, and nothing outside the case is named by it.
    No path of more than MAX_PATH - 1 characters (UTF-16 units): no lookup of
    the program gives one, and neither interpreter opens one."""
    parsed = split(path)
    if parsed is None or len(path.encode("utf-16-le")) > 2 * 259:
        return False
    root, parts = parsed
    if root.startswith("\\\\") and not (name_ok(root.split("\\")[2]) and name_ok(root.split("\\")[3])):
        return False
    return all(name_ok(p) for p in parts)


def decode(data, codec):
    return bytes.fromhex(data).decode(codec)


class Script:
    """One sampled input: the tool's report, its paths decoded."""

    def __init__(self, report):
        self.report = report
        self.pages = (report["ansi_page"], report["oem_page"])
        self.ansi, self.oem = CODECS[self.pages[0]], CODECS[self.pages[1]]
        self.name = os.path.basename(report["input"])
        # The reader gives what it read as characters, in UTF-8.
        self.actions = [(a["verb"], decode(a["path"], "utf-8"), a["level"]) for a in report["actions"]]
        self.module = decode(report["module"], self.ansi)
        self.system = decode(report["system_folder"], self.ansi)
        self.removal = decode(report["script_path"], self.ansi)
        self.environment = [decode(e, self.ansi) for e in report["environment"]]

    def paths(self):
        return [p for _, p, _ in self.actions] + [self.module, self.system, self.removal]


def usable(report):
    if report["finding"] or not report["started"]:
        return None
    try:
        script = Script(report)
    except UnicodeDecodeError:
        return None
    if not all(path_ok(p) for p in script.paths()):
        return None
    # Wine's interpreter reads a substituted value as batch text again: it
    # expands a %name% in it, drops a lone '%' and halves "%%", where
    # Windows' takes the value as it is. What such a script does under Wine
    # says nothing of the reader (ValueExpandedAgainTest shows it).
    if any("%" in e.split("=", 1)[1] for e in script.environment if not e.upper().startswith("SYSTEMROOT=")):
        return None
    # A module that is the system folder, above it or one of its programs
    # cannot be deleted (a folder, or the interpreter running): such a script
    # waits its whole minute, which says nothing of how it is read.
    module, system = script.module.casefold(), script.system.casefold()
    if (system == module or system.startswith(module + "\\") or
            module in (system + "\\cmd.exe", system + "\\ping.exe")):
        return None
    return script


# --------------------------------------------------------------------------
# Decoys


def look_alikes(name, script, last):
    """Names a faulty script could reach instead of name: for the last part
    of a path also its neighbours, the name cut short or lengthened."""
    out = {name[:-1], name + "x", "x" + name} if last else set()
    ascii_form = "".join(unicodedata.normalize("NFKD", c)[:1] if ord(c) > 127 else c for c in name)
    out.add(ascii_form)
    # Its bytes in one of the script's pages read in another: the ANSI
    # page's bytes written into the script and read in the console's.
    for wrong_from, wrong_to in ((script.ansi, script.oem), (script.oem, script.ansi), ("utf-8", script.oem)):
        try:
            out.add(name.encode(wrong_from).decode(wrong_to))
        except (UnicodeEncodeError, UnicodeDecodeError):
            pass
    if "%" in name:
        out |= {name.replace("%", "%%"), name.replace("%", ""), re.sub(r"%[^%]*%", "", name)}
    if "^" in name:
        out.add(name.replace("^", ""))
    if "&" in name:
        out.add(name.split("&")[0].rstrip())
    if script.ansi == "cp932":
        for i, c in enumerate(name):
            encoded = c.encode("cp932", errors="replace")
            if len(encoded) == 2 and encoded[1] in (0x5C, 0x7C):
                out |= {name[:i], name[:i] + name[i + 1:]}
    return {n for n in out if name_ok(n) and n.casefold() != name.casefold()}


# --------------------------------------------------------------------------
# One case


class ReaderCase:
    """A prefix copy for one script: its paths made, run, and compared with the verdict."""

    def __init__(self, script, index, launch_exe, name=None):
        self.script = script
        self.index = index
        self.launch_exe = launch_exe
        self.case = rig.Case(name or "script-reader-%02d-%d-%d" % ((index,) + script.pages))
        # Not through Case(lang=...): no registry snapshot here needs the locale settled first.
        self.case.lang = LANGS[script.pages[1]]
        self.roots = {}

    def unix(self, path):
        root, parts = split(path)
        if root not in self.roots:
            if root == "C:":
                self.roots[root] = os.path.join(self.case.prefix, "drive_c")
            elif root.startswith("\\\\"):
                _, _, server, share = root.split("\\")
                folder = os.path.join(self.case.dir, "unc_%s_%s" % (server, share))
                os.makedirs(folder)
                link = os.path.join(self.case.prefix, "dosdevices", "unc", server.lower())
                os.makedirs(link, exist_ok=True)
                os.symlink(folder, os.path.join(link, share.lower()))
                self.roots[root] = folder
            else:
                self.roots[root] = self.case.add_drive(root[0])
        path = self.roots[root]
        for part in parts:
            # Wine matches names without regard to case: take what exists.
            try:
                part = next((n for n in os.listdir(path) if n.casefold() == part.casefold()), part)
            except OSError:
                pass
            path = os.path.join(path, part)
        return path

    def prepare(self):
        """Makes every path of the verdict and the decoys beside them; the folders to watch."""
        s = self.script
        # What a line tests is what the next one deletes or removes.
        files = {path for verb, path, _ in s.actions if verb == "delete"}
        folders = {path for verb, path, _ in s.actions if verb == "remove"}
        files.add(s.module)
        # The system folder's programs: the prefix's own, or copies of them.
        real_system = os.path.realpath(os.path.join(self.case.prefix, "drive_c", "windows", "system32"))
        system = self.unix(s.system)
        if os.path.realpath(system) != real_system:
            os.makedirs(system, exist_ok=True)
            shutil.copyfile(os.path.join(real_system, "cmd.exe"), os.path.join(system, "cmd.exe"))
            shutil.copyfile(os.path.join(real_system, "ping.exe"), os.path.join(system, "PING.EXE"))
        targets = {self.unix(p): "file" for p in files if p != s.removal}
        targets.update({self.unix(p): "folder" for p in folders})
        decoys = {}
        wanted = {p.casefold() for p in targets}
        for path in files | folders:
            if path == s.removal:
                continue
            kind = "file" if path in files else "folder"
            root, parts = split(path)
            for i, part in enumerate(parts):
                last = i == len(parts) - 1
                # Decoys beside the module would keep its folder from going: every other case only.
                if last and path == s.module and self.index % 2 == 0:
                    continue
                for other in look_alikes(part, s, last):
                    decoy = self.unix("\\".join([root] + parts[:i] + [other] + parts[i + 1:]))
                    if decoy.casefold() not in wanted and not os.path.exists(decoy):
                        decoys[decoy] = kind
                        wanted.add(decoy.casefold())
        # The targets first: a decoy never stands in a target's way.
        for path, kind in sorted(targets.items()) + sorted(decoys.items()):
            try:
                if kind == "folder":
                    os.makedirs(path, exist_ok=True)
                elif not os.path.exists(path):
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "wb") as f:
                        f.write(b"decoy" if path in decoys else b"target")
            except (FileExistsError, NotADirectoryError):
                # A decoy where another path needs a folder, or the other way round: the decoy goes.
                if path not in decoys:
                    raise
                decoys.pop(path)
        script = self.unix(s.removal)
        os.makedirs(os.path.dirname(script), exist_ok=True)
        with open(script, "wb") as f:
            f.write(bytes.fromhex(s.report["script"]))
        watched = {os.path.dirname(p) for p in list(targets) + list(decoys)}
        watched |= {p for p, kind in targets.items() if kind == "folder"}
        self.watched = sorted(watched)
        # The script alone of its folder: Wine may keep files of its own in a Temp folder.
        self.watched_files = [script]

    def listing(self):
        """{unix path: "file" | "folder"} of what the watched folders hold."""
        out = {}
        for folder in self.watched:
            if not os.path.isdir(folder):
                continue
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                out[path] = "folder" if os.path.isdir(path) else "file"
        out.update({path: "file" for path in self.watched_files if os.path.isfile(path)})
        return out

    def expected(self, before):
        """What the verdict leaves: the first interpreter's actions in order, then the second's."""
        state = dict(before)
        for level in (1, 2):
            for verb, path, at in self.script.actions:
                if at != level:
                    continue
                unix = self.unix(path)
                if verb == "delete" and state.get(unix) == "file":
                    del state[unix]
                elif verb == "remove" and state.get(unix) == "folder" and not any(
                        os.path.dirname(p) == unix for p in state):
                    del state[unix]
        return state

    def run(self, debug="-all"):
        """Starts the script as the program did and waits for the prefix to
        go idle; what the interpreter wrote to standard error (its traces)."""
        s = self.script
        order = os.path.join(self.case.dir, "launch.bin")
        with open(order, "wb") as f:
            f.write(b"%d\0" % s.pages[0])
            for field in ("application", "command_line", "current_directory"):
                f.write(bytes.fromhex(s.report[field]) + b"\0")
            f.write(b"".join(bytes.fromhex(e) + b"\0" for e in s.report["environment"]) + b"\0")
        env = self.case.env(debug)
        subprocess.run(["wineserver", "-p0"], env=env, timeout=rig.PROCESS_LIMIT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started = subprocess.run(["wine", rig.windows_path_of(self.launch_exe), rig.windows_path_of(order)],
                                 env=env, timeout=rig.PROCESS_LIMIT, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        if started.returncode != 0:
            raise AssertionError("launch.exe exited with %d" % started.returncode)
        subprocess.run(["timeout", str(SCRIPT_LIMIT), "wineserver", "-w"], env=env, check=True,
                       timeout=SCRIPT_LIMIT + 10)
        return started.stderr.decode(errors="replace")

    def check(self):
        """"" when Wine's cmd did what the verdict says, else what differs."""
        self.prepare()
        before = self.listing()
        expected = self.expected(before)
        self.made, self.removed = len(before), len(set(before) - set(expected))
        self.run()
        after = self.listing()
        if after == expected:
            return ""
        lines = ["%s (code pages %d and %d):" % ((self.script.name,) + self.script.pages)]
        lines += ["  gone, the verdict keeps it: " + p for p in sorted(set(expected) - set(after))]
        lines += ["  kept, the verdict removes it: " + p for p in sorted(set(after) - set(expected))]
        lines += ["  verdict: %s %s (level %d)" % a for a in self.script.actions]
        return "\n".join(lines)


def reports_of(inputs):
    """removal_script_run's report of each input file."""
    reports = []
    for at in range(0, len(inputs), 500):
        out = subprocess.run([RUN_TOOL, "--json"] + inputs[at:at + 500], stdout=subprocess.PIPE,
                             timeout=rig.PROCESS_LIMIT)
        reports += [json.loads(line) for line in out.stdout.decode().splitlines()]
    return reports


def debug_string(text):
    """The text of a string as Wine's traces write it (debugstr_w): backslash
    escapes, a letter beyond ASCII as four hex digits of its UTF-16 unit."""
    out, i = [], 0
    while i < len(text):
        if text[i] != "\\" or i + 1 == len(text):
            out.append(text[i])
            i += 1
        elif text[i + 1] in "\\\"":
            out.append(text[i + 1])
            i += 2
        elif text[i + 1] in "nrt":
            out.append({"n": "\n", "r": "\r", "t": "\t"}[text[i + 1]])
            i += 2
        elif text[i + 1] == "x":
            out.append(chr(int(text[i + 2:i + 4], 16)))
            i += 4
        else:
            out.append(chr(int(text[i + 1:i + 5], 16)))
            i += 5
    # Two units beyond 16 bits make one letter.
    return "".join(out).encode("utf-16-le", "surrogatepass").decode("utf-16-le")


class ReaderAgainstWineTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(RUN_TOOL):
            raise unittest.SkipTest("removal_script_run not built: %r" % RUN_TOOL)
        inputs = sorted({os.path.join(c, n) for c in CORPORA if os.path.isdir(c) for n in os.listdir(c)})
        reports = reports_of(inputs)
        cls.seed = int(os.environ.get("SCRIPT_SAMPLE_SEED") or time.time())
        print("script sample seed %d (SCRIPT_SAMPLE_SEED), %d inputs" % (cls.seed, len(inputs)),
              file=sys.stderr)
        chosen = random.Random(cls.seed)
        cls.sample = []
        scripts = [s for s in map(usable, reports) if s is not None]
        for pages, count in SAMPLE.items():
            # One script per distinct text at most: the fuzzer keeps many alike.
            distinct = sorted({s.report["script"]: s for s in scripts if s.pages == pages}.values(),
                              key=lambda s: s.name)
            # Two in three, where there are, name paths through variables.
            named = [s for s in distinct if len(s.environment) > 1]
            spelt = [s for s in distinct if len(s.environment) <= 1]
            through = chosen.sample(named, min(len(named), (2 * count + 2) // 3))
            cls.sample += through + chosen.sample(spelt, min(len(spelt), count - len(through)))
        cls.launch_exe = rig._helper_exe(LAUNCH_SOURCE, "console")
        rig.template()

    def test_wine_deletes_what_the_reader_says(self):
        pages = {s.pages for s in self.sample}
        self.assertTrue(set(SAMPLE) <= pages, "no script of some pages in the corpus: %s" % pages)
        self.assertTrue(any(len(s.environment) > 1 and s.pages[0] == 65001 for s in self.sample),
                        "no UTF-8 script names a path through a variable")
        started = time.monotonic()
        cases = [ReaderCase(s, i, self.launch_exe) for i, s in enumerate(self.sample)]
        failures = []

        def check(case):
            try:
                return case.check()
            except Exception as error:  # one case's failure must not hide the others'
                return "%s: %s: %s" % (case.script.name, type(error).__name__, error)

        try:
            with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
                failures = [result for result in pool.map(check, cases) if result]
        finally:
            for case in cases:
                case.case.close()
        print("%d scripts under Wine in %.1f s (%s): %d paths made, targets and decoys; %d of them "
              "to go by the verdicts" % (len(cases), time.monotonic() - started,
                                         ", ".join("%d of %d/%d" % ((sum(c.script.pages == p for c in cases),) + p)
                                                   for p in SAMPLE),
                                         sum(getattr(c, "made", 0) for c in cases),
                                         sum(getattr(c, "removed", 0) for c in cases)), file=sys.stderr)
        # A passing case's folder is of no more use.
        for case, failed in ((c, any(c.script.name in f for f in failures)) for c in cases):
            if not failed:
                shutil.rmtree(case.case.dir, ignore_errors=True)
        self.assertEqual(failures, [], "\n".join(failures))


class ValueExpandedAgainTest(unittest.TestCase):
    """Where Wine's interpreter differs from Windows': it reads a substituted
    value as batch text again. An uninstaller of UTF-8 letters whose folder
    holds "%_uninsepTries%" is named in the script through _uninsepModule;
    Windows' interpreter, and the reader, delete that file, while Wine's
    expands the script's own count in the value and deletes the file whose
    folder is named with 0, the count's value, in its place."""

    def test_wine_expands_a_value_again(self):
        if not os.path.isfile(RUN_TOOL):
            self.skipTest("removal_script_run not built: %r" % RUN_TOOL)
        sys.path.insert(0, SEEDS_SOURCE)
        import make_seeds
        by_windows = "C:\\Apps\\Ч%_uninsepTries%\\uninstall.exe"
        by_wine = "C:\\Apps\\Ч0\\uninstall.exe"
        data = make_seeds.seed(page=make_seeds.U437, module=by_windows.encode(), user=make_seeds.PLAIN_USER,
                               common=make_seeds.PLAIN_COMMON)
        os.makedirs(rig.WORK, exist_ok=True)
        path = os.path.join(rig.WORK, "value-expanded-again.input")
        with open(path, "wb") as f:
            f.write(data)
        (report,) = reports_of([path])
        self.assertEqual(report["finding"], "")
        script = Script(report)
        self.assertIn("_uninsepModule=" + by_windows, script.environment)
        self.assertEqual(script.actions[:2], [("delete", by_windows, 1), ("test", by_windows, 1)])
        case = ReaderCase(script, 1, rig._helper_exe(LAUNCH_SOURCE, "console"), "script-reader-expanded-again")
        rig.template()
        try:
            case.prepare()
            decoy = case.unix(by_wine)
            os.makedirs(os.path.dirname(decoy))
            with open(decoy, "wb") as f:
                f.write(b"decoy")
            trace = case.run(debug="trace+cmd")
            commands = [debug_string(m) for m in
                        re.findall(r"Executing command: 'L\"(.*)\"'$", trace, re.M)]
            self.assertIn('del "%s"' % by_wine, commands, "\n".join(commands))
            self.assertNotIn('del "%s"' % by_windows, commands)
            self.assertFalse(os.path.exists(decoy), "Wine's interpreter keeps " + by_wine)
            self.assertFalse(os.path.exists(os.path.dirname(decoy)), "and its folder")
            self.assertTrue(os.path.exists(case.unix(by_windows)), "Wine's interpreter deletes " + by_windows)
            self.assertFalse(os.path.exists(case.unix(script.removal)), "the script stays")
        finally:
            case.case.close()
        shutil.rmtree(case.case.dir, ignore_errors=True)


if __name__ == "__main__":
    rig.main()
