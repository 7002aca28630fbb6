"""Letters of any kind under Wine. The shipped uninstall.exe asks in its
manifest for UTF-8 as its ANSI code page, which Wine 8 honours, so its A
calls take and give every letter. Each row of LettersTest is a confirmed run
of it where the product's folder, the user's folders or the names of the
settings' subkeys hold letters outside both legacy code pages (one beyond
16 bits), or one of 1252 that the console's 437 lacks, checked against
snapshots: everything of the product gone, nothing else changed, the
success message shown, nothing left running, and the removal script plain
ASCII. EnvironmentTest shows the environment the script's interpreter gets,
which no trace of Wine's shows, through a program of the test's own in
place of the pause; WineDifferenceTest where Wine's interpreter reads the
script otherwise than Windows'. BuildsTest makes and checks the build
without the manifest's UTF-8 entry, which the rows of a legacy code page in
the other files run."""

import os
import re
import sys
import xml.etree.ElementTree as ET

import rig
from test_hostile import SHELL_FOLDERS, USER_SHELL_FOLDERS
from test_selfremove import (TOOLS, attempt_counts, script_environment, script_paths, script_text,
                             wait_for_pauses)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
import check_exe  # noqa: E402  (its reading of a PE header and checksum, independent of builds.py)

CLOCK = "\U0001f570"        # beyond 16 bits: two UTF-16 units, four bytes of UTF-8
EN_DASH = "\u2013"          # in 1252 (0x96), not in the console's 437
RUSSIAN_CLOCK = "\u0427\u0430\u0441\u044b"
JAPANESE_CLOCK = "\u6642\u8a08"
OTHER_LETTERS_DIR = "C:\\Program Files\\%s %s %s\\Tessavine" % (RUSSIAN_CLOCK, JAPANESE_CLOCK,
                                                                CLOCK)
DASH_DIR = "C:\\Program Files\\Tessavine %s Uhr" % EN_DASH
MOVED_DESKTOP = rig.USER_DIR + "\\\u0420\u0430\u0431\u043e\u0447\u0438\u0439 \u0441\u0442\u043e\u043b"
MOVED_PROGRAMS = rig.USER_DIR + "\\\u30b9\u30bf\u30fc\u30c8 %s\\Programs" % CLOCK
# Below the settings key: subkeys named in Russian, Japanese, with a letter
# beyond 16 bits, and in letters of 1250 and 1252, with values and subkeys.
SETTINGS_SUBKEYS = [
    (rig.SETTINGS_KEY + "\\\u041f\u0440\u043e\u0444\u0438\u043b\u044c",
     {"Name": ("sz", "\u041f\u0440\u043e\u0444\u0438\u043b\u044c 1")}),
    (rig.SETTINGS_KEY + "\\\u041f\u0440\u043e\u0444\u0438\u043b\u044c\\\u0426\u0432\u0435\u0442",
     {"": ("sz", "#224466")}),
    (rig.SETTINGS_KEY + "\\" + JAPANESE_CLOCK, {"Seconds": ("dword", 1)}),
    (rig.SETTINGS_KEY + "\\" + CLOCK + " x", {CLOCK: ("sz", CLOCK)}),
    (rig.SETTINGS_KEY + "\\" + CLOCK + " x\\" + JAPANESE_CLOCK + " " + CLOCK, {}),
    (rig.SETTINGS_KEY + "\\\u0159\u00e9\u00df", {"Mark": ("sz", "\u0159\u00e9\u00df")}),
]
YES = "first"


def move_shell_folders(case, desktop, programs):
    """Points the user's Desktop and Programs folders at desktop and programs
    (Windows paths), made here. Wine writes each folder it resolves into
    Shell Folders: written here with the same values, so that the run
    changes nothing there."""
    case.make_folder(desktop)
    case.make_folder(programs)
    folders = {"Desktop": desktop, "Programs": programs}
    case.set_keys([
        (USER_SHELL_FOLDERS, {n: ("expand_sz", p) for n, p in folders.items()}),
        (SHELL_FOLDERS, {n: ("sz", p) for n, p in folders.items()}),
    ])


def install_sample(case, install_dir=None, desktop=rig.DESKTOP, programs=rig.PROGRAMS):
    """The whole sample, its desktop and Start-menu shortcuts in desktop and
    below programs; the changes a completed run makes to it: every item, the
    installation folder and the product's Start-menu folder gone."""
    installed = case.install(install_dir=install_dir,
                             items=["uninstall_key", "settings_key", "launcher", "quick_launch",
                                    "uninstaller"])
    start_menu = programs + "\\Tessavine"
    shortcuts = [desktop + "\\Tessavine.lnk", start_menu + "\\Tessavine.lnk",
                 start_menu + "\\Uninstall.lnk"]
    for path, text in zip(shortcuts, ["desktop", "start menu", "uninstall"]):
        case.write_file(path, rig.shortcut_bytes(text))
    removed = rig.removed_items(installed, ["uninstall_key", "settings_key", "launcher",
                                            "quick_launch", "uninstaller"])
    removed |= {"-" + p for p in shortcuts}
    removed |= {"-" + installed.install_dir + "\\", "-" + start_menu + "\\"}
    return installed, shortcuts, removed


def script_variables(text):
    """The variables the script's text names paths by, in turn."""
    return [v.decode() for v in re.findall(rb'"%(_uninsep\w+)%"', text)]


class LettersTest(rig.PrefixTest):

    def test_every_letter(self):
        # install_dir, desktop, programs: where the product and the user's
        # folders are (default: Wine's); subkeys: more of the settings key;
        # variables: those the script names paths by (the module twice, each
        # folder twice), every other path in it as itself.
        rows = [
            {"name": "installed in letters outside both legacy pages",
             "install_dir": OTHER_LETTERS_DIR,
             "variables": ["_uninsepModule", "_uninsepModule", "_uninsepFolder",
                           "_uninsepFolder"]},
            {"name": "installed in a letter of 1252 that 437 lacks",
             # The default locale: ANSI 1252, the console's OEM page 437.
             "install_dir": DASH_DIR,
             "variables": ["_uninsepModule", "_uninsepModule", "_uninsepFolder",
                           "_uninsepFolder"]},
            {"name": "the user's folders moved, in other letters",
             "desktop": MOVED_DESKTOP, "programs": MOVED_PROGRAMS,
             "variables": ["_uninsepUserMenu", "_uninsepUserMenu"]},
            {"name": "settings subkeys in other letters", "subkeys": SETTINGS_SUBKEYS,
             "variables": []},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                self.check_row(row)

    def check_row(self, row):
        case = self.new_case(row["name"])
        desktop = row.get("desktop", rig.DESKTOP)
        programs = row.get("programs", rig.PROGRAMS)
        if "desktop" in row:
            move_shell_folders(case, desktop, programs)
        installed, shortcuts, expected = install_sample(case, row.get("install_dir"), desktop,
                                                        programs)
        subkeys = row.get("subkeys", [])
        case.set_keys(subkeys)
        expected |= {"-" + key for key, _ in subkeys}
        before = case.snapshot("before")
        for key, _ in subkeys:
            self.assertIn(key, before.keys, "Wine did not load the key")

        run = case.run(answers=[("Uninstall", YES), case.answer_message],
                       program=installed.uninstaller)
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.code_page(), 65001)
        self.assertEqual(run.boxes(), [([0] + rig.CONFIRMATION, 6), ([0] + rig.SUCCESS, 1)])
        self.assert_started(run)
        # The A calls gave and took the letters whole, in UTF-8.
        deleted = {run.text(c.args[0]) for c in run.calls(["DeleteFileA"]) if c.result == 1}
        self.assertEqual(deleted, set(shortcuts) | {installed.launcher, installed.quick_launch})
        keys = {run.text(c.args[1]) for c in run.calls(["RegDeleteKeyA"]) if c.result == 0}
        self.assertLessEqual({k.split("\\", 1)[1] for k, _ in subkeys}, keys)

        # Plain ASCII, every path that is not named by its variable.
        text = run.watch.text
        self.assertEqual(text, script_text(script_paths(run.watch.script, installed.install_dir,
                                                        programs), *attempt_counts(text)))
        self.assertEqual(script_variables(text), row["variables"])
        self.assertTrue(all(0x20 <= b < 0x7F or b in b"\r\n" for b in text), text)

        difference = rig.diff(before, case.snapshot("after"))
        self.assertEqual(difference.files() | difference.keys(), expected)
        self.assertEqual(rig.prefix_pids(case.prefix), [])


# What the interpreter's environment holds beside the uninstaller's block
# under Wine, none of it from the uninstaller's own environment: Wine's
# settings of its unix side (WINEDLLOVERRIDES, WINECONFIGDIR, ...), which it
# gives every process, as it gives SystemDrive and SystemRoot (C:\windows,
# whatever the block or the user's environment says: so under Wine only the
# absence of everything else shows whose environment the interpreter got);
# COMSPEC and PROMPT, which Wine's cmd sets when they are missing, and
# "=C:", its current folder on C:; and the script's own count of its
# attempts. With the uninstaller's own environment the interpreter also got
# the user's PATH, PATHEXT, ComSpec, windir, TEMP, ... and every variable of
# the unix side that started Wine.
WINE_ADDS = {"systemdrive", "comspec", "prompt", "=c:", "_uninseptries"}
# The variables by which the user's side chooses programs and the Windows
# folder: none may reach the interpreter.
USER_SET = {"SystemRoot": TOOLS, "windir": TOOLS, "ComSpec": TOOLS + "\\cmd.exe", "PATH": TOOLS,
            "PATHEXT": ".BAT;.EXE;.COM"}


def environment_blocks(case):
    """The environment blocks the stand-in pause wrote beside itself, in
    the order it ran: [{name: value}], and the Windows paths of the files."""
    folder = case.unix_path(rig.SYSTEM_DIR)
    names = sorted((n for n in os.listdir(folder) if re.fullmatch(r"(?i)ping\.exe\.\d+\.env", n)),
                   key=lambda n: int(n.split(".")[2]))
    blocks = []
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            entries = f.read().decode("utf-16-le").split("\0")
        # Each entry ends in a zero, the block in one more.
        if entries[-2:] != ["", ""]:
            raise AssertionError("%s does not end as a block: %r" % (name, entries[-3:]))
        block = {}
        for entry in entries[:-2]:
            # "=C:=C:\..." names a drive's current folder: its name begins with '='.
            name_, _, value = entry[1:].partition("=")
            block[entry[0] + name_] = value
        blocks.append(block)
    return blocks, [rig.SYSTEM_DIR + "\\" + n for n in names]


class EnvironmentTest(rig.PrefixTest):

    def test_interpreter_gets_an_environment_of_its_own(self):
        # The user's environment (HKCU\Environment, writable without
        # administrator rights) names a folder of the user's as the Windows
        # folder, the interpreter and the place of every program, where
        # files named like the programs the script starts wait, each leaving
        # a mark if run. The pause is a program of the test's own, which
        # writes down its environment: the interpreter's, which it inherits.
        # The uninstaller's file is held until the first pause has started.
        # install_dir: where the product is; its paths then reach the
        # interpreter through variables, as the design names them.
        rows = [
            {"name": "paths in ascii", "install_dir": rig.DEFAULT_INSTALL_DIR},
            {"name": "a folder in other letters", "install_dir": OTHER_LETTERS_DIR},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                self.check_row(row)

    def check_row(self, row):
        case = self.new_case(row["name"])
        installed, _, expected = install_sample(case, row["install_dir"])
        for name in ("cmd.exe", "PING.EXE"):
            case.copy_file(rig.marker_exe(), TOOLS + "\\" + name)
        case.write_file(TOOLS + "\\ping.bat", b'@echo ran> "%~f0.ran"\r\n')
        case.set_keys([("HKCU\\Environment", {n: ("sz", v) for n, v in USER_SET.items()})])
        case.replace_system_program("PING.EXE", rig.environment_exe())
        before = case.snapshot("before")
        holder = case.hold(installed.uninstaller)
        run = case.run(answers=[("Uninstall", YES), case.answer_message],
                       program=installed.uninstaller)
        self.assertEqual(run.exit_code, 0)
        wait_for_pauses(run, 1)
        self.assertEqual(holder.release(), 0)
        case.idle()

        blocks, files = environment_blocks(case)
        self.assertGreaterEqual(len(blocks), 1)
        paths = script_paths(run.watch.script, installed.install_dir)
        given = dict(entry.split("=", 1) for entry in script_environment(paths))
        for block in blocks:
            self.assertEqual(block.get("SystemRoot"), "C:\\windows", block)
            for name, value in given.items():
                self.assertEqual(block.get(name), value, name)
            # Nothing else but what Wine and its cmd add, whose values are
            # their own.
            others = {n.lower() for n in block if not n.upper().startswith("WINE")}
            self.assertEqual(others - {n.lower() for n in given}, WINE_ADDS, block)
            self.assertEqual(block.get("COMSPEC"), rig.SYSTEM_DIR + "\\cmd.exe")
            self.assertEqual([n for n, v in block.items() if TOOLS.lower() in v.lower()], [])
        self.assertEqual([n for n in os.listdir(case.unix_path(TOOLS)) if n.endswith(".ran")], [])
        self.assertEqual(self.assert_started(run), len(blocks))

        difference = rig.diff(before, case.snapshot("after"))
        self.assertEqual(difference.files() | difference.keys(),
                         expected | {"+" + f for f in files})
        self.assertEqual(rig.prefix_pids(case.prefix), [])


class WineDifferenceTest(rig.PrefixTest):

    def test_variable_reference_in_a_path_of_other_letters(self):
        # A path outside ASCII is named in the script by its variable, and
        # Windows' interpreter puts in the variable's value as it is. Wine's
        # expands a variable reference inside that value again (here
        # %SystemRoot%, C:\windows): the uninstaller's file and folder it
        # names are no names at all, so under Wine its del and rmdir find
        # nothing, and the uninstaller's file and its folder stay. Nothing
        # outside the product is touched; the rest of the product goes.
        # Windows' reading is the fuzzer's oracle's; this row keeps what
        # Wine does in view.
        rows = [
            {"name": "%SystemRoot% in the installation folder",
             "install_dir": "C:\\Program Files\\%s %%SystemRoot%% x\\Tessavine" % RUSSIAN_CLOCK,
             "expanded": ("%SystemRoot%", "C:\\windows")},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                case = self.new_case(row["name"])
                installed, _, expected = install_sample(case, row["install_dir"])
                before = case.snapshot("before")
                run = case.run(answers=[("Uninstall", YES), case.answer_message],
                               program=installed.uninstaller, channels=[rig.INTERPRETER_CHANNEL])
                self.assertEqual(run.exit_code, 0)
                self.assert_started(run)
                text = run.watch.text
                paths = script_paths(run.watch.script, installed.install_dir)
                self.assertEqual(text, script_text(paths, *attempt_counts(text)))
                self.assertNotIn(b"SystemRoot", text)

                # What Wine's cmd ran of the lines that name the product's
                # folder, once it had expanded the variables: the names
                # expanded twice, which name nothing.
                module = installed.uninstaller.replace(*row["expanded"])
                folder = installed.install_dir.replace(*row["expanded"])
                self.assertEqual([c for _, c in rig.interpreter_commands(run.trace_path)
                                  if RUSSIAN_CLOCK in c],
                                 ['del "%s"' % module, 'if not exist "%s" goto Removed' % module,
                                  'if exist "%s" rmdir "%s"' % (folder, folder)])

                difference = rig.diff(before, case.snapshot("after"))
                self.assertEqual(difference.files() | difference.keys(),
                                 expected - {"-" + installed.uninstaller,
                                             "-" + installed.install_dir + "\\"})
                self.assertTrue(case.exists(installed.uninstaller))
                self.assertEqual(rig.prefix_pids(case.prefix), [])


class BuildsTest(rig.PrefixTest):
    """The build without the manifest's UTF-8 entry (rig.legacy_exe)."""

    def manifest(self, data):
        offset, size = rig.manifest_span(data)
        return data[offset:offset + size]

    def test_copy_lacks_only_the_entry(self):
        with open(rig.UNINSTALL_EXE, "rb") as f:
            shipped = f.read()
        with open(rig.legacy_exe(), "rb") as f:
            copy = f.read()
        self.assertEqual(len(copy), len(shipped))
        # Only bytes of the entry and of the header's checksum differ.
        offset, size = rig.manifest_span(shipped)
        entry = re.search(rb"<activeCodePage[^>]*>UTF-8</activeCodePage>", self.manifest(shipped))
        self.assertIsNotNone(entry, "no UTF-8 entry in the shipped manifest")
        checksum = check_exe.pe_header(shipped)["CheckSumOffset"]
        allowed = set(range(offset + entry.start(), offset + entry.end())) | set(
            range(checksum, checksum + 4))
        changed = {i for i in range(len(shipped)) if shipped[i] != copy[i]}
        self.assertTrue(changed)
        self.assertLessEqual(changed, allowed)
        self.assertEqual(check_exe.pe_header(copy)["CheckSum"], check_exe.pe_checksum(copy))
        # The copy's manifest is the shipped one without the element (the
        # blanks between elements aside).
        shipped_tree = ET.fromstring(self.manifest(shipped))
        copy_tree = ET.fromstring(self.manifest(copy))
        for element in list(shipped_tree.iter()) + list(copy_tree.iter()):
            element.text = (element.text or "").strip()
            element.tail = (element.tail or "").strip()
        for parent in shipped_tree.iter():
            for child in list(parent):
                if child.tag.endswith("}activeCodePage"):
                    self.assertEqual(child.text, "UTF-8")
                    parent.remove(child)
        self.assertEqual([e.tag for e in copy_tree.iter() if e.tag.endswith("activeCodePage")],
                         [])
        self.assertEqual(ET.tostring(copy_tree), ET.tostring(shipped_tree))

    def test_refuses_a_file_without_one_entry(self):
        # Files made from the shipped one, each with its manifest's entry
        # absent, doubled, of another value or only outside the manifest,
        # or no executable at all: each is refused, and nothing is made.
        with open(rig.UNINSTALL_EXE, "rb") as f:
            shipped = f.read()
        offset, size = rig.manifest_span(shipped)
        manifest = shipped[offset:offset + size]
        entry = re.search(rb"<activeCodePage[^>]*>UTF-8</activeCodePage>", manifest).group(0)
        other = re.search(rb"<dpiAwareness[^>]*>[^<]*</dpiAwareness>", manifest).group(0)

        def with_manifest(new):
            self.assertEqual(len(new), len(manifest))
            return shipped[:offset] + new + shipped[offset + size:]
        blank = b" " * len(entry)
        rows = [
            {"name": "no entry", "data": with_manifest(manifest.replace(entry, blank))},
            {"name": "two entries",
             "data": with_manifest(manifest.replace(other, entry.ljust(len(other))))},
            {"name": "another value",
             "data": with_manifest(manifest.replace(entry, entry.replace(b"UTF-8", b"Big-5")))},
            {"name": "only outside the manifest",
             "data": with_manifest(manifest.replace(entry, blank)) + entry},
            {"name": "no executable", "data": b"XX" + shipped[2:]},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                with self.assertRaises(ValueError):
                    rig.without_utf8_entry(row["data"])

    def test_code_page_under_wine(self):
        # legacy: the copy; the process's ANSI code page, as its own GetACP
        # answered: UTF-8 wherever the entry is there, else the locale's.
        rows = [
            {"name": "shipped", "legacy": False, "lang": None, "code_page": 65001},
            {"name": "shipped, ja_JP", "legacy": False, "lang": "ja_JP.UTF-8", "code_page": 65001},
            {"name": "copy", "legacy": True, "lang": None, "code_page": 1252},
            {"name": "copy, ja_JP", "legacy": True, "lang": "ja_JP.UTF-8", "code_page": 932},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                case = self.new_case(row["name"], lang=row["lang"])
                case.install(uninstaller=rig.legacy_exe() if row["legacy"] else None)
                run = case.run(answers=[("Uninstall", "n")])
                self.assertEqual(run.exit_code, 0)
                self.assertEqual(run.code_page(), row["code_page"])
                self.assertEqual(run.boxes(), [([0] + rig.CONFIRMATION, 7)])
                self.assert_started(run, script=False, message=False)


if __name__ == "__main__":
    rig.main()
