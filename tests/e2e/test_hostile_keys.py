"""Hostile installations under Wine, the registry: long and unrepresentable
subkey names, a key path beyond the key buffer's 520 bytes, many subkeys and
a deep subtree below the product's keys. Every row is a full confirmed run,
checked against snapshots: nothing outside the product's keys changes, the
run ends, and no process of the prefix is left.

Two Wine limits shape the rows. Its ANSI registry calls convert the path
into a buffer of 260 UTF-16 units and refuse a longer one with error 234
(ERROR_MORE_DATA), and it drops a key whose name has more than 256
characters when it loads the registry. So the long rows use letters that
take two bytes in code page 932 (LANG=ja_JP.UTF-8), where 130 characters
already make 260 bytes."""

import rig
from test_hostile import NEIGHBOUR_KEYS, YES

HIRAGANA_A, HIRAGANA_I = "\u3042", "\u3044"
JAPANESE = "ja_JP.UTF-8"


def key_path_bytes(path, lang):
    """Length in bytes of a key path in the ANSI code page of lang."""
    return len(path.encode("cp932" if lang == JAPANESE else "cp1252"))


def overflow_tree():
    """Settings key \\A\\B, 500 bytes but only 260 characters, so Wine still
    opens it; below B a name C of 10 hiragana, which would make 521 bytes
    with the terminator. A cut-short copy would be A\\B\\ and 9 hiragana and a
    lead byte, which Wine reads as 9 hiragana and U+30FB (its default
    character): the decoy has that name, and sorts after C, so C is offered
    first."""
    b = rig.SETTINGS_KEY + "\\" + "\u3046" * 120 + "\\" + "\u3048" * 120
    c = b + "\\" + HIRAGANA_A * 10
    decoy = b + "\\" + HIRAGANA_A * 9 + "\u30fb"
    return b, c, decoy


class HostileKeysTest(rig.PrefixTest):

    def test_hostile_keys(self):
        # keys: added below the product's keys; stay: those of them, and of
        # the sample, that the run cannot delete; stdout: the diagnostics.
        b, c, decoy = overflow_tree()
        deep = rig.SETTINGS_KEY
        deep_keys = []
        for level in range(50):
            deep += "\\%d" % (level % 10)
            deep_keys.append(deep)
        many = [rig.UNINSTALL_KEY + "\\Face%04d" % n for n in range(2000)]
        rows = [
            {"name": "subkey name of 259 bytes, 932",
             # 129 hiragana and one letter: 259 bytes, room for the
             # terminator in the 260-byte name buffer; 149 characters.
             "lang": JAPANESE,
             "keys": [rig.SETTINGS_KEY + "\\" + HIRAGANA_A * 129 + "x",
                      rig.UNINSTALL_KEY + "\\" + HIRAGANA_I * 129 + "y"],
             "stay": [], "stdout": b""},
            {"name": "subkey name of 260 bytes, 932",
             # The enumeration into 260 bytes fails with ERROR_MORE_DATA: the
             # loop ends, the key keeps that subkey, and so the key stays.
             "lang": JAPANESE,
             "keys": [rig.UNINSTALL_KEY + "\\" + HIRAGANA_I * 130],
             "stay": [rig.UNINSTALL_KEY, rig.UNINSTALL_KEY + "\\" + HIRAGANA_I * 130],
             "stdout": b""},
            {"name": "subkey path over 260 characters, 1252",
             # 256 letters: enumerated whole (the name buffer is 260 bytes),
             # but Wine refuses the 275-character path with 234 both to
             # delete and to open: "Error opening key." and the key stays.
             "keys": [rig.SETTINGS_KEY + "\\" + "N" * 256],
             "stay": [rig.SETTINGS_KEY, rig.SETTINGS_KEY + "\\" + "N" * 256],
             "stdout": b"Error opening key.\r\n"},
            {"name": "key path over 520 bytes, decoy at the cut-short name",
             # C does not fit the buffer, so it is never named: no call with
             # a cut-short path (which would print "Error opening key."),
             # and B, A and the settings key stay with C and the decoy.
             "lang": JAPANESE, "keys": [c, decoy],
             "stay": [rig.SETTINGS_KEY, rig.SETTINGS_KEY + "\\" + "\u3046" * 120, b, c, decoy],
             "stdout": b""},
            {"name": "subkey name the ANSI code page lacks, 1252",
             # Enumerated as "????", a name no key has: "Key not found." for
             # it, and the loop ends there rather than meeting it again at
             # index 0. The settings key keeps it and stays.
             "keys": [rig.SETTINGS_KEY + "\\\u0427\u0430\u0441\u044b"],
             "stay": [rig.SETTINGS_KEY, rig.SETTINGS_KEY + "\\\u0427\u0430\u0441\u044b"],
             "stdout": b"Key not found.\r\n"},
            {"name": "2000 subkeys", "keys": many, "stay": [], "stdout": b""},
            {"name": "depth of 50", "keys": deep_keys, "stay": [], "stdout": b""},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                self.check_row(row)

    def check_row(self, row):
        lang = row.get("lang")
        case = self.new_case(row["name"], lang=lang)
        installed = case.install()
        case.set_keys(NEIGHBOUR_KEYS + [(k, {"Mark": ("sz", k[-8:])}) for k in row["keys"]])
        before = case.snapshot("before")
        for key in row["keys"]:
            self.assertIn(key, before.keys, "Wine did not load the key")
        run = case.run(answers=[("Uninstall", YES), case.answer_message])
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(run.stdout, row["stdout"])
        self.assert_started(run)

        # Every key path the program named fits the 520-byte buffer and is
        # the path of a key that existed: nothing cut short, nothing made up
        # (the one exception: the unrepresentable name, as the ANSI view
        # gives it).
        existing = {k.lower() for k in before.keys}
        for call in run.calls(["RegDeleteKeyA", "RegOpenKeyExA"]):
            if call.args[1].endswith(rig.TRUNCATED):
                continue
            path = call.args[1].encode("latin-1").decode("cp932" if lang else "cp1252")
            root = {0x80000002: "HKLM", 0x80000001: "HKCU"}[call.args[0]]
            self.assertLess(key_path_bytes(path, lang), 520, path)
            if "?" not in path:
                self.assertIn((root + "\\" + path).lower(), existing, path)

        stay = set(row["stay"])
        sample = set(installed.uninstall_keys + installed.settings_keys + row["keys"])
        expected = {"-" + k for k in sample - stay}
        expected |= {"-" + p for p in (installed.desktop, installed.start_menu_product,
                                       installed.start_menu_uninstall, installed.launcher,
                                       installed.quick_launch, installed.uninstaller)}
        expected |= {"-" + installed.install_dir + "\\", "-" + installed.start_menu + "\\"}
        difference = rig.diff(before, case.snapshot("after"))
        self.assertEqual(difference.files() | difference.keys(), expected)
        self.assertEqual(rig.prefix_pids(case.prefix), [])


if __name__ == "__main__":
    rig.main()
