// The scanner's directory access: descriptors from parent to child by name,
// the listing read in large blocks, and the stamps an incremental scan
// compares.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/platform.h"

// Opens, lists and identifies directories relative to an already open parent, so a walk goes on
// from descriptors instead of full paths. kox_scanOpen or kox_scanOpenKnown yields a KoxScanDir
// that owns its descriptor; kox_scanList, kox_scanStat and kox_scanLeadsToDir then work through
// it, reaching the descriptor by way of KoxScanAccess. A null parent or directory stands for the
// working directory. The remaining functions stamp, touch, compare and map single files, and set
// up the process's limit on open descriptors.
struct KoxScanAccess {
    static int& fd(KoxScanDir& d) { return d.fd_; }
    static int fd(const KoxScanDir& d) { return d.fd_; }
};

namespace {

// Times become one count of nanoseconds: 5 s and 7 ns give 5000000007. The cast comes before the
// multiplication so that the product is computed in 64 bits.
KoxDirStamp stampOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// From here the KoxScanDir owns fd, so an early return in a caller closes it without further code.
KoxScanDir adopt(int fd) {
    KoxScanDir d;
    KoxScanAccess::fd(d) = fd;
    return d;
}

int parentFd(const KoxScanDir* parent) { return parent ? KoxScanAccess::fd(*parent) : AT_FDCWD; }

// Uninitialised bytes from malloc (aligned for any record), or the run ends.
char* blockOf(size_t size, const char* operation) {
    void* p = std::malloc(size);
    if (p == nullptr) memoryError(operation);
    return static_cast<char*>(p);
}

}  // namespace

KoxScanDir::~KoxScanDir() {
    if (fd_ >= 0) close(fd_);
}

KoxScanDir& KoxScanDir::operator=(KoxScanDir&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first, else it would leak; the test above keeps a
        // self-move from closing the one to be kept.
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        // With -1 the destructor of the source closes nothing; otherwise the number would be
        // closed twice, perhaps after another open had reused it.
        other.fd_ = -1;
    }
    return *this;
}

KoxScanDir kox_scanOpen(const KoxScanDir* parent, const char* name, KoxAccess* access, KoxDirStamp* stamp) {
    *access = KoxAccess::Gone;
    const int at = parentFd(parent);
    const char* path = parent ? name : ".";
    // With O_NOFOLLOW and O_DIRECTORY together, a name that has become a link or a plain file
    // fails to open instead of leading the scan elsewhere.
    constexpr int kFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    bool listable = true;
    int fd = openat(at, path, O_RDONLY | kFlags);
    if (fd < 0) {
        // Any other error leaves the Gone set above as the answer.
        if (errno != EACCES) return {};
        // No read permission: entering may still be allowed.
        listable = false;
        // An O_PATH descriptor serves as a base for openat and fstatat but cannot be read, so
        // kox_scanList returns false on it; hence Enterable rather than Listable.
        fd = openat(at, path, O_PATH | kFlags);
        if (fd < 0) return {};
    }
    KoxScanDir dir = adopt(fd);
    // Looking up "." inside it needs the search permission that entering
    // it needs, and gives the stamp at the same time.
    struct stat st;
    if (fstatat(fd, ".", &st, 0) != 0) {
        *access = errno == EACCES ? KoxAccess::Closed : KoxAccess::Gone;
        return {};
    }
    *stamp = stampOf(st);
    *access = listable ? KoxAccess::Listable : KoxAccess::Enterable;
    return dir;
}

// Only device and inode must match, not the times: a directory changed since the stamp was taken
// still opens, while another one put under its name is refused. Being O_PATH, the result is for
// reaching children, not for listing.
KoxScanDir kox_scanOpenKnown(const KoxScanDir* parent, const char* name, const KoxDirStamp& expected) {
    const int fd =
        openat(parentFd(parent), parent ? name : ".", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    KoxScanDir dir = adopt(fd);
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_dev) != expected.dev ||
        static_cast<uint64_t>(st.st_ino) != expected.ino)
        return {};
    return dir;
}

// A link is reported as itself, never as its target. On false neither kind nor stamp has been
// written.
bool kox_scanStat(const KoxScanDir* dir, const char* name, KoxScanKind* kind, KoxDirStamp* stamp) {
    struct stat st;
    if (fstatat(parentFd(dir), dir ? name : ".", &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    *kind = S_ISDIR(st.st_mode)   ? KoxScanKind::Directory
            : S_ISLNK(st.st_mode) ? KoxScanKind::Link
                                  : KoxScanKind::Other;
    *stamp = stampOf(st);
    return true;
}

// Flags 0 make fstatat follow links, so a link to a directory counts and a dangling one gives
// false.
bool kox_scanLeadsToDir(const KoxScanDir& dir, const char* name) {
    struct stat st;
    return fstatat(KoxScanAccess::fd(dir), name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Collects subdirectories and links only. False means a read failed, and entries may then hold
// part of the listing. Reading moves the descriptor's own position, so a second call on the same
// dir would go on from the end.
bool kox_scanList(const KoxScanDir& dir, std::vector<KoxScanEntry>* entries) {
    entries->clear();
    const int fd = KoxScanAccess::fd(dir);
    // One buffer per thread: a listing takes a few calls instead of one per
    // 32 KiB a directory stream would make, and nothing is allocated after
    // the first.  On the heap, not in thread-local storage: every thread (and
    // every run, the main thread) would pay for zeroing it at its start.
    constexpr size_t size = 64 * 1024;
    static thread_local const std::unique_ptr<char, decltype(&std::free)> block(blockOf(size, "kox_scanList"),
                                                                                &std::free);
    char* buf = block.get();
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buf, size);
        if (n == 0) return true;
        if (n < 0) return false;
        for (long at = 0; at < n;) {
            // Mirrors the kernel's record: the name starts at byte 19 (8 + 8 + 2 + 1) and runs
            // past the declared array to its NUL. Records differ in length, so the step is reclen,
            // not sizeof(Raw).
            struct Raw {
                uint64_t ino;
                int64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const Raw* e = reinterpret_cast<const Raw*>(buf + at);
            // Advanced before any continue below, which would otherwise meet the same record for
            // ever.
            at += e->reclen;
            const char* name = e->name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            unsigned char type = e->type;
            struct stat st;
            if (type == DT_UNKNOWN) {
                // Some file systems leave the type open; ask for it.
                if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                // DT_REG here just means neither directory nor link; such an entry is dropped
                // below.
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_DIR) {
                entries->push_back({name, KoxScanKind::Directory, false});
            } else if (type == DT_LNK) {
                entries->push_back(
                    {name, KoxScanKind::Link, fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode)});
            }
        }
    }
}

// Wall-clock time in the unit of the stamps, so the two can be compared; it may jump when the
// system clock is set.
int64_t kox_nowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Raising the soft limit as far as the hard one needs no privilege; on failure the old limit
// simply stays.
void kox_raiseOpenLimit() {
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

// Unlike kox_scanStat this follows links, so the stamp is that of the target, which must be a
// regular file.
bool kox_fileStamp(const char* path, KoxFileStamp* stamp) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *stamp = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
              static_cast<int64_t>(st.st_size),
              static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return true;
}

unsigned kox_euid() { return static_cast<unsigned>(geteuid()); }

// The null times mean now; a link is touched itself, and a missing file is not created.
bool kox_touch(const char* path) { return utimensat(AT_FDCWD, path, nullptr, AT_SYMLINK_NOFOLLOW) == 0; }

bool kox_sameContent(const char* a, const char* b) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the S_ISREG test below
    // could reject it.
    const int fa = open(a, O_RDONLY | O_CLOEXEC | O_NONBLOCK),
              fb = open(b, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    bool same = fa >= 0 && fb >= 0;
    struct stat sa, sb;
    same = same && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
           sa.st_size == sb.st_size;
    // In blocks: memory stays small whatever the size of the files.
    constexpr size_t size = 1 << 16;
    const std::unique_ptr<char, decltype(&std::free)> blocks(
        same ? blockOf(2 * size, "kox_sameContent") : nullptr, &std::free);
    char* x = blocks.get();
    char* y = x + size;
    while (same) {
        const ssize_t n = read(fa, x, size);
        // End of the first file with every block equal means same content, the sizes having
        // matched; a read error counts as different.
        if (n <= 0) {
            same = n == 0;
            break;
        }
        ssize_t got = 0;
        // A read may return less than asked: if fa gave 65536 bytes and fb 40000, the next round
        // asks for the other 25536. Stopping short of n makes the files differ.
        while (got < n) {
            const ssize_t m = read(fb, y + got, static_cast<size_t>(n - got));
            if (m <= 0) break;
            got += m;
        }
        same = got == n && std::memcmp(x, y, static_cast<size_t>(n)) == 0;
    }
    if (fa >= 0) close(fa);
    if (fb >= 0) close(fb);
    return same;
}

KoxMappedFile::KoxMappedFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st;
    // An empty file is left unmapped, since mmap refuses a length of 0; data_ and size_ then stay
    // untouched, as after a failure.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            data_ = static_cast<const unsigned char*>(p);
            size_ = static_cast<size_t>(st.st_size);
        }
    }
    // The mapping outlives the descriptor, so closing here is right in both cases.
    close(fd);
}

KoxMappedFile::~KoxMappedFile() {
    if (data_) munmap(const_cast<unsigned char*>(data_), size_);
}

KoxMappedFile::KoxMappedFile(KoxMappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

KoxMappedFile& KoxMappedFile::operator=(KoxMappedFile&& other) noexcept {
    if (this != &other) {
        // The old mapping goes first, while size_ still holds its length.
        if (data_) munmap(const_cast<unsigned char*>(data_), size_);
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}
