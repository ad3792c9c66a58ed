// The command-line parser: one pass over the elements in order.  Settings
// change as their element is reached and actions (scans, additions, stack
// moves, help texts) run at once, so "-x DIR -s" excludes DIR from the scan
// while "-s -x DIR" does not.
//
// On Linux the elements arrive as UTF-8 bytes; the wide and the narrow form
// of an element are the same text, so one vector serves both.
#include "driver/driver.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "display/display.h"
#include "driver/local.h"
#include "platform/platform.h"
#include "stack/stack.h"
#include "tree/tree.h"
#include "treefile/treefile.h"

namespace {

// False after "path probably too long." when a path of `length` bytes would
// not fit a path buffer: a cut path names another directory.
bool pathFits(size_t length) {
    if (length <= KOX_MAXPATH - 1) return true;
    print_error(_("path probably too long.\n"));
    return false;
}

constexpr std::string_view kRelativeName = "/rtdata.kox";

void loadStack(Run* run) {
    if (run->settings.stack_loaded) return;
    stack_read(run->stack, run->paths.stackFile);
    run->settings.stack_loaded = 1;
}

// A stack command selected `dir` (an owned copy): it becomes the
// destination of the run.
void chooseStackDir(Run* run, text dir) {
    free(run->settings.stack_dir);
    run->settings.stack_dir = dir;
    run->settings.stack_chosen = 1;
}

// "-", "-N", "+", "+N": the move starts from the stack as the file holds it
// now, so that moves of runs at the same moment add up.
void stackMove(Run* run, const char* element) {
    const int n = stackMoveCount(element);
    const bool back = element[0] == '-';
    text chosen = nullptr;
    stack_update(run->stack, run->paths.stackFile, [&](KoxStack* stack) {
        const char* dir = back ? stack_push(stack, n) : stack_pop(stack, n);
        if (dir == nullptr) return false;
        chosen = textNew(dir);
        return true;
    });
    run->settings.stack_loaded = 1;
    if (chosen != nullptr) chooseStackDir(run, chosen);
}

// "=": show the stack and let the user choose.
RunEnd showStack(Run* run) {
    loadStack(run);
    int slot = stack_show(run->stack, run->settings.use_numbers, run->settings.stdout_mode);
    if (slot < 0) return RunEnd::Nowhere;
    const char* dir = elementAtKoxStackDir(static_cast<uint64_t>(slot), run->stack);
    if (dir == nullptr) return RunEnd::Nowhere;
    text chosen = textNew(dir);
    // Other runs may have changed the file while the user chose: the entry
    // becomes current where the file holds it now, if it still does.
    stack_update(run->stack, run->paths.stackFile, [&](KoxStack* stack) {
        const uint64_t size = getSizeOfKoxStackDir(stack);
        uint64_t at = static_cast<uint64_t>(slot);
        if (at >= size || strcmp(elementAtKoxStackDir(at, stack), chosen) != 0) {
            at = 0;
            while (at < size && strcmp(elementAtKoxStackDir(at, stack), chosen) != 0) at++;
            if (at == size) return false;
        }
        setCurrentOfKoxStack(static_cast<int32_t>(at), stack);
        return true;
    });
    chooseStackDir(run, chosen);
    return RunEnd::Continue;
}

// Scan one root into `treefile`: a bare server name scans its shares.
void scanRoot(const char* root, char* treefile, int serverBase, int append, const Nameset* excludes) {
    // Held from the first directory to the rename of the new treefile: an
    // addition meanwhile waits and then follows the new file, instead of
    // going into the old one that the rename throws away.
    const KoxFileLock lock(treefile);
    char buf[KOX_MAXPATH];
    copyPath(buf, root);
    if (isServerName(buf))
        scanServer(buf, treefile, serverBase, excludes);
    else
        scanDisk(buf, treefile, 0, append, excludes);
}

}  // namespace

void scanMainTreefile(Run* run) {
    // One lock for all the roots: the first one's new file and the others'
    // appends to it are one scan.
    const KoxFileLock lock(run->paths.treefile);
    const Nameset* roots = run->lists.scanRoots;
    uint64_t n = getSizeOfNamesetArray(roots);
    if (n == 0) {
        char home[KOX_MAXPATH];
        copyPath(home, run->paths.home);
        scanDisk(home, run->paths.treefile, 0, 0, run->lists.excludes);
        return;
    }
    for (uint64_t i = 0; i < n; i++)
        scanRoot(elementAtNamesetArray(i, roots), run->paths.treefile, static_cast<int>(i), i > 0,
                 run->lists.excludes);
}

namespace {

void printEnvLine(const char* name, const char* missing) {
    const char* value = getenv(name);
    if (value != nullptr)
        print_info("%s=\"%s\"\n", name, value);
    else
        print_info("%s", missing);
}

void setVerbose(RunSettings* s) {
    s->verbose = 1;
    setScanVerbose(1);
}

// What "-v" prints besides setting verbose.
void sayEnvironment(const RunSettings*) {
    printEnvLine("HOME", _("HOME is not defined\n"));
    printEnvLine("KOXHOME", _("KOXHOME is not defined\n"));
    if (getenv("KOXSCAN") == nullptr) print_info("%s", _("KOXSCAN is not defined\n"));
}

// What "-GN" prints: only when -v came before it.
void sayNoGoScript(const RunSettings* s) {
    if (s->verbose) print_info("use_GoScript = 0\n");  // a debugging line, never translated
}

// An option that only changes settings.  A short form names the element's
// first two characters, or three when the third one counts ("-GN"): the
// rest of the element is ignored.  The long form, when there is one, sets
// the same without the short form's message.
struct Setting {
    std::string_view shortForms[2];
    std::string_view longName;
    void (*set)(RunSettings*);
    void (*say)(const RunSettings*) = nullptr;  // the short form's message, before the change
};

// clang-format off
constexpr Setting settings[] = {
    {{"-v"}, "verbose", setVerbose, sayEnvironment},
    {{"-c", "-C"}, "direct-cd", [](RunSettings* s) { s->direct_cd = 1; }},
    {{"-GN"}, "no-go-script", [](RunSettings* s) { s->use_GoScript = 0; }, sayNoGoScript},
    {{"-i"}, "ignore-case", [](RunSettings* s) { s->ignore_case = 1; }},
    {{"+i"}, "no-ignore-case", [](RunSettings* s) { s->ignore_case = 0; }},
    {{"-I"}, "ignore-diacritics", [](RunSettings* s) { s->ignore_diacritics = 1; }},
    {{"+I"}, "no-ignore-diacritics", [](RunSettings* s) { s->ignore_diacritics = 0; }},
    {{"-j"}, "just-go", [](RunSettings* s) { s->just_go = 1; }},
    {{"-k"}, "keep-paths", [](RunSettings* s) { s->keep_paths = 1; }},
    {{"-K"}, "color", [](RunSettings* s) { s->graphics_mode |= TREE_COLOURS; }},
    {{"-N"}, "numbers", [](RunSettings* s) { s->use_numbers = 1; }},
    {{"-od"}, "", [](RunSettings* s) { s->stdout_mode = STDOUT_LIST | STDOUT_PATHS; }},
    {{"-o"}, "", [](RunSettings* s) { s->stdout_mode |= STDOUT_LIST; }},
    {{}, "to-stdout", [](RunSettings* s) { s->stdout_mode |= STDOUT_PATHS; }},
    {{"-q"}, "quiet", [](RunSettings* s) { s->quiet = 1; }},
    {{"-gd"}, "", [](RunSettings* s) { s->graphics_mode |= TREE_BROWSE | TREE_DUMP; }},
    {{"-g"}, "", [](RunSettings* s) { s->graphics_mode |= TREE_BROWSE; }},
    // "-T" with any third character not named before it is the ASCII tree.
    {{"-Ta"}, "alt-tree-nav", [](RunSettings* s) { s->graphics_mode |= TREE_ALTNAV; }},
    {{"-TC"}, "center-tree", [](RunSettings* s) { s->graphics_mode |= TREE_CENTRED; }},
    {{"-Tc"}, "compact-tree", [](RunSettings* s) { s->graphics_mode |= TREE_COMPACT; }},
    {{"-Td"}, "cjk-width", [](RunSettings* s) { s->graphics_mode |= TREE_CJK; }},
    {{"-T"}, "ascii-tree", [](RunSettings* s) { s->graphics_mode |= TREE_ASCII; }},
    {{"-w"}, "wild-match-only", [](RunSettings* s) { s->wild_match_only = 1; }},
    {{"-y"}, "assume-yes", [](RunSettings* s) { s->assume_yes = 1; }},
};
// clang-format on

// The setting whose short form the element `e` ("-x..." or "+x...") is,
// or null.
const Setting* shortSetting(std::string_view e) {
    for (const Setting& o : settings)
        for (std::string_view form : o.shortForms)
            if (!form.empty() && e.starts_with(form)) return &o;
    return nullptr;
}

RunEnd longOption(std::string_view name, Run* run) {
    if (name == "version") {
        printVersion(run->paths.localeDir);
        return RunEnd::Nowhere;
    }
    if (name == "refresh") return refreshInBackground(run);
    if (name == "license") {
        printLicense();
        return RunEnd::Nowhere;
    }
    for (const Setting& o : settings) {
        if (!o.longName.empty() && o.longName == name) {
            o.set(&run->settings);
            return RunEnd::Continue;
        }
    }
    printUsage();  // --help, "--" alone and every unknown name
    return RunEnd::Nowhere;
}

// An element beginning with "-".  Only the characters the option names are
// looked at; the rest of the element is ignored.
RunEnd minusOption(const char* e, Run* run) {
    RunSettings* s = &run->settings;
    RunPaths* p = &run->paths;
    if (e[1] == '\0' || isdigit(static_cast<unsigned char>(e[1]))) {
        stackMove(run, e);
        return RunEnd::Continue;
    }
    if (e[1] == '-') return longOption(e + 2, run);
    if (const Setting* o = shortSetting(e)) {
        if (o->say != nullptr) o->say(s);
        o->set(s);
        return RunEnd::Continue;
    }
    char third = e[2];
    switch (e[1]) {
        case 'a':
            addCurrentDirToFile(p->treefile, third == 'a');
            s->action_done = 1;
            break;
        case 'b':
        case 'B':
            addCurrentDirToFile(p->banFile, 0);
            s->action_done = 1;
            break;
        case 'e':
            addCurrentDirToFile(p->extraTreefile, third == 'e');
            s->action_done = 1;
            break;
        case 'A':
        case 'E':
        case 'm':
        case 'M':
        case 'r':
        case 'S':
            s->action_done = 1;  // the action runs with the operand
            break;
        case 'l':
            if (third == 's') {
                print_info("%s", "");
                kox_printf(_("aliasfile: %s\n"), p->aliasFile);
                listAliases(p->aliasFile);
                return RunEnd::Nowhere;
            }
            break;
        case 'd':  // the drive of the state files: nothing to set on Linux
        case 'f':
        case 'G':
        case 'n':
        case 'u':
        case 'x':
        case 'z':
            break;  // they act through their operand
        case 'L':
            printLicense();
            return RunEnd::Nowhere;
        case 's':
            scanMainTreefile(run);
            s->action_done = 1;
            break;
        case 'V':
            printVersion(p->localeDir);
            return RunEnd::Nowhere;
        default:  // -h, -t and every letter not named above
            printUsage();
            return RunEnd::Nowhere;
    }
    return RunEnd::Continue;
}

RunEnd plusOption(const char* e, Run* run) {
    RunSettings* s = &run->settings;
    if (e[1] == '\0' || isdigit(static_cast<unsigned char>(e[1]))) {
        stackMove(run, e);
        return RunEnd::Continue;
    }
    if (const Setting* o = shortSetting(e)) o->set(s);
    if (e[1] == 'S') s->action_done = 1;
    return RunEnd::Continue;
}

// "-n" / "+n": the relative treefile of a directory (or the file named).
bool addRelativeTreefile(const char* operand, Run* run) {
    char buf[KOX_MAXPATH];
    copyPath(buf, operand);
    kox_fixpath(buf, KOX_MAXPATH);
    char driveText[3] = {};
    changeDrive(buf, &run->settings.has_drive, driveText);
    if (kox_isdir(buf, 1)) {
        if (!pathFits(strlen(buf) + kRelativeName.size())) return false;
        kox_strncat(buf, kRelativeName.data(), KOX_MAXPATH);
        kox_fixpath(buf, KOX_MAXPATH);
    }
    addToNamesetArray(textNew(buf), run->lists.relativeTreefiles);
    return true;
}

bool isRegularFile(const char* name) {
    FILE* f = kox_fopen(name, "r", 1);
    if (f == nullptr) return false;
    kox_fclose(f, name, "r");
    return true;
}

// "-u" / "+u": USER's treefile, in the user's home or its .kox directory.
RunEnd addUserTreefile(const char* user, Run* run) {
    const char* base = strcmp(user, "root") == 0 ? "/" : run->paths.usersHome;
    size_t length = strlen(base) + strlen(user);
    // The root directory as base gives /root/..., not the network form //root.
    if (strcmp(base, "/") == 0) base = "";
    char first[KOX_MAXPATH];
    char second[KOX_MAXPATH];
    if (length + 14 > KOX_MAXPATH) {
        print_error(_("Value of environment variable %s is too long.\n"), "KOXUSERSHOME");
        return RunEnd::Failure;
    }
    // A candidate that does not fit its buffer names no file: it is never
    // opened cut short, and the search goes on as if it were missing.
    bool firstFits = snprintf(first, sizeof first, "%s/%s/treedata.kox", base, user) < KOX_MAXPATH;
    if (firstFits && isRegularFile(first)) {
        addToNamesetArray(textNew(first), run->lists.extraTreefiles);
        return RunEnd::Continue;
    }
    if (length + 19 > KOX_MAXPATH) {
        print_error(_("Value of environment variable %s is too long.\n"), "KOXUSERSHOME");
        return RunEnd::Failure;
    }
    bool secondFits = snprintf(second, sizeof second, "%s/%s/.kox/treedata.kox", base, user) < KOX_MAXPATH;
    if (secondFits && isRegularFile(second)) {
        addToNamesetArray(textNew(second), run->lists.extraTreefiles);
        return RunEnd::Continue;
    }
    print_error(_("Unable to read file %s or %s\n"), first, second);
    return RunEnd::Continue;
}

// "-G DIR": the go-script goes to DIR/kox.go.  False after "path probably
// too long." when that path would not fit.
bool setGoScriptPlace(const char* dir, RunPaths* p) {
    char buf[KOX_MAXPATH];
    copyPath(buf, dir);
    kox_fixpath(buf, KOX_MAXPATH);
    // The script is written once the run has changed into the destination;
    // a relative place would be taken from there instead of from where the
    // shell that sources it stands.
    char here[KOX_MAXPATH];
    if (buf[0] != '/' && getCwdNormalised(here, sizeof here)) {
        if (!pathFits(strlen(here) + 1 + strlen(buf))) return false;
        if (strcmp(here, "/") != 0) kox_strncat(here, "/", sizeof here);
        kox_strncat(here, buf, sizeof here);
        kox_strncpy(buf, here, sizeof buf);
        kox_fixpath(buf, KOX_MAXPATH);
    }
    // A root ("/") already ends in the separator.
    const char* sep = buf[0] != '\0' && buf[strlen(buf) - 1] == '/' ? "" : "/";
    if (!pathFits(strlen(buf) + strlen(sep) + strlen("kox.go"))) return false;
    kox_strncpy(p->goScript, buf, KOX_MAXPATH);
    kox_strncat(p->goScript, sep, KOX_MAXPATH);
    kox_strncat(p->goScript, "kox.go", KOX_MAXPATH);
    return true;
}

// An element that is not an option: its meaning comes from the element
// before it.
RunEnd operand(const char* e, const char* before, Run* run) {
    RunSettings* s = &run->settings;
    RunPaths* p = &run->paths;
    RunLists* l = &run->lists;
    std::string_view prev = before;
    // Every operand lands in a path buffer (or is compared with paths).
    if (!pathFits(strlen(e))) return RunEnd::Failure;
    if (prev == "-l") {
        // A refused name or a failed append is a failed run.
        if (addAlias(e, p->aliasFile) != 0) kox_noteFailure();
        return RunEnd::Nowhere;
    }
    if (prev == "-f" || prev == "+f") {
        addToNamesetArray(textNew(e), l->extraTreefiles);
        if (prev[0] == '-') s->use_main_treefile = 0;
        return RunEnd::Continue;
    }
    if (prev.starts_with("-x")) {
        char buf[KOX_MAXPATH];
        copyPath(buf, e);
        kox_fixpath(buf, KOX_MAXPATH);
        if (prev.size() > 2 && prev[2] == 'f')
            readTreefile(buf, l->excludes, 0);
        else
            addToNamesetArray(textNew(buf), l->excludes);
        return RunEnd::Continue;
    }
    if (prev == "-n" || prev == "+n") {
        if (prev[0] == '-') s->use_main_treefile = 0;
        return addRelativeTreefile(e, run) ? RunEnd::Continue : RunEnd::Failure;
    }
    if (prev == "-u" || prev == "+u") {
        if (prev[0] == '-') s->use_main_treefile = 0;
        return addUserTreefile(e, run);
    }
    if (prev == "-d") return RunEnd::Continue;  // no drives on Linux
    if (prev == "-S") {
        scanRoot(e, p->treefile, 0, 0, l->excludes);
        return RunEnd::Continue;
    }
    if (prev == "+S") {
        // The relative treefile has a buffer of its own: later elements and
        // the search keep the main treefile, since treating relative lines
        // as absolute paths would go nowhere and a failed change would then
        // take them out of the relative treefile.
        if (!pathFits(strlen(e) + kRelativeName.size())) return RunEnd::Failure;
        char relativeTreefile[KOX_MAXPATH];
        kox_strncpy(relativeTreefile, e, KOX_MAXPATH);
        kox_strncat(relativeTreefile, kRelativeName.data(), KOX_MAXPATH);
        char root[KOX_MAXPATH];
        copyPath(root, e);
        scanDisk(root, relativeTreefile, 1, 0, l->excludes);
        return RunEnd::Continue;
    }
    if (prev == "-z") {
        int n = atoi(e);
        if (!s->stack_loaded && n >= 0) setMaxsizeOfKoxStack(n, run->stack);
        return RunEnd::Continue;
    }
    if (prev == "-A") {
        scanRoot(e, p->treefile, 1, 1, l->excludes);
        return RunEnd::Continue;
    }
    if (prev == "-E") {
        scanRoot(e, p->extraTreefile, 1, 1, l->excludes);
        return RunEnd::Continue;
    }
    if (prev == "-m" || prev == "-M") {
        makeDir(e, prev[1] == 'm' ? p->treefile : p->extraTreefile);
        return RunEnd::Continue;
    }
    if (prev == "-r" || prev == "-rmtree") {
        removeDir(e, p->treefile, prev == "-rmtree", s->assume_yes);
        return RunEnd::Continue;
    }
    if (prev == "-G") return setGoScriptPlace(e, p) ? RunEnd::Continue : RunEnd::Failure;
    copyPath(s->pattern, e);
    kox_fixpath(s->pattern, KOX_MAXPATH);
    return RunEnd::Continue;
}

}  // namespace

RunEnd parseCommandLine(int argc, char** argv, Run* run) {
    for (int i = 1; i < argc; i++) {
        const char* e = argv[i];
        RunEnd end;
        if (e[0] == '-')
            end = minusOption(e, run);
        else if (e[0] == '+')
            end = plusOption(e, run);
        else if (e[0] == '=')
            end = showStack(run);
        else
            end = operand(e, argv[i - 1], run);
        if (end != RunEnd::Continue) return end;
    }
    return RunEnd::Continue;
}
