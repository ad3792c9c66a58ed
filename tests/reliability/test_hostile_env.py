"""Environment variables at and over their limits, paths at exactly the
length a line can hold, and directory trees deeper than PATH_MAX, through
the real binary."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import BOM, World, long_path  # noqa: E402

TOO_LONG = b"Kox: error: Value of environment variable %s is too long.\n"


class EnvironmentLimits(unittest.TestCase):
    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)
        self.target = self.w.mkdirs("home/proj")[0]
        self.w.write_treefile([self.target])

    def test_home_and_state_directory_limits(self):
        w = self.w
        ok_home = long_path(w.path("h1008"), 1008)
        bad_home = long_path(w.path("h1009"), 1009)
        cases = [
            # (environment changes, status, stderr)
            ({"HOME": ok_home}, 0, b""),
            ({"HOME": bad_home}, 1, TOO_LONG % b"HOME"),
            ({"KOXHOME": ok_home}, 0, b""),
            ({"KOXHOME": bad_home}, 1, TOO_LONG % b"HOME or KOXHOME"),
            ({"KOXHOME": None, "HOME": bad_home}, 1, TOO_LONG % b"HOME"),
            ({"KOXHOME": None, "HOME": None},
             1, b"Kox: error: Environment variable HOME or KOXHOME is not set.\n"),
        ]
        for change, status, err in cases:
            with self.subTest(change={k: v and len(v) for k, v in change.items()}):
                w.write(w.goscript, b"cd /previous\n")
                got = w.run("-od", "proj", env=w.env(**change))
                self.assertEqual((got[0], got[2]), (status, err))
                if status == 1:
                    # A start-up error writes no go-script at all.
                    self.assertEqual(got[1], b"")
                    self.assertEqual(w.read(w.goscript), b"cd /previous\n")

    def test_other_variable_limits(self):
        w = self.w
        users = w.mkdirs("users")[0]
        cases = [
            # (variable, value, arguments, status, stderr)
            ("KOXUSERSHOME", long_path(users, 1027), ["-od", "proj"], 0, b""),
            ("KOXUSERSHOME", "/" + "u" * 1027, ["-od", "proj"], 1, TOO_LONG % b"KOXUSERSHOME"),
            # The users' treefile path built from it must fit as well.
            ("KOXUSERSHOME", long_path(users, 1015), ["-u", "bob"], 1, TOO_LONG % b"KOXUSERSHOME"),
            ("KOXLOCALEDIR", "/" + "l" * 1026, ["-od", "proj"], 0, b""),
            ("KOXLOCALEDIR", "/" + "l" * 1027, ["-od", "proj"], 0, TOO_LONG % b"KOXLOCALEDIR"),
        ]
        for var, value, args, status, err in cases:
            with self.subTest(var=var, length=len(value)):
                got = w.run(*args, env=w.env(**{var: value}))
                self.assertEqual((got[0], got[2]), (status, err))
        # The run that got the over-long catalogue directory still did its work.
        self.assertEqual(got[1], (self.target + "\n").encode())

    def test_list_variables_of_any_size(self):
        # Fields over 1025 bytes are dropped silently; a huge value with
        # thousands of fields is no problem.
        w = self.w
        other = w.mkdirs("home/other")[0]
        huge = ";".join("/x%d" % i for i in range(12000))  # under the 128 KiB a variable may hold
        for var in ("KOXBAN", "KOXFILTER", "KOXEXCLUDE", "KOXSCAN"):
            with self.subTest(var=var):
                got = w.run("-od", "proj", env=w.env(**{var: huge + ";" + "/" + "y" * 5000}))
                self.assertEqual((got[0], got[2]), (0, b""))
                self.assertEqual(got[1], b"" if var == "KOXFILTER" else (self.target + "\n").encode())
        # At the limit: a 1025-byte ban field hides its subtree, a 1026-byte one is dropped.
        for length, hidden in ((1025, True), (1026, False)):
            field = self.target + "/" * (length - len(self.target))
            self.assertEqual(len(field), length)
            got = w.run("-od", "proj", env=w.env(KOXBAN=field))
            self.assertEqual(got[1], b"" if hidden else (self.target + "\n").encode())
        self.assertTrue(os.path.isdir(other))

    def test_overlong_arguments_and_shell(self):
        w = self.w
        # Refused whole: a cut pattern would look for another name.
        got = w.run("-od", "p" * 100000)
        self.assertEqual(got, (1, b"", b"Kox: error: path probably too long.\n"))
        # A SHELL with a line feed never starts a second line of the script.
        got = w.run("proj", env=w.env(SHELL="/bin/sh\ntouch " + w.path("ran")))
        self.assertEqual(got[0], 0)
        self.assertEqual(w.read(w.goscript), ("#!/bin/sh\ncd %s\n" % self.target).encode())
        got = w.run("proj", env=w.env(SHELL="/" + "s" * 100000))
        self.assertEqual(got[0], 0)
        self.assertTrue(w.read(w.goscript).endswith(("\ncd %s\n" % self.target).encode()))


class PathLengths(unittest.TestCase):
    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)

    def test_paths_around_the_line_limit(self):
        """A treefile line holds at most 1026 bytes.  A directory of 1026
        bytes is scanned and reached by name; one of 1027 bytes is reported
        and left out (it could not be read back whole), yet reached as a
        path; nothing kox writes ever reads back as corrupt."""
        w = self.w
        p1026 = long_path(w.path("home/a"), 1026)
        p1027 = long_path(w.path("home/b"), 1027)
        os.makedirs(p1027 + "/below")
        status, out, err = w.run("-s")
        self.assertEqual(status, 0)
        self.assertEqual(err, b"Kox: error: finddirs(): can't determine path in directory %s\n"
                              b"Kox: error: path probably too long.\n"
                         % os.path.basename(p1027).encode())
        lines = w.read(w.treefile)[len(BOM):].split(b"\n")
        self.assertIn(p1026.encode(), lines)
        self.assertFalse([l for l in lines if l.startswith(p1027.encode())])
        self.assertEqual(max(map(len, lines)), 1026)

        # By name: goes there, records it, and the next run reads all cleanly.
        status, out, err = w.run("-c", p1026)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(w.read(w.goscript).splitlines()[-1], b"cd " + p1026.encode())
        self.assertEqual(w.read(w.stackfile), b"0 0\n" + p1026.encode() + b"\n")
        # The 1027-byte path as a path: the shell goes there, the stack keeps
        # only what it can read back.
        status, out, err = w.run(p1027)
        self.assertEqual((status, err), (0, b""))
        # The console line is cut at 1027 bytes but keeps its line end.
        self.assertEqual(out, b"-> " + p1027.encode()[:1023] + b"\n")
        self.assertEqual(w.read(w.goscript).splitlines()[-1], b"cd " + p1027.encode())
        self.assertEqual(w.read(w.stackfile), b"0 0\n" + p1026.encode() + b"\n")
        # Adding it, or an alias for it, is refused with a message.
        for args in (["-a"], ["-l", "x"]):
            with self.subTest(args=args):
                before = w.snapshot()
                status, out, err = w.run(*args, cwd=p1027)
                self.assertEqual(status, 1)
                self.assertIn(b"Kox: error: path probably too long.\n", err)
                self.assertEqual({k: v for k, v in w.snapshot().items() if k != "kox.go"},
                                 {k: v for k, v in before.items() if k != "kox.go"})
        # With its parents: only they are added.
        status, out, err = w.run("-aa", cwd=p1027)
        self.assertIn(b"Kox: error: path probably too long.\n", err)
        lines = w.read(w.treefile)[len(BOM):].split(b"\n")
        self.assertIn(os.path.dirname(p1027).encode(), lines)
        self.assertEqual(max(map(len, lines)), 1026)
        # Searching after all of it: no line is reported as too long.
        for args in (["-od", "d*"], ["-"], ["-od", "="]):
            self.assertEqual(w.run(*args)[2], b"")

    def test_tree_deeper_than_path_max(self):
        w = self.w
        w.deep_tree("home/deep-root", 2100, "level")  # about 12,600 bytes deep
        w.mkdirs("home/zz-after")
        status, out, err = w.run("-s", timeout=120)
        self.assertEqual(status, 0)
        self.assertEqual(err, b"Kox: error: Unable to get current working directory: "
                              b"Numerical result out of range\n"
                              b"Kox: error: finddirs(): can't determine path in directory level\n"
                              b"Kox: error: path probably too long.\n")
        lines = w.read(w.treefile)[len(BOM):].split(b"\n")
        self.assertIn(w.path("home/zz-after").encode(), lines)
        deep = [l for l in lines if b"/level" in l]
        self.assertEqual(len(deep), (1026 - len(w.path("home/deep-root"))) // len("/level"))
        self.assertLessEqual(max(map(len, lines)), 1026)
        # A run started from inside the too-deep part still works; -a there
        # has nothing it could add, and says so with status 1.
        fd = os.open(w.path("home/deep-root"), os.O_RDONLY)
        for _ in range(2000):
            nfd = os.open("level", os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nfd
        try:
            status, out, err = w.run("-a", cwd="/", preexec=lambda: os.fchdir(fd))
            self.assertEqual(status, 1)
            self.assertEqual(err, b"Kox: error: Unable to get current working directory: "
                                  b"Numerical result out of range\n")
            status, out, err = w.run("zz-after", cwd="/", preexec=lambda: os.fchdir(fd))
            self.assertEqual((status, err), (0, b""))
            self.assertEqual(out, b"-> " + w.path("home/zz-after").encode() + b"\n")
        finally:
            os.close(fd)


if __name__ == "__main__":
    testmain.main()
