// Properties and regressions found by the fuzz targets and the hostile-input
// tests, checked on the library directly: the escaped go-script word read
// back by the real shells, the stored form of cut paths, named pipes, NUL
// bytes in lines, and console lines that are cut.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../support/support.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "stack/stack.h"
#include "treefile/treefile.h"

namespace fs = std::filesystem;

namespace {

using koxtest::TempDir;

// A string literal with its NUL bytes, without the terminator.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

std::string escaped(const std::string& name) {
    char buf[KOX_MAXPATH];
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
    EXPECT_EQ(escapePathForShell(buf), 0) << name;
    return buf;
}

// The names to read back: the seed corpus of the escape fuzz target, the
// classic injections, and seeded random names over every byte but NUL and
// "/" (a name component) with extra weight on the shells' special bytes.
std::vector<std::string> hostileNames() {
    std::vector<std::string> names = {
        "plain",
        "a b",
        "$(touch PWNED)",
        "`touch PWNED`",
        ";touch PWNED",
        "&&touch PWNED",
        "|touch PWNED",
        "{a,b}",
        "~root",
        "#x",
        "!x",
        "*",
        "?",
        "[a]",
        "new\nline",
        "tab\there",
        "'",
        "\"",
        "\\",
        "=cmd",
        "%1",
        "a=b",
        "x%y",
        "\x7f\x01\x1b[31m",
        "\xff\xfe",
        "caf\xc3\xa9",
        "-n",
        "--",
        "$HOME",
        "${IFS}",
        "$'\\x41'",
    };
    const fs::path corpus = fs::path(KOX_SOURCE_DIR) / "tests/fuzz/corpus/fuzz_escape";
    if (fs::is_directory(corpus)) {
        for (const auto& entry : fs::directory_iterator(corpus)) {
            std::string data = koxtest::readFile(entry.path().string());
            data = data.substr(0, data.find('\0'));
            if (!data.empty() && data.size() < 300) names.push_back(data);
        }
    }
    const std::string specials = " \t\n\"$&'()*;<>?[\\]`|{}#^~=%!,-@:";
    std::mt19937 rng(1234);
    for (int i = 0; i < 1500; ++i) {
        std::string name;
        int len = 1 + static_cast<int>(rng() % 24);
        for (int k = 0; k < len; ++k) {
            unsigned r = rng();
            char c =
                (r % 3 == 0) ? specials[(r >> 8) % specials.size()] : static_cast<char>(1 + (r >> 8) % 255);
            name += c;
        }
        names.push_back(name);
    }
    return names;
}

}  // namespace

// Each escaped word, as the argument of a function that prints it, comes
// back as exactly the original name in every installed shell, as a single
// argument, and nothing else runs (an injected command would create PWNED
// or print on stderr).
TEST(EscapeRoundTrip, EveryShellReadsBackTheName) {
    struct Shell {
        const char* name;
        const char* header;  // defines p, which prints its one argument and a NUL
        const char* run;     // the command that runs the script named after it
    };
    const Shell shells[] = {
        {"dash", "p() { [ $# -eq 1 ] || echo ARGC >&2; printf '%s\\0' \"$1\"; }\n", "dash"},
        {"bash", "p() { [ $# -eq 1 ] || echo ARGC >&2; printf '%s\\0' \"$1\"; }\n",
         "bash --norc --noprofile"},
        {"zsh", "p() { [ $# -eq 1 ] || echo ARGC >&2; printf '%s\\0' \"$1\"; }\n", "zsh -f"},
        {"fish", "function p; test (count $argv) -eq 1; or echo ARGC >&2; printf '%s\\0' $argv; end\n",
         "fish --no-config"},
    };
    const std::vector<std::string> names = hostileNames();
    std::string expected;
    for (const std::string& n : names) expected += n + '\0';
    int ran = 0;
    for (const Shell& sh : shells) {
        if (std::system((std::string("command -v ") + sh.name + " >/dev/null 2>&1").c_str()) != 0) continue;
        SCOPED_TRACE(sh.name);
        ++ran;
        TempDir dir;
        std::string script = sh.header;
        for (const std::string& n : names) script += "p " + escaped(n) + "\n";
        koxtest::writeFile(dir / "script", script);
        char cmd[4096];
        std::snprintf(cmd, sizeof cmd, "cd '%s' && env -i PATH=/usr/bin:/bin LC_ALL=C ", dir.path().c_str());
        std::string command = cmd;
        command += std::string(sh.run) + " '" + (dir / "script") + "' >out 2>err";
        ASSERT_EQ(std::system(command.c_str()), 0) << koxtest::readFile(dir / "err");
        EXPECT_EQ(koxtest::readFile(dir / "err"), "");
        EXPECT_FALSE(fs::exists(dir / "PWNED"));
        const std::string out = koxtest::readFile(dir / "out");
        if (out != expected) {
            // Name the first name that came back wrong.
            size_t at = 0;
            for (const std::string& n : names) {
                std::string got = out.substr(at, out.find('\0', at) - at);
                ASSERT_EQ(got, n) << "escaped as " << escaped(n);
                at += got.size() + 1;
            }
        }
    }
    EXPECT_GT(ran, 0);
}

// A path cut by a small buffer in the middle of ".." once ended in "/.",
// which a second pass dropped: the stored form must be stable.
TEST(FixpathCut, CutPathsAreInTheStoredFormAlready) {
    const char* inputs[] = {
        "c:\xe1"
        "a/..",
        "c:a/.b", "/a/..x", "ab/./.hidden"};
    for (const char* input : inputs) {
        for (size_t cap = 2; cap <= std::strlen(input) + 2; ++cap) {
            SCOPED_TRACE(std::string(input) + " in " + std::to_string(cap));
            std::vector<char> buf(cap + 8, 0);
            std::snprintf(buf.data(), cap, "%s", input);
            kox_fixpath(buf.data(), cap);
            std::string once = buf.data();
            EXPECT_LE(once.size(), cap - 1);
            kox_fixpath(buf.data(), cap);
            EXPECT_EQ(std::string(buf.data()), once);
            EXPECT_FALSE(once.size() >= 2 && once.compare(once.size() - 2, 2, "/.") == 0);
        }
    }
}

// Writing to a named pipe would wait for a reader forever.
TEST(NamedPipes, AreRefusedForWritingWithAMessage) {
    TempDir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* mode : {"w", "a"}) {
        koxtest::captureStderr();
        EXPECT_EQ(kox_fopen(fifo.c_str(), mode, 0), nullptr);
        EXPECT_EQ(koxtest::capturedStderr(),
                  "Kox: error: Unable to write file " + fifo + ": Not a regular file.\n");
    }
    koxtest::captureStderr();
    EXPECT_EQ(kox_fopen(fifo.c_str(), "w", 1), nullptr);
    EXPECT_EQ(koxtest::capturedStderr(), "");
    // The alias writer looks at the file's last byte first; that must not
    // open the pipe either.
    koxtest::captureStderr();
    koxtest::captureStdout();
    EXPECT_EQ(addAlias("name", fifo.c_str()), 1);
    koxtest::capturedStdout();
    EXPECT_NE(koxtest::capturedStderr().find("Not a regular file."), std::string::npos);
}

// A NUL inside a line would cut it into another (parent) path.
TEST(NulBytes, LinesHoldingOneAreReportedAndSkipped) {
    TempDir dir;
    const std::string name = dir / "tree.kox";
    koxtest::writeFile(name, bytes("\xEF\xBB\xBF/a/b\0/c\n/a/b/c\n"));
    Nameset* list = namesetNew();
    koxtest::captureStderr();
    EXPECT_EQ(readTreefile(name.c_str(), list, 0), BOM_UTF8);
    EXPECT_EQ(koxtest::capturedStderr(),
              "Kox: error: file: " + name + ", line: 1, holds a NUL byte and is skipped.\n");
    ASSERT_EQ(list->size, 1u);
    EXPECT_STREQ(list->array[0], "/a/b/c");
    freeNameset(list, 1);
    // The same in UTF-16, and in the stack file.
    koxtest::writeFile(name, bytes("\xFF\xFE/\0a\0\0\0b\0\n\0/\0c\0\n\0"));
    list = namesetNew();
    koxtest::captureStderr();
    EXPECT_EQ(readTreefile(name.c_str(), list, 0), BOM_UTF16LE);
    EXPECT_NE(koxtest::capturedStderr().find("line: 1, holds a NUL byte"), std::string::npos);
    ASSERT_EQ(list->size, 1u);
    EXPECT_STREQ(list->array[0], "/c");
    freeNameset(list, 1);
    koxtest::writeFile(name, bytes("0 0\n/a\0/x\n/b\n"));
    KoxStack* stack = KoxStackNew(10);
    koxtest::captureStderr();
    stack_read(stack, name.c_str());
    EXPECT_NE(koxtest::capturedStderr().find("line: 2, holds a NUL byte"), std::string::npos);
    ASSERT_EQ(stack->size, 1u);
    EXPECT_STREQ(stack->dir[0], "/b");
    freeKoxStack(stack, 1);
}

// Lines on stdout are cut at 1027 bytes; a cut line keeps its line end so
// that a list of long paths stays one path per line.
TEST(ConsoleCut, KeepsTheLineEnd) {
    const std::string path(1100, 'p');
    koxtest::captureStdout();
    kox_printf("%s\n", path.c_str());
    kox_printf("%s\n", "next");
    EXPECT_EQ(koxtest::capturedStdout(), path.substr(0, 1026) + "\nnext\n");
}

// A path the stack file could not read back whole is not recorded.
TEST(StackRecord, PathsLongerThanALineAreNotRecorded) {
    KoxStack* stack = KoxStackNew(10);
    stack_record(stack, std::string(1027, 'x').c_str());
    EXPECT_EQ(stack->size, 0u);
    stack_record(stack, std::string(1026, 'y').c_str());
    EXPECT_EQ(stack->size, 1u);
    freeKoxStack(stack, 1);
}
