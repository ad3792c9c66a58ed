// The match choosers: a numbered list on standard output and a full-screen
// curses list with letter or number labels, paging and sideways scrolling;
// the sort every list goes through; and two screen primitives (text width in
// columns, writing a text into a window) that the tree browser shares.
//
// Curses stays behind this header: only a forward declaration of its window
// type appears here.
#pragma once

#include "containers/containers.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct _win_st WINDOW;  // same declaration as curses' own

// How the choosers use standard output (the run's stdout_mode, the flags of
// chooseStdout and the toStdout of chooseMatch and stack_show).  The values
// cross module boundaries as plain ints and are fixed; 0 is the screen.
constexpr int STDOUT_LIST = 0x01;   // the numbered list instead of the screen
constexpr int STDOUT_PATHS = 0x02;  // the bare paths only, nothing chosen
constexpr bool stdoutPathsOnly(int mode) { return (mode & STDOUT_PATHS) != 0; }

// plain.cpp

// Numbered list on stdout.  Exactly one of list and stack is given.
// List: sorted in place; STDOUT_PATHS in flags prints the bare paths and
// returns -1; otherwise lists "N  path", the title and the prompt, and
// returns the typed number unvalidated (anything outside 1..size is no
// choice).
// Stack: listed oldest first with " *" at current; returns the chosen slot
// (also made current) or -1 (bad stack, STDOUT_PATHS, or no valid answer).
int chooseStdout(Nameset* list, KoxStack* stack, int perfect, int flags);

// In-place sort in UTF-16 code-unit order; a path that cannot be converted
// (longer than KOX_MAXPATH units) compares by bytes.  Not stable.
void sortNameset(Nameset* n);
// Same on the slots left..right inclusive; nothing when left >= right.
void sortNamesetRange(Nameset* n, int left, int right);

// One answer line from stdin (at most 31 characters used, the rest of the
// line discarded) read as a leading decimal number.  Enter alone, no digits,
// end of input or a read error give 0, which every caller takes as no choice.
int read_choice();

// curses.cpp

// Entry of the run flow for several matches: the full-screen list unless
// toStdout is non-zero or the screen cannot be opened, then the plain list
// with toStdout as its flags.  The list is sorted in place.  Result: 1-based
// position in the list; anything outside 1..size means nothing was chosen.
int chooseMatch(Nameset* list, int perfect, int numbers, int toStdout);

// Full-screen list of a Nameset (sorted in place) or of the stack; exactly
// one is given.  List: 1-based position chosen, -1 on abort.  Stack: slot
// chosen (made current) or -1; an absent, empty or oversized stack gives -1
// before the screen is touched.  -2 when the terminal or a window cannot be
// set up: the reason is on stderr and the caller falls back to chooseStdout.
int chooseCurses(Nameset* list, KoxStack* stack, int perfect, int numbers);

// The one way the full-screen views open the terminal: a curses screen on
// stdout/stdin (on the controlling terminal, /dev/tty, when stdout is not a
// terminal) under a UTF-8 character type, with keypad, raw mode (control
// keys reach the key tables), no echo and a short Esc delay.  False, with
// nothing left open, when the terminal type is unknown, cannot address the
// cursor, there is no terminal, or a screen is open already.
bool openCursesScreen();
// Ends and releases that screen and restores the character type.
void closeCursesScreen();

// Width of a UTF-8 text in terminal columns by the caller's rule
// (kox_wcswidthAs of its UTF-16 form); its byte length when it cannot be
// converted or holds a control character.  t must not be null (assertion).
unsigned textColumns(const char* t, KoxWidths widths);

// Writes t at (row, col) of w as wide characters (current locale); as bytes
// when the conversion fails.
void putTextAt(WINDOW* w, int row, int col, const char* t);

// Widest entry in columns by the rule given, at least 32.  A null argument
// reports "internal error in maxLength(), list == NULL" (resp.
// maxLengthStack(), s == NULL) and gives 32.
int maxLength(const Nameset* list, KoxWidths widths);
int maxLengthStack(const KoxStack* s, KoxWidths widths);

// chooser.cpp -- the full-screen list's state and key rules.  Nothing here
// draws or needs a screen (keys are curses' key codes), so paging, labels,
// typed numbers and the filter can be checked without a terminal; drawing
// only reads this state.

// The words typed after "/" narrow the list to the entries whose text holds
// every word, in any order, case and diacritics ignored (appendFilterForm).
// Display indices of the narrowed list lead through `shown` to indices of
// the whole list, which is what a choice returns.
struct ChooserFilter {
    std::vector<const char*> texts;  // every entry, whole-list display order
    std::u16string folded;           // their filter forms back to back, made at the first "/"
    std::vector<uint32_t> starts;    // entry i is folded[starts[i], starts[i + 1]); empty until made
    std::vector<int> shown;          // whole-list indices of the entries shown, while narrowed
    std::string typed;               // the filter line: complete characters only
    std::string pending;             // the first bytes of a character still being typed
    bool editing = false;            // the filter line takes the keys
    bool narrowed = false;           // `shown` is in effect
};

struct ChooserState {
    int height = 0;                        // rows of the entry window (LINES - 3)
    int cols = 0;                          // screen width (COLS)
    int pageSize = 0;                      // entries per page: height, cut to 22 (letters) / 99 (numbers)
    int count = 0;                         // number of entries
    int top = 0;                           // display index of the first entry shown
    int bottom = -1;                       // display index of the last entry shown
    int offset = 0;                        // row of entry top; the shown entries end on the last row
    int hscroll = 0;                       // characters scrolled off the left
    int maxlen = 32;                       // widest entry in columns; the limit of hscroll
    KoxWidths widths = KoxWidths::Normal;  // the column rule of the entries and lines
    int stackOffset = 0;                   // stack only: slot at display index 0
    char digits[3] = {};                   // digits typed so far (at most two)
    int perfect = 0;
    int numbers = 0;
    ChooserFilter filter;
};

// What the key loop does after a key.
enum class ChooserAction { Continue, Chosen, Abort, Resize, Help };

struct ChooserResult {
    ChooserAction action;
    int value;  // Chosen: 1-based index in the whole list; else 0
};

// The entries, in display order: count becomes their number and any filter
// is gone.  Without entries the list still pages and labels, but "/" does
// nothing.
void chooserSetEntries(ChooserState* s, std::vector<const char*> texts);
// Whole-list index (0-based) of the entry at a display index of the list shown.
int chooserEntry(const ChooserState* s, int displayIndex);
// Number of entries in the whole list (M of "N of M").
int chooserTotal(const ChooserState* s);
// Whether the status shows "N of M": the filter line is open or narrows.
bool chooserFilterShown(const ChooserState* s);
// height, pageSize (and cols) for a screen of lines x cols.
void chooserSetSize(ChooserState* s, int lines, int cols);
// bottom = count - 1, then top and offset from it.
void chooserResetPosition(ChooserState* s);
// top and offset from bottom: pages are counted from the end of the list.
void chooserPlaceFromBottom(ChooserState* s);
void chooserPageUp(ChooserState* s);
void chooserPageDown(ChooserState* s);
// The position a redraw uses: setup keeps a valid bottom and recomputes the
// rest; otherwise the position stands while it is valid.  A list that fits
// on one page is always shown whole.
void chooserSettle(ChooserState* s, bool setup);
// " Page %d/%d " numbers.
int chooserPage(const ChooserState* s);
int chooserPages(const ChooserState* s);
// Whether the digits typed so far form a complete number on this page.
bool chooserNumberComplete(const ChooserState* s);
// Applies one key (curses key code) to the state.  A label (letter, or a
// complete number) that names no entry on the page shown does nothing; a
// complete number clears the digits either way.  Esc and CTRL-C abort,
// Enter ends with the typed digits or aborts when there are none; "/" opens
// the filter line.  On the filter line printable characters (bytes of UTF-8
// from curses, a character taken once complete) narrow the list at once
// and Backspace widens it; Enter leaves the line with the narrowed list
// shown (the one entry left is chosen), Esc leaves it with the whole list
// back; CTRL-C aborts, and the arrows, page and resize keys work as in the
// list.  A character that would command the terminal is never taken.
ChooserResult chooserKey(ChooserState* s, int key);
