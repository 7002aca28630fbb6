"""The rig's unix processes: running and ending them, a lock shared by
parallel test runs, and the display, one Xvfb per test run."""

import atexit
import contextlib
import ctypes
import fcntl
import os
import signal
import subprocess
import time

import config
from config import PROCESS_LIMIT, XVFB_START_LIMIT

DISPLAY_RANGE = range(100, 200)


# --------------------------------------------------------------------------
# Processes


def _die_with_parent():
    # PR_SET_PDEATHSIG: a display outliving a killed test run would hold its number.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)


def _end_process(proc, grace=3):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(grace)


def _run(argv, env=None, limit=PROCESS_LIMIT, check=True, **kwargs):
    result = subprocess.run(argv, env=env, timeout=limit, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, **kwargs)
    if check and result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (argv, result.returncode,
                                                  result.stderr.decode(errors="replace")))
    return result


@contextlib.contextmanager
def _locked(path):
    with open(path, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


# --------------------------------------------------------------------------
# The display: one Xvfb per test run, shared by its cases one after another.


class Display:
    def __init__(self):
        self.number = None
        self.proc = None

    @property
    def name(self):
        return ":%d" % self.number

    def start(self):
        """Takes the first free number of DISPLAY_RANGE: Xvfb's own lock file
        (/tmp/.X<n>-lock) makes it fail on a taken number, then the next is tried."""
        for number in DISPLAY_RANGE:
            if os.path.exists("/tmp/.X%d-lock" % number):
                continue
            # Its messages go to the work folder (appended: an attempt on a taken
            # number must not wipe the owner's). -noreset: an X server resets
            # when its last client leaves, as at the end of each case, and a
            # client of the next case that connects meanwhile was refused
            # (Wine then loads no display driver and MessageBoxA returns -1).
            with open(os.path.join(config.WORK, "xvfb-%d.log" % number), "ab") as log:
                proc = subprocess.Popen(
                    ["Xvfb", ":%d" % number, "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                     "-noreset"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                    preexec_fn=_die_with_parent)
            if self._await(proc, number):
                self.number, self.proc = number, proc
                atexit.register(self.stop)
                return self
            _end_process(proc)
        raise RuntimeError("no free display in %s" % DISPLAY_RANGE)

    @staticmethod
    def _await(proc, number):
        deadline = time.monotonic() + XVFB_START_LIMIT
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                return False
            if _owns_lock(number, proc.pid) and subprocess.run(
                    ["xdpyinfo", "-display", ":%d" % number], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL).returncode == 0:
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        if self.proc is not None:
            _end_process(self.proc)
            self.proc = None


def _owns_lock(number, pid):
    # An answer on the number is only ours when the lock names our Xvfb.
    try:
        with open("/tmp/.X%d-lock" % number) as lock:
            return int(lock.read().strip() or 0) == pid
    except (OSError, ValueError):
        return False


_display = None


def display():
    global _display
    if _display is None:
        _display = Display().start()
    return _display
