"""Another local user against the victim's state files, with real users.

The attacker plants links and files where the victim's kox keeps or writes
its state (a state directory that others may write, the directory of a -G
go-script, a directory scanned with +S, the temporary directory of the
scan's fallback); the victim's run must refuse with the path and the
reason, end with a non-zero status and write nothing through the planted
thing.  Root working with the victim's state directory must leave the
victim's files the victim's."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import testmain  # noqa: E402
import users  # noqa: E402
from users import ATTACKER, VICTIM  # noqa: E402
from world import state_names  # noqa: E402

users.skip_unless_root("planting files as another user")

KOX_BIN = os.environ.get("KOX_BIN", "kox")
BASHRC = b"# the victim's shell start-up\nexport PS1='$ '\n"
HOSTILE = "x;cd;touch PWNED"


def uid_gid(name):
    return users.ensure(name)


class World:
    """A victim with a home, a scan tree and a treefile, and the attacker."""

    def __init__(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="kox-attack-"))
        os.chmod(self.root, 0o755)
        self.bin = os.path.join(self.root, "kox")
        shutil.copy2(KOX_BIN, self.bin)
        os.chmod(self.bin, 0o755)
        self.vuid, self.vgid = uid_gid(VICTIM)
        self.auid, self.agid = uid_gid(ATTACKER)
        self.home = self.path("victim")
        self.data = self.path("victim/data")
        self.proj = self.path("victim/data/proj")
        os.makedirs(self.proj)
        os.makedirs(os.path.join(self.data, HOSTILE))
        self.bashrc = self.path("victim/.bashrc")
        with open(self.bashrc, "wb") as f:
            f.write(BASHRC)
        os.chmod(self.bashrc, 0o644)
        users.chown_tree(self.home, VICTIM)
        os.chmod(self.home, 0o755)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def mkdir(self, rel, mode, owner=None, group=None):
        d = self.path(rel)
        os.makedirs(d, exist_ok=True)
        uid = {None: 0, VICTIM: self.vuid, ATTACKER: self.auid}[owner]
        gid = {None: 0, VICTIM: self.vgid, ATTACKER: self.agid}[group or owner]
        os.chown(d, uid, gid)
        os.chmod(d, mode)
        return d

    def write_treefile(self, state, owner=VICTIM):
        name = os.path.join(state, "treedata.kox")
        with open(name, "wb") as f:
            f.write(b"\xef\xbb\xbf" + self.proj.encode() + b"\n")
        users.chown_tree(name, owner)
        return name

    def as_attacker(self, *argv):
        r = users.run_as(ATTACKER, list(argv), capture_output=True)
        assert r.returncode == 0, r.stderr

    def env(self, state, **extra):
        env = {"HOME": self.home, "KOXHOME": state, "PATH": "/usr/bin:/bin", "TERM": "dumb",
               "LANGUAGE": "C", "LC_ALL": "C", "SHELL": "/bin/sh"}
        env.update(extra)
        return env

    def kox_as(self, name, state, *args, **env):
        return users.run_as(name, [self.bin, *args], env=self.env(state, **env), cwd=self.proj,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def victim(self, state, *args, **env):
        return self.kox_as(VICTIM, state, *args, **env)

    def listing(self, d):
        """Every name below d with its bytes (links as their target)."""
        out = {}
        for dirpath, dirnames, filenames in os.walk(d):
            for n in dirnames + filenames:
                p = os.path.join(dirpath, n)
                if os.path.islink(p):
                    out[p] = "-> " + os.readlink(p)
                elif os.path.isfile(p):
                    with open(p, "rb") as f:
                        out[p] = f.read()
                else:
                    out[p] = "dir"
        return out


class Attack(unittest.TestCase):
    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)

    def assertRefused(self, r, path, why):
        """Non-zero status and the refusal naming path and the reason."""
        err = r.stderr.decode()
        self.assertNotEqual(r.returncode, 0, err)
        self.assertIn("Kox: error: Refusing to use %s: %s\n" % (path, why), err)

    def assertVictimUntouched(self):
        w = self.w
        with open(w.bashrc, "rb") as f:
            self.assertEqual(f.read(), BASHRC)
        st = os.lstat(w.bashrc)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (w.vuid, 0o644))
        for dirpath, dirnames, filenames in os.walk(w.root):
            self.assertNotIn("PWNED", filenames)

    def test_state_directory_others_may_write(self):
        """A shared state directory, as /tmp, as everyone's, as a group's:
        every command is refused before it reads or writes anything, what
        the attacker planted there is not followed."""
        w = self.w
        dirs = [("sticky", 0o1777, None, None), ("open", 0o777, VICTIM, None),
                ("group", 0o775, VICTIM, ATTACKER)]
        commands = [["-S", w.data], ["-s"], ["-a"], ["-l", "x"], ["-b"], ["proj"], ["-"],
                    ["-e"], ["-ls"]]
        for name, mode, owner, group in dirs:
            state = w.mkdir(name, mode, owner, group)
            for planted in ("treedata.kox", "stack.kox", "kox.go", "alias.kox"):
                w.as_attacker("ln", "-s", w.bashrc, os.path.join(state, planted))
            before = w.listing(state)
            for args in commands:
                with self.subTest(state=name, args=args):
                    r = w.victim(state, *args)
                    self.assertRefused(r, state, "other users can write to it.")
                    self.assertEqual(r.stdout, b"")
                    self.assertEqual(w.listing(state), before)
                    self.assertVictimUntouched()

    def test_files_another_user_put_in_the_state_directory(self):
        """The victim's own directory, holding what another user made
        there (a directory that was open once): links to the victim's
        start-up file, and an alias file that would send the shell to the
        attacker's directory.  Refused, whichever command would use it."""
        w = self.w
        trap = w.mkdir("trap", 0o755, ATTACKER)
        cases = [
            # (planted name, it is a link, command)
            ("treedata.kox", True, ["-S", w.data]),
            ("treedata.kox", True, ["-a"]),
            ("stack.kox", True, ["proj"]),
            ("kox.go", True, ["proj"]),
            ("alias.kox", True, ["-l", "x"]),
            ("ban.kox", True, ["-b"]),
            ("extra.kox", True, ["-e"]),
            ("alias.kox", False, ["t"]),
        ]
        for i, (name, link, args) in enumerate(cases):
            with self.subTest(planted=name, link=link, args=args):
                state = w.mkdir("own%d" % i, 0o755, VICTIM)
                if name != "treedata.kox":
                    w.write_treefile(state)
                planted = os.path.join(state, name)
                if link:
                    os.symlink(w.bashrc, planted)
                else:
                    with open(planted, "w") as f:
                        f.write("t %s\n" % trap)
                os.lchown(planted, w.auid, w.agid)
                before = w.listing(state)
                r = w.victim(state, *args)
                self.assertRefused(r, planted, "it belongs to another user.")
                self.assertEqual(w.listing(state), before)
                self.assertVictimUntouched()

    def test_links_that_lead_where_others_reach(self):
        """The victim's own link is followed only to a file, in a
        directory, that no other user owns or may write."""
        w = self.w
        shared = w.mkdir("shared", 0o1777)
        w.mkdir("pub", 0o755)
        theirs = w.path("pub/theirs.kox")
        with open(theirs, "w") as f:
            f.write("/x\n")
        os.chown(theirs, w.auid, w.agid)
        cases = [
            # (link target, why)
            (theirs, "%s belongs to another user." % theirs),
            (w.path("shared/new.kox"), "other users can write to %s." % shared),
        ]
        for i, (target, why) in enumerate(cases):
            with self.subTest(target=target):
                state = w.mkdir("links%d" % i, 0o755, VICTIM)
                link = os.path.join(state, "treedata.kox")
                os.symlink(target, link)
                os.lchown(link, w.vuid, w.vgid)
                r = w.victim(state, "-s")
                self.assertRefused(r, link, why)
                self.assertEqual(os.listdir(shared), [])
                with open(theirs) as f:
                    self.assertEqual(f.read(), "/x\n")

    def test_places_named_on_the_command_line(self):
        """The go-script directory of -G, the directory of +S and the stack
        file of KOXSTACKFILE are checked where they are written."""
        w = self.w
        state = w.mkdir("state", 0o755, VICTIM)
        w.write_treefile(state)
        shared = w.mkdir("tmp", 0o1777)
        theirs = w.mkdir("theirs", 0o755, ATTACKER)
        w.as_attacker("ln", "-s", w.bashrc, os.path.join(shared, "kox.go"))
        w.as_attacker("ln", "-s", w.bashrc, os.path.join(theirs, "rtdata.kox"))
        w.as_attacker("ln", "-s", w.bashrc, os.path.join(shared, "stack.kox"))
        mine = w.mkdir("victim/data/mine", 0o755, VICTIM)
        planted = os.path.join(mine, "rtdata.kox")
        os.symlink(w.bashrc, planted)
        os.lchown(planted, w.auid, w.agid)
        cases = [
            # (arguments, environment, refused path, why)
            (["-G", shared, "proj"], {}, shared + "/kox.go",
             "other users can write to %s." % shared),
            (["+S", theirs], {}, theirs + "/rtdata.kox", "%s belongs to another user." % theirs),
            (["+S", mine], {}, planted, "it belongs to another user."),
            (["proj"], {"KOXSTACKFILE": shared + "/stack.kox"}, shared + "/stack.kox",
             "other users can write to %s." % shared),
        ]
        for args, env, path, why in cases:
            with self.subTest(args=args, env=env):
                before = w.listing(w.root)
                r = w.victim(state, *args, **env)
                self.assertRefused(r, path, why)
                after = w.listing(w.root)
                # The jump itself may write the victim's own stack and go-script
                # (and make the stack file's lock).
                for p in (os.path.join(state, n) for n in ("stack.kox", "kox.go", ".stack.kox.kox-lock")):
                    after.pop(p, None)
                    before.pop(p, None)
                self.assertEqual(after, before)
                self.assertVictimUntouched()

    def test_scan_fallback_in_a_temporary_directory_others_share(self):
        """The treefile cannot be written; the scan goes to TEMP, where the
        attacker has put treedata.kox: it lands in a new private directory
        instead, which the same run then searches."""
        w = self.w
        state = w.mkdir("state", 0o755, VICTIM)
        w.mkdir("state/treedata.kox", 0o755, VICTIM)  # in the way
        temp = w.mkdir("tmp", 0o1777)
        w.as_attacker("ln", "-s", w.bashrc, os.path.join(temp, "treedata.kox"))
        r = w.victim(state, "-S", w.data, "-od", "proj", TEMP=temp)
        # The treefile itself was not written: the run says so.
        self.assertEqual(r.returncode, 1, r.stderr)
        made = [d for d in os.listdir(temp) if d.startswith("kox-")]
        self.assertEqual(len(made), 1, os.listdir(temp))
        private = os.path.join(temp, made[0])
        st = os.lstat(private)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (w.vuid, 0o700))
        self.assertIn(b'Kox: Writing file "%s/treedata.kox"\n' % private.encode(), r.stdout)
        self.assertTrue(r.stdout.endswith(w.proj.encode() + b"\n"), r.stdout)
        self.assertEqual(os.readlink(os.path.join(temp, "treedata.kox")), w.bashrc)
        self.assertVictimUntouched()


class OwnThings(unittest.TestCase):
    """What the victim made stays usable."""

    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)

    def test_own_link_and_private_group(self):
        w = self.w
        # A link to the victim's own file elsewhere: written through, kept.
        state = w.mkdir("state", 0o755, VICTIM)
        keep = w.mkdir("victim/keep", 0o755, VICTIM)
        link = os.path.join(state, "treedata.kox")
        os.symlink(os.path.join(keep, "tree.kox"), link)
        os.lchown(link, w.vuid, w.vgid)
        r = w.victim(state, "-S", w.data)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertTrue(os.path.islink(link))
        with open(os.path.join(keep, "tree.kox"), "rb") as f:
            self.assertIn(w.proj.encode() + b"\n", f.read())
        # Group-writable for the victim's own group, which nobody else has.
        group = w.mkdir("group", 0o775, VICTIM)
        w.write_treefile(group)
        os.chmod(os.path.join(group, "treedata.kox"), 0o664)
        r = w.victim(group, "proj")
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        with open(os.path.join(group, "kox.go")) as f:
            self.assertIn("cd ", f.read())


class RootWithTheVictimsHome(unittest.TestCase):
    def setUp(self):
        self.w = World()
        self.addCleanup(self.w.close)

    def owner_and_mode(self, p):
        st = os.lstat(p)
        return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)

    def test_files_stay_the_victims(self):
        w = self.w
        state = w.mkdir("victim/.kox", 0o750, VICTIM)
        tree = w.write_treefile(state)
        os.chmod(tree, 0o640)
        stack = os.path.join(state, "stack.kox")
        with open(stack, "w") as f:
            f.write("0 0\n%s\n" % w.proj)
        users.chown_tree(stack, VICTIM)
        os.chmod(stack, 0o600)
        expected = {tree: (w.vuid, w.vgid, 0o640), stack: (w.vuid, w.vgid, 0o600)}
        env = w.env(state)
        for args in (["-s"], ["-a"], ["proj"], ["-"], ["-l", "p"], ["-S", w.data]):
            with self.subTest(args=args):
                r = subprocess.run([w.bin, *args], env=env, cwd=w.proj, capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                for p, want in expected.items():
                    self.assertEqual(self.owner_and_mode(p), want, p)
        # What root made there is the victim's too.
        for name in ("kox.go", "alias.kox", ".treedata.kox.kox-scan"):
            self.assertEqual(self.owner_and_mode(os.path.join(state, name))[:2], (w.vuid, w.vgid))
        # No temporary is left: the scan cache is the one hidden file but the
        # lock files, and those are the victim's too.
        self.assertEqual([n for n in state_names(state) if n.startswith(".")], [".treedata.kox.kox-scan"])
        for n in set(os.listdir(state)) - set(state_names(state)):
            self.assertEqual(self.owner_and_mode(os.path.join(state, n)), (w.vuid, w.vgid, 0o600), n)
        # And the victim goes on writing them.
        for args in (["-s"], ["-a"], ["proj"], ["-l", "q"]):
            with self.subTest(victim=args):
                r = w.victim(state, *args)
                self.assertEqual((r.returncode, r.stderr), (0, b""))

    def test_attacker_cannot_hold_the_victims_locks(self):
        """The locks the victim's writers wait for are files only the victim
        may open: the attacker can neither take one nor plant one, so the
        victim's changes never wait on the attacker."""
        w = self.w
        state = w.mkdir("victim/.kox", 0o755, VICTIM)
        w.write_treefile(state)
        for args in (["-a"], ["proj"], ["-l", "p"], ["-b"]):
            r = w.victim(state, *args)
            self.assertEqual((r.returncode, r.stderr), (0, b""), args)
        locks = sorted(n for n in os.listdir(state) if n.endswith(".kox-lock"))
        self.assertEqual(locks, [".alias.kox.kox-lock", ".ban.kox.kox-lock", ".stack.kox.kox-lock",
                                 ".treedata.kox.kox-lock"])
        hold = "import fcntl, sys; f = open(sys.argv[1], 'rb'); fcntl.flock(f, fcntl.LOCK_EX); print('held')"
        for name in locks:
            path = os.path.join(state, name)
            self.assertEqual(self.owner_and_mode(path), (w.vuid, w.vgid, 0o600), name)
            r = users.run_as(ATTACKER, ["/usr/bin/python3", "-c", hold, path], capture_output=True, timeout=30)
            self.assertNotEqual(r.returncode, 0, name)
            self.assertIn(b"Permission denied", r.stderr, name)
        r = users.run_as(ATTACKER, ["touch", os.path.join(state, ".extra.kox.kox-lock")], capture_output=True)
        self.assertNotEqual(r.returncode, 0)
        # And the victim's writers go on at once.
        for args in (["-a"], ["-e"], ["proj"]):
            r = w.victim(state, *args)
            self.assertEqual((r.returncode, r.stderr), (0, b""), args)

    def test_state_directory_root_makes_is_the_victims(self):
        w = self.w
        state = w.path("victim/new/.kox")
        r = subprocess.run([w.bin, "proj"], env=w.env(state), cwd=w.home, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        made = [w.path("victim/new"), state] + [os.path.join(state, n) for n in os.listdir(state)]
        # treefile, scan cache, stack file, go-script, the treefile's and the
        # stack file's locks
        self.assertEqual(len(made), 8, made)
        for p in made:
            self.assertEqual(self.owner_and_mode(p)[:2], (w.vuid, w.vgid), p)
        r = w.victim(state, "-s")
        self.assertEqual((r.returncode, r.stderr), (0, b""))

    def test_victims_link_to_roots_file_is_not_followed(self):
        """The victim cannot have root write root's files: a link the
        victim made leads only to the victim's own files."""
        w = self.w
        state = w.mkdir("victim/.kox", 0o755, VICTIM)
        cases = [
            # (root's file, the part refused): in root's directory, and in
            # the victim's own
            (w.path("precious"), w.root),
            (w.path("victim/precious"), w.path("victim/precious")),
        ]
        for precious, culprit in cases:
            with self.subTest(precious=precious):
                with open(precious, "wb") as f:
                    f.write(b"root:secret\n")
                link = os.path.join(state, "treedata.kox")
                if os.path.lexists(link):
                    os.remove(link)
                os.symlink(precious, link)
                os.lchown(link, w.vuid, w.vgid)
                for args in (["-s"], ["-a"]):
                    r = subprocess.run([w.bin, *args], env=w.env(state), cwd=w.proj,
                                       capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
                    self.assertNotEqual(r.returncode, 0)
                    self.assertIn(b"Kox: error: Refusing to use %s: %s belongs to another user.\n"
                                  % (link.encode(), culprit.encode()), r.stderr)
                    with open(precious, "rb") as f:
                        self.assertEqual(f.read(), b"root:secret\n")
                    self.assertEqual(self.owner_and_mode(precious)[0], 0)


if __name__ == "__main__":
    testmain.main()
