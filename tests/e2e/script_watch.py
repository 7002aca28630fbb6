"""Where an elevated uninstaller (every Wine process is one) writes its
removal script, and a watch on that folder for one run (ScriptWatch): each
script made there, its unix mode and text, its deletion, anything else that
changes there, what is left at the end; and every change in other folders."""

import ctypes
import os
import re
import select
import struct
import threading
import time

from config import BOX_LIMIT

# The script is a file of its own, made directly in the Windows folder's
# Temp: "Tessavine-", 32 lowercase hex digits (one draw of 16 random bytes)
# and ".bat".
SCRIPT_FOLDER = "C:\\windows\\Temp"
SCRIPT_NAME_PATTERN = re.compile(r"Tessavine-[0-9a-f]{32}\.bat")

IN_CLOSE_WRITE, IN_MOVED_FROM, IN_MOVED_TO = 0x8, 0x40, 0x80
IN_CREATE, IN_DELETE, IN_ISDIR = 0x100, 0x200, 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def folder_entries(case, windows_path):
    """Every file and folder below windows_path in case's prefix, as Windows
    paths (folders with a trailing backslash); empty when it is no folder."""
    top = case.unix_path(windows_path)
    entries = set()
    for root, dirs, names in os.walk(top):
        relative = os.path.relpath(root, top)
        base = windows_path if relative == "." else (
            windows_path + "\\" + relative.replace("/", "\\"))
        entries |= {base + "\\" + d + "\\" for d in dirs} | {base + "\\" + n for n in names}
    return entries


class ScriptWatch:
    """Watches SCRIPT_FOLDER of case, from now until stop(), with inotify.

    events: (seconds since start, "+" or "-", name) of every file of a
    script's name made in it or deleted from it; modes: {name: unix st_mode
    at its making, None when it was gone before it could be seen}; texts:
    {name: bytes}, once stopped, kept through a hard link in the case's
    folder, named tag.name, made as the file appears (the script deletes
    itself; each watch of a case needs a tag of its own); others: (seconds,
    inotify mask, Windows path) of every other change there (a folder,
    another name, a rename); elsewhere: the same of every change in the
    folders elsewhere. A SCRIPT_FOLDER that is no folder is not watched.
    before: folder_entries() of SCRIPT_FOLDER at the start, for left()."""

    def __init__(self, case, elsewhere=(), tag="watch"):
        self.case = case
        self.tag = tag
        self.events = []
        self.modes = {}
        self.texts = {}
        self.others = []
        self.elsewhere = []
        self._links = {}
        self._watches = {}
        self.start = time.monotonic()
        self.before = folder_entries(case, SCRIPT_FOLDER)
        self.fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if os.path.isdir(case.unix_path(SCRIPT_FOLDER)):
            self._watch(SCRIPT_FOLDER, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)
        for path in elsewhere:
            self._watch(path, IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM |
                        IN_MOVED_TO)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _watch(self, windows_path, mask):
        unix_path = self.case.unix_path(windows_path)
        wd = _libc.inotify_add_watch(self.fd, os.fsencode(unix_path), mask)
        if wd < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + unix_path)
        self._watches[wd] = windows_path

    def _script_made(self, name, when):
        self.events.append((when, "+", name))
        if name in self._links:
            return
        # The link keeps the file's inode, and so its mode and its last text,
        # once the script has deleted itself.
        link = os.path.join(self.case.dir, "%s.%s" % (self.tag, name))
        try:
            os.link(self.case.unix_path(SCRIPT_FOLDER + "\\" + name), link)
            self._links[name] = link
            self.modes[name] = os.stat(link).st_mode
        except OSError:
            self._links[name] = None
            self.modes[name] = None

    def _loop(self):
        while not self.stopping.is_set():
            if not select.select([self.fd], [], [], 0.05)[0]:
                continue
            data = os.read(self.fd, 65536)
            i = 0
            while i < len(data):
                wd, mask, _, length = struct.unpack_from("iIII", data, i)
                name = os.fsdecode(data[i + 16:i + 16 + length].rstrip(b"\0"))
                i += 16 + length
                when = time.monotonic() - self.start
                where = self._watches.get(wd)
                if where is None or not mask & (IN_CREATE | IN_DELETE | IN_CLOSE_WRITE |
                                                IN_MOVED_FROM | IN_MOVED_TO):
                    continue
                if where != SCRIPT_FOLDER:
                    self.elsewhere.append((when, mask, where + "\\" + name))
                elif mask & IN_ISDIR or not SCRIPT_NAME_PATTERN.fullmatch(name) or \
                        not mask & (IN_CREATE | IN_DELETE):
                    self.others.append((when, mask, where + "\\" + name))
                elif mask & IN_CREATE:
                    self._script_made(name, when)
                else:
                    self.events.append((when, "-", name))

    def stop(self):
        """Ends the watch (again: nothing) and reads the texts kept."""
        if self.fd >= 0:
            self.stopping.set()
            self.thread.join(5)
            os.close(self.fd)
            self.fd = -1
            for name, link in self._links.items():
                if link is not None:
                    with open(link, "rb") as f:
                        self.texts[name] = f.read()

    def names(self):
        """The names of the scripts made, in the order they were made."""
        return [name for _, sign, name in self.events if sign == "+"]

    @property
    def script(self):
        """The Windows path of the first script made, or None."""
        names = self.names()
        return SCRIPT_FOLDER + "\\" + names[0] if names else None

    @property
    def text(self):
        """The first script's text as written, once stopped (None: not seen)."""
        names = self.names()
        return self.texts.get(names[0]) if names else None

    @property
    def mode(self):
        """The first script's unix mode as made (None: not seen)."""
        names = self.names()
        return self.modes.get(names[0]) if names else None

    def wait_script(self, limit=BOX_LIMIT):
        """The first script's Windows path, once seen made."""
        deadline = time.monotonic() + limit
        while self.script is None:
            if time.monotonic() > deadline:
                raise AssertionError("no script made in %s within %d s" % (SCRIPT_FOLDER, limit))
            time.sleep(0.02)
        return self.script

    def left(self):
        """What is in SCRIPT_FOLDER now and was not at the start, sorted."""
        return sorted(folder_entries(self.case, SCRIPT_FOLDER) - self.before)
