// Aliases: lines "NAME DIRECTORY" in the alias file.  Leading spaces are
// ignored, the name ends at the first space, one or more spaces follow, and
// the directory is the rest of the line, spaces included.  Only the space
// separates (a tab belongs to the name or the directory).
#include "stack/stack.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "display/display.h"
#include "platform/platform.h"
#include "treefile/treefile.h"

namespace {

constexpr size_t kMaxNameChars = 255;

struct AliasLine {
    std::string_view name;
    std::string_view dir;
};

// Cuts name to its first kMaxNameChars characters, never inside a UTF-8
// sequence.
std::string_view cutName(std::string_view name) {
    size_t chars = 0;
    for (size_t i = 0; i < name.size(); i++) {
        const bool starts = (static_cast<unsigned char>(name[i]) & 0xC0) != 0x80;
        if (starts && chars++ == kMaxNameChars) return name.substr(0, i);
    }
    return name;
}

// Splits a line whose leading spaces are already gone.  False for a line
// without an alias: a name alone, or a name followed by spaces only.
bool splitAlias(std::string_view line, AliasLine* out) {
    const size_t space = line.find(' ');
    if (space == 0 || space == std::string_view::npos) return false;
    const size_t dir = line.find_first_not_of(' ', space);
    if (dir == std::string_view::npos) return false;
    out->name = cutName(line.substr(0, space));
    out->dir = line.substr(dir);
    return true;
}

// Byte for byte, as the search tells duplicates: /a/pod and /a/Pod are two
// directories.
bool holdsPath(const Nameset* list, std::string_view dir) {
    for (uint64_t i = 0; list != nullptr && i < list->size; i++)
        if (list->array[i] != nullptr && std::string_view(list->array[i]) == dir) return true;
    return false;
}

// The alias file for reading, or null: missing silently, UTF-16 reported.
FILE* openAliasFile(const char* aliasFile) {
    int kind = BOM_NONE;
    FILE* f = kox_fopen_bom(aliasFile, "r", 1, &kind);
    if (f != nullptr && (kind == BOM_UTF16LE || kind == BOM_UTF16BE)) {
        kox_fclose(f, aliasFile, "r");
        print_error(_("Alias file in UTF-16 format is not supported.\n"));
        return nullptr;
    }
    return f;
}

// Calls each(line) for every line of the file with its leading spaces
// skipped.  The line reader reports a read error and the loop ends there.
template <typename Each>
void forEachLine(FILE* f, const char* aliasFile, Each each) {
    char line[KOX_MAXPATH];
    uint32_t linenumber = 1;
    while (!feof(f) && !ferror(f)) {
        int c;
        do c = getc(f);
        while (c == ' ');
        if (c == EOF) {
            if (ferror(f)) reportReadError(aliasFile);
            break;
        }
        ungetc(c, f);
        kox_getline(line, KOX_MAXPATH, f, aliasFile, &linenumber);
        linenumber++;
        each(line);
    }
    kox_fclose(f, aliasFile, "r");
}

}  // namespace

void lookupAlias(const char* pattern, const char* aliasFile, Nameset* perfect, Nameset* wild,
                 int wild_match_only) {
    if (pattern == nullptr || aliasFile == nullptr) return;
    const std::string_view wanted = pattern[0] == '/' ? pattern + 1 : pattern;
    FILE* f = openAliasFile(aliasFile);
    if (f == nullptr) return;
    Nameset* target = wild_match_only ? wild : perfect;
    forEachLine(f, aliasFile, [&](const char* line) {
        AliasLine alias;
        if (!splitAlias(line, &alias) || alias.name != wanted) return;
        // A directory the search has found already is not offered twice.
        if (holdsPath(perfect, alias.dir) || holdsPath(target, alias.dir)) return;
        addToNamesetArray(textNew(std::string(alias.dir).c_str()), target);
    });
}

void listAliases(const char* aliasFile) {
    if (aliasFile == nullptr) return;
    FILE* f = openAliasFile(aliasFile);
    if (f == nullptr) return;
    Nameset* lines = namesetNew();
    forEachLine(f, aliasFile, [&](const char* line) {
        if (line[0] != '\0') addToNamesetArray(textNew(line), lines);
    });
    sortNameset(lines);
    for (uint64_t i = 0; i < lines->size; i++) {
        AliasLine alias;
        if (!splitAlias(lines->array[i], &alias)) continue;
        kox_printf("%.*s\t%.*s\n", static_cast<int>(alias.name.size()), alias.name.data(),
                   static_cast<int>(alias.dir.size()), alias.dir.data());
    }
    freeNameset(lines, 1);
}

int addAlias(const char* alias, const char* aliasFile) {
    // The file format cannot hold a name with a space or a line end, nor a
    // directory with a line end: such a line would read back as another alias.
    if (alias == nullptr || alias[0] == '\0' || strpbrk(alias, " \n\r") != nullptr) {
        print_error(_("An alias name must not be empty or contain spaces or line breaks.\n"));
        return 1;
    }
    char cwd[KOX_MAXPATH];
    if (getCwdNormalised(cwd, sizeof cwd) == nullptr) return 1;
    if (strpbrk(cwd, "\n\r") != nullptr) {
        print_error(_("A directory whose name contains a line break cannot be an alias.\n"));
        return 1;
    }
    // A line longer than the reader takes whole would read back with its
    // directory cut, naming another one.
    if (strlen(alias) + 1 + strlen(cwd) > static_cast<size_t>(KOX_MAXPATH - 2)) {
        print_error(_("path probably too long.\n"));
        return 1;
    }
    // Another run's append, or one cut back after a failure, must not come
    // between the look at the file and this line.
    const KoxFileLock lock(aliasFile);
    // Appending UTF-8 to a UTF-16 file would leave a file nothing can read.
    int kind = BOM_NONE;
    if (FILE* probe = kox_fopen_bom(aliasFile, "r", 1, &kind)) {
        kox_fclose(probe, aliasFile, "r");
        if (kind == BOM_UTF16LE || kind == BOM_UTF16BE) {
            print_error(_("Alias file in UTF-16 format is not supported.\n"));
            return 1;
        }
    }
    // The append ends an unterminated last line first, and a failure takes
    // it all back: half a line would read back as an alias for another
    // directory.
    long long before = -1;
    FILE* f = kox_fopen_append(aliasFile, 0, &kind, &before);
    if (f == nullptr) return 1;
    const bool failed = kox_fputline(f, kind, std::string(alias) + " " + cwd) != 0;
    if (kox_fclose_append(f, aliasFile, before, failed) != 0) return 1;
    print_info("%s", "");
    kox_printf(_("%s added to aliasfile %s\n"), cwd, aliasFile);
    return 0;
}
