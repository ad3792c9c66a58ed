// The go-script: the one-line shell script that takes the calling shell to
// the destination once kox has ended.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "containers/containers.h"
#include "match/match.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "treefile/treefile.h"

namespace {

// The two bytes that cannot stand between single quotes: the apostrophe
// ends them, and fish reads \' and \\ there as escapes.  Outside the quotes
// each is written behind a backslash.  That backslash then always follows a
// closing quote or another escape, never a byte that a double-byte locale
// (Big5, GBK, GB18030, Shift_JIS) could take as the lead of a character
// swallowing it; 0x27 is a trail byte in no encoding.
constexpr bool needsBackslash(unsigned char c) { return c == '\'' || c == '\\'; }

// ASCII that no shell gives a meaning anywhere in a word.  A path made of
// these alone is written as it is; every other byte (UTF-8 too, which a
// Big5 shell would read differently) sends the whole path into quotes.
constexpr bool isPlain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@';
}

bool allPlain(std::string_view s) {
    for (const char c : s)
        if (!isPlain(static_cast<unsigned char>(c))) return false;
    return true;
}

bool isDriveAlone(const char* dir) { return matchPattern(dir, "[a-z]:", 1) == 1; }

// Makes `dir` and the missing directories above it, outermost first.
void makeDirChain(char* dir) {
    if (dir[0] == '\0' || isDriveAlone(dir) || kox_isdir(dir, 1)) return;
    if (char* slash = std::strrchr(dir, '/')) {
        *slash = '\0';
        makeDirChain(dir);
        *slash = '/';
    }
    if (kox_mkdir_state(dir, 0) == 0) {
        print_info("%s", "");
        kox_printf(_("creating directory %s\n"), dir);
    }
}

void announce(const char* goScript, int verbose) {
    if (verbose) {
        print_info("%s", "");
        kox_printf(_("Writing file \"%s\"\n"), goScript);
    }
}

// "#!$SHELL" when SHELL is set, then the cd line.  False when a write failed.
bool putScript(FILE* f, const char* escapedDest) {
    if (const char* shell = std::getenv("SHELL")) {
        // A line feed in SHELL would start a second command line.
        const int len = static_cast<int>(std::strcspn(shell, "\n"));
        if (kox_fprintf(f, "#!%.*s\n", len, shell) < 0) return false;
    }
    return kox_fprintf(f, "cd %s\n", escapedDest) >= 0;
}

// Empties the go-script quietly, so that a script that could not be written
// whole never leaves a part or an earlier destination to be sourced.
void emptyQuietly(const char* goScript) {
    if (FILE* f = kox_fopen(goScript, "w", 1)) std::fclose(f);
}

}  // namespace

int escapePathForShell(char* path) {
    if (allPlain(path)) return 0;
    std::string out;
    out.reserve(KOX_MAXPATH);
    // Every other byte goes between single quotes, where no shell expands
    // anything and control bytes (a line feed too) are kept.  Quotes open only
    // for a byte they hold, so no empty pair appears (zsh's RC_QUOTES reads
    // '' inside quotes as an apostrophe).
    bool quoted = false;
    for (const unsigned char* p = reinterpret_cast<unsigned char*>(path); *p; ++p) {
        if (needsBackslash(*p)) {
            if (quoted) out += '\'';
            quoted = false;
            out += '\\';
        } else if (!quoted) {
            out += '\'';
            quoted = true;
        }
        out += static_cast<char>(*p);
    }
    if (quoted) out += '\'';
    if (out.size() > KOX_MAXPATH - 1) {
        kox_noteFailure();
        print_error("%s", "");
        kox_eprintf(_("Path is too long for the go-script: %s\n"), path);
        path[0] = '\0';
        return 1;
    }
    std::memcpy(path, out.c_str(), out.size() + 1);
    return 0;
}

void makeParentDirs(const char* path) {
    if (path == nullptr) return;
    char dir[KOX_MAXPATH];
    std::snprintf(dir, sizeof dir, "%s", path);
    char* slash = std::strrchr(dir, '/');
    if (slash == nullptr) return;
    *slash = '\0';
    makeDirChain(dir);
}

void writeGoScript(const char* goScript, const char* escapedDest, int verbose) {
    if (escapedDest == nullptr || escapedDest[0] == '\0') {
        writeEmptyGoScript(goScript, verbose);
        return;
    }
    announce(goScript, verbose);
    makeParentDirs(goScript);
    // A script that another user could have planted is never written, not
    // even in place (the refusal is reported).
    if (!kox_stateFileTrusted(goScript)) return;
    // The new script replaces the old one whole.  Only when no file can be
    // made beside it (a read-only directory holding a writable script) is it
    // written in place.
    ReplaceFile r;
    if (replaceBegin(&r, goScript, 1) != nullptr) {
        // Sourced at once and rewritten by every run: waiting for the disk
        // would only slow down every cd.
        r.durable = false;
        r.failed = !putScript(r.file, escapedDest);
        if (replaceCommit(&r) != 0) emptyQuietly(goScript);
        return;
    }
    FILE* f = kox_fopen(goScript, "w", 0);
    if (f == nullptr) return;
    const bool written = putScript(f, escapedDest);
    if (kox_fclose(f, goScript, "w") != 0 || !written) emptyQuietly(goScript);
}

void writeEmptyGoScript(const char* goScript, int verbose) {
    announce(goScript, verbose);
    makeParentDirs(goScript);
    // Written in place: the file is emptied by the open itself, so even a
    // failed write leaves nothing to be sourced.
    FILE* f = kox_fopen(goScript, "w", 0);
    if (f == nullptr) std::exit(1);  // reported by the open: the shell is left without a script
    kox_fprintf(f, "%s", "\n");
    kox_fclose(f, goScript, "w");
}
