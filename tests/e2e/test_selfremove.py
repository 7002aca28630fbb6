"""The removal script of the real uninstall.exe under Wine: the text it is
written with, what it removes once the uninstaller's process has ended, the
success message, and the paths a command interpreter would misread."""

import ctypes
import os
import re
import select
import shutil
import struct
import subprocess
import threading
import time

import rig

COMMON_START_MENU = rig.COMMON_PROGRAMS + "\\Tessavine"
WSCRIPT = "C:\\windows\\system32\\wscript.exe"
# Wine's script host gives its MsgBox no caption (on Windows it reads
# "Windows Script Host"): the box is found by its process and the empty name.
MESSAGE_CAPTION = ""
MESSAGE_TEXT = b'msgbox"Tessavine Uninstalled Successfully"\r\n'

# The lines of the removal script; {module} ... are the quoted paths, as the
# interpreter reads them, and the two attempt counts are taken as written.
SCRIPT_LINES = [
    "@echo off",
    "set _uninsepTries=0",
    ":Repeat",
    'del "{module}"',
    'if not exist "{module}" goto Removed',
    "set /a _uninsepTries+=1",
    "if %_uninsepTries% geq {last} goto Finish",
    "if %_uninsepTries% geq {tight} ping -n 2 127.0.0.1 >nul",
    "goto Repeat",
    ":Removed",
    'rmdir /Q "{installation}"',
    'rmdir /Q "{user_start_menu}"',
    'rmdir /Q "{common_start_menu}"',
    'echo msgbox"Tessavine Uninstalled Successfully">"{message}"',
    '"{message}"',
    'del "{message}"',
    ":Finish",
    'del "{removal}"',
]

# How long the removal script may try a file it can never delete. Its one-
# second pauses come to a minute; under Wine each attempt before them costs
# about 22 ms and each pause about 1.3 s (ping is a process of its own), so
# it gave up after 73-97 s here.
GIVE_UP_LIMIT = 120

IN_CLOSE_WRITE, IN_CREATE, IN_DELETE = 0x8, 0x100, 0x200
_libc = ctypes.CDLL(None, use_errno=True)


def script_text(temp, install_dir, codec, tight, last):
    """The removal script's bytes for these paths: OEM code page, '%' doubled."""
    def quoted(path):
        return path.replace("%", "%%")
    text = "\r\n".join(SCRIPT_LINES).format(
        module=quoted(install_dir + "\\uninstall.exe"), installation=quoted(install_dir),
        user_start_menu=quoted(rig.PROGRAMS + "\\Tessavine"),
        common_start_menu=quoted(COMMON_START_MENU),
        message=quoted(temp + "\\" + rig.MESSAGE_SCRIPT_NAME),
        removal=quoted(temp + "\\" + rig.SCRIPT_NAME), tight=tight, last=last)
    return (text + "\r\n").encode(codec)


def attempt_counts(text):
    """(tight, last) as the script text spells them."""
    last = re.search(rb"geq (\d+) goto Finish\r\n", text)
    tight = re.search(rb"geq (\d+) ping ", text)
    if not (last and tight):
        raise AssertionError("no attempt counts in %r" % text)
    return tight.group(1).decode(), last.group(1).decode()


class ScriptWatch:
    """Watches a case's temporary folder for the two scripts: records when
    each appears and goes, and keeps the text each held when it was closed
    after writing, by a hard link beside the case (the script deletes both a
    few milliseconds later)."""

    def __init__(self, case, temp):
        self.case = case
        self.folder = case.unix_path(temp)
        self.events = []            # (seconds since start, "+" or "-", name)
        self.texts = {}             # name: bytes as closed, last write wins
        self.start = time.monotonic()
        self.fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or _libc.inotify_add_watch(
                self.fd, os.fsencode(self.folder), IN_CLOSE_WRITE | IN_CREATE | IN_DELETE) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + self.folder)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _loop(self):
        links = 0
        while not self.stopping.is_set():
            if not select.select([self.fd], [], [], 0.05)[0]:
                continue
            data = os.read(self.fd, 65536)
            i = 0
            while i < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, i)
                name = os.fsdecode(data[i + 16:i + 16 + length].rstrip(b"\0"))
                i += 16 + length
                when = time.monotonic() - self.start
                if mask & IN_CREATE:
                    self.events.append((when, "+", name))
                if mask & IN_DELETE:
                    self.events.append((when, "-", name))
                if mask & IN_CLOSE_WRITE and name in (rig.SCRIPT_NAME, rig.MESSAGE_SCRIPT_NAME):
                    links += 1
                    copy = os.path.join(self.case.dir, "written-%d-%s" % (links, name))
                    try:
                        os.link(os.path.join(self.folder, name), copy)
                        with open(copy, "rb") as f:
                            self.texts[name] = f.read()
                    except OSError:
                        self.texts[name] = None

    def stop(self):
        if self.fd >= 0:
            self.stopping.set()
            self.thread.join(5)
            os.close(self.fd)
            self.fd = -1


def show_message(case, watch, shot):
    """Runs the message script that the removal script wrote through the
    script host, saves a screenshot of its box at shot and presses OK; the
    script host's exit code. Wine's cmd does not start a file by its
    association: the script's line naming the message script fails there
    silently (errorlevel 9009), so this does what the association does on
    Windows."""
    copy = os.path.join(case.dir, "message.vbs")
    with open(copy, "wb") as f:
        f.write(watch.texts[rig.MESSAGE_SCRIPT_NAME])
    run = case.start(WSCRIPT, [rig.windows_path_of(copy)], relay=False)
    window = run.wait_box(MESSAGE_CAPTION)
    subprocess.run(["import", "-window", window, shot], env=case.env(), check=True,
                   timeout=rig.PROCESS_LIMIT)
    run.answer(MESSAGE_CAPTION, "Return")
    return run.wait()


class RemovalScriptTest(rig.PrefixTest):

    def assert_ended(self, case):
        """Nothing of the case's prefix is left running."""
        case.idle()
        self.assertEqual(rig.prefix_pids(case.prefix), [])

    def show_message(self, case, watch, label):
        """Shows the message script through the script host and answers its
        box; a screenshot of the box stays under the work folder."""
        shots = os.path.join(rig.WORK, "screenshots")
        os.makedirs(shots, exist_ok=True)
        shot = os.path.join(shots, re.sub(r"[^\w.-]", "_", label) + "-message.png")
        self.assertEqual(show_message(case, watch, shot), 0)
        self.assertGreater(os.path.getsize(shot), 0)
        return shot

    def uninstall(self, case, installed, temp=rig.TEMP_DIR, limit=rig.IDLE_LIMIT):
        """Snapshot, a confirmed run with the scripts watched, and the
        prefix idle again: (run, watch, difference)."""
        before = case.snapshot("before")
        watch = ScriptWatch(case, temp)
        self.addCleanup(watch.stop)
        # Yes by its place: a German box says Ja.
        run = case.run(answers=[("Uninstall", "first")], program=installed.uninstaller)
        self.assertEqual(run.exit_code, 0)
        case.idle(limit)
        watch.stop()
        difference = rig.diff(before, case.snapshot("after"))
        return run, watch, difference

    def assert_completed(self, installed, watch, difference, temp, codec="cp437", common=None):
        """The removal script ran to its end: its text as written, both
        scripts made and gone, the message script's text, exactly the full
        removal (and the all-users folder when it was emptied) changed."""
        written = watch.texts.get(rig.SCRIPT_NAME)
        self.assertIsNotNone(written, "the removal script was not seen written")
        self.assertEqual(written, script_text(temp, installed.install_dir, codec,
                                              *attempt_counts(written)))
        self.assertEqual(watch.texts.get(rig.MESSAGE_SCRIPT_NAME), MESSAGE_TEXT)
        self.assertEqual([(sign, name) for _, sign, name in watch.events], [
            ("+", rig.SCRIPT_NAME), ("+", rig.MESSAGE_SCRIPT_NAME),
            ("-", rig.MESSAGE_SCRIPT_NAME), ("-", rig.SCRIPT_NAME)])
        expected = rig.full_removal(installed)
        if common == "empty":
            expected.add("-" + COMMON_START_MENU + "\\")
        self.assertEqual(difference.files() | difference.keys(), expected)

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
                run, watch, difference = self.uninstall(case, installed)
                # The items went while the uninstaller ran, before the
                # script was written: the script itself removes no item.
                calls = run.calls(["DeleteFileA", "RegDeleteKeyA", "CreateFileA"])
                self.assertEqual(calls[-1].name, "CreateFileA")
                self.assertEqual(calls[-1].args[0], rig.TEMP_DIR + "\\" + rig.SCRIPT_NAME)
                self.assertCountEqual(
                    [c.args[0] for c in calls if c.name == "DeleteFileA" and c.result == 1],
                    [installed.desktop, installed.start_menu_product,
                     installed.start_menu_uninstall, installed.launcher, installed.quick_launch])
                self.assertEqual(run.calls(["ShellExecuteA"])[0].args[1:3],
                                 ["open", rig.TEMP_DIR + "\\" + rig.SCRIPT_NAME])
                self.assert_completed(installed, watch, difference, rig.TEMP_DIR,
                                      common=row["common"])
                if row["common"] == "file":
                    self.assertTrue(case.exists(COMMON_START_MENU + "\\Readme.lnk"))
                self.assert_ended(case)
                self.show_message(case, watch, "yes-" + row["name"])
                self.assert_ended(case)

    def test_script_waits_for_the_held_file(self):
        case = self.new_case()
        installed = case.install()
        case.make_folder(COMMON_START_MENU)
        before = case.snapshot("before")
        holder = case.hold(installed.uninstaller)
        run = case.run(answers=[("Uninstall", "y")])
        self.assertEqual(run.exit_code, 0)
        script = case.unix_path(rig.TEMP_DIR + "\\" + rig.SCRIPT_NAME)
        # The uninstaller has ended; the script loops on the held file.
        with open(script, "rb") as f:
            text = f.read()
        shutil.copyfile(script, os.path.join(case.dir, "held-" + rig.SCRIPT_NAME))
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
        self.assertEqual(holder.release(), 0)
        case.idle()
        difference = rig.diff(before, case.snapshot("after"))

        tight, last = attempt_counts(text)
        self.assertLessEqual(int(tight), int(last))
        self.assertEqual(text, script_text(rig.TEMP_DIR, installed.install_dir, "cp437",
                                           tight, last))
        self.assertNotIn(b"\0", text)
        self.assertTrue(text.endswith(b"\r\n"))
        self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))
        self.assertEqual(difference.files() | difference.keys(),
                         rig.full_removal(installed) | {"-" + COMMON_START_MENU + "\\"})
        self.assert_ended(case)

    def test_paths_the_interpreter_could_misread(self):
        # A '%' would expand a variable (%OS% is Windows_NT), naming the decoy
        # folder; '&', '(', ')', '^' and '!' are the interpreter's own
        # characters, blanks split words; all must stay inside the quotes.
        rows = [
            {"name": "percent", "install_dir": "C:\\Apps\\%OS%\\Tessavine",
             "temp": None, "decoy": "C:\\Apps\\Windows_NT\\Tessavine"},
            {"name": "special installation folder",
             "install_dir": "C:\\Program Files\\A & B (x86) ^1 !x! Tessavine",
             "temp": None, "decoy": None},
            {"name": "special temporary folder", "install_dir": rig.DEFAULT_INSTALL_DIR,
             "temp": "C:\\Temp & (scratch) ^1 !x! files", "decoy": None},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                case = self.new_case(row["name"])
                installed = case.install(install_dir=row["install_dir"])
                case.make_folder(COMMON_START_MENU)
                temp = row["temp"] or rig.TEMP_DIR
                if row["temp"]:
                    case.set_temp(temp)
                decoy = row["decoy"]
                if decoy:
                    case.copy_file(rig.UNINSTALL_EXE, decoy + "\\uninstall.exe")
                run, watch, difference = self.uninstall(case, installed, temp=temp)
                self.assert_completed(installed, watch, difference, temp, common="empty")
                if decoy:
                    self.assertTrue(case.exists(decoy + "\\uninstall.exe"))
                self.assert_ended(case)

    def test_letter_outside_ascii(self):
        # The script is read in the OEM code page, which differs from the
        # ANSI one (1252) in both locales; é is 0x82 in 850 and in 437.
        rows = [
            {"name": "de_DE, 850", "lang": "de_DE.UTF-8", "codec": "cp850"},
            {"name": "en_US, 437", "lang": "en_US.UTF-8", "codec": "cp437"},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                case = self.new_case(row["name"], lang=row["lang"])
                installed = case.install(install_dir="C:\\Apps\\Café\\Tessavine")
                case.make_folder(COMMON_START_MENU)
                temp = "C:\\Temp café"
                case.set_temp(temp)
                run, watch, difference = self.uninstall(case, installed, temp=temp)
                self.assert_completed(installed, watch, difference, temp,
                                      codec=row["codec"], common="empty")
                self.assertIn(b"\x82", watch.texts[rig.SCRIPT_NAME])
                self.assert_ended(case)
                self.show_message(case, watch, "letter-" + row["name"])
                self.assert_ended(case)

    def test_read_only_uninstaller(self):
        # The file can never be deleted: the script gives up after its last
        # attempt (about a minute), deleting only itself.
        case = self.new_case()
        installed = case.install()
        case.make_folder(COMMON_START_MENU)
        os.chmod(case.unix_path(installed.uninstaller), 0o444)   # what attrib +r sets
        run, watch, difference = self.uninstall(case, installed, limit=GIVE_UP_LIMIT + 30)
        self.assertEqual([(sign, name) for _, sign, name in watch.events],
                         [("+", rig.SCRIPT_NAME), ("-", rig.SCRIPT_NAME)])
        tried = watch.events[1][0] - watch.events[0][0]
        self.assertLess(tried, GIVE_UP_LIMIT, "gave up after %.1f s" % tried)
        kept = set(rig.ITEMS) - {"uninstaller"}
        self.assertEqual(difference.files() | difference.keys(),
                         rig.removed_items(installed, kept) | rig.SCRIPT_REGISTRY_EFFECTS)
        self.assertTrue(case.exists(installed.uninstaller))
        self.assert_ended(case)

    def test_temporary_folder_not_writable(self):
        rows = [
            {"name": "missing folder", "temp": "C:\\No Such Folder", "file": False},
            {"name": "a file's name", "temp": "C:\\scratch.txt", "file": True},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                case = self.new_case(row["name"])
                installed = case.install()
                case.make_folder(COMMON_START_MENU)
                if row["file"]:
                    case.write_file(row["temp"], b"not a folder")
                case.set_keys([("HKCU\\Environment", {"TMP": ("sz", row["temp"]),
                                                      "TEMP": ("sz", row["temp"])})])
                before = case.snapshot("before")
                run = case.run(answers=[("Uninstall", "y")])
                self.assertEqual(run.exit_code, 0)
                script = row["temp"] + "\\" + rig.SCRIPT_NAME
                self.assertEqual([(c.args[0], c.result) for c in run.calls(["CreateFileA"])],
                                 [(script, 0xFFFFFFFF)])
                self.assertEqual(run.calls(["ShellExecuteA", "WriteFile"]), [])
                self.assertEqual([c.args[1:] for c in run.calls(["MessageBoxA"])],
                                 [rig.CONFIRMATION])
                difference = rig.diff(before, case.snapshot("after"))
                # No interpreter ran: not even its console settings appear.
                kept = set(rig.ITEMS) - {"uninstaller"}
                self.assertEqual(difference.files() | difference.keys(),
                                 rig.removed_items(installed, kept))
                for path in [installed.uninstaller, installed.install_dir,
                             installed.start_menu, COMMON_START_MENU]:
                    self.assertTrue(case.exists(path), path)
                self.assertFalse(case.exists(script))
                self.assert_ended(case)


if __name__ == "__main__":
    rig.main()
