// Helpers the browser's files share; no other module includes this.
#pragma once

#include "tree/compact.h"
#include "tree/tree.h"

// ---- the nodes, Dirnodes or handles of the shown compact tree ---------------
// Everything in src/tree that may meet the browser's nodes reads and sets
// their links and folds through these; a Dirnode's fields are its own, a
// handle's are worked out from the tree view's arrays.

inline bool inView(const Dirnode* n) {
    return reinterpret_cast<uintptr_t>(n) - treeViewSpan.base < treeViewSpan.bytes;
}
inline uint32_t viewIndex(const Dirnode* n) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(n) - treeViewSpan.base) >> 3);
}
inline Dirnode* viewNode(uint32_t i) {
    return reinterpret_cast<Dirnode*>(treeViewSpan.base + uint64_t{i} * 8);
}
// A node zoom made the top of the shown tree, now or in a zoom still open:
// no parent and no siblings, as a zoomed Dirnode has its links cut.
inline bool viewTop(uint32_t i) {
    for (uint32_t t : treeView->tops)
        if (t == i) return true;
    return false;
}

inline Dirnode* nParent(const Dirnode* n) {
    if (!inView(n)) return n->parent;
    uint32_t i = viewIndex(n);
    return viewTop(i) || treeView->parent[i] == UINT32_MAX ? nullptr : viewNode(treeView->parent[i]);
}
inline bool nHasKids(const Dirnode* n) {
    if (!inView(n)) return n->size > 0;
    uint32_t i = viewIndex(n);
    return treeView->end[i] > i + 1;
}
inline int nFold(const Dirnode* n) {
    if (!inView(n)) return n->fold;
    return treeView->flags[viewIndex(n)] & TREE_REC_FOLD;
}
inline void nSetFold(Dirnode* n, int v) {
    if (!inView(n)) {
        n->fold = static_cast<uint8_t>(v);
        return;
    }
    uint8_t& f = treeView->flags[viewIndex(n)];
    f = static_cast<uint8_t>(v ? f | TREE_REC_FOLD : f & ~TREE_REC_FOLD);
}
inline Dirnode* nFirstKid(const Dirnode* n) {
    if (!inView(n)) return n->size > 0 ? n->subdirs[0] : nullptr;
    uint32_t i = viewIndex(n);
    return treeView->end[i] > i + 1 ? viewNode(i + 1) : nullptr;
}
inline Dirnode* nLastKid(const Dirnode* n) {
    if (!inView(n)) return n->size > 0 ? n->subdirs[n->size - 1] : nullptr;
    uint32_t i = viewIndex(n);
    if (treeView->end[i] <= i + 1) return nullptr;
    uint32_t c = treeView->end[i] - 1;
    while (treeView->parent[c] != i) c = treeView->parent[c];
    return viewNode(c);
}
inline Dirnode* nDown(const Dirnode* n) {
    if (!inView(n)) return n->down;
    uint32_t i = viewIndex(n);
    uint32_t p = treeView->parent[i];
    if (viewTop(i) || p == UINT32_MAX) return nullptr;
    return treeView->end[i] < treeView->end[p] ? viewNode(treeView->end[i]) : nullptr;
}
inline Dirnode* nUp(const Dirnode* n) {
    if (!inView(n)) return n->up;
    uint32_t i = viewIndex(n);
    uint32_t p = treeView->parent[i];
    if (viewTop(i) || p == UINT32_MAX || i == p + 1) return nullptr;
    uint32_t c = i - 1;  // the last node of the sibling before
    while (treeView->parent[c] != p) c = treeView->parent[c];
    return viewNode(c);
}
// One subdir exactly.
inline bool nSingleKid(const Dirnode* n) {
    if (!inView(n)) return n->size == 1;
    uint32_t i = viewIndex(n);
    return treeView->end[i] > i + 1 && treeView->end[i + 1] == treeView->end[i];
}
inline int nX(const Dirnode* n) { return inView(n) ? 0 : n->x; }
inline int nY(const Dirnode* n) { return inView(n) ? 0 : n->y; }

// The node shows its subdirs: it has some and is not folded.
inline bool opens(const Dirnode* n) { return !nFold(n) && nHasKids(n); }

// A line number kept within the shown tree's lines.
inline int clampLine(int line) {
    int last = treeState().lastLine;
    return line > last ? last : line < 0 ? 0 : line;
}
