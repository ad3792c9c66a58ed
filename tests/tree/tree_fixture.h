// Small helpers shared by the tree tests: trees from path lists, a text
// picture of a tree, temporary directories and files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tree/tree.h"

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
    std::string s = n->name ? n->name : "?";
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

struct TempDir {
    std::string path;
    TempDir() {
        char templ[] = "/tmp/kox-tree-XXXXXX";
        path = kox_mkdtemp(templ);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream f(name, std::ios::binary);
    f << bytes;
}

// The -gd dump of a tree laid out with flags.
inline std::string dumpOf(Dirnode* root, int flags) {
    layoutTree(root, flags);
    testing::internal::CaptureStdout();
    dumpTree(root, flags);
    return testing::internal::GetCapturedStdout();
}
