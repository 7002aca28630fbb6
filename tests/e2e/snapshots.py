"""Snapshots of a prefix (its files under drive_c and its registry) and the
exact difference of two."""

import hashlib
import json
import os

from registry_files import read_reg_file


# Registry keys Wine rewrites by itself in a prefix in which nothing was
# changed, found by diffing two snapshots around an idle run: the display
# driver recreates the classes of the display adapters and of the monitors
# whenever a desktop starts, with a new DriverDateData (a time stamp) and
# without the class's default value that wineboot had written.
# And Wine writes the fonts of a code page the first time a process runs
# with it (a 32-bit process's into the 32-bit view on a 64-bit Windows).
VOLATILE_KEY_PREFIXES = [
    "HKLM\\System\\CurrentControlSet\\Control\\Class\\{4D36E968-E325-11CE-BFC1-08002BE10318}",
    "HKLM\\System\\CurrentControlSet\\Control\\Class\\{4D36E96E-E325-11CE-BFC1-08002BE10318}",
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Fonts",
    "HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Fonts",
]

HIVES = (("HKLM", "system.reg"), ("HKCU", "user.reg"), ("HKU\\.Default", "userdef.reg"))


def _volatile_key(key):
    lower = key.lower() + "\\"
    return any(lower.startswith(p.lower() + "\\") for p in VOLATILE_KEY_PREFIXES)


class Snapshot:
    """files: {Windows path: ("file", size, hash) | ("dir",) | ("link", target)},
    folders spelt with a trailing backslash; keys: {HKLM\\... : {name: value}}."""

    def __init__(self, files, keys):
        self.files = files
        self.keys = keys

    def save(self, path):
        with open(path, "w") as f:
            json.dump({"files": self.files, "keys": self.keys}, f, indent=1, sort_keys=True)


_hash_cache = {}


def _file_hash(path, st):
    # Hard links of the template share their inode: each is hashed once per run.
    ident = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)
    if ident not in _hash_cache:
        with open(path, "rb") as f:
            _hash_cache[ident] = hashlib.blake2b(f.read(), digest_size=16).hexdigest()
    return _hash_cache[ident]


def snapshot_files(prefix):
    files = {}
    drive = os.path.join(prefix, "drive_c")
    for root, dirs, names in os.walk(drive):
        relative = os.path.relpath(root, drive)
        base = "C:" if relative == "." else "C:\\" + relative.replace("/", "\\")
        for name in dirs + names:
            path = os.path.join(root, name)
            st = os.lstat(path)
            if os.path.islink(path):
                files[base + "\\" + name] = ("link", os.readlink(path))
            elif name in dirs:
                files[base + "\\" + name + "\\"] = ("dir",)
            else:
                files[base + "\\" + name] = ("file", st.st_size, _file_hash(path, st))
    return files


def snapshot_keys(prefix):
    keys = {}
    for hive, name in HIVES:
        for key, values in read_reg_file(os.path.join(prefix, name)).items():
            full = hive + "\\" + key
            if _volatile_key(full):
                continue
            keys[full] = {n: list(v) for n, v in values.items()}
            # Wine writes no line for a key that has subkeys but no values:
            # such a key exists all the same.
            parent = full.rsplit("\\", 1)[0]
            while parent != hive and parent not in keys:
                keys[parent] = {}
                parent = parent.rsplit("\\", 1)[0]
    return keys


class Diff:
    """The difference of two snapshots. Paths and keys are the snapshots' own
    spellings; changed_values holds (key, value name) pairs of keys in both."""

    def __init__(self, before, after):
        bf, af = before.files, after.files
        self.removed_files = {p for p in bf if p not in af}
        self.added_files = {p for p in af if p not in bf}
        self.changed_files = {p for p in bf if p in af and bf[p] != af[p]}
        bk, ak = before.keys, after.keys
        self.removed_keys = {k for k in bk if k not in ak}
        self.added_keys = {k for k in ak if k not in bk}
        self.changed_values = {(k, n) for k in bk if k in ak
                               for n in set(bk[k]) | set(ak[k]) if bk[k].get(n) != ak[k].get(n)}

    def files(self):
        """Every file change as one set of "-path", "+path", "~path"."""
        return ({"-" + p for p in self.removed_files} | {"+" + p for p in self.added_files} |
                {"~" + p for p in self.changed_files})

    def keys(self):
        """Every registry change as one set of "-key", "+key", "~key\\\\value"."""
        return ({"-" + k for k in self.removed_keys} | {"+" + k for k in self.added_keys} |
                {"~%s\\\\%s" % kv for kv in self.changed_values})

    def __str__(self):
        return "\n".join(sorted(self.files() | self.keys())) or "(no change)"


def diff(before, after):
    return Diff(before, after)
