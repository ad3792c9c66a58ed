// One run of kox: start-up, then the parser, then the pipeline that finds
// one destination and hands it to the shell.  Every run that gets past
// start-up and parsing writes the go-script exactly once (with a "cd" line
// or empty, unless -GN), so the shell never follows a stale destination; it
// ends with status 1 when anything it was asked to write failed.
#include "driver/driver.h"

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/display.h"
#include "driver/local.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "stack/stack.h"
#include "tree/tree.h"
#include "treefile/treefile.h"

namespace {

// Longest HOME or KOXHOME that leaves room for the state-file names.
constexpr size_t KOX_MAXHOME = 1008;

// dir + "/" + name; a root already ends in the separator.
void joinPath(char* dst, const char* dir, const char* name) {
    size_t n = strlen(dir);
    kox_strncpy(dst, dir, KOX_MAXPATH);
    if (n == 0 || dir[n - 1] != '/') kox_strncat(dst, "/", KOX_MAXPATH);
    kox_strncat(dst, name, KOX_MAXPATH);
}

bool isRegularFile(const char* name) {
    FILE* f = kox_fopen(name, "r", 1);
    if (f == nullptr) return false;
    kox_fclose(f, name, "r");
    return true;
}

bool isCLocaleName(const char* name) { return strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0; }

// The value the C library would take for LC_MESSAGES, or null when the
// environment names no locale at all.
const char* messagesLocaleFromEnvironment() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = getenv(var);
        if (v != nullptr && v[0] != '\0') return v;
    }
    return nullptr;
}

// Character handling and collation stay "C" (byte-wise, code-unit order);
// only the message language follows the user.  gettext ignores LANGUAGE
// under the "C" locale, and a user's locale that is not installed makes the
// category fall back to "C", so in those cases the messages run under the
// UTF-8 variant of "C", with LANGUAGE (or the named locale's language)
// choosing the catalogue.
void selectMessageLanguage() {
    setlocale(LC_ALL, "C");
    const char* named = messagesLocaleFromEnvironment();
    const char* language = getenv("LANGUAGE");
    bool haveLanguage = language != nullptr && language[0] != '\0';
    if (named != nullptr && isCLocaleName(named)) return;  // asked for C explicitly
    const char* got = setlocale(LC_MESSAGES, "");
    if (got != nullptr && !isCLocaleName(got)) return;
    if (got == nullptr && !haveLanguage && named != nullptr) {
        // Keep the language part ("de" of "de_DE.UTF-8") for gettext.
        char lang[64];
        snprintf(lang, sizeof lang, "%s", named);
        lang[strcspn(lang, ".@")] = '\0';
        if (lang[0] != '\0') {
            setenv("LANGUAGE", lang, 1);
            haveLanguage = true;
        }
    }
    if (haveLanguage && setlocale(LC_MESSAGES, "C.UTF-8") == nullptr) setlocale(LC_MESSAGES, "C.utf8");
}

// The catalogues the build installs, below the catalogue directory.
constexpr std::array<const char*, 1> catalogueProbes{KOX_CATALOGUE_PROBE};

bool holdsCatalogues(const char* dir) {
    for (const char* probe : catalogueProbes) {
        char path[KOX_MAXPATH];
        if (strlen(dir) + 1 + strlen(probe) > KOX_MAXPATH - 1) return false;
        joinPath(path, dir, probe);
        if (!kox_isregular(path)) return false;
    }
    return true;
}

void setUpCatalogue(Run* run) {
    selectMessageLanguage();
    char* dir = run->paths.localeDir;
    const char* v = getenv("KOXLOCALEDIR");
    if (v != nullptr && strlen(v) > KOX_MAXPATH - 1) {
        print_error(_("Value of environment variable %s is too long.\n"), "KOXLOCALEDIR");
        v = nullptr;
    }
    if (v != nullptr) {
        copyPath(dir, v);
        kox_fixpath(dir, KOX_MAXPATH);
        // The catalogue is opened at the first message, often after the
        // change into the destination: a relative directory would be looked
        // up from there, so it is pinned to where the run starts.
        char here[KOX_MAXPATH];
        if (dir[0] != '/' && getCwdNormalised(here, sizeof here) != nullptr) {
            if (strlen(here) + 1 + strlen(dir) > KOX_MAXPATH - 1) {
                print_error(_("Value of environment variable %s is too long.\n"), "KOXLOCALEDIR");
                copyPath(dir, KOX_LOCALEDIR);
            } else {
                char pinned[KOX_MAXPATH];
                joinPath(pinned, here, dir);
                kox_fixpath(pinned, KOX_MAXPATH);
                copyPath(dir, pinned);
            }
        }
    } else {
        copyPath(dir, KOX_LOCALEDIR);
        if (!holdsCatalogues(KOX_LOCALEDIR)) {
            // Installed under another prefix than the one configured (or
            // moved): the catalogues came along beside the executable.
            char found[KOX_MAXPATH];
            if (kox_installedDir(KOX_LOCALEDIR_FROM_BINDIR, catalogueProbes.data(), catalogueProbes.size(),
                                 found, sizeof found))
                copyPath(dir, found);
        }
    }
    bindtextdomain("kox", dir);
    // Texts reach the terminal as UTF-8 whatever the "C" character type says.
    bind_textdomain_codeset("kox", "UTF-8");
    textdomain("kox");
}

RunEnd takeHomeAndState(Run* run) {
    RunPaths* p = &run->paths;
    const char* home = getenv("HOME");
    if (home != nullptr && strlen(home) > KOX_MAXHOME) {
        print_error(_("Value of environment variable %s is too long.\n"), "HOME");
        return RunEnd::Failure;
    }
    copyPath(p->home, home != nullptr ? home : "/");

    const char* state = getenv("KOXHOME");
    if (state == nullptr) state = home;
    if (state == nullptr) {
        print_error(_("Environment variable HOME or KOXHOME is not set.\n"));
        return RunEnd::Failure;
    }
    if (strlen(state) > KOX_MAXHOME) {
        print_error(_("Value of environment variable %s is too long.\n"), "HOME or KOXHOME");
        return RunEnd::Failure;
    }
    copyPath(p->stateDir, state);
    kox_fixpath(p->stateDir, KOX_MAXPATH);
    // The stack file and the go-script are written after the change into
    // the destination: a relative state directory would be taken from there
    // (and the shell would source a stale script), so pin it to the start.
    if (p->stateDir[0] != '/') {
        char here[KOX_MAXPATH];
        if (getCwdNormalised(here, sizeof here) == nullptr) return RunEnd::Failure;  // reported
        char pinned[KOX_MAXPATH];
        joinPath(pinned, here, p->stateDir);
        kox_fixpath(pinned, KOX_MAXPATH);
        bool cut = strlen(here) + 1 + strlen(p->stateDir) > KOX_MAXPATH - 1;
        if (cut || strlen(pinned) > KOX_MAXHOME) {
            print_error(_("Value of environment variable %s is too long.\n"), "HOME or KOXHOME");
            return RunEnd::Failure;
        }
        copyPath(p->stateDir, pinned);
    }
    joinPath(p->treefile, p->stateDir, "treedata.kox");
    joinPath(p->extraTreefile, p->stateDir, "extra.kox");
    joinPath(p->goScript, p->stateDir, "kox.go");
    joinPath(p->banFile, p->stateDir, "ban.kox");
    joinPath(p->aliasFile, p->stateDir, "alias.kox");
    stackFileLocation(p->stateDir, p->stackFile);
    joinPath(p->refreshStamp, p->stateDir, "refresh.kox");
    return RunEnd::Continue;
}

void fillListsFromEnvironment(RunLists* l) {
    if (const char* v = getenv("KOXSCAN")) splitPathList(l->scanRoots, v);
    if (const char* v = getenv("KOXEXCLUDE")) splitPathList(l->excludes, v);
    if (const char* v = getenv("KOXBAN")) splitPathList(l->bans, v);
    if (const char* v = getenv("KOXFILTER")) splitFilterList(l->filters, v);
}

RunEnd takeUsersHome(RunPaths* p) {
    const char* v = getenv("KOXUSERSHOME");
    if (v == nullptr) {
        copyPath(p->usersHome, "/home");
        return RunEnd::Continue;
    }
    if (strlen(v) > KOX_MAXPATH - 1) {
        print_error(_("Value of environment variable %s is too long.\n"), "KOXUSERSHOME");
        return RunEnd::Failure;
    }
    copyPath(p->usersHome, v);
    kox_fixpath(p->usersHome, KOX_MAXPATH);
    return RunEnd::Continue;
}

// The state directory and its files, read and written by every run, are
// refused whole when another user could have planted any of them: a
// planted alias or stack file would send the shell anywhere, and a planted
// link would have the run write through it.  Each write checks again.
bool stateTrusted(const RunPaths* p) {
    if (!kox_stateDirTrusted(p->stateDir)) return false;
    for (const char* file :
         {p->treefile, p->extraTreefile, p->goScript, p->banFile, p->aliasFile, p->stackFile})
        if (!kox_stateFileTrusted(file)) return false;
    return true;
}

RunEnd startUp(Run* run) {
    setUpCatalogue(run);
    if (getenv("PDC_ORIGINAL_COLORS") == nullptr) setenv("PDC_ORIGINAL_COLORS", "1", 0);
    if (RunEnd e = takeHomeAndState(run); e != RunEnd::Continue) return e;
    kox_setStateOwner(run->paths.stateDir);
    makeParentDirs(run->paths.treefile);
    if (!stateTrusted(&run->paths)) return RunEnd::Failure;  // reported

    RunLists* l = &run->lists;
    for (Nameset** n : {&l->perfect, &l->wild, &l->extraTreefiles, &l->relativeTreefiles, &l->bans,
                        &l->excludes, &l->filters, &l->scanRoots})
        *n = namesetNew();
    run->stack = KoxStackNew(10);

    readTreefile(run->paths.banFile, l->bans, 1);
    fillListsFromEnvironment(l);
    return takeUsersHome(&run->paths);
}

void printListsVerbose(const RunLists* l) {
    // Each list's own call, so that the compiler checks every format.
    auto each = [](const Nameset* list, auto print) {
        for (uint64_t i = 0; i < getSizeOfNamesetArray(list); i++) print(elementAtNamesetArray(i, list));
    };
    each(l->scanRoots, [](const char* e) { print_info(_("KOXSCAN directory {%s}\n"), e); });
    each(l->bans, [](const char* e) { print_info(_("banning {%s}\n"), e); });
    each(l->excludes, [](const char* e) { print_info(_("excluding {%s}\n"), e); });
    each(l->filters, [](const char* e) { print_info(_("filtering {%s}\n"), e); });
}

void freeRun(Run* run) {
    RunLists* l = &run->lists;
    for (Nameset* n : {l->perfect, l->wild, l->extraTreefiles, l->relativeTreefiles, l->bans, l->excludes,
                       l->filters, l->scanRoots})
        freeNameset(n, 1);
    *l = RunLists{};
    freeKoxStack(run->stack, 1);
    run->stack = nullptr;
    free(run->settings.stack_dir);
    run->settings.stack_dir = nullptr;
}

void announce(const RunSettings* s, const char* dir) {
    if (!s->quiet && !s->just_go) kox_printf(_("-> %s\n"), dir);
}

// Escapes the destination and writes the go-script; the run is over.
RunEnd handOver(Run* run, char* dest) {
    const RunSettings* s = &run->settings;
    escapePathForShell(dest);
    if (s->just_go && dest[0] != '\0') kox_printf("%s\n", dest);
    if (s->use_GoScript) writeGoScript(run->paths.goScript, dest, s->verbose);
    return RunEnd::Done;
}

// After the change of directory: the system's own form of the destination
// is what the stack records and the shell receives.
RunEnd afterChange(Run* run, char* dest, bool announceDest) {
    char cwd[KOX_MAXPATH];
    if (kox_getcwd(cwd, KOX_MAXPATH) != nullptr) {
        if (announceDest) announce(&run->settings, dest);
        kox_fixpath(cwd, KOX_MAXPATH);
        if (strchr(cwd, '/') != nullptr) {
            copyPath(dest, cwd);
            // Recorded on the stack as the file holds it now: another run's
            // record made since this one started stays.
            stack_update(run->stack, run->paths.stackFile, [dest](KoxStack* stack) {
                stack_record(stack, dest);
                return true;
            });
        }
    }
    return handOver(run, dest);
}

// True when the directory `dest`, which could not be entered, is gone for
// good, so that it and its subtree may leave the treefile.  The directory
// that held it must be there and hold something besides mount points: an
// unmounted disk or share leaves an empty mount point (and further down no
// parent at all), and its lines are right again at the next mount.  A name
// that still holds a directory (one the user may not enter) or a link (its
// target may lie on such a disk) is a true entry too.
bool goneForGood(const char* dest) {
    const char* slash = strrchr(dest, '/');
    if (slash == nullptr || slash[1] == '\0') return false;
    char parent[KOX_MAXPATH];
    copyPath(parent, dest);
    parent[slash == dest ? 1 : slash - dest] = '\0';
    const KoxDirHandle holder = kox_dirOpen(parent, KoxLastLink::Follow);
    if (!holder.valid()) return false;
    KoxDirItem item;
    if (kox_dirEntry(holder, slash + 1, &item)) {
        if (item.type != KoxEntryType::Other) return false;
    } else if (errno != ENOENT) {
        return false;
    }
    std::vector<KoxDirItem> items;
    if (!kox_dirList(holder, &items)) return false;
    for (const KoxDirItem& i : items)
        if (i.type != KoxEntryType::Directory || i.id.dev == holder.id().dev) return true;
    return false;
}

// A destination found by search, choice, the tree or the home fall-back.
RunEnd searchRoad(Run* run, const char* found) {
    RunSettings* s = &run->settings;
    char dest[KOX_MAXPATH];
    copyPath(dest, found);
    if (stdoutPathsOnly(s->stdout_mode)) {
        kox_printf("%s\n", dest);
        return RunEnd::Nowhere;
    }
    char driveText[3] = {};
    changeDrive(dest, &s->has_drive, driveText);
    if (kox_chdir(dest, 0) != 0) {
        print_info("%s", "");
        kox_printf(_("Cannot change to %s\n"), dest);
        if (s->use_GoScript) writeEmptyGoScript(run->paths.goScript, s->verbose);
        if (!s->keep_paths && goneForGood(dest)) {
            const long removed = removeDirFromFile(run->paths.treefile, dest);
            if (removed >= 0) {
                print_info("%s", "");
                kox_printf(_("%s is gone; lines removed from %s: %lu\n"), dest, run->paths.treefile,
                           static_cast<unsigned long>(removed));
            }
        }
        return RunEnd::Done;
    }
    return afterChange(run, dest, true);
}

// -c with a pattern that names an existing directory.
RunEnd directRoad(Run* run) {
    RunSettings* s = &run->settings;
    char dest[KOX_MAXPATH];
    copyPath(dest, s->pattern);
    announce(s, dest);
    char driveText[3] = {};
    changeDrive(dest, &s->has_drive, driveText);
    kox_chdir(dest, 0);  // reported there; the road goes on
    return afterChange(run, dest, false);
}

// A stack command chose the destination: the shell goes there, the stack
// keeps its entries and only its current slot has moved.
RunEnd stackRoad(Run* run, const char* dir) {
    RunSettings* s = &run->settings;
    char dest[KOX_MAXPATH];
    copyPath(dest, dir);
    announce(s, dest);
    char driveText[3] = {};
    changeDrive(dest, &s->has_drive, driveText);
    escapePathForShell(dest);
    if (s->just_go && dest[0] != '\0') kox_printf("%s\n", dest);
    // The stack command has written the stack already.
    if (s->use_GoScript) writeGoScript(run->paths.goScript, dest, s->verbose);
    return RunEnd::Done;
}

// The browser's choice of one of several matches; `list` stays whole for
// the plain fall-back because the tree consumes the texts it is built from.
RunEnd chooseInTree(Run* run, Nameset* list, int perfect) {
    RunSettings* s = &run->settings;
    Dirnode* root = createTreeRoot();
    if (root == nullptr) return RunEnd::Nowhere;
    Nameset* consumed = copyNameset(list, 1);
    buildTreeFromNameset(consumed, root);
    RunEnd end = RunEnd::Nowhere;
    if (s->graphics_mode & TREE_DUMP) {
        layoutTree(root, s->graphics_mode);  // the browser works out its own
        dumpTree(root, s->graphics_mode);
    } else {
        text chosen = browseTree(root, &s->has_drive, s->ignore_case, s->graphics_mode, s->ignore_diacritics);
        if (chosen != nullptr) {
            end = searchRoad(run, chosen);
            free(chosen);
        } else if (treeBrowserFellBack()) {
            end = RunEnd::Continue;
        }
    }
    freeDirnode(root, 1);
    freeNameset(consumed, 1);
    if (end != RunEnd::Continue) return end;
    int index = chooseStdout(list, nullptr, perfect, s->stdout_mode);
    if (index < 1 || static_cast<uint64_t>(index) > getSizeOfNamesetArray(list)) return RunEnd::Nowhere;
    return searchRoad(run, elementAtNamesetArray(static_cast<uint64_t>(index - 1), list));
}

RunEnd chooseFrom(Run* run, Nameset* list, int perfect) {
    const RunSettings* s = &run->settings;
    if (s->graphics_mode & TREE_BROWSE) return chooseInTree(run, list, perfect);
    int index =
        s->just_go ? nextAfterCurrentDir(list) : chooseMatch(list, perfect, s->use_numbers, s->stdout_mode);
    if (index < 1 || static_cast<uint64_t>(index) > getSizeOfNamesetArray(list)) return RunEnd::Nowhere;
    return searchRoad(run, elementAtNamesetArray(static_cast<uint64_t>(index - 1), list));
}

RunEnd matchDecision(Run* run) {
    const RunSettings* s = &run->settings;
    Nameset* perfect = run->lists.perfect;
    Nameset* wild = run->lists.wild;
    uint64_t p = getSizeOfNamesetArray(perfect);
    uint64_t w = getSizeOfNamesetArray(wild);
    if (p == 0 && w == 0 && !s->direct_cd && s->pattern[0] != '\0' && kox_isdir(s->pattern, 1)) {
        addToNamesetArray(textNew(s->pattern), perfect);
        p = 1;
    }
    if (p == 1) return searchRoad(run, elementAtNamesetArray(0, perfect));
    if (p > 1) return chooseFrom(run, perfect, 1);
    if (w == 1) return searchRoad(run, elementAtNamesetArray(0, wild));
    if (w > 1) return chooseFrom(run, wild, 0);
    if (!stdoutPathsOnly(s->stdout_mode)) {
        print_info("%s", "");
        kox_printf(_("No directory found matching %s\n"), s->pattern);
        print_info("%s", _("Perhaps you need to rescan the disk or path is banned.\n"));
    }
    return RunEnd::Nowhere;
}

// The lines of a relative treefile are relative to its directory; they
// join the tree with that directory in front, as the search shows them, so
// that every node names a real path.
// The paths of a relative treefile, joined to its directory and
// normalised; null when it cannot be read.
Nameset* relativeTreefilePaths(const char* file) {
    Nameset* lines = namesetNew();
    Nameset* paths = nullptr;
    if (readTreefile(file, lines, 0) >= 0) {
        char prefix[KOX_MAXPATH];
        copyPath(prefix, file);
        char* slash = strrchr(prefix, '/');
        if (slash != nullptr)
            slash[1] = '\0';
        else
            prefix[0] = '\0';
        paths = namesetNew();
        char path[KOX_MAXPATH];
        for (uint64_t i = 0; i < getSizeOfNamesetArray(lines); i++) {
            copyPath(path, prefix);
            kox_strncat(path, elementAtNamesetArray(i, lines), KOX_MAXPATH);
            kox_fixpath(path, KOX_MAXPATH);
            addToNamesetArray(textNew(path), paths);
        }
    }
    freeNameset(lines, 1);
    return paths;
}

// -g and -gd with no pattern: the whole database's tree in the compact
// form, which the dump and the browser take as they take the Dirnode tree,
// with a fraction of its memory.
CompactTree* wholeCompactTree(const Run* run) {
    const RunSettings* s = &run->settings;
    const RunLists* l = &run->lists;
    CompactTree* tree = compactTreeNew();
    if (s->use_main_treefile) compactTreeAddFile(tree, run->paths.treefile, 0);
    compactTreeAddFile(tree, run->paths.extraTreefile, 1);
    for (uint64_t i = 0; i < getSizeOfNamesetArray(l->extraTreefiles); i++)
        compactTreeAddFile(tree, elementAtNamesetArray(i, l->extraTreefiles), 0);
    for (uint64_t i = 0; i < getSizeOfNamesetArray(l->relativeTreefiles); i++) {
        Nameset* paths = relativeTreefilePaths(elementAtNamesetArray(i, l->relativeTreefiles));
        if (paths == nullptr) continue;
        compactTreeAddNameset(tree, paths);
        freeNameset(paths, 1);
    }
    return tree;
}

// No pattern with -g / -gd: the whole database as one tree.
RunEnd wholeTree(Run* run) {
    const RunSettings* s = &run->settings;
    CompactTree* tree = wholeCompactTree(run);
    if (s->graphics_mode & TREE_DUMP) {
        compactTreeDump(tree, s->graphics_mode);
        compactTreeFree(tree);
        return RunEnd::Nowhere;
    }
    Dirnode* root = compactTreeRoot(tree);
    text chosen =
        browseTree(root, &run->settings.has_drive, s->ignore_case, s->graphics_mode, s->ignore_diacritics);
    // Without a terminal the tree is shown the way -gd shows it.
    if (chosen == nullptr && treeBrowserFellBack()) {
        layoutTree(root, s->graphics_mode);
        dumpTree(root, s->graphics_mode);
    }
    compactTreeFree(tree);
    if (chosen == nullptr) return RunEnd::Nowhere;
    addToNamesetArray(textNew(chosen), run->lists.perfect);
    free(chosen);
    return matchDecision(run);
}

// The search of one treefile as the run's settings ask it.
SearchRequest searchRequest(const Run* run, const char* treefile, bool relative) {
    const RunSettings* s = &run->settings;
    SearchRequest request;
    request.pattern = s->pattern;
    request.treefile = treefile;
    request.bans = run->lists.bans;
    request.filters = run->lists.filters;
    request.ignore_case = s->ignore_case;
    request.relative = relative;
    request.wild_match_only = s->wild_match_only;
    request.ignore_diacritics = s->ignore_diacritics;
    return request;
}

void searchAll(Run* run) {
    const RunSettings* s = &run->settings;
    RunLists* l = &run->lists;
    auto search = [&](const char* treefile, bool relative) {
        searchTreefile(searchRequest(run, treefile, relative), l->perfect, l->wild);
    };
    if (isRegularFile(run->paths.extraTreefile)) search(run->paths.extraTreefile, false);
    for (uint64_t i = 0; i < getSizeOfNamesetArray(l->extraTreefiles); i++)
        search(elementAtNamesetArray(i, l->extraTreefiles), false);
    for (uint64_t i = 0; i < getSizeOfNamesetArray(l->relativeTreefiles); i++)
        search(elementAtNamesetArray(i, l->relativeTreefiles), true);
    lookupAlias(s->pattern, run->paths.aliasFile, l->perfect, l->wild, s->wild_match_only);
}

// A jump that found nothing may be to a directory made since the last scan:
// when the cache makes a rescan cheap, rescan the main treefile's roots
// (quietly, as the background refresh does) so that the search can be made
// again.  Not for listings on stdout (completion asks for one at every TAB),
// nor with KOXREFRESH=0 or a value that the refresh itself refuses.
bool refreshOnNoMatch(Run* run) {
    const RunSettings* s = &run->settings;
    if (!s->use_main_treefile || stdoutPathsOnly(s->stdout_mode)) return false;
    if (getSizeOfNamesetArray(run->lists.perfect) != 0 || getSizeOfNamesetArray(run->lists.wild) != 0)
        return false;
    long long age = 0;
    if (!parseRefreshAge(getenv("KOXREFRESH"), &age) || age == 0) return false;
    if (!scanCacheUsable(run->paths.treefile)) return false;
    const int quiet = run->settings.quiet;
    run->settings.quiet = 1;
    scanMainTreefile(run);
    run->settings.quiet = quiet;
    return true;
}

RunEnd pipeline(Run* run) {
    RunSettings* s = &run->settings;
    bool havePattern = s->pattern[0] != '\0';
    if (!havePattern && !(s->graphics_mode & TREE_BROWSE))
        addToNamesetArray(textNew(run->paths.home), run->lists.perfect);
    if (s->stack_chosen) return stackRoad(run, s->stack_dir);
    if (s->direct_cd && havePattern && kox_isdir(s->pattern, 1)) {
        if (stdoutPathsOnly(s->stdout_mode)) {
            kox_printf("%s\n", s->pattern);
            return RunEnd::Nowhere;
        }
        return directRoad(run);
    }
    char driveText[3] = {};
    changeDrive(s->pattern, &s->has_drive, driveText);
    bool scannedNow = false;
    if (s->use_main_treefile) {
        if (!isRegularFile(run->paths.treefile)) {
            scanMainTreefile(run);
            scannedNow = true;
        }
        if (havePattern)
            searchTreefile(searchRequest(run, run->paths.treefile, false), run->lists.perfect,
                           run->lists.wild);
    }
    if (havePattern) {
        searchAll(run);
        if (!scannedNow && refreshOnNoMatch(run))
            searchTreefile(searchRequest(run, run->paths.treefile, false), run->lists.perfect,
                           run->lists.wild);
        return matchDecision(run);
    }
    if (s->action_done) return RunEnd::Nowhere;
    if (s->graphics_mode & TREE_BROWSE) return wholeTree(run);
    return matchDecision(run);
}

}  // namespace

int nextAfterCurrentDir(Nameset* list) {
    sortNameset(list);
    char cwd[KOX_MAXPATH];
    if (getCwdNormalised(cwd, KOX_MAXPATH) == nullptr) return 1;
    uint64_t n = getSizeOfNamesetArray(list);
    for (uint64_t i = 0; i < n; i++) {
        if (strcmp(elementAtNamesetArray(i, list), cwd) == 0) return i + 1 < n ? static_cast<int>(i) + 2 : 1;
    }
    return 1;
}

int koxMain(int argc, char** argv) {
    Run run;
    RunEnd end = startUp(&run);
    if (end == RunEnd::Continue && argc >= 2) {
        end = parseCommandLine(argc, argv, &run);
        if (end == RunEnd::Continue && run.settings.verbose) printListsVerbose(&run.lists);
    }
    if (end == RunEnd::Continue) end = pipeline(&run);
    if (end == RunEnd::Nowhere && run.settings.use_GoScript)
        writeEmptyGoScript(run.paths.goScript, run.settings.verbose);
    freeRun(&run);
    // A write, removal or state file that failed has been reported; the rest
    // of the run went on, but the caller must be able to tell.
    return end == RunEnd::Failure || kox_failureNoted() ? 1 : 0;
}
