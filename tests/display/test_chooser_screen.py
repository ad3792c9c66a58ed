"""The full-screen list as a user meets it: the real kox in a pseudo-terminal
of fixed size, a small treefile of real directories, keys pressed and the
rendered screen read back.  The choice is read from the go-script, sourced
by a shell as the shell function would.

Covered: paging from the end, letter and number labels, the two-digit rule,
aborts, sideways scrolling over wide and zero-width characters, help,
resizing, the stack's mark, the fall-back to the plain list; the filter
line ("/"): narrowing by words, Enter, Backspace, Esc, in the stack and with
numbers, accents, typed controls; and the screen on the terminal when
standard output is a pipe.
"""
import gettext
import os
import re
import subprocess
import sys
import unicodedata
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ptyterm import (CTRL_A, CTRL_C, CTRL_E, CTRL_H, CTRL_L, ENTER, ESC,  # noqa: E402
                     KEY_BACKSPACE, KEY_DOWN, KEY_END, KEY_ENTER, KEY_F1, KEY_F5,
                     KEY_HOME, KEY_LEFT, KEY_NPAGE, KEY_PPAGE, KEY_RIGHT, KEY_UP, Term)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from world import World  # noqa: E402

KOX = os.environ.get("KOX_BIN", "kox")
PROMPT = "Please choose one (<Enter> to abort): "


HELP = [
    "w or <Up>         page up",
    "x or z or <Down>  page down",
    ", or <Left>       scroll 1 left",
    ". or <Right>      scroll 1 right",
    "< or [            scroll 10 left",
    "> or ]            scroll 10 right",
    "CTRL-a or <HOME>  scroll to beginning",
    "CTRL-e or <END>   scroll to end",
    "CTRL-l or F5      redraw screen",
    "CTRL-c or <Esc>   abort",
    "<Enter>           abort",
    "/                 narrow to entries holding typed words",
]


def status(page, pages):
    return " w=up x=down ?=help  Page %d/%d " % (page, pages)


def nfc(s):
    return unicodedata.normalize("NFC", s)


class Screen(unittest.TestCase):
    """A world with a state directory, and kox runs in terminals."""

    def setUp(self):
        # A short root keeps the paths on screen predictable.
        self.w = World(prefix="ks", tmpdir="/tmp", locale=None)
        self.root = self.w.root
        self.state = self.w.state
        self.terms = []

    def tearDown(self):
        for t in self.terms:
            t.close()
        self.w.close()

    def tree(self, rels):
        """Makes the directories and a treefile naming them; returns the paths."""
        paths = [self.root + "/" + r for r in rels]
        for p in paths:
            os.makedirs(p, exist_ok=True)
        with open(os.path.join(self.state, "treedata.kox"), "wb") as f:
            f.write(b"\xef\xbb\xbf")
            for p in paths:
                f.write(p.encode("utf-8", "surrogateescape") + b"\n")
        return paths

    def kox(self, args, rows=24, cols=80, term="xterm"):
        env = self.w.env(HOME=self.state, PATH=os.environ.get("PATH", "/usr/bin:/bin"),
                         SHELL="/bin/sh", TERM=None)
        t = Term([KOX] + args, rows=rows, cols=cols, env=env, term=term)
        self.terms.append(t)
        return t

    def destination(self, t):
        """Ends the run; the directory its go-script leads to, or None."""
        self.assertEqual(t.finish(), 0)
        script = os.path.join(self.state, "kox.go")
        out = subprocess.run(["/bin/sh", "-c", 'cd / && . "$1" >/dev/null && pwd', "sh", script],
                             capture_output=True, check=True).stdout
        out = out.decode("utf-8", "surrogateescape").rstrip("\n")
        return None if out == "/" else out

    def write_stack(self, lastadded, current, paths):
        with open(os.path.join(self.state, "stack.kox"), "w") as f:
            f.write("%d %d\n" % (lastadded, current))
            for p in paths:
                f.write(p + "\n")


class Chooser(Screen):

    # 30 matches, letters, 24 lines: the last page first, full; "w" shows
    # the nine that remain at the bottom of the window.
    def test_two_pages_of_letters(self):
        paths = self.tree(["%02d/x" % i for i in range(30, 0, -1)])
        paths.sort()
        t = self.kox(["x"])
        t.wait_for("Page 2/2")
        rows = t.rows()
        for k in range(21):
            self.assertEqual(rows[k], "%c %s" % (ord("a") + k, paths[9 + k]))
        self.assertEqual(t.screen.display[21][-len(status(2, 2)):], status(2, 2))
        self.assertEqual(rows[22], "Perfect match for 30 directories.")
        self.assertEqual(rows[23], PROMPT.rstrip())
        self.assertEqual((t.screen.cursor.y, t.screen.cursor.x), (23, len(PROMPT)))

        t.send("w")
        rows = t.rows()
        self.assertEqual(rows[:12], [""] * 12)
        for k in range(9):
            self.assertEqual(rows[12 + k], "%c %s" % (ord("a") + k, paths[k]))
        self.assertEqual(t.screen.display[21][-len(status(1, 2)):], status(1, 2))
        t.send("j")  # no tenth entry on this page: nothing happens
        self.assertTrue(t.alive())
        self.assertIn("Page 1/2", t.row(21))
        t.send("c")
        self.assertEqual(self.destination(t), paths[2])
        with open(os.path.join(self.state, "stack.kox")) as f:
            self.assertEqual(f.read(), "0 0\n%s\n" % paths[2])  # the choice is recorded

        t = self.kox(["x"])
        t.wait_for("Page 2/2")
        t.send("c")
        self.assertEqual(self.destination(t), paths[11])

    def test_wild_list_that_fits_is_shown_whole(self):
        paths = self.tree(["e/n%d" % i for i in range(5)])
        t = self.kox(["n*"])
        t.wait_for("Page 1/1")
        rows = t.rows()
        self.assertEqual(rows[16:21], ["%c %s" % (c, p) for c, p in zip("abcde", paths)])
        self.assertEqual(rows[22], "Wild match for 5 directories.")
        t.send("w")
        t.send("x")
        self.assertEqual(t.rows()[16:21], rows[16:21])
        t.send("f")  # past the last entry
        self.assertTrue(t.alive())
        t.send("e")
        self.assertEqual(self.destination(t), paths[4])

    # 25 matches with numbers on a 40x100 terminal: one digit that cannot
    # start a two-digit label chooses at once; 1 and 2 wait.
    def test_numbers_and_the_two_digit_rule(self):
        paths = self.tree(["%02d/x" % i for i in range(1, 26)])
        cases = [
            ("3", paths[2]),
            ("15", paths[14]),
            ("1" + ENTER, paths[0]),
            ("25", paths[24]),
            ("1" + ESC, None),
            ("2" + CTRL_C, None),
            (ENTER, None),
        ]
        for keys, expected in cases:
            with self.subTest(keys=keys):
                t = self.kox(["-N", "x"], rows=40, cols=100)
                t.wait_for("Page 1/1")
                rows = t.rows()
                self.assertEqual(rows[12], " 1 " + paths[0])
                self.assertEqual(rows[36], "25 " + paths[24])
                for i, k in enumerate(keys):
                    t.send(k)
                    if i < len(keys) - 1:
                        self.assertTrue(t.alive(), "ended after %r" % keys[: i + 1])
                        self.assertEqual(t.row(39), PROMPT + keys[: i + 1])
                self.assertEqual(self.destination(t), expected)

    def test_two_waits_on_a_page_of_25_and_not_on_19(self):
        paths = self.tree(["%02d/x" % i for i in range(1, 26)])
        t = self.kox(["-N", "x"], rows=40, cols=100)
        t.wait_for("Page 1/1")
        t.send("2")
        self.assertTrue(t.alive())
        t.send("7")  # no entry 27 on the page: the digits are dropped
        self.assertTrue(t.alive())
        self.assertEqual(t.row(39), PROMPT.rstrip())
        t.send("2")
        t.send("4")
        self.assertEqual(self.destination(t), paths[23])

        paths = self.tree(["%02d/x" % i for i in range(1, 20)])
        t = self.kox(["-N", "x"], rows=40, cols=100)
        t.wait_for("Page 1/1")
        self.assertEqual(t.row(36), "19 " + paths[18])
        t.send("2")
        self.assertEqual(self.destination(t), paths[1])

    def test_sideways_scrolling(self):
        filler = "".join("%d" % (i % 10) for i in range(100 - len(self.root) - 3))
        long_path, short = self.tree([filler + "/x", "s/x"])
        self.assertEqual(len(long_path), 100)
        t = self.kox(["x"])
        t.wait_for("Page 1/1")
        self.assertEqual(t.row(19), "a " + long_path[:76])  # last drawn column 77
        self.assertEqual(t.last_column(19), 77)
        t.send(">")
        self.assertEqual(t.row(19), "a " + long_path[10:86])
        t.send(KEY_RIGHT)
        self.assertEqual(t.row(19), "a " + long_path[11:87])
        t.send(CTRL_E)  # maxlen 100 - 80 / 2
        self.assertEqual(t.row(19), "a " + long_path[60:])
        self.assertEqual(t.row(20), "b")  # the short path has scrolled away
        t.send(CTRL_A)
        self.assertEqual(t.row(19), "a " + long_path[:76])
        t.send(ESC)
        self.assertEqual(self.destination(t), None)

    # Every key of the table through the terminal, each with what it does
    # to the view: 30 paths of 100 characters, so that both the page and the
    # sideways scroll (maxlen 100) show on every row.
    def test_every_key_of_the_table(self):
        filler = "f" * (100 - len(self.root) - 6)
        paths = self.tree(["%s/%02d/x" % (filler, i) for i in range(1, 31)])

        def view(page, h):
            first = 9 if page == 2 else 0
            shown = 21 if page == 2 else 9
            rows = [""] * (21 - shown)
            rows += [("%c %s" % (ord("a") + k, paths[first + k][h:h + 76])).rstrip()
                     for k in range(shown)]
            return rows

        t = self.kox(["x"])
        t.wait_for("Page 2/2")
        steps = [
            (KEY_PPAGE, 1, 0), (KEY_NPAGE, 2, 0), (KEY_UP, 1, 0), (KEY_DOWN, 2, 0),
            ("w", 1, 0), ("z", 2, 0), ("w", 1, 0), ("x", 2, 0), ("x", 2, 0),
            (".", 2, 1), (KEY_RIGHT, 2, 2), (",", 2, 1), (KEY_LEFT, 2, 0), (",", 2, 0),
            (">", 2, 10), ("]", 2, 20), ("<", 2, 10), ("[", 2, 0), ("<", 2, 0),
            (KEY_END, 2, 60), (KEY_HOME, 2, 0), (CTRL_E, 2, 60), (CTRL_A, 2, 0),
            (">" * 11, 2, 100), (".", 2, 100), (",", 2, 99), ("]", 2, 100),
            (KEY_LEFT * 100, 2, 0),
        ]
        for keys, page, h in steps:
            t.send(keys)
            self.assertEqual(t.rows()[:21], view(page, h), "after %r" % keys)
            self.assertEqual(t.screen.display[21][-len(status(page, 2)):], status(page, 2))
        shown = t.rows()
        # A repaint: whatever the terminal shows is replaced by the list.
        for keys in (CTRL_L, KEY_F5):
            t.stream.feed(b"\x1b[2J\x1b[Hnoise")
            t.send(keys)
            self.assertEqual(t.rows(), shown, "after %r" % keys)
        for keys in ("?", KEY_F1):
            t.send(keys)
            self.assertEqual(t.rows()[:12], HELP)
            t.send("a")
            self.assertEqual(t.rows(), shown)
        # Keys without a binding, control keys that a cooked terminal would
        # take for itself (suspend, quit, stop and start output, literal
        # next) and a line feed do nothing; neither do "v" (no 22nd row here)
        # and a backspace with nothing typed.
        for keys in ("y", "!", "\x1a", "\x1c", "\x13", "\x11", "\x16", "\x0f", "\n",
                     "\x1b[24~", "v", KEY_BACKSPACE, CTRL_H):
            t.send(keys)
            self.assertTrue(t.alive(), "ended after %r" % keys)
            self.assertEqual(t.rows(), shown, "after %r" % keys)
        t.send("u")
        self.assertEqual(self.destination(t), paths[29])

    # Digits on two pages of numbers: the page of 21 waits after 1 and 2,
    # the page of 9 takes one digit; backspaces take digits back.
    def test_number_keys_on_two_pages(self):
        paths = self.tree(["%02d/x" % i for i in range(1, 31)])
        cases = [
            (["2", KEY_BACKSPACE, "1", CTRL_H, "1", "2"], paths[20]),
            (["3"], paths[11]),
            (["1", KEY_ENTER], paths[9]),
            (["2", "1"], paths[29]),
            (["w", "9"], paths[8]),
            (["w", KEY_UP, "1"], paths[0]),
            ([KEY_ENTER], None),
        ]
        for keys, expected in cases:
            with self.subTest(keys=keys):
                t = self.kox(["-N", "x"])
                t.wait_for("Page 2/2")
                rows = t.rows()
                self.assertEqual(rows[0], " 1 " + paths[9])
                self.assertEqual(rows[20], "21 " + paths[29])
                typed = ""
                for i, k in enumerate(keys):
                    t.send(k)
                    if i == len(keys) - 1:
                        break
                    self.assertTrue(t.alive(), "ended after %r" % keys[: i + 1])
                    typed = typed[:-1] if k in (KEY_BACKSPACE, CTRL_H) else typed + k * k.isdigit()
                    self.assertEqual(t.row(23), PROMPT + typed if typed else PROMPT.rstrip())
                    self.assertEqual((t.screen.cursor.y, t.screen.cursor.x), (23, len(PROMPT + typed)))
                self.assertEqual(self.destination(t), expected)

    def test_wide_and_zero_width_characters(self):
        wide, combining = self.tree(["\u4e2d" * 60 + "/x", "e\u0301" * 3 + "/x"])
        t = self.kox(["x"])
        t.wait_for("Page 1/1")
        n = len(self.root)
        # The combining path sorts first: "e" is below any CJK character.
        self.assertEqual(nfc(t.row(19)), nfc("a " + combining))
        self.assertEqual(t.row(20)[: n + 3], "b " + self.root + "/")
        self.assertLessEqual(t.last_column(20), 77)
        # After "b " and the root's n + 1 columns, two-column characters fit
        # while they end before column 78.
        fit = (78 - (2 + n + 1)) // 2
        self.assertEqual(t.row(20), "b " + self.root + "/" + "\u4e2d" * fit)
        t.send("." * (n + 1))  # the root and "/": one step per character
        self.assertEqual(t.row(20), "b " + "\u4e2d" * 38)
        t.send(".")  # a wide character is one step as well
        self.assertEqual(t.row(20), "b " + "\u4e2d" * 38)
        self.assertEqual(t.last_column(20), 76)
        # A combining mark takes no step and is never left at the start.
        self.assertEqual(nfc(t.row(19)), nfc("a " + "e\u0301" * 2 + "/x"))
        t.send("a")
        self.assertEqual(nfc(self.destination(t)), nfc(combining))

    def test_character_beyond_the_bmp(self):
        emoji, plain = self.tree(["\U0001F600/" * 40 + "x", "a/x"])
        t = self.kox(["x"])
        t.wait_for("Page 1/1")
        self.assertEqual(t.row(19), "a " + plain)
        self.assertTrue(t.row(20).startswith("b " + self.root + "/\U0001F600/\U0001F600/"))
        self.assertLessEqual(t.last_column(20), 77)
        t.send("b")
        self.assertEqual(self.destination(t), emoji)

    def test_control_characters_and_bad_utf8_stay_on_their_row(self):
        # A tab or an escape in a name must not move the cursor or reach the
        # terminal; a byte that is not UTF-8 shows as a replacement character.
        tab, esc, bad = "t\tab/x", "e\x1b[2Jc/x", "b\udcff/x"
        paths = self.tree([tab, esc, bad])
        t = self.kox(["x"])
        t.wait_for("Page 1/1")
        self.assertEqual(t.rows()[18:21], [
            "a " + self.root + "/b\ufffd/x",
            "b " + self.root + "/e?[2Jc/x",
            "c " + self.root + "/t?ab/x",
        ])
        t.send("a")
        self.assertEqual(self.destination(t).encode("utf-8", "surrogateescape"),
                         paths[2].encode("utf-8", "surrogateescape"))

    def test_help_screen(self):
        paths = self.tree(["h%d/x" % i for i in range(3)])
        t = self.kox(["x"])
        t.wait_for("Page 1/1")
        t.send("?")
        rows = t.rows()
        # The whole entry window: twelve lines, a blank one, the last line.
        self.assertEqual(rows[:21], HELP + ["", "Press any key."] + [""] * 7)
        self.assertEqual(rows[22:], ["Perfect match for 3 directories.", PROMPT.rstrip()])
        t.send("b")  # used up by the help page
        self.assertTrue(t.alive())
        self.assertEqual(t.row(20), "c " + paths[2])
        t.send(KEY_F1)
        self.assertEqual(t.row(0), "w or <Up>         page up")
        t.send(ENTER)
        self.assertTrue(t.alive())
        t.send("b")
        self.assertEqual(self.destination(t), paths[1])

        # 20 lines are the fewest that show the help (17 entry rows).
        t = self.kox(["x"], rows=20)
        t.wait_for("Page 1/1")
        t.send("?")
        self.assertEqual(t.rows()[:14], HELP + ["", "Press any key."])
        t.send(ESC)  # used up by the help page as well
        self.assertTrue(t.alive())
        self.assertEqual(t.row(16), "c " + paths[2])
        t.send(ESC)
        self.assertEqual(self.destination(t), None)

        t = self.kox(["x"], rows=19)
        t.wait_for("Page 1/1")
        t.send("?")
        self.assertEqual(t.rows()[:16], ["Screenheight must be > 20 for help."] + [""] * 15)
        t.send("x")
        self.assertEqual(t.row(15), "c " + paths[2])
        t.send(ENTER)
        self.assertEqual(self.destination(t), None)

    # Translated texts with letters beyond ASCII: drawn as characters, the
    # status right-aligned and the cursor placed by columns, not bytes.
    @unittest.skipUnless(os.path.isfile(os.path.join(os.environ.get("KOX_BUILD_DIR", ""), "locale",
                                                     "de", "LC_MESSAGES", "kox.mo")),
                         "German catalogue not built")
    def test_translated_screen_texts(self):
        locale = os.path.join(os.environ["KOX_BUILD_DIR"], "locale")
        de = gettext.translation("kox", locale, languages=["de"]).gettext
        paths = self.tree(["h%d/x" % i for i in range(3)])
        t = Term([KOX, "x"], env=self.w.env(HOME=self.state, SHELL="/bin/sh", LANGUAGE="de",
                                            KOXLOCALEDIR=locale, TERM=None))
        self.terms.append(t)
        t.wait_for(de(PROMPT).rstrip())
        rows = t.rows()
        for text in (PROMPT, " w=up x=down ?=help  Page %d/%d ",
                     "Perfect match for %d directories.", HELP[0]):
            self.assertNotEqual(de(text), text)  # the catalogue translates them
        line = de(" w=up x=down ?=help  Page %d/%d ") % (1, 1)
        self.assertEqual(t.screen.display[21], " " * (80 - len(line)) + line)
        self.assertEqual(rows[22], de("Perfect match for %d directories.") % 3)
        self.assertEqual(rows[23], de(PROMPT).rstrip())
        self.assertEqual((t.screen.cursor.y, t.screen.cursor.x), (23, len(de(PROMPT))))
        t.send("?")
        self.assertEqual(t.rows()[:14], [de(h) for h in HELP] + ["", de("Press any key.")])
        t.send(ESC)
        t.send("b")
        self.assertEqual(self.destination(t), paths[1])

    def test_resize_keeps_the_last_entry_at_the_bottom(self):
        paths = self.tree(["%02d/x" % i for i in range(1, 31)])
        t = self.kox(["x"])
        t.wait_for("Page 2/2")
        t.resize(14, 60)  # 11 entries per page
        t.wait_for("Page 3/3")
        rows = t.rows()
        self.assertEqual(rows[0], "a " + paths[19])
        self.assertEqual(rows[10], "k " + paths[29])
        self.assertEqual(t.screen.display[11][-len(status(3, 3)):], status(3, 3))
        self.assertEqual(rows[13], PROMPT.rstrip())
        t.resize(2, 60)  # too small to show entries: keys wait
        t.send("a")
        self.assertTrue(t.alive())
        t.resize(40, 100)  # 22 letters at most
        t.wait_for("Page 2/2")
        self.assertEqual(t.row(15), "a " + paths[8])
        self.assertEqual(t.row(36), "v " + paths[29])
        t.send(KEY_UP)
        self.assertEqual(t.row(29), "a " + paths[0])
        t.send("h")
        self.assertEqual(self.destination(t), paths[7])

    def test_stack_marks_current_oldest_first(self):
        paths = self.tree(["s%d" % i for i in range(10)])
        self.write_stack(3, 6, paths)
        t = self.kox(["="])
        t.wait_for("Page 1/1")
        rows = t.rows()
        order = [4, 5, 6, 7, 8, 9, 0, 1, 2, 3]
        expected = ["%c %s%s" % (ord("a") + k, paths[s], " *" if s == 6 else "")
                    for k, s in enumerate(order)]
        self.assertEqual(rows[11:21], expected)
        self.assertEqual(rows[22], "")  # no title for the stack
        t.send("a")
        self.assertEqual(self.destination(t), paths[4])

        # The mark needs the last two columns free.
        fits = self.tree(["x" * (73 - len(self.root))])[0]
        cut = self.tree(["y" * (74 - len(self.root))])[0]
        for path, row in ((fits, "a " + fits + " *"), (cut, "a " + cut)):
            with self.subTest(length=len(path)):
                self.write_stack(1, 0, [path, paths[0]])
                t = self.kox(["="])
                t.wait_for("Page 1/1")
                self.assertEqual(t.row(19), row)
                t.send(ESC)
                self.assertEqual(self.destination(t), None)

    # A full ring of 25 with its newest entry in slot 4: pages count from
    # the newest entry back, the oldest (slot 5) comes first, and a label
    # turns back into a slot.
    def test_stack_of_two_pages(self):
        paths = self.tree(["r%02d" % i for i in range(25)])
        for args, x0 in ((["-z", "25", "="], 2), (["-z", "25", "-N", "="], 3)):
            with self.subTest(args=args):
                self.write_stack(4, 10, paths)
                t = self.kox(args)
                t.wait_for("Page 2/2")
                rows = t.rows()
                for k in range(21):
                    slot = (9 + k) % 25
                    label = "%c " % (ord("a") + k) if x0 == 2 else "%2d " % (k + 1)
                    self.assertEqual(rows[k], label + paths[slot] + (" *" if slot == 10 else ""))
                self.assertEqual(rows[21], " " * (80 - len(status(2, 2))) + status(2, 2).rstrip())
                self.assertEqual(rows[22:], ["", PROMPT.rstrip()])
                t.send("w")
                rows = t.rows()
                self.assertEqual(rows[:17], [""] * 17)
                self.assertEqual([r[x0:] for r in rows[17:21]], paths[5:9])
                t.send("c" if x0 == 2 else "3")
                self.assertEqual(self.destination(t), paths[7])
                with open(os.path.join(self.state, "stack.kox")) as f:
                    self.assertEqual(f.readline(), "4 7\n")

    def test_unknown_terminal_falls_back_to_the_plain_list(self):
        paths = self.tree(["b/x", "a/x"])
        paths.sort()
        # An unknown type, and a known one that cannot move the cursor.
        for term in ("no-such-terminal-kox", "dumb"):
            with self.subTest(term=term):
                t = self.kox(["x"], term=term)
                t.child.expect_exact("Please choose one", timeout=10)
                out = t.child.before.decode()
                self.assertIn("Kox: error: Error opening terminal, falling back to stdout interface.\r\n"
                              "1  %s\r\n2  %s\r\n\r\nPerfect match for 2 directories.\r\n"
                              % tuple(paths), out)
                t.child.send("2\r")
                self.assertEqual(self.destination(t), paths[1])

    def test_three_lines_fall_back_to_the_plain_list(self):
        paths = self.tree(["b/x", "a/x"])
        paths.sort()
        t = self.kox(["x"], rows=3)
        t.child.expect_exact("Please choose one", timeout=10)
        out = t.child.before.decode(errors="replace")
        self.assertIn("Kox: error: screen height must be larger than 3 lines.\r\n"
                      "1  %s\r\n2  %s\r\n" % tuple(paths), out)
        t.child.send("\r")
        self.assertEqual(self.destination(t), None)


FILTER = "Narrow to words (<Enter> keep, <Esc> whole list): "


def counted(n, m, page, pages):
    return " %d of %d " % (n, m) + status(page, pages)


class Filter(Screen):
    def assertCounted(self, t, n, m, page, pages):
        line = counted(n, m, page, pages)
        self.assertEqual(t.screen.display[21][-len(line):], line)

    # 300 matches: "Gx07" names 15 of them, "Hy03" 20, both together one.
    def grid(self):
        return self.tree(["Gx%02d/Hy%02d/src" % (g, h) for g in range(20) for h in range(15)])

    def type_words(self, t, keys):
        for k in keys:
            t.send(k)

    def test_two_words_in_either_order_to_one_entry(self):
        paths = self.grid()
        target = self.root + "/Gx07/Hy03/src"
        for words in ("gx07 hy03", "hy03 gx07", "  HY03   gX07 "):
            with self.subTest(words=words):
                t = self.kox(["src"])
                t.wait_for("Page 15/15")
                t.send("/")
                self.assertCounted(t, 300, 300, 15, 15)
                self.assertEqual(t.row(23), FILTER.rstrip())
                self.type_words(t, words.rstrip())
                self.assertEqual(t.row(23), FILTER + words.rstrip())
                self.assertEqual((t.screen.cursor.y, t.screen.cursor.x), (23, len(FILTER + words.rstrip())))
                self.assertEqual(t.rows()[:21], [""] * 20 + ["a " + target])
                self.assertCounted(t, 1, 300, 1, 1)
                t.send(ENTER)
                self.assertEqual(self.destination(t), target)
        # After the first word: exactly the 15 entries that hold it.
        t = self.kox(["src"])
        t.wait_for("Page 15/15")
        self.type_words(t, "/gx07")
        shown = [p for p in sorted(paths) if "/Gx07/" in p]
        self.assertEqual(t.rows()[6:21], ["%c %s" % (ord("a") + k, p) for k, p in enumerate(shown)])
        self.assertCounted(t, 15, 300, 1, 1)
        t.send(ESC)
        t.send(ESC)
        self.assertEqual(self.destination(t), None)

    # Enter leaves the line with the narrowed list, whose labels then
    # choose; "/" again goes on editing the same words.
    def test_enter_keeps_the_narrowed_list_for_a_label(self):
        paths = sorted(self.grid())
        hy03 = [p for p in paths if "/Hy03/" in p]  # 20: one page
        cases = [
            ("/hy03" + ENTER, "c", hy03[2]),
            ("/hy03" + ENTER + "/ gx1" + ENTER, "b", [p for p in hy03 if "/Gx1" in p][1]),
            ("/hy03" + ENTER, ESC, None),  # Esc on the list still aborts
        ]
        for keys, label, expected in cases:
            with self.subTest(keys=keys):
                t = self.kox(["src"])
                t.wait_for("Page 15/15")
                self.type_words(t, keys)
                self.assertEqual(t.row(23), PROMPT.rstrip())
                self.assertIn(" of 300 ", t.row(21))
                self.assertEqual(t.row(22), "Perfect match for 300 directories.")
                t.send(label)
                self.assertEqual(self.destination(t), expected)

    def test_backspace_widens_and_esc_restores(self):
        paths = sorted(self.grid())
        t = self.kox(["src"])
        t.wait_for("Page 15/15")
        whole = t.rows()
        self.type_words(t, "/gx07 hy03")
        self.assertCounted(t, 1, 300, 1, 1)
        steps = [(KEY_BACKSPACE, 10, "gx07 hy0"), (CTRL_H, 15, "gx07 hy"), (KEY_BACKSPACE * 3, 15, "gx07"),
                 (KEY_BACKSPACE, 150, "gx0"), (KEY_BACKSPACE * 2, 300, "g"), (KEY_BACKSPACE, 300, ""),
                 (KEY_BACKSPACE, 300, "")]
        for keys, n, left in steps:
            t.send(keys)
            pages = (n - 1) // 21 + 1
            self.assertCounted(t, n, 300, pages, pages)
            self.assertEqual(t.row(23), (FILTER + left).rstrip())
        self.assertEqual(t.rows()[:21], whole[:21])  # the whole list, from its last page
        self.type_words(t, "gx07 hy03")
        t.send(ESC)
        self.assertEqual(t.rows(), whole)  # no count, the prompt back
        t.send("a")
        self.assertEqual(self.destination(t), paths[279])

    # Words wider than the line: their end is shown, up to the column before
    # the last two, with the cursor after it.
    def test_long_words_show_their_end(self):
        self.grid()
        t = self.kox(["src"])
        t.wait_for("Page 15/15")
        words = " ".join("src%d" % (i % 10) for i in range(12)).replace("src", "s")
        self.type_words(t, "/" + words)
        room = 78 - len(FILTER)
        self.assertEqual(t.row(23), FILTER + words[-room:])
        self.assertEqual((t.screen.cursor.y, t.screen.cursor.x), (23, 78))

    # Narrowed to nothing: an empty list that chooses nothing, "/" again.
    def test_no_entry_left(self):
        self.grid()
        t = self.kox(["src"])
        t.wait_for("Page 15/15")
        self.type_words(t, "/gx99" + ENTER)
        self.assertEqual(t.rows()[:21], [""] * 21)
        self.assertCounted(t, 0, 300, 1, 1)
        t.send("a")
        self.assertTrue(t.alive())
        self.type_words(t, "/" + KEY_BACKSPACE * 2 + "07" + ENTER)
        self.assertCounted(t, 15, 300, 1, 1)
        t.send(ENTER)
        self.assertEqual(self.destination(t), None)

    # The stack, oldest first from slot 4: "green" keeps slots 4, 7 and 1
    # in that order, and the label turns back into the slot.
    def test_stack_narrowed(self):
        colours = ["red", "green", "blue"]
        paths = self.tree(["%s%d" % (colours[i % 3], i) for i in range(10)])
        self.write_stack(3, 6, paths)
        t = self.kox(["="])
        t.wait_for("Page 1/1")
        self.type_words(t, "/GREEN" + ENTER)
        self.assertEqual(t.rows()[18:21], ["a " + paths[4], "b " + paths[7], "c " + paths[1]])
        self.assertCounted(t, 3, 10, 1, 1)
        t.send("c")
        self.assertEqual(self.destination(t), paths[1])
        with open(os.path.join(self.state, "stack.kox")) as f:
            self.assertEqual(f.readline(), "3 1\n")
        # One left: Enter takes it, and the mark of the current slot stays.
        t = self.kox(["="])
        t.wait_for("Page 1/1")
        self.type_words(t, "/red9")
        self.assertEqual(t.row(20), "a " + paths[9])
        t.send(ENTER)
        self.assertEqual(self.destination(t), paths[9])

    def test_number_labels_narrowed(self):
        paths = sorted(self.grid())
        gx07 = [p for p in paths if "/Gx07/" in p]
        t = self.kox(["-N", "src"])
        t.wait_for("Page 15/15")
        self.type_words(t, "/gx07" + ENTER)
        self.assertEqual(t.row(6), " 1 " + gx07[0])
        self.assertEqual(t.row(20), "15 " + gx07[14])
        t.send("1")  # 10 to 15 are possible: waits
        self.assertTrue(t.alive())
        t.send("2")
        self.assertEqual(self.destination(t), gx07[11])

    # Case and diacritics ignored as with -I, on either side, and names
    # stored decomposed meet their composed form.
    def test_accents(self):
        names = ["Café", "Cre\u0300me", "ÉTÉ", "Muller", "Müller", "plain"]
        paths = self.tree([n + "/x" for n in names])
        by_name = dict(zip(names, paths))
        cases = [
            ("cafe", ["Café"]),
            ("creme", ["Cre\u0300me"]),
            ("crème", ["Cre\u0300me"]),
            ("ete", ["ÉTÉ"]),
            ("été", ["ÉTÉ"]),
            ("muller", ["Muller", "Müller"]),
            ("MÜLLER", ["Muller", "Müller"]),
        ]
        for typed, expected in cases:
            with self.subTest(typed=typed):
                t = self.kox(["x"])
                t.wait_for("Page 1/1")
                t.send("/")
                t.send(typed.encode("utf-8"))
                self.assertEqual(t.row(23), FILTER + typed)
                self.assertCounted(t, len(expected), 6, 1, 1)
                want = sorted(by_name[n] for n in expected)
                got = [r[2:] for r in t.rows()[21 - len(want):21]]
                self.assertEqual([nfc(g) for g in got], [nfc(w) for w in want])
                t.send(ESC)
                t.send(ESC)
                self.assertEqual(self.destination(t), None)

    # Typed controls never reach the terminal or the words: C0 and DEL,
    # C1 in UTF-8 (CSI), a bidirectional override, a broken sequence.
    def test_typed_controls_are_dropped(self):
        self.grid()
        t = self.kox(["src"])
        t.wait_for("Page 15/15")
        t.send("/")
        before = len(t.raw)
        for keys in (b"g\x07\x1a\x1c\x0f", b"\xc2\x9b2J", b"\xe2\x80\xaex", b"\xff\xc3(", b"\xe2\x80", b"07"):
            t.send(keys)
        self.assertEqual(t.row(23), FILTER + "g2Jx(07")
        self.assertCounted(t, 0, 300, 1, 1)
        for bad in (b"\xc2\x9b", b"\xe2\x80\xae", b"\x07", b"\xff"):
            self.assertNotIn(bad, t.raw[before:])
        t.send(CTRL_C)
        self.assertEqual(self.destination(t), None)


class OnTheTerminal(Screen):
    """Standard output a pipe: the screen on the terminal, stdout plain."""

    def shell(self, script, *args):
        env = self.w.env(HOME=self.state, PATH=os.environ.get("PATH", "/usr/bin:/bin"),
                         SHELL="/bin/sh", TERM=None)
        t = Term(["/bin/sh", "-c", script, "sh", KOX] + list(args), env=env,
                 program=os.path.basename(KOX)[:15])
        self.terms.append(t)
        return t

    def test_command_substitution_and_pipe(self):
        paths = sorted(self.tree(["b/x", "a/x", "c/x"]))
        out = os.path.join(self.w.root, "out")
        scripts = [
            ('x=$("$1" x); s=$?; printf "%s" "$x" >"$2"; exit $s', "\n-> %s"),
            ('"$1" x | cat >"$2"', "\n-> %s\n"),
            ('"$1" -N x >"$2"', "\n-> %s\n"),
        ]
        for script, expected in scripts:
            with self.subTest(script=script):
                t = self.shell(script, out)
                t.wait_for("Page 1/1")
                self.assertEqual(t.rows()[18:21], ["%s %s" % (label, p) for label, p in
                                                   zip(("a", "b", "c") if "-N" not in script
                                                       else (" 1", " 2", " 3"), paths)])
                self.assertEqual(t.row(22), "Perfect match for 3 directories.")
                t.send("2" if "-N" in script else "b")
                self.assertEqual(self.destination(t), paths[1])
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), (expected % paths[1]).encode())

    def test_filter_and_tree_browser_on_the_terminal(self):
        paths = sorted(self.tree(["b/x", "a/x", "c/x"]))
        out = os.path.join(self.w.root, "out")
        t = self.shell('x=$("$1" x); printf "%s" "$x" >"$2"', out)
        t.wait_for("Page 1/1")
        t.send("/")
        t.send("/c/" + ENTER)
        self.assertEqual(self.destination(t), paths[2])
        with open(out, "rb") as f:
            self.assertEqual(f.read(), ("\n-> %s" % paths[2]).encode())

        t = self.shell('"$1" -g x >"$2"', out)
        t.wait_for("search forward")
        t.send("/c")
        selected = t.row(22)
        self.assertEqual(selected, paths[2][:-2])
        t.send(ENTER)
        self.assertEqual(t.finish(), 0)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), ("\n-> %s\n" % selected).encode())

    # No terminal at all (a new session, stdout a pipe): no screen, the
    # plain list as the fall-back, its answer from standard input.
    def test_no_terminal_falls_back_to_the_plain_list(self):
        paths = sorted(self.tree(["b/x", "a/x"]))
        env = self.w.env(HOME=self.state, SHELL="/bin/sh", TERM="xterm")
        r = subprocess.run([KOX, "x"], input=b"2\n", capture_output=True, env=env,
                           start_new_session=True, timeout=60)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr.decode(), "Kox: error: Error opening terminal, falling back to stdout interface.\n")
        self.assertEqual(r.stdout.decode(), "1  %s\n2  %s\n\nPerfect match for 2 directories.\n"
                         "Please choose one (<Enter> to abort): -> %s\n" % (paths[0], paths[1], paths[1]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
