// The directory database: the treefile format, its readers and writers, the
// search of a treefile for a name, the disk scanner and the network-share
// scan.
//
// A treefile is a text file of directory paths, one per line.  It may start
// with a byte-order mark (EF BB BF, FF FE or FE FF); without one the bytes are
// UTF-8.  Lines end at a line feed or the end of the file; carriage returns
// are dropped anywhere in a line; empty lines are skipped.  A line holds at
// most KOX_MAXPATH - 2 bytes (or 16-bit units) besides its end; longer lines
// are reported and cut to KOX_MAXPATH - 1.  Files written from scratch start
// with the UTF-8 mark; appends never add one.
//
// Every rewrite goes to a temporary file beside the target and is renamed
// over it only when all writes and the close succeeded, so a failed rewrite
// leaves the old file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>

#include "containers/containers.h"

// What kox_fopen_bom found at the start of a file.  The values cross module
// boundaries as plain ints and are fixed.
enum BomKind : int {
    BOM_NONE = 0,     // no mark: UTF-8
    BOM_UTF16LE = 1,  // FF FE
    BOM_UTF16BE = 2,  // FE FF
    BOM_UTF8 = 3,     // EF BB BF
};

inline constexpr unsigned char KOX_BOM_UTF8[3] = {0xEF, 0xBB, 0xBF};

// reader.cpp

// Opens `name` with `mode` ("r", "rb", "w", "a", ...).  Read modes first
// require a regular file.  Null on failure, after "Unable to read file %s: ..."
// / "Unable to read file %s: Not a regular file." / "Unable to write file %s:
// ..." unless quiet.  Write modes open a state file (kox_fopen_state): one
// another user could have planted is refused, reported whatever quiet says.
FILE* kox_fopen(const char* name, const char* mode, int quiet);
// kox_fopen, then for read modes consumes a byte-order mark and sets *kind
// (always BOM_NONE first; stays so for write modes).  No mark: the stream is
// left at the first byte.  Null (file closed, error printed) on a read error.
FILE* kox_fopen_bom(const char* name, const char* mode, int quiet, int* kind);
// kox_fopen with mode "a" for adding lines to a file of lines.  *kind is
// BOM_UTF16LE / BOM_UTF16BE when the file starts with that mark, else
// BOM_NONE; write the lines with kox_fputline and that kind.  When the file
// ends in a line without its line feed, the line feed is written first (not
// after a mark alone).  *size receives the size the file had, for
// kox_fclose_append, which must close the stream.  Null after the kox_fopen
// message.
FILE* kox_fopen_append(const char* name, int quiet, int* kind, long long* size);
// Closes a file opened by kox_fopen_append; `failed`: a line could not be
// written (and was reported).  The append is whole or not there: after a
// failed line, flush or close the file is cut back to `size`, and a failed
// flush or close is reported as "Unable to write file %s: %s".  An
// interruption (SIGINT, SIGTERM, SIGHUP, SIGQUIT) before the end cuts it
// back too.  0 on success, 1 on failure.
int kox_fclose_append(FILE* file, const char* name, long long size, bool failed);
// Writes `line` and a line feed: UTF-8 for BOM_NONE and BOM_UTF8, 16-bit
// units in the file's byte order for the UTF-16 kinds.  0, or -1 after
// "Kox: error: <why>" as kox_fprintf reports.
int kox_fputline(FILE* file, int kind, std::string_view line);
// Closes `file` (null is ignored); on failure reportCloseError(name, mode).
// Returns 0 on success, non-zero on failure.
int kox_fclose(FILE* file, const char* name, const char* mode);
// "Unable to write file %s: %s" for modes beginning with 'w', else "Unable to
// close file %s: %s", with strerror(errno).
void reportCloseError(const char* name, const char* mode);
// "Unable to read file %s: %s" with strerror(errno).
void reportReadError(const char* name);

// Line readers.  `size` is the buffer capacity (KOX_MAXPATH everywhere); the
// result is the number of bytes / 16-bit units stored, the buffer is always
// terminated.  *linenumber is only read (for messages); callers advance it.
// A line reaching size - 1 is cut there, reported in three parts on stderr
// and its rest skipped; the result is then size - 1.
int kox_getline(char* buf, int size, FILE* file, const char* name, const uint32_t* linenumber);
int kox_wgetline(uint16_t* buf16, int size, FILE* file, const char* name, const uint32_t* linenumber);
int kox_wgetline_be(uint16_t* buf16, int size, FILE* file, const char* name, const uint32_t* linenumber);
// One line in UTF-8 into `buf` (KOX_MAXPATH bytes), whatever `kind` the file
// has.  Returns the reader's count (units for UTF-16 files); measure `buf` for
// its byte length.  A UTF-16 line whose UTF-8 form does not fit is cut at a
// character boundary.
int read_treefile_line(char* buf, FILE* file, const char* name, const uint32_t* linenumber, int kind);

// blocks.cpp

// The lines of a file opened by kox_fopen_bom (`kind` as it found), read
// from where the stream stands.  UTF-8 files go in 64 KiB blocks split at
// line feeds; a line that is not plainly a path (a carriage return or a NUL
// in it, longer than KOX_MAXPATH - 2 bytes), and every line of a UTF-16
// file, is read by read_treefile_line from its start, so cuts and messages
// are the reader's.  Memory stays one block whatever the file's size.  The
// stream must not be used by anyone else meanwhile; the caller closes it.
class TreefileLines {
  public:
    TreefileLines(FILE* file, const char* name, int kind);
    ~TreefileLines();
    TreefileLines(const TreefileLines&) = delete;
    TreefileLines& operator=(const TreefileLines&) = delete;

    // The next line, empty ones too, NUL-terminated in *line (inside the
    // block, or in `buf`, KOX_MAXPATH bytes, when the reader took it; valid
    // and writable until the next call) and its byte length in *length.
    // *lineNumber is only read, for the reader's messages; callers advance
    // it once per line.  False at the end of the file or after a read error
    // (reported; failed() then tells).  With lastSlash given, *lastSlash is
    // the line's last "/" when the block scan saw it, else null (also for a
    // line without one).
    bool next(char* buf, const uint32_t* lineNumber, char** line, size_t* length,
              const char** lastSlash = nullptr);
    // True when the stream's read broke off part way.
    bool failed() const;
    // For callers that go through many lines at once: the whole lines now in
    // the block from the next one on, [*begin, *end), each still ended by its
    // line feed; *end is where the line cut by the block's end starts.  False
    // when there is no such line, or the block holds a carriage return or a
    // NUL (next() then takes the next line).  Take lines from the front and
    // call resume(p), p the start of the first line not taken, before calling
    // next() or wholeLines() again; a line longer than KOX_MAXPATH - 2 bytes
    // must be left to next().  The bytes stay valid and writable until then,
    // and the block is followed by kPadding readable bytes, so that the lines
    // may be read in wide loads.  The range is at most kBlock bytes.
    bool wholeLines(char** begin, char** end);
    void resume(const char* from);
    // For a reader that must print nothing (one thread of a search): a line
    // the line reader would report (a NUL in it, too long) or a failed read
    // ends the lines instead of being read; held() then tells, and
    // position() is that line's start, for a reader that may print.
    void holdOddLines() { hold_ = true; }
    bool held() const { return held_; }
    // The file offset where the next line starts; -1 when unknown.
    long position() const;
    static constexpr size_t kBlock = 65536;
    static constexpr size_t kPadding = 32;

  private:
    static constexpr size_t kNone = SIZE_MAX;
    static constexpr size_t kChunk = 64;
    bool plain(const char* s, size_t n) const;
    bool reread(char* buf, const uint32_t* lineNumber, char** line, size_t* length);
    bool hold();
    void loadChunk();
    size_t findFeed(size_t* slash);

    FILE* file_;
    const char* name_;
    int kind_;
    char* block_ = nullptr;
    long base_ = 0;       // file offset of block_[0]; -1 when unknown
    size_t start_ = 0;    // the next line's start in the block
    size_t end_ = 0;      // bytes in the block
    bool eof_ = false;    // nothing more to read into the block
    bool clean_ = false;  // no carriage return and no NUL in the block
    bool hold_ = false;
    bool held_ = false;
    long wideAt_ = 0;  // a held UTF-16 file's next line
    // The line feeds and slashes of the block, found 64 bytes at a time as
    // bit masks: a line then costs a few bit operations instead of a call
    // of memchr and a walk back to its last slash.
    size_t chunk_ = kNone;       // block offset of the chunk in feeds_, slashes_
    uint64_t feeds_ = 0;         // bit i: block_[chunk_ + i] is a line feed
    uint64_t slashes_ = 0;       // bit i: it is a "/"
    size_t chunkSlash_ = kNone;  // the last "/" of the line in chunks before
};

// rewrite.cpp

// Appends the file's non-empty lines, each through kox_fixpath, to `list`
// (owned copies).  Returns the file's BomKind, or -1 when it could not be
// opened (reported unless quiet) or a read failed part way (reported; the
// whole lines before the failure are in `list`).
int readTreefile(const char* name, Nameset* list, int quiet);
// Replaces `name` by the UTF-8 mark and `list`, one entry per line.  Any
// failure is reported and leaves the old file untouched.  0 on success,
// 1 on failure.
int writeTreefile(const char* name, const Nameset* list);
// Receives each entry (kox_fixpath form) a rewrite reads; true drops it.
using TreefileDrop = std::function<bool(const char* entry, size_t length)>;
// The same as readTreefile into a list, taking out the entries `drop`
// names (the rest keep their order) and writeTreefile of that list, with
// the same messages in the same order and the same bytes written, but line
// in, line out: memory stays flat.  -1 when the file could not be opened or
// read whole (reported; the file is not touched), else writeTreefile's 0 / 1.
int filterTreefile(const char* name, const TreefileDrop& drop);
// The rewrites of whole treefiles (readTreefile, filterTreefile and the
// maintenance that uses them) take their shortcuts by default; 0 makes them
// take the plain way: line by line through read_treefile_line, and a list
// read whole, filtered and written back.  For tests and benchmarks, which
// compare the two.
void setTreefileShortcuts(int on);
bool treefileShortcuts();

// A file being replaced: written as a temporary beside `name`, renamed over
// it by replaceCommit.  Usable for any file the program rewrites.
struct ReplaceFile {
    FILE* file;                   // write here
    char name[KOX_MAXPATH];       // the file being replaced
    char temp[KOX_MAXPATH + 64];  // the temporary beside it
    bool failed;                  // set by the caller when a write failed
    bool durable;                 // flushed to disk before the rename; set by
                                  // replaceBegin, cleared by callers whose file
                                  // every run rewrites (go-script, stack)
};
// Opens the temporary; returns r->file, or null after "Unable to write file
// %s: %s" (name) unless quiet.  A target that exists but cannot be written is
// refused the same way, so a read-only file is never replaced.  A target that
// is no regular file (a device) is opened in place instead, never renamed over.
// A target another user could have planted is refused (kox_stateFileTrusted).
FILE* replaceBegin(ReplaceFile* r, const char* name, int quiet);
// Closes and, unless r->failed, renames over the target.  A failed close is
// "Unable to write file %s: %s"; a failed rename likewise.  The temporary never
// survives, not even an interruption by SIGINT, SIGTERM, SIGHUP or SIGQUIT
// (kox_tempfile_beside).  0 when the target now holds the new content, 1
// otherwise.
int replaceCommit(ReplaceFile* r);
// Closes and removes the temporary; the target is not touched.
void replaceAbort(ReplaceFile* r);

// scan.cpp

// Receives each scanned directory's treefile entry (without line end).
// Returns true to go on, false when the entry could not be stored; the walk
// then leaves that directory's subtree.
using ScanSink = std::function<bool(std::string_view entry)>;

// With verbose set the scanner names every directory it leaves out because a
// line feed or carriage return in its name cannot be stored in a treefile
// line.  Set by the driver.
void setScanVerbose(int verbose);

// Scans `root` into `treefile` (a KOX_MAXPATH buffer, normalised in place; on
// fallback to TEMP/TMP/TMPDIR it receives the name actually written).
// relative: paths relative to root (root's own line is empty).  append: add
// lines without a mark (through kox_fopen_append, so in a UTF-16 file's own
// encoding); otherwise the file is replaced (kept on failure).
void scanDisk(char* root, char* treefile, int relative, int append, const Nameset* excludes);
// The recursive walk: enters `dir`, writes its entry with the first
// prefixLength bytes cut, then its subdirectories (preorder).  Symbolic links
// to directories get a line but are never entered; excluded directories and
// names containing a line end are left out with their subtrees.  Ends in the
// parent of `dir` (it climbs back with ".."); scanDisk restores the caller's
// directory.  Subdirectories are entered quietly.
void finddirs(const char* dir, size_t prefixLength, FILE* file, const Nameset* excludes, int quiet);
// The same walk handing entries to `sink`.
void finddirs(const char* dir, size_t prefixLength, const ScanSink& sink, const Nameset* excludes, int quiet);

// scancache.cpp
//
// A full rescan (replacing the treefile, and the roots appended right after
// it in the same run) keeps beside the treefile, as ".NAME.kox-scan", what
// it saw of every directory: its identity, change and modification times
// and its subdirectories and links.  The next rescan of the same root reads
// again only the directories that changed since.  KOXSCANCACHE=0 turns it
// off.

// True when the cache beside `treefile` exists, is of this version and this
// user, and fits the treefile as it is now (size, inode and modification
// time as recorded), so that a rescan can be incremental.
bool scanCacheUsable(const char* treefile);

// shares.cpp
//
// On Linux a server's shares are those mounted here: CIFS/SMB mounts whose
// source is //server/share and NFS mounts whose source is server:/path.

// Reads the mount table `mountinfo` (the format of /proc/self/mountinfo) and
// appends, in table order, the mount points of `server`'s shares to `mounts`
// and, when `remotes` is not null, their remote names to `remotes`.  The server
// is compared without regard to ASCII case.  Returns 0, or -1 when the table
// cannot be read (no message).
int readServerMounts(const char* mountinfo, const char* server, Nameset* mounts, Nameset* remotes);
// Fills `list` with the mount points of `server`'s shares; prints "Searching
// for shared directories on server %s", each remote name, and "Found %lu
// shared directories on server %s".  Nothing when server or list is null.
void listServerShares(char* server, Nameset* list);
// listServerShares over the mount table `mountinfo` instead of the system's.
void listServerSharesFrom(const char* mountinfo, char* server, Nameset* list);
// listServerShares, then scanDisk for share i with append = appendBase + i.
void scanServer(char* server, char* treefile, int appendBase, const Nameset* excludes);
// scanServer over the mount table `mountinfo` instead of the system's.
void scanServerFrom(const char* mountinfo, char* server, char* treefile, int appendBase,
                    const Nameset* excludes);

// maintenance.cpp
//
// Small edits between scans.  Paths are compared and stored in kox_fixpath
// form; every message is printed here, callers only pass the files.

// Appends the current directory to `file` and, with `parents`, each of its
// ancestors except the root ("%s added to file %s" for each, once written),
// through kox_fopen_append and kox_fputline.
// No duplicate test.  A path holding a line break is reported and left out;
// nothing is written when the directory or the file is unavailable.
void addCurrentDirToFile(const char* file, int parents);
// Enters `dir`, appends the directory the system then reports, goes back.
void addDirToFile(const char* dir, const char* file);
// Creates the single directory `dir` and, on success, adds it to `file`.
void makeDir(const char* dir, const char* file);
// Takes `dir` and everything below it out of the treefile-format `file` and
// rewrites it (UTF-8 with mark; the old file stays whole on failure).
// Returns the number of entries taken out, or -1 when the file was not
// rewritten (reported).
long removeDirFromFile(const char* file, const char* dir);
// Takes `dir` and every entry below it out of `list` in one pass (compared
// byte for byte, wildcard characters as themselves); their strings are
// freed, the others keep their order.  An empty `dir` removes nothing.
void rmDirFromList(const char* dir, Nameset* list);
// Removes the empty directory `dir` (with `recursive`: the whole tree, after
// asking "Recursively remove %s? Are you sure? y/n :" unless assumeYes; y/Y
// goes on, n/N or end of input stops silently, anything else asks again) or
// a symbolic link to a directory (the link only, never its target; a link to
// a file is reported and left).  The root is never removed recursively.  The
// directory is held from before the question on: what goes is the directory
// asked about, and it goes by its name only while that name still holds it.
// On success drops it from `file` under its physical path and the absolute
// name given.  The working directory is the same afterwards.
void removeDir(const char* dir, const char* file, int recursive, int assumeYes);
// Deletes everything inside `dir`, children first; symbolic links are
// removed, never followed.  The walk holds the directory it is in and never
// goes by path: a subdirectory moved or swapped meanwhile is left alone, and
// when the way back up has moved the walk stops.  Failures are reported and
// the walk goes on.  The working directory is not changed.
void removeTree(const char* dir);

// search.cpp
// True when t holds an unescaped "*", "?" or "[".  A backslash skips the
// next character; a backslash at the very end gives false.
bool hasWildcards(const char* t);
// What one search of one treefile asks.
struct SearchRequest {
    const char* pattern = nullptr;  // a normalised path text; its last component is the name
    const char* treefile = nullptr;
    const Nameset* bans = nullptr;     // paths left out, with what lies below them
    const Nameset* filters = nullptr;  // when not empty: keep only paths matching one
    bool ignore_case = false;
    bool relative = false;  // the lines are relative to the treefile's directory
    bool wild_match_only = false;
    bool ignore_diacritics = false;
};
// Searches request.treefile for request.pattern and appends copies of the
// matching paths: to perfect when the last component is the name itself,
// otherwise to wild while perfect is still empty.  Banned paths, paths
// already in the list they would join (the same bytes) and, with a non-empty
// filter list, paths matching no filter are dropped.  With relative set the
// treefile's directory is put in front of each match.  A treefile that
// cannot be read is reported with print_error and the search of it ends.
// A file of more than two chunks' worth of bytes is searched on
// kox_threadCount() threads in chunks of whole lines, merged in file order:
// the lists and messages are those of one thread.
void searchTreefile(const SearchRequest& request, Nameset* perfect, Nameset* wild);
// The least chunk size of that split (1 MiB by default; smaller files stay
// on one thread).  For tests, which compare the two on small files.
void setSearchChunkBytes(size_t bytes);
