// The go-script: escaping, the writers and the directories they create.
// The hostile-name test sources real scripts in every installed shell.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "shell/shell.h"

namespace fs = std::filesystem;

namespace {

std::string escaped(const std::string& path) {
    char buf[KOX_MAXPATH];
    std::snprintf(buf, sizeof buf, "%s", path.c_str());
    EXPECT_EQ(escapePathForShell(buf), 0) << path;
    return buf;
}

std::string slurp(const fs::path& p) { return koxtest::readFile(p); }
void spit(const fs::path& p, const std::string& content) { koxtest::writeFile(p, content); }

// A private directory for one test (by its real path), removed afterwards.
struct TempDir {
    koxtest::TempDir dir{"-goscript"};
    fs::path path = fs::canonical(dir.path());
};

// Restores SHELL after a test that changes it.
struct ShellVar {
    std::string saved;
    bool had;
    ShellVar() : had(std::getenv("SHELL") != nullptr) {
        if (had) saved = std::getenv("SHELL");
    }
    ~ShellVar() {
        if (had)
            setenv("SHELL", saved.c_str(), 1);
        else
            unsetenv("SHELL");
    }
};

}  // namespace

TEST(EscapePathForShell, QuotesEveryRunAndEscapesOnlyApostropheAndBackslash) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"c:/My Work/a&b", "'c:/My Work/a&b'"},
        // Plain ASCII that no shell reads specially stays bare.
        {"/home/ann/src-1.2_x,y@z+:", "/home/ann/src-1.2_x,y@z+:"},
        {"-", "-"},
        {"/caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac", "'/caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac'"},
        {"/bad\xff\xfe", "'/bad\xff\xfe'"},
        // Everything a shell gives a meaning stays inside the quotes.
        {"/ \"$&()*;<>?[]`|{a,b}#^~!%=", "'/ \"$&()*;<>?[]`|{a,b}#^~!%='"},
        {"=ls", "'=ls'"},
        {"%self", "'%self'"},
        // Apostrophe and backslash: outside, behind a backslash, never
        // an empty '' pair between two of them.
        {"/it's", "'/it'\\''s'"},
        {"/a\\b", "'/a'\\\\'b'"},
        {"'", "\\'"},
        {"\\", "\\\\"},
        {"/x''\\\\", "'/x'\\'\\'\\\\\\\\"},
        {"'a'", "\\''a'\\'"},
        // Control bytes stay in the quotes, a line feed too.
        {"/a\nb\tc", "'/a\nb\tc'"},
        {"/\x01\x7f\r", "'/\x01\x7f\r'"},
        {"/x'\n", "'/x'\\''\n'"},
        // Double-byte lead bytes: the byte after them is never a backslash.
        {"/\xa5\\", "'/\xa5'\\\\"},
        {"/\xa5;id", "'/\xa5;id'"},
        {"/\x81`id`", "'/\x81`id`'"},
        {"/\x81\\;id", "'/\x81'\\\\';id'"},
        {"/\x95\\'", "'/\x95'\\\\\\'"},
        {"/\xa5'x", "'/\xa5'\\''x'"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.in;
}

TEST(EscapePathForShell, RefusesAWordThatDoesNotFitInsteadOfCuttingIt) {
    // Two quotes around 1025 bytes, or 512 apostrophes at two bytes each
    // after '/': exactly 1027 bytes, the most that fits.
    EXPECT_EQ(escaped("/" + std::string(1024, ' ')).size(), 1027u);
    EXPECT_EQ(escaped("/" + std::string(512, '\'')).size(), 1027u);

    for (const std::string& tooLong : {"/" + std::string(1025, ' '), "/" + std::string(513, '\'')}) {
        char buf[KOX_MAXPATH];
        std::snprintf(buf, sizeof buf, "%s", tooLong.c_str());
        koxtest::captureStderr();
        koxtest::captureStdout();
        EXPECT_EQ(escapePathForShell(buf), 1);
        const std::string out = koxtest::capturedStdout() + koxtest::capturedStderr();
        EXPECT_STREQ(buf, "");
        EXPECT_NE(out.find("Path is too long for the go-script: " + tooLong.substr(0, 20)), std::string::npos)
            << out;
    }
}

TEST(WriteGoScript, WritesShellLineAndCdLineReplacingTheOldScript) {
    TempDir t;
    ShellVar keep;
    const fs::path script = t.path / "kox.go";
    spit(script, "cd /stale\n");

    unsetenv("SHELL");
    writeGoScript(script.c_str(), "'/a b'", 0);
    EXPECT_EQ(slurp(script), "cd '/a b'\n");

    // A line feed in SHELL must not give the script a second command.
    setenv("SHELL", "/bin/bash\ntouch injected", 1);
    koxtest::captureStdout();
    writeGoScript(script.c_str(), "/x", 1);
    EXPECT_EQ(koxtest::capturedStdout(), "Kox: Writing file \"" + script.string() + "\"\n");
    EXPECT_EQ(slurp(script), "#!/bin/bash\ncd /x\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path), fs::directory_iterator()), 1)
        << "no temporary left beside the script";

    // A path the escaper refused goes nowhere rather than home.
    writeGoScript(script.c_str(), "", 0);
    EXPECT_EQ(slurp(script), "\n");
}

TEST(WriteGoScript, CreatesMissingDirectoriesOutermostFirst) {
    TempDir t;
    const fs::path script = t.path / "a" / "b" / "kox.go";
    koxtest::captureStdout();
    writeEmptyGoScript(script.c_str(), 0);
    EXPECT_EQ(koxtest::capturedStdout(), "Kox: creating directory " + (t.path / "a").string() +
                                             "\nKox: creating directory " + (t.path / "a/b").string() + "\n");
    EXPECT_EQ(slurp(script), "\n");

    // Existing directories are left alone and announce nothing.
    koxtest::captureStdout();
    makeParentDirs(script.c_str());
    makeParentDirs("kox.go");
    EXPECT_EQ(koxtest::capturedStdout(), "");
}

TEST(WriteGoScript, ReportsAPlaceWhereNoFileCanBeMade) {
    // Nothing can be created in /proc, not even by root.
    koxtest::captureStderr();
    writeGoScript("/proc/kox.go", "/x", 0);
    const std::string err = koxtest::capturedStderr();
    EXPECT_NE(err.find("Kox: error: Unable to write file /proc/kox.go: "), std::string::npos) << err;
}

// The first thing that went wrong, or "" when everything held.
std::string writesIntoAReadOnlyPlace(const fs::path& dir) {
    const fs::path script = dir / "kox.go";
    spit(script, "cd /old\n");
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);

    // No file can be made beside it, but the script itself is writable.
    writeGoScript(script.c_str(), "/new", 0);
    if (slurp(script) != "cd /new\n") return "writable script in a read-only directory: " + slurp(script);

    fs::permissions(script, fs::perms::owner_read);
    koxtest::captureStderr();
    writeGoScript(script.c_str(), "/newer", 0);
    std::string err = koxtest::capturedStderr();
    if (err.find("Unable to write file " + script.string()) == std::string::npos) return "no message: " + err;
    if (slurp(script) != "cd /new\n") return "read-only script changed: " + slurp(script);

    fs::permissions(dir, fs::perms::owner_all);
    fs::remove(script);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    koxtest::captureStderr();
    writeGoScript(script.c_str(), "/new", 0);
    err = koxtest::capturedStderr();
    if (err.find("Unable to write file") == std::string::npos)
        return "no message for a missing script: " + err;
    if (fs::exists(script)) return "script made in a read-only directory";
    return "";
}

TEST(WriteGoScript, ReportsAScriptThatCannotBeWritten) {
    TempDir t;
    ShellVar keep;
    unsetenv("SHELL");
    const fs::path dir = t.path / "ro";
    fs::create_directory(dir);
    if (!kox_privileged()) {
        EXPECT_EQ(writesIntoAReadOnlyPlace(dir), "");
        return;
    }
    // Permissions do not bind root: the writer runs as nobody in a child.
    koxtest::giveToNobody(t.path);
    const int rc = koxtest::runInChild(koxtest::asNobody(), [&] {
        const std::string why = writesIntoAReadOnlyPlace(dir);
        std::fprintf(stdout, "%s", why.c_str());
        return why.empty() ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}

TEST(WriteEmptyGoScript, EndsTheRunWithStatusOneWhenTheScriptCannotBeOpened) {
    TempDir t;
    const fs::path script = t.path / "kox.go";
    fs::create_directory(script);  // a directory cannot be opened for writing
    EXPECT_EXIT(writeEmptyGoScript(script.c_str(), 0), testing::ExitedWithCode(1), "Unable to write file");
}

// Every name Linux allows, sourced in each shell: the shell must end up in
// exactly that directory and nothing in the name may run.
TEST(WriteGoScript, TakesEveryShellToHostileDirectoriesAndRunsNothing) {
    TempDir t;
    ShellVar keep;
    setenv("SHELL", "/bin/sh", 1);
    const fs::path root = t.path / "dirs";
    fs::create_directory(root);
    const std::vector<std::string> names = {"a b",
                                            "it's",
                                            "q\"q",
                                            "$(touch PWNED)",
                                            "`touch PWNED`",
                                            "x;touch PWNED",
                                            "x&&touch PWNED",
                                            "x|touch PWNED",
                                            "x>PWNED",
                                            "{a,b}",
                                            "~",
                                            "~root",
                                            "#c",
                                            "a#b",
                                            "!x",
                                            "a!!b",
                                            "*",
                                            "a*",
                                            "?",
                                            "[ab]",
                                            "tab\there",
                                            "nl\nhere",
                                            "x\ntouch PWNED",
                                            "bad\xff\xfeutf8",
                                            "caf\xc3\xa9",
                                            "^x",
                                            "a~b",
                                            "=ls",
                                            "%self",
                                            "\\",
                                            "x\\ny",
                                            "a\\",
                                            "cr\rx",
                                            "\x01\x7f",
                                            "${HOME}",
                                            "$PWD",
                                            "'",
                                            "x';touch PWNED;'",
                                            "(x)",
                                            "<x>",
                                            "-",
                                            "--",
                                            "a=b",
                                            "@x",
                                            "a,b",
                                            "nl\n",
                                            " lead",
                                            "trail "};
    struct Shell {
        const char* name;
        std::string run;  // SCRIPT: the go-script, OUT: where pwd -P goes
    };
    const std::vector<Shell> shells = {
        {"bash", "bash --norc --noprofile -c '. \"SCRIPT\" && pwd -P > \"OUT\"'"},
        {"bash+extglob", "bash --norc --noprofile -O extglob -c '. \"SCRIPT\" && pwd -P > \"OUT\"'"},
        {"zsh", "zsh -f -c '. \"SCRIPT\" && pwd -P > \"OUT\"'"},
        {"zsh+extendedglob", "zsh -f -o extendedglob -c '. \"SCRIPT\" && pwd -P > \"OUT\"'"},
        {"dash", "dash -c '. \"SCRIPT\" && pwd -P > \"OUT\"'"},
        {"fish", "fish --no-config -c 'source \"SCRIPT\"; and pwd -P > \"OUT\"'"},
    };
    const fs::path script = t.path / "kox.go";
    const fs::path out = t.path / "pwd.out";
    const fs::path work = t.path / "work";  // each shell starts here
    fs::create_directory(work);
    for (const std::string& n : names) {
        const fs::path dir = root / n;
        ASSERT_TRUE(fs::create_directory(dir)) << n;
        char buf[KOX_MAXPATH];
        std::snprintf(buf, sizeof buf, "%s", dir.c_str());
        ASSERT_EQ(escapePathForShell(buf), 0);
        writeGoScript(script.c_str(), buf, 0);
        for (const Shell& sh : shells) {
            fs::remove(out);
            std::string cmd = sh.run;
            cmd.replace(cmd.find("SCRIPT"), 6, script.string());
            cmd.replace(cmd.find("OUT"), 3, out.string());
            const int status =
                std::system(("cd \"" + work.string() + "\" && " + cmd + " 2>/dev/null").c_str());
            const std::string got = slurp(out);
            EXPECT_EQ(status, 0) << sh.name << " on " << n;
            EXPECT_EQ(got, dir.string() + "\n") << sh.name << " on " << n;
        }
    }
    for (const auto& e : fs::recursive_directory_iterator(t.path))
        EXPECT_FALSE(e.is_regular_file() && e.path().filename().string().find("PWNED") == 0)
            << "injected command ran: " << e.path();
}
