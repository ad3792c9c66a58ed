"""Appends on a real full disk.  The state directory is a small tmpfs that
the test mounts (as root) and fills until only a few bytes are left in the
last page of the file appended to: room for the start of a line, not for a
whole one.  Every append (-a, -aa, -e, -ee, -b, -l, -m, -M, -A, -E) must
then leave every state file byte for byte as it was, report the failure and
end the run with a failure status; with the space given back the same
append goes through, so the case really writes."""

import errno
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from world import BOM, World  # noqa: E402

SKIP = 77
FREE = 9  # bytes left in the last page of the file
PAGE = os.sysconf("SC_PAGE_SIZE")


def mount_tmpfs(path):
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=128k,mode=0755", "kox-full", path],
                          capture_output=True)


def tmpfs_possible():
    """Mounting needs root and a system that lets a test mount."""
    probe = tempfile.mkdtemp(prefix="kox-mount-")
    try:
        result = mount_tmpfs(probe)
        if result.returncode != 0:
            return result.stderr.decode().strip() or "mount failed"
        subprocess.run(["umount", probe], check=True)
        return None
    finally:
        os.rmdir(probe)


def fill_up(path):
    """Writes `path` until the file system has no byte left."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        for size in (PAGE, 1):
            while True:
                try:
                    os.write(fd, b"\0" * size)
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    break
    finally:
        os.close(fd)


def short_of_a_page(head, line):
    """head, then lines made by line(i), then a last line padded so that the
    whole ends FREE bytes short of a page."""
    end = 3 * PAGE - FREE
    data = head
    i = 0
    while end - len(data) > 500:
        data += line(i)
        i += 1
    return data + b"/" + b"p" * (end - len(data) - 2) + b"\n"


class FullDiskAppends(unittest.TestCase):
    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)
        w = self.w
        mount_tmpfs(w.state).check_returncode()
        self.addCleanup(subprocess.run, ["umount", w.state], check=True)
        self.here = w.mkdirs("home/here")[0]
        self.tree = w.path("home/tree")
        for i in range(30):
            os.makedirs(os.path.join(self.tree, "branch%02d" % i, "leaf"))

    def fresh_state(self, name, content):
        for entry in os.listdir(self.w.state):
            os.unlink(self.w.state_file(entry))
        self.w.write(self.w.state_file(name), content)

    def test_an_append_that_cannot_be_written_whole_leaves_the_file(self):
        w = self.w
        treefile = short_of_a_page(BOM, lambda i: b"/old/entry/%05d\n" % i)
        aliases = short_of_a_page(b"", lambda i: b"old%d /old/entry/%05d\n" % (i, i))
        unended = treefile[:-1]  # a last line without its line feed
        cases = [
            # (arguments, file appended to, content, a path the append adds)
            (["-a"], "treedata.kox", treefile, self.here),
            (["-a"], "treedata.kox", unended, self.here),
            (["-aa"], "treedata.kox", treefile, self.here),
            (["-e"], "extra.kox", treefile, self.here),
            (["-ee"], "extra.kox", treefile, self.here),
            (["-b"], "ban.kox", treefile, self.here),
            (["-l", "newalias"], "alias.kox", aliases, "newalias " + self.here),
            (["-l", "newalias"], "alias.kox", aliases[:-1], "newalias " + self.here),
            (["-m", w.path("home/made")], "treedata.kox", treefile, w.path("home/made")),
            (["-M", w.path("home/made")], "extra.kox", treefile, w.path("home/made")),
            (["-A", self.tree], "treedata.kox", treefile, self.tree + "/branch07/leaf"),
            (["-E", self.tree], "extra.kox", treefile, self.tree + "/branch07/leaf"),
        ]
        for args, name, old, added in cases:
            with self.subTest(args=args, file=name, ended=old.endswith(b"\n")):
                if os.path.isdir(w.path("home/made")):
                    os.rmdir(w.path("home/made"))
                target = w.state_file(name)
                self.fresh_state(name, old)
                fill_up(w.state_file("filler"))
                self.assertEqual(os.statvfs(w.state).f_bfree, 0)
                before = w.snapshot()
                status, out, err = w.run("-GN", *args, cwd=self.here)
                self.assertEqual(w.snapshot(), before, "no state file changed, none was left")
                self.assertRegex(err, re.compile(
                    rb"^Kox: error: (Unable to write file %s: )?No space left on device$"
                    % re.escape(target.encode()), re.M))
                self.assertNotIn(b"added to", out)
                self.assertNotEqual(status, 0)

                # With room again the same append writes whole lines.
                os.unlink(w.state_file("filler"))
                if os.path.isdir(w.path("home/made")):
                    os.rmdir(w.path("home/made"))
                status, out, err = w.run("-GN", *args, cwd=self.here)
                self.assertEqual((status, err), (0, b""))
                now = w.read(target)
                ended = old if old.endswith(b"\n") else old + b"\n"
                self.assertTrue(now.startswith(ended) and now.endswith(b"\n"), now[-200:])
                self.assertIn(added.encode(), now[len(ended):].split(b"\n"))


if __name__ == "__main__":
    why = tmpfs_possible()
    if why:
        print("SKIP: a tmpfs cannot be mounted here:", why)
        sys.exit(SKIP)
    unittest.main()
