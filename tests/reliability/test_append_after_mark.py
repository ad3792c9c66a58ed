"""Appends to a file that holds the byte-order mark alone (a scan that found
nothing writes just that) or nothing at all: the first line follows the mark
directly, with no empty line before it, and reads back as written."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import BOM, World  # noqa: E402


class AppendAfterTheMark(unittest.TestCase):
    def test_first_line_follows_the_mark(self):
        w = World()
        self.addCleanup(w.close)
        here = w.mkdirs("home/here")[0]
        tree = w.mkdirs("home/tree/leaf")[0]
        made = w.path("home/made")
        cases = [
            # (arguments, file, the lines the append adds)
            (["-m", made], "treedata.kox", [made]),
            (["-M", made], "extra.kox", [made]),
            (["-a"], "treedata.kox", [here]),
            (["-b"], "ban.kox", [here]),
            (["-A", w.path("home/tree")], "treedata.kox", [w.path("home/tree"), tree]),
            (["-l", "here"], "alias.kox", ["here " + here]),
        ]
        for args, name, lines in cases:
            for head in (BOM, b""):
                with self.subTest(args=args, head=head):
                    if os.path.isdir(made):
                        os.rmdir(made)
                    w.write(w.state_file(name), head)
                    status, out, err = w.run("-GN", *args, cwd=here)
                    self.assertEqual((status, err), (0, b""))
                    self.assertEqual(w.read(w.state_file(name)),
                                     head + b"".join(p.encode() + b"\n" for p in lines))
        # The line is found again by name.
        status, out, err = w.run("-od", "made", cwd=here)
        self.assertEqual((status, err), (0, b""))
        self.assertIn(made.encode(), out)


if __name__ == "__main__":
    testmain.main()
