// The node container, building trees from paths and treefiles, sorting and
// the path queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tree/tree.h"
#include "tree_fixture.h"

namespace {

// Every node's subdirs point back at it and their links follow the array.
void expectConsistent(const Dirnode* n) {
    // A leaf has size 0, which ends the recursion. The node passed in first is not checked for its
    // own parent or sibling links, so a fault there would go unseen.
    for (uint64_t i = 0; i < n->size; i++) {
        const Dirnode* c = n->subdirs[i];
        EXPECT_EQ(c->parent, n) << dirnodeName(c);
        EXPECT_EQ(c->up, i == 0 ? nullptr : n->subdirs[i - 1]) << dirnodeName(c);
        EXPECT_EQ(c->down, i + 1 == n->size ? nullptr : n->subdirs[i + 1]) << dirnodeName(c);
        expectConsistent(c);
    }
}

// Paths already there add nothing, with or without a trailing slash, while a and A stay two nodes
// because case counts. The double slash of a server path is kept in the node's name, and the empty
// path and those of slashes alone add no node.
TEST(TreeBuild, PathsBecomeNodesOnce) {
    TreeHolder t({"c:/a/b", "c:/a", "c:/a/b/", "c:/A", "//server/share/x", "//", "", "///"});
    EXPECT_EQ(describe(t.root), "/(c:(a(b) A) //server(share(x)))");
    expectConsistent(t.root);
}

TEST(TreeBuild, TreefileInEveryEncodingAndBlankLines) {
    TempDir dir;
    std::string utf8 = dir.path() + "/u8.kox", le = dir.path() + "/le.kox", blank = dir.path() + "/blank.kox";
    // The last line has no line feed and must still be read. /home/ann comes twice and src goes
    // below the first ann, which is why src is printed before bob.
    writeFile(utf8, std::string("\xEF\xBB\xBF") + "/home/ann\r\n\n/home/bob\n/home/ann/src");
    // "/x/é" in UTF-16LE with a mark and CR LF line ends.
    writeFile(le, std::string("\xFF\xFE/\0x\0/\0\xE9\0\r\0\n\0", 14));
    writeFile(blank, "\n\n\r\n");
    Dirnode* root = createTreeRoot();
    // All the files go into one root, so siblings stand in the order of the files: home from the
    // first, then x from the second. The blank and the missing file must leave the tree as it is.
    buildTreeFromFile(utf8.c_str(), root, 0);
    buildTreeFromFile(le.c_str(), root, 0);
    buildTreeFromFile(blank.c_str(), root, 0);
    buildTreeFromFile((dir.path() + "/missing.kox").c_str(), root, 1);
    EXPECT_EQ(describe(root), "/(home(ann(src) bob) x(\xC3\xA9))");
    freeDirnode(root, 1);

    Dirnode* empty = createTreeRoot();
    buildTreeFromFile(blank.c_str(), empty, 0);
    EXPECT_EQ(describe(empty), "/");
    freeDirnode(empty, 1);
}

TEST(TreeBuild, MissingTreefileIsReportedUnlessQuiet) {
    // The last argument of the build is the quiet flag. Each capture is closed by its captured
    // call before the next one starts.
    Dirnode* root = createTreeRoot();
    koxtest::captureStderr();
    buildTreeFromFile("/nonexistent/kox/tree.kox", root, 1);
    EXPECT_EQ(koxtest::capturedStderr(), "");
    koxtest::captureStderr();
    buildTreeFromFile("/nonexistent/kox/tree.kox", root, 0);
    EXPECT_NE(koxtest::capturedStderr().find("/nonexistent/kox/tree.kox"), std::string::npos);
    EXPECT_EQ(root->size, 0u);
    freeDirnode(root, 1);
}

TEST(TreeBuild, FromNamesetSortsAndConsumes) {
    Nameset* list = namesetNew();
    for (const char* p : {"/b/y", "/a", "/b/x"}) addToNamesetArray(textNew(p), list);
    // The paths are put in as y, a, x, yet the tree must come out as a, then b with x and y,
    // although sortDirTree is not called here.
    Dirnode* root = createTreeRoot();
    buildTreeFromNameset(list, root);
    EXPECT_EQ(describe(root), "/(a b(x y))");
    // A null list must be accepted. The list built above still has to be freed here after the
    // build.
    buildTreeFromNameset(nullptr, root);
    freeNameset(list, 1);
    freeDirnode(root, 1);
}

TEST(TreeBuild, SortFollowsCodeUnitsAndRelinks) {
    // UTF-16 order: ASCII, then U+00E9, then beyond the BMP (surrogates),
    // then U+FFE1 — which is not the byte order of UTF-8.
    TreeHolder t({"/r/\xEF\xBF\xA1", "/r/\xF0\x9F\x98\x80", "/r/\xC3\xA9", "/r/b", "/r/B", "/r/a"});
    // B (0x42) sorts before a (0x61). U+1F600 starts with the surrogate 0xD83D, which is below
    // 0xFFE1, whereas in UTF-8 its first byte 0xF0 is above 0xEF.
    sortDirTree(t.root);
    EXPECT_EQ(describe(t.root), "/(r(B a b \xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xA1))");
    expectConsistent(t.root);
}

TEST(TreeBuild, ManySiblingsUseTheIndexConsistently) {
    Dirnode* root = createTreeRoot();
    char buf[64];
    // Counting down puts d999 first, so the sort below has to turn the whole array round.
    for (int i = 999; i >= 0; i--) {
        snprintf(buf, sizeof buf, "/big/d%03d/sub", i);
        addPathToTree(buf, root);
        snprintf(buf, sizeof buf, "/big/d%03d", i);  // already there: no new node
        addPathToTree(buf, root);
    }
    Dirnode* big = root->subdirs[0];
    ASSERT_EQ(big->size, 1000u);
    sortDirTree(root);
    expectConsistent(root);
    EXPECT_STREQ(dirnodeName(big->subdirs[0]), "d000");
    // After removals the lookup must not hand out a released node.
    removeElementAtDirnode(5, big, 1, 1);
    strcpy(buf, "/big/d005/again");
    addPathToTree(buf, root);
    EXPECT_EQ(big->size, 1000u);
    EXPECT_STREQ(dirnodeName(big->subdirs[999]), "d005");
    EXPECT_STREQ(dirnodeName(findNodeForPath("/big/d005/again", root, 0)), "again");
    EXPECT_STREQ(dirnodeName(findNodeForPath("/big/d500/sub", root, 0)), "sub");
    // A node appended by hand is found by the next path, not made twice.
    Dirnode* extra = dirnodeNew(big, nullptr, nullptr);
    setNameOfDirnode(textNew("byhand"), extra);
    addToDirnode(extra, big);
    strcpy(buf, "/big/byhand/x");
    addPathToTree(buf, root);
    EXPECT_EQ(big->size, 1001u);
    // Size 1 shows that x went below this very node and not below a second one of the same name.
    EXPECT_EQ(extra->size, 1u);
    freeDirnode(root, 1);
}

TEST(TreeQuery, FindNodeForPath) {
    TreeHolder t({"c:/a/b", "//srv/share"});
    Dirnode* a = t.root->subdirs[0]->subdirs[0];
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"c:/a/zz", "a"},           {"d:/x", "/"}, {"c:/a/b/c/d", "b"}, {"", "/"},
        {"//srv/share/q", "share"}, {"c:", "c:"},
    };
    // The deepest node that matches is returned: c:/a/zz stops at a, and d:/x matches nothing and
    // gives the root.
    for (const Case& c : cases) {
        char copy[64];
        strcpy(copy, c.path);
        Dirnode* n = findNodeForPath(copy, a, 0);  // from anywhere: starts at the root
        ASSERT_NE(n, nullptr) << c.path;
        EXPECT_STREQ(dirnodeName(n), c.expected) << c.path;
        // The caller's text must be the same after the search as before.
        EXPECT_STREQ(copy, c.path);
    }
    // With the last argument 1 the search starts at the given node instead of the root.
    EXPECT_EQ(findNodeForPath("b", a, 1), a->subdirs[0]);
    EXPECT_EQ(findNodeForPath("c:/a", nullptr, 0), nullptr);
}

TEST(TreeQuery, FullPath) {
    TreeHolder t({"c:/users/x", "//server/share"});
    EXPECT_STREQ(getNodeFullPath(t.root), "/");
    EXPECT_STREQ(getNodeFullPath(t.root->subdirs[0]->subdirs[0]->subdirs[0]), "/c:/users/x");
    // Three slashes: one separates the root from its child, the other two belong to the name
    // //server.
    EXPECT_STREQ(getNodeFullPath(t.root->subdirs[1]->subdirs[0]), "///server/share");
    // A path deeper than the buffer is cut, never written past it.
    std::string deep;
    // 300 levels of 9 bytes make 2700. The checks below hold only while KOX_MAXPATH is no more
    // than that; a larger limit needs more levels.
    for (int i = 0; i < 300; i++) deep += "/abcdefgh";
    Dirnode* root = createTreeRoot();
    std::vector<char> copy(deep.begin(), deep.end());
    copy.push_back('\0');
    addPathToTree(copy.data(), root);
    Dirnode* n = root;
    while (n->size) n = n->subdirs[0];
    const char* p = getNodeFullPath(n);
    // KOX_MAXPATH counts the characters without the closing NUL, so the buffer behind the result
    // needs one byte more.
    EXPECT_EQ(strlen(p), static_cast<size_t>(KOX_MAXPATH));
    EXPECT_EQ(std::string(p), deep.substr(0, KOX_MAXPATH));
    freeDirnode(root, 1);
}

TEST(Dirnode, SlotOperations) {
    Dirnode* d = dirnodeNew(nullptr, nullptr, nullptr);
    Dirnode* a = dirnodeNew(d, nullptr, nullptr);
    Dirnode* b = dirnodeNew(d, nullptr, nullptr);
    Dirnode* c = dirnodeNew(d, nullptr, nullptr);
    setNameOfDirnode(textNew("a"), a);
    setNameOfDirnode(textNew("b"), b);
    setNameOfDirnode(textNew("c"), c);
    addToDirnode(a, d);
    putElementAtDirnode(c, 3, d);  // grows, slots 1 and 2 stay empty
    EXPECT_EQ(getSizeOfDirnode(d), 4u);
    EXPECT_EQ(elementAtDirnode(1, d), nullptr);
    EXPECT_EQ(elementAtDirnode(4, d), nullptr);
    // The slots are now a, empty, empty, c. Removing slot 1 moves the rest down, so the same index
    // twice takes out both empty slots, and b then goes in between a and c.
    removeElementAtDirnode(1, d, 0, 0);
    removeElementAtDirnode(1, d, 0, 0);
    insertElementAtDirnode(b, 1, d);
    ASSERT_EQ(getSizeOfDirnode(d), 3u);
    EXPECT_EQ(elementAtDirnode(0, d), a);
    EXPECT_EQ(elementAtDirnode(1, d), b);
    EXPECT_EQ(elementAtDirnode(2, d), c);

    Dirnode* deep = copyDirnode(d, 1);
    Dirnode* shallow = copyDirnode(d, 0);
    EXPECT_NE(deep->subdirs[1], b);
    EXPECT_STREQ(dirnodeName(deep->subdirs[1]), "b");
    EXPECT_NE(dirnodeName(deep->subdirs[1]), dirnodeName(b));
    EXPECT_EQ(deep->subdirs[1]->parent, d);  // a copy keeps the original links
    EXPECT_EQ(shallow->subdirs[1], b);

    Dirnode* other = dirnodeNew(nullptr, nullptr, nullptr);
    // Slots 0 to 2 of other become copies that it owns, slots 3 to 5 the same a, b and c that d
    // holds.
    addListCopyToDirnode(d, other);
    addListToDirnode(d, other);
    EXPECT_EQ(getSizeOfDirnode(other), 6u);
    EXPECT_EQ(elementAtDirnode(3, other), a);

    // Slot 2 of shallow and slot 5 of other still point to the released c. So shallow is freed
    // without its children, and other is cut to 3 slots before it is freed with them.
    removeElementAtDirnode(2, d, 1, 1);  // releases c
    EXPECT_EQ(getSizeOfDirnode(d), 2u);
    setSizeOfDirnode(other, 3);  // the shared tail goes, the copies stay
    freeDirnode(other, 1);
    freeDirnode(shallow, 0);
    freeDirnode(deep, 1);
    // This lets go of a and b without releasing them, so each can be freed once below.
    setSizeOfDirnode(d, 0);
    EXPECT_TRUE(isEmptyDirnode(d));
    EXPECT_EQ(d->subdirs, nullptr);
    freeDirnode(a, 1);
    freeDirnode(b, 1);
    freeDirnode(d, 1);
    EXPECT_EQ(getSizeOfDirnode(nullptr), 0u);
    EXPECT_TRUE(isEmptyDirnode(nullptr));
    EXPECT_FALSE(hasElementsDirnode(nullptr));
    EXPECT_EQ(rootOfDirnode(nullptr), nullptr);
}

TEST(Dirnode, SiblingsAndRoot) {
    TreeHolder t({"/p/a", "/p/b", "/p/c/deep"});
    Dirnode* p = t.root->subdirs[0];
    EXPECT_EQ(firstSiblingOfDirnode(p->subdirs[2]), p->subdirs[0]);
    EXPECT_EQ(lastSiblingOfDirnode(p->subdirs[0]), p->subdirs[2]);
    // The climb goes from deep over c and p to the root.
    EXPECT_EQ(rootOfDirnode(p->subdirs[2]->subdirs[0]), t.root);
}

TEST(Dirnode, PrintShowsRecordAndNulls) {
    TreeHolder t({"/a"});
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    printDirnode("", t.root, f, 0);
    printDirnode("", nullptr, f, 0);
    // The buffer and its length are sure to be up to date only after the close, and the buffer is
    // then the caller's to free.
    fclose(f);
    std::string out(buf, len);
    free(buf);
    EXPECT_NE(out.find("{\n text name : /\n int x : 0\n int y : 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" int size : 1\n dirnode subdirs[0],\n {\n  text name : a\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(" \\end dirnode[0]\n}\n"), std::string::npos) << out;
    // The root has no parent: with all 0 the line is left out.
    EXPECT_EQ(out.substr(0, out.find("subdirs[0]")).find("parent"), std::string::npos);
    EXPECT_NE(out.find("  dirnode parent : "), std::string::npos);

    f = open_memstream(&buf, &len);
    // With all 1, empty fields are printed too: a bare node shows its missing name, parent and
    // subdirs.
    printDirnode("", nullptr, f, 1);
    Dirnode* bare = dirnodeNew(nullptr, nullptr, nullptr);
    printDirnode("", bare, f, 1);
    freeDirnode(bare, 1);
    fclose(f);
    out.assign(buf, len);
    free(buf);
    EXPECT_NE(out.find("{\n NULL\n}\n"), std::string::npos);
    EXPECT_NE(out.find(" text name : NULL\n"), std::string::npos);
    EXPECT_NE(out.find(" dirnode parent : 0 (reference)\n"), std::string::npos);
    EXPECT_NE(out.find(" dirnode subdirs : NULL\n"), std::string::npos);
}

}  // namespace
