// The browser's tree in display order (folds left aside), one small record
// per node in one array.  A search round over a large tree otherwise chases
// pointers from node to node, each a wait on the memory; the array gives
// the next nodes' addresses ahead.  Each record also counts the lines of its
// node's subtree, so that a fold changes a few counts instead of the x and
// y of every shown node, and a line or column is worked out on demand.
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "display/display.h"
#include "platform/platform.h"
#include "tree/local.h"
#include "tree/tree.h"

namespace {

std::vector<TreeOrderEntry> entries;
uint32_t otherNames = 0;  // distinct names that are not ASCII
uint32_t hint = 0;        // where the last lookup found its node

struct CharBits {
    uint64_t of[256];
    constexpr CharBits() : of() {
        for (int c = 0; c < 256; c++) of[c] = treeCharBit(static_cast<unsigned char>(c));
    }
};
constexpr CharBits kCharBits;

int nameWidth(const Dirnode* n, KoxWidths widths) {
    return dirnodeName(n) ? static_cast<int>(textColumns(dirnodeName(n), widths)) : 0;
}

// The name's columns under the width rule of the current flags, measured
// once per rule.
int widthOf(TreeOrderEntry& e, int cjk) {
    if (e.width[cjk] >= 0) return e.width[cjk];
    int w = nameWidth(e.node, cjk ? KoxWidths::Cjk : KoxWidths::Normal);
    if (w <= INT16_MAX) e.width[cjk] = static_cast<int16_t>(w);
    return w;
}

// A node of the walk whose subtree is not finished.
struct OpenNode {
    Dirnode* node;
    uint64_t next;  // the subdir to visit next
    uint32_t at;    // the node's entry
};

// The numbers of the distinct names that are not ASCII.
using NameNumbers = std::unordered_map<std::string_view, uint32_t>;

// The record of n, at `depth` below the top, under the record `parent`.
TreeOrderEntry orderEntry(Dirnode* n, uint32_t parent, size_t depth, NameNumbers& numbers) {
    TreeOrderEntry e;
    e.node = n;
    e.end = 0;
    e.size = static_cast<uint32_t>(n->size);
    e.parent = parent;
    e.depth = static_cast<uint16_t>(depth);
    e.deepest = e.depth;
    e.width[0] = e.width[1] = -1;
    e.fold = n->fold != 0;
    e.shown = e.ends = 0;  // the subdirs' sums until the subtree is done
    e.inner = n->size > 0 ? 1 : 0;
    e.folded = n->size > 0 && n->fold ? 1 : 0;
    e.ascii = false;
    e.chars = UINT64_MAX;  // no name: no number
    const char* name = dirnodeName(n);
    if (name != nullptr) {
        // As the matcher's shortcut counts it: ASCII and short enough for a path.
        uint64_t chars = 0;
        size_t k = 0;
        for (; name[k] != '\0'; k++) {
            auto c = static_cast<unsigned char>(name[k]);
            if (c >= 0x80 || k == KOX_MAXPATH - 1) break;
            chars |= kCharBits.of[c];
        }
        e.ascii = name[k] == '\0';
        if (e.ascii) e.chars = chars;
    }
    if (!e.ascii && name != nullptr) {
        e.chars =
            numbers.try_emplace(std::string_view(name), static_cast<uint32_t>(numbers.size())).first->second;
    }
    return e;
}

// Appends n's record and puts n on the walk's stack; false for a node the
// array cannot hold.
bool enterNode(Dirnode* n, uint32_t parent, size_t depth, NameNumbers& numbers,
               std::vector<OpenNode>& stack) {
    if (n == nullptr || n->size > UINT32_MAX || depth > UINT16_MAX || entries.size() >= UINT32_MAX - 1)
        return false;
    entries.push_back(orderEntry(n, parent, depth, numbers));
    n->order = static_cast<uint32_t>(entries.size() - 1);
    prefetchSubdirs(n);  // the walk comes to them next
    stack.push_back({n, 0, static_cast<uint32_t>(entries.size() - 1)});
    return true;
}

}  // namespace

void treeOrderBuild(Dirnode* root) {
    entries.clear();
    hint = 0;
    otherNames = 0;
    if (root == nullptr) return;
    uint64_t expected = dirnodePoolNodes(root);
    if (expected < UINT32_MAX) entries.reserve(expected);  // no copies while it grows
    NameNumbers numbers;
    std::vector<OpenNode> stack;
    if (!enterNode(root, UINT32_MAX, 0, numbers, stack)) {
        entries.clear();
        return;
    }
    while (!stack.empty()) {
        OpenNode& top = stack.back();
        if (top.next < top.node->size) {
            Dirnode* child = top.node->subdirs[top.next++];
            uint32_t parent = top.at;
            if (!enterNode(child, parent, stack.size(), numbers, stack)) {
                entries.clear();  // a tree this array cannot hold: the plain walks serve
                return;
            }
            continue;
        }
        TreeOrderEntry& done = entries[top.at];
        done.end = static_cast<uint32_t>(entries.size());
        if (done.fold || done.size == 0) {
            done.shown = done.ends = 1;
        } else {
            done.shown++;
        }
        if (done.parent != UINT32_MAX) {
            TreeOrderEntry& up = entries[done.parent];
            if (up.deepest < done.deepest) up.deepest = done.deepest;
            up.shown += done.shown;
            up.ends += done.ends;
            up.inner += done.inner;
            up.folded += done.folded;
        }
        stack.pop_back();
    }
    otherNames = static_cast<uint32_t>(numbers.size());
}

void treeOrderDrop() {
    entries.clear();
    entries.shrink_to_fit();
    hint = 0;
    otherNames = 0;
}

TreeOrderEntry* treeOrderEntries() { return entries.data(); }
uint32_t treeOrderOtherNames() { return otherNames; }

int64_t treeOrderIndex(const Dirnode* node) {
    if (node == nullptr || entries.empty()) return -1;
    if (node->order < entries.size() && entries[node->order].node == node) return node->order;
    if (hint < entries.size() && entries[hint].node == node) return hint;
    // The top, or the node one step on from the last one found, come most.
    if (entries[0].node == node) return 0;
    if (hint + 1 < entries.size() && entries[hint + 1].node == node) return ++hint;
    for (size_t i = 0; i < entries.size(); i++)
        if (entries[i].node == node) {
            hint = static_cast<uint32_t>(i);
            return static_cast<int64_t>(i);
        }
    return -1;
}

void treeOrderNoteIndex(uint32_t i) {
    if (i < entries.size()) hint = i;
}

namespace {

// The tree changed shape behind the records: they no longer serve, and the
// shown tree gets stored x and y, which the browser reads from then on.
void abandon(const Dirnode* node) {
    treeOrderDrop();
    layoutTree(rootOfDirnode(const_cast<Dirnode*>(node)), treeState().flags);
}

// The record of a node whose size is still the record's; else the array is
// abandoned and null comes back.
TreeOrderEntry* liveEntry(const Dirnode* node) {
    int64_t at = treeOrderIndex(node);
    if (at < 0) return nullptr;
    if (entries[at].size != node->size) {
        abandon(node);
        return nullptr;
    }
    return &entries[at];
}

uint32_t linesOf(const TreeOrderEntry& e, bool compact) { return compact ? e.shown : e.ends; }

// Counts e's lines again from its fold and its subdirs' counts.
void countFromSubdirs(uint32_t i) {
    TreeOrderEntry& e = entries[i];
    if (e.fold || e.size == 0) {
        e.shown = e.ends = 1;
        return;
    }
    uint32_t shown = 1, ends = 0;
    for (uint32_t c = i + 1; c < e.end; c = entries[c].end) {
        shown += entries[c].shown;
        ends += entries[c].ends;
    }
    e.shown = shown;
    e.ends = ends;
}

}  // namespace

int treeOrderDepth(const Dirnode* node) {
    int64_t at = treeOrderIndex(node);
    return at < 0 ? -1 : entries[at].depth;
}

bool treeOrderNextAtDepth(const Dirnode* node, Dirnode** found) {
    const TreeOrderEntry* from = liveEntry(node);
    const TreeOrderEntry* top = from ? liveEntry(rootOfDirnode(const_cast<Dirnode*>(node))) : nullptr;
    if (top == nullptr) return false;
    const uint32_t end = top->end;
    const uint16_t want = from->depth;
    *found = nullptr;
    // Only the shown nodes count, so a folded subtree is passed over whole,
    // and so is one with nothing as deep as node.
    for (uint32_t i = from->end; i < end;) {
        const TreeOrderEntry& x = entries[i];
        if (x.depth == want) {
            *found = x.node;
            return true;
        }
        if (x.size == 0) {
            i++;
            continue;
        }
        if (x.node->size != x.size) {
            abandon(x.node);
            return false;
        }
        i = x.deepest < want || x.node->fold ? x.end : i + 1;
    }
    return true;
}

bool treeOrderLastAtDepth(Dirnode* s, uint16_t want, Dirnode** found) {
    const TreeOrderEntry* x = liveEntry(s);
    if (x == nullptr) return false;
    *found = nullptr;
    if (x->depth == want) {
        *found = s;
        return true;
    }
    if (x->deepest < want || !opens(s)) return true;
    for (uint64_t i = s->size; i-- > 0;) {
        if (!treeOrderLastAtDepth(s->subdirs[i], want, found)) return false;
        if (*found != nullptr) return true;
    }
    return true;
}

namespace {

// Adds a change of a node's folded count to all its ancestors.
void addFolded(uint32_t i, int64_t delta) {
    if (delta == 0) return;
    for (uint32_t p = entries[i].parent; p != UINT32_MAX; p = entries[p].parent)
        entries[p].folded = static_cast<uint32_t>(entries[p].folded + delta);
}

// The node of record i gets fold (false for a node whose size is no longer
// the record's).
bool setFold(uint32_t i, bool fold) {
    TreeOrderEntry& t = entries[i];
    if (t.fold == fold) return true;  // the records' folds are the nodes'
    if (t.node->size != t.size) return false;
    t.node->fold = fold ? 1 : 0;
    t.fold = fold;
    return true;
}

}  // namespace

bool treeOrderSetFolds(Dirnode* node, int value) {
    TreeOrderEntry* x = liveEntry(node);
    if (x == nullptr) return false;
    const auto at = static_cast<uint32_t>(x - entries.data());
    const bool fold = value != 0;
    // A subtree with no fold to change keeps its counts and is passed over.
    auto settled = [fold](const TreeOrderEntry& t) { return fold ? t.folded == t.inner : t.folded == 0; };
    if (settled(*x)) return true;
    const uint32_t before = x->folded;
    struct Open {
        uint32_t at;
        uint32_t next;  // the record of the subdir to look at next
    };
    static std::vector<Open> stack;
    stack.clear();
    if (!setFold(at, fold)) {
        abandon(node);
        return false;
    }
    stack.push_back({at, at + 1});
    while (!stack.empty()) {
        const uint32_t i = stack.back().at;
        const uint32_t c = stack.back().next;
        if (c < entries[i].end) {
            stack.back().next = entries[c].end;
            if (entries[c].size == 0 || settled(entries[c])) continue;
            if (!setFold(c, fold)) {
                abandon(node);
                return false;
            }
            stack.push_back({c, c + 1});
            continue;
        }
        // The subtree is done: its counts from its subdirs'.
        TreeOrderEntry& t = entries[i];
        uint32_t folded = t.fold ? 1 : 0;
        for (uint32_t k = i + 1; k < t.end; k = entries[k].end) folded += entries[k].folded;
        t.folded = folded;
        // The node's own lines are its ancestors' business (treeOrderRecount).
        if (i != at) countFromSubdirs(i);
        stack.pop_back();
    }
    addFolded(at, static_cast<int64_t>(x->folded) - before);
    return true;
}

bool treeOrderRecount(Dirnode* node, int children) {
    TreeOrderEntry* x = liveEntry(node);
    if (x == nullptr) return false;
    auto i = static_cast<uint32_t>(x - entries.data());
    int64_t dFolded = 0;
    if (children) {
        for (uint32_t c = i + 1; c < x->end; c = entries[c].end) {
            TreeOrderEntry& s = entries[c];
            if (s.node->size != s.size) {
                abandon(node);
                return false;
            }
            bool f = s.node->fold != 0;
            if (s.size > 0 && f != s.fold) {
                s.folded = f ? s.folded + 1 : s.folded - 1;
                dFolded += f ? 1 : -1;
            }
            s.fold = f;
            countFromSubdirs(c);
        }
    }
    bool f = node->fold != 0;
    if (x->size > 0 && f != x->fold) dFolded += f ? 1 : -1;
    x->fold = f;
    x->folded = static_cast<uint32_t>(x->folded + dFolded);
    addFolded(i, dFolded);
    uint32_t shown = x->shown, ends = x->ends;
    countFromSubdirs(i);
    // The ancestors that open take the change, up to the first that does not.
    int64_t dShown = static_cast<int64_t>(x->shown) - shown;
    int64_t dEnds = static_cast<int64_t>(x->ends) - ends;
    for (uint32_t p = x->parent; p != UINT32_MAX && (dShown != 0 || dEnds != 0); p = entries[p].parent) {
        TreeOrderEntry& a = entries[p];
        if (a.fold) break;
        a.shown = static_cast<uint32_t>(a.shown + dShown);
        a.ends = static_cast<uint32_t>(a.ends + dEnds);
    }
    return true;
}

namespace {

// The lines of the subdirs of record p before its subdir at record i.  A
// node can have a great many subdirs: the walk goes from both ends at once,
// and one from the far end takes its sum from the parent's count.
int64_t earlierLines(uint32_t p, uint32_t i, bool compact) {
    const TreeOrderEntry& parent = entries[p];
    int64_t before = 0, after = 0;
    uint32_t a = p + 1, b = entries[i].end;
    for (;;) {
        if (a == i) return before;
        if (b >= parent.end && !parent.fold) {
            int64_t all = linesOf(parent, compact) - (compact ? 1 : 0);
            return all - after - linesOf(entries[i], compact);
        }
        before += linesOf(entries[a], compact);
        a = entries[a].end;
        if (b < parent.end) {
            after += linesOf(entries[b], compact);
            b = entries[b].end;
        }
    }
}

}  // namespace

int64_t treeOrderLines(const Dirnode* root, int flags) {
    const TreeOrderEntry* x = liveEntry(root);
    if (x == nullptr) return -1;
    return linesOf(*x, flags & TREE_COMPACT);
}

bool treeOrderLineOf(const Dirnode* node, int flags, int* line) {
    const TreeOrderEntry* x = liveEntry(node);
    if (x == nullptr) return false;
    const bool compact = flags & TREE_COMPACT;
    int64_t l = 0;
    auto i = static_cast<uint32_t>(x - entries.data());
    const Dirnode* n = node;
    // Up to the shown top (a zoomed node's record still has its parent):
    // each level adds the lines of the earlier siblings.
    for (; n->parent != nullptr; n = n->parent) {
        uint32_t p = entries[i].parent;
        if (p == UINT32_MAX) return false;
        if (compact) l++;
        l += earlierLines(p, i, compact);
        i = p;
    }
    *line = static_cast<int>(n->y + l);
    return true;
}

bool treeOrderColumnOf(const Dirnode* node, int flags, int* column) {
    const TreeOrderEntry* x = liveEntry(node);
    if (x == nullptr) return false;
    const bool wideCells = (flags & TREE_CJK) && !(flags & TREE_ASCII);
    const bool compact = flags & TREE_COMPACT;
    const int step = compact ? (wideCells ? 7 : 4) : (wideCells ? 8 : 5);
    const int cjk = (flags & TREE_CJK) ? 1 : 0;
    int c = 0;
    auto i = static_cast<uint32_t>(x - entries.data());
    const Dirnode* n = node;
    for (; n->parent != nullptr; n = n->parent) {
        uint32_t p = entries[i].parent;
        if (p == UINT32_MAX) return false;
        c += step + (compact ? 0 : widthOf(entries[p], cjk));
        i = p;
    }
    *column = n->x + c;
    return true;
}

bool treeOrderFirstOnLine(Dirnode* root, int line, int flags, Dirnode** found) {
    const TreeOrderEntry* x = liveEntry(root);
    if (x == nullptr) return false;
    const bool compact = flags & TREE_COMPACT;
    *found = nullptr;
    auto i = static_cast<uint32_t>(x - entries.data());
    int64_t at = root->y;  // the line of entries[i]'s node
    if (line < at || line >= at + linesOf(*x, compact)) return true;
    for (;;) {
        const TreeOrderEntry& e = entries[i];
        if (line == at) {
            *found = e.node;
            return true;
        }
        if (e.fold || e.size == 0) return true;
        if (compact) at++;
        uint32_t c = i + 1;
        while (c < e.end && at + linesOf(entries[c], compact) <= line) {
            at += linesOf(entries[c], compact);
            c = entries[c].end;
        }
        if (c >= e.end) return true;
        i = c;
    }
}
