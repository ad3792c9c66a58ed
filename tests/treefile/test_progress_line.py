"""The scan's progress line on a terminal: a message printed during the scan
starts on a line of its own (the progress line is cleared first), and the
count takes the catalogue's plural forms."""

import os
import sys
import unittest

import pexpect
import pyte

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import World, KOX_BIN  # noqa: E402


class ProgressLine(unittest.TestCase):
    def setUp(self):
        self.w = World("progress")

    def tearDown(self):
        self.w.close()

    def screen_of(self, *args, **env):
        child = pexpect.spawn(KOX_BIN, list(args), env=self.w.env(TERM="xterm", **env),
                              cwd=self.w.home, dimensions=(24, 100), timeout=60)
        child.expect(pexpect.EOF)
        child.close()
        screen = pyte.Screen(100, 24)
        pyte.ByteStream(screen).feed(child.before)
        return child.before, [line.rstrip() for line in screen.display]

    def test_a_message_during_the_scan_starts_its_own_line(self):
        root, = self.w.mkdirs("home/t")
        self.w.mkdirs("home/t/a", "home/t/b\nc", "home/t/z")
        raw, lines = self.screen_of("-GN", "-v", "-S", root)
        left = [line for line in lines if "Leaving out" in line]
        self.assertEqual(left, ["Kox: Leaving out %s/b\\nc: its name contains a line break." % root], lines)
        self.assertIn(b"Scanned 1 directory\r", raw)
        self.assertNotIn(b"directoryKox", raw)
        self.assertNotIn(b"directoriesKox", raw)

    def test_the_count_in_german_takes_its_plural_forms(self):
        root, = self.w.mkdirs("home/t")
        self.w.mkdirs("home/t/b\nc")
        locale = os.path.join(os.environ.get("KOX_BUILD_DIR", ""), "catalogue", "locale")
        if not os.path.isdir(locale):
            self.skipTest("no catalogue in the build tree")
        raw, _ = self.screen_of("-GN", "-v", "-S", root, LANGUAGE="de", LC_ALL="C.UTF-8",
                                KOXLOCALEDIR=locale)
        self.assertRegex(raw.decode("utf-8", "replace"), r"1 Verzeichnis\b")


if __name__ == "__main__":
    testmain.main()
