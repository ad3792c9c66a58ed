"""Tab completion inserts hostile directory names so that nothing in them
runs, in every locale.

In a real pseudo-terminal, an interactive bash and zsh load the real shell
functions with their completion (shell/kox.bash, kox.zsh; kox from PATH),
and for each name in the treefile `kox <prefix>` TAB is typed: first the
completed line is shown word by word (printf in front of it), which must be
`kox` and exactly the name (as a kox pattern, with a backslash before each
backslash, star, question mark and bracket), or for a path the directory;
then it is run, and the shell must end in the directory.  No PWNED file may
appear and no id may run.  Under UTF-8, Big5, GB18030, GBK and Shift_JIS,
where a lead byte (0xA5, 0x81, 0x95) and the byte after it are read as one
character.  fish has no completion for kox yet.
"""
import concurrent.futures
import io
import os
import shutil
import sys
import tempfile

import pexpect

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import locales  # noqa: E402
import hostile_names  # noqa: E402
from hostile_names import COMPLETION_CASES as CASES  # noqa: E402
from world import World  # noqa: E402

KOX = os.environ["KOX_BIN"]
SOURCE = os.environ.get("KOX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


SHELLS = {
    "bash": (["bash", "--norc", "--noprofile", "-i"], "PS1='$ '; . %s/shell/kox.bash"),
    "zsh": (["zsh", "-f", "-i"],
            "PS1='$ '; autoload -Uz compinit; compinit -u -D; . %s/shell/kox.zsh"),
}


class Session:
    def __init__(self, shell, loc, world):
        argv, setup = SHELLS[shell]
        self.label = f"{shell} in {loc}"
        self.out = tempfile.mkdtemp(dir=world.root, prefix="out-")
        env = locales.env(locpath(world), loc, world.env(
            TMPDIR=self.out, PATH=os.path.dirname(os.path.abspath(KOX)) + ":/usr/bin:/bin",
            OUT=self.out))
        env = {k.encode(): v.encode() for k, v in env.items()}
        env[b"KOX_MB"] = locales.LOCALES[loc][2]
        self.sh = pexpect.spawn(argv[0], argv[1:], cwd=world.home, env=env,
                                dimensions=(24, 400), timeout=10)
        # Every line is waited for by its output, not by pexpect's pause before a send.
        self.sh.delaybeforesend = None
        self.seen = io.BytesIO()  # everything the shell wrote
        self.sh.logfile_read = self.seen
        self.sh.sendline(setup % SOURCE)
        self.sync()

    def sync(self):
        """Waits for the shell to run a command again; False (after CTRL-C)
        when the line before it did not end."""
        self.sh.sendline(b"echo DO''NE")
        try:
            self.sh.expect(b"\nDONE\r\n", timeout=5)
            return True
        except pexpect.TIMEOUT:
            self.sh.sendcontrol("c")
            self.sh.sendline(b"echo DO''NE")
            self.sh.expect(b"\nDONE\r\n")
            return False

    def words(self, keys):
        """The words of the completed line, as the shell parsed them."""
        self.sh.sendline(b'cd "$OUT"')
        self.sync()
        self.sh.send(b"kox " + keys)
        self.sh.send(b"\x01printf '<%s>' \x05; echo\r")
        try:
            self.sh.expect(rb"\n((?:<[^\r\n]*>)+)\r\n", timeout=5)
            got = self.sh.match.group(1)
        except pexpect.TIMEOUT:
            got = None
        self.sync()
        return got

    def jump(self, keys, i):
        """The directory the shell ends in after the completed line ran."""
        self.sh.send(b'cd "$OUT"; kox ' + keys + b"\r")
        if not self.sync():
            return None
        self.sh.sendline(b'pwd -P > "$OUT/%d"' % i)
        self.sync()
        with open(os.path.join(self.out, str(i)), "rb") as f:
            return f.read()

    def close(self):
        self.sh.sendline(b"exit")
        self.sh.expect(pexpect.EOF)


def run(shell, loc, world, tree):
    fails = []
    s = Session(shell, loc, world)
    s.sh.sendline(b'printf "<%s>\\n" "${#KOX_MB}"')
    s.sh.expect(rb"\n<(\d+)>\r\n")
    if loc != "C.UTF-8" and s.sh.match.group(1) != b"1":
        fails.append(f"{s.label}: the shell does not read the locale's two-byte character "
                     f"as one")
    s.sync()
    for i, (name, keys) in enumerate(CASES):
        wanted = [pattern(name)]
        if keys.startswith(b"@"):
            keys = tree + keys[1:]
            # zsh drops the slash when the cursor leaves the word.
            wanted = [os.path.join(tree, name) + b"/", os.path.join(tree, name)]
        words = s.words(keys)
        if words not in [b"<kox><" + w + b">" for w in wanted]:
            fails.append(f"{s.label}: kox {keys!r} completed to {words!r}, wanted {wanted[0]!r}")
        got = s.jump(keys, i)
        if got != os.path.join(tree, name) + b"\n":
            fails.append(f"{s.label}: kox {keys!r} went to {got!r}, wanted {name!r}")
    s.close()
    if b"uid=" in s.seen.getvalue():
        fails.append(f"{s.label}: an injected id ran")
    return fails


def pattern(name):
    """The name as a kox pattern that matches just itself."""
    for c in (b"\\", b"*", b"?", b"["):
        name = name.replace(c, b"\\" + c)
    return name


def locpath(world):
    return world.path("locales")


def make_tree(world):
    """The directory of the hostile names, each in the treefile; its path
    as bytes."""
    tree = world.mkdirs("t")[0].encode()
    with open(world.treefile, "wb") as f:
        for name, _ in CASES:
            os.mkdir(os.path.join(tree, name))
            f.write(os.path.join(tree, name) + b"\n")
    return tree


def main():
    failures = []
    with World("completion", locale=None) as world:
        tmp = world.root
        tree = make_tree(world)
        locales.make(locpath(world))
        shells = [s for s in SHELLS if shutil.which(s)]
        for s in SHELLS:
            if s not in shells:
                print(f"SKIP: {s} is not installed", file=sys.stderr)
        if not shells:
            sys.exit(77)
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 4) as pool:
            runs = [pool.submit(run, sh, loc, world, tree) for sh in shells for loc in locales.LOCALES]
            for r in runs:
                failures += r.result()
        failures += hostile_names.injected(tmp)
    hostile_names.report(failures, f"ok: {len(CASES)} names completed in {len(shells)} shells and "
                                   f"{len(locales.LOCALES)} locales")


main()
