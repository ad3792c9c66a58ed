// The quick ways of the bulk work (building from a whole treefile, the dump,
// name widths, the node pool and the slot arrays) against the plain ways
// they stand for, on random trees.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "display/display.h"
#include "platform/platform.h"
#include "tree/tree.h"
#include "tree_fixture.h"
#include "treefile/treefile.h"

namespace {

// Names with ASCII, spaces, accents, double-width and four-byte characters,
// control bytes and bytes that are cell codes.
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
                              "\xC2\x85"
                              "c1",
                              "Long-name_0123456789"};

// Names, order and links of two trees.
void expectSameTree(const Dirnode* a, const Dirnode* b) {
    ASSERT_STREQ(dirnodeName(a), dirnodeName(b));
    ASSERT_EQ(a->size, b->size) << dirnodeName(a);
    for (uint64_t i = 0; i < a->size; i++) {
        const Dirnode* c = a->subdirs[i];
        EXPECT_EQ(c->parent, a);
        EXPECT_EQ(c->up, i == 0 ? nullptr : a->subdirs[i - 1]);
        EXPECT_EQ(c->down, i + 1 == a->size ? nullptr : a->subdirs[i + 1]);
        expectSameTree(c, b->subdirs[i]);
    }
}

// The tree of a treefile read line by line with the line reader, each line
// normalised and added on its own.
Dirnode* buildLineByLine(const std::string& file) {
    Dirnode* root = createTreeRoot();
    int kind = BOM_NONE;
    FILE* f = kox_fopen_bom(file.c_str(), "rb", 0, &kind);
    if (f == nullptr) return root;
    char line[KOX_MAXPATH];
    uint32_t linenumber = 1;
    while (!feof(f) && !ferror(f)) {
        read_treefile_line(line, f, file.c_str(), &linenumber, kind);
        linenumber++;
        if (line[0] == '\0') continue;
        kox_fixpath(line, KOX_MAXPATH);
        addPathToTree(line, root);
    }
    kox_fclose(f, file.c_str(), "rb");
    return root;
}

// The text in UTF-16 with its byte order mark.
std::string utf16(const std::string& utf8, bool bigEndian) {
    std::string out;
    auto unit = [&](uint16_t u) {
        out.push_back(static_cast<char>(bigEndian ? u >> 8 : u & 0xFF));
        out.push_back(static_cast<char>(bigEndian ? u & 0xFF : u >> 8));
    };
    unit(0xFEFF);
    std::vector<uint16_t> units(utf8.size() + 1);
    std::string piece;
    // In pieces: a NUL byte would end the conversion.
    for (size_t i = 0; i <= utf8.size(); i++) {
        if (i < utf8.size() && utf8[i] != '\0') {
            piece.push_back(utf8[i]);
            continue;
        }
        int n = utf8ToUtf16(units.data(), piece.c_str(), static_cast<int>(units.size()));
        for (int k = 0; k < n; k++) unit(units[static_cast<size_t>(k)]);
        if (i < utf8.size()) unit(0);
        piece.clear();
    }
    return out;
}

TEST(Bulk, TreefileBuildGivesTheTreeOfItsLinesOneByOne) {
    std::mt19937 rng(11);
    TempDir dir;
    for (int round = 0; round < 8; round++) {
        std::vector<std::string> paths = randomTreePaths(rng, 400, kParts);
        // Carriage returns, NUL bytes, blank and overlong lines go through
        // the line reader, with its messages.
        std::string bytes = round % 4 == 1 ? "\xEF\xBB\xBF" : "";
        for (size_t i = 0; i < paths.size(); i++) {
            std::string p = paths[i];
            if (i % 97 == 5) p += "\r";
            if (i % 151 == 7) p[p.size() / 2] = '\0';
            if (i % 173 == 9) p += "/" + std::string(KOX_MAXPATH + 40, 'x');
            bytes += p + "\n" + (i % 53 == 0 ? "\n" : "");
        }
        if (round == 2) bytes += paths.front();  // no final line feed
        if (round >= 6) bytes = utf16(bytes, round == 7);
        std::string file = dir.path() + "/t.kox";
        writeFile(file, bytes);

        koxtest::captureStderr();
        Dirnode* fromFile = createTreeRoot();
        buildTreeFromFile(file.c_str(), fromFile, 0);
        std::string blockMessages = koxtest::capturedStderr();
        koxtest::captureStderr();
        Dirnode* oneByOne = buildLineByLine(file);
        std::string lineMessages = koxtest::capturedStderr();
        expectSameTree(fromFile, oneByOne);
        EXPECT_EQ(blockMessages, lineMessages);
        if (round == 0) {
            EXPECT_NE(blockMessages.find("line too long"), std::string::npos) << blockMessages;
        }

        // The match list's way: sorted, then added.
        Nameset* list = namesetNew();
        Nameset* copy = namesetNew();
        for (const std::string& p : paths) {
            char path[KOX_MAXPATH];
            kox_strncpy(path, p.c_str(), sizeof path);
            kox_fixpath(path, KOX_MAXPATH);
            addToNamesetArray(textNew(path), list);
            addToNamesetArray(textNew(path), copy);
        }
        Dirnode* fromList = createTreeRoot();
        buildTreeFromNameset(list, fromList);
        sortNameset(copy);
        Dirnode* sortedOneByOne = createTreeRoot();
        for (uint64_t i = 0; i < copy->size; i++) addPathToTree(copy->array[i], sortedOneByOne);
        expectSameTree(fromList, sortedOneByOne);

        freeNameset(list, 1);
        freeNameset(copy, 1);
        freeDirnode(fromFile, 1);
        freeDirnode(oneByOne, 1);
        freeDirnode(fromList, 1);
        freeDirnode(sortedOneByOne, 1);
    }
}

TEST(Bulk, LargeTreeSortedOnThreadsAsOnOne) {
    std::mt19937 rng(11);
    std::vector<std::string> paths = randomTreePaths(rng, 150000, kParts);
    // A wide directory too: one subtree far larger than the others.
    for (int i = 0; i < 3000; i++) paths.push_back("/wide/" + std::to_string(rng() % 100000) + "/x");
    auto build = [&paths] {
        Dirnode* root = createTreeRoot();
        for (const std::string& p : paths) {
            std::vector<char> text(p.begin(), p.end());
            text.push_back('\0');
            addPathToTree(text.data(), root);
        }
        return root;
    };
    std::string saved = getenv("KOXTHREADS") ? getenv("KOXTHREADS") : "";
    Dirnode* one = build();
    ASSERT_GT(dirnodePoolNodes(one), uint64_t{1} << 16);  // large enough for threads
    setenv("KOXTHREADS", "1", 1);
    sortDirTree(one);
    Dirnode* many = build();
    setenv("KOXTHREADS", "5", 1);
    sortDirTree(many);
    if (saved.empty())
        unsetenv("KOXTHREADS");
    else
        setenv("KOXTHREADS", saved.c_str(), 1);
    expectSameTree(many, one);
    freeDirnode(one, 1);
    freeDirnode(many, 1);
}

char asciiCell(char c) {
    switch (c) {
        case CELL_HLINE:
            return '-';
        case CELL_VLINE:
        case CELL_LTEE:
            return '|';
        case CELL_LLCORNER:
            return '`';
        case CELL_TTEE:
            return '+';
        case CELL_MARK_ON:
            return '<';
        case CELL_MARK_OFF:
            return '>';
        case CELL_BLANK:
            return ' ';
        default:
            return c;
    }
}

// The dump line by line: each line composed on its own from the top.
void composeEachLine(const Dirnode* n, int flags, std::string& out) {
    bool opens = !n->fold && n->size > 0;
    if ((flags & TREE_COMPACT) || !opens) {
        for (const char* p = composeTreeLine(n, n->y, nullptr, flags); *p; p++) out += asciiCell(*p);
        out += '\n';
    }
    if (opens)
        for (uint64_t i = 0; i < n->size; i++) composeEachLine(n->subdirs[i], flags, out);
}

TEST(Bulk, DumpIsEveryLineComposedOnItsOwn) {
    std::mt19937 rng(5);
    std::vector<std::string> paths = randomTreePaths(rng, 600, kParts);
    // Deep enough for the wide and the compact line to outgrow their buffer.
    std::string deep;
    for (int i = 0; i < 600; i++) deep += "/level" + std::to_string(i);
    paths.push_back(deep);
    paths.push_back(deep.substr(0, 900) + "/branch");
    // Bytes that are cell codes inside a composed line, and wide names.
    paths.push_back("/cells/a\x01b\x02/\x05\x08/x\x03\x04\x06\x07");
    paths.push_back("/cells/\xE6\x97\xA5\xE6\x9C\xAC/z");
    Dirnode* root = createTreeRoot();
    for (const std::string& p : paths) {
        std::vector<char> text(p.begin(), p.end());
        text.push_back('\0');
        addPathToTree(text.data(), root);
    }
    sortDirTree(root);
    // Some folds, none on the deep chain.
    std::vector<Dirnode*> all{root};
    for (size_t i = 0; i < all.size(); i++)
        for (uint64_t k = 0; k < all[i]->size; k++) all.push_back(all[i]->subdirs[k]);
    for (Dirnode* n : all)
        if (n != root && strncmp(dirnodeName(n), "level", 5) != 0 && rng() % 9 == 0) n->fold = 1;

    bool sawTooLong = false;
    for (int flags : {0, TREE_COMPACT, TREE_CJK, TREE_CJK | TREE_COMPACT, TREE_CJK | TREE_ASCII}) {
        std::string dump = dumpOf(root, flags);
        std::string each;
        composeEachLine(root, flags, each);
        EXPECT_EQ(dump, each) << "flags " << flags;
        sawTooLong = sawTooLong || dump.find("path too long") != std::string::npos;
        // A subtree's dump: its own lines, drawn from the top of the tree.
        Dirnode* sub = root->subdirs[root->size / 2];
        bool folded = sub->fold;
        sub->fold = 0;
        layoutTree(root, flags);
        koxtest::captureStdout();
        dumpTree(sub, flags);
        std::string subDump = koxtest::capturedStdout();
        each.clear();
        composeEachLine(sub, flags, each);
        EXPECT_EQ(subDump, each) << "flags " << flags;
        sub->fold = folded;
    }
    EXPECT_TRUE(sawTooLong);
    freeDirnode(root, 1);
}

TEST(Bulk, AsciiNameWidthsAreThoseOfTheUnits) {
    // textColumns takes ASCII without converting it; the result must be the
    // converted text's width, or its byte count where that has none.
    std::mt19937 rng(3);
    for (int flags : {0, TREE_CJK}) {
        const KoxWidths widths = treeWidths(flags);
        for (int i = 0; i < 3000; i++) {
            size_t n = i < 20 ? static_cast<size_t>(i) : rng() % (i % 10 == 0 ? 1200 : 40);
            std::string t;
            for (size_t k = 0; k < n; k++) {
                unsigned r = rng() % 50;
                t += static_cast<char>(r == 0 ? 1 + rng() % 0x1F : r == 1 ? 0x7F : 0x20 + rng() % 0x5F);
            }
            static uint16_t units[KOX_MAXPATH];
            int u = utf8ToUtf16(units, t.c_str(), KOX_MAXPATH);
            int w = u >= 0 ? kox_wcswidthAs(units, static_cast<size_t>(u), widths) : -1;
            unsigned expected = w >= 0 ? static_cast<unsigned>(w) : static_cast<unsigned>(t.size());
            ASSERT_EQ(textColumns(t.c_str(), widths), expected) << t;
        }
    }
}

TEST(Bulk, BuiltNodesGoInAnyOrderAndKeepTheirNames) {
    TreeHolder t({"/keep/a/b", "/gone/x", "/renamed", "/copied/c/d"});
    Dirnode* root = t.root;
    // Taken out whole and kept past the tree's end.
    Dirnode* keep = root->subdirs[0];
    removeElementAtDirnode(0, root, 0, 0);
    keep->parent = nullptr;
    // Released with its slot.
    removeElementAtDirnode(0, root, 1, 1);
    // A built node given a name of its own frees that name.
    Dirnode* renamed = root->subdirs[0];
    setNameOfDirnode(textNew("other"), renamed);
    Dirnode* deep = copyDirnode(root->subdirs[1], 1);
    Dirnode* shallow = copyDirnode(root->subdirs[1], 0);
    freeDirnode(shallow, 0);
    // A child added by hand below a built node.
    Dirnode* byHand = dirnodeNew(renamed, nullptr, nullptr);
    setNameOfDirnode(textNew("hand"), byHand);
    addToDirnode(byHand, renamed);

    freeDirnode(t.root, 1);
    t.root = createTreeRoot();
    EXPECT_EQ(describe(keep), "keep(a(b))");
    EXPECT_EQ(describe(deep), "copied(c(d))");
    freeDirnode(keep, 1);
    freeDirnode(deep, 1);
}

TEST(Bulk, EachChangeThatLeavesTheBuiltTreeIsFreedRight) {
    // Freeing a built tree releases its blocks at once unless something
    // left it, came in from outside or took a name of its own; each such
    // change alone.  Under the sanitizers a node freed twice or left over
    // shows; here a node kept past the tree's end must stay whole.
    struct Case {
        const char* what;
        Dirnode* (*change)(Dirnode* root);  // a node kept past the free, or null
        const char* before;
    };
    const Case cases[] = {
        {"nothing", [](Dirnode*) -> Dirnode* { return nullptr; }, "/(a(b) c)"},
        {"removed, not released",
         [](Dirnode* r) {
             Dirnode* a = r->subdirs[0];
             removeElementAtDirnode(0, r, 0, 0);
             return a;
         },
         "/(c)"},
        {"dropped by a smaller size",
         [](Dirnode* r) {
             Dirnode* c = r->subdirs[1];
             setSizeOfDirnode(r, 1);
             return c;
         },
         "/(a(b))"},
        {"overwritten by a node of its own",
         [](Dirnode* r) {
             Dirnode* a = r->subdirs[0];
             Dirnode* own = dirnodeNew(r, nullptr, nullptr);
             setNameOfDirnode(textNew("own"), own);
             putElementAtDirnode(own, 0, r);
             return a;
         },
         "/(own c)"},
        {"released with its slot",
         [](Dirnode* r) -> Dirnode* {
             removeElementAtDirnode(0, r, 1, 1);
             return nullptr;
         },
         "/(c)"},
        {"renamed",
         [](Dirnode* r) -> Dirnode* {
             setNameOfDirnode(textNew("renamed"), r->subdirs[1]);
             return nullptr;
         },
         "/(a(b) renamed)"},
        {"a deep copy added",
         [](Dirnode* r) -> Dirnode* {
             addToDirnode(copyDirnode(r->subdirs[0], 1), r->subdirs[1]);
             return nullptr;
         },
         "/(a(b) c(a(b)))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dirnode* root = createTreeRoot();
        for (const char* p : {"/a/b", "/c"}) {
            std::vector<char> copy(p, p + strlen(p) + 1);
            addPathToTree(copy.data(), root);
        }
        Dirnode* kept = c.change(root);
        EXPECT_EQ(describe(root), c.before);
        std::string keptShape = kept != nullptr ? describe(kept) : "";
        freeDirnode(root, 1);
        if (kept == nullptr) continue;
        EXPECT_EQ(describe(kept), keptShape);
        freeDirnode(kept, 1);
    }
}

void checkSlotOperations(Dirnode* d);

TEST(Bulk, SlotArraysFollowTheirSizes) {
    // Random slot operations against a plain vector of the same pointers,
    // on a node of its own and on a built one (arrays from the pool).
    for (bool built : {false, true}) {
        SCOPED_TRACE(built ? "built node" : "own node");
        checkSlotOperations(built ? createTreeRoot() : dirnodeNew(nullptr, nullptr, nullptr));
    }
}

void checkSlotOperations(Dirnode* d) {
    std::mt19937 rng(9);
    std::vector<Dirnode*> nodes;
    for (int i = 0; i < 64; i++) nodes.push_back(dirnodeNew(d, nullptr, nullptr));
    std::vector<Dirnode*> model;
    for (int step = 0; step < 20000; step++) {
        Dirnode* e = nodes[rng() % nodes.size()];
        uint64_t at = model.empty() ? 0 : rng() % (model.size() + 3);
        switch (rng() % 6) {
            case 0:
            case 1:
                addToDirnode(e, d);
                model.push_back(e);
                break;
            case 2:
                insertElementAtDirnode(e, at, d);  // past the end: put there
                if (at >= model.size()) {
                    model.resize(at + 1, nullptr);
                    model[at] = e;
                } else {
                    model.insert(model.begin() + static_cast<long>(at), e);
                }
                break;
            case 3:
                putElementAtDirnode(e, at, d);
                if (at >= model.size()) model.resize(at + 1, nullptr);
                model[at] = e;
                break;
            case 4:
                removeElementAtDirnode(at, d, 0, 0);
                if (at < model.size()) model.erase(model.begin() + static_cast<long>(at));
                break;
            case 5:
                if (rng() % 50 == 0) {
                    uint64_t n = rng() % 40;
                    setSizeOfDirnode(d, n);
                    model.resize(n, nullptr);
                }
                break;
        }
        if (model.size() > 300) {
            setSizeOfDirnode(d, 10);
            model.resize(10);
        }
        ASSERT_EQ(getSizeOfDirnode(d), model.size()) << "step " << step;
        for (uint64_t i = 0; i < model.size(); i++) ASSERT_EQ(elementAtDirnode(i, d), model[i]) << step;
    }
    Dirnode* copy = copyDirnode(d, 0);
    for (int i = 0; i < 100; i++) addToDirnode(nodes[0], copy);
    EXPECT_EQ(getSizeOfDirnode(copy), model.size() + 100);
    freeDirnode(copy, 0);
    setSizeOfDirnode(d, 0);
    for (Dirnode* n : nodes) freeDirnode(n, 1);
    freeDirnode(d, 1);
}

}  // namespace
