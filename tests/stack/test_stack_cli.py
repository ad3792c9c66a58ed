"""The directory stack and aliases through the real binary: the stack file
after each run, the moves of the stack commands, "=", -z, KOXSTACKFILE, a
failed rewrite, and -l / -ls / the alias lookup."""

import os
import subprocess
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import World  # noqa: E402

KOX_BIN = os.environ.get("KOX_BIN", "")


@unittest.skipUnless(KOX_BIN and os.access(KOX_BIN, os.X_OK), "KOX_BIN not built")
class KoxCase(unittest.TestCase):
    def setUp(self):
        # The state files live in the home.
        self.w = World("stackcli", locale=None)
        self.addCleanup(self.w.close)
        self.tmp, self.home = self.w.root, self.w.home
        self.dirs = {n: os.path.join(self.tmp, "d", n) for n in ("a", "b", "c", "d", "e")}
        for d in self.dirs.values():
            os.makedirs(d)
        self.env = self.w.env(KOXHOME=self.home, LANG="C", TERM="no-such-terminal-type")
        self.stack = os.path.join(self.home, "stack.kox")
        self.goscript = os.path.join(self.home, "kox.go")
        # A treefile of the five directories, so that names find them.
        with open(os.path.join(self.home, "treedata.kox"), "w") as f:
            f.write("".join(d + "\n" for d in self.dirs.values()))

    def kox(self, *args, stdin="", env=None, cwd=None):
        return subprocess.run([KOX_BIN, *args], input=stdin, capture_output=True, text=True,
                              env=env or self.env, cwd=cwd or self.tmp, timeout=30)

    def read(self, path):
        with open(path) as f:
            return f.read()

    def write_stack(self, first, names):
        with open(self.stack, "w") as f:
            f.write(first + "\n" + "".join(self.dirs[n] + "\n" for n in names))

    def assert_went(self, proc, name):
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("-> %s\n" % self.dirs[name], proc.stdout)
        self.assertEqual(self.read(self.goscript).splitlines()[-1], "cd " + self.dirs[name])


class StackTest(KoxCase):
    def test_destinations_are_recorded(self):
        self.assert_went(self.kox("a"), "a")
        self.assertEqual(self.read(self.stack), "0 0\n%s\n" % self.dirs["a"])
        self.assert_went(self.kox("b"), "b")
        self.assertEqual(self.read(self.stack), "1 1\n%s\n%s\n" % (self.dirs["a"], self.dirs["b"]))

    def test_moves_around_a_three_entry_ring(self):
        self.write_stack("2 2", "abc")
        # Each move starts where the previous one left the stack file.
        for args, dest, first in ((["-"], "b", "2 1"), (["-2"], "c", "2 2"),
                                  (["+"], "a", "2 0"), (["-0"], "a", "2 0"),
                                  (["+0"], "a", "2 0"), (["-", "-"], "b", "2 1")):
            p = self.kox(*args)
            self.assert_went(p, dest)
            self.assertEqual(self.read(self.stack).splitlines()[0], first, args)
        # A stack move wins over a name on the same command line.
        self.assert_went(self.kox("-", "c"), "a")

    def test_full_ring_replaces_its_oldest_entry(self):
        self.write_stack("2 2", "abc")
        self.assert_went(self.kox("-z", "3", "d"), "d")
        self.assertEqual(self.read(self.stack).splitlines(),
                         ["0 0", self.dirs["d"], self.dirs["b"], self.dirs["c"]])
        p = self.kox("-z", "3", "-od", "=")  # listed oldest first, nothing asked
        self.assertEqual(p.stdout, "%s\n%s\n%s *\n" % (self.dirs["b"], self.dirs["c"],
                                                       self.dirs["d"]))

    def test_size_limit_acts_only_before_the_stack_is_read(self):
        self.write_stack("4 4", "abcde")
        # Only slots a and b are read; the out-of-range numbers become 0.
        self.assert_went(self.kox("-z", "2", "-"), "b")
        self.assertEqual(self.read(self.stack).splitlines(), ["0 1", self.dirs["a"], self.dirs["b"]])
        self.write_stack("4 4", "abcde")
        self.assert_went(self.kox("-", "-z", "2"), "d")
        self.assertEqual(len(self.read(self.stack).splitlines()), 6)

    def test_empty_stack_moves_nowhere_and_the_name_is_searched(self):
        # Without a name the run then goes home, like any call without one.
        p = self.kox("-")
        self.assertIn("-> %s\n" % self.home, p.stdout)
        self.assertEqual(self.read(self.stack), "0 0\n%s\n" % self.home)
        os.remove(self.stack)
        self.assert_went(self.kox("+", "c"), "c")
        self.assertEqual(self.read(self.stack), "0 0\n%s\n" % self.dirs["c"])

    def test_show_asks_unless_dump_was_given_first(self):
        self.write_stack("2 0", "abc")
        p = self.kox("=", "-od", stdin="3\n")
        # The terminal type is unknown: the plain list asks instead.
        self.assertIn("Error opening terminal", p.stderr)
        self.assertIn(" 1 %s *\n" % self.dirs["a"], p.stdout)
        self.assert_went(p, "c")
        self.assertEqual(self.read(self.stack).splitlines()[0], "2 2")
        p = self.kox("-o", "=", stdin="\n")  # no choice: nowhere, stack kept
        self.assertEqual(self.read(self.goscript).strip(), "")
        self.assertEqual(self.read(self.stack).splitlines()[0], "2 2")

    def test_damaged_stack_files(self):
        for first, names, dest in (("7 9", "ab", "b"), ("-5 -1", "ab", "b"),
                                   ("99999999999 0", "ab", "b")):
            self.write_stack(first, names)
            p = self.kox("-")  # current is reset to slot 0; one back wraps to the newest
            self.assert_went(p, dest)
        with open(self.stack, "w") as f:
            f.write("junk\n%s\n" % self.dirs["a"])
        p = self.kox("b")
        self.assertIn("Kox: error: Error parsing stack\n", p.stderr)
        self.assertEqual(self.read(self.stack), "0 0\n%s\n" % self.dirs["b"])

    def test_stack_file_from_the_environment(self):
        other = os.path.join(self.tmp, "elsewhere", "my.stack")
        env = dict(self.env, KOXSTACKFILE=other)
        self.assert_went(self.kox("a", env=env), "a")
        self.assertEqual(self.read(other), "0 0\n%s\n" % self.dirs["a"])
        self.assertFalse(os.path.exists(self.stack))
        # A relative name means the directory kox started in, not the destination.
        env = dict(self.env, KOXSTACKFILE="rel.stack")
        self.assert_went(self.kox("b", env=env, cwd=self.home), "b")
        self.assertTrue(os.path.exists(os.path.join(self.home, "rel.stack")))
        self.assertFalse(os.path.exists(os.path.join(self.dirs["b"], "rel.stack")))

    def test_failed_rewrite_keeps_the_old_stack_file(self):
        self.write_stack("1 1", "ab")
        before = self.read(self.stack)
        # No file may grow: every write fails as on a full disk.
        p = subprocess.run(["/bin/sh", "-c", 'trap "" XFSZ; ulimit -f 0; exec "$0" "$@"',
                            KOX_BIN, "c"], capture_output=True, text=True, env=self.env,
                           cwd=self.tmp, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertIn("Unable to write file %s" % self.stack, p.stderr)
        self.assertEqual(self.read(self.stack), before)
        self.assertEqual([n for n in os.listdir(self.home) if n.startswith("stack.kox")],
                         ["stack.kox"])


class AliasTest(KoxCase):
    def setUp(self):
        super().setUp()
        self.aliases = os.path.join(self.home, "alias.kox")

    def test_define_then_go(self):
        p = self.kox("-l", "work", cwd=self.dirs["c"])
        self.assertEqual(p.stdout, "Kox: %s added to aliasfile %s\n" % (self.dirs["c"], self.aliases))
        self.assertEqual(self.read(self.goscript).strip(), "")  # defining goes nowhere
        self.assertEqual(self.read(self.aliases), "work %s\n" % self.dirs["c"])
        self.assert_went(self.kox("work"), "c")
        self.assert_went(self.kox("/work"), "c")
        self.assertIn("No directory found", self.kox("Work").stdout)

    def test_duplicates_offer_a_choice_and_wild_only_lists_them(self):
        with open(self.aliases, "w") as f:
            f.write("  p   %s\np %s\np %s\n" % (self.dirs["d"], self.dirs["e"], self.dirs["d"]))
        self.assertEqual(self.kox("-od", "p").stdout, "%s\n%s\n" % (self.dirs["d"], self.dirs["e"]))
        self.assert_went(self.kox("-o", "p", stdin="2\n"), "e")
        self.assertEqual(self.kox("-w", "-od", "p").stdout,
                         "%s\n%s\n" % (self.dirs["d"], self.dirs["e"]))
        # The title tells which list the aliases went to.
        listing = "1  %s\n2  %s\n\n%%s match for 2 directories.\n" % (self.dirs["d"], self.dirs["e"])
        self.assertIn(listing % "Perfect", self.kox("-o", "p", stdin="\n").stdout)
        p = self.kox("-w", "-o", "p", stdin="1\n")
        self.assertIn(listing % "Wild", p.stdout)
        self.assert_went(p, "d")

    def test_listing_and_utf16(self):
        with open(self.aliases, "w") as f:
            f.write("zed /z\n  alpha   /x y\nlonely\nBeta /b\n")
        p = self.kox("-ls")
        self.assertEqual(p.stdout, "Kox: aliasfile: %s\nBeta\t/b\nalpha\t/x y\nzed\t/z\n"
                         % self.aliases)
        for encoding in ("utf-16-le", "utf-16-be"):
            with open(self.aliases, "wb") as f:
                f.write(("\ufeffzed %s\n" % self.dirs["a"]).encode(encoding))
            for args in (["-ls"], ["zed"]):
                p = self.kox(*args)
                self.assertEqual(p.stderr, "Kox: error: Alias file in UTF-16 format is not supported.\n")
                self.assertNotIn(self.dirs["a"], p.stdout)
                self.assertEqual(p.returncode, 0)


if __name__ == "__main__":
    testmain.main()
