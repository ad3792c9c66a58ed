// The disk scanner on real temporary trees.
#include <fcntl.h>

#include <map>
#include <optional>
#include <set>

#include "helpers.h"
#include "treefile/treefile.h"

namespace {

std::string cwd() { return fs::current_path().string(); }

// A tree with the cases that matter: names sharing a prefix (a, ab), nested
// node_modules, a link to a directory (inside it a link would loop), a link
// to a file, a plain file and a dangling link.
struct Tree {
    TempDir tmp;
    std::string root;
    Tree() : root(tmp / "data") {
        for (const char* d : {"a/x", "ab", "b/node_modules/m", "b/c/node_modules", "b/c/d", "e"})
            fs::create_directories(root + "/" + d);
        writeFile(root + "/file.txt", "x");
        fs::create_directory_symlink(root + "/a", root + "/b/toa");
        fs::create_directory_symlink(root, root + "/a/x/loop");
        fs::create_symlink(root + "/file.txt", root + "/filelink");
        fs::create_symlink(root + "/gone", root + "/dangling");
    }
    std::vector<std::string> abs(const std::vector<std::string>& rel) const {
        std::vector<std::string> out;
        for (const auto& r : rel) out.push_back(r.empty() ? root : root + "/" + r);
        return out;
    }
};

std::vector<std::string> walk(const std::string& dir, const Nameset* excludes, size_t prefix = 0) {
    std::vector<std::string> seen;
    ScanSink sink = [&](std::string_view entry) {
        seen.emplace_back(entry);
        return true;
    };
    std::string before = cwd();
    std::string parent = fs::canonical(dir).parent_path().string();
    finddirs(dir.c_str(), prefix, sink, excludes, 0);
    // The walk climbs back with "..", which leaves it in the root's parent.
    EXPECT_EQ(cwd(), parent);
    fs::current_path(before);
    return seen;
}

// Every directory comes before everything below it, and its subtree is one
// unbroken run of lines.
void expectPreorder(const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string below = lines[i] + "/";
        size_t j = i + 1;
        while (j < lines.size() && lines[j].rfind(below, 0) == 0) ++j;
        for (size_t k = j; k < lines.size(); ++k)
            EXPECT_NE(lines[k].rfind(below, 0), 0u) << lines[k] << " is apart from " << lines[i];
        for (size_t k = 0; k < i; ++k)
            EXPECT_NE(lines[k].rfind(below, 0), 0u) << lines[k] << " comes before " << lines[i];
    }
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

Nameset* excludeList(const std::vector<std::string>& entries) {
    Nameset* n = namesetNew();
    for (const auto& e : entries) addToNamesetArray(textNew(e.c_str()), n);
    return n;
}

TEST(Finddirs, PreorderWithLinksWrittenButNeverEntered) {
    Tree t;
    koxtest::captureStderr();
    std::vector<std::string> lines = walk(t.root + "/", nullptr);
    EXPECT_EQ(koxtest::capturedStderr(), "");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], t.root);
    expectPreorder(lines);
    EXPECT_EQ(sorted(lines),
              sorted(t.abs({"", "a", "a/x", "a/x/loop", "ab", "b", "b/node_modules", "b/node_modules/m",
                            "b/c", "b/c/node_modules", "b/c/d", "b/toa", "e"})));
}

TEST(Finddirs, ExclusionsCutExactlyTheNamedSubtrees) {
    struct Case {
        const char* what;
        std::vector<std::string> excludes;  // relative to the root, or patterns
        std::vector<std::string> expected;
    };
    Tree t;
    const std::vector<Case> cases = {
        {"a directory keeps its prefix sibling",
         {t.root + "/a"},
         {"", "ab", "b", "b/node_modules", "b/node_modules/m", "b/c", "b/c/node_modules", "b/c/d", "b/toa",
          "e"}},
        {"a pattern at any depth",
         {"*/node_modules"},
         {"", "a", "a/x", "a/x/loop", "ab", "b", "b/c", "b/c/d", "b/toa", "e"}},
        {"letter case is ignored and several entries combine",
         {t.root + "/B/C", t.root + "/E"},
         {"", "a", "a/x", "a/x/loop", "ab", "b", "b/node_modules", "b/node_modules/m", "b/toa"}},
        {"the root itself", {t.root}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Nameset* ex = excludeList(c.excludes);
        std::vector<std::string> lines = walk(t.root, ex);
        expectPreorder(lines);
        EXPECT_EQ(sorted(lines), sorted(t.abs(c.expected)));
        freeNameset(ex, 1);
    }
}

// Below the file-system root a link's line has one slash, like the lines of
// the directories beside it.  (The sink refuses everything below "/", so
// nothing is entered.)
TEST(Finddirs, LinksRightBelowTheRootHaveOneSlash) {
    std::string link;
    for (auto& e : fs::directory_iterator("/"))
        if (e.is_symlink() && e.is_directory()) link = e.path().string();
    if (link.empty()) GTEST_SKIP() << "no link to a directory in /";
    std::vector<std::string> seen;
    ScanSink sink = [&](std::string_view entry) {
        seen.emplace_back(entry);
        return entry == "/";
    };
    std::string before = cwd();
    finddirs("/", 0, sink, nullptr, 0);
    fs::current_path(before);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "/");
    EXPECT_NE(std::find(seen.begin(), seen.end(), link), seen.end()) << link;
    for (const auto& s : seen) EXPECT_NE(s.rfind("//", 0), 0u) << s;
}

// A directory name holding a line end would break into two lines: it is
// left out with its subtree, and named with verbose set.
TEST(Finddirs, NamesWithLineEndsAreLeftOut) {
    Tree t;
    fs::create_directories(t.root + "/bad\nname/below");
    fs::create_directories(t.root + "/cr\rname");
    fs::create_directory_symlink(t.root + "/a", t.root + "/link\nname");
    setScanVerbose(0);
    koxtest::captureStdout();
    std::vector<std::string> lines = walk(t.root + "/", nullptr);
    EXPECT_EQ(koxtest::capturedStdout(), "");
    for (const auto& l : lines) EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos) << l;
    EXPECT_EQ(lines.size(), 13u);

    setScanVerbose(1);
    koxtest::captureStdout();
    walk(t.root, nullptr);
    std::string out = koxtest::capturedStdout();
    setScanVerbose(0);
    EXPECT_PRED2(contains, out,
                 "Kox: Leaving out " + t.root + "/bad\\nname: its name contains a line break.\n");
    EXPECT_PRED2(contains, out, "Kox: Leaving out " + t.root + "/cr\\rname: ");
    EXPECT_PRED2(contains, out, "Kox: Leaving out " + t.root + "/link\\nname: ");
}

// Directories that cannot be entered below the root are skipped silently
// with their subtrees; the walk goes on around them.
TEST(Finddirs, UnreadableDirectoriesAreSkippedSilently) {
    Tree t;
    fs::create_directories(t.root + "/locked/inner");
    fs::create_directories(t.root + "/listonly/hidden");
    std::string out = t.tmp / "out.kox";
    std::string err = t.tmp / "err";
    giveToNobody(t.tmp.path());
    chmod((t.root + "/locked").c_str(), 0000);
    chmod((t.root + "/listonly").c_str(), 0111);  // enter, but not list
    int rc = runInChild(asNobody(), [&] {
        if (!std::freopen(err.c_str(), "w", stderr)) return 99;
        if (!std::freopen("/dev/null", "w", stdout)) return 99;
        char root[KOX_MAXPATH], file[KOX_MAXPATH];
        kox_strncpy(root, t.root.c_str(), sizeof root);
        kox_strncpy(file, out.c_str(), sizeof file);
        scanDisk(root, file, 0, 0, nullptr);
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(readFile(err), "");
    std::string got = readFile(out);
    EXPECT_PRED2(contains, got, t.root + "/listonly\n");
    EXPECT_EQ(got.find("locked"), std::string::npos);
    EXPECT_EQ(got.find("hidden"), std::string::npos);
    EXPECT_PRED2(contains, got, t.root + "/e\n");
}

struct ScanResult {
    std::string file, out, err, treefile;
};

ScanResult scan(const std::string& root, const std::string& treefile, int relative, int append,
                const Nameset* excludes) {
    char r[KOX_MAXPATH], f[KOX_MAXPATH];
    kox_strncpy(r, root.c_str(), sizeof r);
    kox_strncpy(f, treefile.c_str(), sizeof f);
    koxtest::captureStdout();
    koxtest::captureStderr();
    scanDisk(r, f, relative, append, excludes);
    ScanResult res;
    res.out = koxtest::capturedStdout();
    res.err = koxtest::capturedStderr();
    res.treefile = f;
    res.file = readFile(f);
    return res;
}

std::vector<std::string> fileLines(const std::string& content, std::string* mark) {
    std::string body = content;
    *mark = "";
    if (body.rfind("\xEF\xBB\xBF", 0) == 0) {
        *mark = body.substr(0, 3);
        body = body.substr(3);
    }
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "last line without line feed";
        if (end == std::string::npos) end = body.size();
        lines.push_back(body.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(ScanDisk, AbsoluteScanWritesMarkAndPreorder) {
    Tree t;
    std::string tf = t.tmp / "treedata.kox";
    writeFile(tf, "\xEF\xBB\xBF/stale/line\n");
    std::string before = cwd();
    ScanResult r = scan(t.root + "/", tf, 0, 0, nullptr);
    EXPECT_EQ(cwd(), before);
    EXPECT_EQ(r.err, "");  // no live count when stderr is not a terminal
    EXPECT_EQ(r.out,
              "Kox: Please wait. Scanning disk. Building treedata-file " + tf + " from " + t.root + "\n");
    std::string mark;
    std::vector<std::string> lines = fileLines(r.file, &mark);
    EXPECT_EQ(mark, "\xEF\xBB\xBF");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], t.root);
    expectPreorder(lines);
    EXPECT_EQ(lines.size(), 13u);
    EXPECT_EQ(listNames(t.tmp.path()),
              (std::vector<std::string>{".treedata.kox.kox-scan", "data", "treedata.kox"}));
}

TEST(ScanDisk, RelativeScanWritesPathsBelowTheRoot) {
    Tree t;
    std::string tf = t.root + "/rtdata.kox";
    ScanResult r = scan(t.root, tf, 1, 0, nullptr);
    std::string mark;
    std::vector<std::string> lines = fileLines(r.file, &mark);
    EXPECT_EQ(mark, "\xEF\xBB\xBF");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "");
    expectPreorder(std::vector<std::string>(lines.begin() + 1, lines.end()));
    EXPECT_EQ(sorted(lines), sorted({"", "a", "a/x", "a/x/loop", "ab", "b", "b/node_modules",
                                     "b/node_modules/m", "b/c", "b/c/node_modules", "b/c/d", "b/toa", "e"}));
    // A link right under the root is its name alone.
    fs::create_directory_symlink(t.root + "/b", t.root + "/tob");
    r = scan(t.root, tf, 1, 0, nullptr);
    EXPECT_PRED2(contains, r.file, "\ntob\n");
}

// Relative names mean the caller's directory, although the walk moves away.
TEST(ScanDisk, RelativeNamesMeanTheCallersDirectory) {
    Tree t;
    std::string before = cwd();
    fs::current_path(t.tmp.path());
    ScanResult r = scan("data/e", "t.kox", 0, 0, nullptr);
    ScanResult rel = scan("data/a", "data/a/rtdata.kox", 1, 0, nullptr);
    EXPECT_EQ(cwd(), t.tmp.path());
    fs::current_path(before);
    EXPECT_EQ(readFile(t.tmp / "t.kox"), "\xEF\xBB\xBF" + t.root + "/e\n");
    EXPECT_EQ(readFile(t.root + "/a/rtdata.kox"), "\xEF\xBB\xBF\nx\nx/loop\n");
    EXPECT_EQ(r.err + rel.err, "");
}

TEST(ScanDisk, AppendAddsLinesWithoutMark) {
    Tree t;
    std::string tf = t.tmp / "extra.kox";
    ScanResult r = scan(t.root + "/e", tf, 0, 1, nullptr);  // onto a missing file
    EXPECT_EQ(r.file, t.root + "/e\n");
    r = scan(t.root + "/a", tf, 0, 1, nullptr);
    EXPECT_EQ(r.file, t.root + "/e\n" + t.root + "/a\n" + t.root + "/a/x\n" + t.root + "/a/x/loop\n");

    // Excluding the root writes the mark only, or nothing new when appending.
    Nameset* ex = excludeList({t.root});
    r = scan(t.root, tf, 0, 1, ex);
    EXPECT_EQ(r.file, t.root + "/e\n" + t.root + "/a\n" + t.root + "/a/x\n" + t.root + "/a/x/loop\n");
    r = scan(t.root, tf, 0, 0, ex);
    EXPECT_EQ(r.file, "\xEF\xBB\xBF");
    freeNameset(ex, 1);
}

TEST(ScanDisk, RootThatIsNoDirectoryTouchesNothing) {
    Tree t;
    std::string tf = t.tmp / "treedata.kox";
    for (std::string root : {t.root + "/file.txt", std::string("//server")}) {
        ScanResult r = scan(root, tf, 0, 0, nullptr);
        EXPECT_PRED2(contains, r.out, "Kox: " + root + " is not a directory.\n");
        EXPECT_FALSE(fs::exists(tf));
    }
}

// An exclude file (-xf) is read like any treefile: any encoding, one pattern
// per line, normalised.
TEST(ScanDisk, ExcludeFileInUtf16CutsItsEntries) {
    Tree t;
    std::string xf = t.tmp / "exclude.txt";
    writeFile(xf, "\xFF\xFE" + utf16("*/NODE_MODULES/\r\n\r\n" + t.root + "//a\r\n", false));
    Nameset* ex = namesetNew();
    ASSERT_EQ(readTreefile(xf.c_str(), ex, 0), BOM_UTF16LE);
    EXPECT_EQ(toVector(ex), (std::vector<std::string>{"*/NODE_MODULES", t.root + "/a"}));
    std::string mark;
    ScanResult r = scan(t.root, t.tmp / "t.kox", 0, 0, ex);
    EXPECT_EQ(sorted(fileLines(r.file, &mark)), sorted(t.abs({"", "ab", "b", "b/c", "b/c/d", "b/toa", "e"})));
    freeNameset(ex, 1);
}

class EnvGuard {
  public:
    explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
        for (const auto& n : names_) {
            const char* v = std::getenv(n.c_str());
            saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
        }
    }
    ~EnvGuard() {
        for (const auto& [n, v] : saved_) {
            if (v)
                setenv(n.c_str(), v->c_str(), 1);
            else
                unsetenv(n.c_str());
        }
    }

  private:
    std::vector<std::string> names_;
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ScanDisk, UnwritableTreefileFallsBackToTemporaryDirectories) {
    Tree t;
    EnvGuard env({"TEMP", "TMP", "TMPDIR"});
    std::string blocked = t.tmp / "missing-dir/treedata.kox";
    std::string tmpdir = t.tmp / "tmp";
    fs::create_directory(tmpdir);

    // TEMP names no usable place, TMP does: the scan lands in a private
    // directory made there (no fixed name another user could take first)
    // and the caller's name follows it.
    setenv("TEMP", (t.tmp / "no-such").c_str(), 1);
    setenv("TMP", tmpdir.c_str(), 1);
    unsetenv("TMPDIR");
    ScanResult r = scan(t.root + "/a", blocked, 0, 0, nullptr);
    const fs::path made = fs::path(r.treefile).parent_path();
    EXPECT_EQ(made.parent_path(), tmpdir);
    EXPECT_EQ(made.filename().string().rfind("kox-", 0), 0u) << made;
    EXPECT_EQ(fs::path(r.treefile).filename(), "treedata.kox");
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
    EXPECT_PRED2(contains, r.out, "Kox: Writing file \"" + r.treefile + "\"\n");
    EXPECT_PRED2(contains, r.err, "Unable to write file " + blocked);
    EXPECT_EQ(r.file, "\xEF\xBB\xBF" + t.root + "/a\n" + t.root + "/a/x\n" + t.root + "/a/x/loop\n");
    // A later step of the run reads the file actually written.
    Nameset* list = namesetNew();
    EXPECT_EQ(readTreefile(r.treefile.c_str(), list, 0), BOM_UTF8);
    EXPECT_EQ(list->size, 3u);
    freeNameset(list, 1);

    // Appending falls back to a fresh file without a mark, in a directory
    // of its own again.
    ScanResult again = scan(t.root + "/e", blocked, 0, 1, nullptr);
    EXPECT_EQ(again.file, t.root + "/e\n");
    EXPECT_NE(again.treefile, r.treefile);

    // No usable variable: the scan is abandoned with the two errors, the
    // name left as it was.
    unsetenv("TMP");
    ScanResult none = scan(t.root, blocked, 0, 0, nullptr);
    EXPECT_EQ(none.treefile, blocked);
    EXPECT_PRED2(contains, none.out, "Kox: Writing file \"" + blocked + "\"\n");
    EXPECT_PRED2(contains, none.err,
                 "Kox: error: Write access to tree-file denied.\n"
                 "Kox: error: Set TEMP environment variable if this is a "
                 "read-only disk.\n");
}

// A read-only main treefile is not replaced but redirected to TEMP.
TEST(ScanDisk, ReadOnlyTreefileIsLeftAloneAndTempIsUsed) {
    Tree t;
    std::string tf = t.tmp / "treedata.kox";
    writeFile(tf, "/old\n");
    chmod(tf.c_str(), 0444);
    std::string tmpdir = t.tmp / "tmp";
    fs::create_directory(tmpdir);
    std::string result = t.tmp / "result";
    giveToNobody(t.tmp.path());
    int rc = runInChild(asNobody(), [&] {
        if (!std::freopen("/dev/null", "w", stderr) || !std::freopen("/dev/null", "w", stdout)) return 99;
        setenv("TEMP", tmpdir.c_str(), 1);
        char root[KOX_MAXPATH], file[KOX_MAXPATH];
        kox_strncpy(root, (t.root + "/e").c_str(), sizeof root);
        kox_strncpy(file, tf.c_str(), sizeof file);
        scanDisk(root, file, 0, 0, nullptr);
        writeFile(result, file);
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(readFile(tf), "/old\n");
    const std::string written = readFile(result);
    EXPECT_EQ(fs::path(written).parent_path().parent_path(), tmpdir);
    EXPECT_EQ(readFile(written), "\xEF\xBB\xBF" + t.root + "/e\n");
}

// A scan that cannot finish writing (files may not grow past 200 bytes, as
// on a full disk) keeps the previous treefile whole.
TEST(ScanDisk, FailedRescanKeepsTheOldTreefile) {
    Tree t;
    for (int i = 0; i < 40; ++i)
        fs::create_directories(t.root + "/many/directory-number-" + std::to_string(i));
    std::string tf = t.tmp / "treedata.kox";
    std::string old = "\xEF\xBB\xBF/old/a\n/old/b\n";
    writeFile(tf, old);
    std::string err = t.tmp / "err";
    int rc = runInChild(fileSizeLimit(200), [&] {
        if (!std::freopen(err.c_str(), "w", stderr) || !std::freopen("/dev/null", "w", stdout)) return 99;
        char root[KOX_MAXPATH], file[KOX_MAXPATH];
        kox_strncpy(root, t.root.c_str(), sizeof root);
        kox_strncpy(file, tf.c_str(), sizeof file);
        scanDisk(root, file, 0, 0, nullptr);
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(readFile(tf), old);
    EXPECT_PRED2(contains, readFile(err), "File too large");
    EXPECT_EQ(listNames(t.tmp.path()), (std::vector<std::string>{"data", "err", "treedata.kox"}));
}

}  // namespace

namespace {

// On a terminal the scan shows a running count on stderr and wipes it at the
// end; the treefile is the same as without it.
TEST(ScanDisk, LiveCountOnlyOnATerminal) {
    Tree t;
    for (int i = 0; i < 300; ++i) fs::create_directories(t.root + "/wide/d" + std::to_string(i));
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    std::fflush(stderr);
    int savedErr = dup(2);
    dup2(slave, 2);
    char root[KOX_MAXPATH], file[KOX_MAXPATH];
    kox_strncpy(root, t.root.c_str(), sizeof root);
    kox_strncpy(file, (t.tmp / "treedata.kox").c_str(), sizeof file);
    koxtest::captureStdout();
    scanDisk(root, file, 0, 0, nullptr);
    koxtest::capturedStdout();
    std::fflush(stderr);
    dup2(savedErr, 2);
    close(savedErr);
    close(slave);

    std::string shown;
    char buf[4096];
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
    close(master);
    EXPECT_EQ(shown.rfind("\rScanned 1 directory\r", 0), 0u) << shown;
    EXPECT_PRED2(contains, shown, "\rScanned 257 directories");
    // Wiped: the last thing written blanks the line and returns to its start.
    std::string wipe = "\r" + std::string(std::strlen("Scanned 257 directories"), ' ') + "\r";
    ASSERT_GE(shown.size(), wipe.size());
    EXPECT_EQ(shown.substr(shown.size() - wipe.size()), wipe);
    std::string mark;
    EXPECT_EQ(fileLines(readFile(file), &mark).size(), 13u + 301u);
}

}  // namespace
