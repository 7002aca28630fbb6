"""What the rig is pointed at: the uninstall.exe under test and the work
folder, both set by configure() (read them as config.UNINSTALL_EXE and
config.WORK, at the time they are needed); and the bounds of every wait."""

import os
import signal
import sys

# Set by main() from the command line.
UNINSTALL_EXE = None
WORK = None

# Bounds of every wait, in seconds.
XVFB_START_LIMIT = 10
BOX_LIMIT = 20
FOCUS_LIMIT = 5
PROCESS_LIMIT = 60
IDLE_LIMIT = 60
SHOT_DELAY = 0.3


def configure(uninstall_exe, work):
    """Points the rig at the uninstall.exe under test and its work folder, and
    lets a SIGTERM (ctest's timeout) or SIGHUP still run the cleanups."""
    global UNINSTALL_EXE, WORK
    UNINSTALL_EXE = os.path.abspath(uninstall_exe)
    WORK = os.path.abspath(work)
    if not os.path.isfile(UNINSTALL_EXE):
        sys.exit("uninstall.exe not found: %r (build the windows preset first)" % uninstall_exe)
    os.makedirs(WORK, exist_ok=True)
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda received, _: sys.exit(128 + received))
