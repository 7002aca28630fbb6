"""Writes what security monitoring would log of a Wine run: Sysmon-shaped
events as JSON lines, from the run's trace, for sigma_eval.py.

    python3 events.py TRACE [--prefix PREFIX] [--file WINDOWS_PATH=UNIX_PATH ...]
                      [--existing LIST] [--command-line TEXT] [--current-directory DIR]
                      [--user USER] [--out EVENTS.jsonl]

TRACE is the stderr of the run's first program under WINEDEBUG=DEBUG_CHANNELS
with RelayInclude set to RELAY_INCLUDE (both below); every process of the
prefix writes to it. PREFIX is the prefix, where the started programs' files
are read for their version resource and subsystem; --file names a file the run
deleted (the uninstaller) by a copy of it. LIST holds the Windows paths of the
files that existed before the run, one a line, so that a file opened with
CREATE_ALWAYS or OPEN_ALWAYS counts as new only when it was not there. The
first program's command line and current folder, which the trace does not
show, default to its path quoted and its own folder.

What Wine adds is not logged: its prefix start-up (wineboot.exe and what it
starts), its desktop process (explorer.exe /desktop), its console host
(conhost.exe --server; Windows' own is logged in its place for each console
program a GUI program starts) and start.exe (on Windows "start" is part of the
interpreter: the program it starts is logged as the interpreter's child, with
the command line the interpreter's line gave it). Wine's builtin programs carry
no version resource of Windows', so those of the system programs are taken
from a table of Windows' values.
"""

import argparse
import getpass
import json
import os
import re
import struct
import sys

# The calls whose arguments and results the events are made from; bare names,
# so that whichever module a program imports them from is traced.
RELAY_FUNCTIONS = [
    "CreateProcessA", "CreateProcessW", "CreateProcessAsUserA", "CreateProcessAsUserW",
    "SetCurrentDirectoryA", "SetCurrentDirectoryW",
    "CreateFileA", "CreateFileW", "CopyFileA", "CopyFileW", "CopyFileExA", "CopyFileExW",
    "GetTempFileNameA", "GetTempFileNameW", "DeleteFileA", "DeleteFileW",
    # Every registry deletion ends in one of these, whichever call a program made.
    "NtDeleteKey", "NtDeleteValueKey",
]
RELAY_INCLUDE = ";".join(RELAY_FUNCTIONS)
# process: each start with its image, command line and the new pid; reg: the
# name of every key a handle opens, so that a deletion by handle has its path;
# loaddll: the first program's image.
DEBUG_CHANNELS = "+pid,+relay,+process,+reg,+loaddll"

EXPLORER = ("C:\\Windows\\explorer.exe", "C:\\Windows\\Explorer.EXE")
WINDOWS_CONHOST = "C:\\Windows\\System32\\conhost.exe"
WINDOWS_CONHOST_COMMAND = "\\??\\C:\\Windows\\system32\\conhost.exe 0xffffffff -ForceV1"
# OriginalFileName and FileDescription of Windows' own programs, which Wine's
# builtin stand-ins lack (or carry Wine's): what Sysmon reads from Windows' files.
WINDOWS_VERSIONS = {
    "cmd.exe": ("Cmd.Exe", "Windows Command Processor"),
    "ping.exe": ("ping.exe", "TCP/IP Ping Command"),
    "wscript.exe": ("wscript.exe", "Microsoft \u00ae Windows Based Script Host"),
    "cscript.exe": ("cscript.exe", "Microsoft \u00ae Console Based Script Host"),
    "conhost.exe": ("CONHOST.EXE", "Console Window Host"),
}
# Wine's own programs, dropped with everything they start.
WINE_ONLY = ("wineboot.exe", "winemenubuilder.exe", "conhost.exe")
DETACHED_PROCESS = 0x8
CONSOLE_SUBSYSTEM = 3
CREATING = {1: "CREATE_NEW", 2: "CREATE_ALWAYS", 4: "OPEN_ALWAYS"}
INVALID_HANDLE = 0xFFFFFFFF
# The ANSI code page of the rig's prefixes (LANG C.UTF-8: Wine's en-US, 1252),
# of every program whose manifest does not ask for UTF-8.
SYSTEM_CODE_PAGE = "cp1252"

_PREFIX = r"^(?:\d+\.\d{3}:)?(\w{4}):(\w{4}):"
_CALL = re.compile(_PREFIX + r"Call (\w+)\.(\w+)\((.*)\) ret=(\w{8})$")
_RET = re.compile(_PREFIX + r"Ret  (\w+)\.(\w+)\(\) retval=(\w{8}) ret=(\w{8})$")
_ARG = re.compile(r'\w{8} (L?)"((?:[^"\\]|\\.)*)"(\.\.\.)?|(\w{8})')
_STARTING = re.compile(_PREFIX + r'trace:process:NtCreateUserProcess L"(?:[^"\\]|\\.)*" '
                       r'image (L"(?:[^"\\]|\\.)*"(?:\.\.\.)?) cmdline (L"(?:[^"\\]|\\.)*"(?:\.\.\.)?) ')
_STARTED = re.compile(_PREFIX + r'trace:process:NtCreateUserProcess L"(?:[^"\\]|\\.)*" '
                      r'pid (\w+) tid \w+ ')
_LOADED = re.compile(_PREFIX + r'trace:loaddll:\w+ Loaded (L"(?:[^"\\]|\\.)*") at 00400000: ')
_KEY_OPEN = re.compile(_PREFIX + r'trace:reg:(NtOpenKeyEx|NtCreateKey) \(([^,]*),'
                       r'(L"(?:[^"\\]|\\.)*"|\(null\)|<null>)')
_KEY_OPENED = re.compile(_PREFIX + r"trace:reg:(NtOpenKeyEx|NtCreateKey) <- (\S+)$")
_KEY_DELETE = re.compile(_PREFIX + r"trace:reg:NtDeleteKey \(([^)]*)\)")
_VALUE_DELETE = re.compile(_PREFIX + r'trace:reg:NtDeleteValueKey \(([^,]*),'
                           r'(L"(?:[^"\\]|\\.)*"|\(null\))\)')
TRUNCATED = "\u2026"


class Narrow(str):
    """A narrow string of the trace, one character per byte (latin-1): the
    bytes a program passed to an A function, in its ANSI code page, which
    text() decodes."""


def decode(text):
    """A string as Wine's debug output quotes it (L"..." or "..."): C escapes,
    \\xHH one byte of a narrow string, \\HHHH one UTF-16 unit of a wide one
    (a surrogate pair one character); a string the trace cut short ends in
    TRUNCATED. A narrow string comes back as a Narrow."""
    cut = text.endswith("...")
    if cut:
        text = text[:-3]
    wide = text.startswith("L")
    body = text[2:-1] if wide else text[1:-1]
    pattern = r"\\([0-9a-fA-F]{4})" if wide else r"\\x([0-9a-fA-F]{2})"
    simple = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}
    out = re.sub(pattern + r"|\\(.)", lambda m: chr(int(m.group(1), 16)) if m.group(1)
                 else simple.get(m.group(2), m.group(2)), body)
    if wide:
        # A lone surrogate stays one, as Windows keeps it in a name.
        return out.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass") + \
            (TRUNCATED if cut else "")
    return Narrow(out + (TRUNCATED if cut else ""))


def text(string, codec):
    """A string of the trace as the program meant it: a Narrow's bytes read
    in the code page codec (one that does not decode is kept byte for byte,
    as latin-1), anything else as it is."""
    if not isinstance(string, Narrow):
        return string
    cut = string.endswith(TRUNCATED)
    raw = (string[:-1] if cut else string).encode("latin-1")
    try:
        out = raw.decode(codec)
    except UnicodeDecodeError:
        out = raw.decode("latin-1")
    return out + (TRUNCATED if cut else "")


def relay_args(text):
    """The arguments of a relay Call line: strings decoded, the rest as ints."""
    args = []
    for wide, string, cut, number in _ARG.findall(text):
        if number:
            args.append(int(number, 16))
        else:
            args.append(decode(('L"' if wide else '"') + string + '"' + ("..." if cut else "")))
    return args


def handle_of(text):
    """A handle as +reg prints it (0x94, (nil)) or as relay does (00000094)."""
    text = text.strip()
    if text in ("(nil)", "0", ""):
        return 0
    return int(text, 16)


# --------------------------------------------------------------------------
# The programs' files: version resource and subsystem


def _rva_to_offset(sections, rva):
    for virtual, size, raw, raw_size in sections:
        if virtual <= rva < virtual + max(size, raw_size):
            return raw + rva - virtual
    return None


def _version_strings(data, offset):
    """{name: value} of the first string table of a VS_VERSIONINFO."""
    strings = {}

    def node(at):
        size, value_length, kind = struct.unpack_from("<HHH", data, at)
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0" and key_end < at + size:
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le", "replace")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        children, child = [], (value_at + value_size + 3) & ~3
        while child < at + size:
            child_size = struct.unpack_from("<H", data, child)[0]
            if child_size == 0:
                break
            children.append(child)
            child = (child + child_size + 3) & ~3
        return key, data[value_at:value_at + value_size], children

    _, _, children = node(offset)
    for child in children:
        key, _, tables = node(child)
        if key != "StringFileInfo" or not tables:
            continue
        for entry in node(tables[0])[2]:
            name, value, _ = node(entry)
            strings[name] = value.decode("utf-16-le", "replace").split("\0", 1)[0]
        break
    return strings


def read_image(path):
    """(subsystem, {version string: value}, Wine's builtin, manifest bytes) of
    a PE file; (None, {}, False, b"") when it cannot be read."""
    try:
        with open(path, "rb") as f:
            data = f.read()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            return None, {}, False
        sections_count = struct.unpack_from("<H", data, pe + 6)[0]
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
        sections = []
        for n in range(sections_count):
            at = optional + optional_size + 40 * n
            size, virtual, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
            sections.append((virtual, size, raw, raw_size))
        builtin = data[0x40:0x50] == b"Wine builtin DLL"
        strings, manifest = {}, b""
        base = _rva_to_offset(sections, resource_rva) if resource_rva else None
        if base is not None:
            version = _resource(data, sections, base, RT_VERSION)
            strings = {} if version is None else _version_strings(data, version)
            manifest = _resource_bytes(data, sections, base, RT_MANIFEST)
        return subsystem, strings, builtin, manifest
    except (OSError, struct.error, IndexError, UnicodeDecodeError):
        return None, {}, False, b""


RT_VERSION, RT_MANIFEST = 16, 24
_UTF8_PAGE = re.compile(rb"<(?:\w+:)?activeCodePage\b[^>]*>\s*UTF-8\s*<", re.I)


def ansi_code_page(manifest):
    """The ANSI code page a program's manifest gives it: "utf-8" for an
    activeCodePage of UTF-8 (Windows 10 1903 and later, Wine 8), else None
    (the system's)."""
    return "utf-8" if _UTF8_PAGE.search(manifest) else None


def _resource_bytes(data, sections, base, kind):
    """The data of the first resource of that type (its first name, its
    first language), b"" when there is none."""
    offset = _resource(data, sections, base, kind, with_size=True)
    if offset is None:
        return b""
    offset, size = offset
    return data[offset:offset + size]


def _resource(data, sections, base, kind, with_size=False):
    """The file offset of the first resource of that type in the resource
    tree at base (its first name, its first language); with with_size,
    (offset, size); None when there is none."""
    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for n in range(named + numbered):
            ident, target = struct.unpack_from("<II", data, directory + 16 + 8 * n)
            yield ident, target

    target = next((t for i, t in entries(base) if i == kind), None)
    for _ in range(2):                      # the name, then the language
        if target is None or not target & 0x80000000:
            return None
        target = next((t for _, t in entries(base + (target & 0x7FFFFFFF))), None)
    if target is None or target & 0x80000000:
        return None
    rva, size = struct.unpack_from("<II", data, base + target)
    offset = _rva_to_offset(sections, rva)
    if offset is None:
        return None
    return (offset, size) if with_size else offset


class Files:
    """Finds the unix file of a Windows path: a copy named by --file first,
    else the prefix's drive, each name matched without regard to case, as
    Wine does."""

    def __init__(self, prefix, copies):
        self.prefix = prefix
        self.copies = {k.lower(): v for k, v in copies.items()}
        self.cache = {}
        self.files = {}

    def unix(self, windows_path):
        if windows_path.lower() in self.copies:
            return self.copies[windows_path.lower()]
        if not self.prefix or windows_path[1:3] != ":\\":
            return None
        path = os.path.join(self.prefix, "dosdevices", windows_path[0].lower() + ":")
        for part in [p for p in windows_path[3:].split("\\") if p]:
            try:
                part = next((n for n in os.listdir(path) if n.lower() == part.lower()), part)
            except OSError:
                pass
            path = os.path.join(path, part)
        return path

    def _read(self, windows_path):
        """read_image of a program's file, read once."""
        key = windows_path.lower()
        if key not in self.files:
            unix = self.unix(windows_path)
            self.files[key] = read_image(unix) if unix else (None, {}, False, b"")
        return self.files[key]

    def image(self, windows_path):
        """(subsystem, OriginalFileName, Description) of a program; "-" for a
        value its file does not give, as Sysmon writes it."""
        key = windows_path.lower()
        if key not in self.cache:
            subsystem, strings, builtin, _ = self._read(windows_path)
            name = windows_path.rsplit("\\", 1)[-1].lower()
            if builtin and name in WINDOWS_VERSIONS:
                original, description = WINDOWS_VERSIONS[name]
            else:
                if builtin:
                    sys.stderr.write("events: no Windows version values for Wine's %s; its own "
                                     "taken\n" % windows_path)
                original = strings.get("OriginalFilename") or "-"
                description = strings.get("FileDescription") or "-"
            self.cache[key] = (subsystem, original, description)
        return self.cache[key]

    def code_page(self, windows_path):
        """The codec of a program's ANSI code page, in which its A calls
        pass their strings: UTF-8 where its manifest asks for it, else the
        system's; the system's for an unknown program."""
        if not windows_path:
            return SYSTEM_CODE_PAGE
        return ansi_code_page(self._read(windows_path)[3]) or SYSTEM_CODE_PAGE


# --------------------------------------------------------------------------
# Paths


def clean_path(path):
    """A Windows path as a program named it, without Wine's doubled
    separators and the \\\\?\\ or \\??\\ prefix."""
    for prefix in ("\\\\?\\", "\\??\\"):
        if path.startswith(prefix) and path[len(prefix) + 1:len(prefix) + 2] == ":":
            path = path[len(prefix):]
    head = "\\\\" if path.startswith("\\\\") else ""
    return head + re.sub(r"\\{2,}", "\\\\", path[len(head):])


def absolute(path, current):
    """path made absolute against the current folder current (C:\\...\\)."""
    path = clean_path(path)
    if re.match(r"^[A-Za-z]:\\", path) or path.startswith("\\\\"):
        return path
    if re.match(r"^[A-Za-z]:", path):      # another drive's current folder: its root
        return path[:2] + "\\" + path[2:]
    if path.startswith("\\"):
        return current[:2] + path
    return current.rstrip("\\") + "\\" + path


_DEVICE = re.compile(r"^(con|prn|aux|nul|com[1-9]|lpt[1-9]|conin\$|conout\$)(\..*)?$", re.I)


def is_file(path):
    """Whether a CreateFile name is a file on a disk (not a device or pipe)."""
    if path.startswith("\\\\.\\") or path.lower().startswith("\\\\?\\pipe\\"):
        return False
    return not _DEVICE.match(path.rsplit("\\", 1)[-1].rsplit(":", 1)[-1])


def with_separator(folder):
    return folder if folder.endswith("\\") else folder + "\\"


def sysmon_key(nt_path):
    """A registry path as Sysmon writes it: HKLM\\SOFTWARE\\..., HKU\\<SID>\\SOFTWARE\\...
    (the hives' top keys in Windows' spelling)."""
    parts = nt_path.strip("\\").split("\\")
    if len(parts) >= 2 and parts[0].lower() == "registry":
        root = parts[1].lower()
        rest = parts[2:]
        if root == "machine":
            if rest:
                rest[0] = rest[0].upper()
            return "\\".join(["HKLM"] + rest)
        if root == "user":
            if len(rest) >= 2 and rest[1].lower() == "software":
                rest[1] = "SOFTWARE"
            return "\\".join(["HKU"] + rest)
    return nt_path


# --------------------------------------------------------------------------
# The start.exe fold


_START_SWITCHES_WITH_VALUE = ("/d", "/node", "/affinity")


def started_by_start(start_command_line):
    """The command line that the interpreter's "start" line gave its program,
    from Wine's start.exe command line: start.exe's own path and start's
    options (the title, which Wine's interpreter passes as "\\"title\\"",
    and the switches) taken off, the rest as the line had it. The carets that
    escaped characters for the first interpreter are already gone: its
    parser removed them before it ran start, as Windows' does."""
    text = start_command_line
    m = re.match(r'\s*("[^"]*"|\S+)', text)
    position = m.end() if m else 0
    titled = False
    while True:
        while position < len(text) and text[position] in " \t":
            position += 1
        rest = text[position:]
        # Only the first quoted word is the title; a later one names the program.
        title = None if titled else re.match(r'"\\"(?:[^\\]|\\[^"])*\\""|"[^"]*"', rest)
        if title:
            position += title.end()
            titled = True
            continue
        switch = re.match(r"/[^\s/]*", rest)
        if not switch:
            return rest
        position += switch.end()
        if switch.group(0).lower() in _START_SWITCHES_WITH_VALUE:
            while position < len(text) and text[position] in " \t":
                position += 1
            value = re.match(r'"[^"]*"|[^\s/]+', text[position:])
            position += value.end() if value else 0


# --------------------------------------------------------------------------
# The trace


class Process:
    def __init__(self, pid, image, command_line, creator, seq, current, flags):
        self.pid, self.image, self.command_line = pid, image, command_line
        self.creator, self.seq, self.current, self.flags = creator, seq, current, flags
        self.started_in = current      # the folder it started in; current follows it
        self.parent = creator          # as Windows would have it (start.exe folded)
        self.wine_only = False
        self.folded = False
        self.console_host = None       # (pid, seq) of the Wine console host it started


class Trace:
    """Reads a trace into processes and their file and registry operations."""

    def __init__(self, path, current_directory=None, code_page=None):
        self.processes = {}            # pid -> Process, latest by that pid
        # image -> the codec of its A calls' strings (Files.code_page)
        self.code_page = code_page or (lambda image: SYSTEM_CODE_PAGE)
        self.order = []                # every Process, in the order they started
        self.operations = []           # (seq, pid, kind, path)
        self.root = None
        self.root_current = current_directory
        self.warnings = []
        self._read(path)

    def _texts(self, pid, args):
        """The arguments of a call of pid, narrow strings read in its code page."""
        process = self.processes.get(pid)
        codec = self.code_page(process.image if process else None)
        return [text(a, codec) for a in args]

    def _current(self, pid):
        process = self.processes.get(pid)
        return process.current if process else (self.root_current or "C:\\")

    def _read(self, path):
        calls = {}                     # (pid, tid) -> [(name, args, seq)]
        starting = {}                  # (pid, tid) -> (image, command line, seq)
        keys = {}                      # (pid, handle) -> NT path
        opening = {}                   # (pid, tid) -> NT path being opened
        deleting = {}                  # (pid, tid) -> (kind, NT path or None, seq)
        first_pid = None
        with open(path, encoding="latin-1") as f:
            for seq, line in enumerate(f, 1):
                line = line.rstrip("\n")
                m = re.match(_PREFIX, line)
                if not m:
                    continue
                pid, tid = int(m.group(1), 16), m.group(2)
                thread = (pid, tid)
                if first_pid is None:
                    # The run's first program writes the trace's first line.
                    first_pid = pid
                    self.root = Process(pid, None, None, None, 0,
                                        with_separator(self.root_current or "C:\\"), 0)
                    self.processes[pid] = self.root
                    self.order.append(self.root)
                if (c := _CALL.match(line)):
                    calls.setdefault(thread, []).append((c.group(4), relay_args(c.group(5)), seq))
                elif (r := _RET.match(line)):
                    pending = calls.get(thread, [])
                    index = next((i for i in range(len(pending) - 1, -1, -1)
                                  if pending[i][0] == r.group(4)), None)
                    if index is None:
                        continue
                    name, args, call_seq = pending.pop(index)
                    self._returned(pid, thread, name, args, int(r.group(5), 16), call_seq,
                                   deleting)
                elif (s := _STARTING.match(line)):
                    starting[thread] = (decode(s.group(3)), decode(s.group(4)), seq)
                elif (s := _STARTED.match(line)):
                    if thread in starting:
                        self._started(pid, int(s.group(3), 16), starting.pop(thread),
                                      calls.get(thread, []))
                elif (l := _LOADED.match(line)):
                    if pid == first_pid and self.root.image is None:
                        self.root.image = clean_path(decode(l.group(3)))
                        if not self.root_current:
                            self.root.current = self.root.started_in = with_separator(
                                self.root.image.rsplit("\\", 1)[0])
                elif (k := _KEY_OPEN.match(line)):
                    root, name = handle_of(k.group(4)), k.group(5)
                    name = decode(name) if name.startswith("L") else ""
                    base = "" if root == 0 else keys.get((pid, root))
                    opening[thread] = (None if base is None else
                                       (base + "\\" + name if name and base else base or name))
                elif (k := _KEY_OPENED.match(line)):
                    handle = handle_of(k.group(4))
                    if handle and opening.get(thread) is not None:
                        keys[(pid, handle)] = opening[thread]
                    opening.pop(thread, None)
                elif (k := _KEY_DELETE.match(line)):
                    self._deleting(deleting, thread, "DeleteKey",
                                   keys.get((pid, handle_of(k.group(3)))), seq)
                elif (k := _VALUE_DELETE.match(line)):
                    base = keys.get((pid, handle_of(k.group(3))))
                    value = decode(k.group(4)) if k.group(4).startswith("L") else ""
                    self._deleting(deleting, thread, "DeleteValue",
                                   None if base is None else base + "\\" + value, seq)
        for (pid, _), (_, key, seq) in deleting.items():
            self.operations.append((seq, pid, "UNRESOLVED", key))

    def _deleting(self, deleting, thread, kind, key, seq):
        """Notes a registry deletion until the relay shows its result."""
        if thread in deleting:
            _, earlier, earlier_seq = deleting[thread]
            self.operations.append((earlier_seq, thread[0], "UNRESOLVED", earlier))
        deleting[thread] = (kind, key, seq)

    def _started(self, creator, pid, start, pending):
        image, command_line, seq = start
        flags, current = 0, None
        # The innermost CreateProcess call of the thread carries the folder and flags.
        for name, args, _ in reversed(pending):
            if name.startswith("CreateProcess"):
                args = self._texts(creator, args)
                shift = 1 if "AsUser" in name else 0
                if len(args) > 7 + shift:
                    flags = args[5 + shift] if isinstance(args[5 + shift], int) else 0
                    if isinstance(args[7 + shift], str):
                        current = args[7 + shift]
                break
        parent_current = self._current(creator)
        current = with_separator(absolute(current, parent_current)) if current else parent_current
        if TRUNCATED in command_line or TRUNCATED in image:
            self.warnings.append("line %d: the trace cut the command line of %s short" %
                                 (seq, image))
        process = Process(pid, clean_path(image), command_line, self.processes.get(creator), seq,
                          current, flags)
        self.processes[pid] = process
        self.order.append(process)

    def _returned(self, pid, thread, name, args, result, seq, deleting):
        current = self._current(pid)
        args = self._texts(pid, args)
        if name.startswith("SetCurrentDirectory"):
            if result and args and isinstance(args[0], str) and pid in self.processes:
                self.processes[pid].current = with_separator(absolute(args[0], current))
        elif name.startswith("CreateFile"):
            if len(args) >= 5 and isinstance(args[0], str) and args[4] in CREATING and \
                    result != INVALID_HANDLE and is_file(args[0]):
                self.operations.append((seq, pid, CREATING[args[4]], absolute(args[0], current)))
        elif name.startswith("CopyFile"):
            if result and len(args) >= 2 and isinstance(args[1], str):
                self.operations.append((seq, pid, "COPY", absolute(args[1], current)))
        elif name.startswith("GetTempFileName"):
            # With no number given, the call creates <folder>\<3 letters><hex>.tmp.
            if result and len(args) >= 3 and args[2] == 0 and isinstance(args[0], str):
                prefix = args[1][:3] if isinstance(args[1], str) else ""
                folder = absolute(args[0], current).rstrip("\\")
                self.operations.append((seq, pid, "CREATE_NEW",
                                        "%s\\%s%x.tmp" % (folder, prefix, result)))
        elif name.startswith("DeleteFile"):
            if result and args and isinstance(args[0], str):
                self.operations.append((seq, pid, "DELETE", absolute(args[0], current)))
        elif name in ("NtDeleteKey", "NtDeleteValueKey"):
            kind, key, _ = deleting.pop(thread, (None, None, seq))
            if kind is None:
                return
            if result == 0:
                self.operations.append((seq, pid, kind if key else "UNNAMED", key))


# --------------------------------------------------------------------------
# The events


def windows_view(trace):
    """Marks Wine's own processes and folds start.exe into its interpreter;
    sets each kept process's parent as Windows would have it."""
    for process in trace.order:
        if process is trace.root:
            continue
        name = process.image.rsplit("\\", 1)[-1].lower()
        creator = process.creator
        if creator is None or creator.wine_only:
            process.wine_only = True
        elif name in WINE_ONLY or (name == "explorer.exe" and "/desktop" in process.command_line):
            process.wine_only = True
            if name == "conhost.exe" and creator.console_host is None:
                creator.console_host = (process.pid, process.seq)
        elif name == "start.exe":
            process.folded = True
        if not process.wine_only and creator.folded:
            process.parent = creator.parent
            process.command_line = started_by_start(creator.command_line)
    return [p for p in trace.order if not p.wine_only and not p.folded]


def process_event(process, files, user, seq=None, pid=None, image=None, command_line=None):
    _, original, description = files.image(image or process.image)
    if image == WINDOWS_CONHOST:
        original, description = WINDOWS_VERSIONS["conhost.exe"]
    parent = process.parent if image is None else process
    return {
        "_category": ["process_creation"], "_seq": process.seq if seq is None else seq,
        "ProcessId": process.pid if image is None else pid,
        "Image": image or process.image, "OriginalFileName": original,
        "Description": description,
        "CommandLine": command_line if command_line is not None else process.command_line,
        "CurrentDirectory": process.started_in, "User": user, "IntegrityLevel": "High",
        "ParentProcessId": parent.pid if parent else None,
        "ParentImage": parent.image if parent else EXPLORER[0],
        "ParentCommandLine": parent.command_line if parent else EXPLORER[1],
        "ParentUser": user,
    }


def events_of(trace, files, user, existing, command_line):
    """Every event of the run, in the trace's order."""
    kept = windows_view(trace)
    root = trace.root
    if root is None or root.image is None:
        raise SystemExit("events: the trace shows no program loaded (run it with +loaddll)")
    root.command_line = command_line or '"%s"' % root.image
    shown = {p.pid: p for p in kept}
    out = []
    for process in kept:
        out.append((process.seq, 0, process_event(process, files, user)))
        parent_subsystem = files.image(process.parent.image)[0] if process.parent else 2
        subsystem = files.image(process.image)[0]
        if subsystem == CONSOLE_SUBSYSTEM and parent_subsystem != CONSOLE_SUBSYSTEM and \
                not process.flags & DETACHED_PROCESS:
            # Windows gives it a console host of its own.
            host_pid, host_seq = process.console_host or (None, process.seq)
            out.append((host_seq, 1, process_event(process, files, user, host_seq, host_pid,
                                                   WINDOWS_CONHOST, WINDOWS_CONHOST_COMMAND)))
    live = {p.lower() for p in existing}
    for seq, pid, kind, path in trace.operations:
        process = shown.get(pid)
        # A later process may reuse an ended one's pid: the one started last before it.
        if process is None or process.seq > seq:
            continue
        base = {"_category": None, "_seq": seq}
        if kind in ("UNRESOLVED", "UNNAMED"):
            trace.warnings.append("line %d: a registry deletion %s: not logged" % (
                seq, "by a handle the trace did not name" if kind == "UNNAMED" else
                "of %s whose result the trace does not show" % path))
            continue
        if kind in ("DeleteKey", "DeleteValue"):
            base.update({"_category": ["registry_delete", "registry_event"], "EventType": kind,
                         "Image": process.image, "TargetObject": sysmon_key(path)})
        elif kind == "DELETE":
            live.discard(path.lower())
            base.update({"_category": ["file_delete"], "Image": process.image,
                         "TargetFilename": path})
        else:
            new = kind == "CREATE_NEW" or path.lower() not in live
            live.add(path.lower())
            if not new:
                continue
            base.update({"_category": ["file_event"], "Image": process.image,
                         "TargetFilename": path})
        base.update({"User": user, "ProcessId": pid})
        out.append((seq, 2, base))
    out.sort(key=lambda e: (e[0], e[1]))
    return [e for _, _, e in out]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("trace")
    parser.add_argument("--prefix")
    parser.add_argument("--file", action="append", default=[], metavar="WINDOWS_PATH=UNIX_PATH")
    parser.add_argument("--existing", metavar="LIST")
    parser.add_argument("--command-line")
    parser.add_argument("--current-directory")
    parser.add_argument("--user", default="WORKSTATION\\" + getpass.getuser())
    parser.add_argument("--out")
    options = parser.parse_args(argv)
    files = Files(options.prefix, dict(f.split("=", 1) for f in options.file))
    existing = []
    if options.existing:
        with open(options.existing, encoding="utf-8") as f:
            existing = [line.rstrip("\n") for line in f if line.strip()]
    trace = Trace(options.trace, options.current_directory, files.code_page)
    events = events_of(trace, files, options.user, existing, options.command_line)
    for warning in trace.warnings:
        sys.stderr.write("events: %s\n" % warning)
    text = "".join(json.dumps(e, ensure_ascii=False) + "\n" for e in events)
    if options.out:
        with open(options.out, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
