// The wildcard matchers.  recmatch (bytes) and wrecmatch (UTF-16 units) share
// one walk over the pattern; they differ only in how two units compare.
// Nothing here allocates: they run for every line of every treefile.

#include <unicase.h>
#include <cstring>

#include "match/match.h"

namespace {

// tolower as the "C" locale has it: only A-Z fold, bytes are unsigned.
struct ByteRule {
    int ignoreCase;
    bool same(unsigned c, unsigned u) const { return ignoreCase ? asciiLower(c) == asciiLower(u) : c == u; }
    // Set candidates compare like literals.
    unsigned setSubject(unsigned u) const { return u; }
    bool inSet(unsigned c, unsigned u) const { return same(c, u); }
};

// Simple lower-casing of one unit, whatever the locale says.  A unit whose
// lower case lies outside the BMP (none do today) stays as it is.
inline unsigned lowerUnit(unsigned u) {
    if (u < 0x80) return asciiLower(u);
    unsigned l = uc_tolower(u);
    return l > 0xFFFF ? u : l;
}

struct WideRule {
    int ignoreCase;
    const uint16_t* fold;
    // Both units folded when both lie in the table, then lower-cased.
    bool same(unsigned c, unsigned u) const {
        if (c < KOX_FOLD_UNITS && u < KOX_FOLD_UNITS) {
            c = fold[c];
            u = fold[u];
        }
        if (ignoreCase) {
            c = lowerUnit(c);
            u = lowerUnit(u);
        }
        return c == u;
    }
    // The string unit is lower-cased before it meets the set's candidates.
    unsigned setSubject(unsigned u) const { return ignoreCase ? lowerUnit(u) : u; }
    bool inSet(unsigned c, unsigned subject) const { return same(c, subject); }
};

template <class Unit>
bool isPlainLiteral(Unit c) {
    return c != 0 && c != '*' && c != '?' && c != '[' && c != '\\';
}

// Is the string unit u (already passed through setSubject) hit by the set
// between set and end?  Follows the set rules unit by unit, ranges included.
template <class Unit, class Rule>
bool setHit(const Unit* set, const Unit* end, unsigned u, const Rule& rule) {
    bool haveStart = false;
    unsigned start = 0;
    for (const Unit* q = set; q < end;) {
        unsigned x;
        if (*q == '\\') {
            x = q[1];
            q += 2;
        } else if (*q == '-' && q != set) {
            haveStart = true;
            start = q[-1];
            ++q;
            continue;
        } else {
            x = *q;
            ++q;
        }
        if (q < end && *q == '-') {  // x opens a range; it is tested there
            haveStart = false;
            continue;
        }
        if (!haveStart) {
            if (rule.inSet(x, u)) return true;
        } else if (start <= x) {
            // The candidate that equals u always compares equal, so test it
            // first; only a miss needs the walk over the range.
            if (u >= start && u <= x) return true;
            for (unsigned c = start; c <= x; ++c)
                if (rule.inSet(c, u)) return true;
        }
        haveStart = false;
    }
    return false;
}

template <class Unit, class Rule>
int walk(const Unit* p, const Unit* s, const Rule& rule) {
    for (;;) {
        const unsigned c = *p;
        switch (c) {
            case 0:
                return *s == 0 ? 1 : 0;
            case '?':
                if (*s == 0) return 0;
                ++p;
                ++s;
                continue;
            case '*': {
                if (p[1] == 0) return 1;
                const Unit* rest = p + 1;
                // A literal after the star rules out every position whose unit
                // differs; those would all give 0.
                const bool literal = isPlainLiteral(*rest);
                for (; *s != 0; ++s) {
                    if (literal && !rule.same(*rest, *s)) continue;
                    int r = walk(rest, s, rule);
                    if (r != 0) return r;
                }
                return 2;
            }
            case '[': {
                if (*s == 0) return 0;
                const Unit* set = p + 1;
                bool negated = false;
                if (*set == '!' || *set == '^') {
                    negated = true;
                    ++set;
                }
                const Unit* end = set;
                for (;;) {
                    if (*end == 0) return 0;
                    if (*end == '\\') {
                        if (end[1] == 0) return 0;
                        end += 2;
                        continue;
                    }
                    if (*end == ']') break;
                    ++end;
                }
                bool hit = setHit(set, end, rule.setSubject(*s), rule);
                if (hit == negated) return 0;
                p = end + 1;
                ++s;
                continue;
            }
            case '\\':
                if (p[1] == 0) return 0;
                ++p;
                [[fallthrough]];
            default:
                if (*s == 0 || !rule.same(*p, *s)) return 0;
                ++p;
                ++s;
                continue;
        }
    }
}

}  // namespace

int recmatch(const char* pattern, const char* string, int ignoreCase) {
    return walk(reinterpret_cast<const unsigned char*>(pattern),
                reinterpret_cast<const unsigned char*>(string), ByteRule{ignoreCase});
}

int matchPattern(const char* string, const char* pattern, int ignoreCase) {
    return recmatch(pattern, string, ignoreCase) == 1 ? 1 : 0;
}

int wrecmatch(const uint16_t* pattern, const uint16_t* string, int ignoreCase, const uint16_t* foldTable) {
    return walk(pattern, string, WideRule{ignoreCase, foldTable});
}

int64_t pathMatchesList(const char* path, const Nameset* list) {
    if (path == nullptr || list == nullptr) return -1;
    char below[KOX_MAXPATH];
    for (uint64_t i = 0; i < list->size; ++i) {
        const char* entry = list->array[i];
        if (entry == nullptr) continue;
        if (matchPattern(path, entry, 1)) return static_cast<int64_t>(i);
        size_t n = strlen(entry);
        if (n > KOX_MAXPATH - 1) n = KOX_MAXPATH - 1;
        memcpy(below, entry, n);
        size_t tail = n + 2 <= KOX_MAXPATH - 1 ? 2 : KOX_MAXPATH - 1 - n;
        memcpy(below + n, "/*", tail);
        below[n + tail] = '\0';
        if (matchPattern(path, below, 1)) return static_cast<int64_t>(i);
    }
    return -1;
}
