"""The parallel and the incremental scan against the single-threaded walk:
the real binary on real trees, the treefiles compared byte for byte.  Trees
hold links of every kind, excluded subtrees, directories that cannot be
entered or read, hostile names and paths near the length limit; random
changes between scans; interruptions at random moments."""
import os
import random
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import world  # noqa: E402

REFERENCE = {"KOXTHREADS": "1", "KOXSCANCACHE": "0"}
PARALLEL = {"KOXTHREADS": "6", "KOXSCANCACHE": "0"}
CACHED = {"KOXTHREADS": "6"}
CACHED_ONE = {"KOXTHREADS": "1"}
TICK = 2.1  # the scan trusts no change this close before the last scan


def build_hostile(w, top):
    """A small tree with every case the walk treats specially."""
    j = lambda *p: os.path.join(top, *p)  # noqa: E731
    for d in ("a/x/y", "ab", "b/node_modules/m", "b/c", "sp ace/in ner", "keep/deep/er",
              "closed/inside", "noread/inside", "noenter/inside"):
        os.makedirs(j(d), exist_ok=True)
    os.makedirs(os.fsencode(j("bad")) + b"/\xff\xfe-utf8/sub", exist_ok=True)
    os.makedirs(os.fsencode(j("nl")) + b"/line\nbreak/sub", exist_ok=True)
    os.makedirs(os.fsencode(j("nl")) + b"/cr\rname", exist_ok=True)
    with open(j("a", "file"), "w"):
        pass
    os.symlink(j("a"), j("b", "toa"))                # to a directory
    os.symlink(j("a", "file"), j("b", "tofile"))     # to a file
    os.symlink(j("missing"), j("b", "dangling"))     # dangling
    os.symlink(j("b"), j("b", "c", "loop"))          # a loop
    os.symlink("x", j("a", "relx"))                  # relative, to a directory
    os.symlink(j("a"), os.fsencode(j("nl")) + b"/link\nname")
    # Paths at and around the length limit: 1026 bytes fit a line, 1027 not.
    base = j("long")
    os.makedirs(base)
    fill = 1026 - len(base) - 1
    parts, left = [], fill
    while left > 0:
        n = min(200, left - 2) if left > 201 else left
        parts.append("L" * n)
        left -= n + 1
    deep = base
    for p in parts:
        deep = os.path.join(deep, p)
        os.mkdir(deep)
    os.mkdir(os.path.join(deep, "q"))  # one past the limit
    os.chmod(j("closed"), 0o000)
    os.chmod(j("noread"), 0o311)  # entered, not listed
    os.chmod(j("noenter"), 0o644)  # listed, not entered


class Case(unittest.TestCase):
    def setUp(self):
        self.w = world.World(tag="scanpar")
        self.addCleanup(self.w.close)
        self.prefix = self.w.unprivileged()
        if self.prefix is None:
            self.prefix = []

    def kox(self, *args, env=None, check=True):
        r = self.w.run(*args, prefix=self.prefix, **(env or {}))
        if check:
            self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def treefile(self, name="treedata.kox"):
        with open(self.w.state_file(name), "rb") as f:
            return f.read()

    def scan_as(self, args, env, files, fresh=True):
        # Appends start from nothing each time, replacements from the last.
        for f in files:
            path = f if f.startswith("/") else self.w.state_file(f)
            if fresh and f != "treedata.kox" and os.path.exists(path):
                os.unlink(path)
        if "treedata.kox" not in files:
            # Without a main treefile every run would scan HOME first.
            self.w.write_treefile([])
            if self.prefix:
                os.chown(self.w.treefile, world.NOBODY, world.NOBODY)
        r = self.kox(*args, env=env)
        return [self.w.read(f if f.startswith("/") else self.w.state_file(f)) for f in files], r



class ScanCompare(Case):
    def test_every_mode_writes_what_the_walk_writes(self):
        top = self.w.path("home", "t")
        build_hostile(self.w, top)
        other = self.w.path("home", "other")
        os.makedirs(os.path.join(other, "o1", "o2"))
        rt = os.path.join(top, "rtdata.kox")
        if self.prefix:
            os.chown(top, world.NOBODY, world.NOBODY)  # +S writes there
        cases = [  # name, arguments, environment beyond the mode, files compared
            ("-S with exclusions", ["-x", top + "/a", "-x", "*/node_modules", "-S", top], {}, ["treedata.kox"]),
            ("-S verbose", ["-v", "-S", top], {}, ["treedata.kox"]),
            ("+S relative", ["+S", top], {}, [rt]),
            ("-A after -S", ["-S", other, "-A", top], {}, ["treedata.kox"]),
            ("-E", ["-E", top], {}, ["extra.kox"]),
            ("-s two roots", ["-s"], {"KOXSCAN": top + ";" + other}, ["treedata.kox"]),
            ("-s root then excluded", ["-x", other, "-s"], {"KOXSCAN": other + ";" + top}, ["treedata.kox"]),
        ]
        # The cache needs the tree older than a tick at the first cached scan.
        time.sleep(TICK)
        for name, args, env, files in cases:
            with self.subTest(name):
                for f in ("treedata.kox", "extra.kox", ".treedata.kox.kox-scan"):
                    if os.path.exists(self.w.state_file(f)):
                        os.unlink(self.w.state_file(f))
                want, ref = self.scan_as(args, dict(env, **REFERENCE), files)
                got, par = self.scan_as(args, dict(env, **PARALLEL), files)
                self.assertEqual(want, got, "parallel")
                self.assertEqual(ref.stderr, par.stderr, "messages of the parallel walk")
                self.assertEqual(ref.stdout, par.stdout)
                for mode in (CACHED, CACHED_ONE):
                    first, _ = self.scan_as(args, dict(env, **mode), files)  # writes the cache
                    again, inc = self.scan_as(args, dict(env, **mode), files)  # reads it
                    self.assertEqual(want, first, "cache written, %s" % mode)
                    self.assertEqual(want, again, "cache read, %s" % mode)
                    self.assertEqual(ref.stderr, inc.stderr)
                if "-A" not in args and "-E" not in args and "+S" not in args:
                    self.assertTrue(os.path.exists(self.w.state_file(".treedata.kox.kox-scan")))
                if os.path.exists(rt):
                    os.unlink(rt)

    def test_the_cache_is_read_and_a_change_in_the_same_second_is_found(self):
        top = self.w.path("home", "t")
        for i in range(20):
            os.makedirs(os.path.join(top, "d%d" % i, "e"))
        time.sleep(TICK)
        self.kox("-S", top, env=CACHED)
        r = self.kox("-v", "-S", top, env=CACHED)
        self.assertIn(b"Scan cache: 41 directories unchanged.", r.stdout)
        # Right after a scan: same second, same timestamp tick.
        self.kox("-S", top, env=CACHED)
        os.mkdir(os.path.join(top, "d3", "e", "new"))
        self.kox("-S", top, env=CACHED)
        self.assertIn((top + "/d3/e/new\n").encode(), self.treefile())

    def test_a_cache_that_does_not_fit_is_ignored(self):
        top = self.w.path("home", "t")
        os.makedirs(os.path.join(top, "a", "b"))
        time.sleep(TICK)
        cache = self.w.state_file(".treedata.kox.kox-scan")
        self.kox("-S", top, env=CACHED)
        self.kox("-S", top, env=REFERENCE)
        want = self.treefile()
        damage = [
            ("treefile changed", None),
            ("truncated", lambda: os.truncate(cache, os.path.getsize(cache) // 2)),
            ("garbage", lambda: self.spoil(cache)),
            ("missing", lambda: os.unlink(cache)),
        ]
        for name, spoil in damage:
            with self.subTest(name):
                self.kox("-S", top, env=CACHED)
                if name == "treefile changed":
                    with open(self.w.treefile, "ab") as f:
                        f.write(top.encode() + b"/zzz\n")
                else:
                    spoil()
                r = self.kox("-v", "-S", top, env=CACHED)
                self.assertEqual(want, self.treefile())
                self.assertNotIn(b"Scan cache:", r.stdout)
                self.assertEqual(b"", r.stderr)


    @staticmethod
    def spoil(path):
        with open(path, "r+b") as f:
            f.seek(os.path.getsize(path) // 3)
            f.write(b"\xff" * 40)


class PropertyLoop(Case):
    def test_random_changes_between_scans(self):
        rng = random.Random(int(os.environ.get("KOX_SEED", "1616")))
        top = self.w.path("home", "t")
        dirs = [top]
        os.makedirs(top)
        for i in range(300):
            d = os.path.join(rng.choice(dirs), "n%d" % i)
            os.mkdir(d)
            dirs.append(d)
        time.sleep(TICK)
        self.kox("-S", top, env=CACHED)

        def live():
            out = []
            for dp, dn, _ in os.walk(top):
                out.extend(os.path.join(dp, n) for n in dn if not os.path.islink(os.path.join(dp, n)))
            return out

        counter = [1000]

        def fresh():
            counter[0] += 1
            return "c%d" % counter[0]

        def mkdir(ds):
            os.mkdir(os.path.join(rng.choice(ds), fresh()))

        def rmdir(ds):
            leaves = [d for d in ds if not os.listdir(d)]
            if leaves:
                os.rmdir(rng.choice(leaves))

        def rename(ds):
            a = rng.choice(ds)
            os.rename(a, a + "r")

        def chmod(ds):
            a = rng.choice(ds)
            os.chmod(a, 0o000)
            self.closed.append(a)

        def reopen(ds):
            if self.closed:
                os.chmod(self.closed.pop(), 0o755)

        def to_link(ds):
            a = rng.choice(ds)
            os.rename(a, a + ".moved")
            os.symlink(a + ".moved", a)

        def from_link(ds):
            for dp, dn, _ in os.walk(top):
                for n in dn:
                    p = os.path.join(dp, n)
                    if os.path.islink(p):
                        os.unlink(p)
                        os.mkdir(p)
                        return

        def move_tree(ds):
            a, b = rng.choice(ds), rng.choice(ds)
            if not (b + "/").startswith(a + "/"):
                os.rename(a, os.path.join(b, fresh()))

        self.closed = []
        changes = [mkdir, mkdir, rmdir, rename, chmod, reopen, to_link, from_link, move_tree]
        for step in range(10):
            ds = [d for d in live() if d != top]
            for _ in range(rng.randint(1, 6)):
                ds = [d for d in live() if d != top and os.access(d, os.R_OK)] or ds
                try:
                    rng.choice(changes)(ds)
                except OSError:
                    pass
            self.kox("-S", top, env=CACHED)
            got = self.treefile()
            self.kox("-S", top, env=dict(REFERENCE, KOXHOME=self.w.path("refstate")))
            with open(self.w.path("refstate", "treedata.kox"), "rb") as f:
                want = f.read()
            self.assertEqual(want, got, "step %d" % step)
            # The reference run writes no cache; now and then a tick passes,
            # so that changed directories become reusable too.
            if step % 4 == 3:
                time.sleep(TICK)

    def setUp(self):
        super().setUp()
        os.makedirs(self.w.path("refstate"))
        if self.prefix:
            os.chown(self.w.path("refstate"), world.NOBODY, world.NOBODY)


class Shapes(Case):
    """Trees whose shape meets the walk's hand-overs: a directory with more
    subdirectories than results may wait (32768), a deep chain with a
    sibling at every level, and both below one root."""

    @staticmethod
    def wide(top, count=40000):
        for i in range(count):
            os.makedirs(os.path.join(top, "w%05d" % i))
        for i in range(0, count, 997):  # a few of them with subtrees
            os.makedirs(os.path.join(top, "w%05d" % i, "x", "y"))
        os.chmod(os.path.join(top, "w00997"), 0o000)
        os.symlink(os.path.join(top, "w00000"), os.path.join(top, "w00002", "link"))

    @staticmethod
    def comb(top, depth=300):
        d = top
        for i in range(depth):
            os.makedirs(os.path.join(d, "b%d" % i, "c"))
            d = os.path.join(d, "a")
            os.mkdir(d)

    def test_wide_and_deep_trees_write_what_the_walk_writes(self):
        shapes = [  # name, builder of the tree under the root
            ("wider than the window", self.wide),
            ("deep chain with siblings", self.comb),
            ("both", lambda top: (self.comb(os.path.join(top, "deep"), 100),
                                  self.wide(os.path.join(top, "wide"), 33000))),
        ]
        tops = []
        for name, build in shapes:
            tops.append(self.w.path("home", name.replace(" ", "_")))
            build(tops[-1])
        time.sleep(TICK)  # old enough for the second cached scan to reuse it
        for (name, _), top in zip(shapes, tops):
            with self.subTest(name):
                want, ref = self.scan_as(["-S", top], REFERENCE, ["treedata.kox"])
                self.assertGreater(len(want), 0)
                for mode in (PARALLEL, CACHED, CACHED):  # the second cached run reads the cache
                    got, r = self.scan_as(["-S", top], mode, ["treedata.kox"], fresh=False)
                    self.assertEqual(want, got, str(mode))
                    self.assertEqual(ref.stderr, r.stderr, str(mode))
                # Every directory written has its record: all are taken
                # from the cache, links and closed directories apart.
                dirs = [p for p in self.w.read_treefile() if not os.path.islink(p)]
                r = self.kox("-v", "-S", top, env=CACHED)
                self.assertIn(b"Scan cache: %d directories unchanged." % len(dirs), r.stdout)


class PseudoFileSystems(Case):
    def test_mount_points_of_listed_types_are_left_out(self):
        top = self.w.path("home", "t")
        mnt = os.path.join(top, "mnt")
        os.makedirs(os.path.join(top, "plain"))
        os.makedirs(mnt)
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "kox", mnt],
                                               capture_output=True).returncode != 0:
            self.skipTest("no tmpfs mount here")
        self.addCleanup(subprocess.run, ["umount", mnt])
        os.makedirs(os.path.join(mnt, "inside"))
        cases = [  # KOXPSEUDOFS, root, whether mnt is listed
            (None, top, True),
            ("proc,tmpfs", top, False),
            ("sysfs;tmpfs", top, False),
            ("", top, True),
            ("tmpfs", mnt, True),  # the root lies on one itself
        ]
        for value, root, listed in cases:
            for mode in (REFERENCE, CACHED):
                with self.subTest(value=value, root=root, mode=mode):
                    self.kox("-S", root, env=dict(mode, KOXPSEUDOFS=value))
                    lines = self.w.read_treefile()
                    self.assertEqual(listed, mnt in lines or root == mnt)
                    self.assertEqual(listed, mnt + "/inside" in lines)


class Interruption(unittest.TestCase):
    def test_signals_leave_old_or_new_and_no_temporary(self):
        w = world.World(tag="scanint")
        self.addCleanup(w.close)
        top = w.path("home", "t")
        gen = os.path.join(os.environ.get("KOX_BUILD_DIR", ""), "bench", "koxgen")
        if os.path.exists(gen):
            subprocess.run([gen, "tree", top, "20000"], check=True, stdout=subprocess.DEVNULL)
        else:
            for i in range(2000):
                os.makedirs(os.path.join(top, "d%d" % (i % 50), "e%d" % i))
        env = w.env(KOXTHREADS="6")
        subprocess.run([world.KOX_BIN, "-S", top], env=env, stdout=subprocess.DEVNULL, check=True)
        old = w.read(w.treefile)
        cache = w.state_file(".treedata.kox.kox-scan")
        rng = random.Random(77)
        os.mkdir(os.path.join(top, "added"))
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL) * 3:
            with self.subTest(sig=sig):
                p = subprocess.Popen([world.KOX_BIN, "-S", top], env=env, stdout=subprocess.DEVNULL)
                time.sleep(rng.uniform(0.0, 0.15))
                p.send_signal(sig)
                p.wait()
                now = w.read(w.treefile)
                self.assertIn(now, (old, self._full(w, top, env)))
                if os.path.exists(cache):
                    self.assertTrue(self._usable_or_old(w, top, env))
        subprocess.run([world.KOX_BIN, "-S", top], env=env, stdout=subprocess.DEVNULL, check=True)
        leftovers = [n for n in os.listdir(w.state) if ".kox-tmp." in n]
        self.assertEqual([], leftovers)

    def _full(self, w, top, env):
        if not hasattr(self, "_want"):
            ref = w.path("ref")
            os.makedirs(ref, exist_ok=True)
            subprocess.run([world.KOX_BIN, "-S", top], env=dict(env, KOXHOME=ref, **REFERENCE),
                           stdout=subprocess.DEVNULL, check=True)
            self._want = w.read(os.path.join(ref, "treedata.kox"))
        return self._want

    def _usable_or_old(self, w, top, env):
        # Whatever cache is left, the next scan gives the full walk's file.
        subprocess.run([world.KOX_BIN, "-S", top], env=env, stdout=subprocess.DEVNULL, check=True)
        return w.read(w.treefile) == self._full(w, top, env)


if __name__ == "__main__":
    unittest.main()
