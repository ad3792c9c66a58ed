"""A private world for driving the real kox binary with hostile input: a
temporary root with a home and a state directory, and helpers to run kox
there, to build long and deep paths, and to run it as an unprivileged user
or under a file-size limit."""

import os
import resource
import shutil
import signal
import stat
import subprocess
import tempfile

KOX_BIN = os.environ.get("KOX_BIN", "kox")
BOM = b"\xef\xbb\xbf"
TIMEOUT = 60
NOBODY = 65534


class World:
    def __init__(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="kox-rel-"))
        os.chmod(self.root, 0o755)
        self.home = self.path("home")
        self.state = self.path("state")
        os.makedirs(self.home)
        os.makedirs(self.state)
        self.deep_trees = []

    def close(self):
        # Trees deeper than PATH_MAX first (rmtree would recurse too deep),
        # then undo any permission a test took away and remove the rest.
        for base, name in self.deep_trees:
            remove_deep_tree(base, name)
        for dirpath, dirnames, _ in os.walk(self.root):
            for d in dirnames:
                try:
                    os.chmod(os.path.join(dirpath, d), 0o755, follow_symlinks=False)
                except OSError:
                    pass
        shutil.rmtree(self.root, ignore_errors=True)

    def deep_tree(self, rel, depth, name="deep"):
        base = self.mkdirs(rel)[0]
        make_deep_tree(base, depth, name)
        self.deep_trees.append((base, name))
        return base

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def state_file(self, name):
        return os.path.join(self.state, name)

    @property
    def treefile(self):
        return self.state_file("treedata.kox")

    @property
    def stackfile(self):
        return self.state_file("stack.kox")

    @property
    def goscript(self):
        return self.state_file("kox.go")

    def mkdirs(self, *rels):
        out = []
        for rel in rels:
            p = self.path(rel)
            os.makedirs(p, exist_ok=True)
            out.append(p)
        return out

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def write_treefile(self, paths, name=None):
        self.write(name or self.treefile, BOM + b"".join(
            (p if isinstance(p, bytes) else p.encode()) + b"\n" for p in paths))

    def env(self, **extra):
        env = {"HOME": self.home, "KOXHOME": self.state, "PATH": "/usr/bin:/bin",
               "TERM": "dumb", "LANGUAGE": "C", "LC_ALL": "C"}
        for key, value in extra.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def run(self, *args, env=None, stdin=subprocess.DEVNULL, cwd=None, preexec=None,
            prefix=(), timeout=TIMEOUT, binary=None):
        """Runs kox; returns (status, stdout bytes, stderr bytes)."""
        p = subprocess.run(list(prefix) + [binary or KOX_BIN] + list(args), stdin=stdin,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=env if env is not None else self.env(),
                           cwd=cwd or self.root, timeout=timeout, preexec_fn=preexec)
        return p.returncode, p.stdout, p.stderr

    def run_as_nobody(self, *args, **kw):
        """Runs kox as an unprivileged user.  The binary is copied into the
        world first: the build directory may lie where that user cannot go."""
        copy = self.path("kox-bin")
        if not os.path.exists(copy):
            shutil.copy2(KOX_BIN, copy)
            os.chmod(copy, 0o755)
        return self.run(*args, preexec=as_nobody(), binary=copy, **kw)

    def snapshot(self):
        """Every regular file of the state directory with its bytes."""
        out = {}
        for name in sorted(os.listdir(self.state)):
            p = self.state_file(name)
            if os.path.isfile(p) and not os.path.islink(p):
                out[name] = self.read(p)
        return out


def long_path(base, total):
    """A directory path of exactly `total` bytes below `base`, made on disk.
    Components are at most 200 bytes."""
    assert total > len(base) + 1
    p = base
    while len(p) < total:
        room = total - len(p) - 1          # bytes for the next component
        seg = min(200, room)
        if 0 < room - seg < 2:             # leave room for "/" + one byte
            seg = room - 2
        p = p + "/" + "d" * seg
    assert len(p) == total, (len(p), total)
    os.makedirs(p, exist_ok=True)
    return p


def make_deep_tree(base, depth, name="deep"):
    """A chain of `depth` directories named `name` below base, made through
    directory descriptors so that it may go deeper than PATH_MAX."""
    fd = os.open(base, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            os.mkdir(name, dir_fd=fd)
            nfd = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = nfd
    finally:
        os.close(fd)


def remove_deep_tree(base, name):
    """Removes a chain made by make_deep_tree, deepest directory first,
    through directory descriptors (two open at a time)."""
    fd = os.open(base, os.O_RDONLY | os.O_DIRECTORY)
    depth = 0
    while True:
        try:
            nfd = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        except OSError:
            break
        os.close(fd)
        fd, depth = nfd, depth + 1
    while depth > 0:
        parent = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        os.rmdir(name, dir_fd=parent)
        fd, depth = parent, depth - 1
    os.close(fd)


def can_drop_privileges():
    return os.geteuid() == 0


def as_nobody():
    """preexec_fn that makes the child an unprivileged user, so that
    permission bits hold for it even when the tests run as root."""
    def drop():
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    return drop


def with_file_size_limit(limit):
    """preexec_fn for a child that may write no file beyond `limit` bytes,
    as on a full disk: writes past it fail with EFBIG, SIGXFSZ ignored."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def give_to_nobody(*paths):
    for p in paths:
        os.chown(p, NOBODY, NOBODY, follow_symlinks=False)


def is_fifo(path):
    return stat.S_ISFIFO(os.lstat(path).st_mode)
