// The curses library as the drawing code (display, tree) reaches it.  Include
// this instead of <curses.h> and <term.h>.
//
// A jump draws nothing, and loading ncursesw and its terminal library costs
// every run a share of its start-up, so a dynamically linked kox loads them
// on the first screen (cursesLoad) rather than at start.  Then each curses
// function and variable named below goes through the table that load fills;
// curses' own macros (mvwaddch, refresh, ACS_HLINE ...) expand to these
// names and so go through it too.  A statically linked kox calls curses
// directly and cursesLoad only says yes.
#pragma once

#include <curses.h>
#include <term.h>
// term.h defines macros with short names (lines, columns, tab ...) that
// collide with ordinary identifiers; nothing here reads the capabilities
// through them.
#undef lines
#undef columns
#undef tab
#undef bell
#undef newline

// Every curses function the drawing code calls, and the variables it reads.
// clang-format off
#define KOX_CURSES_FUNCTIONS(X)                                                                \
    X(clearok) X(del_curterm) X(delscreen) X(delwin) X(doupdate) X(endwin) X(erase)           \
    X(has_colors) X(init_pair) X(intrflush) X(keypad) X(newterm) X(newwin) X(noecho) X(nonl)  \
    X(raw) X(refresh) X(resize_term) X(scrollok) X(set_escdelay) X(set_term) X(setupterm)     \
    X(start_color) X(tigetstr) X(waddch) X(waddnstr) X(waddnwstr) X(wattr_off) X(wattr_on)    \
    X(wattrset) X(wbkgd) X(werase) X(wget_wch) X(wgetch) X(wmove) X(wnoutrefresh) X(wrefresh) \
    X(wtouchln)
// clang-format on
#define KOX_CURSES_VARIABLES(X) X(LINES) X(COLS) X(stdscr) X(curscr) X(cur_term) X(acs_map)

// True when curses can be called: loaded now or before, or linked in.  On
// failure the reason has been written to stderr.
bool cursesLoad();

#if KOX_LAZY_CURSES
struct KoxCursesTable {
#define KOX_CURSES_POINTER(name) decltype(&::name) name;
    KOX_CURSES_FUNCTIONS(KOX_CURSES_POINTER)
    KOX_CURSES_VARIABLES(KOX_CURSES_POINTER)
#undef KOX_CURSES_POINTER
};
extern KoxCursesTable koxCurses;

// Fills t with find(name) (a void*) for each entry; false at the first
// name find does not know.
template <class Find>
bool koxCursesFill(KoxCursesTable& t, Find find) {
#define KOX_CURSES_SET(name)                      \
    if (void* p = find(#name)) {                  \
        static_assert(sizeof t.name == sizeof p); \
        __builtin_memcpy(&t.name, &p, sizeof p);  \
    } else {                                      \
        return false;                             \
    }
    KOX_CURSES_FUNCTIONS(KOX_CURSES_SET)
    KOX_CURSES_VARIABLES(KOX_CURSES_SET)
#undef KOX_CURSES_SET
    return true;
}

// From here on each name is the table's entry: a call `wmove(w, y, x)`
// becomes `(*koxCurses.wmove)(w, y, x)`, a read of `LINES` the library's own
// variable.  The names that curses also defines as macros lose those first.
#undef erase
#undef refresh
#undef wattrset
#undef wattr_on
#undef wattr_off
#undef wbkgd
#undef wgetch
#undef wmove
#undef waddch
#undef waddnstr
#undef waddnwstr
#undef werase
#undef wrefresh
#undef wnoutrefresh
#undef clearok
#undef keypad
#define clearok (*koxCurses.clearok)
#define del_curterm (*koxCurses.del_curterm)
#define delscreen (*koxCurses.delscreen)
#define delwin (*koxCurses.delwin)
#define doupdate (*koxCurses.doupdate)
#define endwin (*koxCurses.endwin)
#define erase (*koxCurses.erase)
#define has_colors (*koxCurses.has_colors)
#define init_pair (*koxCurses.init_pair)
#define intrflush (*koxCurses.intrflush)
#define keypad (*koxCurses.keypad)
#define newterm (*koxCurses.newterm)
#define newwin (*koxCurses.newwin)
#define noecho (*koxCurses.noecho)
#define nonl (*koxCurses.nonl)
#define raw (*koxCurses.raw)
#define refresh (*koxCurses.refresh)
#define resize_term (*koxCurses.resize_term)
#define scrollok (*koxCurses.scrollok)
#define set_escdelay (*koxCurses.set_escdelay)
#define set_term (*koxCurses.set_term)
#define setupterm (*koxCurses.setupterm)
#define start_color (*koxCurses.start_color)
#define tigetstr (*koxCurses.tigetstr)
#define waddch (*koxCurses.waddch)
#define waddnstr (*koxCurses.waddnstr)
#define waddnwstr (*koxCurses.waddnwstr)
#define wattr_off (*koxCurses.wattr_off)
#define wattr_on (*koxCurses.wattr_on)
#define wattrset (*koxCurses.wattrset)
#define wbkgd (*koxCurses.wbkgd)
#define werase (*koxCurses.werase)
#define wget_wch (*koxCurses.wget_wch)
#define wgetch (*koxCurses.wgetch)
#define wmove (*koxCurses.wmove)
#define wnoutrefresh (*koxCurses.wnoutrefresh)
#define wrefresh (*koxCurses.wrefresh)
#define wtouchln (*koxCurses.wtouchln)
#define LINES (*koxCurses.LINES)
#define COLS (*koxCurses.COLS)
#define stdscr (*koxCurses.stdscr)
#define curscr (*koxCurses.curscr)
#define cur_term (*koxCurses.cur_term)
#define acs_map (*koxCurses.acs_map)
#endif
