"""`cmake --install` puts every file where the user and the shells look for
it, the installed shell functions run the installed binary, and the binary
finds its catalogues beside itself under any prefix (never where another
user could have planted them).  `make install` builds and installs only the
program, and `make uninstall` takes away exactly what it put there."""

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
SOURCE = os.environ.get("KOX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SHELL_FILES = ["kox.bash", "kox.zsh", "kox.sh", "kox.fish",
               "kox-completion.bash", "kox-completion.zsh", "kox-completion.fish"]
FILES = ["bin/kox", "share/locale/de/LC_MESSAGES/kox.mo", "share/man/man1/kox.1.gz",
         "share/doc/kox/copyright", "share/doc/kox/changelog.gz",
         "share/bash-completion/completions/kox", "share/zsh/vendor-completions/_kox",
         "share/fish/vendor_functions.d/kox.fish", "share/fish/vendor_completions.d/kox.fish",
         "share/fish/vendor_conf.d/kox.fish"] + \
    ["share/kox/" + f for f in SHELL_FILES]
# The test tools that building and installing kox must not pull in.
TEST_PACKAGES = {"libgtest-dev", "googletest", "libbenchmark-dev", "tmux", "python3-pexpect",
                 "zsh", "fish", "clang", "strace", "lintian", "clang-format"}
# How each shell loads its file and what it then runs.
SHELLS = {
    "bash": ["bash", "--norc", "--noprofile", "-c", '. "$1"; kox proj >/dev/null; pwd'],
    "zsh": ["zsh", "-f", "-c", '. "$1"; kox proj >/dev/null; pwd'],
    "sh": ["dash", "-c", '. "$1"; kox proj >/dev/null; pwd'],
    "fish": ["fish", "--no-config", "-c", 'source $argv[1]; kox proj >/dev/null; pwd'],
}


def run(cmd, timeout=120, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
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
            # The header names where the file was installed.
            with open(os.path.join(top, "share/kox", name), encoding="utf-8") as f:
                self.assertIn(" %s/share/kox/%s\n" % (prefix, name), f.read(2000))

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

    def catalogue_in_use(self, kox, **extra):
        """The LOCALEDIR kox -V names, and whether -h speaks German."""
        env = self.w.env(**dict(dict(HOME=self.root, KOXHOME=None, TERM=None, KOXLOCALEDIR=None),
                                **extra))
        r = run([kox, "-GN", "-V"], env=env)
        named = re.search(r"^LOCALEDIR=(.*)$", r.stdout.decode(), re.M).group(1)
        r = run([kox, "-GN", "-h"], env=dict(env, LANGUAGE="de"))
        return named, r.stdout.decode().startswith("Aufruf: kox")

    def test_catalogues_found_beside_the_binary(self):
        configured = self.catalogue_in_use(BUILD + "/kox")[0]
        prefix = self.install(self.root + "/elsewhere")
        kox = prefix + "/bin/kox"
        if os.path.isfile(configured + "/de/LC_MESSAGES/kox.mo"):
            self.skipTest("the configured catalogue directory holds the catalogue")
        self.assertEqual(self.catalogue_in_use(kox), (prefix + "/share/locale", True))
        # Moved as a whole, the tree still finds its own.
        moved = self.root + "/moved"
        os.rename(prefix, moved)
        self.assertEqual(self.catalogue_in_use(moved + "/bin/kox"),
                         (moved + "/share/locale", True))
        # KOXLOCALEDIR still wins.
        other = self.w.mkdirs("other")[0]
        self.assertEqual(self.catalogue_in_use(moved + "/bin/kox", KOXLOCALEDIR=other),
                         (other, False))
        os.rename(moved, prefix)
        # Nothing that another user could have put there is used: a
        # directory or catalogue anyone may write, a link out of the tree.
        locale = prefix + "/share/locale"
        for what, spoil, undo in [
                ("locale dir writable by all", lambda: os.chmod(locale, 0o777),
                 lambda: os.chmod(locale, 0o755)),
                ("LC_MESSAGES writable by the group",
                 lambda: os.chmod(locale + "/de/LC_MESSAGES", 0o775),
                 lambda: os.chmod(locale + "/de/LC_MESSAGES", 0o755)),
                ("catalogue writable by all",
                 lambda: os.chmod(locale + "/de/LC_MESSAGES/kox.mo", 0o666),
                 lambda: os.chmod(locale + "/de/LC_MESSAGES/kox.mo", 0o644)),
                ("share is a link", lambda: (os.rename(prefix + "/share", self.root + "/s"),
                                             os.symlink(self.root + "/s", prefix + "/share")),
                 lambda: (os.remove(prefix + "/share"),
                          os.rename(self.root + "/s", prefix + "/share")))]:
            with self.subTest(what=what):
                spoil()
                try:
                    self.assertEqual(self.catalogue_in_use(kox), (configured, False))
                finally:
                    undo()
        self.assertEqual(self.catalogue_in_use(kox), (locale, True))
        if os.geteuid() == 0:
            # A catalogue another user owns.
            os.chown(locale + "/de/LC_MESSAGES/kox.mo", 65534, 65534)
            self.assertEqual(self.catalogue_in_use(kox), (configured, False))


class MakeInstall(unittest.TestCase):
    """`make install` and `make uninstall` as a user runs them, in a build
    tree of their own."""

    def setUp(self):
        self.w = World("makeinst", locale=None)
        self.root = self.w.root

    def tearDown(self):
        self.w.close()

    def test_build_dependencies_hold_no_test_tool(self):
        # A package manager that has nothing installed and records what it
        # is asked for.
        fake = self.w.mkdirs("fakebin")[0]
        asked = self.w.path("asked")
        for name, body in (("dpkg-query", "exit 1"),
                           ("apt-get", 'echo "$@" >> %s' % asked), ("sudo", '"$@"')):
            with open(os.path.join(fake, name), "w") as f:
                f.write("#!/bin/sh\n%s\n" % body)
            os.chmod(os.path.join(fake, name), 0o755)
        env = dict(os.environ, PATH=fake + ":/usr/bin:/bin")
        r = run([os.path.join(SOURCE, "scripts/install-deps"), "--build"], env=env)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        with open(asked) as f:
            wanted = set(f.read().split()) - {"update", "-qq", "install", "-y",
                                                "--no-install-recommends"}
        self.assertTrue({"cmake", "g++", "libncurses-dev", "libunistring-dev",
                         "gettext"} <= wanted, wanted)
        self.assertEqual(sorted(wanted & TEST_PACKAGES), [])
        r = run([os.path.join(SOURCE, "scripts/install-deps"), "--bogus"], env=env)
        self.assertNotEqual(r.returncode, 0)

    def test_install_then_uninstall_leaves_the_prefix_as_it_was(self):
        build, prefix = self.w.path("build"), self.w.path("prefix")
        # What was there before: a manual page directory with another page,
        # an empty directory of fish's, a binary of someone else's.
        for d in ("share/man/man1", "share/fish/vendor_functions.d", "bin"):
            os.makedirs(os.path.join(prefix, d))
        for f in ("share/man/man1/other.1.gz", "bin/other"):
            with open(os.path.join(prefix, f), "w") as fh:
                fh.write("keep")
        before = sorted(os.walk(prefix))
        make = ["make", "-C", SOURCE, "BUILD=" + build, "PREFIX=" + prefix, "JOBS=4"]
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        r = run(make + ["install"], env=env, timeout=280)
        self.assertEqual(r.returncode, 0, r.stdout.decode()[-3000:] + r.stderr.decode()[-3000:])
        for rel in FILES:
            self.assertTrue(os.path.isfile(os.path.join(prefix, rel)), rel)
        # Only the program was built: no test program, no benchmark.
        built = [f for _, _, files in os.walk(build) for f in files
                 if f.startswith(("test_", "koxgen")) or f.endswith("_bench")]
        self.assertEqual(built, [])
        self.assertFalse(os.path.exists(os.path.join(build, "tests")))
        r = run(make + ["uninstall"], env=env)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(sorted(os.walk(prefix)), before)
        # Nothing left to undo is an error, not a silent success.
        r = run(make + ["uninstall"], env=env)
        self.assertNotEqual(r.returncode, 0)


if __name__ == "__main__":
    testmain.main()
