// The full-screen list: its screen and windows, drawing from ChooserState,
// the help page, resizing, and the width and text primitives that the tree
// browser shares.  The rules of paging and labels live in chooser.cpp.
#include "display/display.h"
#include "platform/platform.h"

#include <cassert>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>
// Last: the curses names are macros from here on.
#include "display/screenlib.h"

namespace {

constexpr int kMinWidth = 32;

// A curses screen for the time of one choice.
class Screen {
  public:
    Screen() : ok_(openCursesScreen()) {}
    ~Screen() {
        if (ok_) closeCursesScreen();
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

struct WindowDeleter {
    void operator()(WINDOW* w) const { delwin(w); }
};
using Window = std::unique_ptr<WINDOW, WindowDeleter>;

struct ChooserWindows {
    Window scroll;  // the entries
    Window input;   // status, title, prompt
};

enum class WindowsMade { Both, NoScroll, NoInput };

WindowsMade makeWindows(ChooserWindows* w, int height) {
    w->input.reset();
    w->scroll.reset(newwin(height, COLS, 0, 0));
    if (!w->scroll) return WindowsMade::NoScroll;
    scrollok(w->scroll.get(), TRUE);
    w->input.reset(newwin(3, COLS, height, 0));
    if (!w->input) {
        w->scroll.reset();
        return WindowsMade::NoInput;
    }
    scrollok(w->input.get(), TRUE);
    return WindowsMade::Both;
}

// What one call shows: a sorted match list or the stack ring.
struct Entries {
    Nameset* list;
    KoxStack* stack;
};

int entryX0(const ChooserState& s) { return s.numbers ? 3 : 2; }

bool isLowSurrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool isHighSurrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isControl(uint16_t u) { return u == '\t' || u == '\n' || kox_isTerminalControl(u); }

void putWide(WINDOW* w, wchar_t c) {
    wchar_t one[2] = {c, 0};
    waddnwstr(w, one, 1);
}

// A byte of a text that cannot be decoded: ASCII and Latin-1 letters as
// themselves, anything that would steer the terminal as '?'.
void putByte(WINDOW* w, unsigned char b) {
    bool shown = (b >= 0x20 && b < 0x7F) || b >= 0xA0;
    putWide(w, shown ? static_cast<wchar_t>(b) : L'?');
}

// Draws text from column x0 of row, scrolled by hscroll characters and
// clipped so that the last two columns stay free.  Returns the column after
// the drawn text.
int drawTextAt(WINDOW* w, const ChooserState& s, int row, int x0, int hscroll, const char* t) {
    wmove(w, row, x0);
    if (!t) return x0;
    int limit = s.cols - 1;
    static uint16_t units[KOX_MAXPATH];
    int n = utf8ToUtf16(units, t, KOX_MAXPATH);
    if (n < 0) {
        int len = static_cast<int>(strlen(t));
        int x = x0;
        if (hscroll >= len) return x;
        for (int i = hscroll; i < len && x < limit; i++, x++) putByte(w, static_cast<unsigned char>(t[i]));
        return x;
    }
    int start = 0;
    if (hscroll > 0) {
        int counted = 0;
        while (start < n && counted < hscroll)
            if (kox_wcwidthAs(units[start++], s.widths) != 0) counted++;
    }
    if (start < n && isLowSurrogate(units[start])) units[start] = ' ';
    while (start < n && kox_wcwidthAs(units[start], s.widths) == 0) start++;

    int x = x0;
    for (int i = start; i < n; i++) {
        uint16_t u = units[i];
        if (isHighSurrogate(u) && i + 1 < n && isLowSurrogate(units[i + 1])) {
            // wchar_t holds the whole character here: write both halves at once.
            if (x + 2 >= limit) break;
            putWide(w, static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
            x += 2;
            i++;
            continue;
        }
        // Control characters would move the cursor or expand to several
        // cells; they are shown as one '?'.
        int cw = isControl(u) ? 1 : kox_wcwidthAs(u, s.widths);
        if (cw < 0) cw = 1;
        if (x + cw >= limit) break;
        if (isControl(u))
            putWide(w, L'?');
        else if (isHighSurrogate(u) || isLowSurrogate(u))
            putWide(w, static_cast<wchar_t>(0xFFFD));
        else
            putWide(w, static_cast<wchar_t>(u));
        x += cw;
    }
    return x;
}

int drawText(WINDOW* w, const ChooserState& s, int row, const char* t) {
    return drawTextAt(w, s, row, entryX0(s), s.hscroll, t);
}

void drawLabel(WINDOW* w, const ChooserState& s, int row, int k) {
    char label[16];
    if (s.numbers)
        snprintf(label, sizeof label, "%2d ", k + 1);
    else
        snprintf(label, sizeof label, "%c ", 'a' + k);
    mvwaddstr(w, row, 0, label);
}

void drawListPage(WINDOW* w, const ChooserState& s, const Nameset* list) {
    for (int k = 0; k <= s.bottom - s.top; k++) {
        int row = s.offset + k;
        drawLabel(w, s, row, s.pageSize > 0 ? k % s.pageSize : k);
        int entry = chooserEntry(&s, s.top + k);
        drawText(w, s, row, elementAtNamesetArray(static_cast<uint64_t>(entry), list));
    }
}

void drawStackPage(WINDOW* w, const ChooserState& s, const KoxStack* stack) {
    const int total = chooserTotal(&s);
    for (int k = 0; k <= s.bottom - s.top; k++) {
        int row = s.offset + k;
        int slot = (s.stackOffset + chooserEntry(&s, s.top + k)) % total;
        drawLabel(w, s, row, s.pageSize > 0 ? k % s.pageSize : k);
        int x = drawText(w, s, row, elementAtKoxStackDir(static_cast<uint64_t>(slot), stack));
        if (slot == stack->current && x + 2 < s.cols - 1) mvwaddstr(w, row, x, " *");
    }
}

// The filter line: its prompt, then as much of the end of the typed words
// as fits, drawn as the entries are (nothing in it reaches the terminal as
// a command).  The cursor stays after the words.
void drawFilterLine(WINDOW* w, const ChooserState& s) {
    const char* prompt = _("Narrow to words (<Enter> keep, <Esc> whole list): ");
    putTextAt(w, 2, 0, prompt);
    int px = static_cast<int>(textColumns(prompt, s.widths));
    const std::string& typed = s.filter.typed;
    // Characters dropped from the front until the rest ends before the
    // last two columns.
    int room = s.cols - 2 - px;
    const char* t = typed.c_str();
    while (*t != '\0' && static_cast<int>(textColumns(t, s.widths)) > room) {
        do t++;
        while ((static_cast<unsigned char>(*t) & 0xC0) == 0x80);
    }
    int x = room > 0 ? drawTextAt(w, s, 2, px, 0, t) : px;
    wmove(w, 2, x < s.cols ? x : s.cols - 1);
}

// Draws the state as it stands; the position has been settled before.
void drawChooser(const ChooserState& s, const ChooserWindows& win, const Entries& e) {
    WINDOW* sw = win.scroll.get();
    WINDOW* iw = win.input.get();
    werase(sw);
    werase(iw);
    if (e.list)
        drawListPage(sw, s, e.list);
    else
        drawStackPage(sw, s, e.stack);

    char line[KOX_MAXPATH];
    if (e.list) {
        snprintf(line, sizeof line,
                 s.perfect ? _("Perfect match for %d directories.") : _("Wild match for %d directories."),
                 chooserTotal(&s));
        putTextAt(iw, 1, 0, line);
    }
    int used = 0;
    if (chooserFilterShown(&s)) {
        line[0] = ' ';
        used = 1 + snprintf(line + 1, sizeof line - 2, _("%d of %d"), s.count, chooserTotal(&s));
        if (used >= static_cast<int>(sizeof line) - 1) used = static_cast<int>(sizeof line) - 2;
        line[used++] = ' ';
    }
    snprintf(line + used, sizeof line - static_cast<size_t>(used), _(" w=up x=down ?=help  Page %d/%d "),
             chooserPage(&s), chooserPages(&s));
    int x = s.cols - static_cast<int>(textColumns(line, s.widths));
    putTextAt(iw, 0, x < 0 ? 0 : x, line);

    if (s.filter.editing) {
        drawFilterLine(iw, s);
    } else {
        const char* prompt = _("Please choose one (<Enter> to abort): ");
        putTextAt(iw, 2, 0, prompt);
        int px = static_cast<int>(textColumns(prompt, s.widths));
        mvwaddstr(iw, 2, px, s.digits);
        wmove(iw, 2, px + static_cast<int>(textColumns(s.digits, s.widths)));
    }
    wrefresh(sw);
    wrefresh(iw);
}

// Shows the help page until a key comes; returns that key.
int showChooserHelp(WINDOW* w, int height) {
    // clang-format off
    static const char* const kHelp[] = {
        N_("w or <Up>         page up"),
        N_("x or z or <Down>  page down"),
        N_(", or <Left>       scroll 1 left"),
        N_(". or <Right>      scroll 1 right"),
        N_("< or [            scroll 10 left"),
        N_("> or ]            scroll 10 right"),
        N_("CTRL-a or <HOME>  scroll to beginning"),
        N_("CTRL-e or <END>   scroll to end"),
        N_("CTRL-l or F5      redraw screen"),
        N_("CTRL-c or <Esc>   abort"),
        N_("<Enter>           abort"),
        N_("/                 narrow to entries holding typed words"),
    };
    // clang-format on
    werase(w);
    if (height > 16) {
        int row = 0;
        for (const char* line : kHelp) putTextAt(w, row++, 0, _(line));
        putTextAt(w, row + 1, 0, _("Press any key."));
    } else {
        putTextAt(w, 0, 0, _("Screenheight must be > 20 for help."));
    }
    wrefresh(w);
    return wgetch(stdscr);
}

// The terminal has a new size (curses has already taken it on KEY_RESIZE)
// or wants a full repaint.  A screen too small for the entries keeps no
// windows until it grows again.
void resizeChooser(ChooserState* s, ChooserWindows* win, const Entries& e) {
    win->scroll.reset();
    win->input.reset();
    chooserSetSize(s, LINES, COLS);
    clearok(curscr, TRUE);
    erase();
    refresh();
    if (s->height < 1 || makeWindows(win, s->height) != WindowsMade::Both) return;
    chooserSettle(s, true);
    drawChooser(*s, *win, e);
}

// Runs one choice on its own screen.  Returns the 1-based display index
// chosen, -1 for none, or -2 with *failure naming what could not be set up;
// the screen is gone by the time the caller prints that.
int runChooser(ChooserState* s, const Entries& e, const char** failure) {
    Screen screen;
    if (!screen.ok()) {
        *failure = N_("Error opening terminal, falling back to stdout interface.\n");
        return -2;
    }
    if (LINES <= 3) {
        *failure = N_("screen height must be larger than 3 lines.\n");
        return -2;
    }
    chooserSetSize(s, LINES, COLS);
    s->maxlen = e.list ? maxLength(e.list, s->widths) : maxLengthStack(e.stack, s->widths);
    refresh();
    ChooserWindows win;
    switch (makeWindows(&win, s->height)) {
        case WindowsMade::NoScroll:
            *failure = N_("error creating scroll window.\n");
            return -2;
        case WindowsMade::NoInput:
            *failure = N_("error creating input window.\n");
            return -2;
        case WindowsMade::Both:
            break;
    }
    chooserSettle(s, true);
    drawChooser(*s, win, e);

    for (;;) {
        int key = wgetch(stdscr);
        // No more input (closed or failing terminal): nothing can be chosen.
        if (key == ERR) return -1;
        ChooserResult r = chooserKey(s, key);
        switch (r.action) {
            case ChooserAction::Abort:
                return -1;
            case ChooserAction::Resize:
                resizeChooser(s, &win, e);
                continue;
            default:
                break;
        }
        // Until the terminal is large enough again nothing is shown, and
        // keys must not act on entries the user cannot see.
        if (!win.scroll || !win.input) continue;
        if (r.action == ChooserAction::Chosen) return r.value;
        // A resize while the help page waits must still be taken.
        if (r.action == ChooserAction::Help && showChooserHelp(win.scroll.get(), s->height) == KEY_RESIZE) {
            resizeChooser(s, &win, e);
            continue;
        }
        chooserSettle(s, false);
        drawChooser(*s, win, e);
    }
}

}  // namespace

int chooseCurses(Nameset* list, KoxStack* stack, int perfect, int numbers) {
    ChooserState s;
    s.perfect = perfect;
    s.numbers = numbers;
    std::vector<const char*> texts;
    if (list) {
        sortNameset(list);
        texts.assign(list->array, list->array + list->size);
    } else {
        if (!stack || stack->size == 0 || stack->maxsize <= 0 ||
            stack->size > static_cast<uint64_t>(stack->maxsize))
            return -1;
        const int size = static_cast<int>(stack->size);
        if (size >= stack->maxsize) s.stackOffset = stack->lastadded + 1;
        if (stack->lastadded >= stack->maxsize || s.stackOffset < 0) s.stackOffset = 0;
        for (int i = 0; i < size; i++)
            texts.push_back(elementAtKoxStackDir(static_cast<uint64_t>((s.stackOffset + i) % size), stack));
    }
    chooserSetEntries(&s, std::move(texts));
    const char* failure = nullptr;
    int value;
    value = runChooser(&s, Entries{list, stack}, &failure);
    if (value == -2) {
        print_error("%s", _(failure));
        return -2;
    }
    printf("\n");
    if (list) return value;
    const int total = chooserTotal(&s);
    if (value < 1 || value > total) return -1;
    int slot = (value + s.stackOffset - 1) % total;
    stack->current = slot;
    return slot;
}

int chooseMatch(Nameset* list, int perfect, int numbers, int toStdout) {
    if (toStdout == 0) {
        int r = chooseCurses(list, nullptr, perfect, numbers);
        if (r != -2) return r;
    }
    return chooseStdout(list, nullptr, perfect, toStdout);
}

unsigned textColumns(const char* t, KoxWidths widths) {
    assert(t != nullptr && "display: textColumns of a null text");
    // ASCII comes to its byte count by either rule below: printable bytes
    // take one column each, and a control byte sends the whole text to the
    // byte count, as does a text too long for the buffer.
    const char* p = t;
    while (*p != '\0' && static_cast<unsigned char>(*p) < 0x80) p++;
    if (*p == '\0') return static_cast<unsigned>(p - t);
    static uint16_t units[KOX_MAXPATH];
    int n = utf8ToUtf16(units, t, KOX_MAXPATH);
    if (n >= 0) {
        int width = kox_wcswidthAs(units, static_cast<size_t>(n), widths);
        if (width >= 0) return static_cast<unsigned>(width);
    }
    return static_cast<unsigned>(strlen(t));
}

void putTextAt(WINDOW* w, int row, int col, const char* t) {
    if (!w || !t) return;
    static wchar_t wide[KOX_MAXPATH];
    size_t n = mbstowcs(wide, t, KOX_MAXPATH);
    if (n == static_cast<size_t>(-1)) {
        mvwaddstr(w, row, col, t);
        return;
    }
    if (n >= static_cast<size_t>(KOX_MAXPATH)) wide[KOX_MAXPATH - 1] = L'\0';
    mvwaddwstr(w, row, col, wide);
}

namespace {

// The columns of the widest entry, at least kMinWidth.
int widestEntry(const text* entries, uint64_t size, KoxWidths widths) {
    int widest = kMinWidth;
    for (uint64_t i = 0; i < size; i++) {
        const char* t = entries[i];
        if (!t) continue;
        const int width = static_cast<int>(textColumns(t, widths));  // not "columns": term.h defines it
        if (width > widest) widest = width;
    }
    return widest;
}

}  // namespace

int maxLength(const Nameset* list, KoxWidths widths) {
    if (!list) {
        print_error("%s", _("internal error in maxLength(), list == NULL\n"));
        return kMinWidth;
    }
    return widestEntry(list->array, list->size, widths);
}

int maxLengthStack(const KoxStack* s, KoxWidths widths) {
    if (!s) {
        print_error("%s", _("internal error in maxLengthStack(), s == NULL\n"));
        return kMinWidth;
    }
    return widestEntry(s->dir, s->size, widths);
}

namespace {

SCREEN* openScreen = nullptr;
FILE* openTerminal = nullptr;  // the screen's /dev/tty, when stdout is not the terminal
std::string savedCharacterType;

// Curses can only draw where it can move the cursor; "dumb" and the like
// get the plain list instead of a garbled screen.
bool terminalCanAddressCursor(FILE* out) {
    int err = 0;
    // Asking the terminal database first also keeps newterm from holding
    // memory of its own for an unknown type.
    if (setupterm(nullptr, fileno(out), &err) != OK) return false;
    const char* cup = tigetstr(const_cast<char*>("cup"));
    const bool ok = cup != nullptr && cup != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    return ok;
}

}  // namespace

bool openCursesScreen() {
    if (openScreen != nullptr) return false;
    fflush(stdout);
    // Standard output may be a pipe or a file ("x=$(kox src)", "kox src |
    // less"): the screen goes to the terminal itself, keys come from there
    // too, and stdout keeps only the plain text of the run.  With no
    // terminal at all there is no screen.
    FILE* out = stdout;
    FILE* in = stdin;
    if (!kox_isatty(stdout)) {
        openTerminal = kox_openTerminal();
        if (openTerminal == nullptr) return false;
        out = openTerminal;
        in = openTerminal;
    }
    if (!cursesLoad() || !terminalCanAddressCursor(out)) {
        kox_closeTerminal(openTerminal);
        openTerminal = nullptr;
        return false;
    }
    // ncursesw reads and writes wide characters only under a UTF-8
    // character type; the rest of the run keeps the byte-wise "C" rules.
    const char* old = setlocale(LC_CTYPE, nullptr);
    savedCharacterType = old ? old : "C";
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
        if (setlocale(LC_CTYPE, name)) break;
    openScreen = newterm(nullptr, out, in);
    if (openScreen == nullptr) {
        setlocale(LC_CTYPE, savedCharacterType.c_str());
        kox_closeTerminal(openTerminal);
        openTerminal = nullptr;
        return false;
    }
    set_term(openScreen);
    keypad(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    // Raw rather than cbreak: CTRL-C, CTRL-Q, CTRL-V, CTRL-O and the others
    // are keys of the tables and must not be taken by the terminal driver.
    raw();
    noecho();
    nonl();
    scrollok(stdscr, TRUE);
    // Esc is a key here; waiting a whole second to tell it from a key
    // sequence would make it feel dead.
    if (!getenv("ESCDELAY")) set_escdelay(100);
    return true;
}

void closeCursesScreen() {
    if (openScreen == nullptr) return;
    endwin();
    delscreen(openScreen);
    openScreen = nullptr;
    kox_closeTerminal(openTerminal);
    openTerminal = nullptr;
    setlocale(LC_CTYPE, savedCharacterType.c_str());
}
