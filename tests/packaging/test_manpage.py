"""The manual page renders without a single warning and describes the
command line the program really has: every option of the usage text, the
version the binary reports."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402

BUILD = os.environ.get("KOX_BUILD_DIR", "")
KOX_BIN = os.environ.get("KOX_BIN", "kox")
PAGE = os.path.join(BUILD, "kox.1")


def run(*cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, **kw)


def kox(*args):
    home = tempfile.mkdtemp(prefix="kox-man-")
    try:
        r = run(KOX_BIN, "-GN", *args, env={"HOME": home, "PATH": "/usr/bin:/bin",
                                             "LC_ALL": "C"})
    finally:
        shutil.rmtree(home)
    return r.stdout.decode()


@unittest.skipUnless(BUILD, "KOX_BUILD_DIR is not set")
class ManualPage(unittest.TestCase):
    def test_renders_without_warnings(self):
        self.assertTrue(os.path.isfile(PAGE), PAGE + " was not configured")
        with open(PAGE, encoding="utf-8") as f:
            self.assertNotIn("@", f.read(), "an unreplaced @VARIABLE@")
        checks = [("groff", "-ww", "-man", "-z", PAGE),
                  ("man", "--warnings", "-l", "-Tutf8", PAGE)]
        if shutil.which("mandoc"):
            checks.append(("mandoc", "-Tlint", "-Wall", PAGE))
        for cmd in checks:
            with self.subTest(cmd=cmd[0]):
                r = run(*cmd, env={"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8",
                                   "MANWIDTH": "80"})
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(r.stderr.decode(), "")
                if cmd[0] == "mandoc":
                    self.assertEqual(r.stdout.decode(), "")

    def rendered(self):
        r = run("groff", "-man", "-Tascii", "-P-cbou", PAGE)
        self.assertEqual(r.returncode, 0)
        return r.stdout.decode()

    def test_describes_every_option_of_the_usage_text(self):
        page = self.rendered()
        # The tag lines of the option lists: "-c, --direct-cd", "-A PATH", "=".
        tags = set()
        for line in page.splitlines():
            m = re.match(r"^ {7}([-+=][^\s,]*)(?:, (--\S+))?(?:\s|$)", line)
            if m:
                tags.update(t for t in m.groups() if t)
        usage = kox("-h")
        options = set()
        for line in usage.splitlines():
            m = re.match(r"^  ([-+=]\S*?)(?:,\s+(--\S+))?(?:\s|$)", line)
            if m:
                options.update(o for o in m.groups() if o)
        self.assertGreater(len(options), 50, usage)
        # "-[NUMBER]" of the usage text is "-[NUMBER]" in the stack commands.
        self.assertEqual(sorted(options - tags), [])
        for long_option in ("--verbose", "--version", "--to-stdout", "--no-go-script"):
            self.assertIn(long_option, tags)

    def test_names_the_version_of_the_binary(self):
        version = re.match(r"kox (\S+) ", kox("-V")).group(1)
        with open(PAGE, encoding="utf-8") as f:
            header = f.readline()
        self.assertIn('"kox %s"' % version, header)


if __name__ == "__main__":
    testmain.main()
