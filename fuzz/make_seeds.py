#!/usr/bin/env python3
"""Writes the removal-script fuzzer's seeds into corpus/removal_script/, one
file per case, named after it: the unit tests' rows (paths of every kind, the
code pages, look-alikes, '%', the interpreter's own characters, drives and
shares), UTF-8 as the program's page with every console page (letters of two,
three and four bytes, of one legacy page or of none, with '%' and the
interpreter's characters), lengths at the edges (a path's 1,036 bytes, a
folder answer's 256..259 under a page of several bytes a character), failed
and cut-short lookups, names another program took before the run, and the
platform calls failed one at a time. The input format is described at the
top of removal_script_fuzz.cpp.

Run from anywhere: python3 make_seeds.py  (replaces the folder's files)
"""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "removal_script")

# A page: 437, 850 (both with ANSI 1252), 932, or ("utf-8", console page).
PAGES = {437: 0, 850: 1, 932: 2}
CONSOLES = {437: 0, 850: 1, 932: 2}
DEFAULT, FAILS, GIVEN, CUT = 0, 1, 2, 3
PATHS = ("module", "user", "common", "system", "windows", "temp")
OPERATIONS = [
    "SHGetFolderPathA", "GetModuleFileNameA", "GetTempPathA", "GetSystemDirectoryA",
    "GetSystemWindowsDirectoryA", "CreateFileA", "WriteFile", "CloseHandle", "DeleteFileA",
    "CreateProcessA", "SystemFunction036", "OpenProcessToken", "GetTokenInformation",
    "CreateWellKnownSid", "InitializeAcl", "AddAccessAllowedAceEx", "InitializeSecurityDescriptor",
    "SetSecurityDescriptorDacl", "SetSecurityDescriptorControl", "write limit",
    "SetSecurityDescriptorOwner", "GetCPInfo",
]
ERRORS = {None: 0, "file exists": 1, "access denied": 2, "path not found": 3, "already exists": 4}


def text(path):
    """A path's pieces: bytes of 7 and more as themselves, the rest raw, then the end."""
    out = bytearray()
    for b in path:
        out += bytes([b]) if b >= 7 else bytes([1, 1, b])
    return bytes(out) + b"\0"


def seed(page=437, elevated=True, random=0, no_windows_temp=False, no_cmd=False, no_ping=False,
         no_temp=False, taken=0, taken_folders=False, wine_cut=False, faults=(), **paths):
    """paths: name=bytes (given), name=None (the lookup fails), name=("cut", bytes).
    taken: how many of the first draws' names are there already, as files or folders.
    wine_cut: a folder too long for MAX_PATH bytes comes back unterminated (932, UTF-8)."""
    utf8 = isinstance(page, tuple)
    settings = (0 if elevated else 1) | (3 if utf8 else PAGES[page]) << 1 | no_windows_temp << 3 | \
        no_cmd << 4 | no_ping << 5 | no_temp << 6 | (taken > 0 or taken_folders) << 7
    out = bytearray([settings])
    if utf8 or page == 932:
        out.append((CONSOLES[page[1]] if utf8 else 0) | wine_cut << 2)
    out.append(random)
    if settings & 128:
        out.append(taken | taken_folders << 4)
    for name in PATHS:
        if name not in paths:
            out.append(DEFAULT)
        elif paths[name] is None:
            out.append(FAILS)
        elif isinstance(paths[name], tuple):
            out.append(CUT)
            out += text(paths[name][1])
        else:
            out.append(GIVEN)
            out += text(paths[name])
    for operation, n, error in faults:
        out += bytes([OPERATIONS.index(operation), n - 1 if n > 0 else 128 + (-n - 1), ERRORS[error]])
    return bytes(out)


def j(s):
    """A 932 path from its text."""
    return s.encode("cp932")


def a(s):
    """An ANSI 1252 path from its text."""
    return s.encode("cp1252")


def u(s):
    """A path from its text, as the A calls give it under UTF-8."""
    return s.encode("utf-8")


U437, U850, U932 = ("utf-8", 437), ("utf-8", 850), ("utf-8", 932)


PLAIN_MODULE = a("C:\\Apps\\Tessavine\\uninstall.exe")
PLAIN_USER = a("C:\\Menu\\Programs")
PLAIN_COMMON = a("C:\\AllMenu\\Programs")
PLAIN = dict(module=PLAIN_MODULE, user=PLAIN_USER, common=PLAIN_COMMON)


def exact(length, start, tail):
    """start, padding of 'q's, tail: exactly length bytes."""
    return start + b"q" * (length - len(start) - len(tail)) + tail


# Rows that every code page gets.
EVERY_PAGE = {
    "plain": PLAIN,
    "blanks in every path": dict(
        module=a("C:\\Program Files\\Tessavine Clock\\uninstall.exe"),
        user=a("C:\\Documents and Settings\\user\\Start Menu\\Programs"),
        common=a("C:\\Documents and Settings\\All Users\\Start Menu\\Programs"),
        system=a("C:\\Win Dows\\system 32"), windows=a("C:\\Win Dows")),
    "percent signs doubled": dict(module=a("C:\\Apps\\%OS%\\Tessavine\\uninstall.exe"),
                                  user=a("C:\\Menu\\100%\\Programs"), common=a("C:\\%%\\Programs")),
    "interpreter's characters everywhere": dict(
        module=a("C:\\A&B ^C (d) !e! ;f,g=h\\uninstall.exe"), user=a("C:\\M&n^u (x)\\Programs"),
        common=a("C:\\All ^& Menu !x!\\Programs"), system=a("C:\\Win&^dows\\sys(32)"),
        windows=a("C:\\Win&^dows")),
    "blanks with the system's own folders": dict(
        module=a("C:\\Program Files\\Tessavine Clock\\uninstall.exe"),
        user=a("C:\\Documents and Settings\\user\\Start Menu\\Programs"),
        common=a("C:\\Documents and Settings\\All Users\\Start Menu\\Programs")),
    "interpreter's characters with the system's own folders": dict(
        module=a("C:\\A&B ^C (d) !e! ;f,g=h\\uninstall.exe"), user=a("C:\\M&n^u (x)\\Programs"),
        common=a("C:\\All ^& Menu !x!\\Programs")),
    "unelevated, the interpreter's characters in the temporary folder": dict(
        elevated=False, temp=a("C:\\Temp & (x) ^1 !x!\\"), **PLAIN),
    "on another drive": dict(module=b"D:\\Tessavine\\uninstall.exe", user=b"E:\\Menu\\Programs",
                             common=PLAIN_COMMON),
    "in a folder of a share": dict(module=b"\\\\server\\share\\Tessavine\\uninstall.exe",
                                   user=PLAIN_USER, common=PLAIN_COMMON),
    "at a drive's root": dict(module=b"D:\\uninstall.exe", user=PLAIN_USER, common=PLAIN_COMMON),
}

SEEDS = {
    "default": seed(),
    "unelevated": seed(elevated=False),
    "percent in the Windows folder": seed(windows=a("C:\\%OS%"), **PLAIN),
    "percent in the system folder": seed(system=a("C:\\Windows\\%OS%"), **PLAIN),
    "percent and the interpreter's characters in the system folder": seed(
        system=a("C:\\W%x%&^(y)\\%%sys"), **PLAIN),
    "percent in the temporary folder": seed(elevated=False, temp=a("C:\\Temp\\%TEMP%\\"), **PLAIN),
    "interpreter's characters in the temporary folder": seed(
        elevated=False, temp=a("C:\\Temp & (x) ^1 !x!\\"), **PLAIN),
    "e acute 437": seed(module=a("C:\\Apps\\Café\\uninstall.exe"), user=a("C:\\Menu\\Résumé\\Programs"),
                        system=a("C:\\Windé\\system32"), windows=a("C:\\Windé")),
    "e acute 850": seed(page=850, elevated=False, module=a("C:\\Apps\\Café\\uninstall.exe"),
                        user=a("C:\\Menu\\Résumé\\Programs"), temp=a("C:\\Temp\\Café\\")),
    "o slash 437": seed(common=a("C:\\Bjørn\\Programs"), module=PLAIN_MODULE, user=PLAIN_USER),
    "o slash 850": seed(page=850, common=a("C:\\Bjørn\\Programs"), module=PLAIN_MODULE, user=PLAIN_USER),
    "euro sign per user": seed(user=a("C:\\€uro\\Programs"), module=PLAIN_MODULE, common=PLAIN_COMMON),
    "question mark per user": seed(user=a("C:\\Users\\Zo?\\Start Menu\\Programs"),
                                   module=PLAIN_MODULE, common=PLAIN_COMMON),
    "star in the all-users folder": seed(common=a("C:\\All*\\Programs"), module=PLAIN_MODULE,
                                         user=PLAIN_USER),
    "module in a folder of the current drive's root": seed(module=b"\\Apps\\uninstall.exe"),
    "module at the current drive's root": seed(module=b"\\uninstall.exe"),
    "question mark all users": seed(common=a("C:\\All?\\Programs"), module=PLAIN_MODULE, user=PLAIN_USER),
    "euro sign in the module": seed(module=a("C:\\Apps\\€uro\\uninstall.exe"), user=PLAIN_USER,
                                    common=PLAIN_COMMON),
    "euro sign in the system folder": seed(system=a("C:\\€\\system32"), **PLAIN),
    "euro sign in the Windows folder 850": seed(page=850, windows=a("C:\\€"), **PLAIN),
    "euro sign in the temporary folder 850": seed(page=850, elevated=False, temp=a("C:\\Temp\\€\\"), **PLAIN),
    "S caron look-alike": seed(user=a("C:\\Šarka\\Programs"), module=PLAIN_MODULE, common=PLAIN_COMMON),
    "low quote look-alike": seed(module=a("C:\\Apps\\„x\\uninstall.exe"), user=PLAIN_USER,
                                 common=PLAIN_COMMON),
    "per mille look-alike": seed(common=a("C:\\‰\\Programs"), module=PLAIN_MODULE, user=PLAIN_USER),
    "A grave 437 look-alike": seed(module=a("C:\\Àpps\\uninstall.exe"), user=PLAIN_USER, common=PLAIN_COMMON),
    "non-breaking space": seed(module=a("C:\\Apps\xa0x\\uninstall.exe"), user=PLAIN_USER, common=PLAIN_COMMON),
    "module without a backslash": seed(module=b"uninstall.exe", user=PLAIN_USER, common=PLAIN_COMMON),
    "at a share's root": seed(module=b"\\\\server\\share\\uninstall.exe", user=PLAIN_USER, common=PLAIN_COMMON),
    "at a server's name alone": seed(module=b"\\\\server\\uninstall.exe"),
    "share's root with a trailing backslash": seed(module=b"\\\\server\\share\\\\uninstall.exe"),
    # A Programs folder is whatever the user's registry says, quotes and line ends included.
    "quote in the per-user folder": seed(user=b'C:\\x" & C:\\Users\\user\\evil.exe & rem "'),
    "two quotes in the all-users folder": seed(common=b'C:\\a""b\\Programs'),
    "CR LF in the per-user folder": seed(user=b"C:\\x\r\nC:\\Users\\user\\evil.exe\r\nrem"),
    "LF in the all-users folder": seed(common=b"C:\\x\nC:\\evil.exe"),
    "CR in the per-user folder": seed(user=b"C:\\Me\rnu\\Programs"),
    "Ctrl-Z in the per-user folder": seed(user=b"C:\\x\x1aC:\\evil.exe"),
    "tab in the per-user folder": seed(user=b"C:\\Menu\tx\\Programs"),
    "bar and angle brackets in the Programs folders": seed(user=b"C:\\a|b\\Programs",
                                                          common=b"C:\\<x>\\Programs"),
    "quote in the module": seed(module=b'C:\\a" & C:\\evil.exe & "b\\uninstall.exe'),
    "LF in the module": seed(module=b"C:\\a\nC:\\evil.exe\\uninstall.exe"),
    "quote in the system folder": seed(system=b'C:\\W" & C:\\evil.exe & "\\system32'),
    "Ctrl-Z in the temporary folder": seed(elevated=False, temp=b"C:\\T\x1amp\\"),
    "names of devices": seed(module=b"C:\\con\\nul\\uninstall.exe", user=b"C:\\aux\\Programs",
                             common=b"C:\\nul.txt\\Programs"),
    "trailing dots and blanks": seed(module=b"C:\\Apps. \\Tessavine.\\uninstall.exe ",
                                     user=b"C:\\Menu \\Programs.", common=b"C:\\All..\\Programs "),
    "long-path prefix": seed(module=b"\\\\?\\C:\\Apps\\uninstall.exe"),
    "device prefix": seed(module=b"\\\\.\\C:\\Apps\\uninstall.exe"),
    "Windows folder at a drive's root": seed(windows=b"D:\\", **PLAIN),
    "temporary folder without its backslash": seed(elevated=False, temp=b"C:\\Tmp", **PLAIN),
    # The code page of a Japanese system: trail bytes 0x5C and 0x7C.
    "932 folders": seed(page=932, module=j("C:\\ソフト\\表示\\uninstall.exe"),
                        user=j("C:\\ユーザー\\スタート メニュー\\プログラム"),
                        common=j("C:\\全員\\プログラム"), system=j("C:\\ウィンドウズ\\システム"),
                        windows=j("C:\\ウィンドウズ")),
    "932 trail bytes in every path": seed(page=932, module=j("C:\\ソ\\ポ表\\uninstall.exe"),
                                          user=j("C:\\能\\Programs"), common=j("C:\\予定ソ\\Programs"),
                                          system=j("C:\\ソ\\system32"), windows=j("C:\\ソ表")),
    "932 module's name ending in a trail byte 0x5C": seed(page=932, module=j("C:\\Apps\\ソ.exe")),
    "932 module at a drive's root, its name with 0x5C": seed(page=932, module=j("D:\\表ソ.exe")),
    "932 share's root named with 0x5C": seed(page=932, module=j("\\\\server\\ソ\\uninstall.exe")),
    "932 share's folder named with 0x5C": seed(page=932, module=j("\\\\サーバ\\表\\ソ\\uninstall.exe")),
    "932 Windows folder ending in 0x5C": seed(page=932, windows=j("C:\\ソ")),
    "932 unelevated": seed(page=932, elevated=False, temp=j("C:\\一時ソ\\"), **PLAIN),
    "932 half-width katakana": seed(page=932, module=j("C:\\ｿﾌﾄ\\uninstall.exe")),
    "932 lone lead byte": seed(page=932, user=b"C:\\Menu\x83\\Programs", module=PLAIN_MODULE,
                               common=PLAIN_COMMON),
    "932 undefined pair": seed(page=932, common=b"C:\\\x85\x40\\Programs", module=PLAIN_MODULE,
                               user=PLAIN_USER),
    # Lengths at the edges of a MAX_PATH buffer.
    "module of 259 bytes": seed(module=exact(259, b"C:\\", b"\\uninstall.exe")),
    "module of 260 bytes": seed(module=exact(260, b"C:\\", b"\\uninstall.exe")),
    "Programs folder of 249 bytes": seed(user=exact(249, b"C:\\", b"\\Programs"),
                                         common=exact(249, b"D:\\", b"\\Programs")),
    "Programs folder of 250 bytes": seed(user=exact(250, b"C:\\", b"\\Programs"),
                                         common=exact(250, b"D:\\", b"\\Programs")),
    "Programs folder of 259 bytes": seed(user=exact(259, b"C:\\", b"\\Programs")),
    "system folder of 250 bytes": seed(system=exact(250, b"C:\\", b"\\system32")),
    "system folder of 251 bytes": seed(system=exact(251, b"C:\\", b"\\system32")),
    "system folder of 252 bytes": seed(system=exact(252, b"C:\\", b"\\system32")),
    # The script is the Windows folder, "\\Temp\\" and its name of 46 bytes.
    "Windows folder of 207 bytes": seed(windows=exact(207, b"C:\\", b"\\Win")),
    "Windows folder of 208 bytes": seed(windows=exact(208, b"C:\\", b"\\Win")),
    "Windows folder of 255 bytes": seed(windows=exact(255, b"C:\\", b"\\Win")),
    "Windows folder of 259 bytes": seed(windows=exact(259, b"C:\\", b"\\Win")),
    "932 Windows folder of 207 bytes ending in 0x5C": seed(page=932, windows=exact(207, b"C:\\", j("\\ソ"))),
    # Unelevated, the temporary folder (with its backslash) and the name.
    "temporary folder of 213 bytes": seed(elevated=False, temp=exact(213, b"C:\\", b"\\Tmp\\")),
    "temporary folder of 214 bytes": seed(elevated=False, temp=exact(214, b"C:\\", b"\\Tmp\\")),
    "932 module of 259 bytes": seed(page=932, module=exact(259, j("C:\\ソ"), b"\\uninstall.exe")),
    "module cut short": seed(module=("cut", b"C:\\Apps\\Tessavine\\uninstall.exe")),
    "Programs folders cut short": seed(user=("cut", b"C:\\Menu"), common=("cut", b"C:\\All")),
    "system folder cut short": seed(system=("cut", b"C:\\Windows\\system32")),
    "Windows folder cut short": seed(windows=("cut", b"C:\\Windows")),
    "temporary folder cut short": seed(elevated=False, temp=("cut", b"C:\\Temp\\")),
    # Lookups that fail.
    "module lookup fails": seed(module=None),
    "per-user lookup fails": seed(user=None),
    "all-users lookup fails": seed(common=None),
    "both Programs lookups fail": seed(user=None, common=None),
    "system folder lookup fails": seed(system=None),
    "Windows folder lookup fails": seed(windows=None),
    "temporary folder lookup fails": seed(elevated=False, temp=None),
    # What the world lacks.
    "no Temp in the Windows folder": seed(no_windows_temp=True),
    "no temporary folder": seed(elevated=False, no_temp=True),
    "no cmd.exe": seed(no_cmd=True),
    "no PING.EXE": seed(no_ping=True),
    # Names another program took before the run.
    "a name taken by a file": seed(taken=1),
    "three names taken by folders": seed(taken=3, taken_folders=True),
    "seven names taken, the last try free": seed(taken=7),
    "every name taken by files": seed(taken=8),
    "unelevated, a name taken": seed(elevated=False, taken=2),
    # Platform calls failed.
    "a name clash on CreateFileA": seed(faults=[("CreateFileA", 1, "file exists")]),
    "every name taken on CreateFileA": seed(faults=[("CreateFileA", -1, "file exists")]),
    "a name clash reported as already exists": seed(faults=[("CreateFileA", 1, "already exists")]),
    "the file refused": seed(faults=[("CreateFileA", 1, None)]),
    "the file's folder missing": seed(faults=[("CreateFileA", 1, "path not found")]),
    "the random draw fails": seed(faults=[("SystemFunction036", 1, None)]),
    "the second draw fails": seed(faults=[("CreateFileA", 1, "file exists"),
                                          ("SystemFunction036", 2, None)]),
    "the write fails": seed(faults=[("WriteFile", 1, None)]),
    "a short write": seed(faults=[("write limit", 40, None)]),
    "the close fails": seed(faults=[("CloseHandle", 1, None)]),
    "the interpreter does not start": seed(faults=[("CreateProcessA", 1, None)]),
    "it does not start and its script stays": seed(faults=[("CreateProcessA", 1, None),
                                                           ("DeleteFileA", 1, None)]),
    "the script cannot be named and its deletion fails": seed(
        windows=a("C:\\%OS%"), faults=[("DeleteFileA", 1, None)], **PLAIN),
    "the token cannot be opened": seed(elevated=False, faults=[("OpenProcessToken", 1, None)]),
    "the token cannot tell": seed(elevated=False, faults=[("GetTokenInformation", 1, None)]),
    "no SID": seed(faults=[("CreateWellKnownSid", 2, None)]),
    "no ACL": seed(faults=[("InitializeAcl", 1, None)]),
    "no entry": seed(faults=[("AddAccessAllowedAceEx", 1, None)]),
    "no descriptor": seed(faults=[("InitializeSecurityDescriptor", 1, None)]),
    "no DACL": seed(faults=[("SetSecurityDescriptorDacl", 1, None)]),
    "no protection": seed(faults=[("SetSecurityDescriptorControl", 1, None)]),
    "no owner": seed(faults=[("SetSecurityDescriptorOwner", 1, None)]),
    # The first name that random seed 0 draws, spelt otherwise: the uninstaller's own file is there.
    "the module at the first drawn name": seed(
        module=a("C:\\WINDOWS\\TEMP\\TESSAVINE-51E07B01E6F9BAFCA8B51AF96D470C43.BAT")),
    "a token that cannot tell, not elevated": seed(elevated=False, faults=[("OpenProcessToken", 1, None)]),
}


def fill(length, start, tail, letter):
    """start, as many of letter as fit, padding of 'q's, tail: exactly length bytes."""
    room = length - len(start) - len(tail)
    count = room // len(letter)
    return start + letter * count + b"q" * (room - count * len(letter)) + tail


CLOCK = u("C:\\Program Files\\Часы 時計 🕰\\Tessavine\\uninstall.exe")
EVERY_LETTER = dict(module=CLOCK, user=u("C:\\Users\\Юлия\\AppData\\スタート 🕰\\Programs"),
                    common=u("C:\\ProgramData\\Menü – 時計\\Programs"), system=u("C:\\Окна\\система32"),
                    windows=u("C:\\Окна"))

# UTF-8 as the program's code page: what the manifest asks of Windows 10 1903 and later.
SEEDS.update({
    "utf-8 letters of every plane in the installation folder": seed(page=U437, module=CLOCK),
    "utf-8 letters of every plane, console 850": seed(page=U850, module=CLOCK),
    "utf-8 letters of every plane, console 932": seed(page=U932, module=CLOCK),
    "utf-8 a dash of 1252 but not of 437": seed(page=U437, module=u("C:\\Program Files\\Tessavine – Uhr\\uninstall.exe")),
    "utf-8 moved profile folders": seed(page=U437, module=PLAIN_MODULE, common=PLAIN_COMMON,
                                        user=u("C:\\Users\\Юлия\\Рабочий стол\\スタート 🕰\\Programs")),
    "utf-8 every path": seed(page=U437, **EVERY_LETTER),
    "utf-8 every path, console 850": seed(page=U850, **EVERY_LETTER),
    "utf-8 every path, console 932": seed(page=U932, **EVERY_LETTER),
    "utf-8 unelevated, the temporary folder": seed(page=U437, elevated=False,
                                                   temp=u("C:\\Users\\Юлия\\Temp 🕰\\"), **PLAIN),
    "utf-8 percent signs in named paths": seed(page=U437, module=u("C:\\Apps\\Ч%OS%\\uninstall.exe"),
                                               user=u("C:\\Menu\\100% 時計\\Programs"),
                                               common=u("C:\\%%\\ж\\Programs")),
    "utf-8 the script's own variables in paths": seed(
        page=U437, module=u("C:\\Ч%_uninsepTries%\\uninstall.exe"), user=u("C:\\%_uninsepModule%ж\\Programs"),
        common=u("C:\\ж%SystemRoot%\\Programs")),
    "utf-8 percent in the Windows folder": seed(page=U437, windows=u("C:\\%SystemRoot%ж"), **PLAIN),
    "utf-8 the interpreter's characters": seed(
        page=U437, module=u("C:\\Ч&B ^C (d) !e! ;f,g=h\\uninstall.exe"), user=u("C:\\M&n^u (x) 🕰\\Programs"),
        common=u("C:\\All ^& Menu !x! ж\\Programs"), system=u("C:\\Win&^ж\\sys(32)"), windows=u("C:\\Win&^ж")),
    "utf-8 full-width look-alikes": seed(page=U437, module=u("C:\\Apps\\％OS％ ＆ ＾ ＂\\uninstall.exe"),
                                         user=PLAIN_USER, common=PLAIN_COMMON),
    "utf-8 combining and invisible letters": seed(page=U437, module=u("C:\\Apps\\e\u0301\u200b\ufeff\\uninstall.exe"),
                                                  user=u("C:\\\u2028\\Programs"), common=PLAIN_COMMON),
    "utf-8 replacement character": seed(page=U437, module=u("C:\\Apps\\\ufffd\\uninstall.exe")),
    "utf-8 letters that fold alike": seed(page=U437, module=u("C:\\ЖЖ\\жж\\uninstall.exe"), user=u("C:\\Ää\\Programs")),
    "utf-8 module at a drive's root": seed(page=U437, module=u("D:\\Часы.exe")),
    "utf-8 in a folder of a share": seed(page=U437, module=u("\\\\сервер\\доля\\Tessavine\\uninstall.exe")),
    "utf-8 at a share's root": seed(page=U437, module=u("\\\\сервер\\доля\\uninstall.exe")),
    "utf-8 bytes no call gives": seed(page=U437, module=b"C:\\Apps\\\xc3\\\xe9\\\xed\xa0\x80\xc0\xaf\\uninstall.exe"),
    "utf-8 quote in the per-user folder": seed(page=U437, user=u('C:\\ж" & C:\\evil.exe & rem "')),
    "utf-8 CR LF in the all-users folder": seed(page=U437, common=u("C:\\ж\r\nC:\\evil.exe")),
    "utf-8 a lost letter in the per-user folder": seed(page=U437, module=CLOCK, user=u("C:\\Users\\??\\Programs")),
    "utf-8 a lost letter in the Windows folder": seed(page=U437, windows=u("C:\\W?ndows"), **PLAIN),
    "utf-8 a lost letter in the Windows folder, unelevated": seed(page=U437, elevated=False,
                                                                  windows=u("C:\\W?ndows"), **PLAIN),
    # A path's capacity: 259 letters of up to four bytes.
    "utf-8 module of 1036 bytes": seed(page=U437, module=fill(1036, b"C:\\", b"\\uninstall.exe", u("時"))),
    "utf-8 module of 1037 bytes": seed(page=U437, module=fill(1037, b"C:\\", b"\\uninstall.exe", u("時"))),
    "utf-8 module of four-byte letters, 1036 bytes": seed(
        page=U437, module=fill(1036, b"C:\\", b"\\uninstall.exe", u("🕰"))),
    "utf-8 module of 259 letters": seed(page=U437, module=b"C:\\" + u("時") * 242 + b"\\uninstall.exe"),
    "utf-8 module cut short": seed(page=U437, module=("cut", CLOCK)),
    # Printable ASCII at a path's capacity, its form in the script twice as long.
    "module of 1036 bytes of percent signs": seed(module=fill(1036, b"C:\\", b"\\uninstall.exe", b"%")),
    "system folder of 1027 bytes of percent signs": seed(system=fill(1027, b"C:\\", b"\\s", b"%"), **PLAIN),
    # The script is the Windows folder, "\\Temp\\" and its name of 46 bytes.
    "utf-8 Windows folder of 984 bytes": seed(page=U437, windows=fill(984, b"C:\\", b"\\Win", u("ж")), **PLAIN),
    "utf-8 Windows folder of 985 bytes": seed(page=U437, windows=fill(985, b"C:\\", b"\\Win", u("ж")), **PLAIN),
    "utf-8 system folder of 1027 bytes": seed(page=U437, system=fill(1027, b"C:\\", b"\\sys", u("時")), **PLAIN),
    "utf-8 system folder of 1028 bytes": seed(page=U437, system=fill(1028, b"C:\\", b"\\sys", u("時")), **PLAIN),
    "utf-8 temporary folder of 990 bytes": seed(page=U437, elevated=False,
                                                temp=fill(990, b"C:\\", b"\\Tmp\\", u("🕰")), **PLAIN),
    "utf-8 temporary folder of 991 bytes": seed(page=U437, elevated=False,
                                                temp=fill(991, b"C:\\", b"\\Tmp\\", u("🕰")), **PLAIN),
    # A folder answer holds at most MAX_PATH bytes: one of 256..259 may be a longer one cut at a letter.
    "utf-8 Programs folder of 262 bytes cut inside a four-byte letter": seed(
        page=U437, module=CLOCK, user=b"C:\\" + b"q" * 255 + u("🕰")),
    "utf-8 Programs folder too long, Wine's unterminated answer": seed(
        page=U437, wine_cut=True, module=CLOCK, user=fill(262, b"C:\\", b"\\Programs", u("ж"))),
    "utf-8 Programs folder of 257 bytes, GetCPInfo fails": seed(
        page=U437, module=CLOCK, user=fill(257, b"C:\\", b"\\Programs", u("ж")), faults=[("GetCPInfo", 1, None)]),
    "Programs folder of 257 bytes": seed(user=exact(257, b"C:\\", b"\\Programs")),
    "Programs folder of 257 bytes, GetCPInfo fails": seed(user=exact(257, b"C:\\", b"\\Programs"),
                                                         faults=[("GetCPInfo", 1, None)]),
    "Programs folders of 256 and 258 bytes, the second GetCPInfo fails": seed(
        user=exact(256, b"C:\\", b"\\Programs"), common=exact(258, b"D:\\", b"\\Programs"),
        faults=[("GetCPInfo", 2, None)]),
    "932 Programs folder too long, Wine's unterminated answer": seed(
        page=932, wine_cut=True, user=fill(261, b"C:\\", b"\\Programs", j("ソ"))),
    # Faults.
    "utf-8 the interpreter does not start": seed(page=U437, module=CLOCK, faults=[("CreateProcessA", 1, None)]),
    "utf-8 the Windows folder's second lookup fails": seed(page=U437, module=CLOCK,
                                                           faults=[("GetSystemWindowsDirectoryA", 2, None)]),
    "utf-8 the Windows folder lookup fails": seed(page=U437, module=CLOCK, windows=None),
    "utf-8 a short write": seed(page=U437, module=CLOCK, faults=[("write limit", 40, None)]),
    "utf-8 every name taken": seed(page=U437, module=CLOCK, taken=8),
})
for length in (255, 256, 258, 259, 260, 263):
    SEEDS["utf-8 Programs folder of %d bytes" % length] = seed(
        page=U437, module=CLOCK, user=fill(length, b"C:\\", b"\\Programs", u("ж")),
        common=fill(length, b"D:\\", b"\\Programs", u("時")))
for length in (257, 258, 259, 260):
    SEEDS["932 Programs folder of %d bytes" % length] = seed(
        page=932, user=fill(length, b"C:\\", b"\\Programs", j("ソ")))


for row, paths in EVERY_PAGE.items():
    for page in (437, 850, 932, U437, U932):
        name = "%s utf-8 %d" % (row, page[1]) if isinstance(page, tuple) else "%s %d" % (row, page)
        SEEDS[row if page == 437 else name] = seed(page=page, **paths)


def file_name(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def main():
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        os.remove(os.path.join(OUT, old))
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, file_name(name)), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
