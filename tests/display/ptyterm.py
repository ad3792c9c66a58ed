"""A program in a pseudo-terminal of fixed size, its output rendered by pyte.

Tests read the screen as the user would see it (rows of text, wide
characters taking two cells) and press keys.

After a key the helper waits for the program itself, not for a clock: the
program has taken every key sent, has no signal pending, sleeps reading the
terminal, and all it wrote has been read.  Then nothing more can happen on
the screen until the next key.  The bounds below only turn a hang into a
failure that shows the screen.
"""
import errno
import fcntl
import os
import platform
import select
import time

import pexpect
import pyte

# Cursor keys as xterm sends them once curses has switched on keypad mode.
KEY_UP = "\x1bOA"
KEY_DOWN = "\x1bOB"
KEY_RIGHT = "\x1bOC"
KEY_LEFT = "\x1bOD"
KEY_HOME = "\x1bOH"
KEY_END = "\x1bOF"
KEY_F1 = "\x1bOP"
KEY_F5 = "\x1b[15~"
KEY_PPAGE = "\x1b[5~"
KEY_NPAGE = "\x1b[6~"
KEY_ENTER = "\x1bOM"  # the keypad's Enter
KEY_BACKSPACE = "\x7f"  # xterm's kbs
ESC = "\x1b"
ENTER = "\r"
CTRL_C = "\x03"
CTRL_E = "\x05"
CTRL_A = "\x01"
CTRL_L = "\x0c"
CTRL_H = "\x08"

TIMEOUT = 10.0  # generous: a loaded machine or a sanitizer build

# System calls in which a program waits for a key with no timer running:
# read, and the polls with no timeout.  Numbers per architecture; the
# argument that must say "no timeout" (-1 or NULL), or None for read.
_WAITS = {
    "x86_64": {0: None, 7: (2, (0xffffffff, 0xffffffffffffffff)), 271: (2, (0,))},
    "aarch64": {63: None, 73: (2, (0,))},
}.get(platform.machine(), {})
_TIOCGPTN = 0x80045430  # the number of the pseudo-terminal's slave


class _Screen(pyte.Screen):
    """pyte's screen with the whole-region scrolls (SU, SD: CSI n S / T)
    that ncurses sends an xterm when lines move; pyte lacks them.  Like
    xterm they leave the cursor where it is."""

    def _scroll(self, shift, count):
        y, x = self.cursor.y, self.cursor.x
        self.cursor.y = (self.margins or pyte.screens.Margins(0, self.lines - 1)).top
        shift(count)
        self.cursor.y, self.cursor.x = y, x

    def scroll_up(self, count=None, *args, **kwargs):
        self._scroll(self.delete_lines, count)

    def scroll_down(self, count=None, *args, **kwargs):
        self._scroll(self.insert_lines, count)


class _Stream(pyte.ByteStream):
    csi = dict(pyte.ByteStream.csi, S="scroll_up", T="scroll_down")


class Term:
    def __init__(self, argv, rows=24, cols=80, env=None, term="xterm", program=None):
        """`program`: the name of the process whose waiting for keys counts,
        when argv starts a shell that runs it (else the one started)."""
        self.program = program
        full_env = dict(env or os.environ)
        full_env["TERM"] = term
        full_env.setdefault("ESCDELAY", "25")
        self.screen = _Screen(cols, rows)
        self.stream = _Stream(self.screen)
        self.raw = b""
        self.eof = False
        self.child = pexpect.spawn(argv[0], argv[1:], dimensions=(rows, cols), env=full_env)
        # pexpect's own pauses before each send and after a close are clocks too.
        self.child.delaybeforesend = None
        self.child.ptyproc.delayafterclose = 0
        n = fcntl.ioctl(self.child.child_fd, _TIOCGPTN, b"\0\0\0\0")
        self.slave = "/dev/pts/%d" % int.from_bytes(n, "little")

    # -- reading what the program wrote

    def pump(self):
        """Reads and renders whatever the program has written so far."""
        if self.eof:
            return
        fd = self.child.child_fd
        flags = fcntl.fcntl(fd, fcntl.F_GETFL)
        fcntl.fcntl(fd, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        try:
            while True:
                # A read first hands over what the kernel still holds in
                # the terminal's buffers, so nothing written is missed.
                try:
                    data = os.read(fd, 65536)
                except BlockingIOError:
                    return
                except OSError as e:
                    if e.errno != errno.EIO:
                        raise
                    data = b""
                if not data:  # every end of the terminal's other side closed
                    self.eof = True
                    return
                self.raw += data
                self.stream.feed(data)
        finally:
            fcntl.fcntl(fd, fcntl.F_SETFL, flags)

    def _output(self, timeout):
        """Sleeps until the program writes or `timeout` passes."""
        select.select([self.child.child_fd], [], [], max(timeout, 0))

    # -- the program's own state

    def _proc(self, name, pid=None):
        try:
            with open("/proc/%d/%s" % (pid or self.child.pid, name)) as f:
                return f.read()
        except (FileNotFoundError, ProcessLookupError):
            return ""

    def _waiter(self):
        """The process that waits for keys: the one started, or its
        descendant called `program` (None while there is none)."""
        if self.program is None:
            return self.child.pid
        todo = [self.child.pid]
        while todo:
            pid = todo.pop()
            for c in self._proc("task/%d/children" % pid, pid).split():
                if self._proc("comm", int(c)).strip() == self.program:
                    return int(c)
                todo.append(int(c))
        return None

    def _gone(self):
        stat = self._proc("stat")
        return not stat or stat.rsplit(")", 1)[1].split()[0] in "ZX"

    def _signal_pending(self, pid):
        lines = self._proc("status", pid).splitlines()
        fields = dict(line.split(":\t", 1) for line in lines if ":\t" in line)
        pending = int(fields.get("SigPnd", "0"), 16) | int(fields.get("ShdPnd", "0"), 16)
        return pending & ~int(fields.get("SigBlk", "0"), 16) != 0

    def _keys_pending(self):
        """Whether keys sent wait in the terminal, not yet read."""
        try:
            fd = os.open(self.slave, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError:
            return False
        try:
            # Polling the terminal first moves the keys still on their way
            # into its input queue.
            p = select.poll()
            p.register(fd, select.POLLIN)
            return any(ev & select.POLLIN for _, ev in p.poll(0))
        finally:
            os.close(fd)

    def _asleep_on_the_terminal(self, pid):
        call = self._proc("syscall", pid).split()
        if not call or call[0] == "running":
            return False
        nr, args = int(call[0]), [int(a, 16) for a in call[1:7]]
        if _WAITS:  # elsewhere the kernel's wait channel alone must do
            if nr not in _WAITS:
                return False
            rule = _WAITS[nr]
            if rule is None:  # a read: of the terminal, not of a file
                try:
                    # /dev/tty: the program's controlling terminal, this one.
                    if os.readlink("/proc/%d/fd/%d" % (pid, args[0])) not in (self.slave, "/dev/tty"):
                        return False
                except OSError:
                    return False
            elif args[rule[0]] not in rule[1]:  # a poll with a timer running
                return False
        # Asleep waiting for the terminal, not on a lock inside the call.
        wchan = self._proc("wchan", pid)
        if wchan in ("", "0"):  # the kernel hides it: the process state must do
            stat = self._proc("stat", pid)
            return bool(stat) and stat.rsplit(")", 1)[1].split()[0] == "S"
        return wchan in ("wait_woken", "n_tty_read") or wchan.startswith("poll_schedule_timeout")

    def idle(self):
        """True when the program can do nothing more until the next key."""
        # In this order: each check can only pass once the one before it has
        # been dealt with by the program.
        pid = self._waiter()
        return (pid is not None and not self._signal_pending(pid) and not self._keys_pending()
                and self._asleep_on_the_terminal(pid))

    def settle(self, timeout=TIMEOUT):
        """Waits until the program is idle (or has ended) and renders all it wrote."""
        end = time.monotonic() + timeout
        while True:
            self.pump()
            if self.eof or self._gone():
                return self._ended(end)
            if self.idle():
                self.pump()
                return
            if time.monotonic() > end:
                raise AssertionError("the program is still busy after %g s:\n%s"
                                     % (timeout, self.text()))
            # Wakes at once on output; else looks at the program again soon.
            self._output(0.005)

    def _ended(self, end):
        # The terminal closes before the process is gone: wait for that, so
        # that alive() tells the truth.
        while not self._gone():
            if time.monotonic() > end:
                raise AssertionError("the terminal closed but the program runs on:\n" + self.text())
            time.sleep(0.002)
        while not self.eof:
            self.pump()
            if not self.eof:
                self._output(end - time.monotonic())
                if time.monotonic() > end:
                    raise AssertionError("output does not end:\n" + self.text())

    def wait_for(self, what, timeout=TIMEOUT):
        """Waits until `what` (a text, or a function of this Term) holds for
        the screen, then until the program is idle."""
        test = what if callable(what) else (lambda t: what in t.text())
        end = time.monotonic() + timeout
        while True:
            self.pump()
            if test(self):
                self.settle(max(end - time.monotonic(), 1.0))
                return
            if self.eof or time.monotonic() > end:
                raise AssertionError("%r not on screen after %g s:\n%s"
                                     % (what, timeout, self.text()))
            self._output(end - time.monotonic())

    def send(self, keys, expect=None, settle=True, timeout=TIMEOUT):
        """Presses `keys`; then waits for `expect` if given, and for the
        program to be idle."""
        self.child.send(keys)
        if expect is not None:
            self.wait_for(expect, timeout)
        elif settle:
            self.settle(timeout)

    def resize(self, rows, cols):
        self.screen.resize(rows, cols)
        self.child.setwinsize(rows, cols)
        self.settle()

    # -- the screen

    def rows(self):
        return [line.rstrip() for line in self.screen.display]

    def text(self):
        return "\n".join(self.rows())

    def row(self, y):
        return self.screen.display[y].rstrip()

    def last_column(self, y):
        """The last column (0-based) holding a non-blank cell, or -1."""
        line = self.screen.buffer[y]
        last = -1
        for x in range(self.screen.columns):
            if line[x].data not in (" ", ""):
                last = x
        return last

    def cell(self, y, x):
        return self.screen.buffer[y][x].data

    def finish(self, timeout=TIMEOUT):
        """Waits for the end; returns the exit status."""
        self.child.expect(pexpect.EOF, timeout=timeout)
        data = self.child.before or b""
        self.raw += data
        self.stream.feed(data)
        self.eof = True
        end = time.monotonic() + timeout
        while not self._gone():  # the terminal closes just before the process ends
            if time.monotonic() > end:
                raise AssertionError("the terminal closed but the program runs on:\n" + self.text())
            time.sleep(0.002)
        self.child.wait()
        self.child.close()
        return self.child.exitstatus

    def alive(self):
        return self.child.isalive()

    def close(self):
        if self.child.isalive():
            self.child.terminate(force=True)
