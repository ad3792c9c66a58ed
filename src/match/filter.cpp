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
    NormalForm form;
    if (!form.assign(utf8)) {
        for (const char* p = utf8; *p != '\0'; ++p)
            out->push_back(static_cast<char16_t>(asciiLower(static_cast<unsigned char>(*p))));
        return;
    }
    for (const uint16_t* u = form.units(); *u != 0; ++u) {
        const uint16_t folded = *u < KOX_FOLD_UNITS ? diacriticFoldTable[*u] : *u;
        out->push_back(lowered(folded));
    }
}
