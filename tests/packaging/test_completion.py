"""Tab completion in real bash and zsh: options complete, directory names
complete from the treefiles through kox, and completing changes nothing:
not the shell's directory, not the stack file, no go-script, no scan."""

import os
import shutil
import subprocess
import unittest

import pexpect
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testmain  # noqa: E402
import world  # noqa: E402

SOURCE = os.environ.get("KOX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
KOX_BIN = os.environ.get("KOX_BIN", "kox")
BASH_FILE = os.path.join(SOURCE, "shell", "kox-completion.bash")
BOM = b"\xef\xbb\xbf"
STACK = "1 0\n/somewhere/else\n"


class World(world.World):
    """A home, a state directory with a treefile and a stack file, and the
    directories the treefiles name."""

    def __init__(self):
        super().__init__("complete", locale=None)
        self.dirs = {n: self.path("t", n) for n in
                     ("project", "Projects", "pro x", "other", "only-extra", "cm;x", "cm'y",
                      "co:lon", "wi*ld")}
        for d in self.dirs.values():
            os.makedirs(d)
        self.write_treefile(os.path.join(self.state, "treedata.kox"),
                            ["project", "Projects", "pro x", "other", "cm;x", "cm'y", "co:lon",
                             "wi*ld"])
        self.extra = self.path("extra.kox")
        self.write_treefile(self.extra, ["only-extra"])
        with open(self.stackfile, "w") as f:
            f.write(STACK)

    def write_treefile(self, name, dirs):
        with open(name, "wb") as f:
            f.write(BOM + "".join(self.dirs[d] + "\n" for d in dirs).encode())

    def env(self):
        return super().env(LANG="C.UTF-8", TMPDIR=self.root)

    def state_files(self):
        """Everything the completion must leave alone."""
        out = {}
        for dirpath, _, files in os.walk(self.state):
            for f in files:
                p = os.path.join(dirpath, f)
                with open(p, "rb") as fh:
                    out[os.path.relpath(p, self.state)] = (fh.read(), os.stat(p).st_mtime_ns)
        return out

    def shell_files(self):
        """The shell files as installed: the binary named, side by side."""
        share = self.path("share")
        os.makedirs(share)
        for name in ("kox.bash", "kox.zsh", "kox.fish", "kox-completion.bash",
                     "kox-completion.zsh", "kox-completion.fish"):
            with open(os.path.join(SOURCE, "shell", name), encoding="utf-8") as f:
                text = f.read().replace("@KOX_BINARY@", KOX_BIN)
            with open(os.path.join(share, name), "w", encoding="utf-8") as f:
                f.write(text)
        return share


# Calls the completion function as bash does, one case per line of input:
# the words of the command line (split at blanks), the last being the word
# under the cursor (empty after a trailing blank).  Prints the candidates
# sorted, each in brackets, then the shell's directory.
BASH_DRIVER = r'''
_kox_binary=$1
. "$2"
while IFS= read -r line; do
    read -ra COMP_WORDS <<< "$line"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_LINE=$line COMP_POINT=${#line}
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kox_complete
    if ((${#COMPREPLY[@]})); then
        printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | while IFS= read -r c; do
            printf '[%s]' "$c"
        done
    fi
    echo
done
pwd
'''


class BashFunction(unittest.TestCase):
    def setUp(self):
        self.w = World()

    def tearDown(self):
        self.w.close()

    def complete(self, *lines):
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", BASH_DRIVER, "bash",
                            KOX_BIN, BASH_FILE], input="\n".join(lines) + "\n",
                           cwd=self.w.home, env=self.w.env(), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(r.stderr, "")
        out = r.stdout.splitlines()
        self.assertEqual(out[-1], self.w.home)  # the shell did not move
        return out[:-1]

    def test_cases(self):
        t = self.w.path("t")
        cases = [
            ("kox --no-", "[--no-go-script][--no-ignore-case][--no-ignore-diacritics]"),
            ("kox -T", "[-T][-TC][-Ta][-Tc][-Td]"),
            ("kox +", "[+I][+S][+f][+i][+n][+u]"),
            # Names from the treefile, case ignored as kox ignores it.
            ("kox pro", "[Projects][pro' x'][project]"),
            ("kox PROJECT", "[Projects][project]"),
            # Each candidate is the text that replaces what readline
            # replaces, quoted so that nothing in it is expanded: the whole
            # word, or what follows an open quote (which the text then
            # starts and ends with) or a word-breaking ":".
            ("kox cm", "[cm';x'][cm\\''y']"),
            ("kox 'cm;'", "[cm';x']"),
            ("kox cm'", "[''\\''y'][';x']"),
            ('kox "cm;', '[""\'cm;x\'""]'),
            ("kox co:", "[lon]"),
            ("kox o*r", "[other]"),  # kox's wildcards
            ("kox oth", "[other]"),
            ("kox nothing", ""),
            ("kox ", ""),
            # The treefile options on the line choose the treefiles searched.
            ("kox -f %s only" % self.w.extra, "[only-extra]"),
            ("kox only", ""),
            ("kox +f %s -i only" % self.w.extra, "[only-extra]"),
            # A word with a slash is a path; operands of options are files.
            ("kox %s/oth" % t, "[%s/other/]" % t),
            ("kox -G %s/p" % t, "[%s/pro' x/'][%s/project/]" % (t, t)),
            ("kox -z ", ""),
            ("kox =", ""),  # "=*" would be a stack command for kox
        ]
        before = self.w.state_files()
        got = self.complete(*(line for line, _ in cases))
        self.assertEqual(len(got), len(cases))
        for (line, expected), result in zip(cases, got):
            with self.subTest(line=line):
                self.assertEqual(result, expected)
        self.assertEqual(self.w.state_files(), before)
        self.assertFalse(os.path.exists(os.path.join(self.w.state, "kox.go")))

    def test_no_scan_while_the_main_treefile_is_missing(self):
        os.remove(os.path.join(self.w.state, "treedata.kox"))
        self.assertEqual(self.complete("kox pro", "kox -f %s only" % self.w.extra),
                         ["", "[only-extra]"])
        self.assertEqual(sorted(os.listdir(self.w.state)), ["stack.kox"])


class Interactive:
    """A real interactive shell in a pseudo-terminal.  After the keys, the
    completed line is run with printf in front of it (CTRL-A, CTRL-E), which
    shows its words as the shell parsed them, quoting and all."""

    def __init__(self, test, world, argv, setup):
        self.test = test
        self.sh = pexpect.spawn(argv[0], argv[1:], cwd=world.home, env=world.env(),
                                encoding="utf-8", dimensions=(24, 200), timeout=20)
        self.sh.sendline(setup)
        self.sh.sendline("echo READY")
        self.sh.expect("READY\r\n")

    def line_after(self, keys):
        self.sh.send(keys)
        self.sh.send("\x01printf '<%s>' \x05; echo\r")
        self.sh.expect(r"\n((?:<[^>\r\n]*>)+)\r\n")
        return self.sh.match.group(1)

    def run(self, command):
        self.sh.sendline(command + "; echo DO''NE")
        self.sh.expect(r"\r\n(.*)\r\nDONE\r\n")
        return self.sh.match.group(1)

    def close(self):
        self.sh.sendline("exit")
        self.sh.expect(pexpect.EOF)


class Shells(unittest.TestCase):
    def setUp(self):
        self.w = World()

    def tearDown(self):
        self.w.close()

    def check(self, sh, more=()):
        before = self.w.state_files()
        for keys, words in list(more) + [("kox --no-g\t", "<kox><--no-go-script>"),
                            ("kox oth\t", "<kox><other>"),
                            ("kox pro\\ \t", "<kox><pro x>"),
                            ("kox -f %s onl\t" % self.w.extra,
                             "<kox><-f><%s><only-extra>" % self.w.extra)]:
            with self.subTest(keys=keys):
                self.assertEqual(sh.line_after(keys), words)
        self.assertEqual(sh.run("pwd").strip(), self.w.home)
        sh.close()
        self.assertEqual(self.w.state_files(), before)
        self.assertFalse(os.path.exists(os.path.join(self.w.state, "kox.go")))

    # Through the start-up line a user adds: the shell function's file loads
    # the completion installed beside it.
    def test_bash(self):
        self.check(Interactive(self, self.w, ["bash", "--norc", "--noprofile", "-i"],
                               "PS1='$ '; . %s/kox.bash" % self.w.shell_files()))

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh(self):
        self.check(Interactive(self, self.w, ["zsh", "-f", "-i"],
                               "PS1='$ '; autoload -Uz compinit; compinit -u -D; "
                               ". %s/kox.zsh" % self.w.shell_files()))

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh_with_compinit_later_in_the_start_up_file(self):
        self.check(Interactive(self, self.w, ["zsh", "-f", "-i"],
                               "PS1='$ '; . %s/kox.zsh; autoload -Uz compinit; "
                               "compinit -u -D" % self.w.shell_files()))

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh_from_the_vendor_directory_alone(self):
        # As the package installs it: compinit finds _kox by its #compdef
        # line, with no kox.zsh sourced and kox taken from PATH.
        share = self.w.shell_files()
        vendor = os.path.join(share, "vendor-completions")
        os.makedirs(vendor)
        with open(os.path.join(SOURCE, "shell", "_kox"), encoding="utf-8") as f:
            text = f.read().replace("@KOX_SHELLDIR@", share)
        with open(os.path.join(vendor, "_kox"), "w", encoding="utf-8") as f:
            f.write(text)
        bindir = os.path.dirname(os.path.abspath(shutil.which(KOX_BIN) or KOX_BIN))
        self.check(Interactive(self, self.w, ["zsh", "-f", "-i"],
                               "PS1='$ '; path=(%s $path); fpath=(%s $fpath); "
                               "autoload -Uz compinit; compinit -u -D" % (bindir, vendor)))

    @unittest.skipUnless(shutil.which("fish"), "fish is not installed")
    def test_fish(self):
        share = self.w.shell_files()
        self.check(Interactive(self, self.w, ["fish", "--no-config", "-i"],
                               "function fish_prompt; echo -n '$ '; end; "
                               "source %s/kox.fish; source %s/kox-completion.fish"
                               % (share, share)),
                   # Case ignored as kox ignores it; a wildcard in a name
                   # is passed on escaped, so that it matches just the name.
                   [("kox OTH\t", "<kox><other>"), ("kox co\t", "<kox><co:lon>"),
                    ("kox wi\t", "<kox><wi\\*ld>")])


if __name__ == "__main__":
    testmain.main()
