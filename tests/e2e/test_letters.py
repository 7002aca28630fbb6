"""The build without the manifest's UTF-8 entry, which plays a Windows that
ignores the entry: made from the shipped file, refused for a file that
lacks the entry, and run under Wine with the locale's code page."""

import os
import re
import sys
import xml.etree.ElementTree as ET

import rig

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
import check_exe  # noqa: E402  (its reading of a PE header and checksum, independent of builds.py)


class BuildsTest(rig.PrefixTest):
    """The build without the manifest's UTF-8 entry (rig.legacy_exe)."""

    def manifest(self, data):
        offset, size = rig.manifest_span(data)
        return data[offset:offset + size]

    def test_copy_lacks_only_the_entry(self):
        with open(rig.UNINSTALL_EXE, "rb") as f:
            shipped = f.read()
        with open(rig.legacy_exe(), "rb") as f:
            copy = f.read()
        self.assertEqual(len(copy), len(shipped))
        # Only bytes of the entry and of the header's checksum differ.
        offset, size = rig.manifest_span(shipped)
        entry = re.search(rb"<activeCodePage[^>]*>UTF-8</activeCodePage>", self.manifest(shipped))
        self.assertIsNotNone(entry, "no UTF-8 entry in the shipped manifest")
        checksum = check_exe.pe_header(shipped)["CheckSumOffset"]
        allowed = set(range(offset + entry.start(), offset + entry.end())) | set(
            range(checksum, checksum + 4))
        changed = {i for i in range(len(shipped)) if shipped[i] != copy[i]}
        self.assertTrue(changed)
        self.assertLessEqual(changed, allowed)
        self.assertEqual(check_exe.pe_header(copy)["CheckSum"], check_exe.pe_checksum(copy))
        # The copy's manifest is the shipped one without the element (the
        # blanks between elements aside).
        shipped_tree = ET.fromstring(self.manifest(shipped))
        copy_tree = ET.fromstring(self.manifest(copy))
        for element in list(shipped_tree.iter()) + list(copy_tree.iter()):
            element.text = (element.text or "").strip()
            element.tail = (element.tail or "").strip()
        for parent in shipped_tree.iter():
            for child in list(parent):
                if child.tag.endswith("}activeCodePage"):
                    self.assertEqual(child.text, "UTF-8")
                    parent.remove(child)
        self.assertEqual([e.tag for e in copy_tree.iter() if e.tag.endswith("activeCodePage")],
                         [])
        self.assertEqual(ET.tostring(copy_tree), ET.tostring(shipped_tree))

    def test_refuses_a_file_without_one_entry(self):
        # Files made from the shipped one, each with its manifest's entry
        # absent, doubled, of another value or only outside the manifest,
        # or no executable at all: each is refused, and nothing is made.
        with open(rig.UNINSTALL_EXE, "rb") as f:
            shipped = f.read()
        offset, size = rig.manifest_span(shipped)
        manifest = shipped[offset:offset + size]
        entry = re.search(rb"<activeCodePage[^>]*>UTF-8</activeCodePage>", manifest).group(0)
        other = re.search(rb"<dpiAwareness[^>]*>[^<]*</dpiAwareness>", manifest).group(0)

        def with_manifest(new):
            self.assertEqual(len(new), len(manifest))
            return shipped[:offset] + new + shipped[offset + size:]
        blank = b" " * len(entry)
        rows = [
            {"name": "no entry", "data": with_manifest(manifest.replace(entry, blank))},
            {"name": "two entries",
             "data": with_manifest(manifest.replace(other, entry.ljust(len(other))))},
            {"name": "another value",
             "data": with_manifest(manifest.replace(entry, entry.replace(b"UTF-8", b"Big-5")))},
            {"name": "only outside the manifest",
             "data": with_manifest(manifest.replace(entry, blank)) + entry},
            {"name": "no executable", "data": b"XX" + shipped[2:]},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                with self.assertRaises(ValueError):
                    rig.without_utf8_entry(row["data"])

    def test_code_page_under_wine(self):
        # legacy: the copy; the process's ANSI code page, as its own GetACP
        # answered: UTF-8 wherever the entry is there, else the locale's.
        rows = [
            {"name": "shipped", "legacy": False, "lang": None, "code_page": 65001},
            {"name": "shipped, ja_JP", "legacy": False, "lang": "ja_JP.UTF-8", "code_page": 65001},
            {"name": "copy", "legacy": True, "lang": None, "code_page": 1252},
            {"name": "copy, ja_JP", "legacy": True, "lang": "ja_JP.UTF-8", "code_page": 932},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                case = self.new_case(row["name"], lang=row["lang"])
                case.install(uninstaller=rig.legacy_exe() if row["legacy"] else None)
                run = case.run(answers=[("Uninstall", "n")])
                self.assertEqual(run.exit_code, 0)
                self.assertEqual(run.code_page(), row["code_page"])
                self.assertEqual(run.boxes(), [([0] + rig.CONFIRMATION, 7)])
                self.assert_started(run, script=False, message=False)


if __name__ == "__main__":
    rig.main()
