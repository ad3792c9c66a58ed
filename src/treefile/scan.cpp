// The disk scanner: a preorder walk that hands every directory's treefile
// line to a sink as soon as it is found, so memory does not grow with the
// size of the disk.  The walk here moves the process's working directory
// and climbs back with ".."; walk.cpp reads on several threads (and with the
// cache) and writes the same lines.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "match/match.h"
#include "platform/platform.h"
#include "treefile/local.h"
#include "treefile/treefile.h"

namespace {

int scanVerbose = 0;

// Live count of scanned directories on one line of stderr, only when stderr
// is a terminal; anything else sees exactly the program's normal output.
class Progress {
  public:
    Progress() : live_(kox_isatty(stderr) != 0) {}
    ~Progress() { clear(); }
    void tick() {
        ++count_;
        if (live_ && (count_ & 0xFF) == 1) show();
    }
    // Any message first takes the line away, instead of being glued to it.
    static void clearActive();
    void clear() {
        if (!live_ || shownWidth_ == 0) return;
        std::fprintf(stderr, "\r%*s\r", shownWidth_, "");
        std::fflush(stderr);
        shownWidth_ = 0;
    }

  private:
    void show() {
        std::fputc('\r', stderr);
        int w = std::fprintf(stderr, ngettext("Scanned %lu directory", "Scanned %lu directories", count_),
                             count_);
        if (w > shownWidth_) shownWidth_ = w;
        std::fflush(stderr);
    }
    bool live_;
    unsigned long count_ = 0;
    int shownWidth_ = 0;
};

Progress* activeProgress = nullptr;

void Progress::clearActive() {
    if (activeProgress) activeProgress->clear();
}

}  // namespace

bool hasLineEnd(std::string_view s) {
    return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos;
}

// A name holding a line end would become two broken treefile lines (and the
// readers drop carriage returns), so such a directory is left out; with
// verbose set it is named, its line ends shown as \n and \r.
void reportLeftOut(std::string_view path) {
    if (!scanVerbose) return;
    std::string shown;
    for (char c : path) {
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else
            shown += c;
    }
    print_info("%s", "");
    kox_printf(_("Leaving out %s: its name contains a line break.\n"), shown.c_str());
}

void reportPathTooLong(const char* dir) {
    print_error(_("finddirs(): can't determine path in directory %s\n"), dir);
    print_error(_("path probably too long.\n"));
}

bool keepEnteredDir(const char* dir, char* path, bool havePath, const Nameset* excludes) {
    // The readers take lines of at most KOX_MAXPATH - 2 bytes whole; a longer
    // one would be reported as corrupt at every search.  Nothing below such a
    // directory fits either.
    if (!havePath || std::strlen(path) > KOX_MAXPATH - 2) {
        reportPathTooLong(dir);
        kox_chdir("..", 1);
        return false;
    }
    kox_fixpath(path, KOX_MAXPATH);
    if (hasLineEnd(path)) {
        reportLeftOut(path);
        kox_chdir("..", 1);
        return false;
    }
    if (pathMatchesList(path, excludes) >= 0) {
        kox_chdir("..", 1);
        return false;
    }
    return true;
}

namespace {

// Where the walk stands: the top directory's path is asked of the system;
// a subdirectory's is its parent's and its name, since the walk enters only
// real directories by name (links are never entered), which is the path the
// system would give, without a getcwd per directory.
bool pathHere(const char* dir, const char* parent, char* path) {
    if (parent == nullptr) {
        if (!kox_getcwd(path, KOX_MAXPATH)) return false;
    } else {
        const size_t p = std::strlen(parent), n = std::strlen(dir);
        const bool slash = p == 0 || parent[p - 1] != '/';
        // Too long for the buffer: the system's answer (and its message).
        if (p + slash + n > KOX_MAXPATH - 1) return kox_getcwd(path, KOX_MAXPATH) != nullptr;
        std::memcpy(path, parent, p);
        if (slash) path[p] = '/';
        std::memcpy(path + p + slash, dir, n + 1);
    }
    return true;
}

// The pseudo file systems the walk leaves out, found for its root.
PrunedMounts* activePruning = nullptr;

void walk(const char* dir, const char* parent, size_t prefixLength, const ScanSink& sink,
          const Nameset* excludes, int quiet);

}  // namespace

void setScanVerbose(int verbose) { scanVerbose = verbose; }

bool scanIsVerbose() { return scanVerbose != 0; }

void finddirs(const char* dir, size_t prefixLength, const ScanSink& sink, const Nameset* excludes,
              int quiet) {
    // The mount table is read for the root, which only the walk's first
    // step finds: until then nothing is left out.
    PrunedMounts pruning;
    activePruning = &pruning;
    walk(dir, nullptr, prefixLength, sink, excludes, quiet);
    activePruning = nullptr;
}

namespace {

void walk(const char* dir, const char* parent, size_t prefixLength, const ScanSink& sink,
          const Nameset* excludes, int quiet) {
    if (!dir || kox_chdir(dir, quiet) != 0) return;

    char path[KOX_MAXPATH];
    if (!keepEnteredDir(dir, path, pathHere(dir, parent, path), excludes)) return;

    if (parent == nullptr && activePruning) *activePruning = PrunedMounts::forRoot(path);
    const std::vector<std::string>* pruned = activePruning ? activePruning->inside(path) : nullptr;

    size_t length = std::strlen(path);
    std::string_view entry =
        length > prefixLength ? std::string_view(path + prefixLength) : std::string_view();
    if (!sink(entry)) {
        kox_chdir("..", 1);
        return;
    }

    KoxDir* listing = kox_opendir(".");
    KoxDirEntry e;
    while (kox_readdir(listing, &e)) {
        if (!e.isdir) continue;
        if (std::strcmp(e.name, ".") == 0 || std::strcmp(e.name, "..") == 0) continue;
        if (hasLineEnd(e.name)) {
            std::string full(path);
            if (full.back() != '/') full += '/';
            reportLeftOut(full + e.name);
            continue;
        }
        if (e.islink) {
            // A link stands for its target's place in the tree but is never
            // entered: that keeps loops out of the walk.
            std::string line(entry);
            if (!line.empty() && line.back() != '/') line += '/';  // "/" joins as "/name"
            line += e.name;
            // A cut path would name some other directory.
            if (line.size() <= KOX_MAXPATH - 2) sink(line);
            continue;
        }
        if (pruned && std::find(pruned->begin(), pruned->end(), e.name) != pruned->end()) continue;
        walk(e.name, path, prefixLength, sink, excludes, 1);
    }
    kox_closedir(listing);
    kox_chdir("..", 1);
}

}  // namespace

void finddirs(const char* dir, size_t prefixLength, FILE* file, const Nameset* excludes, int quiet) {
    bool failed = false;
    ScanSink sink = [&](std::string_view entry) {
        // One failed write is reported; the walk is then wound down without
        // a message for every directory still to come.
        if (failed) return false;
        if (kox_fprintf(file, "%.*s\n", static_cast<int>(entry.size()), entry.data()) < 0) failed = true;
        return !failed;
    };
    finddirs(dir, prefixLength, sink, excludes, quiet);
}

namespace {

// Where a scan's lines go: a new file built beside the old one, replacing it
// only when complete, or the end of the file appended to.
struct ScanOutput {
    ReplaceFile replace;
    FILE* out = nullptr;
    int kind = BOM_NONE;        // of the file appended to: its lines go in its encoding
    long long appendedTo = -1;  // its size before: a failed append is taken back whole
    bool replacing = false;
};

// The bytes of the scanned root's own path that a relative scan cuts from
// each line: the physical path and its separator.  0 when the root cannot be
// entered or named.
size_t relativePrefix(const char* root, const char* saved) {
    size_t prefixLength = 0;
    if (kox_chdir(root, 0) == 0) {
        char here[KOX_MAXPATH];
        if (getCwdNormalised(here, sizeof here)) {
            size_t n = std::strlen(here);
            prefixLength = (n > 0 && here[n - 1] == '/') ? n : n + 1;
        }
        kox_chdir(saved, 0);
    }
    return prefixLength;
}

// When the treefile cannot be written, a new one in TEMP, TMP or TMPDIR (the
// first that works); `treefile` then receives its name.  The fallback always
// starts empty, also for an append.
bool openTempFallback(char* treefile, ScanOutput* o) {
    static constexpr const char* tempVars[] = {"TEMP", "TMP", "TMPDIR"};
    for (const char* var : tempVars) {
        const char* value = std::getenv(var);
        if (!value || std::strlen(value) + sizeof "/kox-XXXXXX/treedata.kox" > KOX_MAXPATH) continue;
        // A directory of its own, made under a name nobody could have taken
        // before: a fixed name there could be anyone's file.
        char dir[KOX_MAXPATH];
        kox_strncpy(dir, value, sizeof dir);
        kox_strncat(dir, "/kox-XXXXXX", sizeof dir);
        if (!kox_mkdtemp(dir)) continue;
        char fallback[KOX_MAXPATH];
        kox_strncpy(fallback, dir, sizeof fallback);
        kox_strncat(fallback, "/treedata.kox", sizeof fallback);
        o->out = replaceBegin(&o->replace, fallback, 1);
        if (o->out) {
            kox_strncpy(treefile, fallback, KOX_MAXPATH);
            o->kind = BOM_NONE;
            o->replacing = true;
            print_info(_("Writing file \"%s\"\n"), treefile);
            return true;
        }
        kox_rmdir(dir, 1);
    }
    return false;
}

// Opens the scan's output, or the fallback; false (reported) when there is
// nowhere to write.
bool openScanOutput(char* treefile, bool append, ScanOutput* o) {
    o->replacing = !append;
    if (append)
        o->out = kox_fopen_append(treefile, 0, &o->kind, &o->appendedTo);
    else
        o->out = replaceBegin(&o->replace, treefile, 0);
    if (o->out) return true;
    // A treefile refused as planted by another user is reported; writing
    // elsewhere instead would hide that.
    if (!kox_stateFileTrusted(treefile)) return false;
    if (openTempFallback(treefile, o)) return true;
    print_info(_("Writing file \"%s\"\n"), treefile);
    print_error(_("Write access to tree-file denied.\n"));
    print_error(_("Set TEMP environment variable if this is a read-only disk.\n"));
    return false;
}

// The mark of a new file, then the walk's lines; false when a write failed
// (reported).  One thread and no cache: the walk above; else walk.cpp's.
bool writeScan(char* root, size_t prefixLength, bool append, const Nameset* excludes, const char* treefile,
               const ScanOutput& o, ScanCacheRun* cache) {
    if (!append && std::fwrite(KOX_BOM_UTF8, 1, sizeof KOX_BOM_UTF8, o.out) != sizeof KOX_BOM_UTF8) {
        reportCloseError(treefile, "w");
        return false;
    }
    bool failed = false;
    Progress progress;
    activeProgress = &progress;
    kox_setMessageHook(Progress::clearActive);
    ScanSink sink = [&](std::string_view entry) {
        if (failed) return false;
        if (kox_fputline(o.out, o.kind, entry) != 0) failed = true;
        progress.tick();
        return !failed;
    };
    const unsigned threads = kox_threadCount();
    if (threads == 1 && !(cache && cache->writer())) {
        finddirs(root, prefixLength, sink, excludes, 0);
    } else {
        WalkOptions options;
        options.prefixLength = prefixLength;
        options.excludes = excludes;
        options.threads = threads;
        options.cache = cache;
        parallelFinddirs(root, sink, options);
    }
    progress.clear();
    kox_setMessageHook(nullptr);
    activeProgress = nullptr;
    return !failed;
}

// Replaces the treefile by the new one, or ends the append; a failed scan
// leaves the old file as it was.  True when the new lines are in place.
bool closeScanOutput(ScanOutput* o, const char* treefile, bool failed) {
    if (o->replacing) {
        // A rescan of a tree that did not change writes the file it found:
        // keeping that one spares the flush to disk of a new copy.  Its time
        // still says when it was last made, as the prompt hooks and the age
        // of KOXREFRESH read it.
        if (!failed && std::fflush(o->replace.file) == 0 && kox_sameContent(o->replace.temp, treefile)) {
            replaceAbort(&o->replace);
            kox_touch(treefile);
            return true;
        }
        o->replace.failed = failed;
        return replaceCommit(&o->replace) == 0 && !failed;
    }
    return kox_fclose_append(o->out, treefile, o->appendedTo, failed) == 0 && !failed;
}

}  // namespace

void scanDisk(char* root, char* treefile, int relative, int append, const Nameset* excludes) {
    if (!root || !treefile) return;
    kox_fixpath(root, KOX_MAXPATH);
    kox_fixpath(treefile, KOX_MAXPATH);
    char saved[KOX_MAXPATH];
    // Without a place to come back to, the walk would leave the run
    // somewhere on the disk; kox_getcwd has said why.
    if (!kox_getcwd(saved, sizeof saved)) return;

    if (!kox_isdir(root, 0)) {
        print_info("%s", "");
        kox_printf(_("%s is not a directory.\n"), root);
        return;
    }
    print_info("%s", "");
    kox_printf(_("Please wait. Scanning disk. Building treedata-file %s from %s\n"), treefile, root);
    int hasDrive = 0;
    char driveText[3] = "";
    changeDrive(root, &hasDrive, driveText);

    const size_t prefixLength = relative ? relativePrefix(root, saved) : 0;
    // A relative treefile lies in the tree it describes: no cache there.
    std::unique_ptr<ScanCacheRun> cache;
    if (!relative) cache = std::make_unique<ScanCacheRun>(treefile, append != 0);
    ScanOutput o;
    if (!openScanOutput(treefile, append != 0, &o)) return;
    const bool failed = !writeScan(root, prefixLength, append != 0, excludes, treefile, o, cache.get());
    // Back first: a relative treefile name means the caller's directory.
    kox_chdir(saved, 0);
    const bool ok = closeScanOutput(&o, treefile, failed);
    if (cache) cache->finish(treefile, ok);
}
