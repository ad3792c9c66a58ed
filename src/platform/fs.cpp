// File-system calls behind the program's own names.  Linux file names are
// bytes, so paths go to the system unchanged; the UTF-8/UTF-16 conversions
// serve the parts that work in 16-bit units (treefiles in UTF-16, matching,
// widths).

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr uint16_t kReplacement = 0xFFFD;

// "Kox: error: " + the part with the path + the system's text, all on
// stderr so that the line stays whole when stdout is redirected.
__attribute__((format(printf, 2, 3))) void reportPathError(int err, const char* format, ...) {
    fflush(stdout);
    fputs(_("Kox: error: "), stderr);
    va_list args;
    va_start(args, format);
    kox_vconsole(stderr, format, args);
    va_end(args);
    printSystemError(err);
}

// Decodes one UTF-8 sequence at s (not at its terminator); advances s past
// the sequence, or past the maximal ill-formed part of it, which yields
// U+FFFD.
uint32_t decodeUtf8(const unsigned char*& s) {
    unsigned b0 = *s++;
    if (b0 < 0x80) return b0;
    int more;
    unsigned lo = 0x80, hi = 0xBF;
    uint32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        more = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        more = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        more = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return kReplacement;
    }
    for (int k = 0; k < more; k++) {
        unsigned b = *s;
        if (b < lo || b > hi) return kReplacement;  // b is left for the next call
        cp = (cp << 6) | (b & 0x3F);
        s++;
        lo = 0x80;
        hi = 0xBF;
    }
    return cp;
}

int encodeUtf8(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

mode_t defaultFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

int utf8ToUtf16(uint16_t* dst16, const char* src, int dstUnits) {
    if (!dst16 || dstUnits <= 0) return -1;
    if (!src) src = "";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    int n = 0;
    while (*s) {
        uint32_t cp = decodeUtf8(s);
        int need = cp >= 0x10000 ? 2 : 1;
        if (n + need + 1 > dstUnits) {
            dst16[n] = 0;
            return -1;
        }
        if (need == 2) {
            cp -= 0x10000;
            dst16[n++] = static_cast<uint16_t>(0xD800 | (cp >> 10));
            dst16[n++] = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            dst16[n++] = static_cast<uint16_t>(cp);
        }
    }
    dst16[n] = 0;
    return n;
}

int utf16ToUtf8(char* dst, const uint16_t* src16, int dstBytes) {
    if (!dst || dstBytes <= 0) return -1;
    static const uint16_t empty[1] = {0};
    if (!src16) src16 = empty;
    int n = 0;
    for (size_t i = 0; src16[i]; i++) {
        uint32_t cp = src16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && src16[i + 1] >= 0xDC00 && src16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (src16[i + 1] - 0xDC00);
            i++;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        char bytes[4];
        int len = encodeUtf8(cp, bytes);
        if (n + len + 1 > dstBytes) {
            dst[n] = '\0';
            return -1;
        }
        memcpy(dst + n, bytes, static_cast<size_t>(len));
        n += len;
    }
    dst[n] = '\0';
    return n;
}

char* kox_getcwd(char* buf, size_t size) {
    if (buf && size > 0 && getcwd(buf, size)) return buf;
    kox_reportCwdError(buf && size > 0 ? errno : EINVAL);
    return nullptr;
}

void kox_reportCwdError(int err) {
    kox_beforeMessage();
    fflush(stdout);
    fputs(_("Kox: error: "), stderr);
    fputs(_("Unable to get current working directory: "), stderr);
    printSystemError(err);
}

int kox_chdir(const char* path, int quiet) {
    if (path && chdir(path) == 0) return 0;
    if (!quiet)
        reportPathError(path ? errno : EINVAL, _("Unable to change to directory %s: "), path ? path : "");
    return 1;
}

int kox_mkdir(const char* path, int quiet) {
    if (path && mkdir(path, 0777) == 0) return 0;
    if (!quiet)
        reportPathError(path ? errno : EINVAL, _("Unable to create directory %s: "), path ? path : "");
    return 1;
}

int kox_rmdir(const char* path, int quiet) {
    if (path && rmdir(path) == 0) return 0;
    if (!quiet)
        reportPathError(path ? errno : EINVAL, _("Unable to remove directory %s: "), path ? path : "");
    return 1;
}

int kox_unlink(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    return unlink(path) == 0 ? 0 : -1;
}

int kox_isdir(const char* path, int quiet) {
    struct stat st;
    if (path && stat(path, &st) == 0) return S_ISDIR(st.st_mode) ? 1 : 0;
    if (!quiet) {
        int err = path ? errno : EINVAL;
        kox_printf("Kox: %s: %s\n", path ? path : "", strerror(err));
    }
    return 0;
}

int kox_islink(const char* path, int quiet) {
    struct stat st;
    if (path && lstat(path, &st) == 0) return S_ISLNK(st.st_mode) ? 1 : 0;
    if (!quiet) {
        int err = path ? errno : EINVAL;
        fflush(stdout);
        fputs(_("Kox: error: "), stderr);
        fputs("kox_islink(): ", stderr);
        printSystemError(err);
    }
    return 0;
}

// A listing is the C library's directory stream; the entry type it gives
// saves a status query for nearly every entry.
struct KoxDir {
    DIR* stream;
};

KoxDir* kox_opendir(const char* path) {
    DIR* stream = opendir(path ? path : ".");
    if (stream == nullptr) return nullptr;
    KoxDir* handle = static_cast<KoxDir*>(malloc(sizeof(KoxDir)));
    if (handle == nullptr) {
        int err = errno;
        closedir(stream);
        errno = err;
        return nullptr;
    }
    handle->stream = stream;
    return handle;
}

int kox_readdir(KoxDir* dir, KoxDirEntry* entry) {
    if (!dir || !entry) return 0;
    errno = 0;
    const struct dirent* e = readdir(dir->stream);
    if (e == nullptr) return 0;  // the end (errno 0), or a read error (errno set)
    const int fd = dirfd(dir->stream);
    kox_strncpy(entry->name, e->d_name, sizeof entry->name);
    entry->isdir = 0;
    entry->islink = 0;
    unsigned char type = e->d_type;
    struct stat st;
    if (type == DT_UNKNOWN) {
        // Some file systems leave the type open; ask for it.
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode))
                type = DT_DIR;
            else if (S_ISLNK(st.st_mode))
                type = DT_LNK;
        }
    }
    if (type == DT_DIR) {
        entry->isdir = 1;
    } else if (type == DT_LNK) {
        // A link to a directory counts as a directory entry; the callers then
        // see it is a link and never enter it.
        entry->islink = 1;
        entry->isdir = fstatat(fd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
    }
    errno = 0;
    return 1;
}

void kox_closedir(KoxDir* dir) {
    if (!dir) return;
    closedir(dir->stream);
    free(dir);
}

KoxFileKind kox_filekind(const char* path) {
    struct stat st;
    if (!path) {
        errno = EINVAL;
        return KoxFileKind::Missing;
    }
    if (stat(path, &st) != 0) return KoxFileKind::Missing;
    if (S_ISREG(st.st_mode)) return KoxFileKind::Regular;
    if (S_ISDIR(st.st_mode)) return KoxFileKind::Directory;
    if (S_ISFIFO(st.st_mode)) return KoxFileKind::Fifo;
    return KoxFileKind::Other;
}

int kox_isregular(const char* path) {
    int saved = errno;
    int result = kox_filekind(path) == KoxFileKind::Regular ? 1 : 0;
    errno = saved;
    return result;
}

int kox_exists(const char* path) {
    struct stat st;
    return path && lstat(path, &st) == 0 ? 1 : 0;
}

int kox_isatty(FILE* stream) { return stream && isatty(fileno(stream)) ? 1 : 0; }

int kox_terminalColumns(FILE* stream) {
    if (!kox_isatty(stream)) return 0;
    struct winsize ws;
    if (ioctl(fileno(stream), TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

FILE* kox_openTerminal() {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (!isatty(fd)) {
        close(fd);
        return nullptr;
    }
    FILE* terminal = fdopen(fd, "r+");
    if (terminal == nullptr) close(fd);
    return terminal;
}

void kox_closeTerminal(FILE* terminal) {
    if (terminal != nullptr) fclose(terminal);
}

// State files.  Every check and every write works in a directory opened
// once and checked through its descriptor, so that renaming or replacing a
// directory after the check changes nothing; the final names are opened
// with O_NOFOLLOW, so a link put there after the check is never followed.
namespace {

// A descriptor closed with its scope.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

struct StateOwner {
    bool set = false;
    uid_t uid = 0;
    gid_t gid = 0;
};
StateOwner stateOwner;
std::vector<std::string> refusedPaths;  // each refusal is told once

uid_t userOfState() { return stateOwner.set ? stateOwner.uid : geteuid(); }

enum class Trust { Trusted, Foreign, Writable, Unknown };  // Unknown: errno says why

// A file or directory of `owner` may be used; after a link that the user
// (not root) made, root stays among the user's own files: the user could
// otherwise make root write anything of root's.
bool ownerAllowed(uid_t owner, bool userLink) {
    if (owner != 0 && owner != userOfState()) return false;
    return !(userLink && geteuid() == 0 && owner != userOfState());
}

// The fields of one line of /etc/passwd or /etc/group.
std::vector<std::string_view> fieldsOf(std::string_view line, char sep) {
    std::vector<std::string_view> out;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    size_t from = 0;
    for (;;) {
        size_t at = line.find(sep, from);
        out.push_back(line.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return out;
        from = at + 1;
    }
}

bool numberIs(std::string_view text, unsigned long value) {
    if (text.empty() || text.size() > 19) return false;
    unsigned long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    return n == value;
}

// Calls each(fields) for every line of an account file; false when it
// cannot be read.
template <class Each>
bool forEachAccount(const char* file, Each each) {
    FILE* f = fopen(file, "re");
    if (!f) return false;
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) > 0) each(fieldsOf(line, ':'));
    free(line);
    fclose(f);
    return true;
}

// A group is the owner's own when it is the owner's primary group or lists
// the owner alone, and no other account has it, as its primary group or as
// a member.  Only the local account files are read: an owner or a group
// they do not show has no private group.
bool privateGroup(gid_t gid, uid_t owner) {
    std::string ownerName;
    bool primary = false, other = false;
    bool read = forEachAccount("/etc/passwd", [&](const std::vector<std::string_view>& f) {
        if (f.size() < 4) return;
        const bool hasGroup = numberIs(f[3], gid);
        if (numberIs(f[2], owner)) {
            ownerName = f[0];
            primary = hasGroup;
        } else if (hasGroup) {
            other = true;
        }
    });
    if (!read || other || ownerName.empty()) return false;
    bool found = false, listed = false;
    read = forEachAccount("/etc/group", [&](const std::vector<std::string_view>& f) {
        if (f.size() < 4 || !numberIs(f[2], gid)) return;
        found = true;
        for (std::string_view member : fieldsOf(f[3], ',')) {
            if (member.empty()) continue;
            if (member == ownerName)
                listed = true;
            else
                other = true;
        }
    });
    return read && found && !other && (primary || listed);
}

// Whether others could change it: written by others, or by a group that is
// not the owner's own.  A device or a pipe is written, never replaced, and
// its owner alone decides.
Trust modeTrust(const struct stat& st) {
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Trust::Trusted;
    if (st.st_mode & S_IWOTH) return Trust::Writable;
    if ((st.st_mode & S_IWGRP) && !privateGroup(st.st_gid, st.st_uid)) return Trust::Writable;
    return Trust::Trusted;
}

// Where a state file lives once its links are followed: the checked
// directory and the final name in it.
struct Place {
    Fd dir;
    struct stat dirStat {};
    std::string dirPath;
    std::string base;
    bool exists = false;
    struct stat st {};  // of the final name, when it exists (never a link)
};

struct Verdict {
    Trust trust;
    std::string culprit;  // the path that failed the test
};

void splitPath(const std::string& path, std::string* dir, std::string* base) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *dir = ".";
        *base = path;
        return;
    }
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *base = path.substr(slash + 1);
}

// Opens and checks the directory `dir`; a link standing for it must pass
// too (and when a user made it, *userLink is set).
Verdict openDir(const std::string& dir, bool* userLink, Place* place) {
    struct stat lst;
    if (lstat(dir.c_str(), &lst) != 0) return {Trust::Unknown, ""};
    if (S_ISLNK(lst.st_mode)) {
        if (!ownerAllowed(lst.st_uid, *userLink)) return {Trust::Foreign, dir};
        if (lst.st_uid != 0) *userLink = true;
    }
    // O_PATH needs no read permission: a directory that may only be
    // written and entered still holds state files.
    int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {Trust::Unknown, ""};
    place->dir.reset(fd);
    if (fstat(fd, &place->dirStat) != 0) return {Trust::Unknown, ""};
    if (!ownerAllowed(place->dirStat.st_uid, *userLink)) return {Trust::Foreign, dir};
    if (Trust t = modeTrust(place->dirStat); t != Trust::Trusted) return {t, dir};
    place->dirPath = dir;
    return {Trust::Trusted, ""};
}

// Follows path's links, each one checked with the directory it lies in,
// to the final name, and checks what stands there.
Verdict resolvePlace(const char* path, Place* place) {
    std::string cur = path;
    bool userLink = false;
    for (int hop = 0; hop < 16; hop++) {
        std::string dir, base;
        splitPath(cur, &dir, &base);
        if (base.empty() || base == "." || base == "..") {
            errno = EISDIR;
            return {Trust::Unknown, ""};
        }
        if (Verdict v = openDir(dir, &userLink, place); v.trust != Trust::Trusted) return v;
        place->base = base;
        struct stat st;
        if (fstatat(place->dir.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return {Trust::Unknown, ""};
            place->exists = false;
            return {Trust::Trusted, ""};
        }
        if (S_ISLNK(st.st_mode)) {
            if (!ownerAllowed(st.st_uid, userLink)) return {Trust::Foreign, cur};
            if (st.st_uid != 0) userLink = true;
            char target[PATH_MAX];
            ssize_t n = readlinkat(place->dir.get(), base.c_str(), target, sizeof target - 1);
            if (n < 0) return {Trust::Unknown, ""};
            target[n] = '\0';
            cur = target[0] == '/' ? std::string(target) : (dir == "/" ? "/" : dir + "/") + target;
            continue;
        }
        if (!ownerAllowed(st.st_uid, userLink)) return {Trust::Foreign, cur};
        if (Trust t = modeTrust(st); t != Trust::Trusted) return {t, cur};
        // A second name of a file of root's in a user's directory: the user
        // may have made it, and root would then write root's file.
        if (geteuid() == 0 && userOfState() != 0 && st.st_uid == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
            return {Trust::Foreign, cur};
        place->exists = true;
        place->st = st;
        return {Trust::Trusted, ""};
    }
    errno = ELOOP;
    return {Trust::Unknown, ""};
}

void reportRefusal(const std::string& path, const Verdict& v) {
    kox_noteFailure();
    for (const std::string& done : refusedPaths)
        if (done == path) return;
    refusedPaths.push_back(path);
    fflush(stdout);
    fputs(_("Kox: error: "), stderr);
    const bool foreign = v.trust == Trust::Foreign;
    if (v.culprit == path) {
        if (foreign)
            kox_eprintf(_("Refusing to use %s: it belongs to another user.\n"), path.c_str());
        else
            kox_eprintf(_("Refusing to use %s: other users can write to it.\n"), path.c_str());
    } else if (foreign) {
        kox_eprintf(_("Refusing to use %s: %s belongs to another user.\n"), path.c_str(), v.culprit.c_str());
    } else {
        kox_eprintf(_("Refusing to use %s: other users can write to %s.\n"), path.c_str(), v.culprit.c_str());
    }
}

// 1 when path may be used (place filled), 0 after the refusal (errno
// EPERM), -1 when it cannot be looked at (errno set).
int examine(const char* path, Place* place) {
    Verdict v = resolvePlace(path, place);
    if (v.trust == Trust::Trusted) return 1;
    if (v.trust == Trust::Unknown) return -1;
    reportRefusal(path, v);
    errno = EPERM;
    return 0;
}

int openFlags(const char* mode) {
    const bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'w':
            return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a':
            return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        case 'r':
            return plus ? O_RDWR : O_RDONLY;
        default:
            return -1;
    }
}

// What root makes in a user's directory belongs to that user.
void giveToDirectoryOwner(int fd, const struct stat& dir) {
    if (geteuid() != 0 || dir.st_uid == 0) return;
    if (fchown(fd, dir.st_uid, dir.st_gid) != 0) {
        // The file stays root's; it is no planted one, only less handy.
    }
}

// Six random name characters for a temporary.
void randomSuffix(char* out) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned long counter = 0;
        unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761UL + ++counter * 40503UL;
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005UL + 1442695040888963407UL;
        }
    }
    for (size_t i = 0; i < sizeof bytes; i++) out[i] = letters[bytes[i] % (sizeof letters - 1)];
}

// Temporaries and appends in progress, in static storage for the signal
// handler, which may neither allocate nor lock.  The table only changes
// with the caught signals blocked, so the handler never sees half an entry.
enum GuardKind : int { kFree = 0, kTemp = 1, kAppend = 2 };
struct Guard {
    volatile sig_atomic_t kind;
    int fd;        // kTemp: the directory holding it; kAppend: the file (a duplicate of its descriptor)
    int streamFd;  // kAppend: the stream's own descriptor, to find the entry by
    off_t size;    // kAppend: the size to cut back to
    char name[NAME_MAX + 1];  // kTemp: its name in that directory
};
constexpr int kGuards = 8;
Guard guards[kGuards];
int guardsInUse = 0;

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCaughtCount = sizeof kCaught / sizeof kCaught[0];
struct sigaction previousAction[kCaughtCount];
bool catching[kCaughtCount];

void undoGuarded() {
    for (Guard& g : guards) {
        if (g.kind == kTemp)
            unlinkat(g.fd, g.name, 0);
        else if (g.kind == kAppend && ftruncate(g.fd, g.size) != 0) {
            // Nothing more can be done on the way out.
        }
    }
}

extern "C" void onInterrupt(int sig) {
    undoGuarded();
    // Then the run ends as the signal ends it, with the status the shell
    // expects.  Even when a curses screen put a handler of its own in place
    // before: files are written only once the screen is closed again, and
    // that handler would end the run with status 1.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

// Blocks the caught signals for its scope.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kCaught) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t old_;
};

}  // namespace

static_assert(sizeof(sigset_t) <= 128);

KoxWorkerStart::KoxWorkerStart() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCaught) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(old_));
}

KoxWorkerStart::~KoxWorkerStart() {
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(old_), nullptr);
}

namespace {

// A run that ends by exit() with a temporary still open leaves nothing.
void discardAtExit() {
    SignalsHeld held;
    for (Guard& g : guards)
        if (g.kind == kTemp) unlinkat(g.fd, g.name, 0);
}

// Takes a slot (signals held by the caller); -1 when all are taken, and the
// write then goes unguarded.  Owns fd from here on, also on failure.
int guardAdd(GuardKind kind, int fd, off_t size, const char* name, int streamFd = -1) {
    int slot = 0;
    while (slot < kGuards && guards[slot].kind != kFree) slot++;
    if (slot == kGuards || fd < 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    if (guardsInUse++ == 0) {
        static bool exitHook = false;
        if (!exitHook) exitHook = atexit(discardAtExit) == 0;
        struct sigaction ours {};
        ours.sa_handler = onInterrupt;
        sigemptyset(&ours.sa_mask);
        for (int sig : kCaught) sigaddset(&ours.sa_mask, sig);
        for (int i = 0; i < kCaughtCount; i++) {
            // An ignored signal stays ignored ("nohup kox -s").
            catching[i] = sigaction(kCaught[i], nullptr, &previousAction[i]) == 0 &&
                          previousAction[i].sa_handler != SIG_IGN;
            if (catching[i]) sigaction(kCaught[i], &ours, nullptr);
        }
    }
    Guard& g = guards[slot];
    g.fd = fd;
    g.streamFd = streamFd;
    g.size = size;
    kox_strncpy(g.name, name ? name : "", sizeof g.name);
    g.kind = kind;
    return slot;
}

// Frees a slot (signals held by the caller).
void guardRemove(int slot) {
    if (slot < 0 || slot >= kGuards || guards[slot].kind == kFree) return;
    guards[slot].kind = kFree;
    close(guards[slot].fd);
    guards[slot].fd = -1;
    if (--guardsInUse == 0) {
        for (int i = 0; i < kCaughtCount; i++)
            if (catching[i]) sigaction(kCaught[i], &previousAction[i], nullptr);
    }
}

int tempSlot(const char* name) {
    for (int slot = 0; slot < kGuards; slot++)
        if (guards[slot].kind == kTemp && strcmp(guards[slot].name, name) == 0) return slot;
    return -1;
}

// A temporary that has taken its file's name is no longer to be removed.
void forgetTemp(const char* name) {
    SignalsHeld held;
    guardRemove(tempSlot(name));
}

int appendSlot(int fd) {
    for (int slot = 0; slot < kGuards; slot++)
        if (guards[slot].kind == kAppend && guards[slot].streamFd == fd) return slot;
    return -1;
}

// The first 8 characters of this boot's id, or "00000000" when unknown.
const char* bootTag() {
    static char tag[9] = "";
    if (tag[0]) return tag;
    kox_strncpy(tag, "00000000", sizeof tag);
    Fd fd(open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
    char id[8];
    if (fd.get() >= 0 && read(fd.get(), id, sizeof id) == static_cast<ssize_t>(sizeof id)) {
        bool hex = true;
        for (char c : id) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (hex) memcpy(tag, id, sizeof id);
    }
    return tag;
}

// The part of a temporary's name after ".NAME.kox-tmp.": "<boot>.<pid>.<random>".
bool parseTempTail(const char* s, char boot[9], long* pid) {
    for (int i = 0; i < 8; i++) {
        const char c = s[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        boot[i] = c;
    }
    boot[8] = '\0';
    s += 8;
    if (*s++ != '.' || *s < '1' || *s > '9') return false;
    long n = 0;
    int digits = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        if (++digits > 10) return false;
        n = n * 10 + (*s - '0');
    }
    if (*s++ != '.') return false;
    int letters = 0;
    for (; *s; s++, letters++) {
        const char c = *s;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    *pid = n;
    return letters == 6;
}

// A temporary no live process of this boot can own.
bool ownerGone(const char* boot, long pid, const char* name) {
    const char* now = bootTag();
    if (strcmp(now, "00000000") != 0 && strcmp(boot, now) != 0) return true;
    if (pid > INT_MAX) return true;
    if (pid == getpid()) return tempSlot(name) < 0;  // an earlier process with this pid
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes from the checked directory `dirfd` the temporaries (".NAME" +
// kTempMark + tail, any NAME) that died with their runs.  Each directory is
// listed once a run: a jump rewrites two files there, and a large home
// directory costs a millisecond a listing.  A directory that cannot be
// listed is left as it is.
constexpr std::string_view kTempMark = ".kox-tmp.";

void sweepStale(int dirfd, const struct stat& dir) {
    static std::vector<std::pair<dev_t, ino_t>> swept;
    for (const auto& [dev, ino] : swept)
        if (dev == dir.st_dev && ino == dir.st_ino) return;
    swept.emplace_back(dir.st_dev, dir.st_ino);
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0) close(fd);
        return;
    }
    std::vector<std::string> stale;
    while (const struct dirent* e = readdir(listing)) {
        if (e->d_name[0] != '.') continue;
        const char* mark = strstr(e->d_name + 1, kTempMark.data());
        if (mark == nullptr || mark == e->d_name + 1) continue;
        char boot[9];
        long pid = 0;
        if (parseTempTail(mark + kTempMark.size(), boot, &pid) && ownerGone(boot, pid, e->d_name))
            stale.emplace_back(e->d_name);
    }
    closedir(listing);
    const uid_t me = geteuid();
    for (const std::string& name : stale) {
        struct stat st;
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_uid != me && st.st_uid != userOfState()) continue;
        unlinkat(dirfd, name.c_str(), 0);
    }
}

// Faults a test asks for (kox_injectOpenFailure, kox_injectWriteFailure):
// they let every user, root too, meet a refused permission or a full disk.
struct Faults {
    int openErr = 0;
    int opensLeft = 0;
    int writeErr = 0;
    long long room = 0;  // bytes the faulty streams may still write
};
Faults faults;

// A stream opened while a write fault is set writes through this cookie;
// its descriptor stays known for the appends' cut back.
struct FaultyStream {
    FILE* file = nullptr;
    int fd = -1;
};
constexpr int kFaultyStreams = 8;
FaultyStream faultyStreams[kFaultyStreams];

bool takeOpenFault() {
    if (faults.opensLeft <= 0) return false;
    faults.opensLeft--;
    errno = faults.openErr;
    return true;
}

FaultyStream* faultyStream(FILE* file) {
    for (FaultyStream& s : faultyStreams)
        if (s.file != nullptr && s.file == file) return &s;
    return nullptr;
}

// fileno that also knows the faulty streams (fileno gives -1 for those).
int streamFd(FILE* file) {
    const FaultyStream* s = faultyStream(file);
    return s != nullptr ? s->fd : fileno(file);
}

ssize_t faultyWrite(void* cookie, const char* buf, size_t n) {
    const int fd = static_cast<FaultyStream*>(cookie)->fd;
    size_t allowed = n;
    if (faults.writeErr != 0) allowed = faults.room <= 0 ? 0 : std::min<unsigned long long>(n, faults.room);
    size_t done = 0;
    while (done < allowed) {
        const ssize_t w = write(fd, buf + done, allowed - done);
        if (w < 0) return static_cast<ssize_t>(done);
        done += static_cast<size_t>(w);
    }
    if (faults.writeErr != 0) faults.room -= static_cast<long long>(done);
    // A short count is the stream's error; errno says which.
    if (done < n) errno = faults.writeErr;
    return static_cast<ssize_t>(done);
}

ssize_t faultyRead(void* cookie, char* buf, size_t n) {
    return read(static_cast<FaultyStream*>(cookie)->fd, buf, n);
}

int faultySeek(void* cookie, off64_t* offset, int whence) {
    const off64_t at = lseek64(static_cast<FaultyStream*>(cookie)->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

int faultyClose(void* cookie) {
    auto* s = static_cast<FaultyStream*>(cookie);
    const int r = close(s->fd);
    *s = FaultyStream();
    return r;
}

// fdopen, or while a write fault is set a stream that meets it.
FILE* openStream(int fd, const char* mode) {
    if (faults.writeErr == 0) return fdopen(fd, mode);
    for (FaultyStream& s : faultyStreams) {
        if (s.file != nullptr) continue;
        s.fd = fd;
        s.file = fopencookie(&s, mode, {faultyRead, faultyWrite, faultySeek, faultyClose});
        if (s.file == nullptr) s.fd = -1;
        return s.file;
    }
    errno = EMFILE;
    return nullptr;
}

}  // namespace

void kox_injectOpenFailure(int err, int count) {
    faults.openErr = err;
    faults.opensLeft = err != 0 ? count : 0;
}

void kox_injectWriteFailure(int err, long long afterBytes) {
    faults.writeErr = err;
    faults.room = afterBytes;
}

void kox_setStateOwner(const char* stateDir) {
    stateOwner.set = true;
    stateOwner.uid = geteuid();
    stateOwner.gid = getegid();
    if (geteuid() != 0 || !stateDir) return;
    std::string p = stateDir[0] ? stateDir : ".";
    struct stat st;
    for (;;) {
        if (stat(p.c_str(), &st) == 0) {
            stateOwner.uid = st.st_uid;
            stateOwner.gid = st.st_gid;
            return;
        }
        if ((errno != ENOENT && errno != ENOTDIR) || p == "/" || p == ".") return;
        const size_t slash = p.rfind('/');
        p = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    }
}

int kox_stateDirTrusted(const char* dir) {
    if (!dir) return 1;
    const int saved = errno;
    Place place;
    bool userLink = false;
    Verdict v = openDir(dir[0] ? dir : ".", &userLink, &place);
    errno = saved;
    if (v.trust == Trust::Foreign || v.trust == Trust::Writable) {
        reportRefusal(dir, v);
        return 0;
    }
    return 1;
}

int kox_stateFileTrusted(const char* path) {
    if (!path) return 1;
    const int saved = errno;
    Place place;
    const int r = examine(path, &place);
    errno = saved;
    return r != 0 ? 1 : 0;
}

// One run per process: the note is never cleared.
static bool failureNoted = false;

void kox_noteFailure() { failureNoted = true; }

int kox_failureNoted() { return failureNoted ? 1 : 0; }

FILE* kox_fopen_state(const char* path, const char* mode) {
    const int flags = path && mode ? openFlags(mode) : -1;
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (takeOpenFault()) return nullptr;
    Place place;
    if (examine(path, &place) <= 0) return nullptr;
    const int dirfd = place.dir.get();
    const char* base = place.base.c_str();
    const int always = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    Fd file;
    bool created = false;
    if (!place.exists && (flags & O_CREAT)) {
        file.reset(openat(dirfd, base, flags | O_EXCL | always, 0666));
        created = file.get() >= 0;
        if (!created && errno != EEXIST) return nullptr;
    }
    if (file.get() < 0) {
        // ELOOP for a link put there since the check.
        file.reset(openat(dirfd, base, (flags & ~O_CREAT) | always));
        if (file.get() < 0) return nullptr;
    }
    struct stat st;
    if (fstat(file.get(), &st) != 0) return nullptr;
    const bool same = place.exists && st.st_dev == place.st.st_dev && st.st_ino == place.st.st_ino;
    if (!created && !same && (!ownerAllowed(st.st_uid, false) || modeTrust(st) != Trust::Trusted)) {
        reportRefusal(
            path, {st.st_uid != 0 && st.st_uid != userOfState() ? Trust::Foreign : Trust::Writable, path});
        errno = EPERM;
        return nullptr;
    }
    if (created) giveToDirectoryOwner(file.get(), place.dirStat);
    FILE* f = openStream(file.get(), mode);
    if (f) file.release();
    return f;
}

int kox_mkdir_state(const char* path, int quiet) {
    if (kox_mkdir(path, quiet) != 0) return 1;
    if (geteuid() == 0 && userOfState() != 0) {
        Fd dir(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() >= 0 && fchown(dir.get(), stateOwner.uid, stateOwner.gid) != 0) {
            // It stays root's; the files in it still go to the user.
        }
    }
    return 0;
}

FILE* kox_tempfile_beside(const char* path, char* temp, size_t size) {
    if (!path || !temp || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (takeOpenFault()) return nullptr;
    Place place;
    if (examine(path, &place) <= 0) return nullptr;
    // The name tells which run owns it, so that a later run can tell the
    // leftovers of a run that died from a temporary being written now.
    const std::string prefix = "." + place.base + std::string(kTempMark);
    std::string name = prefix + bootTag() + "." + std::to_string(getpid()) + ".XXXXXX";
    std::string full = (place.dirPath == "/" ? "/" : place.dirPath + "/") + name;
    if (full.size() + 1 > size || name.size() > NAME_MAX) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    sweepStale(place.dir.get(), place.dirStat);
    Fd fd;
    int slot = -1;
    for (int attempt = 0; attempt < 100 && fd.get() < 0; attempt++) {
        randomSuffix(&name[name.size() - 6]);
        const int dirCopy = fcntl(place.dir.get(), F_DUPFD_CLOEXEC, 0);
        // Made and remembered in one step: an interruption between the two
        // would leave it behind.
        SignalsHeld held;
        fd.reset(openat(place.dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600));
        if (fd.get() < 0) {
            const int err = errno;
            if (dirCopy >= 0) close(dirCopy);
            errno = err;
            if (err != EEXIST) return nullptr;
            continue;
        }
        slot = guardAdd(kTemp, dirCopy, 0, name.c_str());
    }
    if (fd.get() < 0) return nullptr;
    full.replace(full.size() - 6, 6, name, name.size() - 6, 6);
    memcpy(temp, full.c_str(), full.size() + 1);
    // The new file takes the old one's place, so it gets its owner, group
    // and permissions (a change of owner clears set-id bits, so the
    // permissions come last).  Only root may give a file away; anyone else
    // keeps the group when they are in it.
    bool ok = true;
    struct stat mine;
    ok = fstat(fd.get(), &mine) == 0;
    mode_t mode = defaultFileMode();
    if (ok && place.exists && S_ISREG(place.st.st_mode)) {
        mode = place.st.st_mode & 07777;
        if (geteuid() == 0) {
            ok = fchown(fd.get(), place.st.st_uid, place.st.st_gid) == 0;
        } else if (place.st.st_gid != mine.st_gid &&
                   fchown(fd.get(), static_cast<uid_t>(-1), place.st.st_gid) != 0) {
            // Not a member of the group: the file gets the user's.
        }
    } else if (ok) {
        giveToDirectoryOwner(fd.get(), place.dirStat);
    }
    FILE* file = ok && fchmod(fd.get(), mode) == 0 ? openStream(fd.get(), "w") : nullptr;
    if (!file) {
        int err = errno;
        SignalsHeld held;
        unlinkat(place.dir.get(), name.c_str(), 0);
        guardRemove(slot);
        errno = err;
        return nullptr;
    }
    fd.release();
    return file;
}

int kox_tempfile_discard(const char* temp) {
    if (!temp) {
        errno = EINVAL;
        return -1;
    }
    const char* slash = strrchr(temp, '/');
    SignalsHeld held;
    const int slot = tempSlot(slash ? slash + 1 : temp);
    if (slot < 0) return unlink(temp) == 0 ? 0 : -1;
    const int r = unlinkat(guards[slot].fd, guards[slot].name, 0);
    const int err = errno;
    guardRemove(slot);
    errno = err;
    return r == 0 ? 0 : -1;
}

long long kox_append_begin(FILE* file) {
    if (!file) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    const int fd = streamFd(file);
    if (fd < 0 || fstat(fd, &st) != 0) return -1;
    // Only a regular file can be cut back; a device or a pipe is written as
    // it comes.
    if (!S_ISREG(st.st_mode)) return -1;
    // A descriptor of its own: the stream's one is gone once it is closed,
    // and the cut after a failed close needs one.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return -1;
    SignalsHeld held;
    guardAdd(kAppend, copy, st.st_size, nullptr, fd);
    return static_cast<long long>(st.st_size);
}

int kox_append_end(FILE* file, long long size, int failed) {
    if (!file) {
        errno = EINVAL;
        return -1;
    }
    const int slot = appendSlot(streamFd(file));
    // The cut comes after the close: a close flushes what the stream still
    // holds, which after a failure may be the rest of a line.
    Fd own(slot < 0 ? fcntl(streamFd(file), F_DUPFD_CLOEXEC, 0) : -1);
    int err = failed ? errno : 0;
    if (fflush(file) != 0 || ferror(file)) {
        if (!failed) err = errno ? errno : EIO;
        failed = 1;
    }
    if (fclose(file) != 0) {
        if (!failed) err = errno;
        failed = 1;
    }
    const int fd = slot >= 0 ? guards[slot].fd : own.get();
    if (failed && size >= 0 && fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // What is there stays; the failure is reported all the same.
    }
    {
        SignalsHeld held;
        guardRemove(slot);
    }
    errno = err;
    return failed ? -1 : 0;
}

int kox_replace_file(const char* temp, const char* path, int durable) {
    if (!temp || !path) {
        errno = EINVAL;
        return -1;
    }
    Place place;
    if (examine(path, &place) <= 0) return -1;
    const int dirfd = place.dir.get();
    const char* slash = strrchr(temp, '/');
    const char* tempName = slash ? slash + 1 : temp;
    // The temporary must be the one made in this very directory.
    struct stat st;
    if (fstatat(dirfd, tempName, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    // (Root's temporary already belongs to the user whose file it replaces.)
    if (!S_ISREG(st.st_mode) || (geteuid() != 0 && st.st_uid != geteuid())) {
        errno = EPERM;
        return -1;
    }
    // Make the new content durable before it takes the old file's name.
    if (durable) {
        Fd fd(openat(dirfd, tempName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() >= 0) fsync(fd.get());
    }
    const char* base = place.base.c_str();
    // A rename over an existing file makes ext4 write the new file out first
    // (its guard for renames without fsync), which costs every jump half a
    // millisecond or more.  Files that skip the flush swap names instead:
    // the name still always holds one whole version, and the old one is
    // dropped afterwards.  File systems without the swap get the rename.
    // Only a regular file is swapped: a swap would move a directory aside.
    if (!durable && place.exists && S_ISREG(place.st.st_mode) &&
        renameat2(dirfd, tempName, dirfd, base, RENAME_EXCHANGE) == 0) {
        unlinkat(dirfd, tempName, 0);
        forgetTemp(tempName);
        return 0;
    }
    if (renameat(dirfd, tempName, dirfd, base) != 0) return -1;
    forgetTemp(tempName);
    return 0;
}

// Locks.  The table of held locks lets a run take a lock it holds again:
// flock on a second descriptor of the same file would wait for the first.
namespace {

struct HeldLock {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    int holders = 0;
    pid_t pid = 0;  // a child made by fork shares the table, not the holding
};
std::vector<HeldLock> heldLocks;
std::vector<std::string> unlockedPaths;  // each is told once
int injectedFlockErr = 0;
int injectedFcntlErr = 0;

// A child made by fork shares the holder's descriptions, and so its locks:
// it lets go of its copies, so that it waits for the parent like any other
// process instead of for itself.
void forgetLocksInChild() {
    for (HeldLock& h : heldLocks) {
        if (h.holders > 0) close(h.fd);
        h = HeldLock();
    }
}

bool lockUnsupported(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL; }

// Waits for the lock; 0, or -1 with errno set.
int lockWhole(int fd) {
    int r;
    if (injectedFlockErr != 0) {
        errno = injectedFlockErr;
        r = -1;
    } else {
        do r = flock(fd, LOCK_EX);
        while (r != 0 && errno == EINTR);
    }
    if (r == 0 || !lockUnsupported(errno)) return r;
    if (injectedFcntlErr != 0) {
        errno = injectedFcntlErr;
        return -1;
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    do r = fcntl(fd, F_OFD_SETLKW, &whole);
    while (r != 0 && errno == EINTR);
    return r;
}

void reportUnlocked(const char* path, int err) {
    for (const std::string& done : unlockedPaths)
        if (done == path) return;
    unlockedPaths.emplace_back(path);
    fflush(stdout);
    fputs("Kox: ", stderr);
    kox_eprintf(_("%s cannot be locked (%s): kox goes on without the lock, and runs at the same moment may "
                  "lose each other's changes to it.\n"),
                path, strerror(err));
}

// The lock file of `path`, open for locking, or -1: after the report of a
// refusal, the warning, or silently where the write itself will fail.
int openLockFile(const char* path) {
    Place place;
    if (examine(path, &place) <= 0) return -1;
    const std::string name = "." + place.base + ".kox-lock";
    if (name.size() > NAME_MAX) {
        reportUnlocked(path, ENAMETOOLONG);
        return -1;
    }
    const int dirfd = place.dir.get();
    const int always = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    Fd fd(openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | always, 0600));
    const bool created = fd.get() >= 0;
    if (!created && errno == EEXIST) {
        fd.reset(openat(dirfd, name.c_str(), O_RDWR | always));
        // flock needs no write permission; only the fcntl fallback does.
        if (fd.get() < 0 && (errno == EACCES || errno == EROFS))
            fd.reset(openat(dirfd, name.c_str(), O_RDONLY | always));
    }
    if (fd.get() < 0) {
        // ELOOP: a link put in its place.
        if (errno != EACCES && errno != EROFS) reportUnlocked(path, errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        reportUnlocked(path, S_ISREG(st.st_mode) ? errno : EINVAL);
        return -1;
    }
    if (created) {
        giveToDirectoryOwner(fd.get(), place.dirStat);
    } else if (!ownerAllowed(st.st_uid, false)) {
        const std::string lockPath = (place.dirPath == "/" ? "/" : place.dirPath + "/") + name;
        reportRefusal(lockPath, {Trust::Foreign, lockPath});
        return -1;
    } else if ((st.st_mode & 077) != 0 && st.st_uid == geteuid() && fchmod(fd.get(), 0600) != 0) {
        // Whoever could open it could hold it; from now on nobody else can.
    }
    return fd.release();
}

}  // namespace

void kox_injectLockFailure(int flockErr, int fcntlErr) {
    injectedFlockErr = flockErr;
    injectedFcntlErr = flockErr != 0 ? fcntlErr : 0;
}

KoxFileLock::KoxFileLock(const char* path) {
    if (path == nullptr) return;
    const int saved = errno;
    Fd fd(openLockFile(path));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        errno = saved;
        return;
    }
    for (size_t i = 0; i < heldLocks.size(); i++) {
        HeldLock& h = heldLocks[i];
        if (h.holders > 0 && h.pid == getpid() && h.dev == st.st_dev && h.ino == st.st_ino) {
            h.holders++;
            slot_ = static_cast<int>(i);
            errno = saved;
            return;
        }
    }
    static const bool forkHook = pthread_atfork(nullptr, nullptr, forgetLocksInChild) == 0;
    (void)forkHook;
    if (lockWhole(fd.get()) != 0) {
        reportUnlocked(path, errno);
        errno = saved;
        return;
    }
    size_t slot = 0;
    while (slot < heldLocks.size() && heldLocks[slot].holders > 0) slot++;
    if (slot == heldLocks.size()) heldLocks.emplace_back();
    heldLocks[slot] = {fd.release(), st.st_dev, st.st_ino, 1, getpid()};
    slot_ = static_cast<int>(slot);
    errno = saved;
}

KoxFileLock::~KoxFileLock() {
    if (slot_ < 0 || static_cast<size_t>(slot_) >= heldLocks.size()) return;
    HeldLock& h = heldLocks[static_cast<size_t>(slot_)];
    if (h.holders <= 0 || h.pid != getpid()) return;  // taken before a fork
    // Closing the only descriptor lets go of both kinds of lock.
    if (--h.holders == 0) {
        const int saved = errno;
        close(h.fd);
        h.fd = -1;
        errno = saved;
    }
}

int kox_rename(const char* from, const char* to) {
    if (!from || !to) {
        errno = EINVAL;
        return -1;
    }
    return rename(from, to) == 0 ? 0 : -1;
}

char* kox_mkdtemp(char* templ) { return templ ? mkdtemp(templ) : nullptr; }

int kox_chmod(const char* path, unsigned mode) {
    return path && chmod(path, static_cast<mode_t>(mode)) == 0 ? 0 : -1;
}

int kox_symlink(const char* target, const char* linkpath) {
    return target && linkpath && symlink(target, linkpath) == 0 ? 0 : -1;
}

int kox_privileged() { return geteuid() == 0 ? 1 : 0; }

void kox_prepareStandardStreams() {
    // A descriptor left closed by the caller would be the next one a file
    // gets: "kox -s >&-" would write its own messages into the treefile.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    // A reader that went away ("kox -od x | head -1") makes writes fail;
    // the run still ends as it should, with its go-script and status.
    signal(SIGPIPE, SIG_IGN);
}
