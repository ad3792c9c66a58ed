"""Fifty kox processes at once on one state directory, adding, removing,
recording, moving on the stack, adding aliases and bans, rescanning.  Runs
may overwrite each other's changes, but every state file must afterwards be
a complete, well-formed file that one of the runs wrote: no torn line, no
mixed content, no temporary file left behind."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import BOM, KOX_BIN, World, state_names  # noqa: E402

RUNS = 50


class FiftyAtOnce(unittest.TestCase):
    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)
        w = self.w
        # Real directories with names long enough that a torn write shows.
        self.dirs = w.mkdirs(*["home/p%02d/%s/proj%02d" % (i, "long-name-" * 8, i)
                               for i in range(RUNS)])
        self.victims = w.mkdirs(*["home/victims/v%02d" % i for i in range(RUNS)])
        self.extra = ["/not/on/disk/%04d/%s" % (i, "x" * 60) for i in range(3000)]
        w.write_treefile(self.dirs + self.victims + self.extra)
        w.write(w.stackfile, ("0 0\n%s\n" % self.dirs[0]).encode())
        w.write(w.state_file("alias.kox"), ("a0 %s\n" % self.dirs[0]).encode())
        # Every path any run may write: the directories and their parents.
        self.known = set(self.dirs) | set(self.victims) | set(self.extra) | {w.home}
        for d in self.dirs + self.victims:
            p = d
            while p != "/":   # -aa adds every ancestor below the root
                self.known.add(p)
                p = os.path.dirname(p)

    def command(self, i):
        d = self.dirs[i]
        kind = i % 10
        if kind == 0:
            return ["-a"], d
        if kind == 1:
            return ["-r", self.victims[i]], d               # removal: a rewrite
        if kind == 2:
            return ["-l", "a%d" % i], d
        if kind == 3:
            return ["-b"], d
        if kind == 4:
            return ["-"], d
        if kind == 5:
            return ["-s"], d                                 # rescan: a rewrite
        if kind == 6:
            return ["-aa"], d
        return ["proj%02d" % i], d                           # record + go-script

    def test_every_state_file_is_whole(self):
        w = self.w
        env = w.env()
        procs = []
        for i in range(RUNS):
            args, cwd = self.command(i)
            procs.append(subprocess.Popen([KOX_BIN] + args, cwd=cwd, env=env,
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE))
        results = []
        for p in procs:
            out, err = p.communicate(timeout=120)
            results.append((out, err, p.returncode))
        for i, (out, err, status) in enumerate(results):
            with self.subTest(run=i, args=self.command(i)[0]):
                self.assertEqual(status, 0, err)
                # Races may make a run miss a directory another one removed;
                # they never make one crash or report a damaged file.
                self.assertNotIn(b"line too long", err)
                self.assertNotIn(b"Error parsing stack", err)
                self.assertNotIn(b"Sanitizer", err)

        # No temporary file survives.
        self.assertEqual(sorted(state_names(w.state)),
                         [".treedata.kox.kox-scan", "alias.kox", "ban.kox", "kox.go", "stack.kox", "treedata.kox"])

        # The treefile: a whole rewrite (mark first) or the original with
        # whole lines appended; every line a path some run had.
        data = w.read(w.treefile)
        self.assertTrue(data.startswith(BOM))
        self.assertTrue(data.endswith(b"\n"))
        lines = data[len(BOM):].decode().split("\n")[:-1]
        self.assertNotIn(BOM.decode(), "".join(lines))
        unknown = [l for l in lines if l not in self.known]
        self.assertEqual(unknown, [])

        # The stack file: "%d %d" within the ring, then at most ten whole paths.
        stack = w.read(w.stackfile).decode().split("\n")
        self.assertEqual(stack[-1], "")
        m = re.fullmatch(r"(\d+) (\d+)", stack[0])
        self.assertIsNotNone(m, stack[0])
        paths = stack[1:-1]
        self.assertTrue(1 <= len(paths) <= 10)
        self.assertLess(int(m.group(1)), len(paths))
        self.assertLess(int(m.group(2)), len(paths))
        self.assertEqual([p for p in paths if p not in self.known], [])

        # The go-script: empty, or one shell line and one cd line.
        script = w.read(w.goscript)
        if script != b"\n":
            m = re.fullmatch(rb"(#![^\n]*\n)?cd ([^\n]+)\n", script)
            self.assertIsNotNone(m, script)
            self.assertIn(m.group(2).decode(), self.known)

        # Aliases and bans: whole lines only.
        for line in w.read(w.state_file("alias.kox")).decode().split("\n")[:-1]:
            name, _, directory = line.partition(" ")
            self.assertRegex(name, r"^a\d+$")
            self.assertIn(directory, self.known)
        for line in w.read(w.state_file("ban.kox")).decode().split("\n")[:-1]:
            self.assertIn(line, self.known)

        # And the next run reads all of it without a complaint.
        status, out, err = w.run("-od", "proj*")
        self.assertEqual((status, err), (0, b""))
        status, out, err = w.run("-od", "=")
        self.assertEqual((status, err), (0, b""))


if __name__ == "__main__":
    testmain.main()
