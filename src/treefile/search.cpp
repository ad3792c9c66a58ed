// The search of one treefile for the name on the command line.  A treefile
// may hold a million lines, so the patterns are normalised once per file,
// a pure-ASCII line skips conversion and normalisation, a line is only
// normalised as far as its tests need, and duplicates are found through a
// hash index instead of a walk over the list.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "match/match.h"
#include "platform/platform.h"
#include "treefile/treefile.h"

namespace {

// A duplicate is the same path byte for byte: the disk tells case apart, so
// /a/pod and /a/Pod are two directories and both are offered.
uint64_t pathHash(const char* s, size_t* length) {
    uint64_t h = 1469598103934665603ULL;
    const char* t = s;
    for (; *t != 0; ++t) h = (h ^ static_cast<unsigned char>(*t)) * 1099511628211ULL;
    *length = static_cast<size_t>(t - s);
    return h;
}

// The entries of one result list, keyed by their bytes, in an open
// table of hashes and entry numbers: a search can take thousands of
// matches, and a table of nodes costs a cache miss or two per look.  A slot
// is eight bytes and the table is filled to three quarters, since every
// fresh page of it costs a page fault; the merge of the chunks sizes it
// once.  Built at the first candidate, so a file without matches costs
// nothing.  While the search runs the list has room beyond its entries,
// grown by halves (a resize per entry costs more than the search), and
// flush() cuts it to them.
class ListIndex {
  public:
    explicit ListIndex(Nameset* list) : list_(list), used_(list->size) {}
    ~ListIndex() { flush(); }
    ListIndex(const ListIndex&) = delete;
    ListIndex& operator=(const ListIndex&) = delete;
    // The list's entries.
    uint64_t size() const { return used_; }
    // Room for `more` entries besides those there, without a resize.
    void reserve(size_t more) {
        if (used_ + more > list_->size) setSizeOfNamesetArray(list_, used_ + more);
        size_t n = slots_.empty() ? 64 : slots_.size();
        while (n * 3 < (used_ + more) * 4) n *= 2;
        if (n != slots_.size()) rehash(n);
        if (built_) return;
        built_ = true;
        for (uint64_t i = 0; i < used_; ++i) {
            const char* entry = list_->array[i];
            if (entry == nullptr) continue;
            size_t length = 0;
            insert(pathHash(entry, &length), static_cast<uint32_t>(i));
        }
    }
    // path hashes to `hash` (pathHash).
    bool contains(const char* path, uint64_t hash) {
        build();
        const auto key = static_cast<uint32_t>(hash);
        for (size_t i = key & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.entry == 0) return false;
            if (slot.key == key && strcmp(list_->array[slot.entry - 1], path) == 0) return true;
        }
    }
    // Takes `copy` (owned, not contained) into the list.
    void append(text copy, uint64_t hash) {
        build();
        if (used_ == list_->size) setSizeOfNamesetArray(list_, used_ + used_ / 2 + 16);
        list_->array[used_] = copy;
        insert(hash, static_cast<uint32_t>(used_));
        ++used_;
    }
    void flush() { setSizeOfNamesetArray(list_, used_); }

  private:
    struct Slot {
        uint32_t key;    // the hash's low half, which places the slot
        uint32_t entry;  // its number + 1; 0: empty
    };
    void insert(uint64_t hash, uint32_t i) {
        if ((count_ + 1) * 4 > slots_.size() * 3) rehash(slots_.empty() ? 64 : slots_.size() * 2);
        put(Slot{static_cast<uint32_t>(hash), i + 1});
        ++count_;
    }
    void put(const Slot& s) {
        size_t i = s.key & mask_;
        while (slots_[i].entry != 0) i = (i + 1) & mask_;
        slots_[i] = s;
    }
    void rehash(size_t n) {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(n, Slot{0, 0});
        mask_ = n - 1;
        for (const Slot& s : old)
            if (s.entry != 0) put(s);
    }
    void build() {
        if (!built_) reserve(0);
    }
    Nameset* list_;
    uint64_t used_;  // entries in the list; the slots after them are spare
    bool built_ = false;
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
};

// Copies src into a KOX_MAXPATH buffer after what it holds, cut at 1027
// bytes; a cut never splits a UTF-8 character.
void appendCut(char* dst, const char* src) {
    size_t n = strlen(dst);
    size_t room = KOX_MAXPATH - 1 - n;
    size_t m = strlen(src);
    if (m > room) {
        m = room;
        while (m > 0 && (static_cast<unsigned char>(src[m]) & 0xC0) == 0x80) --m;
    }
    memcpy(dst + n, src, m);
    dst[n + m] = '\0';
}

bool isAscii(const char* t) {
    for (; *t != 0; ++t)
        if (static_cast<unsigned char>(*t) >= 0x80) return false;
    return true;
}

// The same for n bytes, eight at a time.
bool isAscii(const char* t, size_t n) {
    for (; n >= 8; t += 8, n -= 8) {
        uint64_t v;
        memcpy(&v, t, 8);
        if (v & 0x8080808080808080ULL) return false;
    }
    for (; n > 0; ++t, --n)
        if (static_cast<unsigned char>(*t) >= 0x80) return false;
    return true;
}

// The three patterns of one search and their normal forms.
struct Patterns {
    char name[KOX_MAXPATH] = "";
    char namePattern[KOX_MAXPATH] = "";
    char pathPattern[KOX_MAXPATH] = "";
    bool perfect = false;
    // Pure-ASCII patterns meet pure-ASCII texts in the byte matcher.
    bool nameAscii = false, namePatternAscii = false, pathPatternAscii = false;
    // The path pattern is a star and the name pattern (which is the name and
    // a star when the perfect test is made): a line whose name passed
    // passes the path test too, wherever its path has a normal form.
    bool pathFollowsName = false;
    NormalForm nameN, namePatternN, pathPatternN;
};

void preparePatterns(const char* pattern, int wild_match_only, Patterns* p) {
    const char* slash = strrchr(pattern, '/');
    appendCut(p->name, slash ? slash + 1 : pattern);
    size_t len = strlen(pattern);
    if (len > 1 && matchPattern(pattern, "[a-z]:*", 1)) {
        // The drive letter stays in front; "*" stands for the rest between
        // the drive and the remainder after "x:/".
        p->pathPattern[0] = pattern[0];
        p->pathPattern[1] = '\0';
        appendCut(p->pathPattern, "*");
        appendCut(p->pathPattern, len >= 3 ? pattern + 3 : "");
    } else {
        appendCut(p->pathPattern, "*");
        appendCut(p->pathPattern, pattern);
    }
    appendCut(p->namePattern, p->name);
    p->nameN.assign(p->name);
    // Wildcards are looked for in the name's normal form: a full-width
    // asterisk matches as a star, so it must switch perfect matching off as
    // a star does.
    char normalName[KOX_MAXPATH];
    const char* wildcardTest = p->name;
    if (p->nameN.units() != nullptr && utf16ToUtf8(normalName, p->nameN.units(), KOX_MAXPATH) >= 0)
        wildcardTest = normalName;
    if (!hasWildcards(wildcardTest)) {
        appendCut(p->namePattern, "*");
        appendCut(p->pathPattern, "*");
        p->perfect = !wild_match_only;
    }
    p->namePatternN.assign(p->namePattern);
    p->pathPatternN.assign(p->pathPattern);
    char starred[KOX_MAXPATH] = "*";
    appendCut(starred, p->namePattern);
    char namedStar[KOX_MAXPATH] = "";
    appendCut(namedStar, p->name);
    appendCut(namedStar, "*");
    p->pathFollowsName =
        strcmp(p->pathPattern, starred) == 0 && (!p->perfect || strcmp(p->namePattern, namedStar) == 0);
    p->nameAscii = isAscii(p->name);
    p->namePatternAscii = isAscii(p->namePattern);
    p->pathPatternAscii = isAscii(p->pathPattern);
}

// One line under test: its normal forms are made when a test first needs
// them, and each answer is kept, since the perfect and the wild test share
// the path test.
class Line {
  public:
    Line(const Patterns& p, int ignore_case, int ignore_diacritics)
        : p_(p),
          ignoreCase_(ignore_case),
          ignoreDiacritics_(ignore_diacritics),
          table_(ignore_diacritics ? diacriticFoldTable.data() : identityFoldTable.data()),
          shortcuts_(searchShortcuts()) {}

    // component: the last component of line, componentLength bytes long.
    void reset(const char* line, const char* component, size_t componentLength) {
        line_ = line;
        component_ = component;
        componentLength_ = componentLength;
        haveComponent_ = haveLine_ = false;
        pathAnswer_ = -1;
        componentAscii_ = lineAscii_ = -1;
    }
    // rawAscii: the raw pattern is pure ASCII.  An ASCII text is its own
    // normal form and the wide matcher treats ASCII as the byte matcher
    // does, so two ASCII texts are compared as bytes.
    bool componentMatches(const NormalForm& pattern, const char* raw, bool rawAscii) {
        if (!shortcuts_) return matchUnicode(component_, raw, ignoreCase_, ignoreDiacritics_) == 1;
        // (Names whose first byte differs from a plain first character of
        // the pattern never get here: the search loop drops them.)
        if (rawAscii && componentAscii()) return recmatch(raw, component_, ignoreCase_) == 1;
        // A name that needs normalising costs thousands of steps, and names
        // repeat all over a disk: the answers for recent ones are kept, per
        // pattern, under their exact bytes.
        // The table starts small (a short file needs few) and grows once
        // when it keeps missing.
        if (memos_.empty() || (misses_ > 8 * memoSlots_ && memoSlots_ < kMemoSlotsMost)) {
            memoSlots_ = memos_.empty() ? kMemoSlotsFirst : kMemoSlotsMost;
            memos_.assign(2 * memoSlots_, Memo{});
            misses_ = 0;
        }
        Memo& memo = memos_[(&pattern == &p_.nameN ? 0 : memoSlots_) + memoSlot(component_)];
        const size_t n = componentLength_;
        if (n < sizeof memo.bytes && memo.length == n && memcmp(memo.bytes, component_, n) == 0)
            return memo.answer;
        ++misses_;
        if (!haveComponent_) {
            haveComponent_ = true;
            componentN_.assign(component_);
        }
        const bool answer = matches(pattern, componentN_);
        if (n < sizeof memo.bytes) {
            memcpy(memo.bytes, component_, n);
            memo.length = n;
            memo.answer = answer;
        }
        return answer;
    }
    bool pathMatches() {
        if (!shortcuts_) return matchUnicode(line_, p_.pathPattern, ignoreCase_, ignoreDiacritics_) == 1;
        if (pathAnswer_ < 0 && p_.pathFollowsName) {
            // Asked only once a name test has passed.  The path's normal form
            // is its head's, the "/" and the name's ("/" neither composes
            // nor moves), so the leading star takes the head; it only fails
            // where the path cannot be converted at all.
            pathAnswer_ = lineAscii() || utf8ToUtf16(units_, line_, KOX_MAXPATH) >= 0 ? 1 : 0;
        } else if (pathAnswer_ < 0 && p_.pathPatternAscii && lineAscii()) {
            pathAnswer_ = recmatch(p_.pathPattern, line_, ignoreCase_) == 1 ? 1 : 0;
        } else if (pathAnswer_ < 0) {
            if (!haveLine_) {
                haveLine_ = true;
                lineN_.assign(line_);
            }
            pathAnswer_ = matches(p_.pathPatternN, lineN_) ? 1 : 0;
        }
        return pathAnswer_ == 1;
    }

  private:
    struct Memo {
        size_t length = SIZE_MAX;  // none yet
        char bytes[56];
        bool answer = false;
    };
    // A disk holds a few hundred names that need normalising, repeated
    // under many directories: room for them all, per pattern.
    static constexpr size_t kMemoSlotsFirst = 64;
    static constexpr size_t kMemoSlotsMost = 1024;
    size_t memoSlot(const char* t) const {
        uint32_t h = 2166136261u;
        for (; *t != 0; ++t) h = (h ^ static_cast<unsigned char>(*t)) * 16777619u;
        return h % memoSlots_;
    }
    bool componentAscii() {
        if (componentAscii_ < 0) componentAscii_ = isAscii(component_, componentLength_) ? 1 : 0;
        return componentAscii_ == 1;
    }
    // The line up to its last component, then the component.
    bool lineAscii() {
        if (lineAscii_ < 0) {
            const bool head = isAscii(line_, static_cast<size_t>(component_ - line_));
            lineAscii_ = head && componentAscii() ? 1 : 0;
        }
        return lineAscii_ == 1;
    }
    bool matches(const NormalForm& pattern, const NormalForm& s) const {
        if (pattern.units() == nullptr || s.units() == nullptr) return false;
        return wrecmatch(pattern.units(), s.units(), ignoreCase_, table_) == 1;
    }
    const Patterns& p_;
    int ignoreCase_;
    int ignoreDiacritics_;
    const uint16_t* table_;
    bool shortcuts_;
    const char* line_ = "";
    const char* component_ = "";
    size_t componentLength_ = 0;
    bool haveComponent_ = false;
    bool haveLine_ = false;
    int pathAnswer_ = -1;
    int componentAscii_ = -1;
    int lineAscii_ = -1;
    NormalForm componentN_;
    uint16_t units_[KOX_MAXPATH];  // scratch for the conversion test
    std::vector<Memo> memos_;      // made at the first name that needs them
    size_t memoSlots_ = 0;         // per pattern
    size_t misses_ = 0;            // since the table was made
    NormalForm lineN_;
};

bool passesFilters(const char* path, const Nameset* filters) {
    if (filters == nullptr || filters->size == 0) return true;
    for (uint64_t i = 0; i < filters->size; ++i) {
        const char* f = filters->array[i];
        if (f != nullptr && matchPattern(path, f, 1)) return true;
    }
    return false;
}

// The first code point of the UTF-8 text s (n bytes, n > 0) in *cp and its
// length; 0 for an invalid or overlong sequence.
size_t decodeFirst(const unsigned char* s, size_t n, uint32_t* cp) {
    const unsigned b = s[0];
    size_t len;
    uint32_t v, least;
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2, v = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, v = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, v = b & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (len > n) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((s[k] & 0xC0) != 0x80) return 0;
        v = v << 6 | (s[k] & 0x3F);
    }
    if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

// Bits of the 64 bytes at p: line feeds, the bytes a name may open after
// (line feeds and slashes), and the bytes a name may open with under the
// first-byte test (`first`, its other case when foldCase, and every byte of
// a multi-byte character).
struct ByteMasks {
    uint64_t feeds = 0, breaks = 0, openers = 0;
};
ByteMasks byteMasks(const char* p, unsigned char first, bool foldCase) {
    ByteMasks m;
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n'), slash = _mm_set1_epi8('/');
    const __m128i want = _mm_set1_epi8(static_cast<char>(first));
    const __m128i fold = _mm_set1_epi8(foldCase ? 0x20 : 0);
    const auto bits = [](__m128i x) {
        return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x)));
    };
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i feeds = _mm_cmpeq_epi8(v, feed);
        m.feeds |= bits(feeds) << (16 * i);
        m.breaks |= bits(_mm_or_si128(feeds, _mm_cmpeq_epi8(v, slash))) << (16 * i);
        // A byte's own top bit marks the bytes of multi-byte characters.
        m.openers |= bits(_mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, fold), want), v)) << (16 * i);
    }
#else
    for (int i = 0; i < 64; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        m.feeds |= static_cast<uint64_t>(c == '\n') << i;
        m.breaks |= static_cast<uint64_t>(c == '\n' || c == '/') << i;
        m.openers |= static_cast<uint64_t>((foldCase ? (c | 0x20) : c) == first || c >= 0x80) << i;
    }
#endif
    return m;
}

// Set bits; a 64-byte step holds a line feed or two.
uint32_t bitCount(uint64_t bits) {
    uint32_t n = 0;
    for (; bits != 0; bits &= bits - 1) ++n;
    return n;
}

// Whether a bit from..to (0 <= from <= to < 128) is set in low, then high.
bool anyBit(uint64_t low, uint64_t high, unsigned from, unsigned to) {
    const auto span = [](uint64_t bits, unsigned a, unsigned b) {  // a <= b < 64
        return (bits & (~uint64_t{0} >> (63 - b)) & (~uint64_t{0} << a)) != 0;
    };
    if (from < 64 && span(low, from, to < 64 ? to : 63)) return true;
    return to >= 64 && span(high, from < 64 ? 0 : from - 64, to - 64);
}

// The masks of the n <= 64 bytes at p, none beyond them.
ByteMasks stepMasks(const char* p, size_t n, unsigned char first, bool foldCase) {
    if (n == 64) return byteMasks(p, first, foldCase);
    char tail[64] = {};
    memcpy(tail, p, n);
    ByteMasks m = byteMasks(tail, first, foldCase);
    const uint64_t inside = (uint64_t{1} << n) - 1;
    m.feeds &= inside;
    m.breaks &= inside;
    m.openers &= inside;
    return m;
}

// Within the whole lines [begin, end) of a block (end just after a line
// feed), the start of the first line whose name may pass the first-byte
// test, or end; *feeds counts the lines passed over.  A line's name opens
// after its last slash (after the one before a final slash) or at the line's
// start: a line fails the test when none of its slashes or its start is
// followed by such a byte with no slash after it but a final one.  Where
// the line's end lies beyond the next 64 bytes, any such byte counts.  A
// line too long for the line reader is not passed over: the reader reports
// it.
const char* firstLineOpening(const char* begin, const char* end, unsigned char first, bool foldCase,
                             uint32_t* feeds) {
    constexpr size_t kLongest = KOX_MAXPATH - 2;
    const char* lineStart = begin;
    uint64_t carry = 1;  // the byte before the step ends a line or is a slash
    uint32_t passed = 0;
    ByteMasks here =
        stepMasks(begin, std::min<size_t>(64, static_cast<size_t>(end - begin)), first, foldCase);
    for (const char* p = begin; p < end; p += 64) {
        const size_t n = std::min<size_t>(64, static_cast<size_t>(end - p));
        ByteMasks next;
        if (p + 64 < end)
            next =
                stepMasks(p + 64, std::min<size_t>(64, static_cast<size_t>(end - p - 64)), first, foldCase);
        const uint64_t f = here.feeds;
        uint64_t opens = (here.breaks << 1 | carry) & here.openers;
        carry = here.breaks >> 63;
        const size_t firstFeed = f != 0 ? static_cast<size_t>(__builtin_ctzll(f)) : n;
        if (static_cast<size_t>(p + firstFeed - lineStart) > kLongest) break;
        const uint64_t slashes = here.breaks & ~f, nextSlashes = next.breaks & ~next.feeds;
        while (opens != 0) {
            const unsigned k = static_cast<unsigned>(__builtin_ctzll(opens));
            // The line's end, counted on into the next step.
            const uint64_t later = k < 63 ? f >> (k + 1) : 0;
            unsigned lineEnd;
            if (later != 0)
                lineEnd = k + 1 + static_cast<unsigned>(__builtin_ctzll(later));
            else if (next.feeds != 0)
                lineEnd = 64 + static_cast<unsigned>(__builtin_ctzll(next.feeds));
            else
                break;  // the line ends further on
            // Slashes after k but before the line's last byte.
            if (lineEnd < k + 3 || !anyBit(slashes, nextSlashes, k + 1, lineEnd - 2)) break;
            opens &= opens - 1;  // not the line's name
        }
        if (opens != 0) {
            const uint64_t before = f & ((uint64_t{1} << __builtin_ctzll(opens)) - 1);
            if (before != 0) {
                passed += bitCount(before);
                lineStart = p + 64 - __builtin_clzll(before);
            }
            break;
        }
        if (f != 0) {
            passed += bitCount(f);
            lineStart = p + 64 - __builtin_clzll(f);
        }
        here = next;
    }
    *feeds = passed;
    return lineStart;
}

// What every thread of one search shares; read only once made.
struct Plan {
    const SearchRequest* request = nullptr;
    Patterns patterns;
    char prefix[KOX_MAXPATH] = "";
    int kind = BOM_NONE;
    const uint16_t* table = nullptr;
    // Both name tests match the line's name against a pattern that opens
    // with the name's first character.  When that is a plain ASCII
    // character, a name whose first byte is another ASCII character fails
    // both: the normal form of such a name still opens with that character,
    // or with one composed from it, which no fold turns into a different
    // letter.
    bool byFirstByte = false;
    unsigned char firstFolded = 0;
    // The same for any plain first unit of the name's normal form: a name
    // that opens with a unit of the stable table followed by another (or by
    // nothing) has that unit first in its normal form too (it neither
    // changes nor composes with its neighbour, and a starter after it
    // blocks every later composition), so one comparison of units decides.
    bool byFirstUnit = false;
    uint16_t firstUnit = 0;
    bool asciiFirst[128] = {};  // the answer for each ASCII unit
};

bool unitOpensName(const Plan& plan, uint32_t unit) {
    const uint16_t pattern[3] = {plan.firstUnit, '*', 0};
    const uint16_t text[2] = {static_cast<uint16_t>(unit), 0};
    return wrecmatch(pattern, text, plan.request->ignore_case, plan.table) == 1;
}

void preparePlan(const SearchRequest& request, int kind, Plan* plan) {
    plan->request = &request;
    plan->kind = kind;
    plan->table = request.ignore_diacritics ? diacriticFoldTable.data() : identityFoldTable.data();
    Patterns& p = plan->patterns;
    preparePatterns(request.pattern, request.wild_match_only, &p);
    if (request.relative) {
        const char* slash = strrchr(request.treefile, '/');
        if (slash != nullptr) {
            size_t n = static_cast<size_t>(slash - request.treefile) + 1;
            if (n > KOX_MAXPATH - 1) n = KOX_MAXPATH - 1;
            memcpy(plan->prefix, request.treefile, n);
            plan->prefix[n] = '\0';
        }
    }
    const unsigned char first = static_cast<unsigned char>(p.name[0]);
    plan->byFirstByte = searchShortcuts() && first != 0 && first < 0x80 && first != '*' && first != '?' &&
                        first != '[' && first != '\\';
    plan->firstFolded = request.ignore_case ? asciiLower(first) : first;
    const uint16_t* n = p.nameN.units();
    plan->byFirstUnit = searchShortcuts() && n != nullptr && n[0] != 0 && n[0] != '*' && n[0] != '?' &&
                        n[0] != '[' && n[0] != '\\' && (n[0] < 0xD800 || n[0] > 0xDFFF);
    if (plan->byFirstUnit) {
        plan->firstUnit = n[0];
        for (unsigned u = 1; u < 128; ++u) plan->asciiFirst[u] = unitOpensName(*plan, u);
    }
}

// One thread's share of a search: its line under test, its buffers and its
// answers for the first units of names.
class Searcher {
  public:
    explicit Searcher(const Plan& plan)
        : plan_(plan), line_(plan.patterns, plan.request->ignore_case, plan.request->ignore_diacritics) {}

    // The lines of `lines` (or, with the shortcuts off, of `file` through the
    // line reader) until the next one starts at or after file offset `end`
    // (-1: all).  Each candidate that passes the bans and filters goes to
    // take(path, isPerfect); wildOpen() tells whether wild candidates are
    // still taken.  *lineNumber counts the lines read.
    template <class WildOpen, class Take>
    void search(TreefileLines& lines, FILE* file, long end, uint32_t* lineNumber, WildOpen wildOpen,
                Take take) {
        const SearchRequest& request = *plan_.request;
        const Patterns& patterns = plan_.patterns;
        const bool fast = searchShortcuts();
        const int ignore_case = request.ignore_case;
        // Most lines fail the first-byte test: whole blocks of them are
        // passed over without being split into lines.
        const bool skim = fast && plan_.byFirstByte;
        const unsigned char first = plan_.firstFolded;
        const bool foldCase = ignore_case && first >= 'a' && first <= 'z';
        for (;;) {
            size_t len = 0;
            char* buf = readBuf_;
            const char* lastSlash = nullptr;
            if (end >= 0 && lines.position() >= end) break;
            char *wholeBegin = nullptr, *wholeEnd = nullptr;
            if (skim && lines.wholeLines(&wholeBegin, &wholeEnd)) {
                const long at = lines.position();
                if (end >= 0 && at >= 0 && end - at < wholeEnd - wholeBegin)
                    wholeEnd = wholeBegin + (end - at);
                uint32_t passed = 0;
                const char* from = firstLineOpening(wholeBegin, wholeEnd, first, foldCase, &passed);
                if (from != wholeBegin) {
                    lines.resume(from);
                    *lineNumber += passed;
                    if (end >= 0 && lines.position() >= end) break;
                }
            }
            if (fast) {
                if (!lines.next(readBuf_, lineNumber, &buf, &len, &lastSlash)) break;
                ++*lineNumber;
            } else {
                if (feof(file) || ferror(file)) break;
                read_treefile_line(buf, file, request.treefile, lineNumber, plan_.kind);
                ++*lineNumber;
                if (ferror(file)) break;  // the reader has reported it; a cut line is no path
                len = strlen(buf);
            }

            // Empty lines (the end of every file, a relative treefile's own
            // directory) are skipped: only a pattern of stars alone would match
            // them, and it would list the empty path, or a prefix with its "/".
            if (len == 0) continue;
            if (len > 1 && buf[len - 1] == '/' && buf[len - 2] != ':') {
                buf[--len] = '\0';
                lastSlash = nullptr;  // that was the line's last slash
            }
            const char* component = lastSlash != nullptr ? lastSlash + 1 : buf + len;
            // Names are short: a plain loop beats a call of memrchr.
            if (lastSlash == nullptr)
                while (component != buf && component[-1] != '/') --component;
            const size_t componentLength = len - static_cast<size_t>(component - buf);
            const unsigned char u = static_cast<unsigned char>(component[0]);
            if (plan_.byFirstByte && u < 0x80) {
                if ((ignore_case ? asciiLower(u) : u) != plan_.firstFolded) continue;
            } else if (plan_.byFirstUnit && !mayOpenName(component, componentLength)) {
                continue;
            }
            line_.reset(buf, component, componentLength);

            bool isPerfect = false;
            if (patterns.perfect &&
                line_.componentMatches(patterns.nameN, patterns.name, patterns.nameAscii) &&
                line_.pathMatches()) {
                isPerfect = true;
            } else if (!wildOpen()) {
                continue;  // no wild candidate is taken once a perfect match exists
            } else if (!(line_.componentMatches(patterns.namePatternN, patterns.namePattern,
                                                patterns.namePatternAscii) &&
                         line_.pathMatches())) {
                continue;
            }

            candidate_[0] = '\0';
            if (request.relative) appendCut(candidate_, plan_.prefix);
            appendCut(candidate_, buf);
            if (pathMatchesList(candidate_, request.bans) >= 0) continue;
            if (!passesFilters(candidate_, request.filters)) continue;
            take(static_cast<const char*>(candidate_), isPerfect);
        }
    }

  private:
    // False when the name (n > 0 bytes) cannot pass a name test, by its
    // first unit (see Plan::byFirstUnit); true when that does not tell.
    bool mayOpenName(const char* name, size_t n) {
        const auto* s = reinterpret_cast<const unsigned char*>(name);
        if (s[0] < 0x80 && (n == 1 || s[1] < 0x80)) return s[0] == 0 || plan_.asciiFirst[s[0]];
        uint32_t first = 0, second = 0;
        const size_t k = decodeFirst(s, n, &first);
        if (k == 0 || first > 0xFFFF || !isNfkcStableUnit(static_cast<uint16_t>(first))) return true;
        if (k < n) {
            const size_t k2 = decodeFirst(s + k, n - k, &second);
            if (k2 == 0 || second > 0xFFFF || !isNfkcStableUnit(static_cast<uint16_t>(second))) return true;
        }
        if (first < 0x80) return plan_.asciiFirst[first];
        // The answers of the units met so far: 1 opens, 2 does not.  In
        // pages of 256 units made when first met: zeroing all 64 Ki at once
        // costs a short search more than it saves.
        auto& page = firstAnswers_[first >> 8];
        if (!page) page = std::make_unique<uint8_t[]>(256);
        uint8_t& answer = page[first & 0xFF];
        if (answer == 0) answer = unitOpensName(plan_, first) ? 1 : 2;
        return answer == 1;
    }

    const Plan& plan_;
    Line line_;
    std::array<std::unique_ptr<uint8_t[]>, 256> firstAnswers_;
    char readBuf_[KOX_MAXPATH];
    char candidate_[KOX_MAXPATH];
};

// Files below this size are searched on one thread: starting threads costs
// more than the matching they would share.
size_t chunkBytes = size_t{1} << 20;

// A candidate of one chunk, in file order: it passed the bans and the
// filters; duplicates are dropped when the chunks are merged.
struct Found {
    text path;  // owned until the merge takes it
    uint64_t hash;
    bool perfect;
};

struct Chunk {
    Chunk() = default;
    Chunk(Chunk&&) = default;
    Chunk& operator=(Chunk&&) = default;
    ~Chunk() {
        for (const Found& f : found) free(f.path);
    }
    long begin = 0;
    long end = 0;
    std::vector<Found> found;
    uint32_t lines = 0;  // read before the chunk ended or was held
    bool held = false;   // the rest, from heldAt, needs the reader
    long heldAt = 0;
};

// The start of the first line that begins at or after `at` (beyond
// `start`, where the lines begin), or `size`.  UTF-16 lines end at a line
// feed unit, units lying at even distances from `start`.
long lineStartFrom(FILE* f, long at, long start, long size, int kind) {
    const bool wide = kind == BOM_UTF16LE || kind == BOM_UTF16BE;
    const long unit = wide ? 2 : 1;
    long from = at - unit;  // the line feed may end right before `at`
    if (from < start) return start;
    if (wide && (from - start) % 2 != 0) ++from;
    if (fseek(f, from, SEEK_SET) != 0) return size;
    unsigned char piece[4096];
    long offset = from;
    for (;;) {
        const size_t got = fread(piece, 1, sizeof piece, f);
        if (got < static_cast<size_t>(unit)) return size;
        const size_t whole = got - got % static_cast<size_t>(unit);
        for (size_t i = 0; i < whole; i += static_cast<size_t>(unit)) {
            const bool feed = !wide ? piece[i] == '\n'
                                    : (kind == BOM_UTF16LE ? piece[i] == 0x0A && piece[i + 1] == 0
                                                           : piece[i] == 0 && piece[i + 1] == 0x0A);
            if (feed) return offset + static_cast<long>(i) + unit;
        }
        offset += static_cast<long>(whole);
        if (whole != got && fseek(f, offset, SEEK_SET) != 0) return size;
    }
}

// The chunks of a file whose lines begin at `start`, or none when it is
// searched on one thread.
std::vector<Chunk> planChunks(FILE* f, long start, int kind, unsigned threads) {
    std::vector<Chunk> chunks;
    if (threads < 2 || fseek(f, 0, SEEK_END) != 0) return chunks;
    const long size = ftell(f);
    if (size < 0 || fseek(f, start, SEEK_SET) != 0) return chunks;
    const size_t bytes = static_cast<size_t>(size - start);
    // A few chunks a thread, so that a thread given names that need
    // normalising does not hold up the others.
    size_t count = std::min<size_t>(size_t{threads} * 4, bytes / chunkBytes);
    if (count < 2) return chunks;
    long begin = start;
    for (size_t i = 1; i <= count && begin < size; ++i) {
        const long end =
            i == count ? size
                       : lineStartFrom(f, start + static_cast<long>(bytes / count * i), start, size, kind);
        if (end <= begin) continue;
        Chunk c;
        c.begin = begin;
        c.end = end;
        chunks.push_back(std::move(c));
        begin = end;
    }
    if (fseek(f, start, SEEK_SET) != 0 || chunks.size() < 2) chunks.clear();
    return chunks;
}

// What the threads of one search share.
struct Shared {
    Shared(const Plan& p, FILE* f, std::vector<Chunk>& c, bool before, unsigned threads)
        : plan(p),
          file(f),
          chunks(c),
          perfectBefore(before),
          done(new std::atomic<bool>[c.size()]()),
          toStart(static_cast<int>(threads) - 1) {}
    const Plan& plan;
    FILE* file;
    std::vector<Chunk>& chunks;
    bool perfectBefore;
    std::unique_ptr<std::atomic<bool>[]> done;  // per chunk: searched
    std::atomic<size_t> next{0};                // the next chunk to take
    std::atomic<int> toStart;                   // the threads still to start
    // The threads that may still touch this state, the search's own one
    // too (which leaves it as the others do).  The threads run detached:
    // waiting for each to end cost the search up to a millisecond after
    // its last chunk.
    std::atomic<int> inside{1};
};

void searchChunks(Shared* shared);

// Starting a thread costs a tenth of a millisecond and more, and one that
// starts them all waits for each in turn: every thread starts up to two
// more before it takes its first chunk.
void startMore(Shared* shared) {
    for (int k = 0; k < 2; ++k) {
        if (shared->next.load() >= shared->chunks.size() || shared->toStart.fetch_sub(1) <= 0) return;
        shared->inside.fetch_add(1);
        try {
            kox_startThread(searchChunks, shared).detach();
        } catch (const std::exception&) {
            shared->inside.fetch_sub(1);
            return;  // fewer threads, the same chunks
        }
    }
}

// One thread: takes chunks in turn and searches each through its own
// stream of the file.  A chunk it cannot read is held at its start.
void searchChunks(Shared* shared) {
    startMore(shared);
    const Plan& plan = shared->plan;
    const bool perfectBefore = shared->perfectBefore;
    std::vector<Chunk>* chunks = &shared->chunks;
    std::atomic<size_t>* next = &shared->next;
    FILE* own = kox_reopen_read(shared->file);
    {
        Searcher searcher(plan);
        for (size_t i = (*next)++; i < chunks->size(); i = (*next)++) {
            Chunk& c = (*chunks)[i];
            if (own == nullptr || fseek(own, c.begin, SEEK_SET) != 0) {
                c.held = true;
                c.heldAt = c.begin;
            } else {
                TreefileLines lines(own, plan.request->treefile, plan.kind);
                lines.holdOddLines();
                bool perfectSeen = false;
                searcher.search(
                    lines, own, c.end, &c.lines, [&] { return !perfectBefore && !perfectSeen; },
                    [&](const char* path, bool isPerfect) {
                        perfectSeen = perfectSeen || isPerfect;
                        size_t length = 0;
                        const uint64_t hash = pathHash(path, &length);
                        c.found.push_back(Found{textNew(path), hash, isPerfect});
                    });
                if (lines.held()) {
                    c.held = true;
                    c.heldAt = lines.position();
                }
                clearerr(own);
            }
            shared->done[i].store(true);
            shared->done[i].notify_one();
        }
    }
    // The last touch of the shared state: the search may end at once.
    shared->inside.fetch_sub(1);
    if (own != nullptr) fclose(own);
}

}  // namespace

void setSearchChunkBytes(size_t bytes) { chunkBytes = bytes > 0 ? bytes : 1; }

bool hasWildcards(const char* t) {
    if (t == nullptr) return false;
    for (; *t != 0; ++t) {
        if (*t == '\\') {
            if (*++t == 0) return false;
            continue;
        }
        if (*t == '*' || *t == '?' || *t == '[') return true;
    }
    return false;
}

void searchTreefile(const SearchRequest& request, Nameset* perfect, Nameset* wild) {
    if (request.pattern == nullptr || request.treefile == nullptr || perfect == nullptr || wild == nullptr)
        return;
    const char* treefile = request.treefile;
    int kind = BOM_NONE;
    FILE* f = kox_fopen_bom(treefile, "rb", 0, &kind);
    if (f == nullptr) return;  // reported by the open

    Plan plan;
    preparePlan(request, kind, &plan);
    ListIndex perfectIndex(perfect);
    ListIndex wildIndex(wild);
    auto wildOpen = [&] { return perfectIndex.size() == 0; };
    auto take = [&](const char* path, bool isPerfect) {
        ListIndex& index = isPerfect ? perfectIndex : wildIndex;
        size_t length = 0;
        const uint64_t hash = pathHash(path, &length);
        if (!index.contains(path, hash)) index.append(textNew(path), hash);
    };
    uint32_t lineNumber = 1;
    Searcher searcher(plan);

    // A large file goes in chunks of whole lines to several threads, each
    // printing nothing; the chunks are then merged in file order as the one
    // thread would have taken their candidates.  A chunk's rest from a line
    // the reader reports is searched here, in turn, so every message comes
    // in its place with its line number.
    const long start = ftell(f);
    std::vector<Chunk> chunks;
    unsigned threads = kox_threadCount();
    // Without the shortcuts every test goes through matchUnicode, whose
    // scratch is shared: that search stays on one thread.
    if (searchShortcuts() && start >= 0) chunks = planChunks(f, start, kind, threads);
    if (!chunks.empty()) {
        threads = static_cast<unsigned>(std::min<size_t>(threads, chunks.size()));
        kox_roomyThreadHeaps();
        Shared shared(plan, f, chunks, perfect->size != 0, threads);
        searchChunks(&shared);
        const bool perfectBefore = shared.perfectBefore;
        // Every chunk is taken: they are merged in turn as they are done.
        // The tables get their size at once (each growth is a new table, all
        // of it fresh pages), from the chunks done so far.
        size_t doneChunks = 0, perfectFound = 0, wildFound = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (!shared.done[i].load()) continue;
            ++doneChunks;
            for (const Found& found : chunks[i].found) {
                if (found.perfect)
                    ++perfectFound;
                else if (perfectFound == 0 && !perfectBefore)
                    ++wildFound;
            }
        }
        const size_t all = chunks.size(), done = std::max<size_t>(doneChunks, 1);
        perfectIndex.reserve(perfectFound * all / done);
        wildIndex.reserve(wildFound * all / done);
        for (size_t i = 0; i < chunks.size(); ++i) {
            shared.done[i].wait(false);
            Chunk& c = chunks[i];
            for (Found& found : c.found) {
                if (!found.perfect && !wildOpen()) continue;
                ListIndex& index = found.perfect ? perfectIndex : wildIndex;
                if (index.contains(found.path, found.hash)) continue;
                index.append(found.path, found.hash);
                found.path = nullptr;
            }
            lineNumber += c.lines;
            if (!c.held || fseek(f, c.heldAt, SEEK_SET) != 0) continue;
            clearerr(f);
            TreefileLines lines(f, treefile, kind);
            searcher.search(lines, f, c.end, &lineNumber, wildOpen, take);
            if (lines.failed()) break;  // reported
        }
        while (shared.inside.load() != 0) std::this_thread::yield();
    } else {
        // The treefile's own block reader: a million lines cost little more
        // than the matching (every line of a UTF-16 file still goes through
        // the line reader).
        TreefileLines lines(f, treefile, kind);
        searcher.search(lines, f, -1, &lineNumber, wildOpen, take);
    }
    perfectIndex.flush();
    wildIndex.flush();
    kox_fclose(f, treefile, "r");
}
