// Normalised matching and the diacritic fold table.

#include <gtest/gtest.h>

#include <string>

#include "match/match.h"

namespace {

TEST(FoldTable, HoldsExactlyTheListedFolds) {
    int changed = 0;
    for (int u = 0; u < KOX_FOLD_UNITS; ++u) {
        EXPECT_EQ(identityFoldTable[u], u);
        if (diacriticFoldTable[u] != u) ++changed;
    }
    EXPECT_EQ(changed, 324);
    // One probe per block, both ends of ranges, and the odd ones out.
    const struct {
        uint16_t unit;
        char16_t target;
    } probes[] = {
        {0x00C0, u'A'},   {0x00C5, u'A'},   {0x00C6, 0x00C6}, {0x00C7, u'C'},   {0x00D0, u'D'},
        {0x00D7, 0x00D7}, {0x00D8, u'O'},   {0x00DD, u'Y'},   {0x00DE, 0x00DE}, {0x00DF, 0x00DF},
        {0x00E0, u'a'},   {0x00E6, 0x00E6}, {0x00F0, 0x00F0}, {0x00F7, 0x00F7}, {0x00FE, 0x00FE},
        {0x00FF, u'y'},   {0x0131, u'i'},   {0x0132, 0x0132}, {0x0133, 0x0133}, {0x0138, 0x0138},
        {0x0149, u'n'},   {0x0152, 0x0152}, {0x0153, 0x0153}, {0x017F, 0x017F}, {0x0180, u'b'},
        {0x0189, u'D'},   {0x018B, u'D'},   {0x019F, u'O'},   {0x01A0, u'O'},   {0x01BB, u'2'},
        {0x0220, u'N'},   {0x0237, u'j'},   {0x0240, u'z'},   {0x024A, u'q'},   {0x024B, u'q'},
        {0x024F, u'y'},   {u'A', u'A'},     {u'z', u'z'},     {u'*', u'*'},
    };
    for (auto p : probes) EXPECT_EQ(diacriticFoldTable[p.unit], p.target) << std::hex << p.unit;
}

struct UnicodeCase {
    const char* string;
    const char* pattern;
    int ignoreCase;
    int ignoreDiacritics;
    int expected;
};

TEST(MatchUnicode, NormalisationAndFolding) {
    const UnicodeCase cases[] = {
        // Diacritics: folding only with ignoreDiacritics, and M/m only with ignoreCase.
        {"M\u00FCller", "muller", 1, 1, 1},
        {"M\u00FCller", "muller", 0, 1, 0},
        {"M\u00FCller", "Muller", 0, 0, 0},
        {"muller", "m\u00FC*", 1, 1, 1},
        {"MULLER", "m\u00FC*", 1, 1, 1},
        {"MULLER", "m\u00FC*", 1, 0, 0},
        {"\u00E9", "e", 0, 0, 0},
        {"e", "\u00E9", 0, 0, 0},
        {"caf\u00E9", "cafe", 0, 1, 1},
        // Decomposed storage meets a precomposed pattern in both modes.
        {"e\u0301", "\u00E9", 0, 0, 1},
        {"e\u0301", "\u00E9", 0, 1, 1},
        {"cafe\u0301", "caf?", 0, 0, 1},  // one unit after composition
        {"e\u0301", "e", 0, 1, 1},
        // Compatibility forms.
        {"\uFB01", "fi", 0, 0, 1},
        {"fi", "\uFB01", 0, 0, 1},
        {"\uFB01le", "fi*", 1, 1, 1},
        {"\uFF33\uFF32\uFF23", "SRC", 0, 0, 1},  // full-width letters
        {"\uFF33\uFF32\uFF23", "src", 1, 0, 1},
        {"src-old", "src\uFF0A", 0, 0, 1},  // full-width asterisk acts as a star
        {"src", "\uFF0A", 0, 0, 1},
        // Not folded, and nothing beyond U+024F folds.
        {"\u00C6", "ae", 1, 1, 0},
        {"\u00C6", "AE", 0, 1, 0},
        {"\u1EA1", "a", 0, 1, 0},
        {"\u1EA0", "\u1EA1", 1, 1, 1},
        {"\u1EA0", "\u1EA1", 0, 1, 0},
        // CJK and astral characters stand for themselves.
        {"\u6587\u6863", "\u6587*", 0, 0, 1},
        {"\U0001F600x", "??x", 0, 0, 1},
        // Invalid UTF-8 becomes U+FFFD: it still takes part as one unit.
        {"a\xFF"
         "b",
         "a?b", 0, 0, 1},
        {"a\xFF"
         "b",
         "ab", 0, 0, 0},
    };
    for (const UnicodeCase& c : cases)
        EXPECT_EQ(matchUnicode(c.string, c.pattern, c.ignoreCase, c.ignoreDiacritics), c.expected)
            << "string '" << c.string << "' pattern '" << c.pattern << "' ic " << c.ignoreCase << " id "
            << c.ignoreDiacritics;
}

TEST(MatchUnicode, TextsThatCannotBeConvertedNeverMatch) {
    std::string tooLong(KOX_MAXPATH, 'a');  // 1028 units do not fit with the terminator
    EXPECT_EQ(matchUnicode(tooLong.c_str(), "*", 0, 0), 0);
    EXPECT_EQ(matchUnicode("a", ("*" + tooLong).c_str(), 0, 0), 0);
    std::string fits(KOX_MAXPATH - 1, 'a');
    EXPECT_EQ(matchUnicode(fits.c_str(), "a*", 0, 0), 1);
    std::string longAccented = "\u00E9" + std::string(KOX_MAXPATH - 2, 'b');  // 1027 units
    EXPECT_EQ(matchUnicode(longAccented.c_str(), "e*", 0, 1), 1);
}

TEST(MatchUnicode, NormalFormLongerThanTheBuffer) {
    // U+FDFA expands to 18 units under NFKC: 100 of them need far more than
    // the 1028-unit buffer, so the library hands back its own result.
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\uFDFA";
    EXPECT_EQ(matchUnicode(s.c_str(), "*", 0, 0), 1);
    EXPECT_EQ(matchUnicode(s.c_str(), "\u0635*", 0, 0), 1);  // it begins with SAD
    EXPECT_EQ(matchUnicode(s.c_str(), "\uFDFA", 0, 0), 0);
    // The scratch storage is reused cleanly afterwards.
    EXPECT_EQ(matchUnicode("abc", "a?c", 0, 0), 1);
}

TEST(NormalForm, AsciiIsWidenedAndOthersNormalised) {
    NormalForm n;
    ASSERT_TRUE(n.assign("abc"));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(n.units())), u"abc");
    ASSERT_TRUE(n.assign("e\u0301\uFB01"));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(n.units())), u"\u00E9fi");
    EXPECT_FALSE(n.assign(std::string(KOX_MAXPATH, 'x').c_str()));
    EXPECT_EQ(n.units(), nullptr);
    EXPECT_FALSE(n.assign(nullptr));
}

}  // namespace
