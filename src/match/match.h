// Matching: the wildcard matchers on bytes and on UTF-16 units and the
// normalising name matcher.  Pure functions of their texts: nothing here
// reads a file.
//
// Pattern syntax everywhere: "?" one unit, "*" any run of units, "[set]" and
// "[!set]" / "[^set]" with ranges "a-z", and "\x" for a literal x.  A
// malformed pattern (no closing "]", trailing backslash) never matches.
// None of the matchers allocates, except matchUnicode for texts whose
// normal form exceeds KOX_MAXPATH units.
#pragma once

#include <array>
#include <cstdint>

#include "containers/containers.h"

// wildcard.cpp
// Byte matcher: 0 no match, 1 match, 2 give up (the rest after a star can
// match no rest of the string).  ignoreCase folds A-Z only, as in "C".
int recmatch(const char* pattern, const char* string, int ignoreCase);
// 1 when recmatch(pattern, string, ignoreCase) gives 1, else 0.  Note the
// order: the string comes first.
int matchPattern(const char* string, const char* pattern, int ignoreCase);
// UTF-16 matcher with the same design as recmatch.  Units up to U+024F are
// compared through foldTable (KOX_FOLD_UNITS entries, see below); ignoreCase
// lower-cases with full Unicode simple case mapping, independent of locale.
int wrecmatch(const uint16_t* pattern, const uint16_t* string, int ignoreCase, const uint16_t* foldTable);
// Index of the first entry of list that names path or a directory above it
// (ASCII case ignored, entries may hold wildcards), or -1.  -1 for null
// arguments.
int64_t pathMatchesList(const char* path, const Nameset* list);

// unicode.cpp
constexpr int KOX_FOLD_UNITS = 592;  // U+0000 to U+024F
// Latin letters with diacritics to their base letters; all else to itself.
extern const std::array<uint16_t, KOX_FOLD_UNITS> diacriticFoldTable;
// Every unit to itself.
extern const std::array<uint16_t, KOX_FOLD_UNITS> identityFoldTable;
// A UTF-8 text brought to NFKC in UTF-16, for matching many texts against
// one pattern without normalising the pattern again.  A pure-ASCII text is
// its own normal form and is only widened; a text of units that NFKC never
// changes (isNfkcStableUnit) is only converted.  Owns any result too long for its
// buffer.  units() is null after a failed conversion or normalisation.
class NormalForm {
  public:
    NormalForm() = default;
    ~NormalForm();
    NormalForm(const NormalForm&) = delete;
    NormalForm& operator=(const NormalForm&) = delete;
    bool assign(const char* utf8);  // false when it cannot be normalised
    const uint16_t* units() const { return result_; }

  private:
    uint16_t in_[KOX_MAXPATH];
    uint16_t out_[KOX_MAXPATH];
    uint16_t* heap_ = nullptr;
    const uint16_t* result_ = nullptr;
};
// True for a unit of the shortcut's table: a character that is its own
// NFKC form, has combining class 0 and never composes with a unit before it.
bool isNfkcStableUnit(uint16_t unit);
// The shortcuts of normalised matching and of the search (a pure-ASCII text
// is only widened; the search normalises its patterns once and a line only
// as far as its tests need) are on by default.  0 turns them off: every text
// is converted and normalised and each test of a line goes through
// matchUnicode.  For tests and benchmarks, which compare the two.
void setSearchShortcuts(int on);
bool searchShortcuts();
// 1 when the UTF-8 string matches the UTF-8 wildcard pattern after both are
// brought to NFKC, else 0.  ignoreDiacritics selects the fold table.  A text
// that cannot be converted or normalised never matches; nothing is printed.
// Uses static scratch buffers: not re-entrant.
int matchUnicode(const char* string, const char* pattern, int ignoreCase, int ignoreDiacritics);
