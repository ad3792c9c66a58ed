"""Which rewrites wait for the disk, through the real binary under strace:
a jump rewrites the go-script and the stack file on every cd and must not
wait, while a treefile (a scan, a removal) is flushed before it replaces the
old one.  Contents are the same either way."""

import os
import shutil
import subprocess
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import World  # noqa: E402

KOX_BIN = os.environ.get("KOX_BIN", "")
STRACE = shutil.which("strace")


@unittest.skipUnless(KOX_BIN and os.access(KOX_BIN, os.X_OK), "KOX_BIN not built")
@unittest.skipUnless(STRACE, "strace is not installed")
class Durability(unittest.TestCase):
    def setUp(self):
        # The state files live in the home.
        self.w = World("durable", locale=None)
        self.addCleanup(self.w.close)
        self.tmp, self.home = self.w.root, self.w.home
        self.tree = os.path.join(self.tmp, "tree")
        for d in ("src", "lib", "gone"):
            os.makedirs(os.path.join(self.tree, d))
        self.env = self.w.env(KOXHOME=self.home, LANG="C",
                              # The leak checker of a sanitizer build cannot run under strace.
                              ASAN_OPTIONS="detect_leaks=0")

    def traced(self, *args):
        """Runs kox under strace; returns the result and the paths it fsynced."""
        log = os.path.join(self.tmp, "strace.log")
        r = subprocess.run([STRACE, "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync", "-o", log,
                            KOX_BIN, *args], capture_output=True, text=True, env=self.env,
                           cwd=self.tmp, stdin=subprocess.DEVNULL, timeout=60)
        with open(log) as f:
            synced = [line.split("<", 1)[1].split(">", 1)[0] for line in f if "sync(" in line
                      and "<" in line]
        return r, synced

    def test_a_jump_waits_for_no_disk_and_a_treefile_rewrite_does(self):
        r, synced = self.traced("-S", self.tree)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(any(".treedata.kox." in p for p in synced), synced)

        r, synced = self.traced("src")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(synced, [])
        with open(os.path.join(self.home, "kox.go")) as f:
            self.assertIn("cd " + os.path.join(self.tree, "src"), f.read())
        with open(os.path.join(self.home, "stack.kox")) as f:
            self.assertIn(os.path.join(self.tree, "src"), f.read())

        os.rmdir(os.path.join(self.tree, "gone"))
        os.makedirs(os.path.join(self.tree, "gone"))
        r, synced = self.traced("-r", os.path.join(self.tree, "gone"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(any(".treedata.kox." in p for p in synced), synced)
        with open(os.path.join(self.home, "treedata.kox"), encoding="utf-8-sig") as f:
            self.assertNotIn(os.path.join(self.tree, "gone"), f.read())


if __name__ == "__main__":
    testmain.main()
