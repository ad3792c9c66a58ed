// The speed shortcuts of the matchers must give exactly what the full path
// gives: ASCII texts compared as bytes, and texts of NFKC-stable letters
// taken as their own normal form.  The table of stable letters is checked
// entry by entry against the installed Unicode library.

#include <gtest/gtest.h>

#include <unictype.h>
#include <uninorm.h>
#include <cstdint>
#include <string>
#include <vector>

#include "../../bench/treegen.h"
#include "match/match.h"
#include "platform/platform.h"

namespace {

std::u16string u16(const uint16_t* units) {
    return units ? std::u16string(reinterpret_cast<const char16_t*>(units)) : u"<none>";
}

// The benchmarks' generator: same seed, same sequence.
using treegen::Rng;

TEST(StableUnits, EveryEntryIsItsOwnNormalFormAndNeverComposes) {
    // Every second half of a canonical pair, Hangul included.
    std::vector<bool> second(0x110000);
    for (ucs4_t x = 0; x < 0x110000; ++x) {
        ucs4_t d[UC_DECOMPOSITION_MAX_LENGTH];
        if (uc_canonical_decomposition(x, d) == 2) second[d[1]] = true;
    }
    int stable = 0;
    for (unsigned u = 0; u < 0x10000; ++u) {
        if (!isNfkcStableUnit(static_cast<uint16_t>(u))) continue;
        ++stable;
        ASSERT_FALSE(u >= 0xD800 && u <= 0xDFFF) << std::hex << u;
        EXPECT_EQ(uc_combining_class(u), 0) << std::hex << u;
        EXPECT_FALSE(second[u]) << std::hex << u;
        uint16_t in[2] = {static_cast<uint16_t>(u), 0};
        uint16_t out[32];
        size_t len = 32;
        uint16_t* r = u16_normalize(UNINORM_NFKC, in, 2, out, &len);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(len == 2 && r[0] == u) << std::hex << u;
        if (r != out) free(r);
    }
    EXPECT_FALSE(isNfkcStableUnit(0));
    EXPECT_FALSE(isNfkcStableUnit(0x0301));  // combining acute
    EXPECT_FALSE(isNfkcStableUnit(0xFB01));  // the ligature fi
    EXPECT_TRUE(isNfkcStableUnit(0x00E9));   // e acute
    EXPECT_GT(stable, 20000);                // Latin to CJK and Hangul
}

// Texts mixing ASCII, stable letters and letters that normalisation changes
// (combining marks that compose with the letter before, ligatures,
// full-width forms, Hangul jamo that join, astral characters, bad UTF-8).
TEST(StableUnits, NormalFormIsTheSameWithAndWithoutTheShortcut) {
    const std::vector<std::string> pieces = {
        "a",      "Z",      "/",      " ",      "*",      "?",      "[",      "\u00E9", "\u00C6",
        "\u0141", "\u1EA0", "\u03AD", "\u0416", "\u6587", "\uAC00", "\u3042", "e",      "\u0301",
        "\u0323", "\u0307", "\uFB01", "\uFF33", "\u1100", "\u1161", "\u11A8", "\u3099", "\U0001F600",
        "\xFF",   "\xC3",   "\u00B5", "\u017F", "\u212B", "\u0344",
    };
    Rng rng(42);
    NormalForm fast, full;
    for (int i = 0; i < 20000; ++i) {
        std::string t;
        const unsigned n = 1 + rng.below(6);
        for (unsigned k = 0; k < n; ++k) t += pieces[rng.below(static_cast<unsigned>(pieces.size()))];
        setSearchShortcuts(1);
        bool a = fast.assign(t.c_str());
        setSearchShortcuts(0);
        bool b = full.assign(t.c_str());
        setSearchShortcuts(1);
        ASSERT_EQ(a, b) << t;
        ASSERT_EQ(u16(fast.units()), u16(full.units())) << t;
    }
}

// Random ASCII patterns (stars, sets, negated sets, ranges, escapes, a
// missing "]", a trailing backslash) on random ASCII and mixed texts:
// matchUnicode answers alike with and without the shortcuts.
TEST(Shortcuts, MatchUnicodeAnswersAlike) {
    const std::vector<std::string> patternPieces = {
        "a", "B", "c",  "/",   "*", "?",      "[a-c]",  "[!b]",    "[^A-Z]",
        "[", "]", "\\", "\\*", "-", "[\\]x]", "\u00E9", "e\u0301", "\uFF41",
    };
    const std::vector<std::string> textPieces = {"a", "b",  "C", "/",      "*",      "[",      "]",
                                                 "-", "\\", "A", "\u00E9", "\u00C9", "\uFF41", "e"};
    Rng rng(7);
    for (int i = 0; i < 40000; ++i) {
        std::string p, s;
        for (unsigned k = 1 + rng.below(5); k > 0; --k)
            p += patternPieces[rng.below(static_cast<unsigned>(patternPieces.size()))];
        for (unsigned k = rng.below(7); k > 0; --k)
            s += textPieces[rng.below(static_cast<unsigned>(textPieces.size()))];
        const int ignoreCase = static_cast<int>(rng.below(2));
        const int ignoreDiacritics = static_cast<int>(rng.below(2));
        setSearchShortcuts(1);
        int fast = matchUnicode(s.c_str(), p.c_str(), ignoreCase, ignoreDiacritics);
        setSearchShortcuts(0);
        int full = matchUnicode(s.c_str(), p.c_str(), ignoreCase, ignoreDiacritics);
        setSearchShortcuts(1);
        ASSERT_EQ(fast, full) << "pattern " << p << " text " << s << " case " << ignoreCase << " diacritics "
                              << ignoreDiacritics;
    }
}

// Texts at and beyond the buffer: the byte shortcut refuses what the
// normal form refuses.
TEST(Shortcuts, OverlongAsciiTextsAnswerAlike) {
    for (size_t n : {KOX_MAXPATH - 2, KOX_MAXPATH - 1, KOX_MAXPATH, KOX_MAXPATH + 5}) {
        std::string s(n, 'x');
        for (const char* p : {"*", "x*", "*y"}) {
            setSearchShortcuts(1);
            int fast = matchUnicode(s.c_str(), p, 0, 0);
            int fastAsPattern = matchUnicode("xx", s.c_str(), 0, 0);
            setSearchShortcuts(0);
            int full = matchUnicode(s.c_str(), p, 0, 0);
            int fullAsPattern = matchUnicode("xx", s.c_str(), 0, 0);
            setSearchShortcuts(1);
            EXPECT_EQ(fast, full) << n << " " << p;
            EXPECT_EQ(fastAsPattern, fullAsPattern) << n;
        }
    }
}

// kox_fixpath leaves a path it recognises as stored alone; whatever it
// recognises, the full rebuild must also give back unchanged.  Random paths
// from the characters that matter (slashes, dots, drive letters, colons)
// and a table of the edges, at several buffer sizes.
TEST(Shortcuts, FixpathGivesWhatTheRebuildGives) {
    std::vector<std::string> inputs = {
        "",
        "/",
        "//",
        "///",
        "/a",
        "/a/",
        "//s/x",
        "///s",
        "./",
        "./a",
        ".",
        "..",
        "a/.",
        "a/./b",
        "a//b",
        "c:",
        "C:",
        "c:/",
        "C:/x",
        "c:x",
        "c://s",
        "X:.",
        "x:.",
        "x:./a",
        "/a/.b/..",
        "a\\b",
        "/.",
        "/./",
        "/a/b.",
        std::string(KOX_MAXPATH - 1, 'a'),
        "/" + std::string(KOX_MAXPATH - 2, 'b'),
        "/" + std::string(KOX_MAXPATH, 'c'),
    };
    const char alphabet[] = {'/', '/', '.', 'a', 'B', ':', 'c', 'C', '\\', ' '};
    Rng rng(11);
    for (int i = 0; i < 50000; ++i) {
        std::string s;
        for (unsigned k = rng.below(9); k > 0; --k) s += alphabet[rng.below(sizeof alphabet)];
        inputs.push_back(s);
    }
    for (const std::string& in : inputs)
        for (size_t size : {size_t{KOX_MAXPATH}, size_t{4}, size_t{2}, size_t{1}}) {
            std::vector<char> fast(std::max(size, in.size() + 1)), full(fast.size());
            std::copy(in.begin(), in.end(), fast.begin());
            std::copy(in.begin(), in.end(), full.begin());
            setFixpathShortcut(1);
            kox_fixpath(fast.data(), size);
            setFixpathShortcut(0);
            kox_fixpath(full.data(), size);
            setFixpathShortcut(1);
            ASSERT_STREQ(fast.data(), full.data()) << "'" << in << "' size " << size;
        }
}

}  // namespace
