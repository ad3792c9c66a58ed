"""kox runs at the same moment on one state directory: every change a run
reports as done must still be there once all of them have ended.  Each case
starts real kox processes together and then looks for every change it was
told about: stack records and moves, additions during a removal or a rescan,
two removals, and a mix of them killed at random moments."""

import os
import random
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import BOM, KOX_BIN, World  # noqa: E402

TIMEOUT = 120


def start(w, args, cwd, env=None):
    return subprocess.Popen([KOX_BIN, *args], cwd=cwd, env=env or w.env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finish(procs):
    """(status, stdout, stderr) of every process, in order."""
    out = []
    for p in procs:
        o, e = p.communicate(timeout=TIMEOUT)
        out.append((p.returncode, o.decode(errors="replace"), e.decode(errors="replace")))
    return out


def stack_of(w):
    """(lastadded, current, paths) of the stack file."""
    text = w.read(w.stackfile).decode()
    head, _, rest = text.partition("\n")
    m = re.fullmatch(r"(-?\d+) (-?\d+)", head)
    assert m, text
    return int(m.group(1)), int(m.group(2)), [p for p in rest.split("\n") if p]


def temporaries(directory):
    return [n for n in os.listdir(directory) if ".kox-tmp." in n]


def wait_for_temporary(directory, proc):
    """Waits until `proc` has a temporary in `directory` (a rewrite is under
    way); False when it ended first."""
    while proc.poll() is None:
        if temporaries(directory):
            return True
        time.sleep(0.001)
    return False


class Concurrent(unittest.TestCase):
    def setUp(self):
        self.w = World("lost")
        self.addCleanup(self.w.close)

    def assertWhole(self, lines_file):
        """A treefile-format file ends in a line feed and holds no mark but
        the first."""
        data = self.w.read(lines_file)
        self.assertTrue(data.endswith(b"\n"), data[-80:])
        self.assertNotIn(BOM, data[len(BOM):] if data.startswith(BOM) else data)

    def test_stack_records_at_once_all_stay(self):
        w = self.w
        dirs = w.mkdirs(*["home/rec%02d" % i for i in range(50)])
        for rnd in range(3):
            with self.subTest(round=rnd):
                if os.path.exists(w.stackfile):
                    os.unlink(w.stackfile)
                procs = [start(w, ["-z", "64", "-GN", "-c", d], w.root) for d in dirs]
                for i, (status, out, err) in enumerate(finish(procs)):
                    self.assertEqual((status, err), (0, ""), dirs[i])
                _, _, paths = stack_of(w)
                self.assertEqual(sorted(paths), sorted(dirs))

    def test_pushes_at_once_each_move_one_step(self):
        w = self.w
        dirs = w.mkdirs(*["home/push%02d" % i for i in range(48)])
        for rnd in range(3):
            with self.subTest(round=rnd):
                w.write(w.stackfile, ("47 47\n" + "".join(d + "\n" for d in dirs)).encode())
                procs = [start(w, ["-z", "64", "-GN", "-"], w.root) for _ in range(47)]
                went = []
                for status, out, err in finish(procs):
                    self.assertEqual((status, err), (0, ""))
                    m = re.fullmatch(r"-> (.*)\n", out)
                    self.assertIsNotNone(m, out)
                    went.append(m.group(1))
                lastadded, current, paths = stack_of(w)
                self.assertEqual(paths, dirs)
                self.assertEqual((lastadded, current), (47, 0))
                # Each push went one slot further than the one before it.
                self.assertEqual(sorted(went), sorted(dirs[:47]))

    def test_adds_during_a_removal_all_stay(self):
        w = self.w
        adders = w.mkdirs(*["add/a%02d" % i for i in range(20)])
        victims = w.mkdirs(*["home/victim%02d" % i for i in range(10)])
        below = ["%s/sub%05d/leaf" % (v, i) for v in victims for i in range(6000)]
        w.write_treefile(below)
        for rnd, victim in enumerate(victims):
            with self.subTest(round=rnd):
                removal = start(w, ["-r", victim], w.root)
                adds = [start(w, ["-a"], d) for d in adders]
                for status, out, err in finish([removal] + adds):
                    self.assertEqual((status, err), (0, ""))
                lines = w.read_treefile()
                self.assertEqual([d for d in adders if lines.count(d) != rnd + 1], [])
                self.assertEqual([l for l in lines if l.startswith(victim + "/")], [])
        self.assertWhole(w.treefile)

    def test_two_removals_at_once_both_hold(self):
        w = self.w
        pairs = [w.mkdirs("home/left%d" % r, "home/right%d" % r) for r in range(6)]
        keep = ["/kept/%d" % i for i in range(100)]
        below = ["%s/x%05d" % (d, i) for pair in pairs for d in pair for i in range(10000)]
        w.write_treefile(keep + below)
        for rnd, pair in enumerate(pairs):
            with self.subTest(round=rnd):
                procs = [start(w, ["-r", d], w.root) for d in pair]
                for status, out, err in finish(procs):
                    self.assertEqual((status, err), (0, ""))
                lines = w.read_treefile()
                back = [l for l in lines if l.startswith(pair[0] + "/") or l.startswith(pair[1] + "/")]
                self.assertEqual(len(back), 0)
        self.assertEqual(w.read_treefile(), keep)

    def test_adds_during_a_rescan_all_stay(self):
        w = self.w
        tree = w.mkdirs(*["tree/t%03d/%s" % (i, "d" * 40) for i in range(3000)])
        adders = w.mkdirs(*["add/a%02d" % i for i in range(20)])
        env = w.env(KOXSCAN=w.path("tree"))
        for rnd in range(3):
            with self.subTest(round=rnd):
                scan = start(w, ["-s"], w.root, env)
                self.assertTrue(wait_for_temporary(w.state, scan), "the scan ended before it wrote")
                adds = [start(w, ["-a"], d, env) for d in adders]
                for status, out, err in finish([scan] + adds):
                    self.assertEqual((status, err), (0, ""))
                lines = w.read_treefile()
                # The rescan started before the additions: they follow it.
                self.assertEqual([d for d in adders if lines.count(d) != 1], [])
                self.assertEqual(len(lines), len(tree) + 3000 + 1 + len(adders))


class Mixed(unittest.TestCase):
    """Fifty additions from fifty directories while a rescan runs and twenty
    runs record their destinations on the stack."""

    ROUNDS = 20

    def test_adds_and_records_during_a_rescan(self):
        w = World("mixed")
        self.addCleanup(w.close)
        w.mkdirs(*["tree/t%03d/%s" % (i, "d" * 40) for i in range(1500)])
        adders = w.mkdirs(*["add/%s/a%02d" % ("n" * 30, i) for i in range(50)])
        jumpers = w.mkdirs(*["jump/j%02d" % i for i in range(20)])
        env = w.env(KOXSCAN=w.path("tree"))
        for rnd in range(self.ROUNDS):
            with self.subTest(round=rnd):
                if os.path.exists(w.stackfile):
                    os.unlink(w.stackfile)
                scan = start(w, ["-s"], w.root, env)
                self.assertTrue(wait_for_temporary(w.state, scan), "the scan ended before it wrote")
                procs = [start(w, ["-a"], d, env) for d in adders]
                procs += [start(w, ["-z", "64", "-GN", "-c", d], w.root, env) for d in jumpers]
                results = finish([scan] + procs)
                for status, out, err in results:
                    self.assertEqual((status, err), (0, ""))
                added = [d for d, (_, out, _) in zip(adders, results[1:]) if "added to file" in out]
                self.assertEqual(added, adders)
                lines = w.read_treefile()
                self.assertEqual([d for d in adders if lines.count(d) != 1], [])
                _, _, paths = stack_of(w)
                self.assertEqual(sorted(paths), sorted(jumpers))
                data = w.read(w.treefile)
                self.assertTrue(data.startswith(BOM) and data.endswith(b"\n"))
                self.assertNotIn(BOM, data[len(BOM):])
                self.assertEqual(temporaries(w.state), [])


class Killed(unittest.TestCase):
    """Runs killed with SIGKILL part way never take back what a run that
    ended before them wrote."""

    def test_sigkill_at_random_moments(self):
        w = World("killed")
        self.addCleanup(w.close)
        rng = random.Random(17)
        tree = w.path("tree")
        w.mkdirs(*["tree/t%03d/%s" % (i, "d" * 40) for i in range(800)])
        done_adds = w.mkdirs(*["tree/done/a%02d" % i for i in range(30)])
        victims = w.mkdirs(*["tree/victim%02d" % i for i in range(15)])
        others = w.mkdirs(*["tree/crowd/c%d" % i for i in range(5)])
        env = w.env(KOXSCAN=tree)
        self.assertEqual(w.run("-s", env=env)[0], 0)
        done_aliases = []
        done_records = []
        for rnd in range(15):
            with self.subTest(round=rnd):
                # What earlier, completed runs wrote.
                d = done_adds[rnd]
                self.assertEqual(w.run("-a", cwd=d, env=env)[0], 0)
                self.assertEqual(w.run("-l", "al%02d" % rnd, cwd=d, env=env)[0], 0)
                self.assertEqual(w.run("-z", "64", "-GN", "-c", d, env=env)[0], 0)
                done_aliases.append("al%02d %s" % (rnd, d))
                done_records.append(d)
                # Then a crowd, each killed at some moment.
                crowd = [start(w, ["-s"], w.root, env), start(w, ["-r", victims[rnd]], w.root, env)]
                crowd += [start(w, ["-a"], c, env) for c in others]
                crowd += [start(w, ["-l", "x%d" % k], tree, env) for k in range(3)]
                crowd += [start(w, ["-z", "64", "-GN", "-c", c], w.root, env) for c in others[:3]]
                crowd += [start(w, ["-z", "64", "-GN", "-"], w.root, env) for _ in range(3)]
                time.sleep(rng.uniform(0, 0.05))
                for p in rng.sample(crowd, len(crowd)):
                    time.sleep(rng.uniform(0, 0.005))
                    p.send_signal(signal.SIGKILL)
                finish(crowd)
                # Nothing of it is lost, and no killed run holds a lock.
                status, out, err = w.run("-a", cwd=tree, env=env, timeout=30)
                self.assertEqual((status, err), (0, b""))
                lines = w.read_treefile()
                self.assertEqual([a for a in done_adds[:rnd + 1] if a not in lines], [])
                aliases = w.read(w.state_file("alias.kox")).decode()
                self.assertTrue(aliases.endswith("\n"))
                self.assertEqual([a for a in done_aliases if a + "\n" not in aliases], [])
                _, _, paths = stack_of(w)
                self.assertEqual([r for r in done_records if r not in paths], [])
                data = w.read(w.treefile)
                self.assertTrue(data.endswith(b"\n"))
                self.assertNotIn(BOM, data[len(BOM):] if data.startswith(BOM) else data)
        # The next rewrite sweeps what the killed runs left.
        self.assertEqual(w.run("-s", env=env)[0], 0)
        self.assertEqual(temporaries(w.state), [])


if __name__ == "__main__":
    testmain.main()
