// Shared by the unit tests: real temporary directories and whole-file reads
// and writes, byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "treefile/treefile.h"

namespace koxtest {

// A fresh directory under /tmp; tag names the test folder.
inline std::string tempDir(const char* tag) {
    std::string templ = std::string("/tmp/kox") + tag + "-XXXXXX";
    const char* d = kox_mkdtemp(templ.data());
    EXPECT_NE(d, nullptr);
    return d != nullptr ? d : "/tmp";
}

// Removes a directory made by tempDir with everything in it.
inline void removeTempDir(const std::string& dir) {
    kox_chmod(dir.c_str(), 0700);
    removeTree(dir.c_str());
    kox_rmdir(dir.c_str(), 1);
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace koxtest
