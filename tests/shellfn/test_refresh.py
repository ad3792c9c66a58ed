"""The refresh from the prompt in real interactive bash, zsh and fish, each
in a pseudo-terminal with the kox function loaded: arriving in a new
directory under the scan root, or a treefile older than KOXREFRESH, starts
one background rescan, after which another shell's kox finds the
directory; with KOXREFRESH=0 nothing starts.  The user's own prompt hooks
and $? are untouched, and a name is never run as shell code."""

import fcntl
import os
import subprocess
import sys
import time
import unittest

import pexpect

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
from hostile_names import injected  # noqa: E402
from world import World  # noqa: E402

KOX_BIN = os.environ.get("KOX_BIN", "")
SOURCE_DIR = os.environ.get("KOX_SOURCE_DIR",
                            os.path.join(os.path.dirname(__file__), "..", ".."))
PROMPT = "KP%s>"  # %s: the status the prompt saw
WAIT = 15  # seconds a refresh may take to show on a loaded machine

# A new directory's name that would run commands if a hook let the shell
# read it as code; no wildcard, so that kox matches it by name.
HOSTILE = "new $(touch PWNED) `touch PWNED` it's;touch PWNED"

# Per shell: the function file, how to start it interactively with the
# test's start-up file, that file, and how to read a variable and $?.
SHELLS = {
    "bash": dict(file="kox.bash", rc=".bashrc", argv=lambda rc: ["bash", "--noprofile", "--rcfile", rc, "-i"],
                 head=". '{fn}'\nPS1='KP$?>'\n", cd='cd -- "$KOXT"', status="$?"),
    "zsh": dict(file="kox.zsh", rc=".zshrc", argv=lambda rc: ["zsh", "-i"],
                head=". '{fn}'\nPROMPT='KP%?>'\nunsetopt zle\n",
                cd='cd -- "$KOXT"', status="$?"),
    "fish": dict(file="kox.fish", rc="config.fish",
                 argv=lambda rc: ["fish", "--no-config", "-i", "-C", "source '%s'" % rc],
                 # fish draws its prompt again as keys arrive: the prompt
                 # after a command is the one after its postexec line.
                 head="source '{fn}'\nfunction fish_prompt; printf 'KP%s>' $status; end\n"
                      "function fish_greeting; end\n"
                      "function __t --on-event fish_postexec; echo =POST=; end\n",
                 cd='cd -- "$KOXT"', status="$status"),
}


@unittest.skipUnless(KOX_BIN and os.access(KOX_BIN, os.X_OK), "KOX_BIN not built")
class RefreshFromPromptTest(unittest.TestCase):
    def setUp(self):
        self.w = World("refresh", locale=None)
        self.addCleanup(self.w.close)
        self.runtime = self.w.path("t")
        self.log = self.w.path("runs.log")
        os.makedirs(self.runtime)
        os.makedirs(os.path.join(self.w.home, "old", "known"))
        # Every run the functions start is logged, then is the real kox.
        self.wrapper = self.w.path("kox-logged")
        with open(self.wrapper, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> \'%s\'\nexec \'%s\' "$@"\n' % (self.log, KOX_BIN))
        os.chmod(self.wrapper, 0o755)
        self.env = self.w.env(TMPDIR=self.runtime, SHELL="/bin/sh", LANG="C.UTF-8", TERM="dumb",
                              KOXREFRESH=None)
        self.w.run("-q", "-s", env=self.env)
        self.assertTrue(os.path.isfile(self.w.treefile))

    # -- the shells

    def start(self, shell, user_rc="", **env):
        """The shell in its terminal at its first prompt; `user_rc` runs
        before the function file is loaded."""
        if os.path.exists(self.log):
            os.remove(self.log)
        # The last subtest's refresh does not hold this one's off.
        stamp = os.path.join(env.get("KOXHOME", self.w.state), "refresh.kox")
        self.stamp = stamp
        if os.path.exists(stamp):
            os.utime(stamp, (0, 0))
        s = SHELLS[shell]
        with open(os.path.join(SOURCE_DIR, "shell", s["file"])) as f:
            fn_text = f.read().replace("@KOX_BINARY@", self.wrapper)
        fn = self.w.path("kox-fn-" + s["file"])
        with open(fn, "w") as f:
            f.write(fn_text)
        rcdir = self.w.path("rc-" + shell)
        os.makedirs(rcdir, exist_ok=True)
        rc = os.path.join(rcdir, s["rc"])
        with open(rc, "w") as f:
            f.write(user_rc + s["head"].format(fn=fn))
        full = dict(self.env, ZDOTDIR=rcdir, **env)
        self.shell = shell
        child = pexpect.spawn(s["argv"](rc)[0], s["argv"](rc)[1:], env=full, cwd=self.w.root,
                              encoding="utf-8", codec_errors="replace", timeout=WAIT,
                              dimensions=(24, 200))
        self.addCleanup(child.close, force=True)
        self.transcript = []
        child.logfile_read = _Collect(self.transcript)
        try:
            child.expect(r"KP\d+>")
        except pexpect.TIMEOUT:
            self.fail("no prompt from %s: %r" % (shell, "".join(self.transcript)))
        return child

    def line(self, child, text):
        """Sends a command line; returns the status its prompt showed."""
        child.sendline(text)
        if self.shell == "fish":
            child.expect("=POST=")
        child.expect(r"KP(\d+)>")
        return int(child.match.group(1))

    def finish(self, child):
        # A shell that exits does not wait for a refresh it started.
        child.sendline("exit")
        child.expect(pexpect.EOF, timeout=5)
        self.assertNotRegex("".join(self.transcript), r"\[\d+\]|Done|has ended|Job \d")

    # -- what happened

    def refreshes(self):
        if not os.path.exists(self.log):
            return 0
        with open(self.log) as f:
            return sum(1 for line in f if line.strip() == "--refresh")

    def wait_refreshes(self, n):
        """Until the functions have started `n` refreshes (they start in the
        background) and the last has ended; then the count must be n."""
        deadline = time.time() + WAIT
        while self.refreshes() < n and time.time() < deadline:
            time.sleep(0.05)
        # Started for real: start() set the stamp's time to 0.
        while n and not (os.path.exists(self.stamp) and os.path.getmtime(self.stamp) > 0):
            self.assertLess(time.time(), deadline, "the refresh never took its lock")
            time.sleep(0.05)
        self.wait_idle()
        self.assertEqual(self.refreshes(), n, "".join(self.transcript))

    def wait_idle(self):
        """Until no refresh holds the lock (the detached scan has ended)."""
        stamp = self.stamp
        deadline = time.time() + WAIT
        while time.time() < deadline:
            if os.path.exists(stamp):
                with open(stamp) as f:
                    try:
                        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                        return
                    except BlockingIOError:
                        pass
            else:
                return
            time.sleep(0.05)
        self.fail("the refresh still runs")

    def found_by_other_shell(self, shell, name):
        """Where `kox NAME` takes a second, non-interactive shell of the same
        kind (KOXREFRESH=0 there, so that it starts no rescan of its own)."""
        s = SHELLS[shell]
        fn = self.w.path("kox-fn-" + s["file"])
        show = "echo PWD=(pwd -P)" if shell == "fish" else 'echo "PWD=$(pwd -P)"'
        src = "source" if shell == "fish" else "."
        script = "%s '%s'\ncd /\nkox -q \"$KOXN\"\n%s\n" % (src, fn, show)
        argv = {"bash": ["bash", "--norc", "-c"], "zsh": ["zsh", "-f", "-c"],
                "fish": ["fish", "--no-config", "-c"]}[shell]
        p = subprocess.run(argv + [script], env=dict(self.env, KOXREFRESH="0", KOXN=name),
                           capture_output=True, text=True, timeout=60)
        return [l[4:] for l in p.stdout.splitlines() if l.startswith("PWD=")]

    def backdate_treefile(self, seconds):
        t = time.time() - seconds
        os.utime(self.w.treefile, (t, t))

    # -- the cases

    def test_arriving_in_a_new_directory_refreshes_unless_turned_off(self):
        for shell in SHELLS:
            for setting in ("", "0"):
                with self.subTest(shell=shell, KOXREFRESH=setting or "unset"):
                    name = HOSTILE + shell + setting
                    new = os.path.join(self.w.home, name)
                    env = {"KOXT": new}
                    if setting:
                        env["KOXREFRESH"] = setting
                    # The treefile a little older than what comes next, so
                    # that a coarse clock still tells them apart.
                    self.backdate_treefile(3)
                    before = self.w.read(self.w.treefile)
                    child = self.start(shell, **env)
                    self.assertEqual(self.line(child, "true"), 0)
                    self.assertEqual(self.refreshes(), 0, "nothing had changed")
                    os.makedirs(new)  # by another process
                    self.assertEqual(self.line(child, SHELLS[shell]["cd"]), 0)
                    real = os.path.realpath(new)
                    if setting:
                        time.sleep(2)
                        self.assertEqual(self.refreshes(), 0)
                        self.assertEqual(self.w.read(self.w.treefile), before)
                        self.assertEqual(self.found_by_other_shell(shell, name), ["/"])
                    else:
                        deadline = time.time() + WAIT
                        while self.found_by_other_shell(shell, name) != [real]:
                            self.assertLess(time.time(), deadline, "not found after the refresh")
                            time.sleep(0.2)
                        self.assertEqual(self.refreshes(), 1)
                    for _ in range(3):
                        self.line(child, "true")
                    self.finish(child)
                    self.wait_refreshes(0 if setting else 1)
                    self.assertEqual(injected(self.w.root), [])

    def test_old_treefile_is_refreshed_once_at_the_next_prompt(self):
        later = os.path.join(self.w.home, "later")
        for shell in SHELLS:
            with self.subTest(shell=shell):
                os.makedirs(later + shell)
                child = self.start(shell, KOXREFRESH="1h")
                for _ in range(3):
                    self.line(child, "true")
                self.assertEqual(self.refreshes(), 0, "the treefile is young")
                self.backdate_treefile(2 * 3600)
                self.line(child, "true")
                for _ in range(10):
                    self.line(child, "true")
                self.wait_refreshes(1)
                self.assertIn(later + shell, self.w.read_treefile())
                self.assertLess(time.time() - os.path.getmtime(self.w.treefile), 60)
                for _ in range(5):
                    self.line(child, "true")
                self.finish(child)
                self.assertEqual(self.refreshes(), 1)

    def test_user_prompt_hooks_and_status_survive(self):
        user_hooks = {
            "bash": [("PROMPT_COMMAND='echo \"UH=$?\"'\n", "UH"),
                     ("PROMPT_COMMAND=('echo \"UH=$?\"' 'echo \"UA=$?\"')\n", "UA")],
            "zsh": [("uh() { echo \"UH=$?\"; }\nprecmd_functions=(uh)\n", "UH")],
            "fish": [("function uh --on-event fish_prompt; echo \"UH=$status\"; end\n", "UH")],
        }
        for shell in SHELLS:
            for rc, key in user_hooks[shell]:
                with self.subTest(shell=shell, hook=key):
                    # The user's hook is set before the file is loaded.
                    s = SHELLS[shell]
                    child = self.start(shell, user_rc=rc, KOXREFRESH="1h")
                    self.backdate_treefile(2 * 3600)  # the refresh starts at the prompt of `false`
                    self.assertEqual(self.line(child, "false"), 1)
                    self.assertEqual(self.line(child, "echo \"S=%s\"" % s["status"]), 0)
                    self.wait_refreshes(1)
                    text = "".join(self.transcript)
                    self.assertIn("%s=1" % key, text)
                    self.assertIn("S=1", text)
                    self.finish(child)

    def test_hostile_state_directory_and_roots_are_only_paths(self):
        state = self.w.path("st " + HOSTILE)
        roots = [self.w.path("r1 $(touch PWNED)"), self.w.path("r2 `touch PWNED`\\x")]
        os.makedirs(state, mode=0o755)
        for r in roots:
            os.makedirs(r)
        env = dict(KOXHOME=state, KOXSCAN=";".join(roots) + ";", KOXREFRESH="1h")
        tree = os.path.join(state, "treedata.kox")
        for shell in SHELLS:
            with self.subTest(shell=shell):
                self.w.run("-q", "-s", env=dict(self.env, **env))
                new = os.path.join(roots[0], "n" + shell)
                child = self.start(shell, KOXT=new, **env)
                self.line(child, "true")
                os.makedirs(new)
                t = time.time() - 3
                os.utime(tree, (t, t))
                self.line(child, SHELLS[shell]["cd"])
                self.wait_refreshes(1)
                self.assertIn(new, self.w.read_treefile(tree))
                self.finish(child)
                self.assertEqual(injected(self.w.root), [])

    def test_wrong_age_is_told_once_and_refreshes_nothing(self):
        for shell in SHELLS:
            with self.subTest(shell=shell):
                child = self.start(shell, KOXREFRESH="1w")
                self.backdate_treefile(30 * 86400)
                for _ in range(4):
                    self.line(child, "true")
                self.finish(child)
                text = "".join(self.transcript)
                self.assertEqual(text.count("KOXREFRESH must be"), 1, text)
                with open(self.log) as f:
                    self.assertEqual(f.read().splitlines(), ["--refresh"])  # the one that told it
                self.assertFalse(os.path.exists(self.w.state_file("refresh.kox")))


class _Collect:
    def __init__(self, out):
        self.out = out

    def write(self, s):
        self.out.append(s)

    def flush(self):
        pass


if __name__ == "__main__":
    testmain.main()
