// Small helpers shared by the tree tests: trees from path lists, a text
// picture of a tree.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "../support/support.h"
#include "platform/platform.h"
#include "tree/tree.h"

using koxtest::TempDir;
using koxtest::writeFile;

// Owns a tree built from the given paths (in that order, unsorted).
struct TreeHolder {
    Dirnode* root;
    explicit TreeHolder(std::initializer_list<const char*> paths) : root(createTreeRoot()) {
        for (const char* p : paths) {
            std::vector<char> copy(p, p + strlen(p) + 1);
            addPathToTree(copy.data(), root);
        }
    }
    ~TreeHolder() { freeDirnode(root, 1); }
    TreeHolder(const TreeHolder&) = delete;
    TreeHolder& operator=(const TreeHolder&) = delete;
};

// "name(child child(grandchild))"
inline std::string describe(const Dirnode* n) {
    std::string s = dirnodeName(n) ? dirnodeName(n) : "?";
    if (n->size == 0) return s;
    s += "(";
    for (uint64_t i = 0; i < n->size; i++) {
        if (i) s += " ";
        s += describe(n->subdirs[i]);
    }
    return s + ")";
}

// The node at a path below root (exact), or null.
inline Dirnode* nodeAt(Dirnode* root, const char* path) {
    Dirnode* n = findNodeForPath(path, root, 1);
    std::string got = getNodeFullPath(n);
    return got == path ? n : nullptr;
}

// The -gd dump of a tree laid out with flags.
inline std::string dumpOf(Dirnode* root, int flags) {
    layoutTree(root, flags);
    koxtest::captureStdout();
    dumpTree(root, flags);
    return koxtest::capturedStdout();
}
