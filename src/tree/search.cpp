// Searching the shown tree by name or by the tail of a path, and the
// pattern that search mode edits.  No curses.
#include <cstring>

#include "match/match.h"
#include "platform/platform.h"
#include "tree/tree.h"

namespace {

constexpr size_t PATH_PATTERN_MAX = 257;  // "*" + text, before the final "*"

bool opens(const Dirnode* n) { return !n->fold && n->size > 0; }

Dirnode* nextInOrder(Dirnode* p) {
    if (opens(p)) return p->subdirs[0];
    for (Dirnode* a = p; a != nullptr; a = a->parent)
        if (a->down != nullptr) return a->down;
    return rootOfDirnode(p);
}

}  // namespace

int matchTreeNode(const char* pattern, const Dirnode* node, int exact, int ignoreCase,
                  int ignoreDiacritics) {
    if (pattern == nullptr || node == nullptr || node->name == nullptr) return 0;
    char path[PATH_PATTERN_MAX + 2];
    path[0] = '*';
    size_t n = strlen(pattern);
    if (n > PATH_PATTERN_MAX - 1) n = PATH_PATTERN_MAX - 1;
    memcpy(path + 1, pattern, n);
    size_t len = n + 1;
    if (!exact) path[len++] = '*';
    path[len] = '\0';
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path + 1;
    if (!matchUnicode(node->name, name, ignoreCase, ignoreDiacritics)) return 0;
    return matchUnicode(getNodeFullPath(node), path, ignoreCase, ignoreDiacritics);
}

Dirnode* searchTreeForward(const char* pattern, Dirnode* start, int exact, int ignoreCase,
                           int ignoreDiacritics) {
    if (start == nullptr) return nullptr;
    for (Dirnode* p = start;;) {
        Dirnode* q = nextInOrder(p);
        if (q == start || matchTreeNode(pattern, q, exact, ignoreCase, ignoreDiacritics)) return q;
        p = q;
    }
}

Dirnode* searchTreeBackward(const char* pattern, Dirnode* start, int exact, int ignoreCase,
                            int ignoreDiacritics) {
    if (start == nullptr) return nullptr;
    Dirnode* q = start;
    do {
        q = rootOfDirnode(q) == q ? lastNodeOfTree(q) : previousInOrder(q);
    } while (q != start && !matchTreeNode(pattern, q, exact, ignoreCase, ignoreDiacritics));
    return q;
}

// ---- the search pattern of search mode ------------------------------------

void resetSearchState() {
    TreeState& s = treeState();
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
    const char* text = s.pattern + 1;
    s.current = s.pattern[0] == '/'
                    ? searchTreeForward(text, s.current, 0, s.ignoreCase, s.ignoreDiacritics)
                    : searchTreeBackward(text, s.current, 0, s.ignoreCase, s.ignoreDiacritics);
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
    if (s.patternLength > 1 && s.patternW[s.patternLength] >= 0xDC00 && s.patternW[s.patternLength] <= 0xDFFF &&
        s.patternW[s.patternLength - 1] >= 0xD800 && s.patternW[s.patternLength - 1] <= 0xDBFF)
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
    if (s.current == nullptr || s.current->name == nullptr) return;
    // The name acts as a pattern: wildcard characters in it stay wildcards.
    s.current = forward ? searchTreeForward(s.current->name, s.current, 1, s.ignoreCase, s.ignoreDiacritics)
                        : searchTreeBackward(s.current->name, s.current, 1, s.ignoreCase, s.ignoreDiacritics);
}

int treeInSearchMode() { return treeState().searchMode; }
const char* treeSearchPattern() { return treeState().pattern; }
void treeSetMatching(int ignoreCase, int ignoreDiacritics) {
    treeState().ignoreCase = ignoreCase;
    treeState().ignoreDiacritics = ignoreDiacritics;
}
