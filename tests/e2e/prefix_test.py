"""The base of the e2e tests, PrefixTest (a case per new_case(), what a run
showed and started), and the expectations the test files share: the boxes,
the calls that change anything, what a removal takes away."""

import os
import re
import shutil
import stat
import sys
import unittest

from case import ITEMS, SCRIPT_HOSTS, SUCCESS, SYSTEM_DIR, Case
from script_watch import SCRIPT_FOLDER, SCRIPT_NAME_PATTERN
from traces import TRUNCATED, command_line_faults, parse_relay, started_programs, trace_processes

INTERPRETER = SYSTEM_DIR + "\\cmd.exe"
# The command line of each pause of the script's wait, as the interpreter
# makes it (the redirection to nul is the interpreter's own).
PAUSE_COMMAND_LINE = '"%s\\PING.EXE" -n 2 127.0.0.1' % SYSTEM_DIR
GENERIC_WRITE = 0x40000000
CREATE_NEW = 1
FILE_ATTRIBUTE_NORMAL = 0x80
INVALID_HANDLE_VALUE = 0xFFFFFFFF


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
        """What a run showed and started, from its trace and its watch. The
        uninstaller (the process running program, a path, default the run's
        own) ends its boxes with the success message answered with OK
        (message; else it shows none), which returns before the script's
        first step (the draw of its name), before the script file is made and
        before anything is started; no other process shows a box. It never
        makes or removes a folder. Wine's helpers left out (see
        WINE_HELPERS), it starts the system's cmd.exe (script; else
        nothing) on a script file it made new (CREATE_NEW, with security
        attributes) directly in SCRIPT_FOLDER, closed to others, by the
        interpreter's path and with the one command line; the interpreter
        starts the system's PING.EXE for each pause of its wait loop and
        nothing else, and deletes the script; the interpreter gets an
        environment block of its own, never the uninstaller's. Whatever the
        run: no process made is a script host or Wine's start.exe, no
        command line of one holds a redirection, a pipe, an '&' or an rmdir,
        and nothing new is left in SCRIPT_FOLDER. Waits for the prefix to be
        idle first: the script's processes write into the same trace. The
        number of the loop's pauses."""
        run.case.idle()
        run.watch.stop()
        program = program or run.program
        root, made = trace_processes(run.trace_path, program)
        self.assertIsNotNone(root, "%s not in the trace %s" % (program, run.trace_path))
        self.assertEqual([p for p in made if p.name in SCRIPT_HOSTS], [], "script hosts")
        # On Windows the interpreter's own start, under Wine a process of its own.
        self.assertEqual([p for p in made if p.name == "start.exe"], [], "start.exe")
        for process in made:
            self.assertFalse(process.command_line.endswith(TRUNCATED),
                             "the trace cut the command line short: %r" % process)
            self.assertEqual(command_line_faults(process.command_line), [], repr(process))
        self.assertEqual(run.watch.left(), [], "left in " + SCRIPT_FOLDER)
        self.assertEqual(run.watch.others, [], "changes in %s besides the script's" %
                         SCRIPT_FOLDER)

        own = parse_relay(run.trace_path, program=root.name)
        self.assertEqual([c for c in own if c.name in ("CreateDirectoryA", "RemoveDirectoryA")],
                         [], "folders made or removed")
        boxes = [c for c in own if c.name in ("MessageBoxA", "MessageBoxW")]
        mine = {c.line for c in own}
        self.assertEqual([c for c in parse_relay(run.trace_path) if c.line not in mine and
                          c.name in ("MessageBoxA", "MessageBoxW")], [], "boxes of others")
        successes = [c for c in boxes if c.args[1:] == SUCCESS]
        started = started_programs(root)
        if message:
            self.assertEqual([(c.name, c.args, c.result) for c in boxes[-1:]],
                             [("MessageBoxA", [0] + SUCCESS, 1)])
            self.assertEqual(len(successes), 1, boxes)
            answered = successes[0].ret_line
            early = [c for c in own if c.line < answered and
                     c.name in ("SystemFunction036", "CreateFileA", "CreateProcessA")]
            early += [p for p in made if p.line < answered and
                      (p.name == "cmd.exe" or p in started)]
            self.assertEqual(early, [], "the script began before the success message was "
                             "answered")
        else:
            self.assertEqual(successes, [])

        def shape(process):
            return (process.name, [shape(p) for p in started_programs(process)])
        if not script:
            self.assertEqual([shape(p) for p in started], [])
            return 0
        shown = [shape(p) for p in started]
        pauses = len(shown[0][1]) if shown else 0
        self.assertEqual(shown, [("cmd.exe", [("ping.exe", [])] * pauses)], "programs started")
        interpreter, waits = started[0], started_programs(started[0])
        for process in [interpreter] + waits:
            # As named, also on a 64-bit Windows, whose 32-bit system folder
            # serves a 32-bit process's system32.
            self.assertEqual(process.image.lower().rsplit("\\", 1)[0], SYSTEM_DIR.lower(),
                             repr(process))
        for process in waits:
            self.assertEqual(process.command_line.rstrip(" "), PAUSE_COMMAND_LINE,
                             repr(process))

        # The script: made new, with a descriptor, directly in the folder,
        # named as it must be; started by that path alone.
        made_files = [c for c in own if c.name == "CreateFileA"]
        self.assertEqual(len(made_files), 1, made_files)
        script = made_files[0].args[0]
        folder, name = script.rsplit("\\", 1)
        self.assertEqual(folder, SCRIPT_FOLDER)
        self.assertIsNotNone(SCRIPT_NAME_PATTERN.fullmatch(name), name)
        self.assertEqual(made_files[0].args[1:3] + made_files[0].args[4:],
                         [GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0])
        self.assertNotEqual(made_files[0].args[3], 0, "no security attributes")
        self.assertNotEqual(made_files[0].result, INVALID_HANDLE_VALUE)
        command_line = '"%s" /D /E:ON /V:OFF /C ""%s""' % (INTERPRETER, script)
        self.assertEqual([(c.args[0], c.args[1], c.result) for c in own
                          if c.name == "CreateProcessA"], [(INTERPRETER, command_line, 1)])
        # An environment block of its own: NULL would hand the interpreter
        # this process's, which the user's own programs may set.
        self.assertEqual([c.args[6] == 0 for c in own if c.name == "CreateProcessA"], [False],
                         "the interpreter inherits the uninstaller's environment")
        self.assertEqual(interpreter.command_line, command_line)
        # Seen made and deleted, and nothing else there; Wine turns the
        # descriptor's DACL into the unix mode: nothing for others.
        self.assertEqual([(sign, n) for _, sign, n in run.watch.events],
                         [("+", name), ("-", name)])
        mode = run.watch.modes[name]
        self.assertIsNotNone(mode, "%s gone before its mode was seen" % name)
        self.assertTrue(stat.S_ISREG(mode), oct(mode))
        self.assertEqual(stat.S_IMODE(mode) & 0o007, 0, oct(mode))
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
