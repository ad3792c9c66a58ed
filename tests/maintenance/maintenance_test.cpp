// Treefile maintenance on real directories: adding, making and removing
// directories and links, and keeping the treefile in step.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/support.h"
#include "containers/containers.h"
#include "platform/platform.h"
#include "treefile/treefile.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) { return koxtest::readFile(p); }
void spit(const fs::path& p, const std::string& content) { koxtest::writeFile(p, content); }

// The UTF-8 byte order mark. The removal tests expect it in front of the rewritten treefile even
// when the file had none before, while the adding tests expect the file's start to stay as it was.
const std::string kMark = "\xEF\xBB\xBF";

// Joins entries the way the treefile stores them: every entry, the last included, ends in a line
// feed, and an empty vector gives an empty string.
std::string lines(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& l : v) s += l + "\n";
    return s;
}

using koxtest::Output;

// Each test runs in a private directory holding the treefile; the working
// directory is restored afterwards.
class Maintenance : public testing::Test {
  protected:
    koxtest::TempDir tmp{"-maint"};
    fs::path root, treefile, saved;
    void SetUp() override {
        saved = fs::current_path();
        // Resolves links in the temporary path, because the messages and stored lines are compared
        // as exact strings and removeDir reports the resolved path.
        root = fs::canonical(tmp.path());
        treefile = root / "treedata.kox";
    }
    // Runs before the members are destroyed, so the process has left the temporary directory by
    // the time tmp goes.
    void TearDown() override { fs::current_path(saved); }
    fs::path mkdirs(const std::string& rel) {
        fs::create_directories(root / rel);
        return root / rel;
    }
    // Runs removeDir with `answers` as standard input.
    Output removeWithInput(const fs::path& dir, int recursive, int assumeYes, const std::string& answers) {
        // The answers file lies beside the treefile in root, outside the directories the tests
        // remove.
        const fs::path in = root / "answers";
        spit(in, answers);
        // Reopening replaces stdin for the whole process and starts at the beginning of the new
        // file, so nothing left unread by an earlier call leaks into this one. Empty answers mean
        // end of file at the first read. The old stdin is not put back.
        EXPECT_NE(std::freopen(in.c_str(), "r", stdin), nullptr);
        // A relative dir is passed on as it is and is resolved against the current directory, so
        // tests that use one set that directory first.
        return koxtest::captured([&] { removeDir(dir.c_str(), treefile.c_str(), recursive, assumeYes); });
    }
};

// Builds a list in the given order, duplicates included. The caller releases it with
// freeNameset(n, 1).
Nameset* namesetOf(const std::vector<std::string>& v) {
    Nameset* n = namesetNew();
    for (const std::string& s : v) addToNamesetArray(textNew(s.c_str()), n);
    return n;
}

// Copies the names out, so the result outlives the list. With size 0 the array is not touched,
// which matters because an emptied list has a null array.
std::vector<std::string> entries(const Nameset* n) {
    std::vector<std::string> v;
    for (uint64_t i = 0; i < n->size; ++i) v.emplace_back(n->array[i]);
    return v;
}

// Counts occurrences, overlapping ones too, since the search resumes one character after the last
// hit: "aa" is found twice in "aaa".
size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

// Each case states what must remain, in the original order. For "c:/work" two of the 13 entries
// go, "c:/work" and "c:/work/x/y"; "c:/work2" merely shares the prefix and stays. The bracket and
// star names show that the directory is taken literally: "c:/a*" must not take "c:/ab" along.
TEST(RmDirFromList, TakesOutTheDirectoryAndEverythingBelowItOnly) {
    const std::vector<std::string> list = {"c:/work",   "c:/Work/x", "c:/work2", "c:/work/x/y", "c:/a[1]",
                                           "c:/a[1]/b", "c:/a1",     "c:/a*",    "c:/ab",       "c:/WORK",
                                           "/home/u",   "/home/u/x", "/home/uu"};
    struct Case {
        const char* dir;
        std::vector<std::string> kept;
    };
    // Names are compared byte for byte: work, Work and WORK are three
    // directories on a file system that tells case apart.
    const std::vector<Case> cases = {
        {"c:/work",
         {"c:/Work/x", "c:/work2", "c:/a[1]", "c:/a[1]/b", "c:/a1", "c:/a*", "c:/ab", "c:/WORK", "/home/u",
          "/home/u/x", "/home/uu"}},
        {"c:/Work",
         {"c:/work", "c:/work2", "c:/work/x/y", "c:/a[1]", "c:/a[1]/b", "c:/a1", "c:/a*", "c:/ab", "c:/WORK",
          "/home/u", "/home/u/x", "/home/uu"}},
        {"C:/WORK",
         {"c:/work", "c:/Work/x", "c:/work2", "c:/work/x/y", "c:/a[1]", "c:/a[1]/b", "c:/a1", "c:/a*",
          "c:/ab", "/home/u", "/home/u/x", "/home/uu"}},  // the drive letter is stored lower-case
        {"C:\\WORK\\",
         {"c:/work", "c:/Work/x", "c:/work2", "c:/work/x/y", "c:/a[1]", "c:/a[1]/b", "c:/a1", "c:/a*",
          "c:/ab", "c:/WORK", "/home/u", "/home/u/x", "/home/uu"}},  // "\" is no separator
        {"c:/work/",
         {"c:/Work/x", "c:/work2", "c:/a[1]", "c:/a[1]/b", "c:/a1", "c:/a*", "c:/ab", "c:/WORK", "/home/u",
          "/home/u/x", "/home/uu"}},
        {"c:/wor", list},  // a prefix of a name is not its directory
        {"c:/a[1]",
         {"c:/work", "c:/Work/x", "c:/work2", "c:/work/x/y", "c:/a1", "c:/a*", "c:/ab", "c:/WORK", "/home/u",
          "/home/u/x", "/home/uu"}},
        {"c:/a*",
         {"c:/work", "c:/Work/x", "c:/work2", "c:/work/x/y", "c:/a[1]", "c:/a[1]/b", "c:/a1", "c:/ab",
          "c:/WORK", "/home/u", "/home/u/x", "/home/uu"}},
        {"/home//u",
         {"c:/work", "c:/Work/x", "c:/work2", "c:/work/x/y", "c:/a[1]", "c:/a[1]/b", "c:/a1", "c:/a*",
          "c:/ab", "c:/WORK", "/home/uu"}},
        {"/nowhere", list},
        {"", list},
    };
    // rmDirFromList edits the list in place, so every case starts from a fresh one.
    for (const Case& c : cases) {
        Nameset* n = namesetOf(list);
        rmDirFromList(c.dir, n);
        EXPECT_EQ(entries(n), c.kept) << c.dir;
        freeNameset(n, 1);
    }
    // Removing the last entry must leave a null array with size 0, and freeNameset has to accept a
    // list in that state.
    Nameset* n = namesetOf({"/x", "/x/y"});
    rmDirFromList("/x", n);
    EXPECT_EQ(n->size, 0u);
    EXPECT_EQ(n->array, nullptr);
    freeNameset(n, 1);
}

TEST_F(Maintenance, AddCurrentDirAppendsItAndItsParentsButNeverTheRoot) {
    const fs::path dir = mkdirs("a/b");
    spit(treefile, kMark + "/old\n");
    fs::current_path(dir);
    Output o = koxtest::captured([&] { addCurrentDirToFile(treefile.c_str(), 1); });

    std::vector<std::string> want;
    // Walks from the deepest directory upwards and stops before the root: /t/a/b would give
    // /t/a/b, /t/a and /t, which is also the order in which the lines must be stored.
    for (fs::path p = dir; p != p.root_path(); p = p.parent_path()) want.push_back(p.string());
    EXPECT_EQ(slurp(treefile), kMark + "/old\n" + lines(want)) << "appended, no new mark";
    // Position 0 means that the message for the current directory itself comes first, ahead of
    // those for its parents.
    EXPECT_EQ(o.out.find("Kox: " + dir.string() + " added to file " + treefile.string() + "\n"), 0u) << o.out;
    EXPECT_EQ(count(o.out, " added to file "), want.size());

    // Without parents one line, and a second add gives a second line.
    spit(treefile, "");
    koxtest::captured([&] {
        addCurrentDirToFile(treefile.c_str(), 0);
        addCurrentDirToFile(treefile.c_str(), 0);
    });
    EXPECT_EQ(slurp(treefile), lines({dir.string(), dir.string()}));
    EXPECT_EQ(fs::current_path(), dir);

    // In the root nothing but the root itself.
    fs::current_path("/");
    spit(treefile, "");
    koxtest::captured([&] { addCurrentDirToFile(treefile.c_str(), 1); });
    EXPECT_EQ(slurp(treefile), "/\n");
}

// The treefile holds one path per line, so a name with a break in it would be read back as two
// entries. Both "two\nlines" and its child "below" carry the break in their full path, hence the
// expected parents start at root.
TEST_F(Maintenance, AddCurrentDirNeverStoresALineBreak) {
    const fs::path dir = mkdirs("two\nlines/below");
    spit(treefile, "/old\n");
    fs::current_path(dir);
    Output o = koxtest::captured([&] { addCurrentDirToFile(treefile.c_str(), 1); });
    std::string want = "/old\n";
    for (fs::path p = root; p != p.root_path(); p = p.parent_path()) want += p.string() + "\n";
    EXPECT_EQ(slurp(treefile), want) << "only the ancestors without the break";
    // The message must show the break as a backslash and the letter n, so that the report itself
    // stays on one line.
    EXPECT_NE(
        o.err.find("Leaving out " + root.string() + "/two\\nlines/below: its name contains a line break."),
        std::string::npos)
        << o.err;
}

TEST_F(Maintenance, AddCurrentDirReportsAFileThatCannotBeOpened) {
    fs::current_path(root);
    // Opening a directory for writing fails even for the superuser, which a file without write
    // permission would not guarantee.
    fs::create_directory(treefile);  // a directory in place of the file
    Output o = koxtest::captured([&] { addCurrentDirToFile(treefile.c_str(), 0); });
    EXPECT_NE(o.err.find("Unable to write file " + treefile.string()), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("added"), std::string::npos);
}

// A disk that fills up midway through the lines, met by every user: the
// treefile is cut back to what it held, and the failure is reported.
TEST_F(Maintenance, AddCurrentDirOnAFullDiskLeavesTheTreefileAsItWas) {
    const fs::path dir = mkdirs("a/b");
    const std::string old = kMark + "/old\n";
    spit(treefile, old);
    fs::current_path(dir);
    const fs::path errors = root / "stderr";
    const int rc = koxtest::runInChild(
        [] { kox_injectWriteFailure(ENOSPC, 10); },
        [&] {
            // Both streams are redirected before the call so that the messages can be read from a
            // file afterwards. The value 99 differs from the expected 1, so a failed redirection
            // cannot pass for a reported write failure.
            if (!std::freopen(errors.c_str(), "w", stderr) || !std::freopen("/dev/null", "w", stdout))
                return 99;
            addCurrentDirToFile(treefile.c_str(), 1);
            return kox_failureNoted();
        });
    EXPECT_EQ(rc, 1);
    // Comparing the whole content also rules out a partly written line at the end.
    EXPECT_EQ(slurp(treefile), old);
    const std::string err = slurp(errors);
    EXPECT_NE(err.find("Unable to write file " + treefile.string() + ": No space left on device"),
              std::string::npos)
        << err;
}

TEST_F(Maintenance, MakeDirCreatesOneLevelAndAddsItsFullPath) {
    fs::current_path(root);
    // The trailing slashes must not reach the stored line. No treefile exists yet, so this call
    // also creates it, without a mark.
    Output o = koxtest::captured([&] { makeDir("made//", treefile.c_str()); });
    EXPECT_TRUE(fs::is_directory(root / "made"));
    EXPECT_EQ(slurp(treefile), lines({(root / "made").string()}));
    EXPECT_EQ(fs::current_path(), root) << o.out;

    // The parent "missing" does not exist and must not be made on the way, as creation covers a
    // single level.
    o = koxtest::captured([&] { makeDir("missing/child", treefile.c_str()); });
    EXPECT_NE(o.err.find("Unable to create directory missing/child: "), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(root / "missing"));
    EXPECT_EQ(slurp(treefile), lines({(root / "made").string()})) << "a failed creation adds nothing";
}

TEST_F(Maintenance, RemoveEmptyDirectoryDropsItAndItsSubtreeFromTheTreefile) {
    const fs::path gone = mkdirs("work");
    mkdirs("work2");
    const std::string r = root.string();
    // Just work and work2 exist on disk; the other entries below root show that lines are dropped
    // by their text, whether or not a directory is there.
    spit(treefile, lines({r, r + "/work", r + "/WORK/x", r + "/work/x/y", r + "/work2"}));
    fs::current_path(root);

    // The argument is relative while the treefile holds full paths, so the name has to be made
    // absolute before the lines are compared.
    Output o = removeWithInput("work", 0, 0, "");
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_EQ(o.out, "Kox: Removed directory " + gone.string() + "\n");
    // WORK is another directory: its line stays.
    EXPECT_EQ(slurp(treefile), kMark + lines({r, r + "/WORK/x", r + "/work2"}));
    EXPECT_EQ(fs::current_path(), root);
}

// The directory is named through the link via, yet the treefile may list it under either path. For
// via/sub, the lines of real/sub and of via/sub both go, with those below them, whereas via/other
// stays because it is outside sub.
TEST_F(Maintenance, RemovalThroughALinkedParentDropsBothFormsOfThePath) {
    const fs::path real = mkdirs("real/sub/deeper");
    ASSERT_EQ(kox_symlink((root / "real").c_str(), (root / "via").c_str()), 0);
    const std::string r = (root / "real").string(), v = (root / "via").string();
    spit(treefile, lines({r, r + "/sub", r + "/sub/deeper", v + "/sub", v + "/sub/deeper", v + "/other"}));
    Output o = removeWithInput(root / "via/sub", 1, 1, "");
    EXPECT_FALSE(fs::exists(root / "real/sub"));
    EXPECT_EQ(o.out, "Kox: Removed directory " + r + "/sub\n") << o.err;
    EXPECT_EQ(slurp(treefile), kMark + lines({r, v + "/other"}));
    EXPECT_TRUE(fs::is_symlink(root / "via"));
}

TEST_F(Maintenance, RemoveWithoutRecursionLeavesANonEmptyDirectoryAndTheTreefile) {
    const fs::path dir = mkdirs("full/sub");
    const std::string before = lines({(root / "full").string(), dir.string()});
    spit(treefile, before);
    // The "y" is there to show that it makes no difference: without recursion a directory with
    // content stays.
    Output o = removeWithInput(root / "full", 0, 0, "y\n");
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_NE(o.err.find("Unable to remove directory " + (root / "full").string() + ": "), std::string::npos)
        << o.err;
    EXPECT_EQ(o.out.find("Recursively"), std::string::npos) << "no question without recursion";
    // A failed removal does not rewrite the treefile at all, so not even a mark is added.
    EXPECT_EQ(slurp(treefile), before);
}

TEST_F(Maintenance, RemoveTreeDeletesEverythingBelowButNeverFollowsLinks) {
    const fs::path outside = mkdirs("outside/keep");
    spit(outside / "precious", "x");
    const fs::path tree = mkdirs("tree/a/b/c");
    mkdirs("tree/empty");
    spit(root / "tree/file", "x");
    spit(root / "tree/a/b/deep", "x");
    // Three links sit inside the tree: to a directory, to a file and to nothing. All must go as
    // links, leaving the file "precious" behind the first two in place.
    ASSERT_EQ(kox_symlink((root / "outside").c_str(), (root / "tree/a/linkdir").c_str()), 0);
    ASSERT_EQ(kox_symlink((outside / "precious").c_str(), (root / "tree/linkfile").c_str()), 0);
    ASSERT_EQ(kox_symlink("/nonexistent", (root / "tree/dangling").c_str()), 0);
    // Deeper than a stored path can be.
    fs::path deep = root / "tree/deep";
    // Thirty names of 50 letters with their slashes make 1530 bytes, beyond KOX_MAXPATH but below
    // the system's path limit, so create_directories can still build the tree in one call.
    for (int i = 0; i < 30; ++i) deep /= std::string(50, 'd');
    fs::create_directories(deep);
    spit(deep / "bottom", "x");
    const std::string t = (root / "tree").string();
    spit(treefile, lines({t, t + "/a", t + "/a/linkdir", (root / "outside").string()}));

    // The working directory is a place that the tree links to, so following linkdir would also
    // pull it from under the process.
    fs::current_path(root / "outside");
    Output o = removeWithInput(root / "tree", 1, 1, "");
    EXPECT_FALSE(fs::exists(root / "tree")) << o.err;
    EXPECT_EQ(o.out, "Kox: Removed directory " + t + "\n") << "-y asks nothing";
    EXPECT_TRUE(fs::exists(outside / "precious"));
    EXPECT_EQ(slurp(treefile), kMark + lines({(root / "outside").string()}));
    EXPECT_EQ(fs::current_path(), root / "outside");
}

// Descriptors this process holds open.
size_t openDescriptors() {
    // The count includes the descriptor the iterator itself uses. That is the same in each call,
    // so two results can be compared.
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST_F(Maintenance, ATreeDeeperThanAnyPathGoesWholeAndLeavesNoDescriptorOpen) {
    mkdirs("tree");
    fs::current_path(root / "tree");
    // 2100 levels of two bytes make 4200, so the tree has to be built by stepping into each new
    // directory; no single path could name the bottom. Files are left at levels 0, 500, 1000, 1500
    // and 2000, so removal meets content at several depths.
    for (int i = 0; i < 2100; ++i) {  // "/d" each: past the 4096 of PATH_MAX
        fs::create_directory("d");
        fs::current_path("d");
        if (i % 500 == 0) spit("f", "x");
    }
    fs::current_path(root);
    spit(treefile, lines({(root / "tree").string(), (root / "keep").string()}));
    const size_t before = openDescriptors();
    Output o = removeWithInput(root / "tree", 1, 1, "");
    // The error text is cut to 400 characters because a message could carry a path thousands of
    // bytes long.
    EXPECT_FALSE(fs::exists(root / "tree")) << o.err.substr(0, 400);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "Kox: Removed directory " + (root / "tree").string() + "\n");
    EXPECT_EQ(slurp(treefile), kMark + lines({(root / "keep").string()}));
    EXPECT_EQ(fs::current_path(), root);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(Maintenance, RecursiveRemovalAsksUntilItGetsAnAnswer) {
    struct Case {
        std::string input;
        bool removed;
        size_t questions;
    };
    // An empty line or an unknown word repeats the question, and end of input counts as no.
    // "\n\nx\ny\n" therefore asks four times, "x\n" twice because the input ends after it, and
    // "\nn\ny\n" also twice because the n settles it before the y is read.
    const std::vector<Case> cases = {
        {"y\n", true, 1},        {"Y\n", true, 1},  {"yes\n", true, 1},     {"Yes", true, 1},
        {"n\n", false, 1},       {"N\n", false, 1}, {"no\n", false, 1},     {"", false, 1},
        {"\n\nx\ny\n", true, 4}, {"x\n", false, 2}, {"\nn\ny\n", false, 2},
    };
    for (const Case& c : cases) {
        const fs::path dir = mkdirs("tree/sub");
        spit(dir / "f", "x");
        spit(treefile, lines({(root / "tree").string()}));
        Output o = removeWithInput(root / "tree", 1, 0, c.input);
        const std::string question =
            "Kox: Recursively remove " + (root / "tree").string() + "? Are you sure? y/n :";
        EXPECT_EQ(count(o.out, question), c.questions) << c.input << o.out;
        EXPECT_EQ(fs::exists(root / "tree"), !c.removed) << c.input;
        // The tree is the sole entry, so after a removal nothing but the mark is left; a refusal
        // leaves the file untouched.
        EXPECT_EQ(slurp(treefile), c.removed ? kMark : lines({(root / "tree").string()})) << c.input;
        if (!c.removed) {
            EXPECT_EQ(o.err, "") << "a refusal prints nothing";
            // Refused cases in the table ask once or twice, and this expression covers just those
            // counts; a refused case with three questions would need another form.
            EXPECT_EQ(o.out, std::string(c.questions == 1 ? question : question + question));
        }
        // Clears what a refusal left behind, so that the next case builds its tree from nothing.
        fs::remove_all(root / "tree");
    }
}

TEST_F(Maintenance, RemovingALinkToADirectoryRemovesTheLinkOnly) {
    const fs::path target = mkdirs("target/inner");
    spit(target / "data", "keep");
    const fs::path place = mkdirs("place");
    const fs::path link = place / "junction";
    ASSERT_EQ(kox_symlink((root / "target").c_str(), link.c_str()), 0);
    const std::string l = link.string();
    spit(treefile, lines({l, l + "/inner", (root / "target").string(), (root / "target/inner").string()}));

    fs::current_path(root);
    // With a trailing slash the system would resolve the link to its target, so the slash must be
    // dropped before the path is examined.
    Output o = removeWithInput("place/junction/", 1, 1, "");
    // symlink_status looks at the link itself; a plain exists would follow it and answer for the
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(slurp(target / "data"), "keep");
    EXPECT_EQ(o.out, "Kox: Removed symbolic link " + l + "\n") << o.err;
    // Unlike removal through a linked parent, the lines of the target stay, because the target
    // directory still exists. Only the link's own path and those below it go.
    EXPECT_EQ(slurp(treefile), kMark + lines({(root / "target").string(), (root / "target/inner").string()}));
    EXPECT_EQ(fs::current_path(), root);

    // A link named without any directory.
    fs::current_path(place);
    ASSERT_EQ(kox_symlink((root / "target").c_str(), "rel"), 0);
    // Neither recursion nor consent is given, and the exact output shows that no question is asked
    // for a link.
    o = removeWithInput("rel", 0, 0, "");
    EXPECT_EQ(o.out, "Kox: Removed symbolic link " + (place / "rel").string() + "\n") << o.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(place / "rel")));
}

TEST_F(Maintenance, LinksToFilesAndBrokenLinksAreReportedAndLeftAlone) {
    spit(root / "file", "x");
    ASSERT_EQ(kox_symlink((root / "file").c_str(), (root / "tofile").c_str()), 0);
    ASSERT_EQ(kox_symlink((root / "nothing").c_str(), (root / "broken").c_str()), 0);
    const std::string before = lines({(root / "tofile").string(), (root / "broken").string()});
    spit(treefile, before);

    Output o = removeWithInput(root / "tofile", 1, 1, "");
    EXPECT_EQ(o.out, "Kox: " + (root / "tofile").string() + " is a symbolic link to a file.\n");
    EXPECT_TRUE(fs::exists(fs::symlink_status(root / "tofile")));

    // A broken link is reported on standard error, while the link to a file and the plain file
    // give a notice on standard output.
    o = removeWithInput(root / "broken", 0, 0, "");
    EXPECT_NE(o.err.find((root / "broken").string() + ": No such file or directory\n"), std::string::npos)
        << o.err;
    EXPECT_TRUE(fs::exists(fs::symlink_status(root / "broken")));

    o = removeWithInput(root / "file", 1, 1, "");
    EXPECT_EQ(o.out, "Kox: " + (root / "file").string() + " is not a directory.\n");
    EXPECT_TRUE(fs::exists(root / "file"));
    // One comparison at the end covers all three attempts: none of them may have rewritten the
    // treefile.
    EXPECT_EQ(slurp(treefile), before);
}

TEST_F(Maintenance, RemoveDirFromFileRewritesUtf16AsUtf8WithMark) {
    // "/a", "/a/b", "/c" in UTF-16LE with CR LF line ends.
    std::string utf16 = "\xFF\xFE";
    for (const char* line : {"/a", "/a/b", "/c"}) {
        // Writes the low byte first and a zero after it, which is enough for these ASCII paths:
        // "/a" becomes 2F 00 61 00.
        for (const char* p = line; *p; ++p) utf16 += std::string{*p, '\0'};
        // The length is given because the literal contains zero bytes, and without it the string
        // would end after the carriage return.
        utf16 += std::string("\r\0\n\0", 4);
    }
    spit(treefile, utf16);
    long removed = 0;
    koxtest::captured([&] { removed = removeDirFromFile(treefile.c_str(), "/a"); });
    EXPECT_EQ(slurp(treefile), kMark + "/c\n");
    // The result counts the dropped lines, here "/a" and "/a/b".
    EXPECT_EQ(removed, 2);

    // A missing file is reported and not created.
    fs::remove(treefile);
    Output o = koxtest::captured([&] { removed = removeDirFromFile(treefile.c_str(), "/a"); });
    EXPECT_NE(o.err.find("Unable to read file " + treefile.string()), std::string::npos);
    EXPECT_FALSE(fs::exists(treefile));
    // The value -1 keeps an unreadable file apart from one in which no line matched.
    EXPECT_EQ(removed, -1);
}
