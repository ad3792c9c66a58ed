// wrecmatch over arbitrary UTF-16 patterns and strings, with both fold
// tables.  Input: one flag byte, then little-endian units: pattern, a zero
// unit, string.
#include <vector>

#include "fuzz_util.h"
#include "match/match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int ignoreCase = data[0] & 1;
    std::vector<uint16_t> pattern, string;
    bool second = false;
    for (size_t i = 1; i + 1 < size; i += 2) {
        uint16_t u = static_cast<uint16_t>(data[i] | data[i + 1] << 8);
        if (u == 0 && !second) {
            second = true;
            continue;
        }
        if (u == 0) break;
        auto& v = second ? string : pattern;
        if (v.size() < KOX_MAXPATH - 1) v.push_back(u);
    }
    pattern.push_back(0);
    string.push_back(0);

    const uint16_t* tables[] = {identityFoldTable.data(), diacriticFoldTable.data()};
    for (const uint16_t* table : tables) {
        int r = wrecmatch(pattern.data(), string.data(), ignoreCase, table);
        FUZZ_CHECK(r == 0 || r == 1 || r == 2);
    }

    // Every unit escaped: the pattern matches its own string under every rule.
    std::vector<uint16_t> escaped;
    for (size_t i = 0; string[i]; ++i) {
        escaped.push_back('\\');
        escaped.push_back(string[i]);
    }
    escaped.push_back(0);
    for (const uint16_t* table : tables)
        for (int ic = 0; ic < 2; ++ic) FUZZ_CHECK(wrecmatch(escaped.data(), string.data(), ic, table) == 1);

    // With the identity table and no case rule a plain pattern is the string.
    bool plain = true;
    for (size_t i = 0; pattern[i]; ++i)
        if (pattern[i] == '*' || pattern[i] == '?' || pattern[i] == '[' || pattern[i] == '\\') plain = false;
    if (plain) {
        bool same = pattern == string;
        FUZZ_CHECK((wrecmatch(pattern.data(), string.data(), 0, tables[0]) == 1) == same);
    }
    return 0;
}
