"""Wine rig for the end-to-end tests of uninstall.exe.

A test file imports this module, derives its test classes from PrefixTest
and ends with ``rig.main()``; CTest runs it as

    python3 test_x.py UNINSTALL_EXE WORK_FOLDER [unittest arguments]

What the rig gives a test (every new_case() is a prefix copy of its own):

    case = self.new_case(label, lang)    Case: a fresh 32-bit prefix (arch="win64":
                                         a 64-bit one, the sample installed
                                         as a 32-bit installer puts it there)
    installed = case.install(...)        the product's sample, returns an Installed
                                         (uninstaller=legacy_exe(): the build
                                         without the manifest's UTF-8 entry)
    before = case.snapshot("before")     files under drive_c and the registry
    run = case.run(answers=[...])        the real uninstall.exe, boxes answered;
                                         run.exit_code, run.stdout, run.calls(),
                                         run.boxes(), run.code_page() and
                                         run.text(arg) (a traced string in
                                         the process's code page); run.watch,
                                         the removal script's folder watched
                                         from before the start (the script's
                                         name, mode, text; what else changed
                                         there)
    case.answer_message(run)             the uninstaller's own success message,
                                         shown once the product is gone and
                                         before the removal script starts: a
                                         step of answers (given the Run) in
                                         every confirmed run that completes
    after = case.snapshot("after")       waits until every process of the prefix
                                         ended; fails on a box nobody answered
    d = diff(before, after)              exact difference set: d.files() | d.keys()
    self.assert_started(run, ...)        what the run showed and started, from
                                         its trace and its watch: the success
                                         message before the script, the
                                         script file made new and gone, the
                                         programs, their command lines

Everything a case starts is ended by a cleanup registered when it starts,
also when the test fails; a failed test keeps its folder (prefix, trace,
standard output, snapshots, screenshots) under WORK_FOLDER/cases.

The rig's parts, each a module beside this one; this module passes on
what the test files and the benches take from them (see __all__):

    config          what configure() sets (the uninstall.exe under test,
                    the work folder) and the bounds of every wait
    processes       running and ending unix processes; the display (Xvfb)
    wine_env        a Wine process's environment, the template prefix, the
                    helpers built once per work folder
    registry_files  Wine's registry files, read and written
    snapshots       Snapshot and Diff
    script_watch    where the removal script goes, the form of its name, and
                    the watch on that folder during a run
    traces          the relay and process traces, read back
    builds          the builds a case may run: the shipped file, and a copy
                    without the manifest's UTF-8 entry (legacy_exe)
    case            the sample and its Windows, Case, Run, Holder
    prefix_test     PrefixTest and the expectations the test files share
"""

import sys
import unittest

import config
from case import (APPDATA, BUTTON_KEYS, COMMON_DESKTOP, COMMON_PROGRAMS, DEFAULT_INSTALL_DIR,
                  DESKTOP, ITEMS, OLD_SCRIPT_NAME, PROGRAMS, QUICK_LAUNCH, SETTINGS_KEY, SUCCESS,
                  SYSTEM_DIR, TEMP_DIR, UNINSTALL_KEY, USER, USER_DIR, WOW64_SYSTEM_DIR, Case,
                  Installed, shortcut_bytes)
from config import BOX_LIMIT, FOCUS_LIMIT, IDLE_LIMIT, PROCESS_LIMIT, configure
from prefix_test import (CHANGING_CALLS, CONFIRMATION, LAUNCHER_PROMPT, PrefixTest, full_removal,
                         removed_items)
from registry_files import read_reg_file
from script_watch import SCRIPT_FOLDER, SCRIPT_NAME_PATTERN, ScriptWatch
from builds import legacy_exe, manifest_span, pe_checksum, without_utf8_entry
from snapshots import diff
from traces import (INTERPRETER_CHANNEL, RELAY_INCLUDE, TRUNCATED, image_size,
                    interpreter_commands, parse_relay, started_programs, trace_processes)
from wine_env import (_helper_exe, environment_exe, marker_exe, prefix_pids, template,
                      windows_path_of)

# What the test files and the benches take from the modules of the rig;
# UNINSTALL_EXE and WORK too, see __getattr__.
__all__ = [
    "APPDATA", "BUTTON_KEYS", "COMMON_DESKTOP", "COMMON_PROGRAMS", "DEFAULT_INSTALL_DIR",
    "DESKTOP", "ITEMS", "OLD_SCRIPT_NAME", "PROGRAMS", "QUICK_LAUNCH", "SETTINGS_KEY", "SUCCESS",
    "SYSTEM_DIR", "TEMP_DIR", "UNINSTALL_KEY", "USER", "USER_DIR", "WOW64_SYSTEM_DIR", "Case",
    "Installed", "shortcut_bytes",
    "BOX_LIMIT", "FOCUS_LIMIT", "IDLE_LIMIT", "PROCESS_LIMIT", "configure",
    "CHANGING_CALLS", "CONFIRMATION", "LAUNCHER_PROMPT", "PrefixTest", "full_removal",
    "removed_items",
    "read_reg_file",
    "SCRIPT_FOLDER", "SCRIPT_NAME_PATTERN", "ScriptWatch",
    "legacy_exe", "manifest_span", "pe_checksum", "without_utf8_entry",
    "diff",
    "INTERPRETER_CHANNEL", "RELAY_INCLUDE", "TRUNCATED", "image_size", "interpreter_commands",
    "parse_relay", "started_programs", "trace_processes",
    "_helper_exe", "environment_exe", "marker_exe", "prefix_pids", "template",
    "windows_path_of",
]


def main():
    """Takes UNINSTALL_EXE and WORK_FOLDER from the command line, then runs unittest."""
    if len(sys.argv) < 3:
        sys.exit("usage: %s UNINSTALL_EXE WORK_FOLDER [unittest arguments]" % sys.argv[0])
    configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])


def __getattr__(name):
    # configure() sets these in config after this module was imported:
    # read there when asked, never copied here.
    if name in ("UNINSTALL_EXE", "WORK"):
        return getattr(config, name)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
