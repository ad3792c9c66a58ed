// Layout of the tree (x, y of every visible node), the line queries, the
// text of one line with cell codes, and the -gd dump.  No curses here: the
// screen and the dump both start from composeTreeLine.
#include <cstring>
#include <vector>

#include "display/display.h"
#include "platform/platform.h"
#include "tree/tree.h"

namespace {

constexpr size_t LINE_BUFFER = 2056;

int layoutLine = 0;  // the line counter L of one layout

bool wideCells(int flags) { return (flags & TREE_CJK) && !(flags & TREE_ASCII); }

bool opens(const Dirnode* n) { return !n->fold && n->size > 0; }

int nameWidth(const Dirnode* n) { return n->name ? static_cast<int>(textColumns(n->name)) : 0; }

void layoutCompact(Dirnode* n, int step) {
    layoutLine = n->y;
    for (uint64_t i = 0; i < n->size; i++) {
        Dirnode* s = n->subdirs[i];
        layoutLine++;
        s->x = n->x + step;
        s->y = layoutLine;
        if (opens(s)) layoutCompact(s, step);
    }
}

void layoutWide(Dirnode* n, int step) {
    int w = nameWidth(n);
    layoutLine = n->y;
    for (uint64_t i = 0; i < n->size; i++) {
        Dirnode* s = n->subdirs[i];
        s->x = n->x + w + step;
        s->y = layoutLine;
        if (opens(s)) layoutWide(s, step);
        layoutLine++;
    }
    layoutLine--;
}

// Bounded writer over one line buffer.
class Line {
public:
    explicit Line(char* buf) : buf_(buf) { buf_[0] = '\0'; }
    // Room for a segment of `bytes` payload plus a few cells and the end.
    bool fits(size_t bytes) const { return len_ + bytes + 8 <= LINE_BUFFER; }
    void put(char c) {
        if (len_ + 1 < LINE_BUFFER) buf_[len_++] = c;
        buf_[len_] = '\0';
    }
    void put(const char* s) {
        while (*s) put(*s++);
    }
    void spaces(int n) {
        for (int i = 0; i < n; i++) put(' ');
    }
    // Replaces the last character (a fold marker over a connector).
    void replaceLast(char c) {
        if (len_ > 0) buf_[len_ - 1] = c;
    }
    void fail() {
        const char* msg = _("Kox: error: path too long");
        len_ = 0;
        buf_[0] = '\0';
        put(msg);
    }
    size_t length() const { return len_; }

private:
    char* buf_;
    size_t len_ = 0;
};

void nameSegment(Line& out, const Dirnode* n, const Dirnode* highlighted) {
    bool mark = n == highlighted;
    out.put(mark ? CELL_MARK_ON : ' ');
    out.put(n->name ? n->name : "");
    out.put(mark ? CELL_MARK_OFF : ' ');
}

bool isLastSubdir(const Dirnode* child) { return child->down == nullptr; }

std::vector<const Dirnode*>& chainBuffer() {
    static std::vector<const Dirnode*> chain;
    return chain;
}

void composeWide(Line& out, const Dirnode* last, int line, const Dirnode* highlighted) {
    auto& chain = chainBuffer();
    chain.clear();
    for (const Dirnode* n = last; n != nullptr; n = n->parent) chain.push_back(n);
    // chain[k] is the root, chain[0] the last node: walk it reversed.
    size_t k = chain.size() - 1;
    auto at = [&](size_t i) { return chain[k - i]; };
    size_t j = k;
    while (j > 0 && at(j - 1)->y == line) j--;
    if (line != 0) out.put(' ');
    for (size_t i = 0; i <= k; i++) {
        const Dirnode* a = at(i);
        size_t nameBytes = a->name ? strlen(a->name) : 0;
        if (!out.fits(nameBytes)) {
            out.fail();
            return;
        }
        if (i + 1 < j) {
            out.spaces(nameWidth(a));
            out.put(' ');
            out.put(CELL_BLANK);
            out.put(isLastSubdir(at(i + 1)) ? CELL_BLANK : CELL_VLINE);
            out.put(CELL_BLANK);
            out.put(' ');
        } else if (i + 1 == j) {
            out.spaces(nameWidth(a));
            out.put(' ');
            out.put(CELL_BLANK);
            out.put(isLastSubdir(at(j)) ? CELL_LLCORNER : CELL_LTEE);
            out.put(CELL_HLINE);
            if (at(j)->fold) out.replaceLast('+');
        } else {
            nameSegment(out, a, highlighted);
            if (i < k) {
                out.put(CELL_HLINE);
                out.put(a->size == 1 ? CELL_HLINE : CELL_TTEE);
                out.put(CELL_HLINE);
                if (at(i + 1)->fold) out.replaceLast('+');
            }
        }
    }
}

void composeCompact(Line& out, const Dirnode* n, const Dirnode* highlighted) {
    auto& chain = chainBuffer();
    chain.clear();
    // Ancestors below the root, nearest first.
    for (const Dirnode* a = n->parent; a != nullptr && a->parent != nullptr; a = a->parent) chain.push_back(a);
    for (size_t i = chain.size(); i-- > 0;) {
        if (!out.fits(0)) {
            out.fail();
            return;
        }
        const Dirnode* a = chain[i];
        out.put(' ');
        if (a->down != nullptr) {
            out.put(CELL_VLINE);
        } else {
            out.put(CELL_BLANK);
        }
        out.put(CELL_BLANK);
        out.put(CELL_BLANK);
    }
    size_t nameBytes = n->name ? strlen(n->name) : 0;
    if (!out.fits(nameBytes + 4)) {
        out.fail();
        return;
    }
    if (n->parent != nullptr) {
        out.put(' ');
        out.put(n->down != nullptr ? CELL_LTEE : CELL_LLCORNER);
        out.put(CELL_HLINE);
        out.put(CELL_HLINE);
        if (n->fold) out.replaceLast('+');
    }
    nameSegment(out, n, highlighted);
}

char dumpChar(char c) {
    switch (c) {
        case CELL_HLINE: return '-';
        case CELL_VLINE: return '|';
        case CELL_LTEE: return '|';
        case CELL_LLCORNER: return '`';
        case CELL_TTEE: return '+';
        case CELL_MARK_ON: return '<';
        case CELL_MARK_OFF: return '>';
        case CELL_BLANK: return ' ';
        default: return c;
    }
}

void dumpLine(const Dirnode* last, int flags) {
    const char* t = composeTreeLine(last, last->y, nullptr, flags);
    for (const char* p = t; *p; p++) putchar(dumpChar(*p));
    putchar('\n');
}

void dumpNode(const Dirnode* n, int flags) {
    bool compact = flags & TREE_COMPACT;
    if (compact || !opens(n)) dumpLine(n, flags);
    if (!opens(n)) return;
    for (uint64_t i = 0; i < n->size; i++) dumpNode(n->subdirs[i], flags);
}

}  // namespace

void layoutTree(Dirnode* root, int flags) {
    displayFlags = flags;
    if (root == nullptr || !opens(root)) return;
    bool wide = wideCells(flags);
    if (flags & TREE_COMPACT)
        layoutCompact(root, wide ? 7 : 4);
    else
        layoutWide(root, wide ? 8 : 5);
}

Dirnode* firstNodeOnLine(Dirnode* node, int line) {
    Dirnode* cur = rootOfDirnode(node);
    if (cur == nullptr || line < 0) return nullptr;
    while (cur != nullptr) {
        // Siblings are in line order: find the last one not below the line.
        // The array mirrors the down links, so bisect it instead of walking.
        Dirnode* p = cur->parent;
        if (p != nullptr && cur->up == nullptr && p->size > 1 && p->subdirs[0] == cur) {
            uint64_t lo = 0, hi = p->size - 1;
            while (lo < hi) {
                uint64_t mid = lo + (hi - lo + 1) / 2;
                if (p->subdirs[mid]->y <= line)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            cur = p->subdirs[lo];
        } else {
            while (cur->down != nullptr && cur->down->y <= line) cur = cur->down;
        }
        if (cur->y == line) return cur;
        if (cur->fold) return nullptr;
        cur = cur->size > 0 ? cur->subdirs[0] : nullptr;
    }
    return nullptr;
}

Dirnode* lastNodeOnLine(Dirnode* node) {
    if (node == nullptr) return nullptr;
    if (displayFlags & TREE_COMPACT) return node;
    while (opens(node)) node = node->subdirs[0];
    return node;
}

Dirnode* lastNodeOfTree(Dirnode* node) {
    Dirnode* cur = rootOfDirnode(node);
    if (cur == nullptr) return nullptr;
    while (cur->down != nullptr) cur = cur->down;
    while (opens(cur)) cur = cur->subdirs[cur->size - 1];
    return cur;
}

Dirnode* previousInOrder(Dirnode* node) {
    if (node == nullptr) return nullptr;
    if (node->parent != nullptr && node->parent->y == node->y) return node->parent;
    if (node->y <= 0) return node;
    Dirnode* first = firstNodeOnLine(node, node->y - 1);
    if (first == nullptr) return node;
    return lastNodeOnLine(first);
}

const char* composeTreeLine(const Dirnode* last, int line, const Dirnode* highlighted, int flags) {
    static char buffer[LINE_BUFFER];
    if (last == nullptr) return nullptr;
    Line out(buffer);
    if (flags & TREE_COMPACT)
        composeCompact(out, last, highlighted);
    else
        composeWide(out, last, line, highlighted);
    return buffer;
}

void dumpTree(Dirnode* root, int flags) {
    if (root == nullptr) return;
    dumpNode(root, flags);
    fflush(stdout);
}
