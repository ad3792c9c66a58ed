// Everything the program asks of the operating system: messages and console
// output, file-system calls, path normalisation, column widths.  No other
// module includes a system header for files, directories or the terminal.
//
// Paths are UTF-8 byte strings in KOX_MAXPATH buffers.  On Linux only "/"
// separates components; a backslash is an ordinary name character.  There
// are no drive letters, but kox_fixpath still treats a leading "x:" as one.
// A quiet flag (int, non-zero) suppresses a call's messages, never its result.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "containers/containers.h"

// print_info("%s", "") and print_error("%s", "") (the prefix alone, the text
// following through kox_printf) are the usual way to start a line that
// holds a path.

// messages.cpp
// "Kox: " + formatted text on stdout (format already translated); on a
// terminal made safe to show, as kox_printf does.
void print_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Translated "Kox: error: " + formatted text on stderr (stdout is flushed
// first so that the two streams stay in order on a terminal).
void print_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formatted write to a file; a negative result is reported with
// print_error("%s\n", strerror(errno)) and returned.
int kox_fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formatted UTF-8 text to the console (stdout), cut at 1027 bytes (a cut
// text keeps its final line end).  The bytes are written as they are, except
// on a terminal, where kox_terminalSafe shows every control as "?" so that
// a name can never command the terminal.  Returns
// the number of bytes written, or -1.
int kox_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Each of `count` paths and a line feed on stdout, the bytes exactly those
// of kox_printf("%s\n", path) for each (cut, made safe on a terminal), in
// large blocks of one write each: lists hand over thousands of paths.  0, or
// -1 when a write fails; the paths after it are not written.
int kox_printLines(const char* const* paths, size_t count);
// kox_printf onto stderr: for the path part of an error line, so that the
// whole line stays on one stream.
int kox_eprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// kox_printf (stream stdout) or kox_eprintf (stderr) with a va_list, for
// message helpers of their own.
int kox_vconsole(FILE* stream, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
// True for a character that a terminal would obey rather than show: the C0
// controls but tab and line feed, DEL, the C1 controls, and the
// bidirectional embeddings, overrides and isolates (U+202A-U+202E,
// U+2066-U+2069), which reorder what follows and so disguise a name.
bool kox_isTerminalControl(uint32_t cp);
// Makes n bytes of console text safe to show, in place: each byte of such a
// character becomes "?", and so does a byte 0x80-0x9F outside any UTF-8
// sequence (a C1 control on an 8-bit terminal).  Other bytes, also those of
// names that are not UTF-8, stay.  print_info, print_error, kox_printf and
// kox_eprintf apply it on a terminal.
void kox_terminalSafe(char* bytes, size_t n);
// 65001 when the user's locale (LC_ALL / LC_CTYPE / LANG) uses UTF-8, else a
// number naming its codeset (20127 for ASCII, 28591 for ISO-8859-1, ...), or
// 0 when unknown.  Does not change the program's own locale.
unsigned getAnsiCodePage();
// The system's text for the error code (strerror) and "\n" on stderr, no prefix.
void printSystemError(int code);

// fs.cpp
// Conversions between UTF-8 and UTF-16 (terminated strings).  Capacities
// include the terminator; -1 when the result does not fit.  Ill-formed input
// (bad UTF-8, unpaired surrogates) becomes U+FFFD per bad sequence.
int utf16ToUtf8(char* dst, const uint16_t* src16, int dstBytes);  // -> bytes
int utf8ToUtf16(uint16_t* dst16, const char* src, int dstUnits);  // -> units

// Current directory into buf (at most size bytes) as the system gives it, or
// null after "Kox: error: Unable to get current working directory: <why>".
char* kox_getcwd(char* buf, size_t size);
// 0 on success, 1 on failure after "Kox: error: Unable to change to
// directory %s: <why>" (the whole line on stderr) unless quiet.
int kox_chdir(const char* path, int quiet);
// One directory, mode 0777 less the umask.  0 / 1, "Unable to create
// directory %s: <why>" unless quiet.
int kox_mkdir(const char* path, int quiet);
// Removes an empty directory.  0 / 1, "Unable to remove directory %s: <why>".
int kox_rmdir(const char* path, int quiet);
// Removes a file (or a symbolic link itself).  0, or -1 with errno set; no message.
int kox_unlink(const char* path);
// 1 if path is a directory (links followed), else 0.  A failed status query
// prints "Kox: %s: %s\n" (path, strerror) on stdout unless quiet; a plain
// file gives 0 silently.
int kox_isdir(const char* path, int quiet);
// 1 if path itself is a symbolic link (not followed), else 0.  A failed query
// prints "Kox: error: kox_islink(): <why>" unless quiet.
int kox_islink(const char* path, int quiet);

// Directory listing, in the order the system returns the entries ("." and
// ".." included; callers skip them).  Opening fails silently (null) and then
// yields nothing.  Not re-entrant per handle; one handle per open listing.
struct KoxDirEntry {
    char name[KOX_MAXPATH];  // UTF-8
    int isdir;               // a directory, or a symbolic link to one
    int islink;              // a symbolic link (to anything)
};
struct KoxDir;  // opaque
// Lists `path`, the current directory by default.
KoxDir* kox_opendir(const char* path = ".");
// 1 with *entry filled, 0 at the end (or for a null handle).
int kox_readdir(KoxDir* dir, KoxDirEntry* entry);
void kox_closedir(KoxDir* dir);  // accepts null

// What a path is, links followed.  Missing: the status query failed (errno
// tells why: ENOENT, EACCES, ENOTDIR, ELOOP...).
enum class KoxFileKind { Missing, Regular, Directory, Fifo, Other };
KoxFileKind kox_filekind(const char* path);
// 1 for a regular file (links followed), else 0; no message.
int kox_isregular(const char* path);
// 1 when anything (also a dangling link) exists at path, else 0; no message.
int kox_exists(const char* path);
// 1 when the stream is connected to a terminal.
int kox_isatty(FILE* stream);
// Columns of the terminal behind the stream, or 0 when it is not a terminal.
int kox_terminalColumns(FILE* stream);
// The process's controlling terminal (/dev/tty) as one stream for reading
// and writing, for a screen when standard output goes elsewhere: opened
// with O_NOCTTY (it never becomes anyone's controlling terminal) and
// O_CLOEXEC.  Null when the process has none or what opened is no terminal.
// Closed with kox_closeTerminal, which accepts null.
FILE* kox_openTerminal();
void kox_closeTerminal(FILE* terminal);

// Replacing a state file whole (see the state files below: both calls
// refuse, with the report and errno EPERM, what another user could have
// planted).  kox_tempfile_beside creates a new empty file (O_EXCL) in the
// directory of `path` (of its target when `path` is a symbolic link), with
// the owner, group and permissions of the existing file (or the default
// ones, and for root the directory owner's user and group), opens it for
// writing and stores its name in `temp` (size bytes).  Null with errno set
// on failure; no other message.
FILE* kox_tempfile_beside(const char* path, char* temp, size_t size);
// Renames `temp` over `path` (over its target when `path` is a symbolic
// link, so the link survives), within the directory checked again.  With durable set the new content is first
// flushed to the disk, so that a crash cannot leave an empty file under the
// name; files that every run rewrites may skip the wait (and then swap
// names with the old file, which is removed).  0, or -1 with errno set; no
// message.
int kox_replace_file(const char* temp, const char* path, int durable = 1);
// rename(2): 0, or -1 with errno set; no message.
int kox_rename(const char* from, const char* to);

// For tests and tools: a fresh private directory made from a template ending
// in "XXXXXX" (changed in place); null with errno set on failure.
char* kox_mkdtemp(char* templ);
// chmod(2) and symlink(2): 0, or -1 with errno set.
int kox_chmod(const char* path, unsigned mode);
int kox_symlink(const char* target, const char* linkpath);
// 1 when permission checks do not apply to this process (root).
int kox_privileged();
// Called first at start-up: reopens a closed fd 0, 1 or 2 on /dev/null, so
// that no file the run opens takes the place of a standard stream, and
// ignores SIGPIPE, so that writing to a pipe whose reader has gone fails
// like any write instead of ending the run before its go-script is written.
void kox_prepareStandardStreams();

// install.cpp: what kox brought along, found beside the executable.
//
// The directory `relative` (e.g. "../share/locale") to the running
// executable's own directory, when every file named in `probes` (paths
// below it, e.g. "de/LC_MESSAGES/kox.mo") is there and nobody could have
// put them there who could not also have replaced the program: no link
// below the directories the two paths share, and each directory and file
// there owned by root or by the executable's owner and writable by nobody
// else (by a group only when it may write the executable's directory too).
// Fills buf (normalised, absolute) and returns true; false otherwise.
bool kox_installedDir(const char* relative, const char* const* probes, size_t nprobes, char* buf,
                      size_t size);

// library.cpp: a shared library of the system loaded now, by its soname
// (the loader's own search, every symbol bound at once), or null with *why
// set to the loader's reason.  Loading it again gives the same handle.
void* kox_loadLibrary(const char* soname, const char** why);
// The address of a function or variable of that library or of the libraries
// it loaded, or null with *why set.
void* kox_librarySymbol(void* library, const char* name, const char** why);

// fs.cpp: state files that no other user can plant.
//
// The state directory, the files kox keeps there, the stack file, the
// go-script and a scanned directory's relative treefile are used only when
// no other user could have put them there or changed them, as the secure
// shells refuse a bad configuration: the file and the directory holding it
// belong to the user or root, and neither is writable by anyone else (a
// group write counts only when the group is the owner's own, with no other
// user in it; a sticky directory that everyone may write counts as
// writable).  A symbolic link is followed only when it passes the same test
// and so does what it leads to, in a directory that passes it as well; root
// following a user's link does not go on to root's own files.  Directories
// above the one holding the file are not looked at: every write works in
// the directory it has checked, through its descriptor, with the final
// name opened so that a link put there afterwards is never followed.
//
// "The user" is the process's own, or for root the owner of the state
// directory: root working with a user's state directory keeps the user's
// files theirs, and what root creates there is given to the directory's
// owner.  Refusals are reported once per path ("Refusing to use %s: ...")
// whatever a quiet flag says, and are noted as failures of the run.

// Takes the user of the state files (for root: the owner of stateDir, or of
// the nearest directory above it that exists).  Called once at start-up;
// before that every process is its own user.
void kox_setStateOwner(const char* stateDir);
// 1 when `dir` may hold state files, or is missing or cannot be looked at
// (the write that follows reports that); 0 after the refusal.
int kox_stateDirTrusted(const char* dir);
// 1 when the file `path` may be read and written as a state file (missing,
// with its directory passing the test, counts), or when it cannot be looked
// at; 0 after the refusal.
int kox_stateFileTrusted(const char* path);
// Failures that leave a run short of what it was asked to do (a write that
// did not reach the disk, a removal that did not happen, a refused state
// file) are noted where they are reported: the run still does everything
// else, and then ends with status 1.
void kox_noteFailure();
// 1 once a failure has been noted in this run.
int kox_failureNoted();
// Opens the state file `path` with an fopen mode for writing ("w", "a",
// "a+", "w+", "r+"; a "b" is ignored) after the test above, relative to the
// directory it checked, never through a link and never creating a file in
// place of one that appeared meanwhile.  A file root creates in a user's
// directory goes to that user.  Null with errno set (EPERM after a
// reported refusal); no other message.
FILE* kox_fopen_state(const char* path, const char* mode);
// kox_mkdir for a directory that is to hold state files; root gives what it
// makes to the user of the state files.
int kox_mkdir_state(const char* path, int quiet);

// fs.cpp: writes that an interruption leaves no trace of.
//
// A temporary made by kox_tempfile_beside is named
// ".NAME.kox-tmp.<boot>.<pid>.<random>" (<boot>: the first 8 characters of
// the kernel's boot id) and is remembered until kox_replace_file puts it in
// place or kox_tempfile_discard removes it; an append between
// kox_append_begin and kox_append_end is remembered with the size the file
// had.  While anything is remembered, SIGINT, SIGTERM, SIGHUP and SIGQUIT
// (those not ignored) remove the temporaries, cut the appended files back
// and then take the action they had before, which normally ends the run as
// the signal does.  The handler only calls unlinkat and ftruncate on
// descriptors and names it keeps in static storage.
//
// The first time a run makes a temporary in a directory, kox_tempfile_beside
// removes the ones that runs which died (SIGKILL, a crash, a power cut) left
// there: regular files of the user named as above (for any NAME), made in an
// earlier boot or by a process that no longer exists.

// Removes a temporary of kox_tempfile_beside that is not to be put in place
// (through the directory it was made in) and forgets it.  0, or -1 with
// errno set; no message.
int kox_tempfile_discard(const char* temp);
// Starts an append to `file` (a stream opened for appending): returns the
// size it has now, which an interruption restores, or -1 with errno set
// when it cannot be told (the append then goes unguarded).
long long kox_append_begin(FILE* file);
// Flushes and closes `file`; when `failed` is set, or the flush or the
// close fails, cuts the file back to `size` (kox_append_begin's), so that
// it holds what it held before and never part of a line.  0, or -1 with
// errno of the first failure; no message.
int kox_append_end(FILE* file, long long size, int failed);
// Held by a thread while it starts threads of its own: they begin with
// those four signals blocked (a thread inherits the mask it is started
// under), so the signals reach only the threads that write, and always
// between two of their writes.  Taken by a helper instead, the handler
// could cut an append back while the writer was still appending.
class KoxWorkerStart {
  public:
    KoxWorkerStart();
    ~KoxWorkerStart();
    KoxWorkerStart(const KoxWorkerStart&) = delete;
    KoxWorkerStart& operator=(const KoxWorkerStart&) = delete;

  private:
    alignas(8) unsigned char old_[128];  // the starting thread's own mask
};
// Every helper thread of kox starts this way.
template <class... Args>
std::thread kox_startThread(Args&&... args) {
    const KoxWorkerStart held;
    return std::thread(std::forward<Args>(args)...);
}
// Runs work() on this thread and on up to `threads` - 1 helpers, fewer when
// one cannot start, and returns when all are done; work takes its shares
// itself, from a counter of its own, until none is left.
template <class Work>
void kox_shareWork(unsigned threads, const Work& work) {
    std::vector<std::thread> pool;
    for (unsigned k = 1; k < threads; k++) {
        try {
            pool.push_back(kox_startThread(std::cref(work)));
        } catch (const std::system_error&) {
            break;  // fewer threads: this one does the rest
        }
    }
    work();
    for (std::thread& t : pool) t.join();
}

// For tests: faults of the state-file writes that not every user can meet
// for real (root is never refused; a full disk needs a mount).  The next
// `count` opens by kox_fopen_state and kox_tempfile_beside fail with errno
// `err`.  The streams those calls open while a write fault is set share
// `afterBytes` bytes of room; what goes beyond fails with errno `err`, as on
// a full disk.  An err of 0 clears the fault.
void kox_injectOpenFailure(int err, int count = 1);
void kox_injectWriteFailure(int err, long long afterBytes = 0);

// fs.cpp: one writer at a time.
//
// Runs that change the same state file take turns: each holds the file's
// lock from before it reads what it changes until its change is in place
// (an append closed, a rewrite renamed over the file), and a scan holds the
// treefile's lock from its start to the rename of the new treefile.
// Readers never lock: a rename puts a whole new file in place, and an
// append is whole lines.  The lock is the file ".NAME.kox-lock" beside the
// file (beside its target when NAME is a symbolic link), made 0600 for the
// user of the state files in the directory kox_fopen_state checks, opened
// without following a link, and held with flock(2), which the kernel lets
// go when the run ends in any way, SIGKILL too.  Nobody but the user (and
// root) can open it, so no other user can hold it.
//
// Where flock is not supported (ENOLCK, EOPNOTSUPP, ENOSYS or EINVAL: some
// network file systems) an open-file-description lock (fcntl F_OFD_SETLKW)
// is tried; when that fails too, or the lock file cannot be made, the
// change goes ahead unlocked, as it did before locks, and the run says so
// once per file on stderr: runs at the same moment may then lose each
// other's changes.  A lock file that cannot be made because the directory
// is read-only or not the user's to write (EROFS, EACCES) says nothing: the
// write that follows fails and reports that.
//
// A run may take a lock it holds again (a scan of several roots): the file
// is let go when the outermost holder ends.
class KoxFileLock {
  public:
    // Waits for the lock of the state file `path`; returns at once when it
    // cannot be had (see above).
    explicit KoxFileLock(const char* path);
    ~KoxFileLock();
    KoxFileLock(const KoxFileLock&) = delete;
    KoxFileLock& operator=(const KoxFileLock&) = delete;
    // False when the change goes ahead unlocked.
    bool held() const { return slot_ >= 0; }

  private:
    int slot_ = -1;
};
// For tests: file systems without locks.  Until called again with 0, flock
// fails with `flockErr` and, when fcntlErr is not 0, fcntl's locks with
// `fcntlErr`.
void kox_injectLockFailure(int flockErr, int fcntlErr = 0);

// paths.cpp
// Rewrites path in place into the stored form: "/" separators only, doubled
// separators collapsed except two at the start ("//server"), "." components
// dropped (a leading "./" kept), no trailing "/" except in a root, a leading
// "x:" lower-cased.  "." and a drive-relative "X:." stay unchanged; ".." is
// not resolved.  size is the buffer's capacity; at most size - 1 bytes result.
void kox_fixpath(char* path, size_t size);
// A path already in the stored form is recognised in one scan and left as
// it is (on by default).  0 makes every call rebuild the path; for tests and
// benchmarks, which compare the two.
void setFixpathShortcut(int on);
// True when kox_fixpath is sure to give the n-byte path back as it is: it
// starts with "/", "//", "./" or a name (never a drive), and its names are
// joined by single slashes, none of them empty or ".".  Sixteen bytes at a
// time; false where unsure (the normalisation then decides).  Reads no
// byte at or after path[n].
bool kox_isStoredPath(const char* path, size_t n);
// Linux has no drives: getCurrentDrive always gives 2 (the index of "c"),
// setCurrentDrive does nothing, and changeDrive leaves its outputs alone and
// returns getCurrentDrive ().
int getCurrentDrive();
void setCurrentDrive(int index);
int changeDrive(const char* path, int* hasDrive, char* driveText);
// 1 for a bare server name "//server" (no "/" after the first two), else 0.
int isServerName(const char* path);
// 1 for exactly a share "//server/share" (one more "/" and no other), else 0.
int isShareRoot(const char* path);
// Appends to list every ";"-separated field of s (empty fields and fields
// over 1025 bytes skipped silently), normalised by kox_fixpath, as owned copies.
void splitPathList(Nameset* list, const char* s);
// The same, with each field f appended as the pattern "*" f "*".
void splitFilterList(Nameset* list, const char* s);
// kox_getcwd, then kox_fixpath; null when the query failed (it has reported).
char* getCwdNormalised(char* buf, size_t size);
// Removes the first n bytes of t when it has at least n.
void dropPrefix(char* t, size_t n);
// Copy / append within the total capacity size; dst always ends at
// size - 1 at the latest (nothing happens for size 0).  Return dst.
char* kox_strncpy(char* dst, const char* src, size_t size);
char* kox_strncat(char* dst, const char* src, size_t size);

// width.cpp
// Columns of one UTF-16 unit: -1 for controls, 0 for the terminator and
// combining/format characters, 2 for East Asian wide ones, else 1.  A
// surrogate counts as 1 (so a character beyond the BMP gives 2).
int kox_wcwidth(uint16_t unit);
// Sum over at most n units or up to a 0 unit; -1 as soon as one unit is -1.
int kox_wcswidth(const uint16_t* units, size_t n);
// The same, with East Asian ambiguous characters counted as 2.
int kox_wcwidth_cjk(uint16_t unit);
int kox_wcswidth_cjk(const uint16_t* units, size_t n);

// The column rule a view measures its text by: East Asian ambiguous
// characters take one column, or two as CJK terminals draw them.  Each view
// passes its own rule.
enum class KoxWidths : uint8_t { Normal, Cjk };
inline int kox_wcwidthAs(uint16_t unit, KoxWidths rule) {
    return rule == KoxWidths::Cjk ? kox_wcwidth_cjk(unit) : kox_wcwidth(unit);
}
inline int kox_wcswidthAs(const uint16_t* units, size_t n, KoxWidths rule) {
    return rule == KoxWidths::Cjk ? kox_wcswidth_cjk(units, n) : kox_wcswidth(units, n);
}

// The two interval tables behind the widths (sorted, inclusive code points),
// exposed so they can be checked against the Unicode data.
struct KoxInterval {
    uint32_t first;
    uint32_t last;
};
const KoxInterval* zeroWidthIntervals(size_t* count);  // 142 intervals
const KoxInterval* ambiguousIntervals(size_t* count);  // 156 intervals

// threads.cpp
// How many threads a scan, a search or a tree sort may use: KOXTHREADS when it holds a
// positive count (at most 256), else the CPUs this process may run on, at
// most 16.  1 means the single-threaded code path.
unsigned kox_threadCount();
// Before starting threads that allocate: each thread's heap then starts
// with room for a megabyte, instead of growing a page at a time (one
// mprotect a page, which waits for the other threads' page faults).
void kox_roomyThreadHeaps();
// reopen.cpp
// The file `file` reads, opened again for reading with a position of its
// own, so that several threads can read it at once; the same file even when
// its name has been taken by another meanwhile.  Null when it cannot be
// (no message).  Close with fclose.
FILE* kox_reopen_read(FILE* file);

// background.cpp: the background refresh of the main treefile.
//
// One refresh at a time per state directory, and none within a set time of
// the last one's start: the lock is an flock on a state file (opened
// through kox_fopen_state's test, so no other user can plant it), and the
// file's modification time is the last start.

// What one attempt to take the refresh gave.
enum class KoxRefreshTake { Taken, Busy, TooSoon, Failed };

// The lock of a refresh that was taken, held while the object lives (and
// by a process kox_detach forks from its holder).  Move-free.
class KoxRefreshLock {
  public:
    KoxRefreshLock() = default;
    KoxRefreshLock(const KoxRefreshLock&) = delete;
    KoxRefreshLock& operator=(const KoxRefreshLock&) = delete;
    ~KoxRefreshLock();

  private:
    friend KoxRefreshTake kox_takeRefresh(const char*, long, KoxRefreshLock*);
    FILE* file_ = nullptr;
};

// Takes the refresh lock on `path` without waiting: Busy when another
// process holds it, TooSoon when the last refresh started less than
// `minInterval` seconds ago; else stamps the file with the time now and
// gives Taken, `lock` holding it.  Failed with errno set (a refused file has
// been reported), no other message.
KoxRefreshTake kox_takeRefresh(const char* path, long minInterval, KoxRefreshLock* lock);

// Where a process is after kox_detach.
enum class KoxDetached { Caller, Background, Failed };

// Forks a process that the caller's shell neither waits for nor hears of:
// a new session (no controlling terminal), a second fork so that it is
// nobody's child but init's, and standard streams on /dev/null.  Caller in the calling process, once the
// middle process has ended; Background in the detached one; Failed (errno set) when a fork failed, in the
// caller.
KoxDetached kox_detach();

// The lowest CPU priority (nice 19) and idle I/O (best-effort 7 where idle
// is refused).  Failures are ignored: the work runs anyway.
void kox_lowerPriority();

// dirfd.cpp: directory handles for walks that another user must not be able
// to redirect.  Each step goes from an open directory to a name inside it or
// to its parent, never through a path again, and the caller compares the
// device and inode of each directory it opens with what it listed, so that
// swapping a directory for a link (or for another directory) while the walk
// runs can never lead it out of the tree.  No messages; failures return an
// invalid handle, false or -1 with errno set.

// A file's identity on this machine.
struct KoxFileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const KoxFileId&) const = default;
};

// An open directory and the identity it had when opened.  Move-only; the
// descriptor pins the directory itself, not its name, and needs no read or
// search permission on it (listing, and opening what lies below, do).
class KoxDirHandle {
  public:
    KoxDirHandle() = default;
    ~KoxDirHandle();
    KoxDirHandle(KoxDirHandle&& other) noexcept;
    KoxDirHandle& operator=(KoxDirHandle&& other) noexcept;
    KoxDirHandle(const KoxDirHandle&) = delete;
    KoxDirHandle& operator=(const KoxDirHandle&) = delete;

    bool valid() const { return fd_ >= 0; }
    KoxFileId id() const { return id_; }

  private:
    friend struct KoxDirAccess;  // dirfd.cpp
    int fd_ = -1;
    KoxFileId id_;
};

// Whether opening a path may follow a link in its last component (links
// above it are followed either way: they are part of the name as given).
enum class KoxLastLink { Follow, Refuse };
KoxDirHandle kox_dirOpen(const char* path, KoxLastLink last);
// The directory `name` inside `dir`, never through a link (ENOTDIR or
// ELOOP); a name holding "/", and "." and "..", are refused (EINVAL).
KoxDirHandle kox_dirOpenChild(const KoxDirHandle& dir, const char* name);
// The directory that holds `dir` now (its "..").
KoxDirHandle kox_dirOpenParent(const KoxDirHandle& dir);

// What a name in a directory is, links not followed.
enum class KoxEntryType { Directory, Link, Other };
struct KoxDirItem {
    std::string name;
    KoxEntryType type = KoxEntryType::Other;
    // For a directory, its device and inode as they were when listed (asked
    // of the name itself: a listing's inode number is not the one of a
    // directory that something is mounted on).
    KoxFileId id;
};
// Replaces *items with the entries of `dir` but "." and "..", in the order
// the system gives them.  The entry type comes from the listing, or from a
// status query of the name where the listing does not tell.  An entry gone
// before its query is left out.  False when `dir` cannot be read.
bool kox_dirList(const KoxDirHandle& dir, std::vector<KoxDirItem>* items);
// The entry `name` of `dir` as kox_dirList would give it.
bool kox_dirEntry(const KoxDirHandle& dir, const char* name, KoxDirItem* item);

// Removes the entry `name` of `dir`: a file or link, or an empty directory.
enum class KoxRemove { File, Directory };
int kox_dirRemove(const KoxDirHandle& dir, const char* name, KoxRemove what);

// The physical path of `dir` (at most size bytes with the terminator), when
// that path leads to this very directory at the time of asking.  The
// working directory is the same afterwards.
bool kox_dirPath(const KoxDirHandle& dir, char* buf, size_t size);

// scandir.cpp: what the disk scanner asks of directories.  Every directory
// below the first is reached from its parent's descriptor by name, never
// through a link, so a name swapped for a link mid-scan leads nowhere.
// Safe to call from several threads at once.

// A directory's identity and its change and modification times (ns).
struct KoxDirStamp {
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t ctime = 0;
    int64_t mtime = 0;
    bool operator==(const KoxDirStamp&) const = default;
};
// How far a directory lets this process in: as entering it (search
// permission) and listing it (read permission) would.
enum class KoxAccess : uint8_t { Gone, Closed, Enterable, Listable };
// An open directory of the scan (move-only).
class KoxScanDir {
  public:
    KoxScanDir() = default;
    ~KoxScanDir();
    KoxScanDir(KoxScanDir&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    KoxScanDir& operator=(KoxScanDir&& other) noexcept;
    KoxScanDir(const KoxScanDir&) = delete;
    KoxScanDir& operator=(const KoxScanDir&) = delete;
    bool valid() const { return fd_ >= 0; }

  private:
    friend struct KoxScanAccess;  // scandir.cpp
    int fd_ = -1;
};
// The working directory (parent null) or `name` inside `parent`, opened for
// listing where allowed; *access says how far in, *stamp is filled when it
// is at least Enterable.  A link is Gone.
KoxScanDir kox_scanOpen(const KoxScanDir* parent, const char* name, KoxAccess* access, KoxDirStamp* stamp);
// The same without listing: a handle for looking at names inside a
// directory already known; invalid unless it is still `expected`.
KoxScanDir kox_scanOpenKnown(const KoxScanDir* parent, const char* name, const KoxDirStamp& expected);
// What `name` in `dir` is now, links not followed.
enum class KoxScanKind : uint8_t { Directory, Link, Other };
bool kox_scanStat(const KoxScanDir* dir, const char* name, KoxScanKind* kind, KoxDirStamp* stamp);
// True when `name` in `dir` leads to a directory (links followed).
bool kox_scanLeadsToDir(const KoxScanDir& dir, const char* name);
// One listed name: a directory or a link (to anything; linkToDir tells).
struct KoxScanEntry {
    std::string name;
    KoxScanKind kind = KoxScanKind::Other;
    bool linkToDir = false;
};
// The directories and links of a Listable `dir` in the order the system
// gives them, as kox_readdir classes them.  False after a read error (the
// entries before it are kept).
bool kox_scanList(const KoxScanDir& dir, std::vector<KoxScanEntry>* entries);
// The wall clock in ns since the epoch.
int64_t kox_nowNs();
// Raises the soft limit of open descriptors to the hard one: a parallel
// walk holds a directory open for each subtree in flight.
void kox_raiseOpenLimit();
// The identity, size and modification time of a regular file.
struct KoxFileStamp {
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t size = -1;
    int64_t mtime = 0;
    bool operator==(const KoxFileStamp&) const = default;
};
bool kox_fileStamp(const char* path, KoxFileStamp* stamp);
// The effective user id.
unsigned kox_euid();
// True when the regular files `a` and `b` hold the same bytes.
bool kox_sameContent(const char* a, const char* b);
// Sets the modification time of `path` (never a link's target) to now, as a
// write would; false when it cannot.
bool kox_touch(const char* path);
// A regular file mapped read-only (move-only); empty when it cannot be.
class KoxMappedFile {
  public:
    KoxMappedFile() = default;
    explicit KoxMappedFile(const char* path);
    ~KoxMappedFile();
    KoxMappedFile(KoxMappedFile&& other) noexcept;
    KoxMappedFile& operator=(KoxMappedFile&& other) noexcept;
    KoxMappedFile(const KoxMappedFile&) = delete;
    KoxMappedFile& operator=(const KoxMappedFile&) = delete;
    const unsigned char* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
};
// Called before every message of print_info, print_error, kox_printf,
// kox_eprintf and kox_getcwd: lets a live status line clear itself first.
// Null removes the hook.
void kox_setMessageHook(void (*hook)());
// Runs the hook (for message writers of their own).
void kox_beforeMessage();
// What kox_getcwd prints when the query fails with `err`.
void kox_reportCwdError(int err);
