"""Runs the real kox binary in a private world: a temporary root with a
home, a state directory and whatever directories a test builds, so that no
developer's own state files are ever touched.  Helpers build long and deep
paths, run kox as an unprivileged user or under a file-size limit.

The scripts differ in what a run sees by default; a World takes those as
parameters: `locale` (LANGUAGE and LC_ALL, or None to set neither), `cwd`
("home" or "root": where kox runs unless told), `stdin` (b"" for an empty
pipe, or subprocess.DEVNULL) and `text` (whether read() gives str or
bytes); `prefix` and `tmpdir` choose the root's name and place.  The
defaults are those of the reliability scripts; KoxCase uses the driver
ones."""

import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import unittest

KOX_BIN = os.environ.get("KOX_BIN", "kox")
BOM = b"\xef\xbb\xbf"
TIMEOUT = 60
NOBODY = 65534
PLAIN = re.compile(r"[A-Za-z0-9/._+,:@-]+")
# A sanitizer build keeps its settings (leak suppressions and the like).
SANITIZER_VARS = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")


def shell_word(path):
    """The go-script's word for `path`: plain ASCII bare, anything else in
    single quotes with each apostrophe and backslash behind a backslash
    outside them."""
    if PLAIN.fullmatch(path):
        return path
    return "".join("\\" + part if part in ("'", "\\") else "'" + part + "'"
                   for part in re.findall(r"['\\]|[^'\\]+", path))


def is_lock_file(name):
    """A writer's lock file, ".NAME.kox-lock": made once beside the file it
    guards and kept, so it is no leftover of a run."""
    return name.startswith(".") and name.endswith(".kox-lock") and len(name) > len(".kox-lock")


def state_names(directory):
    """The names in `directory` but the lock files."""
    return [n for n in os.listdir(directory) if not is_lock_file(n)]


class Result(tuple):
    """A run's (status, stdout bytes, stderr bytes), also by the names of
    subprocess.CompletedProcess."""

    @property
    def returncode(self):
        return self[0]

    @property
    def stdout(self):
        return self[1]

    @property
    def stderr(self):
        return self[2]


class World:
    def __init__(self, tag="rel", locale="C", cwd="root", stdin=subprocess.DEVNULL, text=False,
                 make_state=True, prefix=None, tmpdir=None):
        # `prefix` and `tmpdir` place the root elsewhere than "kox-TAG-..."
        # in the usual temporary directory, for a test that needs it short.
        self.root = os.path.realpath(tempfile.mkdtemp(prefix=prefix or "kox-%s-" % tag,
                                                      dir=tmpdir))
        os.chmod(self.root, 0o755)
        self.home = self.path("home")
        self.state = self.path("state")
        os.makedirs(self.home)
        # Without it, the run that needs it has to make it.
        if make_state:
            os.makedirs(self.state)
        self.locale = locale
        self.default_cwd = self.home if cwd == "home" else self.root
        self.default_stdin = stdin
        self.text = text
        self.deep_trees = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        # Trees deeper than PATH_MAX first (rmtree would recurse too deep),
        # then undo any permission a test took away and remove the rest.
        for base, name in self.deep_trees:
            remove_deep_tree(base, name)
        for dirpath, dirnames, _ in os.walk(self.root):
            for d in dirnames:
                p = os.path.join(dirpath, d)
                if os.path.islink(p):
                    continue  # its target, if in the world, comes by itself
                try:
                    os.chmod(p, 0o755)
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
        """The file's bytes, or its text in a world made with text=True."""
        with open(path, "rb") as f:
            data = f.read()
        return data.decode() if self.text else data

    def write_treefile(self, paths, name=None):
        self.write(name or self.treefile, BOM + b"".join(
            (p if isinstance(p, bytes) else p.encode()) + b"\n" for p in paths))

    def read_treefile(self, name=None):
        with open(name or self.treefile, "rb") as f:
            data = f.read()
        if data.startswith(BOM):
            data = data[len(BOM):]
        return [line for line in data.decode().split("\n") if line]

    def env(self, inherit=False, **extra):
        """The environment of a run: the world's own, or with inherit the
        caller's with the world's HOME and KOXHOME; `extra` changes it (None
        removes a variable)."""
        if inherit:
            env = dict(os.environ, HOME=self.home, KOXHOME=self.state)
        else:
            # No background refresh and no rescan on a search that finds
            # nothing: a rescan of HOME would replace the treefile a test
            # made.  The tests of the refresh set KOXREFRESH themselves.
            env = {"HOME": self.home, "KOXHOME": self.state, "PATH": "/usr/bin:/bin", "TERM": "dumb",
                   "KOXREFRESH": "0"}
            if self.locale is not None:
                env.update(LANGUAGE=self.locale, LC_ALL=self.locale)
        for key in SANITIZER_VARS:
            if key in os.environ:
                env[key] = os.environ[key]
        for key, value in extra.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def run(self, *args, env=None, stdin=None, cwd=None, preexec=None, prefix=(), as_user=(),
            timeout=TIMEOUT, binary=None, **extra):
        """Runs kox; returns a Result.  `env` is the whole environment, else
        the world's with `extra` changed (None removes a variable); `stdin`
        is bytes or text to feed, or a file for subprocess."""
        if stdin is None:
            stdin = self.default_stdin
        feed = stdin.encode() if isinstance(stdin, str) else stdin
        io = {"input": feed} if isinstance(feed, bytes) else {"stdin": feed}
        p = subprocess.run([*prefix, *as_user, binary or KOX_BIN, *args], **io,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=env if env is not None else self.env(**extra),
                           cwd=cwd or self.default_cwd, timeout=timeout, preexec_fn=preexec)
        return Result((p.returncode, p.stdout, p.stderr))

    def unprivileged(self):
        """Lets an unprivileged user work in this world; returns the command
        prefix that runs kox as that user, or None when that is impossible."""
        if os.geteuid() != 0:
            return []
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            return None
        os.chmod(self.root, 0o755)
        # The user's own directories: kox refuses a state directory that
        # others may write.
        for d in (self.home, self.state):
            os.chown(d, NOBODY, NOBODY)
        return [setpriv, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]

    def run_as_nobody(self, *args, **kw):
        """Runs kox as an unprivileged user.  The binary is copied into the
        world first: the build directory may lie where that user cannot go."""
        copy = self.path("kox-bin")
        if not os.path.exists(copy):
            shutil.copy2(KOX_BIN, copy)
            os.chmod(copy, 0o755)
        return self.run(*args, preexec=as_nobody(), binary=copy, **kw)

    def snapshot(self):
        """Every regular file of the state directory with its bytes, but
        the writers' lock files (is_lock_file), which are kept."""
        out = {}
        for name in sorted(state_names(self.state)):
            p = self.state_file(name)
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, "rb") as f:
                    out[name] = f.read()
        return out


class KoxCase(unittest.TestCase):
    """A test in a world of the driver scripts' kind: kox runs in the home
    with an empty standard input and the caller's locale, and files read
    back as text."""

    def setUp(self):
        self.w = World("driver", locale=None, cwd="home", stdin=b"", text=True)

    def tearDown(self):
        self.w.close()

    def out(self, r):
        return r.stdout.decode()

    def err(self, r):
        return r.stderr.decode()

    def assertWentTo(self, r, dest):
        self.assertEqual(r.returncode, 0, self.err(r))
        self.assertEqual(self.w.read(self.w.goscript), "cd %s\n" % shell_word(dest))

    def assertWentNowhere(self, r):
        self.assertEqual(r.returncode, 0, self.err(r))
        self.assertEqual(self.w.read(self.w.goscript), "\n")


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
