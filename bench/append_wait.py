"""How long an addition waits for a rescan that holds the treefile's lock.

    append_wait.py KOX STATE TREE ADD RUNS OUT.json

Times, RUNS times each: `kox -a` in ADD started once a `kox -S TREE` has
its temporary in STATE (so holds the lock), from its start to its end,
beside that rescan's own time from its start to its end (the addition waits
for the rest of the scan and no longer); then each of the two alone.  Writes the three rows as hyperfine's JSON
("results": command, median, min, max, user, system in seconds) so that
bench/run's table shows them beside the others.
"""
import json
import os
import statistics
import subprocess
import sys
import time

kox, state, tree, add, runs, out = sys.argv[1:7]
runs = int(runs)
env = dict(os.environ, KOXHOME=state, HOME=state)


def start(args, cwd):
    return subprocess.Popen([kox, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def timed(args, cwd):
    """Wall seconds and CPU seconds (user, system) of one run."""
    t0 = time.perf_counter()
    p = start(args, cwd)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit("append_wait: kox %s failed: %s" % (" ".join(args), p.stderr.read().decode()))
    return wall, usage.ru_utime, usage.ru_stime


def scanning():
    return any(".kox-tmp." in n for n in os.listdir(state))


def during_scan():
    """The addition's (wall, user, system) and the wall time of the rescan
    it waited for."""
    t0 = time.perf_counter()
    scan = start(["-S", tree], state)
    while not scanning():
        if scan.poll() is not None:
            sys.exit("append_wait: the rescan ended before it wrote")
        time.sleep(0.0005)
    add_row = timed(["-a"], add)
    if scan.wait() != 0:
        sys.exit("append_wait: the rescan failed: %s" % scan.stderr.read().decode())
    return add_row, (time.perf_counter() - t0, 0.0, 0.0)


def row(command, samples):
    walls = [s[0] for s in samples]
    return {"command": command, "median": statistics.median(walls), "min": min(walls), "max": max(walls),
            "user": statistics.mean(s[1] for s in samples), "system": statistics.mean(s[2] for s in samples)}


timed(["-S", tree], state)  # warm-up: the tree's inodes in the cache
together = [during_scan() for _ in range(runs)]
rows = [
    row("kox -a during kox -S DIR", [t[0] for t in together]),
    row("kox -S DIR (the rescan it waited for)", [t[1] for t in together]),
    row("kox -S DIR (alone)", [timed(["-S", tree], state) for _ in range(runs)]),
    row("kox -a (alone)", [timed(["-a"], add) for _ in range(runs)]),
]
with open(out, "w") as f:
    json.dump({"results": rows}, f)
