"""Real local users for the tests of attacks from another account.

Only root can make them (the suite's root run, as in CI); elsewhere the
tests that need them skip with SKIP (ctest reads exit status 77 as skipped).
The users have no home directory and no password; they are made once and
kept, so parallel tests share them.
"""
import os
import pwd
import subprocess
import sys
import time

SKIP = 77

ATTACKER = "koxattacker"
VICTIM = "koxvictim"


def have_root():
    return os.geteuid() == 0


def skip_unless_root(what):
    """Ends the test as skipped when it cannot make users."""
    if not have_root():
        print(f"SKIP: {what} needs root to make a second user")
        sys.exit(SKIP)


def ensure(name):
    """The (uid, gid) of user `name`, made when missing."""
    for _ in range(50):
        try:
            pw = pwd.getpwnam(name)
            return pw.pw_uid, pw.pw_gid
        except KeyError:
            pass
        # useradd fails while a parallel test holds the lock on /etc/passwd,
        # or with 9 when that test has just made the same user.
        r = subprocess.run(["useradd", "--no-create-home", "--user-group", "--shell", "/bin/sh", name],
                           capture_output=True)
        if r.returncode not in (0, 9):
            time.sleep(0.1)
    pw = pwd.getpwnam(name)
    return pw.pw_uid, pw.pw_gid


def as_user(name):
    """A preexec_fn that makes the child run as user `name` (no other groups)."""
    uid, gid = ensure(name)

    def switch():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)

    return switch


def run_as(name, argv, **kw):
    """subprocess.run of argv as user `name`."""
    return subprocess.run(argv, preexec_fn=as_user(name), **kw)


def popen_as(name, argv, **kw):
    return subprocess.Popen(argv, preexec_fn=as_user(name), **kw)


def chown_tree(path, name):
    """Gives path and everything below it to user `name`."""
    uid, gid = ensure(name)
    os.lchown(path, uid, gid)
    for dirpath, dirnames, filenames in os.walk(path):
        for n in dirnames + filenames:
            os.lchown(os.path.join(dirpath, n), uid, gid)
