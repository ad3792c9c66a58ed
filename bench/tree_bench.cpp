// The whole-tree view over a large database: a treefile of 300,000
// directories, 20,000 of them subdirectories of one directory (added in
// scattered order, so that sibling lookup matters).  Measures what -g does
// before the first key (build, sort, layout, the browser's state, composing
// the first screen) and the work of single keys on the big directory.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "benchfiles.h"
#include "platform/platform.h"
#include "tree/tree.h"
#include "treegen.h"

namespace {

constexpr uint64_t kWalkLines = 280000;
constexpr unsigned kBigDir = 20000;
constexpr int kScreenRows = 50;

const std::string& treefile() {
    static const std::string path = benchfiles::makeTreefile("treebench", [](FILE* f) {
        treegen::write(f, kWalkLines);
        treegen::Rng rng(7);
        for (unsigned i = 0; i < kBigDir; i++)
            std::fprintf(f, "/home/big/d%05u\n", static_cast<unsigned>((i * 7919u + rng.below(3)) % 100000u));
    });
    return path;
}

// The lines of one screen around node, as the browser composes them.
size_t composeScreen(Dirnode* node) {
    size_t bytes = 0;
    int first = node->y - kScreenRows / 2;
    if (first < 0) first = 0;
    for (int i = 0; i < kScreenRows; i++) {
        Dirnode* n = firstNodeOnLine(node, first + i);
        if (n == nullptr) break;
        const char* t = composeTreeLine(lastNodeOnLine(n, 0), first + i, node, 0);
        bytes += t ? std::strlen(t) : 0;
    }
    return bytes;
}

Dirnode* buildTree() {
    Dirnode* root = createTreeRoot();
    buildTreeFromFile(treefile().c_str(), root, 0);
    sortDirTree(root);
    return root;
}

void BM_BuildSortLayoutFirstScreen(benchmark::State& state) {
    treefile();
    for (auto _ : state) {
        Dirnode* root = buildTree();
        layoutTree(root, 0);
        treeStateBegin(root, 0, kScreenRows);  // the browser's own records of the tree
        benchmark::DoNotOptimize(composeScreen(root));
        state.PauseTiming();
        treeStateEnd();
        freeDirnode(root, 1);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildSortLayoutFirstScreen)->Unit(benchmark::kMillisecond);

// The parts of the start, one by one, and the release of the tree at the end.
void BM_Phases(benchmark::State& state) {
    treefile();
    const int phase = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Dirnode* root = createTreeRoot();
        if (phase >= 1) {
            buildTreeFromFile(treefile().c_str(), root, 0);
            if (phase >= 2) sortDirTree(root);
            if (phase >= 3) layoutTree(root, 0);
        }
        state.ResumeTiming();
        if (phase == 0) buildTreeFromFile(treefile().c_str(), root, 0);
        if (phase == 1) sortDirTree(root);
        if (phase == 2) layoutTree(root, 0);
        if (phase == 4) {
            treeStateBegin(root, 0, kScreenRows);
            state.PauseTiming();
            treeStateEnd();
            state.ResumeTiming();
        }
        if (phase == 3) {
            freeDirnode(root, 1);
            continue;
        }
        state.PauseTiming();
        freeDirnode(root, 1);
        state.ResumeTiming();
    }
    static const char* names[] = {"build", "sort", "layout", "free", "browser state"};
    state.SetLabel(names[phase]);
}
BENCHMARK(BM_Phases)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// One key on the big directory: a move among its 20,000 subdirs and the
// redraw of a screen, the searches that go round the whole tree, and the
// keys that lay the whole tree out again.  Keys that undo each other take
// turns, one per iteration, so each iteration is one key and its redraw.
void BM_Keys(benchmark::State& state) {
    static Dirnode* root = [] {
        Dirnode* r = buildTree();
        layoutTree(r, 0);
        return r;
    }();
    const int which = static_cast<int>(state.range(0));
    Dirnode* big = findNodeForPath("/home/big", root, 0);
    Dirnode* middle = big->subdirs[big->size / 2];
    Dirnode* home = findNodeForPath("/home", root, 0);
    treeStateBegin(root, which == 8 ? TREE_CJK : 0, kScreenRows);
    bool turn = false;
    for (auto _ : state) {
        treeSetCurrentNode(middle);
        turn = !turn;
        switch (which) {
            case 0:
                treeHandleKey('j', 0);
                break;
            case 1:
                treeHandleKey('G', 0);
                break;
            case 2:  // '/' then a text no node has: a full round of the tree
            case 3:  // the same backwards
                treeHandleKey(which == 2 ? '/' : '?', 0);
                treeHandleKey('#', 0);
                treeHandleKey(27, 0);
                break;
            case 4:
                treeHandleKey('m', 0);
                break;
            case 5:  // fold and unfold the big directory
                treeSetCurrentNode(big);
                treeHandleKey(turn ? '-' : '+', 0);
                break;
            case 6:  // condense the top level, unfold everything again
                treeSetCurrentNode(home);
                treeHandleKey(turn ? 'c' : 'r', 0);
                break;
            case 7:  // zoom into /home and out again
                treeSetCurrentNode(home);
                treeHandleKey(turn ? 'z' : 'Z', 0);
                break;
            case 8:
                treeHandleKey('T', 0);
                break;
        }
        benchmark::DoNotOptimize(composeScreen(treeCurrentNode()));
    }
    treeStateEnd();
    setSubtreeFold(root, 0);
    layoutTree(root, 0);
    static const char* names[] = {"j + redraw",       "G + redraw",     "search round /",
                                  "search round ?",   "m (relayout)",   "- / + on the big dir",
                                  "c / r at the top", "z / Z on /home", "T under CJK"};
    state.SetLabel(names[which]);
}
BENCHMARK(BM_Keys)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
