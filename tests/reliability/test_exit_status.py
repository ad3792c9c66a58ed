"""The exit status after real faults: a run whose requested write, removal
or directory failed reports it and ends with status 1, having done all
else it would have done and changed nothing it could not write whole; no
match, a cancelled choice, usage and a failed change of directory end
with status 0.

The full disk is a tmpfs mounted as root and filled to its last page, so
that not even root can write past it; the refused permission is a state
directory of root's that an unprivileged user works with (outside a root
run, the user's own read-only one).  The writing commands run with -GN, so
that their own write is the only one that can fail."""

import errno
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import BOM, World, can_drop_privileges, give_to_nobody, state_names  # noqa: E402

PAGE = 4096
NO_SPACE = "No space left on device"
DENIED = "Permission denied"


def snapshot(state):
    """Every entry of `state` but the lock files, with the bytes of the
    regular files."""
    out = {}
    for name in sorted(state_names(state)):
        p = os.path.join(state, name)
        if os.path.isfile(p) and not os.path.islink(p):
            with open(p, "rb") as f:
                out[name] = f.read()
        else:
            out[name] = None
    return out


def run_unprivileged(w, args, cwd):
    """Runs kox where permissions hold: as an unprivileged user under root,
    else as the user running the tests."""
    if can_drop_privileges():
        return w.run_as_nobody(*args, cwd=cwd)
    return w.run(*args, cwd=cwd)


def page_of_lines(first, filler):
    """The lines `first`, then lines made by filler(i) and one last line cut
    to fit, as bytes of exactly one page: an append to it needs a new page,
    which a full tmpfs cannot give."""
    data = b"".join(l + b"\n" for l in first)
    i = 0
    while len(data) + len(filler(i)) + 1 <= PAGE - 8:
        data += filler(i) + b"\n"
        i += 1
    rest = PAGE - len(data) - 1
    return data + filler(i)[:1] + b"x" * (rest - 1) + b"\n"


class Commands:
    """The writing commands, each with the state file that it must write
    and the lines it prints whatever happens to the write."""

    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)
        self.proj, = self.w.mkdirs("home/proj")

    def fill_state(self, state):
        w = self.w
        # Every file a whole page, so that no append fits in what it has.
        tree = page_of_lines([BOM + w.home.encode(), self.proj.encode()],
                             lambda i: w.path("home/x%04d" % i).encode())
        files = {
            "treedata.kox": tree,
            "ban.kox": page_of_lines([], lambda i: b"/banned/b%04d" % i),
            "alias.kox": page_of_lines([], lambda i: b"a%04d %s" % (i, self.proj.encode())),
            "stack.kox": b"0 0\n%s\n" % w.home.encode(),
        }
        for name, data in files.items():
            w.write(os.path.join(state, name), data)

    def cases(self):
        proj = self.proj.encode()
        return [
            # (arguments, working directory, the file whose write fails, stdout)
            (["-GN", "-s"], self.w.home, "treedata.kox", None),
            (["-GN", "-a"], self.proj, "treedata.kox", b""),
            (["-GN", "-l", "p"], self.proj, "alias.kox", b""),
            (["-GN", "-b"], self.proj, "ban.kox", b""),
            # The destination is recorded: the stack rewrite fails, the run
            # still goes there.
            (["-GN", "proj"], self.w.home, "stack.kox", b"-> %s\n" % proj),
        ]

    def check(self, state, run, reason):
        before = snapshot(state)
        for args, cwd, failing, out in self.cases():
            with self.subTest(args=args):
                status, got_out, err = run(args, cwd)
                self.assertEqual(status, 1, err)
                self.assertIn(b"Kox: error: Unable to write file %s: %s\n"
                              % (os.path.join(state, failing).encode(), reason.encode()), err)
                if out is not None:
                    self.assertEqual(got_out, out)
                self.assertEqual(snapshot(state), before)


class FullTmpfs:
    """A small tmpfs at `path`; fill() takes its last free page."""

    def __init__(self, path):
        self.path = path
        os.makedirs(path, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k,mode=0755", "kox-full", path],
                       check=True)

    def fill(self):
        with open(os.path.join(self.path, "filler"), "wb", buffering=0) as f:
            chunk = b"\0" * PAGE
            while True:
                try:
                    f.write(chunk)
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    return

    def close(self):
        subprocess.run(["umount", self.path], check=True)


@unittest.skipUnless(can_drop_privileges(), "mounting a tmpfs needs root")
class FullDisk(Commands, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.disk = FullTmpfs(self.w.path("disk"))
        self.addCleanup(self.disk.close)
        self.state = os.path.join(self.disk.path, "state")
        os.mkdir(self.state)

    def run_full(self, args, cwd, state=None):
        return self.w.run(*args, cwd=cwd, env=self.w.env(KOXHOME=state or self.state))

    def test_each_write_that_finds_no_space_fails_the_run(self):
        self.fill_state(self.state)
        self.disk.fill()
        self.check(self.state, self.run_full, NO_SPACE)

    def test_a_go_script_that_finds_no_space_fails_the_run(self):
        """With a cd line (written beside and renamed) and empty (written in
        place): the shell finds no destination, the run says so."""
        w = self.w
        w.write_treefile([self.proj])
        go = os.path.join(self.disk.path, "go")
        os.mkdir(go)
        script = os.path.join(go, "kox.go")
        w.write(script, b"")  # no page of its own that emptying could free
        self.disk.fill()
        message = b"Kox: error: Unable to write file %s: %s\n" % (script.encode(), NO_SPACE.encode())
        for args, out in ((["-G", go, "proj"], b"-> %s\n" % self.proj.encode()),
                          (["-G", go, "nothing-matches"], None)):
            with self.subTest(args=args):
                status, got_out, err = self.run_full(args, w.home, state=w.state)
                self.assertEqual((status, err), (1, message))
                if out is not None:
                    self.assertEqual(got_out, out)
                self.assertEqual(w.read(script), b"")
                self.assertEqual(os.listdir(go), ["kox.go"])


class ReadOnlyStateDirectory(Commands, unittest.TestCase):
    def test_each_write_that_is_refused_fails_the_run(self):
        w = self.w
        self.fill_state(w.state)
        if can_drop_privileges():
            give_to_nobody(w.home, self.proj)  # the state directory stays root's
        os.chmod(w.state, 0o555)
        self.check(w.state, lambda args, cwd: run_unprivileged(w, args, cwd), DENIED)


class Removals(unittest.TestCase):
    """-r, -rmtree and -m that cannot do what they were asked: reported,
    the treefile kept, status 1."""

    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)

    def test_a_removal_or_making_that_fails_fails_the_run(self):
        w = self.w
        full, locked, made = w.mkdirs("home/full/inside", "home/locked/sub", "home/made")
        full, locked = os.path.dirname(full), os.path.dirname(locked)
        w.write(os.path.join(locked, "sub", "file"), b"")
        plain = w.path("home/plain")
        w.write(plain, b"")
        w.write_treefile([w.home, full, locked, made])
        if can_drop_privileges():
            for dirpath, dirnames, filenames in os.walk(w.root):
                give_to_nobody(dirpath, *[os.path.join(dirpath, f) for f in filenames])
        os.chmod(os.path.join(locked, "sub"), 0o555)  # its file cannot go
        before = w.read(w.treefile)
        cases = [
            (["-GN", "-r", full],
             b"Kox: error: Unable to remove directory %s: Directory not empty\n" % full.encode()),
            (["-GN", "-y", "-rmtree", locked],
             b"Kox: error: Unable to remove file file: Permission denied\n"),
            (["-GN", "-r", plain], None),
            (["-GN", "-m", w.path("home/missing/new")],
             b"Kox: error: Unable to create directory %s: No such file or directory\n"
             % w.path("home/missing/new").encode()),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = run_unprivileged(w, args, w.home)
                self.assertEqual(status, 1, (out, err))
                if message is not None:
                    self.assertIn(message, err)
                self.assertEqual(w.read(w.treefile), before)
        self.assertTrue(os.path.isdir(os.path.join(full, "inside")))
        self.assertTrue(os.path.exists(os.path.join(locked, "sub", "file")))

    def test_adding_a_directory_that_is_gone_fails_the_run(self):
        w = self.w
        gone, = w.mkdirs("home/gone")
        w.write_treefile([w.home])
        before = w.read(w.treefile)
        # The run starts in a directory removed under it: there is nothing to add.
        status, out, err = w.run("-GN", "-a", prefix=["/bin/sh", "-c", 'cd "$0" && rmdir "$0" && exec "$@"', gone])
        self.assertEqual(status, 1, (out, err))
        self.assertIn(b"Unable to get current working directory", err)
        self.assertEqual(w.read(w.treefile), before)


class KeptZero(unittest.TestCase):
    """Runs that went nowhere without anything failing end with status 0
    and the empty go-script."""

    def test_no_match_cancel_usage_and_a_failed_change(self):
        w = World()
        self.addCleanup(w.close)
        a, b, keep = w.mkdirs("home/a/proj", "home/b/proj", "home/keep")
        gone = w.path("home/gone")
        w.write_treefile([a, b, keep, gone])
        cases = [
            (["nothing-matches"], b"Kox: No directory found matching nothing-matches\n"),
            (["proj"], b"Please choose one"),          # stdin closed: no choice
            (["-h"], b"Usage: kox"),
            (["-rmtree", keep], b"Are you sure? y/n"),  # unanswered: nothing removed
            (["gone"], b"Kox: Cannot change to %s\n" % gone.encode()),
        ]
        for args, shown in cases:
            with self.subTest(args=args):
                w.write(w.goscript, b"cd /previous\n")
                status, out, err = w.run(*args, cwd=w.home)
                self.assertEqual(status, 0, err)
                self.assertIn(shown, out)
                self.assertEqual(w.read(w.goscript), b"\n")
        self.assertTrue(os.path.isdir(keep))


if __name__ == "__main__":
    testmain.main()
