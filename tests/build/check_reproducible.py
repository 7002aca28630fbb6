#!/usr/bin/env python3
"""Checks that uninstall.exe is the same bytes from every build of one
commit: two clean clones of the source tree's HEAD, in folders of
different path lengths, built one after the other, give one SHA-256
(printed). Then that the header's time stamp is SOURCE_DATE_EPOCH when it
is set, else the last commit's time (a new commit relinks), else 0 for
sources outside a git checkout of their own, with the checksum right
each time.

Usage: check_reproducible.py SOURCE_DIR WORK_DIR

Builds HEAD, not the working tree's uncommitted changes. Needs git, CMake
and the mingw cross compiler; WORK_DIR is emptied first and removed when
every check passed.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time
import unittest

from check_exe import pe_checksum, pe_header, require_tools

SOURCE = None
WORK = None
TOOLS = ("git", "cmake", "i686-w64-mingw32-g++", "tar")
# A time stamp unlike any commit's: 2009-02-13 23:31:30 UTC.
CHOSEN_EPOCH = 1234567890


def build_env(epoch=None):
    """The environment of a build: no SOURCE_DATE_EPOCH unless given, and
    no GIT_* variable of whatever runs the test."""
    env = {k: v for k, v in os.environ.items()
           if k != "SOURCE_DATE_EPOCH" and not k.startswith("GIT_")}
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = str(epoch)
    return env


def run(argv, cwd=None, env=None):
    result = subprocess.run(argv, cwd=cwd, env=env or build_env(), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, check=False)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d) in %s:\n%s" % (
            " ".join(argv), result.returncode, cwd, result.stdout.decode(errors="replace")))
    return result.stdout.decode(errors="replace")


def clone(path):
    """A clean clone of SOURCE with its HEAD checked out at path."""
    head = run(["git", "-C", SOURCE, "rev-parse", "HEAD"]).strip()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    run(["git", "clone", "-q", "--no-checkout", SOURCE, path])
    run(["git", "-C", path, "checkout", "-q", "--detach", head])
    return path


def build(tree, epoch=None):
    """Configures (once) and builds the windows preset in tree; the built
    file's bytes and the seconds the build took."""
    started = time.monotonic()
    env = build_env(epoch)
    if not os.path.isdir(os.path.join(tree, "build", "windows")):
        run(["cmake", "--preset", "windows"], cwd=tree, env=env)
    run(["cmake", "--build", "--preset", "windows", "--parallel", "4"], cwd=tree, env=env)
    with open(os.path.join(tree, "build", "windows", "uninstall.exe"), "rb") as f:
        return f.read(), time.monotonic() - started


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def differences(a, b):
    """The first few file offsets where a and b differ, for a failure's message."""
    offsets = [i for i in range(min(len(a), len(b))) if a[i] != b[i]][:8]
    return "sizes %d and %d, first differing offsets %s" % (len(a), len(b), offsets)


class ReproducibleBuildTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        require_tools(TOOLS)
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.commitTime = int(run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"]))

    def assert_stamped(self, data, epoch, context):
        header = pe_header(data)
        self.assertEqual(header["TimeDateStamp"], epoch, context + ": TimeDateStamp")
        self.assertEqual(hex(header["CheckSum"]), hex(pe_checksum(data)), context + ": CheckSum")

    def test_two_clean_clones_give_the_same_bytes(self):
        builds = []
        for path in (os.path.join(WORK, "a"),
                     os.path.join(WORK, "a-second-clone-in-a-longer-folder", "b")):
            tree = clone(path)
            data, seconds = build(tree)
            builds.append((tree, data))
            print("%s (path %d characters): %d bytes, SHA-256 %s, built in %.1f s"
                  % (tree, len(tree), len(data), sha256(data), seconds))
        (_, first), (_, second) = builds
        self.assertEqual(sha256(first), sha256(second), differences(first, second))
        for tree, data in builds:
            self.assert_stamped(data, self.commitTime, tree)
            for form in (os.fsencode(tree), tree.encode("utf-16-le")):
                self.assertNotIn(form, data, "%s names its build folder" % tree)

    def test_time_stamp_follows_its_source_and_relinks(self):
        # One tree built again and again: every change of the value must
        # relink, and only the time stamp and the checksum may change.
        tree = clone(os.path.join(WORK, "rebuilt"))
        plain, _ = build(tree)
        self.assert_stamped(plain, self.commitTime, "the last commit")
        chosen, _ = build(tree, CHOSEN_EPOCH)
        self.assert_stamped(chosen, CHOSEN_EPOCH, "SOURCE_DATE_EPOCH=%d" % CHOSEN_EPOCH)
        header = pe_header(plain)
        changed = {i for i in range(len(plain)) if plain[i] != chosen[i]}
        self.assertEqual(len(plain), len(chosen))
        self.assertLessEqual(changed, set(range(header["TimeDateStampOffset"],
                                                header["TimeDateStampOffset"] + 4)) |
                             set(range(header["CheckSumOffset"], header["CheckSumOffset"] + 4)))
        again, _ = build(tree)
        self.assertEqual(sha256(again), sha256(plain), "unset again: " + differences(again, plain))

        later = self.commitTime + 86400
        env = dict(build_env(), GIT_COMMITTER_DATE="@%d +0000" % later,
                   GIT_AUTHOR_DATE="@%d +0000" % later)
        run(["git", "-C", tree, "-c", "user.name=test", "-c", "user.email=test@example.invalid",
             "commit", "-q", "--allow-empty", "-m", "a later commit"], env=env)
        committed, _ = build(tree)
        self.assert_stamped(committed, later, "after a new commit")

    def test_sources_outside_their_own_checkout_get_zero(self):
        # Unpacked from an archive into a folder of another repository, whose
        # commit time must not be taken.
        outer = os.path.join(WORK, "other-repository")
        os.makedirs(outer)
        run(["git", "init", "-q", outer])
        run(["git", "-C", outer, "-c", "user.name=test", "-c", "user.email=test@example.invalid",
             "commit", "-q", "--allow-empty", "-m", "another project"])
        tree = os.path.join(outer, "sources")
        os.makedirs(tree)
        archive = subprocess.run(["git", "-C", SOURCE, "archive", "HEAD"], env=build_env(),
                                 stdout=subprocess.PIPE, check=True).stdout
        subprocess.run(["tar", "-x", "-C", tree], input=archive, check=True)
        data, _ = build(tree)
        self.assert_stamped(data, 0, "outside a checkout")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check_reproducible.py SOURCE_DIR WORK_DIR")
    SOURCE, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    result = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False).result
    if result.wasSuccessful():
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
