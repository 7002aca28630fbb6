"""Wine's registry files: reading them for snapshots, writing the sample's
keys into them, and the text of a file for regedit to import."""

import re
import time


def _unescape_reg(text):
    # Wine's escapes in .reg files: \\ \" \n \r \t \0 and \xHHHH (UTF-16 unit).
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x":
                m = re.match(r"[0-9a-fA-F]{1,4}", text[i + 2:])
                out.append(chr(int(m.group(0), 16)))
                i += 2 + len(m.group(0))
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    # \x escapes are UTF-16 units: join the surrogate pairs into characters.
    return "".join(out).encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")


def _escape_reg(text):
    out = []
    for c in text:
        if c in "\\\"":
            out.append("\\" + c)
        elif " " <= c <= "~":
            out.append(c)
        else:
            # Wine's \x escapes are UTF-16 units: a letter beyond 16 bits is
            # a surrogate pair.
            units = c.encode("utf-16-le")
            out += ["\\x%04x" % int.from_bytes(units[i:i + 2], "little")
                    for i in range(0, len(units), 2)]
    return "".join(out)


_STRING = r'"((?:[^"\\]|\\.)*)"'


def _parse_value(text):
    """(type, data) of one value's text after '='; data canonical so that
    the same value written two ways compares equal."""
    if m := re.fullmatch(_STRING, text):
        return ("sz", _unescape_reg(m.group(1)))
    if m := re.fullmatch(r"str\((\d+)\):" + _STRING, text):
        return ("str(%s)" % m.group(1), _unescape_reg(m.group(2)))
    if m := re.fullmatch(r"dword:([0-9a-fA-F]{8})", text):
        return ("dword", int(m.group(1), 16))
    if m := re.fullmatch(r"hex(?:\(([0-9a-fA-F]+)\))?:([0-9a-fA-F,\s\\]*)", text):
        data = bytes(int(b, 16) for b in re.findall(r"[0-9a-fA-F]{2}", m.group(2)))
        kind = int(m.group(1), 16) if m.group(1) else 3
        if kind in (1, 2):   # strings given as bytes: compare as the text they hold
            return ("sz" if kind == 1 else "str(2)",
                    data.decode("utf-16-le", errors="replace").rstrip("\0"))
        return ("hex(%x)" % kind, data.hex())
    return ("raw", text)


def read_reg_file(path):
    """{key path: {value name: (type, data)}} of a Wine registry file; the
    default value is named ''."""
    keys = {}
    current = None
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        while line.endswith("\\") and i + 1 < len(lines) and not line.startswith("["):
            i += 1
            line = line[:-1] + lines[i].lstrip()
        i += 1
        if line.startswith("["):
            m = re.match(r"\[((?:[^\]\\]|\\.)*)\]", line)
            current = keys.setdefault(_unescape_reg(m.group(1)), {})
        elif current is not None and (line.startswith('"') or line.startswith("@=")):
            if line.startswith("@="):
                name, rest = "", line[2:]
            else:
                m = re.match(_STRING + "=", line)
                name, rest = _unescape_reg(m.group(1)), line[m.end():]
            current[name] = _parse_value(rest)
    return keys


def _escape_regedit(text):
    # regedit's own files know only these two escapes; the file is UTF-16.
    return text.replace("\\", "\\\\").replace('"', '\\"')


def _format_value(value, escape=_escape_reg):
    kind, data = value
    if kind == "sz":
        return '"%s"' % escape(data)
    if kind == "expand_sz":
        if escape is _escape_regedit:
            return "hex(2):" + ",".join("%02x" % b for b in (data + "\0").encode("utf-16-le"))
        return 'str(2):"%s"' % escape(data)
    if kind == "dword":
        return "dword:%08x" % data
    if kind == "binary":
        return "hex:" + ",".join("%02x" % b for b in data)
    raise ValueError(kind)


def reg_file_text(keys):
    """A "Windows Registry Editor Version 5.00" text of [(HKLM\\... or HKCU\\...,
    {name: (kind, data)})], kind sz, expand_sz, dword or binary."""
    roots = {"HKLM": "HKEY_LOCAL_MACHINE", "HKCU": "HKEY_CURRENT_USER"}
    out = ["Windows Registry Editor Version 5.00", ""]
    for key, values in keys:
        root, _, rest = key.partition("\\")
        out.append("[%s\\%s]" % (roots[root], rest))
        for name, value in values.items():
            out.append(("@" if name == "" else '"%s"' % _escape_regedit(name)) + "=" +
                       _format_value(value, _escape_regedit))
        out.append("")
    return "\n".join(out) + "\n"


def _write_keys_into(path, keys):
    """Writes keys ([(path relative to the file's root, {name: value})]) into a
    Wine registry file of a prefix whose wineserver is not running: values of
    an existing key are replaced in place, new keys go at the end. One pass
    over the file, whatever the number of keys."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    # A key's line is "[path] stamp"; the path may hold blanks, the stamp none.
    starts = {}
    for i, line in enumerate(lines):
        if line.startswith("["):
            starts.setdefault(line.rsplit(" ", 1)[0].lower(), i)
    changes = {}                # a key's first line, or a new key's header: {name: line}
    for key, values in keys:
        header = "[%s]" % _escape_reg(key)
        where = starts.setdefault(header.lower(), header)
        lines_of = changes.setdefault(where, {})
        for name, value in values.items():
            lines_of[name.lower()] = (('@' if name == "" else '"%s"' % _escape_reg(name)) +
                                      "=" + _format_value(value))
    out = []
    i = 0
    while i < len(lines):
        out.append(lines[i])
        i += 1
        if i - 1 not in changes:
            continue
        new = changes[i - 1]
        while i < len(lines) and lines[i] != "" and not lines[i].startswith("["):
            m = re.match(_STRING + "=", lines[i])
            if not (m and _unescape_reg(m.group(1)).lower() in new):
                out.append(lines[i])
            i += 1
        out += new.values()
    stamp = int(time.time())
    added = ["\n".join([header + " %d" % stamp] + list(new.values()))
             for header, new in changes.items() if isinstance(header, str)]
    text = "\n\n".join(["\n".join(out).rstrip("\n")] + added) + "\n\n"
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)
