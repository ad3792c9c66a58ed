// A deterministic directory tree of any size, shaped like a real disk: a
// preorder walk whose names come from a vocabulary of common names (src,
// lib, build, .git, "My Documents" ...) and generated ones, about one name in
// twenty non-ASCII (accents precomposed and decomposed, ligatures, full-width
// letters, CJK, Greek), some with spaces.  Depth stays between 1 and 10
// levels below the root; siblings never share a name, so the same walk can be
// written as a treefile or made on disk with one directory per line.  The
// same count always gives the same paths.  A second shape (Shape::deep())
// gives the large-disk data: deeper, longer names (3 to 20 characters), one
// name in seven non-ASCII, about 92 bytes a line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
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
        "src",          "lib",        "include",       "doc",          "docs",
        "build",        "test",       "tests",         "bin",          "obj",
        "node_modules", ".git",       "objects",       "refs",         "share",
        "man",          "etc",        "config",        "assets",       "images",
        "icons",        "scripts",    "tools",         "vendor",       "third_party",
        "examples",     "cmake",      "debian",        "po",           "locale",
        "data",         "Downloads",  "Documents",     "Music",        "Pictures",
        "work",         "projects",   "old",           "backup",       "tmp",
        "cache",        "srcold",     "src2",          "Source",       "SRC",
        "My Documents", "New Folder", "Program Files", "build (copy)", "Old Stuff 2019",
    };
    return names;
}

inline const std::vector<std::string>& unicodeNames() {
    static const std::vector<std::string> names = {
        "caf\u00E9",          "cafe\u0301",         "M\u00FCller",
        "re\u0301sume\u0301", "\u00C6sir",          "\uFB01les",
        "\uFF33\uFF32\uFF23", "\u6587\u6863",       "\u5199\u771F",
        "\u00E9t\u00E9",      "Z\u00FCrich",        "\u0141\u00F3d\u017A",
        "\u1EA0nh",           "na\u00EFve",         "\u0394\u03B5\u03B4\u03BF\u03BC\u03AD\u03BD\u03B1",
        "\u00C9t\u00E9 2023", "Fotos M\u00FCnchen",
    };
    return names;
}

// What varies between the data sets; the default is the original walk.
struct Shape {
    unsigned nameSpan = 10;     // generated names have 3 to 2 + nameSpan characters
    unsigned commonShare = 40;  // percent of names from the common vocabulary
    unsigned unicodeShare = 5;  // percent of non-ASCII names
    unsigned climb = 12;        // percent chance per level of climbing first
    static Shape deep() { return Shape{18, 25, 15, 8}; }
};

inline std::string generatedName(Rng& rng, unsigned span = 10) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
    std::string s;
    const unsigned len = 3 + rng.below(span);
    for (unsigned i = 0; i < len; ++i) s += letters[rng.below(sizeof letters - 1)];
    if (rng.below(4) == 0) s[0] = static_cast<char>(s[0] >= 'a' && s[0] <= 'z' ? s[0] - 32 : s[0]);
    if (rng.below(30) == 0) s[1 + rng.below(len - 2)] = ' ';  // never first or last
    return s;
}

// The walk: next() gives the path of the next directory relative to the
// root ("a", "a/b", ...), parents always before their children.
class Walk {
  public:
    // The seed is fixed: the tree is the same on every run.
    explicit Walk(Shape shape = {}) : shape_(shape), rng_(0x6b6f78u) {}

    const std::string& next() {
        // Go down one level, or first up one or more: the deeper the walk,
        // the likelier it climbs, so most paths lie 4 to 8 levels deep and
        // none deeper than 10.
        const unsigned depth = static_cast<unsigned>(levels_.size());
        if (depth > 0 && (rng_.below(100) < shape_.climb * depth || depth > 9)) {
            unsigned up = 1;
            while (up < depth && rng_.below(100) < 35) ++up;
            levels_.resize(depth - up);
        }
        unsigned kind = rng_.below(100);
        std::string name;
        if (kind < shape_.commonShare)
            name = commonNames()[rng_.below(static_cast<unsigned>(commonNames().size()))];
        else if (kind < shape_.commonShare + shape_.unicodeShare)
            name = unicodeNames()[rng_.below(static_cast<unsigned>(unicodeNames().size()))];
        else
            name = generatedName(rng_, shape_.nameSpan);
        std::set<std::string>& siblings = levels_.empty() ? top_ : levels_.back().children;
        if (!siblings.insert(name).second) {
            std::string base = name;
            for (unsigned k = 2; !siblings.insert(name).second; ++k) name = base + "-" + std::to_string(k);
        }
        levels_.push_back(Level{name, {}});
        path_.clear();
        for (size_t k = 0; k < levels_.size(); ++k) {
            if (k) path_ += '/';
            path_ += levels_[k].name;
        }
        return path_;
    }

  private:
    struct Level {
        std::string name;
        std::set<std::string> children;
    };
    Shape shape_;
    Rng rng_;
    std::set<std::string> top_;
    std::vector<Level> levels_;
    std::string path_;
};

// Writes the UTF-8 mark and `lines` paths to `out`, one per line: the
// walk's paths below `root`.
inline void write(FILE* out, uint64_t lines, const std::string& root = "/home/user", Shape shape = {}) {
    Walk walk(shape);
    std::fputs("\xEF\xBB\xBF", out);
    for (uint64_t i = 0; i < lines; ++i) {
        std::fputs(root.c_str(), out);
        std::fputc('/', out);
        std::fputs(walk.next().c_str(), out);
        std::fputc('\n', out);
    }
}

}  // namespace treegen
