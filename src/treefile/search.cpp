// The search of one treefile for the name on the command line.  A treefile
// may hold a million lines, so the patterns are normalised once per file,
// a pure-ASCII line skips conversion and normalisation, a line is only
// normalised as far as its tests need, and duplicates are found through a
// hash index instead of a walk over the list.

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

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
// table of hashes and list positions: a search can take thousands of
// matches, and a table of nodes costs a cache miss or two per look.  Built
// at the first candidate, so a file without matches costs nothing.
class ListIndex {
  public:
    explicit ListIndex(Nameset* list) : list_(list) {}
    bool contains(const char* path) {
        build();
        size_t n = 0;
        const uint64_t h = pathHash(path, &n);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.position == kEmpty) return false;
            if (slot.hash == h && slot.length == n && memcmp(list_->array[slot.position], path, n) == 0)
                return true;
        }
    }
    void append(const char* path) {
        build();
        text copy = textNew(path);
        const uint64_t position = list_->size;
        addToNamesetArray(copy, list_);
        if (list_->size == position + 1 && list_->array[position] == copy) insert(position);
    }

  private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    struct Slot {
        uint64_t hash;
        uint32_t position;  // in the list, or kEmpty
        uint32_t length;
    };
    void insert(uint64_t position) {
        if (position >= kEmpty) return;  // beyond the table: looked for in vain, added again
        if ((count_ + 1) * 2 > slots_.size()) grow();
        size_t n = 0;
        const uint64_t h = pathHash(list_->array[position], &n);
        put(Slot{h, static_cast<uint32_t>(position), static_cast<uint32_t>(n)});
        ++count_;
    }
    void put(const Slot& s) {
        size_t i = s.hash & mask_;
        while (slots_[i].position != kEmpty) i = (i + 1) & mask_;
        slots_[i] = s;
    }
    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{0, kEmpty, 0});
        mask_ = slots_.size() - 1;
        for (const Slot& s : old)
            if (s.position != kEmpty) put(s);
    }
    void build() {
        if (built_) return;
        built_ = true;
        grow();
        for (uint64_t i = 0; i < list_->size; ++i)
            if (list_->array[i] != nullptr) insert(i);
    }
    Nameset* list_;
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

}  // namespace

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
    const char* pattern = request.pattern;
    const char* treefile = request.treefile;
    const Nameset* bans = request.bans;
    const Nameset* filters = request.filters;
    const int ignore_case = request.ignore_case;
    const int ignore_diacritics = request.ignore_diacritics;
    if (pattern == nullptr || treefile == nullptr || perfect == nullptr || wild == nullptr) return;
    int kind = BOM_NONE;
    FILE* f = kox_fopen_bom(treefile, "rb", 0, &kind);
    if (f == nullptr) return;  // reported by the open

    Patterns patterns;
    preparePatterns(pattern, request.wild_match_only, &patterns);

    char prefix[KOX_MAXPATH] = "";
    if (request.relative) {
        const char* slash = strrchr(treefile, '/');
        if (slash != nullptr) {
            size_t n = static_cast<size_t>(slash - treefile) + 1;
            if (n > KOX_MAXPATH - 1) n = KOX_MAXPATH - 1;
            memcpy(prefix, treefile, n);
            prefix[n] = '\0';
        }
    }

    ListIndex perfectIndex(perfect);
    ListIndex wildIndex(wild);
    Line line(patterns, ignore_case, ignore_diacritics);

    char readBuf[KOX_MAXPATH];
    char candidate[KOX_MAXPATH];
    uint32_t lineNumber = 1;
    // The treefile's own block reader: a million lines cost little more
    // than the matching (every line of a UTF-16 file still goes through the
    // line reader).
    TreefileLines blockLines(f, treefile, kind);
    const bool fast = searchShortcuts();
    // Both tests of a line match its name against a pattern that opens with
    // the name's first character.  When that is a plain ASCII character, a
    // name whose first byte is another ASCII character fails both: the
    // normal form of such a name still opens with that character, or with
    // one composed from it, which no fold turns into a different letter.
    const unsigned char first = static_cast<unsigned char>(patterns.name[0]);
    const bool byFirstByte = searchShortcuts() && first != 0 && first < 0x80 && first != '*' &&
                             first != '?' && first != '[' && first != '\\';
    const unsigned char firstFolded = ignore_case ? asciiLower(first) : first;
    for (;;) {
        size_t len = 0;
        char* buf = readBuf;
        const char* lastSlash = nullptr;
        if (fast) {
            if (!blockLines.next(readBuf, &lineNumber, &buf, &len, &lastSlash)) break;
            ++lineNumber;
        } else {
            if (feof(f) || ferror(f)) break;
            read_treefile_line(buf, f, treefile, &lineNumber, kind);
            ++lineNumber;
            if (ferror(f)) break;  // the reader has reported it; a cut line is no path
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
        if (byFirstByte) {
            const unsigned char u = static_cast<unsigned char>(component[0]);
            if (u < 0x80 && (ignore_case ? asciiLower(u) : u) != firstFolded) continue;
        }
        line.reset(buf, component, len - static_cast<size_t>(component - buf));

        bool isPerfect = false;
        if (patterns.perfect && line.componentMatches(patterns.nameN, patterns.name, patterns.nameAscii) &&
            line.pathMatches()) {
            isPerfect = true;
        } else if (perfect->size != 0) {
            continue;  // no wild candidate is taken once a perfect match exists
        } else if (!(line.componentMatches(patterns.namePatternN, patterns.namePattern,
                                           patterns.namePatternAscii) &&
                     line.pathMatches())) {
            continue;
        }

        candidate[0] = '\0';
        if (request.relative) appendCut(candidate, prefix);
        appendCut(candidate, buf);
        if (pathMatchesList(candidate, bans) >= 0) continue;
        ListIndex& index = isPerfect ? perfectIndex : wildIndex;
        if (index.contains(candidate)) continue;
        if (!passesFilters(candidate, filters)) continue;
        index.append(candidate);
    }
    kox_fclose(f, treefile, "r");
}
