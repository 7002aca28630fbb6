"""Measures the removal script's wait under Wine; run by bench/run_selfremove.sh.

Usage: measure.py PREFIX BUILD_DIR REPETITIONS
Everything runs in PREFIX (WINEPREFIX and the other Wine variables come from
the environment; no display: nothing here shows a window); the caller ends
the prefix's processes afterwards. The probe writes its script as a new
file of each run, C:\\windows\\Temp\\Tessavine-<32 hex digits>.bat (the e2e
rig's SCRIPT_FOLDER and SCRIPT_NAME_PATTERN); once the probe's file is gone
and the emptied folders are removed, the script's last line deletes it.
"""
import collections
import os
import re
import stat
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "nsis"))
import rig  # noqa: E402
from compare import environment_argument, stamped_calls  # noqa: E402

PREFIX, BUILD, REPS = sys.argv[1], sys.argv[2], int(sys.argv[3])
DRIVE = os.path.join(PREFIX, "drive_c")
HOLD_SECONDS = 10.0
TICK = os.sysconf("SC_CLK_TCK")


def unix(win):
    """C:\\a\\b -> PREFIX/drive_c/a/b, each name on the way matched without regard
    to case against what exists, as Wine does (C:\\windows\\Temp is .../windows/temp)."""
    path = DRIVE
    for name in win[3:].split("\\"):
        try:
            name = next((n for n in os.listdir(path) if n.lower() == name.lower()), name)
        except OSError:
            pass
        path = os.path.join(path, name)
    return path


PROBE, HELD, RELEASE = r"C:\probe\probe.exe", r"C:\bench\held", r"C:\bench\release"
# Looked up once: the polling loops test these every millisecond.
PROBE_FILE, SCRIPT_DIR = unix(PROBE), unix(rig.SCRIPT_FOLDER)
# The processes of a running script: the interpreter and its console, and
# the pause.
SCRIPT_PROGRAMS = ("cmd", "conhost", "ping")
# Wine's own processes of a prefix (its services, the desktop, the server),
# which it starts again when a program starts after the server has ended,
# and its loader's, called "wine" as long as they have loaded no program.
WINE_OWN = ("wine", "wineserver", "wineserver64", "wineboot.exe", "services.exe",
            "winedevice.exe", "plugplay.exe", "svchost.exe", "rpcss.exe", "explorer.exe")
SCRIPT_LIMIT, SETTLE_LIMIT = 30, 90


def wine(*args):
    return subprocess.Popen(["wine", *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ended(proc, limit=60):
    """Waits for a started program to end, at most limit seconds."""
    try:
        return proc.wait(limit)
    except subprocess.TimeoutExpired:
        sys.exit("%s still runs after %d s" % (" ".join(proc.args), limit))


# The processes of /proc, looked at once each: pid -> [pid, comm] of this
# prefix's wine processes, None for any other; and every such entry ever
# made, in the order first seen, with the last comm read while it lived.
ours = {}
lives = []


def prefix_processes():
    found = {}
    present = set()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        present.add(pid)
        if pid not in ours:
            try:
                exe = os.readlink("/proc/%d/exe" % pid)
                env = open("/proc/%d/environ" % pid, "rb").read()
            except OSError:
                continue
            # Read in the middle of an exec, the environment is empty: the
            # process is looked at again at the next call.
            if not env:
                continue
            env = env.split(b"\0")
            entry = None
            if "wine" in exe and ("WINEPREFIX=" + PREFIX).encode() in env:
                try:
                    entry = [pid, open("/proc/%d/comm" % pid).read().strip()]
                except OSError:
                    continue
                lives.append(entry)
            ours[pid] = entry
        entry = ours[pid]
        if entry is not None:
            try:   # a new process is called "wine" until its loader renames it
                entry[1] = open("/proc/%d/comm" % pid).read().strip()
            except OSError:
                pass
            found[pid] = entry[1]
    # An ended process's pid comes back for another (pid_max is 32768 here,
    # and other people's builds fork thousands a minute): it is looked at anew.
    for pid in [p for p in ours if p not in present]:
        del ours[pid]
    return found


def cpu_seconds(pid):     # utime + stime of the whole process, from /proc/<pid>/stat
    try:
        fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / TICK


def wait_for(test, limit, step=0.001):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if test():
            return time.monotonic()
        time.sleep(step)
    return None


def script_busy():
    return any(c.lower().startswith(SCRIPT_PROGRAMS) for c in prefix_processes().values())


def script_files():
    """The names of the removal scripts in the script folder now."""
    try:
        return {n for n in os.listdir(SCRIPT_DIR) if rig.SCRIPT_NAME_PATTERN.fullmatch(n)}
    except OSError:
        return set()


seen_scripts = {}         # script name -> its unix mode when first seen


def settle():
    """Waits until no script of an earlier step runs and no marker is left."""
    if wait_for(lambda: not script_busy(), SETTLE_LIMIT, 0.05) is None:
        sys.exit("a script of an earlier step still runs after %d s" % SETTLE_LIMIT)
    for path in (unix(HELD), unix(RELEASE)):
        if os.path.exists(path):
            os.remove(path)


def note_script(before):
    """The script that appeared since before (a set of names), its mode kept
    in seen_scripts; None while there is none."""
    new = script_files() - before
    for name in new:
        if name not in seen_scripts:
            try:
                seen_scripts[name] = os.stat(os.path.join(SCRIPT_DIR, name)).st_mode
            except OSError:
                continue
    return min(new) if new else None


def script_removal(gone, script):
    """After the probe's file went: seconds until its script is gone too (the
    emptied folders' rmdir lines, then its own del), None when the script is
    unknown or stays SCRIPT_LIMIT seconds. Looks at the prefix's processes
    meanwhile, so that every program the script starts is in lives."""
    if script is None:
        return None
    path = os.path.join(SCRIPT_DIR, script)

    def removed():
        prefix_processes()
        return not os.path.exists(path)
    at = wait_for(removed, SCRIPT_LIMIT, 0.002)
    return None if at is None else at - gone


def fresh_probe():
    os.makedirs(unix(r"C:\probe"), exist_ok=True)
    subprocess.run(["cp", os.path.join(BUILD, "probe.exe"), PROBE_FILE], check=True)


def sample_cpu(seconds, exclude):
    """CPU of the prefix's processes over the next seconds: per comm, and the start
    times of new processes per comm. Samples every 5 ms, so a process that ends
    loses at most its last 5 ms. A process is counted under its last name: a new
    one is called "wine" until its loader renames it."""
    first, last, comm_of, born = {}, {}, {}, {}
    start = time.monotonic()
    known = set(prefix_processes())
    while True:
        now = time.monotonic()
        for pid, comm in prefix_processes().items():
            if pid in exclude:
                continue
            value = cpu_seconds(pid)
            if value is None:
                continue
            if pid not in first:
                first[pid] = value if pid in known else 0.0
                if pid not in known:
                    born[pid] = now - start
            last[pid] = value
            comm_of[pid] = comm
        if now - start >= seconds:
            break
        time.sleep(0.005)
    per_comm, born_by_comm = {}, {}
    for pid, value in first.items():
        per_comm[comm_of[pid]] = per_comm.get(comm_of[pid], 0.0) + last[pid] - value
    for pid, at in sorted(born.items(), key=lambda item: item[1]):
        born_by_comm.setdefault(comm_of[pid], []).append(at)
    return per_comm, born_by_comm


def hold_probe():
    """Starts the holder on the probe's file; its Popen once it holds the file."""
    holder = wine(r"C:\bench\holder.exe", PROBE, HELD, RELEASE)
    if wait_for(lambda: os.path.exists(unix(HELD)), 30) is None:
        sys.exit("holder did not take the file")
    return holder


def holder_pids():
    return {pid for pid, comm in prefix_processes().items() if comm.startswith("holder")}


def release_and_time():
    """Lets the holder go: (seconds from the release to the probe's file being
    gone, the time it went), both None when it stayed 120 s."""
    open(unix(RELEASE), "w").close()
    released = time.monotonic()
    gone = wait_for(lambda: not os.path.exists(PROBE_FILE), 120)
    return (None, None) if gone is None else (gone - released, gone)


def launch_batch(lines, name):
    path = r"C:\bench" + "\\" + name
    with open(unix(path), "w", newline="", encoding="latin-1") as f:
        f.write("\r\n".join(lines) + "\r\n")
    return wine(r"C:\bench\launch.exe", path)


def fmt(values, scale=1000.0, unit="ms"):
    if not values:
        return "n/a"
    return "median %.0f %s, max %.0f %s (n=%d)" % (statistics.median(values) * scale, unit,
                                                 max(values) * scale, unit, len(values))


class Script:
    """The probe's removal script as it was found in the script folder: its
    lines, the loop's counter and its two constants."""

    def __init__(self, text):
        self.lines = text.split("\r\n")
        self.counter = self.tight = self.last = None
        for line in self.lines:
            if m := re.fullmatch(r"if %(\w+)% geq (\d+) goto Finish", line):
                self.counter, self.last = m.group(1), int(m.group(2))
            elif m := re.fullmatch(r"if %(\w+)% geq (\d+) (.+)", line):
                self.tight = int(m.group(2))
        start, end = self.lines.index(":Repeat"), self.lines.index("goto Repeat")
        self.header, self.loop = self.lines[:start], self.lines[start:end + 1]

    def counted(self, count):
        """The script's own loop that gives up after count tries and never
        pauses, then writes C:\\bench\\done."""
        loop = []
        for line in self.loop:
            if re.fullmatch(r"if %\w+% geq \d+ goto Finish", line):
                line = re.sub(r"geq \d+", "geq %d" % count, line)
            elif re.fullmatch(r"if %\w+% geq \d+ .+", line):
                line = re.sub(r"geq \d+", "geq 999999", line, count=1)
            loop.append(line)
        return self.header + loop + [":Removed", ":Finish", r"echo done> C:\bench\done"]

    def unbounded(self):
        """The script's loop without its counting: it tries until the file is gone."""
        return (self.header + [line for line in self.loop if "%" + self.counter + "%" not in line
                               and not line.startswith("set /a ")] + [":Removed"])


def capture_script(name):
    """The text of the script of that name (latin-1: each character one byte)."""
    with open(os.path.join(SCRIPT_DIR, name), "rb") as f:
        return f.read().decode("latin-1")


# (e): the calls of one traced run of the probe. Bare names, so that whichever
# module a program imports them from is traced.
TRACED = ("CreateProcessA", "DeleteFileW", "RemoveDirectoryW", "FindFirstFileW",
          "GetFileAttributesW", "WriteConsoleW", "WriteFile", "ExitProcess")
_STRING = re.compile(r'\w{8} L?"((?:[^"\\]|\\.)*)"')
_LOADED = re.compile(r'^\d+\.\d{3}:(\w+):\w+:trace:loaddll:\w+ Loaded L"((?:[^"\\]|\\.)*)" '
                     r'at 00400000: ')


def result_text(name, result):
    """A traced call's result in words: a search's handle as found or not."""
    if result is None:
        return ""
    if name == "FindFirstFileW":
        return " -> none" if result == 0xFFFFFFFF else " -> found"
    return " -> %d" % result


def traced_probe():
    """One run of the probe under the relay trace with time stamps (Wine's
    +timestamp: milliseconds of the tick count, one clock for all
    processes): (the environment argument, the seventh, of the probe's
    CreateProcessA of the interpreter, None when it made none; the
    interpreter's calls after the one that deleted the probe's file, up to
    its last DeleteFileW (its script's), as (ms from that deletion's call to
    theirs, name, first string argument, result, ms from the call to its
    return)). The probe's file is not held: the script's tail is that of a
    complete uninstall."""
    trace_path = os.path.join(BUILD, "probe-trace.txt")
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude",
                    "/d", ";".join(TRACED), "/f"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True, timeout=60)
    fresh_probe()
    env = dict(os.environ, WINEDEBUG="-all,+timestamp,+pid,+relay,+loaddll")
    with open(trace_path, "w") as trace:
        probe = subprocess.Popen(["wine", PROBE], stdout=subprocess.DEVNULL, stderr=trace, env=env)
        ended(probe)
        if wait_for(lambda: not os.path.exists(PROBE_FILE), 30) is None:
            sys.exit("(e) the probe's file was not deleted within 30 s")
        settle()
    subprocess.run(["wine", "reg", "delete", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude",
                    "/f"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    programs, pending, calls = {}, {}, []
    environment = None
    with open(trace_path, encoding="latin-1") as f:
        for line in f:
            if m := _LOADED.match(line):
                programs[m.group(1)] = m.group(2).rsplit("\\\\", 1)[-1].lower()
    for c in stamped_calls(trace_path):
        if c.kind == "Call":
            strings = _STRING.findall(c.text)
            if c.name == "CreateProcessA" and programs.get(c.pid) == "probe.exe" and \
                    "cmd.exe" in c.text.lower():
                environment = environment_argument(c.text)
            pending.setdefault((c.pid, c.name), []).append(
                [c.seconds, c.pid, c.name, strings[0].replace("\\\\", "\\") if strings else "",
                 None, None])
            calls.append(pending[(c.pid, c.name)][-1])
        elif pending.get((c.pid, c.name)):
            pending[(c.pid, c.name)].pop()[4:6] = c.result, c.seconds
    interpreter = [c for c in calls if programs.get(c[1]) == "cmd.exe"]
    gone = next((i for i in range(len(interpreter) - 1, -1, -1)
                 if interpreter[i][2] == "DeleteFileW" and interpreter[i][4] == 1 and
                 interpreter[i][3].lower() == PROBE.lower()), None)
    last = next((i for i in range(len(interpreter) - 1, -1, -1)
                 if interpreter[i][2] == "DeleteFileW"), None)
    if gone is None or last is None:
        return environment, []
    start = interpreter[gone][0]
    return environment, [(1000 * (c[0] - start), c[2], c[3], c[4],
                          None if c[5] is None else 1000 * (c[5] - c[0]))
                         for c in interpreter[gone + 1:last + 1]]


def main():
    os.makedirs(unix(r"C:\bench"), exist_ok=True)
    for exe in ("holder.exe", "launch.exe"):
        subprocess.run(["cp", os.path.join(BUILD, exe), unix(r"C:\bench" + "\\" + exe)], check=True)
    rows = []
    script_delay, scripts_stayed = [], []

    def after_removal(gone, script):
        removed = script_removal(gone, script)
        if removed is None:
            scripts_stayed.append(script)
        else:
            script_delay.append(removed)

    # Warm-up: one full run, so later runs meet a started server and cached DLLs.
    fresh_probe()
    before = script_files()
    ended(wine(PROBE))
    gone = wait_for(lambda: not os.path.exists(PROBE_FILE), 30)
    if gone is None:
        sys.exit("warm-up: the probe's file was not deleted within 30 s")
    after_removal(gone, note_script(before))
    settle()
    script_delay, scripts_stayed = [], []

    # (a) from the probe's exit to its file being gone.
    exit_to_gone, start_to_gone, start_to_cmd, exit_to_cmd, start_to_script = [], [], [], [], []
    started_programs = collections.Counter()
    for _ in range(REPS):
        fresh_probe()
        before = script_files()
        first_new = len(lives)
        started = time.monotonic()
        probe = wine(PROBE)
        exited = gone = interpreter = script = None
        end = started + 30
        while time.monotonic() < end and gone is None:
            now = time.monotonic()
            if exited is None and probe.poll() is not None:
                exited = now
            if interpreter is None and any(c.lower().startswith("cmd") for c in prefix_processes().values()):
                interpreter = now
            if script is None and (script := note_script(before)) is not None:
                start_to_script.append(now - started)
            if not os.path.exists(PROBE_FILE):
                gone = now
            time.sleep(0.001)
        if gone is None:
            sys.exit("(a) the probe's file was not deleted within 30 s")
        if exited is None:
            ended(probe)
            exited = gone
        exit_to_gone.append(gone - exited)
        if interpreter is not None:
            start_to_cmd.append(interpreter - started)
            exit_to_cmd.append(interpreter - exited)
        start_to_gone.append(gone - started)
        after_removal(gone, script if script is not None else note_script(before))
        settle()
        # Every process of the prefix seen since the probe's start, by its last
        # name; the probe itself and Wine's own left out.
        names = sorted(comm for _, comm in lives[first_new:]
                       if comm not in WINE_OWN + ("probe.exe",))
        started_programs[" ".join(names) or "none"] += 1
    rows.append(("(a) probe exit -> file gone", fmt(exit_to_gone), "<= 130 ms"))
    rows.append(("    probe start -> file gone", fmt(start_to_gone), ""))
    rows.append(("    probe start -> script seen", fmt(start_to_script), ""))
    rows.append(("    probe start -> cmd.exe seen", fmt(start_to_cmd), ""))
    rows.append(("    probe exit -> cmd.exe seen (<0: before)", fmt(exit_to_cmd), ""))
    rows.append(("    processes per run but the probe's and Wine's own (/proc)", "; ".join(
        "%s in %d" % (names, n) for names, n in started_programs.most_common()), ""))

    # The interpreter's own start: a script whose first line writes a file.
    first_line = []
    marker = unix(r"C:\bench\first")
    for _ in range(REPS):
        if os.path.exists(marker):
            os.remove(marker)
        started = time.monotonic()
        launch_batch([r"echo x> C:\bench\first"], "first.bat")
        done = wait_for(lambda: os.path.exists(marker), 30)
        if done is None:
            sys.exit("the first line of a launched script did not run within 30 s")
        first_line.append(done - started)
        settle()
    rows.append(("    launch -> script's first line done", fmt(first_line), ""))

    # Idle prefix: what the holder's prefix burns with no script at all.
    fresh_probe()
    holder = hold_probe()
    idle, _ = sample_cpu(HOLD_SECONDS, holder_pids())
    open(unix(RELEASE), "w").close()   # no script runs: the file just stays
    ended(holder)
    settle()
    rows.append(("    idle prefix, no script (10 s)", "%.3f cores (%s)" % (sum(idle.values()) / HOLD_SECONDS, ", ".join(
        "%s %.3f" % (c, v / HOLD_SECONDS) for c, v in sorted(idle.items(), key=lambda i: -i[1]) if v > 0.005) or "-"), ""))

    # (b) and (c): the program's script, the file held for ten seconds.
    cores, late_cores, release_to_gone, ping_periods, detail = [], [], [], [], {}
    script = None
    for _ in range(max(1, REPS // 3)):
        fresh_probe()
        holder = hold_probe()
        before = script_files()
        ended(wine(PROBE))
        script_name = note_script(before)
        # Two halves: the second shows the one-try-per-second phase alone.
        per_comm, born = sample_cpu(HOLD_SECONDS / 2, holder_pids())
        later, born_later = sample_cpu(HOLD_SECONDS / 2, holder_pids())
        if script is None and script_name is not None:
            script = Script(capture_script(script_name))   # still waiting: the script is there
        late_cores.append(sum(later.values()) / (HOLD_SECONDS / 2))
        for comm, value in later.items():
            per_comm[comm] = per_comm.get(comm, 0.0) + value
        for comm, times in born_later.items():
            born.setdefault(comm, []).extend(t + HOLD_SECONDS / 2 for t in times)
        cores.append(sum(per_comm.values()) / HOLD_SECONDS)
        for comm, value in per_comm.items():
            detail[comm] = detail.get(comm, 0.0) + value
        starts = [t for c, ts in born.items() if c.lower().startswith("ping") for t in ts]
        starts.sort()
        ping_periods += [b - a for a, b in zip(starts, starts[1:])]
        latency, gone = release_and_time()
        if latency is None:
            sys.exit("(c) the probe's file stayed after the release")
        release_to_gone.append(latency)
        ended(holder)
        after_removal(gone, script_name)
        settle()
    if script is None:
        sys.exit("(b) the script was not found in %s" % rig.SCRIPT_FOLDER)
    runs = max(1, REPS // 3)
    rows.append(("(b) script, file held 10 s", "median %.3f, max %.3f cores (n=%d)" % (
        statistics.median(cores), max(cores), len(cores)), "<= 0.1 core"))
    rows.append(("    second half of the hold only", "median %.3f cores" % statistics.median(late_cores), ""))
    rows.append(("    by process (mean s CPU per 10 s)",
                 ", ".join("%s %.2f" % (c, v / runs) for c, v in sorted(detail.items(), key=lambda i: -i[1]) if v > 0.005),
                 ""))
    rows.append(("    one try per ping: period", fmt(ping_periods), ""))
    rows.append(("(c) release -> file gone", fmt(release_to_gone), "<= 1100 ms"))

    # After the file: the script's own deletion, over (a) and (c).
    rows.append(("    file gone -> script gone", fmt(script_delay), ""))
    folder_mode = stat.filemode(os.stat(SCRIPT_DIR).st_mode)
    modes = sorted({stat.filemode(m) for m in seen_scripts.values()})
    left = sorted(script_files() & set(seen_scripts))
    rows.append(("    scripts (in %s, %s)" % (rig.SCRIPT_FOLDER, folder_mode),
                 "%d made, mode %s; %d left, %d still there %d s after the file" % (
                     len(seen_scripts), " ".join(modes) or "-", len(left), len(scripts_stayed),
                     SCRIPT_LIMIT), ""))

    # For comparison: the script's loop without its bound, started the same way.
    fresh_probe()
    holder = hold_probe()
    ended(launch_batch(script.unbounded(), "tight.bat"))
    wait_for(script_busy, 10, 0.01)
    per_comm, _ = sample_cpu(HOLD_SECONDS, holder_pids())
    tight_cores = sum(per_comm.values()) / HOLD_SECONDS
    tight_release, _ = release_and_time()
    ended(holder)
    settle()
    rows.append(("    unbounded tight loop, file held 10 s", "%.2f cores (%s)" % (tight_cores, ", ".join(
        "%s %.2f" % (c, v / HOLD_SECONDS) for c, v in sorted(per_comm.items(), key=lambda i: -i[1]) if v > 0.005)), ""))
    rows.append(("    unbounded tight loop: release -> gone",
                 "n/a" if tight_release is None else "%.0f ms" % (tight_release * 1000), ""))

    # (d) one tight iteration of the script's loop, the file held: the difference of
    # two counts, so the interpreter's start is left out.
    def loop_time(count):
        done = unix(r"C:\bench\done")
        if os.path.exists(done):
            os.remove(done)
        started = time.monotonic()
        ended(launch_batch(script.counted(count), "count%d.bat" % count))
        end = wait_for(lambda: os.path.exists(done), 120)
        if end is None:
            sys.exit("(d) the counted loop of %d tries did not end within 120 s" % count)
        wait_for(lambda: not script_busy(), 30, 0.01)
        return end - started
    fresh_probe()
    holder = hold_probe()
    iteration = []
    for _ in range(3):
        short, long_ = loop_time(100), loop_time(1100)
        iteration.append((long_ - short) / 1000)
    open(unix(RELEASE), "w").close()   # no script runs now: the file just stays
    ended(holder)
    settle()
    rows.append(("(d) one tight iteration (del+if+set+if+if)", fmt(iteration, 1e3, "ms").replace("(n=", "(runs="), ""))

    # (e) one traced run: what the interpreter is given, and the script's tail.
    environment, tail = traced_probe()
    rows.append(("(e) traced run: the interpreter's environment (CreateProcessA's 7th argument)",
                 "no interpreter started" if environment is None else
                 "a block of its own (%08x, non-null)" % environment if environment else
                 "inherited (null)", ""))
    writes = [c for c in tail if c[1] in ("WriteConsoleW", "WriteFile")]
    rows.append(("    file gone -> script's own del, the trace's clock",
                 "%.0f ms" % tail[-1][0] if tail else "n/a", ""))
    rows.append(("    console writes in that time", "%d%s" % (
        len(writes), ", %.0f ms from the first's call to the last's return, the first %.0f ms "
        "after the file" % (writes[-1][0] + (writes[-1][4] or 0) - writes[0][0], writes[0][0])
        if writes else ""), ""))
    rows.append(("    the interpreter's calls in that time", "; ".join(
        "+%.0f %s(%s)%s" % (t, name, text or "", result_text(name, result))
        for t, name, text, result, _ in tail if name not in ("WriteConsoleW", "WriteFile"))
        or "none", ""))

    width = max(len(r[0]) for r in rows)
    print("%-*s | %s | %s" % (width, "measure", "result", "target"))
    for name, value, target in rows:
        print("%-*s | %s | %s" % (width, name, value, target))

    # What the constants would have to be, from these figures. The CPU of a tight
    # try hardly depends on the machine's load, its wall time does: budget in CPU.
    t_iter = statistics.median(iteration)
    period = statistics.median(ping_periods) if ping_periods else 1.0
    c_tight = tight_cores
    c_ping = statistics.median(late_cores)
    cpu_per_try = c_tight * t_iter
    budget = 0.1 * HOLD_SECONDS
    most = int((budget - HOLD_SECONDS * c_ping) / cpu_per_try)
    print("\nthe probe's script: TIGHT_ATTEMPTS %d, LAST_ATTEMPT %d" % (script.tight, script.last))
    print("for choosing the constants: tight try %.1f ms wall, %.1f ms CPU (%.2f cores);"
          " one try per ping every %.0f ms at %.3f cores" % (t_iter * 1000, cpu_per_try * 1000,
                                                             c_tight, period * 1000, c_ping))
    print("  (b) <= 0.1 core over 10 s: tight tries * %.1f ms + 10 s * %.3f <= 1 s: TIGHT_ATTEMPTS <= %d"
          % (cpu_per_try * 1000, c_ping, most))
    print("  (a) depends on the tight phase only while the file is still held when the first"
          " try runs; here the first try came %.0f ms after the exit (the interpreter's start)"
          % (statistics.median(exit_to_gone) * 1000))
    for tight in (50, 80, 100, 120, 300):
        print("  TIGHT_ATTEMPTS %3d: tight phase %4.0f ms, (b) %.3f cores; LAST_ATTEMPT %d gives up after ~%.0f s"
              % (tight, tight * t_iter * 1000, (tight * cpu_per_try + (HOLD_SECONDS - tight * t_iter) * c_ping)
                 / HOLD_SECONDS, tight + round((60 - tight * t_iter) / period),
                 tight * t_iter + round((60 - tight * t_iter) / period) * period))

main()
