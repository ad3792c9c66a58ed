// Message prefixes, console text and code pages.

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "../support/support.h"
#include "platform/platform.h"

namespace {

// With an empty argument print_info writes just its prefix and no line end, so a kox_printf that
// follows continues the same line.
TEST(ConsoleMessages, InfoPrefixAloneThenConsoleTextMakeOneLine) {
    koxtest::captureStdout();
    print_info("%s", "");
    std::string prefix = koxtest::capturedStdout();
    EXPECT_EQ(prefix, "Kox: ");

    // Standard output is a file while captured: both parts land in it as
    // one line of UTF-8.
    koxtest::captureStdout();
    print_info("%s", "");
    int n = kox_printf("-> %s\n", "/home/ann/caf\xc3\xa9/\xe4\xb8\xad");
    std::string line = koxtest::capturedStdout();
    EXPECT_EQ(line, "Kox: -> /home/ann/caf\xc3\xa9/\xe4\xb8\xad\n");
    // The count is in bytes and covers only kox_printf's own text, not the prefix: 23 bytes here,
    // though the text is 20 characters long with its line end.
    EXPECT_EQ(n, static_cast<int>(strlen("-> /home/ann/caf\xc3\xa9/\xe4\xb8\xad\n")));
}

TEST(ConsoleMessages, ErrorGoesToStderrWithPrefix) {
    // Both streams are captured, so that a copy of the message on standard output would show up as
    // well.
    koxtest::captureStdout();
    koxtest::captureStderr();
    print_error("Unable to read file %s: %s\n", "x.kox", "No such file or directory");
    std::string err = koxtest::capturedStderr();
    std::string out = koxtest::capturedStdout();
    EXPECT_EQ(err, "Kox: error: Unable to read file x.kox: No such file or directory\n");
    EXPECT_EQ(out, "");
}

TEST(ConsoleMessages, ConsoleTextIsCutAt1027Bytes) {
    std::string longText(2000, 'x');
    koxtest::captureStdout();
    int n = kox_printf("%s", longText.c_str());
    std::string out = koxtest::capturedStdout();
    // The result is the number of bytes left after the cut, not the 2000 that snprintf would
    // report.
    EXPECT_EQ(n, 1027);
    EXPECT_EQ(out, std::string(1027, 'x'));

    // The cut may fall inside a character; the bytes are written as they are.
    std::string wide;
    // 400 characters of 3 bytes make 1200 bytes. 342 whole ones take 1026, so byte 1027 is the
    // lone first byte of the next.
    for (int i = 0; i < 400; i++) wide += "\xe4\xb8\xad";
    koxtest::captureStdout();
    kox_printf("%s", wide.c_str());
    out = koxtest::capturedStdout();
    EXPECT_EQ(out, wide.substr(0, 1027));

    // A cut line keeps its line end, so that the next line of a list on
    // standard output does not run into it.
    koxtest::captureStdout();
    // The line end counts towards the limit: 1026 bytes of text and "\n" make 1027.
    n = kox_printf("%s\n", longText.c_str());
    kox_printf("%s\n", "next");
    EXPECT_EQ(koxtest::capturedStdout(), std::string(1026, 'x') + "\nnext\n");
    EXPECT_EQ(n, 1027);

    koxtest::captureStderr();
    n = kox_eprintf("%s", longText.c_str());
    EXPECT_EQ(koxtest::capturedStderr(), std::string(1027, 'x'));
    EXPECT_EQ(n, 1027);
}

// What kox_printf("%s\n") writes for each path, one call a path.
std::string printedOneByOne(const std::vector<const char*>& paths) {
    // The expected value for the kox_printLines tests. It runs a capture of its own, so it is
    // called only while no other is open.
    koxtest::captureStdout();
    for (const char* p : paths) kox_printf("%s\n", p);
    fflush(stdout);
    return koxtest::capturedStdout();
}

// Returns the captured text and hands the return value back through result. An empty list passes a
// count of 0, and the pointer may then be null.
std::string printedAsLines(const std::vector<const char*>& paths, int* result) {
    koxtest::captureStdout();
    *result = kox_printLines(paths.data(), paths.size());
    return koxtest::capturedStdout();
}

TEST(ConsoleMessages, LinesAreTheBytesOfOneCallAPath) {
    std::string wide;
    for (int i = 0; i < 400; i++) wide += "\xe4\xb8\xad";
    // Lengths on both sides of the limit once "\n" is added: 1026 fits exactly (1027 bytes with
    // its line end), 1027 loses one byte and 1028 loses two.
    const std::string at1025(1025, 'a'), at1026(1026, 'b'), at1027(1027, 'c'), at1028(1028, 'd');
    // Of this path 1026 bytes are kept, the 1025 letters and the first byte of the 3-byte
    // character.
    const std::string cutInside = std::string(1025, 'e') + "\xe4\xb8\xad/x";
    struct Case {
        const char* what;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"none", {}},
        {"plain", {"/home/ann/src", "/", ""}},
        {"UTF-8 and not", {"/caf\xc3\xa9/\xe4\xb8\xad", "/bad\xff\xfe/x", "/lone\xc3", "/c1\xc2\x9b[2J"}},
        {"controls, kept on a pipe",
         {"/a\x1b]0;t\x07/b", "/tab\there", "/cr\rx",
          "/\xe2\x80\xae"
          "rtl"}},
        {"around the cut", {at1025, at1026, at1027, at1028, std::string(5000, 'f'), "after"}},
        {"cut inside a character", {cutInside, wide, "after"}},
    };
    for (const Case& c : cases) {
        std::vector<const char*> paths;
        for (const std::string& p : c.paths) paths.push_back(p.c_str());
        // Starts at 1, so that the 0 checked below must come from the call.
        int result = 1;
        const std::string lines = printedAsLines(paths, &result);
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(lines, printedOneByOne(paths)) << c.what;
    }
    // The cut itself, spelled out: 1026 bytes and the line end.
    const char* one[] = {at1028.c_str()};
    int result = 1;
    koxtest::captureStdout();
    result = kox_printLines(one, 1);
    EXPECT_EQ(koxtest::capturedStdout(), std::string(1026, 'd') + "\n");
    EXPECT_EQ(result, 0);
}

TEST(ConsoleMessages, LinesOfManyBlocksFollowWhatStdioHolds) {
    // Far more than one block of output, lines of every length up to the cut.
    std::vector<std::string> store;
    for (int i = 0; i < 20000; i++)
        store.push_back("/" + std::string(static_cast<size_t>(i % 1100), static_cast<char>('a' + i % 26)));
    // The pointers lead into the strings of store, so store must not grow or change once they are
    // taken.
    std::vector<const char*> paths;
    for (const std::string& p : store) paths.push_back(p.c_str());
    koxtest::captureStdout();
    printf("before\n");  // still in stdio's buffer
    int result = kox_printLines(paths.data(), paths.size());
    printf("after\n");
    fflush(stdout);
    const std::string out = koxtest::capturedStdout();
    EXPECT_EQ(result, 0);
    // "before" must come first although stdio still held it when kox_printLines was called, and
    // "after" must follow the last line. The lines are nearly 11 million bytes, and the letter
    // changes from one to the next, so a lost or swapped line shows.
    EXPECT_EQ(out, "before\n" + printedOneByOne(paths) + "after\n");
}

TEST(ConsoleMessages, FailedLineWritesSayNothing) {
    // Console output failures are not reported: -1, no message, and what
    // got out is the start of the lines.
    std::vector<std::string> store(3000, std::string(200, 'p'));
    std::vector<const char*> paths;
    for (const std::string& p : store) paths.push_back(p.c_str());
    // The full output, 3000 lines of 201 bytes (603000 in all), is taken beforehand to compare the
    // partial file with.
    const std::string whole = printedOneByOne(paths);
    koxtest::TempDir tmp("-lines");
    const std::string file = tmp.path() + "/out";
    struct Case {
        const char* what;
        std::string target;
        std::function<void()> setup;
    };
    const Case cases[] = {
        {"full disk", "/dev/full", [] {}},
        {"file size limit", file, koxtest::fileSizeLimit(100000)},
    };
    for (const Case& c : cases) {
        const std::string err = tmp.path() + "/err";
        // The streams are reopened in a child, so the test process keeps its own. The exit code
        // tells which step failed: 90 or 91 a reopening, 92 a result other than -1.
        const int rc = koxtest::runInChild(c.setup, [&] {
            if (freopen(c.target.c_str(), "w", stdout) == nullptr) return 90;
            if (freopen(err.c_str(), "w", stderr) == nullptr) return 91;
            return kox_printLines(paths.data(), paths.size()) == -1 ? 0 : 92;
        });
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(koxtest::readFile(err), "") << c.what;
        // Only the regular file can be read back. At 100000 bytes it ends inside a line: 497 whole
        // lines take 99897, and 103 bytes of the next one follow.
        if (c.target == file) {
            const std::string got = koxtest::readFile(file);
            EXPECT_EQ(got.size(), 100000u) << c.what;
            EXPECT_EQ(whole.compare(0, got.size(), got), 0) << c.what;
        }
    }
}

TEST(ConsoleMessages, NumberedConversionsForTranslations) {
    koxtest::captureStdout();
    // The numbers pick the arguments by position, so a translation can put them in another order
    // than the call does.
    kox_printf("%2$s <- %1$s\n", "a", "b");
    EXPECT_EQ(koxtest::capturedStdout(), "b <- a\n");
}

TEST(ConsoleMessages, FailedFileWriteIsReported) {
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    setvbuf(full, nullptr, _IONBF, 0);  // fail at the write, not at the close
    koxtest::captureStderr();
    int n = kox_fprintf(full, "%s\n", "c:/work");
    std::string err = koxtest::capturedStderr();
    fclose(full);
    EXPECT_LT(n, 0);
    EXPECT_EQ(err, "Kox: error: No space left on device\n");

    FILE* tmp = tmpfile();
    ASSERT_NE(tmp, nullptr);
    koxtest::captureStderr();
    // The count includes the line end: 7 bytes of text and "\n". A write that succeeds leaves
    // standard error empty.
    EXPECT_EQ(kox_fprintf(tmp, "%s\n", "c:/work"), 8);
    EXPECT_EQ(koxtest::capturedStderr(), "");
    fclose(tmp);
}

// Takes the errno value and writes its text with a line end, but without the "Kox: error: " that
// print_error puts in front.
TEST(ConsoleMessages, SystemErrorTextHasNoPrefix) {
    koxtest::captureStderr();
    printSystemError(ENOENT);
    EXPECT_EQ(koxtest::capturedStderr(), "No such file or directory\n");
}

// Keeps the three variables that choose the character locale, as the tests overwrite them, and
// puts them back so that later tests see the user's own.
class CodePage : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            // The value is copied, since a later setenv or unsetenv may invalidate what getenv
            // returned.
            const char* s = getenv(v);
            saved.emplace_back(v, s ? std::string(s) : std::string(), s != nullptr);
        }
    }
    void TearDown() override {
        for (auto& [name, value, set] : saved) {
            if (set)
                setenv(name, value.c_str(), 1);
            else
                unsetenv(name);
        }
    }
    // Name, value and whether it was set: a variable that was unset must be removed again, not
    // left as an empty string.
    std::vector<std::tuple<const char*, std::string, bool>> saved;
};

TEST_F(CodePage, FollowsTheUserLocaleWithoutChangingOurs) {
    // Copied into a string, because a later setlocale call may overwrite the text it points to.
    std::string before = setlocale(LC_CTYPE, nullptr);
    // LC_ALL overrides LC_CTYPE, which overrides LANG. With these two unset, each step below has
    // one variable that decides.
    unsetenv("LC_CTYPE");
    unsetenv("LANG");
    setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(getAnsiCodePage(), 65001u);
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(getAnsiCodePage(), 20127u);
    unsetenv("LC_ALL");
    setenv("LANG", "C.UTF-8", 1);
    EXPECT_EQ(getAnsiCodePage(), 65001u);
    // A locale that is not installed still names its codeset.
    setenv("LANG", "xx_YY.utf8@euro", 1);
    EXPECT_EQ(getAnsiCodePage(), 65001u);
    setenv("LC_ALL", "xx_YY.ISO-8859-15", 1);
    EXPECT_EQ(getAnsiCodePage(), 28605u);
    // An unknown codeset gives 0. LANG still names UTF-8 here, but it is not used as a fallback
    // while LC_ALL is set.
    setenv("LC_ALL", "xx_YY.NO-SUCH-SET", 1);
    EXPECT_EQ(getAnsiCodePage(), 0u);
    EXPECT_EQ(before, setlocale(LC_CTYPE, nullptr));
}

}  // namespace
