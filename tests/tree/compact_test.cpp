// The compact tree of the whole-tree dump against the Dirnode tree it
// stands for: the same treefiles and path lists give the same dump, byte
// for byte, in every layout, and the same messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "display/display.h"
#include "platform/platform.h"
#include "tree/tree.h"
#include "tree_fixture.h"

namespace {

// Names with ASCII, spaces, accents, wide and four-byte characters, control
// bytes, bytes that are cell codes, and ill-formed bytes (which the sort
// takes as equal to each other).
const char* const kParts[] = {"a",
                              "b",
                              "src",
                              "B",
                              " x",
                              "\xC3\xA9t\xC3\xA9",
                              "\xE4\xB8\xAD",
                              "\xF0\x9F\x98\x80",
                              "e\x1B[1m",
                              "\x01",
                              "tab\there",
                              "\xFF",
                              "\xFE",
                              "\xC0\xAF",
                              "Long-name_0123456789"};

const int kAllFlags[] = {0, TREE_COMPACT, TREE_CJK, TREE_CJK | TREE_COMPACT, TREE_CJK | TREE_ASCII};

// The dump and messages of the Dirnode tree of the files, and of the
// compact one.
struct Both {
    // The Err strings hold what building the trees wrote to stderr. Capturing stops before the
    // dump, so an error the dump prints, such as a path that is too long, ends up in the first two
    // strings.
    std::string dirnode, compact, dirnodeErr, compactErr;
};

// Both trees take the files in order and then the list, because the order of the messages is
// compared too. list and listCopy must hold the same paths; each tree gets its own, so nothing one
// build does to its list reaches the other. Null skips the step, and the caller frees both lists.
Both dumpBoth(const std::vector<std::string>& files, Nameset* list, Nameset* listCopy, int flags) {
    Both b;
    koxtest::captureStderr();
    Dirnode* root = createTreeRoot();
    for (const std::string& f : files) buildTreeFromFile(f.c_str(), root, 1);
    if (list != nullptr) buildTreeFromNameset(list, root);
    // The Dirnode tree needs this sort before it is dumped. The compact side has no such call, so
    // its order has to come from its own functions.
    sortDirTree(root);
    b.dirnodeErr = koxtest::capturedStderr();
    b.dirnode = dumpOf(root, flags);
    freeDirnode(root, 1);
    koxtest::captureStderr();
    CompactTree* t = compactTreeNew();
    for (const std::string& f : files) compactTreeAddFile(t, f.c_str(), 1);
    if (listCopy != nullptr) compactTreeAddNameset(t, listCopy);
    b.compactErr = koxtest::capturedStderr();
    koxtest::captureStdout();
    compactTreeDump(t, flags);
    b.compact = koxtest::capturedStdout();
    compactTreeFree(t);
    return b;
}

TEST(CompactTree, DumpsAsTheDirnodeTreeOfTheSameFiles) {
    std::mt19937 rng(17);
    TempDir dir;
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        std::vector<std::string> files;
        // Rounds 0 to 5 read 1, 2, 3, 1, 2 and 3 files, so later files merge into a tree that
        // already has nodes. Only the second file, k == 1, starts with a byte order mark.
        for (int k = 0; k < 1 + round % 3; k++) {
            std::vector<std::string> paths = randomTreePaths(rng, 500, kParts, true);
            std::string bytes = k == 1 ? "\xEF\xBB\xBF" : "";
            for (size_t i = 0; i < paths.size(); i++) {
                std::string p = paths[i];
                if (i % 97 == 5) p += "\r";
                // The zero byte stays inside the std::string and is written out with the rest, so
                // both readers meet a line with a terminator halfway (i = 7, 158, 309 and so on).
                if (i % 151 == 7) p[p.size() / 2] = '\0';
                if (i % 173 == 9) p += "/" + std::string(KOX_MAXPATH + 40, 'x');
                bytes += p + "\n" + (i % 53 == 0 ? "\n" : "");
            }
            std::string file = dir.path() + "/t" + std::to_string(k) + ".kox";
            writeFile(file, bytes);
            files.push_back(file);
        }
        files.push_back(dir.path() + "/missing.kox");
        for (int flags : kAllFlags) {
            Both b = dumpBoth(files, nullptr, nullptr, flags);
            EXPECT_EQ(b.compact, b.dirnode) << "flags " << flags;
            EXPECT_EQ(b.compactErr, b.dirnodeErr);
            // Two empty dumps would be equal as well, so this checks that there was output to
            // compare.
            EXPECT_NE(b.compact.find("\n"), std::string::npos);
        }
    }
}

TEST(CompactTree, PathListsAndDeepLinesAsTheDirnodeTree) {
    std::mt19937 rng(23);
    std::vector<std::string> paths = randomTreePaths(rng, 800, kParts, true);
    // Deep enough for the wide and the compact line to outgrow their buffer
    // (a path has at most KOX_MAXPATH - 1 bytes: short names).
    std::string deep;
    // Ten names are longer, /L0 to /L450, and the other 490 are one letter: 500 levels in 1027
    // bytes. At 4 columns a level the compact line needs about 2000 columns, and at about 6 the
    // wide one needs 3000.
    for (int i = 0; i < 500; i++) deep += i % 50 == 0 ? "/L" + std::to_string(i) : "/d";
    paths.push_back(deep);
    // Both cuts fall between names: 700 bytes are 341 levels and 300 bytes are 147. The deep path
    // gets a second child at those two depths, so long lines with branches are compared too.
    paths.push_back(deep.substr(0, 700) + "/branch");
    paths.push_back(deep.substr(0, 300) + "/x/y");
    paths.push_back("/cells/a\x01b\x02/\x05\x08/x\x03\x04\x06\x07");
    paths.push_back("/cells/\xE6\x97\xA5\xE6\x9C\xAC/z");
    bool sawTooLong = false;
    for (int flags : kAllFlags) {
        Nameset* list = namesetNew();
        Nameset* copy = namesetNew();
        for (const std::string& p : paths) {
            char path[KOX_MAXPATH];
            kox_strncpy(path, p.c_str(), sizeof path);
            kox_fixpath(path, KOX_MAXPATH);
            addToNamesetArray(textNew(path), list);
            addToNamesetArray(textNew(path), copy);
        }
        Both b = dumpBoth({}, list, copy, flags);
        EXPECT_EQ(b.compact, b.dirnode) << "flags " << flags;
        sawTooLong = sawTooLong || b.compact.find("path too long") != std::string::npos;
        freeNameset(list, 1);
        freeNameset(copy, 1);
    }
    EXPECT_TRUE(sawTooLong);
}

TEST(CompactTree, LargeTreeSortedOnThreadsAsOnOne) {
    std::mt19937 rng(29);
    std::vector<std::string> paths = randomTreePaths(rng, 120000, kParts, true);
    // Puts nearly 3000 names into one directory, to have one large sort besides the many small
    // ones. A number drawn twice just repeats a line.
    for (int i = 0; i < 3000; i++) paths.push_back("/wide/" + std::to_string(rng() % 100000) + "/x");
    TempDir dir;
    std::string bytes;
    for (const std::string& p : paths) bytes += p + "\n";
    std::string file = dir.path() + "/big.kox";
    writeFile(file, bytes);
    // Copied at once, because setenv may invalidate the pointer getenv returned. Unset and empty
    // both become an empty string here.
    std::string saved = getenv("KOXTHREADS") ? getenv("KOXTHREADS") : "";
    setenv("KOXTHREADS", "1", 1);
    Both one = dumpBoth({file}, nullptr, nullptr, 0);
    setenv("KOXTHREADS", "5", 1);
    Both many = dumpBoth({file}, nullptr, nullptr, 0);
    if (saved.empty())
        unsetenv("KOXTHREADS");
    else
        setenv("KOXTHREADS", saved.c_str(), 1);
    EXPECT_EQ(one.compact, one.dirnode);
    // Compared with the dump made on one thread, so a change that threads caused in both trees
    // alike would still show.
    EXPECT_EQ(many.compact, one.dirnode);
}

TEST(CompactTree, LargeFilesAsTheDirnodeTree) {
    // A file of several MB, whole blocks of it taken at once, with odd
    // lines throughout: the same tree and the same messages, in order, on
    // one thread and on several.
    std::mt19937 rng(37);
    TempDir dir;
    std::vector<std::string> paths = randomTreePaths(rng, 150000, kParts, true);
    std::string bytes = "\xEF\xBB\xBF";
    for (size_t i = 0; i < paths.size(); i++) {
        std::string p = paths[i];
        if (i % 997 == 5) p += "\r";
        if (i % 1511 == 7) p[p.size() / 2] = '\0';
        if (i % 1733 == 9) {
            p += "/";
            p += std::string(KOX_MAXPATH + 40, 'x');
        }
        bytes += p;
        bytes += '\n';
        if (i % 53 == 0) bytes += '\n';
        // With 150000 paths this adds 21429 lines for 5000 names in one directory, so each name
        // comes four or five times, far apart in the file.
        if (i % 7 == 0) {
            bytes += "/home/user/padding/to/make/the/file/larger/than/the/threshold/";
            bytes += std::to_string(i % 5000);
            bytes += '\n';
        }
    }
    // 6u << 20 is 6291456 bytes. An ASSERT, because with a smaller file the comparisons below
    // could pass without showing anything about large ones.
    ASSERT_GT(bytes.size(), 6u << 20);
    const std::string file = dir.path() + "/large.kox";
    writeFile(file, bytes);
    std::string saved = getenv("KOXTHREADS") ? getenv("KOXTHREADS") : "";
    for (const char* threads : {"4", "1"}) {
        setenv("KOXTHREADS", threads, 1);
        for (int flags : {0, TREE_COMPACT}) {
            Both b = dumpBoth({file}, nullptr, nullptr, flags);
            EXPECT_EQ(b.compact, b.dirnode) << threads << " " << flags;
            EXPECT_EQ(b.compactErr, b.dirnodeErr) << threads;
            EXPECT_NE(b.compactErr.find("line too long"), std::string::npos);
        }
    }
    if (saved.empty())
        unsetenv("KOXTHREADS");
    else
        setenv("KOXTHREADS", saved.c_str(), 1);
}

TEST(CompactTree, ShortLinesAndWideDirectoriesBeyondTheEstimate) {
    // Lines far shorter than the size estimate counts on, and directories
    // wide enough for the lookup table, which grows several times.
    std::mt19937 rng(31);
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 40000; i++) {
        // A braced list is evaluated left to right, so the draws keep their order. The parts are 0
        // to 2 and 0 to 4999, which spreads 40000 lines over three directories of up to 5000
        // entries.
        for (unsigned part : {static_cast<unsigned>(rng() % 3), static_cast<unsigned>(rng() % 5000)}) {
            bytes += '/';
            bytes += std::to_string(part);
        }
        if (i % 3 == 0) {
            bytes += '/';
            bytes += std::to_string(rng() % 40);
        }
        bytes += '\n';
    }
    writeFile(dir.path() + "/short.kox", bytes);
    for (int flags : {0, TREE_COMPACT}) {
        Both b = dumpBoth({dir.path() + "/short.kox"}, nullptr, nullptr, flags);
        EXPECT_EQ(b.compact, b.dirnode);
    }
}

TEST(CompactTree, EmptyAndRootOnly) {
    TempDir dir;
    // No line holds a name: they are empty, a lone carriage return, or slashes.
    writeFile(dir.path() + "/blank.kox", "\n\n\r\n/\n//\n");
    for (int flags : kAllFlags) {
        Both b = dumpBoth({dir.path() + "/blank.kox"}, nullptr, nullptr, flags);
        EXPECT_EQ(b.compact, b.dirnode);
    }
}

}  // namespace
