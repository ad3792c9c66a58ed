// Helpers the treefile module's files share; no other module includes this.
#pragma once

// "Unable to read file %s: %s" for read modes, else "Unable to write file %s:
// %s" (noting the failure), with strerror(errno).
void reportOpenError(const char* name, const char* mode);
