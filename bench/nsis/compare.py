"""Compares uninstall.exe with the uninstaller of a standard installer
(uninstaller.nsi, built by makensis) doing the same job, under Wine: file
size, imported DLLs, time from the confirmation to the end of the work, what
is left on disk and in the registry, and what happens while the launcher is
in use. Prints one table.

    python3 compare.py UNINSTALL_EXE NSIS_SETUP_EXE WORK_FOLDER [RUNS]

Uses the e2e rig (tests/e2e/rig.py) for prefixes, display and snapshots."""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import rig  # noqa: E402

SAMPLE = [i for i in rig.ITEMS if i != "uninstaller"]
POLL = 0.005


def imports(path):
    out = subprocess.run(["i686-w64-mingw32-objdump", "-p", path], stdout=subprocess.PIPE,
                         text=True, check=True).stdout
    return sorted({line.split(":", 1)[1].strip().upper() for line in out.splitlines()
                   if line.strip().startswith("DLL Name:")})


def press(case, caption, key, limit=rig.BOX_LIMIT):
    """Waits for a box titled caption, presses key; the time of the press.
    The standard uninstaller shows its boxes from a copy of itself, another
    process, so boxes of any process of the case are taken."""
    case.any_box().wait_box(caption, limit)
    subprocess.run(["xdotool", "key"] + rig.BUTTON_KEYS.get(key, [key]), env=case.env(),
                   check=True, timeout=rig.FOCUS_LIMIT)
    return time.monotonic()


class Contender:
    def __init__(self, name, setup):
        self.name, self.setup = name, setup

    def prepare(self, case):
        """The sample and this uninstaller in the default installation folder."""
        installed = case.install(items=SAMPLE)
        if self.setup is None:
            case.copy_file(rig.UNINSTALL_EXE, installed.uninstaller)
        else:
            setup = rig.windows_path_of(self.setup)
            subprocess.run(["wine", setup, "/S", "/D=" + installed.install_dir],
                           env=case.env(), timeout=rig.PROCESS_LIMIT, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            case.idle()
        return installed


def timed_run(contender, label, hold=False):
    """One confirmed run: (seconds from the press of Yes to the last change
    on disk, seconds to the end of the prefix's last process, prompts seen,
    the changes that are not the sample's removal, the uninstaller's path)."""
    case = rig.Case("bench-%s-%s" % (contender.name, label))
    try:
        installed = contender.prepare(case)
        uninstaller = case.unix_path(installed.uninstaller)
        before = case.snapshot()
        holder = case.hold(installed.launcher) if hold else None
        run = case.start(installed.uninstaller, relay=False)
        pressed = press(case, "Uninstall", "first")
        prompts = 0
        if hold:
            # The prompt is answered with Cancel; the standard uninstaller's
            # boxes all carry its caption.
            for caption in ("Access violation", "Uninstall"):
                try:
                    press(case, caption, "second", limit=5)
                    prompts += 1
                    break
                except AssertionError:
                    continue
        watched = [uninstaller, case.unix_path(installed.install_dir),
                   case.unix_path(installed.start_menu)]
        if hold:
            watched = [uninstaller]
        deadline = time.monotonic() + rig.IDLE_LIMIT
        while any(os.path.lexists(p) for p in watched) and time.monotonic() < deadline:
            time.sleep(POLL)
        done = time.monotonic()
        run.wait()
        if holder is not None:
            holder.release()
        case.idle()
        ended = time.monotonic()
        expected = rig.removed_items(installed, SAMPLE + ["uninstaller"]) | {
            "-" + installed.start_menu + "\\"}
        if hold:
            expected.discard("-" + installed.launcher)
        else:
            expected.add("-" + installed.install_dir + "\\")
        d = rig.diff(before, case.snapshot())
        changes = d.files() | d.keys()
        left = sorted(changes - expected)
        missed = sorted(expected - changes)
        return done - pressed, ended - pressed, prompts, left, missed
    finally:
        case.close()
        if os.environ.get("BENCH_KEEP") is None:
            subprocess.run(["rm", "-rf", case.dir])


def main():
    exe, setup, work = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    rig.configure(exe, work)
    contenders = [Contender("uninstall.exe", None), Contender("nsis", os.path.abspath(setup))]
    rows = {}
    for c in contenders:
        # The size and imports of the uninstaller as installed.
        case = rig.Case("bench-%s-file" % c.name)
        installed = c.prepare(case)
        path = case.unix_path(installed.uninstaller)
        size, dlls = os.path.getsize(path), imports(path)
        case.close()
        subprocess.run(["rm", "-rf", case.dir])
        times = [timed_run(c, "run%d" % n) for n in range(runs)]
        held = timed_run(c, "held", hold=True)
        rows[c.name] = (size, dlls, times, held)

    def cell(values):
        return "%.3f (%.3f-%.3f)" % (statistics.median(values), min(values), max(values))

    print("\n%-34s | %-34s | %-34s" % ("", *rows))
    print("-" * 108)
    lines = [
        ("file size, bytes", lambda r: str(r[0])),
        ("imported DLLs", lambda r: " ".join(d.replace(".DLL", "") for d in r[1])),
        ("Yes to work done, s (median, %d)" % runs, lambda r: cell([t[0] for t in r[2]])),
        ("Yes to last process ended, s", lambda r: cell([t[1] for t in r[2]])),
        ("left behind after a run", lambda r: "; ".join(r[2][0][3]) or "nothing"),
        ("product items not removed", lambda r: "; ".join(r[2][0][4]) or "nothing"),
        ("launcher in use: prompts", lambda r: str(r[3][2])),
        ("launcher in use, Cancel: left", lambda r: "; ".join(r[3][3]) or "nothing"),
        ("  and not removed, but the launcher", lambda r: "; ".join(r[3][4]) or "nothing"),
    ]
    for title, get in lines:
        print("%-34s | %-34s | %-34s" % (title, *(get(rows[n]) for n in rows)))


if __name__ == "__main__":
    main()
