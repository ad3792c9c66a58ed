"""-rmtree removes the directory the question named, whatever its name leads
to by the time the answer comes: the tree is swapped for a link to another
directory, or for another directory, while kox waits for y/n."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from world import World  # noqa: E402

KOX = os.environ["KOX_BIN"]
failures = []


def expect(label, cond, detail=""):
    if not cond:
        failures.append(f"{label}: {detail}")


def build(base):
    tree = os.path.join(base, "tree")
    os.makedirs(os.path.join(tree, "sub", "deeper"))
    for rel in ("a", "sub/b", "sub/deeper/c"):
        open(os.path.join(tree, rel), "w").close()
    other = os.path.join(base, "other")
    os.makedirs(os.path.join(other, "sub", "deeper"))
    for rel in ("a", "sub/b", "sub/deeper/c", "precious"):
        open(os.path.join(other, rel), "w").close()
    return tree, other


def files(top):
    return sorted(os.path.relpath(os.path.join(d, n), top) for d, _, ns in os.walk(top) for n in ns)


def main():
    with World("rmtree") as w:
        tmp, state = w.root, w.state
        env = w.env(HOME=state, LANGUAGE=None, TERM=None)
        for swap in ("link", "directory"):
            base = os.path.join(tmp, swap)
            os.mkdir(base)
            tree, other = build(base)
            treefile = os.path.join(state, "treedata.kox")
            with open(treefile, "wb") as f:
                f.write(tree.encode() + b"\n" + other.encode() + b"\n")
            before = files(other)
            p = subprocess.Popen([KOX, "-rmtree", tree], cwd=tmp, env=env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            asked = b""
            while not asked.endswith(b"y/n :"):
                chunk = os.read(p.stdout.fileno(), 4096)
                if not chunk:
                    break
                asked += chunk
            expect(f"{swap}: asked about the tree", asked == f"Kox: Recursively remove {tree}? Are you sure? "
                   "y/n :".encode(), asked)
            moved = tree + ".moved"
            os.rename(tree, moved)
            if swap == "link":
                os.symlink(other, tree)
            else:
                os.rename(other, tree)
            out, err = p.communicate(b"y\n", timeout=60)
            if swap == "directory" and os.path.isdir(tree):
                os.rename(tree, other)
            expect(f"{swap}: the other directory is untouched", files(other) == before, files(other))
            expect(f"{swap}: the confirmed tree was emptied", os.listdir(moved) == [], files(moved))
            expect(f"{swap}: the tree's name is not removed", os.path.lexists(tree) or swap == "directory")
            expect(f"{swap}: the failure is told",
                   err == f"Kox: error: {tree} was moved or replaced during the removal; it is left alone.\n"
                   .encode(), err)
            expect(f"{swap}: nothing reported removed", b"Removed" not in out, out)
            with open(treefile, "rb") as f:
                expect(f"{swap}: the treefile stays", f.read() == tree.encode() + b"\n" + other.encode() + b"\n")
            shutil.rmtree(base)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
