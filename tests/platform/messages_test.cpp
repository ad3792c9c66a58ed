// Message prefixes, console text and code pages.

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "../support/support.h"
#include "platform/platform.h"

namespace {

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
    EXPECT_EQ(n, static_cast<int>(strlen("-> /home/ann/caf\xc3\xa9/\xe4\xb8\xad\n")));
}

TEST(ConsoleMessages, ErrorGoesToStderrWithPrefix) {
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
    EXPECT_EQ(n, 1027);
    EXPECT_EQ(out, std::string(1027, 'x'));

    // The cut may fall inside a character; the bytes are written as they are.
    std::string wide;
    for (int i = 0; i < 400; i++) wide += "\xe4\xb8\xad";
    koxtest::captureStdout();
    kox_printf("%s", wide.c_str());
    out = koxtest::capturedStdout();
    EXPECT_EQ(out, wide.substr(0, 1027));

    // A cut line keeps its line end, so that the next line of a list on
    // standard output does not run into it.
    koxtest::captureStdout();
    n = kox_printf("%s\n", longText.c_str());
    kox_printf("%s\n", "next");
    EXPECT_EQ(koxtest::capturedStdout(), std::string(1026, 'x') + "\nnext\n");
    EXPECT_EQ(n, 1027);

    koxtest::captureStderr();
    n = kox_eprintf("%s", longText.c_str());
    EXPECT_EQ(koxtest::capturedStderr(), std::string(1027, 'x'));
    EXPECT_EQ(n, 1027);
}

TEST(ConsoleMessages, NumberedConversionsForTranslations) {
    koxtest::captureStdout();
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
    EXPECT_EQ(kox_fprintf(tmp, "%s\n", "c:/work"), 8);
    EXPECT_EQ(koxtest::capturedStderr(), "");
    fclose(tmp);
}

TEST(ConsoleMessages, SystemErrorTextHasNoPrefix) {
    koxtest::captureStderr();
    printSystemError(ENOENT);
    EXPECT_EQ(koxtest::capturedStderr(), "No such file or directory\n");
}

class CodePage : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"}) {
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
    std::vector<std::tuple<const char*, std::string, bool>> saved;
};

TEST_F(CodePage, FollowsTheUserLocaleWithoutChangingOurs) {
    std::string before = setlocale(LC_CTYPE, nullptr);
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
    setenv("LC_ALL", "xx_YY.NO-SUCH-SET", 1);
    EXPECT_EQ(getAnsiCodePage(), 0u);
    EXPECT_EQ(before, setlocale(LC_CTYPE, nullptr));
}

}  // namespace
