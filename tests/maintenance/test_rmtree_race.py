"""-rmtree against another local user who rearranges the tree while it goes.

A tree in a shared sticky directory (mode 1777, as /tmp) whose directories
another user may write to: that user keeps swapping directories of the tree
for symbolic links to a directory of the remover's own, and moving them out
of the tree into the shared directory, and back again, at random moments.
The removal, by an ordinary user or by root, must never delete anything
outside the tree: after every round each sentinel file (named like the files
of the tree, so that a removal led astray would find them) is still there,
in the outside directory and in the shared directory itself."""
import glob
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import users  # noqa: E402

KOX = os.environ["KOX_BIN"]
# The attacker cannot run a Python that lives in root's home.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
ROUNDS = int(os.environ.get("KOX_RACE_ROUNDS", "200"))
BRANCHES = 3  # tree/dN/mid/big
FILES = 40    # files in each dN and each mid
BIG = 300     # files in each big: the removal spends a moment in there

# Until its standard input closes, over and over: either swaps a directory
# of the tree for a link to the outside directory, or moves it out of the
# tree into the shared directory; then puts it back.  "ready" once started.
ATTACKER = r"""
import os, random, select, sys, time
tree, outside, shared, tag = sys.argv[1:5]
linkable, movable = sys.argv[5].split(","), sys.argv[6].split(",")
print("ready", flush=True)
k = 0
while not select.select([sys.stdin], [], [], 0)[0]:
    k += 1
    link = random.random() < 0.5
    name = random.choice(linkable if link else movable)
    here = os.path.join(tree, name)
    away = os.path.join(tree, "away%d" % k) if link else os.path.join(shared, "%s-stray%d" % (tag, k))
    try:
        os.rename(here, away)
        if link:
            os.symlink(outside, here)
    except OSError:
        continue
    time.sleep(random.random() * 0.003)
    try:
        if link:
            os.unlink(here)
        os.rename(away, here)
    except OSError:
        pass
    time.sleep(random.random() * 0.002)
"""


def touch(path, owner):
    open(path, "w").close()
    os.chown(path, *owner)


def names(prefix, n):
    return [f"{prefix}{i:03}" for i in range(n)]


def build(tree, outside, owner):
    """The tree (every directory writable by the attacker) and the outside
    directory with its sentinels, all owned by `owner`."""
    os.mkdir(tree)
    linkable, movable = [], []
    for b in range(BRANCHES):
        branch, mid = f"d{b}", f"d{b}/mid"
        big = os.path.join(tree, mid, "big")
        os.makedirs(big)
        for n in names("f", FILES):
            touch(os.path.join(tree, branch, n), owner)
        for n in names("m", FILES):
            touch(os.path.join(tree, mid, n), owner)
        for n in names("b", BIG):
            touch(os.path.join(big, n), owner)
        linkable += [branch, mid, mid + "/big"]
        movable += [mid, mid + "/big"]
    for dirpath, _, _ in os.walk(tree):
        os.chown(dirpath, *owner)
        os.chmod(dirpath, 0o777)
    os.mkdir(outside, 0o755)
    os.chown(outside, *owner)
    sentinels = [os.path.join(outside, n) for n in names("f", FILES) + names("m", FILES) + names("b", BIG)]
    for s in sentinels:
        touch(s, owner)
    return linkable, movable, sentinels


def main():
    users.skip_unless_root("the -rmtree race")
    victim = users.ensure(users.VICTIM)
    users.ensure(users.ATTACKER)
    base = tempfile.mkdtemp(prefix="kox-rmrace-")
    try:
        os.chmod(base, 0o755)
        # The build may lie where the victim cannot reach it (root's home).
        kox = os.path.join(base, "kox")
        shutil.copy2(KOX, kox)
        os.chmod(kox, 0o755)
        shared = os.path.join(base, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        # The victim's own files in the shared directory, which a removal
        # climbing out of a directory moved there would come to.
        shared_sentinels = [os.path.join(shared, n) for n in names("f", FILES) + names("m", FILES)]
        for s in shared_sentinels:
            touch(s, victim)
        # Each remover keeps its treefile in a state directory of its own.
        states = {}
        for who, ids in (("victim", victim), ("root", (0, 0))):
            state = os.path.join(base, "state-" + who)
            os.mkdir(state, 0o700)
            os.chown(state, *ids)
            states[who] = state
        lost, failures = 0, []
        rng = random.Random(int(os.environ.get("KOX_RACE_SEED", "1")))
        for n in range(ROUNDS):
            who = "root" if n % 4 == 3 else "victim"
            owner = (0, 0) if who == "root" else victim
            tree = os.path.join(shared, f"tree{n}")
            outside = os.path.join(base if who == "root" else shared, f"outside{n}")
            linkable, movable, sentinels = build(tree, outside, owner)
            treefile = os.path.join(states[who], "treedata.kox")
            with open(treefile, "w") as f:
                f.write(tree + "\n")
            os.chown(treefile, *owner)
            attacker = users.popen_as(users.ATTACKER, [PYTHON, "-c", ATTACKER, tree, outside, shared, f"r{n}",
                                                       ",".join(linkable), ",".join(movable)],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            try:
                attacker.stdout.readline()
                # Now and then the removal starts on a tree already rearranged.
                time.sleep(rng.random() * 0.003)
                env = {"PATH": "/usr/bin:/bin", "HOME": states[who], "KOXHOME": states[who], "LC_ALL": "C"}
                argv = [kox, "-y", "-rmtree", tree]
                if who == "root":
                    r = subprocess.run(argv, cwd=base, env=env, capture_output=True, timeout=60)
                else:
                    r = users.run_as(users.VICTIM, argv, cwd=base, env=env, capture_output=True, timeout=60)
            finally:
                attacker.stdin.close()
                attacker.wait(timeout=30)
            missing = [s for s in sentinels + shared_sentinels if not os.path.lexists(s)]
            if missing:
                lost += 1
                failures.append(f"round {n} ({who}): {len(missing)} sentinels deleted outside the tree, "
                                f"e.g. {missing[0]}; kox said: {r.stderr.decode(errors='replace')[:300]}")
                for s in shared_sentinels:
                    if not os.path.lexists(s):
                        touch(s, victim)
            for leftover in [tree, outside] + glob.glob(os.path.join(shared, f"r{n}-stray*")):
                shutil.rmtree(leftover, ignore_errors=True)
        if failures:
            print(f"sentinels lost in {lost} of {ROUNDS} rounds")
            for f in failures[:20]:
                print(f)
            return 1
        print(f"{ROUNDS} rounds, no sentinel lost")
        return 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
