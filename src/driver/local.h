// Helpers the driver's files share; no other module includes this.
#pragma once

#include "containers/containers.h"
#include "platform/platform.h"

// Copies src into a path buffer (KOX_MAXPATH bytes), cut to fit.
inline void copyPath(char* dst, const char* src) { kox_strncpy(dst, src, KOX_MAXPATH); }
