"""Compares uninstall.exe with the uninstaller of a standard installer
(uninstaller.nsi, built by makensis) doing the same job, under Wine: file
size, imported DLLs, time from the confirmation to the success message, to
the end of the work, to our removal script gone (the uninstall's last file,
also counted from the success message's answer) and to the end of the
prefix's last process; the same
inside the processes from the relay trace's time stamps (ours: to its
success message and to the start of the command interpreter; the standard
one: to its last deletion), what is left on disk and in the registry, what
happens while the launcher is in use, and, from one traced run each, where
the code that runs elevated after the confirmation lives and how every
program is found that the run starts. Prints one table and the paths and
modes behind its last two rows.

    python3 compare.py UNINSTALL_EXE NSIS_SETUP_EXE WORK_FOLDER [RUNS]

Uses the e2e rig (tests/e2e/rig.py) for prefixes, display and snapshots.
Ours shows its success message itself, in a box of the confirmation's
caption, once the product is gone and before it starts its removal script;
it is answered here with Return as soon as it is seen, as a user would.
The standard uninstaller shows no such message."""

import contextlib
import os
import re
import stat
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import rig  # noqa: E402

SAMPLE = [i for i in rig.ITEMS if i != "uninstaller"]
POLL = 0.005
# The caption of both uninstallers' confirmation, and of our success message.
CAPTION = "Uninstall"
# Wine's +timestamp channel stamps with this clock (seconds since boot, in
# whole milliseconds): the times taken here use it too, so that they and a
# trace's stamps stand on one line.
CLOCK = time.CLOCK_MONOTONIC_RAW
# Wine's own processes of a prefix (its services, the desktop, the server),
# by their names in /proc: they end a fixed while after the last of the
# others, whatever those were.
WINE_OWN = ("wineserver", "wineserver64", "wineboot.exe", "services.exe", "winedevice.exe",
            "plugplay.exe", "svchost.exe", "rpcss.exe", "explorer.exe")


def now():
    return time.clock_gettime(CLOCK)


# The calls by which a process starts another program, traced in the runs
# that look at what is started (the rig's own list lacks the wide ones,
# which Wine's interpreter uses).
START_CALLS = ("CreateProcessA", "CreateProcessW", "ShellExecuteA", "ShellExecuteW",
               "ShellExecuteExA", "ShellExecuteExW", "WinExec")
EXTRA_RELAY = ["kernel32.CreateProcessW", "shell32.ShellExecuteW", "shell32.ShellExecuteExW",
               "kernel32.WinExec", "kernel32.CopyFileA", "kernel32.CopyFileW",
               "kernel32.CreateDirectoryW", "kernel32.MoveFileExA", "kernel32.MoveFileExW"]
# Where a run may put code of its own: the user's temporary folder and the
# system's. Everything made below them during a traced run is recorded.
WATCHED = (rig.TEMP_DIR, rig.SCRIPT_FOLDER)
SCRIPT_SUFFIXES = (".bat", ".cmd", ".vbs", ".js", ".wsf", ".ps1")

# The runs timed by the relay trace's time stamps, per uninstaller. They
# trace only the calls they are timed by, the same list for both, so that
# the trace's own cost stays small and alike: the confirmations (ours asks
# with MessageBoxA, the standard one with MessageBoxIndirectA), the
# deletions of keys, files and folders, and the start of a program.
RELAY_RUNS = int(os.environ.get("BENCH_RELAY_RUNS", "7"))
CONFIRMATIONS = ("MessageBoxA", "MessageBoxIndirectA")
IDYES = 6
# The standard uninstaller's job, as its calls. What it does after them
# (its copy's own deletion, put off to the next reboot, and its exit) is not
# the job.
JOB_CALLS = ("RegDeleteKeyA", "RegDeleteKeyExA", "DeleteFileA", "RemoveDirectoryA")
TIMED_RELAY = ["user32.MessageBoxA", "user32.MessageBoxIndirectA", "kernel32.CreateProcessA",
               "advapi32.RegDeleteKeyA", "advapi32.RegDeleteKeyExA", "kernel32.DeleteFileA",
               "kernel32.RemoveDirectoryA"]


def imports(path):
    out = subprocess.run(["i686-w64-mingw32-objdump", "-p", path], stdout=subprocess.PIPE,
                         text=True, check=True).stdout
    return sorted({line.split(":", 1)[1].strip().upper() for line in out.splitlines()
                   if line.strip().startswith("DLL Name:")})


class Boxes:
    """The shown boxes titled caption of the process pid, or of any process
    of the case when pid is None (the display is the rig's, its cases run
    one at a time). The confirmation and our success message share their
    caption and process, so a box counts as new unless it has the X window
    id and the size of a box already answered that has not been seen gone
    since: X may give a new window the id of one that just closed, but the
    success message (one line, one button) is smaller than the question."""

    def __init__(self, case, caption, pid=None):
        self.case, self.caption, self.pid = case, caption, pid
        self.env = case.env()
        self.answered = {}       # X window id -> (its size, the time of the last key)

    def _xdotool(self, *args):
        try:
            done = subprocess.run(["xdotool", *args], env=self.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, timeout=rig.FOCUS_LIMIT)
        except subprocess.TimeoutExpired:
            return ""
        return done.stdout.decode() if done.returncode == 0 else ""

    def shown(self):
        pattern = "^" + re.escape(self.caption) + "$"
        # Without --all, xdotool would join --pid and --name with "or".
        owner = ["--pid", str(self.pid)] if self.pid is not None else []
        return self._xdotool("search", "--all", "--onlyvisible", *owner, "--name",
                             pattern).split()

    def size(self, window):
        m = re.search(r"Geometry: (\d+x\d+)", self._xdotool("getwindowgeometry", window))
        return m.group(1) if m else None

    def new(self):
        """The X window ids of the new boxes shown now."""
        shown = self.shown()
        for window in [w for w in self.answered if w not in shown]:
            del self.answered[window]
        return [w for w in shown
                if w not in self.answered or self.size(w) != self.answered[w][0]]

    def wait_new(self, limit=rig.BOX_LIMIT):
        deadline = now() + limit
        while not (found := self.new()):
            if now() > deadline:
                self.case.screenshot("no-box")
                raise AssertionError("no new box %r within %d s" % (self.caption, limit))
            time.sleep(0.02)
        return found[0]

    def press(self, window, key):
        """Focuses the box and presses key ("first", "second" or a key name,
        see rig.BUTTON_KEYS); the time the key was sent."""
        size = self.size(window)
        subprocess.run(["timeout", str(rig.FOCUS_LIMIT), "xdotool", "windowfocus", "--sync",
                        window], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["xdotool", "key"] + rig.BUTTON_KEYS.get(key, [key]), env=self.env,
                       check=True, timeout=rig.FOCUS_LIMIT)
        pressed = now()
        self.answered[window] = (size, pressed)
        return pressed

    def press_again(self, key, after=2.0):
        """Presses key again on a box answered after seconds ago and still shown."""
        for window, (_, pressed) in list(self.answered.items()):
            if now() - pressed > after and window in self.shown():
                self.press(window, key)


class Drive:
    """What drive() saw, as times on CLOCK: the press of Yes; the success
    messages, each when first seen (messages) and when answered (answers);
    the watched paths all gone; our removal scripts in the script folder
    (scripts, their names) all gone again (script_gone); the last of the
    prefix's processes that are not Wine's own ended (own_ended); the
    prefix's last process ended. prompts: launcher prompts answered."""

    def __init__(self):
        self.yes = self.done = self.script_gone = self.own_ended = self.ended = None
        self.messages, self.answers, self.scripts, self.prompts = [], [], set(), 0


def scripts_in(folder):
    """The names of our removal scripts in the unix folder now."""
    try:
        return {n for n in os.listdir(folder) if rig.SCRIPT_NAME_PATTERN.fullmatch(n)}
    except OSError:
        return set()


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def drive(case, run, contender, watched, holder=None, quiet_first=False):
    """Answers a run as a user would: Yes to the confirmation (once the
    prefix is quiet, when quiet_first), Cancel to the launcher prompt while
    holder holds the launcher, Return to each success message as soon as it
    is seen; and waits until the watched unix paths are gone and every
    process of the prefix has ended. holder is released once the uninstaller
    that was started has exited and the paths are gone. A Drive."""
    seen = Drive()
    boxes = Boxes(case, CAPTION, run.proc.pid if contender.own_boxes else None)
    script_folder = case.unix_path(rig.SCRIPT_FOLDER)
    earlier_scripts = scripts_in(script_folder)
    confirmation = boxes.wait_new()
    if quiet_first:
        settle(case)
    seen.yes = boxes.press(confirmation, "first")
    if holder is not None:
        prompt = boxes if contender.prompt_caption == CAPTION else Boxes(
            case, contender.prompt_caption, boxes.pid)
        with contextlib.suppress(AssertionError):
            prompt.press(prompt.wait_new(5), "second")
            seen.prompts += 1
    deadline = now() + rig.IDLE_LIMIT
    while True:
        t = now()
        if seen.done is None and not any(os.path.lexists(p) for p in watched):
            seen.done = t
        scripts = scripts_in(script_folder) - earlier_scripts
        seen.scripts |= scripts
        if seen.scripts and not scripts and seen.script_gone is None:
            seen.script_gone = t
        # A box is seen once the search that found it has returned, as a
        # user sees it once it is drawn: the later bound of its appearance.
        for window in boxes.new():
            seen.messages.append(now())
            seen.answers.append(boxes.press(window, "Return"))
        boxes.press_again("Return")
        if holder is not None and seen.done is not None and run.proc.poll() is not None:
            holder.release()
            holder = None
        pids = rig.prefix_pids(case.prefix)
        if any(process_name(p) not in WINE_OWN + (None,) for p in pids):
            seen.own_ended = None
        elif seen.own_ended is None:
            seen.own_ended = t
        if not pids:
            seen.ended = t
            break
        if t > deadline:
            case.screenshot("still-busy")
            raise AssertionError("%s still busy after %d s" % (case.dir, rig.IDLE_LIMIT))
        time.sleep(POLL)
    run.wait()
    return seen


class Contender:
    """An uninstaller: its name, the installer that puts it in place (None:
    ours, copied in), whether its boxes come from the process started
    (own_boxes; the standard one asks from a copy of itself), the caption
    of its launcher prompt, and what its work done means in the trace:
    end_of_work takes the stamped calls of the confirming process after Yes
    and gives the seconds of work, or None."""

    def __init__(self, name, setup, own_boxes, prompt_caption, end_of_work):
        self.name, self.setup, self.end_of_work = name, setup, end_of_work
        self.own_boxes, self.prompt_caption = own_boxes, prompt_caption

    def prepare(self, case):
        """The sample and this uninstaller in the default installation folder."""
        installed = case.install(items=SAMPLE)
        if self.setup is None:
            case.copy_file(rig.UNINSTALL_EXE, installed.uninstaller)
        else:
            setup = rig.windows_path_of(self.setup)
            subprocess.run(["wine", setup, "/S", "/D=" + installed.install_dir],
                           env=case.env(), timeout=rig.PROCESS_LIMIT, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            case.idle()
        return installed


def timed_run(contender, label, hold=False):
    """One confirmed run: (seconds from the press of Yes to the last change
    on disk, seconds to the end of the prefix's last process, prompts seen,
    the changes that are not the sample's removal, the items not removed,
    seconds from Yes to each success message first seen on the screen,
    seconds to the end of the last process that is not Wine's own, seconds
    from the first success message's answer to our removal script gone and
    from Yes to it, both None without a message or a script, the number of
    scripts seen)."""
    case = rig.Case("bench-%s-%s" % (contender.name, label))
    try:
        installed = contender.prepare(case)
        uninstaller = case.unix_path(installed.uninstaller)
        before = case.snapshot()
        holder = case.hold(installed.launcher) if hold else None
        run = case.start(installed.uninstaller, relay=False)
        watched = [uninstaller]
        if not hold:
            watched += [case.unix_path(installed.install_dir), case.unix_path(installed.start_menu)]
        seen = drive(case, run, contender, watched, holder)
        expected = rig.removed_items(installed, SAMPLE + ["uninstaller"]) | {
            "-" + installed.start_menu + "\\"}
        if hold:
            expected.discard("-" + installed.launcher)
        else:
            expected.add("-" + installed.install_dir + "\\")
        d = rig.diff(before, case.snapshot())
        changes = d.files() | d.keys()
        left = sorted(changes - expected)
        missed = sorted(expected - changes)
        gone = seen.script_gone
        return (seen.done - seen.yes, seen.ended - seen.yes, seen.prompts, left, missed,
                [t - seen.yes for t in seen.messages], seen.own_ended - seen.yes,
                gone - seen.answers[0] if gone is not None and seen.answers else None,
                gone - seen.yes if gone is not None else None, len(seen.scripts))
    finally:
        case.close()
        if os.environ.get("BENCH_KEEP") is None:
            subprocess.run(["rm", "-rf", case.dir])


# --------------------------------------------------------------------------
# Yes to the work done, from the relay trace's time stamps


class StampedCase(rig.Case):
    """A case whose traced runs also carry Wine's time stamps (+timestamp:
    milliseconds of the system's tick count, one clock for all processes)."""

    def env(self, debug="-all"):
        return super().env(debug + ",+timestamp" if "+relay" in debug else debug)


_STAMPED = re.compile(r"^(\d+\.\d{3}):(\w+):\w{4}:(Call|Ret ) +\w+\.(\w+)\((.*)\)"
                      r"(?: retval=(\w{8}))? ret=(\w{8})$")


class StampedCall:
    """A traced call or return with its time: seconds, the process id as
    the trace spells it, "Call" or "Ret", the function's name, the argument
    text (of a call), the result (of a return), the return address."""

    def __init__(self, seconds, pid, kind, name, text, result, caller):
        self.seconds, self.pid, self.kind, self.name = seconds, pid, kind, name
        self.text, self.result, self.caller = text, result, caller


def stamped_calls(path):
    """Every call and return of a relay trace made with +timestamp, in order."""
    calls = []
    with open(path, encoding="latin-1") as f:
        for line in f:
            if m := _STAMPED.match(line.rstrip("\n")):
                calls.append(StampedCall(float(m.group(1)), m.group(2), m.group(3).strip(),
                                         m.group(4), m.group(5),
                                         int(m.group(6), 16) if m.group(6) else None,
                                         int(m.group(7), 16)))
    return calls


def success_message(calls):
    """The call and the return of the first MessageBoxA among calls (those
    after Yes): our success message. (None, None) when it was not asked."""
    asked = next((i for i, c in enumerate(calls) if c.kind == "Call" and c.name == "MessageBoxA"),
                 None)
    if asked is None:
        return None, None
    answered = next((c for c in calls[asked + 1:] if c.kind == "Ret" and c.name == "MessageBoxA"),
                    None)
    return calls[asked], answered


_QUOTED = re.compile(r'\w{8} L?"(?:[^"\\]|\\.)*"(?:\.\.\.)?')


def environment_argument(text):
    """The seventh argument of a CreateProcess call from the argument text
    of its relay line: the address of the environment block the caller
    made for the new process, 0 when it passed none and the process
    inherits its creator's; None when the text has no seventh."""
    words = _QUOTED.sub("s", text).split(",")
    return int(words[6], 16) if len(words) > 6 else None


def interpreter_call(calls):
    """The call that starts the command interpreter on the script, or None."""
    return next((c for c in calls if c.kind == "Call" and c.name == "CreateProcessA"
                 and "cmd.exe" in c.text.lower()), None)


def interpreter_started(yes, calls):
    """Ours: from Yes to the call that starts the command interpreter on the
    script, less the time the success message waits for its answer (from
    its MessageBoxA's call to its return), which is the user's, not work."""
    started = interpreter_call(calls)
    if started is None:
        return None
    start = started.seconds
    asked, answered = success_message(calls)
    waited = answered.seconds - asked.seconds if answered is not None else 0.0
    return start - yes.seconds - waited


def last_deletion_done(yes, calls):
    """The standard one: from Yes to the return of its job's last call."""
    done = [c.seconds for c in calls if c.kind == "Ret" and c.name in JOB_CALLS]
    return done[-1] - yes.seconds if done else None


def settle(case, quiet=0.3, limit=10):
    """Waits until the case's processes have used less than a tenth of a
    core over quiet seconds (at most limit seconds): the services that Wine
    starts with a prefix's first program would otherwise compete with the
    run for the wineserver."""
    ticks = os.sysconf("SC_CLK_TCK")
    deadline = now() + limit
    last = None
    while now() < deadline:
        used = 0
        for pid in rig.prefix_pids(case.prefix):
            try:
                with open("/proc/%s/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                used += int(fields[11]) + int(fields[12])
            except (OSError, IndexError, ValueError):
                continue
        if last is not None and used - last <= quiet * ticks / 10:
            return
        last = used
        time.sleep(quiet)


def relay_timed_run(contender, label):
    """One confirmed run under the relay trace with time stamps, counting in
    the process that asked only the calls made by its own executable (not
    by the system's DLLs on its behalf), from the return of the
    confirmation with Yes: (seconds to the end of the work as
    contender.end_of_work finds it, to the call of the success message's
    MessageBoxA, to its window first seen; each of the last two None
    without one; the environment argument of the call that starts the
    command interpreter, None without one)."""
    case = StampedCase("bench-%s-%s" % (contender.name, label))
    try:
        installed = contender.prepare(case)
        # The standard uninstaller runs from a copy of itself: the same image.
        image = range(0x400000, 0x400000 + rig.image_size(case.unix_path(installed.uninstaller)))
        case.set_keys([("HKCU\\Software\\Wine\\Debug", {
            "RelayInclude": ("sz", ";".join(TIMED_RELAY))})])
        run = case.start(installed.uninstaller, relay=True)
        # A user reads the question first: Yes once the prefix is quiet.
        seen = drive(case, run, contender, [], quiet_first=True)
        own = [c for c in stamped_calls(run.trace_path) if c.caller in image]
        at = next((i for i, c in enumerate(own) if c.kind == "Ret" and c.name in CONFIRMATIONS
                   and c.result == IDYES), None)
        if at is None:
            raise AssertionError("%s: no confirmation answered Yes in %s" % (label, run.trace_path))
        yes = own[at]
        after = [c for c in own[at + 1:] if c.pid == yes.pid]
        work = contender.end_of_work(yes, after)
        if work is None:
            raise AssertionError("%s: no end of the work in %s" % (label, run.trace_path))
        asked, _ = success_message(after) if contender.own_boxes else (None, None)
        interpreter = interpreter_call(after)
        return (work, asked.seconds - yes.seconds if asked is not None else None,
                seen.messages[0] - yes.seconds if seen.messages else None,
                environment_argument(interpreter.text) if interpreter is not None else None)
    finally:
        case.close()
        if os.environ.get("BENCH_KEEP") is None:
            subprocess.run(["rm", "-rf", case.dir])


# --------------------------------------------------------------------------
# What a run starts, and where the code it runs lives


class FolderWatch:
    """Records every folder and file made below the watched folders while it
    runs, with its unix mode when first seen: {Windows path: mode}. It looks
    every 2 ms; what lives shorter may be missed, which the code a process
    runs from never does."""

    def __init__(self, case, roots):
        self.case = case
        self.roots = {case.unix_path(r): r for r in roots}
        self.seen = {}
        self.stopping = threading.Event()
        self.before = set(self._walk())
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _walk(self):
        for root, windows_root in self.roots.items():
            for folder, dirs, files in os.walk(root):
                relative = os.path.relpath(folder, root)
                base = windows_root if relative == "." else (
                    windows_root + "\\" + relative.replace("/", "\\"))
                for name in dirs + files:
                    yield base + "\\" + name, os.path.join(folder, name)

    def _loop(self):
        while not self.stopping.is_set():
            for windows_path, unix_path in list(self._walk()):
                if windows_path in self.before or windows_path in self.seen:
                    continue
                try:
                    self.seen[windows_path] = os.lstat(unix_path).st_mode
                except OSError:
                    continue
            time.sleep(0.002)

    def stop(self):
        self.stopping.set()
        self.thread.join(5)


def split_command(line):
    """The words of a command line, quotes removed (enough for the forms
    these runs use: an empty "" stays a word of its own)."""
    words = re.findall(r'"([^"]*)"|(\S+)', line)
    return [a if a or not b else b for a, b in words]


def is_absolute(path):
    return re.match(r"^[A-Za-z]:\\", path) is not None or path.startswith("\\\\")


def started_program(call):
    """(the program as the call names it, how it is found) for one start:
    "by its path", "by name (current folder, then PATH)" or "through its
    association"."""
    if call.name.startswith("CreateProcess") or call.name == "WinExec":
        line = call.args[1] if call.name.startswith("CreateProcess") else call.args[0]
        application = call.args[0] if call.name.startswith("CreateProcess") else 0
        # The command line's first word is how the caller named the program;
        # Wine's interpreter passes its own search's result as the application.
        words = split_command(line) if isinstance(line, str) else []
        named = words[0] if words else application
        if not isinstance(named, str):
            return "?", "not traced"
        return named, "by its path" if is_absolute(named) else "by name (current folder, then PATH)"
    if call.name in ("ShellExecuteA", "ShellExecuteW"):
        named = call.args[2] if isinstance(call.args[2], str) else "?"
        if not named.lower().endswith((".exe", ".com")):
            return named, "through its association"
        return named, "by its path" if is_absolute(named) else "by name (current folder, then PATH)"
    return "?", "through the shell (%s)" % call.name


def script_of(program, call):
    """The script an interpreter start hands over by its path, or None: the
    text after /C for cmd.exe when it names a file, the first script-like
    word for the script hosts."""
    line = call.args[1] if call.name.startswith("CreateProcess") else None
    if not isinstance(line, str):
        return None
    name = program.rsplit("\\", 1)[-1].lower()
    if name == "cmd.exe":
        m = re.search(r"\s/[Cc]\s+(.*)$", line)
        rest = m.group(1).strip().strip('"').lstrip("@") if m else ""
        return rest if rest.lower().endswith(SCRIPT_SUFFIXES) and is_absolute(rest) else None
    if name in ("wscript.exe", "cscript.exe"):
        return next((w for w in split_command(line)[1:] if w.lower().endswith(SCRIPT_SUFFIXES)), None)
    return None


def trace_starts(trace, uninstaller):
    """Every start made by the uninstaller's processes and, in turn, by the
    programs they started: [(the starting program's file name, the call,
    the program named, how it is found)]. Wine's own services, which start
    each other, are not of the run and stay out."""
    chain = [uninstaller.rsplit("\\", 1)[-1].lower()]
    starts = []
    for name in chain:           # grows while it is walked
        for call in rig.parse_relay(trace, program=name):
            if call.name not in START_CALLS:
                continue
            named, how = started_program(call)
            starts.append((name, call, named, how))
            child = named.rsplit("\\", 1)[-1].lower()
            if "." not in child:
                child += ".exe"
            if child not in chain:
                chain.append(child)
    return starts


def traced_run(contender):
    """One confirmed run under the relay trace, the temporary folders
    watched: (starts as trace_starts gives them, [(code path, its mode, the
    mode of its folder, its folder's parent, the parent's mode)] for the code
    that the run ran from outside the system folder, besides the uninstaller
    itself)."""
    case = rig.Case("bench-%s-trace" % contender.name)
    try:
        installed = contender.prepare(case)
        case.set_keys([("HKCU\\Software\\Wine\\Debug", {
            "RelayInclude": ("sz", ";".join([rig.RELAY_INCLUDE] + EXTRA_RELAY))})])
        watch = FolderWatch(case, WATCHED)
        try:
            run = case.start(installed.uninstaller, relay=True)
            drive(case, run, contender, [])
        finally:
            watch.stop()
        starts = trace_starts(run.trace_path, installed.uninstaller)
        code = []
        for _, call, named, _ in starts:
            if not named.lower().startswith(rig.SYSTEM_DIR.lower() + "\\"):
                code.append(named)
            script = script_of(named, call)
            if script is not None:
                code.append(script)
        places = []
        for path in dict.fromkeys(code):
            folder = path.rsplit("\\", 1)[0]
            parent = folder.rsplit("\\", 1)[0]
            places.append((path, mode_of(case, watch, path), mode_of(case, watch, folder), parent,
                           mode_of(case, watch, parent)))
        return starts, places
    finally:
        case.close()
        if os.environ.get("BENCH_KEEP") is None:
            subprocess.run(["rm", "-rf", case.dir])


def mode_of(case, watch, path):
    """The unix mode of a Windows path: as the watch first saw it made, else
    as it is now; None when neither."""
    for seen, mode in watch.seen.items():
        if seen.lower() == path.lower():
            return mode
    try:
        return os.lstat(case.unix_path(path)).st_mode
    except OSError:
        return None


def user_can_change(place):
    """Whether an unelevated program of the user can change the code or the
    folder it lives in: when that folder or its parent lies in the user's
    own profile (the user owns it and may rename or replace what is in it,
    whatever the folder's own descriptor says), or when a unix mode of the
    file, its folder or the folder's parent lets others than its owner write
    (Wine's reading of a descriptor that grants them that)."""
    path, mode, folder_mode, parent, parent_mode = place
    folder = path.rsplit("\\", 1)[0]
    profile = rig.USER_DIR.lower() + "\\"
    writable = any(m is not None and m & 0o022 for m in (mode, folder_mode, parent_mode))
    return folder.lower().startswith(profile) or writable


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def filemode(mode):
    return "gone" if mode is None else stat.filemode(mode)


def main():
    exe, setup, work = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    rig.configure(exe, work)
    contenders = [Contender("uninstall.exe", None, True, rig.LAUNCHER_PROMPT[1],
                            interpreter_started),
                  Contender("nsis", os.path.abspath(setup), False, CAPTION, last_deletion_done)]
    print("load average at the start: %s" % load_average(), flush=True)
    rows = {}
    for c in contenders:
        # The size and imports of the uninstaller as installed.
        case = rig.Case("bench-%s-file" % c.name)
        installed = c.prepare(case)
        path = case.unix_path(installed.uninstaller)
        size, dlls = os.path.getsize(path), imports(path)
        case.close()
        subprocess.run(["rm", "-rf", case.dir])
        rows[c.name] = [size, dlls, [], None, None, None, []]
    # The timed runs take turns, so that a change in the machine's load
    # meets both alike and their figures can be set side by side.
    for n in range(runs):
        for c in contenders:
            rows[c.name][2].append(timed_run(c, "run%d" % n))
    for c in contenders:
        rows[c.name][3] = timed_run(c, "held", hold=True)
        rows[c.name][4], rows[c.name][5] = traced_run(c)
    for n in range(RELAY_RUNS):
        for c in contenders:
            rows[c.name][6].append(relay_timed_run(c, "relay%d" % n))
    print("load average at the end: %s" % load_average())

    def cell(values):
        return "%.3f (%.3f-%.3f)" % (statistics.median(values), min(values), max(values))

    def script_cell(index):
        def get(r):
            values = [t[index] for t in r[2] if t[index] is not None]
            if not values:
                return "no script"
            return cell(values) + ("" if len(values) == len(r[2]) else
                                   ", in %d of %d" % (len(values), len(r[2])))
        return get

    def milliseconds(values):
        return "%.0f ms (%.0f-%.0f)" % tuple(1000 * v for v in (
            statistics.median(values), min(values), max(values)))

    ours, theirs = (statistics.median([w[0] for w in rows[c.name][6]]) for c in contenders)
    ours_last, theirs_last = (statistics.median([t[1] for t in rows[c.name][2]])
                              for c in contenders)

    def messages(r):
        shown = [t[5][0] for t in r[2] if t[5]]
        counts = sorted({len(t[5]) for t in r[2]})
        if not shown:
            return "none shown"
        return "%s, %s each" % (cell(shown), "/".join(str(n) for n in counts))

    def relay_messages(index):
        def get(r):
            times = [w[index] for w in r[6] if w[index] is not None]
            if not times:
                return "none"
            return milliseconds(times) + ("" if len(times) == len(r[6]) else
                                          ", in %d of %d" % (len(times), len(r[6])))
        return get

    def environments(r):
        given = [w[3] for w in r[6] if w[3] is not None]
        if not given:
            return "no interpreter started"
        own = sum(1 for e in given if e)
        return "; ".join(part for part in (
            "a block made for it (non-null) in %d of %d" % (own, len(r[6])) if own else "",
            "null (inherited) in %d of %d" % (len(given) - own, len(r[6]))
            if own < len(given) else "") if part)

    def held_messages(r):
        shown = len(r[3][5])
        return "%d, then %s" % (r[3][2], "%d success message(s)" % shown if shown
                                else "no success message")

    def elevated_places(r):
        places = r[5]
        if not places:
            return "no: none outside the system folder"
        changeable = [p for p in places if user_can_change(p)]
        return "%s: %d of %d in %s" % ("yes" if changeable else "no", len(changeable), len(places),
                                       ", ".join(sorted({p[0].rsplit("\\", 1)[0] for p in places})))

    def found_by_search(r):
        searched = [s for s in r[4] if s[3] != "by its path"]
        if searched:
            return "yes: " + ", ".join("%s %s" % (s[2], s[3]) for s in searched)
        return "no: %d start(s), all by path" % len(r[4])

    print("\n%-34s | %-34s | %-34s" % ("", *rows))
    print("-" * 108)
    lines = [
        ("file size, bytes", lambda r: str(r[0])),
        ("imported DLLs", lambda r: " ".join(d.replace(".DLL", "") for d in r[1])),
        ("Yes to success message's window seen, s (median, %d; from the key's return)" % runs,
         messages),
        ("Yes to success message's MessageBoxA called, relay time, median of %d "
         "(target <= 50 ms)" % RELAY_RUNS, relay_messages(1)),
        ("  and to its window seen (the trace's clock)", relay_messages(2)),
        ("Yes to work done, s", lambda r: cell([t[0] for t in r[2]])),
        ("success message answered to the removal script gone (the uninstall's last file), s "
         "(target <= 0.3)", script_cell(7)),
        ("  Yes to the removal script gone, s", script_cell(8)),
        ("  removal scripts seen per run", lambda r: "/".join(
            str(n) for n in sorted({t[9] for t in r[2]}))),
        ("Yes to last process ended, s", lambda r: cell([t[1] for t in r[2]])),
        ("  medians, ours within 0.3 s of the standard's (target)",
         lambda r: ("yes" if ours_last <= theirs_last + 0.3 else "no") +
         ", %.3f against %.3f s (%+.3f)" % (ours_last, theirs_last, ours_last - theirs_last)
         if r is rows[contenders[0].name] else ""),
        ("Yes to the uninstall's last process ended (Wine's services, desktop and server left "
         "out), s", lambda r: cell([t[6] for t in r[2]])),
        ("Yes to interpreter started, less the success message's wait (ours) / to its own work "
         "done (NSIS), relay time, median of %d" % RELAY_RUNS,
         lambda r: milliseconds([w[0] for w in r[6]])),
        ("  ratio of the medians, ours / NSIS (target <= 0.5)",
         lambda r: "%.2f" % (ours / theirs) if r is rows[contenders[0].name] else ""),
        ("  each run, ms, in order of size",
         lambda r: " ".join("%.0f" % (1000 * w[0]) for w in sorted(r[6]))),
        ("  the interpreter's environment, CreateProcessA's seventh argument", environments),
        ("left behind after a run", lambda r: "; ".join(r[2][0][3]) or "nothing"),
        ("product items not removed", lambda r: "; ".join(r[2][0][4]) or "nothing"),
        ("launcher in use: prompts", held_messages),
        ("launcher in use, Cancel: left", lambda r: "; ".join(r[3][3]) or "nothing"),
        ("  and not removed, but the launcher", lambda r: "; ".join(r[3][4]) or "nothing"),
        ("runs elevated code from a folder that an unelevated program can change",
         elevated_places),
        ("interpreters found through associations, current directory or PATH", found_by_search),
    ]
    for title, get in lines:
        if len(title) > 34:
            print(title)
            title = ""
        print("%-34s | %-34s | %-34s" % (title, *(get(rows[n]) for n in rows)))

    # The findings behind the last two rows.
    for name, r in rows.items():
        print("\n%s, traced run (every process runs elevated under Wine):" % name)
        for starter, call, named, how in r[4]:
            line = call.args[1] if call.name.startswith("CreateProcess") else call.args[:3]
            environment = ""
            if call.name.startswith("CreateProcess") and len(call.args) > 6:
                environment = "; environment %s" % (
                    "a block made for it (%08x)" % call.args[6] if call.args[6]
                    else "inherited (null)")
            print("  %s %s: %s, %s; command line %s%s" % (starter, call.name, named, how, line,
                                                         environment))
        for path, mode, folder_mode, parent, parent_mode in r[5]:
            print("  code %s %s: folder %s, parent %s %s%s" % (
                path, filemode(mode), filemode(folder_mode), parent, filemode(parent_mode),
                " (the user's own)" if parent.lower().startswith(rig.USER_DIR.lower()) else ""))


if __name__ == "__main__":
    main()
