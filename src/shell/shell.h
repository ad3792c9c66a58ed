// Handing the destination to the calling shell: the go-script kox.go that
// the shell function sources after the run, the escaping of a path for it,
// and the creation of the directories a state file lives in.
//
// The go-script holds "#!$SHELL" (when SHELL is set) and "cd <escaped path>",
// or a single line break when the run goes nowhere.  The escaped form is one
// word that bash, zsh, dash and fish all read back as exactly the path,
// without running anything.
#pragma once

// goscript.cpp

// Rewrites the path in `path` (a KOX_MAXPATH buffer) in place as one shell
// word.  A backslash goes before each of  space " $ & ' ( ) * ; < > ? [ \ ] `
// |  and before { } # ^ ~ (brace expansion, zsh's extended glob) and a
// leading = or % (zsh's command lookup, fish's process id); control bytes
// (line feed, tab, ...) go between single quotes, the only form that keeps
// them in every shell.  Other bytes, UTF-8 included, stay as they are.
// Returns 0.  When the word does not fit in the buffer: "Path is too long
// for the go-script: %s", `path` emptied and 1, never a cut word that
// would name another directory.
int escapePathForShell(char* path);

// Writes the go-script `goScript` ("#!" SHELL line when set, "cd " +
// `escapedDest`), after "Writing file \"%s\"" when verbose, creating missing
// parent directories first.  The new script replaces the old one only when
// completely written; failures are reported ("Unable to write file %s: %s")
// and the run goes on.  An empty `escapedDest` (a path escapePathForShell
// refused) writes the empty go-script instead, so the shell stays put.
void writeGoScript(const char* goScript, const char* escapedDest, int verbose);

// Writes the go-script as a single line break so that sourcing it does
// nothing.  When the file cannot be opened it reports "Unable to write file
// %s: %s" and ends the process at once with status 0.
void writeEmptyGoScript(const char* goScript, int verbose);

// Creates the missing directories leading to the file `path`, outermost
// first, printing "creating directory %s" for each one made.  Stops at an
// existing directory, an empty remainder or a drive alone ("c:"); failures
// are reported by kox_mkdir and the next level is still tried.
void makeParentDirs(const char* path);
