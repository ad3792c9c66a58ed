// Shared by the benchmark programs: generated treefiles in temporary
// directories, and the search's reading loop on its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "treefile/treefile.h"

namespace benchfiles {

inline std::vector<std::string>& madeDirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

inline void removeMadeDirs() {
    for (const std::string& d : madeDirs()) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
    }
}

// A treefile in a fresh directory under /tmp, written by fill; the directory
// goes at exit.
inline std::string makeTreefile(const char* tag, const std::function<void(FILE*)>& fill) {
    std::string dir = std::string("/tmp/kox-") + tag + "-XXXXXX";
    if (kox_mkdtemp(dir.data()) == nullptr) std::abort();
    if (madeDirs().empty()) std::atexit(removeMadeDirs);
    madeDirs().push_back(dir);
    std::string path = dir + "/treedata.kox";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    fill(f);
    std::fclose(f);
    return path;
}

// Reads every line as the search does, with the same reader and buffer;
// the bytes read.
inline uint64_t readAllLines(const std::string& tf) {
    int kind = BOM_NONE;
    FILE* f = kox_fopen_bom(tf.c_str(), "rb", 0, &kind);
    if (f == nullptr) return 0;
    char buf[KOX_MAXPATH];
    uint32_t line = 1;
    uint64_t bytes = 0;
    while (!std::feof(f) && !std::ferror(f)) {
        read_treefile_line(buf, f, tf.c_str(), &line, kind);
        ++line;
        bytes += std::strlen(buf);
    }
    kox_fclose(f, tf.c_str(), "r");
    return bytes;
}

}  // namespace benchfiles
