// matchUnicode over arbitrary UTF-8 (valid or not): the shortcut path and the
// full normalising path must agree.  Input: one flag byte, then string NUL
// pattern.
#include <string>

#include "fuzz_util.h"
#include "match/match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int ignoreCase = data[0] & 1;
    const int ignoreDiacritics = (data[0] >> 1) & 1;
    std::string string, pattern;
    fuzz::splitTwo(data + 1, size - 1, KOX_MAXPATH - 1, &string, &pattern);

    setSearchShortcuts(1);
    const int fast = matchUnicode(string.c_str(), pattern.c_str(), ignoreCase, ignoreDiacritics);
    setSearchShortcuts(0);
    const int full = matchUnicode(string.c_str(), pattern.c_str(), ignoreCase, ignoreDiacritics);
    setSearchShortcuts(1);
    FUZZ_CHECK(fast == 0 || fast == 1);
    FUZZ_CHECK(fast == full);

    // A printable ASCII name without special units matches itself.
    bool plainAscii = !string.empty();
    for (unsigned char c : string)
        if (c < 0x20 || c > 0x7E || c == '*' || c == '?' || c == '[' || c == '\\') plainAscii = false;
    if (plainAscii)
        FUZZ_CHECK(matchUnicode(string.c_str(), string.c_str(), ignoreCase, ignoreDiacritics) == 1);

    NormalForm form;
    if (form.assign(string.c_str())) FUZZ_CHECK(form.units() != nullptr);
    return 0;
}
