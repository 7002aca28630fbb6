"""The builds of uninstall.exe that the cases run: the shipped file, and a
copy of it whose manifest lacks the entry that asks for UTF-8 as the
process's code page. The copy plays a Windows that ignores that entry (one
before Windows 10 1903): there the program runs with the system's legacy
ANSI code page, 1252 or 932, and its A calls take and give those bytes.

The copy is the shipped file with the entry turned into an XML comment of
the same length, so that nothing else of the file moves; only the header's
checksum is made again."""

import hashlib
import os
import re
import shutil
import struct

import config
from processes import _locked

RT_MANIFEST = 24
# The executable's own manifest (CREATEPROCESS_MANIFEST_RESOURCE_ID).
MANIFEST_ID = 1
RESOURCE_DIRECTORY = 2
# The entry, in any spacing the XML allows, and the start of any element of
# that name whatever its value.
UTF8_ENTRY = re.compile(rb"<activeCodePage(?:\s[^<>]*)?>\s*UTF-8\s*</activeCodePage\s*>")
ANY_ENTRY = re.compile(rb"<activeCodePage[\s/>]")
COMMENT_TEXT = b" activeCodePage left out "


def _pe_offsets(data):
    """(offset of the optional header, of the section table, number of
    sections); ValueError when data is no PE32 image."""
    if data[:2] != b"MZ" or len(data) < 0x40:
        raise ValueError("not an executable: no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature at 0x%x" % pe)
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        raise ValueError("not a 32-bit image")
    return optional, optional + optional_size, sections


def _file_offset(data, rva):
    """The file offset of an address of the image, from the section table."""
    _, table, count = _pe_offsets(data)
    for i in range(count):
        size, address, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        if address <= rva < address + min(size, raw_size):
            return raw + rva - address
    raise ValueError("address 0x%x lies in no section's data" % rva)


def _entries(data, root, directory):
    """[(id or None for a named entry, offset of the entry's target from
    root, whether it is a directory)] of the resource directory at directory."""
    named, ids = struct.unpack_from("<HH", data, directory + 12)
    found = []
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
        found.append((None if name & 0x80000000 else name, target & 0x7FFFFFFF,
                      bool(target & 0x80000000)))
    return found


def manifest_span(data):
    """(file offset, size) of the executable's own manifest resource (type
    RT_MANIFEST, id 1, its one language); ValueError when there is not
    exactly one."""
    optional, _, _ = _pe_offsets(data)
    rva, size = struct.unpack_from("<II", data, optional + 96 + 8 * RESOURCE_DIRECTORY)
    if rva == 0 or size == 0:
        raise ValueError("no resources")
    root = _file_offset(data, rva)
    level = root
    for wanted in (RT_MANIFEST, MANIFEST_ID):
        found = [(target, sub) for name, target, sub in _entries(data, root, level)
                 if name == wanted]
        if len(found) != 1 or not found[0][1]:
            raise ValueError("%d resource directories of id %d" % (len(found), wanted))
        level = root + found[0][0]
    languages = _entries(data, root, level)
    if len(languages) != 1 or languages[0][2]:
        raise ValueError("%d languages of the manifest" % len(languages))
    data_rva, data_size = struct.unpack_from("<II", data, root + languages[0][1])
    offset = _file_offset(data, data_rva)
    if offset + data_size > len(data):
        raise ValueError("the manifest runs past the file's end")
    return offset, data_size


def pe_checksum(data):
    """The image checksum as the loader computes it: 16-bit words summed
    with end-around carry, the CheckSum field read as zero, plus the
    file's length."""
    field = _pe_offsets(data)[0] + 64
    image = data[:field] + b"\0\0\0\0" + data[field + 4:]
    if len(image) % 2:
        image += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", image):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def without_utf8_entry(data):
    """data (an executable's bytes) with its manifest's UTF-8 code-page
    entry turned into a comment of the same length, and the header's
    checksum made again when it had one. ValueError, and nothing made,
    unless the manifest holds exactly one such entry and no other entry of
    that name."""
    offset, size = manifest_span(data)
    manifest = data[offset:offset + size]
    entries = list(UTF8_ENTRY.finditer(manifest))
    others = len(ANY_ENTRY.findall(manifest))
    if len(entries) != 1 or others != 1:
        raise ValueError("the manifest holds %d UTF-8 code-page entries and %d of any value, "
                         "not one" % (len(entries), others))
    start, end = entries[0].span()
    room = end - start - len(b"<!---->")
    text = COMMENT_TEXT[:room] if room < len(COMMENT_TEXT) else COMMENT_TEXT
    comment = b"<!--" + text + b" " * (room - len(text)) + b"-->"
    copy = bytearray(data)
    copy[offset + start:offset + end] = comment
    field = _pe_offsets(data)[0] + 64
    if struct.unpack_from("<I", data, field)[0] != 0:
        struct.pack_into("<I", copy, field, pe_checksum(bytes(copy)))
    return bytes(copy)


def legacy_exe():
    """The copy of the shipped uninstall.exe without the UTF-8 entry, made
    once per version of the shipped file under WORK."""
    with open(config.UNINSTALL_EXE, "rb") as f:
        data = f.read()
    digest = hashlib.sha1(data).hexdigest()[:12]
    path = os.path.join(config.WORK, "uninstall-legacy-%s.exe" % digest)
    with _locked(os.path.join(config.WORK, "uninstall-legacy.lock")):
        if not os.path.exists(path):
            with open(path + ".new", "wb") as f:
                f.write(without_utf8_entry(data))
            shutil.copymode(config.UNINSTALL_EXE, path + ".new")
            os.rename(path + ".new", path)
    return path
