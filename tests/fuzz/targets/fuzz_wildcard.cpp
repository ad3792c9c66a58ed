// recmatch / matchPattern / pathMatchesList over arbitrary patterns and
// strings.  Input: one flag byte, then pattern NUL string.
#include <string>

#include "fuzz_util.h"
#include "match/match.h"

namespace {

bool asciiEqualFold(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int ignoreCase = data[0] & 1;
    std::string pattern, string;
    fuzz::splitTwo(data + 1, size - 1, KOX_MAXPATH - 1, &pattern, &string);

    const int r = recmatch(pattern.c_str(), string.c_str(), ignoreCase);
    FUZZ_CHECK(r == 0 || r == 1 || r == 2);
    FUZZ_CHECK(matchPattern(string.c_str(), pattern.c_str(), ignoreCase) == (r == 1 ? 1 : 0));

    // Without any special unit a pattern is the string itself.
    if (pattern.find_first_of("*?[\\") == std::string::npos) {
        const bool same = ignoreCase ? asciiEqualFold(pattern, string) : pattern == string;
        FUZZ_CHECK((r == 1) == same);
    }

    // Every unit escaped: the pattern names exactly the string.
    std::string escaped;
    for (char c : string) {
        escaped += '\\';
        escaped += c;
    }
    if (escaped.size() < KOX_MAXPATH) {
        FUZZ_CHECK(recmatch(escaped.c_str(), string.c_str(), 0) == 1);
        FUZZ_CHECK(matchPattern(string.c_str(), escaped.c_str(), 1) == 1);
    }
    // A star in front can only widen what matches (a star followed by more
    // pattern never meets an empty rest of the string, hence the guard).
    if (r == 1 && !string.empty()) {
        std::string starred = "*" + pattern;
        FUZZ_CHECK(matchPattern(string.c_str(), starred.c_str(), ignoreCase) == 1);
    }

    // The pattern as a one-entry ban list.
    Nameset* list = namesetNew();
    addToNamesetArray(textNew(pattern.c_str()), list);
    int64_t hit = pathMatchesList(string.c_str(), list);
    FUZZ_CHECK(hit == -1 || hit == 0);
    if (r == 1 && ignoreCase) FUZZ_CHECK(hit == 0);
    freeNameset(list, 1);
    return 0;
}
