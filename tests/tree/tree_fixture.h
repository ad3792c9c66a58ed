// Small helpers shared by the tree tests: trees from path lists, a text
// picture of a tree.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <random>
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

// Paths that share their beginnings the way a scanned treefile does, in
// scanner order with some shuffling and repeats: each name one to three of
// `parts`, and now and then a server name, extra slashes, a drive or a path
// seen before; with `wilder` also dots and runs of slashes, and "//".
template <size_t N>
std::vector<std::string> randomTreePaths(std::mt19937& rng, int count, const char* const (&parts)[N],
                                         bool wilder = false) {
    auto name = [&] {
        std::string s;
        const int n = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < n; i++) s += parts[rng() % N];
        return s;
    };
    std::vector<std::string> out;
    std::vector<std::string> stack{""};
    for (int i = 0; i < count; i++) {
        const unsigned r = rng() % 20;
        if (r < 8 && stack.size() < 12) {
            stack.push_back(stack.back() + "/" + name());
        } else if (r < 14 && stack.size() > 1) {
            stack.pop_back();
            stack.push_back(stack.back() + "/" + name());
        } else if (r < 16) {
            stack.resize(1 + rng() % stack.size());
            if (stack.size() == 1) stack.push_back("/" + name());
        }
        std::string p = stack.back().empty() ? "/" : stack.back();
        switch (rng() % (wilder ? 30 : 25)) {
            case 0:
                p = "//srv" + p;
                break;
            case 1:
                p = "/" + p + "/";
                break;
            case 2:
                p = "c:" + p;
                break;
            case 3:
                if (!out.empty()) p = out[rng() % out.size()];
                break;
            case 4:
                if (wilder) p = "///srv2//" + p + "/./";
                break;
            case 5:
                if (wilder) p = "//";
                break;
            default:
                break;
        }
        out.push_back(p);
    }
    return out;
}
