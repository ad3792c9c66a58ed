// A deterministic treefile of any size, shaped like a scan: a preorder walk
// of a directory tree whose names come from a vocabulary of common names
// (src, lib, build, .git ...) and generated ones, about one line in twenty
// holding non-ASCII text (accents precomposed and decomposed, ligatures,
// full-width letters, CJK).  The same count always gives the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace treegen {

class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return s_;
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

private:
    uint64_t s_;
};

inline const std::vector<std::string>& commonNames() {
    static const std::vector<std::string> names = {
        "src", "lib", "include", "doc", "docs", "build", "test", "tests", "bin", "obj",
        "node_modules", ".git", "objects", "refs", "share", "man", "etc", "config", "assets",
        "images", "icons", "scripts", "tools", "vendor", "third_party", "examples", "cmake",
        "debian", "po", "locale", "data", "Downloads", "Documents", "Music", "Pictures", "work",
        "projects", "old", "backup", "tmp", "cache", "srcold", "src2", "Source", "SRC",
    };
    return names;
}

inline const std::vector<std::string>& unicodeNames() {
    static const std::vector<std::string> names = {
        "caf\u00E9", "cafe\u0301", "M\u00FCller", "re\u0301sume\u0301", "\u00C6sir", "\uFB01les",
        "\uFF33\uFF32\uFF23", "\u6587\u6863", "\u5199\u771F", "\u00E9t\u00E9", "Z\u00FCrich",
        "\u0141\u00F3d\u017A", "\u1EA0nh", "na\u00EFve", "\u0394\u03B5\u03B4\u03BF\u03BC\u03AD\u03BD\u03B1",
    };
    return names;
}

inline std::string generatedName(Rng& rng) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
    std::string s;
    unsigned len = 3 + rng.below(10);
    for (unsigned i = 0; i < len; ++i) s += letters[rng.below(sizeof letters - 1)];
    if (rng.below(4) == 0) s[0] = static_cast<char>(s[0] >= 'a' && s[0] <= 'z' ? s[0] - 32 : s[0]);
    return s;
}

// Writes `lines` paths to `out`, one per line, after the UTF-8 mark.
inline void write(FILE* out, uint64_t lines) {
    Rng rng(0x6b6f78u);  // fixed: the file is the same on every run
    std::fputs("\xEF\xBB\xBF", out);
    std::vector<std::string> stack = {"/home/user"};
    std::string path;
    for (uint64_t i = 0; i < lines; ++i) {
        // Go down one level, or up one or more, keeping depth between 1 and 9.
        unsigned r = rng.below(10);
        if (stack.size() > 1 && (r < 3 || stack.size() > 9)) {
            unsigned up = 1 + rng.below(static_cast<unsigned>(stack.size() - 1));
            stack.resize(stack.size() - up);
        }
        unsigned kind = rng.below(100);
        std::string name;
        if (kind < 40)
            name = commonNames()[rng.below(static_cast<unsigned>(commonNames().size()))];
        else if (kind < 45)
            name = unicodeNames()[rng.below(static_cast<unsigned>(unicodeNames().size()))];
        else
            name = generatedName(rng);
        stack.push_back(name);
        path.clear();
        for (size_t k = 0; k < stack.size(); ++k) {
            if (k) path += '/';
            path += stack[k];
        }
        std::fputs(path.c_str(), out);
        std::fputc('\n', out);
    }
}

}  // namespace treegen
