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
// word.  A path of ASCII letters, digits and / . _ - + , : @ alone stays as
// it is.  Otherwise each run of bytes other than the apostrophe and the
// backslash goes between single quotes (control bytes and line feeds too),
// and each apostrophe and backslash is written outside them as \' and \\:
// "/a b/it's" becomes '/a b/it'\''s'.  No multibyte encoding can join such
// a backslash to the byte before it (Big5, GBK, GB18030 and Shift_JIS take
// 0xA5 0x5C as one character), and no empty '' pair appears.  Returns 0.
// When the word does not fit in the buffer: "Path is too long for the
// go-script: %s", `path` emptied and 1, never a cut word that would name
// another directory.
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
// %s: %s" and ends the process at once with status 0 (1 when the script
// was refused as one another user could have planted).
void writeEmptyGoScript(const char* goScript, int verbose);

// Creates the missing directories leading to the file `path`, outermost
// first, printing "creating directory %s" for each one made.  Stops at an
// existing directory, an empty remainder or a drive alone ("c:"); failures
// are reported by kox_mkdir and the next level is still tried.
void makeParentDirs(const char* path);
