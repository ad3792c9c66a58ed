// The browser's quick ways over its tree in display order (relayouts after
// folds, condensing, zoom and the toggles; search rounds both ways) against
// the plain walks they stand for, on random trees.
#include <curses.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "display/display.h"
#include "match/match.h"
#include "platform/platform.h"
#include "tree/tree.h"

namespace {

// ASCII of both cases, wildcard characters, accents precomposed and not,
// full-width letters, a ligature, double-width characters.
const char* const kParts[] = {"a",
                              "b",
                              "src",
                              "Src",
                              "x y",
                              "#",
                              "*",
                              "?",
                              "[x]",
                              "\xC3\xA9t\xC3\xA9",
                              "e\xCC\x81",
                              "\xEF\xBC\xB3\xEF\xBC\xB2\xEF\xBC\xA3",
                              "\xEF\xAC\x81le",
                              "\xE4\xB8\xAD",
                              "M\xC3\xBCller"};

Dirnode* randomTree(std::mt19937& rng, int count) {
    Dirnode* root = createTreeRoot();
    std::vector<std::string> stack{""};
    for (int i = 0; i < count; i++) {
        unsigned r = rng() % 10;
        if (r < 5 && stack.size() < 8)
            stack.push_back(stack.back());
        else if (r < 8 && stack.size() > 2)
            stack.pop_back();
        std::string name;
        for (unsigned k = 1 + rng() % 2; k > 0; k--) name += kParts[rng() % std::size(kParts)];
        stack.back() = (stack.size() > 1 ? stack[stack.size() - 2] : "") + "/" + name;
        std::vector<char> text(stack.back().begin(), stack.back().end());
        text.push_back('\0');
        addPathToTree(text.data(), root);
    }
    sortDirTree(root);
    return root;
}

void preorder(Dirnode* n, std::vector<Dirnode*>& out) {
    out.push_back(n);
    for (uint64_t i = 0; i < n->size; i++) preorder(n->subdirs[i], out);
}

// The shown nodes of the tree n belongs to, in display order.
std::vector<Dirnode*> shownNodes(Dirnode* n) {
    std::vector<Dirnode*> out;
    std::vector<Dirnode*> todo{rootOfDirnode(n)};
    while (!todo.empty()) {
        Dirnode* d = todo.back();
        todo.pop_back();
        out.push_back(d);
        if (!d->fold)
            for (uint64_t i = d->size; i-- > 0;) todo.push_back(d->subdirs[i]);
    }
    return out;
}

std::vector<std::pair<int, int>> places(const std::vector<Dirnode*>& all) {
    std::vector<std::pair<int, int>> out;
    for (const Dirnode* n : all) out.emplace_back(n->x, n->y);
    return out;
}

// The browser's column and line of each node, worked out from its records.
std::vector<std::pair<int, int>> browserPlaces(const std::vector<Dirnode*>& nodes) {
    std::vector<std::pair<int, int>> out;
    for (const Dirnode* n : nodes) out.emplace_back(treeColumnOf(n), treeLineOf(n));
    return out;
}

// The first node of every line up to one past the last: the browser's
// lookup, its steps from line to line, and the stored layout's lookup.
struct LineStarts {
    std::vector<Dirnode*> looked, stepped;
};
LineStarts browserLineStarts(Dirnode* top, int last) {
    LineStarts out;
    for (int l = 0; l <= last + 1; l++) out.looked.push_back(treeNodeOnLine(top, l));
    for (Dirnode* f = treeNodeOnLine(top, 0); f != nullptr; f = nextLineStart(f, treeStateFlags()))
        out.stepped.push_back(f);
    out.stepped.push_back(nullptr);
    return out;
}
std::vector<Dirnode*> storedLineStarts(Dirnode* top, int last) {
    std::vector<Dirnode*> out;
    for (int l = 0; l <= last + 1; l++) out.push_back(firstNodeOnLine(top, l));
    return out;
}

// The node before n as the stored lines tell it: its parent on its line, or
// the last node of the line above.
Dirnode* previousByLines(Dirnode* n, int flags) {
    if (n->parent != nullptr && n->parent->y == n->y) return n->parent;
    if (n->y <= 0) return n;
    return lastNodeOnLine(firstNodeOnLine(n, n->y - 1), flags);
}

// Keys and navigation calls at random, on random trees with every layout:
// after each, the browser's lines and columns (worked out, never stored)
// are those of a full layout of the shown tree.
TEST(Relayout, EveryKeyLaysOutAsTheFullWalk) {
    // Moves, folds, condensing, zoom, the toggles, pages and line ends.
    const int keys[] = {'j', 'k', 'h', 'l', 'f', 'b', 'd', 'u', '1', 'G', '+', '-', 'c',
                        'C', 'w', 'y', 'r', 'z', 'Z', 'm', 'T', 'A', 'a', 'e', '*', '#'};
    std::mt19937 rng(21);
    for (int flags : {0, TREE_COMPACT, TREE_CJK, TREE_CJK | TREE_ASCII, TREE_CJK | TREE_COMPACT,
                      TREE_ALTNAV | TREE_COMPACT}) {
        Dirnode* root = randomTree(rng, 700);
        std::vector<Dirnode*> all;
        preorder(root, all);
        treeStateBegin(root, flags, 20);
        ASSERT_EQ(treeOrderIndex(root), 0);
        for (int step = 0; step < 300; step++) {
            std::vector<Dirnode*> shown = shownNodes(treeCurrentNode());
            Dirnode* n = shown[rng() % shown.size()];
            treeSetCurrentNode(n);
            switch (rng() % 11) {
                case 0:
                    setNodeFold(n, 1);
                    break;
                case 1:
                    setNodeFold(n, 0);
                    break;
                case 2:
                    condenseLevel(n);
                    break;
                case 3: {
                    // Every node with subdirs below n takes the fold, n opens.
                    int value = static_cast<int>(rng() % 2);
                    setSubtreeFold(n, value);
                    std::vector<Dirnode*> below;
                    preorder(n, below);
                    for (Dirnode* b : below) {
                        if (b->size == 0) continue;
                        ASSERT_EQ(b->fold, b == n ? 0 : value) << "step " << step;
                    }
                    break;
                }
                case 4:
                    zoomIn(n);
                    break;
                case 5:
                    zoomOut(n);
                    break;
                case 6:
                    treeHandleKey('m', 0);
                    break;
                case 7:
                    treeHandleKey('T', 0);
                    break;
                case 8:
                    treeHandleKey('C', 0);
                    break;
                default:
                    for (int k = 1 + static_cast<int>(rng() % 3); k > 0; k--)
                        treeHandleKey(keys[rng() % std::size(keys)], 0);
                    break;
            }
            Dirnode* top = rootOfDirnode(treeCurrentNode());
            shown = shownNodes(top);
            const int f = treeStateFlags();
            auto quick = browserPlaces(shown);
            int quickLast = treeStateLastLine();
            LineStarts starts = browserLineStarts(top, quickLast);
            layoutTree(top, f);
            ASSERT_EQ(quick, places(shown)) << "step " << step << " flags " << f;
            ASSERT_EQ(quickLast, lastNodeOfTree(top)->y);
            std::vector<Dirnode*> stored = storedLineStarts(top, quickLast);
            ASSERT_EQ(starts.looked, stored) << "step " << step << " flags " << f;
            // Stepping from line to line reaches each line's first node and
            // ends after the last line, where the lookup finds nothing.
            ASSERT_EQ(starts.stepped, stored) << "step " << step << " flags " << f;
            for (Dirnode* s : shown) {
                ASSERT_EQ(previousInOrder(s, f), previousByLines(s, f)) << step;
                int up = static_cast<int>(rng() % 30);
                ASSERT_EQ(lineStartAbove(s, up, f), firstNodeOnLine(top, std::max(s->y - up, 0))) << step;
            }
            // The page keys and the line start step from line to line; they
            // land on the first node of the line a lookup finds.
            for (int k = 0; k < 5; k++) {
                Dirnode* from = shown[rng() % shown.size()];
                const std::pair<int, int> moves[] = {{'f', 20}, {'b', -20}, {'d', 10}, {'u', -10}, {'a', 0}};
                for (auto [key, by] : moves) {
                    treeSetCurrentNode(from);
                    treeHandleKey(key, 0);
                    int want = std::clamp(from->y + by, 0, quickLast);
                    ASSERT_EQ(treeCurrentNode(), firstNodeOnLine(top, want))
                        << static_cast<char>(key) << step;
                }
            }
            // The records keep every node's fold, shown or not (the search reads them).
            for (Dirnode* a : all) ASSERT_EQ(treeOrderEntries()[a->order].fold, a->fold != 0) << step;
        }
        // The records served all along.
        EXPECT_EQ(treeOrderIndex(root), 0);
        treeStateEnd();
        freeDirnode(root, 1);
    }
}

TEST(Relayout, TreeThatChangedShapeFallsBackToTheFullWalk) {
    std::mt19937 rng(4);
    Dirnode* root = randomTree(rng, 200);
    layoutTree(root, 0);
    treeStateBegin(root, 0, 20);
    // A new subdir below a shown node the records do not know.
    Dirnode* leaf = root;
    while (leaf->size > 0) leaf = leaf->subdirs[0];
    char path[KOX_MAXPATH];
    kox_strncpy(path, getNodeFullPath(leaf), sizeof path);
    kox_strncat(path, "/new", sizeof path);
    addPathToTree(path, root);
    setNodeFold(leaf, 0);
    std::vector<Dirnode*> all;
    preorder(root, all);
    auto quick = places(all);
    layoutTree(root, 0);
    EXPECT_EQ(quick, places(all));
    EXPECT_EQ(treeOrderIndex(root), -1);
    treeStateEnd();
    freeDirnode(root, 1);
}

TEST(Relayout, SearchRoundsFindWhatThePlainWalksFind) {
    const char* const patterns[] = {"a",
                                    "b",
                                    "SRC",
                                    "src",
                                    "#",
                                    "x y",
                                    "*",
                                    "\\*",
                                    "?",
                                    "[x]",
                                    "a*b",
                                    "\xC3\xA9",
                                    "e\xCC\x81",
                                    "SRC/a",
                                    "/a",
                                    "a/",
                                    "\xEF\xAC\x81",
                                    "fi",
                                    "\xE4\xB8\xAD",
                                    "muller",
                                    "zzz",
                                    "[!a]*"};
    std::mt19937 rng(8);
    int moved = 0;  // rounds that found another node
    for (int round = 0; round < 6; round++) {
        Dirnode* root =
            randomTree(rng, round < 2 ? 500 : 3000);  // more than one stretch of the backward round
        std::vector<Dirnode*> all;
        preorder(root, all);
        int flags = round % 2 ? TREE_COMPACT : 0;
        layoutTree(root, flags);
        treeStateBegin(root, flags, 20);
        for (Dirnode* n : all)
            if (n->size > 0 && rng() % 5 == 0) setNodeFold(n, 1);
        if (round >= 4) {
            std::vector<Dirnode*> shown = shownNodes(root);
            Dirnode* z = shown[1 + rng() % (shown.size() - 1)];
            zoomIn(z);
            treeSetCurrentNode(z);  // the browser's node is in the shown tree
        }
        std::vector<Dirnode*> shown = shownNodes(treeCurrentNode());
        for (int k = 0; k < 40; k++) {
            Dirnode* start = shown[rng() % shown.size()];
            bool exact = k % 5 == 4;
            const char* pattern = exact ? dirnodeName(start) : patterns[rng() % std::size(patterns)];
            int ic = static_cast<int>(rng() % 2), id = static_cast<int>(rng() % 2);
            Dirnode* forward = searchTreeForward(pattern, start, exact, ic, id);
            Dirnode* backward = searchTreeBackward(pattern, start, exact, ic, id);
            moved += (forward != start) + (backward != start);
            // Every test through matchUnicode, still over the records.
            setSearchShortcuts(0);
            EXPECT_EQ(searchTreeForward(pattern, start, exact, ic, id), forward);
            EXPECT_EQ(searchTreeBackward(pattern, start, exact, ic, id), backward);
            setSearchShortcuts(1);
            // The plain walks over the links, without the records.
            treeOrderDrop();
            EXPECT_EQ(searchTreeForward(pattern, start, exact, ic, id), forward) << pattern << " ic " << ic;
            EXPECT_EQ(searchTreeBackward(pattern, start, exact, ic, id), backward) << pattern << " ic " << ic;
            treeOrderBuild(root);
        }
        treeStateEnd();
        freeDirnode(root, 1);
    }
    EXPECT_GT(moved, 200);
}

// j and k across parents: the next (previous) shown node of the same depth,
// found over the records, against the plain walks over the links.
TEST(Relayout, CousinMovesFindWhatThePlainWalksFind) {
    std::mt19937 rng(33);
    int cousins = 0;  // moves that left the node's siblings
    for (int round = 0; round < 6; round++) {
        Dirnode* root = randomTree(rng, round < 3 ? 400 : 2500);
        std::vector<Dirnode*> all;
        preorder(root, all);
        int flags = round % 2 ? TREE_COMPACT : 0;
        layoutTree(root, flags);
        treeStateBegin(root, flags, 20);
        for (Dirnode* n : all)
            if (n->size > 0 && rng() % 4 == 0) setNodeFold(n, 1);
        if (round >= 4) {
            std::vector<Dirnode*> shown = shownNodes(root);
            Dirnode* z = shown[1 + rng() % (shown.size() - 1)];
            zoomIn(z);
            treeSetCurrentNode(z);
        }
        for (Dirnode* n : shownNodes(treeCurrentNode())) {
            Dirnode* down = moveDown(n, flags);
            Dirnode* up = moveUp(n, flags);
            ASSERT_GE(treeOrderIndex(rootOfDirnode(n)), 0);  // the records served
            cousins += (down != n->down && n->down == nullptr) + (up != n->up && n->up == nullptr);
            treeOrderDrop();
            EXPECT_EQ(moveDown(n, flags), down) << getNodeFullPath(n);
            EXPECT_EQ(moveUp(n, flags), up) << getNodeFullPath(n);
            treeOrderBuild(root);
        }
        treeStateEnd();
        freeDirnode(root, 1);
    }
    EXPECT_GT(cousins, 500);
}

// Typed search letters, some after a prefix that found nothing, between
// keys that move, fold, unfold and zoom: each letter ends where a search of
// the whole pattern from the node before it ends.
TEST(Relayout, SearchLettersEndWhereTheirWholePatternsSearchEnds) {
    const uint32_t letters[] = {'a', 'b', 's',  'r', 'c', '#', '%',  '*',
                                '?', '/', '\\', '[', ']', ' ', 0xE9, 0x301};
    const std::pair<int, int> others[] = {{KEY_DOWN, 1},
                                          {KEY_UP, 1},
                                          {18, 0} /* unfold all */,
                                          {25, 0} /* unfold below */,
                                          {9, 0} /* zoom in */,
                                          {15, 0} /* zoom out */,
                                          {14, 0} /* next match */};
    std::mt19937 rng(5);
    int skipped = 0;  // letters after a failed prefix
    for (int round = 0; round < 4; round++) {
        Dirnode* root = randomTree(rng, 1500);
        std::vector<Dirnode*> all;
        preorder(root, all);
        layoutTree(root, 0);
        treeStateBegin(root, 0, 20);
        treeSetMatching(static_cast<int>(round % 2), static_cast<int>(round / 2));
        for (Dirnode* n : all)
            if (n->size > 0 && rng() % 4 == 0) setNodeFold(n, 1);
        for (int k = 0; k < 300; k++) {
            if (!treeInSearchMode()) treeHandleKey(rng() % 2 ? '/' : '?', 0);
            Dirnode* before = treeCurrentNode();
            unsigned r = rng() % 10;
            if (r < 7) {
                treeHandleKey(static_cast<int>(letters[rng() % std::size(letters)]), 0);
                const char* p = treeSearchPattern();
                Dirnode* want = p[0] == '/' ? searchTreeForward(p + 1, before, 0, round % 2, round / 2)
                                            : searchTreeBackward(p + 1, before, 0, round % 2, round / 2);
                ASSERT_EQ(treeCurrentNode(), want) << p;
                skipped += want == before;
            } else if (r < 9) {
                auto [key, function] = others[rng() % std::size(others)];
                treeHandleKey(key, function);
            } else {
                treeHandleKey(127, 0);  // a letter off again
            }
        }
        treeStateEnd();
        freeDirnode(root, 1);
    }
    EXPECT_GT(skipped, 100);
}

// Letters that widen what a failed prefix could match: a slash (the name
// part moves), a set or an escape, a combining accent.
TEST(Relayout, LettersThatWidenAFailedPrefixSearchAgain) {
    struct Case {
        std::vector<const char*> paths;
        std::vector<uint32_t> typed;
        const char* found;
    };
    const Case cases[] = {
        {{"/x#/y"}, {'#', '/'}, "/x#/y"},
        {{"/a/#z"}, {'[', '#', ']'}, "/a/#z"},
        {{"/a/#z"}, {'\\', '#'}, "/a/#z"},
        {{"/a/\xC3\xA9"
          "a"},
         {'e', 0x301},
         "/a/\xC3\xA9"
         "a"},
        {{"/a/#z"}, {'%', '#'}, "/"},  // narrowing: still nothing
    };
    for (const Case& c : cases) {
        Dirnode* root = createTreeRoot();
        for (const char* p : c.paths) {
            std::vector<char> text(p, p + strlen(p) + 1);
            addPathToTree(text.data(), root);
        }
        layoutTree(root, 0);
        treeStateBegin(root, 0, 20);
        treeSetMatching(1, 0);
        treeHandleKey('/', 0);
        for (uint32_t k : c.typed) treeHandleKey(static_cast<int>(k), 0);
        EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), c.found) << treeSearchPattern();
        treeStateEnd();
        freeDirnode(root, 1);
    }
}

}  // namespace
