// File-system calls behind the program's own names.  Linux file names are
// bytes, so paths go to the system unchanged; the UTF-8/UTF-16 conversions
// serve the parts that work in 16-bit units (treefiles in UTF-16, matching,
// widths).

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

constexpr uint16_t kReplacement = 0xFFFD;

// "Kox: error: " + the part with the path + the system's text, all on
// stderr so that the line stays whole when stdout is redirected.
void reportPathError(const char* format, const char* path, int err)
{
    fflush(stdout);
    fputs(_("Kox: error: "), stderr);
    kox_eprintf(format, path);
    printSystemError(err);
}

// Decodes one UTF-8 sequence at s (not at its terminator); advances s past
// the sequence, or past the maximal ill-formed part of it, which yields
// U+FFFD.
uint32_t decodeUtf8(const unsigned char*& s)
{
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

int encodeUtf8(uint32_t cp, char* out)
{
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

// The real file behind path: its target when path is a symbolic link that
// resolves, else path itself.
std::string finalTarget(const char* path)
{
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path, nullptr)) {
            std::string target(real);
            free(real);
            return target;
        }
    }
    return path;
}

mode_t defaultFileMode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

int utf8ToUtf16(uint16_t* dst16, const char* src, int dstUnits)
{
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

int utf16ToUtf8(char* dst, const uint16_t* src16, int dstBytes)
{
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

char* kox_getcwd(char* buf, size_t size)
{
    if (buf && size > 0 && getcwd(buf, size)) return buf;
    int err = buf && size > 0 ? errno : EINVAL;
    fflush(stdout);
    fputs(_("Kox: error: "), stderr);
    fputs(_("Unable to get current working directory: "), stderr);
    printSystemError(err);
    return nullptr;
}

int kox_chdir(const char* path, int quiet)
{
    if (path && chdir(path) == 0) return 0;
    if (!quiet) reportPathError(_("Unable to change to directory %s: "), path ? path : "", path ? errno : EINVAL);
    return 1;
}

int kox_mkdir(const char* path, int quiet)
{
    if (path && mkdir(path, 0777) == 0) return 0;
    if (!quiet) reportPathError(_("Unable to create directory %s: "), path ? path : "", path ? errno : EINVAL);
    return 1;
}

int kox_rmdir(const char* path, int quiet)
{
    if (path && rmdir(path) == 0) return 0;
    if (!quiet) reportPathError(_("Unable to remove directory %s: "), path ? path : "", path ? errno : EINVAL);
    return 1;
}

int kox_unlink(const char* path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    return unlink(path) == 0 ? 0 : -1;
}

int kox_isdir(const char* path, int quiet)
{
    struct stat st;
    if (path && stat(path, &st) == 0) return S_ISDIR(st.st_mode) ? 1 : 0;
    if (!quiet) {
        int err = path ? errno : EINVAL;
        kox_printf("Kox: %s: %s\n", path ? path : "", strerror(err));
    }
    return 0;
}

int kox_islink(const char* path, int quiet)
{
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

KoxDir* kox_opendir(const char* path)
{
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

int kox_readdir(KoxDir* dir, KoxDirEntry* entry)
{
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
            if (S_ISDIR(st.st_mode)) type = DT_DIR;
            else if (S_ISLNK(st.st_mode)) type = DT_LNK;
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

void kox_closedir(KoxDir* dir)
{
    if (!dir) return;
    closedir(dir->stream);
    free(dir);
}

KoxFileKind kox_filekind(const char* path)
{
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

int kox_isregular(const char* path)
{
    int saved = errno;
    int result = kox_filekind(path) == KoxFileKind::Regular ? 1 : 0;
    errno = saved;
    return result;
}

int kox_exists(const char* path)
{
    struct stat st;
    return path && lstat(path, &st) == 0 ? 1 : 0;
}

int kox_isatty(FILE* stream) { return stream && isatty(fileno(stream)) ? 1 : 0; }

int kox_terminalColumns(FILE* stream)
{
    if (!kox_isatty(stream)) return 0;
    struct winsize ws;
    if (ioctl(fileno(stream), TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

FILE* kox_tempfile_beside(const char* path, char* temp, size_t size)
{
    if (!path || !temp || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::string target = finalTarget(path);
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string name = dir + "." + base + ".XXXXXX";
    if (name.size() + 1 > size) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(temp, name.c_str(), name.size() + 1);
    int fd = mkstemp(temp);
    if (fd < 0) return nullptr;
    // The new file takes the place of the old one, so it gets its permissions.
    struct stat st;
    mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : defaultFileMode();
    FILE* file = fchmod(fd, mode) == 0 ? fdopen(fd, "w") : nullptr;
    if (!file) {
        int err = errno;
        close(fd);
        unlink(temp);
        errno = err;
    }
    return file;
}

int kox_replace_file(const char* temp, const char* path, int durable)
{
    if (!temp || !path) {
        errno = EINVAL;
        return -1;
    }
    // Make the new content durable before it takes the old file's name.
    int fd = durable ? open(temp, O_RDONLY) : -1;
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    std::string target = finalTarget(path);
    // A rename over an existing file makes ext4 write the new file out first
    // (its guard for renames without fsync), which costs every jump half a
    // millisecond or more.  Files that skip the flush swap names instead:
    // the name still always holds one whole version, and the old one is
    // dropped afterwards.  File systems without the swap get the rename.
    // Only a regular file is swapped: a swap would move a directory aside.
    struct stat st;
    if (!durable && lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        renameat2(AT_FDCWD, temp, AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        unlink(temp);
        return 0;
    }
    return rename(temp, target.c_str()) == 0 ? 0 : -1;
}

int kox_rename(const char* from, const char* to)
{
    if (!from || !to) {
        errno = EINVAL;
        return -1;
    }
    return rename(from, to) == 0 ? 0 : -1;
}

char* kox_mkdtemp(char* templ) { return templ ? mkdtemp(templ) : nullptr; }

int kox_chmod(const char* path, unsigned mode)
{
    return path && chmod(path, static_cast<mode_t>(mode)) == 0 ? 0 : -1;
}

int kox_symlink(const char* target, const char* linkpath)
{
    return target && linkpath && symlink(target, linkpath) == 0 ? 0 : -1;
}

int kox_privileged() { return geteuid() == 0 ? 1 : 0; }

void kox_prepareStandardStreams()
{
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
