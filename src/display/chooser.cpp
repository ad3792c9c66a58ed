// State and key rules of the full-screen list, without any drawing: paging,
// the status numbers, labels and the rule for when a typed number is
// complete.  curses.cpp draws what this leaves in ChooserState.
#include "display/display.h"

#include <curses.h>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kLetterPage = 22;  // "a" to "v"; w, x and z are page keys
constexpr int kNumberPage = 99;  // two-digit labels

ChooserResult cont() { return {ChooserAction::Continue, 0}; }

// Chooses the entry with 1-based label n on the page shown.  A label past
// the last entry shown names nothing the user can see, so it does nothing.
ChooserResult chooseLabel(const ChooserState* s, int n) {
    if (n < 1 || n > s->bottom - s->top + 1) return cont();
    return {ChooserAction::Chosen, s->top + n};
}

ChooserResult pageUp(ChooserState* s) {
    chooserPageUp(s);
    return cont();
}
ChooserResult pageDown(ChooserState* s) {
    chooserPageDown(s);
    return cont();
}
ChooserResult scrollLeft1(ChooserState* s) {
    if (s->hscroll > 0) s->hscroll--;
    return cont();
}
ChooserResult scrollRight1(ChooserState* s) {
    if (s->hscroll < s->maxlen) s->hscroll++;
    return cont();
}
ChooserResult scrollLeft10(ChooserState* s) {
    s->hscroll = s->hscroll > 10 ? s->hscroll - 10 : 0;
    return cont();
}
ChooserResult scrollRight10(ChooserState* s) {
    s->hscroll = s->hscroll + 10 < s->maxlen ? s->hscroll + 10 : s->maxlen;
    return cont();
}
ChooserResult scrollHome(ChooserState* s) {
    s->hscroll = 0;
    return cont();
}
ChooserResult scrollEnd(ChooserState* s) {
    int h = s->maxlen - s->cols / 2;
    s->hscroll = h > 0 ? h : 0;
    return cont();
}
ChooserResult resize(ChooserState*) { return {ChooserAction::Resize, 0}; }
ChooserResult abortChoice(ChooserState* s) {
    s->digits[0] = '\0';
    return {ChooserAction::Abort, 0};
}
ChooserResult enter(ChooserState* s) {
    if (s->digits[0] == '\0') return {ChooserAction::Abort, 0};
    int n = atoi(s->digits);
    s->digits[0] = '\0';
    return chooseLabel(s, n);
}
ChooserResult help(ChooserState*) { return {ChooserAction::Help, 0}; }
ChooserResult backspace(ChooserState* s) {
    size_t n = strlen(s->digits);
    if (n > 0) s->digits[n - 1] = '\0';
    return cont();
}

struct KeyBinding {
    int key;
    ChooserResult (*handler)(ChooserState*);
};

// clang-format off
const KeyBinding kKeyTable[] = {
    {'w', pageUp},         {KEY_UP, pageUp},          {KEY_PPAGE, pageUp},
    {'x', pageDown},       {'z', pageDown},           {KEY_DOWN, pageDown},
    {KEY_NPAGE, pageDown}, {',', scrollLeft1},        {KEY_LEFT, scrollLeft1},
    {'.', scrollRight1},   {KEY_RIGHT, scrollRight1}, {'<', scrollLeft10},
    {'[', scrollLeft10},   {'>', scrollRight10},      {']', scrollRight10},
    {1, scrollHome},       {KEY_HOME, scrollHome},    {5, scrollEnd},
    {KEY_END, scrollEnd},  {12, resize},              {KEY_F(5), resize},
    {KEY_RESIZE, resize},  {3, abortChoice},          {27, abortChoice},
    {13, enter},           {KEY_ENTER, enter},        {'?', help},
    {KEY_F(1), help},      {8, backspace},            {127, backspace},
    {KEY_BACKSPACE, backspace},
};
// clang-format on

ChooserResult typeDigit(ChooserState* s, char digit) {
    size_t n = strlen(s->digits);
    if (n >= 2) return cont();  // cannot happen: two digits always complete
    s->digits[n] = digit;
    s->digits[n + 1] = '\0';
    if (!chooserNumberComplete(s)) return cont();
    int value = atoi(s->digits);
    s->digits[0] = '\0';
    return chooseLabel(s, value);
}

}  // namespace

void chooserSetSize(ChooserState* s, int lines, int cols) {
    s->cols = cols;
    s->height = lines - 3;
    int limit = s->numbers ? kNumberPage : kLetterPage;
    s->pageSize = s->height < limit ? s->height : limit;
}

void chooserPlaceFromBottom(ChooserState* s) {
    s->top = s->bottom - s->pageSize + 1;
    if (s->top < 0) s->top = 0;
    if (s->bottom >= s->pageSize - 1)
        s->offset = s->height - s->pageSize;
    else
        s->offset = s->height - s->bottom - 1;
}

void chooserResetPosition(ChooserState* s) {
    s->bottom = s->count - 1;
    chooserPlaceFromBottom(s);
}

void chooserPageDown(ChooserState* s) {
    if (s->bottom < s->count - 1) {
        s->top = s->bottom + 1;
        s->bottom += s->pageSize;
        chooserPlaceFromBottom(s);
    }
}

void chooserPageUp(ChooserState* s) {
    if (s->bottom >= s->pageSize) {
        s->bottom -= s->pageSize;
        chooserPlaceFromBottom(s);
    }
}

void chooserSettle(ChooserState* s, bool setup) {
    bool fitsOnePage = s->count <= s->pageSize;
    if (setup) {
        if (s->bottom >= 0 && s->bottom < s->count && !fitsOnePage)
            chooserPlaceFromBottom(s);
        else
            chooserResetPosition(s);
    } else if (s->bottom >= s->count || fitsOnePage) {
        chooserResetPosition(s);
    }
}

int chooserPage(const ChooserState* s) { return s->pageSize > 0 ? s->bottom / s->pageSize + 1 : 1; }

int chooserPages(const ChooserState* s) { return s->pageSize > 0 ? (s->count - 1) / s->pageSize + 1 : 1; }

bool chooserNumberComplete(const ChooserState* s) {
    size_t n = strlen(s->digits);
    if (n == 0) return false;
    int d = s->bottom - s->top;  // entries on the page minus one
    if (d <= 8 || n >= 2) return true;
    int first = s->digits[0] - '0';
    return first >= 2 && d <= 10 * first - 2;
}

ChooserResult chooserKey(ChooserState* s, int key) {
    for (const KeyBinding& b : kKeyTable)
        if (b.key == key) return b.handler(s);
    if (key >= 'a' && key <= 'v') return chooseLabel(s, key - 'a' + 1);
    if (key >= '0' && key <= '9') return typeDigit(s, static_cast<char>(key));
    return cont();
}
