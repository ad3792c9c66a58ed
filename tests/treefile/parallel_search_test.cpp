// A large treefile is searched in chunks on several threads.  Whatever the
// chunks' edges cut through (long lines, carriage returns, NUL bytes, lines
// over the limit, duplicates, UTF-16 units), the lists, their order and the
// messages with their line numbers are those of the one-thread search.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/support.h"
#include "containers/containers.h"
#include "match/match.h"
#include "platform/platform.h"
#include "treefile/treefile.h"

namespace {

using Paths = std::vector<std::string>;

struct Request {
    Request(const char* p) : pattern(p) {}  // NOLINT: a plain pattern reads as a request
    const char* pattern;
    bool ignoreCase = false;
    bool ignoreDiacritics = false;
    bool wildOnly = false;
    bool relative = false;
    Paths bans;
    Paths filters;
};

struct Outcome {
    Paths perfect, wild;
    std::string messages;
};

Nameset* toNameset(const Paths& v) {
    Nameset* n = namesetNew();
    for (const std::string& s : v) addToNamesetArray(textNew(s.c_str()), n);
    return n;
}

Paths toPaths(const Nameset* n) {
    Paths v;
    for (uint64_t i = 0; i < n->size; ++i) v.push_back(n->array[i] ? n->array[i] : "(null)");
    return v;
}

// The run's two lists through the files in turn, on `threads` threads (1:
// the one-thread search) in chunks of at least `chunk` bytes.
Outcome search(const Request& r, const Paths& files, const char* threads, size_t chunk) {
    setenv("KOXTHREADS", threads, 1);
    setSearchChunkBytes(chunk);
    Nameset* perfect = namesetNew();
    Nameset* wild = namesetNew();
    Nameset* bans = toNameset(r.bans);
    Nameset* filters = toNameset(r.filters);
    koxtest::captureStderr();
    for (const std::string& file : files) {
        SearchRequest q;
        q.pattern = r.pattern;
        q.treefile = file.c_str();
        q.bans = bans;
        q.filters = filters;
        q.ignore_case = r.ignoreCase;
        q.ignore_diacritics = r.ignoreDiacritics;
        q.wild_match_only = r.wildOnly;
        q.relative = r.relative;
        searchTreefile(q, perfect, wild);
    }
    Outcome o;
    o.messages = koxtest::capturedStderr();
    o.perfect = toPaths(perfect);
    o.wild = toPaths(wild);
    // The merge gives the lists room from the chunks' counts: what it did
    // not fill must be gone again.
    for (const Nameset* n : {perfect, wild})
        for (uint64_t i = 0; i < n->size; ++i)
            EXPECT_NE(n->array[i], nullptr)
                << "slot " << i << " of " << n->size << ", " << threads << " threads";
    for (Nameset* n : {perfect, wild, bans, filters}) freeNameset(n, 1);
    unsetenv("KOXTHREADS");
    setSearchChunkBytes(size_t{1} << 20);
    return o;
}

std::string longLine(size_t n, const std::string& tail) {
    std::string s = "/long" + std::to_string(n) + "/";
    while (s.size() + tail.size() < n) s += 'x';
    return s + tail;
}

// Lines of every kind the chunks' edges may meet, spread so that each
// chunk size below puts edges in and around them.  A clean text holds no
// carriage return and no NUL, so that its blocks are passed over whole
// where no name can match.
std::string treefileText(bool clean = false) {
    std::string t;
    for (unsigned k = 0; k < 900; ++k) {
        const std::string dir = "/d" + std::to_string(k % 97);
        switch (k % 61) {
            case 3:
                t += longLine(KOX_MAXPATH + 40 * (k % 5), "/src") + "\n";
                break;  // over the limit
            case 9:
                t += longLine(5000 + k, "/srcx") + "\n";
                break;  // wider than the small chunks
            case 14:
                t += clean ? dir + "/src/\n" : dir + "/s\rrc\r\n";
                break;
            case 20:
                t += clean ? std::string("src\n") : std::string("/nul\0/src\n", 10);
                break;
            case 27:
                t += longLine(KOX_MAXPATH - 2, "/src") + "\n";
                break;  // just within it
            case 33:
                t += "/dup/src\n";
                break;  // the same path in many chunks
            case 40:
                t += "/dup/srcmore\n";
                break;
            case 47:
                t += clean ? "\n\n" : "\n\r\n";
                break;
            case 52:
                t += dir + "/caf\u00E9/src\n";
                break;
            case 55:
                t += "/late/latex\n";
                break;  // wild, until "late" itself comes
            default:
                t += dir + "/n" + std::to_string(k) + (k % 7 == 0 ? "/src\n" : "/lib\n");
        }
        if (k == 700) t += "/late/late\n";
    }
    return t + "/last/src";  // no line end
}

// The same lines as UTF-16 with its mark, in either byte order.
std::string utf16(const std::string& utf8, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    std::vector<uint16_t> units(utf8.size() + 1);
    size_t from = 0;
    // Converted line by line: the NUL line would end one conversion early.
    while (from <= utf8.size()) {
        size_t to = utf8.find_first_of(std::string("\n\0", 2), from);
        if (to == std::string::npos) to = utf8.size();
        const std::string piece = utf8.substr(from, to - from);
        const int n = utf8ToUtf16(units.data(), piece.c_str(), static_cast<int>(units.size()));
        for (int i = 0; i < n; ++i) {
            const char high = static_cast<char>(units[i] >> 8), low = static_cast<char>(units[i] & 0xFF);
            out += bigEndian ? high : low;
            out += bigEndian ? low : high;
        }
        if (to < utf8.size())
            out += bigEndian ? std::string("\0", 1) + utf8[to] : std::string(1, utf8[to]) + '\0';
        from = to + 1;
    }
    return out;
}

class ParallelSearch : public ::testing::Test {
  protected:
    koxtest::TempDir dir{"-parallel"};
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string p = dir / name;
        koxtest::writeFile(p, bytes);
        return p;
    }
    void expectAlike(const Request& r, const Paths& files) {
        const Outcome one = search(r, files, "1", size_t{1} << 20);
        for (size_t chunk : {64, 700, 4096})
            for (const char* threads : {"2", "5"}) {
                const Outcome many = search(r, files, threads, chunk);
                const std::string what = std::string(r.pattern) + ", " + threads + " threads, chunks of " +
                                         std::to_string(chunk) + " in " + files.front();
                EXPECT_EQ(many.perfect, one.perfect) << what;
                EXPECT_EQ(many.wild, one.wild) << what;
                EXPECT_EQ(many.messages, one.messages) << what;
            }
    }
};

TEST_F(ParallelSearch, ChunksGiveTheListsAndMessagesOfOneThread) {
    const std::string text = treefileText();
    const Paths files = {write("plain.kox", text), write("marked.kox", "\xEF\xBB\xBF" + text),
                         write("le.kox", utf16(text, false)), write("be.kox", utf16(text, true)),
                         write("clean.kox", treefileText(true))};
    std::vector<Request> requests = {{"src"}, {"*"}, {"s?c"}, {"late"}, {"d3/*"}, {"SRC"}};
    requests[5].ignoreCase = true;
    Request banned{"src"};
    banned.bans = {"/dup", "/d1*"};
    banned.filters = {"*/d*", "/long*"};
    requests.push_back(banned);
    Request relative{"src"};
    relative.relative = true;
    requests.push_back(relative);
    Request wildOnly{"src"};
    wildOnly.wildOnly = true;
    requests.push_back(wildOnly);
    for (const std::string& file : files)
        for (const Request& r : requests) expectAlike(r, {file});

    // The case is real: the odd lines are reported with their numbers, and
    // a wild match stands before the perfect one of a later chunk.
    const Outcome o = search({"src"}, {files[0]}, "5", 64);
    EXPECT_NE(o.messages.find("line: 21,"), std::string::npos) << o.messages;  // the first NUL line
    EXPECT_NE(o.messages.find("line too long"), std::string::npos) << o.messages;
    const Outcome late = search({"late"}, {files[0]}, "5", 64);
    EXPECT_EQ(late.perfect, Paths{"/late/late"});
    const Outcome clean = search({"src"}, {files[4]}, "5", 700);
    EXPECT_NE(clean.messages.find("line too long"), std::string::npos) << clean.messages;
}

// The lists of a run go through several treefiles: a perfect match of an
// earlier file closes the wild list for the chunks of a later one, and its
// duplicates are dropped there.
TEST_F(ParallelSearch, AnEarlierFileCountsForEveryChunk) {
    const std::string big = write("big.kox", treefileText());
    const std::string lateFirst = write("late.kox", "/late/late\n/dup/src\n");
    const std::string none = write("none.kox", "/other/srcs\n");
    for (const char* pattern : {"late", "src", "s*"})
        for (const Paths& files : {Paths{lateFirst, big}, Paths{none, big}, Paths{big, lateFirst}})
            expectAlike({pattern}, files);
}

}  // namespace
