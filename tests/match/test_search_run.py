"""The name search through the real binary: what -od lists, where a single
match leads, and which list a choice is offered from."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import KoxCase  # noqa: E402

DECOMPOSED = "re\u0301sume\u0301"


class SearchThroughTheBinary(KoxCase):
    def check(self, args, lines, found, offered=None, bans=(), env=None, stderr=""):
        """Treefile `lines` (relative to the world) searched with `args`:
        -od lists `found`; one match is gone to, several are offered as the
        `offered` ("Perfect" or "Wild") list."""
        env = env or {}
        paths = [self.w.path(p) for p in lines]
        for p in paths:
            os.makedirs(p, exist_ok=True)
        self.w.write_treefile(paths)
        ban_file = os.path.join(self.w.state, "ban.kox")
        with open(ban_file, "w") as f:
            f.write("".join(self.w.path(b) + "\n" for b in bans))
        expected = sorted(self.w.path(p).rstrip("/") for p in found)
        r = self.w.run("-od", *args, **env)
        self.assertEqual(self.out(r).splitlines(), expected)
        self.assertIn(stderr, self.err(r))
        self.assertWentNowhere(r)
        if len(expected) == 1:
            r = self.w.run(*args, **env)
            self.assertEqual(self.out(r), "-> %s\n" % expected[0])
            self.assertWentTo(r, expected[0])
        elif expected:
            r = self.w.run("-o", *args, stdin="\n", **env)
            self.assertIn("\n%s match for %d directories.\n" % (offered, len(expected)),
                          self.out(r))
            self.assertWentNowhere(r)
        else:
            r = self.w.run(*args, **env)
            self.assertIn("Kox: No directory found matching ", self.out(r))
            self.assertWentNowhere(r)

    def test_pattern_table(self):
        cases = [
            # A perfect match cuts off the wild ones, before and after it.
            (["src"], ["a/src", "b/srcold", "c/src"], ["a/src", "c/src"], "Perfect"),
            (["src"], ["b/srcold", "a/src"], ["a/src"], None),
            (["src"], ["b/srcold", "b/srcnew"], ["b/srcold", "b/srcnew"], "Wild"),
            # A path in the pattern must occur in the line.
            (["work/src"], ["x/network/src2", "x/work/src", "x/work/src/y/src", "x/other/src"],
             ["x/work/src", "x/work/src/y/src"], "Perfect"),
            (["work/src"], ["x/network/src2", "x/other/src"], ["x/network/src2"], None),
            # Wildcards in the name turn perfect matching off.
            (["s?c"], ["a/sec", "a/src", "a/sync"], ["a/sec", "a/src"], "Wild"),
            (["s[a-q]c"], ["a/sec", "a/src"], ["a/sec"], None),
            (["x/s?c"], ["x/src", "y/src", "ax/sac"], ["x/src", "ax/sac"], "Wild"),
            (["sr\\c"], ["a/src", "b/src"], ["a/src", "b/src"], "Perfect"),  # escaped: no wildcard
            (["-w", "src"], ["a/src", "a/srcold"], ["a/src", "a/srcold"], "Wild"),
            (["--wild-match-only", "src"], ["a/src"], ["a/src"], None),
            # A line with a final slash is tested without it.
            (["work"], ["t/work/"], ["t/work"], None),
        ]
        for args, lines, found, offered in cases:
            with self.subTest(args=args, lines=lines):
                self.check(args, lines, found, offered)

    def test_case_diacritics_and_normal_forms(self):
        cases = [
            (["Src"], ["c/src"], ["c/src"]),
            (["+i", "Src"], ["c/src"], []),
            # Directories whose names differ in case only are all offered.
            (["Pod"], ["p/pod", "p/Pod", "p/POD"], ["p/pod", "p/Pod", "p/POD"]),
            (["+i", "Pod"], ["p/pod", "p/Pod", "p/POD"], ["p/Pod"]),
            (["--no-ignore-case", "-i", "Src"], ["c/src"], ["c/src"]),
            # Diacritics fold only with -I, and M meets m only while case is ignored.
            (["muller"], ["d/M\u00fcller"], []),
            (["-I", "muller"], ["d/M\u00fcller"], ["d/M\u00fcller"]),
            (["-I", "+i", "muller"], ["d/M\u00fcller"], []),
            (["--ignore-diacritics", "m\u00fc*"], ["d/muller", "e/MULLER"],
             ["d/muller", "e/MULLER"]),
            (["-I", "+I", "m\u00fc*"], ["d/muller"], []),
            (["cafe"], ["d/caf\u00e9"], []),
            (["caf\u00e9"], ["d/cafe"], []),
            (["-I", "caf\u00e9"], ["d/cafe"], ["d/cafe"]),
            (["-I", "ae"], ["d/\u00c6"], []),
            # A name stored decomposed meets a precomposed pattern either way.
            (["r\u00e9sum\u00e9"], ["r/" + DECOMPOSED], ["r/" + DECOMPOSED]),
            (["-I", "resume"], ["r/" + DECOMPOSED], ["r/" + DECOMPOSED]),
            (["resume"], ["r/" + DECOMPOSED], []),
            # Compatibility forms: the ligature, full-width letters and star.
            (["files"], ["n/\ufb01les"], ["n/\ufb01les"]),
            (["\ufb01les"], ["n/files"], ["n/files"]),
            (["+i", "SRC"], ["n/\uff33\uff32\uff23", "n/src"], ["n/\uff33\uff32\uff23"]),
            (["\uff53rc"], ["n/src", "n/srcold"], ["n/src"]),
        ]
        for args, lines, found in cases:
            with self.subTest(args=args, lines=lines):
                self.check(args, lines, found, "Wild" if "*" in args[-1] else "Perfect")

    def test_diacritics_ignored_in_every_script(self):
        cases = [
            # Greek with tonos and dialytika, capitals and small letters.
            (["-I", "\u03b1\u03b8\u03b7\u03bd\u03b1"], ["g/\u0391\u03b8\u03ae\u03bd\u03b1"]),
            (["-I", "\u03ba\u03b1\u03c6\u03ad"], ["g/\u03ba\u03b1\u03c6\u03b5"]),
            (["-I", "\u03c0\u03c1\u03c9\u03b9\u03bd\u03b1"], ["g/\u03c0\u03c1\u03c9\u0390\u03bd\u03ac"]),
            # Cyrillic short i and io.
            (["-I", "\u043c\u0443\u0437\u0435\u0438"], ["c/\u041c\u0443\u0437\u0435\u0439"]),
            (["-I", "\u0435\u043b\u043a\u0430"], ["c/\u0401\u043b\u043a\u0430"]),
            (["-I", "\u0439\u043e\u0433"], ["c/\u0438\u043e\u0433"]),
            # Vietnamese: two marks on one letter.
            (["-I", "viet"], ["v/Vi\u1ec7t"]),
            (["-I", "ha noi"], ["v/H\u00e0 N\u1ed9i"]),
            (["-I", "ti\u1ebfng"], ["v/TIENG"]),
            # Latin Extended Additional.
            (["-I", "darbs"], ["l/\u1e11arbs"]),
            (["-I", "wyn"], ["l/\u1e81yn"]),
            (["-I", "Dublin"], ["l/\u1e10ublin"]),
            # Stored decomposed, the base letter then the mark.
            (["-I", "\u043c\u0443\u0437\u0435\u0438"], ["c/\u043c\u0443\u0437\u0435\u0438\u0306"]),
            (["-I", "viet"], ["v/Vie\u0323\u0302t"]),
        ]
        for loc in ("C", "C.UTF-8"):
            for args, lines in cases:
                with self.subTest(locale=loc, args=args, lines=lines):
                    env = {"LC_ALL": loc, "LANGUAGE": loc}
                    self.check(args, lines, lines, env=env)
                    # Diacritics count without -I, and case with +i.
                    self.check(args[1:], lines, [], env=env)
                    self.check(["+i"] + args, [lines[0].upper()], [], env=env)

    def test_full_width_asterisk_is_a_wildcard(self):
        # Were it a plain name, n/src would be the one perfect match.
        self.check(["sr\uff0a"], ["n/src", "n/srcold"], ["n/src", "n/srcold"], "Wild")

    def test_bans_and_filters(self):
        cases = [
            (["src"], ["b/a/src", "b/ab/src"], ["b/ab/src"], ["b/a"], {}),
            # A banned perfect match does not hold back the wild ones.
            (["a"], ["b/a", "b/ab"], ["b/ab"], ["b/a"], {}),
            (["src"], ["b/a/src", "b/ab/src", "c/src"], ["c/src"], ["b/a*"], {}),
            (["src"], ["b/Build/src", "b/src", "b/rebuilds/src"], ["b/Build/src", "b/rebuilds/src"],
             [], {"KOXFILTER": "build"}),
            (["src"], ["b/Build/src", "b/x/src"], [], ["b/Build"], {"KOXFILTER": "build"}),
        ]
        for args, lines, found, bans, env in cases:
            with self.subTest(lines=lines, bans=bans, env=env):
                self.check(args, lines, found, "Perfect", bans=bans, env=env)

    def test_relative_treefile(self):
        base, = self.w.mkdirs("p/base/src/lib")
        base = self.w.path("p/base")
        self.w.write_treefile(["", "src", "src/lib", "ghost/lib2"],
                              os.path.join(base, "rtdata.kox"))
        self.check(["-n", base, "lib"], [], ["p/base/src/lib"])
        self.check(["+n", base + "/rtdata.kox", "lib"], [], ["p/base/src/lib"])
        self.check(["+n", base + "/rtdata.kox", "lib*"], ["m/lib"],
                   ["m/lib", "p/base/src/lib", "p/base/ghost/lib2"], "Wild")
        # The tests see the lines as stored, without the directory in front.
        self.check(["-n", base, base + "/ghost/lib2"], [], [])
        self.check(["-n", base, "src/lib"], [], ["p/base/src/lib"])

    def test_several_treefiles(self):
        other = self.w.path("other.kox")
        missing = self.w.path("missing.kox")
        self.w.write_treefile([self.w.path("o/lib"), self.w.path("q/lib")], other)
        self.w.mkdirs("q/lib")
        extra = os.path.join(self.w.state, "extra.kox")
        self.w.write_treefile([self.w.path("x/lib"), self.w.path("o/lib"), self.w.path("X/LIB")], extra)
        # The same path from the main, the extra and another treefile is
        # listed once; another letter case is another directory.
        self.check(["+f", other, "lib"], ["x/lib", "o/lib"], ["o/lib", "q/lib", "x/lib", "X/LIB"],
                   "Perfect")
        self.check(["-f", other, "lib"], ["m/lib"], ["o/lib", "q/lib", "x/lib", "X/LIB"], "Perfect")
        # A missing treefile is reported and the others are still searched.
        os.remove(extra)
        self.check(["-f", missing, "-f", other, "q/lib"], ["m/lib"], ["q/lib"],
                   stderr="Kox: error: Unable to read file %s: No such file or directory\n"
                   % missing)
        # A perfect match in an earlier treefile stops wild ones in later ones.
        self.check(["+f", other, "li"], ["m/li"], ["m/li"])


if __name__ == "__main__":
    testmain.main()
