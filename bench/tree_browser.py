#!/usr/bin/python3
"""Times the tree browser (kox -g) on one treefile in a pseudo-terminal.

    tree_browser.py KOX KOXHOME [RUNS] [--json FILE]

Prints the time to the first screen, the time of each key (from the key
sent until kox has drawn and waits for the next one) and the peak resident
memory (VmHWM, read just before quitting).  Every figure is the median of
RUNS browser runs (default 3).  Times come from polling the program's state
(tests/display/ptyterm.py), so a key is known to be done within about 5 ms.
"""
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "display"))
import ptyterm  # noqa: E402

ESC = ptyterm.ESC

# (label, keys): each step is timed on its own, in this order, from the
# node the steps before it left.  The browser starts on the top of the tree.
STEPS = [
    ("l (to /home)", "l"),
    ("j, no sibling below", "j"),
    ("k, no sibling above", "k"),
    ("l", "l"),
    ("l", "l"),
    ("l", "l"),
    ("j", "j"),
    ("k", "k"),
    ("G (last node)", "G"),
    ("k at the end", "k"),
    ("j at the end", "j"),
    ("1 (top)", "1"),
    ("l", "l"),
    ("- (fold /home)", "-"),
    ("+ (unfold)", "+"),
    ("z (zoom in)", "z"),
    ("Z (zoom out)", "Z"),
    ("C (condense below)", "C"),
    ("r (unfold all)", "r"),
    ("c (condense level)", "c"),
    ("r", "r"),
    ("m (compact)", "m"),
    ("m (wide)", "m"),
    ("T (ASCII lines)", "T"),
    ("T", "T"),
    ("/ (search mode)", "/"),
    ("search letter, matches nothing: #", "#"),
    ("search letter, matches nothing: %", "%"),
    ("search letter, matches nothing: =", "="),
    ("Esc", ESC),
    ("f (page)", "f"),
    ("d (half page)", "d"),
]


def one_run(kox, home):
    env = dict(os.environ)
    env["KOXHOME"] = home
    t0 = time.monotonic()
    term = ptyterm.Term([kox, "-g"], rows=40, cols=120, env=env)
    term.settle(timeout=120)
    first = time.monotonic() - t0
    keys = []
    for label, k in STEPS:
        t = time.monotonic()
        term.child.send(k)
        term.settle(timeout=120)
        keys.append(time.monotonic() - t)
    hwm = 0
    with open("/proc/%d/status" % term.child.pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                hwm = int(line.split()[1])
    term.child.send("q")
    term.settle(timeout=120)
    return first, keys, hwm


def main():
    args = [a for a in sys.argv[1:]]
    out = None
    if "--json" in args:
        i = args.index("--json")
        out = args[i + 1]
        del args[i:i + 2]
    kox, home = args[0], args[1]
    runs = int(args[2]) if len(args) > 2 else 3
    results = [one_run(kox, home) for _ in range(runs)]
    first = statistics.median(r[0] for r in results)
    hwm = statistics.median(r[2] for r in results)
    keys = [statistics.median(r[1][i] for r in results) for i in range(len(STEPS))]
    print("first screen %10.1f ms" % (first * 1000))
    print("peak memory  %10.1f MB" % (hwm / 1024))
    for (label, _), t in zip(STEPS, keys):
        print("  %-36s %8.1f ms" % (label, t * 1000))
    print("slowest key  %10.1f ms" % (max(keys) * 1000))
    if out:
        with open(out, "w") as f:
            json.dump({"first": first, "hwm_kb": hwm, "keys": dict(zip([s[0] for s in STEPS], keys))}, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
