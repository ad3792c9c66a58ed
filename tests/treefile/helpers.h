// Shared by the treefile tests, on top of the common support: name sets as
// vectors and UTF-16 text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../support/support.h"
#include "containers/containers.h"

namespace fs = std::filesystem;
using koxtest::asNobody;
using koxtest::contains;
using koxtest::fileSizeLimit;
using koxtest::giveToNobody;
using koxtest::kNobody;
using koxtest::listNames;
using koxtest::readFile;
using koxtest::runInChild;
using koxtest::TempDir;
using koxtest::writeFile;

inline std::vector<std::string> toVector(const Nameset* n) {
    std::vector<std::string> v;
    for (uint64_t i = 0; n && i < n->size; ++i) v.emplace_back(n->array[i]);
    return v;
}

// UTF-16 bytes of an ASCII text, in either byte order.
inline std::string utf16(const std::string& ascii, bool bigEndian) {
    std::string out;
    for (char c : ascii) {
        if (bigEndian) {
            out += '\0';
            out += c;
        } else {
            out += c;
            out += '\0';
        }
    }
    return out;
}
