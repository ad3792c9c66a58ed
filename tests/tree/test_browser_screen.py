"""The tree browser as a user meets it: the real kox with -g in a
pseudo-terminal of fixed size, a treefile of real directories, keys pressed
and the rendered screen read back.  The choice is read from the go-script,
sourced by a shell as the shell function would.
"""
import codecs
import os
import subprocess
import sys
import unittest

import pyte

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "display"))
from ptyterm import (  # noqa: E402
    ENTER, ESC, KEY_DOWN, KEY_END, KEY_ENTER, KEY_F1, KEY_F5, KEY_HOME, KEY_NPAGE, KEY_PPAGE, KEY_RIGHT,
    KEY_UP, Term)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from world import World  # noqa: E402

KOX = os.environ.get("KOX_BIN", "kox")
HINT = "/ = search forward,  ? = search backward,  : = help"


# The keypad's corner keys and delete as xterm sends them in keypad mode.
KEY_A1, KEY_A3, KEY_C1, KEY_C3 = "\x1bOw", "\x1bOy", "\x1bOq", "\x1bOs"
KEY_DC = "\x1b[3~"

HELP_PAGES = [
    {0: "NAVIGATION MODE (1/2):",
     1: "h or <Left>       go left",
     2: "j or <Down>       go down",
     3: "k or <Up>         go up",
     4: "l or <Right>      go right",
     5: "* or v or <Space> go forward to dir with same name",
     6: "# or p or <BS>    go backward to dir with same name",
     7: "^ or a            go to beginning of line",
     8: "$ or e            go to end of line",
     9: "1                 go to root dir",
     10: "g or G            go to last dir",
     11: "f                 go page forward",
     12: "b                 go page backward",
     13: "u                 go half page up",
     14: "d                 go half page down",
     16: "Press any key."},
    {0: "NAVIGATION MODE (2/2):",
     1: "A                 switch alternative tree navigation on/off",
     2: "t                 switch centered mode on/off",
     3: "T                 toggle between line drawing and ASCII characters",
     4: "m                 toggle between compact and wide tree",
     5: "<Esc> or q        abort",
     6: "/                 search forward",
     7: "?                 search backward",
     8: "n                 repeat last / or ? search",
     9: "CTRL-l or F5      redraw screen",
     10: "<Enter>           select directory",
     12: "Press any key."},
    {0: "SEARCH MODE with wildcard and subdir support:",
     1: "<Left>            go left",
     2: "<Down>            go down",
     3: "<Up>              go up",
     4: "<Right>           go right",
     5: "CTRL-v            go forward to dir with same name",
     6: "CTRL-p            go backward to dir with same name",
     7: "CTRL-a            go to beginning of line",
     8: "CTRL-e            go to end of line",
     9: "CTRL-g            go to last dir",
     10: "CTRL-f            go page forward",
     11: "CTRL-b            go page backward",
     12: "CTRL-u            go half page up",
     13: "CTRL-d            go half page down",
     14: "<Esc> or CTRL-x   abort SEARCH MODE",
     15: "CTRL-n            repeat last / or ? search",
     16: "<Enter>           select directory",
     18: "Press any key."},
    {0: "ZOOMING:",
     1: "z or i or CTRL-i  zoom in",
     2: "Z or o or CTRL-o  zoom out",
     3: "c                 condense: fold current level",
     4: "C                 condense: fold subdir level",
     5: "w                 condense: fold current and subdir levels",
     6: "y or CTRL-y       uncondense: unfold current and subdir levels",
     7: "r or CTRL-r       uncondense: unfold all directories",
     8: "-                 fold directory",
     9: "+ or =            unfold directory",
     10: "l or <Right>      unfold and go right",
     11: "Press any key."},
]


class XtermStream(pyte.Stream):
    """What pyte lacks of xterm for curses: scrolling the region up and
    down (SU, SD), which curses uses when lines move."""

    csi = dict(pyte.Stream.csi, S="scroll_up", T="scroll_down")


class XtermScreen(pyte.Screen):
    def _scroll(self, count, step):
        top, bottom = self.margins or pyte.screens.Margins(0, self.lines - 1)
        y, x = self.cursor.y, self.cursor.x
        for _ in range(count or 1):
            self.cursor.y = bottom if step > 0 else top
            self.index() if step > 0 else self.reverse_index()
        self.cursor.y, self.cursor.x = y, x

    def scroll_up(self, count=None, *args, **kwargs):
        self._scroll(count, 1)

    def scroll_down(self, count=None, *args, **kwargs):
        self._scroll(count, -1)


class CharsetStream:
    """pyte ignores the line-drawing character set in UTF-8 mode; decode the
    bytes here and let pyte switch charsets as a VT100 would."""

    def __init__(self, screen):
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.stream = XtermStream(screen)
        self.stream.use_utf8 = False

    def feed(self, data):
        self.stream.feed(self.decoder.decode(data))


class Browser(unittest.TestCase):
    def setUp(self):
        self.w = World(prefix="kt", tmpdir="/tmp", locale=None)
        self.root = self.w.root
        self.state = self.w.state
        self.terms = []
        self.tree(["other/src", "proj/doc", "proj/src/lib", "proj/src/main", "zeta"])

    def tearDown(self):
        for t in self.terms:
            t.close()
        self.w.close()

    def p(self, rel):
        return self.root + "/" + rel if rel else self.root

    def tree(self, rels):
        with open(os.path.join(self.state, "treedata.kox"), "wb") as f:
            f.write(b"\xef\xbb\xbf")
            for r in rels:
                os.makedirs(self.p(r), exist_ok=True)
                f.write(self.p(r).encode() + b"\n")

    def kox(self, args, cwd="proj", rows=24, cols=80):
        env = self.w.env(HOME=self.state, PATH=os.environ.get("PATH", "/usr/bin:/bin"),
                         SHELL="/bin/sh", TERM=None)
        here = os.getcwd()
        os.chdir(cwd if cwd.startswith("/") else self.p(cwd))
        try:
            t = Term([KOX, "-g"] + args, rows=rows, cols=cols, env=env)
        finally:
            os.chdir(here)
        t.screen = XtermScreen(cols, rows)
        t.stream = CharsetStream(t.screen)
        self.terms.append(t)
        t.wait_for(HINT)
        self.rows, self.cols = rows, cols
        return t

    def status(self, t):
        """The path row of the status window."""
        return t.row(self.rows - 2)

    def at(self, t, rel):
        self.assertEqual(self.status(t), self.p(rel)[:self.cols - 1])

    def keys(self, t, keys, rel):
        for k in keys:
            t.send(k)
        self.at(t, rel)

    def destination(self, t):
        self.assertEqual(t.finish(), 0)
        script = os.path.join(self.state, "kox.go")
        out = subprocess.run(["/bin/sh", "-c", 'cd / && . "$1" >/dev/null && pwd', "sh", script],
                             capture_output=True, check=True).stdout.decode().rstrip("\n")
        return None if out == "/" else out

    def test_starts_on_deepest_known_ancestor_and_draws_the_tree(self):
        os.makedirs(self.p("proj/src/main/new/deeper"))
        t = self.kox([], cwd="proj/src/main/new/deeper")
        self.at(t, "proj/src/main")
        rows = t.rows()
        name = os.path.basename(self.root)
        self.assertEqual(rows[0], " / ─── tmp ─── %s ─┬─ other ─── src" % name)
        ind = " " * (len(" / ─── tmp ─── ") + len(name) + 2)
        self.assertEqual(rows[1], ind + "├─ proj ─┬─ doc")
        self.assertEqual(rows[2], ind + "│        └─ src ─┬─ lib")
        self.assertEqual(rows[3], ind + "│" + " " * 16 + "└─<main>")
        self.assertEqual(rows[4], ind + "└─ zeta")
        self.assertEqual(rows[5:21], [""] * 16)
        self.assertEqual(rows[21], "-" * 80)
        self.assertEqual(rows[23], HINT)
        t.send("q")
        self.assertIsNone(self.destination(t))

    def test_moves_in_the_wide_and_compact_trees(self):
        for args in ([], ["-Tc"]):
            t = self.kox(args)
            self.at(t, "proj")
            self.keys(t, "l", "proj/doc")
            self.keys(t, "j", "proj/src")
            self.keys(t, "k", "proj/doc")
            self.keys(t, "h", "proj")
            self.keys(t, "k", "other")
            self.keys(t, "l", "other/src")
            self.keys(t, "j", "proj/doc")  # a last sibling goes on to a cousin
            self.keys(t, [KEY_DOWN, KEY_RIGHT, KEY_DOWN], "proj/src/main")
            self.keys(t, [KEY_UP], "proj/src/lib")
            t.send("q")
            self.assertIsNone(self.destination(t))

    def test_alternative_navigation(self):
        t = self.kox(["-Ta"])
        self.assertEqual(t.row(23)[78], "A")
        self.keys(t, "kl", "other/src")
        self.keys(t, "j", "other/src")  # stays among siblings
        self.keys(t, "A", "other/src")
        self.assertNotIn("A", t.row(23)[60:])
        self.keys(t, "j", "proj/doc")
        t.send("q")
        self.destination(t)

        t = self.kox(["-Ta", "-Tc"])
        self.keys(t, "j", "proj/doc")  # line by line in the compact tree
        self.keys(t, "j", "proj/src")
        self.keys(t, "k", "proj/doc")
        self.keys(t, "kh", "proj")  # folds first ...
        self.assertIn("├─+<proj>", t.text())
        self.assertNotIn("doc", t.text())
        self.keys(t, "h", "")  # ... then climbs
        self.keys(t, "jjjl", "proj/doc")  # unfolds and descends
        t.send("q")
        self.destination(t)

    def test_folding_shows_a_marker(self):
        t = self.kox(["-T"])
        t.send("-")
        rows = t.rows()
        self.assertTrue(rows[1].endswith("|+<proj>"), rows[1])
        self.assertNotIn("doc", t.text())
        self.assertTrue(rows[2].endswith("`- zeta"), rows[2])
        t.send("+")
        self.assertTrue(t.rows()[1].endswith("|-<proj>-+- doc"), t.rows()[1])
        t.send("q")
        self.destination(t)

    def test_zoom_keeps_the_full_path(self):
        t = self.kox(["-T"])
        self.keys(t, "ljz", "proj/src")
        self.assertEqual(t.row(0), "<src>-+- lib")
        self.assertEqual(t.row(1), "      `- main")
        self.keys(t, "lj", "proj/src/main")
        self.keys(t, "1", "proj/src")
        self.keys(t, "ljZ", "proj/src/main")
        self.assertTrue(t.row(0).startswith(" / --- tmp"))
        self.keys(t, "z\x0f", "proj/src/main")  # CTRL-O zooms out too
        t.send(ENTER)
        self.assertEqual(self.destination(t), self.p("proj/src/main"))

    def test_incremental_search(self):
        t = self.kox([])
        t.send("/")
        self.assertEqual(t.row(23), "SEARCH: /")
        self.keys(t, "s", "proj/src")
        self.keys(t, "rc/m", "proj/src/main")
        self.assertEqual(t.row(23), "SEARCH: /src/m")
        t.send(ESC)
        self.assertEqual(t.row(23), HINT)
        self.keys(t, "/s", "other/src")  # wrapped around past the end
        t.send(ESC)
        self.keys(t, "n", "proj/src")
        self.keys(t, "\x0e", "other/src")  # CTRL-N
        self.keys(t, "?z", "zeta")
        self.keys(t, "qj", "zeta")  # letters are typed, nothing matches
        self.assertEqual(t.row(23), "SEARCH: ?zqj")
        t.send("\x1d")  # CTRL-] leaves search mode
        self.assertEqual(t.row(23), HINT)
        self.keys(t, "\x16", "zeta")  # CTRL-V: no other zeta
        t.send("/")
        t.send("\x7f")  # removing the direction character leaves search mode
        self.assertEqual(t.row(23), HINT)
        t.send("/o")
        t.send(ENTER)  # select works in search mode
        self.assertEqual(self.destination(t), self.p("other"))

    def test_same_name_keys(self):
        t = self.kox([], cwd="other/src")
        self.keys(t, "\x16", "proj/src")  # CTRL-V
        self.keys(t, "*", "other/src")
        self.keys(t, "\x10", "proj/src")  # CTRL-P
        self.keys(t, "#", "other/src")
        t.send("q")
        self.destination(t)

    def test_help_pages(self):
        t = self.kox([], rows=25)  # a tree window of 22 rows
        t.send(":")
        for number, page in enumerate(HELP_PAGES):
            want = [page.get(y, "") for y in range(22)]
            self.assertEqual(t.rows()[:22], want, "page %d" % (number + 1))
            t.send("x" if number < 3 else "q")  # any key, even one the browser binds
        self.assertEqual(t.row(0), "")
        self.assertTrue(t.alive())
        t.send("x")
        self.assertIn("proj", t.text())
        self.at(t, "proj")
        t.send(KEY_F1)
        self.assertEqual(t.row(0), "NAVIGATION MODE (1/2):")
        for _ in range(5):
            t.send("x")
        t.send("q")
        self.destination(t)

        t = self.kox([], rows=24)
        t.send(":")
        self.assertEqual(t.row(0), "Screenheight must be > 21 for help.")
        t.send("x")
        self.at(t, "proj")
        t.send("q")
        self.destination(t)

    def test_keys_as_the_terminal_sends_them(self):
        # Lines of the wide tree: 0 "/ .. other src", 1 "proj doc",
        # 2 "src lib", 3 "main", 4 "zeta"; the window has 21 rows.
        for args in ([], ["-Tc"], ["-Ta"], ["-Ta", "-Tc"]):
            t = self.kox(args, cwd="proj/doc")
            compact = "-Tc" in args
            steps = [
                (KEY_HOME, "proj/doc" if compact else "proj"),  # beginning of the line
                (KEY_END, "proj/doc"),
                (KEY_A1, "proj/doc" if compact else "proj"),
                (KEY_C1, "proj/doc"),
                ("\x01", "proj/doc" if compact else "proj"),  # CTRL-A
                ("\x05", "proj/doc"),  # CTRL-E
                (KEY_PPAGE, ""),  # a page up from near the top: line 0
                (KEY_NPAGE, "zeta"),
                (KEY_A3, ""),
                (KEY_C3, "zeta"),
                ("\x02", ""),  # CTRL-B
                ("\x06", "zeta"),  # CTRL-F
                ("\x15", ""),  # CTRL-U
                ("\x04", "zeta"),  # CTRL-D
                ("1", ""),
                ("\x07", "zeta"),  # CTRL-G
                ("u", ""), ("d", "zeta"), ("b", ""), ("f", "zeta"), ("G", "zeta"),
            ]
            if compact and "-Ta" in args:  # line by line
                steps += [("k", "proj/src/main"), ("k", "proj/src/lib"), ("k", "proj/src"), ("k", "proj/doc")]
            steps += [
                ("k", "proj"), (".", "proj/doc"), (",", "proj"),
                ("e", "proj" if compact else "proj/doc"), ("a", "proj"), ("$", "proj" if compact else "proj/doc"),
                ("^", "proj"), ("g", "zeta"),
            ]
            for key, rel in steps:
                t.send(key)
                self.assertEqual(self.status(t), self.p(rel) if rel else "/", (args, repr(key)))
            # Delete edits the pattern in search mode, and on an empty one leaves.
            marker = " " * (78 - len(HINT)) + "A" if "-Ta" in args else ""
            t.send("/zx")
            self.assertEqual(t.row(23), "SEARCH: /zx".ljust(78) + "A" if marker else "SEARCH: /zx")
            t.send(KEY_DC)
            self.assertEqual(t.row(23), "SEARCH: /z".ljust(78) + "A" if marker else "SEARCH: /z")
            t.send(KEY_DC + KEY_DC)
            self.assertEqual(t.row(23), HINT + marker)
            t.send(KEY_F5)
            self.at(t, "zeta")
            t.send(KEY_ENTER)  # the keypad's Enter selects
            self.assertEqual(self.destination(t), self.p("zeta"))

    def test_same_name_keys_of_the_navigation_table(self):
        t = self.kox([], cwd="other/src")
        for key, rel in (("v", "proj/src"), (" ", "other/src"), ("p", "proj/src"), ("\x08", "other/src"),
                         ("\x7f", "proj/src")):  # xterm's backspace key
            t.send(key)
            self.assertEqual(self.status(t), self.p(rel), repr(key))
        t.send("q")
        self.destination(t)

    def test_chooser_among_several_matches(self):
        # kox -g NAME with several matches shows a tree of the matches only,
        # started on the working directory's deepest ancestor in it.
        self.tree(["other/src", "proj/doc", "proj/src", "proj/src/main", "zeta"])
        t = self.kox(["src"], cwd="proj/doc")
        self.at(t, "proj")
        self.assertNotIn("doc", t.text())
        self.assertNotIn("zeta", t.text())
        self.keys(t, "l", "proj/src")
        t.send(ENTER)
        self.assertEqual(self.destination(t), self.p("proj/src"))
        t = self.kox(["src"], cwd="proj/doc")
        t.send("q")  # going nowhere, and no numbered list afterwards
        self.assertIsNone(self.destination(t))
        self.assertNotIn(b"Please choose", t.raw)

    def test_start_outside_the_tree(self):
        os.makedirs(self.p("proj/new"))
        t = self.kox(["-T"], cwd="proj/new")  # the deepest ancestor in the tree
        self.at(t, "proj")
        t.send("q")
        self.destination(t)
        t = self.kox(["-T"], cwd="/usr")  # not even the first component: the root
        self.assertEqual(self.status(t), "/")
        self.assertIn("</>", t.row(0))
        t.send("q")
        self.destination(t)

    def test_resize_puts_the_current_node_on_the_middle_row(self):
        self.tree(["many/d%02d" % i for i in range(40)])
        t = self.kox(["-T"], cwd="many/d30")
        self.assertIn("<d30>", t.row(10))
        t.send("kkk")
        self.assertIn("<d27>", t.row(7))
        t.send("\x0c")  # CTRL-L starts the rows afresh
        self.assertIn("<d27>", t.row(10), t.text())
        t.resize(30, 80)
        t.wait_for(HINT)
        self.assertIn("<d27>", t.row(13), t.text())  # (30 - 3) / 2
        # Too small for the windows: nothing is drawn, but the keys work.
        t.resize(3, 80)
        t.send("q")
        self.assertIsNone(self.destination(t))

    def test_control_keys_reach_the_browser(self):
        for key in ("\x03", "\x11", "\x18", "\x1d", ESC):
            t = self.kox([])
            t.send(key)
            self.assertIsNone(self.destination(t), repr(key))  # ended normally, status 0
        t = self.kox([])
        t.send("-")
        self.assertNotIn("doc", t.text())
        t.send("\x19")  # CTRL-Y unfolds again
        self.assertIn("doc", t.text())
        t.send("w")  # folds everything below the parent
        self.assertNotIn("doc", t.text())
        t.send("\x12")  # CTRL-R unfolds all
        self.assertIn("doc", t.text())
        t.send("\x09")  # tab zooms in
        self.assertTrue(t.row(0).startswith("<proj>"), t.row(0))
        t.send("\x0c")  # CTRL-L redraws
        self.assertTrue(t.row(0).startswith("<proj>"), t.row(0))
        t.send("\r")
        self.assertEqual(self.destination(t), self.p("proj"))

    def test_tiny_window_keeps_the_current_node_visible(self):
        for rows in (4, 5):
            t = self.kox(["-T"], rows=rows)
            for k in "jjjkkkjj":
                t.send(k)
                tree = "\n".join(t.rows()[:rows - 3])
                self.assertIn("<", tree, (rows, k, t.text()))
            t.send("q")
            self.destination(t)

    def test_long_names_scroll_sideways(self):
        long = "zz" + "L" * 88 + "END"  # sorts last
        self.tree(["other/src", "proj/doc", "zeta", long])
        t = self.kox(["-T"], cols=60)
        self.assertTrue(t.row(0).startswith(" / --- tmp"))
        t.send("G")  # the last node: the long name
        self.at(t, long)
        line = [r for r in t.rows()[:21] if "END" in r]
        self.assertEqual(len(line), 1)
        self.assertTrue(line[0].endswith("END>"), line[0])
        self.assertLess(len(line[0]), 60)
        t.send("k")
        self.assertTrue(t.row(0).startswith(" / --- tmp"))
        t.send("q")
        self.destination(t)

    def test_double_width_name_cut_by_the_offset_keeps_columns(self):
        # With 60 columns the view is shifted so that the current name ends
        # one column before the last; one of the two names has a wide
        # character cut in half by the shift, which must show as a blank.
        names = ["\u4e2d" * 40, "\u4e2d" * 40 + "x"]
        self.tree(["other/src"] + names)
        for name in names:
            t = self.kox(["-T"], cwd=name, cols=60)
            row = [y for y in range(21) if ">" in t.row(y)]
            self.assertEqual(len(row), 1, t.text())
            y = row[0]
            self.assertEqual(t.last_column(y), 58, t.row(y))
            self.assertEqual(t.cell(y, 58), ">")
            t.send("q")
            self.destination(t)

    def test_colours_and_resize(self):
        t = self.kox(["-K"])
        self.assertEqual(t.screen.buffer[0][0].bg, "blue")
        self.assertTrue(t.screen.buffer[0][1].bold)
        self.assertEqual(t.screen.buffer[22][0].bg, "red")
        t.resize(30, 70)
        t.wait_for(HINT)
        self.rows, self.cols = 30, 70
        self.assertEqual(t.row(27), "-" * 70)
        self.at(t, "proj")
        self.assertEqual(t.screen.buffer[28][0].bg, "red")
        t.send(ENTER)
        self.assertEqual(self.destination(t), self.p("proj"))

    def test_centred_view_and_toggles(self):
        self.tree(["many/d%02d" % i for i in range(40)])
        for args, rows_after_k in (([], 9), (["-TC"], 10)):
            t = self.kox(["-T"] + args, cwd="many/d30")
            self.assertIn("<d30>", t.row(10))
            t.send("k")
            self.assertIn("<d29>", t.row(rows_after_k), t.text())
            t.send("t")  # the other way round
            t.send("k")
            self.assertIn("<d28>", t.row(10 if rows_after_k == 9 else 9), t.text())
            t.send("q")
            self.destination(t)
        t = self.kox(["-Td", "-Ta"])
        self.assertEqual(t.row(23)[77:], "CA")
        t.send("m")  # compact: one node per line
        self.assertTrue(t.row(0).startswith(" /"), t.row(0))
        self.assertIn(" └── tmp", t.row(1))
        t.send("T")  # ASCII cells
        self.assertIn(" `-- tmp", t.row(1))
        t.send("q")
        self.destination(t)


if __name__ == "__main__":
    unittest.main()
