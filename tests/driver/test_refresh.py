"""kox --refresh, as the shell functions start it: the rescan of "kox -q -s"
in a detached process, one at a time per state directory and not again
within a minute; KOXREFRESH turns it off or is refused when wrong."""

import fcntl
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import KoxCase  # noqa: E402

WAIT = 15


class Refresh(KoxCase):
    def setUp(self):
        super().setUp()
        self.stamp = self.w.state_file("refresh.kox")
        self.a, = self.w.mkdirs("home/a")

    def refresh(self, **env):
        env.setdefault("KOXREFRESH", None)  # the default age unless a test sets one
        r = self.w.run("--refresh", **env)
        # The detached scan writes nowhere the caller can see, and leaves
        # no go-script to follow.
        self.assertEqual(r.stdout, b"")
        self.assertFalse(os.path.exists(self.w.goscript))
        return r

    def settle(self):
        """Until no refresh holds the lock."""
        deadline = time.time() + WAIT
        while os.path.exists(self.stamp):
            with open(self.stamp) as f:
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    return
                except BlockingIOError:
                    self.assertLess(time.time(), deadline, "the refresh still runs")
            time.sleep(0.05)

    def listed(self):
        self.settle()
        return sorted(self.w.read_treefile()) if os.path.exists(self.w.treefile) else []

    def test_rescans_the_roots_as_a_scan_does(self):
        skip, other = self.w.mkdirs("home/a/skip", "other")
        env = dict(KOXSCAN="%s;%s" % (self.w.home, other), KOXEXCLUDE=skip)
        self.assertEqual(self.refresh(**env).returncode, 0)
        self.assertEqual(self.listed(), sorted([self.w.home, self.a, other]))

    def test_not_again_within_a_minute_nor_beside_a_running_one(self):
        self.assertEqual(self.refresh().returncode, 0)
        self.assertEqual(self.listed(), [self.w.home, self.a])
        b, = self.w.mkdirs("home/b")
        self.assertEqual(self.refresh().returncode, 0)
        self.assertEqual(self.listed(), [self.w.home, self.a], "refreshed again at once")
        old = time.time() - 61
        os.utime(self.stamp, (old, old))
        with open(self.stamp) as held:
            fcntl.flock(held, fcntl.LOCK_EX)  # another refresh at work
            self.assertEqual(self.refresh().returncode, 0)
            self.assertEqual(sorted(self.w.read_treefile()), [self.w.home, self.a])
        self.assertEqual(self.refresh().returncode, 0)
        self.assertEqual(self.listed(), [self.w.home, self.a, b])

    def test_age_setting(self):
        valid = ["", "30", "007s", "5m", "2h", "1d", "999999999"]
        wrong = ["1w", "-1", "+5", "1.5h", "10 m", " 10", "5mm", "h", "1234567890", "0x10", "١٢"]
        for value in valid + wrong + ["0", "0d"]:
            with self.subTest(KOXREFRESH=value):
                for f in (self.w.treefile, self.stamp):
                    if os.path.exists(f):
                        os.remove(f)
                r = self.refresh(KOXREFRESH=value)
                if value in wrong:
                    self.assertEqual(r.returncode, 1)
                    self.assertIn('KOXREFRESH must be a number of seconds', self.err(r))
                    self.assertIn('"%s"' % value, self.err(r))
                else:
                    self.assertEqual((r.returncode, self.err(r)), (0, ""))
                # 0 is off; a wrong value starts nothing either.
                started = value in valid
                self.assertEqual(os.path.exists(self.stamp), started)
                self.assertEqual(self.listed(), [self.w.home, self.a] if started else [])

    @unittest.skipIf(shutil.which("msgfmt") is None, "msgfmt is not installed")
    def test_message_is_translated(self):
        locale = self.w.path("locale")
        os.makedirs(os.path.join(locale, "de", "LC_MESSAGES"))
        source = os.environ.get("KOX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
        subprocess.run(["msgfmt", "-o", os.path.join(locale, "de", "LC_MESSAGES", "kox.mo"),
                        os.path.join(source, "catalogue", "de.po")], check=True)
        r = self.refresh(KOXREFRESH="1w", LANGUAGE="de", KOXLOCALEDIR=locale)
        self.assertEqual(r.returncode, 1)
        self.assertIn("KOXREFRESH muss", self.err(r))

    def test_planted_stamp_is_refused(self):
        elsewhere = self.w.path("elsewhere")
        self.w.write(elsewhere, b"keep")
        cases = {
            "writable by all": lambda: (self.w.write(self.stamp, b""), os.chmod(self.stamp, 0o666)),
            "a link out": lambda: (os.chmod(elsewhere, 0o666), os.symlink(elsewhere, self.stamp)),
        }
        for what, plant in cases.items():
            with self.subTest(what):
                plant()
                r = self.refresh()
                self.assertEqual(r.returncode, 1)
                self.assertIn("Refusing to use", self.err(r))
                self.assertFalse(os.path.exists(self.w.treefile))
                with open(elsewhere, "rb") as f:
                    self.assertEqual(f.read(), b"keep")
                os.remove(self.stamp)


if __name__ == "__main__":
    testmain.main()
