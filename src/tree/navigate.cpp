// Moving between nodes, folding and zoom, on the browser state.  No curses:
// these are driven by the key tables and tested without a screen.
#include <cstring>

#include "platform/platform.h"
#include "tree/local.h"
#include "tree/tree.h"

TreeState& treeState() {
    static TreeState state;
    return state;
}

namespace {

bool altCompact(int flags) { return (flags & TREE_ALTNAV) && (flags & TREE_COMPACT); }

int depthOf(const Dirnode* n) {
    int d = 0;
    for (; nParent(n) != nullptr; n = nParent(n)) d++;
    return d;
}

// The next node in display order and the change of depth, or null at the end.
Dirnode* stepForward(Dirnode* q, int& depth) {
    if (opens(q)) {
        depth++;
        return nFirstKid(q);
    }
    for (Dirnode* p = q; p != nullptr; p = nParent(p), depth--)
        if (nDown(p) != nullptr) return nDown(p);
    return nullptr;
}

// The node a zoom record was made for: its siblings and its parent's slots
// still lead to it, only its own links were cut.
Dirnode* zoomedNodeOf(const Dirnode* record) {
    if (record->up != nullptr) return nDown(record->up);
    if (record->down != nullptr) return nUp(record->down);
    if (record->parent != nullptr && nHasKids(record->parent)) return nFirstKid(record->parent);
    return nullptr;
}

// The last shown node of node's depth before it, found in the subtrees of
// the earlier siblings of node's ancestors, nearest first (null: none);
// false when the browser's records cannot serve.
bool previousCousin(Dirnode* node, Dirnode** found) {
    int depth = treeOrderDepth(node);
    if (depth < 0) return false;
    const auto want = static_cast<uint16_t>(depth);
    *found = nullptr;
    for (Dirnode* cur = node; nParent(cur) != nullptr; cur = nParent(cur))
        for (Dirnode* s = nUp(cur); s != nullptr; s = nUp(s)) {
            if (!treeOrderLastAtDepth(s, want, found)) return false;
            if (*found != nullptr) return true;
        }
    return true;
}

}  // namespace

void setTreeFlags(int flags) { treeState().flags = flags; }

namespace {

// The last line of the shown tree of root.
int lastLineOf(Dirnode* root) {
    int64_t lines = treeOrderLines(root, treeState().flags);
    if (lines > 0) return static_cast<int>(nY(root) + lines - 1);
    Dirnode* last = lastNodeOfTree(root);
    return last ? nY(last) : 0;
}

// Folds changed at node: the records count its lines again, or (when they
// could not) go, and the stored layout takes over.
void refolded(Dirnode* node, int children) {
    if (!treeOrderRecount(node, children)) treeOrderDrop();
    relayoutShownTree(node);
}

}  // namespace

void relayoutShownTree(Dirnode* node) {
    Dirnode* root = rootOfDirnode(node);
    if (root == nullptr) return;
    treeState().layouts++;
    // With the records, the counts are already up to date and nothing is stored.
    if (treeOrderLines(root, treeState().flags) < 0) layoutTree(root, treeState().flags);
    treeState().lastLine = lastLineOf(root);
}

namespace {

// The last line worked out: a key asks for its node's line several times,
// and a relayout (counted in layouts) is the only thing that moves it.
struct KnownLine {
    const Dirnode* node = nullptr;
    uint32_t layouts = 0;
    bool compact = false;
    int line = 0;
};
KnownLine known;

}  // namespace

int treeLineOf(const Dirnode* node) {
    const TreeState& s = treeState();
    const bool compact = s.flags & TREE_COMPACT;
    if (node != nullptr && node == known.node && s.layouts == known.layouts && compact == known.compact)
        return known.line;
    int line = 0;
    if (!treeOrderLineOf(node, s.flags, &line)) return nY(node);
    known = {node, s.layouts, compact, line};
    return line;
}

int treeColumnOf(const Dirnode* node) {
    int column = 0;
    if (treeOrderColumnOf(node, treeState().flags, &column)) return column;
    return nX(node);
}

Dirnode* treeNodeOnLine(Dirnode* node, int line) {
    Dirnode* found = nullptr;
    if (treeOrderFirstOnLine(rootOfDirnode(node), line, treeState().flags, &found)) return found;
    return firstNodeOnLine(node, line);
}

Dirnode* nextLineStart(Dirnode* first, int flags) {
    Dirnode* last = lastNodeOnLine(first, flags);
    if (last == nullptr) return nullptr;
    if (opens(last)) return nFirstKid(last);  // compact: one node a line
    for (Dirnode* p = last; p != nullptr; p = nParent(p))
        if (nDown(p) != nullptr) return nDown(p);
    return nullptr;
}

Dirnode* lineStartAbove(Dirnode* node, int lines, int flags) {
    // The first node of a line: wide, a first subdir shares its parent's.
    auto startOf = [flags](Dirnode* n) {
        if (!(flags & TREE_COMPACT))
            while (nParent(n) != nullptr && nFirstKid(nParent(n)) == n) n = nParent(n);
        return n;
    };
    Dirnode* f = startOf(node);
    for (; lines > 0 && nParent(f) != nullptr; lines--) f = startOf(previousInOrder(f, flags));
    return f;
}

void treeStateBegin(Dirnode* tree, int flags, int height) {
    treeStateEnd();
    TreeState& s = treeState();
    s.current = tree;
    s.height = height < 1 ? 1 : height;
    s.zoomStack = dirnodeNew(nullptr, nullptr, nullptr);
    setTreeFlags(flags);
    resetSearchState();
    known = {};
    treeOrderBuild(tree);
    if (tree != nullptr) {
        // A tree too large for the records is laid out with stored x and y.
        if (treeOrderLines(tree, flags) < 0) layoutTree(tree, flags);
        s.lastLine = lastLineOf(tree);
    }
}

void treeStateEnd() {
    TreeState& s = treeState();
    if (s.zoomStack == nullptr) return;
    // Give zoomed subtrees their links back, so the caller's tree is whole.
    while (s.zoomStack->size > 0) zoomOut(s.current ? s.current : s.zoomStack);
    freeDirnode(s.zoomStack, 1);
    s.zoomStack = nullptr;
    treeOrderDrop();
}

int treeStateFlags() { return treeState().flags; }
int treeStateLastLine() { return treeState().lastLine; }

Dirnode* moveRight(Dirnode* node, int flags) {
    if (node == nullptr) return nullptr;
    if (opens(node)) return nFirstKid(node);
    if (flags & TREE_ALTNAV) return node;
    for (Dirnode* p = node; p != nullptr; p = nParent(p))
        if (nDown(p) != nullptr) return nDown(p);
    return node;
}

Dirnode* moveDown(Dirnode* node, int flags) {
    if (node == nullptr) return nullptr;
    if (altCompact(flags)) return treeNodeOnLine(node, clampLine(treeLineOf(node) + 1));
    if (nDown(node) != nullptr) return nDown(node);
    if (flags & TREE_ALTNAV) return node;
    Dirnode* q0 = moveRight(node, flags);
    if (q0 == node) return node;
    // Cousins: the next node of the same depth further on, across parents.
    Dirnode* cousin = nullptr;
    if (treeOrderNextAtDepth(node, &cousin)) return cousin ? cousin : q0;
    int want = depthOf(node);
    int depth = depthOf(q0);
    for (Dirnode* q = q0; q != nullptr; q = stepForward(q, depth))
        if (depth == want) return q;
    return q0;
}

Dirnode* moveUp(Dirnode* node, int flags) {
    if (node == nullptr) return nullptr;
    if (altCompact(flags)) return treeNodeOnLine(node, clampLine(treeLineOf(node) - 1));
    if (nUp(node) != nullptr) return nUp(node);
    if (flags & TREE_ALTNAV) return node;
    if (Dirnode* cousin = nullptr; previousCousin(node, &cousin))
        return cousin ? cousin : previousInOrder(node, flags);
    int want = depthOf(node);
    for (Dirnode* q = node;;) {
        Dirnode* p = previousInOrder(q, flags);
        if (p == q) return previousInOrder(node, flags);
        if (depthOf(p) == want) return p;
        q = p;
    }
}

Dirnode* moveLeft(Dirnode* node) {
    if (node == nullptr) return nullptr;
    if (altCompact(treeState().flags) && opens(node)) {
        setNodeFold(node, 1);
        return node;
    }
    return nParent(node) != nullptr ? nParent(node) : node;
}

void setNodeFold(Dirnode* node, int value) {
    if (node == nullptr) return;
    if (nHasKids(node)) nSetFold(node, value);
    refolded(node, 0);
}

void condenseLevel(Dirnode* node) {
    if (node == nullptr) return;
    if (opens(node))
        for (Dirnode* c = nFirstKid(node); c != nullptr; c = nDown(c))
            if (nHasKids(c)) nSetFold(c, 1);
    refolded(node, 1);
}

namespace {
void foldAll(Dirnode* n, int value) {
    if (!nHasKids(n)) return;
    nSetFold(n, value);
    for (Dirnode* c = nFirstKid(n); c != nullptr; c = nDown(c)) foldAll(c, value);
}
}  // namespace

void setSubtreeFold(Dirnode* node, int value) {
    if (node == nullptr) return;
    if (nHasKids(node)) {
        if (!treeOrderSetFolds(node, value)) foldAll(node, value);
        nSetFold(node, 0);
    }
    refolded(node, 0);
}

void zoomIn(Dirnode* node) {
    TreeState& s = treeState();
    if (node == nullptr || s.zoomStack == nullptr || rootOfDirnode(node) == node) return;
    Dirnode* record = dirnodeNew(nParent(node), nUp(node), nDown(node));
    text path = textNew(getNodeFullPath(node));
    if (path == nullptr) memoryError("zoomIn()");
    setNameOfDirnode(path, record);
    addToDirnode(record, s.zoomStack);
    if (inView(node)) {
        treeView->tops.push_back(viewIndex(node));  // the new top: no parent, no siblings
    } else {
        node->parent = node->up = node->down = nullptr;
        node->x = node->y = 0;
    }
    relayoutShownTree(node);
}

void zoomOut(Dirnode* node) {
    TreeState& s = treeState();
    if (node == nullptr || s.zoomStack == nullptr || s.zoomStack->size == 0) return;
    Dirnode* record = s.zoomStack->subdirs[s.zoomStack->size - 1];
    Dirnode* shown = zoomedNodeOf(record);
    if (shown == nullptr) shown = rootOfDirnode(node);
    if (inView(shown)) {
        if (treeView->tops.size() > 1) treeView->tops.pop_back();
    } else {
        shown->parent = record->parent;
        shown->up = record->up;
        shown->down = record->down;
    }
    removeElementAtDirnode(s.zoomStack->size - 1, s.zoomStack, 1, 1);
    Dirnode* root = rootOfDirnode(shown);
    if (!inView(root)) root->x = root->y = 0;
    relayoutShownTree(root);
}

const char* getZoomPrefix() {
    static char buffer[KOX_MAXPATH];
    buffer[0] = '\0';
    const Dirnode* stack = treeState().zoomStack;
    if (stack == nullptr) return buffer;
    size_t len = 0;
    for (uint64_t i = 0; i < stack->size; i++) {
        if (i > 0 && len + 1 < KOX_MAXPATH) buffer[len++] = '/';
        const char* name = dirnodeName(stack->subdirs[i]) ? dirnodeName(stack->subdirs[i]) : "";
        size_t n = strlen(name);
        if (len + n <= KOX_MAXPATH - 1) {
            memcpy(buffer + len, name, n);
            len += n;
        }
        buffer[len] = '\0';
    }
    return buffer;
}
