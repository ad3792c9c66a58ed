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

#include "containers/containers.h"
#include "match/match.h"
#include "platform/platform.h"

namespace {

class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/kox-perf-XXXXXX";
        path_ = kox_mkdtemp(templ);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string write(const std::string& name, const std::string& bytes) const {
        std::string p = path_ + "/" + name;
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return p;
    }

private:
    std::string path_;
};

struct Result {
    std::vector<std::string> perfect, wild;
    std::string messages;
};

Result search(const char* pattern, const std::string& file, int shortcuts, int relative) {
    setSearchShortcuts(shortcuts);
    Nameset* perfect = namesetNew();
    Nameset* wild = namesetNew();
    Nameset* none = namesetNew();
    testing::internal::CaptureStderr();
    searchTreefile(pattern, file.c_str(), 0, perfect, wild, none, none, relative, 0, 0);
    Result r;
    r.messages = testing::internal::GetCapturedStderr();
    for (uint64_t i = 0; i < perfect->size; ++i) r.perfect.push_back(perfect->array[i]);
    for (uint64_t i = 0; i < wild->size; ++i) r.wild.push_back(wild->array[i]);
    freeNameset(perfect, 1);
    freeNameset(wild, 1);
    freeNameset(none, 1);
    setSearchShortcuts(1);
    return r;
}

std::string longLine(size_t n, const std::string& tail) {
    std::string s = "/l" + std::to_string(n) + "/";
    while (s.size() + tail.size() < n) s += 'x';
    return s + tail;
}

TEST(SearchReader, FastLinesFindAndReportWhatTheReaderDoes) {
    std::string lines;
    lines += "/a/src\n";
    lines += "/b/src\r\n";               // CRLF
    lines += "/c/s\rrc\n";               // a carriage return inside
    lines += std::string("/d/sr\0c\n", 8);  // a NUL byte: skipped with a message
    lines += "\n\n";                     // empty lines
    lines += "/e/src/\n";                // trailing slash
    for (size_t n : {KOX_MAXPATH - 3, KOX_MAXPATH - 2, KOX_MAXPATH - 1, KOX_MAXPATH,
                     KOX_MAXPATH + 500})
        lines += longLine(n, "/src") + "\n";
    lines += longLine(KOX_MAXPATH - 2, "\r/src") + "\n";  // long only with its carriage return
    lines += "/f/caf\u00E9/src\n";
    const std::vector<std::string> lasts = {
        "/g/src",                                // no line end at the end
        longLine(KOX_MAXPATH + 10, "/src"),      // a cut last line without a line end
        "",
    };
    TempDir dir;
    int k = 0;
    for (const std::string& mark : {std::string(), std::string("\xEF\xBB\xBF")})
        for (const std::string& last : lasts) {
            std::string file = dir.write("t" + std::to_string(k++) + ".kox", mark + lines + last);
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

}  // namespace
