"""The removal script of the real uninstall.exe under Wine: the file of its
own it is written as, the text it is written with, how it is started once
the success message is answered, what it removes once the uninstaller's
process has ended, and the paths and programs a command interpreter could
misread or pick up in place of the system's."""

import os
import re
import shutil
import stat
import subprocess
import time

import rig

COMMON_START_MENU = rig.COMMON_PROGRAMS + "\\Tessavine"
INTERPRETER = rig.SYSTEM_DIR + "\\cmd.exe"
CREATE_NO_WINDOW = 0x08000000
CREATE_NEW = 1
INVALID_HANDLE_VALUE = 0xFFFFFFFF
# A folder of the user's own, where any program of the user may put files.
TOOLS = rig.USER_DIR + "\\Tools"
MACHINE_ENVIRONMENT = "System\\CurrentControlSet\\Control\\Session Manager\\Environment"

# The lines of the removal script; {module} ... are the forms of the paths
# (see path_form), and the two attempt counts are taken as written.
SCRIPT_LINES = [
    "@echo off",
    "set _uninsepTries=0",
    ":Repeat",
    'del "{module}"',
    'if not exist "{module}" goto Removed',
    "set /a _uninsepTries+=1",
    "if %_uninsepTries% geq {last} goto Finish",
    'if %_uninsepTries% geq {tight} "{pause}" -n 2 127.0.0.1 >nul',
    "goto Repeat",
    ":Removed",
    'if exist "{installation}" rmdir "{installation}"',
    'if exist "{user_start_menu}" rmdir "{user_start_menu}"',
    'if exist "{common_start_menu}" rmdir "{common_start_menu}"',
    ":Finish",
    'del "{removal}"',
]

# The variable of the interpreter's environment that names each path of the
# script when the path is not plain printable ASCII.
VARIABLES = {
    "module": "_uninsepModule", "installation": "_uninsepFolder",
    "user_start_menu": "_uninsepUserMenu", "common_start_menu": "_uninsepCommonMenu",
    "pause": "_uninsepPause", "removal": "_uninsepScript",
}
WINDOWS_DIR = "C:\\windows"

# How long the removal script may try a file it can never delete. Its one-
# second pauses come to a minute; under Wine each attempt before them costs
# about 22 ms and each pause about 1.3 s (ping is a process of its own), so
# it gave up after 73-97 s here.
GIVE_UP_LIMIT = 120


def script_paths(script, install_dir, programs=rig.PROGRAMS, uninstaller="uninstall.exe"):
    """The paths the removal script names, by their places in SCRIPT_LINES:
    the script (a Windows path) itself, the uninstaller's file in
    install_dir, that folder, the product's folders in the user's Start
    menu (below programs) and the all-users one, and the pause."""
    return {"module": install_dir + "\\" + uninstaller, "installation": install_dir,
            "user_start_menu": programs + "\\Tessavine", "common_start_menu": COMMON_START_MENU,
            "pause": rig.SYSTEM_DIR + "\\PING.EXE", "removal": script}


def named_directly(path):
    """Whether the script holds path itself: every letter printable ASCII."""
    return all(" " <= c <= "~" for c in path)


def path_form(place, path):
    """How the script names path at place, between quotes: the path with
    every '%' doubled, or its variable as "%name%"."""
    return path.replace("%", "%%") if named_directly(path) else "%" + VARIABLES[place] + "%"


def script_text(paths, tight, last):
    """The removal script's bytes for paths (see script_paths): plain ASCII,
    every path in its form; an installation folder that is a drive's root
    ("D:") has no line."""
    lines = [line for line in SCRIPT_LINES
             if not (line.endswith('"{installation}"') and
                     re.fullmatch(r"[A-Za-z]:", paths["installation"]))]
    forms = {place: path_form(place, path) for place, path in paths.items()}
    text = "\r\n".join(lines).format(tight=tight, last=last, **forms)
    return (text + "\r\n").encode("ascii")


def script_environment(paths):
    """The interpreter's environment for paths, as NAME=value entries in the
    block's order: the Windows folder as SystemRoot, then the variable of
    every path the script names through one, in order of their names
    without regard to case."""
    variables = [(VARIABLES[place], path) for place, path in paths.items()
                 if not named_directly(path) and not (
                     place == "installation" and re.fullmatch(r"[A-Za-z]:", path))]
    return ["SystemRoot=" + WINDOWS_DIR] + ["%s=%s" % entry for entry in
                                            sorted(variables, key=lambda e: e[0].lower())]


def attempt_counts(text):
    """(tight, last) as the script text spells them."""
    last = re.search(rb"geq (\d+) goto Finish\r\n", text)
    tight = re.search(rb'geq (\d+) "[^"]*" -n 2 127\.0\.0\.1 ', text)
    if not (last and tight):
        raise AssertionError("no attempt counts in %r" % text)
    return tight.group(1).decode(), last.group(1).decode()


def message_shot(label):
    """Where a test keeps the picture of a success message: under the work
    folder, also when the test passes."""
    shots = os.path.join(rig.WORK, "screenshots")
    os.makedirs(shots, exist_ok=True)
    return os.path.join(shots, re.sub(r"[^\w.-]", "_", label) + "-message.png")


class Decoys:
    """Copies of decoys (files in the prefix that no one may run) in a
    folder of the case outside the prefix's drive, run there in the
    background, each by its command (call, or a program to open it with):
    a copy's mark shows that its decoy would have left one, had it run.
    Started while the removal script runs, so that it needs no start of the
    prefix of its own, and changes nothing a snapshot sees."""

    def __init__(self, case, commands):
        folder = os.path.join(case.dir, "control")
        os.makedirs(folder, exist_ok=True)
        lines = []
        self.copies = []
        for command, path in commands:
            copy = os.path.join(folder, path.rsplit("\\", 1)[1])
            shutil.copyfile(case.unix_path(path), copy)
            lines.append('%s "%s"\r\n' % (command, rig.windows_path_of(copy)))
            self.copies.append(copy)
        batch = os.path.join(folder, "control.bat")
        with open(batch, "w", encoding="cp437", newline="") as f:
            f.write("".join(lines))
        self.run = case.start(INTERPRETER, ["/c", rig.windows_path_of(batch)], relay=False)

    def unmarked(self):
        """The copies that left no mark, once all have run."""
        self.run.wait()
        return [c for c in self.copies if not os.path.exists(c + ".ran")]


def script_name(watch):
    """The file name of the script the watch saw made."""
    return watch.script.rsplit("\\", 1)[1]


def made_and_gone(watch):
    """The watch's events without their times: ("+" or "-", name)."""
    return [(sign, name) for _, sign, name in watch.events]


def wait_for_pauses(run, count, limit=30):
    """Waits until the trace shows count of the script's pauses started: ping
    processes, the system's or any other (which the checks after the run
    then name)."""
    deadline = time.monotonic() + limit
    while len([p for p in run.programs()
               if p.lower().rsplit("\\", 1)[1].startswith("ping.")]) < count:
        if time.monotonic() > deadline:
            raise AssertionError("fewer than %d pauses within %d s" % (count, limit))
        time.sleep(0.1)


class ScriptTest(rig.PrefixTest):
    """The steps and checks the self-removal tests share."""

    def assert_ended(self, case):
        """Nothing of the case's prefix is left running."""
        case.idle()
        self.assertEqual(rig.prefix_pids(case.prefix), [])

    def uninstall(self, case, installed, limit=rig.IDLE_LIMIT, message=True, shot=None,
                  cwd=None, elsewhere=(rig.TEMP_DIR,), hold=False, during=None, answers=()):
        """Snapshot, a confirmed run (in the current folder cwd; answers: the
        boxes after the confirmation) with the script's folder and the folders
        elsewhere watched, its success message answered (a picture kept at
        shot) when one is expected; once the uninstaller has ended,
        during(run); with hold, the uninstaller's file (or the file at the
        Windows path hold) is held from before the run until during()
        returns; then the prefix idle again: (run, run.watch stopped,
        difference)."""
        before = case.snapshot("before")
        holder = case.hold(installed.uninstaller if hold is True else hold) if hold else None
        # Yes by its place: a German box says Ja.
        steps = [("Uninstall", "first")] + list(answers)
        if message:
            steps.append(lambda run: case.answer_message(run, shot=shot))
        run = case.run(answers=steps, program=installed.uninstaller, cwd=cwd,
                       elsewhere=elsewhere)
        self.assertEqual(run.exit_code, 0)
        if during is not None:
            during(run)
        if holder is not None:
            self.assertEqual(holder.release(), 0)
        case.idle(limit)
        run.watch.stop()
        difference = rig.diff(before, case.snapshot("after"))
        return run, run.watch, difference

    def assert_launched(self, run, watch, message=True):
        """The script made new directly in C:\\windows\\Temp, named from one
        draw of 16 bytes from the system's generator, with a security
        descriptor, closed to other users, without looking up the user's
        temporary folder or making a folder; started by the system's
        interpreter by its path, without a window, in the system folder, once
        the success message (message) was answered; only programs of the
        system folder started, and of those only what the script runs (see
        assert_started, which also checks the file's making and mode). The
        number of the wait loop's pauses."""
        self.assertIsNotNone(watch.script, "no script was seen made")
        # One draw for the one name, before it is tried; the generator's
        # BOOLEAN is the low byte of the result.
        order = run.calls(["SystemFunction036", "CreateFileA"])
        self.assertEqual([c.name for c in order], ["SystemFunction036", "CreateFileA"])
        self.assertEqual((order[0].args[1], order[0].result & 0xFF), (16, 1))
        self.assertEqual([order[1].args[0], order[1].args[4]], [watch.script, CREATE_NEW])
        # The descriptor's owner is the SID that was made as the Administrators'
        # (WinBuiltinAdministratorsSid, 26), never the user's by default.
        sids = {c.args[2]: c.args[0] for c in run.calls(["CreateWellKnownSid"]) if c.result & 0xFF}
        owners = run.calls(["SetSecurityDescriptorOwner"])
        self.assertEqual([(sids.get(c.args[1]), c.args[2], c.result & 0xFF) for c in owners],
                         [(26, 0, 1)])
        self.assertEqual(run.calls(["GetTempPathA", "CreateDirectoryA", "RemoveDirectoryA"]), [])
        started = run.calls(["CreateProcessA"])
        self.assertEqual([c.args[:6] + c.args[7:8] + [c.result] for c in started], [[
            INTERPRETER, '"%s" /D /E:ON /V:OFF /C ""%s""' % (INTERPRETER, watch.script),
            0, 0, 0, CREATE_NO_WINDOW, rig.SYSTEM_DIR, 1]])
        # An environment block of the uninstaller's making (assert_started).
        self.assertNotEqual(started[0].args[6], 0)
        self.assertEqual(run.calls(["ShellExecuteA", "ShellExecuteExA"]), [])
        # On 64-bit Windows the system folder a 32-bit process names is
        # served from the 32-bit one.
        system_dirs = [rig.SYSTEM_DIR.lower() + "\\"]
        if run.case.arch == "win64":
            system_dirs.append(rig.WOW64_SYSTEM_DIR.lower() + "\\")
        outside = [p for p in run.programs() if not p.lower().startswith(tuple(system_dirs))]
        self.assertEqual(outside, [])
        return self.assert_started(run, message=message)

    def assert_script_written(self, installed, watch):
        """The removal script as it must be for installed, once seen written."""
        written = watch.text
        self.assertIsNotNone(written, "the removal script was not seen written")
        self.assertEqual(written, script_text(script_paths(watch.script, installed.install_dir),
                                              *attempt_counts(written)))

    def assert_completed(self, run, installed, watch, difference, common=None):
        """The removal script ran to its end: started as it should be once
        the success message was shown once and answered, its text as
        written, the script made and gone in turn and nothing else made in
        its folder, nothing changed in the folders watched elsewhere, and
        exactly the full removal (and the all-users folder when it was
        emptied) changed. The number of the wait loop's pauses."""
        self.assertEqual(run.boxes(), [([0] + rig.CONFIRMATION, 6), ([0] + rig.SUCCESS, 1)])
        pauses = self.assert_launched(run, watch)
        self.assert_script_written(installed, watch)
        self.assertEqual(made_and_gone(watch), [("+", script_name(watch)),
                                                ("-", script_name(watch))])
        self.assertEqual(watch.others, [])
        self.assertEqual(watch.elsewhere, [])
        expected = rig.full_removal(installed)
        if common == "empty":
            expected.add("-" + COMMON_START_MENU + "\\")
        self.assertEqual(difference.files() | difference.keys(), expected)
        return pauses


class RemovalScriptTest(ScriptTest):

    def test_yes_removes_everything(self):
        # common: what the all-users Start-menu folder of the product holds.
        rows = [
            {"name": "all-users folder empty", "common": "empty"},
            {"name": "all-users folder holds a file", "common": "file"},
            {"name": "no all-users folder", "common": None},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                case = self.new_case(row["name"])
                installed = case.install()
                if row["common"] == "empty":
                    case.make_folder(COMMON_START_MENU)
                elif row["common"] == "file":
                    case.write_file(COMMON_START_MENU + "\\Readme.lnk", b"L\0\0\0readme")
                shot = message_shot("yes-" + row["name"])
                run, watch, difference = self.uninstall(case, installed, shot=shot)
                self.assertGreater(os.path.getsize(shot), 0)
                # The items went while the uninstaller ran, before the
                # script was written: the script itself removes no item.
                calls = run.calls(["DeleteFileA", "RegDeleteKeyA", "CreateFileA"])
                self.assertEqual(calls[-1].name, "CreateFileA")
                self.assertCountEqual(
                    [c.args[0] for c in calls if c.name == "DeleteFileA" and c.result == 1],
                    [installed.desktop, installed.start_menu_product,
                     installed.start_menu_uninstall, installed.launcher, installed.quick_launch])
                self.assert_completed(run, installed, watch, difference, common=row["common"])
                if row["common"] == "file":
                    self.assertTrue(case.exists(COMMON_START_MENU + "\\Readme.lnk"))
                self.assert_ended(case)

    def test_script_waits_for_the_held_file(self):
        case = self.new_case()
        installed = case.install()
        case.make_folder(COMMON_START_MENU)
        before = case.snapshot("before")
        holder = case.hold(installed.uninstaller)
        # The message comes before the script starts, so the script's bound
        # on its wait never runs while the box is up.
        run = case.run(answers=[("Uninstall", "y"), case.answer_message])
        self.assertEqual(run.exit_code, 0)
        # The uninstaller has ended; the script loops on the held file, a
        # file of its own, the one thing new in its folder, which other users
        # can neither read nor write.
        script = run.watch.wait_script()
        path = case.unix_path(script)
        mode = os.stat(path).st_mode
        self.assertTrue(stat.S_ISREG(mode))
        self.assertEqual(stat.S_IMODE(mode) & 0o007, 0, "mode %o" % mode)
        self.assertEqual(run.watch.left(), [script])
        with open(path, "rb") as f:
            text = f.read()
        shutil.copyfile(path, os.path.join(case.dir, "held-" + script.rsplit("\\", 1)[1]))
        for path in [installed.uninstaller, installed.install_dir, installed.start_menu,
                     COMMON_START_MENU]:
            self.assertTrue(case.exists(path), path)
        for path in [installed.launcher, installed.desktop, installed.start_menu_product,
                     installed.start_menu_uninstall, installed.quick_launch]:
            self.assertFalse(case.exists(path), path)
        for key in [rig.UNINSTALL_KEY, rig.SETTINGS_KEY]:
            query = subprocess.run(["wine", "reg", "query", key], env=case.env(),
                                   stdout=subprocess.DEVNULL, timeout=rig.PROCESS_LIMIT)
            self.assertEqual(query.returncode, 1, key)
        # Nothing shows while the script waits.
        wait_for_pauses(run, 1)
        self.assertEqual(case.shown_windows(), [])
        self.assertEqual(holder.release(), 0)
        case.idle()
        run.watch.stop()
        difference = rig.diff(before, case.snapshot("after"))

        tight, last = attempt_counts(text)
        self.assertLessEqual(int(tight), int(last))
        self.assertEqual(text, script_text(script_paths(script, installed.install_dir), tight,
                                           last))
        # The text read while it waited is the text it was made with.
        self.assertEqual(run.watch.text, text)
        self.assertNotIn(b"\0", text)
        self.assertTrue(text.endswith(b"\r\n"))
        self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))
        self.assertEqual(run.boxes(), [([0] + rig.CONFIRMATION, 6), ([0] + rig.SUCCESS, 1)])
        self.assertGreaterEqual(self.assert_started(run), 1)
        self.assertFalse(os.path.lexists(path))
        self.assertEqual(difference.files() | difference.keys(),
                         rig.full_removal(installed) | {"-" + COMMON_START_MENU + "\\"})
        self.assert_ended(case)

    def test_paths_the_interpreter_could_misread(self):
        # A '%' would expand a variable (%OS% is Windows_NT), naming the decoy
        # folder; '&', '(', ')', '^' and '!' are the interpreter's own
        # characters, blanks split words; all must stay inside the quotes.
        # (The row with these characters in the temporary folder is now in
        # test_user_temporary_folder_unused: the script is no longer there.)
        rows = [
            {"name": "percent", "install_dir": "C:\\Apps\\%OS%\\Tessavine",
             "decoy": "C:\\Apps\\Windows_NT\\Tessavine"},
            {"name": "special installation folder",
             "install_dir": "C:\\Program Files\\A & B (x86) ^1 !x! Tessavine", "decoy": None},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                case = self.new_case(row["name"])
                installed = case.install(install_dir=row["install_dir"])
                case.make_folder(COMMON_START_MENU)
                decoy = row["decoy"]
                if decoy:
                    case.copy_file(rig.UNINSTALL_EXE, decoy + "\\uninstall.exe")
                run, watch, difference = self.uninstall(case, installed)
                self.assert_completed(run, installed, watch, difference, common="empty")
                if decoy:
                    self.assertTrue(case.exists(decoy + "\\uninstall.exe"))
                self.assert_ended(case)

    def test_letter_outside_ascii(self):
        # The console reads the script in its OEM code page (850, 437), in
        # which é is another byte than in the ANSI page 1252, and UTF-8 in
        # none: the script is plain ASCII, and the folder and the
        # uninstaller's file go into the interpreter's environment, named in
        # the script by their variables. legacy: the build without the
        # manifest's UTF-8 entry, as a Windows that ignores the entry runs
        # the shipped file: its A calls give the 1252 bytes, which the system
        # converts for the interpreter as it converts UTF-8.
        rows = [
            {"name": "de_DE, 850, legacy code page", "lang": "de_DE.UTF-8", "legacy": True,
             "code_page": 1252},
            {"name": "en_US, 437", "lang": "en_US.UTF-8", "legacy": False, "code_page": 65001},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                case = self.new_case(row["name"], lang=row["lang"])
                installed = case.install(install_dir="C:\\Apps\\Café\\Tessavine",
                                         uninstaller=rig.legacy_exe() if row["legacy"] else None)
                case.make_folder(COMMON_START_MENU)
                run, watch, difference = self.uninstall(
                    case, installed, shot=message_shot("letter-" + row["name"]))
                self.assertEqual(run.code_page(), row["code_page"])
                self.assert_completed(run, installed, watch, difference, common="empty")
                for variable in (b"_uninsepModule", b"_uninsepFolder"):
                    self.assertIn(b'"%' + variable + b'%"', watch.text)
                self.assert_ended(case)

    def test_user_temporary_folder_unused(self):
        # Elevated, as every Wine process is, the scripts go into the shared
        # Temp folder; the user's own temporary folder is never looked up,
        # whatever it is called or holds. (These rows used to check the
        # scripts written there.) temp: TMP and TEMP of the user's
        # environment (None: Wine's default); decoys: a file of the script's
        # old name already there, leaving a mark beside itself if run.
        rows = [
            {"name": "the scripts' names taken", "temp": None, "exists": True, "decoys": True},
            {"name": "special characters", "temp": "C:\\Temp & (scratch) ^1 !x! files",
             "exists": True, "decoys": False},
            {"name": "a missing folder", "temp": "C:\\No Such Folder", "exists": False,
             "decoys": False},
        ]
        decoys = {rig.OLD_SCRIPT_NAME: b'@echo ran> "%~f0.ran"\r\n'}
        for row in rows:
            with self.subTest(row["name"]):
                case = self.new_case(row["name"])
                installed = case.install()
                temp = row["temp"] or rig.TEMP_DIR
                if row["temp"]:
                    case.set_keys([("HKCU\\Environment", {"TMP": ("sz", temp),
                                                          "TEMP": ("sz", temp)})])
                if row["exists"]:
                    case.make_folder(temp)
                if row["decoys"]:
                    for name, text in decoys.items():
                        case.write_file(temp + "\\" + name, text)
                control = []

                def run_copies(run):
                    control.append(Decoys(case, [("call", temp + "\\" + rig.OLD_SCRIPT_NAME)]))
                run, watch, difference = self.uninstall(
                    case, installed, elsewhere=[temp] if row["exists"] else [],
                    during=run_copies if row["decoys"] else None)
                self.assert_completed(run, installed, watch, difference)
                self.assertEqual(case.exists(temp), row["exists"])
                if row["decoys"]:
                    for name, text in decoys.items():
                        with open(case.unix_path(temp + "\\" + name), "rb") as f:
                            self.assertEqual(f.read(), text, name)
                        self.assertFalse(case.exists(temp + "\\" + name + ".ran"), name)
                    self.assertEqual(control[0].unmarked(), [])
                self.assert_ended(case)

    def test_programs_named_like_the_scripts_own(self):
        # Files named like the programs the script starts, each leaving a
        # mark beside itself if run, where a bare name would find them: in
        # the uninstaller's current folder (Wine's cmd looks there first, and
        # picks ping.com before ping.exe), or in a folder of the user's ahead
        # of the system folder on the machine's PATH (a folder on the user's
        # own PATH comes after the system's, under Wine as on Windows, so a
        # bare name would never reach it there). held: the uninstaller's
        # file stays held until the script's loop has paused once, so that a
        # pause was started too.
        pause = ["ping.com", "ping.exe", "ping.bat", "ping.cmd"]
        rows = [
            {"name": "pause in the current folder", "decoys": pause, "where": "cwd",
             "held": True},
            {"name": "pause ahead on PATH", "decoys": pause, "where": "path", "held": True},
            {"name": "interpreter in the current folder", "where": "cwd", "held": False,
             "decoys": ["cmd.com", "cmd.exe", "cmd.bat"]},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                case = self.new_case(row["name"])
                installed = case.install()
                for name in row["decoys"]:
                    if name.endswith((".bat", ".cmd")):
                        case.write_file(TOOLS + "\\" + name, b'@echo ran> "%~f0.ran"\r\n')
                    else:
                        case.copy_file(rig.marker_exe(), TOOLS + "\\" + name)
                if row["where"] == "path":
                    system = rig.read_reg_file(os.path.join(case.prefix, "system.reg"))
                    path = system[MACHINE_ENVIRONMENT]["PATH"][1]
                    case.set_keys([("HKLM\\" + MACHINE_ENVIRONMENT,
                                    {"PATH": ("expand_sz", TOOLS + ";" + path)})])
                control = []

                def run_copies(run):
                    control.append(Decoys(case, [("call", TOOLS + "\\" + n)
                                                 for n in row["decoys"]]))
                    if row["held"]:
                        wait_for_pauses(run, 1)
                run, watch, difference = self.uninstall(
                    case, installed, cwd=TOOLS if row["where"] == "cwd" else None,
                    hold=row["held"], during=run_copies)
                pauses = self.assert_completed(run, installed, watch, difference)
                marks = [n for n in os.listdir(case.unix_path(TOOLS)) if n.endswith(".ran")]
                self.assertEqual(marks, [])
                # Every program the script names, it names by its path in
                # the system folder.
                text = watch.text
                named = re.findall(rb'(?i)([^\s@]*)\b(cmd|ping)\b', text)
                self.assertEqual({before for before, _ in named},
                                 {b'"' + rig.SYSTEM_DIR.encode() + b"\\"})
                if row["held"]:
                    self.assertGreaterEqual(pauses, 1)
                self.assertEqual(control[0].unmarked(), [])
                self.assert_ended(case)

    def test_script_not_started(self):
        # The script file cannot be made, or the interpreter cannot be
        # started: nothing is left to run, and the uninstaller's file and the
        # product's folders stay; the success message, which says that the
        # product is gone, came before. made: whether CreateFileA made the
        # file; errors: the results of GetLastError, after the look at the
        # launcher (2, ERROR_FILE_NOT_FOUND) and after a failed CreateFileA
        # (3, ERROR_PATH_NOT_FOUND: no other name is drawn and tried).
        rows = [
            {"name": "no Temp folder", "temp": "missing", "interpreter": True,
             "made": False, "errors": [2, 3]},
            {"name": "a file in the Temp folder's place", "temp": "file", "interpreter": True,
             "made": False, "errors": [2, 3]},
            {"name": "no interpreter", "temp": "folder", "interpreter": False,
             "made": True, "errors": [2]},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                case = self.new_case(row["name"])
                installed = case.install()
                case.make_folder(COMMON_START_MENU)
                if row["temp"] != "folder":
                    shutil.rmtree(case.unix_path(rig.SCRIPT_FOLDER))
                if row["temp"] == "file":
                    case.write_file(rig.SCRIPT_FOLDER, b"not a folder")
                if not row["interpreter"]:
                    os.remove(case.unix_path(INTERPRETER))
                before = case.snapshot("before")
                run = case.run(answers=[("Uninstall", "y"), case.answer_message])
                self.assertEqual(run.exit_code, 0)
                # One draw, one name tried, directly in the folder, created new.
                order = run.calls(["SystemFunction036", "CreateFileA"])
                self.assertEqual([c.name for c in order], ["SystemFunction036", "CreateFileA"])
                made = order[1]
                script = made.args[0]
                folder, name = script.rsplit("\\", 1)
                self.assertEqual(folder, rig.SCRIPT_FOLDER)
                self.assertTrue(rig.SCRIPT_NAME_PATTERN.fullmatch(name), name)
                self.assertEqual(made.args[4], CREATE_NEW)
                self.assertEqual(made.result != INVALID_HANDLE_VALUE, row["made"])
                self.assertEqual([c.result for c in run.calls(["GetLastError"])], row["errors"])
                steps = [(c.name, c.args[0], c.result)
                         for c in run.calls(["CreateProcessA", "DeleteFileA"])
                         if c.name != "DeleteFileA" or c.args[0] == script]
                if row["interpreter"]:
                    self.assertEqual(steps, [])
                    self.assertEqual(run.calls(["WriteFile"]), [])
                    self.assertEqual(run.watch.events, [])
                else:
                    # Written whole, not started: deleted again.
                    self.assertEqual(steps, [("CreateProcessA", INTERPRETER, 0),
                                             ("DeleteFileA", script, 1)])
                    self.assertEqual(made_and_gone(run.watch), [("+", name), ("-", name)])
                    self.assertEqual(stat.S_IMODE(run.watch.mode) & 0o007, 0,
                                     oct(run.watch.mode))
                self.assertEqual(run.calls(["ShellExecuteA", "ShellExecuteExA"]), [])
                self.assertEqual(run.boxes(), [([0] + rig.CONFIRMATION, 6), ([0] + rig.SUCCESS, 1)])
                self.assert_started(run, script=False)
                difference = rig.diff(before, case.snapshot("after"))
                # No interpreter ran: only the items went.
                kept = set(rig.ITEMS) - {"uninstaller"}
                self.assertEqual(difference.files() | difference.keys(),
                                 rig.removed_items(installed, kept))
                for path in [installed.uninstaller, installed.install_dir,
                             installed.start_menu, COMMON_START_MENU]:
                    self.assertTrue(case.exists(path), path)
                self.assertFalse(case.exists(script))
                self.assert_ended(case)


class PlatformTest(ScriptTest):
    """The success message on the Windows that people run besides a 32-bit
    one with the VBScript engine, whether the product really went, and a
    product at a drive's root."""

    def test_message_only_once_the_product_is_gone(self):
        # vbscript: whether the script host's engine is there (False: its
        # DLL gone and Wine's own switched off, as on a Windows that no
        # longer installs it), which nothing may depend on; kept: the running
        # product holds the launcher and the user answers Cancel at the
        # prompt, so the product stays. (The engine there and the launcher
        # gone is every other completing case.)
        rows = [
            {"name": "no VBScript engine, launcher gone", "vbscript": False, "kept": False},
            {"name": "launcher kept", "vbscript": True, "kept": True},
            {"name": "no VBScript engine, launcher kept", "vbscript": False, "kept": True},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                case = self.new_case(row["name"])
                installed = case.install()
                case.make_folder(COMMON_START_MENU)
                if not row["vbscript"]:
                    case.remove_vbscript()
                if not row["kept"]:
                    run, watch, difference = self.uninstall(
                        case, installed, shot=message_shot("no-vbscript"))
                    self.assert_completed(run, installed, watch, difference, common="empty")
                    self.assert_ended(case)
                    continue
                run, watch, difference = self.uninstall(
                    case, installed, message=False, answers=[("Access violation", "Escape")],
                    hold=installed.launcher)
                # No box after the prompt: the wait for the uninstaller's end
                # would have met it.
                self.assertEqual(run.boxes(), [([0] + rig.CONFIRMATION, 6),
                                               ([0] + rig.LAUNCHER_PROMPT, 2)])
                self.assert_launched(run, watch, message=False)
                self.assert_script_written(installed, watch)
                self.assertEqual(made_and_gone(watch), [("+", script_name(watch)),
                                                        ("-", script_name(watch))])
                # The launcher stays, and with it the installation folder; the
                # rest went, the emptied Start-menu folders too.
                kept = set(rig.ITEMS) - {"launcher"}
                self.assertEqual(difference.files() | difference.keys(),
                                 rig.removed_items(installed, kept) |
                                 {"-" + installed.start_menu + "\\",
                                  "-" + COMMON_START_MENU + "\\"})
                self.assertTrue(case.exists(installed.launcher))
                self.assert_ended(case)

    def test_64_bit_windows(self):
        # The 32-bit uninstaller where most users run it: its keys in the
        # registry's 32-bit view, its folder below Program Files (x86), the
        # interpreter the 32-bit one; the same box, the same removal.
        case = self.new_case(arch="win64")
        installed = case.install()
        case.make_folder(COMMON_START_MENU)
        run, watch, difference = self.uninstall(case, installed, shot=message_shot("64-bit"))
        self.assertIn("Wow6432Node", installed.uninstall_keys[0])
        self.assert_completed(run, installed, watch, difference, common="empty")
        self.assert_ended(case)

    def test_installed_at_a_drive_root(self):
        # D:\uninstall.exe cuts its folder to "D:", which names the current
        # folder on D: that the console the uninstaller came from left in
        # its environment: here D:\victim, which is not the product's.
        case = self.new_case()
        drive = case.add_drive("D")
        os.mkdir(os.path.join(drive, "victim"))
        installed = case.install(install_dir="D:")
        case.make_folder(COMMON_START_MENU)
        before = case.snapshot("before")
        console = case.start(INTERPRETER, [
            "/c", "cd /d D:\\victim && cd /d C:\\ && " + installed.uninstaller])
        watch = console.watch
        case.any_box().answer("Uninstall", "first")
        case.answer_message(console, program=installed.uninstaller)
        console.wait()
        case.idle()
        watch.stop()
        difference = rig.diff(before, case.snapshot("after"))

        self.assertEqual(os.listdir(drive), ["victim"])
        self.assertEqual(os.listdir(os.path.join(drive, "victim")), [])
        self.assert_script_written(installed, watch)
        self.assertNotIn(b'rmdir "D:"', watch.text)
        self.assertEqual(console.boxes(installed.uninstaller),
                         [([0] + rig.CONFIRMATION, 6), ([0] + rig.SUCCESS, 1)])
        self.assert_started(console, program=installed.uninstaller)
        # On C: the rest of the product went, as from any other folder.
        on_drive_d = {"-" + installed.launcher, "-" + installed.uninstaller,
                      "-" + installed.install_dir + "\\"}
        self.assertEqual(difference.files() | difference.keys(),
                         (rig.full_removal(installed) - on_drive_d) |
                         {"-" + COMMON_START_MENU + "\\"})
        self.assert_ended(case)


class GiveUpTest(ScriptTest):
    """The case that waits out the script's give-up bound, apart so that
    CTest can run it beside the others."""

    def test_read_only_uninstaller(self):
        # The file can never be deleted: the script gives up after its last
        # attempt (about a minute) and deletes only itself.
        # The product went with its launcher, so the success message came
        # before the script started.
        case = self.new_case()
        installed = case.install()
        case.make_folder(COMMON_START_MENU)
        os.chmod(case.unix_path(installed.uninstaller), 0o444)   # what attrib +r sets
        run, watch, difference = self.uninstall(case, installed, limit=GIVE_UP_LIMIT + 30)
        self.assertEqual(run.boxes(), [([0] + rig.CONFIRMATION, 6), ([0] + rig.SUCCESS, 1)])
        # A pause before each attempt from the last tight one on.
        self.assert_script_written(installed, watch)
        tight, last = attempt_counts(watch.text)
        self.assertEqual(self.assert_launched(run, watch), int(last) - int(tight))
        self.assertEqual(made_and_gone(watch), [("+", script_name(watch)),
                                                ("-", script_name(watch))])
        tried = watch.events[1][0] - watch.events[0][0]
        self.assertLess(tried, GIVE_UP_LIMIT, "gave up after %.1f s" % tried)
        kept = set(rig.ITEMS) - {"uninstaller"}
        self.assertEqual(difference.files() | difference.keys(),
                         rig.removed_items(installed, kept))
        self.assertTrue(case.exists(installed.uninstaller))
        self.assert_ended(case)


if __name__ == "__main__":
    rig.main()
