"""A jump that finds nothing rescans first when the scan cache makes that
cheap, then searches again; with the refresh off, without a cache, or for
a listing on stdout the run is as it always was."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import KoxCase  # noqa: E402


class NoMatchRefresh(KoxCase):
    def setUp(self):
        super().setUp()
        self.w.mkdirs("home/a")

    def scan(self, **env):
        r = self.w.run("-q", "-s", **env)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_a_directory_made_after_the_scan_is_found_in_one_run(self):
        self.scan()
        fresh, = self.w.mkdirs("home/a/fresh")
        r = self.w.run("fresh", KOXREFRESH=None)
        self.assertWentTo(r, fresh)
        self.assertIn(fresh, self.w.read_treefile())
        # Found now without any rescan: the treefile holds it.
        r = self.w.run("fresh", KOXREFRESH="0")
        self.assertWentTo(r, fresh)

    def test_no_rescan_when_turned_off_without_a_cache_or_for_a_listing(self):
        cases = [
            ("KOXREFRESH=0", dict(KOXREFRESH="0"), ("fresh",), {}),
            ("a KOXREFRESH the refresh refuses", dict(KOXREFRESH="1w"), ("fresh",), {}),
            ("no cache", dict(KOXREFRESH=None), ("fresh",), dict(KOXSCANCACHE="0")),
            ("a listing on stdout", dict(KOXREFRESH=None), ("-od", "fresh"), {}),
        ]
        for name, env, args, scan_env in cases:
            with self.subTest(name):
                cache = self.w.state_file(".treedata.kox.kox-scan")
                if os.path.exists(cache):
                    os.remove(cache)
                self.scan(**scan_env)
                fresh, = self.w.mkdirs("home/a/fresh")
                before = self.w.read(self.w.treefile)
                r = self.w.run(*args, **env)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn(fresh.encode(), r.stdout)
                self.assertEqual(self.w.read(self.w.treefile), before, "rescanned")
                os.rmdir(fresh)


if __name__ == "__main__":
    testmain.main()
