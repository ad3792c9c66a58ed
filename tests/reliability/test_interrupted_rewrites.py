"""Rewrites of the real binary interrupted by real signals at random moments:
a scan from $HOME (-s) and from a path (-S), a removal (-r) from a large
treefile, a stack write (a stack move), and a scan appended to the treefile
(-A).  The runs go under /bin/sh, so their status is the one a shell sees.

After each interruption the file is, byte for byte, either the one before
or the one an uninterrupted run writes.  A caught signal (INT, TERM, HUP,
QUIT) leaves no temporary behind and ends the run as the signal does
(128 + signal); after SIGKILL the next run that rewrites the file removes
what the killed one left, and nothing else."""

import os
import random
import resource
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import KOX_BIN, World, state_names  # noqa: E402

TRIALS = int(os.environ.get("KOX_INTERRUPT_TRIALS", "30"))
CAUGHT = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
ALL = CAUGHT + (signal.SIGKILL,)
# The run's status as the shell sees it on the last line of its output.
SHELL = '"$@" >/dev/null 2>>"$KOX_ERRORS"; echo "$?"'
# Anything else in the state directory is a temporary left behind.
STATE_FILES = {"treedata.kox", "stack.kox", "kox.go", ".treedata.kox.kox-scan"}


def no_core_dumps():
    # SIGQUIT dumps core by default; the test wants its status, not the core.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def child_of(pid):
    """The pid of the shell's child running kox, once it has been forked."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            kids = f.read().split()
        return int(kids[0]) if kids else None
    except FileNotFoundError:
        pass
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        return int(entry)
            except (OSError, IndexError, ValueError):
                continue
    return None


class Interrupted(unittest.TestCase):
    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)
        self.rng = random.Random(os.environ.get("KOX_INTERRUPT_SEED", "1"))
        self.errors = self.w.path("errors")

    def temporaries(self):
        return sorted(set(state_names(self.w.state)) - STATE_FILES)

    def start(self, args):
        env = self.w.env(KOX_ERRORS=self.errors)
        return subprocess.Popen(["/bin/sh", "-c", SHELL, "sh", KOX_BIN] + list(args),
                                stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env,
                                cwd=self.w.root, preexec_fn=no_core_dumps)

    def finish(self, shell):
        out, _ = shell.communicate(timeout=60)
        return int(out.split()[-1])

    def launch(self, args):
        """The shell, and the pid of its child running kox (None when the
        shell ended first)."""
        shell = self.start(args)
        pid = None
        while pid is None and shell.poll() is None:
            pid = child_of(shell.pid)
        return shell, pid

    def clean_run(self, args):
        shell, _ = self.launch(args)
        began = time.monotonic()
        status = self.finish(shell)
        self.assertEqual(status, 0, self.w.read(self.errors) if os.path.exists(self.errors) else "")
        return time.monotonic() - began

    def calibrate(self, prepare, args, files):
        """The files an uninterrupted run writes, and how long it takes."""
        prepare()
        old = {f: self.w.read(f) for f in files}
        took = []
        for _ in range(3):
            prepare()
            took.append(self.clean_run(args))
        new = {f: self.w.read(f) for f in files}
        for f in files:
            self.assertNotEqual(old[f], new[f], "the run must change %s" % f)
        return old, new, sorted(took)[1]

    def interrupt(self, prepare, args, files, signals=ALL):
        old, new, took = self.calibrate(prepare, args, files)
        killed_mid_write = 0
        for sig in signals:
            caught = 0
            trial = -1
            # Each trial checks the files whenever the signal came; trials go
            # on past TRIALS until one signal came during a run (on a loaded
            # machine a few random moments may all fall outside it).
            while True:
                trial += 1
                if trial >= TRIALS and (caught > 0 or sig == signal.SIGKILL or trial >= 3 * TRIALS):
                    break
                prepare()
                shell, pid = self.launch(args)
                time.sleep(self.rng.uniform(0, took))
                if pid is not None:
                    try:
                        os.kill(pid, sig)
                    except ProcessLookupError:
                        pass
                status = self.finish(shell)
                where = "%s, trial %d, status %d" % (signal.Signals(sig).name, trial, status)
                self.assertIn(status, (0, 128 + sig), where)
                for f in files:
                    got = self.w.read(f)
                    self.assertTrue(got in (old[f], new[f]),
                                    "%s: %s is neither the old nor the new file (%d bytes, "
                                    "old %d, new %d)" % (where, os.path.basename(f), len(got),
                                                         len(old[f]), len(new[f])))
                left = self.temporaries()
                if sig != signal.SIGKILL:
                    self.assertEqual(left, [], where)
                    caught += status == 128 + sig
                elif left:
                    killed_mid_write += 1
                    # The next run removes them, as its file's own leftovers.
                    prepare()
                    self.clean_run(args)
                    self.assertEqual(self.temporaries(), [], where)
                    for f in files:
                        self.assertEqual(self.w.read(f), new[f], where)
            if os.environ.get("KOX_INTERRUPT_STATS"):
                print(args, signal.Signals(sig).name, "caught", caught, "killed mid-write",
                      killed_mid_write, "run %.1f ms" % (took * 1000), file=sys.stderr)
            if sig != signal.SIGKILL:
                self.assertGreater(caught, 0, "%s never came during a run"
                                   % signal.Signals(sig).name)
        if signal.SIGKILL in signals:
            killed_mid_write += self.kill_during_write(prepare, args, files, new)
            self.assertGreater(killed_mid_write, 0, "no SIGKILL came during a rewrite")

    def kill_during_write(self, prepare, args, files, new):
        """SIGKILL once a temporary is seen, so that at least one kill
        surely lands mid-write whatever the random moments did: 1 when it
        did, 0 when every run ended before a temporary could be seen."""
        for _ in range(20):
            prepare()
            shell, pid = self.launch(args)
            seen = False
            while pid is not None and shell.poll() is None and not seen:
                seen = bool(self.temporaries())
            if seen:
                os.kill(pid, signal.SIGKILL)
            self.finish(shell)
            if seen and self.temporaries():
                prepare()
                self.clean_run(args)
                self.assertEqual(self.temporaries(), [])
                for f in files:
                    self.assertEqual(self.w.read(f), new[f])
                return 1
        return 0

    def make_tree(self, top, count=1000):
        for i in range(count // 20):
            for j in range(20):
                os.makedirs(os.path.join(top, "t%03d" % i, "n%02d" % j))

    def old_treefile(self):
        self.w.write_treefile(["/old/entry/%d" % i for i in range(50)])

    def test_scans(self):
        w = self.w
        self.make_tree(w.home)
        elsewhere = w.path("elsewhere")
        self.make_tree(elsewhere, 600)
        for args in (["-s"], ["-S", elsewhere]):
            with self.subTest(args=args):
                self.interrupt(self.old_treefile, args, [w.treefile])

    def test_removal_from_a_large_treefile(self):
        w = self.w
        victim = w.path("home/victim")
        lines = ["/data/p%06d/some/deeper/directory" % i for i in range(150000)]
        lines.insert(len(lines) // 2, victim)

        def prepare():
            os.makedirs(victim, exist_ok=True)
            w.write_treefile(lines)
        self.interrupt(prepare, ["-r", victim], [w.treefile])

    def test_stack_write(self):
        w = self.w
        target = w.mkdirs("home/target")[0]
        w.write_treefile([target])
        entries = "".join("%s/e%06d/deeper/name\n" % (target, i) for i in range(30000))
        stack = ("29999 29999\n" + entries).encode()

        def prepare():
            w.write(w.stackfile, stack)
            w.write(w.goscript, b"cd /previous\n")
        # A move one slot back rewrites the stack file and the go-script.
        self.interrupt(prepare, ["-z", "30000", "-"], [w.stackfile, w.goscript])

    def test_appended_scan(self):
        """An append is taken back whole when a caught signal ends it: never
        part of the new lines, never part of a line."""
        w = self.w
        tree = w.path("tree")
        self.make_tree(tree)
        self.interrupt(self.old_treefile, ["-A", tree], [w.treefile], signals=CAUGHT)


if __name__ == "__main__":
    testmain.main()
