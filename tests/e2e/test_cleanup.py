"""The removal of the installed items by the real uninstall.exe under Wine:
what goes, in which order, what stays, and the prompt for the launcher."""

import rig

HKLM, HKCU = 0x80000002, 0x80000001
ROOTS = {HKLM: "HKLM", HKCU: "HKCU"}


class CleanupTest(rig.PrefixTest):

    def assert_deleted_deepest_first(self, run, keys):
        """The successful RegDeleteKeyA calls delete exactly keys, every key
        after all of its subkeys, every HKLM key before every HKCU key."""
        deleted = [ROOTS[c.args[0]] + "\\" + c.args[1] for c in run.calls(["RegDeleteKeyA"])
                   if c.result == 0]
        self.assertCountEqual(deleted, keys)
        for i, key in enumerate(deleted):
            later = [k for k in deleted[i + 1:] if k.lower().startswith(key.lower() + "\\")]
            self.assertEqual(later, [], "subkeys deleted after %s" % key)
        roots = [k.split("\\", 1)[0] for k in deleted]
        self.assertEqual(roots, sorted(roots, key=["HKLM", "HKCU"].index))

    def test_full_cleanup(self):
        case = self.new_case()
        installed = case.install()
        before = case.snapshot("before")
        run = case.run(answers=[("Uninstall", "y"), case.answer_message])
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.boxes(), [([0] + rig.CONFIRMATION, 6), ([0] + rig.SUCCESS, 1)])
        self.assert_started(run)
        self.assert_deleted_deepest_first(run, installed.uninstall_keys + installed.settings_keys)
        self.assertEqual([(c.args, c.result) for c in run.calls(["DeleteFileA"])], [
            ([installed.desktop], 1), ([installed.start_menu_product], 1),
            ([installed.start_menu_uninstall], 1), ([installed.launcher], 1),
            ([installed.quick_launch], 1)])
        difference = rig.diff(before, case.snapshot("after"))
        self.assertEqual(difference.files() | difference.keys(), rig.full_removal(installed))

    def test_nothing_installed(self):
        case = self.new_case()
        installed = case.install(items=["uninstaller"])
        before = case.snapshot("before")
        run = case.run(answers=[("Uninstall", "y"), ("Access violation", "Escape"),
                                case.answer_message])
        self.assertEqual(run.exit_code, 0)
        # msvcrt opens a redirected stdout in text mode: each \n reaches the
        # file as \r\n.
        self.assertEqual(run.stdout, b"Key not found.\r\nKey not found.\r\n")
        self.assertEqual(run.boxes(), [([0] + rig.CONFIRMATION, 6), ([0] + rig.LAUNCHER_PROMPT, 2),
                                       ([0] + rig.SUCCESS, 1)])
        self.assert_started(run)
        self.assertEqual([(c.args[1], c.result) for c in run.calls(["RegOpenKeyExA"])], [
            (installed.uninstall_keys[0].split("\\", 1)[1], 2),
            (installed.settings_keys[0].split("\\", 1)[1], 2)])
        # No quick-launch folder in a new prefix: no deletion is tried there.
        self.assertEqual([c.args[0] for c in run.calls(["DeleteFileA"])], [
            installed.desktop, installed.start_menu_product, installed.start_menu_uninstall,
            installed.launcher])
        difference = rig.diff(before, case.snapshot("after"))
        self.assertEqual(difference.files() | difference.keys(),
                         rig.removed_items(installed, ["uninstaller"]) |
                         {"-" + installed.install_dir + "\\"})

    def test_launcher_prompt(self):
        # prompts: the answers given at the retry prompt, in turn; attempts:
        # the results of the launcher's deletions. The success message comes
        # only when the launcher is gone, or was never there; a launcher kept
        # at the prompt gets no box after it.
        rows = [
            {"name": "missing, cancel", "items": ["uninstaller"], "hold": False,
             "prompts": ["Escape"], "attempts": [0]},
            {"name": "missing, retry twice", "items": ["uninstaller"], "hold": False,
             "prompts": ["r", "r", "Escape"], "attempts": [0, 0, 0]},
            {"name": "held, released, retry", "items": rig.ITEMS, "hold": True,
             "prompts": ["release", "r"], "attempts": [0, 1]},
            {"name": "held, cancel", "items": rig.ITEMS, "hold": True,
             "prompts": ["Escape"], "attempts": [0]},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                case = self.new_case(row["name"])
                installed = case.install(items=row["items"])
                before = case.snapshot("before")
                holder = case.hold(installed.launcher) if row["hold"] else None
                answers = [("Uninstall", "y")]
                for key in row["prompts"]:
                    if key == "release":
                        answers.append(lambda run: (run.wait_box("Access violation"),
                                                    holder.release()))
                    else:
                        answers.append(("Access violation", key))
                kept = "launcher" in row["items"] and row["attempts"][-1] == 0
                if not kept:
                    answers.append(case.answer_message)
                run = case.run(answers=answers)
                self.assertEqual(run.exit_code, 0)
                launcher = [c.result for c in run.calls(["DeleteFileA"])
                            if c.args == [installed.launcher]]
                self.assertEqual(launcher, row["attempts"])
                prompts = [([0] + rig.LAUNCHER_PROMPT, 2 if k == "Escape" else 4)
                           for k in row["prompts"] if k != "release"]
                self.assertEqual(run.boxes(), [([0] + rig.CONFIRMATION, 6)] + prompts +
                                 ([] if kept else [([0] + rig.SUCCESS, 1)]))
                # The quick-launch action runs after the launcher's in every
                # case; the launcher is looked at once all is done: gone
                # (2, ERROR_FILE_NOT_FOUND) or there.
                looks = [(c.args[0], c.result) for c in run.calls(["GetFileAttributesA"])]
                self.assertEqual([path for path, _ in looks], [rig.QUICK_LAUNCH, installed.launcher])
                self.assertEqual(looks[1][1] == 0xFFFFFFFF, not kept)
                if holder is not None and row["attempts"][-1] == 0:
                    self.assertEqual(holder.release(), 0)
                difference = rig.diff(before, case.snapshot("after"))
                self.assert_started(run, message=not kept)
                expected = rig.removed_items(installed, row["items"])
                if kept:
                    # The launcher stays, and with it the installation folder.
                    expected.discard("-" + installed.launcher)
                else:
                    expected.add("-" + installed.install_dir + "\\")
                if "start_menu_product" in row["items"]:
                    expected.add("-" + installed.start_menu + "\\")
                self.assertEqual(difference.files() | difference.keys(), expected)

    def test_quick_launch_folder(self):
        # Only a quick-launch path that is a folder gets a deletion.
        rows = [
            {"name": "absent", "make": None, "attributes": 0xFFFFFFFF, "deletion": None},
            {"name": "a file of that name", "make": "file", "attributes": 0x20,
             "deletion": None},
            {"name": "folder without the shortcut", "make": "folder", "attributes": 0x10,
             "deletion": 0},
        ]
        items = [item for item in rig.ITEMS if item != "quick_launch"]
        for row in rows:
            with self.subTest(row["name"]):
                case = self.new_case(row["name"])
                installed = case.install(items=items)
                if row["make"] == "file":
                    case.write_file(rig.QUICK_LAUNCH, b"not a folder")
                elif row["make"] == "folder":
                    case.make_folder(rig.QUICK_LAUNCH)
                before = case.snapshot("before")
                run = case.run(answers=[("Uninstall", "y"), case.answer_message])
                self.assert_started(run)
                # Then the launcher, gone: not found.
                self.assertEqual([(c.args, c.result) for c in run.calls(["GetFileAttributesA"])],
                                 [([rig.QUICK_LAUNCH], row["attributes"]),
                                  ([installed.launcher], 0xFFFFFFFF)])
                quick = [c.result for c in run.calls(["DeleteFileA"])
                         if c.args == [installed.quick_launch]]
                self.assertEqual(quick, [] if row["deletion"] is None else [row["deletion"]])
                difference = rig.diff(before, case.snapshot("after"))
                self.assertEqual(difference.files() | difference.keys(),
                                 rig.full_removal(installed) - {"-" + installed.quick_launch})

    def test_items_that_stay(self):
        case = self.new_case()
        installed = case.install()
        stay = [rig.COMMON_DESKTOP + "\\Tessavine.lnk",
                rig.COMMON_PROGRAMS + "\\Tessavine\\Tessavine.lnk",
                installed.start_menu + "\\Tessavine Help.lnk",
                installed.install_dir + "\\clock.ini",
                installed.install_dir + "\\faces\\big.face"]
        for path in stay:
            case.write_file(path, rig.shortcut_bytes(path))
        before = case.snapshot("before")
        # The product is gone although files of the user's stay beside it.
        run = case.run(answers=[("Uninstall", "y"), case.answer_message])
        self.assertEqual(run.exit_code, 0)
        self.assert_started(run)
        difference = rig.diff(before, case.snapshot("after"))
        # The script's rmdir, without /S or /Q, leaves a folder that is not
        # empty with what it holds (the installation and Start-menu folders)
        # and does not ask: one that asked would keep its interpreter
        # waiting, and the prefix would never be idle. The script itself is
        # gone (assert_started: nothing new in its folder).
        self.assertEqual(difference.files() | difference.keys(), rig.removed_items(installed))
        for path in stay:
            self.assertTrue(case.exists(path), path)


if __name__ == "__main__":
    rig.main()
