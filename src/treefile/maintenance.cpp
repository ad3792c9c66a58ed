// Keeping the treefiles in step with the disk between scans: adding the
// current directory, making and removing directories, and dropping removed
// paths from the main treefile.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "platform/platform.h"
#include "treefile/treefile.h"

namespace {

// The working directory, and so a path found from it, can be much longer
// than a stored path.
constexpr size_t kWalkPath = 4096;

// Prints "Kox: " and then the translated message with its path on stdout.
__attribute__((format(printf, 1, 2))) void info(const char* format, ...) {
    print_info("%s", "");
    va_list args;
    va_start(args, format);
    kox_vconsole(stdout, format, args);
    va_end(args);
}

// The same on stderr after "Kox: error: "; the run then ends with status 1.
__attribute__((format(printf, 1, 0))) void verror(const char* format, va_list args) {
    kox_noteFailure();
    print_error("%s", "");
    kox_vconsole(stderr, format, args);
}

__attribute__((format(printf, 1, 2))) void error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    verror(format, args);
    va_end(args);
}

// True when `entry` is `dir` or lies below it.  Byte for byte: on a file
// system that tells case apart, /x/Work and /x/work are two directories, and
// removing one must not take the other's lines.
bool coveredBy(const char* entry, const char* dir, size_t dirLength) {
    // strncmp stops at the end of a shorter entry: dir holds no NUL.
    return std::strncmp(entry, dir, dirLength) == 0 && (entry[dirLength] == '\0' || entry[dirLength] == '/');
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
    // True when `entry` is the directory or lies below it (byte for byte).
    bool covers(const char* entry) const { return length_ != 0 && coveredBy(entry, dir_, length_); }
    // The same for an entry whose length is known.
    bool covers(const char* entry, size_t entryLength) const {
        // Most entries differ already in the last byte the two share.
        return length_ != 0 && entryLength >= length_ && entry[length_ - 1] == dir_[length_ - 1] &&
               (entryLength == length_ || entry[length_] == '/') && std::memcmp(entry, dir_, length_) == 0;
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
        if (ok) kox_chdir(saved, quiet);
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
        while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
        if (c == EOF && line.empty()) return false;
        if (line.empty()) continue;
        if (line[0] == 'y' || line[0] == 'Y') return true;
        if (line[0] == 'n' || line[0] == 'N') return false;
    }
}

// Drops a removed directory from the treefile under its physical path and,
// when it was named through a symbolic link above it, under the absolute
// name it was given too: either form may be what a scan stored.
void dropFromTreefile(const char* file, const char* physical, const char* named) {
    const KoxFileLock lock(file);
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
        kox_noteFailure();
        print_error("%s", "");
        kox_eprintf("%s: %s\n", path, std::strerror(why));
        return;
    }
    if (target != KoxFileKind::Directory) {
        kox_noteFailure();
        info(_("%s is a symbolic link to a file.\n"), path);
        return;
    }
    CwdGuard back;
    if (!back.ok) return;
    // The link is removed by its name inside its own directory, so that the
    // name reported and dropped from the treefile is its full physical path.
    const char* name = path;
    if (const char* slash = std::strrchr(path, '/')) {
        std::string parent(path, static_cast<size_t>(slash - path));
        if (parent.empty() || (parent.size() == 2 && parent[1] == ':')) parent += '/';
        if (kox_chdir(parent.c_str(), 0) != 0) return;
        name = slash + 1;
    }
    char full[kWalkPath];
    if (kox_getcwd(full, sizeof full) == nullptr) {
        back.restore(0);
        return;
    }
    if (std::strcmp(full, "/") != 0) kox_strncat(full, "/", sizeof full);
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

// "Kox: error: " + the message with its path + the system's text for `why`.
__attribute__((format(printf, 2, 3))) void errorWithReason(int why, const char* format, ...) {
    va_list args;
    va_start(args, format);
    verror(format, args);
    va_end(args);
    printSystemError(why);
}

// One directory of the walk below the top: what it was when entered, its
// listing and how far the walk has got in it.
struct Level {
    KoxFileId id;
    std::string name;  // in the directory above
    std::vector<KoxDirItem> items;
    size_t next = 0;
    bool all = true;  // everything removed so far
};

// Empties the pinned directory `top`, children first.  Only the directory
// being emptied is held open: the walk enters a listed subdirectory by name
// only when it is still the directory listed, and climbs back through ".."
// only into the directory it came from, so that a directory moved or
// swapped for a link meanwhile ends its branch (or, when the way back is
// gone, the whole walk) rather than leading anywhere outside the tree.  True
// when everything went; a subdirectory that kept something is not asked to
// go, so that one failure is reported once rather than at every level above.
bool emptyTree(const KoxDirHandle& top) {
    std::vector<Level> levels(1);
    levels[0].id = top.id();
    if (!kox_dirList(top, &levels[0].items)) {
        const int why = errno;
        char shown[kWalkPath];
        errorWithReason(why, _("Unable to open directory %s: "),
                        kox_dirPath(top, shown, sizeof shown) ? shown : ".");
        return false;
    }
    KoxDirHandle below;  // the directory of levels.back() once below the top
    auto here = [&]() -> const KoxDirHandle& { return levels.size() == 1 ? top : below; };
    for (;;) {
        Level& level = levels.back();
        if (level.next < level.items.size()) {
            const KoxDirItem& item = level.items[level.next++];
            const char* name = item.name.c_str();
            if (item.type != KoxEntryType::Directory) {
                if (kox_dirRemove(here(), name, KoxRemove::File) != 0) {
                    const int why = errno;
                    error(_("Unable to remove file %s: %s\n"), name, std::strerror(why));
                    level.all = false;
                }
                continue;
            }
            KoxDirHandle child = kox_dirOpenChild(here(), name);
            if (!child.valid() && errno != ENOTDIR && errno != ELOOP && errno != ENOENT) {
                errorWithReason(errno, _("Unable to open directory %s: "), name);
                level.all = false;
                continue;
            }
            if (!child.valid() || child.id() != item.id) {
                error(_("%s was moved or replaced during the removal; it is left alone.\n"), name);
                level.all = false;
                continue;
            }
            Level next;
            next.id = child.id();
            next.name = item.name;
            if (!kox_dirList(child, &next.items)) {
                errorWithReason(errno, _("Unable to open directory %s: "), name);
                level.all = false;
                continue;
            }
            below = std::move(child);
            levels.push_back(std::move(next));  // `level` and `item` are stale from here
            continue;
        }
        if (levels.size() == 1) return level.all;
        const Level done = std::move(level);
        levels.pop_back();
        if (levels.size() == 1) {
            below = KoxDirHandle();  // back in the top, which stays open
        } else {
            KoxDirHandle parent = kox_dirOpenParent(below);
            if (!parent.valid() || parent.id() != levels.back().id) {
                error(_("%s was moved during the removal; the removal stops.\n"), done.name.c_str());
                return false;
            }
            below = std::move(parent);
        }
        Level& up = levels.back();
        if (!done.all) {
            up.all = false;
            continue;
        }
        // The name must still hold the directory just emptied.
        const char* name = done.name.c_str();
        KoxDirItem now;
        if (!kox_dirEntry(here(), name, &now) || now.id != done.id) {
            error(_("%s was moved or replaced during the removal; it is left alone.\n"), name);
            up.all = false;
        } else if (kox_dirRemove(here(), name, KoxRemove::Directory) != 0) {
            errorWithReason(errno, _("Unable to remove directory %s: "), name);
            up.all = false;
        }
    }
}

// Removes the empty directory `top`, whose physical path is `path`, by its
// name in the directory that holds it, once that name is seen to be still
// the pinned directory.  Reports failures.
bool removeTop(const KoxDirHandle& top, const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    // The root has no name to remove it by.
    if (name[0] == '\0') {
        errorWithReason(EBUSY, _("Unable to remove directory %s: "), path);
        return false;
    }
    KoxDirHandle parent = kox_dirOpenParent(top);
    if (!parent.valid()) {
        // ".." needs search permission on `top`, removing it does not: take
        // the parent by its path; the check below holds either way.
        std::string above = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
        parent = kox_dirOpen(above.c_str(), KoxLastLink::Follow);
    }
    KoxDirItem now;
    const bool found = parent.valid() && kox_dirEntry(parent, name, &now);
    if (!found && errno != ENOENT) {
        errorWithReason(errno, _("Unable to remove directory %s: "), path);
        return false;
    }
    if (!found || now.type != KoxEntryType::Directory || now.id != top.id()) {
        error(_("%s was moved or replaced during the removal; it is left alone.\n"), path);
        return false;
    }
    if (kox_dirRemove(parent, name, KoxRemove::Directory) != 0) {
        errorWithReason(errno, _("Unable to remove directory %s: "), path);
        return false;
    }
    return true;
}

}  // namespace

void addCurrentDirToFile(const char* file, int parents) {
    char path[KOX_MAXPATH];
    if (getCwdNormalised(path, sizeof path) == nullptr) {
        kox_noteFailure();  // reported there; nothing could be added
        return;
    }
    // The directory, then (cut at each last "/") its ancestors below the root.
    std::vector<std::string> wanted{path};
    while (parents) {
        char* slash = std::strrchr(path, '/');
        if (slash == nullptr) break;
        *slash = '\0';
        if (std::strchr(path, '/') == nullptr) break;
        wanted.emplace_back(path);
    }
    std::vector<std::string> lines;
    for (const std::string& p : wanted) {
        // The readers take lines of at most KOX_MAXPATH - 2 bytes whole; a
        // longer one would read back cut, as another directory.
        if (p.size() > static_cast<size_t>(KOX_MAXPATH - 2)) {
            kox_noteFailure();
            print_error(_("path probably too long.\n"));
            continue;
        }
        if (p.find_first_of("\n\r") == std::string::npos) {
            lines.push_back(p);
            continue;
        }
        // One line per path: a line break would store two broken paths.
        std::string shown;
        for (char c : p) shown += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
        error(_("Leaving out %s: its name contains a line break.\n"), shown.c_str());
    }
    if (lines.empty()) return;
    // A rewrite of the file under way (a removal, a scan) must not rename
    // its copy over these lines: it finishes first.
    const KoxFileLock lock(file);
    int kind = BOM_NONE;
    long long before = -1;
    FILE* f = kox_fopen_append(file, 0, &kind, &before);
    if (f == nullptr) return;
    bool ok = true;
    for (const std::string& p : lines) ok = ok && kox_fputline(f, kind, p) == 0;
    // The lines are announced only once they are safely in the file; a
    // failure takes all of them back.
    if (kox_fclose_append(f, file, before, !ok) != 0) return;
    for (const std::string& p : lines) info(_("%s added to file %s\n"), p.c_str(), file);
}

void addDirToFile(const char* dir, const char* file) {
    CwdGuard back;
    if (!back.ok) return;
    if (kox_chdir(dir, 0) == 0) addCurrentDirToFile(file, 0);
    back.restore(0);
}

void makeDir(const char* dir, const char* file) {
    if (dir == nullptr) return;
    char path[KOX_MAXPATH];
    kox_strncpy(path, dir, sizeof path);
    kox_fixpath(path, sizeof path);
    int hasDrive = 0;
    char drive[3] = "";
    changeDrive(path, &hasDrive, drive);
    if (kox_mkdir(path, 0) == 0)
        addDirToFile(path, file);
    else
        kox_noteFailure();
}

void rmDirFromList(const char* dir, Nameset* list) {
    if (dir == nullptr || list == nullptr) return;
    // An empty name would cover every absolute path: it covers nothing.
    const Covering covering(dir);
    if (covering.empty()) return;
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

long removeDirFromFile(const char* file, const char* dir) {
    // From the read to the rename: a change made in between would be lost.
    const KoxFileLock lock(file);
    if (treefileShortcuts()) {
        const Covering covering(dir != nullptr ? dir : "");
        long removed = 0;
        const int rc = filterTreefile(file, [&](const char* entry, size_t length) {
            const bool drop = covering.covers(entry, length);
            removed += drop ? 1 : 0;
            return drop;
        });
        return rc == 0 ? removed : -1;
    }
    long removed = -1;
    Nameset* list = namesetNew();
    if (readTreefile(file, list, 0) != -1) {
        const uint64_t before = list->size;
        rmDirFromList(dir, list);
        const uint64_t after = list->size;
        if (writeTreefile(file, list) == 0) removed = static_cast<long>(before - after);
    }
    freeNameset(list, 1);
    return removed;
}

void removeTree(const char* dir) {
    if (dir == nullptr) return;
    const KoxDirHandle top = kox_dirOpen(dir, KoxLastLink::Follow);
    if (!top.valid()) {
        errorWithReason(errno, _("Unable to open directory %s: "), dir);
        return;
    }
    emptyTree(top);
}

void removeDir(const char* dir, const char* file, int recursive, int assumeYes) {
    if (dir == nullptr) return;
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
        kox_noteFailure();
        info(_("%s is not a directory.\n"), path);
        return;
    }
    // Pinned before the question: the directory confirmed is the one
    // removed, whatever happens to its name meanwhile.
    const KoxDirHandle top = kox_dirOpen(path, KoxLastLink::Refuse);
    if (!top.valid()) {
        if (errno == ENOTDIR || errno == ELOOP)
            error(_("%s was moved or replaced during the removal; it is left alone.\n"), path);
        else
            errorWithReason(errno, _("Unable to open directory %s: "), path);
        return;
    }
    if (kox_dirPath(top, path, sizeof path)) kox_fixpath(path, sizeof path);
    if (recursive) {
        if (std::strcmp(path, "/") == 0) {
            kox_noteFailure();
            print_error(_("Refusing to remove the root directory.\n"));
            return;
        }
        if (!assumeYes && !confirmRemoval(path)) return;
        emptyTree(top);
    }
    if (!removeTop(top, path)) return;
    info(_("Removed directory %s\n"), path);
    dropFromTreefile(file, path, named);
}
