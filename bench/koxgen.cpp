// Writes the benchmark data: the same deterministic walk (treegen.h) as a
// treefile or as directories on disk.
//   koxgen treefile FILE N [ROOT]   N lines, the paths below ROOT (/home/user)
//   koxgen list FILE N ROOT         the same without the UTF-8 mark
//   koxgen tree DIR N               N directories made below DIR
//   koxgen alphabets FILE N         the treefile, with each directory named
//                                   Music renamed in turn to Musics, Музыка,
//                                   Εικόνα and Música: names of six letters
//                                   in four scripts, as many of each
//   koxgen deep FILE N              a treefile of N lines of the deep shape

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "treegen.h"

namespace {

int usage() {
    std::fputs(
        "usage: koxgen treefile FILE N [ROOT] | list FILE N ROOT | tree DIR N | alphabets FILE N | deep FILE "
        "N\n",
        stderr);
    return 2;
}

int writeFile(const char* name, uint64_t lines, const std::string& root, bool mark,
              treegen::Shape shape = {}) {
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr) {
        std::perror(name);
        return 1;
    }
    if (mark) {
        treegen::write(f, lines, root, shape);
    } else {
        treegen::Walk walk;
        for (uint64_t i = 0; i < lines; ++i) std::fprintf(f, "%s/%s\n", root.c_str(), walk.next().c_str());
    }
    if (std::fclose(f) != 0) {
        std::perror(name);
        return 1;
    }
    return 0;
}

int writeAlphabets(const char* name, uint64_t lines) {
    static const char* const kNames[] = {"Musics", "\u041C\u0443\u0437\u044B\u043A\u0430",
                                         "\u0395\u03B9\u03BA\u03CC\u03BD\u03B1", "M\u00FAsica"};
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr) {
        std::perror(name);
        return 1;
    }
    std::fputs("\xEF\xBB\xBF", f);
    treegen::Walk walk;
    std::vector<std::string> names;  // the renamed path, a name a level
    uint64_t renamed = 0;
    for (uint64_t i = 0; i < lines; ++i) {
        const std::string& path = walk.next();
        // Preorder: the path is its parent's and one more name.
        const size_t slash = path.rfind('/');
        names.resize(slash == std::string::npos ? 0 : std::count(path.begin(), path.end(), '/'));
        std::string last = path.substr(slash == std::string::npos ? 0 : slash + 1);
        if (last == "Music") last = kNames[renamed++ % 4];
        names.push_back(last);
        std::fputs("/home/user", f);
        for (const std::string& n : names) std::fprintf(f, "/%s", n.c_str());
        std::fputc('\n', f);
    }
    if (std::fclose(f) != 0) {
        std::perror(name);
        return 1;
    }
    return 0;
}

int makeTree(const char* dir, uint64_t count) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", dir, ec.message().c_str());
        return 1;
    }
    treegen::Walk walk;
    std::string path;
    for (uint64_t i = 0; i < count; ++i) {
        path.assign(dir).append("/").append(walk.next());
        if (!std::filesystem::create_directory(path, ec) && ec) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), ec.message().c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    uint64_t n = std::strtoull(argv[3], nullptr, 10);
    if (std::strcmp(argv[1], "treefile") == 0)
        return writeFile(argv[2], n, argc > 4 ? argv[4] : "/home/user", true);
    if (std::strcmp(argv[1], "list") == 0 && argc > 4) return writeFile(argv[2], n, argv[4], false);
    if (std::strcmp(argv[1], "tree") == 0) return makeTree(argv[2], n);
    if (std::strcmp(argv[1], "alphabets") == 0) return writeAlphabets(argv[2], n);
    if (std::strcmp(argv[1], "deep") == 0)
        return writeFile(argv[2], n, "/home/user", true, treegen::Shape::deep());
    return usage();
}
