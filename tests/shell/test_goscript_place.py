"""Where the real binary puts the go-script with -G, and what -GN leaves.

The script is written after the run has changed into the destination, so a
relative -G must still mean the directory kox was started in: that is where
the shell that sources the script stands.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from world import World  # noqa: E402

KOX = os.environ["KOX_BIN"]
failures = []


def expect(label, cond, detail=""):
    if not cond:
        failures.append(f"{label}: {detail!r}")


def main():
    with World("place", locale=None) as w:
        tmp, home, state, work = w.root, w.home, w.state, w.path("work")
        dest = os.path.join(home, "proj")
        for d in (dest, work):
            os.makedirs(d)
        with open(os.path.join(state, "treedata.kox"), "w") as f:
            f.write(dest + "\n")
        env = w.env(inherit=True, SHELL="/bin/sh", KOXSCAN=None)

        def kox(*args):
            return subprocess.run([KOX, *args], cwd=work, env=env, capture_output=True)

        # (operand, where the script must land, directories announced; ".."
        # is not resolved, so a/../b makes a first)
        cases = [
            ("rel", os.path.join(work, "rel"), [os.path.join(work, "rel")]),
            ("./a/../b", os.path.join(work, "b"), [os.path.join(work, "a"), os.path.join(work, "a/../b")]),
            (".", work, []),
            (os.path.join(tmp, "abs", "sub"), os.path.join(tmp, "abs", "sub"),
             [os.path.join(tmp, "abs"), os.path.join(tmp, "abs", "sub")]),
        ]
        for operand, place, made in cases:
            r = kox("-G", operand, "proj")
            script = os.path.join(place, "kox.go")
            body = open(script, "rb").read() if os.path.exists(script) else None
            expect(f"-G {operand}: script", body == f"#!/bin/sh\ncd {dest}\n".encode(), body)
            announced = "".join(f"Kox: creating directory {d}\n" for d in made)
            expect(f"-G {operand}: stdout", r.stdout.decode() == f"-> {dest}\n" + announced,
                   r.stdout)
        stray = [os.path.join(dp, f) for dp, _d, fs in os.walk(dest) for f in fs + _d]
        expect("nothing is written in the destination", stray == [], stray)

        # -GN and --no-go-script leave the old script as it was, also when the
        # run goes nowhere.
        script = os.path.join(state, "kox.go")
        for opt in ("-GN", "--no-go-script"):
            for args in (["proj"], ["nomatch"]):
                with open(script, "w") as f:
                    f.write("cd /old\n")
                kox(opt, *args)
                expect(f"{opt} {args}", open(script).read() == "cd /old\n", open(script).read())
        kox("nomatch")
        expect("a run that goes nowhere", open(script, "rb").read() == b"\n")

    for f in failures:
        print(f)
    if failures:
        sys.exit(1)
    print("ok")


main()
