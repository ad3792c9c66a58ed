"""What the README promises a new user, in real interactive shells in tmux:
after `cmake --install` and the README's one start-up line (none for fish,
which finds kox in its vendor directories under the data directories it
searches, as it does under /usr and /usr/local), bash, zsh, dash and fish
each jump with `kox NAME` (the first call scans the home directory), a name
with several matches is chosen by its letter in the full-screen list, and
bash, zsh and fish complete directory names from the treefile with Tab."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402

SOURCE = os.environ.get("KOX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("KOX_BUILD_DIR", "")
HAVE_TMUX = shutil.which("tmux") is not None


def readme_lines():
    """The start-up line of each shell, as the README's table gives it."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    lines = dict(re.findall(r"^\| (bash|zsh|dash|fish)\b[^|]*\|[^|]*\| `([^`]+)` \|$",
                            text, re.M))
    if re.search(r"^\| fish \| none \|", text, re.M):
        lines["fish"] = ""
    return lines


def wait_for(predicate, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


@unittest.skipUnless(BUILD and HAVE_TMUX, "needs KOX_BUILD_DIR and tmux")
class ReadmeInShells(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.realpath(tempfile.mkdtemp(prefix="kox-accept-"))
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        cls.prefix = os.path.join(cls.root, "prefix")
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                           env={k: v for k, v in os.environ.items() if k != "DESTDIR"})
        assert r.returncode == 0, r.stderr.decode()
        cls.socket = "kox-accept-%d" % os.getpid()

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["tmux", "-L", cls.socket, "kill-server"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def make_home(self):
        # A fresh home per shell: each first call scans it.
        self.home = tempfile.mkdtemp(dir=self.root, prefix="home-")
        for d in ("proj/alpha/src", "proj/beta/src", "work/unique1", "docs/Ünïcode",
                  ".config/fish"):
            os.makedirs(os.path.join(self.home, d))
        self.out = os.path.join(self.home, "pwd.out")

    def startup_line(self, shell):
        line = readme_lines().get(shell)
        self.assertIsNotNone(line, "README gives no start-up line for " + shell)
        if shell == "fish":
            self.assertEqual(line, "")
            return line
        self.assertIn("/usr/", line)
        return line.replace("/usr/", self.prefix + "/", 1)

    def start(self, shell, line):
        """Writes the start-up file the README names and starts the shell."""
        env = ["HOME=" + self.home, "PATH=/usr/bin:/bin", "TERM=tmux-256color",
               "LANG=C.UTF-8", "SHELL=" + shutil.which(shell)]
        rc = {"bash": ".bashrc", "zsh": ".zshrc", "dash": ".dashrc",
              "fish": ".config/fish/config.fish"}[shell]
        prelude = {"zsh": "autoload -Uz compinit && compinit -u\n"}.get(shell, "")
        with open(os.path.join(self.home, rc), "w") as f:
            f.write(prelude + line + "\n")
        # Sanitizer builds need their options inside the clean environment too.
        env += ["%s=%s" % (k, os.environ[k]) for k in ("ASAN_OPTIONS", "LSAN_OPTIONS",
                                                        "UBSAN_OPTIONS") if k in os.environ]
        if shell == "dash":
            env.append("ENV=" + os.path.join(self.home, rc))
        # The installed tree takes the place of /usr/local among the data
        # directories.
        env.append("XDG_DATA_DIRS=%s/share:/usr/share" % self.prefix)
        argv = {"fish": ["fish", "-i"]}.get(shell, [shell, "-i"])
        self.session = shell
        # The server of the previous session may still be on its way out
        # when its last session was killed: a new session then fails to
        # connect, and a moment later succeeds.
        for attempt in range(5):
            r = subprocess.run(["tmux", "-L", self.socket, "new-session", "-d", "-s", shell,
                                "-x", "100", "-y", "30", "-c", "/", "env", "-i", *env, *argv],
                               capture_output=True)
            if r.returncode == 0:
                break
            time.sleep(0.2)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.addCleanup(subprocess.run, ["tmux", "-L", self.socket, "kill-session", "-t",
                                         shell], stderr=subprocess.DEVNULL)

    def keys(self, *keys):
        subprocess.run(["tmux", "-L", self.socket, "send-keys", "-t", self.session, *keys],
                       check=True)

    def screen(self):
        return subprocess.run(["tmux", "-L", self.socket, "capture-pane", "-p", "-J", "-t",
                               self.session], stdout=subprocess.PIPE).stdout.decode()

    def last_line(self):
        lines = [l.rstrip() for l in self.screen().splitlines() if l.strip()]
        return lines[-1] if lines else ""

    def pwd(self):
        """The shell's directory, written by the shell itself."""
        if os.path.exists(self.out):
            os.unlink(self.out)
        self.keys("pwd > '%s'" % self.out, "Enter")
        self.assertTrue(wait_for(lambda: os.path.exists(self.out)
                                 and open(self.out).read().endswith("\n")), self.screen())
        with open(self.out) as f:
            return f.read().strip()

    def test_each_shell_jumps_after_the_readme_line(self):
        for shell in ("bash", "zsh", "dash", "fish"):
            with self.subTest(shell=shell):
                self.make_home()
                self.start(shell, self.startup_line(shell))
                self.keys("kox unique1", "Enter")
                self.assertTrue(wait_for(lambda: "-> " in self.screen()), self.screen())
                self.assertIn("Kox: Please wait. Scanning disk. Building treedata-file "
                              + self.home + "/treedata.kox from " + self.home, self.screen())
                self.assertEqual(self.pwd(), self.home + "/work/unique1")
                # Several matches: the full-screen list, chosen by letter.
                self.keys("kox src", "Enter")
                self.assertTrue(wait_for(lambda: "Perfect match for 2 directories."
                                         in self.screen()), self.screen())
                self.keys("b")
                self.assertEqual(self.pwd(), self.home + "/proj/beta/src")
                # Nothing found: the shell stays where it is.
                self.keys("kox nosuchname", "Enter")
                self.assertEqual(self.pwd(), self.home + "/proj/beta/src")

    def test_each_shell_completes_names_from_the_treefile(self):
        for shell in ("bash", "zsh", "fish"):
            with self.subTest(shell=shell):
                self.make_home()
                self.start(shell, self.startup_line(shell))
                self.keys("kox unique1", "Enter")
                self.assertTrue(wait_for(lambda: "-> " in self.screen()), self.screen())
                self.keys("cd /", "Enter", "kox uniq", "Tab")
                self.assertTrue(wait_for(lambda: self.last_line().endswith("kox unique1")),
                                self.screen())
                self.keys("Enter")
                self.assertEqual(self.pwd(), self.home + "/work/unique1")
                self.keys("kox --versi", "Tab")
                self.assertTrue(wait_for(lambda: self.last_line().endswith("kox --version")),
                                self.screen())
                self.keys("C-u")


if __name__ == "__main__":
    testmain.main()
