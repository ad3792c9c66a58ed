// Helpers the browser's files share; no other module includes this.
#pragma once

#include "tree/tree.h"

// The node shows its subdirs: it has some and is not folded.
inline bool opens(const Dirnode* n) { return !n->fold && n->size > 0; }

// A line number kept within the shown tree's lines.
inline int clampLine(int line) {
    int last = treeState().lastLine;
    return line > last ? last : line < 0 ? 0 : line;
}
