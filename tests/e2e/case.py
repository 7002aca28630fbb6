"""A case: the product's sample and the Windows it is installed into, one
prefix copy of the template (Case), the Windows programs a case starts
(Run) with their boxes answered, and a holder of a file (Holder)."""

import contextlib
import fcntl
import os
import pwd
import re
import shutil
import signal
import subprocess
import time

import config
from config import BOX_LIMIT, FOCUS_LIMIT, IDLE_LIMIT, PROCESS_LIMIT, SHOT_DELAY
from processes import _end_process, _locked, _run, display
from registry_files import _write_keys_into, reg_file_text
from script_watch import ScriptWatch
from snapshots import Snapshot, snapshot_files, snapshot_keys
from traces import TRUNCATED, image_size, parse_relay, trace_module, trace_programs
from wine_env import prefix_pids, starter_exe, template, wine_env, windows_path_of

USER = pwd.getpwuid(os.getuid()).pw_name

DEFAULT_INSTALL_DIR = "C:\\Program Files\\Tessavine"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessavine"
SETTINGS_KEY = "HKCU\\Software\\Tessavine"
USER_DIR = "C:\\users\\" + USER
DESKTOP = USER_DIR + "\\Desktop"
APPDATA = USER_DIR + "\\AppData\\Roaming"
PROGRAMS = APPDATA + "\\Microsoft\\Windows\\Start Menu\\Programs"
QUICK_LAUNCH = APPDATA + "\\Microsoft\\Internet Explorer\\Quick Launch"
TEMP_DIR = USER_DIR + "\\Temp"
COMMON_DESKTOP = "C:\\users\\Public\\Desktop"
COMMON_PROGRAMS = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"
# The name of the removal script in the user's temporary folder, long ago:
# a name for decoys that no run may start or change.
OLD_SCRIPT_NAME = "_uninsep321.bat"
SYSTEM_DIR = "C:\\windows\\system32"
WOW64_SYSTEM_DIR = "C:\\windows\\syswow64"
# A 64-bit Windows: a 32-bit installer puts the product below Program Files
# (x86), and its keys below HKLM\Software go to the registry's 32-bit view.
WOW64_INSTALL_DIR = "C:\\Program Files (x86)\\Tessavine"
WOW64_UNINSTALL_KEY = ("HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\"
                       "Uninstall\\Tessavine")
WOW64_REGEDIT = WOW64_SYSTEM_DIR + "\\regedit.exe"
# The success message: the uninstaller's own box, with the confirmation's
# caption, so only its owner and the trace tell the two apart.
MESSAGE_TEXT = "Tessavine Uninstalled Successfully"
MESSAGE_CAPTION = "Uninstall"
MESSAGE_STYLE = 0x40   # MB_OK | MB_ICONINFORMATION
SUCCESS = [MESSAGE_TEXT, MESSAGE_CAPTION, MESSAGE_STYLE]
# The script host's engine, which a Windows may lack: nothing may depend on it.
VBSCRIPT_ENGINE = "vbscript.dll"
# Script hosts: no process of any run may be one.
SCRIPT_HOSTS = ("wscript.exe", "cscript.exe")
# Python's codecs of the ANSI code pages a case's process may have: UTF-8,
# which the manifest asks for, and the legacy pages of the locales the cases
# use, for a build without that entry.
CODECS = {65001: "utf-8", 1252: "cp1252", 932: "cp932"}


# --------------------------------------------------------------------------
# A case: one prefix copy


class Installed:
    """What install() put into the prefix: the sample's Windows paths and keys
    (uninstall_key: where the prefix's registry holds the uninstall entry)."""

    def __init__(self, install_dir, uninstall_key=UNINSTALL_KEY):
        self.install_dir = install_dir
        self.uninstaller = install_dir + "\\uninstall.exe"
        self.launcher = install_dir + "\\Starter.exe"
        self.desktop = DESKTOP + "\\Tessavine.lnk"
        self.start_menu = PROGRAMS + "\\Tessavine"
        self.start_menu_product = self.start_menu + "\\Tessavine.lnk"
        self.start_menu_uninstall = self.start_menu + "\\Uninstall.lnk"
        self.quick_launch = QUICK_LAUNCH + "\\Tessavine.lnk"
        self.uninstall_keys = [uninstall_key, uninstall_key + "\\SupportInfo",
                               uninstall_key + "\\SupportInfo\\Links"]
        self.settings_keys = [SETTINGS_KEY, SETTINGS_KEY + "\\Clock",
                              SETTINGS_KEY + "\\Clock\\Faces", SETTINGS_KEY + "\\Clock\\Faces\\Big",
                              SETTINGS_KEY + "\\Alarms"]


ITEMS = ("uninstall_key", "settings_key", "desktop", "start_menu_product",
         "start_menu_uninstall", "launcher", "quick_launch", "uninstaller")


def shortcut_bytes(name):
    # The program deletes shortcuts by name only: any small file serves.
    return b"L\0\0\0" + name.encode("utf-8")


class Case:
    """A fresh prefix copied from the template, under WORK/cases/<name>.
    lang: the unix locale every Wine process of the case runs under (default
    C.UTF-8, code pages 1252/437); arch: "win32", or "win64" for a 64-bit
    Windows."""

    def __init__(self, name, lang=None, arch="win32"):
        cases = os.path.join(config.WORK, "cases")
        os.makedirs(os.path.join(cases, ".locks"), exist_ok=True)
        # The folder is this case's while its lock is held: a second run of
        # the same test on the same work folder takes the next free suffix.
        for suffix in [""] + ["-%d" % n for n in range(2, 100)]:
            self._lock = open(os.path.join(cases, ".locks", name + suffix), "a")
            try:
                fcntl.flock(self._lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except OSError:
                self._lock.close()
        else:
            raise RuntimeError("no free case folder for %s" % name)
        self.dir = os.path.join(cases, name + suffix)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.prefix = os.path.join(self.dir, "prefix")
        self.arch = arch
        self.overrides = ""
        self.default_install_dir = WOW64_INSTALL_DIR if arch == "win64" else DEFAULT_INSTALL_DIR
        base = template(arch)
        with _locked(base + ".lock"):
            subprocess.run(["cp", "-al", base, self.prefix], check=True)
        # Wine saves a registry file that has several links in place, which
        # would change the template: the .reg files are real copies.
        for name in os.listdir(base):
            if name.endswith(".reg"):
                os.remove(os.path.join(self.prefix, name))
                shutil.copy2(os.path.join(base, name), os.path.join(self.prefix, name))
        self.processes = []
        self.watches = []
        self.runs = 0
        self.shots = 0
        # Success messages answered by answer_message() (the X window ids),
        # and the boxes that a wait met unasked (each X window id with the
        # open boxes the traces showed then).
        self.messages = []
        self.unexpected_boxes = []
        self.lang = lang
        if lang is not None:
            self._settle_locale()

    def _settle_locale(self):
        # Wine rewrites the user's international settings, the code pages and
        # the time zone's name in the registry when it first starts under
        # another locale: done here, before any snapshot can see it.
        env = self.env()
        _run(["wine", "cmd", "/c", "exit"], env=env)
        _run(["timeout", str(IDLE_LIMIT), "wineserver", "-w"], env=env)

    # -- paths

    def unix_path(self, windows_path):
        """The unix path of C:\\... (or of another drive of the prefix) in this
        prefix, each part matched without regard to case against what
        exists, as Wine does."""
        drive, rest = windows_path[:1], windows_path[3:]
        if windows_path[1:2] != ":" or windows_path[2:3] not in ("", "\\"):
            raise ValueError(windows_path)
        if drive.upper() == "C":
            path = os.path.join(self.prefix, "drive_c")
        else:
            path = os.path.realpath(os.path.join(self.prefix, "dosdevices", drive.lower() + ":"))
        for part in [p for p in rest.split("\\") if p]:
            try:
                match = next((n for n in os.listdir(path) if n.lower() == part.lower()), part)
            except OSError:
                match = part
            path = os.path.join(path, match)
        return path

    def exists(self, windows_path):
        return os.path.lexists(self.unix_path(windows_path))

    def write_file(self, windows_path, data):
        path = self.unix_path(windows_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def make_folder(self, windows_path):
        os.makedirs(self.unix_path(windows_path), exist_ok=True)

    def add_drive(self, letter):
        """Gives the prefix the drive letter, mapped to a new folder of the
        case outside the prefix (which snapshots do not see); its unix path."""
        path = os.path.join(self.dir, "drive_" + letter.lower())
        os.makedirs(path)
        os.symlink(path, os.path.join(self.prefix, "dosdevices", letter.lower() + ":"))
        return path

    def remove_vbscript(self):
        """Plays a Windows without the script host's VBScript engine: its DLL
        gone from the system folders, and Wine's own switched off for every
        later process of the case."""
        for folder in ("system32", "syswow64"):
            path = os.path.join(self.prefix, "drive_c", "windows", folder, VBSCRIPT_ENGINE)
            if os.path.lexists(path):
                os.remove(path)
        self.add_override("vbscript=d")

    def add_override(self, override):
        """Adds override ("vbscript=d") to WINEDLLOVERRIDES of every later
        process of the case."""
        self.overrides = ";".join([o for o in (self.overrides, override) if o])

    def replace_system_program(self, name, source):
        """Puts a copy of source (a unix path) in place of the program name
        of the system folder, for every later process of the case. The
        prefix is a hard-link copy of the template: the link is removed and
        a new file written, so that the template stays as it was. Wine would
        still run its own builtin program for a file of the system folder:
        the override makes it load the file."""
        path = self.unix_path(SYSTEM_DIR + "\\" + name)
        if os.path.lexists(path):
            os.remove(path)
        shutil.copyfile(source, path)
        self.add_override(name.lower() + "=n")

    def copy_file(self, source, windows_path):
        path = self.unix_path(windows_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(source, path)

    # -- the sample

    def set_keys(self, keys):
        """Writes [(HKLM\\... or HKCU\\..., {name: (kind, data)})] into the
        prefix's registry files; only while no Wine process of the case runs."""
        by_file = {}
        for key, values in keys:
            hive, _, rest = key.partition("\\")
            by_file.setdefault({"HKLM": "system.reg", "HKCU": "user.reg"}[hive], []).append(
                (rest, values))
        for name, entries in by_file.items():
            _write_keys_into(os.path.join(self.prefix, name), entries)

    def _import_32_bit(self, keys):
        # Through the 32-bit regedit, whose HKLM\Software is the 32-bit view.
        sample = os.path.join(self.dir, "sample.reg")
        with open(sample, "w", encoding="utf-16", newline="\r\n") as f:
            f.write(reg_file_text(keys))
        env = self.env()
        _run(["wine", WOW64_REGEDIT, "/S", windows_path_of(sample)], env=env)
        _run(["timeout", str(IDLE_LIMIT), "wineserver", "-w"], env=env)

    def set_temp(self, windows_path):
        """TMP and TEMP of the user's environment, which the next program sees;
        Wine ignores the unix TMP/TEMP."""
        self.make_folder(windows_path)
        self.set_keys([("HKCU\\Environment", {"TMP": ("sz", windows_path),
                                              "TEMP": ("sz", windows_path)})])

    def install(self, install_dir=None, items=ITEMS, uninstaller=None):
        """Puts the product's sample into the prefix: the items named (see
        ITEMS), with the launcher a real Starter.exe and the uninstaller a copy
        of uninstaller (default UNINSTALL_EXE), in install_dir (default the
        case's Program Files folder for 32-bit programs). On a 64-bit prefix
        the keys are imported by the 32-bit regedit, as a 32-bit installer
        writes them. Returns an Installed."""
        install_dir = install_dir or self.default_install_dir
        wow64 = self.arch == "win64"
        installed = Installed(install_dir, WOW64_UNINSTALL_KEY if wow64 else UNINSTALL_KEY)
        unknown = set(items) - set(ITEMS)
        if unknown:
            raise ValueError(unknown)
        keys = []
        if "uninstall_key" in items:
            keys += [
                (UNINSTALL_KEY, {
                    "DisplayName": ("sz", "Tessavine: revoded Avired"),
                    "UninstallString": ("sz", '"%s"' % installed.uninstaller),
                    "InstallLocation": ("sz", install_dir),
                    "DisplayIcon": ("expand_sz", installed.launcher + ",0"),
                    "NoModify": ("dword", 1),
                    "EstimatedSize": ("dword", 260)}),
                (UNINSTALL_KEY + "\\SupportInfo", {"Contact": ("sz", "support desk")}),
                (UNINSTALL_KEY + "\\SupportInfo\\Links", {
                    "": ("sz", "links"), "Blob": ("binary", bytes([0, 1, 2, 0xFF]))}),
            ]
        if "settings_key" in items:
            keys += [
                (SETTINGS_KEY, {"": ("sz", install_dir), "Version": ("sz", "3.1")}),
                (SETTINGS_KEY + "\\Clock", {"Seconds": ("dword", 1)}),
                (SETTINGS_KEY + "\\Clock\\Faces", {}),
                (SETTINGS_KEY + "\\Clock\\Faces\\Big", {"Colour": ("sz", "#224466")}),
                (SETTINGS_KEY + "\\Alarms", {"Morning": ("sz", "07:00")}),
            ]
        if wow64 and keys:
            self._import_32_bit(keys)
        else:
            self.set_keys(keys)
        if "desktop" in items:
            self.write_file(installed.desktop, shortcut_bytes("desktop"))
        if "start_menu_product" in items:
            self.write_file(installed.start_menu_product, shortcut_bytes("start menu"))
        if "start_menu_uninstall" in items:
            self.write_file(installed.start_menu_uninstall, shortcut_bytes("uninstall"))
        if "quick_launch" in items:
            self.write_file(installed.quick_launch, shortcut_bytes("quick launch"))
        if "launcher" in items:
            self.copy_file(starter_exe(), installed.launcher)
        if "uninstaller" in items:
            self.copy_file(uninstaller or config.UNINSTALL_EXE, installed.uninstaller)
        self.make_folder(install_dir)
        return installed

    # -- processes

    def env(self, debug="-all"):
        return wine_env(self.prefix, self.lang, debug, self.arch, self.overrides)

    def _track(self, proc):
        self.processes.append(proc)
        return proc

    def _start_server(self):
        # A server that ends as soon as its last process has ended makes every
        # idle() about 0.7 s shorter than Wine's default of 3 s persistence.
        # Exit code 2: one is already running for the prefix.
        subprocess.run(["wineserver", "-p0"], env=self.env(), timeout=PROCESS_LIMIT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(self, program, args=(), relay=True, cwd=None, elsewhere=(), channels=()):
        """Starts the Windows program (a C:\\ path) on the display, in the
        current folder cwd (a C:\\ path, default C:\\), standard output and
        the relay trace (with the debug channels given besides, such as
        INTERPRETER_CHANNEL) into this case's folder, the folder of the
        removal script and the folders elsewhere (Windows paths) watched
        from before its start (run.watch, a ScriptWatch). A Run."""
        display()
        self._start_server()
        self.runs += 1
        run = Run(self, program, self.runs)
        run.watch = ScriptWatch(self, elsewhere, "run-%d" % self.runs)
        self.watches.append(run.watch)
        # Read now: the removal script may delete the file before calls() is asked.
        run.image_size = image_size(self.unix_path(program)) if self.exists(program) else 0
        # +process: every process made, with its image and command line.
        debug = ",".join(["-all,err+all,+pid,+relay,+loaddll,+process"] + list(channels)) \
            if relay else "-all"
        with open(run.stdout_path, "wb") as out, open(run.trace_path, "wb") as err:
            run.proc = self._track(subprocess.Popen(
                ["wine", program] + list(args), env=self.env(debug),
                cwd=self.unix_path(cwd or "C:\\"),
                stdin=subprocess.DEVNULL, stdout=out, stderr=err))
        return run

    def run(self, answers=(), args=(), program=None, shots=False, cwd=None, elsewhere=(),
            channels=()):
        """Runs the installed uninstaller (default the one in the default
        installation folder; cwd, elsewhere and channels as for start()),
        answers each box in turn ((caption, key) or a callable taking the
        Run, for steps between boxes, such as answer_message) and waits for
        its exit, failing on a box left unanswered. Returns the Run; the
        prefix may still be busy (the removal script)."""
        run = self.start(program or Installed(self.default_install_dir).uninstaller, args,
                         cwd=cwd, elsewhere=elsewhere, channels=channels)
        for step in answers:
            if callable(step):
                step(run)
            else:
                run.answer(step[0], step[1], shot=shots)
        run.wait()
        return run

    def hold(self, windows_path):
        """Starts Starter.exe as the running product, holding windows_path open
        (deleting it fails with a sharing violation) until release() is called."""
        display()
        self._start_server()
        tag = len(self.processes)
        ready = os.path.join(self.dir, "held-%d.ready" % tag)
        release = os.path.join(self.dir, "held-%d.release" % tag)
        proc = self._track(subprocess.Popen(
            ["wine", windows_path_of(starter_exe()), "hold", windows_path,
             windows_path_of(ready), windows_path_of(release)],
            env=self.env(), cwd=self.dir, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + BOX_LIMIT
        while not os.path.exists(ready):
            if proc.poll() is not None:
                raise RuntimeError("holder ended with %d before holding %s" %
                                   (proc.returncode, windows_path))
            if time.monotonic() > deadline:
                raise RuntimeError("holder did not take %s" % windows_path)
            time.sleep(0.05)
        return Holder(proc, release)

    def shown_windows(self):
        """The X window ids of every shown window of a Wine process (Xvfb's
        own carry no process id). The display is this test process's own and
        its cases run one at a time: every such window is this case's."""
        env = self.env()
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               timeout=FOCUS_LIMIT)
        return [w for w in found.stdout.decode().split()
                if subprocess.run(["xdotool", "getwindowpid", w], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=FOCUS_LIMIT).returncode == 0]

    def pids_running(self, program):
        """The unix process ids of the prefix's processes running program (a
        Windows path; Wine gives each the path of its image as argv[0])."""
        name = program.rsplit("\\", 1)[-1].lower()
        pids = []
        for pid in prefix_pids(self.prefix):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    image = os.fsdecode(f.read().split(b"\0", 1)[0])
            except OSError:
                continue
            if image.rsplit("\\", 1)[-1].lower() == name:
                pids.append(pid)
        return pids

    def answer_message(self, run, program=None, limit=BOX_LIMIT, shot=None):
        """Waits up to limit seconds for the uninstaller's success message: a
        box titled MESSAGE_CAPTION of the process running program (default
        the run's own; a path or a file name, for an uninstaller that run
        started), none answered before, which the run's trace shows is
        MessageBoxA(NULL, MESSAGE_TEXT, MESSAGE_CAPTION, MB_OK |
        MB_ICONINFORMATION), the call still open. Saves a picture of it at
        shot (a unix path) if given, presses Return and waits until it is
        gone. As a step of run(answers) it is given the Run. Its X window id,
        also appended to messages; fails on any other box."""
        program = program or run.program
        own = program == run.program and run.proc is not None
        deadline = time.monotonic() + limit
        while True:
            owners = [run.proc.pid] if own else self.pids_running(program)
            windows = [w for pid in owners for w in run.find_box(MESSAGE_CAPTION, pid)
                       if w not in run.answered]
            box = run.open_box(program) if windows else None
            if box is not None and _focus(self.env(), windows[0]):
                break
            if time.monotonic() > deadline:
                self.screenshot("no-message")
                raise AssertionError("no success message of %s within %d s" % (program, limit))
            time.sleep(0.05)
        if box.args != [0] + SUCCESS:
            self.screenshot("not-the-message")
            raise AssertionError("box %s of %s is %r, not the success message" %
                                 (windows[0], program, box))
        _press(self, windows[0], "Return",
               lambda: [w for pid in owners for w in run.find_box(MESSAGE_CAPTION, pid)],
               limit, shot)
        run.answered.append(windows[0])
        self.messages.append(windows[0])
        return windows[0]

    def dismiss_unexpected(self, met, runs=()):
        """Answers every shown window not in met with Return, so that its
        process can go on, after a screenshot; adds it to met and to
        unexpected_boxes with what the traces of runs show it is."""
        for window in self.shown_windows():
            if window in met:
                continue
            met.append(window)
            shown = [box for run in runs for box in run.open_boxes()]
            self.unexpected_boxes.append((window, shown))
            self.screenshot("unexpected-box-%d" % len(self.unexpected_boxes))
            _press(self, window, "Return", self.shown_windows, FOCUS_LIMIT)

    def idle(self, limit=IDLE_LIMIT):
        """Waits until every process of the prefix and its wineserver have ended,
        so that the registry files are written. A box shown meanwhile was not
        expected (a test expecting one answers it first): it is answered, so
        that the prefix can end, kept in unexpected_boxes with a screenshot,
        and the wait fails."""
        deadline = time.monotonic() + limit
        waiter = self._track(subprocess.Popen(["wineserver", "-w"], env=self.env()))
        met = []
        try:
            while waiter.poll() is None:
                if time.monotonic() > deadline:
                    self.screenshot("still-busy")
                    raise AssertionError("prefix still busy after %d s" % limit)
                self.dismiss_unexpected(met)
                time.sleep(0.1)
        finally:
            _end_process(waiter)
        if met:
            raise AssertionError("%d box(es) that no test expected: %r" %
                                 (len(met), self.unexpected_boxes))

    def snapshot(self, label=None):
        """Files under drive_c and the registry; waits for the prefix to be idle
        first (the registry files are only written then)."""
        self.idle()
        snap = Snapshot(snapshot_files(self.prefix), snapshot_keys(self.prefix))
        if label:
            snap.save(os.path.join(self.dir, "snapshot-%s.json" % label))
        return snap

    def any_box(self):
        """A Run whose wait_box() and answer() take boxes of any process of
        this case, such as a box a script started: the display is this test
        process's own and its cases run one at a time."""
        return Run(self, None, 0)

    def screenshot(self, label):
        """The whole screen into this case's folder."""
        path = os.path.join(self.dir, "screen-%s.png" % label)
        subprocess.run(["import", "-display", display().name, "-window", "root", path],
                       env=self.env(), timeout=PROCESS_LIMIT, stderr=subprocess.DEVNULL)
        return path

    def close(self):
        """Ends the case (see end()) and gives its folder up to a later run."""
        self.end()
        self._lock.close()

    def end(self):
        """Ends every process of the case: wineserver -k with this prefix only,
        then whatever it started that is still there; returns once no process
        of the prefix is left."""
        subprocess.run(["wineserver", "-k"], env=self.env(), stderr=subprocess.DEVNULL,
                       timeout=PROCESS_LIMIT)
        for proc in self.processes:
            _end_process(proc)
        for watch in self.watches:
            watch.stop()
        # The server's socket is named after the prefix folder's inode, which a
        # later case's folder may get again: it must not meet a dying server.
        deadline = time.monotonic() + IDLE_LIMIT
        while pids := prefix_pids(self.prefix):
            if time.monotonic() > deadline:
                for pid in pids:
                    with contextlib.suppress(OSError):
                        os.kill(pid, signal.SIGKILL)
                if time.monotonic() > deadline + 5:
                    raise RuntimeError("processes of %s survive: %s" % (self.prefix, pids))
            time.sleep(0.05)


def _focus(env, window):
    return subprocess.run(["timeout", str(FOCUS_LIMIT), "xdotool", "windowfocus", "--sync",
                           window], env=env, stderr=subprocess.DEVNULL).returncode == 0


def _press(case, window, key, shown, limit, shot=None):
    """Presses key (see Run.answer) in the focused window, after saving its
    picture at shot if given; then waits up to limit seconds until shown()
    (the X window ids shown) no longer holds window."""
    env = case.env()
    if shot:
        # A box is mapped, and so found, before its text is drawn: a picture
        # taken at once showed the button alone now and then.
        time.sleep(SHOT_DELAY)
        subprocess.run(["import", "-window", window, shot], env=env, check=True,
                       timeout=PROCESS_LIMIT, stderr=subprocess.DEVNULL)
    # Focus again: a box shown meanwhile elsewhere does not take the key.
    _focus(env, window)
    subprocess.run(["xdotool", "key"] + BUTTON_KEYS.get(key, [key]), env=env, check=True,
                   timeout=FOCUS_LIMIT)
    deadline = time.monotonic() + limit
    while window in shown():
        if time.monotonic() > deadline:
            case.screenshot("box-stays")
            raise AssertionError("box %s still shown after %r" % (window, key))
        time.sleep(0.02)


class Holder:
    def __init__(self, proc, release_path):
        self.proc = proc
        self.release_path = release_path

    def release(self, limit=PROCESS_LIMIT):
        """Lets the file go and waits for the holder to end; its exit code."""
        open(self.release_path, "w").close()
        return self.proc.wait(limit)


# Buttons by their place, whatever language the box speaks: the first
# button has the focus when the box opens, Tab moves it to the next, space
# presses the focused one. (The underlined letters y, n, r are English only:
# a German box has Ja/Nein/Wiederholen.)
BUTTON_KEYS = {"first": ["space"], "second": ["Tab", "space"]}


class Run:
    """One started Windows program of a case."""

    def __init__(self, case, program, number):
        self.case = case
        self.program = program
        self.stdout_path = os.path.join(case.dir, "run-%d.stdout" % number)
        self.trace_path = os.path.join(case.dir, "run-%d.trace" % number)
        self.proc = None
        self.watch = None
        self.exit_code = None
        # The X window ids of the boxes answered, in turn.
        self.answered = []
        self._code_page = None

    def find_box(self, caption, pid=None):
        """The X window ids of shown boxes titled exactly caption of this
        process (or of the unix process pid)."""
        pattern = "^" + re.sub(r"([][.^$*+?(){}|\\])", r"\\\1", caption) + "$"
        if pid is None and self.proc is not None:
            pid = self.proc.pid
        # Without --all, xdotool would join --pid and --name with "or".
        owner = ["--pid", str(pid)] if pid is not None else []
        result = subprocess.run(
            ["xdotool", "search", "--all", "--onlyvisible"] + owner + ["--name", pattern],
            env=self.case.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            timeout=FOCUS_LIMIT)
        return result.stdout.decode().split()

    def wait_box(self, caption, limit=BOX_LIMIT):
        """Waits for this process's box titled caption, not one answered
        before, and focuses it; its X window id."""
        deadline = time.monotonic() + limit
        env = self.case.env()
        while True:
            windows = [w for w in self.find_box(caption) if w not in self.answered]
            if windows and _focus(env, windows[0]):
                return windows[0]
            if self.proc is not None and self.proc.poll() is not None:
                raise AssertionError("no box %r: the program ended with %d" %
                                     (caption, self.proc.returncode))
            if time.monotonic() > deadline:
                self.case.screenshot("no-box")
                raise AssertionError("no box %r within %d s" % (caption, limit))
            time.sleep(0.05)

    def answer(self, caption, key, limit=BOX_LIMIT, shot=False):
        """Waits for this process's box titled caption, focuses it and presses
        key (y, n, r, Return, Escape, or "first"/"second" for the button at
        that place, in any language: Yes/No, Retry/Cancel); then waits until
        that box is gone, so that a next box of the same caption is a new one."""
        window = self.wait_box(caption, limit)
        path = None
        if shot:
            self.case.shots += 1
            path = os.path.join(self.case.dir, "box-%d.png" % self.case.shots)
        _press(self.case, window, key, lambda: self.find_box(caption), limit, path)
        self.answered.append(window)

    def wait(self, limit=PROCESS_LIMIT):
        """Waits for the program's exit; its exit code. A box shown meanwhile
        was not expected (every box a test expects, it answers first): it is
        answered so that the program can end, and the wait fails."""
        deadline = time.monotonic() + limit
        met = []
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                self.case.screenshot("still-running")
                raise AssertionError("%s still running after %d s" % (self.program, limit))
            self.case.dismiss_unexpected(met, [self])
            time.sleep(0.05)
        self.exit_code = self.proc.returncode
        if met:
            raise AssertionError("%s showed %d box(es) that no test expected: %r" % (
                self.program, len(met), self.case.unexpected_boxes[-len(met):]))
        return self.exit_code

    @property
    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read()

    def calls(self, names=None):
        """The calls the program's own code made (not its children, not the
        DLLs it loaded: the return address lies in the executable's image),
        optionally only those named."""
        module = trace_module(self.trace_path, self.program)
        if module is None:
            raise AssertionError("%s not in the trace %s" % (self.program, self.trace_path))
        pid, base = module
        calls = parse_relay(self.trace_path, pid, range(base, base + self.image_size))
        return [c for c in calls if names is None or c.name in names]

    def code_page(self):
        """The ANSI code page of the program's process, as GetACP first
        answered it there (the C runtime asks at its start), or None: 65001
        under a manifest whose UTF-8 entry Wine honours, else the legacy
        page of the case's locale. Kept once known: the first answer is read
        from a trace that only grows."""
        if self._code_page is None:
            module = trace_module(self.trace_path, self.program)
            if module is None:
                raise AssertionError("%s not in the trace %s" % (self.program, self.trace_path))
            self._code_page = next((c.result for c in parse_relay(self.trace_path, module[0])
                                    if c.name == "GetACP" and c.result is not None), None)
        return self._code_page

    @property
    def codec(self):
        """Python's codec of the process's ANSI code page, in which its A
        calls take and give strings (and so the relay trace shows them)."""
        ansi = self.code_page()
        if ansi not in CODECS:
            raise AssertionError("%s ran with the ANSI code page %r" % (self.program, ansi))
        return CODECS[ansi]

    def text(self, value):
        """A string argument of a traced A call (one character a byte) as the
        text it is in the process's ANSI code page; one the trace cut short
        keeps TRUNCATED at its end, its last letter perhaps cut too."""
        cut = value.endswith(TRUNCATED)
        data = (value[:-1] if cut else value).encode("latin-1")
        return data.decode(self.codec, "ignore" if cut else "strict") + (TRUNCATED if cut else "")

    def program_calls(self, program, names=None):
        """The traced calls, from any module, of every process of the trace
        running program (a file name: the processes the program started, or
        those started by them), optionally only those named."""
        calls = parse_relay(self.trace_path, program=program)
        return [c for c in calls if names is None or c.name in names]

    def boxes(self, program=None):
        """(args, result) of every MessageBoxA and MessageBoxW of the
        processes running program (a path or a file name; default the run's
        own), in turn."""
        name = (program or self.program).rsplit("\\", 1)[-1]
        return [(c.args, c.result)
                for c in self.program_calls(name, ["MessageBoxA", "MessageBoxW"])]

    def open_box(self, program=None):
        """The last MessageBoxA or MessageBoxW call of the processes running
        program (default the run's own) when the trace shows it not yet
        returned (its box is up), else None."""
        name = (program or self.program).rsplit("\\", 1)[-1]
        calls = self.program_calls(name, ["MessageBoxA", "MessageBoxW"])
        return calls[-1] if calls and calls[-1].result is None else None

    def open_boxes(self):
        """Every MessageBoxA or MessageBoxW call of any process of the trace
        not yet returned."""
        return [c for c in parse_relay(self.trace_path)
                if c.name in ("MessageBoxA", "MessageBoxW") and c.result is None]

    def programs(self):
        """The Windows paths of the executables of the processes that started
        after the program, in the order they started."""
        programs = [path for _, path in trace_programs(self.trace_path)]
        name = self.program.rsplit("\\", 1)[-1].lower()
        first = next((i for i, p in enumerate(programs)
                      if p.rsplit("\\", 1)[-1].lower() == name), None)
        if first is None:
            raise AssertionError("%s not in the trace %s" % (self.program, self.trace_path))
        return programs[first + 1:]
