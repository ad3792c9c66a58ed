"""The kox shell functions in the real shells: each runs the real binary and
follows the go-script, and only the one its own run wrote."""

import os
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from world import World  # noqa: E402

KOX_BIN = os.environ.get("KOX_BIN", "")
SOURCE_DIR = os.environ.get("KOX_SOURCE_DIR",
                            os.path.join(os.path.dirname(__file__), "..", ".."))

# Per shell: the file, how to start it without the user's start-up files, and
# the few spellings that differ in fish.
SHELLS = {
    "bash": dict(file="kox.bash", argv=["bash", "--norc", "--noprofile", "-c"],
                 rc="$?", pid="$$", godir="$_kox_godir", src="."),
    "zsh": dict(file="kox.zsh", argv=["zsh", "-f", "-c"],
                rc="$?", pid="$$", godir="$_kox_godir", src="."),
    "dash": dict(file="kox.sh", argv=["dash", "-c"],
                 rc="$?", pid="$$", godir="$_kox_godir", src="."),
    "fish": dict(file="kox.fish", argv=["fish", "--no-config", "-c"],
                 rc="$status", pid="$fish_pid", godir="$__kox_godir", src="source"),
}


def installed_copy(shell, binary, dest_dir):
    """The shell file as installation configures it: the binary's path in
    place of its placeholder."""
    with open(os.path.join(SOURCE_DIR, "shell", SHELLS[shell]["file"])) as f:
        text = f.read()
    assert "@KOX_BINARY@" in text
    path = os.path.join(dest_dir, "kox-%s" % SHELLS[shell]["file"])
    with open(path, "w") as f:
        f.write(text.replace("@KOX_BINARY@", binary))
    return path


@unittest.skipUnless(KOX_BIN and os.access(KOX_BIN, os.X_OK), "KOX_BIN not built")
class ShellFunctionTest(unittest.TestCase):
    def setUp(self):
        # The state files live in the home.
        self.w = World("shellfn", locale=None)
        self.addCleanup(self.w.close)
        self.tmp, self.home = self.w.root, self.w.home
        self.start = os.path.join(self.tmp, "start")
        self.proj = os.path.join(self.home, "work", "proj")
        self.spaced = os.path.join(self.home, "work", "my dir")
        self.other = os.path.join(self.home, "other", "elsewhere")
        self.runtime = os.path.join(self.tmp, "t")
        for d in (self.start, self.proj, self.spaced, self.other, self.runtime):
            os.makedirs(d)
        self.env = self.w.env(KOXHOME=self.home, TMPDIR=self.runtime, SHELL="/bin/sh", LANG="C")
        subprocess.run([KOX_BIN, "-s"], env=self.env, cwd=self.start, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def script(self, shell, body, binary=KOX_BIN):
        s = SHELLS[shell]
        fn = installed_copy(shell, binary, self.tmp)
        head = "{src} '{fn}'\ncd '{start}'\n".format(src=s["src"], fn=fn, start=self.start)
        # The last command is a builtin: zsh -c would exec an external one
        # and skip its exit hooks.
        return head + body.format(**s) + "\necho END\n"

    def run_shell(self, shell, body, env=None, binary=KOX_BIN):
        proc = subprocess.run(SHELLS[shell]["argv"] + [self.script(shell, body, binary)],
                              env=env or self.env, cwd=self.start, capture_output=True,
                              text=True, timeout=60)
        self.assertIn("END", proc.stdout, proc.stderr)
        return proc

    @staticmethod
    def values(out, key):
        return [line[len(key) + 1:] for line in out.splitlines() if line.startswith(key + "=")]

    def test_goes_to_destination_and_stays_when_nothing_found(self):
        for shell in SHELLS:
            with self.subTest(shell=shell):
                p = self.run_shell(shell, """
kox proj; echo RC={rc}; echo PWD=(pwd -P)
kox 'my dir'; echo RC={rc}; echo PWD=(pwd -P)
cd '%s'
kox nosuchname; echo RC={rc}; echo PWD=(pwd -P)
""".replace("(pwd -P)", "$(pwd -P)" if shell != "fish" else "(pwd -P)") % self.start)
                self.assertEqual(self.values(p.stdout, "RC"), ["0", "0", "0"], p.stderr)
                self.assertEqual(self.values(p.stdout, "PWD"),
                                 [os.path.realpath(self.proj), os.path.realpath(self.spaced),
                                  os.path.realpath(self.start)])

    def test_stale_go_script_is_never_followed(self):
        too_long = "/" + "h" * 1009  # kox stops at start-up, writing no go-script
        pwned = os.path.join(self.tmp, "PWNED")
        user_go = os.path.join(self.tmp, "usergo")
        os.makedirs(user_go)
        stale = "cd /\ntouch '%s'\n" % pwned
        for shell in SHELLS:
            pwd = "$(pwd -P)" if shell != "fish" else "(pwd -P)"
            with self.subTest(shell=shell):
                with open(os.path.join(user_go, "kox.go"), "w") as f:
                    f.write(stale)
                p = self.run_shell(shell, """
kox proj; echo RC={rc}
cd '%(start)s'
KOXHOME='%(long)s' kox proj; echo RC={rc}; echo PWD=%(pwd)s
KOXHOME='%(long)s' kox -G '%(usergo)s' proj; echo RC={rc}; echo PWD=%(pwd)s
echo "%(stale)s" > {godir}/kox.go
kox -GN proj; echo RC={rc}; echo PWD=%(pwd)s
""" % dict(start=self.start, long=too_long, usergo=user_go, pwd=pwd,
                    stale=stale.replace("\n", "; ")))
                self.assertEqual(self.values(p.stdout, "RC"), ["0", "1", "1", "0"], p.stderr)
                self.assertEqual(self.values(p.stdout, "PWD"),
                                 [os.path.realpath(self.start)] * 3, p.stderr)
                self.assertFalse(os.path.exists(pwned))

    def test_user_go_script_path_wins(self):
        user_go = os.path.join(self.tmp, "mine")
        for shell in SHELLS:
            pwd = "$(pwd -P)" if shell != "fish" else "(pwd -P)"
            with self.subTest(shell=shell):
                p = self.run_shell(shell, "kox -G '%s' proj; echo RC={rc}; echo PWD=%s"
                                   % (user_go, pwd))
                self.assertEqual(self.values(p.stdout, "PWD"), [os.path.realpath(self.proj)])
                with open(os.path.join(user_go, "kox.go")) as f:
                    self.assertIn("cd " + self.proj, f.read())
                os.remove(os.path.join(user_go, "kox.go"))

    def test_private_directory_is_safe_and_removed_at_exit(self):
        evil = os.path.join(self.tmp, "evil")
        os.makedirs(evil)
        os.chmod(evil, 0o777)
        for shell in SHELLS:
            with self.subTest(shell=shell):
                # A link planted where the private directory would go is not
                # followed; a user's own EXIT trap still runs (where the shell
                # has a single EXIT trap to share).
                trap = "trap 'echo USERTRAP' EXIT\n" if shell in ("bash", "dash") else ""
                p = self.run_shell(shell, trap + """
echo PID={pid}
ln -s '%s' '%s'/kox-%d-{pid}
kox proj; echo RC={rc}
echo GODIR={godir}
ls -ld {godir}
""" % (evil, self.runtime, os.getuid()))
                godir = self.values(p.stdout, "GODIR")[0]
                planted = os.path.join(self.runtime, "kox-%d-%s"
                                       % (os.getuid(), self.values(p.stdout, "PID")[0]))
                self.assertEqual(os.path.dirname(godir), self.runtime)
                self.assertNotEqual(godir, planted)
                self.assertEqual(self.values(p.stdout, "RC"), ["0"])
                self.assertIn("drwx------", p.stdout)
                self.assertEqual(os.listdir(evil), [])
                if trap:
                    self.assertIn("USERTRAP", p.stdout)
                # Gone with the shell; only the planted link is left.
                left = [n for n in os.listdir(self.runtime)
                        if not os.path.islink(os.path.join(self.runtime, n))]
                self.assertEqual(left, [], p.stdout + p.stderr)
                for n in os.listdir(self.runtime):
                    os.remove(os.path.join(self.runtime, n))

    def test_runtime_directory_is_preferred(self):
        xdg = os.path.join(self.tmp, "xdg")
        os.makedirs(xdg, mode=0o700)
        env = dict(self.env, XDG_RUNTIME_DIR=xdg)
        for shell in SHELLS:
            with self.subTest(shell=shell):
                p = self.run_shell(shell, "kox proj\necho GODIR={godir}", env=env)
                godir = self.values(p.stdout, "GODIR")[0]
                self.assertEqual(os.path.dirname(godir), xdg)
                self.assertTrue(os.path.basename(godir).startswith("kox-%d-" % os.getuid()))

    def test_two_shells_at_once_keep_their_own_destination(self):
        # Each run of kox waits, after writing its go-script, until the other
        # shell's run has written its own: with one shared go-script both
        # shells would follow whichever was written last.
        barrier = os.path.join(self.tmp, "barrier")
        os.makedirs(barrier)
        wrapper = os.path.join(self.tmp, "slow-kox")
        with open(wrapper, "w") as f:
            f.write("""#!/bin/sh
"$KOX_REAL" "$@"; s=$?
touch "$KOX_BARRIER/$KOX_ME"
i=0
while [ ! -e "$KOX_BARRIER/$KOX_OTHER" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
exit $s
""")
        os.chmod(wrapper, 0o755)
        for shell in SHELLS:
            pwd = "$(pwd -P)" if shell != "fish" else "(pwd -P)"
            with self.subTest(shell=shell):
                for n in os.listdir(barrier):
                    os.remove(os.path.join(barrier, n))
                procs = []
                for me, other, name in (("a", "b", "proj"), ("b", "a", "elsewhere")):
                    env = dict(self.env, KOX_REAL=KOX_BIN, KOX_BARRIER=barrier,
                               KOX_ME=me, KOX_OTHER=other)
                    procs.append(subprocess.Popen(
                        SHELLS[shell]["argv"] + [self.script(
                            shell, "kox %s; echo PWD=%s" % (name, pwd), binary=wrapper)],
                        env=env, cwd=self.start, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, text=True))
                outs = [p.communicate(timeout=60)[0] for p in procs]
                self.assertEqual(sorted(os.listdir(barrier)), ["a", "b"])
                self.assertEqual(self.values(outs[0], "PWD"), [os.path.realpath(self.proj)])
                self.assertEqual(self.values(outs[1], "PWD"), [os.path.realpath(self.other)])


if __name__ == "__main__":
    testmain.main()
