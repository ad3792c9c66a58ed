"""A program in a pseudo-terminal of fixed size, its output rendered by pyte.

Tests read the screen as the user would see it (rows of text, wide
characters taking two cells) and press keys.
"""
import os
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


class Term:
    def __init__(self, argv, rows=24, cols=80, env=None, term="xterm"):
        full_env = dict(env or os.environ)
        full_env["TERM"] = term
        full_env.setdefault("ESCDELAY", "25")
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        self.child = pexpect.spawn(argv[0], argv[1:], dimensions=(rows, cols), env=full_env)

    def pump(self, quiet=0.15, limit=5.0):
        """Reads output until nothing has come for `quiet` seconds."""
        end = time.time() + limit
        while time.time() < end:
            try:
                data = self.child.read_nonblocking(65536, timeout=quiet)
            except pexpect.TIMEOUT:
                return
            except pexpect.EOF:
                return
            self.raw += data
            self.stream.feed(data)

    def wait_for(self, text, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.text():
                self.pump(quiet=0.1)
                return
            self.pump(quiet=0.1, limit=0.3)
        raise AssertionError("%r not on screen:\n%s" % (text, self.text()))

    def send(self, keys, settle=True):
        self.child.send(keys)
        if settle:
            self.pump()

    def resize(self, rows, cols):
        self.screen.resize(rows, cols)
        self.child.setwinsize(rows, cols)
        self.pump(quiet=0.3)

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

    def finish(self, timeout=10.0):
        """Waits for the end; returns the exit status."""
        self.child.expect(pexpect.EOF, timeout=timeout)
        data = self.child.before or b""
        self.raw += data
        self.stream.feed(data)
        self.child.close()
        return self.child.exitstatus

    def alive(self):
        return self.child.isalive()

    def close(self):
        if self.child.isalive():
            self.child.terminate(force=True)
