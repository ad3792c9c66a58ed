// The browser on the compact tree of a treefile (compactTreeRoot) against
// the browser on the Dirnode tree of the same file: the same keys from the
// same nodes end on the same nodes, lines and columns, and show the same
// lines, in every layout.
#include <curses.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tree/local.h"
#include "tree/tree.h"
#include "tree_fixture.h"

namespace {

// Random path lists go into a temporary file, which is loaded twice: as a sorted Dirnode tree and
// as a compact tree. One key script is replayed on both through the browser's shared state, so one
// tree is browsed at a time, between treeStateBegin and treeStateEnd. After each key, observe
// turns what the browser shows into a string, and the two lists of strings must agree entry by
// entry. The second test swaps keys for folds on a tree of 90,000 leaves and compares line
// numbers.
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
                              "M\xC3\xBCller",
                              "\xFF"};

// The stack holds the path at each depth, and each round rewrites its top as the entry below plus
// a new name. With "", "/a" on the stack, a push copies "/a" and the name b turns the copy into
// "/a/b"; a round that neither pushes nor pops then makes a sibling such as "/a/src".
std::vector<std::string> randomPaths(std::mt19937& rng, int count) {
    std::vector<std::string> out;
    std::vector<std::string> stack{""};
    for (int i = 0; i < count; i++) {
        unsigned r = rng() % 10;
        // With nine entries on the stack a draw below 5 fails here and meets the next test, which
        // pops, so depth stays bounded.
        if (r < 5 && stack.size() < 9)
            stack.push_back(stack.back());
        else if (r < 8 && stack.size() > 2)
            stack.pop_back();
        std::string name;
        for (unsigned k = 1 + rng() % 2; k > 0; k--) name += kParts[rng() % std::size(kParts)];
        stack.back() = (stack.size() > 1 ? stack[stack.size() - 2] : "") + "/" + name;
        out.push_back(stack.back());
    }
    return out;
}

// What the browser shows after a key: the node, its line and column, the
// last line, the search pattern and the lines around the node.
std::string observe() {
    std::string o = treeSelectedPath(0);
    Dirnode* c = treeCurrentNode();
    const int line = treeLineOf(c);
    o += " @" + std::to_string(line) + "," + std::to_string(treeColumnOf(c)) + " last " +
         std::to_string(treeStateLastLine()) + " search " + (treeInSearchMode() ? treeSearchPattern() : "-") +
         "\n";
    const int flags = treeStateFlags();
    Dirnode* first = lineStartAbove(c, 6, flags);
    for (int i = 0; i < 14 && first != nullptr; i++) {
        // A line can hold a parent and its child, so the line's last node is looked up from its
        // first before composing.
        o += composeTreeLine(lastNodeOnLine(first, flags), treeLineOf(first), c, flags);
        o += "\n";
        first = nextLineStart(first, flags);
    }
    return o;
}

// A step names a position in the path list, not a node, because the two trees have different node
// objects and must run the same script.
struct Step {
    int key;
    // Passed on to treeHandleKey beside the key: typed characters and curses KEY_ codes are both
    // plain ints whose ranges overlap, so the number alone cannot tell them apart.
    int function;
    int jumpTo = -1;  // >= 0: first the node of paths[jumpTo], when shown, becomes the current one
};

// The node of path when the browser shows it, else null.
Dirnode* shownNode(Dirnode* root, const std::string& path) {
    Dirnode* n = findNodeForPath(path.c_str(), root, 1);
    // After a zoom, a node outside the zoomed part has a different root from the current node and
    // so is not shown.
    if (n == nullptr || rootOfDirnode(n) != rootOfDirnode(treeCurrentNode())) return nullptr;
    // Only the ancestors' folds hide a node; its own fold hides what is below it, so the walk
    // starts at the parent.
    for (Dirnode* a = nParent(n); a != nullptr; a = nParent(a))
        if (nFold(a)) return nullptr;
    return n;
}

// Returns exactly one observation per step, so index i in the result belongs to steps[i]. Folds
// stay in the tree after treeStateEnd, and a second call on the same root starts from them.
std::vector<std::string> replay(Dirnode* root, const std::vector<std::string>* paths,
                                const std::vector<Step>& steps, int flags) {
    std::vector<std::string> seen;
    treeStateBegin(root, flags, 20);
    treeSetMatching(1, 0);
    for (const Step& s : steps) {
        // During a search, or when the node is hidden, the jump is dropped and the key acts from
        // where the last one ended.
        if (s.jumpTo >= 0 && !treeInSearchMode()) {
            Dirnode* n = shownNode(root, (*paths)[static_cast<size_t>(s.jumpTo)]);
            if (n != nullptr) treeSetCurrentNode(n);
        }
        treeHandleKey(s.key, s.function);
        seen.push_back(observe());
    }
    treeStateEnd();
    return seen;
}

TEST(TreeView, KeysGiveWhatTheyGiveOnTheDirnodeTree) {
    // Repeated entries are drawn more often: l fills three of the 36 places, so it comes up about
    // once in twelve.
    const int keys[] = {'j', 'k', 'h', 'l', 'l', 'l', 'j', 'j', 'f', 'b', 'd', 'u',
                        '1', 'G', '+', '-', 'c', 'C', 'w', 'y', 'r', 'z', 'Z', 'z',
                        'm', 'T', 'A', 'a', 'e', '*', '#', 'v', 'p', '$', '^', 'n'};
    const uint32_t letters[] = {'a', 'b', 's',  'r', 'c', '#', '%',  '*',
                                '?', '/', '\\', '[', ']', ' ', 0xE9, 0x301};
    std::mt19937 rng(41);
    TempDir dir;
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        std::vector<std::string> paths = randomPaths(rng, round < 3 ? 600 : 2500);
        std::string bytes;
        for (const std::string& p : paths) bytes += p + "\n";
        std::string file = dir.path() + "/t.kox";
        writeFile(file, bytes);
        std::vector<Step> steps;
        for (int k = 0; k < 400; k++) {
            unsigned r = rng() % 10;
            if (r < 6) {
                Step s{keys[rng() % std::size(keys)], 0};
                if (rng() % 3 == 0) s.jumpTo = static_cast<int>(rng() % paths.size());
                steps.push_back(s);
            } else if (r < 8) {
                steps.push_back({rng() % 2 ? '/' : '?', 0});
                for (unsigned n = 1 + rng() % 3; n > 0; n--)
                    steps.push_back({static_cast<int>(letters[rng() % std::size(letters)]), 0});
                // One search in four gets no Escape (27), so the steps after it can reach the
                // browser while the search is still open.
                if (rng() % 4 != 0) steps.push_back({27, 0});
            } else if (r < 9) {
                steps.push_back({static_cast<int>(letters[rng() % std::size(letters)]), 0});
            } else {
                const int fk[] = {KEY_DOWN, KEY_UP, KEY_LEFT, KEY_RIGHT, KEY_NPAGE, KEY_PPAGE};
                // Key and flag are drawn separately, so the script also holds Escape flagged as a
                // function key and KEY_ codes sent as characters. Both trees must treat these
                // alike.
                steps.push_back({rng() % 3 ? 27 : fk[rng() % std::size(fk)], rng() % 3 ? 0 : 1});
            }
        }
        // Every layout builds both trees anew, since the replays leave folds behind.
        for (int flags : {0, TREE_COMPACT, TREE_CJK, TREE_CJK | TREE_COMPACT, TREE_ALTNAV | TREE_COMPACT}) {
            Dirnode* plain = createTreeRoot();
            buildTreeFromFile(file.c_str(), plain, 0);
            sortDirTree(plain);
            std::vector<std::string> want = replay(plain, &paths, steps, flags);
            // Again, with the folds the first round left.
            std::vector<std::string> wantAgain = replay(plain, &paths, steps, flags);
            freeDirnode(plain, 1);

            CompactTree* t = compactTreeNew();
            compactTreeAddFile(t, file.c_str(), 0);
            Dirnode* root = compactTreeRoot(t);
            ASSERT_NE(root, nullptr);
            std::vector<std::string> got = replay(root, &paths, steps, flags);
            // The keys went around: many nodes, some zoom, some search.
            std::set<std::string> nodes;
            // Cuts an observation down to its path: "/a/x y @12,4 last 90" gives "/a/x y". This
            // relies on no entry of kParts containing an @.
            for (const std::string& w : want) nodes.insert(w.substr(0, w.find(" @")));
            EXPECT_GT(nodes.size(), 25u) << "flags " << flags;
            for (size_t i = 0; i < want.size(); i++)
                ASSERT_EQ(got[i], want[i]) << "flags " << flags << " step " << i << " key " << steps[i].key;
            std::vector<std::string> gotAgain = replay(root, &paths, steps, flags);
            for (size_t i = 0; i < wantAgain.size(); i++)
                ASSERT_EQ(gotAgain[i], wantAgain[i]) << "again: flags " << flags << " step " << i;
            // The dump of the compact tree the browser had.
            std::string dump = dumpOf(root, flags);
            // The dump had to be taken before this, as root goes with t and has no free of its
            // own.
            compactTreeFree(t);
            Dirnode* again = createTreeRoot();
            buildTreeFromFile(file.c_str(), again, 0);
            sortDirTree(again);
            // The compact tree was dumped after two replays while this one was never browsed, so
            // equality also demands that leftover folds do not change the dump.
            EXPECT_EQ(dump, dumpOf(again, flags));
            freeDirnode(again, 1);
        }
    }
}

}  // namespace

namespace {

// Trees whose top counts more lines than 16 bits hold: the counts that go
// to the table aside, through folds at the top and below, against the full
// layout of the Dirnode tree, and the compact tree against the Dirnode one.
TEST(TreeView, LineCountsBeyondSixteenBits) {
    std::mt19937 rng(43);
    TempDir dir;
    std::string bytes;
    std::vector<std::string> tops;
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 150; b++)
            for (int c = 0; c < 200; c++) {
                std::string top = "/t";
                top += std::to_string(a);
                top += "/m";
                top += std::to_string(b);
                bytes += top;
                bytes += "/leaf";
                bytes += std::to_string(c);
                bytes += '\n';
                // Keeps each directory once, giving 450 entries for 90,000 leaves.
                if (c == 0) tops.push_back(top);
            }
    const std::string file = dir.path() + "/big.kox";
    writeFile(file, bytes);
    for (int flags : {0, TREE_COMPACT}) {
        Dirnode* plain = createTreeRoot();
        buildTreeFromFile(file.c_str(), plain, 0);
        sortDirTree(plain);
        CompactTree* t = compactTreeNew();
        compactTreeAddFile(t, file.c_str(), 0);
        Dirnode* view = compactTreeRoot(t);
        std::vector<std::string> probes;
        for (int k = 0; k < 60; k++) {
            std::string p = tops[rng() % tops.size()];
            p += "/leaf";
            p += std::to_string(rng() % 200);
            probes.push_back(p);
        }
        std::vector<std::vector<int>> lines[2];
        for (int which = 0; which < 2; which++) {
            Dirnode* root = which == 0 ? plain : view;
            // Seeded afresh for each tree, so both receive the same sequence of folds; drawing
            // from rng here would give them different ones.
            std::mt19937 keys(7);
            treeStateBegin(root, flags, 20);
            for (int step = 0; step < 40; step++) {
                Dirnode* n = findNodeForPath(tops[keys() % tops.size()].c_str(), root, 1);
                switch (keys() % 4) {
                    case 0:
                        setNodeFold(n, 1);
                        break;
                    case 1:
                        setNodeFold(n, 0);
                        break;
                    case 2:
                        setNodeFold(nParent(n), static_cast<int>(keys() % 2));
                        break;
                    default:
                        setSubtreeFold(nParent(n), static_cast<int>(keys() % 2));
                        break;
                }
                // Entry 0 is the last line and the probes follow, which is why probe k is read
                // back as seen[k + 1].
                std::vector<int> seen{treeStateLastLine()};
                for (const std::string& p : probes) {
                    Dirnode* q = findNodeForPath(p.c_str(), root, 1);
                    seen.push_back(treeLineOf(q));
                }
                // The layout runs only after seen is filled, so the recorded numbers cannot come
                // from it.
                if (which == 0) {
                    // The Dirnode tree's worked-out lines are its full layout's.
                    layoutTree(root, flags);
                    ASSERT_EQ(seen[0], lastNodeOfTree(root)->y) << step;
                    for (size_t k = 0; k < probes.size(); k++) {
                        Dirnode* q = findNodeForPath(probes[k].c_str(), root, 1);
                        bool hidden = false;
                        for (Dirnode* a = q->parent; a != nullptr; a = a->parent) hidden = hidden || a->fold;
                        // Probes under a fold are not checked against the layout, but their
                        // numbers still count when the two trees are compared.
                        if (!hidden) {
                            ASSERT_EQ(seen[k + 1], q->y) << step << " " << probes[k];
                        }
                    }
                }
                lines[which].push_back(seen);
            }
            treeStateEnd();
        }
        // Reads the last line after the first fold step. Folding one of the three top directories
        // there would hide some 30,000 lines and leave about 60,000, so a new seed for keys, or a
        // smaller tree, can make this fail.
        EXPECT_GT(lines[0].front().front(), 65535);
        EXPECT_EQ(lines[1], lines[0]);
        compactTreeFree(t);
        freeDirnode(plain, 1);
    }
}

}  // namespace
