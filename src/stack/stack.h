// The directory stack (a ring of recent destinations kept in the stack file)
// and aliases (short names for directories kept in the alias file).
#pragma once

#include <functional>

#include "containers/containers.h"

// stack.cpp

// Fills buf (KOX_MAXPATH bytes) with the stack file's path: KOXSTACKFILE
// taken as it stands (cut to 1027 bytes), else stateDir + "/stack.kox".
void stackFileLocation(const char* stateDir, char* buf);

// Reads the stack file into an empty stack.  With maxsize <= 0, a missing
// file or a non-regular file: lastadded = current = -1, silently.  A first
// line that is not two numbers: "Error parsing stack", both -1, no paths.
// At most maxsize paths are read; lastadded/current outside 0..size-1 become
// 0, so no operation ever indexes outside the slots.  Returns 0.
int stack_read(KoxStack* stack, const char* path);

// Rewrites the stack file (nothing with maxsize <= 0), creating missing
// parent directories.  The content goes to a new file beside the old one that
// replaces it only when every write and the close succeeded; failures are
// reported ("Unable to write file %s: %s") and leave the old file whole.
// Returns 0.
int stack_write(KoxStack* stack, const char* path);

// Changes the stack file as it stands now, so that runs at the same moment
// each keep the other's change: under the stack file's lock, reads the file
// afresh into `stack` (its entries replaced, its maxsize kept), lets
// `change` alter it and, when change returns true, writes it back
// (stack_write).  With maxsize <= 0 only `change` runs, on the empty stack.
// Returns 0.
int stack_update(KoxStack* stack, const char* path, const std::function<bool(KoxStack*)>& change);

// Stores a copy of path as the newest entry (the next ring slot, replacing
// the oldest entry of a full ring) and makes it current.  Returns 0.
int stack_record(KoxStack* stack, const char* path);

// Moves current n entries back (push) or forward (pop) around the ring and
// returns the path there, owned by the stack (valid until the stack changes);
// null and nothing moved for an absent or empty stack.
const char* stack_push(KoxStack* stack, int n);
const char* stack_pop(KoxStack* stack, int n);

// The count of a stack-move element: 1 for "-" or "+" alone, else the decimal
// number after the sign (atoi-like, clamped to INT32_MAX; never negative).
int stackMoveCount(const char* element);

// "=": lists the ring (oldest first, current marked " *") in the full-screen
// chooser, or on stdout when toStdout != 0 or the terminal cannot be opened,
// and lets the user choose.  Returns the chosen slot (made current) or -1;
// toStdout with bit 2 lists without asking and returns -1.
int stack_show(KoxStack* stack, int numbers, int toStdout);

// alias.cpp

// Appends to perfect (or to wild with wild_match_only) a copy of the
// directory of every alias line whose name equals pattern (a leading "/"
// dropped), case-sensitively; a directory already in perfect (ASCII case
// ignored) is not added again.  A missing alias file adds nothing silently; a
// UTF-16 file is reported ("Alias file in UTF-16 format is not supported.").
void lookupAlias(const char* pattern, const char* aliasFile, Nameset* perfect, Nameset* wild,
                 int wild_match_only);

// "-ls": prints every alias as "name\tdirectory", sorted by whole line.  The
// caller has printed the "aliasfile: %s" heading.  Missing file: nothing.
void listAliases(const char* aliasFile);

// "-l ALIAS": appends "ALIAS <normalised cwd>\n" to the alias file and prints
// "Kox: %s added to aliasfile %s".  Returns 0, or 1 when the working
// directory cannot be read or the file cannot be written (already reported).
// The run ends after it either way.
int addAlias(const char* alias, const char* aliasFile);
