// Searching the shown tree by name or by the tail of a path, and the
// pattern that search mode edits.  No curses.
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "match/match.h"
#include "platform/platform.h"
#include "tree/local.h"
#include "tree/tree.h"

namespace {

constexpr size_t PATH_PATTERN_MAX = 257;  // "*" + text, before the final "*"

Dirnode* nextInOrder(Dirnode* p) {
    if (opens(p)) {
        if (!inView(p)) prefetchSubdirs(p);  // the walk comes to them next
        return nFirstKid(p);
    }
    for (Dirnode* a = p; a != nullptr; a = nParent(a))
        if (nDown(a) != nullptr) return nDown(a);
    return rootOfDirnode(p);
}

}  // namespace

namespace {

// The two patterns a node is tried with: the whole text after "*" (and
// before a final "*" unless exact) for its path, and the part after the
// last slash for its name.  A search makes them once for all the nodes.
// The name test gives what matchUnicode gives, by quicker ways where they
// are sure to agree: two ASCII texts meet in the byte matcher (as inside
// matchUnicode), after a look for a literal character the match needs; a
// name that needs normalising is tried once per search and its answer kept
// under its bytes.  With the matcher's shortcuts off every test is
// matchUnicode's.
struct NodePattern {
    char path[PATH_PATTERN_MAX + 2];
    const char* name;
    int ignoreCase;
    int ignoreDiacritics;
    bool shortcuts;
    bool nameAscii;
    unsigned char need = 0;  // a character every matching ASCII name holds; 0 none
    uint32_t needChars = 0;  // treeCharBit of each literal before a set or escape
    mutable std::unordered_map<std::string_view, bool> answers;

    NodePattern(const char* pattern, int exact, int ic, int id)
        : ignoreCase(ic), ignoreDiacritics(id), shortcuts(searchShortcuts()) {
        path[0] = '*';
        size_t n = strlen(pattern);
        if (n > PATH_PATTERN_MAX - 1) n = PATH_PATTERN_MAX - 1;
        memcpy(path + 1, pattern, n);
        size_t len = n + 1;
        if (!exact) path[len++] = '*';
        path[len] = '\0';
        const char* slash = strrchr(path, '/');
        name = slash ? slash + 1 : path + 1;
        nameAscii = asciiText(name);
        // Stars and question marks take any character; a literal before the
        // first set or escape must appear in the name as it stands.
        for (const char* p = name; nameAscii && *p != '\0' && *p != '[' && *p != '\\'; p++)
            if (*p != '*' && *p != '?') {
                if (need == 0) need = foldByte(static_cast<unsigned char>(*p));
                needChars |= treeCharBit(static_cast<unsigned char>(*p));
            }
    }

    // False when an ASCII name whose bytes give chars cannot match: it lacks
    // a literal of the pattern.
    bool mayMatch(uint32_t chars, bool ascii) const {
        return !(shortcuts && ascii && nameAscii) || (chars & needChars) == needChars;
    }

    unsigned char foldByte(unsigned char c) const { return ignoreCase ? asciiLower(c) : c; }

    bool nameMatches(const char* t, bool ascii) const {
        if (!shortcuts) return matchUnicode(t, name, ignoreCase, ignoreDiacritics) == 1;
        if (ascii && nameAscii) {
            if (need != 0) {
                const char* p = t;
                while (*p != '\0' && foldByte(static_cast<unsigned char>(*p)) != need) p++;
                if (*p == '\0') return false;
            }
            return recmatch(name, t, ignoreCase) == 1;
        }
        auto [at, fresh] = answers.try_emplace(std::string_view(t), false);
        if (fresh) at->second = matchUnicode(t, name, ignoreCase, ignoreDiacritics) == 1;
        return at->second;
    }

    bool matches(const Dirnode* node, bool ascii) const {
        if (dirnodeName(node) == nullptr) return false;
        if (!nameMatches(dirnodeName(node), ascii)) return false;
        return matchUnicode(getNodeFullPath(node), path, ignoreCase, ignoreDiacritics);
    }
    bool matches(const Dirnode* node) const {
        return dirnodeName(node) != nullptr && matches(node, asciiText(dirnodeName(node)));
    }

    // As matchUnicode's shortcut counts it: ASCII and short enough for a path.
    static bool asciiText(const char* t) {
        for (size_t n = 0; t[n] != '\0'; n++)
            if (static_cast<unsigned char>(t[n]) >= 0x80 || n == KOX_MAXPATH - 1) return false;
        return true;
    }
};

// A search round over the browser's records in display order, as the walks
// below go; false when the records cannot serve (no browser tree, or a
// start not in it or hidden), and then nothing is found.
class OrderedRound {
  public:
    explicit OrderedRound(const NodePattern& match)
        : match_(match),
          rec_(treeRecords()),
          answers_(size_t{rec_.otherNames} + 1, -1),
          need_(match.needChars),
          others_(rec_.otherNames),
          filter_(match.shortcuts && match.nameAscii) {}

    bool forward(Dirnode* start, Dirnode** found) {
        if (!begin(start)) return false;
        // From the start to the end of the shown tree, then from its top
        // round to the start (which is shown, so the walk comes to it).
        for (uint32_t i = s_; (i = nextCandidate(i, end_)) < end_;)
            if (tried(i)) return done(i, found);
        if (top_ == s_) return done(start, found);
        if (!ruledOut(top_) && tried(top_)) return done(top_, found);
        for (uint32_t i = top_; (i = nextCandidate(i, s_)) < s_;)
            if (tried(i)) return done(i, found);
        return done(start, found);
    }

    // The shown nodes before each point are gathered a stretch at a time,
    // going forward from the one that shows the stretch's first record, and
    // tried from the last; the round goes down to the top, then on from the
    // end down to the start.
    bool backward(Dirnode* start, Dirnode** found) {
        if (!begin(start)) return false;
        if (shownAs(s_) != s_) return false;  // a hidden start: the plain walk
        static std::vector<uint32_t> shown;
        for (uint32_t i = s_, wrapped = 0;;) {
            if (i == top_) {
                if (wrapped) return done(start, found);  // cannot happen: the start lies on the way
                i = end_;
                wrapped = 1;
            }
            const uint32_t v = shownAs(i - top_ > kStretch ? i - kStretch : top_);
            shown.clear();
            for (uint32_t k = v; k < i; next(k)) shown.push_back(k);
            for (size_t m = shown.size(); m-- > 0;) {
                if (shown[m] == s_) return done(start, found);
                if (!ruledOut(shown[m]) && tried(shown[m])) return done(shown[m], found);
            }
            i = v;
        }
    }

  private:
    static constexpr uint32_t kStretch = 512;

    // The name of record i cannot match: an ASCII name that lacks a literal
    // of the pattern, as mayMatch tells, or another name already found not
    // to match.  No branch on the kind of name.
    bool ruledOut(uint32_t i) const {
        const uint32_t c = rec_.chars[i];
        const bool ascii = rec_.flags[i] & TREE_REC_ASCII;
        const bool asciiOut = filter_ & ((c & need_) != need_);
        const bool otherOut = match_.shortcuts & (answers_[c < others_ ? c : others_] == 0);
        return (ascii & asciiOut) | (!ascii & otherOut);
    }
    // The first shown record after i and before limit that ruledOut leaves,
    // or limit.  The next record is the one after, unless i is folded and
    // has subdirs (a leaf's subtree ends at the record after it): that rare
    // jump is the walk's only guess, so it runs ahead of its loads.
    uint32_t nextCandidate(uint32_t i, uint32_t limit) const {
        const uint8_t* const flags = rec_.flags;
        const uint32_t* const ends = rec_.end;
        const uint32_t* const chars = rec_.chars;
        const int8_t* const answers = answers_.data();
        const uint32_t need = need_, others = others_;
        const bool filter = filter_, shortcuts = match_.shortcuts;
        for (;;) {
            if (__builtin_expect(
                    (flags[i] & (TREE_REC_KIDS | TREE_REC_FOLD)) == (TREE_REC_KIDS | TREE_REC_FOLD), 0))
                i = ends[i];
            else
                i++;
            if (i >= limit) return limit;
            const uint32_t c = chars[i];
            const bool ascii = flags[i] & TREE_REC_ASCII;
            const bool asciiOut = filter & ((c & need) != need);
            const bool otherOut = shortcuts & (answers[c < others ? c : others] == 0);
            if (!((ascii & asciiOut) | (!ascii & otherOut))) return i;
        }
    }

    bool begin(Dirnode* start) {
        int64_t top = treeOrderIndex(rootOfDirnode(start));
        int64_t from = top < 0 ? -1 : treeOrderIndex(start);
        if (from < 0) return false;
        top_ = static_cast<uint32_t>(top);
        s_ = static_cast<uint32_t>(from);
        end_ = rec_.end[top_];
        return s_ >= top_ && s_ < end_;
    }
    // The next record in display order after i (end_ past the last).  The
    // records hold all a round needs until a name may match, so the nodes
    // stay where they are.
    void next(uint32_t& i) const {
        const uint8_t f = rec_.flags[i];
        i = (f & TREE_REC_KIDS) && !(f & TREE_REC_FOLD) ? i + 1 : rec_.end[i];
    }
    // The shown record that stands for k: k, or its topmost folded ancestor.
    uint32_t shownAs(uint32_t k) const {
        uint32_t v = k;
        for (uint32_t a = rec_.parent[k]; k != top_ && a != UINT32_MAX && a >= top_; a = rec_.parent[a]) {
            if (rec_.fold(a)) v = a;
            if (a == top_) break;
        }
        return v;
    }
    bool tried(uint32_t i) {
        const uint32_t chars = rec_.chars[i];
        Dirnode* node = rec_.nodeAt(i);
        if (rec_.flags[i] & TREE_REC_ASCII) return match_.mayMatch(chars, true) && match_.matches(node, true);
        // Other names are tried once per distinct name, by their number.
        if (!match_.shortcuts || chars >= rec_.otherNames) return match_.matches(node, false);
        int8_t& answer = answers_[chars];
        if (answer < 0) answer = match_.nameMatches(dirnodeName(node), false) ? 1 : 0;
        return answer == 1 &&
               matchUnicode(getNodeFullPath(node), match_.path, match_.ignoreCase, match_.ignoreDiacritics);
    }
    bool done(uint32_t i, Dirnode** found) {
        treeOrderNoteIndex(i);
        *found = rec_.nodeAt(i);
        return true;
    }
    bool done(Dirnode* start, Dirnode** found) {
        treeOrderNoteIndex(s_);
        *found = start;
        return true;
    }

    const NodePattern& match_;
    const TreeRecords& rec_;
    // Per name number: -1 not tried yet; one more, never tried, for the
    // numbers beyond (no name).
    std::vector<int8_t> answers_;
    const uint32_t need_, others_;
    const bool filter_;
    uint32_t top_ = 0, s_ = 0, end_ = 0;
};

}  // namespace

int matchTreeNode(const char* pattern, const Dirnode* node, int exact, int ignoreCase, int ignoreDiacritics) {
    if (pattern == nullptr || node == nullptr || dirnodeName(node) == nullptr) return 0;
    return NodePattern(pattern, exact, ignoreCase, ignoreDiacritics).matches(node);
}

Dirnode* searchTreeForward(const char* pattern, Dirnode* start, int exact, int ignoreCase,
                           int ignoreDiacritics) {
    if (start == nullptr) return nullptr;
    if (pattern == nullptr) return start;  // nothing matches: a whole round
    const NodePattern match(pattern, exact, ignoreCase, ignoreDiacritics);
    Dirnode* found = nullptr;
    if (OrderedRound(match).forward(start, &found)) return found;
    for (Dirnode* p = start;;) {
        Dirnode* q = nextInOrder(p);
        if (q == start || match.matches(q)) return q;
        p = q;
    }
}

Dirnode* searchTreeBackward(const char* pattern, Dirnode* start, int exact, int ignoreCase,
                            int ignoreDiacritics) {
    if (start == nullptr) return nullptr;
    if (pattern == nullptr) return start;  // nothing matches: a whole round
    const NodePattern match(pattern, exact, ignoreCase, ignoreDiacritics);
    Dirnode* found = nullptr;
    if (OrderedRound(match).backward(start, &found)) return found;
    const int flags = treeState().flags;
    Dirnode* q = start;
    do {
        q = rootOfDirnode(q) == q ? lastNodeOfTree(q) : previousInOrder(q, flags);
    } while (q != start && !match.matches(q));
    return q;
}

// ---- the search pattern of search mode ------------------------------------

namespace {

// The last typed search that found no node but its start.  A node matches
// a pattern when its name matches the text after the last slash followed
// by "*" and its path "*" + text + "*"; appending to a text of plain ASCII
// characters, "*" or "?" only narrows both, so the longer text fails where
// the shorter one did, from the same node over the same shown tree.  A
// slash moves the name's part, an escape or a set changes what comes
// before, and a non-ASCII character may compose with its neighbour when
// normalised: none of these is taken as narrowing.
struct FailedSearch {
    bool valid = false;
    std::string pattern;  // direction character first
    const Dirnode* start = nullptr;
    uint32_t layouts = 0;
    int ignoreCase = 0;
    int ignoreDiacritics = 0;
};
FailedSearch failed;

bool narrowing(const char* t) {
    for (; *t != '\0'; t++) {
        auto c = static_cast<unsigned char>(*t);
        if (c < 0x20 || c >= 0x7F || c == '/' || c == '\\' || c == '[' || c == ']') return false;
    }
    return true;
}

// The search of s.pattern from s.current can only find s.current again.
bool knownToFail(const TreeState& s) {
    if (!failed.valid || failed.start != s.current || failed.layouts != s.layouts ||
        failed.ignoreCase != s.ignoreCase || failed.ignoreDiacritics != s.ignoreDiacritics)
        return false;
    size_t n = failed.pattern.size();
    return strncmp(s.pattern, failed.pattern.c_str(), n) == 0 && narrowing(s.pattern + n);
}

}  // namespace

void resetSearchState() {
    TreeState& s = treeState();
    failed.valid = false;
    s.searchMode = 0;
    s.patternW[0] = 0;
    s.pattern[0] = '\0';
    s.patternLength = 0;
}

namespace {

constexpr int PATTERN_UNITS = 256;  // terminator included
constexpr int PATTERN_BYTES = 256;

// The UTF-8 form follows the UTF-16 one; false when it does not fit.
bool derivePattern() {
    TreeState& s = treeState();
    return utf16ToUtf8(s.pattern, s.patternW, PATTERN_BYTES) >= 0;
}

void searchAgain() {
    TreeState& s = treeState();
    if (knownToFail(s)) return;
    const char* text = s.pattern + 1;
    Dirnode* start = s.current;
    s.current = s.pattern[0] == '/' ? searchTreeForward(text, start, 0, s.ignoreCase, s.ignoreDiacritics)
                                    : searchTreeBackward(text, start, 0, s.ignoreCase, s.ignoreDiacritics);
    failed.valid = s.current == start && narrowing(text);
    if (failed.valid) failed = {true, s.pattern, start, s.layouts, s.ignoreCase, s.ignoreDiacritics};
}

}  // namespace

void searchEnter(int direction) {
    TreeState& s = treeState();
    s.patternW[0] = static_cast<uint16_t>(direction);
    s.patternW[1] = 0;
    derivePattern();
    s.patternLength = 1;
    s.searchMode = 1;
}

void searchType(uint32_t ch) {
    TreeState& s = treeState();
    if (s.patternLength < 1) return;
    // A character beyond the BMP takes two units; it must fit whole.
    int units = ch > 0xFFFF ? 2 : 1;
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF) || ch == 0) return;
    if (s.patternLength + units > PATTERN_UNITS - 1) return;
    int at = s.patternLength;
    if (units == 2) {
        ch -= 0x10000;
        s.patternW[at] = static_cast<uint16_t>(0xD800 + (ch >> 10));
        s.patternW[at + 1] = static_cast<uint16_t>(0xDC00 + (ch & 0x3FF));
    } else {
        s.patternW[at] = static_cast<uint16_t>(ch);
    }
    s.patternLength += units;
    s.patternW[s.patternLength] = 0;
    if (!derivePattern()) {
        s.patternW[1] = 0;
        s.patternLength = 1;
        derivePattern();
        return;
    }
    searchAgain();
}

void searchRemove() {
    TreeState& s = treeState();
    if (s.patternLength == 0) return;
    if (s.patternLength == 1) {
        s.searchMode = 0;
        return;
    }
    s.patternLength--;
    // Drop a whole surrogate pair, never half of one.
    if (s.patternLength > 1 && s.patternW[s.patternLength] >= 0xDC00 &&
        s.patternW[s.patternLength] <= 0xDFFF && s.patternW[s.patternLength - 1] >= 0xD800 &&
        s.patternW[s.patternLength - 1] <= 0xDBFF)
        s.patternLength--;
    s.patternW[s.patternLength] = 0;
    derivePattern();
}

void searchLeave() { treeState().searchMode = 0; }

void searchRepeat() {
    TreeState& s = treeState();
    if (s.patternLength >= 2) searchAgain();
}

void searchSameName(int forward) {
    TreeState& s = treeState();
    if (s.current == nullptr || dirnodeName(s.current) == nullptr) return;
    // The name acts as a pattern: wildcard characters in it stay wildcards.
    s.current =
        forward ? searchTreeForward(dirnodeName(s.current), s.current, 1, s.ignoreCase, s.ignoreDiacritics)
                : searchTreeBackward(dirnodeName(s.current), s.current, 1, s.ignoreCase, s.ignoreDiacritics);
}

int treeInSearchMode() { return treeState().searchMode; }
const char* treeSearchPattern() { return treeState().pattern; }
void treeSetMatching(int ignoreCase, int ignoreDiacritics) {
    treeState().ignoreCase = ignoreCase;
    treeState().ignoreDiacritics = ignoreDiacritics;
}
