// Layout of the tree (x, y of every visible node), the line queries, the
// text of one line with cell codes, and the -gd dump.  No curses here: the
// screen and the dump both start from composeTreeLine.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "platform/platform.h"
#include "tree/compact.h"
#include "tree/local.h"
#include "tree/tree.h"

namespace {

constexpr size_t LINE_BUFFER = 2056;

int layoutLine = 0;  // the line counter L of one layout

bool wideCells(int flags) { return (flags & TREE_CJK) && !(flags & TREE_ASCII); }

int nameWidth(const Dirnode* n, KoxWidths widths) {
    return dirnodeName(n) ? static_cast<int>(textColumns(dirnodeName(n), widths)) : 0;
}

void layoutCompact(Dirnode* n, int step) {
    layoutLine = n->y;
    prefetchSubdirs(n);
    for (uint64_t i = 0; i < n->size; i++) {
        Dirnode* s = n->subdirs[i];
        layoutLine++;
        s->x = n->x + step;
        s->y = layoutLine;
        if (opens(s)) layoutCompact(s, step);
    }
}

void layoutWide(Dirnode* n, int step, KoxWidths widths) {
    prefetchSubdirs(n);
    int w = nameWidth(n, widths);
    layoutLine = n->y;
    for (uint64_t i = 0; i < n->size; i++) {
        Dirnode* s = n->subdirs[i];
        s->x = n->x + w + step;
        s->y = layoutLine;
        if (opens(s)) layoutWide(s, step, widths);
        layoutLine++;
    }
    layoutLine--;
}

// Bounded writer over one line buffer; end() writes the terminator.  Kept
// as a local of the composing function, its fields stay in registers while
// bytes are stored through the buffer.
class Line {
  public:
    explicit Line(char* buf) : buf_(buf) { buf_[0] = '\0'; }
    // Room for a segment of `bytes` payload plus a few cells and the end.
    bool fits(size_t bytes) const { return len_ + bytes + 8 <= LINE_BUFFER; }
    void put(char c) {
        if (len_ + 1 < LINE_BUFFER) buf_[len_++] = c;
    }
    void put(const char* s) { put(s, strlen(s)); }
    // The first n bytes of s, as many as the buffer takes.
    void put(const char* s, size_t n) {
        size_t room = LINE_BUFFER - 1 - len_;
        if (n > room) n = room;
        memcpy(buf_ + len_, s, n);
        len_ += n;
    }
    void spaces(int n) {
        if (n <= 0) return;
        size_t k = static_cast<size_t>(n);
        size_t room = LINE_BUFFER - 1 - len_;
        if (k > room) k = room;
        memset(buf_ + len_, ' ', k);
        len_ += k;
    }
    // Replaces the last character (a fold marker over a connector).
    void replaceLast(char c) {
        if (len_ > 0) buf_[len_ - 1] = c;
    }
    void fail() {
        const char* msg = _("Kox: error: path too long");
        len_ = 0;
        put(msg);
    }
    void end() { buf_[len_] = '\0'; }
    size_t length() const { return len_; }

  private:
    char* buf_;
    size_t len_ = 0;
};

bool isLastSubdir(const Dirnode* child) { return child->down == nullptr; }

// One node of a line's chain, from the top of the tree down to the line's
// last node, with its name's bytes and columns measured on first use, and
// what a line's composition needs to know of its place in the tree.
struct ChainEntry {
    const void* node;  // the node (a Dirnode, or a stand-in for the highlight)
    const char* name;  // may be null
    size_t bytes;      // SIZE_MAX: not measured yet
    int width;         // -1: not measured yet
    bool first;        // the first subdir of the entry before it
    bool last;         // no subdir follows it (no down link)
    bool fold;
    bool single;  // exactly one subdir
    bool top;     // no parent
};

ChainEntry entryOf(const Dirnode* n) {
    const Dirnode* p = nParent(n);
    return {n,
            dirnodeName(n),
            SIZE_MAX,
            -1,
            p != nullptr && nFirstKid(p) == n,
            nDown(n) == nullptr,
            nFold(n) != 0,
            nSingleKid(n),
            p == nullptr};
}

const Dirnode* nodeOf(const ChainEntry& e) { return static_cast<const Dirnode*>(e.node); }

size_t bytesOf(ChainEntry& e) {
    if (e.bytes == SIZE_MAX) e.bytes = e.name ? strlen(e.name) : 0;
    return e.bytes;
}

int widthOf(ChainEntry& e, KoxWidths widths) {
    if (e.width < 0) e.width = e.name ? static_cast<int>(textColumns(e.name, widths)) : 0;
    return e.width;
}

inline __attribute__((always_inline)) void nameSegment(Line& out, const ChainEntry& n, size_t nameBytes,
                                                       const void* highlighted) {
    bool mark = n.node == highlighted;
    out.put(mark ? CELL_MARK_ON : ' ');
    if (n.name) out.put(n.name, nameBytes);
    out.put(mark ? CELL_MARK_OFF : ' ');
}

// at[0] is the top of the tree, at[k] the last node of the line.
inline __attribute__((always_inline)) void composeWide(Line& out, ChainEntry* at, size_t k, int line,
                                                       const void* highlighted, KoxWidths widths) {
    // The chain's nodes on the line: a first subdir shares its parent's line.
    size_t j = k;
    while (j > 0 && at[j].first) j--;
    if (line != 0) out.put(' ');
    for (size_t i = 0; i <= k; i++) {
        const ChainEntry& a = at[i];
        size_t nameBytes = bytesOf(at[i]);
        if (!out.fits(nameBytes)) {
            out.fail();
            return;
        }
        if (i + 1 < j) {
            out.spaces(widthOf(at[i], widths));
            out.put(' ');
            out.put(CELL_BLANK);
            out.put(at[i + 1].last ? CELL_BLANK : CELL_VLINE);
            out.put(CELL_BLANK);
            out.put(' ');
        } else if (i + 1 == j) {
            out.spaces(widthOf(at[i], widths));
            out.put(' ');
            out.put(CELL_BLANK);
            out.put(at[j].last ? CELL_LLCORNER : CELL_LTEE);
            out.put(CELL_HLINE);
            if (at[j].fold) out.replaceLast('+');
        } else {
            nameSegment(out, a, nameBytes, highlighted);
            if (i < k) {
                out.put(CELL_HLINE);
                out.put(a.single ? CELL_HLINE : CELL_TTEE);
                out.put(CELL_HLINE);
                if (at[i + 1].fold) out.replaceLast('+');
            }
        }
    }
}

// The same chain; a compact line is its last node's alone.
inline __attribute__((always_inline)) void composeCompact(Line& out, ChainEntry* at, size_t k,
                                                          const void* highlighted) {
    // The ancestors below the top, farthest first.
    for (size_t i = 1; i < k; i++) {
        if (!out.fits(0)) {
            out.fail();
            return;
        }
        out.put(' ');
        if (!at[i].last) {
            out.put(CELL_VLINE);
        } else {
            out.put(CELL_BLANK);
        }
        out.put(CELL_BLANK);
        out.put(CELL_BLANK);
    }
    const ChainEntry& n = at[k];
    size_t nameBytes = bytesOf(at[k]);
    if (!out.fits(nameBytes + 4)) {
        out.fail();
        return;
    }
    if (!n.top) {
        out.put(' ');
        out.put(!n.last ? CELL_LTEE : CELL_LLCORNER);
        out.put(CELL_HLINE);
        out.put(CELL_HLINE);
        if (n.fold) out.replaceLast('+');
    }
    nameSegment(out, n, nameBytes, highlighted);
}

char lineBuffer[LINE_BUFFER];

// Composes into lineBuffer from a chain whose entries may carry measures.
// The writer is a local the compositions are folded into.
const char* composeChain(ChainEntry* at, size_t k, int line, const void* highlighted, int flags) {
    Line out(lineBuffer);
    if (flags & TREE_COMPACT)
        composeCompact(out, at, k, highlighted);
    else
        composeWide(out, at, k, line, highlighted, treeWidths(flags));
    out.end();
    return lineBuffer;
}

// The dump's ASCII for every byte of a composed line: cell codes become
// their characters, everything else stays.
struct DumpChars {
    char of[256];
    constexpr DumpChars() : of() {
        for (int i = 0; i < 256; i++) of[i] = static_cast<char>(i);
        of[static_cast<unsigned char>(CELL_HLINE)] = '-';
        of[static_cast<unsigned char>(CELL_VLINE)] = '|';
        of[static_cast<unsigned char>(CELL_LTEE)] = '|';
        of[static_cast<unsigned char>(CELL_LLCORNER)] = '`';
        of[static_cast<unsigned char>(CELL_TTEE)] = '+';
        of[static_cast<unsigned char>(CELL_MARK_ON)] = '<';
        of[static_cast<unsigned char>(CELL_MARK_OFF)] = '>';
        of[static_cast<unsigned char>(CELL_BLANK)] = ' ';
    }
};
constexpr DumpChars kDumpChars;

char dumpChar(char c) { return kDumpChars.of[static_cast<unsigned char>(c)]; }

// The dump's lines gather here and go out in large writes.
class DumpOutput {
  public:
    explicit DumpOutput(bool terminal) : terminal_(terminal), buf_(256 * 1024) {
        // A pipe of the system's usual 64 KiB wakes its reader for every
        // block; a larger one, where the system allows it, far less often.
        struct stat st;
        if (fstat(fileno(stdout), &st) == 0 && S_ISFIFO(st.st_mode))
            fcntl(fileno(stdout), F_SETPIPE_SZ, 1 << 20);
    }
    ~DumpOutput() { flush(); }
    DumpOutput(const DumpOutput&) = delete;
    DumpOutput& operator=(const DumpOutput&) = delete;

    // One composed line in ASCII cells, and its line feed.  On a terminal a
    // name is shown, never obeyed, as in kox's other output.
    void line(const char* t) {
        if (used_ + LINE_BUFFER + 1 > buf_.size()) flush();
        char* out = buf_.data() + used_;
        for (const char* p = t; *p; p++) *out++ = dumpChar(*p);
        if (terminal_)
            kox_terminalSafe(buf_.data() + used_, static_cast<size_t>(out - (buf_.data() + used_)));
        *out++ = '\n';
        used_ = static_cast<size_t>(out - buf_.data());
    }
    // Room for a line of at most n bytes, and its line feed, at the end of
    // the block; commit takes the bytes written there, in dump characters.
    char* reserve(size_t n) {
        if (used_ + n + 1 > buf_.size()) flush();
        return buf_.data() + used_;
    }
    void commit(char* t, size_t n) {
        if (terminal_) kox_terminalSafe(t, n);
        t[n] = '\n';
        used_ += n + 1;
    }
    void flush() {
        if (used_ > 0) fwrite(buf_.data(), 1, used_, stdout);
        used_ = 0;
    }

  private:
    bool terminal_;
    size_t used_ = 0;
    std::vector<char> buf_;
};

// Lines in display order.  The recursion keeps the chain from the top down
// to the node, each name measured once for the whole dump.  The part of a
// line left of its first node depends on the chain alone, so it is kept
// (in dump characters) and grows and shrinks with the chain instead of
// being composed again for every line; the lines are those composeTreeLine
// gives, and one that could come near the line buffer's end is composed by
// composeChain itself.
// Writers of the dump's bytes into its output block, each returning the
// end of what it wrote.
char* copyBytes(char* o, const char* from, size_t n) {
    memcpy(o, from, n);
    return o + n;
}

char* putSpaces(char* o, int n) {
    memset(o, ' ', static_cast<size_t>(n));
    return o + n;
}

// A chain entry's name between two spaces, in dump characters.
char* dumpName(char* o, ChainEntry& e) {
    *o++ = ' ';
    const char* s = e.name;
    size_t n = bytesOf(e);
    for (size_t i = 0; i < n; i++) *o++ = dumpChar(s[i]);
    *o++ = ' ';
    return o;
}

// The part of the kept line start that an entry adds under its parent's
// column: compact, the parent's vertical line (when a sibling of the
// parent follows); wide, spaces under the name above (width w) and the
// entry's own vertical line (when a sibling of the entry follows).
char* columnSegment(char* o, bool compact, int w, bool lineGoesOn) {
    const char vertical = dumpChar(lineGoesOn ? CELL_VLINE : CELL_BLANK);
    if (compact) {
        *o++ = ' ';
        *o++ = vertical;
        *o++ = dumpChar(CELL_BLANK);
        *o++ = dumpChar(CELL_BLANK);
        return o;
    }
    o = putSpaces(o, w);
    *o++ = ' ';
    *o++ = dumpChar(CELL_BLANK);
    *o++ = vertical;
    *o++ = dumpChar(CELL_BLANK);
    *o++ = ' ';
    return o;
}

class Dumper {
  public:
    Dumper(DumpOutput& out, int flags)
        : out_(out), flags_(flags), compact_(flags & TREE_COMPACT), widths_(treeWidths(flags)) {}

    void node(const Dirnode* n) {
        enter(n);
        if (compact_ || !opens(n)) line(n);
        if (opens(n)) {
            prefetchSubdirs(n);
            for (uint64_t i = 0; i < n->size; i++) node(n->subdirs[i]);
        }
        leave();
    }
    // A chain entry above the dumped subtree: no line of its own.
    void enter(const Dirnode* n) {
        size_t d = chain_.size();
        chain_.push_back(entryOf(n));
        bytesAbove_.push_back(d == 0 ? 0 : bytesAbove_[d - 1] + bytesOf(chain_[d - 1]));
        // The segment that ends at this node: the pass of its parent's
        // column (wide) or of its own (compact, from the second level on).
        size_t at = d == 0 ? 0 : ends_[d - 1];
        if (compact_ ? d >= 2 : d >= 1) {
            int w = compact_ ? 0 : std::max(widthOf(chain_[d - 1], widths_), 0);
            prefix_.resize(at + static_cast<size_t>(w) + 5);
            const bool goesOn = compact_ ? nodeOf(chain_[d - 1])->down != nullptr : !isLastSubdir(n);
            char* o = columnSegment(prefix_.data() + at, compact_, w, goesOn);
            at = static_cast<size_t>(o - prefix_.data());
        }
        prefix_.resize(at);
        ends_.push_back(prefix_.size());
    }
    void leave() {
        chain_.pop_back();
        bytesAbove_.pop_back();
        ends_.pop_back();
    }

  private:
    void line(const Dirnode* n) {
        size_t k = chain_.size() - 1;
        size_t j = k;
        if (!compact_)
            while (j > 0 && nodeOf(chain_[j - 1])->y == n->y) j--;
        // The composed line's length bounds every check composeChain makes.
        size_t bound = 1 + ends_[k] + bytesAbove_[k] + bytesOf(chain_[k]) + 6 * (k + 1) + 16;
        for (size_t i = j; i <= k; i++) bound += bytesOf(chain_[i]);
        if (bound > LINE_BUFFER) {
            out_.line(composeChain(chain_.data(), k, n->y, nullptr, flags_));
            return;
        }
        char* const first = out_.reserve(LINE_BUFFER);
        char* o = first;
        if (compact_) {
            o = copyBytes(o, prefix_.data(), ends_[k]);
            if (n->parent != nullptr) {
                *o++ = ' ';
                *o++ = dumpChar(n->down != nullptr ? CELL_LTEE : CELL_LLCORNER);
                *o++ = dumpChar(CELL_HLINE);
                *o++ = n->fold ? '+' : dumpChar(CELL_HLINE);
            }
            o = dumpName(o, chain_[k]);
        } else {
            if (n->y != 0) *o++ = ' ';
            if (j > 0) {
                o = copyBytes(o, prefix_.data(), ends_[j - 1]);
                o = putSpaces(o, std::max(widthOf(chain_[j - 1], widths_), 0));
                *o++ = ' ';
                *o++ = dumpChar(CELL_BLANK);
                *o++ = dumpChar(isLastSubdir(nodeOf(chain_[j])) ? CELL_LLCORNER : CELL_LTEE);
                *o++ = nodeOf(chain_[j])->fold ? '+' : dumpChar(CELL_HLINE);
            }
            for (size_t i = j; i <= k; i++) {
                const Dirnode* a = nodeOf(chain_[i]);
                o = dumpName(o, chain_[i]);
                if (i < k) {
                    *o++ = dumpChar(CELL_HLINE);
                    *o++ = dumpChar(a->size == 1 ? CELL_HLINE : CELL_TTEE);
                    *o++ = nodeOf(chain_[i + 1])->fold ? '+' : dumpChar(CELL_HLINE);
                }
            }
        }
        out_.commit(first, static_cast<size_t>(o - first));
    }

    DumpOutput& out_;
    int flags_;
    bool compact_;
    KoxWidths widths_;
    std::vector<ChainEntry> chain_;
    std::vector<size_t> bytesAbove_;  // name bytes of the chain above each entry
    // prefix_ holds, for each entry from the second on, the segment of the
    // column above it (wide) or of its parent (compact, from the third);
    // ends_[d] is its length up to entry d's segment.
    std::vector<size_t> ends_;
    std::string prefix_;
};

// The Dumper's lines for a sorted compact tree without folds, from its
// root: the same kept line start, with what the Dirnode version reads from
// the nodes and their layout taken from the walk (a node's place among its
// siblings, and the lines written so far for its line number).
template <class Source>
class CompactDumper {
  public:
    CompactDumper(DumpOutput& out, const Source& t, int flags)
        : out_(out), t_(t), flags_(flags), compact_(flags & TREE_COMPACT), widths_(treeWidths(flags)) {}

    void node(uint32_t n, bool first, bool last, bool top) {
        const bool kids = t_.hasKids(n);
        enter(n, first, last, t_.single(n), top);
        if (compact_ || !kids) line();
        if (kids) t_.forEachChild(n, [this](uint32_t c, bool f, bool l) { node(c, f, l, false); });
        chain_.pop_back();
        bytesAbove_.pop_back();
        ends_.pop_back();
    }

  private:
    void enter(uint32_t n, bool first, bool last, bool single, bool top) {
        size_t d = chain_.size();
        const char* name = t_.name(n);
        // The name stands for the node where a line asks for the highlight:
        // never null, so never the null highlight of the dump.
        chain_.push_back({name, name, SIZE_MAX, -1, first, last, false, single, top});
        bytesAbove_.push_back(d == 0 ? 0 : bytesAbove_[d - 1] + bytesOf(chain_[d - 1]));
        size_t at = d == 0 ? 0 : ends_[d - 1];
        if (compact_ ? d >= 2 : d >= 1) {
            int w = compact_ ? 0 : std::max(widthOf(chain_[d - 1], widths_), 0);
            prefix_.resize(at + static_cast<size_t>(w) + 5);
            const bool goesOn = compact_ ? !chain_[d - 1].last : !last;
            char* o = columnSegment(prefix_.data() + at, compact_, w, goesOn);
            at = static_cast<size_t>(o - prefix_.data());
        }
        prefix_.resize(at);
        ends_.push_back(prefix_.size());
    }

    void line() {
        const int lineNumber = static_cast<int>(lines_ > INT32_MAX ? INT32_MAX : lines_);
        lines_++;
        size_t k = chain_.size() - 1;
        size_t j = k;
        if (!compact_)
            while (j > 0 && chain_[j].first) j--;
        size_t bound = 1 + ends_[k] + bytesAbove_[k] + bytesOf(chain_[k]) + 6 * (k + 1) + 16;
        for (size_t i = j; i <= k; i++) bound += bytesOf(chain_[i]);
        if (bound > LINE_BUFFER) {
            out_.line(composeChain(chain_.data(), k, lineNumber, nullptr, flags_));
            return;
        }
        char* const start = out_.reserve(LINE_BUFFER);
        char* o = start;
        const ChainEntry& n = chain_[k];
        if (compact_) {
            o = copyBytes(o, prefix_.data(), ends_[k]);
            if (!n.top) {
                *o++ = ' ';
                *o++ = dumpChar(!n.last ? CELL_LTEE : CELL_LLCORNER);
                *o++ = dumpChar(CELL_HLINE);
                *o++ = dumpChar(CELL_HLINE);
            }
            o = dumpName(o, chain_[k]);
        } else {
            if (lineNumber != 0) *o++ = ' ';
            if (j > 0) {
                o = copyBytes(o, prefix_.data(), ends_[j - 1]);
                o = putSpaces(o, std::max(widthOf(chain_[j - 1], widths_), 0));
                *o++ = ' ';
                *o++ = dumpChar(CELL_BLANK);
                *o++ = dumpChar(chain_[j].last ? CELL_LLCORNER : CELL_LTEE);
                *o++ = dumpChar(CELL_HLINE);
            }
            for (size_t i = j; i <= k; i++) {
                o = dumpName(o, chain_[i]);
                if (i < k) {
                    *o++ = dumpChar(CELL_HLINE);
                    *o++ = dumpChar(chain_[i].single ? CELL_HLINE : CELL_TTEE);
                    *o++ = dumpChar(CELL_HLINE);
                }
            }
        }
        out_.commit(start, static_cast<size_t>(o - start));
    }

    DumpOutput& out_;
    const Source& t_;
    int flags_;
    bool compact_;
    KoxWidths widths_;
    uint64_t lines_ = 0;
    std::vector<ChainEntry> chain_;
    std::vector<size_t> bytesAbove_;
    std::vector<size_t> ends_;
    std::string prefix_;
};

}  // namespace

// The subdirs of a sorted compact tree: ranges of its index array.
struct CompactSource {
    const CompactTree& t;
    const char* name(uint32_t i) const { return t.name(i); }
    bool hasKids(uint32_t i) const { return t.subdirs(i) > 0; }
    bool single(uint32_t i) const { return t.subdirs(i) == 1; }
    template <class F>
    void forEachChild(uint32_t n, F&& f) const {
        const uint32_t subdirs = t.subdirs(n);
        const uint32_t* k = t.kids.data() + t.first[n];
        for (uint32_t i = 0; i < subdirs; i++) {
            if (i + 1 < subdirs) __builtin_prefetch(t.name(k[i + 1]));
            f(k[i], i == 0, i + 1 == subdirs);
        }
    }
};

// The subdirs of a tree view: the records after a node, a subtree at a time.
struct ViewSource {
    const TreeView& v;
    const char* name(uint32_t i) const { return v.names + v.nameAt[i]; }
    bool hasKids(uint32_t i) const { return v.end[i] > i + 1; }
    bool single(uint32_t i) const { return hasKids(i) && v.end[i + 1] == v.end[i]; }
    template <class F>
    void forEachChild(uint32_t n, F&& f) const {
        for (uint32_t c = n + 1; c < v.end[n];) {
            const uint32_t next = v.end[c];
            f(c, c == n + 1, next >= v.end[n]);
            c = next;
        }
    }
};

void dumpCompactTree(const CompactTree& t, int flags) {
    if (t.count == 0 || !t.sorted) return;
    {
        DumpOutput out(kox_isatty(stdout) != 0);
        CompactSource source{t};
        CompactDumper<CompactSource> dumper(out, source, flags);
        dumper.node(0, false, true, true);
    }
    fflush(stdout);
}

void dumpTreeView(const TreeView& v, int flags) {
    if (v.count == 0) return;
    {
        DumpOutput out(kox_isatty(stdout) != 0);
        ViewSource source{v};
        CompactDumper<ViewSource> dumper(out, source, flags);
        dumper.node(v.tops.back(), false, true, true);
    }
    fflush(stdout);
}

void layoutTree(Dirnode* root, int flags) {
    // A compact tree is never laid out: its records always serve.
    if (root == nullptr || inView(root) || !opens(root)) return;
    bool wide = wideCells(flags);
    if (flags & TREE_COMPACT)
        layoutCompact(root, wide ? 7 : 4);
    else
        layoutWide(root, wide ? 8 : 5, treeWidths(flags));
}

Dirnode* firstNodeOnLine(Dirnode* node, int line) {
    if (inView(node)) {  // no stored lines: the records'
        Dirnode* found = nullptr;
        treeOrderFirstOnLine(rootOfDirnode(node), line, treeState().flags, &found);
        return found;
    }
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

Dirnode* lastNodeOnLine(Dirnode* node, int flags) {
    if (node == nullptr) return nullptr;
    if (flags & TREE_COMPACT) return node;
    while (opens(node)) node = nFirstKid(node);
    return node;
}

Dirnode* lastNodeOfTree(Dirnode* node) {
    Dirnode* cur = rootOfDirnode(node);
    if (cur == nullptr) return nullptr;
    while (nDown(cur) != nullptr) cur = nDown(cur);
    while (opens(cur)) cur = nLastKid(cur);
    return cur;
}

Dirnode* previousInOrder(Dirnode* node, int flags) {
    (void)flags;  // both layouts: the node before in display order
    if (node == nullptr) return nullptr;
    if (nParent(node) == nullptr) return node;
    if (nUp(node) == nullptr) return nParent(node);
    // The end of the line before: the last shown node of the sibling above.
    Dirnode* last = nUp(node);
    while (opens(last)) last = nLastKid(last);
    return last;
}

const char* composeTreeLine(const Dirnode* last, int line, const Dirnode* highlighted, int flags) {
    static std::vector<ChainEntry> chain;
    if (last == nullptr) return nullptr;
    chain.clear();
    for (const Dirnode* n = last; n != nullptr; n = nParent(n)) chain.push_back(entryOf(n));
    std::reverse(chain.begin(), chain.end());
    return composeChain(chain.data(), chain.size() - 1, line, highlighted, flags);
}

void dumpTree(Dirnode* root, int flags) {
    if (root == nullptr) return;
    if (inView(root)) {
        dumpTreeView(*treeView, flags);
        return;
    }
    {
        DumpOutput out(kox_isatty(stdout) != 0);
        // A subtree's lines start from the top of its tree, as composed lines do.
        std::vector<const Dirnode*> above;
        for (const Dirnode* a = root->parent; a != nullptr; a = a->parent) above.push_back(a);
        Dumper dumper(out, flags);
        for (size_t i = above.size(); i-- > 0;) dumper.enter(above[i]);
        dumper.node(root);
    }
    fflush(stdout);
}
