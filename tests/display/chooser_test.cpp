// Paging, labels and the typed-number rule of the full-screen list, checked
// on the state alone (no terminal).
#include "display/display.h"

#include <curses.h>  // key codes only
#include <gtest/gtest.h>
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

}  // namespace
