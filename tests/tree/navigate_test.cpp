// Movement, folding, zoom, search and the key tables, without a screen.
#include <curses.h>  // key codes only
#include <gtest/gtest.h>

#include <string>

#include "tree/tree.h"
#include "tree_fixture.h"

namespace {

// /
//   a        a1 x      (line 0 in the wide tree)
//            a2        (line 1)
//   b        b1        (line 2)
//   c                  (line 3)
struct Browser : testing::Test {
    TreeHolder t{"/a/a1/x", "/a/a2", "/b/b1", "/c"};
    void begin(int flags, int height = 20) {
        layoutTree(t.root, flags);
        treeStateBegin(t.root, flags, height);
        treeSetMatching(1, 0);
    }
    void TearDown() override { treeStateEnd(); }
    Dirnode* at(const char* path) {
        Dirnode* n = nodeAt(t.root, path);
        EXPECT_NE(n, nullptr) << path;
        return n;
    }
    // Replays keys (characters) from a node; returns the path reached.
    std::string keys(const char* from, const std::string& k) {
        treeSetCurrentNode(at(from));
        for (char c : k) treeHandleKey(static_cast<unsigned char>(c), 0);
        return getNodeFullPath(treeCurrentNode());
    }
    std::string key(const char* from, int code, int function) {
        treeSetCurrentNode(at(from));
        treeHandleKey(code, function);
        return getNodeFullPath(treeCurrentNode());
    }
};

TEST_F(Browser, MovesInTheWideTree) {
    begin(0);
    struct Case {
        const char* from;
        const char* keys;
        const char* to;
    } cases[] = {
        {"/", "h", "/"},           {"/", "k", "/"},           {"/", "1", "/"},
        {"/a/a1", "h", "/a"},      {"/a", "l", "/a/a1"},      {"/c", "l", "/c"},
        {"/a/a1/x", "l", "/a/a2"},  // nothing right of x: the next sibling further up
        {"/a/a2", "j", "/b/b1"},    // a last sibling goes on to a cousin
        {"/a/a1", "j", "/a/a2"},   {"/a/a1/x", "j", "/a/a2"},  // no cousin at x's depth
        {"/c", "j", "/c"},         {"/c", "g", "/c"},         {"/a/a1", "G", "/c"},
        {"/b/b1", "k", "/a/a2"},   {"/a/a1", "k", "/a"},      {"/b", "k", "/a"},
        {"/a/a1/x", "^", "/"},     {"/b", "$", "/b/b1"},      {"/a/a2", "a", "/a/a2"},
        {"/", "f", "/c"},          {"/c", "b", "/"},          {"/a/a2", "d", "/c"},
        {"/c", "u", "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(keys(c.from, c.keys), c.to) << c.from << " " << c.keys;
    EXPECT_EQ(key("/a/a1", KEY_DOWN, 1), "/a/a2");
    EXPECT_EQ(key("/a/a2", KEY_UP, 1), "/a/a1");
    EXPECT_EQ(key("/a/a2", KEY_LEFT, 1), "/a");
    EXPECT_EQ(key("/b", KEY_RIGHT, 1), "/b/b1");
    EXPECT_EQ(key("/c", 7, 0), "/c");  // CTRL-G
    EXPECT_EQ(key("/c", KEY_HOME, 1), "/c");
    EXPECT_EQ(key("/a", 5, 0), "/a/a1/x");  // CTRL-E
}

TEST_F(Browser, PagesUseTheWindowHeight) {
    begin(0, 2);
    EXPECT_EQ(keys("/", "f"), "/b");  // line 0 + 2
    EXPECT_EQ(keys("/c", "b"), "/a/a2");
    EXPECT_EQ(keys("/", "d"), "/a/a2");  // half of 2
    EXPECT_EQ(key("/c", 21, 0), "/b");   // CTRL-U
    EXPECT_EQ(key("/", KEY_NPAGE, 1), "/b");
    EXPECT_EQ(key("/c", 2, 0), "/a/a2");  // CTRL-B
}

TEST_F(Browser, AlternativeNavigationStaysAmongSiblings) {
    begin(TREE_ALTNAV);
    EXPECT_EQ(keys("/a/a2", "j"), "/a/a2");
    EXPECT_EQ(keys("/a/a1", "k"), "/a/a1");
    EXPECT_EQ(keys("/c", "l"), "/c");
    EXPECT_EQ(keys("/a", "j"), "/b");
    // 'A' switches it off again.
    EXPECT_EQ(keys("/a/a2", "Aj"), "/b/b1");
}

TEST_F(Browser, CompactAlternativeNavigationGoesLineByLine) {
    begin(TREE_ALTNAV | TREE_COMPACT);
    EXPECT_EQ(keys("/a/a1/x", "j"), "/a/a2");
    EXPECT_EQ(keys("/a/a2", "k"), "/a/a1/x");
    EXPECT_EQ(keys("/c", "j"), "/c");
    EXPECT_EQ(keys("/", "k"), "/");
    // 'h' folds an open node before it climbs; 'l' unfolds and descends.
    EXPECT_EQ(keys("/a", "h"), "/a");
    EXPECT_EQ(at("/a")->fold, 1);
    EXPECT_EQ(treeStateLastLine(), 4);
    EXPECT_EQ(keys("/a", "j"), "/b");
    EXPECT_EQ(keys("/a", "h"), "/");
    EXPECT_EQ(keys("/a", "l"), "/a/a1");
    EXPECT_EQ(at("/a")->fold, 0);
    EXPECT_EQ(treeStateLastLine(), 7);
}

TEST_F(Browser, CompactWithoutAlternativeNavigationUsesCousins) {
    begin(TREE_COMPACT);
    EXPECT_EQ(keys("/a/a2", "j"), "/b/b1");
    EXPECT_EQ(keys("/b/b1", "k"), "/a/a2");
    EXPECT_EQ(keys("/a/a1", "$"), "/a/a1");
    EXPECT_EQ(keys("/c", "f"), "/c");
}

TEST_F(Browser, FoldingAndCondensing) {
    begin(0);
    EXPECT_EQ(keys("/a/a2", "-"), "/a/a2");  // nothing to fold
    EXPECT_EQ(at("/a/a2")->fold, 0);
    keys("/a", "-");
    EXPECT_EQ(at("/a")->fold, 1);
    EXPECT_EQ(treeStateLastLine(), 2);
    EXPECT_EQ(keys("/a", "j"), "/b");
    EXPECT_EQ(keys("/a", "l"), "/a/a1");  // unfolds and goes right
    EXPECT_EQ(treeStateLastLine(), 3);
    keys("/a/a1", "c");  // folds the current level: a1 (a2 has nothing)
    EXPECT_EQ(at("/a/a1")->fold, 1);
    keys("/a/a1", "+");
    EXPECT_EQ(at("/a/a1")->fold, 0);
    keys("/", "C");  // the level below the root: a and b
    EXPECT_EQ(at("/a")->fold + at("/b")->fold + at("/c")->fold, 2);
    EXPECT_EQ(treeStateLastLine(), 2);
    keys("/", "r");
    EXPECT_EQ(at("/a")->fold + at("/b")->fold, 0);
    keys("/a/a1", "w");  // a stays open, a1 folds
    EXPECT_EQ(at("/a")->fold, 0);
    EXPECT_EQ(at("/a/a1")->fold, 1);
    keys("/a/a1", "y");
    EXPECT_EQ(at("/a/a1")->fold, 0);
    key("/a", 25, 0);  // CTRL-Y as 'y'
    keys("/a", "w");
    keys("/a/a1", "=");
    EXPECT_EQ(at("/a/a1")->fold, 0);
    EXPECT_EQ(at("/b")->fold, 1);
    key("/b", 18, 0);  // CTRL-R unfolds everything
    EXPECT_EQ(at("/b")->fold, 0);
    EXPECT_EQ(dumpOf(t.root, 0), " / -+- a -+- a1 --- x \n    |     `- a2 \n    |- b --- b1 \n    `- c \n");
}

TEST_F(Browser, ZoomInAndOutKeepsTheCurrentNode) {
    begin(0);
    EXPECT_EQ(keys("/", "z"), "/");  // the shown root: nothing
    EXPECT_STREQ(getZoomPrefix(), "");
    EXPECT_EQ(keys("/", "Z"), "/");  // no zoom in effect
    treeSetCurrentNode(at("/a/a1"));
    treeHandleKey('z', 0);
    Dirnode* a1 = treeCurrentNode();
    EXPECT_EQ(rootOfDirnode(a1), a1);
    EXPECT_STREQ(getZoomPrefix(), "/a/a1");
    EXPECT_STREQ(treeSelectedPath(0), "/a/a1");
    EXPECT_EQ(treeStateLastLine(), 0);
    treeHandleKey('l', 0);  // to x
    treeHandleKey(9, 0);    // tab zooms in again
    EXPECT_STREQ(getZoomPrefix(), "/a/a1//x");
    EXPECT_STREQ(treeSelectedPath(0), "/a/a1/x");
    EXPECT_EQ(treeHandleKey('1', 0), TreeKeyResult::Continue);
    EXPECT_STREQ(treeSelectedPath(0), "/a/a1/x");
    treeHandleKey('o', 0);
    EXPECT_STREQ(treeSelectedPath(0), "/a/a1/x");
    treeHandleKey(15, 0);  // CTRL-O
    EXPECT_STREQ(getZoomPrefix(), "");
    EXPECT_STREQ(treeSelectedPath(0), "/a/a1/x");
    EXPECT_EQ(treeStateLastLine(), 3);
    EXPECT_EQ(dumpOf(t.root, 0), " / -+- a -+- a1 --- x \n    |     `- a2 \n    |- b --- b1 \n    `- c \n");
    // Leaving the browser while zoomed gives the caller its whole tree back.
    treeSetCurrentNode(at("/b"));
    treeHandleKey('z', 0);
    treeStateEnd();
    EXPECT_EQ(at("/b")->parent, t.root);
    EXPECT_EQ(at("/b")->up, at("/a"));
}

TEST_F(Browser, SelectedPathDriveRule) {
    TreeHolder d{"c:/users/x", "//server/share"};
    layoutTree(d.root, 0);
    treeStateBegin(d.root, 0, 20);
    treeSetCurrentNode(nodeAt(d.root, "/c:/users/x"));
    EXPECT_STREQ(treeSelectedPath(1), "c:/users/x");
    EXPECT_STREQ(treeSelectedPath(0), "/c:/users/x");
    treeSetCurrentNode(nodeAt(d.root, "///server/share"));
    EXPECT_STREQ(treeSelectedPath(1), "//server/share");
    treeSetCurrentNode(d.root);
    EXPECT_STREQ(treeSelectedPath(1), "/");
    treeStateEnd();
}

TEST_F(Browser, ResultsOfTheKeys) {
    begin(0);
    treeSetCurrentNode(t.root);
    EXPECT_EQ(treeHandleKey('q', 0), TreeKeyResult::Abort);
    for (int k : {3, 17, 24, 27, 29}) EXPECT_EQ(treeHandleKey(k, 0), TreeKeyResult::Abort) << k;
    EXPECT_EQ(treeHandleKey(13, 0), TreeKeyResult::Select);
    EXPECT_EQ(treeHandleKey(KEY_ENTER, 1), TreeKeyResult::Select);
    EXPECT_EQ(treeHandleKey(':', 0), TreeKeyResult::Help);
    EXPECT_EQ(treeHandleKey(KEY_F(1), 1), TreeKeyResult::Help);
    EXPECT_EQ(treeHandleKey(12, 0), TreeKeyResult::Redraw);
    EXPECT_EQ(treeHandleKey(KEY_RESIZE, 1), TreeKeyResult::Redraw);
    EXPECT_EQ(treeHandleKey('x', 0), TreeKeyResult::Continue);
    keys("/", "tmT");
    EXPECT_EQ(treeStateFlags(), TREE_CENTRED | TREE_COMPACT | TREE_ASCII);
    EXPECT_EQ(treeStateLastLine(), 7);
}

TEST_F(Browser, IncrementalSearch) {
    begin(0);
    treeSetCurrentNode(t.root);
    treeHandleKey('/', 0);
    EXPECT_TRUE(treeInSearchMode());
    EXPECT_STREQ(treeSearchPattern(), "/");
    EXPECT_EQ(treeCurrentNode(), t.root);  // entering does not move
    treeHandleKey('a', 0);
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/a");
    treeHandleKey('2', 0);
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/a/a2");
    EXPECT_STREQ(treeSearchPattern(), "/a2");
    // Navigation letters are typed; the common keys still act.
    treeHandleKey('q', 0);
    EXPECT_TRUE(treeInSearchMode());
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/a/a2");  // nothing matches a2q
    treeHandleKey(KEY_BACKSPACE, 1);
    EXPECT_STREQ(treeSearchPattern(), "/a2");
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/a/a2");
    treeHandleKey(KEY_UP, 1);
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/a/a1");
    treeHandleKey(27, 0);
    EXPECT_FALSE(treeInSearchMode());
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/a/a1");
    treeHandleKey('n', 0);
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/a/a2");
    treeHandleKey('n', 0);  // the only match: stays
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/a/a2");
    // Backspace in navigation mode keeps the remembered pattern.
    treeHandleKey(127, 0);
    EXPECT_STREQ(treeSearchPattern(), "/a2");
}

TEST_F(Browser, SearchWrapsAndFindsNextMatch) {
    begin(0);
    treeSetCurrentNode(at("/c"));
    for (char c : std::string("/a")) treeHandleKey(c, 0);
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/a");  // wrapped past the end
    treeHandleKey(14, 0);                                    // CTRL-N in search mode
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/a/a1");
    treeHandleKey('1', 0);  // a1 still matches a1, but the next match comes first
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/a/a1");  // ... and there is none
    treeHandleKey(24, 0);                                       // CTRL-X leaves
    treeSetCurrentNode(t.root);
    for (char c : std::string("?b")) treeHandleKey(c, 0);
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/b/b1");  // backward from the root: the end first
    treeHandleKey(14, 0);
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/b");
    // Removing characters never moves; one more than the pattern holds leaves.
    treeHandleKey(8, 0);
    treeHandleKey(8, 0);
    EXPECT_FALSE(treeInSearchMode());
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/b");
    EXPECT_STREQ(treeSearchPattern(), "?");
    treeHandleKey('n', 0);  // nothing to repeat
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/b");
}

TEST_F(Browser, SearchEscapeWithEmptyPatternAndFunctionKeys) {
    begin(0);
    treeSetCurrentNode(at("/b"));
    treeHandleKey('/', 0);
    treeHandleKey(KEY_F(7), 1);  // unbound function keys are not text
    EXPECT_STREQ(treeSearchPattern(), "/");
    treeHandleKey(27, 0);
    EXPECT_FALSE(treeInSearchMode());
    treeHandleKey('n', 0);
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/b");
}

TEST_F(Browser, PatternLimits) {
    begin(0);
    treeSetCurrentNode(t.root);
    treeHandleKey('/', 0);
    for (int i = 0; i < 300; i++) treeHandleKey('z', 0);
    EXPECT_EQ(strlen(treeSearchPattern()), 255u);  // '/' and 254 characters
    treeHandleKey(27, 0);
    // Three-byte characters overflow the UTF-8 form first: the pattern empties.
    treeHandleKey('/', 0);
    for (int i = 0; i < 84; i++) treeHandleKey(0x4E2D, 0);
    EXPECT_EQ(strlen(treeSearchPattern()), 1u + 84 * 3);
    treeHandleKey(0x4E2D, 0);
    EXPECT_STREQ(treeSearchPattern(), "/");
    EXPECT_TRUE(treeInSearchMode());
    EXPECT_EQ(treeCurrentNode(), t.root);
}

TEST(TreeSearch, SubdirFormCaseDiacriticsAndSameName) {
    TreeHolder t{"/src/main", "/src/lib/main", "/doc/ma", "/proj", "/x/\xC3\xA9t\xC3\xA9", "/y/lib"};
    layoutTree(t.root, 0);
    treeStateBegin(t.root, 0, 20);
    Dirnode* root = t.root;
    auto found = [&](const char* pattern, Dirnode* from, int exact, int ic, int id) {
        return std::string(getNodeFullPath(searchTreeForward(pattern, from, exact, ic, id)));
    };
    EXPECT_EQ(found("src/ma", root, 0, 1, 0), "/src/main");
    EXPECT_EQ(found("src/ma", nodeAt(root, "/src/main"), 0, 1, 0), "/src/main");  // no other
    EXPECT_EQ(found("lib/m", root, 0, 1, 0), "/src/lib/main");
    EXPECT_EQ(found("PROJ", root, 0, 1, 0), "/proj");
    EXPECT_EQ(found("PROJ", root, 0, 0, 0), "/");  // case counts: nothing, back at the start
    EXPECT_EQ(found("ete", root, 0, 1, 1), "/x/\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(found("ete", root, 0, 1, 0), "/");
    EXPECT_EQ(found("m*n", root, 0, 1, 0), "/src/main");
    // Same name: the whole name must match.
    Dirnode* lib = nodeAt(root, "/src/lib");
    EXPECT_EQ(found("lib", lib, 1, 1, 0), "/y/lib");
    EXPECT_EQ(std::string(getNodeFullPath(searchTreeBackward("lib", lib, 1, 1, 0))), "/y/lib");
    EXPECT_EQ(found("ma", root, 1, 1, 0), "/doc/ma");
    treeSetCurrentNode(lib);
    treeHandleKey('*', 0);
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/y/lib");
    treeHandleKey(16, 0);  // CTRL-P
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/src/lib");
    treeHandleKey(' ', 0);
    treeHandleKey('#', 0);
    EXPECT_STREQ(getNodeFullPath(treeCurrentNode()), "/src/lib");
    treeSetCurrentNode(root);
    treeHandleKey('v', 0);  // the root's name "/" finds nothing
    EXPECT_EQ(treeCurrentNode(), root);
    treeStateEnd();
}

TEST(TreeSearch, FoldedAndZoomedNodesAreOutOfReach) {
    TreeHolder t{"/a/deep/target", "/b/target2", "/c"};
    layoutTree(t.root, 0);
    treeStateBegin(t.root, 0, 20);
    Dirnode* a = t.root->subdirs[0];
    setNodeFold(a, 1);
    EXPECT_EQ(searchTreeForward("target", t.root, 0, 1, 0), nodeAt(t.root, "/b/target2"));
    EXPECT_EQ(searchTreeForward("target", nodeAt(t.root, "/b/target2"), 0, 1, 0),
              nodeAt(t.root, "/b/target2"));
    setNodeFold(a, 0);
    zoomIn(a);
    // Paths count from the zoomed root: "a" itself is not part of them.
    EXPECT_EQ(searchTreeForward("target", a, 0, 1, 0), nodeAt(a, "/deep/target"));
    EXPECT_EQ(searchTreeForward("a/deep", a, 0, 1, 0), a);
    EXPECT_EQ(searchTreeBackward("target", a, 0, 1, 0), nodeAt(a, "/deep/target"));
    treeStateEnd();
}

}  // namespace
