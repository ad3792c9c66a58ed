// The comparison form of the chooser's filter.  Built once per entry when
// the filter opens, so that every key after that is a plain substring scan.

#include <unicase.h>

#include "match/match.h"

namespace {

// As wrecmatch lower-cases: a lower case outside the BMP leaves the unit.
char16_t lowered(char16_t u) {
    if (u < 0x80) return static_cast<char16_t>(asciiLower(u));
    const ucs4_t l = uc_tolower(u);
    return l > 0xFFFF ? u : static_cast<char16_t>(l);
}

}  // namespace

void appendFilterForm(const char* utf8, std::u16string* out) {
    if (utf8 == nullptr) return;
    const size_t start = out->size();
    // ASCII is its own normal form, and the fold table keeps it: only the
    // case changes.  Most paths are ASCII.
    size_t n = 0;
    bool ascii = true;
    for (; utf8[n] != '\0'; ++n) ascii = ascii && static_cast<unsigned char>(utf8[n]) < 0x80;
    NormalForm form;
    if (ascii || !form.assign(utf8)) {
        out->resize(start + n);
        char16_t* to = out->data() + start;
        for (size_t i = 0; i < n; ++i)
            to[i] = static_cast<char16_t>(asciiLower(static_cast<unsigned char>(utf8[i])));
        return;
    }
    const uint16_t* units = form.units();
    size_t count = 0;
    while (units[count] != 0) ++count;
    out->resize(start + count);
    char16_t* to = out->data() + start;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t u = units[i];
        to[i] = lowered(u < KOX_FOLD_UNITS ? diacriticFoldTable[u] : u);
    }
}
