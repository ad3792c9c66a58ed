// The curses side of the browser: drawing lines and the status area, the
// help pages, the screen's set-up and tear-down, and the key loop that ties
// the key tables to the screen.

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display/display.h"
#include "platform/platform.h"
#include "tree/tree.h"
// Last: the curses names are macros from here on.
#include "display/screenlib.h"

namespace {

// Draws the directory tree and the status rows in two curses windows and runs the loop that lets
// the user pick a directory. browseTree finds the node of the working directory, opens the
// windows, then reads a key, gives it to treeHandleKey and redraws around the node that is current
// afterwards. A tree line is composed as UTF-8 with cell codes among the text, turned into UTF-16
// and drawn unit by unit. The window state in scr outlives a call, so browseTree resets the view
// first; the nodes and flags come from treeState(). The windows must go before the screen is
// closed, and the tree state ends last.
struct Screen {
    bool open = false;
    // Both windows are null while no screen is up, and either may be null after a resize that
    // failed.
    WINDOW* tree = nullptr;
    WINDOW* status = nullptr;
    int height = 1;       // rows of the tree window
    int currentRow = -1;  // row the current node should appear on
    int offset = 0;       // columns cut off at the left of every line
};

Screen scr;
// Set when the terminal could not be opened; a window that could not be made leaves it at 0.
int fellBack = 0;
constexpr int LINE_UNITS = 2056;  // a composed line's bytes, terminator included

// ASCII drawing wins over CJK. drawCell and treeCellWidth both ask here, so a blank is drawn as
// wide as it is measured.
bool wideCells(int flags) { return (flags & TREE_CJK) && !(flags & TREE_ASCII); }

// Draws one cell code; false for any other unit.
bool drawCell(WINDOW* w, uint16_t unit, int flags) {
    bool ascii = flags & TREE_ASCII;
    switch (unit) {
        case CELL_HLINE:
            waddch(w, ascii ? '-' : ACS_HLINE);
            return true;
        case CELL_VLINE:
            waddch(w, ascii ? '|' : ACS_VLINE);
            return true;
        case CELL_LTEE:
            waddch(w, ascii ? '|' : ACS_LTEE);
            return true;
        case CELL_LLCORNER:
            waddch(w, ascii ? '`' : ACS_LLCORNER);
            return true;
        case CELL_TTEE:
            waddch(w, ascii ? '+' : ACS_TTEE);
            return true;
        case CELL_MARK_ON:
            // Reverse video goes on before the opening mark and off after the closing one, so the
            // marks are highlighted together with the name.
            wattron(w, A_REVERSE);
            waddch(w, '<');
            return true;
        case CELL_MARK_OFF:
            waddch(w, '>');
            wattroff(w, A_REVERSE);
            return true;
        case CELL_BLANK:
            waddch(w, ' ');
            // The second space fills the two columns treeCellWidth counts for a blank in wide
            // cells.
            if (wideCells(flags)) waddch(w, ' ');
            return true;
        default:
            return false;
    }
}

// One unit (or a surrogate pair) as a wide character.
void drawUnit(WINDOW* w, const uint16_t* u, size_t& i) {
    wchar_t wc[2] = {static_cast<wchar_t>(u[i]), 0};
    // Looking at u[i + 1] stays inside the text: a high surrogate is not the terminator, so the
    // next unit is at worst the final 0.
    if (u[i] >= 0xD800 && u[i] <= 0xDBFF && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
        // Ten bits come from each half: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        wc[0] = static_cast<wchar_t>(0x10000 + ((u[i] - 0xD800) << 10) + (u[i + 1] - 0xDC00));
        // i belongs to the caller, whose own i++ then steps past the low half.
        i++;
    } else if (u[i] >= 0xD800 && u[i] <= 0xDFFF) {
        // Half a pair is no character, so a blank takes its place.
        wc[0] = L' ';
    }
    waddnwstr(w, wc, 1);
}

// A unit shown as '?': it would move the cursor or steer the terminal.
// (Below 0x20 the width already tells: the cell codes live there.)
bool shownAsMark(uint16_t unit, int flags) {
    // Cell codes have a positive width and lie below 0x7F, so neither test catches them and they
    // stay for drawCell.
    return treeCellWidth(unit, flags) < 0 || (unit >= 0x7F && kox_isTerminalControl(unit));
}

// Width of a unit as drawn: control characters show as '?'.
int unitWidth(uint16_t unit, int flags) {
    int wdt = treeCellWidth(unit, flags);
    return shownAsMark(unit, flags) ? 1 : wdt;
}

// Draws text from column 0 of row while the width stays below the window's.
void drawUnits(WINDOW* w, int row, const uint16_t* u, size_t start, int flags, bool cells) {
    int cols = getmaxx(w);
    wmove(w, row, 0);
    // Zero-width units at the start are passed over below: the character they would combine with
    // is not on this row.
    size_t i = start;
    while (u[i] != 0 && unitWidth(u[i], flags) == 0) i++;
    int used = 0;
    for (; u[i] != 0; i++) {
        int wdt = unitWidth(u[i], flags);
        bool pair = u[i] >= 0xD800 && u[i] <= 0xDBFF && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF;
        // The halves are measured together, so that a pair is either drawn whole or left out.
        if (pair) wdt += unitWidth(u[i + 1], flags);
        // The last column stays empty: with 80 columns at most 79 are used. The tree window has
        // scrollok on, and a character in the last cell of its bottom row would scroll it.
        if (used + wdt >= cols) break;
        used += wdt;
        if (cells && drawCell(w, u[i], flags)) continue;
        if (shownAsMark(u[i], flags)) {
            waddch(w, '?');
            continue;
        }
        drawUnit(w, u, i);
    }
}

// Fallback for text that does not convert to UTF-16. Each byte counts as one column, and skip is a
// number of bytes; a skip beyond the end draws nothing.
void drawBytes(WINDOW* w, int row, const char* t, size_t skip, int flags, bool cells) {
    int cols = getmaxx(w);
    wmove(w, row, 0);
    size_t n = strlen(t);
    int drawn = 0;
    for (size_t i = skip; i < n && drawn < cols - 1; i++, drawn++) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        // Bytes 1 to 8 are taken as cell codes. With cells false they fall to the other branch and
        // show as '?'.
        if (cells && c >= 1 && c <= 8) {
            if (c == CELL_MARK_ON) {
                wattron(w, A_REVERSE);
                waddch(w, '[');
            } else if (c == CELL_MARK_OFF) {
                waddch(w, ']');
                wattroff(w, A_REVERSE);
            } else {
                drawCell(w, c, flags);
            }
        } else {
            // Control bytes, 0x7F to 0x9F included, become '?' so that they cannot steer the
            // terminal. Bytes from 0xA0 up go out as they are.
            waddch(w, c < 0x20 || (c >= 0x7F && c <= 0x9F) ? '?' : c);
        }
    }
    // The right edge may cut the line between the two marks, which would leave reverse video on
    // for whatever is drawn next.
    wattroff(w, A_REVERSE);
}

}  // namespace

// Must agree with what drawCell puts on the screen, since the horizontal offset and the cut at the
// right edge are both computed from these widths.
int treeCellWidth(uint16_t unit, int flags) {
    switch (unit) {
        case CELL_HLINE:
        case CELL_VLINE:
        case CELL_LTEE:
        case CELL_LLCORNER:
        case CELL_TTEE:
        case CELL_BLANK:
            return wideCells(flags) ? 2 : 1;
        case CELL_MARK_ON:
        case CELL_MARK_OFF:
            // The marks are plain '<' and '>', one column even where the other cells take two.
            return 1;
        default:
            return kox_wcwidthAs(unit, treeWidths(flags));
    }
}

namespace {

// Draws the line that starts with first.
void drawLineFrom(WINDOW* w, Dirnode* first, int line, int row, Dirnode* highlighted, int offset) {
    int flags = treeState().flags;
    // The line is composed from its last node, while the callers walk by first nodes, hence the
    // step to lastNodeOnLine.
    const char* t = composeTreeLine(lastNodeOnLine(first, flags), line, highlighted, flags);
    // Room for a whole composed line: a deep wide line can hold more than
    // KOX_MAXPATH units, and cutting it would fall back to raw bytes.
    static uint16_t units[LINE_UNITS + 1];
    // A negative result means the text could not be converted; the offset then counts bytes
    // instead of columns.
    if (utf8ToUtf16(units, t, LINE_UNITS) < 0) {
        drawBytes(w, row, t, static_cast<size_t>(offset), flags, true);
        return;
    }
    size_t start = 0;
    // Skips units until offset columns have gone by. units is refilled on each call, so it may be
    // changed in place.
    if (offset > 0) {
        int sum = 0;
        size_t i = 0;
        while (units[i] != 0 && sum < offset) sum += unitWidth(units[i++], flags);
        if (sum > offset) {
            // With offset 3 and two-column characters the sum goes 2, 4. The second character
            // straddles the edge, so i steps back to it and a space stands for its visible right
            // half.
            units[--i] = ' ';  // a two-column character cut in half
        }
        start = i;
        // The cut fell inside a surrogate pair; the low half left over cannot be drawn alone.
        if (units[start] >= 0xDC00 && units[start] <= 0xDFFF) units[start] = ' ';
    }
    drawUnits(w, row, units, start, flags, true);
    // Needed when the line was cut before its closing mark, as in drawBytes.
    wattroff(w, A_REVERSE);
}

}  // namespace

// Takes a line number counted in the whole tree and a row of the window. Without a node for that
// line the row is left untouched.
void drawTreeLine(WINDOW* w, Dirnode* node, int line, int row, Dirnode* highlighted, int offset) {
    Dirnode* first = treeNodeOnLine(node, line);
    if (first != nullptr) drawLineFrom(w, first, line, row, highlighted, offset);
}

namespace {

void drawStatus() {
    TreeState& s = treeState();
    WINDOW* w = scr.status;
    int cols = getmaxx(w);
    wmove(w, 0, 0);
    for (int i = 0; i < cols; i++) waddch(w, '-');
    // Row 1: the full path of the current node, the zoom prefix included.
    char joined[2 * KOX_MAXPATH + 1];
    // joined has room for a prefix and a path that are both of full length; the shortening to
    // KOX_MAXPATH comes after the join.
    kox_strncpy(joined, getZoomPrefix(), sizeof joined);
    kox_strncat(joined, getNodeFullPath(s.current), sizeof joined);
    char path[KOX_MAXPATH];
    kox_strncpy(path, joined, sizeof path);
    kox_fixpath(path, KOX_MAXPATH);
    static uint16_t units[KOX_MAXPATH + 1];
    if (utf8ToUtf16(units, path, KOX_MAXPATH) < 0)
        drawBytes(w, 1, path, 0, s.flags, false);
    else
        drawUnits(w, 1, units, 0, s.flags, false);  // no cells: the flags only measure
    // Row 2: the markers, then the search pattern or the hint.
    if (s.flags & TREE_CJK) mvwaddch(w, 2, cols - 3 < 0 ? 0 : cols - 3, 'C');
    // 'C' and 'A' have a column each, so both can show, and the last column stays free. They are
    // drawn before the pattern, so a long pattern writes over them.
    if (s.flags & TREE_ALTNAV) mvwaddch(w, 2, cols - 2 < 0 ? 0 : cols - 2, 'A');
    if (s.searchMode) {
        const char* label = _("SEARCH: ");
        putTextAt(w, 2, 0, label);
        // Measured in columns, not bytes, because a translated label may hold wide or multi-byte
        // characters.
        int col = static_cast<int>(textColumns(label, treeWidths(s.flags)));
        wchar_t wide[257];
        size_t n = 0;
        // patternW starts with the direction character, so '/' or '?' is shown in front of the
        // typed text. The limit of 256 leaves room for the terminator in wide.
        for (size_t i = 0; s.patternW[i] != 0 && n < 256; i++) {
            uint16_t u = s.patternW[i];
            if (u >= 0xD800 && u <= 0xDBFF && s.patternW[i + 1] >= 0xDC00 && s.patternW[i + 1] <= 0xDFFF) {
                wide[n++] =
                    static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (s.patternW[i + 1] - 0xDC00));
                // Both halves went into one wide character; n counts characters, not units.
                i++;
            } else {
                wide[n++] = u < 0x20 || kox_isTerminalControl(u) ? L'?' : static_cast<wchar_t>(u);
            }
        }
        wide[n] = 0;
        if (col < cols) mvwaddnwstr(w, 2, col, wide, static_cast<int>(n));
    } else {
        putTextAt(w, 2, 0, _("/ = search forward,  ? = search backward,  : = help"));
    }
}

}  // namespace

// delta is the old line minus the new one, so it is negative when the current node moved down. A
// non-zero reset ignores the old row and puts the node in the middle.
void refreshTreeScreen(int delta, int reset) {
    TreeState& s = treeState();
    int h = scr.height;
    if (scr.currentRow < 0 || reset) scr.currentRow = h / 2;
    werase(scr.tree);
    werase(scr.status);
    int r = scr.currentRow - delta;
    // One row of margin is kept at the edge the node moves towards. With h = 20 and the node on
    // row 18, a step down gives r = 19, which is held at 18, so the tree scrolls instead.
    if (delta < 0)
        scr.currentRow = r < h - 1 ? r : h - 2;
    else
        scr.currentRow = r >= 1 ? r : 1;
    // On a window of one or two rows the margins would push the current
    // node off the window; keep it on a row that exists.
    if (scr.currentRow > h - 1) scr.currentRow = h - 1;
    // With h = 1 the downward branch above gives h - 2 = -1.
    if (scr.currentRow < 0) scr.currentRow = 0;
    Dirnode* c = s.current;
    const int line = treeLineOf(c);
    int firstLine = line - scr.currentRow;
    if (firstLine < 0) firstLine = 0;
    int cols = COLS;
    int x = treeColumnOf(c);
    int e = x + static_cast<int>(textColumns(dirnodeName(c), treeWidths(s.flags))) + 3;
    if (e <= cols) {
        scr.offset = 0;
    } else {
        int g = e - cols;
        // The offset moves only when the name would be cut. With 80 columns, x = 90 and e = 103, g
        // is 23: a smaller offset loses the end of the name, one of 90 or more its start, and any
        // between is kept so the view does not jump.
        if (scr.offset < g || scr.offset >= x) scr.offset = g;
    }
    // The top row's line found by stepping back from the current node's,
    // the next ones by stepping on.
    Dirnode* first = lineStartAbove(c, line - firstLine, s.flags);
    // Stops early when the tree ends; the rows below stay blank from the werase above.
    for (int i = 0; i < h && first != nullptr; i++) {
        drawLineFrom(scr.tree, first, firstLine + i, i, c, scr.offset);
        first = nextLineStart(first, s.flags);
    }
    drawStatus();
    // Both windows are staged first and doupdate sends them to the terminal in one go, which
    // avoids flicker.
    wnoutrefresh(scr.tree);
    wnoutrefresh(scr.status);
    doupdate();
}

namespace {

void styleWindows() {
    if (!(treeState().flags & TREE_COLOURS)) return;
    if (has_colors()) {
        wattrset(scr.tree, A_BOLD | COLOR_PAIR(2));
        // The attribute covers text drawn later, the background covers the blanks; the werase
        // below then fills the window with that background.
        wbkgd(scr.tree, A_BOLD | COLOR_PAIR(2));
        wattrset(scr.status, COLOR_PAIR(6));
        wbkgd(scr.status, COLOR_PAIR(6));
    }
    werase(scr.tree);
    // Marks all lines as changed, so that wrefresh sends the whole window and not just the
    // differences.
    touchwin(scr.tree);
    wrefresh(scr.tree);
    werase(scr.status);
    touchwin(scr.status);
    wrefresh(scr.status);
}

// Three rows go to the status window: 24 lines leave 21 for the tree.
int treeHeight() {
    int h = LINES - 3;
    return h < 1 ? 1 : h;  // newwin takes 0 rows as "the whole screen"
}

void endScreen() {
    // Lets the failure paths and tearDown call this without closing the screen twice.
    if (!scr.open) return;
    closeCursesScreen();
    scr.open = false;
}

// Opens the screen; false (reported) when it cannot.
bool setUpScreen() {
    scr.open = openCursesScreen();
    if (!scr.open) {
        fellBack = 1;
        print_error("%s", _("Error opening terminal, falling back to stdout interface.\n"));
        return false;
    }
    if (treeState().flags & TREE_COLOURS) {
        if (has_colors()) {
            // Colour pairs can be set once start_color has run, and styleWindows uses these two
            // numbers.
            start_color();
            init_pair(2, COLOR_WHITE, COLOR_BLUE);
            init_pair(6, COLOR_WHITE, COLOR_RED);
        }
    }
    scr.height = treeHeight();
    treeState().height = scr.height;
    scr.tree = newwin(scr.height, COLS, 0, 0);
    if (scr.tree == nullptr) {
        // The screen is closed before the message is printed, so the message lands on the normal
        // terminal.
        endScreen();
        print_error("%s", _("error creating scroll window.\n"));
        return false;
    }
    scrollok(scr.tree, TRUE);
    keypad(scr.tree, TRUE);
    scr.status = newwin(3, COLS, scr.height, 0);
    if (scr.status == nullptr) {
        delwin(scr.tree);
        // Cleared because scr lives on: a later resizeScreen or tearDown would otherwise delete
        // the window again.
        scr.tree = nullptr;
        endScreen();
        print_error("%s", _("error creating input window.\n"));
        return false;
    }
    styleWindows();
    return true;
}

void resizeScreen() {
    // Comes first because treeHeight and newwin below read LINES and COLS.
    resize_term(0, 0);
    scr.height = treeHeight();
    treeState().height = scr.height;
    if (scr.tree) delwin(scr.tree);
    if (scr.status) delwin(scr.status);
    scr.tree = newwin(scr.height, COLS, 0, 0);
    scr.status = newwin(3, COLS, scr.height, 0);
    // A failed window is left null. The key loop then skips drawing until another resize succeeds,
    // and tearDown copes with one or both missing.
    if (scr.tree == nullptr || scr.status == nullptr) return;
    scrollok(scr.tree, TRUE);
    styleWindows();
    // Flushes the standard screen before the windows are drawn: get_wch in readKey refreshes it
    // when it has changes pending, and that would paint over them.
    refresh();
    // A new size starts afresh: the current node goes back to the middle row.
    refreshTreeScreen(0, 1);
}

// newline is true on the normal way out and false when an error report follows.
void tearDown(bool newline) {
    if (scr.tree) delwin(scr.tree);
    if (scr.status) delwin(scr.status);
    scr.tree = scr.status = nullptr;
    endScreen();
    if (newline) {
        putchar('\n');
        fflush(stdout);
    }
}

// One key from the standard screen: a character or a KEY_ code.
bool readKey(int& key, int& function) {
    wint_t wc = 0;
    int r = get_wch(&wc);
    if (r == ERR) return false;
    key = static_cast<int>(wc);
    // A character and a function key can share a number: 258 is KEY_DOWN and also U+0102. The flag
    // tells them apart, so it must travel with the key.
    function = r == KEY_CODE_YES;
    return true;
}

void waitKey() {
    int key, function;
    // The result is ignored on purpose: a failed read ends the wait too, so a lost terminal cannot
    // hang the help.
    readKey(key, function);
}

// Rows are given explicitly so that a page can leave gaps, as before most of the "Press any key."
// prompts. A null text ends a page.
struct HelpLine {
    int row;
    const char* text;
};

}  // namespace

// The N_ texts are only marked for translation; _() translates them as they are drawn, in the
// language then in force.
void showTreeHelp(WINDOW* w, int height) {
    // clang-format off
    static const HelpLine page1[] = {
        {0, N_("NAVIGATION MODE (1/2):")},
        {1, N_("h or <Left>       go left")},
        {2, N_("j or <Down>       go down")},
        {3, N_("k or <Up>         go up")},
        {4, N_("l or <Right>      go right")},
        {5, N_("* or v or <Space> go forward to dir with same name")},
        {6, N_("# or p or <BS>    go backward to dir with same name")},
        {7, N_("^ or a            go to beginning of line")},
        {8, N_("$ or e            go to end of line")},
        {9, N_("1                 go to root dir")},
        {10, N_("g or G            go to last dir")},
        {11, N_("f                 go page forward")},
        {12, N_("b                 go page backward")},
        {13, N_("u                 go half page up")},
        {14, N_("d                 go half page down")},
        {16, N_("Press any key.")},
        {-1, nullptr},
    };
    static const HelpLine page2[] = {
        {0, N_("NAVIGATION MODE (2/2):")},
        {1, N_("A                 switch alternative tree navigation on/off")},
        {2, N_("t                 switch centered mode on/off")},
        {3, N_("T                 toggle between line drawing and ASCII characters")},
        {4, N_("m                 toggle between compact and wide tree")},
        {5, N_("<Esc> or q        abort")},
        {6, N_("/                 search forward")},
        {7, N_("?                 search backward")},
        {8, N_("n                 repeat last / or ? search")},
        {9, N_("CTRL-l or F5      redraw screen")},
        {10, N_("<Enter>           select directory")},
        {12, N_("Press any key.")},
        {-1, nullptr},
    };
    static const HelpLine page3[] = {
        {0, N_("SEARCH MODE with wildcard and subdir support:")},
        {1, N_("<Left>            go left")},
        {2, N_("<Down>            go down")},
        {3, N_("<Up>              go up")},
        {4, N_("<Right>           go right")},
        {5, N_("CTRL-v            go forward to dir with same name")},
        {6, N_("CTRL-p            go backward to dir with same name")},
        {7, N_("CTRL-a            go to beginning of line")},
        {8, N_("CTRL-e            go to end of line")},
        {9, N_("CTRL-g            go to last dir")},
        {10, N_("CTRL-f            go page forward")},
        {11, N_("CTRL-b            go page backward")},
        {12, N_("CTRL-u            go half page up")},
        {13, N_("CTRL-d            go half page down")},
        {14, N_("<Esc> or CTRL-x   abort SEARCH MODE")},
        {15, N_("CTRL-n            repeat last / or ? search")},
        {16, N_("<Enter>           select directory")},
        {18, N_("Press any key.")},
        {-1, nullptr},
    };
    static const HelpLine page4[] = {
        {0, N_("ZOOMING:")},
        {1, N_("z or i or CTRL-i  zoom in")},
        {2, N_("Z or o or CTRL-o  zoom out")},
        {3, N_("c                 condense: fold current level")},
        {4, N_("C                 condense: fold subdir level")},
        {5, N_("w                 condense: fold current and subdir levels")},
        {6, N_("y or CTRL-y       uncondense: unfold current and subdir levels")},
        {7, N_("r or CTRL-r       uncondense: unfold all directories")},
        {8, N_("-                 fold directory")},
        {9, N_("+ or =            unfold directory")},
        {10, N_("l or <Right>      unfold and go right")},
        {11, N_("Press any key.")},
        {-1, nullptr},
    };
    // clang-format on
    static const HelpLine* pages[] = {page1, page2, page3, page4};
    werase(w);
    // The pages reach down to row 18. On a lower window the message is shown instead, until a key
    // is pressed.
    if (height < 22) {
        putTextAt(w, 0, 0, _("Screenheight must be > 21 for help."));
    } else {
        for (size_t p = 0; p < 4; p++) {
            for (const HelpLine* l = pages[p]; l->text != nullptr; l++) putTextAt(w, l->row, 0, _(l->text));
            wrefresh(w);
            waitKey();
            // Pages differ in length, so without this the end of page 3 would remain under the
            // shorter page 4.
            werase(w);
        }
    }
    wrefresh(w);
    waitKey();
}

// Lets the caller tell a null from browseTree that means no terminal from one that means the user
// gave up. Holds for the latest call.
int treeBrowserFellBack() { return fellBack; }

namespace {
// Called while no curses screen is open: before setUpScreen, or after tearDown.
void reportLost(const char* path) {
    print_error("%s", "");
    kox_eprintf(_("Cannot find the current path %s in the directory tree.\n"), path);
}
}  // namespace

// Returns the selected path in a malloc'd buffer of KOX_MAXPATH bytes that the caller must free,
// or null on abort or failure.
text browseTree(Dirnode* tree, const int* driveFlag, int ignoreCase, int flags, int ignoreDiacritics) {
    fellBack = 0;
    resetSearchState();
    setTreeFlags(flags);
    if (tree == nullptr) return nullptr;
    int drive = driveFlag ? *driveFlag : 0;
    char cwd[KOX_MAXPATH];
    if (getCwdNormalised(cwd, sizeof cwd) == nullptr) return nullptr;
    if (!drive) {
        char* slash = strchr(cwd, '/');
        // Without a drive, what precedes the first slash is dropped, so "C:/work" becomes "/work".
        // The ranges overlap, hence memmove; the + 1 moves the terminator too.
        if (slash != nullptr && slash != cwd) memmove(cwd, slash, strlen(slash) + 1);
    }
    Dirnode* start = findNodeForPath(cwd, tree, 0);
    if (start == nullptr) {
        reportLost(cwd);
        return nullptr;
    }
    // The state must exist before the current node and the matching options are stored in it.
    treeStateBegin(rootOfDirnode(start), flags, 1);
    treeSetCurrentNode(start);
    treeSetMatching(ignoreCase, ignoreDiacritics);
    // scr still holds the view of an earlier call; -1 makes the first draw choose the middle row.
    scr.currentRow = -1;
    scr.offset = 0;
    if (!setUpScreen()) {
        // The state was begun above, so this exit has to end it as well.
        treeStateEnd();
        return nullptr;
    }
    refresh();
    refreshTreeScreen(0, 1);
    text chosen = nullptr;
    int failures = 0;
    for (;;) {
        int key = 0, function = 0;
        // A single failed read is passed over. The 21st in a row ends the loop with chosen still
        // null; any key that arrives starts the count again.
        if (!readKey(key, function)) {
            // No more input (the terminal went away): end as an abort.
            if (++failures > 20) break;
            continue;
        }
        failures = 0;
        // Taken before the key is handled, since the key may move the current node; the difference
        // becomes the delta of the redraw.
        int oldLine = treeLineOf(treeCurrentNode());
        TreeKeyResult r = treeHandleKey(key, function);
        if (treeCurrentNode() == nullptr) {
            // The screen has to be closed before reportLost prints.
            tearDown(false);
            treeState().current = start;
            treeStateEnd();
            reportLost(cwd);
            return nullptr;
        }
        if (r == TreeKeyResult::Redraw) resizeScreen();
        // A terminal too small for the windows draws nothing until it grows,
        // but selection and abort still work.
        if (scr.tree != nullptr && scr.status != nullptr) {
            // Help draws over the tree window; the refresh below brings the tree back.
            if (r == TreeKeyResult::Help) showTreeHelp(scr.tree, scr.height);
            Dirnode* c = treeCurrentNode();
            // In centred mode the node returns to the middle row after each key, so the distance
            // moved does not matter.
            if (treeState().flags & TREE_CENTRED)
                refreshTreeScreen(0, 1);
            else
                refreshTreeScreen(oldLine - treeLineOf(c), 0);
        }
        if (r == TreeKeyResult::Select) {
            const char* path = treeSelectedPath(drive);
            // A copy is made for the caller, as the tree state ends before the function returns.
            chosen = static_cast<text>(malloc(KOX_MAXPATH));
            if (chosen == nullptr) memoryError("browseTree()");
            kox_strncpy(chosen, path, KOX_MAXPATH);
            break;
        }
        if (r == TreeKeyResult::Abort) break;
    }
    tearDown(true);
    treeStateEnd();
    return chosen;
}
