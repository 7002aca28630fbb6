#!/usr/bin/env python3
"""Checks the shipped uninstall.exe as a file: its PE header (flags,
versions, checksum), its imports, its resources (icon groups, version
information and manifest) and that it is stripped.

Usage: check_exe.py PATH_TO_UNINSTALL_EXE PROJECT_VERSION

PROJECT_VERSION is the project's version (four numbers, as CMake's
project() has it), which the version resource and the manifest must carry.

Reads the file with file(1), the mingw objdump and icoutils' wrestool and
icotool. A missing executable or tool fails the run; nothing is skipped.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

EXE = None
VERSION = None
OBJDUMP = "i686-w64-mingw32-objdump"
TOOLS = ("file", OBJDUMP, "wrestool", "icotool")

# What the program's own code calls, per DLL, its own start-up included.
# Every one must be imported: a missing one means a part of the program fell
# out of the link. No runtime start-up is linked (-nostartfiles), so nothing
# else may appear.
PROGRAM_IMPORTS = {
    "ADVAPI32.dll": {"AddAccessAllowedAceEx", "CreateWellKnownSid", "GetTokenInformation",
                     "InitializeAcl", "InitializeSecurityDescriptor", "OpenProcessToken",
                     "RegCloseKey", "RegDeleteKeyA", "RegEnumKeyExA", "RegOpenKeyExA",
                     "SetSecurityDescriptorControl", "SetSecurityDescriptorDacl",
                     "SetSecurityDescriptorOwner",
                     "SystemFunction036"},
    "KERNEL32.dll": {"CloseHandle", "CreateFileA", "CreateProcessA",
                     "DeleteFileA", "GetCommandLineA", "GetCurrentProcess",
                     "GetFileAttributesA", "GetLastError", "GetModuleFileNameA",
                     "GetModuleHandleA", "GetStartupInfoA", "GetSystemDirectoryA",
                     "GetSystemWindowsDirectoryA", "GetTempPathA", "IsDBCSLeadByte",
                     "GetCPInfo", "WriteFile", "lstrlenA"},
    "msvcrt.dll": {"exit", "strchr"},
    "SHELL32.dll": {"SHGetFolderPathA"},
    "USER32.dll": {"MessageBoxA"},
}

# The program may also call these; the compiler decides whether they appear
# (GCC turns a printf of a plain line into puts, and may inline memcpy,
# memset and strlen or call them).
PROGRAM_OPTIONAL_IMPORTS = {
    "msvcrt.dll": {"printf", "puts", "memcpy", "memset", "strlen"},
}

ALLOWED_DLLS = set(PROGRAM_IMPORTS)


def allowed_imports(dll):
    return PROGRAM_IMPORTS.get(dll, set()) | PROGRAM_OPTIONAL_IMPORTS.get(dll, set())


def cross(edges, depths):
    return [(edge, depth) for edge in edges for depth in depths]


# The icon groups by resource id: (edge, bits per pixel) of every image.
ICON_GROUPS = [
    {"name": "application icon", "id": 107,
     "images": cross((48, 32, 24, 16), (4, 8, 32))},
    {"name": "second icon", "id": 108,
     "images": cross((32, 16), (4,)) + cross((48, 32, 16), (8, 32))},
]

# The version resource's text, U.S. English in Unicode; the two versions come
# from the project's. Nothing else may be there (no company, no copyright).
VERSION_STRINGS = {
    "FileDescription": "Tessavine uninstaller",
    "InternalName": "uninstall",
    "OriginalFilename": "uninstall.exe",
    "ProductName": "Tessavine",
}
VERSION_TRANSLATION = (0x0409, 1200)

# IMAGE_DLLCHARACTERISTICS_*: exactly these are set.
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
TERMINAL_SERVER_AWARE = 0x8000

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
SMI_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SMI_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SMI_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"


def run(*args, binary=False):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (" ".join(args), result.returncode,
                                                    result.stderr.decode(errors="replace")))
    return result.stdout if binary else result.stdout.decode(errors="replace")


def parse_imports(dump):
    """objdump -p's import tables as {dll: [function, ...]}."""
    imports = {}
    current = None
    for line in dump.splitlines():
        match = re.match(r"^\s*DLL Name: (\S+)", line)
        if match:
            current = imports.setdefault(match.group(1), [])
            continue
        if current is None:
            continue
        if not line.strip():
            current = None
            continue
        # "\t8268\t 1569  RegCloseKey": address, hint, name.
        match = re.match(r"^\s*[0-9a-f]+\s+\d+\s+(\S+)\s*$", line)
        if match:
            current.append(match.group(1))
        elif not line.strip().startswith("vma:"):
            current.append("unparsed: " + line.strip())
    return imports


def parse_resources(listing):
    """wrestool -l as a list of (type, name) in directory order; ids as ints."""
    entries = []
    for line in listing.splitlines():
        match = re.search(r"--type=(\S+) --name=(\S+)", line)
        if match:
            kind, name = match.groups()
            entries.append((int(kind) if kind.isdigit() else kind,
                            int(name) if name.isdigit() else name))
    return entries


def pe_header(data):
    """The PE header fields the checks read, by their SDK names, and the file
    offsets of TimeDateStamp and CheckSum."""
    peOffset = struct.unpack_from("<I", data, 0x3C)[0]
    if data[peOffset:peOffset + 4] != b"PE\0\0":
        raise AssertionError("no PE signature at 0x%x" % peOffset)
    optional = peOffset + 24
    fields = {"TimeDateStampOffset": peOffset + 8, "CheckSumOffset": optional + 64}
    fields["TimeDateStamp"] = struct.unpack_from("<I", data, peOffset + 8)[0]
    (fields["Magic"],) = struct.unpack_from("<H", data, optional)
    (fields["MajorOperatingSystemVersion"], fields["MinorOperatingSystemVersion"],
     fields["MajorImageVersion"], fields["MinorImageVersion"],
     fields["MajorSubsystemVersion"], fields["MinorSubsystemVersion"]) = \
        struct.unpack_from("<6H", data, optional + 40)
    (fields["CheckSum"], fields["Subsystem"], fields["DllCharacteristics"]) = \
        struct.unpack_from("<IHH", data, optional + 64)
    return fields


def pe_checksum(data):
    """The image checksum as the loader and ld compute it: the file's 16-bit
    words summed with end-around carry, the CheckSum field read as zero,
    plus the file's length."""
    offset = pe_header(data)["CheckSumOffset"]
    image = data[:offset] + b"\0\0\0\0" + data[offset + 4:]
    if len(image) % 2:
        image += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", image):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def parse_version_node(data, offset=0):
    """One node of a VS_VERSIONINFO tree at offset: (key, type, value bytes,
    children). Text values (type 1) count their length in characters."""
    length, valueLength, kind = struct.unpack_from("<HHH", data, offset)
    if length < 6 or offset + length > len(data):
        raise AssertionError("version node at %d: length %d" % (offset, length))
    end = offset + length
    keyEnd = offset + 6
    while data[keyEnd:keyEnd + 2] != b"\0\0":
        keyEnd += 2
        if keyEnd >= end:
            raise AssertionError("version node at %d: unterminated key" % offset)
    key = data[offset + 6:keyEnd].decode("utf-16-le")
    position = (keyEnd + 2 + 3) & ~3
    value = data[position:position + (valueLength * 2 if kind == 1 else valueLength)]
    position = (position + len(value) + 3) & ~3
    children = []
    while position < end:
        child = parse_version_node(data, position)
        children.append(child)
        position = (position + struct.unpack_from("<H", data, position)[0] + 3) & ~3
    return key, kind, value, children


def text_of(value):
    """A version string's value: UTF-16 with one terminator."""
    text = value.decode("utf-16-le")
    if not text.endswith("\0") or "\0" in text[:-1]:
        raise AssertionError("version string %r not terminated once" % text)
    return text[:-1]


def require_tools(tools):
    """Fails, naming them, when any of the programs tools is not on PATH."""
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        raise AssertionError("tools not found: %s (scripts/setup.sh installs them)"
                             % ", ".join(missing))


def require_exe(path):
    """Fails unless the built uninstall.exe is at path."""
    if not path or not os.path.isfile(path):
        raise AssertionError("uninstall.exe not found at %r: build it with "
                             "cmake --build --preset windows" % path)


class ShippedExecutableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_tools(TOOLS)
        require_exe(EXE)
        with open(EXE, "rb") as image:
            cls.data = image.read()
        cls.dump = run(OBJDUMP, "-p", EXE)
        cls.headers = run(OBJDUMP, "-h", EXE)
        cls.listing = run("wrestool", "-l", EXE)
        cls.resources = parse_resources(cls.listing)
        cls.header = pe_header(cls.data)
        cls.scratch = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_file_is_32bit_gui_executable(self):
        description = run("file", "-b", EXE)
        self.assertIn("PE32 executable (GUI) Intel 80386", description)
        self.assertRegex(self.dump, r"(?m)^Magic\s+010b\s+\(PE32\)")
        self.assertRegex(self.dump, r"(?m)^Subsystem\s+00000002\s+\(Windows GUI\)")

    def test_keeps_relocations_for_address_randomisation(self):
        # DYNAMIC_BASE is only honoured when the image can be relocated.
        self.assertRegex(self.dump, r"(?m)^\s+DYNAMIC_BASE\s*$")
        self.assertRegex(self.dump, r"(?m)^\s+NX_COMPAT\s*$")
        self.assertNotRegex(self.dump, r"(?m)^\s+relocations stripped\s*$")
        self.assertRegex(self.headers, r"\s\.reloc\s")

    def test_header_flags_and_versions(self):
        # Vista (6.0) is the oldest system the program supports, as its
        # manifest says; terminal-server aware beside ASLR and NX.
        self.assertEqual(self.header["Magic"], 0x10B)
        self.assertEqual(self.header["Subsystem"], 2)
        self.assertEqual((self.header["MajorSubsystemVersion"],
                          self.header["MinorSubsystemVersion"]), (6, 0))
        self.assertEqual((self.header["MajorOperatingSystemVersion"],
                          self.header["MinorOperatingSystemVersion"]), (6, 0))
        self.assertEqual(hex(self.header["DllCharacteristics"]),
                         hex(DYNAMIC_BASE | NX_COMPAT | TERMINAL_SERVER_AWARE))
        self.assertRegex(self.dump, r"(?m)^\s+TERMINAL_SERVICE_AWARE\s*$")
        self.assertRegex(self.dump, r"(?m)^MajorSubsystemVersion\s+6\s*$")
        self.assertRegex(self.dump, r"(?m)^MajorOSystemVersion\s+6\s*$")

    def test_checksum_is_right(self):
        self.assertNotEqual(self.header["CheckSum"], 0, "no checksum written")
        self.assertEqual(hex(self.header["CheckSum"]), hex(pe_checksum(self.data)))

    def test_version_resource(self):
        self.assertEqual([name for kind, name in self.resources if kind == 16], [1])
        self.assertRegex(self.listing, r"--type=16 --name=1 --language=1033 ")
        numbers = tuple(int(part) for part in VERSION.split("."))
        self.assertEqual(len(numbers), 4, "project version %r" % VERSION)
        raw = run("wrestool", "-x", "--raw", "-t", "16", "-n", "1", EXE, binary=True)
        key, kind, fixed, children = parse_version_node(raw)
        self.assertEqual((key, kind), ("VS_VERSION_INFO", 0))

        # VS_FIXEDFILEINFO: signature, structure version, file and product
        # versions (most significant half first), flags mask, flags, OS,
        # type, subtype, date.
        self.assertEqual(len(fixed), 52)
        info = struct.unpack("<13I", fixed)
        self.assertEqual(hex(info[0]), hex(0xFEEF04BD))
        self.assertEqual(info[1], 0x00010000)
        version = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
        self.assertEqual((info[2], info[3]), version, "FILEVERSION")
        self.assertEqual((info[4], info[5]), version, "PRODUCTVERSION")
        self.assertEqual(info[6:], (0x3F, 0, 0x40004, 1, 0, 0, 0),
                         "flags mask, flags (none), VOS_NT_WINDOWS32, VFT_APP, subtype, date")

        self.assertEqual([(child[0], child[1]) for child in children],
                         [("StringFileInfo", 1), ("VarFileInfo", 1)])
        tables = children[0][3]
        self.assertEqual([table[0] for table in tables], ["040904B0"])
        strings = {name: text_of(value) for name, textKind, value, _ in tables[0][3]}
        self.assertEqual(strings, dict(VERSION_STRINGS, FileVersion=VERSION,
                                       ProductVersion=VERSION))
        self.assertEqual({textKind for _, textKind, _, _ in tables[0][3]}, {1})

        variables = children[1][3]
        self.assertEqual([(name, varKind) for name, varKind, _, _ in variables],
                         [("Translation", 0)])
        self.assertEqual(struct.unpack("<2H", variables[0][2]), VERSION_TRANSLATION)

    def test_is_stripped(self):
        peOffset = struct.unpack_from("<I", self.data, 0x3C)[0]
        self.assertEqual(self.data[peOffset:peOffset + 4], b"PE\0\0")
        symbolTable, symbolCount = struct.unpack_from("<II", self.data, peOffset + 4 + 8)
        self.assertEqual((symbolTable, symbolCount), (0, 0), "COFF symbol table present")
        self.assertNotRegex(self.headers, r"\s\.(debug|stab)\S*\s", "debug sections present")

    def test_imports_only_the_expected_dlls(self):
        imports = parse_imports(self.dump)
        self.assertTrue(imports, "no import table found")
        names = {dll.upper() for dll in imports}
        self.assertEqual(names, {dll.upper() for dll in ALLOWED_DLLS})

    def test_imports_only_the_expected_functions(self):
        imports = {dll.upper(): functions for dll, functions in parse_imports(self.dump).items()}
        for dll in sorted(ALLOWED_DLLS):
            with self.subTest(dll=dll):
                functions = imports.get(dll.upper(), [])
                self.assertEqual(len(functions), len(set(functions)), "imported twice")
                self.assertEqual(sorted(set(functions) - allowed_imports(dll)), [],
                                 "unexpected imports from " + dll)
                self.assertEqual(sorted(PROGRAM_IMPORTS[dll] - set(functions)), [],
                                 "calls of the program missing from " + dll)
        self.assertTrue({"printf", "puts"} & set(imports.get("MSVCRT.DLL", [])),
                        "neither printf nor puts imported for the diagnostic lines")

    def test_first_icon_group_is_the_application_icon(self):
        groups = [name for kind, name in self.resources if kind == 14]
        self.assertEqual(groups, [107, 108])

    def test_icon_groups_hold_the_required_images(self):
        for group in ICON_GROUPS:
            with self.subTest(group["name"]):
                ico = os.path.join(self.scratch.name, "group%d.ico" % group["id"])
                with open(ico, "wb") as out:
                    out.write(run("wrestool", "-x", "-t", "14", "-n", str(group["id"]), EXE,
                                  binary=True))
                images = []
                for line in run("icotool", "-l", ico).splitlines():
                    fields = dict(re.findall(r"--([a-z-]+)=(\d+)", line))
                    self.assertEqual(fields["width"], fields["height"], line)
                    images.append((int(fields["width"]), int(fields["bit-depth"])))
                self.assertEqual(sorted(images), sorted(group["images"]))
                # Every entry must also decode: a group that points at a
                # missing or broken image fails here.
                images_dir = os.path.join(self.scratch.name, "group%d" % group["id"])
                os.makedirs(images_dir, exist_ok=True)
                run("icotool", "-x", "-o", images_dir, ico)
                self.assertEqual(len(os.listdir(images_dir)), len(group["images"]))

    def test_has_exactly_our_manifest(self):
        manifests = [name for kind, name in self.resources if kind == 24]
        self.assertEqual(manifests, [1])
        text = run("wrestool", "-x", "--raw", "-t", "24", "-n", "1", EXE, binary=True)
        root = ET.fromstring(text)
        self.assertEqual(root.tag, "{%s}assembly" % ASM_V1)

        # The manifest's own identity follows the project's version, and it
        # describes the file as its version resource does.
        identity = root.find("./{%s}assemblyIdentity" % ASM_V1)
        self.assertIsNotNone(identity, "assemblyIdentity")
        self.assertEqual((identity.get("type"), identity.get("name"), identity.get("version"),
                          identity.get("processorArchitecture")),
                         ("win32", "Tessavine.Uninstall", VERSION, "x86"))
        self.assertEqual(root.findtext("./{%s}description" % ASM_V1),
                         VERSION_STRINGS["FileDescription"])

        levels = root.findall(".//{%s}requestedExecutionLevel" % ASM_V3)
        self.assertEqual([level.get("level") for level in levels], ["requireAdministrator"])
        self.assertEqual(levels[0].get("uiAccess"), "false")

        controls = [identity for identity in
                    root.findall("./{%(v1)s}dependency/{%(v1)s}dependentAssembly/"
                                 "{%(v1)s}assemblyIdentity" % {"v1": ASM_V1})
                    if identity.get("name") == "Microsoft.Windows.Common-Controls"]
        self.assertEqual(len(controls), 1, "Common-Controls dependency")
        self.assertEqual(controls[0].get("version"), "6.0.0.0")
        self.assertEqual(controls[0].get("type"), "win32")
        self.assertIn(controls[0].get("processorArchitecture"), ("x86", "*"))
        self.assertEqual(controls[0].get("publicKeyToken"), "6595b64144ccf1df")

        settings = root.find("./{%s}application/{%s}windowsSettings" % (ASM_V3, ASM_V3))
        self.assertIsNotNone(settings, "windowsSettings")
        dpiAware = settings.find("{%s}dpiAware" % SMI_2005)
        dpiAwareness = settings.find("{%s}dpiAwareness" % SMI_2016)
        self.assertIsNotNone(dpiAware, "dpiAware")
        self.assertIn(dpiAware.text.strip().lower(), ("true", "true/pm", "per monitor"))
        if dpiAwareness is not None:
            self.assertIn("permonitorv2", dpiAwareness.text.replace(" ", "").lower().split(","))
        # UTF-8 as the process's ANSI code page, so that paths and names in any
        # letters reach the A calls whole; in its own namespace, once.
        pages = settings.findall("{%s}activeCodePage" % SMI_2019)
        self.assertEqual([page.text.strip() for page in pages], ["UTF-8"])
        self.assertEqual(root.findall(".//activeCodePage"), [], "outside its namespace it is ignored")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check_exe.py PATH_TO_UNINSTALL_EXE PROJECT_VERSION")
    EXE, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
