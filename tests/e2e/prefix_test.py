"""The base of the e2e tests, PrefixTest (a case per new_case(), what a run
showed and started), and the expectations the test files share: the boxes,
the calls that change anything, what a removal takes away."""

import os
import re
import shutil
import sys
import unittest

from case import ITEMS, SCRIPT_HOSTS, SUCCESS, SYSTEM_DIR, Case
from traces import TRUNCATED, command_line_faults, parse_relay, started_programs, trace_processes


# --------------------------------------------------------------------------
# Test base


class PrefixTest(unittest.TestCase):
    """Base of the e2e tests: new_case() per test; a passed test's case
    folders are removed, a failed test's kept."""

    maxDiff = None

    def new_case(self, label=None, lang=None, arch="win32"):
        """A fresh Case (lang, arch: see Case), ended by a cleanup; its folder is
        named after the test, a running number (rows of one test each get
        their own) and label. The test's earlier cases are ended first: a row
        that failed with a box still up must not leave it to the next."""
        for earlier in self._cases:
            earlier.end()
        stem = os.path.splitext(os.path.basename(sys.argv[0]))[0]
        test = self.id().split(".", 1)[-1] if self.id().startswith("__main__.") else self.id()
        name = "%s.%s.%d" % (stem, test, len(self._case_dirs) + 1)
        if label:
            name += "." + label
        name = re.sub(r"[^\w.-]", "_", name)
        case = Case(name, lang, arch)
        self._case_dirs.append(case.dir)
        self._cases.append(case)
        self.addCleanup(case.close)
        return case

    def assert_started(self, run, script=True, message=True, program=None):
        """What a run showed and started, from its trace. The uninstaller
        (the process running program, a path, default the run's own) ends
        its boxes with the success message answered with OK (message; else
        it shows none), which returns before the script's first step (the
        draw of the run folder's name) and before the interpreter is made;
        no other process shows a box. Wine's helpers left out (see
        WINE_HELPERS), the uninstaller starts the system's cmd.exe (script;
        else nothing), which starts the system's PING.EXE for each pause of
        its wait loop and then a second cmd.exe, which starts one PING.EXE.
        Whatever the run: no process made is a script host, and no command
        line of one holds a redirection, a pipe or rmdir's /S or /Q. Waits
        for the prefix to be idle first: the script's processes write into
        the same trace. The number of the loop's pauses."""
        run.case.idle()
        program = program or run.program
        root, made = trace_processes(run.trace_path, program)
        self.assertIsNotNone(root, "%s not in the trace %s" % (program, run.trace_path))
        self.assertEqual([p for p in made if p.name in SCRIPT_HOSTS], [], "script hosts")
        for process in made:
            self.assertFalse(process.command_line.endswith(TRUNCATED),
                             "the trace cut the command line short: %r" % process)
            self.assertEqual(command_line_faults(process.command_line), [], repr(process))

        own = parse_relay(run.trace_path, program=root.name)
        boxes = [c for c in own if c.name in ("MessageBoxA", "MessageBoxW")]
        mine = {c.line for c in own}
        self.assertEqual([c for c in parse_relay(run.trace_path) if c.line not in mine and
                          c.name in ("MessageBoxA", "MessageBoxW")], [], "boxes of others")
        successes = [c for c in boxes if c.args[1:] == SUCCESS]
        if message:
            self.assertEqual([(c.name, c.args, c.result) for c in boxes[-1:]],
                             [("MessageBoxA", [0] + SUCCESS, 1)])
            self.assertEqual(len(successes), 1, boxes)
            answered = successes[0].ret_line
            early = [c for c in own if c.line < answered and
                     c.name in ("SystemFunction036", "CreateDirectoryA", "CreateProcessA")]
            early += [p for p in made if p.name == "cmd.exe" and p.line < answered]
            self.assertEqual(early, [], "the script began before the success message was "
                             "answered")
        else:
            self.assertEqual(successes, [])

        def shape(process):
            return (process.name, [shape(p) for p in started_programs(process)])
        started = started_programs(root)
        if not script:
            self.assertEqual([shape(p) for p in started], [])
            return 0
        shown = [shape(p) for p in started]
        pauses = len(shown[0][1]) - 1 if shown and shown[0][1] else 0
        self.assertEqual(shown, [("cmd.exe", [("ping.exe", [])] * pauses +
                                  [("cmd.exe", [("ping.exe", [])])])], "programs started")
        interpreter = started[0]
        for process in [interpreter] + started_programs(interpreter) + \
                started_programs(started_programs(interpreter)[-1]):
            # As named, also on a 64-bit Windows, whose 32-bit system folder
            # serves a 32-bit process's system32.
            self.assertEqual(process.image.lower().rsplit("\\", 1)[0], SYSTEM_DIR.lower(),
                             repr(process))
        return pauses

    def run(self, result=None):
        self._case_dirs = []
        self._cases = []
        if result is None:
            return super().run(result)
        problems = len(result.failures) + len(result.errors)
        outcome = super().run(result)
        if len(result.failures) + len(result.errors) == problems:
            for path in self._case_dirs:
                shutil.rmtree(path, ignore_errors=True)
        else:
            for path in self._case_dirs:
                sys.stderr.write("\nkept for inspection: %s\n" % path)
        return outcome


# --------------------------------------------------------------------------
# Expectations shared by the test files


CONFIRMATION = ["Do you really want to uninstall Tessavine: revoded Avired from your computer?",
                "Uninstall", 0x34]
LAUNCHER_PROMPT = ["Tessavine are probably running.\nPlease close Tessavine to proceed.",
                   "Access violation", 0x35]

# Calls by which the program changes or starts anything.
CHANGING_CALLS = ("RegDeleteKeyA", "DeleteFileA", "CreateFileA", "WriteFile", "CreateDirectoryA",
                  "RemoveDirectoryA", "CreateProcessA", "ShellExecuteA", "ShellExecuteExA")


def removed_items(installed, items=ITEMS):
    """The Diff.files() | Diff.keys() entries of the named installed items,
    each key with its whole subtree."""
    entries = set()
    paths = {"desktop": installed.desktop, "start_menu_product": installed.start_menu_product,
             "start_menu_uninstall": installed.start_menu_uninstall,
             "launcher": installed.launcher, "quick_launch": installed.quick_launch,
             "uninstaller": installed.uninstaller}
    for item in items:
        if item == "uninstall_key":
            entries |= {"-" + k for k in installed.uninstall_keys}
        elif item == "settings_key":
            entries |= {"-" + k for k in installed.settings_keys}
        else:
            entries.add("-" + paths[item])
    return entries


def full_removal(installed):
    """Every change of a confirmed run on a prefix holding the whole sample,
    after the removal script ended: all items, the installation folder and
    the product's Start-menu folder."""
    return (removed_items(installed) |
            {"-" + installed.install_dir + "\\", "-" + installed.start_menu + "\\"})
