// The byte and UTF-16 wildcard matchers and the list-coverage test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/containers.h"
#include "match/match.h"

namespace {

struct ByteCase {
    const char* pattern;
    const char* string;
    int ignoreCase;
    int expected;  // 0, 1 or 2 (give up)
};

const ByteCase kByteCases[] = {
    // Stars: a lone star matches the empty rest, a star with more after it
    // never tries the empty remainder, and a hopeless rest gives up.
    {"*", "", 0, 1},
    {"**", "", 0, 2},
    {"a**", "a", 0, 2},
    {"a*", "a", 0, 1},
    {"*x", "abc", 0, 2},
    {"a*c", "abbbc", 0, 1},
    {"a*c", "abbbd", 0, 2},
    {"*/src*", "c:/work/src", 0, 1},
    {"*/src", "c:/work/srcold", 0, 2},
    // Many stars over a long run: the give-up answer stops every enclosing
    // star at once instead of trying every split.
    {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     0, 2},
    // ? takes exactly one byte.
    {"?", "", 0, 0},
    {"?", "a", 0, 1},
    {"?", "\xC3\xA9", 0, 0},  // é is two bytes
    {"??", "\xC3\xA9", 0, 1},
    // Empty and negated sets.
    {"[!]", "q", 0, 1},
    {"[!]", "", 0, 0},
    {"[]x]", "x]", 0, 0},
    {"[]x]", "]x]", 0, 0},
    {"[^a]", "b", 0, 1},
    {"[^a]", "a", 0, 0},
    // Ranges and dashes.
    {"[a-]", "a", 0, 0},
    {"[a-]", "-", 0, 0},
    {"[!a-]", "a", 0, 1},
    {"[!a-]", "-", 0, 1},
    {"[-a]", "-", 0, 1},
    {"[-a]", "a", 0, 1},
    {"[-a]", "b", 0, 0},
    {"[!-a]", "-", 0, 0},
    {"[a\\-z]", "a", 0, 1},
    {"[a\\-z]", "-", 0, 1},
    {"[a\\-z]", "z", 0, 1},
    {"[a\\-z]", "b", 0, 0},
    {"[a-b-c]", "a", 0, 0},
    {"[a-b-c]", "b", 0, 1},
    {"[a-b-c]", "c", 0, 1},
    {"[z-a]", "m", 0, 0},
    {"[z-a]", "z", 0, 0},
    {"[a-c]x", "bx", 0, 1},
    {"[\\]]", "]", 0, 1},
    {"[\\!a]", "!", 0, 1},
    {"[\\a-c]", "b", 0, 1},
    // Malformed: no closing bracket, trailing backslash, escape at the end of a set.
    {"[a-z", "b", 0, 0},
    {"[a-z", "[a-z", 0, 0},
    {"abc\\", "abc", 0, 0},
    {"abc\\", "abc\\", 0, 0},
    {"[a\\]", "a", 0, 0},
    {"[a\\", "a", 0, 0},
    // Escapes make metacharacters literal.
    {"\\*", "*", 0, 1},
    {"\\*", "a", 0, 0},
    {"a\\?c", "a?c", 0, 1},
    {"a\\?c", "abc", 0, 0},
    {"\\[x]", "[x]", 0, 1},
    // Case: only A-Z fold, bytes above 127 never do.
    {"ABC", "abc", 0, 0},
    {"ABC", "abc", 1, 1},
    {"[A-Z]", "q", 1, 1},
    {"[A-Z]", "q", 0, 0},
    {"[a-c]", "B", 1, 1},
    {"\xC3\x89", "\xC3\xA9", 1, 0},  // É against é
    {"[a-z]:*", "C:/x", 1, 1},
    {"[a-z]:", "c:", 1, 1},
};

TEST(Recmatch, HardCases) {
    for (const ByteCase& c : kByteCases) {
        EXPECT_EQ(recmatch(c.pattern, c.string, c.ignoreCase), c.expected)
            << "pattern '" << c.pattern << "' string '" << c.string << "' ic " << c.ignoreCase;
        EXPECT_EQ(matchPattern(c.string, c.pattern, c.ignoreCase), c.expected == 1 ? 1 : 0)
            << "pattern '" << c.pattern << "' string '" << c.string << "'";
    }
}

TEST(Recmatch, PatternWithoutMetacharactersMatchesItselfOnly) {
    // A seeded walk over random plain strings: each matches itself, and a
    // changed last byte breaks the match.
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    const std::string alphabet = "abcXYZ019/._-~:";
    for (int round = 0; round < 500; ++round) {
        std::string s;
        int len = 1 + static_cast<int>(next() % 40);
        for (int i = 0; i < len; ++i) s += alphabet[(next() >> 8) % alphabet.size()];
        EXPECT_EQ(matchPattern(s.c_str(), s.c_str(), 0), 1) << s;
        EXPECT_EQ(matchPattern(s.c_str(), "*", 0), 1) << s;
        std::string other = s;
        other.back() = other.back() == 'q' ? 'r' : 'q';
        EXPECT_EQ(matchPattern(other.c_str(), s.c_str(), 0), 0) << s;
    }
}

std::vector<uint16_t> u16(const std::u16string& s) {
    std::vector<uint16_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

struct WideCase {
    std::u16string pattern;
    std::u16string string;
    int ignoreCase;
    bool fold;
    int expected;
};

TEST(Wrecmatch, FoldCaseAndUnits) {
    const WideCase cases[] = {
        // Folding joins accented letters with their base letter.
        {u"e", u"\u00E9", 0, true, 1},
        {u"e", u"\u00E9", 0, false, 0},
        {u"\u00E9", u"e", 0, true, 1},
        {u"e", u"\u0117", 0, true, 1},
        {u"e", u"\u00C9", 1, true, 1},
        {u"e", u"\u00C9", 0, true, 0},
        {u"q", u"\u024A", 0, true, 1},  // capital U+024A folds to small q
        {u"ae", u"\u00C6", 1, true, 0},
        {u"[a-z]", u"\u00E9", 0, true, 1},
        {u"[a-z]", u"\u017C", 0, true, 1},
        {u"[a-z]", u"\u00E9", 0, false, 0},
        {u"[\u00C9]", u"\u00E9", 1, false, 1},
        {u"[!a-z]", u"\u00E9", 0, true, 0},
        // ? is one unit, also for a character outside ASCII.
        {u"?", u"\u00E9", 0, false, 1},
        {u"??", u"\U0001F600", 0, false, 1},  // two units beyond the BMP
        // Case beyond Latin-1 through full simple case mapping.
        {u"\u1EA1", u"\u1EA0", 1, true, 1},
        {u"\u1EA1", u"\u1EA0", 0, true, 0},
        {u"\u03C3", u"\u03A3", 1, false, 1},
        {u"[\u0430-\u044F]", u"\u0416", 1, false, 1},  // Cyrillic Ж against а-я
        // A range up to U+FFFF ends after its last unit.
        {u"[\uFFF0-\uFFFF]", u"\uFFFF", 0, false, 1},
        {u"[\uFFF0-\uFFFF]", u"\uFFEF", 0, false, 0},
        {u"[\uFFF0-\uFFFF]", u"a", 1, false, 0},
        // Stars and give-up as for bytes.
        {u"*x", u"abc", 0, false, 2},
        {u"**", u"", 0, false, 2},
        {u"*\u00E9*", u"caf\u00E9s", 0, false, 1},
        {u"abc\\", u"abc", 0, false, 0},
        {u"[a", u"a", 0, false, 0},
    };
    for (const WideCase& c : cases) {
        auto p = u16(c.pattern);
        auto s = u16(c.string);
        const uint16_t* table = c.fold ? diacriticFoldTable.data() : identityFoldTable.data();
        EXPECT_EQ(wrecmatch(p.data(), s.data(), c.ignoreCase, table), c.expected)
            << "case pattern unit0 " << std::hex << static_cast<unsigned>(p[0]) << " string unit0 "
            << static_cast<unsigned>(s[0]) << " ic " << c.ignoreCase << " fold " << c.fold;
    }
}

TEST(Wrecmatch, IdentityTableAgreesWithRecmatchOnAscii) {
    for (const ByteCase& c : kByteCases) {
        std::string ps = c.pattern, ss = c.string;
        bool ascii = true;
        for (unsigned char ch : ps + ss) ascii = ascii && ch < 0x80;
        if (!ascii) continue;
        std::vector<uint16_t> p(ps.begin(), ps.end()), s(ss.begin(), ss.end());
        p.push_back(0);
        s.push_back(0);
        EXPECT_EQ(wrecmatch(p.data(), s.data(), c.ignoreCase, identityFoldTable.data()), c.expected)
            << c.pattern << " / " << c.string;
    }
}

Nameset* listOf(std::initializer_list<const char*> entries) {
    Nameset* n = namesetNew();
    for (const char* e : entries) addToNamesetArray(e ? textNew(e) : nullptr, n);
    return n;
}

TEST(PathMatchesList, CoversEntryAndEverythingBelow) {
    Nameset* list = listOf({"c:/windows", "c:/", "*/.git", "/home/ann"});
    EXPECT_EQ(pathMatchesList("c:/Windows", list), 0);
    EXPECT_EQ(pathMatchesList("c:/windows/system32", list), 0);
    EXPECT_EQ(pathMatchesList("c:/windows2", list), -1);
    EXPECT_EQ(pathMatchesList("c:/", list), 1);
    EXPECT_EQ(pathMatchesList("c:/program files", list), -1);
    EXPECT_EQ(pathMatchesList("/src/kox/.git", list), 2);
    EXPECT_EQ(pathMatchesList("/src/kox/.git/objects/ab", list), 2);
    EXPECT_EQ(pathMatchesList("/src/kox/.github", list), -1);
    EXPECT_EQ(pathMatchesList("/HOME/Ann/src", list), 3);
    EXPECT_EQ(pathMatchesList("/home/anna", list), -1);
    EXPECT_EQ(pathMatchesList(nullptr, list), -1);
    EXPECT_EQ(pathMatchesList("/home/ann", nullptr), -1);
    freeNameset(list, 1);
}

TEST(PathMatchesList, GapSlotsAndOverlongEntries) {
    Nameset* list = namesetNew();
    putElementAtNamesetArray(textNew("/a"), 2, list);  // slots 0 and 1 stay null
    EXPECT_EQ(pathMatchesList("/a/b", list), 2);
    // An entry of 1027 bytes leaves no room for "/*": the cut form is tried.
    std::string longEntry(KOX_MAXPATH - 1, 'x');
    longEntry[0] = '/';
    addToNamesetArray(textNew(longEntry.c_str()), list);
    EXPECT_EQ(pathMatchesList(longEntry.c_str(), list), 3);
    EXPECT_EQ(pathMatchesList("/y", list), -1);
    freeNameset(list, 1);
}

}  // namespace
