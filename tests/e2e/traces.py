"""Wine's relay and process traces: the calls the relay records, reading a
trace back as the calls made (Call) and as the processes made (Process),
and what of those Windows itself would have started."""

import re


# The Win32 calls of the program that the relay trace records.
RELAY_INCLUDE = ";".join([
    "user32.MessageBoxA",
    "advapi32.RegDeleteKeyA", "advapi32.RegOpenKeyExA", "advapi32.RegEnumKeyExA",
    "advapi32.RegCloseKey",
    "advapi32.OpenProcessToken", "advapi32.GetTokenInformation",
    "advapi32.SystemFunction036",
    "advapi32.CreateWellKnownSid", "advapi32.InitializeAcl", "advapi32.AddAccessAllowedAceEx",
    "advapi32.InitializeSecurityDescriptor", "advapi32.SetSecurityDescriptorOwner",
    "advapi32.SetSecurityDescriptorDacl",
    "advapi32.SetSecurityDescriptorControl",
    "kernel32.lstrlenA", "kernel32.DeleteFileA", "kernel32.GetFileAttributesA",
    "kernel32.GetModuleFileNameA", "kernel32.GetTempPathA", "kernel32.CreateFileA",
    "kernel32.WriteFile", "kernel32.CloseHandle",
    "kernel32.GetSystemDirectoryA", "kernel32.GetSystemWindowsDirectoryA",
    "kernel32.CreateProcessA", "kernel32.GetLastError",
    "shell32.SHGetFolderPathA",
    # The process's ANSI code page, as its C runtime asks for it at its
    # start: UTF-8 (65001) where the manifest's entry is honoured, else the
    # system's legacy page.
    "kernel32.GetACP",
    # No longer called by the program: traced so that a test can show they
    # are not (a program starting anything through the shell, making and
    # removing a folder for its script, or turning the script's paths into
    # the console's code page, would be seen).
    "shell32.ShellExecuteA", "shell32.ShellExecuteExA",
    "kernel32.CreateDirectoryA", "kernel32.RemoveDirectoryA",
    "user32.CharToOemA", "user32.OemToCharA",
    # A box of any other process (none may show one).
    "user32.MessageBoxW",
])


class Call:
    """One traced Win32 call: name ("MessageBoxA"), args (ints and strings,
    strings decoded as the trace shows them), result (int or None when the
    process ended inside the call)."""

    def __init__(self, pid, name, args, result, caller, line=None):
        self.pid, self.name, self.args, self.result = pid, name, args, result
        self.caller = caller
        # Where the trace has the call and its return (line numbers from 0),
        # which orders calls of different processes.
        self.line, self.ret_line = line, None

    def __repr__(self):
        return "%s(%s) -> %s" % (self.name, ", ".join(
            repr(a) if isinstance(a, str) else "%08x" % a for a in self.args), self.result)

    def __eq__(self, other):
        return (self.name, self.args, self.result) == (other.name, other.args, other.result)


_CALL = re.compile(r"^(\w+):(\w{4}):Call (\w+)\.(\w+)\((.*)\) ret=(\w{8})$")
_RET = re.compile(r"^(\w+):(\w{4}):Ret  (\w+)\.(\w+)\(\) retval=(\w{8}) ret=(\w{8})$")
_ARG = re.compile(r'\w{8} (L?)"((?:[^"\\]|\\.)*)"(\.\.\.)?|(\w{8})')
# The trace cuts a long path short ("..." after its quote).
_LOADED = re.compile(r'^(\w+):\w+:trace:loaddll:\w+ Loaded L"((?:[^"\\]|\\.)*)"(\.\.\.)? at ')
TRUNCATED = "\u2026"


def _decode_trace_string(text, wide):
    """A string as the trace C-escapes it. A narrow string's \\xHH is one
    byte: each character of the result stands for one byte (latin-1), so
    .encode("latin-1") gives the bytes the program passed. A wide string's
    \\HHHH is one UTF-16 unit."""
    pattern = r"\\([0-9a-fA-F]{4})" if wide else r"\\x([0-9a-fA-F]{2})"
    simple = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}
    return re.sub(pattern + r"|\\(.)", lambda m: chr(int(m.group(1), 16)) if m.group(1)
                  else simple.get(m.group(2), m.group(2)), text)


def _is_module(loaded, cut, program):
    """Whether the path loaded (cut short by the trace when cut) is that of
    the module program: its file name, or a path it begins with when the
    trace cut it before the name."""
    program = program.replace("/", "\\")
    if cut:
        return "\\" in program and program.lower().startswith(loaded.lower())
    return loaded.rsplit("\\", 1)[-1].lower() == program.rsplit("\\", 1)[-1].lower()


def trace_module(path, program):
    """(process id as the trace spells it, load address) of the first process
    that loaded the module program (a path or a file name; a path the trace
    cuts short only by its whole path), or None."""
    with open(path, encoding="latin-1") as f:
        for line in f:
            if m := _LOADED.match(line):
                loaded = _decode_trace_string(m.group(2), True)
                if _is_module(loaded, m.group(3), program):
                    return m.group(1), int(line.rsplit(" at ", 1)[1].split(":")[0], 16)
    return None


# An executable's image goes to 00400000 (a .com file of PE format too);
# a DLL never does.
_MAIN_MODULE = re.compile(r'^(\w+):\w+:trace:loaddll:\w+ Loaded L"((?:[^"\\]|\\.)*)"'
                          r'(\.\.\.)? at 00400000: ')


def trace_programs(path):
    """[(process id as the trace spells it, Windows path of its executable)]
    of every process the trace shows starting, in the order they started."""
    programs = []
    with open(path, encoding="latin-1") as f:
        for line in f:
            if m := _MAIN_MODULE.match(line):
                programs.append((m.group(1), _decode_trace_string(m.group(2), True)))
    return programs


def image_size(unix_path):
    """SizeOfImage from a PE file's optional header."""
    with open(unix_path, "rb") as f:
        data = f.read(4096)
    pe = int.from_bytes(data[0x3C:0x40], "little")
    return int.from_bytes(data[pe + 24 + 56:pe + 24 + 60], "little")


def parse_relay(path, pid=None, callers=None, program=None):
    """The traced calls of the process pid (as the trace spells it), or of
    every process running program (a file name; each line counts for the
    executable its process id last loaded, should a later process get an
    ended one's id), or of every process when neither is given, in the order
    they were made; with callers (a range of addresses) only the calls
    returning there. A string the trace cut short ends in TRUNCATED."""
    calls = []
    pending = {}
    running = {}
    with open(path, encoding="latin-1") as f:
        for at, line in enumerate(f):
            line = line.rstrip("\n")
            if m := _MAIN_MODULE.match(line):
                running[m.group(1)] = _decode_trace_string(m.group(2), True).rsplit(
                    "\\", 1)[-1].lower()
            elif m := _CALL.match(line):
                if (program is None and pid is not None and m.group(1) != pid) or (
                        program is not None and running.get(m.group(1)) != program.lower()) or (
                        callers and int(m.group(6), 16) not in callers):
                    continue
                args = []
                for wide, text, cut, number in _ARG.findall(m.group(5)):
                    if number:
                        args.append(int(number, 16))
                    else:
                        args.append(_decode_trace_string(text, wide == "L") +
                                    (TRUNCATED if cut else ""))
                call = Call(m.group(1), m.group(4), args, None, int(m.group(6), 16), at)
                pending[m.group(1), m.group(2), m.group(6)] = call
                calls.append(call)
            elif m := _RET.match(line):
                call = pending.pop((m.group(1), m.group(2), m.group(6)), None)
                if call is not None:
                    call.result = int(m.group(5), 16)
                    call.ret_line = at
    return calls


# The process channel's two lines for each process made: what was asked for,
# by the creating process's thread, then the new process's id.
_CREATING = re.compile(r'^(\w+):(\w+):trace:process:NtCreateUserProcess L"(?:[^"\\]|\\.)*" '
                       r'image L"((?:[^"\\]|\\.)*)"(\.\.\.)? cmdline L"((?:[^"\\]|\\.)*)"'
                       r'(\.\.\.)? parent ')
_CREATED = re.compile(r'^(\w+):(\w+):trace:process:NtCreateUserProcess L"(?:[^"\\]|\\.)*" '
                      r'pid (\w+) tid ')


class Process:
    """A process the trace shows made: pid as the trace spells it, image
    (its Windows path as resolved), command_line (TRUNCATED at the end when
    the trace cut it short; None for a process the trace does not show
    made), line (of its making), creator (a Process or None) and children,
    in the order they were made."""

    def __init__(self, pid, image, command_line, creator, line):
        self.pid, self.image, self.command_line = pid, image, command_line
        self.creator, self.line, self.children = creator, line, []
        if creator is not None:
            creator.children.append(self)

    @property
    def name(self):
        return self.image.rsplit("\\", 1)[-1].lower()

    def __repr__(self):
        return "%s %r" % (self.image, self.command_line)


def trace_processes(path, program):
    """(root, made): root the Process running program (a path or a file
    name), the first to load it, with everything it made below it, or None;
    made every Process the trace shows made, in order. A process id that
    came back for a later process counts for the later one from its making."""
    made, asked, current = [], {}, {}
    root = None
    with open(path, encoding="latin-1") as f:
        for number, line in enumerate(f):
            pid = line.split(":", 1)[0]
            if pid not in current and re.fullmatch(r"[0-9a-f]{4,8}", pid):
                # Started from unix: known from its first line, named by its
                # main module once that is loaded (Wine makes wineboot before).
                current[pid] = Process(pid, "", None, None, number)
            if m := _CREATING.match(line):
                asked[m.group(1), m.group(2)] = (
                    _decode_trace_string(m.group(3), True),
                    _decode_trace_string(m.group(5), True) + (TRUNCATED if m.group(6) else ""),
                    number)
            elif m := _CREATED.match(line):
                if (m.group(1), m.group(2)) in asked:
                    image, command_line, at = asked.pop((m.group(1), m.group(2)))
                    process = Process(m.group(3), image, command_line, current.get(m.group(1)), at)
                    current[m.group(3)] = process
                    made.append(process)
            elif root is None and (m := _MAIN_MODULE.match(line)):
                loaded = _decode_trace_string(m.group(2), True)
                process = current[m.group(1)]
                if not process.image:
                    process.image = loaded
                if _is_module(loaded, m.group(3), program):
                    root = process
    return root, made


# What Wine's cmd logs under WINEDEBUG=trace+cmd for each command it runs,
# after the expansion of its variables.
INTERPRETER_CHANNEL = "trace+cmd"
_EXECUTING = re.compile(r"^(\w+):\w+:trace:cmd:WCMD_process_commands Executing command: "
                        r"'L\"((?:[^\"\\]|\\.)*)\"'$")


def interpreter_commands(path):
    """[(process id as the trace spells it, command)] of every command that
    a Wine cmd of the trace ran, in turn, as it ran it: its variables
    expanded (the trace must have INTERPRETER_CHANNEL)."""
    commands = []
    with open(path, encoding="latin-1") as f:
        for line in f:
            if m := _EXECUTING.match(line.rstrip("\n")):
                commands.append((m.group(1), _decode_trace_string(m.group(2), True)))
    return commands


# Wine's own processes, which Windows does not start for a program, each left
# out with all it makes: wineboot, which the first process of a prefix starts
# and which starts services.exe and through it the drivers' winedevice.exe,
# plugplay.exe, svchost.exe and rpcss.exe (listed too, should they ever be
# made elsewhere); explorer.exe /desktop, the desktop window's process, made
# with the first window; conhost.exe, the console host of a console program
# (Windows' starts its own, in another form). Not start.exe, Wine's program
# for the interpreter's builtin start command: a script line that starts a
# program in the background shows as that process, which no run may make.
WINE_HELPERS = ("wineboot.exe", "services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe",
                "rpcss.exe", "winemenubuilder.exe", "conhost.exe")


def _wine_helper(process):
    return process.name in WINE_HELPERS or (
        process.name == "explorer.exe" and (process.command_line or "").endswith(" /desktop"))


def started_programs(process):
    """The processes process made, as they would be on Windows: Wine's helpers
    left out."""
    return [child for child in process.children if not _wine_helper(child)]


# What no command line may hold: a redirection or a pipe, a command joined to
# another (&, &&), or a folder's removal (rmdir, or rd as a command).
_OPERATOR = re.compile(r"[<>|&]")
_RMDIR = re.compile(r"(?i)rmdir|(?:^|[\s(@\"])rd(?=[\s/\"]|$)")


def command_line_faults(command_line):
    """What a command line may not hold, as found in it (empty when clean)."""
    return _OPERATOR.findall(command_line) + [m.strip(" (@\"") for m in
                                              _RMDIR.findall(command_line)]
