"""Runs the real kox binary in a private world: a temporary directory with
a home, a state directory and whatever directories a test builds, so no
developer's own state files are ever touched."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

KOX_BIN = os.environ.get("KOX_BIN", "kox")
BOM = b"\xef\xbb\xbf"
PLAIN = re.compile(r"[A-Za-z0-9/._+,:@-]+")


def shell_word(path):
    """The go-script's word for `path`: plain ASCII bare, anything else in
    single quotes with each apostrophe and backslash behind a backslash
    outside them."""
    if PLAIN.fullmatch(path):
        return path
    return "".join("\\" + part if part in ("'", "\\") else "'" + part + "'"
                   for part in re.findall(r"['\\]|[^'\\]+", path))


class World:
    def __init__(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="kox-driver-"))
        self.home = self.path("home")
        self.state = self.path("state")
        os.makedirs(self.home)
        os.makedirs(self.state)

    def close(self):
        for dirpath, dirnames, _ in os.walk(self.root):
            for d in dirnames:
                os.chmod(os.path.join(dirpath, d), 0o755)
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def mkdirs(self, *rels):
        made = []
        for rel in rels:
            p = self.path(rel)
            os.makedirs(p, exist_ok=True)
            made.append(p)
        return made

    @property
    def treefile(self):
        return os.path.join(self.state, "treedata.kox")

    @property
    def goscript(self):
        return os.path.join(self.state, "kox.go")

    @property
    def stackfile(self):
        return os.path.join(self.state, "stack.kox")

    def write_treefile(self, paths, name=None):
        with open(name or self.treefile, "wb") as f:
            f.write(BOM + "".join(p + "\n" for p in paths).encode())

    def read_treefile(self, name=None):
        with open(name or self.treefile, "rb") as f:
            data = f.read()
        if data.startswith(BOM):
            data = data[len(BOM):]
        return [line for line in data.decode().split("\n") if line]

    def read(self, name):
        with open(name, "rb") as f:
            return f.read().decode()

    def env(self, **extra):
        env = {"HOME": self.home, "KOXHOME": self.state, "PATH": "/usr/bin:/bin",
               "TERM": "dumb"}
        # A sanitizer build keeps its settings (leak suppressions and the like).
        for key in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if key in os.environ:
                env[key] = os.environ[key]
        for key, value in extra.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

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
            os.chown(d, 65534, 65534)
        return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]

    def run(self, *args, cwd=None, stdin="", as_user=(), **env):
        return subprocess.run([*as_user, KOX_BIN, *args], cwd=cwd or self.home,
                              env=self.env(**env),
                              input=stdin.encode(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)


class KoxCase(unittest.TestCase):
    def setUp(self):
        self.w = World()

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
