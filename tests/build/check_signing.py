#!/usr/bin/env python3
"""Checks scripts/sign.sh on copies of the shipped uninstall.exe, with a
throwaway CA made by openssl: a signed copy verifies against that CA with
one SHA-256 signature and a right checksum, the rest of the file as it
was, and without its signature is the file as built again; signing again
replaces the signature; a time-stamp server, when named, stamps it; every
failure leaves the file byte for byte as it was; the shipped file itself
stays unsigned and untouched. Prints the sizes.

Usage: check_signing.py PATH_TO_UNINSTALL_EXE
"""
import hashlib
import os
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

from check_exe import pe_checksum, pe_header, require_exe, require_tools
from throwaway_signer import TimeStampServer, make_signer, sign

EXE = None
TOOLS = ("bash", "openssl", "osslsigncode")

# Object identifiers as they stand in the signature's DER: a nested
# signature (1.3.6.1.4.1.311.2.4.1) and an RFC 3161 time stamp
# (1.3.6.1.4.1.311.3.3.1), both unauthenticated attributes.
NESTED_SIGNATURE_OID = bytes.fromhex("060a2b060104018237020401")
TIMESTAMP_OID = bytes.fromhex("060a2b060104018237030301")
# SpcSpOpusInfo, where the signature names the program for the elevation prompt.
OPUS_INFO_OID = bytes.fromhex("060a2b06010401823702010c")
PROGRAM_NAME = b"Tessavine uninstaller"
WIN_CERT_REVISION_2_0 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002


def security_directory_offset(data):
    """The file offset of the certificate table's entry (IMAGE_DIRECTORY_ENTRY_SECURITY)
    in the PE32 optional header."""
    return pe_header(data)["CheckSumOffset"] - 64 + 96 + 4 * 8


def certificates(data):
    """The certificate table's WIN_CERTIFICATE entries: (revision, type, blob)."""
    start, size = struct.unpack_from("<II", data, security_directory_offset(data))
    entries = []
    position = start
    while position < start + size:
        length, revision, kind = struct.unpack_from("<IHH", data, position)
        if length < 8 or position + length > start + size:
            raise AssertionError("certificate entry at %d: length %d" % (position, length))
        entries.append((revision, kind, data[position + 8:position + length]))
        position += (length + 7) & ~7
    return entries


def certificate_subjects(blob, folder):
    """The subjects of the certificates a PKCS#7 signature carries, written
    as osslsigncode writes a one-part name ("/CN=...")."""
    path = os.path.join(folder, "signature.der")
    with open(path, "wb") as f:
        f.write(blob)
    text = subprocess.run(["openssl", "pkcs7", "-inform", "DER", "-in", path, "-print_certs",
                           "-noout"], stdout=subprocess.PIPE, check=True,
                          universal_newlines=True).stdout
    return sorted("/" + line.split("=", 1)[1].strip().replace(" = ", "=")
                  for line in text.splitlines() if line.startswith("subject="))


def verify(path, ca, *extra):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", ca] + list(extra) +
                          ["-in", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, timeout=60)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def closed_port():
    """A loopback port nothing listens on (it was free a moment ago)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SigningTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        require_tools(TOOLS)
        require_exe(EXE)
        cls.shipped = sha256(EXE)
        with open(EXE, "rb") as f:
            cls.original = f.read()
        cls.scratch = tempfile.TemporaryDirectory()
        cls.signer = make_signer(os.path.join(cls.scratch.name, "ca"))
        cls.other_ca = os.path.join(cls.scratch.name, "other-ca.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        os.path.join(cls.scratch.name, "other-ca.key"), "-out", cls.other_ca,
                        "-days", "2", "-subj", "/CN=Another CA"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        cls.copies = 0

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()
        if sha256(EXE) != cls.shipped:
            raise AssertionError("the shipped file changed while its copies were signed")

    def copy(self, content=None, name="uninstall.exe"):
        """A copy of the shipped file (or content) in a folder of its own,
        mode 0755."""
        SigningTest.copies += 1
        folder = os.path.join(self.scratch.name, "copy%d" % self.copies)
        os.makedirs(folder)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(self.original if content is None else content)
        os.chmod(path, 0o755)
        return path

    def sign_copy(self, **variables):
        """A copy signed with the first signer unless told otherwise."""
        path = self.copy()
        variables.setdefault("pkcs12", self.signer.pkcs12)
        variables.setdefault("password", self.signer.password)
        result = sign(path, **variables)
        self.assertEqual(result.returncode, 0, result.stderr)
        return path

    def assert_signed_once(self, path, subject):
        """One SHA-256 Authenticode signature by subject after the file as
        built, verified against the throwaway CA (and not against another);
        the checksum right. The file's bytes and the signature."""
        with open(path, "rb") as f:
            data = f.read()
        entries = certificates(data)
        self.assertEqual([(revision, kind) for revision, kind, _ in entries],
                         [(WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA)])
        blob = entries[0][2]
        self.assertNotIn(NESTED_SIGNATURE_OID, blob, "a nested second signature")
        self.assertEqual(certificate_subjects(blob, self.scratch.name),
                         sorted([subject, "/CN=Throwaway test CA"]))
        self.assertEqual(hex(pe_header(data)["CheckSum"]), hex(pe_checksum(data)))
        # Everything before the signature is the file as built, but for the
        # checksum and the certificate table's entry.
        entry = security_directory_offset(data)
        checksum = pe_header(data)["CheckSumOffset"]
        changed = {i for i in range(len(self.original)) if data[i] != self.original[i]}
        self.assertLessEqual(changed, set(range(checksum, checksum + 4)) |
                             set(range(entry, entry + 8)))
        self.assertEqual(struct.unpack_from("<I", data, entry)[0], len(self.original))
        result = verify(path, self.signer.ca)
        self.assertEqual(result.returncode, 0, result.stdout)
        for line in ("Message digest algorithm  : SHA256", "Subject: " + subject,
                     "Signature verification: ok", "Number of verified signatures: 1"):
            self.assertIn(line, result.stdout)
        self.assertNotEqual(verify(path, self.other_ca).returncode, 0,
                            "verified against a CA that did not issue the certificate")
        return data, blob

    def test_signs_a_copy_in_place(self):
        path = self.sign_copy()
        data, blob = self.assert_signed_once(path, self.signer.subject)
        self.assertNotIn(TIMESTAMP_OID, blob, "time-stamped without a server named")
        # The name comes from the file's own version resource.
        opus = blob.find(OPUS_INFO_OID)
        self.assertGreaterEqual(opus, 0, "no program information in the signature")
        self.assertTrue(PROGRAM_NAME in blob[opus:], "the signature does not name the program")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o755)
        self.assertEqual(os.listdir(os.path.dirname(path)), ["uninstall.exe"])
        # Without its signature it is the file as built again, which lets a
        # signed file be compared with a reproduced build.
        unsigned = os.path.join(self.scratch.name, "unsigned%d.exe" % self.copies)
        result = subprocess.run(["osslsigncode", "remove-signature", "-in", path, "-out", unsigned],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                universal_newlines=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(sha256(unsigned), self.shipped)
        print("unsigned %d bytes, signed %d bytes: the signature's share %d bytes"
              % (len(self.original), len(data), len(data) - len(self.original)))

    def test_file_without_a_description_is_signed_without_a_name(self):
        key = "FileDescription".encode("utf-16-le")
        self.assertEqual(self.original.count(key), 1)
        path = self.copy(self.original.replace(key, "FileDescriptioX".encode("utf-16-le")))
        result = sign(path, pkcs12=self.signer.pkcs12, password=self.signer.password)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(path, "rb") as f:
            blob = certificates(f.read())[0][2]
        self.assertFalse(PROGRAM_NAME in blob, "a name the file does not give")

    def test_signing_again_replaces_the_signature(self):
        # The second signer's PKCS#12 has no password: UNINSTALL_SIGN_PASSWORD unset.
        path = self.sign_copy()
        result = sign(path, pkcs12=self.signer.open_pkcs12)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_signed_once(path, self.signer.open_subject)
        result = sign(path, pkcs12=self.signer.pkcs12, password=self.signer.password)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_signed_once(path, self.signer.subject)

    def test_time_stamp_from_the_named_server(self):
        with TimeStampServer(self.signer) as server:
            path = self.sign_copy(timestamp_url=server.url)
        self.assertEqual(server.requests, 1)
        _, blob = self.assert_signed_once(path, self.signer.subject)
        self.assertIn(TIMESTAMP_OID, blob)
        result = verify(path, self.signer.ca, "-TSA-CAfile", self.signer.ca)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Timestamp Server Signature verification: ok", result.stdout)

    def test_failures_leave_the_file_as_it_was(self):
        signer = self.signer
        good = {"pkcs12": signer.pkcs12, "password": signer.password}
        text = b"@echo off\r\necho not a program\r\n"
        rows = [
            {"name": "no PKCS#12 named", "env": {"password": signer.password}, "exit": 2},
            {"name": "an empty PKCS#12 name", "env": dict(good, pkcs12=""), "exit": 2},
            {"name": "no file named", "argv": [], "env": good, "exit": 2},
            {"name": "two files named", "argv": ["FILE", "FILE"], "env": good, "exit": 2},
            {"name": "wrong password", "env": dict(good, password="wrong"), "exit": 1},
            {"name": "password unset for a protected file", "env": dict(good, password=None),
             "exit": 1},
            {"name": "not a PKCS#12 file", "env": dict(good, pkcs12=signer.ca), "exit": 1},
            {"name": "no such PKCS#12 file",
             "env": dict(good, pkcs12=os.path.join(signer.folder, "missing.p12")), "exit": 1},
            {"name": "time-stamp server unreachable",
             "env": dict(good, timestamp_url="http://127.0.0.1:%d/" % closed_port()),
             "exit": 1},
            {"name": "a batch file", "content": text, "name_as": "uninstall.bat",
             "env": good, "exit": 1},
            # osslsigncode 2.9 signs PowerShell scripts by their name.
            {"name": "a script named .ps1", "content": b"Write-Host 'not a program'\r\n",
             "name_as": "script.ps1", "env": good, "exit": 1},
            {"name": "an empty file", "content": b"", "env": good, "exit": 1},
            {"name": "an MZ header pointing past the end", "content": self.original[:64],
             "env": good, "exit": 1},
            {"name": "an MZ header without a PE signature",
             "content": self.original[:0x3C] + struct.pack("<I", 0x40) + b"NE\0\0" + b"\0" * 60,
             "env": good, "exit": 1},
            {"name": "a signed file, wrong password", "signed": True,
             "env": dict(good, password="wrong"), "exit": 1},
        ]
        for row in rows:
            with self.subTest(row["name"]):
                if row.get("signed"):
                    path = self.sign_copy()
                else:
                    path = self.copy(row.get("content"), row.get("name_as", "uninstall.exe"))
                folder = os.path.dirname(path)
                before = sha256(path)
                listing = sorted(os.listdir(folder))
                argv = [path if arg == "FILE" else arg for arg in row.get("argv", ["FILE"])]
                result = sign(*argv, **row["env"])
                self.assertEqual(result.returncode, row["exit"], result.stderr)
                self.assertEqual(sha256(path), before, "the file changed")
                self.assertEqual(sorted(os.listdir(folder)), listing, "a file left beside it")
                self.assertTrue(result.stderr.strip(), "no reason given")
                self.assertEqual(result.stdout, "")
                if row["exit"] == 2:
                    # One line, which says what to set.
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertIn("UNINSTALL_SIGN_PKCS12", result.stderr)

    def test_missing_file_is_not_made(self):
        folder = os.path.dirname(self.copy())
        path = os.path.join(folder, "missing.exe")
        result = sign(path, pkcs12=self.signer.pkcs12, password=self.signer.password)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertFalse(os.path.exists(path))
        self.assertEqual(sorted(os.listdir(folder)), ["uninstall.exe"])

    def test_shipped_file_is_unsigned(self):
        # The build, the demonstration and CI never sign.
        self.assertEqual(certificates(self.original), [])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: check_signing.py PATH_TO_UNINSTALL_EXE")
    EXE = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
