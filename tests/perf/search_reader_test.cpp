// The search reads UTF-8 treefiles with its own fast line loop and hands
// every line that is not plainly a path back to the treefile reader.  Both
// ways must find the same paths and print the same messages, for the lines
// the reader treats specially: carriage returns, NUL bytes, lines at and
// beyond the buffer (with and without a line end), empty lines, and files
// with and without the mark.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/support.h"
#include "containers/containers.h"
#include "match/match.h"
#include "platform/platform.h"
#include "treefile/treefile.h"

namespace {

class TempDir : public koxtest::TempDir {
  public:
    TempDir() : koxtest::TempDir("-perf") {}
    std::string write(const std::string& name, const std::string& bytes) const {
        std::string p = *this / name;
        koxtest::writeFile(p, bytes);
        return p;
    }
};

struct Result {
    std::vector<std::string> perfect, wild;
    std::string messages;
};

// flags: 1 ignore case, 2 ignore diacritics, 4 wild matches only.
Result search(const char* pattern, const std::string& file, int shortcuts, int relative, int flags = 0) {
    setSearchShortcuts(shortcuts);
    Nameset* perfect = namesetNew();
    Nameset* wild = namesetNew();
    Nameset* none = namesetNew();
    koxtest::captureStderr();
    SearchRequest request;
    request.pattern = pattern;
    request.treefile = file.c_str();
    request.bans = request.filters = none;
    request.relative = relative;
    request.ignore_case = flags & 1;
    request.ignore_diacritics = (flags >> 1) & 1;
    request.wild_match_only = flags >> 2;
    searchTreefile(request, perfect, wild);
    Result r;
    r.messages = koxtest::capturedStderr();
    for (uint64_t i = 0; i < perfect->size; ++i) r.perfect.push_back(perfect->array[i]);
    for (uint64_t i = 0; i < wild->size; ++i) r.wild.push_back(wild->array[i]);
    freeNameset(perfect, 1);
    freeNameset(wild, 1);
    freeNameset(none, 1);
    setSearchShortcuts(1);
    return r;
}

// Both lists in one, each path marked with the list it is in.
std::vector<std::string> tagged(const Result& r) {
    std::vector<std::string> got;
    for (const std::string& p : r.perfect) got.push_back("p " + p);
    for (const std::string& p : r.wild) got.push_back("w " + p);
    return got;
}

std::string longLine(size_t n, const std::string& tail) {
    std::string s = "/l";
    s.append(std::to_string(n)).append("/");
    while (s.size() + tail.size() < n) s += 'x';
    return s + tail;
}

TEST(SearchReader, FastLinesFindAndReportWhatTheReaderDoes) {
    std::string lines;
    lines += "/a/src\n";
    lines += "/b/src\r\n";                  // CRLF
    lines += "/c/s\rrc\n";                  // a carriage return inside
    lines += std::string("/d/sr\0c\n", 8);  // a NUL byte: skipped with a message
    lines += "\n\n";                        // empty lines
    lines += "/e/src/\n";                   // trailing slash
    for (size_t n : {KOX_MAXPATH - 3, KOX_MAXPATH - 2, KOX_MAXPATH - 1, KOX_MAXPATH, KOX_MAXPATH + 500})
        lines += longLine(n, "/src") + "\n";
    lines += longLine(KOX_MAXPATH - 2, "\r/src") + "\n";  // long only with its carriage return
    lines += "/f/caf\u00E9/src\n";
    const std::vector<std::string> lasts = {
        "/g/src",                            // no line end at the end
        longLine(KOX_MAXPATH + 10, "/src"),  // a cut last line without a line end
        "",
    };
    TempDir dir;
    int k = 0;
    for (const std::string& mark : {std::string(), std::string("\xEF\xBB\xBF")})
        for (const std::string& last : lasts) {
            std::string bytes = mark;
            bytes.append(lines).append(last);
            std::string file = dir.write(std::string("t").append(std::to_string(k++)), bytes);
            for (const char* pattern : {"src", "*", "s?c", "l1026/*"})
                for (int relative = 0; relative < 2; ++relative) {
                    Result fast = search(pattern, file, 1, relative);
                    Result full = search(pattern, file, 0, relative);
                    EXPECT_EQ(fast.perfect, full.perfect) << pattern << " in " << file;
                    EXPECT_EQ(fast.wild, full.wild) << pattern << " in " << file;
                    EXPECT_EQ(fast.messages, full.messages) << pattern << " in " << file;
                }
            // The case is real: the reader's messages appear.
            Result r = search("src", file, 1, 0);
            EXPECT_NE(r.messages.find("NUL"), std::string::npos) << r.messages;
            EXPECT_NE(r.messages.find("line too long"), std::string::npos) << r.messages;
        }
}

// A file of several hundred kilobytes read in blocks: lines of every
// kind fall across the blocks' edges at many different offsets.
TEST(SearchReader, LinesAcrossBlockEdgesAreReadAlike) {
    std::string text = "\xEF\xBB\xBF";
    unsigned k = 0;
    // The special lines come in groups far apart (up to twice a block of
    // plain lines between them), so that plain lines run over block edges
    // before the reader is needed again.
    while (text.size() < 800000) {
        ++k;
        std::string name = "/p";
        name.append(std::to_string(k)).append("/").append(k % 37, 'q');
        switch (k % 4000) {
            case 5:
                text.append(longLine(KOX_MAXPATH + k % 3000, "/src")).append("\n");
                break;
            case 2500:
                text.append(name).append("/s\rrc\n");
                break;
            case 3333:
                text.append("/n\0/src\n", 9);
                break;
            case 1777:
                text.append(longLine(KOX_MAXPATH - 2, "/src")).append("\n");
                break;
            default:
                text.append(name).append(k % 3 == 0 ? "/src\n" : "/lib\n");
        }
    }
    text += longLine(70000, "/src");  // longer than a block, and the last line
    TempDir dir;
    std::string file = dir.write("big.kox", text);
    for (const char* pattern : {"src", "*"}) {
        Result fast = search(pattern, file, 1, 0);
        Result full = search(pattern, file, 0, 0);
        EXPECT_EQ(fast.perfect, full.perfect) << pattern;
        EXPECT_EQ(fast.wild, full.wild) << pattern;
        EXPECT_EQ(fast.messages, full.messages) << pattern;
        EXPECT_FALSE(fast.perfect.empty() && fast.wild.empty()) << pattern;
    }
}

// Names that need normalising repeat over many lines, so the search keeps
// the answers for recent ones: many such names (more than it keeps, some
// alike but for one character) in random order, under every option, find
// what the full path finds.
TEST(SearchReader, RepeatedNamesThatNeedNormalisingAnswerAlike) {
    const std::vector<std::string> bases = {"\uFB01le",           "cafe\u0301",      "\uFF33\uFF32\uFF23",
                                            "src\u0301",          "s\u0323\u0307rc", "\uFF53rc",
                                            "re\u0301sume\u0301", "\u212Bngstr"};
    std::vector<std::string> names;
    for (const std::string& b : bases)
        for (int k = 0; k < 12; ++k) names.push_back(k == 0 ? b : b + std::to_string(k));
    unsigned seed = 1;
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        seed = seed * 1103515245u + 12345u;
        text.append("/d")
            .append(std::to_string(i % 7))
            .append("/")
            .append(names[(seed >> 8) % names.size()])
            .append("\n");
    }
    TempDir dir;
    std::string file = dir.write("names.kox", text);
    for (const char* pattern :
         {"src", "SRC", "file", "fi*", "cafe", "caf\u00E9", "s?c", "\u1E69rc", "resume", "\u00C5*"})
        for (int flags = 0; flags < 4; ++flags) {
            auto run = [&](int shortcuts) { return tagged(search(pattern, file, shortcuts, 0, flags)); };
            EXPECT_EQ(run(1), run(0)) << pattern << " flags " << flags;
        }
}

// Names are dropped by their first unit before any conversion.  Names
// whose first letter composes with the next (Cyrillic and Latin letters
// before combining marks, Hangul jamo), that normalisation changes
// (ligatures, full-width forms, the Kelvin sign), folds to by case or
// diacritics, or that do not convert, in random mixes under every option,
// find what the full path finds.
TEST(SearchReader, NamesDroppedByTheirFirstUnitAreThoseThatFail) {
    const std::vector<std::string> pieces = {
        "\u041C",
        "\u043C",
        "\u0443\u0437",
        "\u0438\u0306",
        "\u0439",
        "\u0418\u0306",
        "\u0395",
        "\u03B5",
        "\u0399\u0308",
        "\u03CA",
        "\u03AC",
        "\u03B1\u0301",
        "M",
        "m",
        "u\u0301",
        "\u00FA",
        "\u00DA",
        "e\u0301",
        "\u00C9",
        "\u00E9",
        "\uFB01",
        "\uFF2D",
        "\u212A",
        "K",
        "\u1100\u1161",
        "\uAC00",
        "\u11A8",
        "\U0001F600",
        "\xC3",
        "\xFF",
        "s",
        "x",
        " ",
        "\u0301",
        "\u0130",
        "i\u0307",
    };
    unsigned seed = 5;
    auto below = [&](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::string text;
    for (int i = 0; i < 4000; ++i) {
        std::string name;
        for (unsigned k = 0, n = 1 + below(4); k < n; ++k) name += pieces[below(pieces.size())];
        text.append("/r").append(std::to_string(i % 5)).append("/").append(name).append("\n");
    }
    TempDir dir;
    const std::string file = dir.write("first.kox", text);
    for (const char* pattern :
         {"\u041C*", "\u043C",  "\u0439*", "\u0419",      "\u03B5*",
          "\u03AA*", "\u00DA*", "u*",      "\u00C9",      "e*",
          "\uFB01*", "f*",      "\u212A*", "k",           "\uAC00*",
          "\u1100*", "\u0130*", "i*",      "M\u00FAsica", "\u041C\u0443\u0437\u044B\u043A\u0430"})
        for (int flags = 0; flags < 8; ++flags) {
            auto run = [&](int shortcuts) { return tagged(search(pattern, file, shortcuts, 0, flags)); };
            const std::vector<std::string> fast = run(1);
            EXPECT_EQ(fast, run(0)) << pattern << " flags " << flags;
            if (std::string(pattern) == "\u041C*") {
                EXPECT_FALSE(fast.empty());  // the data holds matches
            }
        }
}

}  // namespace
