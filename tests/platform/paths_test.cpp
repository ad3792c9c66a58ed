// Stored form of paths, the list splitters and the bounded copies.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "platform/platform.h"

namespace {

// Returns what kox_fixpath leaves in a buffer of the stated capacity. The vector holds the whole
// input even when size is smaller, so the memcpy fits and the cutting is left to kox_fixpath.
std::string fixed(const std::string& in, size_t size = KOX_MAXPATH) {
    std::vector<char> buf(size > in.size() + 1 ? size : in.size() + 1);
    memcpy(buf.data(), in.c_str(), in.size() + 1);
    kox_fixpath(buf.data(), size);
    return buf.data();
}

std::vector<std::string> names(const Nameset* n) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < n->size; i++) out.emplace_back(n->array[i]);
    return out;
}

TEST(FixPath, StoredFormTable) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Letter case changes only in a drive letter. Runs of slashes shrink to one, except that two
    // may stay at the start or after a drive, as in ///a giving //a. A "." component goes unless
    // it leads the path, and ".." is never resolved.
    const Case cases[] = {
        {"C:/Users/Ann/", "c:/Users/Ann"},
        {"C:/", "c:/"},
        {"c:", "c:/"},
        {"c:foo", "c:/foo"},
        {"//server/share/dir/", "//server/share/dir"},
        {"///a", "//a"},
        {"//", "//"},
        {"/", "/"},
        {"", "/"},
        {"a//b/./c/", "a/b/c"},
        {"./a/b", "./a/b"},
        {"./", "./"},
        {".", "."},
        {"C:.", "C:."},  // drive-relative "." keeps even its letter case
        {"..", ".."},
        {"../x/..", "../x/.."},
        {"c:/a/../b", "c:/a/../b"},
        {"/.hidden/x", "/.hidden/x"},
        {"/a/.", "/a"},
        {"/./a", "/a"},
        {"c://x", "c://x"},
        {"1:/x", "1:/x"},  // only a letter makes a drive
        {"ab:/x", "ab:/x"},
        {"/home/ann/My Dir", "/home/ann/My Dir"},
        // A backslash is part of a name on Linux, never a separator.
        {"/data/a\\b", "/data/a\\b"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"C:\\Users", "c:/\\Users"},
        {"/caf\xc3\xa9//\xe4\xb8\xad/", "/caf\xc3\xa9/\xe4\xb8\xad"},
    };
    for (const Case& c : cases) EXPECT_EQ(fixed(c.in), c.out) << "input: " << c.in;
}

TEST(FixPath, NullAndZeroSizeLeaveEverythingAlone) {
    kox_fixpath(nullptr, KOX_MAXPATH);
    char buf[] = "a//b";
    // With capacity 0 there is no room even for a terminator, so the double slash that would
    // otherwise shrink must survive.
    kox_fixpath(buf, 0);
    EXPECT_STREQ(buf, "a//b");
}

TEST(FixPath, NeverLongerThanCapacity) {
    // c: + 1025 bytes of name = 1027 bytes; the drive gains a slash.
    std::string in = "c:" + std::string(1025, 'n');
    // Adding the slash would make 1028 bytes, so the last n is dropped and the length stays 1027.
    std::string out = fixed(in);
    EXPECT_EQ(out.size(), 1027u);
    EXPECT_EQ(out.substr(0, 3), "c:/");

    // A small buffer: cut at size - 1, and never a dangling slash that a
    // second pass would remove.
    for (size_t size = 1; size < 12; size++) {
        // The input has 12 bytes, so each size here cuts it. Size 1 leaves room for just the
        // terminator, and the result must stay empty although an empty path otherwise becomes "/".
        std::string once = fixed("/abc/def/ghi", size);
        EXPECT_LE(once.size(), size - 1) << size;
        EXPECT_EQ(fixed(once, size), once) << size;
    }
    // Size 6 leaves the five bytes "/abc/", whose end slash then goes; size 7 leaves six, which
    // end in a name byte and stay.
    EXPECT_EQ(fixed("/abc/def", 6), "/abc");
    EXPECT_EQ(fixed("/abc/def", 7), "/abc/d");
}

TEST(FixPath, IdempotentOnRandomPaths) {
    // Paths built from the pieces that the rules treat specially.
    const char* pieces[] = {"/", "//", ".", "..", "a", "B", "c:", "X:", "\\", ".x", "./", "\xc3\xa9", ":"};
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    // At most nine pieces of at most two bytes make 18 bytes, so no path here reaches the
    // capacity; zero pieces test the empty path.
    std::uniform_int_distribution<int> count(0, 9);
    for (int i = 0; i < 20000; i++) {
        std::string in;
        for (int k = count(rng); k > 0; k--) in += pieces[pick(rng)];
        std::string once = fixed(in);
        ASSERT_EQ(fixed(once), once) << "input: " << in;
        bool drive = once.size() >= 2 && isalpha(static_cast<unsigned char>(once[0])) && once[1] == ':';
        // The slash rules apply after the drive, where a search from index 1 accepts "//a" but
        // catches "///a". The rest is not empty, as "" becomes "/" and "c:" becomes "c:/", so
        // back() below is valid.
        std::string rest = drive ? once.substr(2) : once;
        if (rest == ".") continue;  // "." and "X:." are kept as given
        // Two slashes only where the path starts; a trailing one only in a root.
        ASSERT_EQ(rest.find("//", 1), std::string::npos) << "input: " << in << " -> " << once;
        if (rest != "/" && rest != "//" && rest != "./") {
            ASSERT_NE(rest.back(), '/') << "input: " << in << " -> " << once;
        }
        ASSERT_EQ(rest.find("/./"), std::string::npos) << "input: " << in << " -> " << once;
    }
}

TEST(ServerAndShare, Table) {
    struct Case {
        const char* path;
        int server;
        int share;
    };
    // A match needs exactly two leading slashes and no trailing one: one name after them is a
    // server, two are a share root, and anything deeper is neither.
    const Case cases[] = {
        {"//server", 1, 0},
        {"//server/", 0, 0},
        {"//", 0, 0},
        {"/", 0, 0},
        {"//server/share", 0, 1},
        {"//server/share/", 0, 0},
        {"//server/share/dir", 0, 0},
        {"///share", 0, 0},
        {"/server/share", 0, 0},
        {"\\\\server\\share", 0, 0},  // backslashes are name characters
        {"//ser\\ver", 1, 0},
        {"//server/sh\\are", 0, 1},
        {"", 0, 0},
        {nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isServerName(c.path), c.server) << (c.path ? c.path : "(null)");
        EXPECT_EQ(isShareRoot(c.path), c.share) << (c.path ? c.path : "(null)");
    }
}

TEST(SplitLists, PathsAreNormalisedAndEmptyOrOverlongFieldsSkipped) {
    Nameset* list = namesetNew();
    // 1025 bytes is the longest field kept. The longer one is dropped whole; had it been cut, a
    // run of q would show up in the list.
    std::string longest(1025, 'p');
    std::string tooLong(1026, 'q');
    std::string value = ";/home/ann//src/;;c:x;" + tooLong + ";" + longest + ";./a;";
    splitPathList(list, value.c_str());
    EXPECT_EQ(names(list), (std::vector<std::string>{"/home/ann/src", "c:/x", longest, "./a"}));
    freeNameset(list, 1);

    list = namesetNew();
    splitPathList(list, ";;");
    splitPathList(list, "");
    EXPECT_EQ(list->size, 0u);
    freeNameset(list, 1);
}

TEST(SplitLists, FiltersBecomeContainsPatterns) {
    // The three calls append to one list, and the lone separators must not add "**". A trailing
    // slash stays inside the stars, unlike in a path list, while a double slash still shrinks.
    Nameset* list = namesetNew();
    splitFilterList(list, "a;b");
    splitFilterList(list, ";;");
    splitFilterList(list, "node_modules/;x//y");
    EXPECT_EQ(names(list), (std::vector<std::string>{"*a*", "*b*", "*node_modules/*", "*x/y*"}));
    freeNameset(list, 1);

    // The longest field that is kept still fits with both stars.
    list = namesetNew();
    std::string field(1025, 'f');
    splitFilterList(list, field.c_str());
    ASSERT_EQ(list->size, 1u);
    EXPECT_EQ(std::string(list->array[0]), "*" + field + "*");
    freeNameset(list, 1);
}

TEST(BoundedCopies, StayTerminatedWithinCapacity) {
    char buf[8];
    memset(buf, 'z', sizeof buf);
    EXPECT_STREQ(kox_strncpy(buf, "abcdefghij", sizeof buf), "abcdefg");
    EXPECT_STREQ(kox_strncat(buf, "xyz", sizeof buf), "abcdefg");
    kox_strncpy(buf, "ab", sizeof buf);
    // The size is the capacity of the whole destination, not the room left as with strncat: 2
    // bytes present, 5 appended and the terminator fill all 8.
    EXPECT_STREQ(kox_strncat(buf, "cdefghij", sizeof buf), "abcdefg");
    kox_strncpy(buf, "ab", sizeof buf);
    EXPECT_STREQ(kox_strncat(buf, "cd", sizeof buf), "abcd");
    EXPECT_STREQ(kox_strncpy(buf, nullptr, sizeof buf), "");

    char one[1] = {'x'};
    kox_strncpy(one, "abc", 1);
    EXPECT_EQ(one[0], '\0');
    char untouched[2] = {'q', 'r'};
    kox_strncpy(untouched, "abc", 0);
    kox_strncat(untouched, "abc", 0);
    EXPECT_EQ(untouched[0], 'q');

    // An unterminated destination is terminated at its last byte.
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_STREQ(kox_strncat(full, "e", sizeof full), "abc");
}

TEST(DropPrefix, OnlyWhenLongEnough) {
    char a[] = "c:/work/src";
    dropPrefix(a, 8);
    EXPECT_STREQ(a, "src");
    char b[] = "abc";
    dropPrefix(b, 3);
    EXPECT_STREQ(b, "");
    char c[] = "abc";
    // Dropping 4 of 3 bytes would step past the terminator, so the text stays whole, while
    // dropping exactly 3 above leaves it empty.
    dropPrefix(c, 4);
    EXPECT_STREQ(c, "abc");
}

TEST(Drives, LinuxHasNoneToChange) {
    int hasDrive = 0;
    char driveText[3] = "";
    int cur = getCurrentDrive();
    setCurrentDrive(7);
    EXPECT_EQ(getCurrentDrive(), cur);
    // The "d:" does not count as a drive here, although kox_fixpath rewrites such a prefix: the
    // current drive comes back and both outputs keep their starting values.
    EXPECT_EQ(changeDrive("d:/data", &hasDrive, driveText), cur);
    EXPECT_EQ(changeDrive("x", &hasDrive, driveText), cur);
    EXPECT_EQ(hasDrive, 0);
    EXPECT_STREQ(driveText, "");
}

}  // namespace
