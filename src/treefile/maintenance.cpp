// Keeping the treefiles in step with the disk between scans: adding the
// current directory, making and removing directories, and dropping removed
// paths from the main treefile.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "platform/platform.h"
#include "treefile/treefile.h"

namespace {

// Deep trees are walked by absolute path; the working directory can be much
// longer than a stored path.
constexpr size_t kWalkPath = 4096;

// Prints "Kox: " and then the translated message with its path on stdout.
template <typename... Args>
void info(const char* format, Args... args) {
    print_info("%s", "");
    kox_printf(format, args...);
}

// The same on stderr after "Kox: error: ".
template <typename... Args>
void error(const char* format, Args... args) {
    print_error("%s", "");
    kox_eprintf(format, args...);
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `entry` is `dir` or lies below it, ASCII case ignored.
bool coveredBy(const char* entry, const char* dir, size_t dirLength) {
    for (size_t i = 0; i < dirLength; ++i)
        if (entry[i] == '\0' || asciiLower(entry[i]) != asciiLower(dir[i]))
            return false;
    return entry[dirLength] == '\0' || entry[dirLength] == '/';
}

// `dir` in kox_fixpath form (within its own length, as rmDirFromList has it)
// and the entries it covers.  A directory that could not be copied, or is
// empty, covers nothing.
class Covering {
  public:
    explicit Covering(const char* dir) {
        const size_t size = std::strlen(dir) + 1;
        dir_ = static_cast<char*>(std::malloc(size));
        if (dir_ == nullptr) {
            print_error(_("Memory allocation error in %s: %s\n"), "rmDirFromList()", std::strerror(errno));
            return;
        }
        std::memcpy(dir_, dir, size);
        kox_fixpath(dir_, size);
        length_ = std::strlen(dir_);
    }
    ~Covering() { std::free(dir_); }
    Covering(const Covering&) = delete;
    Covering& operator=(const Covering&) = delete;

    bool empty() const { return length_ == 0; }
    // True when `entry` is the directory or lies below it, ASCII case ignored.
    bool covers(const char* entry) const { return length_ != 0 && coveredBy(entry, dir_, length_); }
    // The same for an entry whose length is known.
    bool covers(const char* entry, size_t entryLength) const {
        // Most entries differ already in the last byte the two share.
        return length_ != 0 && entryLength >= length_ &&
               asciiLower(entry[length_ - 1]) == asciiLower(dir_[length_ - 1]) &&
               coveredBy(entry, dir_, length_);
    }

  private:
    char* dir_ = nullptr;
    size_t length_ = 0;
};

// Restores the working directory saved before an operation changed it.
struct CwdGuard {
    char saved[kWalkPath];
    bool ok;
    CwdGuard() : ok(kox_getcwd(saved, sizeof saved) != nullptr) {}
    void restore(int quiet) const {
        if (ok)
            kox_chdir(saved, quiet);
    }
};

// The -rmtree question.  True for an answer beginning with y or Y; false for
// n, N or the end of input; anything else, an empty line too, asks again.
bool confirmRemoval(const char* dir) {
    for (;;) {
        info(_("Recursively remove %s? Are you sure? y/n :"), dir);
        std::fflush(stdout);
        std::string line;
        int c;
        while ((c = std::fgetc(stdin)) != EOF && c != '\n')
            line += static_cast<char>(c);
        if (c == EOF && line.empty())
            return false;
        if (line.empty())
            continue;
        if (line[0] == 'y' || line[0] == 'Y')
            return true;
        if (line[0] == 'n' || line[0] == 'N')
            return false;
    }
}

// Drops a removed directory from the treefile under its physical path and,
// when it was named through a symbolic link above it, under the absolute
// name it was given too: either form may be what a scan stored.
void dropFromTreefile(const char* file, const char* physical, const char* named) {
    if (named[0] != '/' || std::strcmp(named, physical) == 0) {
        removeDirFromFile(file, physical);
        return;
    }
    if (treefileShortcuts()) {
        const Covering first(physical), second(named);
        filterTreefile(file, [&](const char* entry, size_t length) {
            return first.covers(entry, length) || second.covers(entry, length);
        });
        return;
    }
    Nameset* list = namesetNew();
    if (readTreefile(file, list, 0) != -1) {
        rmDirFromList(physical, list);
        rmDirFromList(named, list);
        writeTreefile(file, list);
    }
    freeNameset(list, 1);
}

// Removes the symbolic link `path`, never what it points to; a link to
// anything but a directory is left alone.
void removeLink(const char* path, const char* file) {
    const KoxFileKind target = kox_filekind(path);
    if (target == KoxFileKind::Missing) {
        const int why = errno;
        print_error("%s", "");
        kox_eprintf("%s: %s\n", path, std::strerror(why));
        return;
    }
    if (target != KoxFileKind::Directory) {
        info(_("%s is a symbolic link to a file.\n"), path);
        return;
    }
    CwdGuard back;
    if (!back.ok)
        return;
    // The link is removed by its name inside its own directory, so that the
    // name reported and dropped from the treefile is its full physical path.
    const char* name = path;
    if (const char* slash = std::strrchr(path, '/')) {
        std::string parent(path, static_cast<size_t>(slash - path));
        if (parent.empty() || (parent.size() == 2 && parent[1] == ':'))
            parent += '/';
        if (kox_chdir(parent.c_str(), 0) != 0)
            return;
        name = slash + 1;
    }
    char full[kWalkPath];
    if (kox_getcwd(full, sizeof full) == nullptr) {
        back.restore(0);
        return;
    }
    if (std::strcmp(full, "/") != 0)
        kox_strncat(full, "/", sizeof full);
    kox_strncat(full, name, sizeof full);
    kox_fixpath(full, sizeof full);
    if (kox_unlink(name) != 0) {
        const int why = errno;
        back.restore(0);
        error(_("Unable to remove symbolic link %s: %s\n"), full, std::strerror(why));
        return;
    }
    back.restore(0);
    info(_("Removed symbolic link %s\n"), full);
    dropFromTreefile(file, full, path);
}

// Empties the directory we are in, whose physical path is `here`.  Each
// subdirectory is entered by name and must then be exactly here + "/" + name:
// a directory swapped for a link meanwhile is never walked into.  True when
// everything went; a subdirectory that kept something is not asked to go, so
// that one failure is reported once rather than at every level above it.
bool emptyCurrentDir(const std::string& here) {
    // The listing is read whole first, so that no handle stays open across
    // the levels below and removals never disturb an open listing.
    struct Entry {
        std::string name;
        bool isdir, islink;
    };
    std::vector<Entry> entries;
    {
        KoxDir* listing = kox_opendir(".");
        KoxDirEntry e;
        while (kox_readdir(listing, &e))
            if (std::strcmp(e.name, ".") != 0 && std::strcmp(e.name, "..") != 0)
                entries.push_back({e.name, e.isdir != 0, e.islink != 0});
        kox_closedir(listing);
    }
    bool all = true;
    for (const Entry& e : entries) {
        const char* name = e.name.c_str();
        if (e.isdir && !e.islink && !kox_islink(name, 0)) {
            if (kox_chdir(name, 0) != 0) {
                all = false;
                continue;
            }
            const std::string expected = (here == "/" ? here : here + "/") + e.name;
            // On the heap: a tree may be nested a few thousand levels deep.
            std::string now(kWalkPath, '\0');
            const bool inside = kox_getcwd(now.data(), now.size()) != nullptr && expected == now.c_str();
            const bool emptied = inside && emptyCurrentDir(expected);
            if (kox_chdir(here.c_str(), 0) != 0)
                return false;
            if (!emptied || kox_rmdir(name, 0) != 0)
                all = false;
        } else if (kox_unlink(name) != 0) {
            const int why = errno;
            error(_("Unable to remove file %s: %s\n"), name, std::strerror(why));
            all = false;
        }
    }
    return all;
}

}  // namespace

void addCurrentDirToFile(const char* file, int parents) {
    char path[KOX_MAXPATH];
    if (getCwdNormalised(path, sizeof path) == nullptr)
        return;
    // The directory, then (cut at each last "/") its ancestors below the root.
    std::vector<std::string> wanted{path};
    while (parents) {
        char* slash = std::strrchr(path, '/');
        if (slash == nullptr)
            break;
        *slash = '\0';
        if (std::strchr(path, '/') == nullptr)
            break;
        wanted.emplace_back(path);
    }
    std::vector<std::string> lines;
    for (const std::string& p : wanted) {
        // The readers take lines of at most KOX_MAXPATH - 2 bytes whole; a
        // longer one would read back cut, as another directory.
        if (p.size() > static_cast<size_t>(KOX_MAXPATH - 2)) {
            print_error(_("path probably too long.\n"));
            continue;
        }
        if (p.find_first_of("\n\r") == std::string::npos) {
            lines.push_back(p);
            continue;
        }
        // One line per path: a line break would store two broken paths.
        std::string shown;
        for (char c : p)
            shown += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
        error(_("Leaving out %s: its name contains a line break.\n"), shown.c_str());
    }
    if (lines.empty())
        return;
    int kind = BOM_NONE;
    FILE* f = kox_fopen_append(file, 0, &kind);
    if (f == nullptr)
        return;
    bool ok = true;
    for (const std::string& p : lines)
        ok = ok && kox_fputline(f, kind, p) == 0;
    // The lines are announced only once they are safely in the file.
    if (kox_fclose(f, file, "w") != 0 || !ok)
        return;
    for (const std::string& p : lines)
        info(_("%s added to file %s\n"), p.c_str(), file);
}

void addDirToFile(const char* dir, const char* file) {
    CwdGuard back;
    if (!back.ok)
        return;
    if (kox_chdir(dir, 0) == 0)
        addCurrentDirToFile(file, 0);
    back.restore(0);
}

void makeDir(const char* dir, const char* file) {
    if (dir == nullptr)
        return;
    char path[KOX_MAXPATH];
    kox_strncpy(path, dir, sizeof path);
    kox_fixpath(path, sizeof path);
    int hasDrive = 0;
    char drive[3] = "";
    changeDrive(path, &hasDrive, drive);
    if (kox_mkdir(path, 0) == 0)
        addDirToFile(path, file);
}

void rmDirFromList(const char* dir, Nameset* list) {
    if (dir == nullptr || list == nullptr)
        return;
    // An empty name would cover every absolute path: it covers nothing.
    const Covering covering(dir);
    if (covering.empty())
        return;
    // One pass: the kept entries move down over the removed ones.
    uint64_t kept = 0;
    for (uint64_t i = 0; i < list->size; ++i) {
        text entry = list->array[i];
        if (entry != nullptr && covering.covers(entry))
            std::free(entry);
        else
            list->array[kept++] = entry;
    }
    setSizeOfNamesetArray(list, kept);
}

void removeDirFromFile(const char* file, const char* dir) {
    if (treefileShortcuts()) {
        const Covering covering(dir != nullptr ? dir : "");
        filterTreefile(file, [&](const char* entry, size_t length) {
            return covering.covers(entry, length);
        });
        return;
    }
    Nameset* list = namesetNew();
    if (readTreefile(file, list, 0) != -1) {
        rmDirFromList(dir, list);
        writeTreefile(file, list);
    }
    freeNameset(list, 1);
}

void removeTree(const char* dir) {
    if (dir == nullptr || kox_chdir(dir, 0) != 0)
        return;
    char here[kWalkPath];
    if (kox_getcwd(here, sizeof here) != nullptr)
        emptyCurrentDir(here);
    kox_chdir("..", 1);
}

void removeDir(const char* dir, const char* file, int recursive, int assumeYes) {
    if (dir == nullptr)
        return;
    char path[kWalkPath];
    kox_strncpy(path, dir, KOX_MAXPATH);
    kox_fixpath(path, KOX_MAXPATH);
    char named[KOX_MAXPATH];
    kox_strncpy(named, path, sizeof named);
    if (kox_islink(path, 0)) {
        removeLink(path, file);
        return;
    }
    int hasDrive = 0;
    char drive[3] = "";
    changeDrive(path, &hasDrive, drive);
    if (!kox_isdir(path, 0)) {
        info(_("%s is not a directory.\n"), path);
        return;
    }
    CwdGuard back;
    if (back.ok && kox_chdir(path, 0) == 0) {
        if (kox_getcwd(path, sizeof path) != nullptr)
            kox_fixpath(path, sizeof path);
        back.restore(0);
    }
    if (recursive) {
        if (std::strcmp(path, "/") == 0) {
            print_error(_("Refusing to remove the root directory.\n"));
            return;
        }
        if (!assumeYes && !confirmRemoval(path))
            return;
        back.restore(0);
        removeTree(path);
        back.restore(1);
    }
    if (kox_rmdir(path, 0) != 0)
        return;
    info(_("Removed directory %s\n"), path);
    dropFromTreefile(file, path, named);
}
