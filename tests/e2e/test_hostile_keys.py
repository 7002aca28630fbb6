"""Hostile installations under Wine, the registry: long and unrepresentable
subkey names, a key path beyond the 520 bytes the key buffer once had,
many subkeys and a deep subtree below the product's keys. Every row is a
full confirmed run, checked against snapshots: nothing outside the
product's keys changes, the run ends, and no process of the prefix is left.

Two Wine limits shape the rows. Its ANSI registry calls convert the path
into a buffer of 260 UTF-16 units and refuse a longer one with error 234
(ERROR_MORE_DATA), and it drops a key whose name has more than 256
characters when it loads the registry. So the long rows use letters that
take two bytes in code page 932 (LANG=ja_JP.UTF-8), where 130 characters
already make 260 bytes; they, and the row of a letter that 1252 lacks, run
the build without the manifest's UTF-8 entry, as a Windows that ignores the
entry runs the shipped file (legacy: its ANSI code page is the locale's).
Under UTF-8 no name of 256 characters fills the name buffer, and no path
of 260 the key buffer."""

import rig
from test_hostile import NEIGHBOUR_KEYS, YES

HIRAGANA_A, HIRAGANA_I = "\u3042", "\u3044"
JAPANESE = "ja_JP.UTF-8"
# The key buffer's room, terminator included: 519 letters of up to 4 bytes.
KEY_PATH_CAPACITY = 2077


def overflow_tree():
    """Settings key \\A\\B, 500 bytes in 932 but only 260 characters, so Wine
    still opens it; below B a name C of 10 hiragana, which makes 521 bytes
    with the terminator, more than the key buffer once had. A copy cut short
    there would be A\\B\\ and 9 hiragana and a lead byte, which Wine reads
    as 9 hiragana and U+30FB (its default character): the decoy has that
    name, and sorts after C, so C is offered first."""
    b = rig.SETTINGS_KEY + "\\" + "\u3046" * 120 + "\\" + "\u3048" * 120
    c = b + "\\" + HIRAGANA_A * 10
    decoy = b + "\\" + HIRAGANA_A * 9 + "\u30fb"
    return b, c, decoy


class HostileKeysTest(rig.PrefixTest):

    def test_hostile_keys(self):
        # keys: added below the product's keys; stay: those of them, and of
        # the sample, that the run cannot delete; stdout: the diagnostics;
        # never_named: keys no call may name; legacy: the build without the
        # UTF-8 entry, whose code page (code_page, else 65001) is the
        # locale's.
        b, c, decoy = overflow_tree()
        deep = rig.SETTINGS_KEY
        deep_keys = []
        for level in range(50):
            deep += "\\%d" % (level % 10)
            deep_keys.append(deep)
        many = [rig.UNINSTALL_KEY + "\\Face%04d" % n for n in range(2000)]
        rows = [
            {"name": "subkey name of 259 bytes, 932",
             # 129 hiragana and one letter: 259 bytes, which always fitted
             # the name buffer; 149 characters.
             "lang": JAPANESE, "legacy": True, "code_page": 932,
             "keys": [rig.SETTINGS_KEY + "\\" + HIRAGANA_A * 129 + "x",
                      rig.UNINSTALL_KEY + "\\" + HIRAGANA_I * 129 + "y"],
             "stay": [], "stdout": b""},
            {"name": "subkey name of 260 bytes, 932",
             # 130 hiragana: the name buffer of 1021 bytes takes it, so the
             # subkey and with it the key go. (With a buffer of 260 bytes the
             # enumeration failed with ERROR_MORE_DATA, the loop ended there,
             # and the key stayed with that subkey.)
             "lang": JAPANESE, "legacy": True, "code_page": 932,
             "keys": [rig.UNINSTALL_KEY + "\\" + HIRAGANA_I * 130],
             "stay": [], "stdout": b""},
            {"name": "subkey path over 260 characters, 1252",
             # 256 letters: enumerated whole, but Wine refuses the
             # 275-character path with 234 both to delete and to open:
             # "Error opening key." and the key stays.
             "keys": [rig.SETTINGS_KEY + "\\" + "N" * 256],
             "stay": [rig.SETTINGS_KEY, rig.SETTINGS_KEY + "\\" + "N" * 256],
             "stdout": b"Error opening key.\r\n"},
            {"name": "key path over 520 bytes, decoy at the cut-short name",
             # C fits the key buffer of 2077 bytes and is named whole, never
             # cut short (the decoy is never named); Wine then refuses the
             # 271-character path with 234, as above: "Error opening key.",
             # and B, A and the settings key stay with C and the decoy.
             "lang": JAPANESE, "legacy": True, "code_page": 932, "keys": [c, decoy],
             "never_named": [decoy],
             "stay": [rig.SETTINGS_KEY, rig.SETTINGS_KEY + "\\" + "\u3046" * 120, b, c, decoy],
             "stdout": b"Error opening key.\r\n"},
            {"name": "subkey name the ANSI code page lacks, 1252",
             # Enumerated as "????", a name no key has: "Key not found." for
             # it, and the loop ends there rather than meeting it again at
             # index 0. The settings key keeps it and stays. (Under UTF-8 the
             # name comes whole and goes: test_letters.py.)
             "legacy": True, "code_page": 1252,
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
        installed = case.install(uninstaller=rig.legacy_exe() if row.get("legacy") else None)
        case.set_keys(NEIGHBOUR_KEYS + [(k, {"Mark": ("sz", k[-8:])}) for k in row["keys"]])
        before = case.snapshot("before")
        for key in row["keys"]:
            self.assertIn(key, before.keys, "Wine did not load the key")
        run = case.run(answers=[("Uninstall", YES), case.answer_message])
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(run.code_page(), row.get("code_page", 65001))
        self.assertEqual(run.stdout, row["stdout"])
        self.assert_started(run)

        # Every key path the program named fits the key buffer and is the
        # path of a key that existed: nothing cut short, nothing made up
        # (the one exception: the unrepresentable name, as the ANSI view
        # gives it). The trace has the bytes of the process's code page.
        existing = {k.lower() for k in before.keys}
        for call in run.calls(["RegDeleteKeyA", "RegOpenKeyExA"]):
            if call.args[1].endswith(rig.TRUNCATED):
                continue
            path = run.text(call.args[1])
            root = {0x80000002: "HKLM", 0x80000001: "HKCU"}[call.args[0]]
            self.assertLess(len(path.encode(run.codec)), KEY_PATH_CAPACITY, path)
            if "?" not in path:
                self.assertIn((root + "\\" + path).lower(), existing, path)
            self.assertNotIn(root + "\\" + path, row.get("never_named", []))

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
