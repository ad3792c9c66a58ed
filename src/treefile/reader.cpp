// Opening, reading, writing and closing treefile-format files.  The readers
// work one byte (or unit) at a time into fixed buffers, so the only
// allocation per line is the copy a caller keeps.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/platform.h"
#include "treefile/treefile.h"

namespace {

// One run, one thread: the stream lock of getc buys nothing, and the readers
// see every byte of treefiles that can hold a million lines.
inline int readByte(FILE* f) { return getc_unlocked(f); }

void reportOpenError(const char* name, const char* mode) {
    const char* why = std::strerror(errno);
    if (mode[0] != 'r') kox_noteFailure();
    if (mode[0] == 'r')
        print_error(_("Unable to read file %s: %s\n"), name, why);
    else
        print_error(_("Unable to write file %s: %s\n"), name, why);
}

// The common tail of the three readers once a line has reached its limit:
// report it, skip the rest and say how long it was.  `skipUnit` reads the
// next unit and returns -1 at end of file.
template <class SkipUnit>
void reportLongLine(const char* reader, int size, FILE* file, const char* name,
                    const uint32_t* linenumber, int newline, SkipUnit skipUnit) {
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
int wideGetline(uint16_t* buf16, int size, FILE* file, const char* name,
                const uint32_t* linenumber, bool bigEndian, const char* reader) {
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
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && src[i + 1] >= 0xDC00 &&
            src[i + 1] <= 0xDFFF) {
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
        if (end >= 4 && end % 2 == 0 && std::fseek(f, end - 2, SEEK_SET) == 0 &&
            std::fread(b, 1, 2, f) == 2)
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
    char text[KOX_MAXPATH];
    uint16_t units[KOX_MAXPATH + 1];
    kox_strncpy(text, std::string(line).c_str(), sizeof text);
    int n = utf8ToUtf16(units, text, KOX_MAXPATH);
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

int kox_wgetline(uint16_t* buf16, int size, FILE* file, const char* name,
                 const uint32_t* linenumber) {
    return wideGetline(buf16, size, file, name, linenumber, false, "kox_wgetline()");
}

int kox_wgetline_be(uint16_t* buf16, int size, FILE* file, const char* name,
                    const uint32_t* linenumber) {
    return wideGetline(buf16, size, file, name, linenumber, true, "kox_wgetline_be()");
}

int read_treefile_line(char* buf, FILE* file, const char* name, const uint32_t* linenumber,
                       int kind) {
    if (kind == BOM_UTF16LE || kind == BOM_UTF16BE) {
        uint16_t buf16[KOX_MAXPATH];
        int n = kind == BOM_UTF16LE ? kox_wgetline(buf16, KOX_MAXPATH, file, name, linenumber)
                                    : kox_wgetline_be(buf16, KOX_MAXPATH, file, name, linenumber);
        n = dropNulLine(buf16, n, name, linenumber);
        utf16ToUtf8Cut(buf, KOX_MAXPATH, buf16, n);
        return n;
    }
    return dropNulLine(buf, kox_getline(buf, KOX_MAXPATH, file, name, linenumber), name,
                       linenumber);
}

namespace {

bool shortcuts = true;

// The length of the line at s, ended by a line feed that comes before the
// padding's end, and in *unsure whether kox_fixpath might change it: true
// when a slash in it is followed by a slash or a dot (hidden names too, a
// few in a hundred lines), or it ends in a slash; false means it is plainly
// stored, unless it starts with a drive ("x:") or is ".".
#if defined(__SSE2__)
size_t scanLine(const char* s, bool* unsure) {
    const __m128i feeds = _mm_set1_epi8('\n'), slashes = _mm_set1_epi8('/'), dots = _mm_set1_epi8('.');
    unsigned seen = 0;  // suspicious slashes so far
    for (size_t i = 0;; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
        const __m128i nextOdd = _mm_or_si128(_mm_cmpeq_epi8(next, slashes), _mm_cmpeq_epi8(next, dots));
        const __m128i bad = _mm_and_si128(_mm_cmpeq_epi8(here, slashes), nextOdd);
        const unsigned feed = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, feeds)));
        const unsigned suspicious = static_cast<unsigned>(_mm_movemask_epi8(bad));
        if (feed != 0) {
            const unsigned before = (feed & (0U - feed)) - 1;  // the bits before the first feed
            const size_t n = i + static_cast<size_t>(__builtin_ctz(feed));
            *unsure = seen != 0 || (suspicious & before) != 0 || (n > 0 && s[n - 1] == '/');
            return n;
        }
        seen |= suspicious;
    }
}
#else
size_t scanLine(const char* s, bool* unsure) {
    size_t n = 0;
    while (s[n] != '\n') ++n;
    *unsure = !kox_isStoredPath(s, n);
    return n;
}
#endif

// The entry a non-empty line gives (what readTreefile keeps): the line itself
// when it is stored as it should be, else its kox_fixpath form in `fixed`
// (KOX_MAXPATH bytes).
const char* entryOf(char* line, size_t n, char* fixed, size_t* length) {
    if (kox_isStoredPath(line, n)) {
        *length = n;
        return line;
    }
    std::memcpy(fixed, line, n + 1);
    kox_fixpath(fixed, KOX_MAXPATH);
    *length = std::strlen(fixed);
    return fixed;
}

// Lines with their line feeds gathered into large writes.  The stream gets
// the same bytes as from a write per line, and stdio hands the system whole
// buffers either way, so a failing write (a full disk) shows where it shows
// for a write per line: in some line's write, or only at the final flush
// when it is the last, lazily written buffer that fails.
class LineWriter {
  public:
    explicit LineWriter(FILE* file) : file_(file) {}
    // False once a write failed; errno then tells why.
    bool put(const char* s, size_t n) {
        if (used_ + n + 1 > sizeof buf_) {
            if (!flush()) return false;
            if (n + 1 > sizeof buf_) {  // more than a path: straight through
                if (std::fwrite(s, 1, n, file_) != n) return false;
                n = 0;
            }
        }
        std::memcpy(buf_ + used_, s, n);
        buf_[used_ + n] = '\n';
        used_ += n + 1;
        return true;
    }
    // Bytes that are whole lines, line feeds included.
    bool write(const char* s, size_t n) {
        if (n == 0) return true;
        if (n <= sizeof buf_ / 4 && used_ + n <= sizeof buf_) {
            std::memcpy(buf_ + used_, s, n);
            used_ += n;
            return true;
        }
        // Long runs go straight through, all but the last byte, which stays
        // here so that the stream is only ever given bytes that more follow.
        if (!flush() || std::fwrite(s, 1, n - 1, file_) != n - 1) return false;
        buf_[0] = s[n - 1];
        used_ = 1;
        return true;
    }
    // Hands the rest to the stream.  The last byte goes alone, so that stdio
    // keeps the final buffer for the close as it does for a write per line.
    bool finish() {
        if (used_ == 0) return true;
        const size_t most = used_ - 1;
        if (std::fwrite(buf_, 1, most, file_) != most || std::putc(buf_[most], file_) == EOF)
            return false;
        used_ = 0;
        return true;
    }

  private:
    bool flush() {
        const size_t n = used_;
        used_ = 0;
        return std::fwrite(buf_, 1, n, file_) == n;
    }

    FILE* file_;
    size_t used_ = 0;
    char buf_[1 << 16];
};

// The plain way of a filtered rewrite: the whole list, then the rewrite.
int filterThroughList(const char* name, const TreefileDrop& drop) {
    Nameset* list = namesetNew();
    int result = -1;
    if (readTreefile(name, list, 0) != -1) {
        uint64_t kept = 0;
        for (uint64_t i = 0; i < list->size; ++i) {
            text entry = list->array[i];
            if (entry != nullptr && drop(entry, std::strlen(entry)))
                std::free(entry);
            else
                list->array[kept++] = entry;
        }
        setSizeOfNamesetArray(list, kept);
        result = writeTreefile(name, list);
    }
    freeNameset(list, 1);
    return result;
}

}  // namespace

void setTreefileShortcuts(int on) { shortcuts = on != 0; }
bool treefileShortcuts() { return shortcuts; }

TreefileLines::TreefileLines(FILE* file, const char* name, int kind)
    : file_(file), name_(name), kind_(kind) {
    base_ = std::ftell(file);
}

TreefileLines::~TreefileLines() { std::free(block_); }

bool TreefileLines::failed() const { return std::ferror(file_) != 0; }

namespace {

// Bit i of *feeds and *slashes: p[i] is a line feed, a "/" (64 bytes).
void findFeedsAndSlashes(const char* p, uint64_t* feeds, uint64_t* slashes) {
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n'), slash = _mm_set1_epi8('/');
    uint64_t f = 0, s = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        f |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, feed))))
             << (16 * i);
        s |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, slash))))
             << (16 * i);
    }
#else
    uint64_t f = 0, s = 0;
    for (int i = 0; i < 64; ++i) {
        f |= static_cast<uint64_t>(p[i] == '\n') << i;
        s |= static_cast<uint64_t>(p[i] == '/') << i;
    }
#endif
    *feeds = f;
    *slashes = s;
}

}  // namespace

void TreefileLines::loadChunk() {
    const char* p = block_ + chunk_;
    char tail[kChunk];
    const size_t have = end_ - chunk_;
    if (have < kChunk) {  // the block's last bytes: nothing beyond them counts
        std::memset(tail, 0, sizeof tail);
        std::memcpy(tail, p, have);
        p = tail;
    }
    findFeedsAndSlashes(p, &feeds_, &slashes_);
}

// The first line feed at or after start_ before end_ (kNone if none), and in
// *slash the last "/" between start_ and it (kNone if none or not seen).
size_t TreefileLines::findFeed(size_t* slash) {
    *slash = kNone;
    if (start_ >= end_) return kNone;
    if (chunk_ == kNone || start_ < chunk_ || start_ >= chunk_ + kChunk) {
        chunk_ = start_;
        chunkSlash_ = kNone;
        loadChunk();
    }
    for (;;) {
        const size_t skip = start_ > chunk_ ? start_ - chunk_ : 0;
        const uint64_t from = ~uint64_t{0} << skip;
        const uint64_t feeds = feeds_ & from;
        if (feeds != 0) {
            const unsigned e = static_cast<unsigned>(__builtin_ctzll(feeds));
            const uint64_t before = slashes_ & from & ((uint64_t{1} << e) - 1);
            if (before != 0)
                *slash = chunk_ + 63 - static_cast<unsigned>(__builtin_clzll(before));
            else if (chunkSlash_ != kNone && chunkSlash_ >= start_)
                *slash = chunkSlash_;
            return chunk_ + e;
        }
        // The line goes on into the next chunk: keep this one's last slash.
        const uint64_t here = slashes_ & from;
        if (here != 0) chunkSlash_ = chunk_ + 63 - static_cast<unsigned>(__builtin_clzll(here));
        if (chunk_ + kChunk >= end_) {
            chunk_ = kNone;  // the block holds no more: a refill moves its bytes
            return kNone;
        }
        chunk_ += kChunk;
        loadChunk();
    }
}

bool TreefileLines::next(char* buf, const uint32_t* lineNumber, char** line, size_t* length,
                         const char** lastSlash) {
    if (lastSlash != nullptr) *lastSlash = nullptr;
    if (kind_ == BOM_UTF16LE || kind_ == BOM_UTF16BE) {
        // Two bytes a unit and a conversion: the reader does it all.
        if (std::feof(file_) || std::ferror(file_)) return false;
        read_treefile_line(buf, file_, name_, lineNumber, kind_);
        if (std::ferror(file_)) return false;  // the reader has reported it
        *line = buf;
        *length = std::strlen(buf);
        return true;
    }
    if (block_ == nullptr) {
        // Zeroed, so that wide loads past the data never see undefined bytes.
        block_ = static_cast<char*>(std::calloc(kBlock + 1 + kPadding, 1));
        if (block_ == nullptr || base_ < 0) return reread(buf, lineNumber, line, length);
    }
    for (;;) {
        char* start = block_ + start_;
        const size_t left = end_ - start_;
        size_t slash = kNone;
        const size_t at = findFeed(&slash);
        char* feed = at != kNone ? block_ + at : nullptr;
        if (feed != nullptr || (eof_ && left > 0)) {
            const size_t n = feed != nullptr ? static_cast<size_t>(feed - start) : left;
            if (!plain(start, n)) return reread(buf, lineNumber, line, length);
            start[n] = '\0';  // over the line feed, or the spare byte at the end
            start_ += feed != nullptr ? n + 1 : n;
            *line = start;
            *length = n;
            if (lastSlash != nullptr && feed != nullptr && slash != kNone) *lastSlash = block_ + slash;
            return true;
        }
        if (eof_) return false;
        if (left > KOX_MAXPATH - 2) return reread(buf, lineNumber, line, length);
        // Keep the start of a line cut by the block's end, read more.
        std::memmove(block_, start, left);
        base_ += static_cast<long>(start_);
        start_ = 0;
        end_ = left;
        chunk_ = kNone;
        const size_t got = std::fread(block_ + end_, 1, kBlock - end_, file_);
        end_ += got;
        // One look at the whole block spares most lines their own.
        clean_ = std::memchr(block_, '\r', end_) == nullptr && std::memchr(block_, '\0', end_) == nullptr;
        if (got == 0) {
            if (std::ferror(file_)) {
                reportReadError(name_);
                return false;
            }
            eof_ = true;
        }
    }
}

bool TreefileLines::wholeLines(char** begin, char** end) {
    if (block_ == nullptr || !clean_ || start_ >= end_) return false;
    char* start = block_ + start_;
    char* feed = static_cast<char*>(memrchr(start, '\n', end_ - start_));
    if (feed == nullptr) return false;
    *begin = start;
    *end = feed + 1;
    return true;
}

void TreefileLines::resume(const char* from) { start_ = static_cast<size_t>(from - block_); }

// A line the reader keeps as it is: short enough, no carriage return, no NUL.
bool TreefileLines::plain(const char* s, size_t n) const {
    return n <= static_cast<size_t>(KOX_MAXPATH - 2) &&
           (clean_ || (std::memchr(s, '\r', n) == nullptr && std::memchr(s, '\0', n) == nullptr));
}

// The reader takes the line that starts at the block's current place.
bool TreefileLines::reread(char* buf, const uint32_t* lineNumber, char** line, size_t* length) {
    if (base_ >= 0 && std::fseek(file_, base_ + static_cast<long>(start_), SEEK_SET) != 0) {
        reportReadError(name_);
        return false;
    }
    start_ = end_ = 0;
    chunk_ = kNone;
    eof_ = clean_ = false;
    if (std::feof(file_)) return false;
    read_treefile_line(buf, file_, name_, lineNumber, kind_);
    if (std::ferror(file_)) return false;  // the reader has reported it
    base_ = std::ftell(file_);
    // Without a position the reader takes every line from here on.
    if (base_ < 0) {
        std::free(block_);
        block_ = nullptr;
    }
    *line = buf;
    *length = std::strlen(buf);
    return true;
}

int readTreefile(const char* name, Nameset* list, int quiet) {
    int kind = BOM_NONE;
    FILE* f = kox_fopen_bom(name, "rb", quiet, &kind);
    if (!f) return -1;
    char buf[KOX_MAXPATH];
    uint32_t linenumber = 1;
    if (shortcuts) {
        TreefileLines lines(f, name, kind);
        char fixed[KOX_MAXPATH];
        char* line = nullptr;
        size_t n = 0;
        while (lines.next(buf, &linenumber, &line, &n)) {
            ++linenumber;
            if (n == 0 || !list) continue;
            size_t length = 0;
            const char* entry = entryOf(line, n, fixed, &length);
            text copy = textNewSize(length + 1);
            std::memcpy(copy, entry, length + 1);
            addToNamesetArray(copy, list);
        }
    } else {
        while (!std::feof(f) && !std::ferror(f)) {
            int n = read_treefile_line(buf, f, name, &linenumber, kind);
            ++linenumber;
            if (n == 0 || buf[0] == '\0' || !list) continue;
            kox_fixpath(buf, KOX_MAXPATH);
            addToNamesetArray(textNew(buf), list);
        }
    }
    // A read that broke off is no whole file: callers that rewrite what they
    // read must not write a truncated list back.
    const bool broken = std::ferror(f) != 0;
    kox_fclose(f, name, "rb");
    return broken ? -1 : kind;
}

// Rewrites are made on a temporary beside the target; the target is only
// replaced by a rename once everything is on disk, so a full disk or a
// vanished permission can never leave a half-written database.
FILE* replaceBegin(ReplaceFile* r, const char* name, int quiet) {
    r->file = nullptr;
    r->failed = false;
    r->durable = true;
    kox_strncpy(r->name, name, sizeof r->name);
    r->temp[0] = '\0';

    // Checked before anything is opened, and again by every step after.
    if (!kox_stateFileTrusted(r->name)) return nullptr;
    // Only a regular file is replaced.  Anything else that stands there (a
    // link to /dev/null, say) is written in place as a plain open would:
    // renaming over it would put a regular file where the device was.
    const KoxFileKind kind = kox_filekind(r->name);
    if (kind != KoxFileKind::Missing && kind != KoxFileKind::Regular &&
        kind != KoxFileKind::Directory) {
        r->file = kox_fopen(r->name, "w", quiet);
        return r->file;
    }
    // The target must itself be writable: renaming over a read-only file
    // would succeed where writing it is meant to be refused.
    if (FILE* probe = std::fopen(r->name, "r+")) {
        std::fclose(probe);
    } else if (errno != ENOENT) {
        if (!quiet) reportOpenError(r->name, "w");
        return nullptr;
    }
    r->file = kox_tempfile_beside(r->name, r->temp, sizeof r->temp);
    if (!r->file && !quiet) reportOpenError(r->name, "w");
    return r->file;
}

int replaceCommit(ReplaceFile* r) {
    if (!r->file) return 1;
    bool failed = r->failed;
    if (std::fflush(r->file) != 0 || std::ferror(r->file)) {
        if (!failed) reportCloseError(r->name, "w");
        failed = true;
    }
    if (std::fclose(r->file) != 0) {
        if (!failed) reportCloseError(r->name, "w");
        failed = true;
    }
    r->file = nullptr;
    if (!failed && r->temp[0] && kox_replace_file(r->temp, r->name, r->durable ? 1 : 0) != 0) {
        reportCloseError(r->name, "w");
        failed = true;
    }
    if (failed && r->temp[0]) kox_tempfile_discard(r->temp);
    if (failed) kox_noteFailure();
    return failed ? 1 : 0;
}

void replaceAbort(ReplaceFile* r) {
    if (r->file) std::fclose(r->file);
    r->file = nullptr;
    if (r->temp[0]) kox_tempfile_discard(r->temp);
}

int writeTreefile(const char* name, const Nameset* list) {
    ReplaceFile r;
    FILE* f = replaceBegin(&r, name, 0);
    if (!f) return 1;
    r.failed = std::fwrite(KOX_BOM_UTF8, 1, sizeof KOX_BOM_UTF8, f) != sizeof KOX_BOM_UTF8;
    if (r.failed) reportCloseError(name, "w");
    uint64_t size = list ? list->size : 0;
    if (!shortcuts) {
        for (uint64_t i = 0; i < size && !r.failed; ++i) {
            const char* entry = list->array[i] ? list->array[i] : "";
            if (kox_fprintf(f, "%s\n", entry) < 0) r.failed = true;
        }
        return replaceCommit(&r);
    }
    LineWriter out(f);
    bool ok = !r.failed;
    for (uint64_t i = 0; i < size && ok; ++i) {
        const char* entry = list->array[i] ? list->array[i] : "";
        ok = out.put(entry, std::strlen(entry));
    }
    if (ok) ok = out.finish();
    if (!ok && !r.failed) {
        print_error("%s\n", std::strerror(errno));  // as kox_fprintf reports a line's write
        r.failed = true;
    }
    return replaceCommit(&r);
}

int filterTreefile(const char* name, const TreefileDrop& drop) {
    if (!shortcuts) return filterThroughList(name, drop);
    int kind = BOM_NONE;
    FILE* in = kox_fopen_bom(name, "rb", 0, &kind);
    if (!in) return -1;
    ReplaceFile r;
    if (!replaceBegin(&r, name, 1)) {
        // The plain way reports why, after the reading, as it always has.
        kox_fclose(in, name, "rb");
        return filterThroughList(name, drop);
    }
    // A write that fails is reported once the whole file has been read, as
    // when the list is written after reading it: the reader's messages come
    // first, and a read that breaks off means nothing is written at all.
    enum class Failure { None, Mark, Line } failure = Failure::None;
    int why = 0;
    if (std::fwrite(KOX_BOM_UTF8, 1, sizeof KOX_BOM_UTF8, r.file) != sizeof KOX_BOM_UTF8) {
        failure = Failure::Mark;
        why = errno;
    }
    LineWriter out(r.file);
    {
        TreefileLines lines(in, name, kind);
        char buf[KOX_MAXPATH], fixed[KOX_MAXPATH];
        char* line = nullptr;
        size_t n = 0;
        uint32_t linenumber = 1;
        auto fail = [&] {
            failure = Failure::Line;
            why = errno;
        };
        for (;;) {
            char *begin = nullptr, *end = nullptr;
            if (failure == Failure::None && lines.wholeLines(&begin, &end)) {
                // Runs of lines kept as they stand go out as they are in the
                // block; only the others are taken one by one.
                char* run = begin;  // the start of the run being kept
                char* p = begin;
                while (p < end) {
                    bool unsure = false;
                    const size_t len = scanLine(p, &unsure);
                    if (len > static_cast<size_t>(KOX_MAXPATH - 2)) break;  // the reader cuts it
                    char* feed = p + len;
                    ++linenumber;
                    *feed = '\0';
                    size_t length = len;
                    const char* entry = p;
                    if (unsure || (len > 1 && p[1] == ':') || (len == 1 && p[0] == '.'))
                        entry = entryOf(p, len, fixed, &length);
                    const bool keep = len != 0 && !drop(entry, length);
                    *feed = '\n';
                    if (!keep || entry != p) {
                        if (!out.write(run, static_cast<size_t>(p - run))) fail();
                        if (keep && failure == Failure::None && !out.put(entry, length)) fail();
                        run = feed + 1;
                    }
                    p = feed + 1;
                    if (failure != Failure::None) break;
                }
                if (failure == Failure::None && !out.write(run, static_cast<size_t>(p - run))) fail();
                lines.resume(p);
                if (p != begin) continue;  // else a long line first: the reader's
            }
            if (!lines.next(buf, &linenumber, &line, &n)) break;
            ++linenumber;
            if (n == 0) continue;
            size_t length = 0;
            const char* entry = entryOf(line, n, fixed, &length);
            if (drop(entry, length) || failure != Failure::None) continue;
            if (!out.put(entry, length)) fail();
        }
    }
    const bool broken = std::ferror(in) != 0;
    kox_fclose(in, name, "rb");
    if (broken) {
        replaceAbort(&r);
        return -1;
    }
    if (failure == Failure::None && !out.finish()) {
        failure = Failure::Line;
        why = errno;
    }
    errno = why;
    if (failure == Failure::Mark) reportCloseError(name, "w");
    if (failure == Failure::Line) print_error("%s\n", std::strerror(why));
    r.failed = failure != Failure::None;
    return replaceCommit(&r);
}
