"""The command line: elements act in order, and each option does what its
letters say and no more."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import KoxCase  # noqa: E402


class OrderOfElements(KoxCase):
    def test_exclusion_applies_only_to_later_scans(self):
        keep, skip = self.w.mkdirs("home/keep", "home/skip/deep")
        r = self.w.run("-x", self.w.path("home/skip"), "-s")
        self.assertWentNowhere(r)
        self.assertEqual(sorted(self.w.read_treefile()), [self.w.home, keep])
        r = self.w.run("-s", "-x", self.w.path("home/skip"))
        self.assertWentNowhere(r)
        self.assertEqual(sorted(self.w.read_treefile()),
                         [self.w.home, keep, self.w.path("home/skip"), skip])

    def test_operands_of_prefix_and_exact_forms(self):
        keep, skip = self.w.mkdirs("home/keep", "home/skip")
        # Every element beginning with -x takes a path to exclude ...
        self.assertWentNowhere(self.w.run("-xq", skip, "-s"))
        self.assertEqual(sorted(self.w.read_treefile()), [self.w.home, keep])
        # ... while -r, -l, -G and -f take one only as written: after -rx,
        # -lx, -Gx or -fx the element is the name to go to.
        for option in ("-rx", "-lx", "-Gx", "-fx", "+Sx"):
            with self.subTest(option=option):
                self.assertWentTo(self.w.run(option, "keep"), keep)
        self.assertTrue(os.path.isdir(keep))
        self.assertFalse(os.path.exists(os.path.join(self.w.state, "alias.kox")))

    def test_exclude_file(self):
        a, b, c = self.w.mkdirs("home/a", "home/b", "home/c")
        excludes = self.w.path("excludes.kox")
        self.w.write_treefile([a, c + "/"], excludes)
        r = self.w.run("-xf", excludes, "-s")
        self.assertWentNowhere(r)
        self.assertEqual(sorted(self.w.read_treefile()), [self.w.home, b])

    def test_later_pattern_replaces_earlier(self):
        proj, other = self.w.mkdirs("t/proj", "t/other")
        self.w.write_treefile([proj, other])
        self.assertWentTo(self.w.run("nomatch", "proj"), proj)
        self.assertWentTo(self.w.run("proj", "other"), other)

    def test_operand_after_operand_is_the_pattern(self):
        proj, = self.w.mkdirs("t/proj")
        extra = self.w.path("extra.list")
        self.w.write_treefile([proj], extra)
        # "-f extra proj": the file is used instead of the main treefile.
        r = self.w.run("-f", extra, "proj")
        self.assertWentTo(r, proj)
        self.assertFalse(os.path.exists(self.w.treefile), "the main treefile is not used")

    def test_settings_after_the_pattern_still_apply(self):
        proj, = self.w.mkdirs("t/Proj")
        self.w.write_treefile([proj])
        self.assertWentTo(self.w.run("proj"), proj)
        r = self.w.run("proj", "+i")
        self.assertWentNowhere(r)
        self.assertIn("No directory found matching proj", self.out(r))

    def test_option_that_takes_an_operand_given_last(self):
        proj, = self.w.mkdirs("t/proj")
        self.w.write_treefile([proj])
        # Only the option's own effect remains: none for -f, -x, -G, -l, -d,
        # -z, -u, -n; action_done for -m, -r, -S, -A, -E, +S.
        for option in ["-f", "+f", "-x", "-xf", "-G", "-l", "-d", "-z", "-u", "-n"]:
            with self.subTest(option=option):
                self.assertWentTo(self.w.run("proj", option), proj)
        for option in ["-m", "-M", "-r", "-rmtree", "-S", "-A", "-E", "+S"]:
            with self.subTest(option=option):
                r = self.w.run(option)
                self.assertWentNowhere(r)
                self.assertEqual(self.w.read_treefile(), [proj])

    def test_stack_options_before_and_after_the_first_stack_command(self):
        dirs = self.w.mkdirs("s/a", "s/b", "s/c", "s/d", "s/e")
        with open(self.w.stackfile, "w") as f:
            f.write("4 4\n" + "".join(d + "\n" for d in dirs))
        # -z before the first stack command limits what is read ...
        r = self.w.run("-z", "2", "-")
        self.assertWentTo(r, dirs[1])
        self.assertEqual(self.w.read(self.w.stackfile), "0 1\n%s\n%s\n" % (dirs[0], dirs[1]))
        with open(self.w.stackfile, "w") as f:
            f.write("4 4\n" + "".join(d + "\n" for d in dirs))
        # ... after it, it changes nothing.
        r = self.w.run("-", "-z", "2")
        self.assertWentTo(r, dirs[3])
        self.assertEqual(self.w.read(self.w.stackfile).splitlines()[0], "4 3")
        self.assertEqual(len(self.w.read(self.w.stackfile).splitlines()), 6)


class SingleOptions(KoxCase):
    def two_matches(self):
        a, b = self.w.mkdirs("t/a/proj", "t/b/proj")
        self.w.write_treefile([b, a])
        return a, b

    def test_list_bit_only_for_other_third_characters(self):
        a, b = self.two_matches()
        # -ob: "b" is not "d", so the numbered list asks and 2 is chosen.
        r = self.w.run("-ob", "proj", stdin="2\n")
        self.assertIn("1  %s\n2  %s\n" % (a, b), self.out(r))
        self.assertIn("Please choose one", self.out(r))
        self.assertWentTo(r, b)

    def test_dump_forms(self):
        a, b = self.two_matches()
        for args in (["-od", "proj"], ["--to-stdout", "proj"], ["proj", "-od"]):
            with self.subTest(args=args):
                r = self.w.run(*args)
                self.assertEqual(self.out(r), "%s\n%s\n" % (a, b))
                self.assertWentNowhere(r)
        self.assertFalse(os.path.exists(self.w.stackfile))

    def test_usage_text(self):
        proj, = self.w.mkdirs("t/proj")
        self.w.write_treefile([proj])
        usage = self.w.run("-h").stdout
        self.assertTrue(usage.startswith(b"Usage: kox [options] [directory]\n\n"))
        self.assertTrue(usage.endswith(b"  =                       show stack\n"))
        self.assertEqual(usage.count(b"\n"), 64)
        self.assertIn(b"\n       --refresh          rescan the KOXSCAN roots in the background\n", usage)
        for args in (["-t"], ["--help"], ["-?"], ["--"], ["--bogus"], ["-h", "proj"],
                     ["proj", "-t", "-V"], ["-\x7f"]):
            with self.subTest(args=args):
                r = self.w.run(*args)
                self.assertEqual(r.stdout, usage)
                self.assertWentNowhere(r)

    def test_version_and_licence_end_the_run(self):
        proj, = self.w.mkdirs("t/proj")
        self.w.write_treefile([proj])
        for args, marker in ((["-V", "proj"], "Chdir for Dos and Unix."),
                             (["--version"], "With Unicode normalization."),
                             (["-L", "proj"], "Copyright (C) 2026 the kox developers"),
                             (["--license"], "Copyright (C) 2026 the kox developers")):
            with self.subTest(args=args):
                r = self.w.run(*args)
                self.assertTrue(self.out(r).startswith("kox "), self.out(r))
                self.assertIn(" - Quovadir\n", self.out(r).splitlines(True)[0])
                self.assertIn(marker, self.out(r))
                self.assertWentNowhere(r)
        self.assertFalse(os.path.exists(self.w.stackfile), "proj was not searched")

    def test_version_states_the_build(self):
        out = self.out(self.w.run("-V"))
        lines = out.splitlines()
        self.assertEqual(lines[1:3], ["Chdir for Dos and Unix.", ""])
        self.assertRegex(lines[3], r"^Linux version \(.+ [0-9][0-9.]*\)\.$")
        self.assertEqual(lines[4], "This version is for Linux.")
        self.assertRegex(lines[5], r"^Interface: ncursesw [0-9]")
        self.assertIn("ASCII_TREE=0\n", out)
        self.assertRegex(out, r"Current locale uses CP[0-9]+ encoding\.\n")
        self.assertIn("  Euro symbol: \u20ac\n  Chinese characters: \u4e2d\u6587\n", out)

    def test_no_go_script(self):
        proj, = self.w.mkdirs("t/proj")
        self.w.write_treefile([proj])
        with open(self.w.goscript, "w") as f:
            f.write("cd /earlier\n")
        for args in (["-GN", "proj"], ["--no-go-script", "nomatch"], ["-GN", "-h"]):
            with self.subTest(args=args):
                r = self.w.run(*args)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(self.w.read(self.w.goscript), "cd /earlier\n")
                self.assertNotIn("use_GoScript", self.out(r))
        self.assertIn("Kox: use_GoScript = 0\n", self.out(self.w.run("-v", "-GN", "proj")))
        self.assertNotIn("use_GoScript", self.out(self.w.run("-GN", "-v", "proj")))

    def test_go_script_elsewhere(self):
        proj, = self.w.mkdirs("t/proj")
        self.w.write_treefile([proj])
        where = self.w.path("go", "here")
        r = self.w.run("-G", where + "//", "proj")
        self.assertEqual(r.returncode, 0, self.err(r))
        self.assertIn("Kox: creating directory %s\n" % where, self.out(r))
        self.assertEqual(self.w.read(os.path.join(where, "kox.go")), "cd %s\n" % proj)
        self.assertFalse(os.path.exists(self.w.goscript))

    def test_extra_treefiles(self):
        main, other, extra = self.w.mkdirs("m/proj", "o/proj", "e/proj")
        self.w.write_treefile([main])
        other_file = self.w.path("other.kox")
        self.w.write_treefile([other], other_file)
        self.w.write_treefile([extra], os.path.join(self.w.state, "extra.kox"))
        cases = [
            (["-f", other_file, "proj"], [extra, other]),
            (["+f", other_file, "proj"], [extra, main, other]),
            (["proj"], [extra, main]),
        ]
        for args, found in cases:
            with self.subTest(args=args):
                r = self.w.run("-od", *args)
                self.assertEqual(self.out(r).splitlines(), found)

    def test_users_treefiles(self):
        ann, bob = self.w.mkdirs("u/ann/proj", "u/bob/proj")
        users = self.w.path("users")
        self.w.mkdirs("users/ann", "users/bob/.kox")
        self.w.write_treefile([ann], os.path.join(users, "ann", "treedata.kox"))
        self.w.write_treefile([bob], os.path.join(users, "bob", ".kox", "treedata.kox"))
        r = self.w.run("-od", "-u", "ann", "+u", "bob", "proj", KOXUSERSHOME=users + "/")
        self.assertEqual(self.out(r).splitlines(), [ann, bob])
        self.assertFalse(os.path.exists(self.w.treefile), "-u leaves out the main treefile")
        r = self.w.run("-od", "-u", "carol", "proj", KOXUSERSHOME=users)
        self.assertIn("Kox: error: Unable to read file %s/carol/treedata.kox or "
                      "%s/carol/.kox/treedata.kox\n" % (users, users), self.err(r))
        self.assertWentNowhere(r)
        if not any(os.path.exists(p) for p in ("/root/treedata.kox", "/root/.kox/treedata.kox")):
            r = self.w.run("-od", "-u", "root", "proj", KOXUSERSHOME=users)
            self.assertIn("Unable to read file /root/treedata.kox or /root/.kox/treedata.kox\n",
                          self.err(r))
        # Up to the length where even the first candidate cannot fit, and
        # where the second cannot, the run ends with the message; a second
        # candidate one byte too long for its buffer counts as missing.
        for spare, status in ((13, 1), (14, 1), (18, 1), (19, 0)):
            with self.subTest(spare=spare):
                long_user = "x" * (1028 - len(users) - spare)
                r = self.w.run("-u", long_user, "proj", KOXUSERSHOME=users)
                self.assertEqual(r.returncode, status)
                if status:
                    self.assertEqual(self.err(r), "Kox: error: Value of environment variable "
                                     "KOXUSERSHOME is too long.\n")
                else:
                    self.assertIn("Kox: error: Unable to read file %s/%s/treedata.kox or "
                                  % (users, long_user), self.err(r))
                    self.assertWentNowhere(r)

    def test_relative_treefile(self):
        base, = self.w.mkdirs("r/base/x/proj")
        self.w.mkdirs("elsewhere/proj")
        self.w.write_treefile([self.w.path("elsewhere/proj")])
        r = self.w.run("+S", self.w.path("r/base"))
        self.assertWentNowhere(r)
        rtdata = self.w.path("r/base/rtdata.kox")
        self.assertTrue(os.path.isfile(rtdata))
        r = self.w.run("-od", "-n", self.w.path("r/base"), "proj")
        self.assertEqual(self.out(r).splitlines(), [base])
        r = self.w.run("-od", "+n", rtdata, "proj")
        self.assertEqual(self.out(r).splitlines(), [self.w.path("elsewhere/proj"), base])
        # A name after +S is searched in the main treefile (the relative
        # lines are no paths from here, and a failed change would take them
        # out of the relative treefile); -a after +S adds to the main one.
        r = self.w.run("+S", self.w.path("r/base"), "-a", "proj", cwd=self.w.path("r/base"))
        self.assertWentTo(r, self.w.path("elsewhere/proj"))
        self.assertEqual(sorted(self.w.read_treefile(rtdata)), ["x", "x/proj"])
        self.assertEqual(self.w.read_treefile(),
                         [self.w.path("elsewhere/proj"), self.w.path("r/base")])
        # The whole tree shows the relative entries where they really are.
        absolute = self.w.path("absolute.kox")
        self.w.write_treefile([self.w.path("r/base/x"), base], absolute)
        tree = self.out(self.w.run("-gd", "-n", self.w.path("r/base")))
        self.assertIn("proj", tree)
        self.assertEqual(tree, self.out(self.w.run("-gd", "-f", absolute)))

    def test_compact_tree_option(self):
        a, b = self.w.mkdirs("t/a/proj", "t/b/proj")
        self.w.write_treefile([a, b])
        wide = self.out(self.w.run("-gd", "proj"))
        self.assertIn("proj", wide)
        compact = self.out(self.w.run("-gd", "-Tc", "proj"))
        self.assertNotEqual(compact, wide)
        self.assertEqual(self.out(self.w.run("-gd", "--compact-tree", "proj")), compact)
        self.assertWentNowhere(self.w.run("-gd", "proj"))

class Actions(KoxCase):
    """Each action runs when its element is reached and the run then goes
    nowhere unless a name follows."""

    def test_scans_into_main_and_extra_treefiles(self):
        a, b = self.w.mkdirs("r1/a", "r2/b")
        extra = os.path.join(self.w.state, "extra.kox")
        self.assertWentNowhere(self.w.run("-S", self.w.path("r1")))
        self.assertEqual(self.w.read_treefile(), [self.w.path("r1"), a])
        self.assertWentNowhere(self.w.run("-A", self.w.path("r2")))
        self.assertEqual(self.w.read_treefile(), [self.w.path("r1"), a, self.w.path("r2"), b])
        self.assertWentNowhere(self.w.run("-E", self.w.path("r2")))
        self.assertEqual(self.w.read_treefile(extra), [self.w.path("r2"), b])
        # -S replaces what was there, and a name after it is then searched.
        self.assertWentTo(self.w.run("-S", self.w.path("r2"), "b"), b)
        self.assertEqual(self.w.read_treefile(), [self.w.path("r2"), b])

    def test_scan_roots_from_the_environment(self):
        a, b = self.w.mkdirs("r1/a", "r2/b")
        roots = "%s;%s" % (self.w.path("r1"), self.w.path("r2"))
        self.assertWentNowhere(self.w.run("-s", KOXSCAN=roots))
        self.assertEqual(self.w.read_treefile(), [self.w.path("r1"), a, self.w.path("r2"), b])
        # A missing treefile is built from the same roots before the search.
        os.remove(self.w.treefile)
        self.assertWentTo(self.w.run("b", KOXSCAN=roots), b)
        self.assertEqual(self.w.read_treefile(), [self.w.path("r1"), a, self.w.path("r2"), b])

    def test_adding_banning_and_making(self):
        here, = self.w.mkdirs("m/here")
        self.w.write_treefile([])
        self.assertWentNowhere(self.w.run("-aa", cwd=here))
        self.assertIn(self.w.path("m"), self.w.read_treefile())
        self.assertEqual(self.w.read_treefile()[0], here)
        self.assertWentTo(self.w.run("here"), here)
        self.assertWentNowhere(self.w.run("-b", cwd=here))
        r = self.w.run("here")
        self.assertIn("No directory found matching here", self.out(r))
        self.assertWentNowhere(r)
        made = self.w.path("m/made")
        self.assertWentNowhere(self.w.run("-m", made))
        self.assertTrue(os.path.isdir(made))
        self.assertWentTo(self.w.run("made"), made)
        self.assertWentNowhere(self.w.run("-r", made))
        self.assertFalse(os.path.exists(made))
        self.assertNotIn(made, self.w.read_treefile())

    def test_aliases(self):
        work, = self.w.mkdirs("w/some/where")
        self.w.write_treefile([])
        r = self.w.run("-l", "job", "ignored", cwd=work)
        self.assertIn("Kox: %s added to aliasfile %s" % (work, self.w.path("state/alias.kox")),
                      self.out(r))
        self.assertWentNowhere(r)
        self.assertWentTo(self.w.run("job"), work)
        self.assertWentTo(self.w.run("/job"), work)
        r = self.w.run("-ls", "job")
        self.assertEqual(self.out(r), "Kox: aliasfile: %s\njob\t%s\n"
                         % (self.w.path("state/alias.kox"), work))
        self.assertWentNowhere(r)


class OverlongOperands(KoxCase):
    """A path too long for kox's buffers is refused, never cut: the cut
    text would name another, existing directory."""

    def deep(self, length):
        """An existing directory whose path is exactly `length` bytes."""
        path = self.w.path("long")
        while len(path) < length:
            step = min(200, length - len(path) - 1)
            if step < 1:
                path = path[:-1]
                continue
            path = os.path.join(path, "d" * step)
        os.makedirs(path, exist_ok=True)
        self.assertEqual(len(path), length)
        return path

    def test_refused_with_the_message_and_nothing_done(self):
        # (option, the directory the cut text would name, the operand)
        prefix_1016 = self.deep(1016)
        prefix_1019 = self.deep(1019)
        prefix_1026 = self.deep(1026)
        cases = [
            ("+S", prefix_1016, prefix_1016 + "/x"),
            ("-G", prefix_1019, prefix_1019 + "/y"),
            ("-S", prefix_1026, prefix_1026 + "/z"),
            ("-r", prefix_1026, prefix_1026 + "/w"),
            ("-c", prefix_1026, prefix_1026 + "/v"),
        ]
        for option, cut, operand in cases:
            os.makedirs(operand, exist_ok=True)
            before = sorted(os.listdir(cut))
            with self.subTest(option=option):
                r = self.w.run(option, operand)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("path probably too long.", self.err(r))
                self.assertTrue(os.path.isdir(operand))
                self.assertEqual(sorted(os.listdir(cut)), before)
                self.assertFalse(os.path.exists(self.w.treefile))
            os.rmdir(operand)


if __name__ == "__main__":
    testmain.main()
