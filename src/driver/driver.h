// The command driver: start-up, the command line and the course of one run.
// A run reads the environment, derives every state-file path from one state
// directory, parses the command line (running its actions at once), then
// finds one destination, changes to it, records it on the stack and hands
// it to the calling shell through the go-script.
#pragma once

#include "containers/containers.h"

// What the parser fills; the defaults hold for a command line without
// elements.
struct RunSettings {
    char pattern[KOX_MAXPATH] = {};  // name or path to go to, normalised
    int use_GoScript = 1;
    int ignore_case = 1;
    int ignore_diacritics = 0;
    int wild_match_only = 0;
    int just_go = 0;
    int keep_paths = 0;
    int quiet = 0;
    int verbose = 0;
    int assume_yes = 0;
    int direct_cd = 0;
    int use_numbers = 0;
    int stdout_mode = 0;    // STDOUT_* flags, see display/display.h
    int graphics_mode = 0;  // tree flags, see TREE_* in tree/tree.h
    int use_main_treefile = 1;
    int action_done = 0;
    int stack_loaded = 0;
    text stack_dir = nullptr;  // owned copy of the entry a stack command chose
    int stack_chosen = 0;
    int has_drive = 0;  // paths carry drive letters (never on Linux)
};

// The eight lists of a run; every string in them belongs to its list.
struct RunLists {
    Nameset* perfect = nullptr;
    Nameset* wild = nullptr;
    Nameset* extraTreefiles = nullptr;     // -f, +f, -u, +u
    Nameset* relativeTreefiles = nullptr;  // -n, +n
    Nameset* bans = nullptr;               // ban file, then KOXBAN
    Nameset* excludes = nullptr;           // KOXEXCLUDE, -x, -xf
    Nameset* filters = nullptr;            // KOXFILTER, as "*f*"
    Nameset* scanRoots = nullptr;          // KOXSCAN
};

// Locations of the run.  Options may replace some of them during the run
// (-G the go-script, +S the main treefile, a failed scan the treefile it
// wrote); later uses take the replaced path.
struct RunPaths {
    char localeDir[KOX_MAXPATH] = {};
    char home[KOX_MAXPATH] = {};      // HOME as given, or "/"
    char stateDir[KOX_MAXPATH] = {};  // KOXHOME or HOME, normalised
    char treefile[KOX_MAXPATH] = {};
    char extraTreefile[KOX_MAXPATH] = {};
    char goScript[KOX_MAXPATH] = {};
    char banFile[KOX_MAXPATH] = {};
    char aliasFile[KOX_MAXPATH] = {};
    char stackFile[KOX_MAXPATH] = {};
    char refreshStamp[KOX_MAXPATH] = {};  // lock and last start of the background refresh
    char usersHome[KOX_MAXPATH] = {};     // KOXUSERSHOME or "/home"
};

struct Run {
    RunSettings settings;
    RunLists lists;
    RunPaths paths;
    KoxStack* stack = nullptr;
};

// How parsing (or any stage) left the run.
enum class RunEnd {
    Continue,  // go on with the next stage
    Nowhere,   // end with the empty go-script (when use_GoScript), status 0
               // unless a failure was noted (kox_noteFailure)
    Done,      // everything is written already, status 0 unless one was noted
    Failure,   // status 1, no go-script
};

// run.cpp

// The whole run on the command line argv[0..argc-1] (UTF-8, the program's
// name first).  Returns the exit status: 1 for start-up errors (a refused
// state directory or state file among them), an over-long user's treefile
// path and any state file refused later in the run, 0 otherwise.
int koxMain(int argc, char** argv);

// The 1-based position of the match to go to in just-go mode: sorts the list,
// then the entry after the working directory (exact comparison), or 1 when
// the working directory is not in the list, is its last entry or cannot be
// read.
int nextAfterCurrentDir(Nameset* list);

// options.cpp

// Walks argv[1..argc-1] in order, filling run's settings and lists and
// running each element's action as it is reached.  Continue when the
// pipeline should follow; Nowhere after usage, version, licence, alias
// commands and a cancelled stack choice; Failure for an over-long users'
// treefile path (reported).
RunEnd parseCommandLine(int argc, char** argv, Run* run);

// The scan of "-s", also used when the main treefile is missing: the
// KOXSCAN roots in order into the main treefile (the first replacing it, a
// bare server name scanning its shares), or the home directory.
void scanMainTreefile(Run* run);

// refresh.cpp

// The age of the main treefile at which the shell functions refresh it,
// when KOXREFRESH is unset or empty: one day.
constexpr long long kDefaultRefreshAge = 86400;

// KOXREFRESH's value as seconds: up to nine digits, optionally followed by
// one of s, m, h, d; unset or empty gives the default, 0 turns the
// automatic refresh off.  False for anything else.
bool parseRefreshAge(const char* value, long long* seconds);

// "--refresh": unless KOXREFRESH is 0, a refresh already runs or one
// started less than a minute ago, detaches a process that rescans the scan
// roots into the main treefile at the lowest CPU and I/O priority, and
// returns at once.  Done (no go-script) or Failure after the message.
RunEnd refreshInBackground(Run* run);

// help.cpp -- all three write to stdout, each message through the catalogue.
void printUsage();
void printVersion(const char* localeDir);
void printLicense();
