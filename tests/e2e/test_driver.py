"""The confirmation of the real uninstall.exe under Wine: which answers
remove, which leave the prefix exactly as it was, and that the command line
changes nothing."""

import os
import shutil
import subprocess
import sys
import tempfile

import rig

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
import throwaway_signer  # noqa: E402


class ConfirmationTest(rig.PrefixTest):

    def confirm(self, key, removes, args=(), uninstaller=None):
        """A prefix with the whole sample (the uninstaller a copy of
        uninstaller, default the one under test), the uninstaller run with
        args and its box answered with key, then its success message when
        the run removes: (run, difference after the prefix is idle). A box
        that shows on a declined run fails the wait for the uninstaller."""
        case = self.new_case()
        installed = case.install(uninstaller=uninstaller)
        before = case.snapshot("before")
        answers = [("Uninstall", key)] + ([case.answer_message] if removes else [])
        run = case.run(answers=answers, args=args)
        after = case.snapshot("after")
        return run, installed, rig.diff(before, after)

    def assert_declined(self, run, difference, answer):
        self.assertEqual(run.boxes(), [([0] + rig.CONFIRMATION, answer)])
        self.assertEqual(run.calls(rig.CHANGING_CALLS), [])
        self.assert_started(run, script=False, message=False)
        self.assertEqual(str(difference), "(no change)")
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.exit_code, 0)

    def assert_removed(self, run, installed, difference):
        self.assertEqual(run.boxes(), [([0] + rig.CONFIRMATION, 6), ([0] + rig.SUCCESS, 1)])
        self.assert_started(run)
        self.assertEqual(difference.files() | difference.keys(), rig.full_removal(installed))
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.exit_code, 0)

    def check_answer(self, key, result, args=(), uninstaller=None):
        """confirm() with key, whose box returns result: Yes (6) removes
        everything, any other answer nothing."""
        run, installed, difference = self.confirm(key, result == 6, args, uninstaller)
        if result == 6:
            self.assert_removed(run, installed, difference)
        else:
            self.assert_declined(run, difference, result)

    def test_answers(self):
        # Yes is the default button: Return confirms. Wine's box also closes
        # on Escape, with IDCANCEL, which declines like No.
        rows = [
            {"name": "no", "key": "n", "result": 7},
            {"name": "escape", "key": "Escape", "result": 2},
            {"name": "yes", "key": "y", "result": 6},
            {"name": "return", "key": "Return", "result": 6},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                self.check_answer(row["key"], row["result"])

    def test_arguments_change_nothing(self):
        rows = [
            {"name": "silent switch, no", "args": ["/S"], "key": "n"},
            {"name": "several words, no", "args": ["--remove-all", "C:\\Program Files", "x y"],
             "key": "n"},
            {"name": "help switch, yes", "args": ["/?"], "key": "y"},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                self.check_answer(row["key"], 6 if row["key"] == "y" else 7, row["args"])

    def test_signed_copy(self):
        # A copy signed by scripts/sign.sh, with a throwaway certificate,
        # asks, declines and removes as the file as built does.
        with tempfile.TemporaryDirectory() as folder:
            signer = throwaway_signer.make_signer(os.path.join(folder, "ca"))
            signed = os.path.join(folder, "uninstall.exe")
            shutil.copyfile(rig.UNINSTALL_EXE, signed)
            result = throwaway_signer.sign(signed, pkcs12=signer.pkcs12,
                                           password=signer.password)
            self.assertEqual(result.returncode, 0, result.stderr)
            verified = subprocess.run(["osslsigncode", "verify", "-CAfile", signer.ca, "-in",
                                       signed], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.assertEqual(verified.returncode, 0, verified.stdout)
            for name, key, result in [("no", "n", 7), ("yes", "y", 6)]:
                with self.subTest(name):
                    self.check_answer(key, result, uninstaller=signed)


if __name__ == "__main__":
    rig.main()
