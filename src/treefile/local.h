// Helpers the treefile module's files share; no other module includes this.
#pragma once

#include <cstdio>

// "Unable to read file %s: %s" for read modes, else "Unable to write file %s:
// %s" (noting the failure), with strerror(errno).
void reportOpenError(const char* name, const char* mode);

// One line of a UTF-16 file (`kind`) as read_treefile_line reads it, for a
// reader that must print nothing: -1 when the reader would report the line
// (a NUL in it, too long) or the read fails; the stream then stands
// somewhere in the line.  Else the unit count, with *bytes the bytes the
// line took, its line feed included.
int readWideLineQuiet(char* buf, FILE* file, int kind, long* bytes);
