"""kox -gd through the real binary: the whole database drawn on standard
output, wide and compact, with double-width names and the ASCII cells."""
import os
import pty
import subprocess
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import KOX_BIN as KOX, World  # noqa: E402


class Dump(unittest.TestCase):
    # HOME and KOXHOME are one directory, and kox runs there.
    def setUp(self):
        self.w = World("dump", locale=None)
        self.state = self.w.state

    def tearDown(self):
        self.w.close()

    def env(self, term=None):
        return self.w.env(HOME=self.state, SHELL="/bin/sh", TERM=term)

    def dump(self, lines, *args, name="treedata.kox"):
        with open(os.path.join(self.state, name), "wb") as f:
            f.write(b"\xef\xbb\xbf" + "".join(l + "\n" for l in lines).encode())
        r = self.w.run("-gd", *args, env=self.env(), stdin=sys.stdin, cwd=self.state)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.decode()

    def test_wide_and_compact(self):
        lines = ["/b", "/a/a2", "/a/a1"]  # sorted by the tree
        self.assertEqual(self.dump(lines),
                         " / -+- a -+- a1 \n"
                         "    |     `- a2 \n"
                         "    `- b \n")
        self.assertEqual(self.dump(lines, "-Tc"),
                         " / \n"
                         " |-- a \n"
                         " |   |-- a1 \n"
                         " |   `-- a2 \n"
                         " `-- b \n")
        # Line drawing and the other flags never reach the dump.
        self.assertEqual(self.dump(lines, "-Td", "-K"), self.dump(lines))

    def test_double_width_names(self):
        lines = ["/\u4e2d\u6587/x", "/\u4e2d\u6587/z", "/\u6587"]
        self.assertEqual(self.dump(lines),
                         " / -+- \u4e2d\u6587 -+- x \n"
                         "    |        `- z \n"
                         "    `- \u6587 \n")
        self.assertEqual(self.dump(lines, "-Tc"),
                         " / \n"
                         " |-- \u4e2d\u6587 \n"
                         " |   |-- x \n"
                         " |   `-- z \n"
                         " `-- \u6587 \n")

    def test_matches_of_a_name(self):
        # With a name, the dump shows the tree of its matches only.
        lines = ["/y/src", "/y/doc", "/x/src/deep", "/x/src"]
        self.assertEqual(self.dump(lines, "src"),
                         " / -+- x --- src \n"
                         "    `- y --- src \n")
        self.assertEqual(self.dump(lines, "-Tc", "src"),
                         " / \n"
                         " |-- x \n"
                         " |   `-- src \n"
                         " `-- y \n"
                         "     `-- src \n")

    def test_control_characters_shown_on_a_terminal_only(self):
        lines = ["/e\x1b[2Jx/\x7fz", "/c1\u0085"]
        self.assertEqual(self.dump(lines),
                         " / -+- c1\u0085 \n"
                         "    `- e\x1b[2Jx --- \x7fz \n")
        # On a terminal every control byte is a '?', so the columns stay.
        master, slave = pty.openpty()
        proc = subprocess.Popen([KOX, "-gd"], env=self.env("xterm"), stdout=slave, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, cwd=self.state)
        os.close(slave)
        out = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        os.close(master)
        self.assertEqual(proc.wait(timeout=10), 0, proc.stderr.read())
        proc.stderr.close()
        self.assertEqual(out.decode().replace("\r\n", "\n"),
                         " / -+- c1?? \n"
                         "    `- e?[2Jx --- ?z \n")

    def test_extra_treefile_joins_and_empty_database(self):
        with open(os.path.join(self.state, "extra.kox"), "w") as f:
            f.write("/c\n")
        self.assertEqual(self.dump(["/a"]), " / -+- a \n    `- c \n")
        os.remove(os.path.join(self.state, "extra.kox"))
        self.assertEqual(self.dump([""]), " / \n")


if __name__ == "__main__":
    testmain.main()
