// Normalised matching and the diacritic fold table.

#include <gtest/gtest.h>
#include <unicase.h>
#include <unictype.h>

#include <array>
#include <string>
#include <vector>

#include "match/match.h"

namespace {

constexpr int kLatinUnits = 0x0250;  // U+0000 to U+024F: the hand-made Latin rows

TEST(FoldTable, HoldsExactlyTheListedFolds) {
    int changed = 0;
    for (int u = 0; u < KOX_FOLD_UNITS; ++u) {
        EXPECT_EQ(identityFoldTable[u], u);
        if (u < kLatinUnits && diacriticFoldTable[u] != u) ++changed;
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

// The Latin table as it was before the fold reached beyond U+024F: what -I
// did there is the reference, so these rows are a copy, not the table's own.
struct LatinRow {
    char16_t target;
    char16_t first;
    char16_t last;
};
// clang-format off
constexpr LatinRow kLatinBefore[] = {
    {u'2', 0x01BB, 0x01BB},
    {u'A', 0x00C0, 0x00C5}, {u'A', 0x0100, 0x0100}, {u'A', 0x0102, 0x0102},
    {u'A', 0x0104, 0x0104}, {u'A', 0x01CD, 0x01CD}, {u'A', 0x01DE, 0x01DE},
    {u'A', 0x01E0, 0x01E0}, {u'A', 0x01FA, 0x01FA}, {u'A', 0x0200, 0x0200},
    {u'A', 0x0202, 0x0202}, {u'A', 0x0226, 0x0226}, {u'A', 0x023A, 0x023A},
    {u'B', 0x0181, 0x0182}, {u'B', 0x0243, 0x0243},
    {u'C', 0x00C7, 0x00C7}, {u'C', 0x0106, 0x0106}, {u'C', 0x0108, 0x0108},
    {u'C', 0x010A, 0x010A}, {u'C', 0x010C, 0x010C}, {u'C', 0x0187, 0x0187},
    {u'C', 0x023B, 0x023B},
    {u'D', 0x00D0, 0x00D0}, {u'D', 0x010E, 0x010E}, {u'D', 0x0110, 0x0110},
    {u'D', 0x0189, 0x018B},
    {u'E', 0x00C8, 0x00CB}, {u'E', 0x0112, 0x0112}, {u'E', 0x0114, 0x0114},
    {u'E', 0x0116, 0x0116}, {u'E', 0x0118, 0x0118}, {u'E', 0x011A, 0x011A},
    {u'E', 0x0190, 0x0190}, {u'E', 0x0204, 0x0204}, {u'E', 0x0206, 0x0206},
    {u'E', 0x0228, 0x0228}, {u'E', 0x0246, 0x0246},
    {u'F', 0x0191, 0x0191},
    {u'G', 0x011C, 0x011C}, {u'G', 0x011E, 0x011E}, {u'G', 0x0120, 0x0120},
    {u'G', 0x0122, 0x0122}, {u'G', 0x0193, 0x0193}, {u'G', 0x01E4, 0x01E4},
    {u'G', 0x01E6, 0x01E6}, {u'G', 0x01F4, 0x01F4},
    {u'H', 0x0124, 0x0124}, {u'H', 0x0126, 0x0126}, {u'H', 0x021E, 0x021E},
    {u'I', 0x00CC, 0x00CF}, {u'I', 0x0128, 0x0128}, {u'I', 0x012A, 0x012A},
    {u'I', 0x012C, 0x012C}, {u'I', 0x012E, 0x012E}, {u'I', 0x0130, 0x0130},
    {u'I', 0x0196, 0x0196}, {u'I', 0x01CF, 0x01CF}, {u'I', 0x0208, 0x0208},
    {u'I', 0x020A, 0x020A},
    {u'J', 0x0134, 0x0134}, {u'J', 0x0248, 0x0248},
    {u'K', 0x0136, 0x0136}, {u'K', 0x0198, 0x0198}, {u'K', 0x01E8, 0x01E8},
    {u'L', 0x0139, 0x0139}, {u'L', 0x013B, 0x013B}, {u'L', 0x013D, 0x013D},
    {u'L', 0x013F, 0x013F}, {u'L', 0x0141, 0x0141}, {u'L', 0x023D, 0x023D},
    {u'N', 0x00D1, 0x00D1}, {u'N', 0x0143, 0x0143}, {u'N', 0x0145, 0x0145},
    {u'N', 0x0147, 0x0147}, {u'N', 0x014A, 0x014A}, {u'N', 0x019D, 0x019D},
    {u'N', 0x01F8, 0x01F8}, {u'N', 0x0220, 0x0220},
    {u'O', 0x00D2, 0x00D6}, {u'O', 0x00D8, 0x00D8}, {u'O', 0x014C, 0x014C},
    {u'O', 0x014E, 0x014E}, {u'O', 0x0150, 0x0150}, {u'O', 0x019F, 0x01A0},
    {u'O', 0x01D1, 0x01D1}, {u'O', 0x01EA, 0x01EA}, {u'O', 0x01EC, 0x01EC},
    {u'O', 0x01FE, 0x01FE}, {u'O', 0x020C, 0x020C}, {u'O', 0x020E, 0x020E},
    {u'O', 0x022A, 0x022A}, {u'O', 0x022C, 0x022C}, {u'O', 0x022E, 0x022E},
    {u'O', 0x0230, 0x0230},
    {u'P', 0x01A4, 0x01A4},
    {u'R', 0x0154, 0x0154}, {u'R', 0x0156, 0x0156}, {u'R', 0x0158, 0x0158},
    {u'R', 0x0210, 0x0210}, {u'R', 0x0212, 0x0212}, {u'R', 0x024C, 0x024C},
    {u'S', 0x015A, 0x015A}, {u'S', 0x015C, 0x015C}, {u'S', 0x015E, 0x015E},
    {u'S', 0x0160, 0x0160}, {u'S', 0x0218, 0x0218},
    {u'T', 0x0162, 0x0162}, {u'T', 0x0164, 0x0164}, {u'T', 0x0166, 0x0166},
    {u'T', 0x01AC, 0x01AC}, {u'T', 0x01AE, 0x01AE}, {u'T', 0x021A, 0x021A},
    {u'T', 0x023E, 0x023E},
    {u'U', 0x00D9, 0x00DC}, {u'U', 0x0168, 0x0168}, {u'U', 0x016A, 0x016A},
    {u'U', 0x016C, 0x016C}, {u'U', 0x016E, 0x016E}, {u'U', 0x0170, 0x0170},
    {u'U', 0x0172, 0x0172}, {u'U', 0x01AF, 0x01AF}, {u'U', 0x01D3, 0x01D3},
    {u'U', 0x01D5, 0x01D5}, {u'U', 0x01D7, 0x01D7}, {u'U', 0x01D9, 0x01D9},
    {u'U', 0x01DB, 0x01DB}, {u'U', 0x0214, 0x0214}, {u'U', 0x0216, 0x0216},
    {u'U', 0x0244, 0x0244},
    {u'V', 0x01B2, 0x01B2},
    {u'W', 0x0174, 0x0174},
    {u'Y', 0x00DD, 0x00DD}, {u'Y', 0x0176, 0x0176}, {u'Y', 0x0178, 0x0178},
    {u'Y', 0x01B3, 0x01B3}, {u'Y', 0x0232, 0x0232}, {u'Y', 0x024E, 0x024E},
    {u'Z', 0x0179, 0x0179}, {u'Z', 0x017B, 0x017B}, {u'Z', 0x017D, 0x017D},
    {u'Z', 0x01B5, 0x01B5}, {u'Z', 0x0224, 0x0224},
    {u'a', 0x00E0, 0x00E5}, {u'a', 0x0101, 0x0101}, {u'a', 0x0103, 0x0103},
    {u'a', 0x0105, 0x0105}, {u'a', 0x01CE, 0x01CE}, {u'a', 0x01DF, 0x01DF},
    {u'a', 0x01E1, 0x01E1}, {u'a', 0x01FB, 0x01FB}, {u'a', 0x0201, 0x0201},
    {u'a', 0x0203, 0x0203}, {u'a', 0x0227, 0x0227},
    {u'b', 0x0180, 0x0180}, {u'b', 0x0183, 0x0183},
    {u'c', 0x00E7, 0x00E7}, {u'c', 0x0107, 0x0107}, {u'c', 0x0109, 0x0109},
    {u'c', 0x010B, 0x010B}, {u'c', 0x010D, 0x010D}, {u'c', 0x0188, 0x0188},
    {u'c', 0x023C, 0x023C},
    {u'd', 0x010F, 0x010F}, {u'd', 0x0111, 0x0111}, {u'd', 0x018C, 0x018C},
    {u'd', 0x0221, 0x0221},
    {u'e', 0x00E8, 0x00EB}, {u'e', 0x0113, 0x0113}, {u'e', 0x0115, 0x0115},
    {u'e', 0x0117, 0x0117}, {u'e', 0x0119, 0x0119}, {u'e', 0x011B, 0x011B},
    {u'e', 0x0205, 0x0205}, {u'e', 0x0207, 0x0207}, {u'e', 0x0229, 0x0229},
    {u'e', 0x0247, 0x0247},
    {u'f', 0x0192, 0x0192},
    {u'g', 0x011D, 0x011D}, {u'g', 0x011F, 0x011F}, {u'g', 0x0121, 0x0121},
    {u'g', 0x0123, 0x0123}, {u'g', 0x01E5, 0x01E5}, {u'g', 0x01E7, 0x01E7},
    {u'g', 0x01F5, 0x01F5},
    {u'h', 0x0125, 0x0125}, {u'h', 0x0127, 0x0127}, {u'h', 0x021F, 0x021F},
    {u'i', 0x00EC, 0x00EF}, {u'i', 0x0129, 0x0129}, {u'i', 0x012B, 0x012B},
    {u'i', 0x012D, 0x012D}, {u'i', 0x012F, 0x012F}, {u'i', 0x0131, 0x0131},
    {u'i', 0x01D0, 0x01D0}, {u'i', 0x0209, 0x0209}, {u'i', 0x020B, 0x020B},
    {u'j', 0x0135, 0x0135}, {u'j', 0x01F0, 0x01F0}, {u'j', 0x0237, 0x0237},
    {u'j', 0x0249, 0x0249},
    {u'k', 0x0137, 0x0137}, {u'k', 0x0199, 0x0199}, {u'k', 0x01E9, 0x01E9},
    {u'l', 0x013A, 0x013A}, {u'l', 0x013C, 0x013C}, {u'l', 0x013E, 0x013E},
    {u'l', 0x0140, 0x0140}, {u'l', 0x0142, 0x0142}, {u'l', 0x0234, 0x0234},
    {u'n', 0x00F1, 0x00F1}, {u'n', 0x0144, 0x0144}, {u'n', 0x0146, 0x0146},
    {u'n', 0x0148, 0x0149}, {u'n', 0x014B, 0x014B}, {u'n', 0x019E, 0x019E},
    {u'n', 0x01F9, 0x01F9}, {u'n', 0x0235, 0x0235},
    {u'o', 0x00F2, 0x00F6}, {u'o', 0x00F8, 0x00F8}, {u'o', 0x014D, 0x014D},
    {u'o', 0x014F, 0x014F}, {u'o', 0x0151, 0x0151}, {u'o', 0x01A1, 0x01A1},
    {u'o', 0x01D2, 0x01D2}, {u'o', 0x01EB, 0x01EB}, {u'o', 0x01ED, 0x01ED},
    {u'o', 0x01FF, 0x01FF}, {u'o', 0x020D, 0x020D}, {u'o', 0x020F, 0x020F},
    {u'o', 0x022B, 0x022B}, {u'o', 0x022D, 0x022D}, {u'o', 0x022F, 0x022F},
    {u'o', 0x0231, 0x0231},
    {u'p', 0x01A5, 0x01A5},
    {u'q', 0x024A, 0x024B},  // the capital U+024A too
    {u'r', 0x0155, 0x0155}, {u'r', 0x0157, 0x0157}, {u'r', 0x0159, 0x0159},
    {u'r', 0x0211, 0x0211}, {u'r', 0x0213, 0x0213}, {u'r', 0x024D, 0x024D},
    {u's', 0x015B, 0x015B}, {u's', 0x015D, 0x015D}, {u's', 0x015F, 0x015F},
    {u's', 0x0161, 0x0161}, {u's', 0x0219, 0x0219}, {u's', 0x023F, 0x023F},
    {u't', 0x0163, 0x0163}, {u't', 0x0165, 0x0165}, {u't', 0x0167, 0x0167},
    {u't', 0x01AB, 0x01AB}, {u't', 0x01AD, 0x01AD}, {u't', 0x021B, 0x021B},
    {u't', 0x0236, 0x0236},
    {u'u', 0x00F9, 0x00FC}, {u'u', 0x0169, 0x0169}, {u'u', 0x016B, 0x016B},
    {u'u', 0x016D, 0x016D}, {u'u', 0x016F, 0x016F}, {u'u', 0x0171, 0x0171},
    {u'u', 0x0173, 0x0173}, {u'u', 0x01B0, 0x01B0}, {u'u', 0x01D4, 0x01D4},
    {u'u', 0x01D6, 0x01D6}, {u'u', 0x01D8, 0x01D8}, {u'u', 0x01DA, 0x01DA},
    {u'u', 0x01DC, 0x01DC}, {u'u', 0x0215, 0x0215}, {u'u', 0x0217, 0x0217},
    {u'w', 0x0175, 0x0175},
    {u'y', 0x00FD, 0x00FD}, {u'y', 0x00FF, 0x00FF}, {u'y', 0x0177, 0x0177},
    {u'y', 0x01B4, 0x01B4}, {u'y', 0x0233, 0x0233}, {u'y', 0x024F, 0x024F},
    {u'z', 0x017A, 0x017A}, {u'z', 0x017C, 0x017C}, {u'z', 0x017E, 0x017E},
    {u'z', 0x01B6, 0x01B6}, {u'z', 0x0225, 0x0225}, {u'z', 0x0240, 0x0240},
};
// clang-format on

TEST(FoldTable, LatinUnitsFoldAsBefore) {
    std::array<uint16_t, kLatinUnits> before{};
    for (int u = 0; u < kLatinUnits; ++u) before[u] = static_cast<uint16_t>(u);
    for (const LatinRow& r : kLatinBefore)
        for (int u = r.first; u <= r.last; ++u) before[u] = r.target;
    for (int u = 0; u < kLatinUnits; ++u)
        EXPECT_EQ(diacriticFoldTable[u], before[u]) << std::hex << "U+" << u;
}

// Every unit of the full canonical decomposition of u, found through the
// library's one-level decomposition (the generator asks for NFD instead).
void decompose(ucs4_t u, std::vector<ucs4_t>& out) {
    ucs4_t parts[UC_DECOMPOSITION_MAX_LENGTH];
    int n = uc_canonical_decomposition(u, parts);
    if (n <= 0) {
        out.push_back(u);
        return;
    }
    for (int i = 0; i < n; ++i) decompose(parts[i], out);
}

// Above U+024F a letter folds to the base letter of its canonical
// decomposition when the rest of it is combining marks; all else stays.
TEST(FoldTable, AboveLatinDecomposedLettersFoldToTheirBase) {
    for (ucs4_t u = kLatinUnits; u < static_cast<ucs4_t>(KOX_FOLD_UNITS); ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        std::vector<ucs4_t> parts;
        decompose(u, parts);
        bool folds = parts.size() >= 2 && uc_is_general_category(u, UC_CATEGORY_L) &&
                     uc_is_general_category(parts[0], UC_CATEGORY_L);
        for (size_t i = 1; folds && i < parts.size(); ++i)
            folds = uc_is_general_category(parts[i], UC_CATEGORY_M);
        // A base in the Latin range goes where the Latin rows send it.
        const ucs4_t expected = !folds ? u : parts[0] < kLatinUnits ? diacriticFoldTable[parts[0]] : parts[0];
        EXPECT_EQ(diacriticFoldTable[u], expected) << std::hex << "U+" << u;
        // With case ignored a capital and its small letter still meet.
        if (folds) {
            EXPECT_EQ(uc_tolower(diacriticFoldTable[uc_tolower(u)]), uc_tolower(expected))
                << std::hex << "U+" << u;
        }
    }
    const struct {
        char16_t unit;
        char16_t target;
    } probes[] = {
        {u'\u03AC', u'\u03B1'},
        {u'\u0386', u'\u0391'},
        {u'\u0390', u'\u03B9'},
        {u'\u1F04', u'\u03B1'},
        {u'\u0439', u'\u0438'},
        {u'\u0419', u'\u0418'},
        {u'\u0451', u'\u0435'},
        {u'\u0401', u'\u0415'},
        {u'\u1EC7', u'e'},
        {u'\u1EC6', u'E'},
        {u'\u1E11', u'd'},
        {u'\u1E81', u'w'},
        {u'\u304C', u'\u304B'},
        {u'\u0622', u'\u0627'},
        // No decomposition, or not into a letter and marks: as they are.
        {u'\u044B', u'\u044B'},
        {u'\u0283', u'\u0283'},
        {u'\uAC00', u'\uAC00'},
        {u'\u6587', u'\u6587'},
        {u'\u2126', u'\u2126'},
        {u'\u0385', u'\u0385'},
        {u'\u0301', u'\u0301'},
    };
    for (auto p : probes)
        EXPECT_EQ(diacriticFoldTable[p.unit], p.target) << std::hex << "U+" << static_cast<unsigned>(p.unit);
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
        // Not folded: Æ, and Ǣ (Æ with macron) stays apart from Æ.
        {"\u00C6", "ae", 1, 1, 0},
        {"\u00C6", "AE", 0, 1, 0},
        {"\u01E2", "\u00C6", 1, 1, 0},
        // Letters with marks beyond U+024F fold too, and only with ignoreDiacritics.
        {"\u1EA1", "a", 0, 1, 1},
        {"\u1EA1", "a", 0, 0, 0},
        {"\u1EA0", "\u1EA1", 1, 1, 1},
        {"\u1EA0", "\u1EA1", 0, 1, 0},
        {"Vi\u1EC7t", "viet", 1, 1, 1},       // two marks on one letter
        {"Vi\u1EC7t", "vi\u1EBFt", 1, 1, 1},  // the pattern's marks fold as well
        {"Vi\u1EC7t", "viet", 0, 1, 0},       // V against v
        {"\u0391\u03B8\u03AE\u03BD\u03B1", "\u03B1\u03B8\u03B7\u03BD\u03B1", 1, 1, 1},
        {"\u0391\u03B8\u03AE\u03BD\u03B1", "\u03B1\u03B8\u03B7\u03BD\u03B1", 1, 0, 0},
        {"\u041C\u0443\u0437\u0435\u0439", "\u043C\u0443\u0437\u0435\u0438", 1, 1, 1},
        {"\u043C\u0443\u0437\u0435\u0438\u0306", "\u043C\u0443\u0437\u0435\u0438", 0, 1,
         1},  // stored decomposed
        {"\u0401\u043B\u043A\u0430", "\u0435*", 1, 1, 1},
        {"\u1E11arbs", "[a-e]arbs", 0, 1, 1},  // a set candidate meets the folded unit
        {"\u1E81yn", "?yn", 0, 1, 1},
        {"\u304C\u3063\u3053\u3046", "\u304B*", 0, 1, 1},  // the voiced kana mark is a diacritic too
        // A letter without a canonical decomposition stays apart from its look-alike.
        {"\u044B", "\u0438", 1, 1, 0},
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
