"""Where the time from Yes to the prefix's last process goes: one confirmed
run of each uninstaller (as compare.py runs them, its success message
answered at once), every event on the clock of Wine's +timestamp channel,
printed in order relative to the return of the confirmation with Yes.

    python3 timeline.py UNINSTALL_EXE NSIS_SETUP_EXE WORK_FOLDER [RUNS]

Events: from the relay trace of every process of the prefix, each
program's start (its executable loaded), the confirmation's and the success
message's MessageBoxA or MessageBoxIndirectA, each start of a program
(CreateProcessA/W), each file the uninstaller's own code opens or makes
with CreateFileA (ours makes its removal script so), each deletion of a
file, folder or key, and each process's exit call (ExitProcess); from the
benchmark's own polls, the uninstaller's file and our removal script gone;
from /proc, polled every 2 ms, the first and last sight of every process of
the prefix, the wineserver included (a last sight may come up to a poll's
length, a few ms, before the exit call's stamp). RUNS (default 1) runs of
each, taking turns; with more than one, the table gives the median of each
event over the runs that had it."""

import os
import re
import statistics
import subprocess
import sys
import threading
import time

import compare
from compare import rig

TRACED = ["user32.MessageBoxA", "user32.MessageBoxIndirectA", "kernel32.CreateFileA",
          "kernel32.CreateProcessA",
          "kernel32.CreateProcessW", "kernel32.DeleteFileA", "kernel32.DeleteFileW",
          "kernel32.RemoveDirectoryA", "kernel32.RemoveDirectoryW", "kernel32.ExitProcess",
          "advapi32.RegDeleteKeyA", "advapi32.RegDeleteKeyExA",
          # The interpreter's writes to its hidden console (its messages), by
          # whichever module it imports them from.
          "WriteConsoleW"]
_LOADED = re.compile(r'^(\d+\.\d{3}):(\w+):\w+:trace:loaddll:\w+ Loaded L"((?:[^"\\]|\\.)*)" '
                     r'at 00400000: ')


class TimelineCase(rig.Case):
    """A case whose traced runs carry time stamps."""

    def env(self, debug="-all"):
        return super().env(debug + ",+timestamp" if "+relay" in debug else debug)


class ProcessWatch:
    """The first and last sight of every process of the prefix on compare's
    clock: {pid: [name, first, last]}; the name is the last one seen (a new
    process is called "wine" until its loader renames it)."""

    def __init__(self, case):
        self.case, self.seen = case, {}
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _loop(self):
        while not self.stopping.is_set():
            t = compare.now()
            for pid in rig.prefix_pids(self.case.prefix):
                try:
                    with open("/proc/%d/comm" % pid) as f:
                        name = f.read().strip()
                except OSError:
                    continue
                entry = self.seen.setdefault(pid, [name, t, t])
                entry[0], entry[2] = name, t
            time.sleep(0.002)

    def stop(self):
        self.stopping.set()
        self.thread.join(5)


def short(text, room=70):
    return text if len(text) <= room else text[:room - 1] + "\u2026"


def events_of(trace, image):
    """(seconds, what) of the traced events of a run, and the seconds of the
    return of the confirmation with Yes (counted in the uninstaller's own
    image, as compare.py counts it)."""
    programs, events, yes = {}, [], None
    with open(trace, encoding="latin-1") as f:
        lines = f.read().splitlines()
    for line in lines:
        if m := _LOADED.match(line):
            programs[m.group(2)] = m.group(3).rsplit("\\\\", 1)[-1]
            events.append((float(m.group(1)), "%s started (pid %s)" % (programs[m.group(2)],
                                                                       m.group(2))))
    for c in compare.stamped_calls(trace):
        who = programs.get(c.pid, c.pid)
        if c.name in compare.CONFIRMATIONS:
            if c.kind == "Call" and c.caller in image:
                text = re.findall(r'"((?:[^"\\]|\\.)*)"', c.text)
                events.append((c.seconds, "%s %s(%s)" % (who, c.name, short(text[0] if text else
                                                                          c.text, 40))))
            elif c.kind == "Ret" and c.caller in image:
                events.append((c.seconds, "%s %s returned %d" % (who, c.name, c.result)))
                if yes is None and c.result == compare.IDYES:
                    yes = c.seconds
        elif c.kind == "Call" and (c.name != "CreateFileA" or c.caller in image):
            text = short(c.text)
            if c.name.startswith("CreateProcess"):
                environment = compare.environment_argument(c.text)
                text += " environment %s" % ("null (inherited)" if environment == 0 else
                                             "a block made for it" if environment else "?")
            events.append((c.seconds, "%s %s(%s)" % (who, c.name, text)))
    return events, yes


def timeline(contender, label):
    case = TimelineCase("bench-%s-%s" % (contender.name, label))
    try:
        installed = contender.prepare(case)
        image = range(0x400000, 0x400000 + rig.image_size(case.unix_path(installed.uninstaller)))
        case.set_keys([("HKCU\\Software\\Wine\\Debug", {"RelayInclude": ("sz", ";".join(TRACED))})])
        run = case.start(installed.uninstaller, relay=True)
        watch = ProcessWatch(case)
        try:
            seen = compare.drive(case, run, contender, [case.unix_path(installed.uninstaller)],
                                 quiet_first=True)
        finally:
            watch.stop()
        events, yes = events_of(run.trace_path, image)
        if yes is None:
            raise AssertionError("no Yes in %s" % run.trace_path)
        events.append((seen.yes, "(xdotool: Yes pressed)"))
        events += [(t, "(xdotool: success message seen and answered)") for t in seen.messages]
        events.append((seen.done, "(poll: the uninstaller's file gone)"))
        events.append((seen.script_gone, "(poll: the removal script gone)"))
        events.append((seen.ended, "(poll: no process of the prefix left)"))
        for pid, (name, first, last) in watch.seen.items():
            events.append((first, "(/proc: %s %d first seen)" % (name, pid)))
            events.append((last, "(/proc: %s %d last seen)" % (name, pid)))
        return sorted((t - yes, what) for t, what in events if t is not None)
    finally:
        case.close()
        if os.environ.get("BENCH_KEEP") is None:
            subprocess.run(["rm", "-rf", case.dir])


def main():
    exe, setup, work = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    rig.configure(exe, work)
    contenders = [compare.Contender("uninstall.exe", None, True, rig.LAUNCHER_PROMPT[1],
                                    compare.interpreter_started),
                  compare.Contender("nsis", os.path.abspath(setup), False, compare.CAPTION,
                                    compare.last_deletion_done)]
    print("load average at the start: %s" % compare.load_average(), flush=True)
    found = {c.name: [] for c in contenders}
    for n in range(runs):
        for c in contenders:
            found[c.name].append(timeline(c, "timeline%d" % n))
    print("load average at the end: %s" % compare.load_average())
    for name, lines in found.items():
        print("\n%s: seconds from the return of Yes" % name)
        if runs == 1:
            for t, what in lines[0]:
                print("  %8.3f  %s" % (t, what))
            continue
        # Events by their text with what changes from run to run (process
        # ids, the script's name, addresses) left out.
        def key(what):
            what = re.sub(r"Tessavine-[0-9a-f]+|\b[0-9a-f]{8}\b", "#", what)
            what = re.sub(r"\(pid [0-9a-f]+\)", "(pid #)", what)
            return re.sub(r"(\(/proc: \S+) \d+", r"\1 #", what)
        times = {}
        order = []
        for lines_of_run in lines:
            counted = {}
            for t, what in lines_of_run:
                k = key(what)
                counted[k] = counted.get(k, 0) + 1
                k = (k, counted[k])
                if k not in times:
                    times[k] = []
                    order.append(k)
                times[k].append(t)
        for k in sorted(order, key=lambda k: statistics.median(times[k])):
            print("  %8.3f  (%d/%d, %.3f-%.3f)  %s%s" % (
                statistics.median(times[k]), len(times[k]), runs, min(times[k]), max(times[k]),
                k[0], "" if k[1] == 1 else " [%d]" % k[1]))


if __name__ == "__main__":
    main()
