"""Standard streams that are closed, full or broken, through the real
binary: the run's own output never lands in a state file, a reader that
goes away does not keep the run from ending with its go-script and status
0, and every prompt takes a closed input as no answer."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import BOM, KOX_BIN, World, long_path  # noqa: E402


def shell(w, script, *args, cwd=None):
    """Runs `script` in bash with $KOX set; returns (stdout, stderr)."""
    p = subprocess.run(["bash", "-c", script, "bash"] + list(args), cwd=cwd or w.root,
                       env=dict(w.env(), KOX=KOX_BIN), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
    return p.stdout, p.stderr


class ClosedAndBrokenOutput(unittest.TestCase):
    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)
        self.a, self.b = self.w.mkdirs("home/a/proj", "home/b/proj")
        # A directory too deep to store makes the scan print an error
        # half-way, which flushes whatever the run had written to stdout.
        long_path(self.w.path("home/L"), 1100)

    def assert_clean_state(self):
        w = self.w
        for name, data in w.snapshot().items():
            self.assertNotIn(b"Kox", data, name)
            self.assertNotIn(b"->", data, name)
        self.assertTrue(w.read(w.treefile).startswith(BOM))

    def test_closed_stdout_or_stderr_never_fills_a_state_file(self):
        w = self.w
        for redirect in (">&-", "2>&-", ">&- 2>&-", ">/dev/full"):
            for args in (["-v", "-s"], ["-a"], ["-l", "x"], ["proj"], ["-od", "proj"]):
                with self.subTest(redirect=redirect, args=args):
                    out, err = shell(w, '"$KOX" "$@" %s; echo "status=$?"' % redirect,
                                     *args, cwd=self.a)
                    self.assertTrue(out.endswith(b"status=0\n"), (out, err))
                    self.assert_clean_state()
        # The runs did their work all the same: the last one went nowhere,
        # the one before went to a chosen match... all with whole files.
        out, err = shell(w, '"$KOX" -c "$1" >&-; echo "status=$?"', self.b)
        self.assertEqual(out, b"status=0\n")
        self.assertEqual(w.read(w.goscript).splitlines()[-1], b"cd " + self.b.encode())
        self.assertIn(self.b.encode() + b"\n", w.read(w.stackfile))

    def test_broken_pipe_ends_the_run_as_usual(self):
        w = self.w
        many = [w.path("home/m%04d/proj" % i) for i in range(5000)]
        w.write_treefile(many)
        w.write(w.stackfile, ("0 0\n%s\n" % self.a).encode())
        stack = w.read(w.stackfile)
        for args in (["-od", "proj"], ["-gd"]):
            with self.subTest(args=args):
                w.write(w.goscript, b"cd /stale\n")
                out, err = shell(w, '"$KOX" "$@" | head -1; echo "status=${PIPESTATUS[0]}"',
                                 *args)
                lines = out.split(b"\n")
                self.assertEqual(lines[-2], b"status=0", err)
                self.assertEqual(len(lines), 3)
                self.assertEqual(err, b"")
                # The empty go-script, so the shell never follows a stale one.
                self.assertEqual(w.read(w.goscript), b"\n")
                self.assertEqual(w.read(w.stackfile), stack)


class NamesOnATerminal(unittest.TestCase):
    """A directory name may hold terminal control sequences.  On a terminal
    kox shows them as "?" so that a name never acts on the terminal; a pipe
    gets the bytes unchanged for the scripts that read them."""

    def test_control_characters_are_shown_not_obeyed(self):
        import pexpect
        w = World()
        self.addCleanup(w.close)
        evil = os.path.join(w.home.encode(), b"x\x1b]0;title\x07\x1b[2J\xc2\x9b1m\x7f/proj")
        os.makedirs(evil)
        w.write_treefile([evil])
        shown = evil.replace(b"\x1b", b"?").replace(b"\x07", b"?").replace(
            b"\xc2\x9b", b"??").replace(b"\x7f", b"?")
        for args, line in ((["-od", "proj"], shown), (["proj"], b"-> " + shown)):
            with self.subTest(args=args):
                child = pexpect.spawn(KOX_BIN, args, env=w.env(), timeout=30)
                child.expect(pexpect.EOF)
                child.close()
                self.assertEqual(child.before, line + b"\r\n")
                self.assertEqual(child.exitstatus, 0)
        # The go-script of the last run still names the real directory.
        self.assertEqual(w.read(w.goscript).splitlines()[-1][:3], b"cd ")
        self.assertEqual(w.run("-od", "proj")[1], evil + b"\n")


class ClosedInputAtEveryPrompt(unittest.TestCase):
    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)
        w = self.w
        self.a, self.b = w.mkdirs("home/a/proj", "home/b/proj")
        self.victim = w.mkdirs("home/victim/sub")[0]
        w.write_treefile([self.a, self.b, os.path.dirname(self.victim), self.victim])
        w.write(w.stackfile, ("1 1\n%s\n%s\n" % (self.a, self.b)).encode())

    def test_no_prompt_takes_anything_from_a_closed_input(self):
        w = self.w
        victim = os.path.dirname(self.victim)
        prompts = [
            # (arguments, environment changes, text the prompt shows)
            (["-o", "proj"], {}, b"Please choose one (<Enter> to abort): "),
            (["-o", "="], {}, b"Please choose one (<Enter> to abort): "),
            (["=", "-o"], {"TERM": "xterm"}, None),
            (["proj"], {"TERM": "xterm"}, None),           # the full-screen list
            (["-g", "proj"], {"TERM": "xterm"}, None),     # the tree browser
            (["-rmtree", victim], {},
             b"Kox: Recursively remove %s? Are you sure? y/n :" % victim.encode()),
        ]
        before = w.snapshot()
        for args, env, prompt in prompts:
            for how in ("closed", "empty"):
                with self.subTest(args=args, stdin=how):
                    w.write(w.goscript, b"cd /stale\n")
                    status, out, err = w.run(
                        *args, env=w.env(**env), timeout=30,
                        preexec=(lambda: os.close(0)) if how == "closed" else None)
                    self.assertEqual(status, 0, err)
                    if prompt is not None:
                        self.assertTrue(out.endswith(prompt), out)
                    self.assertEqual(w.read(w.goscript), b"\n")
                    self.assertTrue(os.path.isdir(self.victim))
                    now = w.snapshot()
                    del now["kox.go"]
                    self.assertEqual(now, {k: v for k, v in before.items() if k != "kox.go"})


if __name__ == "__main__":
    testmain.main()
