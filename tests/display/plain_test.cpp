// The plain chooser, the sort and the answer reader, with stdin and stdout
// redirected to real files.
#include "../support/support.h"
#include "display/display.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Gives each test its own directory for the input file. A test calls feed() first, then runs the
// chooser inside capture(), so that prompts and answers both pass through real streams.
class PlainChooser : public ::testing::Test {
  protected:
    // Makes `input` the whole of standard input.
    void feed(const std::string& input) {
        std::string path = dir_ + "/in";
        FILE* f = fopen(path.c_str(), "wb");
        // A failed ASSERT leaves feed() alone, not the test that called it.
        ASSERT_NE(f, nullptr);
        fwrite(input.data(), 1, input.size(), f);
        fclose(f);
        // Reopening drops input still buffered from an earlier feed() and clears the end-of-file
        // state, so one test can feed several answers in turn.
        ASSERT_NE(freopen(path.c_str(), "rb", stdin), nullptr);
    }

    // Runs fn and returns what it wrote on standard output.
    template <class F>
    std::string capture(F fn) {
        koxtest::captureStdout();
        // fn's own return value is dropped; tests keep the chooser's result by assigning to a
        // variable captured by reference.
        fn();
        return koxtest::capturedStdout();
    }

    // Must stay declared before dir_, whose initialiser reads its path: members are built in
    // declaration order.
    koxtest::TempDir tmp_{"-display"};
    std::string dir_ = tmp_.path();
};

// The list owns the texts made here, so callers free it with 1.
Nameset* listOf(const std::vector<std::string>& paths) {
    Nameset* n = namesetNew();
    for (const std::string& p : paths) addToNamesetArray(textNew(p.c_str()), n);
    return n;
}

std::vector<std::string> contents(const Nameset* n) {
    std::vector<std::string> v;
    // Copies each text, so the result outlives the list. A NULL slot is not allowed, as
    // std::string cannot be built from one.
    for (uint64_t i = 0; i < n->size; i++) v.push_back(n->array[i]);
    return v;
}

// Code points of a UTF-8 text (valid input only), independent of the
// program's own conversion.
std::vector<uint32_t> codePoints(const std::string& s) {
    std::vector<uint32_t> cps;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        // The lead byte gives the length and its low bits begin the value; each following byte
        // adds six bits. For C3 A9, C3 & 1F is 3, and 3 << 6 | 29 is E9.
        int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < len; k++) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        cps.push_back(cp);
        i += len;
    }
    return cps;
}

std::vector<uint16_t> utf16Of(const std::string& s) {
    std::vector<uint16_t> u;
    for (uint32_t cp : codePoints(s)) {
        if (cp < 0x10000) {
            u.push_back(static_cast<uint16_t>(cp));
        } else {
            // Splits the 20 bits above 0x10000 into two halves of ten. U+1F600 leaves F600: the
            // upper half 3D gives D83D, the lower half 200 gives DE00.
            u.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            u.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return u;
}

const std::string kFullWidthA = "\xEF\xBC\xA1";  // U+FF21
const std::string kEmoji = "\xF0\x9F\x98\x80";   // U+1F600, D83D DE00 in UTF-16
const std::string kEAcute = "\xC3\xA9";          // U+00E9

TEST(SortNameset, CodeUnitOrder) {
    struct Case {
        std::vector<std::string> in, out;
    };
    // By code unit "B" (0x42) comes before "a" (0x61), a path before longer ones that begin with
    // it, and a blank (0x20) before "/" (0x2F). Duplicates are all kept.
    const Case cases[] = {
        {{"/b/x", "/a/x"}, {"/a/x", "/b/x"}},
        {{"/a/b", "/a", "/B", "/a b"}, {"/B", "/a", "/a b", "/a/b"}},
        // Surrogates sort below U+E000-U+FFFF in UTF-16, unlike in UTF-8 bytes.
        {{"/" + kFullWidthA, "/" + kEmoji, "/" + kEAcute, "/z"},
         {"/z", "/" + kEAcute, "/" + kEmoji, "/" + kFullWidthA}},
        {{"/c", "/a", "/c", "/b", "/a"}, {"/a", "/a", "/b", "/c", "/c"}},
        {{"/only"}, {"/only"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        Nameset* n = listOf(c.in);
        sortNameset(n);
        EXPECT_EQ(contents(n), c.out);
        freeNameset(n, 1);
    }
}

TEST(SortNameset, TooLongForTheConversionComparesBytes) {
    std::string prefix(1100, 'a');
    // As bytes, EF of the full-width A comes before F0 of the emoji, the reverse of the order that
    // short paths get.
    Nameset* n = listOf({prefix + kEmoji, prefix + kFullWidthA});
    sortNameset(n);
    EXPECT_EQ(contents(n), (std::vector<std::string>{prefix + kFullWidthA, prefix + kEmoji}));
    freeNameset(n, 1);
}

TEST(SortNameset, RangeSortsOnlyItsSlots) {
    Nameset* n = listOf({"/z", "/d", "/c", "/b", "/a"});
    // Both bounds are inclusive: slots 1, 2 and 3 are sorted, while "/z" and "/a" at the ends stay
    // put.
    sortNamesetRange(n, 1, 3);
    EXPECT_EQ(contents(n), (std::vector<std::string>{"/z", "/b", "/c", "/d", "/a"}));
    // A range of one slot, or one whose end lies before its start, changes nothing.
    sortNamesetRange(n, 3, 3);
    sortNamesetRange(n, 4, 0);
    EXPECT_EQ(contents(n), (std::vector<std::string>{"/z", "/b", "/c", "/d", "/a"}));
    freeNameset(n, 1);
}

TEST(SortNameset, RandomListsComeOutInUtf16Order) {
    const std::vector<std::string> pieces = {"a", "B", "/", " ", kEAcute, kFullWidthA, kEmoji, "\xE4\xB8\xAD",
                                             "0"};
    // A fixed seed, with plain remainders instead of a library distribution, gives the same lists
    // on each run and platform, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; round++) {
        std::vector<std::string> in;
        int count = 1 + static_cast<int>(rng() % 200);
        for (int i = 0; i < count; i++) {
            std::string s;
            // Lengths run from 0 to 5 pieces, so empty texts and duplicates turn up too.
            int len = static_cast<int>(rng() % 6);
            for (int k = 0; k < len; k++) s += pieces[rng() % pieces.size()];
            in.push_back(s);
        }
        Nameset* n = listOf(in);
        sortNameset(n);
        std::vector<std::string> out = contents(n);
        std::vector<std::string> a = in, b = out;
        // Sorting both sides by bytes compares them as multisets, so a lost or doubled path shows
        // up even when the order looks right. The loop below then checks neighbours, with equality
        // allowed for duplicates.
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a, b) << "not a permutation in round " << round;
        for (size_t i = 1; i < out.size(); i++)
            ASSERT_LE(utf16Of(out[i - 1]), utf16Of(out[i])) << "round " << round << " at " << i;
        freeNameset(n, 1);
    }
}

// A long list is sorted on several threads: the same order as on one,
// also where paths that do not convert (compared as bytes) make the
// comparisons disagree with each other.
TEST(SortNameset, ThreadsGiveTheOneThreadOrder) {
    const std::vector<std::string> pieces = {"a", "B", "/", kEAcute, kFullWidthA, kEmoji, "\xFF", "0"};
    std::mt19937 rng(11);
    std::vector<std::string> in;
    for (int i = 0; i < 120000; i++) {
        std::string s = "/home";
        const int len = 1 + static_cast<int>(rng() % 5);
        for (int k = 0; k < len; k++) s += pieces[rng() % pieces.size()];
        in.push_back(s);
    }
    std::vector<std::string> one;
    // "1" has to come first: its result becomes the reference for the other thread counts.
    for (const char* threads : {"1", "3", "8"}) {
        setenv("KOXTHREADS", threads, 1);
        Nameset* n = listOf(in);
        sortNameset(n);
        if (one.empty())
            one = contents(n);
        else
            EXPECT_EQ(contents(n), one) << threads << " threads";
        freeNameset(n, 1);
    }
    // Leaves later tests with the default number of threads.
    unsetenv("KOXTHREADS");
}

using koxtest::referenceSort;

TEST(SortNameset, KeysGiveTheOrderOfConvertingEachComparison) {
    const std::vector<std::string> pieces = {
        "a",
        "B",
        "/",
        " ",
        kEAcute,
        kFullWidthA,
        kEmoji,
        "\xED\x9F\xBF",      // U+D7FF, the last below the surrogates
        "\xEE\x80\x80",      // U+E000, the first above them
        "\xF4\x8F\xBF\xBF",  // U+10FFFF
        "\xEF\xBF\xBD",      // U+FFFD itself, which ill-formed bytes become
        "\xED\xA0\x80",      // an encoded surrogate: ill-formed
        "\xC0\xAF",
        "\xE0\x80\x80",
        "\xF4\x90\x80\x80",
        "\xFF",
        "\xC3",
        "\x80",
    };
    struct Case {
        const char* what;
        int lists, most;  // lists of 1..most paths
        std::string head;
        const char* threads;
        // Only well-formed pieces, and each path once: no two keys alike,
        // so any sort would give the order (a search's lists are so).
        bool distinct = false;
    };
    const Case cases[] = {
        {"short names", 40, 300, "", nullptr},
        // Keys that end inside, at and past the eight bytes after a shared head.
        {"a shared head", 40, 300, "/home/user/", nullptr},
        {"about the conversion's limit", 60, 200, std::string(1020, 'h'), nullptr},
        {"long list, default threads", 1, 60000, "/home/u", nullptr},
        {"long list, one thread", 1, 60000, "/home/u", "1"},
        {"distinct keys", 40, 300, "/home/user/", nullptr, true},
        {"distinct keys, long list, default threads", 1, 60000, "/home/u", nullptr, true},
        {"distinct keys, long list, one thread", 1, 60000, "/home/u", "1", true},
    };
    // Relies on the order of pieces: a new well-formed piece goes before the first ill-formed one
    // and raises this number.
    const size_t wellFormed = 11;  // the pieces before the first ill-formed one
    std::mt19937 rng(23);
    for (const Case& c : cases) {
        if (c.threads != nullptr) setenv("KOXTHREADS", c.threads, 1);
        for (int round = 0; round < c.lists; round++) {
            std::vector<std::string> in;
            std::set<std::string> seen;
            // A case with one list gets exactly c.most paths, so it is sure to be long; the others
            // draw 1 to c.most.
            const int count = c.lists == 1 ? c.most : 1 + static_cast<int>(rng() % c.most);
            const size_t kinds = c.distinct ? wellFormed : pieces.size();
            for (int i = 0; i < count; i++) {
                // A path gets the whole head or none of it, about half the time each. With 11
                // characters the draw is 0-11, and 6-11 add the head. An empty head always adds
                // nothing.
                std::string s =
                    c.head.substr(0, rng() % (c.head.size() + 1) > c.head.size() / 2 ? c.head.size() : 0);
                const int len = static_cast<int>(rng() % 14);
                for (int k = 0; k < len; k++) s += pieces[rng() % kinds];
                // A repeated path is skipped, not drawn again, so the list can end up shorter than
                // count.
                if (c.distinct && !seen.insert(s).second) continue;
                in.push_back(s);
            }
            std::vector<std::string> want = in;
            // Where converted and byte-wise comparisons contradict each other, the result depends
            // on which pairs are compared. The expected list therefore comes from a reference sort
            // and not from std::sort.
            referenceSort(want, 0, static_cast<int>(want.size()) - 1);
            Nameset* n = listOf(in);
            sortNameset(n);
            ASSERT_EQ(contents(n), want) << c.what << ", round " << round;
            freeNameset(n, 1);
        }
        unsetenv("KOXTHREADS");
    }
}

TEST_F(PlainChooser, ReadChoiceAnswers) {
    struct Case {
        std::string input;
        int value;
    };
    // Leading blanks are skipped and text after the number is ignored. Input without a number
    // gives 0, so callers cannot tell it from a typed 0. A number too large for int becomes the
    // largest int; the first 31 of the 40 nines already exceed it.
    const Case cases[] = {
        {"2\n", 2},      {"2", 2},  // no line end at the end of input
        {"12abc\n", 12}, {"  7\n", 7}, {"-3\n", -3},
        {"abc\n", 0},    {"\n", 0},    {"", 0},
        {"0\n", 0},      {"5\r\n", 5}, {std::string(40, '9') + "\n", 2147483647},
    };
    for (const Case& c : cases) {
        feed(c.input);
        EXPECT_EQ(read_choice(), c.value) << "input '" << c.input << "'";
    }
}

TEST_F(PlainChooser, ReadChoiceDropsTheRestOfALongLine) {
    // The first call reads the 31 blanks and throws away the rest of that line, so the second call
    // gets 4 and not the left-over 8.
    feed(std::string(31, ' ') + "8\n4\n");
    EXPECT_EQ(read_choice(), 0);  // the 8 lies beyond the 31 characters read
    EXPECT_EQ(read_choice(), 4);
    EXPECT_EQ(read_choice(), 0);  // end of input
}

TEST_F(PlainChooser, DumpListsSortedPathsWithoutAsking) {
    Nameset* n = listOf({"/c/x", "/a/x", "/b/x"});
    // An answer is waiting on purpose: the read_choice() after the dump must still find it.
    feed("1\n");
    int r = 0;
    // With flags 3 the paths are printed bare, with no numbers, title or prompt, and the result is
    // -1. The tests that pass 1 get the numbered list and the question.
    std::string out = capture([&] { r = chooseStdout(n, nullptr, 1, 3); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(out, "/a/x\n/b/x\n/c/x\n");
    EXPECT_EQ(read_choice(), 1) << "the answer must not have been read";
    freeNameset(n, 1);
}

TEST_F(PlainChooser, NumberedListTitleAndPrompt) {
    struct Case {
        int perfect;
        std::string answer;
        int result;
        const char* title;
    };
    // The result is the typed number, counted from 1, and 0 for a bare Enter. Callers must check
    // it against the list size themselves, as the answer 9 for three paths shows.
    const Case cases[] = {
        {0, "2\n", 2, "Wild match for 3 directories."},
        {1, "1", 1, "Perfect match for 3 directories."},
        {1, "9\n", 9, "Perfect match for 3 directories."},  // handed back unvalidated
        {0, "\n", 0, "Wild match for 3 directories."},
    };
    for (const Case& c : cases) {
        Nameset* n = listOf({"/b/x", "/a/x", "/c/" + kEAcute});
        feed(c.answer);
        int r = 0;
        std::string out = capture([&] { r = chooseStdout(n, nullptr, c.perfect, 1); });
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(out, "1  /a/x\n2  /b/x\n3  /c/" + kEAcute + "\n\n" + c.title +
                           "\nPlease choose one (<Enter> to abort): ");
        // The list is sorted in place, so a valid answer k names array[k - 1] afterwards: answer 2
        // is slot 1.
        EXPECT_EQ(std::string(n->array[1]), "/b/x");
        freeNameset(n, 1);
    }
}

KoxStack* stackOf(int maxsize, int count, int lastadded, int current) {
    KoxStack* s = KoxStackNew(maxsize);
    for (int i = 0; i < count; i++) addToKoxStackDir(textNew(("/p" + std::to_string(i)).c_str()), s);
    // Set directly after the entries are in, so that tests can build states such as -1 or a count
    // above maxsize.
    s->lastadded = lastadded;
    s->current = current;
    return s;
}

TEST_F(PlainChooser, FullStackListsOldestFirstAndMarksCurrent) {
    KoxStack* s = stackOf(10, 10, 3, 6);
    feed("1\n");
    int r = 0;
    std::string out = capture([&] { r = chooseStdout(nullptr, s, 0, 1); });
    EXPECT_EQ(out,
              " 1 /p4\n 2 /p5\n 3 /p6 *\n 4 /p7\n 5 /p8\n 6 /p9\n 7 /p0\n 8 /p1\n 9 /p2\n10 /p3\n"
              "\nPlease choose one (<Enter> to abort): ");
    // For a stack the result is the slot, not the line typed, and current moves to it.
    EXPECT_EQ(r, 4);
    EXPECT_EQ(s->current, 4);
    freeKoxStack(s, 1);
}

TEST_F(PlainChooser, StackAnswers) {
    struct Case {
        int maxsize, count, lastadded;
        int flags;
        std::string answer;
        int result, current;
        std::string listing;
    };
    const Case cases[] = {
        // Not full: from slot 0 whatever lastadded says.
        {10, 3, 2, 1, "3\n", 2, 2, " 1 /p0\n 2 /p1 *\n 3 /p2\n"},
        {10, 3, 2, 1, "4\n", -1, 1, " 1 /p0\n 2 /p1 *\n 3 /p2\n"},
        {10, 3, 2, 1, "0\n", -1, 1, " 1 /p0\n 2 /p1 *\n 3 /p2\n"},
        {10, 3, 2, 1, "abc\n", -1, 1, " 1 /p0\n 2 /p1 *\n 3 /p2\n"},
        {10, 3, 2, 1, "", -1, 1, " 1 /p0\n 2 /p1 *\n 3 /p2\n"},
        // Full with the newest in the last slot: the ring starts over at 0.
        {3, 3, 2, 1, "1\n", 0, 0, " 1 /p0\n 2 /p1 *\n 3 /p2\n"},
        {3, 3, 0, 1, "1\n", 1, 1, " 1 /p1 *\n 2 /p2\n 3 /p0\n"},
    };
    for (const Case& c : cases) {
        KoxStack* s = stackOf(c.maxsize, c.count, c.lastadded, 1);
        feed(c.answer);
        int r = 0;
        std::string out = capture([&] { r = chooseStdout(nullptr, s, 0, c.flags); });
        EXPECT_EQ(r, c.result) << "answer '" << c.answer << "'";
        EXPECT_EQ(s->current, c.current) << "answer '" << c.answer << "'";
        // The listing is printed before the answer is read, so the mark shows the old current
        // entry even when the answer changes it.
        EXPECT_EQ(out, c.listing + "\nPlease choose one (<Enter> to abort): ");
        freeKoxStack(s, 1);
    }
}

TEST_F(PlainChooser, StackDumpAndUnusableStacks) {
    KoxStack* s = stackOf(10, 3, 2, 1);
    feed("2\n");
    int r = 0;
    // The dump keeps the mark of the current entry but ignores the waiting "2": the result is -1
    // and current stays 1.
    std::string out = capture([&] { r = chooseStdout(nullptr, s, 0, 3); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(out, "/p0\n/p1 *\n/p2\n");
    EXPECT_EQ(s->current, 1);
    freeKoxStack(s, 1);

    // Three stacks that cannot be listed: no entries, more entries than maxsize, and maxsize 0.
    // Each gives -1 and prints nothing, not even the prompt.
    KoxStack* empty = stackOf(10, 0, -1, -1);
    KoxStack* oversized = stackOf(2, 3, 0, 0);
    KoxStack* off = stackOf(0, 0, -1, -1);
    for (KoxStack* bad : {empty, oversized, off}) {
        out = capture([&] { r = chooseStdout(nullptr, bad, 0, 1); });
        EXPECT_EQ(r, -1);
        EXPECT_EQ(out, "");
        freeKoxStack(bad, 1);
    }
}

TEST(DisplayWidths, TextColumnsAndMaxLength) {
    struct Case {
        std::string t;
        unsigned columns;
    };
    const Case cases[] = {
        {"", 0},
        {"/usr/local", 10},
        {"/\xE4\xB8\xAD\xE6\x96\x87", 5},  // two wide characters
        {"/e\xCC\x81", 2},                 // e + combining acute
        {"/" + kEmoji, 3},                 // a surrogate pair counts two
        {"a\tb", 3},                       // a control character: byte length
        {std::string(1100, 'x'), 1100},    // too long to convert: byte length
    };
    for (const Case& c : cases) EXPECT_EQ(textColumns(c.t.c_str(), KoxWidths::Normal), c.columns) << c.t;

    Nameset* n = listOf({"/short"});
    // "/short" takes 6 columns, but 32 is the least that maxLength returns.
    EXPECT_EQ(maxLength(n, KoxWidths::Normal), 32);
    // One slash, 20 letters and 8 wide characters of two columns make 1 + 20 + 16 = 37. Counting
    // bytes would give 45 and counting characters 29, so the result shows that columns are
    // measured.
    addToNamesetArray(textNew(("/" + std::string(20, 'x') +
                               "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD"
                               "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD")
                                  .c_str()),
                      n);
    EXPECT_EQ(maxLength(n, KoxWidths::Normal), 37);
    freeNameset(n, 1);

    KoxStack* s = stackOf(10, 2, 1, 1);
    EXPECT_EQ(maxLengthStack(s, KoxWidths::Normal), 32);
    addToKoxStackDir(textNew(std::string(50, 'y').c_str()), s);
    EXPECT_EQ(maxLengthStack(s, KoxWidths::Normal), 50);
    freeKoxStack(s, 1);

    // A NULL list or stack still gives the minimum of 32, along with an error on standard error.
    // One capture spans both calls, so the messages are checked in call order.
    koxtest::captureStderr();
    EXPECT_EQ(maxLength(nullptr, KoxWidths::Normal), 32);
    EXPECT_EQ(maxLengthStack(nullptr, KoxWidths::Normal), 32);
    EXPECT_EQ(koxtest::capturedStderr(),
              "Kox: error: internal error in maxLength(), list == NULL\n"
              "Kox: error: internal error in maxLengthStack(), s == NULL\n");
}

}  // namespace

namespace {

// Without a usable terminal the full-screen list reports and hands back -2
// with the run's byte-wise character type restored; unusable stacks never
// reach the terminal.
TEST(ChooseCurses, UnknownTerminalAndUnusableStacks) {
    const char* oldTerm = getenv("TERM");
    // The value is copied before setenv, which may invalidate the pointer from getenv. After that
    // oldTerm serves just to tell whether TERM was set at all.
    std::string saved = oldTerm ? oldTerm : "";
    setenv("TERM", "no-such-terminal-kox", 1);
    // Gives the locale check below a known value to find restored.
    setlocale(LC_CTYPE, "C");
    Nameset* n = listOf({"/b", "/a"});
    koxtest::captureStderr();
    EXPECT_EQ(chooseCurses(n, nullptr, 1, 0), -2);
    EXPECT_EQ(koxtest::capturedStderr(),
              "Kox: error: Error opening terminal, falling back to stdout interface.\n");
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
    // The list is sorted even though no terminal could be opened.
    EXPECT_EQ(contents(n), (std::vector<std::string>{"/a", "/b"}));
    freeNameset(n, 1);

    KoxStack* empty = stackOf(10, 0, -1, -1);
    KoxStack* oversized = stackOf(2, 3, 0, 0);
    // TERM is still unusable here, so the empty capture and -1 instead of -2 show that these
    // stacks are turned away before a terminal is tried.
    koxtest::captureStderr();
    EXPECT_EQ(chooseCurses(nullptr, empty, 0, 0), -1);
    EXPECT_EQ(chooseCurses(nullptr, oversized, 0, 0), -1);
    EXPECT_EQ(chooseCurses(nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(koxtest::capturedStderr(), "");
    freeKoxStack(empty, 1);
    freeKoxStack(oversized, 1);
    // Puts TERM back for later tests, removing it if it was not set before: an empty value is not
    // the same as none.
    if (oldTerm)
        setenv("TERM", saved.c_str(), 1);
    else
        unsetenv("TERM");
}

}  // namespace
