// Pieces shared by the files of src/tree and nobody else: the sibling index
// and the state of one browser run.
#pragma once

#include <string_view>
#include <unordered_map>

#include "tree/tree.h"

// Name -> child of one node, so that adding a path under a directory with
// thousands of subdirs does not scan them all.  Holds the first child of
// each name, as a scan from slot 0 would find.  An append of a named node
// updates it; every other slot operation (and renaming a child) drops it,
// and the next lookup builds it again.
struct DirnodeIndex {
    std::unordered_map<std::string_view, Dirnode*> byName;
};

void dropDirnodeIndex(Dirnode* d);

// The browser's state: set up by treeStateBegin, read by the drawing code.
struct TreeState {
    Dirnode* current = nullptr;
    int flags = 0;
    int lastLine = 0;
    int height = 1;  // rows of the tree window
    Dirnode* zoomStack = nullptr;
    int ignoreCase = 1;
    int ignoreDiacritics = 0;
    // search
    int searchMode = 0;
    uint16_t patternW[256] = {0};
    char pattern[256] = {0};
    int patternLength = 0;
};

TreeState& treeState();
// Lays out the shown tree around node again and recomputes the last line.
void relayoutShownTree(Dirnode* node);
// Sets the width rules' flags and the browser's flags together.
void setTreeFlags(int flags);
void resetSearchState();

// The screen (screen.cpp).
typedef struct _win_st WINDOW;  // same declaration as curses' own
void drawTreeLine(WINDOW* w, Dirnode* node, int line, int row, Dirnode* highlighted, int offset);
// Redraws both windows; delta is the current node's old line minus its new.
void refreshTreeScreen(int delta, int reset);
void showTreeHelp(WINDOW* w, int height);

// Search-mode actions on the state (search.cpp).
void searchEnter(int direction);  // '/' or '?'
void searchType(uint32_t ch);     // a typed character, searches at once
void searchRemove();              // last character; leaves at length 1
void searchLeave();
void searchRepeat();
void searchSameName(int forward);
