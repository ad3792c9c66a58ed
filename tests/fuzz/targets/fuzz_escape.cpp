// escapePathForShell over arbitrary names.  The structural property checked
// here, cheap enough for every input: the escaped text is one shell word in
// which every special character is behind a backslash, single quotes hold
// only control characters (so that fish, which gives backslashes a meaning
// inside quotes, reads them the same way), and reading the word back as sh
// does yields the original path.  tests/reliability runs the words through
// the real shells.  Input: the path (cut at a NUL).
#include <string>

#include "fuzz_util.h"
#include "containers/containers.h"
#include "shell/shell.h"

namespace {

bool special(unsigned char c, bool first) {
    if (first && (c == '=' || c == '%')) return true;
    return std::strchr(" \t\n\"$&'()*;<>?[\\]`|{}#^~", c) != nullptr && c != '\0';
}

bool control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Reads the word back; false when it is not a single safe word.
bool unescape(const std::string& word, std::string* out) {
    out->clear();
    for (size_t i = 0; i < word.size(); ++i) {
        const unsigned char c = word[i];
        if (c == '\\') {
            if (++i == word.size()) return false;
            const unsigned char x = word[i];
            if (control(x)) return false;  // a backslash cannot protect these
            *out += static_cast<char>(x);
        } else if (c == '\'') {
            size_t end = word.find('\'', i + 1);
            if (end == std::string::npos || end == i + 1) return false;
            for (size_t j = i + 1; j < end; ++j)
                if (!control(static_cast<unsigned char>(word[j]))) return false;
            out->append(word, i + 1, end - i - 1);
            i = end;
        } else {
            if (control(c) || special(c, i == 0)) return false;
            *out += static_cast<char>(c);
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);
    path = path.substr(0, path.find('\0'));
    if (path.size() > KOX_MAXPATH - 1) path.resize(KOX_MAXPATH - 1);

    char buf[KOX_MAXPATH + 8];
    std::memset(buf, 'Z', sizeof buf);
    std::memcpy(buf, path.c_str(), path.size() + 1);
    const int r = escapePathForShell(buf);
    FUZZ_CHECK(buf[KOX_MAXPATH] == 'Z');
    const std::string word(buf);
    FUZZ_CHECK(word.size() <= KOX_MAXPATH - 1);
    if (r != 0) {
        FUZZ_CHECK(r == 1 && word.empty());
        return 0;
    }
    FUZZ_CHECK(r == 0);
    std::string back;
    FUZZ_CHECK(unescape(word, &back));
    FUZZ_CHECK(back == path);
    // Names without special characters stay byte for byte.
    bool ordinary = true;
    for (size_t i = 0; i < path.size(); ++i)
        if (control(path[i]) || special(path[i], i == 0)) ordinary = false;
    if (ordinary) FUZZ_CHECK(word == path);
    return 0;
}
