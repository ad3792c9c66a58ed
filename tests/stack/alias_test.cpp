// Aliases on real files: the line format, the lookup that ends every search,
// the sorted listing and the appending of a new alias.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/support.h"
#include "containers/containers.h"
#include "platform/platform.h"
#include "stack/stack.h"
#include "treefile/treefile.h"

namespace {

using koxtest::readFile;
using koxtest::removeTempDir;
using koxtest::writeFile;

std::string tempDir() { return koxtest::tempDir("alias"); }

// Copies the names into strings, so a failed comparison prints them and the result doesn't depend
// on the list being kept alive.
std::vector<std::string> entries(const Nameset* n) {
    std::vector<std::string> v;
    for (uint64_t i = 0; i < n->size; i++) v.emplace_back(n->array[i]);
    return v;
}

// Each line tries one rule: leading and repeated spaces, a CR LF line end, a name differing only
// in case, names without a directory, a tab inside a name and blank lines. Only five of the lines
// are usable aliases.
const std::string kAliases =
    "  proj   c:/my projects/p1\n"
    "proj /x/second\r\n"
    "Proj /upper\n"
    "lonely\n"
    "name    \n"
    "tab\tname /t ab \n"
    "\n"
    "   \n"
    "work /w\n";

// dir must stay declared before file, because members are initialised in that order and file is
// built from dir. The alias file itself does not exist until a test writes it.
struct AliasFixture : ::testing::Test {
    std::string dir = tempDir();
    std::string file = dir + "/alias.kox";
    Nameset* perfect = namesetNew();
    Nameset* wild = namesetNew();
    ~AliasFixture() override {
        freeNameset(perfect, 1);
        freeNameset(wild, 1);
        removeTempDir(dir);
    }
    void lookup(const char* pattern, int wildOnly = 0) {
        lookupAlias(pattern, file.c_str(), perfect, wild, wildOnly);
    }
    // Lookups add to whatever the lists already hold, so a test that looks up several patterns
    // must start each one with fresh lists.
    void reset() {
        freeNameset(perfect, 1);
        freeNameset(wild, 1);
        perfect = namesetNew();
        wild = namesetNew();
    }
};

TEST_F(AliasFixture, LookupFollowsTheLineFormat) {
    writeFile(file, kAliases);
    struct Case {
        const char* pattern;
        std::vector<std::string> found;
    };
    // One leading slash in the pattern is ignored, so "/proj" finds what "proj" finds, while "/"
    // alone is as empty as "" and finds nothing.
    const Case cases[] = {
        {"proj", {"c:/my projects/p1", "/x/second"}},  // every line counts
        {"/proj", {"c:/my projects/p1", "/x/second"}},
        {"Proj", {"/upper"}},  // names are case-sensitive
        {"PROJ", {}},
        {"lonely", {}},             // a name without a directory
        {"name", {}},               // a name followed by spaces only
        {"tab\tname", {"/t ab "}},  // tabs belong to the name; trailing spaces to the directory
        {"tab", {}},
        {"", {}},
        {"/", {}},
    };
    for (const Case& c : cases) {
        reset();
        lookup(c.pattern);
        EXPECT_EQ(entries(perfect), c.found) << c.pattern;
        EXPECT_EQ(wild->size, 0u) << c.pattern;
    }
}

TEST_F(AliasFixture, WildMatchOnlySendsAliasesToTheWildList) {
    writeFile(file, kAliases);
    // With the last argument 1 the same two matches arrive in the same order, but in wild, and
    // perfect must stay empty.
    lookup("proj", 1);
    EXPECT_EQ(perfect->size, 0u);
    EXPECT_EQ(entries(wild), (std::vector<std::string>{"c:/my projects/p1", "/x/second"}));
}

// The same bytes only: on a case-sensitive disk /Work/Src is another directory.
TEST_F(AliasFixture, DirectoryAlreadyFoundIsNotAddedAgain) {
    writeFile(file, "w /Work/Src\nw /other\nw /work/src\n");
    // With /work/src already in the list, the third line of the file adds nothing. The other two
    // follow the existing entry in file order, and /Work/Src counts as new because its case
    // differs.
    addToNamesetArray(textNew("/work/src"), perfect);
    lookup("w");
    EXPECT_EQ(entries(perfect), (std::vector<std::string>{"/work/src", "/Work/Src", "/other"}));
    // The same holds for the wild list that -w fills.
    reset();
    addToNamesetArray(textNew("/other"), wild);
    lookup("w", 1);
    EXPECT_EQ(entries(wild), (std::vector<std::string>{"/other", "/Work/Src", "/work/src"}));
}

TEST_F(AliasFixture, Utf16FileIsRejectedUtf8MarkAccepted) {
    for (const std::string& bom : {std::string("\xFF\xFE", 2), std::string("\xFE\xFF", 2)}) {
        // The length 10 is needed because the text contains NUL bytes; without it the string would
        // end after "p". lookup and listAliases each report the file, hence the message twice.
        writeFile(file, bom + std::string("p\0 \0/\0x\0\n\0", 10));
        koxtest::captureStderr();
        lookup("p");
        listAliases(file.c_str());
        EXPECT_EQ(koxtest::capturedStderr(),
                  "Kox: error: Alias file in UTF-16 format is not supported.\n"
                  "Kox: error: Alias file in UTF-16 format is not supported.\n");
        EXPECT_EQ(perfect->size, 0u);
    }
    // The three mark bytes must not become part of the first name, or a lookup of "p" would find
    // nothing.
    writeFile(file, "\xEF\xBB\xBFp /x\n");
    lookup("p");
    EXPECT_EQ(entries(perfect), std::vector<std::string>{"/x"});
}

TEST_F(AliasFixture, MissingFileIsSilent) {
    koxtest::captureStderr();
    koxtest::captureStdout();
    lookup("proj");
    listAliases(file.c_str());
    EXPECT_EQ(koxtest::capturedStdout(), "");
    EXPECT_EQ(koxtest::capturedStderr(), "");
    EXPECT_EQ(perfect->size, 0u);
}

TEST_F(AliasFixture, LongNamesUseTheirFirst255Characters) {
    const std::string name(300, 'n');
    writeFile(file, name + " /long\n");
    // The name in the file is cut to 255 characters but the pattern is not: the first 255 letters
    // match, the full 300 don't.
    lookup(name.substr(0, 255).c_str());
    EXPECT_EQ(entries(perfect), std::vector<std::string>{"/long"});
    reset();
    lookup(name.c_str());
    EXPECT_EQ(perfect->size, 0u);
    // Characters, not bytes: a name of two-byte letters is never cut inside one.
    std::string umlauts;
    // 300 letters of two bytes make 600 bytes, and the 255 kept are 510 bytes. A cut at 255 bytes
    // would instead fall inside the 128th letter.
    for (int i = 0; i < 300; i++) umlauts += "\xC3\xA4";
    writeFile(file, umlauts + " /u\n");
    koxtest::captureStdout();
    listAliases(file.c_str());
    EXPECT_EQ(koxtest::capturedStdout(), umlauts.substr(0, 510) + "\t/u\n");
}

// Sorting goes by bytes, so "Proj" comes before "proj". The two "proj" lines keep their file
// order: by directory, "/x/second" would come first, since '/' sorts before 'c'.
TEST_F(AliasFixture, ListingIsSortedAndShowsOnlyAliases) {
    writeFile(file, kAliases);
    koxtest::captureStdout();
    listAliases(file.c_str());
    EXPECT_EQ(koxtest::capturedStdout(),
              "Proj\t/upper\n"
              "proj\tc:/my projects/p1\n"
              "proj\t/x/second\n"
              "tab\tname\t/t ab \n"
              "work\t/w\n");
}

TEST_F(AliasFixture, AddAliasAppendsTheWorkingDirectory) {
    // The working directory belongs to the whole process, so it is saved here and restored at the
    // end, before the fixture removes the directory the test moved into.
    char start[KOX_MAXPATH];
    ASSERT_NE(kox_getcwd(start, sizeof start), nullptr);
    const std::string here = dir + "/my dir";
    ASSERT_EQ(kox_mkdir(here.c_str(), 0), 0);
    ASSERT_EQ(kox_chdir(here.c_str(), 0), 0);
    char cwd[KOX_MAXPATH];
    // The expected text comes from the same normalised form of the working directory, not from
    // here, which may differ from it, for instance through a symbolic link.
    ASSERT_NE(getCwdNormalised(cwd, sizeof cwd), nullptr);

    // A last line without its line end is ended first, not run into.
    writeFile(file, "old /o");
    koxtest::captureStdout();
    EXPECT_EQ(addAlias("work", file.c_str()), 0);
    const std::string out = koxtest::capturedStdout();
    EXPECT_EQ(out, "Kox: " + std::string(cwd) + " added to aliasfile " + file + "\n");
    EXPECT_EQ(readFile(file), "old /o\nwork " + std::string(cwd) + "\n");
    // Reading the new line back shows that the space in "my dir" is harmless: only the first space
    // after the name separates.
    lookup("work");
    EXPECT_EQ(entries(perfect), std::vector<std::string>{cwd});

    // Names that the format could not read back are refused, the file kept.
    const std::string before = readFile(file);
    // "my work" would read back as the name "my", and the line feed would split the entry into two
    // lines. With an empty name the leading space would be skipped and the start of the directory
    // taken for the name.
    for (const char* bad : {"my work", "", "a\nb"}) {
        koxtest::captureStderr();
        EXPECT_EQ(addAlias(bad, file.c_str()), 1) << bad;
        EXPECT_NE(koxtest::capturedStderr(), "") << bad;
        EXPECT_EQ(readFile(file), before);
    }
    ASSERT_EQ(kox_chdir(start, 0), 0);
}

TEST_F(AliasFixture, AddAliasLeavesAUtf16FileAlone) {
    const std::string utf16("\xFF\xFEp\0 \0/\0\n\0", 10);
    writeFile(file, utf16);
    koxtest::captureStderr();
    // Appending single-byte text would corrupt a UTF-16 file, so the call must fail before it
    // changes a byte.
    EXPECT_EQ(addAlias("work", file.c_str()), 1);
    EXPECT_EQ(koxtest::capturedStderr(), "Kox: error: Alias file in UTF-16 format is not supported.\n");
    EXPECT_EQ(readFile(file), utf16);
}

}  // namespace
