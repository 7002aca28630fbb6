"""Shows one whole uninstall by the real uninstall.exe under Wine.

    python3 demo.py UNINSTALL_EXE WORK_FOLDER

Installs the product's sample into a throwaway prefix under WORK_FOLDER,
runs the uninstaller on a virtual display and answers Yes, answers its
success message, prints every item before and after (the removal script
too, a file of its own in C:\\windows\\Temp, and what became of it), and
keeps screenshots of the confirmation and of the success message. Exit
code 0 when the uninstall completed, 1 when it did not, 2 when the
demonstration itself could not run.
"""

import os
import shutil
import signal
import stat
import sys
import time

import rig
from script_watch import IN_CREATE, IN_DELETE, IN_ISDIR
from test_selfremove import COMMON_START_MENU


def items(installed):
    """(label, kind, Windows path or key) of every item the demo follows."""
    return [
        ("uninstall entry (HKLM)", "key", rig.UNINSTALL_KEY),
        ("settings key (HKCU)", "key", rig.SETTINGS_KEY),
        ("desktop shortcut", "file", installed.desktop),
        ("Start-menu shortcut", "file", installed.start_menu_product),
        ("Start-menu uninstall shortcut", "file", installed.start_menu_uninstall),
        ("quick-launch shortcut", "file", installed.quick_launch),
        ("launcher Starter.exe", "file", installed.launcher),
        ("uninstall.exe", "file", installed.uninstaller),
        ("installation folder", "folder", installed.install_dir),
        ("per-user Start-menu folder", "folder", installed.start_menu),
        ("all-users Start-menu folder", "folder", COMMON_START_MENU),
        ("removal script (%s\\Tessavine-....bat)" % rig.SCRIPT_FOLDER, "script", None),
    ]


def state(case, snapshot, kind, what, watch=None):
    """present or gone; the removal script is absent before the run, and gone
    after it only when it was made and deleted again."""
    if kind == "key":
        return "present" if what in snapshot.keys else "gone"
    if kind == "script":
        if watch is None or watch.script is None:
            return "absent"
        if case.exists(watch.script):
            return "present"
        return "gone" if [sign for _, sign, _ in watch.events] == ["+", "-"] else "absent"
    return "present" if case.exists(what) else "gone"


def change(mask):
    """What an inotify event's mask says was done, and to a folder or a file."""
    done = "made" if mask & IN_CREATE else "deleted" if mask & IN_DELETE else "renamed"
    return done + (" folder" if mask & IN_ISDIR else "")


def programs(run):
    """The processes below the uninstaller, as Windows would start them, in
    the order they were made."""
    root, _ = rig.trace_processes(run.trace_path, run.program)
    found, todo = [], rig.started_programs(root) if root else []
    while todo:
        process = todo.pop(0)
        found.append(process)
        todo += rig.started_programs(process)
    return sorted(found, key=lambda p: p.line)


def demonstrate(out):
    print("uninstall.exe: %s (%d bytes)" % (rig.UNINSTALL_EXE, os.path.getsize(rig.UNINSTALL_EXE)))
    case = rig.Case("demo")
    try:
        installed = case.install()
        case.make_folder(COMMON_START_MENU)
        before = case.snapshot("before")
        followed = items(installed)
        was = [state(case, before, kind, what) for _, kind, what in followed]
        success = os.path.join(out, "success.png")
        busy = False
        # The removal script's folder is watched from before the start.
        run = case.start(installed.uninstaller)
        watch = run.watch
        started = watch.start
        try:
            run.answer("Uninstall", "y", shot=True)
            # The uninstaller shows its message once the product is gone,
            # and starts the removal script once it is answered.
            try:
                case.answer_message(run, shot=success)
                answered = True
            except AssertionError:
                answered = False
            try:
                run.wait()
                ran = time.monotonic()
                case.idle()
            except AssertionError as error:
                # Still running, the removal script still looping, or a box
                # nobody expected: end it all, so that the table shows what
                # was left.
                ran = time.monotonic()
                busy = str(error)
                case.close()
        finally:
            watch.stop()
        after = case.snapshot("after")
        confirmation = os.path.join(out, "confirmation.png")
        shutil.copyfile(os.path.join(case.dir, "box-1.png"), confirmation)
        shown = (answered and not busy and
                 run.boxes() == [([0] + rig.CONFIRMATION, 6), ([0] + rig.SUCCESS, 1)])
        left = rig.prefix_pids(case.prefix)

        rows = [(label, old, state(case, after, kind, what, watch))
                for (label, kind, what), old in zip(followed, was)]
        width = max(len(r[0]) for r in rows)
        print("\n%-*s  %-8s  %s" % (width, "item", "before", "after"))
        print("%s  %s  %s" % ("-" * width, "-" * 8, "-" * 8))
        for label, was, now in rows:
            print("%-*s  %-8s  %s" % (width, label, was, now))
        # What became of the removal script: made when, with which mode
        # (nothing for others), deleted when (by its own last line).
        times = ["%s %.2f s" % ("made" if sign == "+" else "deleted", when)
                 for when, sign, _ in watch.events]
        print("\nremoval script: %s" % (watch.script or "never made"))
        if watch.script:
            print("  %s; mode %s; %s" % (
                ", ".join(times), stat.filemode(watch.mode) if watch.mode else "not seen",
                "still there" if case.exists(watch.script) else "gone"))
        if watch.others:
            print("  other changes in %s: %s" % (rig.SCRIPT_FOLDER, "; ".join(
                "%s %s at %.2f s" % (change(mask), path, when)
                for when, mask, path in watch.others)))

        difference = rig.diff(before, after)
        expected = rig.full_removal(installed) | {"-" + COMMON_START_MENU + "\\"}
        others = sorted((difference.files() | difference.keys()) - expected)
        missing = sorted(expected - (difference.files() | difference.keys()))
        deleted = [t for t, sign, _ in watch.events if sign == "-"]
        print("\nexit code %s; from the start of uninstall.exe: it ended after %.2f s, "
              "its removal script deleted itself %s" % (
                  run.exit_code, ran - started,
                  "after %.2f s" % deleted[0] if deleted else "never"))
        print("boxes: %s" % "; ".join('"%s" (caption "%s", style %#x) answered %d' % (
            args[1], args[2], args[3], result) for args, result in run.boxes()))
        print("programs started (Wine's own left out): %s" % (
            ", ".join(p.image for p in programs(run)) or "none"))
        print("other changes: %s" % (", ".join(others) or "none"))
        print("screenshots: %s\n             %s" % (confirmation, success if shown else
                                                  "(no success message)"))
        complete = (not busy and run.exit_code == 0 and not missing and not others and shown and
                    not left and not watch.others and not watch.left() and
                    all(now == "gone" for _, _, now in rows))
        if missing:
            print("not removed: %s" % ", ".join(missing))
        if busy:
            print("the run was ended: %s" % busy)
        if left:
            print("processes still running: %s" % left)
        print("\nuninstall %s" % ("COMPLETE" if complete else "NOT COMPLETE"))
        return 0 if complete else 1
    finally:
        # The display ends at exit (the rig registers that when it starts it).
        case.close()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: %s UNINSTALL_EXE WORK_FOLDER" % sys.argv[0])
    rig.configure(sys.argv[1], sys.argv[2])
    # ^C too ends the prefix and the display: sys.exit runs the finally
    # clauses and the exit handlers.
    signal.signal(signal.SIGINT, lambda n, _: sys.exit(128 + n))
    try:
        return demonstrate(rig.WORK)
    except Exception as error:   # a wait that timed out, a tool that failed
        print("demonstration failed: %s" % error, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
