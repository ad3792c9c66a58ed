// The browser's tree in display order (folds left aside), one small record
// per node in one array.  A relayout or a search round over a large tree
// otherwise chases pointers from node to node, each a wait on the memory;
// the array gives the next nodes' addresses ahead, and keeps what a
// relayout needs of a node (its subtree's extent, depth, name width) beside
// it, so each node is visited once, in order, and only for its fold, size
// and the x and y it gets.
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
        if (done.parent != UINT32_MAX && entries[done.parent].deepest < done.deepest)
            entries[done.parent].deepest = done.deepest;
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

// The record of a node whose size is still the record's; else the array is
// dropped (the tree changed shape behind it) and null comes back.
TreeOrderEntry* liveEntry(const Dirnode* node) {
    int64_t at = treeOrderIndex(node);
    if (at < 0) return nullptr;
    if (entries[at].size != node->size) {
        treeOrderDrop();
        return nullptr;
    }
    return &entries[at];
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
            treeOrderDrop();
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

bool treeOrderSetFolds(Dirnode* node, int value) {
    int64_t at = treeOrderIndex(node);
    if (at < 0) return false;
    TreeOrderEntry* e = entries.data();
    const uint32_t end = e[at].end;
    for (uint32_t i = static_cast<uint32_t>(at); i < end; i++) {
        if (e[i].size == 0) continue;
        if (i + kTreeOrderAhead < end) __builtin_prefetch(e[i + kTreeOrderAhead].node, 1);
        if (e[i].node->size != e[i].size) {
            treeOrderDrop();
            return false;
        }
        e[i].node->fold = value;
        e[i].fold = value != 0;
    }
    return true;
}

bool treeOrderLayout(Dirnode* root, int flags) {
    int64_t at = treeOrderIndex(root);
    if (at < 0) return false;
    const uint32_t r = static_cast<uint32_t>(at);
    TreeOrderEntry* e = entries.data();
    if (root->size != e[r].size) {
        treeOrderDrop();
        return false;
    }
    e[r].fold = root->fold != 0;
    if (!opens(root)) return true;
    const bool wideCells = (flags & TREE_CJK) && !(flags & TREE_ASCII);
    const bool compact = flags & TREE_COMPACT;
    const int step = compact ? (wideCells ? 7 : 4) : (wideCells ? 8 : 5);
    const int cjk = (flags & TREE_CJK) ? 1 : 0;
    const uint32_t end = e[r].end;
    const int top = e[r].depth;
    // base[d]: the x of the open node's subdirs at depth d below root.
    static std::vector<int> base;
    base.assign(2, 0);
    base[1] = root->x + (compact ? 0 : widthOf(e[r], cjk)) + step;
    int line = root->y;
    int previous = 0;  // depth of the node visited before
    for (uint32_t i = r + 1; i < end;) {
        // The records come in order; their nodes are asked for ahead.
        if (i + kTreeOrderAhead < end) {
            const char* ahead = reinterpret_cast<const char*>(e[i + kTreeOrderAhead].node);
            __builtin_prefetch(ahead, 1);
            __builtin_prefetch(ahead + sizeof(Dirnode) - 1, 1);
        }
        TreeOrderEntry& x = e[i];
        Dirnode* n = x.node;
        int d = x.depth - top;
        n->x = base[d];
        // Wide: a first subdir shares its parent's line (visited just before).
        n->y = !compact && d > previous ? line : ++line;
        previous = d;
        if (n->size != x.size) {
            // The tree changed shape behind the array: it no longer serves.
            treeOrderDrop();
            return false;
        }
        if (x.size == 0) {
            i = x.end;
            continue;
        }
        x.fold = n->fold != 0;
        if (!n->fold) {
            if (static_cast<size_t>(d) + 2 > base.size()) base.resize(static_cast<size_t>(d) + 2);
            base[d + 1] = compact ? n->x + step : n->x + widthOf(x, cjk) + step;
            i++;
        } else {
            i = x.end;
        }
    }
    return true;
}
