// Helpers the treefile module's files share; no other module includes this.
#pragma once

#include <cstdio>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "treefile/treefile.h"

// "Unable to read file %s: %s" for read modes, else "Unable to write file %s:
// %s" (noting the failure), with strerror(errno).
void reportOpenError(const char* name, const char* mode);

// One line of a UTF-16 file (`kind`) as read_treefile_line reads it, for a
// reader that must print nothing: -1 when the reader would report the line
// (a NUL in it, too long) or the read fails; the stream then stands
// somewhere in the line.  Else the unit count, with *bytes the bytes the
// line took, its line feed included.
int readWideLineQuiet(char* buf, FILE* file, int kind, long* bytes);

// shares.cpp: every mount of the table `mountinfo` as (mount point, type),
// in table order; false when the table cannot be read.
bool readMountTypes(const char* mountinfo, std::vector<std::pair<std::string, std::string>>* mounts);

// pseudofs.cpp: the mount points of pseudo file systems (/proc, /sys,
// cgroup trees ...) that a scan leaves out with their subtrees, unless its
// root lies on such a file system itself.  KOXPSEUDOFS, when set, replaces
// the list of types (separated by "," or ";"; empty: none).
class PrunedMounts {
  public:
    PrunedMounts() = default;
    // For a scan of the physical path `root`.
    static PrunedMounts forRoot(std::string_view root, const char* mountinfo = "/proc/self/mountinfo");
    // True when the directory `name` inside `parent` is such a mount point.
    bool leftOut(std::string_view parent, std::string_view name) const;
    // The names to leave out inside `parent`, or null.
    const std::vector<std::string>* inside(std::string_view parent) const;

  private:
    std::vector<std::pair<std::string, std::vector<std::string>>> byParent_;
};
bool isPseudoFileSystem(std::string_view type);

// scancache.cpp: what a scan saw, kept beside the treefile for the next.
//
// The file: a magic, then one section per root scanned into the treefile
// (its records, then a footer naming the root), a table of the sections and
// a trailer with the version, the user and the stamp of the treefile it
// belongs to.  A record describes one listed directory: its stamp (as
// differences from its parent's) and its directories and links in listed
// order, each with the offset of its own record when it has one.  Records
// are written children first, so every offset points back.
inline constexpr int64_t kScanTickNs = 2'000'000'000;  // a change this close to a scan is never trusted

struct CacheSection {
    const unsigned char* body = nullptr;  // the records
    size_t size = 0;
    size_t rootRecord = 0;
    int64_t scanStart = 0;
};
inline constexpr size_t kNoRecord = SIZE_MAX;

enum class CachedKind : uint8_t { Directory, Link };
struct CachedEntry {
    std::string_view name;
    CachedKind kind = CachedKind::Directory;
    size_t record = kNoRecord;
};
// One record, decoded against its parent's stamp.
struct CachedDir {
    KoxDirStamp stamp;
    uint64_t count = 0;
    const unsigned char* next = nullptr;  // the first entry
};
bool decodeCachedDir(const CacheSection& s, size_t offset, const KoxDirStamp& parent, CachedDir* dir);
// The next entry of `dir`; false at the end or on a damaged record.
bool nextCachedEntry(const CacheSection& s, CachedDir* dir, CachedEntry* entry);

// An old cache as found beside a treefile.
class ScanCache {
  public:
    // Empty unless the cache beside `treefile` is whole, of this version and
    // user, and fits the treefile as it is now.
    static std::unique_ptr<ScanCache> open(const char* treefile);
    const CacheSection* section(std::string_view root) const;

  private:
    KoxMappedFile file_;
    std::vector<std::pair<std::string_view, CacheSection>> sections_;
};
// Where the records of a new cache go.
class CacheWriter {
  public:
    virtual ~CacheWriter() = default;
    // The record of a directory; returns its offset in the section.
    virtual size_t record(const KoxDirStamp& stamp, const KoxDirStamp& parent,
                          const std::vector<std::pair<CachedEntry, bool>>& entries) = 0;
};
std::string scanCachePath(const char* treefile);
// The cache of one scanDisk run.  begin() before the walk: the old cache to
// read (or null) and the writer (or null when off).  finish() after the
// treefile has been put in place.
class ScanCacheRun {
  public:
    ScanCacheRun(const char* treefile, bool append);
    ~ScanCacheRun();
    const ScanCache* old() const;
    CacheWriter* writer();
    void setRoot(std::string_view root, int64_t scanStart, size_t rootRecord);
    void finish(const char* treefile, bool ok);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// walk.cpp: the walk on several threads (or on this one, for the cache),
// the same lines in the same order as the walk of scan.cpp.
struct WalkOptions {
    size_t prefixLength = 0;
    const Nameset* excludes = nullptr;
    int quiet = 0;
    unsigned threads = 1;
    ScanCacheRun* cache = nullptr;
};
void parallelFinddirs(const char* dir, const ScanSink& sink, const WalkOptions& options);
// Shared with scan.cpp: a name holding a line end is left out (named when
// verbose); the messages of a path that does not fit.
bool hasLineEnd(std::string_view s);
bool scanIsVerbose();
void reportLeftOut(std::string_view path);
void reportPathTooLong(const char* dir);
// After the walk entered `dir`: false, back in the parent, when it is to be
// left out (its path, a KOX_MAXPATH buffer that is normalised in place, could
// not be had, is too long for a line, holds a line end or is excluded).
bool keepEnteredDir(const char* dir, char* path, bool havePath, const Nameset* excludes);
