// Directory handles: O_PATH descriptors that pin a directory, and the *at
// calls that work from them, so that a walk never resolves a path twice.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

// The one place that builds handles from descriptors.
struct KoxDirAccess {
    // Takes over `fd` (closing it on failure) when it is a directory.
    static KoxDirHandle adopt(int fd) {
        KoxDirHandle handle;
        if (fd < 0) return handle;
        struct stat st;
        const int why = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        if (why != 0) {
            close(fd);
            errno = why;
            return handle;
        }
        handle.fd_ = fd;
        handle.id_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        return handle;
    }
    static int fd(const KoxDirHandle& handle) { return handle.fd_; }
};

namespace {

// Every handle is a path descriptor: it holds the directory without needing
// permission on it, and *at calls and fchdir accept it.
constexpr int kHandleFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

bool fillItem(int dirfd, const char* name, KoxEntryType guess, KoxDirItem* item) {
    item->name = name;
    item->type = guess;
    item->id = {};
    if (guess == KoxEntryType::Link || guess == KoxEntryType::Other) return true;
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        // Without the query the listing's word stands (a directory then has
        // no identity, which nothing opened can match).
        return errno != ENOENT;
    item->type = S_ISDIR(st.st_mode)   ? KoxEntryType::Directory
                 : S_ISLNK(st.st_mode) ? KoxEntryType::Link
                                       : KoxEntryType::Other;
    if (item->type == KoxEntryType::Directory)
        item->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

// A name that stays inside the directory it is looked up in.
bool plainName(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// True when `path` leads to the directory `id` now.
bool leadsTo(const char* path, KoxFileId id) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
           KoxFileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} == id;
}

}  // namespace

KoxDirHandle::~KoxDirHandle() {
    if (fd_ >= 0) close(fd_);
}

KoxDirHandle::KoxDirHandle(KoxDirHandle&& other) noexcept : fd_(other.fd_), id_(other.id_) { other.fd_ = -1; }

KoxDirHandle& KoxDirHandle::operator=(KoxDirHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        id_ = other.id_;
        other.fd_ = -1;
    }
    return *this;
}

KoxDirHandle kox_dirOpen(const char* path, KoxLastLink last) {
    if (path == nullptr || path[0] == '\0') {
        errno = path == nullptr ? EINVAL : ENOENT;
        return {};
    }
    return KoxDirAccess::adopt(open(path, kHandleFlags | (last == KoxLastLink::Refuse ? O_NOFOLLOW : 0)));
}

KoxDirHandle kox_dirOpenChild(const KoxDirHandle& dir, const char* name) {
    if (!dir.valid() || !plainName(name)) {
        errno = dir.valid() ? EINVAL : EBADF;
        return {};
    }
    return KoxDirAccess::adopt(openat(KoxDirAccess::fd(dir), name, kHandleFlags | O_NOFOLLOW));
}

KoxDirHandle kox_dirOpenParent(const KoxDirHandle& dir) {
    if (!dir.valid()) {
        errno = EBADF;
        return {};
    }
    return KoxDirAccess::adopt(openat(KoxDirAccess::fd(dir), "..", kHandleFlags));
}

bool kox_dirList(const KoxDirHandle& dir, std::vector<KoxDirItem>* items) {
    items->clear();
    if (!dir.valid()) {
        errno = EBADF;
        return false;
    }
    // "." of the handle is the pinned directory itself, opened for reading.
    const int fd = openat(KoxDirAccess::fd(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* stream = fdopendir(fd);
    if (stream == nullptr) {
        const int why = errno;
        close(fd);
        errno = why;
        return false;
    }
    errno = 0;
    while (const dirent* e = readdir(stream)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const KoxEntryType guess = e->d_type == DT_DIR       ? KoxEntryType::Directory
                                   : e->d_type == DT_LNK     ? KoxEntryType::Link
                                   : e->d_type == DT_UNKNOWN ? KoxEntryType::Directory  // asked below
                                                             : KoxEntryType::Other;
        KoxDirItem item;
        if (fillItem(fd, e->d_name, guess, &item)) items->push_back(std::move(item));
        errno = 0;
    }
    const int why = errno;
    closedir(stream);
    errno = why;
    return why == 0;
}

bool kox_dirEntry(const KoxDirHandle& dir, const char* name, KoxDirItem* item) {
    if (!dir.valid() || !plainName(name)) {
        errno = dir.valid() ? EINVAL : EBADF;
        return false;
    }
    struct stat st;
    if (fstatat(KoxDirAccess::fd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    item->name = name;
    item->type = S_ISDIR(st.st_mode)   ? KoxEntryType::Directory
                 : S_ISLNK(st.st_mode) ? KoxEntryType::Link
                                       : KoxEntryType::Other;
    item->id = {};
    if (item->type == KoxEntryType::Directory)
        item->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

int kox_dirRemove(const KoxDirHandle& dir, const char* name, KoxRemove what) {
    if (!dir.valid() || !plainName(name)) {
        errno = dir.valid() ? EINVAL : EBADF;
        return -1;
    }
    return unlinkat(KoxDirAccess::fd(dir), name, what == KoxRemove::Directory ? AT_REMOVEDIR : 0) == 0 ? 0
                                                                                                       : -1;
}

bool kox_dirPath(const KoxDirHandle& dir, char* buf, size_t size) {
    if (!dir.valid() || buf == nullptr || size == 0) {
        errno = EINVAL;
        return false;
    }
    // The system's own name for the descriptor; the working directory stays
    // untouched.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", KoxDirAccess::fd(dir));
    const ssize_t n = readlink(proc, buf, size);
    if (n > 0 && static_cast<size_t>(n) < size) {
        buf[n] = '\0';
        if (buf[0] == '/' && leadsTo(buf, dir.id())) return true;
        errno = ENOENT;
        return false;
    }
    if (n >= 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (errno != ENOENT) return false;
    // Without /proc: ask from inside the directory, and come back.
    const int back = open(".", kHandleFlags);
    if (back < 0) return false;
    bool ok = false;
    int why = 0;
    if (fchdir(KoxDirAccess::fd(dir)) == 0) {
        ok = getcwd(buf, size) != nullptr;
        why = errno;
        if (fchdir(back) != 0) {
            why = errno;
            ok = false;
        }
    } else {
        why = errno;
    }
    close(back);
    if (ok && !leadsTo(buf, dir.id())) {
        ok = false;
        why = ENOENT;
    }
    errno = why;
    return ok;
}
