// The treefile search on real treefiles in a private temporary directory.

#include <gtest/gtest.h>

#include <uninorm.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../bench/treegen.h"
#include "../support/support.h"
#include "containers/containers.h"
#include "match/match.h"
#include "platform/platform.h"
#include "treefile/treefile.h"

namespace {

using Paths = std::vector<std::string>;

class TempDir : public koxtest::TempDir {
  public:
    TempDir() : koxtest::TempDir("-match") {}
    // Writes the bytes as they stand; returns the file's path.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::string p = *this / name;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        koxtest::writeFile(p, bytes);
        return p;
    }
    std::string lines(const std::string& name, const Paths& lines) const {
        std::string bytes;
        for (const std::string& l : lines) bytes += l + "\n";
        return write(name, bytes);
    }
};

struct Options {
    int ignoreCase = 0;
    int ignoreDiacritics = 0;
    int wildOnly = 0;
    Paths bans;
    Paths filters;
};

Paths toPaths(const Nameset* n) {
    Paths v;
    for (uint64_t i = 0; i < n->size; ++i) v.push_back(n->array[i] ? n->array[i] : "(null)");
    return v;
}

Nameset* toNameset(const Paths& v) {
    Nameset* n = namesetNew();
    for (const std::string& s : v) addToNamesetArray(textNew(s.c_str()), n);
    return n;
}

// The run's two lists, searched through any number of treefiles in turn.
class Search {
  public:
    explicit Search(const Options& o = {})
        : o_(o),
          perfect_(namesetNew()),
          wild_(namesetNew()),
          bans_(toNameset(o.bans)),
          filters_(toNameset(o.filters)) {}
    ~Search() {
        freeNameset(perfect_, 1);
        freeNameset(wild_, 1);
        freeNameset(bans_, 1);
        freeNameset(filters_, 1);
    }
    Search& in(const std::string& pattern, const std::string& treefile, int relative = 0) {
        SearchRequest request;
        request.pattern = pattern.c_str();
        request.treefile = treefile.c_str();
        request.bans = bans_;
        request.filters = filters_;
        request.ignore_case = o_.ignoreCase;
        request.relative = relative;
        request.wild_match_only = o_.wildOnly;
        request.ignore_diacritics = o_.ignoreDiacritics;
        searchTreefile(request, perfect_, wild_);
        return *this;
    }
    Paths perfect() const { return toPaths(perfect_); }
    Paths wild() const { return toPaths(wild_); }
    Nameset* perfectList() { return perfect_; }

  private:
    Options o_;
    Nameset* perfect_;
    Nameset* wild_;
    Nameset* bans_;
    Nameset* filters_;
};

TEST(HasWildcards, EscapesAndEnds) {
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"", false},
        {"src", false},
        {"s*", true},
        {"s?c", true},
        {"s[a]c", true},
        {"s]c", false},
        {"a\\*", false},
        {"a\\*b?", true},
        {"a\\", false},
        {"\\\\*", true},
        {"a\\\\", false},
        {"\\[x", false},
        {"\xEF\xBC\x8A", false},  // a full-width asterisk is no wildcard as bytes
    };
    for (auto c : cases) EXPECT_EQ(hasWildcards(c.text), c.expected) << c.text;
    EXPECT_FALSE(hasWildcards(nullptr));
}

struct TableRow {
    const char* pattern;
    int wildOnly;
    Paths lines;
    Paths perfect;
    Paths wild;
};

TEST(SearchTreefile, PatternTable) {
    const TableRow rows[] = {
        // A perfect match stops wild matches that come after it.
        {"src", 0, {"c:/a/src", "c:/b/srcold", "c:/c/src"}, {"c:/a/src", "c:/c/src"}, {}},
        {"src", 0, {"c:/b/srcold", "c:/a/src"}, {"c:/a/src"}, {"c:/b/srcold"}},
        // A path in the pattern must be contained in the line.
        {"work/src",
         0,
         {"c:/x/network/src2", "c:/x/work/src", "c:/x/work/src/y/src", "c:/x/other/src"},
         {"c:/x/work/src", "c:/x/work/src/y/src"},
         {"c:/x/network/src2"}},
        // A drive keeps its letter at the front of the path pattern.
        {"c:/work/src",
         0,
         {"d:/work/src", "c:/old/work/src", "c:/work/src", "c:/work/srcs"},
         {"c:/old/work/src", "c:/work/src"},
         {}},
        {"c:/work/src", 0, {"c:/work/srcs", "d:/work/srcs"}, {}, {"c:/work/srcs"}},
        // Wildcards in the name: no perfect test.
        {"s?c", 0, {"c:/a/sec", "c:/a/src", "c:/a/sync"}, {}, {"c:/a/sec", "c:/a/src"}},
        {"s[a-q]c", 0, {"c:/a/sec", "c:/a/src", "c:/a/ssc"}, {}, {"c:/a/sec"}},
        {"x/s?c", 0, {"c:/x/src", "c:/y/src", "c:/ax/sac"}, {}, {"c:/x/src", "c:/ax/sac"}},
        {"*", 0, {"c:/a", "/b"}, {}, {"c:/a", "/b"}},
        // Wildcards elsewhere in the path leave the perfect test on.
        {"w*k/src", 0, {"c:/work/src", "c:/wok/srcx"}, {"c:/work/src"}, {}},
        // wild_match_only.
        {"src", 1, {"c:/a/src", "c:/a/srcold"}, {}, {"c:/a/src", "c:/a/srcold"}},
        // A trailing slash is dropped except after a drive.
        {"work", 0, {"c:/work/"}, {"c:/work"}, {}},
        {"c:/", 0, {"c:/", "c:/a"}, {"c:/"}, {}},
        {"c:/", 0, {"c:/a", "c:/"}, {"c:/"}, {"c:/a"}},
        {"/", 0, {"/home", "/"}, {"/"}, {"/home"}},
        // Lines without any slash are whole components.
        {"src", 0, {"src", "srcs"}, {"src"}, {}},
        // Escaped metacharacters are plain characters of the name.
        {"a\\*b", 0, {"/x/a*b", "/x/a*bc", "/x/aab"}, {"/x/a*b"}, {}},
    };
    for (const TableRow& row : rows) {
        TempDir dir;
        std::string tf = dir.lines("treedata.kox", row.lines);
        Options o;
        o.wildOnly = row.wildOnly;
        Search s(o);
        s.in(row.pattern, tf);
        EXPECT_EQ(s.perfect(), row.perfect) << "pattern " << row.pattern;
        EXPECT_EQ(s.wild(), row.wild) << "pattern " << row.pattern;
    }
}

TEST(SearchTreefile, CaseDiacriticsAndNormalForms) {
    TempDir dir;
    std::string tf =
        dir.lines("treedata.kox", {"c:/a/src", "c:/a/caf\u00E9", "c:/a/re\u0301sume\u0301", "c:/a/\uFB01les",
                                   "c:/a/\uFF33\uFF32\uFF23", "c:/a/srcold", "c:/a/\u6587\u6863"});
    struct Row {
        const char* pattern;
        int ignoreCase;
        int ignoreDiacritics;
        Paths perfect;
        Paths wild;
    } rows[] = {
        {"Src", 0, 0, {}, {}},
        {"Src", 1, 0, {"c:/a/src", "c:/a/\uFF33\uFF32\uFF23"}, {}},
        {"SRC", 0, 0, {"c:/a/\uFF33\uFF32\uFF23"}, {}},
        {"cafe", 0, 0, {}, {}},
        {"cafe", 0, 1, {"c:/a/caf\u00E9"}, {}},
        {"caf\u00E9", 0, 0, {"c:/a/caf\u00E9"}, {}},
        {"r\u00E9sum\u00E9", 0, 0, {"c:/a/re\u0301sume\u0301"}, {}},
        {"resume", 0, 1, {"c:/a/re\u0301sume\u0301"}, {}},
        {"files", 0, 0, {"c:/a/\uFB01les"}, {}},
        {"fi", 0, 0, {}, {"c:/a/\uFB01les"}},
        {"\u6587", 0, 0, {}, {"c:/a/\u6587\u6863"}},
        // A full-width asterisk is a star after normalisation, and like a
        // star it leaves only wild matches.
        {"src\uFF0A", 0, 0, {}, {"c:/a/src", "c:/a/srcold"}},
        {"\uFF53rc", 0, 0, {"c:/a/src"}, {}},
    };
    for (const Row& r : rows) {
        Options o;
        o.ignoreCase = r.ignoreCase;
        o.ignoreDiacritics = r.ignoreDiacritics;
        Search s(o);
        s.in(r.pattern, tf);
        EXPECT_EQ(s.perfect(), r.perfect)
            << r.pattern << " ic " << r.ignoreCase << " id " << r.ignoreDiacritics;
        EXPECT_EQ(s.wild(), r.wild) << r.pattern << " ic " << r.ignoreCase << " id " << r.ignoreDiacritics;
    }
}

TEST(SearchTreefile, BansHideSubtrees) {
    TempDir dir;
    std::string tf = dir.lines("treedata.kox", {"c:/a", "c:/a/src", "c:/ab", "c:/ab/src", "/p/.git",
                                                "/p/.git/src", "/p/.github/src"});
    Options o;
    o.bans = {"C:/A", "*/.git"};
    Search s(o);
    s.in("*", tf);
    EXPECT_EQ(s.wild(), (Paths{"c:/ab", "c:/ab/src", "/p/.github/src"}));
    // A banned perfect match does not count as one: wild matches go on.
    TempDir dir2;
    std::string tf2 = dir2.lines("treedata.kox", {"c:/a/src", "c:/b/srcx", "c:/c/src"});
    Options o2;
    o2.bans = {"c:/a"};
    Search s2(o2);
    s2.in("src", tf2);
    EXPECT_EQ(s2.perfect(), (Paths{"c:/c/src"}));
    EXPECT_EQ(s2.wild(), (Paths{"c:/b/srcx"}));
}

TEST(SearchTreefile, FiltersKeepOnlyWhatTheyMatch) {
    TempDir dir;
    std::string tf =
        dir.lines("treedata.kox", {"/w/build/src", "/w/src", "/w/BUILD-old/src", "/w/rebuilds/srcx"});
    Options o;
    o.filters = {"*build*"};
    Search s(o);
    s.in("src", tf);
    EXPECT_EQ(s.perfect(), (Paths{"/w/build/src", "/w/BUILD-old/src"}));
    EXPECT_TRUE(s.wild().empty());
    Options two;
    two.filters = {"*/nothing*", "*/w/src*"};
    Search s2(two);
    s2.in("src", tf);
    EXPECT_EQ(s2.perfect(), (Paths{"/w/src"}));
}

TEST(SearchTreefile, RelativeTreefileGetsItsDirectoryInFront) {
    TempDir dir;
    std::string tf = dir.lines("proj/rtdata.kox", {"", "src", "src/lib", "doc/lib/"});
    std::string proj = dir.path() + "/proj/";
    {
        Search s;
        s.in("lib", tf, 1);
        EXPECT_EQ(s.perfect(), (Paths{proj + "src/lib", proj + "doc/lib"}));
    }
    {
        // The tests see the line as stored, so the full path is not found.
        Search s;
        s.in(proj + "src/lib", tf, 1);
        EXPECT_TRUE(s.perfect().empty());
        EXPECT_TRUE(s.wild().empty());
        Search t;
        t.in("src/lib", tf, 1);
        EXPECT_EQ(t.perfect(), (Paths{proj + "src/lib"}));
    }
    {
        // Bans and duplicates apply to the full path.
        Options o;
        o.bans = {proj + "src"};
        Search s(o);
        s.in("lib", tf, 1).in("lib", tf, 1);
        EXPECT_EQ(s.perfect(), (Paths{proj + "doc/lib"}));
    }
    {
        // The empty line for the treefile's own directory matches nothing.
        Search s;
        s.in("*", tf, 1);
        EXPECT_EQ(s.wild(), (Paths{proj + "src", proj + "src/lib", proj + "doc/lib"}));
    }
}

TEST(SearchTreefile, RelativeCandidateIsCutWithoutSplittingACharacter) {
    TempDir dir;
    // Deep enough that the directory and the line together pass 1027 bytes,
    // and placed so that a cut at 1027 bytes would fall inside an é.
    std::string sub = "proj";
    while (dir.path().size() + sub.size() < 700) sub += "/" + std::string(60, 'd');
    size_t prefix = dir.path().size() + 1 + sub.size() + 1;
    if ((KOX_MAXPATH - 1 - prefix - 2) % 2 == 0) sub += "e";
    std::string line;
    for (int i = 0; i < 200; ++i) line += "\u00E9";
    std::string tf = dir.lines(sub + "/rtdata.kox", {"a/" + line});
    Search s;
    s.in("\u00E9*", tf, 1);
    ASSERT_EQ(s.wild().size(), 1u);
    const std::string got = s.wild()[0];
    EXPECT_LE(got.size(), static_cast<size_t>(KOX_MAXPATH - 1));
    EXPECT_EQ(got.compare(0, dir.path().size(), dir.path()), 0);
    // It ends on a whole é.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.substr(got.size() - 2), "\u00E9");
}

TEST(SearchTreefile, DuplicatesAreTheSameBytesAcrossTreefiles) {
    TempDir dir;
    std::string main = dir.lines("treedata.kox", {"/w/src", "/w/SRC2", "/w/src", "/w/\u00C9/src"});
    std::string extra = dir.lines("extra.kox", {"/W/src", "/x/src", "/w/src", "/w/\u00E9/src"});
    Search s;
    s.in("src", main).in("src", extra);
    // Another letter case is another directory; the same path is listed once.
    EXPECT_EQ(s.perfect(), (Paths{"/w/src", "/w/\u00C9/src", "/W/src", "/x/src", "/w/\u00E9/src"}));

    // Entries already in the list from elsewhere count as well.
    Search t;
    addToNamesetArray(textNew("/x/src"), t.perfectList());
    addToNamesetArray(textNew("/X/SRC"), t.perfectList());
    t.in("src", extra);
    EXPECT_EQ(t.perfect(), (Paths{"/x/src", "/X/SRC", "/W/src", "/w/src", "/w/\u00E9/src"}));

    // Wild matches are deduplicated in their own list.
    Search w;
    w.in("sr", main).in("sr", extra);
    EXPECT_EQ(w.wild(), (Paths{"/w/src", "/w/\u00C9/src", "/W/src", "/x/src", "/w/\u00E9/src"}));
}

// Pairs such as pod and Pod stand side by side on a real disk: matching
// without case finds both and neither hides the other; with case regarded
// only the name as written matches.
TEST(SearchTreefile, CaseVariantsAreOfferedAsMatchingAllows) {
    TempDir dir;
    std::string tf =
        dir.lines("treedata.kox", {"/a/pod", "/a/Pod", "/a/POD/x", "/a/Pod", "/a/pods", "/a/Pods"});
    const struct {
        int ignoreCase;
        Paths perfect;
        Paths wild;
    } cases[] = {
        {1, {"/a/pod", "/a/Pod"}, {"/a/pod", "/a/Pod", "/a/pods", "/a/Pods"}},
        {0, {"/a/Pod"}, {"/a/Pod", "/a/Pods"}},
    };
    for (const auto& c : cases) {
        Options o;
        o.ignoreCase = c.ignoreCase;
        Search s(o);
        s.in("Pod", tf).in("Pod", tf);
        EXPECT_EQ(s.perfect(), c.perfect) << "ignore case " << c.ignoreCase;
        Search w(o);
        w.in("Pod*", tf);
        EXPECT_EQ(w.wild(), c.wild) << "ignore case " << c.ignoreCase;
    }
}

TEST(SearchTreefile, PerfectMatchInEarlierTreefileStopsLaterWildMatches) {
    TempDir dir;
    std::string first = dir.lines("a.kox", {"/a/srcx", "/a/src"});
    std::string second = dir.lines("b.kox", {"/b/srcy", "/b/src"});
    Search s;
    s.in("src", first).in("src", second);
    EXPECT_EQ(s.perfect(), (Paths{"/a/src", "/b/src"}));
    EXPECT_EQ(s.wild(), (Paths{"/a/srcx"}));
}

TEST(SearchTreefile, UnreadableTreefilesAreReportedAndLeaveTheListsAlone) {
    TempDir dir;
    std::string good = dir.lines("treedata.kox", {"/a/src"});
    std::string missing = dir.path() + "/missing.kox";
    Search s;
    koxtest::captureStderr();
    s.in("src", missing);
    std::string err = koxtest::capturedStderr();
    EXPECT_NE(err.find("Unable to read file"), std::string::npos) << err;
    EXPECT_NE(err.find(missing), std::string::npos) << err;

    koxtest::captureStderr();
    s.in("src", dir.path());
    err = koxtest::capturedStderr();
    EXPECT_NE(err.find("Not a regular file."), std::string::npos) << err;

    s.in("src", good);
    EXPECT_EQ(s.perfect(), (Paths{"/a/src"}));
}

TEST(SearchTreefile, ReadsEveryEncodingAndLineEnd) {
    TempDir dir;
    std::string u8 = dir.write("u8.kox", "\xEF\xBB\xBF/a/caf\xC3\xA9\r\n/a/src\r\n/b/src");
    // "/c/é" and "/c/src" in UTF-16LE and UTF-16BE with marks, no final line feed.
    std::string le("\xFF\xFE", 2), be("\xFE\xFF", 2);
    for (char16_t c : std::u16string(u"/c/\u00E9\n/c/src")) {
        le += static_cast<char>(c & 0xFF);
        le += static_cast<char>(c >> 8);
        be += static_cast<char>(c >> 8);
        be += static_cast<char>(c & 0xFF);
    }
    std::string fle = dir.write("le.kox", le);
    std::string fbe = dir.write("be.kox", be);
    Search s;
    s.in("src", u8).in("src", fle).in("src", fbe);
    EXPECT_EQ(s.perfect(), (Paths{"/a/src", "/b/src", "/c/src"}));
    Options o;
    o.ignoreDiacritics = 1;
    Search t(o);
    t.in("e", fle).in("cafe", u8);
    EXPECT_EQ(t.perfect(), (Paths{"/c/\u00E9", "/a/caf\u00E9"}));
}

// The shortcuts (ASCII lines, patterns normalised once, lazy tests) must
// find exactly what the plain path through matchUnicode finds.
TEST(SearchTreefile, ShortcutsFindTheSameListsAsTheFullPath) {
    const std::vector<std::string> names = {
        "src",
        "Src",
        "SRC",
        "srcold",
        "caf\u00E9",
        "cafe\u0301",
        "CAF\u00C9",
        "cafe",
        "\uFB01le",
        "file",
        "\uFF33\uFF32\uFF23",
        "\uFF53rc",
        "\u6587\u6863",
        "\u6587",
        "M\u00FCller",
        "muller",
        "\u00C6sir",
        "\u1EA0nh",
        "\u1EA1nh",
        "a\xFF"
        "b",
        "\xC3(",
        "x\xE2\x82",
        "r\u00E9sum\u00E9",
        "\U0001F600",
        "s\u0323\u0307",
        "\u1E69",
        "build",
        "a*b",
        "[x]",
        "E\u0301cole",
        "e\u0301cole",
        "I\u0307stanbul",
        "s\u0301rc",
        "<\u0338x",
        "",
        "\u0338src",
    };
    const std::vector<std::string> dirs = {
        "/w",         "/W/Work",    "c:/x/work", "/d/\u00E9t\u00E9", "/\uFF57ork",
        "/n/e\u0301", "/bad\xFF/x", "/<",        "/sur\xED\xA0\x80", "/big\xF4\x90\x80\x80"};
    std::vector<std::string> lines;
    for (const std::string& d : dirs)
        for (const std::string& n : names) {
            lines.push_back(d + "/" + n);
            lines.push_back(d + "/" + n + "/sub/");
        }
    TempDir dir;
    std::string tf = dir.lines("treedata.kox", lines);
    const std::vector<std::string> patterns = {
        "src",
        "Src",
        "sr",
        "cafe",
        "caf\u00E9",
        "fi",
        "\uFB01",
        "work/src",
        "Work/src",
        "c:/x/work/src",
        "\u00E9t\u00E9/*",
        "s?c",
        "*\u00E9*",
        "[a-z]*",
        "m\u00FC*",
        "\u6587",
        "\uFF0A",
        "*",
        "?",
        "\u1EA1*",
        "a\\*b",
        "\\[x]",
        "w*/c?f*",
        "\uFF53rc",
        "\u1E69",
        "a\xFF"
        "b",
        "e",
        "\u00E9cole",
        "ecole",
        "istanbul",
        "\u0130*",
        "\u015Brc",
        "\u226E*",
    };
    for (const std::string& p : patterns)
        for (int flags = 0; flags < 8; ++flags) {
            Options o;
            o.ignoreCase = flags & 1;
            o.ignoreDiacritics = (flags >> 1) & 1;
            o.wildOnly = (flags >> 2) & 1;
            setSearchShortcuts(1);
            Search fast(o);
            fast.in(p, tf);
            setSearchShortcuts(0);
            Search full(o);
            full.in(p, tf);
            setSearchShortcuts(1);
            EXPECT_EQ(fast.perfect(), full.perfect()) << p << " flags " << flags;
            EXPECT_EQ(fast.wild(), full.wild()) << p << " flags " << flags;
        }
}

// Names that open a line (no slash in it, as in a file of relative paths),
// one after another and after a final slash: the shortcut that passes over
// lines must still look at every line's start.
TEST(SearchTreefile, ShortcutsLookAtNamesThatOpenTheLine) {
    TempDir dir;
    const std::string tf = dir.lines(
        "treedata.kox", {"src", "Srcx", "a/src", "src2", "b", "src", "x/", "src/", "s", "/q/src//"});
    for (const char* pattern : {"src", "Src", "s", "srcx", "src2"})
        for (int ignoreCase = 0; ignoreCase < 2; ++ignoreCase) {
            Options o;
            o.ignoreCase = ignoreCase;
            setSearchShortcuts(1);
            Search fast(o);
            fast.in(pattern, tf);
            setSearchShortcuts(0);
            Search full(o);
            full.in(pattern, tf);
            setSearchShortcuts(1);
            EXPECT_EQ(fast.perfect(), full.perfect()) << pattern << " " << ignoreCase;
            EXPECT_EQ(fast.wild(), full.wild()) << pattern << " " << ignoreCase;
            if (ignoreCase) {
                EXPECT_FALSE(full.perfect().empty() && full.wild().empty()) << pattern;
            }
        }
}

// A file of many blocks, with the lines the block reader hands back to the
// line reader (carriage returns, NUL bytes, overlong lines) here and there
// and no final line feed: the same lists and the same messages either way.
// The second file has no carriage return or NUL, so that its blocks are
// passed over whole where no name can match: overlong lines, names opening
// at a line's start, after a final slash or with a multi-byte character,
// names longer than that look's steps, lines across its 64-byte steps.
TEST(SearchTreefile, ShortcutsReadLargeFilesAsTheLineReaderDoes) {
    char* generated = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&generated, &size);
    ASSERT_NE(mem, nullptr);
    treegen::write(mem, 4000);
    fclose(mem);
    const std::string generatedBytes(generated, size);
    free(generated);
    const std::vector<std::vector<std::string>> oddSets = {
        {
            "/odd/src\r\n",
            std::string("/odd/nul\0/src\n", 14),
            "/" + std::string(1100, 's') + "/src\n",
            "/odd/src/\n",
            "/odd/" + std::string(1020, 'x') + "/src\n",
            "\n",
            "src\n",
        },
        {
            "/" + std::string(1100, 's') + "/src\n",
            "/odd/Src/\n",
            "/odd/" + std::string(1021, 'x') + "\n",
            "/odd/" + std::string(1022, 'x') + "/src\n",
            "\n\n",
            "src\n",
            "Build\n",
            "/odd/\u00E9cole/src_x\n",
            "/odd/_src\n",
            "/" + std::string(57, 'y') + "/s\n",
            "/" + std::string(58, 'y') + "/s\n",
            "/" + std::string(62, 'y') + "/\n",
            "c:/\n",
            "/odd/zz/\n",
            "zz\n",
            "/odd/src" + std::string(150, 'q') + "\n",
            "/odd/" + std::string(70, 'w') + "/zz" + std::string(200, 'q') + "/\n",
        },
    };
    for (size_t set = 0; set < oddSets.size(); ++set) {
        const std::vector<std::string>& odd = oddSets[set];
        std::string bytes = generatedBytes;
        for (size_t i = 0, at = 1000; i < 40; ++i, at += 4999) {
            const size_t feed = bytes.find('\n', at % bytes.size());
            if (feed != std::string::npos) bytes.insert(feed + 1, odd[i % odd.size()]);
        }
        bytes += "/last/src";
        TempDir dir;
        const std::string tf = dir.write("treedata.kox", "\xEF\xBB\xBF" + bytes);
        for (const char* pattern : {"src", "s*", "*o*", "Build", "zz", "\u00E9*", "_s*", "S"})
            for (int ignoreCase = 0; ignoreCase < 2; ++ignoreCase) {
                Options o;
                o.ignoreCase = ignoreCase;
                setSearchShortcuts(1);
                Search fast(o);
                koxtest::captureStderr();
                fast.in(pattern, tf);
                const std::string fastErr = koxtest::capturedStderr();
                setSearchShortcuts(0);
                Search full(o);
                koxtest::captureStderr();
                full.in(pattern, tf);
                const std::string fullErr = koxtest::capturedStderr();
                setSearchShortcuts(1);
                EXPECT_EQ(fast.perfect(), full.perfect()) << pattern << " " << ignoreCase;
                EXPECT_EQ(fast.wild(), full.wild()) << pattern << " " << ignoreCase;
                EXPECT_EQ(fastErr, fullErr) << pattern << " " << ignoreCase;
                if (std::string(pattern) == "src") {
                    EXPECT_GT(fast.perfect().size(), 20u);
                    if (set == 0) {
                        EXPECT_NE(fullErr.find("holds a NUL byte"), std::string::npos) << fullErr;
                    }
                    EXPECT_NE(fullErr.find("line too long"), std::string::npos) << fullErr;
                }
            }
    }
}

// The search rejects a name whose first byte is an ASCII character other
// than the pattern's (plain ASCII) first character without normalising it.
// That holds when every character composed from an ASCII character and
// marks still differs, under every fold, from each other ASCII character.
TEST(SearchTreefile, NoCompositeOfAnAsciiCharacterMatchesAnotherOne) {
    int composites = 0;
    for (uint32_t x = 0x80; x <= 0xFFFF; ++x) {
        if (x >= 0xD800 && x <= 0xDFFF) continue;
        const uint16_t unit = static_cast<uint16_t>(x);
        uint16_t nfd[32];
        size_t n = 32;
        if (u16_normalize(UNINORM_NFD, &unit, 1, nfd, &n) != nfd || n < 2 || nfd[0] >= 0x80) continue;
        ++composites;
        const unsigned base = nfd[0];
        const uint16_t text[] = {unit, 0};
        for (int flags = 0; flags < 4; ++flags) {
            const int ignoreCase = flags & 1;
            const uint16_t* table = (flags & 2) ? diacriticFoldTable.data() : identityFoldTable.data();
            for (unsigned c = 0x21; c < 0x7F; ++c) {
                if (c == '*' || c == '?' || c == '[' || c == '\\' || c == '/') continue;
                auto lower = [](unsigned a) { return a >= 'A' && a <= 'Z' ? a + 32 : a; };
                if (ignoreCase ? lower(c) == lower(base) : c == base) continue;
                const uint16_t pattern[] = {static_cast<uint16_t>(c), '*', 0};
                EXPECT_EQ(wrecmatch(pattern, text, ignoreCase, table), 0)
                    << std::hex << "U+" << x << " from '" << static_cast<char>(base) << "' matches '"
                    << static_cast<char>(c) << "' with flags " << flags;
            }
        }
    }
    EXPECT_GT(composites, 400);  // the Latin letters with diacritics at least
}

}  // namespace
