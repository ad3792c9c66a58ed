"""kox takes every shell exactly to directories with hostile names.

For each name: make the directory, go there with the real binary (direct
path and, for names a treefile can hold, by search), source the go-script in
bash, zsh, dash and fish, and compare the shell's `pwd -P`.  No command
hidden in a name may run.
"""
import os
import subprocess
import sys
import tempfile

KOX = os.environ["KOX_BIN"]

NAMES = [
    b"a b", b"it's", b'q"q', b"$(touch PWNED)", b"`touch PWNED`", b"x;touch PWNED",
    b"x&&touch PWNED", b"x|touch PWNED", b"x>PWNED", b"{a,b}", b"~", b"~root", b"#c",
    b"a#b", b"!x", b"a!!b", b"*", b"a*", b"?", b"[ab]", b"tab\there", b"nl\nhere",
    b"x\ntouch PWNED", b"bad\xff\xfeutf8", b"caf\xc3\xa9", b"^x", b"a~b", b"=ls",
    b"%self", b"\\", b"x\\ny", b"cr\rx", b"\x01\x7f", b"${HOME}", b"$PWD", b"'",
    b"x';touch PWNED;'", b"(x)", b"<x>", b"-", b"a=b", b" lead", b"trail ",
]

SHELLS = {
    "bash": lambda s, o: ["bash", "--norc", "--noprofile", "-c", f'. "{s}" && pwd -P > "{o}"'],
    "zsh": lambda s, o: ["zsh", "-f", "-c", f'. "{s}" && pwd -P > "{o}"'],
    # The options users turn on that give # ^ ~ ( ) ! more meanings.
    "zsh extendedglob": lambda s, o: ["zsh", "-f", "-c",
                                      f'setopt extendedglob kshglob braceccl; . "{s}" && pwd -P > "{o}"'],
    "bash interactive": lambda s, o: ["bash", "--norc", "--noprofile", "-i", "-O", "extglob", "-c",
                                      f'set -H; . "{s}" && pwd -P > "{o}"'],
    "dash": lambda s, o: ["dash", "-c", f'. "{s}" && pwd -P > "{o}"'],
    "fish": lambda s, o: ["fish", "--no-config", "-c", f'source "{s}"; and pwd -P > "{o}"'],
}

failures = []


def check(label, want, env, work):
    script = os.path.join(env["KOXHOME"], "kox.go")
    out = os.path.join(env["KOXHOME"], "pwd.out")
    for shell, argv in SHELLS.items():
        if os.path.exists(out):
            os.remove(out)
        r = subprocess.run(argv(script, out), cwd=work, capture_output=True)
        got = open(out, "rb").read() if os.path.exists(out) else None
        if r.returncode != 0 or got != want + b"\n":
            failures.append(f"{shell} {label}: wanted {want!r}, got {got!r} {r.stderr[:120]!r}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = os.path.realpath(tmp)
        home = os.path.join(tmp, "home")
        state = os.path.join(tmp, "state")
        work = os.path.join(tmp, "work")
        root = os.path.join(home, "hostile").encode()
        for d in (home, state, work):
            os.makedirs(d)
        os.makedirs(root)
        env = dict(os.environ, HOME=home, KOXHOME=state, SHELL="/bin/sh")
        env.pop("KOXSCAN", None)
        storable = []
        for name in NAMES:
            d = root + b"/" + name
            os.mkdir(d)
            # A treefile line cannot hold a line feed, and its readers drop
            # carriage returns.
            if b"\n" not in name and b"\r" not in name:
                storable.append(d)
            r = subprocess.run([KOX, "-c", d], env=env, cwd=work, capture_output=True)
            if r.returncode != 0:
                failures.append(f"kox -c {name!r}: status {r.returncode} {r.stderr!r}")
            check(f"kox -c {name!r}", d, env, work)

        # By search: a plain leaf below each hostile directory, so that the
        # found path (from the treefile, then from the system) holds the name.
        with open(os.path.join(state, "treedata.kox"), "wb") as f:
            for i, d in enumerate(storable):
                leaf = d + b"/leaf%d" % i
                os.mkdir(leaf)
                f.write(leaf + b"\n")
        for i, d in enumerate(storable):
            r = subprocess.run([KOX, b"leaf%d" % i], env=env, cwd=work, capture_output=True)
            if r.returncode != 0:
                failures.append(f"kox leaf{i}: status {r.returncode} {r.stderr!r}")
            check(f"kox leaf{i} below {d!r}", d + b"/leaf%d" % i, env, work)

        for dirpath, _dirs, files in os.walk(tmp):
            for f in files:
                if f.startswith("PWNED"):
                    failures.append(f"injected command ran: {os.path.join(dirpath, f)}")

    for f in failures:
        print(f)
    if failures:
        sys.exit(1)
    print(f"ok: {len(NAMES)} names in {len(SHELLS)} shells")


main()
