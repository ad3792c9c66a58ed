"""Names that carry terminal controls reach a terminal only as "?".

Every output that shows a name (the match list, the numbered list, the tree
dump, the alias list, the stack, the messages, and the full-screen chooser,
tree browser and stack chooser) runs on a real pseudo-terminal with
directories whose names hold each kind of control; the bytes that arrive
are checked.  Through a pipe the bytes stay as they are.
"""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "display"))
from ptyterm import ESC, Term  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import testmain  # noqa: E402
from hostile_names import KEPT, TERMINAL_NAMES as NAMES  # noqa: E402
from world import World  # noqa: E402

KOX = os.environ["KOX_BIN"]


BIDI = re.compile(b"\xe2\x80[\xaa-\xae]|\xe2\x81[\xa6-\xa9]")
UTF8_C1 = re.compile(b"\xc2[\x80-\x9f]")
# A byte 0x80-0x9F that no UTF-8 lead byte (0xC2-0xF4) introduces.
UTF8_SEQ = re.compile(b"[\xc2-\xdf][\x80-\xbf]|[\xe0-\xef][\x80-\xbf]{2}|[\xf0-\xf4][\x80-\xbf]{3}")


def raw_c1(data):
    return re.search(b"[\x80-\x9f]", UTF8_SEQ.sub(b"", data)) is not None


def escape_faults(data):
    """What must never reach a terminal, whatever draws it."""
    faults = []
    if UTF8_C1.search(data):
        faults.append("UTF-8 C1")
    if raw_c1(data):
        faults.append("raw C1 byte")
    if BIDI.search(data):
        faults.append("bidi control")
    return faults


def plain_faults(data):
    """The same for line output, which has no escape sequences of its own."""
    c0 = re.search(b"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]", data) is not None
    return (["C0 control or DEL"] if c0 else []) + escape_faults(data)


def screen_faults(data):
    """The same for a full screen, whose own escape sequences are curses'."""
    own = b"\x1b]0;pwned" in data or b"\x7fx" in data or b"\x08\x08x" in data
    return escape_faults(data) + (["a name's own control sequence"] if own else [])


class TerminalOutput(unittest.TestCase):
    def setUp(self):
        self.w = World("tty", locale=None)
        # The state files lie in the home itself.
        self.home = self.w.state
        self.dirs = []
        base = self.w.mkdirs("d")[0].encode()
        for name in list(NAMES) + [KEPT]:
            d = base + b"/hx" + name
            os.mkdir(d)
            self.dirs.append(d)
        self.w.write_treefile(self.dirs)
        self.w.write(self.w.state_file("alias.kox"),
                     b"".join(b"al%d %s\n" % (i, d) for i, d in enumerate(self.dirs)))
        self.w.write(self.w.stackfile, b"0 0\n" + b"".join(d + b"\n" for d in self.dirs[:9]))
        self.env = self.w.env(inherit=True, HOME=self.home, LC_ALL="C.UTF-8", LANGUAGE="",
                              SHELL="/bin/sh", KOXSCAN=None)

    def tearDown(self):
        self.w.close()

    def on_tty(self, args, keys=None, wait=None):
        args = [os.fsdecode(a) for a in args]
        t = Term([KOX] + args, rows=40, cols=200, env=self.env)
        if wait:
            t.wait_for(wait)
        t.settle()
        if keys:
            t.send(keys)
        t.settle()
        t.child.close(force=True)
        return t.raw

    def test_line_output_shows_controls_as_question_marks(self):
        cases = [
            (["-od", "hx*"], None),
            (["-o", "hx*"], "\r"),
            (["-gd", "hx*"], None),
            (["-ls"], None),
            (["-o", "="], "\r"),
            # Messages: a pattern that finds nothing, a jump, a failed jump.
            (["-od", b"nothing\x1b]0;pwned\x07\xc2\x9b\xe2\x80\xae"], None),
            (["-c", self.dirs[0]], None),
        ]
        for args, keys in cases:
            with self.subTest(args=args):
                data = self.on_tty(args, keys)
                self.assertEqual(plain_faults(data), [], data[-800:])
        # The names are all there, marked: the list is not just empty.
        data = self.on_tty(["-od", "hx*"])
        self.assertIn(b"hxosc?]0;pwned?", data)
        self.assertIn(b"hxrlo???gnp.exe", data)
        self.assertIn(b"hxcsi?31m", data)
        self.assertIn(KEPT, data)

    def test_the_dump_shows_each_name_as_the_numbered_list_does(self):
        # The dump writes its lines in blocks of its own; a line on the
        # terminal is still the one the numbered list shows after its number.
        dump = [line for line in self.on_tty(["-od", "hx*"]).split(b"\r\n") if b"/hx" in line]
        numbered = re.findall(rb"^\d+  (.*/hx.*)$", self.on_tty(["-o", "hx*"], "\r").replace(b"\r\n", b"\n"),
                              re.M)
        self.assertEqual(len(dump), len(self.dirs))
        self.assertEqual(dump, numbered)

    def test_messages_about_a_gone_directory(self):
        gone = self.dirs[4]
        os.rmdir(gone)
        data = self.on_tty([b"-k", b"hxrlo*"])
        self.assertIn(b"Cannot change to", data)
        self.assertEqual(plain_faults(data), [], data)

    def test_full_screens(self):
        cases = [
            (["hx*"], ESC, "hx"),
            (["-g", "hx*"], "q", "hx"),
            (["="], ESC, "hx"),
        ]
        for args, key, wait in cases:
            with self.subTest(args=args):
                data = self.on_tty(args, key, wait)
                self.assertEqual(screen_faults(data), [], data[-800:])

    def test_pipes_get_the_bytes(self):
        r = subprocess.run([KOX, "-od", "hx*"], env=self.env, capture_output=True)
        for d in self.dirs:
            self.assertIn(d + b"\n", r.stdout)


if __name__ == "__main__":
    testmain.main()
