"""A rescan that finds the tree as it was keeps the old treefile, but the
file's time still says when it was last made (the prompt hooks and the age
of KOXREFRESH go by it), and the cache stays in use for the next rescan."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import KoxCase  # noqa: E402


class RescanTime(KoxCase):
    def test_an_unchanged_rescan_renews_the_treefiles_time_and_keeps_the_cache(self):
        root, = self.w.mkdirs("home/t")
        self.w.mkdirs("home/t/a", "home/t/b")
        r = self.w.run("-q", "-S", root)
        self.assertEqual(r.returncode, 0, self.err(r))
        time.sleep(2.5)  # past the tick within which the cache trusts no change
        r = self.w.run("-q", "-S", root)
        self.assertEqual(r.returncode, 0, self.err(r))
        before = self.w.read(self.w.treefile)
        stat = os.stat(self.w.treefile)
        time.sleep(0.05)
        r = self.w.run("-v", "-S", root)
        self.assertEqual(r.returncode, 0, self.err(r))
        self.assertIn("Scan cache: 3 directories unchanged.", self.out(r))
        self.assertEqual(self.w.read(self.w.treefile), before)
        now = os.stat(self.w.treefile)
        self.assertEqual(now.st_ino, stat.st_ino, "the file was replaced")
        self.assertGreater(now.st_mtime_ns, stat.st_mtime_ns)
        r = self.w.run("-v", "-S", root)
        self.assertIn("Scan cache: 3 directories unchanged.", self.out(r))


if __name__ == "__main__":
    testmain.main()
