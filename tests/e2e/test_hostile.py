"""Hostile installations under Wine, the paths: an installation folder too
long for the module path or for the launcher's, cmd's special characters and
blanks in the installation folder and in a moved profile, letters outside
ASCII, and the product running while it is uninstalled. Every row is a full
confirmed run, checked against snapshots: only the product's own items
change, the run ends, and no process of the prefix is left.

The registry rows are in test_hostile_keys.py, so that CTest can run the two
files at once. The read-only uninstaller is covered by test_selfremove.py."""

import re

import rig

# Keys and files beside the product's, named so that a path cut short or a
# prefix compared carelessly would reach them; no row may touch them.
NEIGHBOUR_KEYS = [
    (rig.UNINSTALL_KEY + "2", {"DisplayName": ("sz", "neighbour")}),
    (rig.SETTINGS_KEY + " Backup", {"Version": ("sz", "2.9")}),
    (rig.SETTINGS_KEY + " Backup\\Clock", {"Seconds": ("dword", 0)}),
]

USER_SHELL_FOLDERS = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
SHELL_FOLDERS = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"

YES, RETRY, CANCEL = "first", "first", "second"

# A removal script of any form it has had, or a folder made for one: the
# random name (a file of its own, formerly a folder), or the old name.
SCRIPT_LEFTOVER = re.compile(r"(?i)\\Tessavine-[0-9a-f]{32}|\\" +
                             re.escape(rig.OLD_SCRIPT_NAME.rsplit(".", 1)[0]) + r"\.")


class Profile:
    """Where the user's shell folders and temporary folder are: Wine's default
    profile, or one moved to root through the registry."""

    def __init__(self, root=None):
        self.root = root
        if root is None:
            self.desktop, self.appdata, self.programs = rig.DESKTOP, rig.APPDATA, rig.PROGRAMS
            self.temp = rig.TEMP_DIR
        else:
            self.desktop = root + "\\Desktop"
            self.appdata = root + "\\AppData"
            self.programs = root + "\\Start Menu\\Programs"
            self.temp = root + "\\Temp"
        self.quick_launch = self.appdata + "\\Microsoft\\Internet Explorer\\Quick Launch"
        self.start_menu = self.programs + "\\Tessavine"

    def move(self, case):
        """Points the user's shell folders and TMP/TEMP at this profile. Wine
        writes the resolved folders into Shell Folders and APPDATA into the
        volatile environment whenever shell32 resolves them: written here with
        the same values, so that the run changes nothing there."""
        if self.root is None:
            return
        for folder in (self.desktop, self.programs, self.quick_launch, self.temp):
            case.make_folder(folder)
        folders = {"Desktop": self.desktop, "AppData": self.appdata, "Programs": self.programs}
        case.set_keys([
            (USER_SHELL_FOLDERS, {n: ("expand_sz", p) for n, p in folders.items()}),
            (SHELL_FOLDERS, {n: ("sz", p) for n, p in folders.items()}),
            ("HKCU\\Volatile Environment", {"APPDATA": ("sz", self.appdata)}),
        ])
        case.set_temp(self.temp)


class HostileTest(rig.PrefixTest):

    def install(self, case, row, profile):
        """The whole sample in row's installation folder and profile, the
        uninstaller under row's file name; its Windows path."""
        profile.move(case)
        install_dir = row.get("install_dir", rig.DEFAULT_INSTALL_DIR)
        case.install(install_dir=install_dir,
                     items=["uninstall_key", "settings_key", "launcher"])
        case.set_keys(NEIGHBOUR_KEYS)
        for path, text in [(profile.desktop + "\\Tessavine.lnk", "desktop"),
                           (profile.start_menu + "\\Tessavine.lnk", "start menu"),
                           (profile.start_menu + "\\Uninstall.lnk", "uninstall"),
                           (profile.quick_launch + "\\Tessavine.lnk", "quick launch")]:
            case.write_file(path, rig.shortcut_bytes(text))
        uninstaller = install_dir + "\\" + row.get("uninstaller_name", "uninstall.exe")
        case.copy_file(rig.legacy_exe() if row.get("legacy") else rig.UNINSTALL_EXE, uninstaller)
        for path in row.get("decoys", []):
            case.write_file(path, b"decoy")
        return uninstaller

    @staticmethod
    def launcher_goes(row):
        return bool(row["launcher_attempts"]) and row["launcher_attempts"][-1] == 1

    def expected_changes(self, row, profile, uninstaller):
        installed = rig.Installed(row.get("install_dir", rig.DEFAULT_INSTALL_DIR))
        expected = {"-" + k for k in installed.uninstall_keys + installed.settings_keys}
        expected |= {"-" + profile.desktop + "\\Tessavine.lnk",
                     "-" + profile.start_menu + "\\Tessavine.lnk",
                     "-" + profile.start_menu + "\\Uninstall.lnk",
                     "-" + profile.quick_launch + "\\Tessavine.lnk"}
        launcher_goes = self.launcher_goes(row)
        if launcher_goes:
            expected.add("-" + installed.launcher)
        if row["script_runs"]:
            expected |= {"-" + uninstaller, "-" + profile.start_menu + "\\"}
            if launcher_goes and not row.get("decoys"):
                expected.add("-" + installed.install_dir + "\\")
        return expected

    def test_hostile_paths(self):
        # launcher_attempts: the results of DeleteFileA on the launcher, in
        # turn (none when it is never named); prompts: the answers at the
        # retry prompt ("release" lets the holder go first); script_runs: the
        # removal script is started and deletes the uninstaller's file. The
        # success message comes only once the launcher is gone: a launcher
        # that stays, or one whose path cannot be named, means no box after
        # the confirmation and the prompts. legacy: the build without the
        # manifest's UTF-8 entry, as a Windows that ignores the entry runs
        # the shipped file; its ANSI code page is the locale's (code_page,
        # else UTF-8's 65001).
        long_folder = "C:\\" + "L" * 250
        longer_folder = "C:\\" + "\\".join(["L" * 250] * 4) + "\\" + "M" * 24
        rows = [
            {"name": "module path cut short",
             # 267 characters, more than the 259 that a path may have and
             # that the A calls of Windows and Wine take: a path the program
             # cannot use, so nothing is named beside it and no script is
             # written. A file at either name a buffer of MAX_PATH bytes would
             # cut it to (259 and 260 bytes) must stay.
             "install_dir": long_folder,
             "decoys": [(long_folder + "\\uninstall.exe")[:259],
                        (long_folder + "\\uninstall.exe")[:260]],
             "launcher_attempts": [], "prompts": [], "script_runs": False},
            {"name": "module path cut short at the buffer's end",
             # 1045 bytes: GetModuleFileNameA fills all 1037 bytes of the
             # path buffer and reports 1037 (Wine runs a program at such a
             # path). A file at either cut-short name (1036 and 1037 bytes)
             # must stay.
             "install_dir": longer_folder,
             "decoys": [(longer_folder + "\\uninstall.exe")[:1036],
                        (longer_folder + "\\uninstall.exe")[:1037]],
             "launcher_attempts": [], "prompts": [], "script_runs": False},
            {"name": "launcher path too long",
             # The module path u.exe has 256 characters, the launcher's
             # would have 262, more than a path may have: it is neither
             # deleted nor looked at, the rest goes as usual, and as the
             # launcher stays, no success is shown.
             "install_dir": "C:\\" + "S" * 247, "uninstaller_name": "u.exe",
             "launcher_attempts": [], "prompts": [], "script_runs": True},
            {"name": "cmd's special characters in the installation folder",
             "install_dir": "C:\\Program Files\\T&e (x) ^y! 100% %PATH% z",
             "launcher_attempts": [1], "prompts": [], "script_runs": True},
            {"name": "cmd's special characters in the profile",
             "profile": "C:\\Pro file &(x)^! 100% y",
             "install_dir": "C:\\Program Files\\T&e (x) ^y! z",
             "launcher_attempts": [1], "prompts": [], "script_runs": True},
            {"name": "variable reference in the profile",
             # This row's script used to lie in the profile's temporary
             # folder, and Wine's ShellExecuteA expanded the %TEMP% in its
             # path, so it never started. The script now lies directly in
             # C:\windows\Temp and is started by CreateProcessA: the %TEMP%
             # reaches only the Start-menu folder's line, doubled, and
             # everything goes.
             "profile": "C:\\Pro file %TEMP% y",
             "launcher_attempts": [1], "prompts": [], "script_runs": True},
            {"name": "letters outside ascii, 1252/850",
             "lang": "de_DE.UTF-8", "legacy": True, "code_page": 1252,
             "install_dir": "C:\\Programme\\Tessavine Uhr \u00e4\u00f6\u00fc \u00e9\u00df",
             "profile": "C:\\Benutzer\\J\u00fcrgen M\u00fcller",
             "launcher_attempts": [1], "prompts": [], "script_runs": True},
            {"name": "letters outside ascii, 932",
             "lang": "ja_JP.UTF-8", "legacy": True, "code_page": 932,
             "install_dir": "C:\\\u30d7\u30ed\u30b0\u30e9\u30e0\\\u6642\u8a08",
             "profile": "C:\\\u30e6\u30fc\u30b6\u30fc\\\u592a\u90ce",
             "launcher_attempts": [1], "prompts": [], "script_runs": True},
            {"name": "product running, retry after it ended",
             "hold": True, "prompts": ["release", RETRY],
             "launcher_attempts": [0, 1], "script_runs": True},
            {"name": "product running, cancel",
             "hold": True, "prompts": [CANCEL],
             "launcher_attempts": [0], "script_runs": True},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                self.check_row(row)

    def check_row(self, row):
        case = self.new_case(row["name"], lang=row.get("lang"))
        profile = Profile(row.get("profile"))
        uninstaller = self.install(case, row, profile)
        launcher = rig.Installed(row.get("install_dir", rig.DEFAULT_INSTALL_DIR)).launcher
        before = case.snapshot("before")
        holder = case.hold(launcher) if row.get("hold") else None
        answers = [("Uninstall", YES)]
        for key in row["prompts"]:
            if key == "release":
                answers.append(lambda run: (run.wait_box("Access violation"), holder.release()))
            else:
                answers.append(("Access violation", key))
        message = self.launcher_goes(row)
        if message:
            answers.append(case.answer_message)
        run = case.run(answers=answers, program=uninstaller)
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.code_page(), row.get("code_page", 65001))

        boxes = [(c.args[1:], c.result) for c in run.calls(["MessageBoxA"])]
        self.assertEqual(boxes, [(rig.CONFIRMATION, 6)] +
                         [(rig.LAUNCHER_PROMPT, 4 if k == RETRY else 2)
                          for k in row["prompts"] if k != "release"] +
                         ([(rig.SUCCESS, 1)] if message else []))
        attempts = [c.result for c in run.calls(["DeleteFileA"])
                    if c.args[0].lower().endswith("\\starter.exe")]
        self.assertEqual(attempts, row["launcher_attempts"])
        # A launcher that was named is looked at once more, after all else.
        looks = [c.result != 0xFFFFFFFF for c in run.calls(["GetFileAttributesA"])
                 if c.args[0].lower().endswith("\\starter.exe")]
        self.assertEqual(looks, [not message] if row["launcher_attempts"] else [])
        started = [c.result for c in run.calls(["CreateProcessA"])]
        if row["script_runs"]:
            self.assertEqual(started, [1])
        else:
            self.assertEqual(run.calls(["CreateDirectoryA", "CreateFileA", "CreateProcessA"]), [])
        self.assertEqual(run.calls(["GetTempPathA", "ShellExecuteA", "ShellExecuteExA"]), [])

        if holder is not None and row["launcher_attempts"][-1] == 0:
            self.assertEqual(holder.release(), 0)
        after = case.snapshot("after")
        self.assert_started(run, script=row["script_runs"], message=message)
        difference = rig.diff(before, after)
        self.assertEqual(difference.files() | difference.keys(),
                         self.expected_changes(row, profile, uninstaller))
        # No script and no folder for one is left, whatever happened, and
        # nothing new in the script's folder; the moved profile's temporary
        # folder is never used (the exact difference above also says so).
        self.assertEqual([p for p in after.files if SCRIPT_LEFTOVER.search(p)], [])
        self.assertEqual([p for p in after.files if p not in before.files and
                          p.lower().startswith(rig.SCRIPT_FOLDER.lower() + "\\")], [])
        self.assertEqual(rig.prefix_pids(case.prefix), [])
        if holder is not None:
            self.assertIsNotNone(holder.proc.poll())


if __name__ == "__main__":
    rig.main()
