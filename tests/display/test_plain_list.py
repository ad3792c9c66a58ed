"""The plain list through the real kox: -o asks on standard output and reads
the answer from standard input, -od and --to-stdout only print."""
import os
import subprocess
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import World  # noqa: E402

PROMPT = "Please choose one (<Enter> to abort): "


class PlainList(unittest.TestCase):
    def setUp(self):
        self.w = World("plain", locale=None)
        self.root, self.state = self.w.root, self.w.state
        self.paths = sorted(self.root + "/" + r for r in ("b/x", "a/x", "c/x"))
        for p in self.paths:
            os.makedirs(p)
        with open(os.path.join(self.state, "treedata.kox"), "wb") as f:
            f.write(b"\xef\xbb\xbf")
            for p in reversed(self.paths):
                f.write(p.encode() + b"\n")

    def tearDown(self):
        self.w.close()

    def run_kox(self, args, answer=""):
        r = self.w.run(*args, stdin=answer, cwd=os.getcwd(), timeout=30, HOME=self.state,
                       PATH=os.environ.get("PATH", "/bin"), SHELL="/bin/sh")
        self.assertEqual(r.returncode, 0, r.stderr)
        script = os.path.join(self.state, "kox.go")
        dest = subprocess.run(["/bin/sh", "-c", 'cd / && . "$1" >/dev/null && pwd', "sh", script],
                              capture_output=True, text=True, check=True).stdout.strip()
        return r.stdout.decode(), (None if dest == "/" else dest)

    def test_answers(self):
        listing = "".join("%d  %s\n" % (i + 1, p) for i, p in enumerate(self.paths))
        listing += "\nPerfect match for 3 directories.\n" + PROMPT
        cases = [
            ("2\n", 1), ("2", 1),  # an answer without a line end at the end of input
            ("3\n", 2), ("1\r\n", 0), ("12abc\n", None), ("0\n", None), ("abc\n", None),
            ("\n", None), ("", None), ("4\n", None), ("-1\n", None),
            ("99999999999999999999\n", None),
        ]
        for answer, index in cases:
            with self.subTest(answer=answer):
                out, dest = self.run_kox(["-o", "x"], answer)
                self.assertTrue(out.startswith(listing), out)
                self.assertEqual(dest, None if index is None else self.paths[index])

    def test_answer_is_read_up_to_its_first_non_digit(self):
        paths = [self.root + "/m/%02d/y" % i for i in range(1, 14)]
        for p in paths:
            os.makedirs(p)
        with open(os.path.join(self.state, "treedata.kox"), "a") as f:
            f.write("".join(p + "\n" for p in reversed(paths)))
        for answer, index in (("12abc\n", 11), ("  13\n", 12), ("+1x\n", 0), ("14\n", None),
                              ("1 3\n", 0)):
            with self.subTest(answer=answer):
                out, dest = self.run_kox(["-o", "y"], answer)
                self.assertIn("\n12  %s\n13  %s\n\nPerfect match for 13 directories.\n" %
                              (paths[11], paths[12]), out)
                self.assertEqual(dest, None if index is None else paths[index])
                if dest is not None:  # a chosen destination is the stack's newest entry
                    with open(os.path.join(self.state, "stack.kox")) as f:
                        lines = f.read().splitlines()
                    newest, current = map(int, lines[0].split())
                    self.assertEqual((lines[newest + 1], current), (dest, newest))

    def test_dump_prints_sorted_paths_and_goes_nowhere(self):
        for option in ("-od", "--to-stdout"):
            with self.subTest(option=option):
                out, dest = self.run_kox([option, "x"], "1\n")
                self.assertEqual(out, "".join(p + "\n" for p in self.paths))
                self.assertIsNone(dest)


if __name__ == "__main__":
    testmain.main()
