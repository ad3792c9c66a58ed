"""Start-up: the environment, its limits and the state directory."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import KoxCase  # noqa: E402


class StartUpErrors(KoxCase):
    def test_neither_home_nor_koxhome(self):
        cwd = self.w.path("empty")
        os.makedirs(cwd)
        r = self.w.run("proj", cwd=cwd, HOME=None, KOXHOME=None)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(self.err(r),
                         "Kox: error: Environment variable HOME or KOXHOME is not set.\n")
        self.assertEqual(self.out(r), "")
        self.assertEqual(os.listdir(cwd), [], "nothing may be written")

    def test_over_long_values(self):
        long = "/" + "a" * 1008  # 1009 characters
        fits = "/" + "a" * 1007
        cases = [
            ({"HOME": long}, "HOME"),
            ({"HOME": long, "KOXHOME": fits}, "HOME"),
            ({"KOXHOME": long}, "HOME or KOXHOME"),
            ({"HOME": long, "KOXHOME": None}, "HOME"),
            ({"KOXUSERSHOME": "/" + "u" * 1027}, "KOXUSERSHOME"),
        ]
        for env, name in cases:
            with self.subTest(env=list(env), name=name):
                with open(self.w.goscript, "w") as f:
                    f.write("cd /earlier\n")
                r = self.w.run("-V", **env)
                self.assertEqual(r.returncode, 1, self.err(r))
                self.assertEqual(self.err(r), "Kox: error: Value of environment variable %s "
                                              "is too long.\n" % name)
                self.assertNotIn("Quovadir", self.out(r))
                self.assertEqual(self.w.read(self.w.goscript), "cd /earlier\n",
                                 "a failed start-up leaves the go-script alone")

    def test_values_at_the_limit_are_taken(self):
        # 1008 characters are allowed; the run gets as far as the version text.
        at_limit = "/" + "h" * 1007
        r = self.w.run("-V", HOME=at_limit)
        self.assertEqual(r.returncode, 0, self.err(r))
        self.assertIn("Quovadir", self.out(r))

    def test_over_long_localedir_falls_back(self):
        r = self.w.run("-V", KOXLOCALEDIR="/" + "l" * 1027)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.err(r), "Kox: error: Value of environment variable KOXLOCALEDIR "
                                      "is too long.\n")
        lines = self.out(r).splitlines()
        localedir = [l for l in lines if l.startswith("LOCALEDIR=")]
        self.assertEqual(len(localedir), 1)
        self.assertNotIn("lll", localedir[0])

    def test_localedir_is_normalised(self):
        r = self.w.run("-V", KOXLOCALEDIR="/usr//share/./locale/")
        self.assertIn("LOCALEDIR=/usr/share/locale\n", self.out(r))


class StateDirectory(KoxCase):
    def test_missing_state_directory_is_created_outermost_first(self):
        state = self.w.path("s1", "s2", "s3")
        r = self.w.run("-V", KOXHOME=state + "/")
        self.assertEqual(r.returncode, 0, self.err(r))
        created = [l for l in self.out(r).splitlines() if "creating directory" in l]
        self.assertEqual(created, ["Kox: creating directory %s" % self.w.path("s1"),
                                   "Kox: creating directory %s" % self.w.path("s1", "s2"),
                                   "Kox: creating directory %s" % state])
        self.assertTrue(os.path.isdir(state))
        self.assertEqual(self.w.read(os.path.join(state, "kox.go")), "\n")
        # Once it exists nothing more is announced.
        r = self.w.run("-V", KOXHOME=state)
        self.assertNotIn("creating directory", self.out(r))

    def test_home_is_the_state_directory_without_koxhome(self):
        proj, = self.w.mkdirs("home/proj")
        r = self.w.run("proj", KOXHOME=None)
        self.assertEqual(r.returncode, 0, self.err(r))
        self.assertEqual(self.w.read(os.path.join(self.w.home, "kox.go")), "cd %s\n" % proj)
        self.assertTrue(os.path.exists(os.path.join(self.w.home, "treedata.kox")))
        self.assertFalse(os.path.exists(self.w.goscript))

    def test_relative_state_directory_is_taken_from_where_kox_starts(self):
        # The go-script and the stack file are written after the change into
        # the destination; they must still land where the shell will look.
        proj, = self.w.mkdirs("home/proj")
        start = self.w.root
        for env, state in (({"KOXHOME": "st"}, self.w.path("st")),
                           ({"KOXHOME": "./st2/"}, self.w.path("st2")),
                           ({"KOXHOME": None, "HOME": "home"}, self.w.home)):
            with self.subTest(env=env):
                r = self.w.run("proj", cwd=start, **env)
                self.assertEqual(r.returncode, 0, self.err(r))
                self.assertEqual(self.w.read(os.path.join(state, "kox.go")), "cd %s\n" % proj)
                self.assertEqual(self.w.read(os.path.join(state, "stack.kox")),
                                 "0 0\n%s\n" % proj)
                self.assertEqual(os.listdir(proj), [], "nothing is written at the destination")
        # Pinned to a long working directory the state directory can grow
        # past its limit: the same error as for an over-long value.
        deep = self.w.path(*["d" * 200] * 4)
        os.makedirs(deep)
        r = self.w.run("proj", cwd=deep, KOXHOME="s" * 200)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(self.err(r), "Kox: error: Value of environment variable HOME or KOXHOME "
                                      "is too long.\n")
        self.assertEqual(os.listdir(deep), [])
        # A working directory that cannot be read leaves nothing to pin to.
        deeper = os.path.join(deep, "e" * 250)
        os.makedirs(deeper)
        r = self.w.run("proj", cwd=deeper, KOXHOME="s")
        self.assertEqual(r.returncode, 1)
        self.assertIn("Kox: error: Unable to get current working directory: ", self.err(r))
        self.assertEqual(os.listdir(deeper), [])

    def test_drive_option_leaves_the_stack_file_where_it_is(self):
        # Linux has no drives: -d must not replace the path's first character.
        proj, = self.w.mkdirs("home/proj")
        self.w.write_treefile([proj])
        r = self.w.run("-d", "q", "proj", cwd=self.w.root)
        self.assertWentTo(r, proj)
        self.assertEqual(self.w.read(self.w.stackfile), "0 0\n%s\n" % proj)
        self.assertEqual(sorted(os.listdir(self.w.root)), ["home", "state"])

    def test_stack_file_from_koxstackfile(self):
        proj, = self.w.mkdirs("home/proj")
        stack = self.w.path("elsewhere", "my.stack")
        r = self.w.run("proj", KOXSTACKFILE=stack)
        self.assertWentTo(r, proj)
        self.assertEqual(self.w.read(stack), "0 0\n%s\n" % proj)
        self.assertFalse(os.path.exists(self.w.stackfile))

    def test_verbose_shows_the_environment_lists(self):
        a, b = self.w.mkdirs("home/a", "home/b")
        self.w.write_treefile([a, b])
        r = self.w.run("-v", "nothing", KOXSCAN="%s;;%s/" % (a, b), KOXBAN=b + "//x",
                       KOXEXCLUDE=a, KOXFILTER="build")
        lines = self.out(r).splitlines()
        listed = [l for l in lines if "{" in l]
        self.assertEqual(listed, [
            "Kox: KOXSCAN directory {%s}" % a,
            "Kox: KOXSCAN directory {%s}" % b,
            "Kox: banning {%s/x}" % b,
            "Kox: excluding {%s}" % a,
            "Kox: filtering {*build*}",
        ])
        self.assertEqual(lines[:2], ['Kox: HOME="%s"' % self.w.home,
                                     'Kox: KOXHOME="%s"' % self.w.state])
        self.assertNotIn("KOXSCAN is not defined", self.out(r))
        r = self.w.run("-v", "nothing", KOXHOME=None)
        self.assertIn("Kox: KOXHOME is not defined\nKox: KOXSCAN is not defined\n", self.out(r))
        r = self.w.run("-v", "-GN", "nothing", HOME=None, KOXSCAN=a)
        self.assertTrue(self.out(r).startswith(
            'Kox: HOME is not defined\nKox: KOXHOME="%s"\nKox: use_GoScript = 0\n'
            % self.w.state), self.out(r))


if __name__ == "__main__":
    testmain.main()
