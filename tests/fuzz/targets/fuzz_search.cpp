// searchTreefile over arbitrary files and patterns: the shortcuts (the pass
// over whole lines, the first-byte and first-unit tests, the block reader)
// and the chunked search on several threads must find what the full path
// finds on one, and report the same lines with the same numbers.  Input: one flag byte (case, diacritics,
// wild only, mark), then pattern NUL file bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "match/match.h"
#include "platform/platform.h"
#include "treefile/treefile.h"

namespace {

const std::string kMarks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};

struct Lists {
    std::vector<std::string> perfect, wild;
    std::string messages;
    bool operator==(const Lists&) const = default;
};

Lists search(const SearchRequest& request) {
    Nameset* perfect = namesetNew();
    Nameset* wild = namesetNew();
    // The messages go to standard error: into a scratch file for the search.
    const std::string& messages = fuzz::scratchPath2("search");
    const int file = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    FUZZ_CHECK(file >= 0);
    std::fflush(stderr);
    const int saved = dup(2);
    FUZZ_CHECK(saved >= 0 && dup2(file, 2) == 2);
    searchTreefile(request, perfect, wild);
    std::fflush(stderr);
    FUZZ_CHECK(dup2(saved, 2) == 2);
    close(saved);
    close(file);
    Lists out;
    out.messages = fuzz::readFile(messages);
    for (uint64_t i = 0; i < perfect->size; ++i) {
        FUZZ_CHECK(perfect->array[i] != nullptr);
        out.perfect.emplace_back(perfect->array[i]);
    }
    for (uint64_t i = 0; i < wild->size; ++i) {
        FUZZ_CHECK(wild->array[i] != nullptr);
        out.wild.emplace_back(wild->array[i]);
    }
    freeNameset(perfect, 1);
    freeNameset(wild, 1);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string pattern, rest;
    fuzz::splitTwo(data + 1, size - 1, 1 << 20, &pattern, &rest);
    if (pattern.empty() || pattern.size() > KOX_MAXPATH - 1) return 0;
    // The file is everything after the pattern's NUL, NUL bytes included.
    const size_t at = 1 + pattern.size() + 1;
    std::string content = kMarks[(data[0] >> 3) & 3];
    if (at < size) content.append(reinterpret_cast<const char*>(data + at), size - at);
    const std::string& path = fuzz::scratchPath("search");
    fuzz::writeFile(path, reinterpret_cast<const uint8_t*>(content.data()), content.size());

    SearchRequest request;
    request.pattern = pattern.c_str();
    request.treefile = path.c_str();
    request.ignore_case = data[0] & 1;
    request.ignore_diacritics = (data[0] >> 1) & 1;
    request.wild_match_only = (data[0] >> 2) & 1;

    setSearchShortcuts(0);
    setenv("KOXTHREADS", "1", 1);
    const Lists full = search(request);
    setSearchShortcuts(1);
    const Lists fast = search(request);
    FUZZ_CHECK(fast == full);
    // Chunks of a few lines each, their edges anywhere.
    setenv("KOXTHREADS", "3", 1);
    setSearchChunkBytes(1 + data[0] % 97);
    const Lists chunked = search(request);
    setSearchChunkBytes(size_t{1} << 20);
    unsetenv("KOXTHREADS");
    FUZZ_CHECK(chunked == full);
    return 0;
}
