"""What leaves the treefile when a directory is removed or a jump fails:
exactly the directory named, byte for byte, and its subtree; after a failed
jump only when the directory is gone for good, never because its disk or
share is not mounted."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import KoxCase  # noqa: E402

VARIANTS = ("Work", "work", "WORK")


class JumpCase(KoxCase):
    def assertNoDestination(self):
        # (The status of a failed jump is not this file's concern.)
        self.assertEqual(self.w.read(self.w.goscript), "\n")


class CaseVariants(JumpCase):
    """Work, work and WORK are three directories; work2 shares a prefix."""

    def setUp(self):
        super().setUp()
        self.lines = []
        for name in VARIANTS + ("work2",):
            d, below = self.w.mkdirs("x/" + name, "x/%s/in" % name)
            self.lines += [d, below]
        self.w.write_treefile(self.lines)

    def without(self, name):
        d = self.w.path("x", name)
        return [l for l in self.lines if l != d and not l.startswith(d + "/")]

    def test_removal_takes_only_the_directory_named(self):
        for name in VARIANTS:
            with self.subTest(name=name):
                self.w.write_treefile(self.lines)
                d = self.w.path("x", name)
                # Emptied on disk; its line below stays in the treefile.
                os.rmdir(d + "/in")
                r = self.w.run("-r", d)
                os.makedirs(d + "/in")
                self.assertEqual(self.out(r), "Kox: Removed directory %s\n" % d, self.err(r))
                self.assertEqual(self.w.read_treefile(), self.without(name))

    def test_failed_jump_drops_only_the_vanished_variant(self):
        for name in VARIANTS:
            with self.subTest(name=name):
                self.w.write_treefile(self.lines)
                d = self.w.path("x", name)
                shutil.rmtree(d)
                # Case regarded: the one variant is the only perfect match.
                r = self.w.run("+i", name)
                os.makedirs(d + "/in")
                self.assertEqual(self.out(r), "Kox: Cannot change to %s\n"
                                 "Kox: %s is gone; lines removed from %s: 2\n"
                                 % (d, d, self.w.treefile))
                self.assertNoDestination()
                self.assertEqual(self.w.read_treefile(), self.without(name))


class WhatIsGone(JumpCase):
    """A failed jump drops lines only when the parent is there and holds
    something, and the name holds no directory or link any more."""

    def test_table(self):
        w = self.w
        kept = w.mkdirs("kept")[0]
        cases = [
            # (made on disk, entry, other lines, lines expected to go)
            (["p/sibling"], "p/proj", ["p/proj/sub"], 2),
            # No parent: nothing can be known, nothing is lost.
            ([], "q/proj", ["q/proj/sub"], 0),
            # An empty parent may be an unmounted mount point.
            (["e"], "e/proj", ["e/proj/sub"], 0),
        ]
        for made, entry, below, gone in cases:
            with self.subTest(entry=entry):
                w.mkdirs(*made)
                lines = [kept, w.path(entry)] + [w.path(b) for b in below]
                w.write_treefile(lines)
                r = w.run(os.path.basename(entry))
                out = "Kox: Cannot change to %s\n" % w.path(entry)
                if gone:
                    out += "Kox: %s is gone; lines removed from %s: %d\n" % (
                        w.path(entry), w.treefile, gone)
                self.assertEqual(self.out(r), out)
                self.assertNoDestination()
                self.assertEqual(w.read_treefile(), lines[:len(lines) - gone])

    def test_a_file_in_its_place_is_gone_a_dangling_link_is_not(self):
        w = self.w
        w.mkdirs("f", "l")
        with open(w.path("f/proj"), "w"):
            pass
        os.symlink(w.path("offline/disk/proj"), w.path("l/proj"))
        for entry, dropped in (("f/proj", True), ("l/proj", False)):
            with self.subTest(entry=entry):
                lines = [w.path(entry), w.path(entry + "/sub")]
                w.write_treefile(lines)
                r = w.run(w.path(entry))
                self.assertIn("Kox: Cannot change to %s\n" % w.path(entry), self.out(r))
                self.assertEqual(w.read_treefile(), [] if dropped else lines)

    def test_denied_entries_stay(self):
        as_user = self.w.unprivileged()
        if as_user is None:
            self.skipTest("no way to run without privileges")
        w = self.w
        closed = w.mkdirs("home/closed/proj")[0]     # the entry may not be entered
        shut = w.mkdirs("home/shut/inner/proj")[0]   # its parent may not be searched
        lines = [closed, closed + "/below", shut, shut + "/below"]
        os.chmod(closed, 0o000)
        os.chmod(w.path("home/shut/inner"), 0o000)
        for entry in (closed, shut):
            with self.subTest(entry=entry):
                w.write_treefile(lines)
                os.chown(w.treefile, 65534, 65534)
                r = w.run(entry, as_user=as_user)
                self.assertEqual(self.out(r), "Kox: Cannot change to %s\n" % entry)
                self.assertNoDestination()
                self.assertEqual(w.read_treefile(), lines)


def mount_tmpfs(where):
    if os.geteuid() != 0 or shutil.which("mount") is None:
        return False
    return subprocess.run(["mount", "-t", "tmpfs", "kox-test", where],
                          stderr=subprocess.DEVNULL).returncode == 0


def umount(where):
    subprocess.run(["umount", where], check=True)


class UnmountedDisk(JumpCase):
    def test_entries_of_an_unmounted_disk_are_kept(self):
        w = self.w
        disk = w.mkdirs("mnt/disk")[0]
        if not mount_tmpfs(disk):
            self.skipTest("a tmpfs cannot be mounted here")
        try:
            w.mkdirs("mnt/disk/alpha/beta/gamma")
            r = w.run("-S", disk)  # scanned while mounted
            self.assertEqual(r.returncode, 0, self.err(r))
            lines = w.read_treefile()
            self.assertIn(w.path("mnt/disk/alpha/beta/gamma"), lines)
        finally:
            umount(disk)
        # alpha: its parent is the empty mount point; beta: no parent at all.
        for entry in ("alpha", "alpha/beta"):
            with self.subTest(entry=entry):
                r = w.run(os.path.basename(entry))
                self.assertEqual(self.out(r), "Kox: Cannot change to %s/%s\n" % (disk, entry))
                self.assertNoDestination()
                self.assertEqual(w.read_treefile(), lines)

    def test_a_directory_holding_only_mount_points_loses_nothing(self):
        # The way removable disks come and go: each has its own directory,
        # made at mount and removed at unmount, beside the others.
        w = self.w
        media, present = w.mkdirs("media", "media/present")
        if not mount_tmpfs(present):
            self.skipTest("a tmpfs cannot be mounted here")
        try:
            stick = w.path("media/stick")
            lines = [stick, stick + "/photos"]
            w.write_treefile(lines)
            r = w.run("stick")
            self.assertEqual(self.out(r), "Kox: Cannot change to %s\n" % stick)
            self.assertEqual(w.read_treefile(), lines)
            # A plain directory beside them: media is an ordinary directory
            # and stick is gone from it.
            w.mkdirs("media/plain")
            r = w.run("stick")
            self.assertIn("Kox: %s is gone; lines removed from %s: 2\n" % (stick, w.treefile),
                          self.out(r))
            self.assertEqual(w.read_treefile(), [])
        finally:
            umount(present)


if __name__ == "__main__":
    testmain.main()
