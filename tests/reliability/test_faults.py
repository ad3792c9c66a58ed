"""Faults of the system under a run of the real binary: directories that
cannot be read or entered during a scan, a state directory that cannot be
written, and a disk that fills up during a rewrite.  Permission bits do
not hold for root, so those runs are made as an unprivileged user in the
child; a file-size limit in the child stands for the full disk."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import (BOM, World, can_drop_privileges, give_to_nobody, state_names,  # noqa: E402
                      with_file_size_limit)

NEED_ROOT = "dropping to an unprivileged user needs root, and as another user the test " \
            "cannot make files that user may not write"


def own_everything_by_nobody(w):
    for dirpath, dirnames, filenames in os.walk(w.root):
        give_to_nobody(dirpath, *[os.path.join(dirpath, f) for f in filenames])


@unittest.skipUnless(can_drop_privileges(), NEED_ROOT)
class Permissions(unittest.TestCase):
    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)

    def test_scan_goes_past_directories_it_cannot_read_or_enter(self):
        w = self.w
        w.mkdirs("home/a-open/in", "home/b-noread/in", "home/c-noexec/in", "home/d-none/in",
                 "home/e-last/in")
        own_everything_by_nobody(w)
        os.chmod(w.path("home/b-noread"), 0o300)   # may enter, may not list
        os.chmod(w.path("home/c-noexec"), 0o600)   # may list, may not enter
        os.chmod(w.path("home/d-none"), 0)
        status, out, err = w.run_as_nobody("-s")
        self.assertEqual((status, err), (0, b""))
        lines = set(w.read(w.treefile)[len(BOM):].decode().split("\n")) - {""}
        # Subdirectories are entered quietly: what cannot be entered or
        # listed is left out, and the walk goes on with the next one.
        self.assertEqual(lines, {w.home} | {w.path("home", d) for d in (
            "a-open", "a-open/in", "b-noread", "e-last", "e-last/in")})
        # The scan ended where it started: -a in the same run adds the start.
        status, out, err = w.run_as_nobody("-s", "-a", cwd=w.path("home/e-last"))
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(w.read(w.treefile).endswith(w.path("home/e-last\n").encode()))

    def test_read_only_state_directory(self):
        """Files and directory owned by root, the run by nobody: every write
        is refused with the file's name and the reason, nothing changes,
        and the run ends with status 1."""
        w = self.w
        target, gone = w.mkdirs("home/proj", "home/gone")
        w.write_treefile([target, gone])
        os.rmdir(gone)
        w.write(w.stackfile, ("0 0\n%s\n" % target).encode())
        w.write(w.goscript, b"\n")
        w.write(w.state_file("alias.kox"), ("p %s\n" % target).encode())
        give_to_nobody(w.home, target)
        os.chmod(w.state, 0o555)
        before = w.snapshot()

        def denied(name):
            return b"Kox: error: Unable to write file %s: Permission denied\n" % \
                w.state_file(name).encode()

        cases = [
            # (arguments, stdout, stderr)
            (["proj"], b"-> %s\n" % target.encode(), denied("stack.kox") + denied("kox.go")),
            (["gone"], b"Kox: Cannot change to %s\n" % gone.encode(),
             b"Kox: error: Unable to change to directory %s: No such file or directory\n"
             % gone.encode() + denied("kox.go")),
            (["-a"], b"", denied("treedata.kox") + denied("kox.go")),
            (["-l", "x"], b"", denied("alias.kox") + denied("kox.go")),
            (["-b"], b"", denied("ban.kox") + denied("kox.go")),
            (["-s"], None, b"Kox: error: Unable to write file %s: Permission denied\n"
             b"Kox: error: Write access to tree-file denied.\n"
             b"Kox: error: Set TEMP environment variable if this is a read-only disk.\n"
             % w.treefile.encode() + denied("kox.go")),
        ]
        for args, out, err in cases:
            with self.subTest(args=args):
                status, got_out, got_err = w.run_as_nobody(*args, cwd=target)
                self.assertEqual((status, got_err), (1, err))
                if out is not None:
                    self.assertEqual(got_out, out)
                self.assertEqual(w.snapshot(), before)


class FullDisk(unittest.TestCase):
    """RLIMIT_FSIZE in the child: any write past the limit fails with EFBIG,
    as writes do on a full disk."""

    LIMIT = 4096

    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)
        w = self.w
        self.keep, self.gone = w.mkdirs("home/keep", "home/gone")
        os.rmdir(self.gone)
        # A treefile and a stack file well over the limit.
        self.paths = [w.path("home/x%05d/some/dir" % i) for i in range(3000)]
        w.write_treefile([self.keep] + self.paths + [self.gone])
        w.write(w.stackfile, ("9 9\n" + "".join("%s/%s%d\n" % (self.keep, "s" * 500, i)
                                                 for i in range(10))).encode())
        self.before = w.snapshot()

    def assert_too_large(self, err, name):
        """The failure is reported on one error line, with the file's name
        (or, when a single line could not be written, the reason alone)."""
        pattern = rb"^Kox: error: (Unable to write file %s: )?File too large$" % \
            re.escape(self.w.state_file(name).encode())
        self.assertRegex(err, re.compile(pattern, re.M))

    def run_full(self, *args):
        return self.w.run(*args, preexec=with_file_size_limit(self.LIMIT))

    def assert_unchanged(self, *names):
        now = self.w.snapshot()
        for name in names:
            self.assertEqual(now[name], self.before[name], name)
        # No temporary file is left beside them.
        self.assertEqual(sorted(state_names(self.w.state)), sorted(set(now) | {"kox.go"}))

    def test_rewrites_that_fail_keep_the_old_files_byte_for_byte(self):
        w = self.w
        cases = [
            # A failed change of directory drops the path: the rewrite fails.
            (["gone"], b"Kox: Cannot change to %s\n" % self.gone.encode(), "treedata.kox"),
            # A destination is recorded: the stack rewrite fails.
            (["keep"], b"-> %s\n" % self.keep.encode(), "stack.kox"),
            # A stack move rewrites the stack file.
            (["-"], None, "stack.kox"),
        ]
        for args, out, failing in cases:
            with self.subTest(args=args):
                status, got_out, err = self.run_full(*args)
                self.assertEqual(status, 1)
                self.assert_too_large(err, failing)
                if out is not None:
                    self.assertEqual(got_out, out)
                self.assert_unchanged("treedata.kox", "stack.kox")

    def test_removal_and_rescan_that_fail_keep_the_treefile(self):
        w = self.w
        victim = w.mkdirs("home/victim/sub")[0]
        status, out, err = self.run_full("-y", "-rmtree", os.path.dirname(victim))
        self.assertEqual(status, 1)
        self.assertIn(b"Kox: Removed directory %s\n" % os.path.dirname(victim).encode(), out)
        self.assert_too_large(err, "treedata.kox")
        self.assert_unchanged("treedata.kox", "stack.kox")
        # A scan whose output outgrows the limit.
        for i in range(300):
            os.makedirs(w.path("home/tree%03d/%s" % (i, "n" * 40)))
        status, out, err = self.run_full("-s")
        self.assertEqual(status, 1)
        self.assert_too_large(err, "treedata.kox")
        self.assert_unchanged("treedata.kox", "stack.kox")
        # An append past the limit adds nothing.
        status, out, err = self.run_full("-a")
        self.assertEqual(status, 1)
        self.assert_too_large(err, "treedata.kox")
        self.assert_unchanged("treedata.kox", "stack.kox")

    def test_go_script_that_cannot_be_written_is_never_half_there(self):
        w = self.w
        deep = w.path("home/" + "/".join(["g" * 200] * 4))
        os.makedirs(deep)
        w.write_treefile([deep])
        w.write(w.stackfile, b"0 0\n/a\n")
        w.write(w.goscript, b"cd /previous\n")
        # Room for the stack file, not for the go-script's cd line.
        status, out, err = w.run("-c", deep, env=w.env(SHELL="/bin/" + "s" * 300),
                                 preexec=with_file_size_limit(900))
        self.assertEqual(status, 1)
        self.assertEqual(err, b"Kox: error: Unable to write file %s: File too large\n"
                         % w.goscript.encode())
        script = w.read(w.goscript)
        self.assertIn(script, (b"", b"\n"))


if __name__ == "__main__":
    testmain.main()
