// The directory stack on real files: the ring moves, the file format and the
// handling of damaged or oversized stack files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/support.h"
#include "containers/containers.h"
#include "platform/platform.h"
#include "stack/stack.h"
#include "treefile/treefile.h"

namespace {

using koxtest::fileSizeLimit;
using koxtest::listNames;
using koxtest::readFile;
using koxtest::removeTempDir;
using koxtest::runInChild;
using koxtest::writeFile;

std::string tempDir() { return koxtest::tempDir("stack"); }

// Lists the entries in slot order, which is not their age: once the ring has wrapped, the oldest
// entry is the one after lastadded.
std::vector<std::string> slots(const KoxStack* s) {
    std::vector<std::string> v;
    for (uint64_t i = 0; i < s->size; i++) v.emplace_back(s->dir[i]);
    return v;
}

struct StackFixture : ::testing::Test {
    std::string dir = tempDir();
    std::string file = dir + "/stack.kox";
    KoxStack* stack = KoxStackNew(10);
    ~StackFixture() override {
        freeKoxStack(stack, 1);
        removeTempDir(dir);
    }
    // The limit is set before reading because it decides how many paths are taken from the file.
    void read(int32_t maxsize, const std::string& bytes) {
        writeFile(file, bytes);
        stack->maxsize = maxsize;
        stack_read(stack, file.c_str());
    }
};

TEST_F(StackFixture, MovesAroundAThreeEntryRing) {
    read(10, "2 2\n/a\n/b\n/c\n");
    struct Step {
        char sign;
        int n;
        const char* dest;
        int32_t current;
    };
    // Back one, back two (wrapping past the oldest to the newest), forward
    // one (wrapping past the newest), and the zero moves that stay put.
    const Step steps[] = {{'-', 1, "/b", 1}, {'-', 2, "/c", 2}, {'+', 1, "/a", 0}, {'-', 0, "/a", 0},
                          {'+', 0, "/a", 0}, {'+', 4, "/b", 1}, {'-', 7, "/a", 0}};
    // The steps build on each other, with stack_push going back and stack_pop forward. From slot
    // 2, '-' 1 gives 1, '-' 2 gives -1 and wraps to 2, '+' 1 gives 3 and wraps to 0. Later '+' 4
    // gives 4, which is slot 1 of three, and '-' 7 gives -6, which is slot 0.
    for (const Step& s : steps) {
        const char* got = s.sign == '-' ? stack_push(stack, s.n) : stack_pop(stack, s.n);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, s.dest) << s.sign << s.n;
        EXPECT_EQ(stack->current, s.current) << s.sign << s.n;
    }
    EXPECT_EQ(stack->lastadded, 2);  // moves never change the newest entry
}

TEST_F(StackFixture, EmptyStackMovesNowhere) {
    // With current at 0 instead of -1, the position looks valid, so it has to be the missing
    // entries that stop the move.
    stack->current = 0;
    EXPECT_EQ(stack_push(stack, 1), nullptr);
    EXPECT_EQ(stack_pop(stack, 3), nullptr);
    EXPECT_EQ(stack->current, 0);
    EXPECT_EQ(stack_push(nullptr, 1), nullptr);
    // A stack with more entries than its limit (only possible in memory with
    // -z 0) is not moved either.
    stack->maxsize = 0;
    stack_record(stack, "/a");
    EXPECT_EQ(stack_pop(stack, 1), nullptr);
}

TEST_F(StackFixture, FullRingReplacesItsOldestEntry) {
    read(3, "2 1\n/a\n/b\n/c\n");
    // The newest entry is in slot 2, so the next slot wraps to 0 and /d replaces /a. The record
    // also moves current there, away from slot 1.
    stack_record(stack, "/d");
    EXPECT_EQ(stack->lastadded, 0);
    EXPECT_EQ(stack->current, 0);
    EXPECT_EQ(slots(stack), (std::vector<std::string>{"/d", "/b", "/c"}));
    // Oldest first from lastadded + 1: /b, /c, /d; one step back is /c.
    EXPECT_STREQ(stack_push(stack, 1), "/c");
    // The move back left current at slot 2, yet /e goes to slot 1. New entries follow lastadded,
    // not current, so moving around never changes which entry is replaced next.
    stack_record(stack, "/e");
    EXPECT_EQ(slots(stack), (std::vector<std::string>{"/d", "/e", "/c"}));
    EXPECT_EQ(stack->lastadded, 1);
}

TEST_F(StackFixture, FirstRecordWithoutAFileWritesSlotZero) {
    stack_read(stack, file.c_str());
    // Before the first record both numbers are -1, which makes the next slot 0. The file's first
    // line holds lastadded, then current.
    EXPECT_EQ(stack->lastadded, -1);
    EXPECT_EQ(stack->current, -1);
    stack_record(stack, "/a");
    stack_write(stack, file.c_str());
    EXPECT_EQ(readFile(file), "0 0\n/a\n");
    stack_record(stack, "/b");
    stack_write(stack, file.c_str());
    EXPECT_EQ(readFile(file), "1 1\n/a\n/b\n");
}

TEST_F(StackFixture, ReadsFirstLineNumbersAndResetsThoseOutOfRange) {
    struct Case {
        const char* bytes;
        int32_t lastadded, current;
        std::vector<std::string> paths;
    };
    // A number is valid only if it names a slot that was read; otherwise it becomes 0, or -1 when
    // there are no paths at all. With two paths, 7 and 9 both become 0, while 1 and 0 are kept.
    // Blank lines take no slot, and the CR of a CR LF line end is not part of the path.
    const Case cases[] = {
        {"7 9\n/a\n/b\n", 0, 0, {"/a", "/b"}},
        {"-3 -1\n/a\n/b\n", 0, 0, {"/a", "/b"}},  // negatives would index before slot 0
        {"1 0\r\n/a\r\n/b c\r\n\r\n", 1, 0, {"/a", "/b c"}},
        {"\n  1\n\n 1\n/a\n/b\n", 1, 1, {"/a", "/b"}},  // white space between the numbers
        {"99999999999 -99999999999\n/a\n", 0, 0, {"/a"}},
        {"0 0\n", -1, -1, {}},  // numbers but no path: nothing to point at
        {"1 1\n\n\n/a\n\n/b\n", 1, 1, {"/a", "/b"}},
    };
    for (const Case& c : cases) {
        // A new stack for each case keeps the entries and numbers of the previous one out of the
        // result.
        freeKoxStack(stack, 1);
        stack = KoxStackNew(10);
        read(10, c.bytes);
        EXPECT_EQ(stack->lastadded, c.lastadded) << c.bytes;
        EXPECT_EQ(stack->current, c.current) << c.bytes;
        EXPECT_EQ(slots(stack), c.paths) << c.bytes;
    }
}

TEST_F(StackFixture, EmptyFileWithNumbersOnlyStillRecordsAtSlotZero) {
    read(10, "0 0\n");
    // Had the 0 from the file been kept as lastadded, this record would aim at slot 1 of an empty
    // stack.
    stack_record(stack, "/x");
    EXPECT_EQ(slots(stack), std::vector<std::string>{"/x"});
    EXPECT_EQ(stack->lastadded, 0);
}

TEST_F(StackFixture, JunkFirstLineIsReportedAndDropsThePaths) {
    // Both numbers are required. In "3\n/a\n" the search for the second one runs on into "/a" and
    // fails, and in "- 1" the sign has no digits directly after it. An empty file is an error too,
    // unlike a missing one.
    for (const char* junk : {"x y\n/a\n", "3\n/a\n", "", "- 1\n/a\n"}) {
        freeKoxStack(stack, 1);
        stack = KoxStackNew(10);
        koxtest::captureStderr();
        read(10, junk);
        const std::string err = koxtest::capturedStderr();
        EXPECT_EQ(err, "Kox: error: Error parsing stack\n") << junk;
        EXPECT_EQ(stack->size, 0u) << junk;
        EXPECT_EQ(stack->lastadded, -1);
        EXPECT_EQ(stack->current, -1);
    }
}

TEST_F(StackFixture, MissingOrNonRegularFileIsSilent) {
    koxtest::captureStderr();
    koxtest::captureStdout();
    stack_read(stack, file.c_str());
    // A directory stands in for something that exists but is not a regular file; it must be passed
    // over just like the missing file.
    stack_read(stack, dir.c_str());
    EXPECT_EQ(koxtest::capturedStdout(), "");
    EXPECT_EQ(koxtest::capturedStderr(), "");
    EXPECT_EQ(stack->size, 0u);
    EXPECT_EQ(stack->lastadded, -1);
}

TEST_F(StackFixture, LimitCutsTheFileOnReadAndWrite) {
    // The numbers 4 and 3 would fit the five paths in the file, but they are checked against the
    // two that were kept, so both become 0. Writing then drops /c, /d and /e from the file for
    // good.
    read(2, "4 3\n/a\n/b\n/c\n/d\n/e\n");
    EXPECT_EQ(slots(stack), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(stack->lastadded, 0);
    stack_write(stack, file.c_str());
    EXPECT_EQ(readFile(file), "0 0\n/a\n/b\n");
}

TEST_F(StackFixture, LimitZeroNeitherReadsNorWrites) {
    const std::string old = "1 1\n/a\n/b\n";
    read(0, old);
    EXPECT_EQ(stack->size, 0u);
    EXPECT_EQ(stack->lastadded, -1);
    // The record changes the stack in memory only; with a limit of 0 the write must leave the
    // existing file as it was, not empty it.
    stack_record(stack, "/c");
    stack_write(stack, file.c_str());
    EXPECT_EQ(readFile(file), old);
}

TEST_F(StackFixture, WriteCreatesMissingDirectories) {
    // Two levels are missing here, x and y, so creating just the direct parent would not be
    // enough.
    const std::string deep = dir + "/x/y/stack.kox";
    stack_record(stack, "/a b");
    koxtest::captureStdout();
    stack_write(stack, deep.c_str());
    const std::string out = koxtest::capturedStdout();
    EXPECT_NE(out.find("creating directory " + dir + "/x/y"), std::string::npos) << out;
    EXPECT_EQ(readFile(deep), "0 0\n/a b\n");
}

// A write that fails, whoever runs it: a file-size limit (a full disk that
// root cannot write past either), a full disk and a refused open.  Each
// runs in a child, which notes the failure for its run.  The old file stays
// whole and no temporary is left beside it.
TEST_F(StackFixture, FailedWriteKeepsTheOldFile) {
    const std::vector<koxtest::WriteFailure> cases = koxtest::writeFailures(256);
    const std::string old = "1 1\n/a\n/b\n";
    for (const koxtest::WriteFailure& c : cases) {
        SCOPED_TRACE(c.fault);
        read(10, old);
        // The 600-letter path makes the new content much longer than the 256 passed to
        // writeFailures, while the old file has only 10 bytes.
        stack_record(stack, ("/" + std::string(600, 'c')).c_str());
        const std::string errors = dir + "/stderr";
        const int rc = runInChild(c.setup, [&] {
            // The child's messages go to a file so that the parent can read them after it has
            // ended. The codes 99 and 98 mark a broken test setup and can't be mistaken for the
            // expected 1.
            if (!std::freopen(errors.c_str(), "w", stderr)) return 99;
            // The failure note must be clear before the write; otherwise the 1 returned below
            // could stem from something earlier.
            if (kox_failureNoted()) return 98;
            stack_write(stack, file.c_str());
            return kox_failureNoted();
        });
        EXPECT_EQ(rc, 1);
        const std::string err = readFile(errors);
        EXPECT_NE(err.find("Unable to write file " + file + ": " + c.message), std::string::npos) << err;
        EXPECT_EQ(readFile(file), old);
        // The errors file lies in the same directory and so belongs to the expected listing; any
        // further name would be a leftover temporary.
        EXPECT_EQ(listNames(dir), (std::vector<std::string>{"stack.kox", "stderr"}));
    }
}

TEST_F(StackFixture, PathWithALineEndIsNotRecorded) {
    read(10, "0 0\n/a\n");
    // The file holds one path per line, so this one would come back as two entries, "/x" and "y".
    // It is dropped on recording, and lastadded and current stay at 0.
    stack_record(stack, "/x\ny");
    EXPECT_EQ(slots(stack), std::vector<std::string>{"/a"});
    stack_write(stack, file.c_str());
    EXPECT_EQ(readFile(file), "0 0\n/a\n");
}

TEST_F(StackFixture, OverlongPathLineIsCutNotSplit) {
    const std::string longPath = "/" + std::string(1100, 'p');
    koxtest::captureStderr();
    read(10, "1 0\n" + longPath + "\n/b\n");
    // This ends the capture and ignores the text, so the test does not depend on whether the cut
    // is reported.
    koxtest::capturedStderr();
    // If the rest of the long line were read as a path of its own, there would be three entries
    // and /b would move to slot 2, out of step with the numbers in the first line.
    ASSERT_EQ(stack->size, 2u);
    EXPECT_EQ(std::string(stack->dir[0]), longPath.substr(0, KOX_MAXPATH - 1));
    EXPECT_STREQ(stack->dir[1], "/b");
}

TEST(StackMoveCount, ReadsTheNumberAfterTheSign) {
    // A bare sign means one step, but "-0" really means none. The sign is not part of the result,
    // reading stops at the first non-digit, and a number too large for the type is held at
    // INT32_MAX.
    const std::pair<const char*, int> cases[] = {
        {"-", 1}, {"+", 1}, {"-0", 0}, {"+2", 2}, {"-12", 12}, {"-3x", 3}, {"-99999999999999", INT32_MAX}};
    for (const auto& [element, n] : cases) EXPECT_EQ(stackMoveCount(element), n) << element;
}

TEST(StackFileLocation, EnvironmentOrStateDirectory) {
    char buf[KOX_MAXPATH];
    // The variable may be set in the environment the tests run in, so the default can be checked
    // only after removing it.
    unsetenv("KOXSTACKFILE");
    stackFileLocation("/home/ann", buf);
    EXPECT_STREQ(buf, "/home/ann/stack.kox");
    setenv("KOXSTACKFILE", "/var/tmp//s.kox", 1);
    stackFileLocation("/home/ann", buf);
    EXPECT_STREQ(buf, "/var/tmp//s.kox");  // taken as it stands
    // An empty value counts as not set; taken literally, it would leave no file name at all.
    setenv("KOXSTACKFILE", "", 1);
    stackFileLocation("/home/ann", buf);
    EXPECT_STREQ(buf, "/home/ann/stack.kox");
    // Relative to where kox started, not to the destination it changes to.
    setenv("KOXSTACKFILE", "rel/s.kox", 1);
    char cwd[KOX_MAXPATH];
    ASSERT_NE(getCwdNormalised(cwd, sizeof cwd), nullptr);
    stackFileLocation("/home/ann", buf);
    EXPECT_EQ(std::string(buf), std::string(cwd) + "/rel/s.kox");
    // The environment is shared by all tests in the process, so the variable must not outlive this
    // one.
    unsetenv("KOXSTACKFILE");
}

}  // namespace
