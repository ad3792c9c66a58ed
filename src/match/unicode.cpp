// Normal forms and the diacritic fold table.  Names are compared in NFKC so
// that precomposed and decomposed accents, ligatures and full-width forms
// meet; the fold table then lets a plain Latin letter stand for its accented
// variants.

#include <uninorm.h>
#include <cstdlib>

#include "match/match.h"
#include "platform/platform.h"

namespace {

struct FoldRow {
    char16_t target;
    char16_t first;
    char16_t last;
};

// Latin-1 Supplement, Latin Extended-A and -B letters with a diacritic, to
// their base letter.  Æ, Þ, ß, ð, Ĳ, ĸ, Œ, ſ and the signs stay as they are.
// clang-format off
constexpr FoldRow kFoldRows[] = {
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

constexpr std::array<uint16_t, KOX_FOLD_UNITS> identity() {
    std::array<uint16_t, KOX_FOLD_UNITS> t{};
    for (int u = 0; u < KOX_FOLD_UNITS; ++u) t[u] = static_cast<uint16_t>(u);
    return t;
}

constexpr std::array<uint16_t, KOX_FOLD_UNITS> folded() {
    std::array<uint16_t, KOX_FOLD_UNITS> t = identity();
    for (const FoldRow& r : kFoldRows)
        for (int u = r.first; u <= r.last; ++u) t[u] = r.target;
    return t;
}

}  // namespace

extern const std::array<uint16_t, KOX_FOLD_UNITS> identityFoldTable = identity();
extern const std::array<uint16_t, KOX_FOLD_UNITS> diacriticFoldTable = folded();

namespace {

bool shortcuts = true;

// Characters that NFKC leaves alone in any text made only of them: each is
// its own normal form, has combining class 0 and is never the second half of
// a canonical composition (so no neighbour can combine with it).  A text of
// such characters is therefore already in NFKC and needs no normalisation.
// Common letters of Latin, Greek, Cyrillic, kana, CJK and Hangul; everything
// else goes through the library.  The test suite checks every entry against
// the installed library.
struct UnitRange {
    char16_t first;
    char16_t last;
};
// clang-format off
constexpr UnitRange kStableRanges[] = {
    {0x0001, 0x007F},
    {0x00A1, 0x00A7},    {0x00A9, 0x00A9},    {0x00AB, 0x00AE},    {0x00B0, 0x00B1},
    {0x00B6, 0x00B7},    {0x00BB, 0x00BB},    {0x00BF, 0x0131},    {0x0134, 0x013E},
    {0x0141, 0x0148},    {0x014A, 0x017E},    {0x0180, 0x01C3},    {0x01CD, 0x01F0},
    {0x01F4, 0x024F},    {0x0370, 0x0373},    {0x0375, 0x0377},    {0x037B, 0x037D},
    {0x037F, 0x037F},    {0x0386, 0x0386},    {0x0388, 0x038A},    {0x038C, 0x038C},
    {0x038E, 0x03A1},    {0x03A3, 0x03CF},    {0x03D7, 0x03EF},    {0x03F3, 0x03F3},
    {0x03F6, 0x03F8},    {0x03FA, 0x0482},    {0x0488, 0x04FF},    {0x1E00, 0x1E99},
    {0x1E9C, 0x1EFF},    {0x3041, 0x3096},    {0x309D, 0x309E},    {0x30A0, 0x30FE},
    {0x3400, 0x4DBF},    {0x4E00, 0x9FFF},    {0xAC00, 0xD7A3},
};
// clang-format on

constexpr std::array<uint64_t, 1024> stableBits() {
    std::array<uint64_t, 1024> bits{};
    for (const UnitRange& r : kStableRanges)
        for (unsigned u = r.first; u <= r.last; ++u) bits[u >> 6] |= uint64_t{1} << (u & 63);
    return bits;
}
constexpr std::array<uint64_t, 1024> kStable = stableBits();

bool allStable(const uint16_t* units) {
    for (; *units != 0; ++units)
        if (!(kStable[*units >> 6] >> (*units & 63) & 1)) return false;
    return true;
}

// Length of a text that is pure ASCII, or -1 (also for a text longer than
// a path buffer, which NormalForm refuses).
long asciiLength(const char* t) {
    long n = 0;
    for (; t[n] != 0; ++n)
        if (static_cast<unsigned char>(t[n]) >= 0x80 || n == KOX_MAXPATH - 1) return -1;
    return n;
}

}  // namespace

bool isNfkcStableUnit(uint16_t unit) { return unit != 0 && (kStable[unit >> 6] >> (unit & 63) & 1); }

void setSearchShortcuts(int on) { shortcuts = on != 0; }
bool searchShortcuts() { return shortcuts; }

NormalForm::~NormalForm() { free(heap_); }

bool NormalForm::assign(const char* utf8) {
    free(heap_);
    heap_ = nullptr;
    result_ = nullptr;
    if (utf8 == nullptr) return false;
    // ASCII is its own normal form: widen it, no conversion needed.
    size_t n = 0;
    for (; shortcuts && utf8[n] != 0 && static_cast<unsigned char>(utf8[n]) < 0x80; ++n) {
        if (n == KOX_MAXPATH - 1) return false;  // would not fit the conversion either
        out_[n] = static_cast<unsigned char>(utf8[n]);
    }
    if (shortcuts && utf8[n] == 0) {
        out_[n] = 0;
        result_ = out_;
        return true;
    }
    int units = utf8ToUtf16(in_, utf8, KOX_MAXPATH);
    if (units < 0) return false;
    if (shortcuts && allStable(in_)) {
        result_ = in_;  // already its own normal form
        return true;
    }
    size_t length = KOX_MAXPATH;
    // The terminator goes in too, so the normal form comes back terminated.
    uint16_t* r = u16_normalize(UNINORM_NFKC, in_, static_cast<size_t>(units) + 1, out_, &length);
    if (r == nullptr) return false;
    if (r != out_) heap_ = r;
    result_ = r;
    return true;
}

int matchUnicode(const char* string, const char* pattern, int ignoreCase, int ignoreDiacritics) {
    // Scratch storage, kept between calls so that a match costs no allocation.
    // Two ASCII texts are their own normal forms, and the wide matcher treats
    // ASCII units exactly as the byte matcher does (both fold tables keep
    // ASCII, and lower-casing ASCII is A-Z only): match the bytes.
    if (shortcuts && string != nullptr && pattern != nullptr && asciiLength(string) >= 0 &&
        asciiLength(pattern) >= 0)
        return recmatch(pattern, string, ignoreCase) == 1 ? 1 : 0;
    static NormalForm s;
    static NormalForm p;
    if (!s.assign(string) || !p.assign(pattern)) return 0;
    const uint16_t* table = ignoreDiacritics ? diacriticFoldTable.data() : identityFoldTable.data();
    int r = wrecmatch(p.units(), s.units(), ignoreCase, table);
    return r == 1 ? 1 : 0;
}
