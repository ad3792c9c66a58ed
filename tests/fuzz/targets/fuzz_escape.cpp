// escapePathForShell over arbitrary names.  The structural property checked
// here, cheap enough for every input: the escaped text is one shell word,
// either the path itself when it holds only plain ASCII, or single-quoted
// runs that hold neither an apostrophe nor a backslash (fish reads both as
// escapes inside quotes), each apostrophe and backslash outside them behind
// a backslash that follows a closing quote or another escape (never a byte
// a double-byte locale could join it to), no empty '' pair; and reading the
// word back as sh does yields the original path.  tests/reliability runs the
// words through the real shells.  Input: the path (cut at a NUL).
#include <string>

#include "containers/containers.h"
#include "fuzz_util.h"
#include "shell/shell.h"

namespace {

bool plain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("/._-+,:@", c) != nullptr);
}

// Reads the word back; false when it is not a single safe word.
bool unescape(const std::string& word, std::string* out) {
    out->clear();
    bool afterQuoted = false;  // a quoted run just ended
    for (size_t i = 0; i < word.size(); ++i) {
        const unsigned char c = word[i];
        if (c == '\\') {
            if (++i == word.size()) return false;
            if (word[i] != '\'' && word[i] != '\\') return false;
            *out += word[i];
            afterQuoted = false;
        } else if (c == '\'') {
            const size_t end = word.find('\'', i + 1);
            if (end == std::string::npos || end == i + 1 || afterQuoted) return false;
            if (word.substr(i + 1, end - i - 1).find('\\') != std::string::npos) return false;
            out->append(word, i + 1, end - i - 1);
            i = end;
            afterQuoted = true;
        } else {
            return false;  // a bare byte outside an all-plain word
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
    bool ordinary = true;
    for (const char c : path)
        if (!plain(static_cast<unsigned char>(c))) ordinary = false;
    if (ordinary) {
        FUZZ_CHECK(word == path);
        return 0;
    }
    std::string back;
    FUZZ_CHECK(unescape(word, &back));
    FUZZ_CHECK(back == path);
    return 0;
}
