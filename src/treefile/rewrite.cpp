// Whole treefiles: read into a list, written from one, or filtered line in,
// line out; and the temporary beside the target that every rewrite goes
// through (ReplaceFile).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/platform.h"
#include "treefile/local.h"
#include "treefile/treefile.h"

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
        if (std::fwrite(buf_, 1, most, file_) != most || std::putc(buf_[most], file_) == EOF) return false;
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
    if (kind != KoxFileKind::Missing && kind != KoxFileKind::Regular && kind != KoxFileKind::Directory) {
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

namespace {

// A filtered rewrite under way.  A write that fails is reported once the
// whole file has been read, as when the list is written after reading it:
// the reader's messages come first, and a read that breaks off means nothing
// is written at all.
struct Filtering {
    enum class Failure { None, Mark, Line };

    Filtering(FILE* file, const TreefileDrop& d) : drop(d), out(file) {}
    void fail(Failure f) {
        failure = f;
        why = errno;
    }

    const TreefileDrop& drop;
    LineWriter out;
    uint32_t linenumber = 1;
    Failure failure = Failure::None;
    int why = 0;  // errno of the failed write
    char buf[KOX_MAXPATH];
    char fixed[KOX_MAXPATH];
};

// Takes the whole lines [begin, end) from the front, as far as the block
// reader may leave them to us: runs of lines kept as they stand go out as
// they are in the block, only the others are written one by one.  Returns
// the start of the first line not taken.
char* copyWholeLines(Filtering& f, char* begin, char* end) {
    LineWriter& out = f.out;
    uint32_t linenumber = f.linenumber;
    char* run = begin;  // the start of the run being kept
    char* p = begin;
    bool ok = true;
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
            entry = entryOf(p, len, f.fixed, &length);
        const bool keep = len != 0 && !f.drop(entry, length);
        *feed = '\n';
        if (!keep || entry != p) {
            ok = out.write(run, static_cast<size_t>(p - run)) && (!keep || out.put(entry, length));
            run = feed + 1;
        }
        p = feed + 1;
        if (!ok) break;
    }
    if (ok) ok = out.write(run, static_cast<size_t>(p - run));
    if (!ok) f.fail(Filtering::Failure::Line);
    f.linenumber = linenumber;
    return p;
}

// Every line of the file: whole blocks through copyWholeLines while nothing
// failed, the rest one by one.  After a failed write the file is still read
// to its end, for the reader's messages.
void copyKeptLines(Filtering& f, TreefileLines& lines) {
    for (;;) {
        char *begin = nullptr, *end = nullptr;
        if (f.failure == Filtering::Failure::None && lines.wholeLines(&begin, &end)) {
            char* p = copyWholeLines(f, begin, end);
            lines.resume(p);
            if (p != begin) continue;  // else a long line first: the reader's
        }
        char* line = nullptr;
        size_t n = 0;
        if (!lines.next(f.buf, &f.linenumber, &line, &n)) break;
        ++f.linenumber;
        if (n == 0) continue;
        size_t length = 0;
        const char* entry = entryOf(line, n, f.fixed, &length);
        if (f.drop(entry, length) || f.failure != Filtering::Failure::None) continue;
        if (!f.out.put(entry, length)) f.fail(Filtering::Failure::Line);
    }
}

// Reports a failed write as writeTreefile would, then replaces the file
// unless something failed.
int commitFiltered(ReplaceFile* r, const char* name, const Filtering& f) {
    errno = f.why;
    if (f.failure == Filtering::Failure::Mark) reportCloseError(name, "w");
    if (f.failure == Filtering::Failure::Line) print_error("%s\n", std::strerror(f.why));
    r->failed = f.failure != Filtering::Failure::None;
    return replaceCommit(r);
}

}  // namespace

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
    Filtering f(r.file, drop);
    if (std::fwrite(KOX_BOM_UTF8, 1, sizeof KOX_BOM_UTF8, r.file) != sizeof KOX_BOM_UTF8)
        f.fail(Filtering::Failure::Mark);
    {
        TreefileLines lines(in, name, kind);
        copyKeptLines(f, lines);
    }
    const bool broken = std::ferror(in) != 0;
    kox_fclose(in, name, "rb");
    if (broken) {
        replaceAbort(&r);
        return -1;
    }
    if (f.failure == Filtering::Failure::None && !f.out.finish()) f.fail(Filtering::Failure::Line);
    return commitFiltered(&r, name, f);
}
