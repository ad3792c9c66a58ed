// The fast ways through a treefile (block reading, lines kept as they stand,
// runs written straight from the block) against the plain ones they stand
// for: the reader line by line, a list read whole, filtered and written back
// with every path rebuilt by kox_fixpath.  Same lines, same bytes written,
// same messages, on the lines the reader treats specially, on paths that
// are not in their stored form, across block boundaries, and when the disk
// fills up part way.
#include <random>

#include "helpers.h"
#include "treefile/treefile.h"

namespace {

const std::string kBom8 = "\xEF\xBB\xBF";

// The plain way: shortcuts off, kox_fixpath rebuilding every path.
struct PlainWay {
    PlainWay() {
        setTreefileShortcuts(0);
        setFixpathShortcut(0);
    }
    ~PlainWay() {
        setTreefileShortcuts(1);
        setFixpathShortcut(1);
    }
};

struct Outcome {
    int result = 0;
    std::vector<std::string> lines;
    std::string out, err, file;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "result " << o.result << ", " << o.lines.size() << " lines, stdout \"" << o.out << "\", stderr \""
        << o.err << "\", file of " << o.file.size() << " bytes";
}

template <typename F>
Outcome captured(F f) {
    Outcome o;
    koxtest::captureStdout();
    koxtest::captureStderr();
    f(o);
    o.out = koxtest::capturedStdout();
    o.err = koxtest::capturedStderr();
    return o;
}

// A line that is `n` bytes long once `tail` is on it.
std::string longLine(size_t n, const std::string& tail) {
    std::string s = "/l" + std::to_string(n) + "/";
    while (s.size() + tail.size() < n) s += 'x';
    return s + tail;
}

// Lines of every kind the reader treats specially, and paths that are not in
// their stored form.
std::vector<std::string> specialLines() {
    std::vector<std::string> v = {
        "/a/src",   "/b/src\r",
        "/c/s\rrc", std::string("/d/sr\0c", 7),
        "",         "",
        "/e/src/",  "//server/share",
        "///x",     "/x//y",
        "/x/./y",   "/x/.",
        "/x/..",    "./rel",
        "rel/./x",  ".",
        "./",       "..",
        "/",        "//",
        "x:",       "C:/up",
        "c:/low",   "c:",
        "c:rel",    "/.git/x",
        "/a/.b",    "/a/b.",
        "/a\\b/",   "/caf\xC3\xA9/src",
        "/v",       "/V/sub",
        "/v/",      "/vv",
        "/v//w",    "a",
        "/Vic",     "/vic/sub/deep",
        "/vic2/x",  "/vi",
        "/x/*",     "/x/[ab]",
    };
    for (int n : {KOX_MAXPATH - 3, KOX_MAXPATH - 2, KOX_MAXPATH - 1, KOX_MAXPATH, KOX_MAXPATH + 500})
        v.push_back(longLine(static_cast<size_t>(n), "/src"));
    v.push_back(longLine(KOX_MAXPATH - 2, "\r/src"));  // long only with its carriage return
    v.push_back(longLine(KOX_MAXPATH - 1, "//x/"));    // cut, and not in stored form
    return v;
}

// Random lines from pieces that kox_fixpath cares about, with now and then
// a special one; enough of them to fill several blocks.
// Clean: no carriage return and no NUL, so that whole blocks go the fast way.
std::string randomLines(unsigned seed, size_t count, bool clean) {
    static const std::vector<std::string> pieces = {
        "/",  "/",  "/", "//", ".", "..",       "a",   "B", "src", "My Documents", ".git",
        "x:", "C:", ":", "\\", " ", "\xC3\xA9", "vic", "V", "sub", "\r",
    };
    std::vector<std::string> special;
    for (const std::string& l : specialLines())
        if (!clean || l.find_first_of(std::string("\r\0", 2)) == std::string::npos) special.push_back(l);
    std::mt19937 rng(seed);
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (rng() % 50 == 0) {
            text += special[rng() % special.size()] + "\n";
            continue;
        }
        std::string line = rng() % 4 == 0 ? "" : "/home/user";
        const size_t parts = 1 + rng() % 12;
        for (size_t k = 0; k < parts; ++k) {
            const std::string& piece = pieces[rng() % pieces.size()];
            if (!clean || piece != "\r") line += piece;
        }
        if (!clean && rng() % 200 == 0) line += std::string(1, '\0');
        text += line + "\n";
    }
    return text;
}

std::string replaceAll(std::string s, const std::string& what, const std::string& by) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + by.size()))
        s.replace(at, what.size(), by);
    return s;
}

// Every way a file of lines can be stored: with and without the mark, with
// and without a final line feed, and as UTF-16 in both byte orders.
std::vector<std::pair<std::string, std::string>> encodings(const std::string& lines) {
    std::vector<std::pair<std::string, std::string>> v;
    const std::string tails[] = {"", "/last/line", longLine(KOX_MAXPATH + 9, "")};
    for (const std::string& tail : tails) {
        v.push_back({"no mark", lines + tail});
        v.push_back({"UTF-8 mark", kBom8 + lines + tail});
    }
    v.push_back({"UTF-16LE", "\xFF\xFE" + utf16(lines + "/odd", false) + "x"});
    v.push_back({"UTF-16BE", "\xFE\xFF" + utf16(lines, true)});
    return v;
}

std::vector<std::string> someFiles() {
    std::vector<std::string> files;
    std::string special;
    for (const std::string& l : specialLines()) special += l + "\n";
    for (const auto& e : encodings(special)) files.push_back(e.second);
    for (unsigned seed : {1u, 2u, 3u})
        for (bool clean : {false, true})
            for (const auto& e : encodings(randomLines(seed, 6000, clean))) files.push_back(e.second);
    files.push_back("");
    files.push_back(kBom8);
    files.push_back("\n\n\n");
    return files;
}

// The lines (empty ones left out) and the messages of one way of reading.
Outcome readLines(const std::string& name, bool blocks) {
    return captured([&](Outcome& o) {
        int kind = BOM_NONE;
        FILE* f = kox_fopen_bom(name.c_str(), "rb", 0, &kind);
        ASSERT_NE(f, nullptr);
        char buf[KOX_MAXPATH];
        uint32_t number = 1;
        if (blocks) {
            TreefileLines lines(f, name.c_str(), kind);
            char* line = nullptr;
            size_t n = 0;
            while (lines.next(buf, &number, &line, &n)) {
                ++number;
                EXPECT_EQ(std::strlen(line), n);
                if (n != 0) o.lines.emplace_back(line, n);
            }
            o.result = lines.failed() ? 1 : 0;
        } else {
            while (!std::feof(f) && !std::ferror(f)) {
                read_treefile_line(buf, f, name.c_str(), &number, kind);
                ++number;
                if (buf[0] != '\0') o.lines.emplace_back(buf);
            }
            o.result = std::ferror(f) ? 1 : 0;
        }
        std::fclose(f);
    });
}

TEST(TreefileLines, GiveTheLinesAndMessagesOfTheReader) {
    TempDir dir;
    const std::string name = dir / "tree.kox";
    for (const std::string& bytes : someFiles()) {
        writeFile(name, bytes);
        const Outcome blocks = readLines(name, true), reader = readLines(name, false);
        ASSERT_EQ(blocks, reader) << "file of " << bytes.size() << " bytes";
    }
}

// Whole runs of lines taken through wholeLines and resume, handing every
// line of a run back at some point, give the same as next() alone.
TEST(TreefileLines, RunsOfWholeLinesAreTheLinesOfNext) {
    TempDir dir;
    const std::string name = dir / "tree.kox";
    writeFile(name, kBom8 + randomLines(7, 20000, true));
    const Outcome plain = readLines(name, true);
    for (size_t giveBackAfter : {0, 1, 5, 1000000}) {
        Outcome o = captured([&](Outcome& out) {
            int kind = BOM_NONE;
            FILE* f = kox_fopen_bom(name.c_str(), "rb", 0, &kind);
            TreefileLines lines(f, name.c_str(), kind);
            char buf[KOX_MAXPATH];
            uint32_t number = 1;
            for (;;) {
                char *begin = nullptr, *end = nullptr;
                if (lines.wholeLines(&begin, &end)) {
                    EXPECT_EQ(end[-1], '\n');
                    char* p = begin;
                    for (size_t taken = 0; p < end && taken < giveBackAfter; ++taken) {
                        char* feed = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
                        if (feed - p > KOX_MAXPATH - 2) break;
                        ++number;
                        if (feed != p) out.lines.emplace_back(p, feed);
                        p = feed + 1;
                    }
                    lines.resume(p);
                    if (p != begin) continue;
                }
                char* line = nullptr;
                size_t n = 0;
                if (!lines.next(buf, &number, &line, &n)) break;
                ++number;
                if (n != 0) out.lines.emplace_back(line, n);
            }
            std::fclose(f);
        });
        EXPECT_EQ(o, plain) << "giving back after " << giveBackAfter;
    }
}

Outcome readWhole(const std::string& name) {
    return captured([&](Outcome& o) {
        Nameset* list = namesetNew();
        o.result = readTreefile(name.c_str(), list, 0);
        o.lines = toVector(list);
        freeNameset(list, 1);
    });
}

TEST(ReadTreefile, FastReadingKeepsWhatThePlainReadingKeeps) {
    TempDir dir;
    const std::string name = dir / "tree.kox";
    for (const std::string& bytes : someFiles()) {
        writeFile(name, bytes);
        const Outcome fast = readWhole(name);
        Outcome plain;
        {
            PlainWay way;
            plain = readWhole(name);
        }
        ASSERT_EQ(fast, plain) << "file of " << bytes.size() << " bytes";
    }
}

// removeDirFromFile on a copy of `bytes`: what it prints and leaves.
Outcome removeFrom(const std::string& name, const std::string& bytes, const char* dir) {
    writeFile(name, bytes);
    Outcome o =
        captured([&](Outcome& r) { r.result = static_cast<int>(removeDirFromFile(name.c_str(), dir)); });
    o.file = readFile(name);
    return o;
}

TEST(RemoveDirFromFile, LineInLineOutWritesWhatTheListRewriteWrites) {
    TempDir dir;
    const std::string name = dir / "tree.kox";
    const char* dirs[] = {"/vic",         "/VIC/",       "/v", "/V//sub", "/vi",    "vic",  "/home/user/vic",
                          "/home/user/V", "/",           "",   "x:",      "/x/./y", "/x/*", "/x/[ab]",
                          "/l1026",       "/caf\xC3\xA9"};
    std::string special;
    for (const std::string& l : specialLines()) special += l + "\n";
    const std::vector<std::string> files = someFiles();
    for (const std::string& bytes : files)
        for (const char* d : dirs) {
            // Every directory on the special lines, a few on the large files.
            const std::string one = d;
            if (bytes.size() > 3 * special.size() && one != "/vic" && one != "/V//sub" &&
                one != "/home/user/V")
                continue;
            const Outcome fast = removeFrom(name, bytes, d);
            Outcome plain;
            {
                PlainWay way;
                plain = removeFrom(name, bytes, d);
            }
            ASSERT_EQ(fast, plain) << "removing \"" << d << "\" from a file of " << bytes.size() << " bytes";
        }
    // A file that cannot be read is left alone both ways.
    EXPECT_EQ(removeFrom(dir / "missing/tree.kox", "", "/a").err.empty(), false);
}

// With the temporary refused (a read-only treefile) the rewrite falls back to
// the list and reports what the list rewrite reports.
TEST(RemoveDirFromFile, ARefusedRewriteReportsAsThePlainWay) {
    TempDir dir;
    const std::string name = dir / "tree.kox";
    const std::string bytes = kBom8 + "/a\n/a/b\n/c\n" + longLine(KOX_MAXPATH + 3, "") + "\n";
    writeFile(name, bytes);
    chmod(name.c_str(), 0444);
    giveToNobody(dir.path());
    std::string errors[2];
    for (int fast = 0; fast < 2; ++fast) {
        const std::string file = dir / ("stderr" + std::to_string(fast));
        const int rc = runInChild(asNobody(), [&] {
            if (!std::freopen(file.c_str(), "w", stderr)) return 99;
            setTreefileShortcuts(fast);
            removeDirFromFile(name.c_str(), "/a");
            return 0;
        });
        EXPECT_EQ(rc, 0);
        errors[fast] = readFile(file);
    }
    EXPECT_EQ(errors[1], errors[0]);
    // The reader's message about the long line, then the refusal.
    EXPECT_PRED2(contains, errors[1], "line too long");
    EXPECT_PRED2(contains, errors[1], "Unable to write file " + name);
    EXPECT_LT(errors[1].find("line too long"), errors[1].find("Unable to write file"));
    EXPECT_EQ(readFile(name), bytes);
}

// A directory removed through a linked parent leaves the treefile under both
// of its names, in the one pass as in the list rewrite.
TEST(RemoveDir, BothNamesOfARemovedDirectoryGoTheSameBothWays) {
    for (int fast = 1; fast >= 0; --fast) {
        TempDir dir;
        fs::create_directories(dir / "real/gone");
        fs::create_symlink(dir / "real", dir / "link");
        const std::string name = dir / "tree.kox";
        const std::string lines = dir / "real/gone\n" + dir / "real/gone/x\n" + dir / "link/gone\n" +
                                  dir / "link/gone/y\n" + dir / "real\n" + dir / "link/kept\n";
        writeFile(name, lines);
        Outcome o;
        {
            setTreefileShortcuts(fast);
            o = captured([&](Outcome&) { removeDir((dir / "link/gone").c_str(), name.c_str(), 0, 0); });
            setTreefileShortcuts(1);
        }
        EXPECT_EQ(readFile(name), kBom8 + dir / "real\n" + dir / "link/kept\n") << (fast ? "fast" : "plain");
        EXPECT_EQ(o.out, "Kox: Removed directory " + dir / "real/gone\n");
    }
}

// Under a file size limit (a full disk) at and around the stream's buffer
// boundaries: the same result, the same message, the old file unchanged and
// no temporary left, whichever way the lines went out.
TEST(Rewrite, AFullDiskFailsTheSameWayBothWays) {
    // Rewritten sizes (mark included): multiples of 4096 and not, small and
    // larger than the runs that go out in one piece.
    auto linesOf = [](size_t total) {
        std::string kept;
        for (int i = 0; kept.size() + 3 + 100 <= total; ++i)
            kept += "/" + std::string(98, static_cast<char>('a' + i % 26)) + "\n";
        if (kept.size() + 3 < total) kept += "/" + std::string(total - kept.size() - 3 - 2, 'z') + "\n";
        return kept;
    };
    const std::string dropped = "/gone\n/gone/a\n/gone/b/c\n";
    for (size_t size : {8192, 8192 + 10, 40960, 40960 + 10}) {
        const std::string kept = linesOf(size);
        const size_t total = kept.size() + 3;
        ASSERT_EQ(total, size);
        const size_t block = total / 4096 * 4096;
        const size_t limits[] = {
            0,         1,     3,         100,       4095,  4096,     4097, block - 4097, block - 4096,
            block - 1, block, block + 1, total - 1, total, total + 1};
        for (rlim_t limit : limits) {
            Outcome ways[2][2];  // [fast][writeTreefile / removeDirFromFile]
            for (int fast = 0; fast < 2; ++fast)
                for (int what = 0; what < 2; ++what) {
                    TempDir dir;
                    const std::string name = dir / "tree.kox";
                    // The removed lines sit among the kept ones.
                    const std::string old = kept.substr(0, 2000) + dropped + kept.substr(2000);
                    writeFile(name, old);
                    const std::string errors = dir / "stderr";
                    Outcome& o = ways[fast][what];
                    o.result = runInChild(fileSizeLimit(limit), [&] {
                        if (!std::freopen(errors.c_str(), "w", stderr)) return 99;
                        setTreefileShortcuts(fast);
                        if (!fast) setFixpathShortcut(0);
                        if (what == 1) {
                            const long removed = removeDirFromFile(name.c_str(), "/gone");
                            return removed < 0 ? 100 : static_cast<int>(removed);
                        }
                        Nameset* list = namesetNew();
                        readTreefile(name.c_str(), list, 0);
                        rmDirFromList("/gone", list);
                        return writeTreefile(name.c_str(), list);
                    });
                    o.err = readFile(errors);
                    o.file = readFile(name);
                    const bool fits = limit >= total;
                    EXPECT_EQ(o.file, fits ? kBom8 + kept : old) << "limit " << limit;
                    // The count of lines taken out, only once they are out.
                    if (what == 1) {
                        EXPECT_EQ(o.result, fits ? 3 : 100) << "limit " << limit;
                    }
                    // (The limit holds for the file of messages too.)
                    if (limit >= 100) {
                        EXPECT_EQ(o.err.empty(), fits) << "limit " << limit << ": " << o.err;
                    }
                    EXPECT_EQ(listNames(dir.path()), (std::vector<std::string>{"stderr", "tree.kox"}));
                    o.err = replaceAll(o.err, dir.path(), "DIR");
                }
            for (int what = 0; what < 2; ++what)
                EXPECT_EQ(ways[1][what], ways[0][what]) << "limit " << limit << ", size " << total;
        }
    }
}

}  // namespace
