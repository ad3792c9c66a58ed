// The tree browser: a tree of directory nodes built from treefiles or a match
// list, its layout (wide or compact), the -gd dump, and the full-screen
// browser with folding, zoom and incremental search.
//
// Typical run:  createTreeRoot -> buildTreeFromFile / buildTreeFromNameset
//               -> sortDirTree -> layoutTree -> dumpTree, or browseTree (which
//               needs no layout: it works out the lines it shows)
//               -> freeDirnode(root, 1).
// The whole database's tree:  compactTreeNew -> compactTreeAddFile /
//               compactTreeAddNameset -> compactTreeDump, or compactTreeRoot
//               -> browseTree -> compactTreeFree.
// Allocation failures end the program through memoryError.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "containers/containers.h"
#include "platform/platform.h"

struct DirnodeIndex;  // name -> child lookup beside `subdirs` (dirnode.cpp)
struct DirnodePool;   // blocks that hold a built tree's nodes (dirnode.cpp)

// One directory of the tree.  A node owns its name and its subdirs; parent,
// up and down are plain references.  subdirs[i]->up is subdirs[i-1] (null
// for slot 0), ->down is subdirs[i+1] (null for the last slot).  The name
// lives in the bytes that follow the record (dirnodeName): a built node's
// own bytes there, any other's a text pointer; a tree has millions of
// nodes, so the record holds no pointer that can be worked out.
struct Dirnode {
    Dirnode* parent;    // null for a root (and a zoomed-in subtree)
    Dirnode** subdirs;  // display order; null exactly when size is 0
    Dirnode* up;
    Dirnode* down;
    int x;           // column of the node's segment (layoutTree)
    int y;           // line of the node (layoutTree)
    uint32_t size;   // subdirs
    uint32_t order;  // the browser's record of the node, when it has one (order.cpp)
    uint8_t fold;    // 1: subdirs hidden
    uint8_t flags;   // DIRNODE_ bits, dirnode.cpp's business
};
// flags: the name is the bytes after the record (else a pointer is there);
// the node lives in a pool (dirnode.cpp); it has a sibling index.
constexpr uint8_t DIRNODE_INLINE_NAME = 1;
constexpr uint8_t DIRNODE_POOLED = 2;
constexpr uint8_t DIRNODE_INDEXED = 4;

// The nodes of the compact tree the browser shows (compactTreeRoot) are
// handles in a span of addresses reserved for them, 8 bytes a node, which
// only src/tree reads, through its accessors (tree/local.h); their names
// live in the compact tree's arena.
struct TreeViewSpan {
    uintptr_t base = 0;
    uintptr_t bytes = 0;  // 0: no compact tree is shown
    const char* names = nullptr;
    const uint32_t* nameAt = nullptr;
};
extern TreeViewSpan treeViewSpan;

// "/" for the root, "c:", "//server" or a dir name; null when unnamed.
inline text dirnodeName(const Dirnode* d) {
    const uintptr_t off = reinterpret_cast<uintptr_t>(d) - treeViewSpan.base;
    if (off < treeViewSpan.bytes) return const_cast<text>(treeViewSpan.names + treeViewSpan.nameAt[off >> 3]);
    const char* tail = reinterpret_cast<const char*>(d + 1);
    if (d->flags & DIRNODE_INLINE_NAME) return const_cast<text>(tail);
    text t;
    __builtin_memcpy(&t, tail, sizeof t);
    return t;
}

// Graphics flags (the run's graphics_mode bits).
constexpr int TREE_BROWSE = 0x01;
constexpr int TREE_DUMP = 0x02;
constexpr int TREE_ALTNAV = 0x04;
constexpr int TREE_COLOURS = 0x08;
constexpr int TREE_CENTRED = 0x10;
constexpr int TREE_ASCII = 0x20;
constexpr int TREE_COMPACT = 0x40;
constexpr int TREE_CJK = 0x80;

// Cell codes inside a composed line.
constexpr char CELL_HLINE = 1;
constexpr char CELL_VLINE = 2;
constexpr char CELL_LTEE = 3;
constexpr char CELL_LLCORNER = 4;
constexpr char CELL_TTEE = 5;
constexpr char CELL_MARK_ON = 6;
constexpr char CELL_MARK_OFF = 7;
constexpr char CELL_BLANK = 8;

// dirnode.cpp: the container operations.  Getters return null/0 for an
// absent node, setters ignore an absent node and return the node.
Dirnode* dirnodeNew(Dirnode* parent, Dirnode* up, Dirnode* down);  // no name, no subdirs
text getNameOfDirnode(const Dirnode* d);
int getXOfDirnode(const Dirnode* d);
int getYOfDirnode(const Dirnode* d);
Dirnode* getParentOfDirnode(const Dirnode* d);
Dirnode* getUpOfDirnode(const Dirnode* d);
Dirnode* getDownOfDirnode(const Dirnode* d);
int getFoldOfDirnode(const Dirnode* d);
Dirnode** getSubdirsOfDirnode(const Dirnode* d);
Dirnode* setNameOfDirnode(text v, Dirnode* d);  // stores the pointer; the old name is not freed
// (the node owns it from then on: a deep freeDirnode frees it)
Dirnode* setXOfDirnode(int v, Dirnode* d);
Dirnode* setYOfDirnode(int v, Dirnode* d);
Dirnode* setParentOfDirnode(Dirnode* v, Dirnode* d);
Dirnode* setUpOfDirnode(Dirnode* v, Dirnode* d);
Dirnode* setDownOfDirnode(Dirnode* v, Dirnode* d);
Dirnode* setFoldOfDirnode(int v, Dirnode* d);
// 0 releases the array; growth zeroes the new slots.
void setSizeOfDirnode(Dirnode* d, uint64_t n);
uint64_t getSizeOfDirnode(const Dirnode* d);
bool isEmptyDirnode(const Dirnode* d);
bool hasElementsDirnode(const Dirnode* d);
Dirnode* elementAtDirnode(uint64_t i, const Dirnode* d);  // null when i >= size
// The slot operations store and move pointers only; links (parent/up/down)
// are the caller's business.
void addToDirnode(Dirnode* element, Dirnode* d);
void putElementAtDirnode(Dirnode* element, uint64_t i, Dirnode* d);
void insertElementAtDirnode(Dirnode* element, uint64_t i, Dirnode* d);
// release 1: freeDirnode(element, deep) first.
void removeElementAtDirnode(uint64_t i, Dirnode* d, int release, int deep);
void addListToDirnode(const Dirnode* other, Dirnode* d);      // shares the nodes
void addListCopyToDirnode(const Dirnode* other, Dirnode* d);  // deep copies
// deep: copies the name and every subdir (copies keep the original links).
Dirnode* copyDirnode(const Dirnode* d, int deep);
// deep 1 releases the name and the whole subtree; always the array and node.
void freeDirnode(Dirnode* d, int deep);
Dirnode* rootOfDirnode(Dirnode* d);  // follows parent links
Dirnode* firstSiblingOfDirnode(Dirnode* d);
Dirnode* lastSiblingOfDirnode(Dirnode* d);
// Diagnostic dump of the record; all 1 also writes absent values.
void printDirnode(const char* prefix, const Dirnode* d, FILE* f, int all);

// build.cpp: building and querying the tree.
Dirnode* createTreeRoot();  // named "/", x = y = 0
// Adds one normalised path below root, component by component; "//server"
// is one component.  The text is split in place and unusable afterwards.
void addPathToTree(char* path, Dirnode* root);
// Adds every line of a treefile (any encoding).  quiet 1: a missing or
// unreadable file is passed over silently; read errors are always reported.
void buildTreeFromFile(const char* name, Dirnode* root, int quiet);
// Sorts the list (sortNameset) and adds each entry; the entries' texts are
// consumed.  Either argument null: nothing.
void buildTreeFromNameset(Nameset* list, Dirnode* root);
// Sorts every node's subdirs by collation and repairs the sibling links.
void sortDirTree(Dirnode* node);
// The order sortDirTree gives sibling names (UTF-16 code units).
bool treeNameBefore(const char* a, const char* b);
// Deepest node matching a leading part of path; startHere 0 starts at the
// root of node's tree.  path is not changed.  Null only for a null node.
Dirnode* findNodeForPath(const char* path, Dirnode* node, int startHere);
// "/" + names from below the root down to the node ("/" for a root).
// Module-owned buffer, overwritten by the next call.
const char* getNodeFullPath(const Dirnode* node);

// compact.cpp: the tree of whole treefiles in a compact form, for the dump
// and the browser of kox -gd / -g without a pattern: records of 32-bit
// indices in a few arrays, each name once in one arena, no allocation per
// node.  Its nodes, their order, its dump and what the browser does on it
// are those that createTreeRoot, the same buildTreeFromFile and
// buildTreeFromNameset calls, sortDirTree, layoutTree, dumpTree and
// browseTree give.
struct CompactTree;
CompactTree* compactTreeNew();                                         // the root "/" alone
void compactTreeAddFile(CompactTree* t, const char* name, int quiet);  // as buildTreeFromFile
void compactTreeAddNameset(CompactTree* t, Nameset* list);             // as buildTreeFromNameset
// Sorts the tree (nothing can be added afterwards) and writes its dump.
void compactTreeDump(CompactTree* t, int flags);
// The compact tree as a tree for the browser: sorted and put in display
// order (nothing can be added or dumped through compactTreeDump
// afterwards); its root, whose nodes browseTree, the navigation, the search
// and dumpTree take as they take Dirnodes, until compactTreeFree.  A
// freeDirnode of them does nothing.  One such tree at a time.
Dirnode* compactTreeRoot(CompactTree* t);
void compactTreeFree(CompactTree* t);

// layout.cpp: layout, line queries, line composition and the dump.
// Gives x and y to every visible node below root, the names measured by
// the column rule of flags (nothing when root is folded or childless).
// The queries below take the flags the tree was laid out with.
void layoutTree(Dirnode* root, int flags);
Dirnode* firstNodeOnLine(Dirnode* node, int line);  // null: no such line
Dirnode* lastNodeOnLine(Dirnode* node, int flags);
Dirnode* lastNodeOfTree(Dirnode* node);              // its y is the last line number
Dirnode* previousInOrder(Dirnode* node, int flags);  // node itself at the top
// The text of the line that `last` ends, with cell codes; a module-owned
// buffer valid until the next call; null for a null node.  A line too long
// for the buffer reads "Kox: error: path too long" (translated).
const char* composeTreeLine(const Dirnode* last, int line, const Dirnode* highlighted, int flags);
// Writes the laid-out tree to stdout in ASCII ('-', '|', '`', '+'), the
// lines composeTreeLine gives; on a terminal control characters show as '?'.
void dumpTree(Dirnode* root, int flags);

// navigate.cpp: movement, folding and zoom.  They act on the browser state
// that browseTree (or treeStateBegin) sets up: its flags, the last line
// number, the zoom stack and the tree height.
// Start a browser state without a screen; height is the tree window height.
void treeStateBegin(Dirnode* tree, int flags, int height);
void treeStateEnd();  // releases the zoom stack
int treeStateFlags();
int treeStateLastLine();
Dirnode* moveRight(Dirnode* node, int flags);
Dirnode* moveDown(Dirnode* node, int flags);
Dirnode* moveUp(Dirnode* node, int flags);
Dirnode* moveLeft(Dirnode* node);
// Each lays the shown tree out again and recomputes the last line number.
void setNodeFold(Dirnode* node, int value);     // only for a node with subdirs
void condenseLevel(Dirnode* node);              // folds every subdir that has subdirs
void setSubtreeFold(Dirnode* node, int value);  // the node itself stays open
void zoomIn(Dirnode* node);                     // shows node's subtree as the whole tree
void zoomOut(Dirnode* node);                    // undoes the last zoomIn
// Paths of the zoom records joined with "/"; module-owned; "" when none.
const char* getZoomPrefix();

// search.cpp: name search over the shown tree (visible nodes only).
int matchTreeNode(const char* pattern, const Dirnode* node, int exact, int ignoreCase, int ignoreDiacritics);
// Next/previous matching node in display order, wrapping; start when none.
Dirnode* searchTreeForward(const char* pattern, Dirnode* start, int exact, int ignoreCase,
                           int ignoreDiacritics);
Dirnode* searchTreeBackward(const char* pattern, Dirnode* start, int exact, int ignoreCase,
                            int ignoreDiacritics);

// keys.cpp: one key of the browser, without a screen.
enum class TreeKeyResult { Continue, Select, Abort, Help, Redraw };
// key: a character (isFunctionKey 0) or a curses KEY_ code (1).  Updates the
// browser's current node, search state and layout; Help and Redraw ask the
// caller for the screen work.  treeStateBegin must have been called.
TreeKeyResult treeHandleKey(int key, int isFunctionKey);
Dirnode* treeCurrentNode();
void treeSetCurrentNode(Dirnode* node);
void treeSetMatching(int ignoreCase, int ignoreDiacritics);
int treeInSearchMode();
const char* treeSearchPattern();  // UTF-8, direction character first
// The selected path (zoom prefix + path of the current node, normalised,
// drive rule applied); module-owned buffer.
const char* treeSelectedPath(int driveFlag);

// screen.cpp: the full-screen browser.
// Starts on the node of the working directory (or its deepest ancestor in
// the tree).  Returns the chosen path (malloc'd, KOX_MAXPATH bytes, caller
// frees) or null for an abort or a failure.  driveFlag: paths carry drive
// letters (null counts as 0).  The terminal is in raw mode and LC_CTYPE is
// C.UTF-8 while the screen is open; both are restored before returning.
// Failures print "error creating scroll window." / "error creating input
// window." / "Cannot find the current path %s in the directory tree.".
// The tree comes back whole (zooms undone); folds stay as the user left them.
text browseTree(Dirnode* tree, const int* driveFlag, int ignoreCase, int flags, int ignoreDiacritics);
// 1 when the last browseTree returned null because no terminal screen could
// be opened ("Error opening terminal, falling back to stdout interface.");
// the caller then falls back (dump of the whole tree, or the plain list).
int treeBrowserFellBack();

// ---------------------------------------------------------------------------
// Internal to src/tree: shared between its files, not for other modules.
// ---------------------------------------------------------------------------

// dirnode.cpp: the sibling index.
// The child of d named name (no NUL byte in it), or null; builds d's index
// on first use when d has many subdirs.
Dirnode* findChildOfDirnode(Dirnode* d, std::string_view name);
void dropDirnodeIndex(Dirnode* d);  // after any change that may stale it
// dirnode.cpp: nodes of a built tree.  They share large blocks (a pool) with
// their names and subdir arrays, so that a whole tree goes in a few frees;
// freeDirnode treats them as it treats the others, and the pool goes with
// its last node.
// A root named name in a pool of its own.
Dirnode* dirnodeNewTreeRoot(std::string_view name);
// A node named name (copied) whose parent is parent, in parent's pool when
// it has one; up and down are null, nothing is added to parent.
Dirnode* dirnodeNewChild(Dirnode* parent, std::string_view name);
// The nodes living in d's pool (a built tree's size, as a rule); 0 without one.
uint64_t dirnodePoolNodes(const Dirnode* d);

// Asks the memory for the first subdirs of n and the start of their names
// (a built node's name follows it), ahead of a walk over them: a large tree
// is far bigger than the caches, and a walk waits on each node otherwise.
inline void prefetchSubdirs(const Dirnode* n) {
    uint64_t k = n->size < 8 ? n->size : 8;
    for (uint64_t i = 0; i < k; i++) {
        const Dirnode* c = n->subdirs[i];
        if (c == nullptr) continue;
        __builtin_prefetch(c);
        __builtin_prefetch(reinterpret_cast<const char*>(c) + sizeof(Dirnode));
    }
}

// order.cpp: the browser's tree in display order with folds left aside, one
// record per node in a few arrays: the nodes of a subtree are the records
// from its own to `end`.  treeStateBegin makes them for its tree and
// treeStateEnd drops them; in between the tree keeps its shape but for
// zoom's cut links and folds (a change of a node's size that a record comes
// to notice drops the arrays: the shown tree is laid out with stored x and y
// and the plain walks take over).  Folds change through the navigation
// functions only, which keep the records' folds and line counts in step;
// the search reads the folds there.
constexpr uint8_t TREE_REC_FOLD = 1;   // the node's fold
constexpr uint8_t TREE_REC_ASCII = 2;  // the name is pure ASCII (and not null)
constexpr uint8_t TREE_REC_KIDS = 4;   // the node had subdirs when the records were made
constexpr uint8_t TREE_REC_NAMED = 8;  // the node has a name
struct TreeRecords {
    uint32_t count = 0;
    Dirnode** node = nullptr;     // the node of each record
    uint32_t* size = nullptr;     // the node's subdirs when the records were made
    uint32_t* end = nullptr;      // the record after the node's subtree
    uint32_t* parent = nullptr;   // the parent's record; UINT32_MAX for the top
    uint16_t* depth = nullptr;    // below the top
    uint16_t* deepest = nullptr;  // the greatest depth in the node's subtree
    uint8_t* flags = nullptr;     // TREE_REC_ bits
    // An ASCII name: treeCharBit of each of its bytes.  Any other: its
    // number among the tree's distinct names that are not ASCII (the same
    // bytes, the same number), below otherNames; no name at all: UINT32_MAX.
    uint32_t* chars = nullptr;
    uint32_t otherNames = 0;
    // (order.cpp also keeps, for every node, the lines its subtree takes
    // when the node is shown, whatever its ancestors' folds: compact, one
    // per shown node; wide, one per shown node that does not open; so a
    // fold changes only the node's and its ancestors' counts.)
    bool fold(uint32_t i) const { return flags[i] & TREE_REC_FOLD; }
    // The node of record i (a compact tree's records are its nodes' numbers).
    Dirnode* nodeAt(uint32_t i) const {
        return node != nullptr ? node[i] : reinterpret_cast<Dirnode*>(treeViewSpan.base + uint64_t{i} * 8);
    }
    bool kids(uint32_t i) const { return flags[i] & TREE_REC_KIDS; }
};
// A byte's bit in a name's `chars`: letters count without case, and a
// bit may stand for several bytes (a name lacking a bit lacks them all).
constexpr uint32_t treeCharBit(unsigned char c) {
    c = asciiLower(c);
    if (c >= 'a' && c <= 'z') return uint32_t{1} << (c - 'a');
    // The bytes most names hold have bits of their own: digits, the two
    // dashes, space, dot, brackets, and one for everything else.
    if (c >= '0' && c <= '9') return uint32_t{1} << 26;
    if (c == '-' || c == '_') return uint32_t{1} << 27;
    if (c == ' ') return uint32_t{1} << 28;
    if (c == '.') return uint32_t{1} << 29;
    if (c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}') return uint32_t{1} << 30;
    return uint32_t{1} << 31;
}
void treeOrderBuild(Dirnode* root);  // nothing for a tree it cannot hold
void treeOrderDrop();
const TreeRecords& treeRecords();  // count 0: none
// Each record's fold, by its number: treeOrderEntries()[i].fold.
struct TreeOrderFold {
    bool fold;
};
struct TreeOrderFolds {
    TreeOrderFold operator[](uint64_t i) const { return {treeRecords().fold(static_cast<uint32_t>(i))}; }
};
inline TreeOrderFolds treeOrderEntries() { return {}; }
// The record of node, or -1 (no array, or a node not in it).  Looks first
// where the last lookup (or treeOrderNoteIndex) found its node.
int64_t treeOrderIndex(const Dirnode* node);
void treeOrderNoteIndex(uint32_t i);
// How many records ahead of a walk over them their nodes are asked for.
constexpr uint32_t kTreeOrderAhead = 32;
// The next node of node's depth in display order after node's subtree, or
// null when there is none, in *found; the walk skips subtrees that are
// folded or too shallow.  False when the array cannot serve.
bool treeOrderNextAtDepth(const Dirnode* node, Dirnode** found);
// The last node of depth `want` shown in s's subtree, or null; false when
// the array cannot serve.
bool treeOrderLastAtDepth(Dirnode* s, uint16_t want, Dirnode** found);
// The depth of node's record (below the whole tree's top), or -1.
int treeOrderDepth(const Dirnode* node);
// Sets the fold of every node with subdirs in node's subtree, node too, and
// counts the lines below node again (node's own count and its ancestors'
// are left to treeOrderRecount); false when the array cannot serve.
bool treeOrderSetFolds(Dirnode* node, int value);
// While the records serve, the browser stores no x and y: a relayout only
// counts lines again, for the nodes whose folds changed and their
// ancestors, and a node's line and column are worked out when asked for.
// node's fold changed (children 1: its subdirs' folds too); false when the
// records cannot serve, after which the stored x and y of the shown tree
// are laid out again.
bool treeOrderRecount(Dirnode* node, int children);
// The lines of the shown tree of root under flags, or -1 when the records
// do not serve it.
int64_t treeOrderLines(const Dirnode* root, int flags);
// The line (column) of a shown node, or false when the records do not serve.
bool treeOrderLineOf(const Dirnode* node, int flags, int* line);
bool treeOrderColumnOf(const Dirnode* node, int flags, int* column);
// The first node of the shown tree of root on line, or null; false when the
// records do not serve.
bool treeOrderFirstOnLine(Dirnode* root, int line, int flags, Dirnode** found);

// navigate.cpp: the state of one browser run, set up by treeStateBegin and
// read by the key tables, the search and the drawing code.
struct TreeState {
    Dirnode* current = nullptr;
    int flags = 0;
    int lastLine = 0;
    int height = 1;        // rows of the tree window
    uint32_t layouts = 0;  // relayouts so far: any change of what is shown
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
// A shown node's line and column in the browser's layout: worked out from
// the records while they serve, else the stored y and x.
int treeLineOf(const Dirnode* node);
int treeColumnOf(const Dirnode* node);
// The first node on a line of the browser's shown tree, as firstNodeOnLine.
Dirnode* treeNodeOnLine(Dirnode* node, int line);
// The first node of the next line after the line of first's, or null.
Dirnode* nextLineStart(Dirnode* first, int flags);
// The first node of the line `lines` above node's (the top line at most):
// steps from line to line, with no lines worked out.
Dirnode* lineStartAbove(Dirnode* node, int lines, int flags);
// Sets the width rules' flags and the browser's flags together.
void setTreeFlags(int flags);

// search.cpp: search-mode actions on the state.
void resetSearchState();
void searchEnter(int direction);  // '/' or '?'
void searchType(uint32_t ch);     // a typed character, searches at once
void searchRemove();              // last character; leaves at length 1
void searchLeave();
void searchRepeat();
void searchSameName(int forward);

// screen.cpp: drawing on the open screen.
// The column rule of a tree drawn with these flags: CJK widths with TREE_CJK.
constexpr KoxWidths treeWidths(int flags) { return (flags & TREE_CJK) ? KoxWidths::Cjk : KoxWidths::Normal; }
// Width of one unit of a composed line: the cell codes 1-5 and 8 take 2
// with wide cells (TREE_CJK without TREE_ASCII), else 1; the marks 6 and 7
// take 1; other units follow treeWidths(flags).
int treeCellWidth(uint16_t unit, int flags);
typedef struct _win_st WINDOW;  // same declaration as curses' own
void drawTreeLine(WINDOW* w, Dirnode* node, int line, int row, Dirnode* highlighted, int offset);
// Redraws both windows; delta is the current node's old line minus its new.
void refreshTreeScreen(int delta, int reset);
void showTreeHelp(WINDOW* w, int height);
