// The stored form of paths and the small path routines around it.  Only "/"
// separates components here: a backslash is part of a name on Linux, and
// turning it into a slash would store (and go to) another directory.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr size_t kMaxListField = 1025;  // longer ";"-list fields are dropped

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Bounded writer into the scratch buffer: once `limit` bytes are there the
// rest of the input is dropped.
struct Out {
    char* buf;
    size_t limit;
    size_t len = 0;
    bool cut = false;
    void put(char c) {
        if (len < limit)
            buf[len++] = c;
        else
            cut = true;
    }
    bool room(size_t n) const { return len + n <= limit; }
};

template <typename Make>
void splitList(Nameset* list, const char* s, Make makeField) {
    if (!list || !s) return;
    const char* p = s;
    while (*p) {
        const char* end = strchr(p, ';');
        size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        if (n > 0 && n <= kMaxListField) {
            char buf[KOX_MAXPATH];
            makeField(buf, p, n);
            kox_fixpath(buf, sizeof buf);
            addToNamesetArray(textNew(buf), list);
        }
        if (!end) break;
        p = end + 1;
    }
}

// Sixteen bytes side by side (the compiler's portable vectors: one
// instruction each on machines that have them).
typedef unsigned char Bytes16 __attribute__((vector_size(16)));
typedef uint64_t Words2 __attribute__((vector_size(16)));

inline Bytes16 load16(const char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// True when a slash among the 16 at s (with the two bytes after them) is
// followed by a slash or by the name ".".
inline bool emptyOrDotName(const char* s) {
    const Bytes16 here = load16(s), next = load16(s + 1), after = load16(s + 2);
    const auto bad = (here == '/') & ((next == '/') | ((next == '.') & (after == '/')));
    const Words2 words = reinterpret_cast<Words2>(bad);
    return (words[0] | words[1]) != 0;
}

// Every treefile line is normally in its stored form already, so one look
// at its slashes replaces the rebuild.
bool fixpathShortcut = true;

bool isStoredForm(const char* path, size_t size) {
    const size_t n = strlen(path);
    return n <= size - 1 && kox_isStoredPath(path, n);
}

}  // namespace

void setFixpathShortcut(int on) { fixpathShortcut = on != 0; }

bool kox_isStoredPath(const char* s, size_t n) {
    if (n < 2) return n == 1 && s[0] != '.';  // "/" itself, or a one-letter name
    if (s[1] == ':' || s[n - 1] == '/' || (s[n - 2] == '/' && s[n - 1] == '.')) return false;
    // From p on, every slash must be followed by a name other than ".".  The
    // opening "//" and "./" are the only slashes that need not.
    size_t p = s[1] == '/' && (s[0] == '/' || s[0] == '.') ? 1 : 0;
    // The last two bytes are done; the loads stay before byte n.
    if (n >= p + 18) {
        for (; p + 18 <= n; p += 16)
            if (emptyOrDotName(s + p)) return false;
        return !emptyOrDotName(s + n - 18);  // the rest, overlapping what was seen
    }
    for (; p + 2 < n; ++p)
        if (s[p] == '/' && (s[p + 1] == '/' || (s[p + 1] == '.' && s[p + 2] == '/'))) return false;
    return !(s[n - 2] == '/' && s[n - 1] == '/');
}

void kox_fixpath(char* path, size_t size) {
    if (!path || size == 0) return;
    if (fixpathShortcut && isStoredForm(path, size)) return;
    // It runs for every line a treefile is read into: a path buffer's worth
    // of scratch lives on the stack, only larger sizes are allocated.
    char local[KOX_MAXPATH];
    char* scratch = size <= sizeof local ? local : static_cast<char*>(malloc(size));
    if (!scratch) {
        int err = errno;
        print_error(_("Memory allocation error in %s: %s\n"), "kox_fixpath()", strerror(err));
        return;
    }
    const char* in = path;
    Out out{scratch, size - 1};
    bool drive = false;

    if (isAsciiLetter(in[0]) && in[1] == ':') {
        char letter = in[0];
        out.put(letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter);
        out.put(':');
        in += 2;
        drive = true;
    }
    if (in[0] == '/' && in[1] == '/') {
        out.put('/');
        out.put('/');
        in += 2;
    } else if (in[0] == '/') {
        out.put('/');
        in += 1;
    } else if (in[0] == '.' && in[1] == '/') {
        out.put('.');
        out.put('/');
        in += 2;
    } else if (in[0] == '.' && in[1] == '\0') {
        if (scratch != local) free(scratch);  // "." and "X:.": the current directory, kept
        return;
    }

    while (*in) {
        while (*in == '/') in++;
        if (!*in) break;
        const char* end = in;
        while (*end && *end != '/') end++;
        size_t n = static_cast<size_t>(end - in);
        if (!(n == 1 && in[0] == '.')) {
            bool needSep = out.len > 0 && out.buf[out.len - 1] != '/';
            // A separator with no room left for any of the name would leave a
            // trailing slash that a second pass removes.
            if (needSep && !out.room(2)) break;
            if (needSep) out.put('/');
            if (out.room(n)) {
                memcpy(out.buf + out.len, in, n);
                out.len += n;
            } else {
                for (size_t i = 0; i < n; i++) out.put(in[i]);
            }
        }
        in = end;
    }

    // A name cut short can end as "." (of "..", ".x"), which a second pass
    // would drop: drop it now, so that the stored form stays as it is.
    if (out.cut && out.len >= 2 && out.buf[out.len - 1] == '.' && out.buf[out.len - 2] == '/') out.len -= 2;
    if (drive && out.len == 2) out.put('/');
    if (out.len == 0) out.put('/');
    memcpy(path, scratch, out.len);
    path[out.len] = '\0';
    if (scratch != local) free(scratch);
}

int getCurrentDrive() { return 2; }

void setCurrentDrive(int) {}

int changeDrive(const char*, int*, char*) { return getCurrentDrive(); }

int isServerName(const char* path) {
    if (!path || strlen(path) <= 2 || path[0] != '/' || path[1] != '/') return 0;
    return strchr(path + 2, '/') == nullptr ? 1 : 0;
}

int isShareRoot(const char* path) {
    if (!path || strlen(path) <= 2 || path[0] != '/' || path[1] != '/') return 0;
    const char* slash = strchr(path + 2, '/');
    // Both the server and the share must have a name: "//server/" and
    // "///share" name no share.
    if (!slash || slash == path + 2 || slash[1] == '\0') return 0;
    return strchr(slash + 1, '/') == nullptr ? 1 : 0;
}

void splitPathList(Nameset* list, const char* s) {
    splitList(list, s, [](char* buf, const char* field, size_t n) {
        memcpy(buf, field, n);
        buf[n] = '\0';
    });
}

void splitFilterList(Nameset* list, const char* s) {
    splitList(list, s, [](char* buf, const char* field, size_t n) {
        buf[0] = '*';
        memcpy(buf + 1, field, n);
        buf[n + 1] = '*';
        buf[n + 2] = '\0';
    });
}

char* getCwdNormalised(char* buf, size_t size) {
    if (!kox_getcwd(buf, size)) return nullptr;
    kox_fixpath(buf, size);
    return buf;
}

void dropPrefix(char* t, size_t n) {
    if (!t) return;
    size_t len = strlen(t);
    if (len >= n) memmove(t, t + n, len - n + 1);
}

char* kox_strncpy(char* dst, const char* src, size_t size) {
    if (!dst || size == 0) return dst;
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n > 0) memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

char* kox_strncat(char* dst, const char* src, size_t size) {
    if (!dst || size == 0) return dst;
    size_t len = strnlen(dst, size);
    if (len >= size - 1) {
        dst[size - 1] = '\0';
        return dst;
    }
    if (!src) return dst;
    size_t n = strnlen(src, size - 1 - len);
    memcpy(dst + len, src, n);
    dst[len + n] = '\0';
    return dst;
}
