// Paging, labels, the typed-number rule and the filter of the full-screen
// list, checked on the state alone (no terminal).
#include "display/display.h"

#include <curses.h>  // key codes only
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

ChooserState makeState(int count, int lines, int numbers, int cols = 80) {
    ChooserState s;
    s.numbers = numbers;
    s.count = count;
    chooserSetSize(&s, lines, cols);
    chooserSettle(&s, true);
    return s;
}

struct View {
    int top, bottom, offset, page, pages;
};

void expectView(const ChooserState& s, View v, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(s.top, v.top);
    EXPECT_EQ(s.bottom, v.bottom);
    EXPECT_EQ(s.offset, v.offset);
    EXPECT_EQ(chooserPage(&s), v.page);
    EXPECT_EQ(chooserPages(&s), v.pages);
}

struct PagingCase {
    int count, lines, numbers;
    int pageSize;
    View first;     // the view after set-up: the last page
    View previous;  // after one page up
};

// Pages are counted from the end: the last page is full, the first holds
// the rest, and the shown entries always end on the window's last row.
const PagingCase kPaging[] = {
    // The 24-line letter case: entries 10-30 on rows 0-20, then 1-9 on rows 12-20.
    {30, 24, 0, 21, {9, 29, 0, 2, 2}, {0, 8, 12, 1, 2}},
    // Fits on one page: shown whole, bottom-aligned, page keys change nothing.
    {5, 24, 0, 21, {0, 4, 16, 1, 1}, {0, 4, 16, 1, 1}},
    {21, 24, 0, 21, {0, 20, 0, 1, 1}, {0, 20, 0, 1, 1}},
    // One entry more than a page.
    {22, 24, 0, 21, {1, 21, 0, 2, 2}, {0, 0, 20, 1, 2}},
    // Letters stop at "v" (22) on a tall screen; numbers go on.
    {30, 40, 0, 22, {8, 29, 15, 2, 2}, {0, 7, 29, 1, 2}},
    {30, 40, 1, 37, {0, 29, 7, 1, 1}, {0, 29, 7, 1, 1}},
    // Numbers stop at 99.
    {200, 110, 1, 99, {101, 199, 8, 3, 3}, {2, 100, 8, 2, 3}},
    // A one-row window.
    {3, 4, 0, 1, {2, 2, 0, 3, 3}, {1, 1, 0, 2, 3}},
};

TEST(ChooserPaging, FirstViewAndPageUpFromTheEnd) {
    for (const PagingCase& c : kPaging) {
        std::string what = "count " + std::to_string(c.count) + " lines " + std::to_string(c.lines) +
                           (c.numbers ? " numbers" : " letters");
        ChooserState s = makeState(c.count, c.lines, c.numbers);
        EXPECT_EQ(s.height, c.lines - 3) << what;
        EXPECT_EQ(s.pageSize, c.pageSize) << what;
        expectView(s, c.first, what + " first view");
        chooserPageUp(&s);
        chooserSettle(&s, false);
        expectView(s, c.previous, what + " page up");
        chooserPageDown(&s);
        chooserSettle(&s, false);
        expectView(s, c.first, what + " page down again");
        chooserPageDown(&s);  // already on the last page
        chooserSettle(&s, false);
        expectView(s, c.first, what + " page down at the end");
    }
}

// Walking from the last page to the first shows every entry exactly once,
// and every page ends on the last row of the window.
TEST(ChooserPaging, PagesTileTheListAndEndOnTheLastRow) {
    for (int numbers = 0; numbers <= 1; numbers++)
        for (int lines : {4, 5, 13, 24, 25, 26, 50, 120})
            for (int count : {1, 2, 9, 21, 22, 23, 43, 44, 45, 99, 100, 101, 250}) {
                std::string what = "count " + std::to_string(count) + " lines " + std::to_string(lines) +
                                   " numbers " + std::to_string(numbers);
                ChooserState s = makeState(count, lines, numbers);
                std::vector<int> seen(count, 0);
                for (int guard = 0; guard <= count; guard++) {
                    ASSERT_EQ(s.offset + (s.bottom - s.top), s.height - 1) << what;
                    ASSERT_LE(s.bottom - s.top + 1, s.pageSize) << what;
                    for (int i = s.top; i <= s.bottom; i++) seen[i]++;
                    ASSERT_EQ(chooserPage(&s), s.bottom / s.pageSize + 1) << what;
                    if (s.top == 0) break;
                    chooserPageUp(&s);
                    chooserSettle(&s, false);
                }
                for (int i = 0; i < count; i++) EXPECT_EQ(seen[i], 1) << what << " entry " << i;
                EXPECT_EQ(chooserPage(&s), 1) << what;
            }
}

TEST(ChooserPaging, SetupKeepsAValidBottomAndResetsAnInvalidOne) {
    ChooserState s = makeState(30, 24, 0);
    chooserPageUp(&s);           // bottom 8
    chooserSetSize(&s, 14, 80);  // a smaller terminal: pageSize 11
    chooserSettle(&s, true);
    expectView(s, {0, 8, 2, 1, 3}, "kept bottom after shrinking");
    s.bottom = 40;  // past the end
    chooserSettle(&s, true);
    EXPECT_EQ(s.bottom, 29);
    EXPECT_EQ(s.top, 19);
}

struct CompleteCase {
    int onPage;  // entries on the page shown
    const char* digits;
    bool complete;
};

const CompleteCase kComplete[] = {
    {9, "1", true},    // nine entries: one digit suffices
    {10, "1", false},  // 10 is possible
    {10, "2", true},   // no 2x on the page
    {25, "3", true},  {25, "2", false}, {25, "1", false}, {25, "0", false}, {25, "15", true}, {19, "2", true},
    {19, "1", false}, {29, "3", true},  {30, "3", false}, {90, "9", false}, {89, "9", true},  {99, "", false},
};

TEST(ChooserNumbers, CompletionRule) {
    for (const CompleteCase& c : kComplete) {
        ChooserState s = makeState(c.onPage, 110, 1);
        snprintf(s.digits, sizeof s.digits, "%s", c.digits);
        EXPECT_EQ(chooserNumberComplete(&s), c.complete)
            << c.onPage << " entries, digits '" << c.digits << "'";
    }
}

// Feeds keys one by one; returns the first result that is not Continue.
ChooserResult press(ChooserState* s, const std::vector<int>& keys) {
    ChooserResult r{ChooserAction::Continue, 0};
    for (int k : keys) {
        r = chooserKey(s, k);
        if (r.action != ChooserAction::Continue) return r;
    }
    return r;
}

struct KeyCase {
    int count, lines, numbers;
    std::vector<int> keys;
    ChooserAction action;
    int value;
};

const KeyCase kKeys[] = {
    // Letters on the 30/24 list: "c" picks the third entry of the page shown.
    {30, 24, 0, {'c'}, ChooserAction::Chosen, 12},
    {30, 24, 0, {'w', 'c'}, ChooserAction::Chosen, 3},
    {30, 24, 0, {'u'}, ChooserAction::Chosen, 30},
    {30, 24, 0, {KEY_UP, 'x', 'a'}, ChooserAction::Chosen, 10},
    // Labels that name nothing on the page shown do nothing.
    {30, 24, 0, {'v'}, ChooserAction::Continue, 0},
    {30, 24, 0, {'w', 'j'}, ChooserAction::Continue, 0},
    {30, 24, 0, {'w', 'j', 'i'}, ChooserAction::Chosen, 9},
    // Numbers on a page of 25.
    {25, 40, 1, {'3'}, ChooserAction::Chosen, 3},
    {25, 40, 1, {'1', '5'}, ChooserAction::Chosen, 15},
    {25, 40, 1, {'1', 13}, ChooserAction::Chosen, 1},
    {25, 40, 1, {'1', KEY_ENTER}, ChooserAction::Chosen, 1},
    {25, 40, 1, {'2'}, ChooserAction::Continue, 0},
    {25, 40, 1, {'2', '5'}, ChooserAction::Chosen, 25},
    {25, 40, 1, {'2', '7'}, ChooserAction::Continue, 0},
    {25, 40, 1, {'2', '7', '4'}, ChooserAction::Chosen, 4},
    {25, 40, 1, {'1', 127, '4'}, ChooserAction::Chosen, 4},
    {25, 40, 1, {'1', KEY_BACKSPACE, 8, '2', '0'}, ChooserAction::Chosen, 20},
    {25, 40, 1, {'0', '0', '7'}, ChooserAction::Chosen, 7},
    // Numbers count from the top of the page shown.
    {30, 24, 1, {'w', '3'}, ChooserAction::Chosen, 3},
    {30, 24, 1, {'1', '2'}, ChooserAction::Chosen, 21},
    // Aborts.
    {25, 40, 1, {'1', 27}, ChooserAction::Abort, 0},
    {25, 40, 1, {'1', 3}, ChooserAction::Abort, 0},
    {25, 40, 1, {13}, ChooserAction::Abort, 0},
    {30, 24, 0, {27}, ChooserAction::Abort, 0},
    // Screens.
    {30, 24, 0, {'?'}, ChooserAction::Help, 0},
    {30, 24, 0, {KEY_F(1)}, ChooserAction::Help, 0},
    {30, 24, 0, {12}, ChooserAction::Resize, 0},
    {30, 24, 0, {KEY_RESIZE}, ChooserAction::Resize, 0},
    {30, 24, 0, {KEY_F(5)}, ChooserAction::Resize, 0},
    // Keys without a binding.
    {30, 24, 0, {'y', '!', KEY_F(9)}, ChooserAction::Continue, 0},
};

TEST(ChooserKeys, Sequences) {
    for (const KeyCase& c : kKeys) {
        ChooserState s = makeState(c.count, c.lines, c.numbers);
        ChooserResult r = press(&s, c.keys);
        std::string keys;
        for (int k : c.keys) keys += std::to_string(k) + " ";
        EXPECT_EQ(r.action, c.action) << "keys " << keys;
        EXPECT_EQ(r.value, c.value) << "keys " << keys;
        if (r.action == ChooserAction::Abort) {
            EXPECT_STREQ(s.digits, "") << "keys " << keys;
        }
    }
}

TEST(ChooserKeys, TypedDigitsAreShownUntilComplete) {
    ChooserState s = makeState(25, 40, 1);
    press(&s, {'1'});
    EXPECT_STREQ(s.digits, "1");
    press(&s, {127});
    EXPECT_STREQ(s.digits, "");
    press(&s, {127});  // nothing to take back
    EXPECT_STREQ(s.digits, "");
}

TEST(ChooserKeys, HorizontalScrollStaysWithinLimits) {
    ChooserState s = makeState(3, 24, 0, 80);
    s.maxlen = 100;
    struct Step {
        int key;
        int hscroll;
    };
    const Step steps[] = {
        {',', 0}, {KEY_LEFT, 0}, {'.', 1}, {KEY_RIGHT, 2}, {'>', 12},     {']', 22}, {'<', 12},
        {'[', 2}, {'<', 0},      {5, 60},  {KEY_HOME, 0},  {KEY_END, 60}, {1, 0},    {']', 10},
    };
    for (const Step& st : steps) {
        chooserKey(&s, st.key);
        EXPECT_EQ(s.hscroll, st.hscroll) << "key " << st.key;
    }
    s.hscroll = 95;
    chooserKey(&s, '>');
    EXPECT_EQ(s.hscroll, 100);
    chooserKey(&s, '.');
    EXPECT_EQ(s.hscroll, 100);
    s.maxlen = 32;  // narrower than half the screen
    chooserKey(&s, KEY_END);
    EXPECT_EQ(s.hscroll, 0);
}

// -- the filter

const std::vector<const char*> kPaths = {
    "/home/ann/Caf\xc3\xa9/src",    // Café, composed
    "/home/ann/Cre\xcc\x80me/src",  // Crème, decomposed
    "/home/bob/repo42/src",
    "/home/bob/repo42/doc",
    "/home/bob/REPO7/src",
    "/srv/M\xc3\xbcller/src",  // Müller
    "/srv/muller/src",
    "/srv/\xef\xac\x81les/src",  // the ligature fi
    "/srv/bad\xff/src",          // not UTF-8
};

ChooserState filterState(int lines = 24, int numbers = 0) {
    ChooserState s;
    s.numbers = numbers;
    chooserSetEntries(&s, kPaths);
    chooserSetSize(&s, lines, 80);
    chooserSettle(&s, true);
    return s;
}

std::vector<int> keysOf(const std::string& bytes) {
    std::vector<int> keys;
    for (unsigned char c : bytes) keys.push_back(c);
    return keys;
}

std::vector<int> shownEntries(const ChooserState& s) {
    std::vector<int> shown;
    for (int i = 0; i < s.count; i++) shown.push_back(chooserEntry(&s, i));
    return shown;
}

struct FilterCase {
    const char* what;
    std::string keys;  // bytes as curses hands them over
    std::vector<int> shown;
    bool editing;
    std::string typed;
};

const FilterCase kFilter[] = {
    {"one word, case ignored", "/repo", {2, 3, 4}, true, "repo"},
    {"two words in either order", "/src repo", {2, 4}, true, "src repo"},
    {"the other order", "/repo src", {2, 4}, true, "repo src"},
    {"blanks around words", "/  42   src ", {2}, true, "  42   src "},
    {"a word inside a component", "/po4", {2, 3}, true, "po4"},
    {"accent typed without it", "/cafe", {0}, true, "cafe"},
    {"decomposed name, composed word", "/cr\xc3\xa8me", {1}, true, "cr\xc3\xa8me"},
    {"decomposed name, plain word", "/CREME", {1}, true, "CREME"},
    {"diacritics ignored both ways", "/m\xc3\xbcller", {5, 6}, true, "m\xc3\xbcller"},
    {"a ligature meets its letters", "/files", {7}, true, "files"},
    {"a name that is not UTF-8", "/bad", {8}, true, "bad"},
    {"nothing matches", "/zzz", {}, true, "zzz"},
    {"backspace widens", "/repo7\x7f", {2, 3, 4}, true, "repo"},
    {"backspace takes a whole character", "/mul\xc3\xbc\x7f", {5, 6}, true, "mul"},
    {"backspace on an empty line", "/\x7f\x7f", {0, 1, 2, 3, 4, 5, 6, 7, 8}, true, ""},
    {"Enter keeps the narrowed list", "/repo\r", {2, 3, 4}, false, "repo"},
    {"Enter with no words restores", "/  \r", {0, 1, 2, 3, 4, 5, 6, 7, 8}, false, ""},
    {"Esc restores", "/repo\x1b", {0, 1, 2, 3, 4, 5, 6, 7, 8}, false, ""},
    {"slash again goes on editing", "/repo\r/ doc", {3}, true, "repo doc"},
    {"controls are dropped", "/re\x01\x1a\x0f\x07po", {2, 3, 4}, true, "repo"},
    {"a C1 control is dropped", "/re\xc2\x9bpo", {2, 3, 4}, true, "repo"},
    {"a bidirectional override is dropped", "/re\xe2\x80\xaepo", {2, 3, 4}, true, "repo"},
    {"a broken sequence is dropped", "/re\xc3po", {2, 3, 4}, true, "repo"},
    {"an overlong sequence is dropped", "/re\xc0\xafpo\xe0\x80\xaf", {2, 3, 4}, true, "repo"},
    {"a lone continuation is dropped", "/re\x80po", {2, 3, 4}, true, "repo"},
    {"letters are text on the line", "/w x", {}, true, "w x"},
};

TEST(ChooserFilter, NarrowsByEveryWord) {
    for (const FilterCase& c : kFilter) {
        ChooserState s = filterState();
        ChooserResult r = press(&s, keysOf(c.keys));
        EXPECT_EQ(r.action, ChooserAction::Continue) << c.what;
        EXPECT_EQ(shownEntries(s), c.shown) << c.what;
        EXPECT_EQ(s.filter.editing, c.editing) << c.what;
        EXPECT_EQ(s.filter.typed, c.typed) << c.what;
        EXPECT_EQ(chooserTotal(&s), static_cast<int>(kPaths.size())) << c.what;
        EXPECT_EQ(chooserFilterShown(&s), c.editing || !c.typed.empty()) << c.what;
        // The narrowed list is placed as a whole list is: its last entry at
        // the bottom of the window.
        EXPECT_EQ(s.bottom, s.count - 1) << c.what;
    }
}

struct FilterChoice {
    const char* what;
    std::vector<int> keys;
    int numbers;
    ChooserAction action;
    int value;  // 1-based, in the whole list
};

const FilterChoice kChoices[] = {
    {"one entry left: Enter takes it", {'/', '4', '2', ' ', 's', 13}, 0, ChooserAction::Chosen, 3},
    {"keypad Enter too", {'/', 'c', 'a', 'f', 'e', KEY_ENTER}, 0, ChooserAction::Chosen, 1},
    {"a label of the narrowed list", {'/', 'r', 'e', 'p', 'o', 13, 'b'}, 0, ChooserAction::Chosen, 4},
    {"a label past the narrowed list", {'/', 'r', 'e', 'p', 'o', 13, 'd'}, 0, ChooserAction::Continue, 0},
    {"a number of the narrowed list", {'/', 's', 'r', 'v', 13, '3'}, 1, ChooserAction::Chosen, 8},
    {"digits are text on the line", {'/', '4', '2', 13, '2'}, 1, ChooserAction::Chosen, 4},
    {"Esc on the list still aborts", {'/', 'r', 13, 27}, 0, ChooserAction::Abort, 0},
    {"CTRL-C on the line aborts", {'/', 'r', 3}, 0, ChooserAction::Abort, 0},
    {"help from the line", {'/', 'r', KEY_F(1)}, 0, ChooserAction::Help, 0},
    {"resize from the line", {'/', KEY_RESIZE}, 0, ChooserAction::Resize, 0},
    {"Enter with nothing left stays", {'/', 'z', 13, 'a'}, 0, ChooserAction::Continue, 0},
};

TEST(ChooserFilter, ChoicesNameTheWholeList) {
    for (const FilterChoice& c : kChoices) {
        ChooserState s = filterState(24, c.numbers);
        ChooserResult r = press(&s, c.keys);
        EXPECT_EQ(r.action, c.action) << c.what;
        EXPECT_EQ(r.value, c.value) << c.what;
    }
}

// Pages and labels follow the narrowed list: 300 entries, 15 of them
// holding "g07", on pages of 21.
TEST(ChooserFilter, PagesFollowTheNarrowedList) {
    std::vector<std::string> names;
    for (int g = 0; g < 20; g++)
        for (int h = 0; h < 15; h++)
            names.push_back("/r/g" + std::to_string(g + 10) + "/h" + std::to_string(h + 10));
    std::vector<const char*> texts;
    for (const std::string& n : names) texts.push_back(n.c_str());
    ChooserState s;
    chooserSetEntries(&s, texts);
    chooserSetSize(&s, 24, 80);
    chooserSettle(&s, true);
    EXPECT_EQ(chooserPages(&s), 15);
    press(&s, keysOf("/g1"));  // g10-g19: 150 entries
    EXPECT_EQ(s.count, 150);
    EXPECT_EQ(chooserPages(&s), 8);
    EXPECT_EQ(chooserPage(&s), 8);
    press(&s, {KEY_UP});  // page keys work on the line
    EXPECT_EQ(chooserPage(&s), 7);
    ChooserResult one = press(&s, keysOf("7 h12\r"));  // the one left is taken
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(one.action, ChooserAction::Chosen);
    EXPECT_EQ(one.value, 7 * 15 + 3);
    ChooserState t;
    chooserSetEntries(&t, texts);
    chooserSetSize(&t, 24, 80);
    chooserSettle(&t, true);
    press(&t, keysOf("/g17\r"));
    EXPECT_EQ(t.count, 15);
    EXPECT_EQ(chooserPages(&t), 1);
    ChooserResult r = chooserKey(&t, 'c');
    EXPECT_EQ(r.action, ChooserAction::Chosen);
    EXPECT_EQ(r.value, 7 * 15 + 3);
}

// Typing narrows from the entries shown and Backspace searches again: any
// sequence of both leaves exactly the entries a fresh search would show.
TEST(ChooserFilter, IncrementalNarrowingMatchesAFreshSearch) {
    std::mt19937 random(18);
    const std::string alphabet = "aeor24 /\xc3\xa9";
    for (int round = 0; round < 200; round++) {
        ChooserState s = filterState();
        press(&s, {'/'});
        for (int step = 0; step < 12; step++) {
            if (random() % 3 == 0)
                press(&s, {KEY_BACKSPACE});
            else
                press(&s, {static_cast<unsigned char>(alphabet[random() % alphabet.size()])});
        }
        ChooserState fresh = filterState();
        press(&fresh, keysOf("/" + s.filter.typed));
        EXPECT_EQ(fresh.filter.typed, s.filter.typed);
        EXPECT_EQ(shownEntries(s), shownEntries(fresh)) << "typed '" << s.filter.typed << "'";
    }
}

TEST(ChooserFilter, NothingToFilterWithoutEntries) {
    ChooserState s = makeState(30, 24, 0);
    EXPECT_EQ(chooserKey(&s, '/').action, ChooserAction::Continue);
    EXPECT_FALSE(s.filter.editing);
    EXPECT_EQ(chooserKey(&s, 'c').value, 12);  // still the list's keys
}

}  // namespace
