// Helpers shared by the fuzz targets: a per-process scratch file for the
// routines that read from a path, and a check that stops with a message.
#pragma once

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {
// Standard error as it was at start-up: run.sh closes the code's own output
// (-close_fd_mask), and a broken property must still be told.
inline const int reportFd = dup(2);
}  // namespace fuzz

#define FUZZ_CHECK(cond)                                                                              \
    do {                                                                                              \
        if (!(cond)) {                                                                                \
            dprintf(fuzz::reportFd, "fuzz property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                             \
        }                                                                                             \
    } while (0)

namespace fuzz {

// A file name private to this process, in a directory the run may write.
inline const std::string& scratchPath(const char* tag) {
    static std::string path;
    if (path.empty()) {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/kox-fuzz-" + tag + "-" +
               std::to_string(static_cast<long>(getpid()));
    }
    return path;
}

inline const std::string& scratchPath2(const char* tag) {
    static std::string path;
    if (path.empty()) path = scratchPath(tag) + ".out";
    return path;
}

// Replaces the file's content by the bytes given.
inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    if (size) FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
}

inline std::string readFile(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// The input cut at its first NUL byte into two C strings (the second empty
// when there is no NUL), each at most `limit` bytes.
inline void splitTwo(const uint8_t* data, size_t size, size_t limit, std::string* a, std::string* b) {
    const void* nul = std::memchr(data, 0, size);
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    a->assign(reinterpret_cast<const char*>(data), n < limit ? n : limit);
    b->clear();
    if (nul) {
        const uint8_t* rest = data + n + 1;
        size_t m = size - n - 1;
        const void* nul2 = std::memchr(rest, 0, m);
        if (nul2) m = static_cast<size_t>(static_cast<const uint8_t*>(nul2) - rest);
        b->assign(reinterpret_cast<const char*>(rest), m < limit ? m : limit);
    }
}

}  // namespace fuzz
