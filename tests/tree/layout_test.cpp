// Layout and line composition, checked through the -gd dump and the line
// queries.
#include <gtest/gtest.h>

#include <string>

#include "tree/tree.h"
#include "tree_fixture.h"

namespace {

// The accessors take nodes by position and rely on the order a before b and a1 before a2. gtest
// makes a new fixture for each test, so a fold set in one does not reach the next.
struct Example : testing::Test {
    TreeHolder t{"/a/a1", "/a/a2", "/b"};
    Dirnode* a() { return t.root->subdirs[0]; }
    Dirnode* b() { return t.root->subdirs[1]; }
    Dirnode* a1() { return a()->subdirs[0]; }
    Dirnode* a2() { return a()->subdirs[1]; }
};

TEST_F(Example, WideDump) {
    EXPECT_EQ(dumpOf(t.root, 0),
              " / -+- a -+- a1 \n"
              "    |     `- a2 \n"
              "    `- b \n");
    // x is the column of the blank before the name. Each level adds the width of the parent's name
    // and 5 columns for the connector: 0 + 1 + 5 = 6 for a, then 6 + 1 + 5 = 12 for its children.
    EXPECT_EQ(a()->x, 6);
    EXPECT_EQ(a1()->x, 12);
    EXPECT_EQ(a2()->x, 12);
    EXPECT_EQ(a2()->y, 1);
    EXPECT_EQ(b()->y, 2);
}

TEST_F(Example, CompactDump) {
    EXPECT_EQ(dumpOf(t.root, TREE_COMPACT),
              " / \n"
              " |-- a \n"
              " |   |-- a1 \n"
              " |   `-- a2 \n"
              " `-- b \n");
    // A compact level adds 4 columns whatever the names are, and each node has its own line.
    EXPECT_EQ(a2()->x, 8);
    EXPECT_EQ(a2()->y, 3);
}

TEST_F(Example, FoldedNodesShowPlusAndHideTheirSubtree) {
    a()->fold = 1;
    EXPECT_EQ(dumpOf(t.root, 0), " / -++ a \n    `- b \n");
    EXPECT_EQ(dumpOf(t.root, TREE_COMPACT), " / \n |-+ a \n `-- b \n");
    a()->fold = 0;
    TreeHolder u{"/a/a1", "/b/b1"};
    u.root->subdirs[1]->fold = 1;  // a folded last subdir starting a line
    EXPECT_EQ(dumpOf(u.root, 0), " / -+- a --- a1 \n    `+ b \n");
    u.root->fold = 1;  // a folded root shows no marker and nothing else
    EXPECT_EQ(dumpOf(u.root, 0), " / \n");
}

TEST_F(Example, LineQueries) {
    for (int flags : {0, TREE_COMPACT}) {
        layoutTree(t.root, flags);
        int last = flags ? 4 : 2;
        EXPECT_EQ(lastNodeOfTree(a1()), b());
        EXPECT_EQ(lastNodeOfTree(t.root)->y, last);
        EXPECT_EQ(firstNodeOnLine(b(), 0), t.root);
        EXPECT_EQ(firstNodeOnLine(b(), last + 1), nullptr);
        EXPECT_EQ(firstNodeOnLine(b(), -1), nullptr);
        EXPECT_EQ(firstNodeOnLine(t.root, a2()->y), a2());
        EXPECT_EQ(lastNodeOnLine(t.root, flags), flags ? t.root : a1());
        // previousInOrder walks the display order backwards.
        std::vector<Dirnode*> order = {t.root, a(), a1(), a2(), b()};
        for (size_t i = 1; i < order.size(); i++)
            EXPECT_EQ(previousInOrder(order[i], flags), order[i - 1]) << i;
        EXPECT_EQ(previousInOrder(t.root, flags), t.root);
    }
    a()->fold = 1;
    layoutTree(t.root, 0);
    EXPECT_EQ(firstNodeOnLine(t.root, 1), b());
    EXPECT_EQ(lastNodeOnLine(t.root, 0), a());
}

TEST(Layout, RootAloneIsMarkedWhenHighlighted) {
    TreeHolder t{};
    layoutTree(t.root, 0);
    EXPECT_EQ(lastNodeOfTree(t.root), t.root);
    EXPECT_EQ(std::string(composeTreeLine(t.root, 0, t.root, 0)), "\x06/\x07");
    EXPECT_EQ(composeTreeLine(nullptr, 0, nullptr, 0), nullptr);
    EXPECT_EQ(dumpOf(t.root, 0), " / \n");
}

TEST(Layout, DoubleWidthNamesKeepColumns) {
    // U+4E2D U+6587 take two columns each: the lines below must line up.
    TreeHolder t{"/\xE4\xB8\xAD\xE6\x96\x87/x", "/\xE4\xB8\xAD\xE6\x96\x87/z", "/y"};
    EXPECT_EQ(dumpOf(t.root, 0),
              " / -+- \xE4\xB8\xAD\xE6\x96\x87 -+- x \n"
              "    |        `- z \n"
              "    `- y \n");
    Dirnode* wide = t.root->subdirs[0];
    // The parent's x, two characters of two columns each, and the connector. Counting the six
    // bytes instead would give 17.
    EXPECT_EQ(wide->subdirs[1]->x, 6 + 4 + 5);
    EXPECT_EQ(dumpOf(t.root, TREE_COMPACT),
              " / \n"
              " |-- \xE4\xB8\xAD\xE6\x96\x87 \n"
              " |   |-- x \n"
              " |   `-- z \n"
              " `-- y \n");
}

TEST(Layout, WideCellsWidenTheSteps) {
    TreeHolder t{"/a/a1", "/a/a2", "/b"};
    Dirnode* a = t.root->subdirs[0];
    // With TREE_CJK alone the three line cells of a connector take two columns each, so a step
    // grows from 5 to 8: 1 + 8 = 9, then 9 + 1 + 8 = 18. A compact level grows from 4 to 7, which
    // gives 14.
    struct Case {
        int flags, aX, a1X, compactChildX;
    } cases[] = {
        {TREE_CJK, 9, 18, 14},
        {TREE_CJK | TREE_ASCII, 6, 12, 8},
        {0, 6, 12, 8},
    };
    for (const Case& c : cases) {
        layoutTree(t.root, c.flags);
        EXPECT_EQ(a->x, c.aX) << c.flags;
        EXPECT_EQ(a->subdirs[0]->x, c.a1X) << c.flags;
        layoutTree(t.root, c.flags | TREE_COMPACT);
        EXPECT_EQ(a->subdirs[1]->x, c.compactChildX) << c.flags;
    }
    // The dump never uses wide cells, but names are measured as asked: the
    // degree sign takes two columns with CJK widths.
    TreeHolder d{"/\xC2\xB0/x", "/\xC2\xB0/y"};  // U+00B0 is ambiguous
    // The branch stands 2 columns before the child's x: 6 + 2 + 5 - 2 = 11. In the next dump the
    // sign is one column wide, which gives 10.
    EXPECT_EQ(dumpOf(d.root, TREE_CJK | TREE_ASCII),
              " / --- \xC2\xB0 -+- x \n" + std::string(11, ' ') + "`- y \n");
    EXPECT_EQ(dumpOf(d.root, 0), " / --- \xC2\xB0 -+- x \n" + std::string(10, ' ') + "`- y \n");
}

TEST(Layout, OverlongLineBecomesAnError) {
    std::string longName(1000, 'n');
    std::string path = "/" + longName + "/" + longName + "/" + longName;
    TreeHolder t{path.c_str(), "/short"};
    std::string dump = dumpOf(t.root, 0);
    // The error replaces the whole line that does not fit, and the line after it is still drawn in
    // its usual columns.
    EXPECT_EQ(dump, "Kox: error: path too long\n    `- short \n");
    // The compact tree puts each name on its own line: they fit.
    dump = dumpOf(t.root, TREE_COMPACT);
    EXPECT_NE(dump.find(longName + " \n"), std::string::npos);
}

TEST(Layout, DeepCompactLineStaysInItsBuffer) {
    std::string path;
    // At 4 columns a level the last line needs about 2400 columns, twice the 1200 bytes of the
    // path itself.
    for (int i = 0; i < 600; i++) path += "/d";
    TreeHolder t{path.c_str()};
    layoutTree(t.root, TREE_COMPACT);
    Dirnode* n = t.root;
    while (n->size) n = n->subdirs[0];
    EXPECT_STREQ(composeTreeLine(n, n->y, nullptr, TREE_COMPACT), "Kox: error: path too long");
}

}  // namespace
