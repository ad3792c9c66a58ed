"""A treefile of several megabytes is searched on several threads: the real
binary lists, and reports, what it lists and reports on one."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import KoxCase  # noqa: E402


class ThreadsSearchAlike(KoxCase):
    def test_lists_and_messages_do_not_depend_on_the_threads(self):
        lines = []
        for k in range(60000):  # about 3 MB: chunks for several threads
            if k % 9973 == 17:
                lines.append(b"/nul/s\0rc")
            elif k % 12011 == 5:
                lines.append(b"/long/" + b"x" * (3000 + k % 500) + b"/src")
            elif k % 7919 == 3:
                lines.append(b"/crlf/%d/src\r" % k)
            elif k % 15013 == 8:
                lines.append(b"/dup/src")
            else:
                lines.append(b"/d%d/n%d/%s" % (k % 31, k, b"src" if k % 13 == 0 else b"lib"))
        lines.append("/late/M\u00FAsica".encode())
        self.w.write_treefile(lines)
        # The first NUL line is the 18th.
        nul = "line: 18, holds a NUL byte"
        for args in (["src"], ["s?c"], ["-i", "SRC"], ["m\u00FAs*"], ["-I", "musica"]):
            one = self.w.run("-od", *args, KOXTHREADS="1")
            self.assertEqual(one.returncode, 0, self.err(one))
            self.assertIn(nul, self.err(one))
            for threads in ("2", "7"):
                many = self.w.run("-od", *args, KOXTHREADS=threads)
                self.assertEqual(many.returncode, 0, self.err(many))
                self.assertEqual(self.out(many), self.out(one), (args, threads))
                self.assertEqual(self.err(many), self.err(one), (args, threads))
        self.assertEqual(self.out(self.w.run("-od", "-I", "musica")), "/late/M\u00FAsica\n")


if __name__ == "__main__":
    testmain.main()
