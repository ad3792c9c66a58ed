// The block reader of treefiles (TreefileLines): UTF-8 files in large
// blocks split at line feeds found 64 bytes at a time, every line that is not
// plainly a path handed to the line reader.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "treefile/local.h"
#include "treefile/treefile.h"

TreefileLines::TreefileLines(FILE* file, const char* name, int kind) : file_(file), name_(name), kind_(kind) {
    base_ = std::ftell(file);
    wideAt_ = base_;
}

long TreefileLines::position() const {
    if (kind_ == BOM_UTF16LE || kind_ == BOM_UTF16BE) return hold_ ? wideAt_ : std::ftell(file_);
    if (base_ < 0) return std::ftell(file_);
    return base_ + static_cast<long>(start_);
}

bool TreefileLines::hold() {
    held_ = true;
    return false;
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
        if (hold_) {
            long bytes = 0;
            if (readWideLineQuiet(buf, file_, kind_, &bytes) < 0) return hold();
            wideAt_ += bytes;
            *line = buf;
            *length = std::strlen(buf);
            return true;
        }
        read_treefile_line(buf, file_, name_, lineNumber, kind_);
        if (std::ferror(file_)) return false;  // the reader has reported it
        *line = buf;
        *length = std::strlen(buf);
        return true;
    }
    if (block_ == nullptr) {
        // Zeroed, so that wide loads past the data never see undefined bytes.
        block_ = static_cast<char*>(std::calloc(kBlock + 1 + kPadding, 1));
        if (block_ == nullptr || base_ < 0) return hold_ ? hold() : reread(buf, lineNumber, line, length);
    }
    for (;;) {
        char* start = block_ + start_;
        const size_t left = end_ - start_;
        size_t slash = kNone;
        const size_t at = findFeed(&slash);
        char* feed = at != kNone ? block_ + at : nullptr;
        if (feed != nullptr || (eof_ && left > 0)) {
            const size_t n = feed != nullptr ? static_cast<size_t>(feed - start) : left;
            size_t kept = n;
            if (!plain(start, n)) {
                // Carriage returns alone are dropped here as the reader drops
                // them: a file with CRLF line ends is not read line by line.
                if (n > static_cast<size_t>(KOX_MAXPATH - 2) || std::memchr(start, '\0', n) != nullptr)
                    return hold_ ? hold() : reread(buf, lineNumber, line, length);
                kept = 0;
                for (size_t i = 0; i < n; ++i)
                    if (start[i] != '\r') start[kept++] = start[i];
                slash = kNone;  // the bytes have moved
            }
            start[kept] = '\0';  // over the line feed, or the spare byte at the end
            start_ += feed != nullptr ? n + 1 : n;
            *line = start;
            *length = kept;
            if (lastSlash != nullptr && feed != nullptr && slash != kNone) *lastSlash = block_ + slash;
            return true;
        }
        if (eof_) return false;
        if (left > KOX_MAXPATH - 2) return hold_ ? hold() : reread(buf, lineNumber, line, length);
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
                if (hold_) return hold();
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
