// State and key rules of the full-screen list, without any drawing: paging,
// the status numbers, labels, the rule for when a typed number is complete,
// and the filter line.  curses.cpp draws what this leaves in ChooserState.
#include "display/display.h"

#include <curses.h>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "match/match.h"
#include "platform/platform.h"

namespace {

constexpr int kLetterPage = 22;  // "a" to "v"; w, x and z are page keys
constexpr int kNumberPage = 99;  // two-digit labels

ChooserResult cont() { return {ChooserAction::Continue, 0}; }

// Chooses the entry with 1-based label n on the page shown.  A label past
// the last entry shown names nothing the user can see, so it does nothing.
ChooserResult chooseLabel(const ChooserState* s, int n) {
    if (n < 1 || n > s->bottom - s->top + 1) return cont();
    return {ChooserAction::Chosen, chooserEntry(s, s->top + n - 1) + 1};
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

// -- the filter

void makeFilterForms(ChooserFilter* f) {
    if (!f->starts.empty()) return;
    f->starts.reserve(f->texts.size() + 1);
    size_t bytes = 0;
    for (const char* t : f->texts) bytes += strlen(t);
    f->folded.reserve(bytes);  // about one unit a byte
    for (const char* t : f->texts) {
        f->starts.push_back(static_cast<uint32_t>(f->folded.size()));
        appendFilterForm(t, &f->folded);
    }
    f->starts.push_back(static_cast<uint32_t>(f->folded.size()));
}

std::u16string_view filterForm(const ChooserFilter& f, int entry) {
    return std::u16string_view(f.folded).substr(f.starts[entry], f.starts[entry + 1] - f.starts[entry]);
}

// The typed words, each in filter form; blanks separate them.
std::vector<std::u16string> filterWords(const std::string& typed) {
    std::vector<std::u16string> words;
    size_t i = 0;
    while (i < typed.size()) {
        while (i < typed.size() && typed[i] == ' ') i++;
        size_t end = typed.find(' ', i);
        if (end == std::string::npos) end = typed.size();
        if (end > i) {
            std::u16string word;
            appendFilterForm(typed.substr(i, end - i).c_str(), &word);
            if (!word.empty()) words.push_back(std::move(word));
        }
        i = end;
    }
    return words;
}

bool holdsEvery(std::u16string_view form, const std::vector<std::u16string>& words) {
    for (const std::u16string& w : words)
        if (form.find(w) == std::u16string_view::npos) return false;
    return true;
}

// Narrows to the entries that hold every typed word.  When the line only
// grew, each new word holds an old one, so only the entries shown can
// still match; else the whole list is searched again.
void applyFilter(ChooserState* s, bool grew) {
    ChooserFilter* f = &s->filter;
    std::vector<std::u16string> words = filterWords(f->typed);
    const int total = chooserTotal(s);
    std::vector<int> shown;
    if (grew && f->narrowed) {
        for (int e : f->shown)
            if (holdsEvery(filterForm(*f, e), words)) shown.push_back(e);
    } else {
        for (int e = 0; e < total; e++)
            if (holdsEvery(filterForm(*f, e), words)) shown.push_back(e);
    }
    f->shown = std::move(shown);
    f->narrowed = true;
    s->count = static_cast<int>(f->shown.size());
    s->digits[0] = '\0';
    chooserResetPosition(s);
}

void clearFilter(ChooserState* s) {
    ChooserFilter* f = &s->filter;
    f->typed.clear();
    f->pending.clear();
    f->shown.clear();
    f->narrowed = false;
    f->editing = false;
    s->count = chooserTotal(s);
    chooserResetPosition(s);
}

ChooserResult openFilter(ChooserState* s) {
    ChooserFilter* f = &s->filter;
    if (f->texts.empty()) return cont();
    makeFilterForms(f);
    f->editing = true;
    s->digits[0] = '\0';
    if (!f->narrowed) applyFilter(s, false);  // "N of M" from the first frame
    return cont();
}

ChooserResult filterEnter(ChooserState* s) {
    if (s->filter.typed.find_first_not_of(' ') == std::string::npos) {
        clearFilter(s);  // no words: nothing narrows
        return cont();
    }
    s->filter.editing = false;
    s->filter.pending.clear();
    if (s->count == 1) return {ChooserAction::Chosen, chooserEntry(s, 0) + 1};
    return cont();
}

ChooserResult filterEsc(ChooserState* s) {
    clearFilter(s);
    return cont();
}

ChooserResult filterBackspace(ChooserState* s) {
    ChooserFilter* f = &s->filter;
    if (!f->pending.empty()) {
        f->pending.clear();
        return cont();
    }
    if (f->typed.empty()) return cont();
    size_t n = f->typed.size() - 1;
    while (n > 0 && (static_cast<unsigned char>(f->typed[n]) & 0xC0) == 0x80) n--;
    f->typed.resize(n);
    applyFilter(s, false);
    return cont();
}

// Bytes a UTF-8 character needs after this lead byte, or -1 for a byte
// that cannot start one.
int followers(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return -1;
}

// The code point of a complete sequence, or -1 when it is overlong, a
// surrogate or beyond U+10FFFF.
long decodeCharacter(std::string_view b) {
    const unsigned char lead = static_cast<unsigned char>(b[0]);
    long cp = b.size() == 2 ? lead & 0x1F : b.size() == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t i = 1; i < b.size(); i++) cp = cp << 6 | (static_cast<unsigned char>(b[i]) & 0x3F);
    static const long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[b.size()] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return -1;
    return cp;
}

// A byte typed on the filter line.  Only characters that the terminal
// shows are taken: a control (C0, DEL, C1, bidirectional) or a broken
// sequence is dropped, so the line can never command the terminal.
ChooserResult filterByte(ChooserState* s, int key) {
    ChooserFilter* f = &s->filter;
    if (key < 0x80) {
        f->pending.clear();
        if (key < 0x20 || key == 0x7F) return cont();
        f->typed.push_back(static_cast<char>(key));
        applyFilter(s, true);
        return cont();
    }
    const unsigned char b = static_cast<unsigned char>(key);
    if (f->pending.empty() || (b & 0xC0) != 0x80) {
        f->pending.clear();
        if (followers(b) < 0) return cont();
        f->pending.push_back(static_cast<char>(b));
        return cont();
    }
    f->pending.push_back(static_cast<char>(b));
    if (static_cast<int>(f->pending.size()) < followers(static_cast<unsigned char>(f->pending[0])) + 1)
        return cont();
    const long cp = decodeCharacter(f->pending);
    if (cp >= 0 && !kox_isTerminalControl(static_cast<uint32_t>(cp))) {
        f->typed += f->pending;
        f->pending.clear();
        applyFilter(s, true);
    }
    f->pending.clear();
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
    {KEY_BACKSPACE, backspace}, {'/', openFilter},
};
// clang-format on

// The filter line's own keys; any other key is a typed byte.
// clang-format off
const KeyBinding kFilterTable[] = {
    {KEY_UP, pageUp},          {KEY_PPAGE, pageUp},       {KEY_DOWN, pageDown},
    {KEY_NPAGE, pageDown},     {KEY_LEFT, scrollLeft1},   {KEY_RIGHT, scrollRight1},
    {KEY_HOME, scrollHome},    {KEY_END, scrollEnd},      {12, resize},
    {KEY_F(5), resize},        {KEY_RESIZE, resize},      {3, abortChoice},
    {27, filterEsc},           {13, filterEnter},         {KEY_ENTER, filterEnter},
    {KEY_F(1), help},          {8, filterBackspace},      {127, filterBackspace},
    {KEY_BACKSPACE, filterBackspace},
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

void chooserSetEntries(ChooserState* s, std::vector<const char*> texts) {
    s->filter = ChooserFilter{};
    s->filter.texts = std::move(texts);
    s->count = static_cast<int>(s->filter.texts.size());
}

int chooserEntry(const ChooserState* s, int displayIndex) {
    const ChooserFilter& f = s->filter;
    if (!f.narrowed) return displayIndex;
    if (displayIndex < 0 || displayIndex >= static_cast<int>(f.shown.size())) return -1;
    return f.shown[displayIndex];
}

int chooserTotal(const ChooserState* s) {
    return s->filter.texts.empty() ? s->count : static_cast<int>(s->filter.texts.size());
}

bool chooserFilterShown(const ChooserState* s) { return s->filter.editing || s->filter.narrowed; }

ChooserResult chooserKey(ChooserState* s, int key) {
    if (s->filter.editing) {
        for (const KeyBinding& b : kFilterTable)
            if (b.key == key) return b.handler(s);
        if (key >= 0 && key <= 0xFF) return filterByte(s, key);
        return cont();
    }
    for (const KeyBinding& b : kKeyTable)
        if (b.key == key) return b.handler(s);
    if (key >= 'a' && key <= 'v') return chooseLabel(s, key - 'a' + 1);
    if (key >= '0' && key <= '9') return typeDigit(s, static_cast<char>(key));
    return cont();
}
