// Opening and closing treefile-format files, their line readers and the
// line writer.  The readers work one byte (or unit) at a time into fixed
// buffers, so the only allocation per line is the copy a caller keeps.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "treefile/local.h"
#include "treefile/treefile.h"

namespace {

// One run, one thread: the stream lock of getc buys nothing, and the readers
// see every byte of treefiles that can hold a million lines.
inline int readByte(FILE* f) { return getc_unlocked(f); }

// The common tail of the three readers once a line has reached its limit:
// report it, skip the rest and say how long it was.  `skipUnit` reads the
// next unit and returns -1 at end of file.
template <class SkipUnit>
void reportLongLine(const char* reader, int size, FILE* file, const char* name, const uint32_t* linenumber,
                    int newline, SkipUnit skipUnit) {
    print_error(_("line too long in %s ( > %d). The treefile could be corrupt, else fix by "
                  "increasing KOX_MAXPATH in source code.\n"),
                reader, size - 1);
    print_error(_("file: %s, line: %d,"), name, linenumber ? static_cast<int>(*linenumber) : 0);
    long length = size;  // the stored units plus one
    for (;;) {
        int u = skipUnit();
        if (u < 0 || u == newline) break;
        ++length;
    }
    std::fprintf(stderr, _(" length: %d\n"), static_cast<int>(length));
    if (std::ferror(file)) reportReadError(name);
}

// No path holds a NUL: read as text, such a line would end at it and name
// another directory (a parent of the one meant).  It is reported and given
// back empty, so every caller skips it.
template <class Unit>
int dropNulLine(Unit* buf, int n, const char* name, const uint32_t* linenumber) {
    bool nul = false;
    if constexpr (sizeof(Unit) == 1) {
        nul = n > 0 && std::memchr(buf, 0, static_cast<size_t>(n)) != nullptr;  // every search line
    } else {
        for (int i = 0; i < n && !nul; ++i) nul = buf[i] == 0;
    }
    if (!nul) return n;
    print_error(_("file: %s, line: %d, holds a NUL byte and is skipped.\n"), name,
                linenumber ? static_cast<int>(*linenumber) : 0);
    buf[0] = 0;
    return 0;
}

// Shared body of the UTF-16 readers; `bigEndian` picks the byte order.
int wideGetline(uint16_t* buf16, int size, FILE* file, const char* name, const uint32_t* linenumber,
                bool bigEndian, const char* reader) {
    auto nextUnit = [&]() -> int {
        int first = readByte(file);
        if (first == EOF) return -1;
        int second = readByte(file);
        if (second == EOF) return -1;  // a stray odd byte is ignored
        return bigEndian ? (first << 8 | second) : (second << 8 | first);
    };
    int n = 0;
    for (;;) {
        if (n >= size - 1) {
            buf16[n] = 0;
            reportLongLine(reader, size, file, name, linenumber, 0x0A, nextUnit);
            return n;
        }
        int u = nextUnit();
        if (u < 0) {
            buf16[n] = 0;
            if (std::ferror(file)) reportReadError(name);
            return n;
        }
        if (u == 0x0A) {
            buf16[n] = 0;
            return n;
        }
        if (u == 0x0D) continue;
        buf16[n++] = static_cast<uint16_t>(u);
    }
}

// UTF-16 to UTF-8, stopping before the first character that would not fit
// with its terminator.  Unpaired surrogates become U+FFFD.
void utf16ToUtf8Cut(char* dst, size_t dstBytes, const uint16_t* src, int units) {
    size_t out = 0;
    for (int i = 0; i < units; ++i) {
        uint32_t c = src[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        char enc[4];
        size_t len;
        if (c < 0x80) {
            enc[0] = static_cast<char>(c);
            len = 1;
        } else if (c < 0x800) {
            enc[0] = static_cast<char>(0xC0 | c >> 6);
            enc[1] = static_cast<char>(0x80 | (c & 0x3F));
            len = 2;
        } else if (c < 0x10000) {
            enc[0] = static_cast<char>(0xE0 | c >> 12);
            enc[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            enc[2] = static_cast<char>(0x80 | (c & 0x3F));
            len = 3;
        } else {
            enc[0] = static_cast<char>(0xF0 | c >> 18);
            enc[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            enc[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            enc[3] = static_cast<char>(0x80 | (c & 0x3F));
            len = 4;
        }
        if (out + len + 1 > dstBytes) break;
        std::memcpy(dst + out, enc, len);
        out += len;
    }
    dst[out] = '\0';
}

}  // namespace

void reportOpenError(const char* name, const char* mode) {
    const char* why = std::strerror(errno);
    if (mode[0] != 'r') kox_noteFailure();
    if (mode[0] == 'r')
        print_error(_("Unable to read file %s: %s\n"), name, why);
    else
        print_error(_("Unable to write file %s: %s\n"), name, why);
}

void reportReadError(const char* name) {
    print_error(_("Unable to read file %s: %s\n"), name, std::strerror(errno));
}

void reportCloseError(const char* name, const char* mode) {
    const char* why = std::strerror(errno);
    if (mode && mode[0] == 'w') kox_noteFailure();
    if (mode && mode[0] == 'w')
        print_error(_("Unable to write file %s: %s\n"), name, why);
    else
        print_error(_("Unable to close file %s: %s\n"), name, why);
}

int kox_fclose(FILE* file, const char* name, const char* mode) {
    if (!file) return 0;
    if (std::fclose(file) != 0) {
        reportCloseError(name, mode);
        return 1;
    }
    return 0;
}

FILE* kox_fopen(const char* name, const char* mode, int quiet) {
    if (!name || !mode) return nullptr;
    if (mode[0] == 'r') {
        KoxFileKind kind = kox_filekind(name);
        if (kind == KoxFileKind::Missing) {
            if (!quiet) reportOpenError(name, mode);
            return nullptr;
        }
        if (kind != KoxFileKind::Regular) {
            if (!quiet) print_error(_("Unable to read file %s: Not a regular file.\n"), name);
            return nullptr;
        }
    } else {
        // Every file the program writes is a state file: one that another
        // user planted, or a link to another user's file, is refused (and
        // reported whatever quiet says).
        if (!kox_stateFileTrusted(name)) return nullptr;
        if (kox_filekind(name) == KoxFileKind::Fifo) {
            // Opening a named pipe for writing waits for a reader that never
            // comes: the run would hang instead of reporting.
            if (!quiet) kox_noteFailure();
            if (!quiet) print_error(_("Unable to write file %s: Not a regular file.\n"), name);
            return nullptr;
        }
        FILE* f = kox_fopen_state(name, mode);
        if (!f && !quiet) reportOpenError(name, mode);
        return f;
    }
    FILE* f = std::fopen(name, mode);
    if (!f && !quiet) reportOpenError(name, mode);
    return f;
}

FILE* kox_fopen_append(const char* name, int quiet, int* kind, long long* size) {
    if (kind) *kind = BOM_NONE;
    if (size) *size = -1;
    // Reading is only wanted for the mark and the last line end; a file that
    // may be written but not read is appended to as it stands.
    FILE* f = kox_fopen(name, "a+", 1);
    if (!f) {
        f = kox_fopen(name, "a", quiet);
        if (f && size) *size = kox_append_begin(f);
        return f;
    }
    // Taken before anything is written: a failure cuts the file back to it.
    const long long before = kox_append_begin(f);
    if (size) *size = before;
    int found = BOM_NONE;
    bool ended = true;
    long end = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    unsigned char b[3];
    size_t head = end >= 2 && std::fseek(f, 0, SEEK_SET) == 0 ? std::fread(b, 1, end >= 3 ? 3 : 2, f) : 0;
    if (head >= 2) {
        if (b[0] == 0xFF && b[1] == 0xFE) found = BOM_UTF16LE;
        if (b[0] == 0xFE && b[1] == 0xFF) found = BOM_UTF16BE;
    }
    if (found != BOM_NONE) {
        // Whole units only; after a stray odd byte nothing lines up anyway.
        if (end >= 4 && end % 2 == 0 && std::fseek(f, end - 2, SEEK_SET) == 0 && std::fread(b, 1, 2, f) == 2)
            ended = (found == BOM_UTF16LE ? b[0] | b[1] << 8 : b[0] << 8 | b[1]) == 0x0A;
    } else if (end == 3 && head == 3 && std::memcmp(b, KOX_BOM_UTF8, 3) == 0) {
        // The mark alone (an empty scan) holds no line to end.
    } else if (end > 0 && std::fseek(f, end - 1, SEEK_SET) == 0) {
        ended = readByte(f) == '\n';
    }
    // A switch from reading to writing needs a positioning call between.
    std::fseek(f, 0, SEEK_END);
    if (kind) *kind = found;
    // A last line without its line feed would otherwise take the first
    // appended path into it: two directories turned into one that is neither.
    if (!ended) kox_fputline(f, found, "");
    return f;
}

int kox_fclose_append(FILE* file, const char* name, long long size, bool failed) {
    if (!file) return 1;
    if (kox_append_end(file, size, failed ? 1 : 0) == 0) return 0;
    // A line's failed write has been reported already.
    if (!failed) reportCloseError(name, "w");
    kox_noteFailure();
    return 1;
}

int kox_fputline(FILE* file, int kind, std::string_view line) {
    if (kind != BOM_UTF16LE && kind != BOM_UTF16BE)
        return kox_fprintf(file, "%.*s\n", static_cast<int>(line.size()), line.data()) < 0 ? -1 : 0;
    // UTF-8 lines in a UTF-16 file would read back as other characters and
    // put every later unit out of step.
    char utf8[KOX_MAXPATH];
    uint16_t units[KOX_MAXPATH + 1];
    kox_strncpy(utf8, std::string(line).c_str(), sizeof utf8);
    int n = utf8ToUtf16(units, utf8, KOX_MAXPATH);
    if (n < 0) n = 0;
    units[n++] = 0x0A;
    std::string bytes;
    for (int i = 0; i < n; ++i) {
        const char high = static_cast<char>(units[i] >> 8), low = static_cast<char>(units[i] & 0xFF);
        bytes += kind == BOM_UTF16LE ? low : high;
        bytes += kind == BOM_UTF16LE ? high : low;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        kox_noteFailure();
        print_error("%s\n", std::strerror(errno));
        return -1;
    }
    return 0;
}

FILE* kox_fopen_bom(const char* name, const char* mode, int quiet, int* kind) {
    if (kind) *kind = BOM_NONE;
    FILE* f = kox_fopen(name, mode, quiet);
    if (!f || mode[0] != 'r') return f;

    int found = BOM_NONE;
    bool restore = false;
    int b1 = readByte(f);
    if (b1 == 0xEF || b1 == 0xFE || b1 == 0xFF) {
        int b2 = readByte(f);
        if (b1 == 0xFF && b2 == 0xFE) {
            found = BOM_UTF16LE;
        } else if (b1 == 0xFE && b2 == 0xFF) {
            found = BOM_UTF16BE;
        } else {
            int b3 = b2 == EOF ? EOF : readByte(f);
            if (b1 == 0xEF && b2 == 0xBB && b3 == 0xBF)
                found = BOM_UTF8;
            else
                restore = true;
        }
    } else if (b1 != EOF) {
        restore = true;
    }
    // The file is regular (kox_fopen made sure), so seeking back is safe and
    // also clears an end-of-file flag set by a short file.
    bool failed = std::ferror(f) != 0;
    if (!failed && restore) failed = std::fseek(f, 0, SEEK_SET) != 0;
    if (failed) {
        reportReadError(name);
        kox_fclose(f, name, "r");
        return nullptr;
    }
    if (kind) *kind = found;
    return f;
}

namespace {

enum class LineEnd { Feed, EndOfFile, Full };

// The byte loop of kox_getline, done with fgets straight into the caller's
// buffer: the search reads every byte of a treefile this way, and fgets
// scans its stream buffer far faster than byte-wise reads.  The part of the
// buffer fgets may fill is first set to non-zero bytes, so its terminator is
// the last NUL there even when the line itself holds NUL bytes.
LineEnd narrowLine(char* buf, int limit, FILE* file, int* count) {
    int n = 0;
    LineEnd end = LineEnd::Full;
    while (n < limit) {
        int room = limit - n;
        char* part = buf + n;
        std::memset(part, '\n', static_cast<size_t>(room) + 1);
        if (!std::fgets(part, room + 1, file)) {
            end = LineEnd::EndOfFile;
            break;
        }
        // Without a NUL in the line, its length is plain; only a short read
        // that did not end in a line feed needs the last NUL.
        size_t read = std::strlen(part);
        if (read < static_cast<size_t>(room) && (read == 0 || part[read - 1] != '\n')) {
            const void* nul = memrchr(part, '\0', static_cast<size_t>(room) + 1);
            read = static_cast<size_t>(static_cast<const char*>(nul) - part);
        }
        bool fed = read > 0 && part[read - 1] == '\n';
        size_t got = fed ? read - 1 : read;
        // Carriage returns never count, wherever they are.
        if (got > 0 && std::memchr(part, '\r', got)) {
            size_t kept = 0;
            for (size_t i = 0; i < got; ++i)
                if (part[i] != '\r') part[kept++] = part[i];
            got = kept;
        }
        n += static_cast<int>(got);
        if (fed) {
            end = LineEnd::Feed;
            break;
        }
        if (read < static_cast<size_t>(room)) {  // fgets met the end of the file
            end = LineEnd::EndOfFile;
            break;
        }
    }
    buf[n] = '\0';
    *count = n;
    return end;
}

}  // namespace

int kox_getline(char* buf, int size, FILE* file, const char* name, const uint32_t* linenumber) {
    if (size < 1) return 0;
    int n = 0;
    LineEnd end = narrowLine(buf, size - 1, file, &n);
    if (end == LineEnd::EndOfFile && std::ferror(file)) reportReadError(name);
    if (end == LineEnd::Full) {
        reportLongLine("kox_getline()", size, file, name, linenumber, '\n', [&]() -> int {
            int c = readByte(file);
            return c == EOF ? -1 : c;
        });
    }
    return n;
}

int kox_wgetline(uint16_t* buf16, int size, FILE* file, const char* name, const uint32_t* linenumber) {
    return wideGetline(buf16, size, file, name, linenumber, false, "kox_wgetline()");
}

int kox_wgetline_be(uint16_t* buf16, int size, FILE* file, const char* name, const uint32_t* linenumber) {
    return wideGetline(buf16, size, file, name, linenumber, true, "kox_wgetline_be()");
}

int readWideLineQuiet(char* buf, FILE* file, int kind, long* bytes) {
    uint16_t buf16[KOX_MAXPATH];
    const bool bigEndian = kind == BOM_UTF16BE;
    int n = 0;
    long used = 0;
    for (;;) {
        if (n >= KOX_MAXPATH - 1) return -1;  // wideGetline would report it
        const int first = readByte(file);
        if (first == EOF) break;
        ++used;
        const int second = readByte(file);
        if (second == EOF) break;  // a stray odd byte is ignored
        ++used;
        const int u = bigEndian ? (first << 8 | second) : (second << 8 | first);
        if (u == 0x0A) break;
        if (u == 0x0D) continue;
        if (u == 0) return -1;  // dropNulLine would report it
        buf16[n++] = static_cast<uint16_t>(u);
    }
    if (std::ferror(file)) return -1;
    utf16ToUtf8Cut(buf, KOX_MAXPATH, buf16, n);
    *bytes = used;
    return n;
}

int read_treefile_line(char* buf, FILE* file, const char* name, const uint32_t* linenumber, int kind) {
    if (kind == BOM_UTF16LE || kind == BOM_UTF16BE) {
        uint16_t buf16[KOX_MAXPATH];
        int n = kind == BOM_UTF16LE ? kox_wgetline(buf16, KOX_MAXPATH, file, name, linenumber)
                                    : kox_wgetline_be(buf16, KOX_MAXPATH, file, name, linenumber);
        n = dropNulLine(buf16, n, name, linenumber);
        utf16ToUtf8Cut(buf, KOX_MAXPATH, buf16, n);
        return n;
    }
    return dropNulLine(buf, kox_getline(buf, KOX_MAXPATH, file, name, linenumber), name, linenumber);
}
