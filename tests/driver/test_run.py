"""The course of a run: from the name to the go-script and the stack."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import KoxCase  # noqa: E402


class GoingByName(KoxCase):
    def test_single_match(self):
        proj, = self.w.mkdirs("work/proj")
        self.w.mkdirs("work/projold")
        self.w.write_treefile([self.w.path("work"), proj, self.w.path("work/projold")])
        r = self.w.run("proj", SHELL="/bin/bash")
        self.assertEqual(r.returncode, 0, self.err(r))
        self.assertEqual(self.out(r), "-> %s\n" % proj)
        self.assertEqual(self.err(r), "")
        self.assertEqual(self.w.read(self.w.goscript), "#!/bin/bash\ncd %s\n" % proj)
        self.assertEqual(self.w.read(self.w.stackfile), "0 0\n%s\n" % proj)
        # The next destination is recorded in the next slot.
        self.assertWentTo(self.w.run("projold"), self.w.path("work/projold"))
        self.assertEqual(self.w.read(self.w.stackfile),
                         "1 1\n%s\n%s\n" % (proj, self.w.path("work/projold")))

    def test_destination_is_what_the_system_reports(self):
        real, = self.w.mkdirs("real/My Dir")
        link = self.w.path("via")
        os.symlink(self.w.path("real"), link)
        self.w.write_treefile([link + "/My Dir"])
        r = self.w.run("my dir")
        self.assertEqual(self.out(r), "-> %s/My Dir\n" % link)
        self.assertWentTo(r, real)
        self.assertEqual(self.w.read(self.w.stackfile), "0 0\n%s\n" % real)

    def test_quiet_and_just_go_outputs(self):
        proj, = self.w.mkdirs("x/proj&co")
        self.w.write_treefile([proj])
        r = self.w.run("-q", "proj*")
        self.assertEqual(self.out(r), "")
        self.assertWentTo(r, proj)
        r = self.w.run("-j", "proj*")
        self.assertEqual(self.out(r), "'%s'\n" % proj)
        self.assertWentTo(r, proj)

    def test_no_match(self):
        proj, = self.w.mkdirs("work/proj")
        self.w.write_treefile([proj])
        with open(self.w.goscript, "w") as f:
            f.write("cd /stale\n")
        r = self.w.run("nothing")
        self.assertEqual(self.out(r), "Kox: No directory found matching nothing\n"
                                      "Kox: Perhaps you need to rescan the disk or path is "
                                      "banned.\n")
        self.assertWentNowhere(r)
        self.assertFalse(os.path.exists(self.w.stackfile))
        # With the dump bit nothing is said at all.
        r = self.w.run("-od", "nothing")
        self.assertEqual(self.out(r), "")
        self.assertWentNowhere(r)

    def test_dump_of_matches(self):
        a, b, c = self.w.mkdirs("c/proj", "a/proj", "b/Proj")
        self.w.write_treefile([a, b, c, self.w.path("a/projects")])
        r = self.w.run("-od", "proj")
        self.assertEqual(self.out(r), "%s\n%s\n%s\n" % (b, c, a))
        self.assertWentNowhere(r)
        self.assertFalse(os.path.exists(self.w.stackfile))
        r = self.w.run("-od", "projects")
        self.assertEqual(self.out(r), self.w.path("a/projects") + "\n")
        self.assertWentNowhere(r)

    def test_wild_matches_choose_with_stdout_list(self):
        a, b = self.w.mkdirs("w/alpha1", "w/alpha2")
        self.w.write_treefile([b, a])
        r = self.w.run("-o", "alp", stdin="1\n")
        self.assertIn("Wild match for 2 directories.", self.out(r))
        self.assertWentTo(r, a)
        for answer in ("", "0\n", "3\n", "abc\n"):
            with self.subTest(answer=answer):
                self.assertWentNowhere(self.w.run("-o", "alp", stdin=answer))

    def test_environment_lists_reach_the_search(self):
        a, b, c = self.w.mkdirs("e/MyBuild/proj", "e/src/proj", "e/old/proj")
        self.w.write_treefile([a, b, c])
        with open(os.path.join(self.w.state, "ban.kox"), "w") as f:
            f.write(self.w.path("e/old") + "\n")
        cases = [
            ({}, [a, b]),
            ({"KOXFILTER": "build"}, [a]),
            ({"KOXFILTER": "nothing;src"}, [b]),
            ({"KOXBAN": self.w.path("e/src") + ";" + self.w.path("e/MyBuild")}, []),
        ]
        for env, found in cases:
            with self.subTest(env=env):
                r = self.w.run("-od", "proj", **env)
                self.assertEqual(self.out(r).splitlines(), sorted(found))

    def test_existing_path_that_no_treefile_holds(self):
        new, = self.w.mkdirs("fresh/new")
        self.w.write_treefile([self.w.path("fresh")])
        self.assertWentTo(self.w.run(new + "/"), new)
        self.assertEqual(self.w.read(self.w.stackfile), "0 0\n%s\n" % new)


class HomeAndDirect(KoxCase):
    def test_no_name_goes_home(self):
        self.w.mkdirs("home/sub")
        r = self.w.run()
        self.assertIn("Please wait. Scanning disk.", self.out(r))
        self.assertEqual(sorted(self.w.read_treefile()), [self.w.home, self.w.path("home/sub")])
        self.assertWentTo(r, self.w.home)
        r = self.w.run("-q")
        self.assertEqual(self.out(r), "")
        self.assertWentTo(r, self.w.home)

    def test_home_unset_goes_to_root(self):
        self.w.write_treefile([])
        self.assertWentTo(self.w.run(HOME=None), "/")

    def test_action_without_name_goes_nowhere(self):
        here, proj = self.w.mkdirs("h/here", "h/proj")
        self.w.write_treefile([proj])
        r = self.w.run("-a", cwd=here)
        self.assertWentNowhere(r)
        self.assertEqual(self.w.read_treefile(), [proj, here])
        r = self.w.run("-a", "proj", cwd=here)
        self.assertWentTo(r, proj)

    def test_direct_path(self):
        direct, other = self.w.mkdirs("d/target", "elsewhere/target")
        self.w.write_treefile([other])
        here = self.w.path("d")
        r = self.w.run("-c", "target", cwd=here)
        self.assertEqual(self.out(r), "-> target\n")
        self.assertWentTo(r, direct)
        self.assertEqual(self.w.read(self.w.stackfile), "0 0\n%s\n" % direct)
        # Without -c the treefile's match wins over the directory here ...
        self.assertWentTo(self.w.run("target", cwd=here), other)
        # ... and with -c a name that is no directory here is still searched.
        self.assertWentTo(self.w.run("--direct-cd", "target"), other)
        r = self.w.run("-c", "-od", "target", cwd=here)
        self.assertEqual(self.out(r), "target\n")
        self.assertWentNowhere(r)


class FailedChange(KoxCase):
    def setUp(self):
        super().setUp()
        # proj has vanished from a directory that is still there.
        self.gone = self.w.path("gone/proj")
        self.kept = self.w.mkdirs("kept/x", "gone/other")[0]
        self.w.write_treefile([self.kept, self.gone, self.gone + "/sub", self.w.path("gone")])

    def test_vanished_directory_leaves_the_treefile(self):
        r = self.w.run("proj")
        self.assertEqual(self.out(r), "Kox: Cannot change to %s\n"
                         "Kox: %s is gone; lines removed from %s: 2\n"
                         % (self.gone, self.gone, self.w.treefile))
        self.assertIn("Unable to change to directory %s" % self.gone, self.err(r))
        self.assertWentNowhere(r)
        self.assertEqual(self.w.read_treefile(), [self.kept, self.w.path("gone")])
        self.assertFalse(os.path.exists(self.w.stackfile))

    def test_keep_paths(self):
        for option in ("-k", "--keep-paths"):
            with self.subTest(option=option):
                r = self.w.run(option, "proj")
                self.assertIn("Kox: Cannot change to %s\n" % self.gone, self.out(r))
                self.assertWentNowhere(r)
                self.assertEqual(len(self.w.read_treefile()), 4)

    def test_directory_that_still_exists_stays(self):
        # Only a vanished directory leaves the treefile; one the user may not
        # enter is still a true entry, and so is everything below it.
        as_user = self.w.unprivileged()
        if as_user is None:
            self.skipTest("no way to run without privileges")
        locked = self.w.mkdirs("home/locked/proj")[0]
        self.w.write_treefile([locked, locked + "/below"])
        os.chown(self.w.treefile, 65534, 65534)
        os.chmod(locked, 0o000)
        r = self.w.run("proj", as_user=as_user)
        self.assertIn("Kox: Cannot change to %s\n" % locked, self.out(r))
        self.assertWentNowhere(r)
        self.assertEqual(self.w.read_treefile(), [locked, locked + "/below"])


class JustGo(KoxCase):
    def test_cycles_through_the_matches_in_order(self):
        dirs = self.w.mkdirs("j/c/proj", "j/a/proj", "j/b/proj")
        self.w.write_treefile(dirs)
        ordered = sorted(dirs)
        cwd = self.w.home
        seen = []
        for _ in range(4):
            r = self.w.run("-j", "proj", cwd=cwd)
            self.assertEqual(r.returncode, 0, self.err(r))
            dest = self.out(r).strip()
            self.assertWentTo(r, dest)
            seen.append(dest)
            cwd = dest
        self.assertEqual(seen, ordered + ordered[:1])


class StackRoad(KoxCase):
    def test_stack_commands_choose_the_destination(self):
        a, b, c = self.w.mkdirs("s/a", "s/b", "s/c")
        with open(self.w.stackfile, "w") as f:
            f.write("2 2\n%s\n%s\n%s\n" % (a, b, c))
        self.w.write_treefile([a, b, c, self.w.path("s/proj")])
        r = self.w.run("-", "proj")
        self.assertEqual(self.out(r), "-> %s\n" % b)
        self.assertWentTo(r, b)
        self.assertEqual(self.w.read(self.w.stackfile), "2 1\n%s\n%s\n%s\n" % (a, b, c))
        self.assertWentTo(self.w.run("+2"), a)
        r = self.w.run("-od", "=")
        self.assertEqual(self.out(r), "%s *\n%s\n%s\n" % (a, b, c))
        self.assertWentNowhere(r)

    def test_empty_stack_lets_the_name_decide(self):
        proj, = self.w.mkdirs("s/proj")
        self.w.write_treefile([proj])
        r = self.w.run("-2", "proj")
        self.assertWentTo(r, proj)
        self.assertEqual(self.w.read(self.w.stackfile), "0 0\n%s\n" % proj)


if __name__ == "__main__":
    testmain.main()
