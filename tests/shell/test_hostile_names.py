"""kox takes every shell exactly to directories with hostile names, in
every locale, double-byte ones included.

The real shell functions (shell/kox.bash, kox.zsh, kox.sh under dash,
kox.fish) run the real binary from PATH in bash, zsh, dash and fish, under
UTF-8, Big5, GB18030, GBK and Shift_JIS.  Each shell jumps to every name
with `kox -c DIR`, and by search (a name and a wildcard) to a leaf below
each name a treefile can hold.  After each jump the shell's `pwd -P` must be
exactly the directory, kox must end with status 0, and no command hidden in
a name may run (no PWNED file, no output of id).  The directories reach the
shells through the environment, so that no quoting of the test's own can
hide a fault.
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import locales  # noqa: E402
import hostile_names  # noqa: E402
from hostile_names import SHELL_NAMES as NAMES, storable  # noqa: E402
from world import World  # noqa: E402

KOX = os.environ["KOX_BIN"]
SOURCE = os.environ.get("KOX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


POSIX_JUMP = ('cd "$WORK"; kox {args} >>"$OUT/log" 2>&1 </dev/null; echo $? >"$OUT/s{i}"; '
              'pwd -P >"$OUT/{i}"\n')
FISH_JUMP = ('cd $WORK; kox {args} >>$OUT/log 2>&1 </dev/null; echo $status >$OUT/s{i}; '
             'pwd -P >$OUT/{i}\n')

# name: (argv, the shell function's file, the jump line, how the shell shows
# the length in characters of $KOX_MB, or None for dash, which has no
# multibyte characters).
SHELLS = {
    "bash": (["bash", "--norc", "--noprofile", "-c"], "kox.bash", POSIX_JUMP,
             'printf %s "${#KOX_MB}" >"$OUT/mb"\n'),
    # The options users turn on that give # ^ ~ ( ) ! and quotes more
    # meanings.
    "bash extglob interactive": (["bash", "--norc", "--noprofile", "-i", "-O", "extglob", "-c"],
                                 "kox.bash", POSIX_JUMP, 'set -H; printf %s "${#KOX_MB}" >"$OUT/mb"\n'),
    "zsh": (["zsh", "-f", "-c"], "kox.zsh", POSIX_JUMP, 'printf %s "${#KOX_MB}" >"$OUT/mb"\n'),
    "zsh extendedglob rcquotes": (["zsh", "-f", "-c"], "kox.zsh", POSIX_JUMP,
                                  "setopt extendedglob kshglob braceccl rcquotes\n"
                                  'printf %s "${#KOX_MB}" >"$OUT/mb"\n'),
    "dash": (["dash", "-c"], "kox.sh", POSIX_JUMP, None),
    "fish": (["fish", "--no-config", "-c"], "kox.fish", FISH_JUMP,
             "string length -- $KOX_MB >$OUT/mb\n"),
}


def jobs(root):
    """(arguments for kox in sh and in fish, the name, the directory the
    shell must end in), with the directories in environment variables D<n>."""
    dirs, out = {}, []
    for n, name in enumerate(NAMES):
        d = root + b"/" + name
        dirs["D%d" % n] = d
        out.append(('-c "$D%d"' % n, "-c $D%d" % n, name, d))
        if storable(name):
            leaf = d + b"/leaf%dx" % n
            out.append(("leaf%dx" % n, "leaf%dx" % n, name, leaf))
            out.append(("'lea*f%dx'" % n, "'lea*f%dx'" % n, name, leaf))  # a wildcard
    return dirs, out


def run_shell(tmp, root, treefile, shell, loc, dirs, todo):
    argv, fn_file, jump, mb = SHELLS[shell]
    fish = argv[0] == "fish"
    # Left in place until the search for PWNED files below; the temporary
    # directory removes it with the rest.
    w = World(prefix="run-", tmpdir=tmp, locale=None)
    place = w.root
    out, work = w.mkdirs("out", "work")
    w.write(w.treefile, treefile)
    script = ("source %s\n" if fish else '. "%s"\n') % os.path.join(SOURCE, "shell", fn_file)
    if mb:
        script += mb
    for i, (sh_args, fish_args, _, _) in enumerate(todo):
        script += jump.format(args=fish_args if fish else sh_args, i=i)
    env = locales.env(os.path.join(tmp, "locales"), loc, w.env(
        TMPDIR=place, SHELL="/bin/sh", PATH=os.path.dirname(os.path.abspath(KOX)) + ":/usr/bin:/bin",
        WORK=work, OUT=out, KOX_MB=locales.LOCALES[loc][2]))
    env.update(dirs)
    env = {k.encode() if isinstance(k, str) else k: v.encode() if isinstance(v, str) else v
           for k, v in env.items()}
    r = subprocess.run(argv + [script], cwd=work, env=env, capture_output=True, timeout=280)
    fails = []
    label = f"{shell} in {loc}"
    if mb:
        got = open(os.path.join(out, "mb"), "rb").read().strip() if os.path.exists(
            os.path.join(out, "mb")) else None
        if got != b"1":
            fails.append(f"{label}: the shell does not read the locale's two-byte "
                         f"character as one (length {got!r})")
    log = open(os.path.join(out, "log"), "rb").read() if os.path.exists(
        os.path.join(out, "log")) else b""
    if b"uid=" in log + r.stdout + r.stderr:
        fails.append(f"{label}: an injected id ran: {log[-300:]!r}")
    for i, (args, _, name, want) in enumerate(todo):
        p = os.path.join(out, str(i))
        got = open(p, "rb").read() if os.path.exists(p) else None
        s = os.path.join(out, "s%d" % i)
        status = open(s, "rb").read().strip() if os.path.exists(s) else None
        if got != want + b"\n" or status != b"0":
            fails.append(f"{label}: kox {args} ({name!r}): status {status!r}, "
                         f"wanted {want!r}, got {got!r}")
    if not todo or not os.path.exists(os.path.join(out, str(len(todo) - 1))):
        fails.append(f"{label}: the script broke off: {r.stderr[-300:]!r}")
    return fails


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        tmp = os.path.realpath(tmp)
        locales.make(os.path.join(tmp, "locales"))
        root = os.path.join(tmp, "hostile").encode()
        os.makedirs(root)
        dirs, todo = jobs(root)
        lines = b""
        for n, name in enumerate(NAMES):
            os.mkdir(dirs["D%d" % n])
            if storable(name):
                os.mkdir(dirs["D%d" % n] + b"/leaf%dx" % n)
                lines += dirs["D%d" % n] + b"/leaf%dx\n" % n
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 4) as pool:
            runs = [pool.submit(run_shell, tmp, root, lines, shell, loc, dirs, todo)
                    for shell in SHELLS for loc in locales.LOCALES]
            for run in runs:
                failures += run.result()
        failures += hostile_names.injected(tmp)
    hostile_names.report(failures, f"ok: {len(todo)} jumps to {len(NAMES)} names in {len(SHELLS)} shells "
                                   f"and {len(locales.LOCALES)} locales")


main()
