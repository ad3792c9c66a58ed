"""`cmake --install` puts every file where the user and the shells look for
it, and the installed shell functions run the installed binary."""

import os
import re
import shutil
import subprocess
import unittest
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import World  # noqa: E402

BUILD = os.environ.get("KOX_BUILD_DIR", "")
SHELL_FILES = ["kox.bash", "kox.zsh", "kox.sh", "kox.fish",
               "kox-completion.bash", "kox-completion.zsh"]
FILES = ["bin/kox", "share/locale/de/LC_MESSAGES/kox.mo", "share/man/man1/kox.1"] + \
    ["share/kox/" + f for f in SHELL_FILES]
# How each shell loads its file and what it then runs.
SHELLS = {
    "bash": ["bash", "--norc", "--noprofile", "-c", '. "$1"; kox proj >/dev/null; pwd'],
    "zsh": ["zsh", "-f", "-c", '. "$1"; kox proj >/dev/null; pwd'],
    "sh": ["dash", "-c", '. "$1"; kox proj >/dev/null; pwd'],
    "fish": ["fish", "--no-config", "-c", 'source $argv[1]; kox proj >/dev/null; pwd'],
}


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                          **kw)


def binary_named_in(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    assert "@KOX_" not in text, path
    m = re.search(r"^(?:_kox_binary=|typeset -g _kox_binary=|set -g __kox_binary )'([^']*)'",
                  text, re.M)
    return m.group(1) if m else None


@unittest.skipUnless(BUILD, "KOX_BUILD_DIR is not set")
class Install(unittest.TestCase):
    def setUp(self):
        self.w = World("install", locale=None)
        self.root = self.w.root

    def tearDown(self):
        self.w.close()

    def install(self, prefix, destdir=None):
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir:
            env["DESTDIR"] = destdir
        r = run(["cmake", "--install", BUILD, "--prefix", prefix], env=env)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return (destdir or "") + prefix

    def assertInstalled(self, top, prefix):
        for rel in FILES:
            self.assertTrue(os.path.isfile(os.path.join(top, rel)), rel)
        self.assertTrue(os.access(os.path.join(top, "bin/kox"), os.X_OK))
        for name in SHELL_FILES[:4]:
            self.assertEqual(binary_named_in(os.path.join(top, "share/kox", name)),
                             prefix + "/bin/kox", name)

    def test_prefix_and_destdir(self):
        prefix = self.root + "/usr"
        self.assertInstalled(self.install(prefix), prefix)
        # Staged for packaging: the files name where they will be, not the stage.
        stage = self.root + "/stage"
        self.assertInstalled(self.install("/opt/kox", destdir=stage), "/opt/kox")

    def test_installed_shell_functions_run_the_installed_binary(self):
        prefix = self.install(self.root + "/usr")
        home, state = self.w.home, self.w.state
        proj, decoy, tmp = self.w.mkdirs("t/proj", "decoy", "tmp")
        with open(os.path.join(state, "treedata.kox"), "wb") as f:
            f.write(b"\xef\xbb\xbf" + proj.encode() + b"\n")
        # A kox found through PATH instead of the installed one fails loudly.
        with open(os.path.join(decoy, "kox"), "w") as f:
            f.write("#!/bin/sh\necho 'kox from PATH' >&2\nexit 3\n")
        os.chmod(os.path.join(decoy, "kox"), 0o755)
        env = self.w.env(TMPDIR=tmp, PATH=decoy + ":/usr/bin:/bin", XDG_CONFIG_HOME=home,
                         XDG_DATA_HOME=home, TERM=None)
        for shell, cmd in SHELLS.items():
            if not shutil.which(cmd[0]):
                continue
            with self.subTest(shell=shell):
                name = {"sh": "kox.sh"}.get(shell, "kox." + shell)
                script = os.path.join(prefix, "share/kox", name)
                args = cmd + ([script] if shell == "fish" else ["sh", script])
                r = run(args, cwd=home, env=env)
                self.assertEqual(r.stdout.decode(), proj + "\n", r.stderr.decode())

    def test_installed_binary_and_catalogue(self):
        prefix = self.install(self.root + "/usr")
        env = self.w.env(HOME=self.root, KOXHOME=None, TERM=None,
                         KOXLOCALEDIR=prefix + "/share/locale")
        r = run([prefix + "/bin/kox", "-GN", "-V"], env=env)
        self.assertRegex(r.stdout.decode(), r"^kox \S+ \(\S+\) - Quovadir\n")
        r = run([prefix + "/bin/kox", "-GN", "-h"], env=dict(env, LANGUAGE="de"))
        self.assertTrue(r.stdout.decode().startswith("Aufruf: kox"), r.stdout.decode())


if __name__ == "__main__":
    testmain.main()
