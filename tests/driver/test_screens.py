"""The full-screen roads of a run, in a real pseudo-terminal: the list of
several matches, the tree browser as chooser and the whole-tree view."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from world import KOX_BIN, KoxCase  # noqa: E402

try:
    import pexpect
    import pyte
except ImportError:  # pragma: no cover
    pexpect = None

ROWS, COLS = 24, 80


def _needed():
    """The sonames kox was linked against (objdump -p), empty when unknown."""
    import subprocess
    try:
        out = subprocess.run(["objdump", "-p", KOX_BIN], capture_output=True, text=True).stdout
    except OSError:
        return []
    return [line.split()[1] for line in out.splitlines() if line.strip().startswith("NEEDED")]


NEEDED_AT_LINK = _needed()
# A static build, or one that links curses, has no library to load later.
LINKS_CURSES = not NEEDED_AT_LINK or any(n.startswith("libncursesw") for n in NEEDED_AT_LINK)


@unittest.skipIf(pexpect is None, "needs pexpect and pyte (Debian's python3)")
class Screens(KoxCase):
    def spawn(self, *args, cwd=None, **extra):
        env = self.w.env(TERM="xterm", **extra)
        self.child = pexpect.spawn(KOX_BIN, list(args), cwd=cwd or self.w.home, env=env,
                                   dimensions=(ROWS, COLS), encoding="utf-8", timeout=10)
        self.child.delaybeforesend = None  # the screen is waited for, not a clock
        self.screen = pyte.Screen(COLS, ROWS)
        self.stream = pyte.Stream(self.screen)

    def tearDown(self):
        if getattr(self, "child", None) is not None and self.child.isalive():
            self.child.terminate(force=True)
        super().tearDown()

    def wait_for(self, text, seconds=10):
        """Reads the output until `text` is on the screen."""
        end = time.monotonic() + seconds
        while not any(text in line for line in self.screen.display):
            left = end - time.monotonic()
            try:
                if left <= 0:
                    raise pexpect.TIMEOUT(left)
                self.stream.feed(self.child.read_nonblocking(4096, timeout=left))
            except (pexpect.TIMEOUT, pexpect.EOF):
                self.fail("%r never appeared on:\n%s" % (text, "\n".join(self.screen.display)))

    def finish(self):
        self.child.expect(pexpect.EOF)
        self.child.close()
        return self.child.exitstatus

    def test_list_of_several_matches(self):
        a, b, c = self.w.mkdirs("l/a/proj", "l/b/proj", "l/c/proj")
        self.w.write_treefile([c, a, b])
        self.spawn("proj")
        self.wait_for(b)
        self.child.send("b")
        self.assertEqual(self.finish(), 0)
        self.assertWentTo(self.child, b)

    def test_tree_browser_as_chooser(self):
        a, b = self.w.mkdirs("g/a/proj", "g/b/proj")
        self.w.write_treefile([a, b])
        # The browser starts on the working directory; Enter takes it.
        self.spawn("-g", "proj", cwd=b)
        self.wait_for("proj")
        self.child.send("\r")
        self.assertEqual(self.finish(), 0)
        self.assertWentTo(self.child, b)
        self.assertEqual(self.w.read(self.w.stackfile), "0 0\n%s\n" % b)

    @unittest.skipIf(LINKS_CURSES, "curses is linked into this build, not loaded")
    def test_screen_library_that_cannot_be_loaded(self):
        # The library is loaded by the first screen: one that the loader
        # finds but cannot load is named, and the run takes the plain list.
        a, b = self.w.mkdirs("g/a/proj", "g/b/proj")
        self.w.write_treefile([a, b])
        # The loader's reason names the directory it looked in: shown, a
        # hostile name's control characters do not reach the terminal.
        broken = os.path.join(self.w.root, "broken\x1b[2J-libs")
        os.mkdir(broken)
        with open(KOX_BIN, "rb") as f:
            soname = re.search(rb"libncursesw\.so\.\d+", f.read()).group().decode()
        with open(os.path.join(broken, soname), "w") as f:
            f.write("not a library\n")
        self.spawn("proj", LD_LIBRARY_PATH=broken)
        self.child.expect("cannot load the screen library %s: " % soname)
        self.child.expect("falling back to stdout interface")
        self.assertIn("-libs", self.child.before)
        self.assertNotIn("\x1b", self.child.before)
        self.child.expect("2  %s" % b)
        self.child.sendline("2")
        self.assertEqual(self.finish(), 0)
        self.assertWentTo(self.child, b)

    def test_whole_tree_abort_goes_nowhere(self):
        a, = self.w.mkdirs("g/a/proj")
        self.w.write_treefile([a])
        with open(self.w.goscript, "w") as f:
            f.write("cd /stale\n")
        self.spawn("-g", cwd=a)
        self.wait_for("proj")
        self.child.send("q")
        self.assertEqual(self.finish(), 0)
        self.assertWentNowhere(self.child)

    def test_whole_tree_selection(self):
        a, = self.w.mkdirs("g/a/proj")
        self.w.write_treefile([a])
        self.spawn("-g", cwd=a)
        self.wait_for("proj")
        self.child.send("\r")
        self.assertEqual(self.finish(), 0)
        self.assertWentTo(self.child, a)

    def assertWentTo(self, _, dest):
        self.assertEqual(self.w.read(self.w.goscript), "cd %s\n" % dest)

    def assertWentNowhere(self, _):
        self.assertEqual(self.w.read(self.w.goscript), "\n")


class TerminalMissing(KoxCase):
    def test_tree_falls_back_without_a_terminal(self):
        a, b = self.w.mkdirs("g/a/proj", "g/b/proj")
        self.w.write_treefile([a, b])
        for term in ("no-such-terminal", "dumb"):
            with self.subTest(term=term):
                # As chooser: the plain numbered list.
                r = self.w.run("-g", "proj", stdin="2\n", TERM=term)
                self.assertIn("Error opening terminal, falling back to stdout interface.", self.err(r))
                self.assertIn("1  %s\n2  %s\n" % (a, b), self.out(r))
                self.assertWentTo(r, b)
                # The whole tree: the dump, and the run goes nowhere.
                r = self.w.run("-g", TERM=term)
                self.assertEqual(self.out(r), self.out(self.w.run("-gd")))
                self.assertIn("proj", self.out(r))
                self.assertWentNowhere(r)


if __name__ == "__main__":
    unittest.main()
