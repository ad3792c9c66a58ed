// The browser's key tables: navigation mode and the keys common to both
// modes.  Only curses' key codes are used here, never the screen, so key
// sequences can be replayed in tests.
#include <curses.h>

#include <cstring>

#include "platform/platform.h"
#include "tree/local.h"
#include "tree/tree.h"

namespace {

// Turns one key press into a change of the tree's shared state or into a result the caller must
// act on. treeHandleKey looks the key up in navigationKeys while search mode is off, then in
// commonKeys in both modes, and hands the bound Act to perform. A key found in both tables, such
// as 8, thus runs two actions in one press. In search mode a character bound in neither place
// becomes pattern text. Everything works on the one object treeState() returns, whose current node
// must be non-null before perform runs.
enum class Act {
    Left,
    Right,
    Down,
    Up,
    SameForward,
    SameBackward,
    LineStart,
    LineEnd,
    Root,
    LastNode,
    PageForward,
    PageBackward,
    HalfDown,
    HalfUp,
    Fold,
    Unfold,
    CondenseLevel,
    CondenseBelow,
    FoldBelow,
    UnfoldBelow,
    UnfoldAll,
    ZoomIn,
    ZoomOut,
    ToggleAltNav,
    ToggleCentred,
    ToggleAscii,
    ToggleCompact,
    SearchForward,
    SearchBackward,
    Repeat,
    Help,
    Abort,
    Redraw,
    Select,
    Escape,
    RemoveChar,
};

// Key and function are compared together, because a KEY_ code and a character can share a number:
// in ncurses KEY_LEFT is 260, which is also the character U+0104.
struct Binding {
    int key;
    bool function;  // a KEY_ code rather than a character
    Act act;
};

// clang-format off
constexpr Binding navigationKeys[] = {
    {'h', false, Act::Left},          {',', false, Act::Left},
    {'l', false, Act::Right},         {'.', false, Act::Right},
    {'j', false, Act::Down},          {'k', false, Act::Up},
    {'*', false, Act::SameForward},   {'v', false, Act::SameForward},
    {' ', false, Act::SameForward},   {'#', false, Act::SameBackward},
    {'p', false, Act::SameBackward},  {8, false, Act::SameBackward},
    {KEY_BACKSPACE, true, Act::SameBackward},
    {'^', false, Act::LineStart},     {'a', false, Act::LineStart},
    {'$', false, Act::LineEnd},       {'e', false, Act::LineEnd},
    {'1', false, Act::Root},          {'g', false, Act::LastNode},
    {'G', false, Act::LastNode},      {'f', false, Act::PageForward},
    {'b', false, Act::PageBackward},  {'d', false, Act::HalfDown},
    {'u', false, Act::HalfUp},        {'-', false, Act::Fold},
    {'+', false, Act::Unfold},        {'=', false, Act::Unfold},
    {'c', false, Act::CondenseLevel}, {'C', false, Act::CondenseBelow},
    {'w', false, Act::FoldBelow},     {'y', false, Act::UnfoldBelow},
    {'r', false, Act::UnfoldAll},     {'z', false, Act::ZoomIn},
    {'i', false, Act::ZoomIn},        {'Z', false, Act::ZoomOut},
    {'o', false, Act::ZoomOut},       {'A', false, Act::ToggleAltNav},
    {'t', false, Act::ToggleCentred}, {'T', false, Act::ToggleAscii},
    {'m', false, Act::ToggleCompact}, {'/', false, Act::SearchForward},
    {'?', false, Act::SearchBackward}, {'n', false, Act::Repeat},
    {':', false, Act::Help},          {'q', false, Act::Abort},
};
// clang-format on

// clang-format off
constexpr Binding commonKeys[] = {
    {1, false, Act::LineStart},       {KEY_HOME, true, Act::LineStart},
    {KEY_A1, true, Act::LineStart},   {5, false, Act::LineEnd},
    {KEY_END, true, Act::LineEnd},    {KEY_C1, true, Act::LineEnd},
    {2, false, Act::PageBackward},    {KEY_PPAGE, true, Act::PageBackward},
    {KEY_A3, true, Act::PageBackward}, {6, false, Act::PageForward},
    {KEY_NPAGE, true, Act::PageForward}, {KEY_C3, true, Act::PageForward},
    {21, false, Act::HalfUp},         {4, false, Act::HalfDown},
    {7, false, Act::LastNode},
    {KEY_DOWN, true, Act::Down},      {KEY_UP, true, Act::Up},
    {KEY_LEFT, true, Act::Left},      {KEY_RIGHT, true, Act::Right},
#ifdef KEY_C2
    {KEY_C2, true, Act::Down},
#endif
#ifdef KEY_A2
    {KEY_A2, true, Act::Up},
#endif
#ifdef KEY_B1
    {KEY_B1, true, Act::Left},
#endif
#ifdef KEY_B3
    {KEY_B3, true, Act::Right},
#endif
#ifdef PADMINUS
    {PADMINUS, true, Act::Fold},
#endif
#ifdef PADPLUS
    {PADPLUS, true, Act::Unfold},
#endif
    {22, false, Act::SameForward},    {16, false, Act::SameBackward},
    {14, false, Act::Repeat},         {9, false, Act::ZoomIn},
    {15, false, Act::ZoomOut},        {25, false, Act::UnfoldBelow},
    {18, false, Act::UnfoldAll},      {KEY_F(1), true, Act::Help},
    {12, false, Act::Redraw},         {KEY_F(5), true, Act::Redraw},
    {KEY_RESIZE, true, Act::Redraw},  {13, false, Act::Select},
    {KEY_ENTER, true, Act::Select},   {3, false, Act::Escape},
    {17, false, Act::Escape},         {24, false, Act::Escape},
    {27, false, Act::Escape},         {29, false, Act::Escape},
    {8, false, Act::RemoveChar},      {127, false, Act::RemoveChar},
    {KEY_BACKSPACE, true, Act::RemoveChar}, {KEY_DC, true, Act::RemoveChar},
};
// clang-format on

template <size_t N>
const Binding* lookup(const Binding (&table)[N], int key, bool function) {
    // A linear scan in table order, so the first matching entry wins if a key is listed twice.
    for (const Binding& b : table)
        if (b.key == key && b.function == function) return &b;
    return nullptr;
}

// The first node of line n, stepped to from the current node's line y
// (a page is a few dozen steps; a lookup from the top would walk the sums
// of the subtrees before it).
Dirnode* line(int n, int y) {
    TreeState& s = treeState();
    // Going up or staying, y - n is the number of lines to climb; n == y gives 0 and yields the
    // start of the current line, which Act::LineStart relies on.
    if (n <= y) return lineStartAbove(s.current, y - n, s.flags);
    // Going down starts from the line's first node, since the current node may sit further along a
    // wide line. With y = 10 and n = 13 the loop takes three steps, for k = 10, 11 and 12.
    Dirnode* f = lineStartAbove(s.current, 0, s.flags);
    for (int k = y; k < n && f != nullptr; k++) f = nextLineStart(f, s.flags);
    // If the steps run out before line n, the node is looked up by its line number instead.
    return f != nullptr ? f : treeNodeOnLine(s.current, n);
}

// Lets the fold actions cover a node together with its siblings; the top of the tree has no parent
// and stands for itself.
Dirnode* parentOrSelf(Dirnode* n) { return nParent(n) ? nParent(n) : n; }

// Performs one action; the result tells the caller about screen work.
TreeKeyResult perform(Act act) {
    TreeState& s = treeState();
    Dirnode* c = s.current;
    // Line and height are read before the action changes anything, so page targets are relative to
    // where the key was pressed.
    int y = treeLineOf(c), h = s.height;
    switch (act) {
        case Act::Left:
            s.current = moveLeft(c);
            break;
        case Act::Right:
            // The fold is lifted before the move, so moveRight sees the node already unfolded.
            if (nFold(c)) setNodeFold(c, 0);
            s.current = moveRight(c, s.flags);
            break;
        case Act::Down:
            s.current = moveDown(c, s.flags);
            break;
        case Act::Up:
            s.current = moveUp(c, s.flags);
            break;
        case Act::SameForward:
            searchSameName(1);
            break;
        case Act::SameBackward:
            searchSameName(0);
            break;
        case Act::LineStart:
            s.current = line(y, y);
            break;
        case Act::LineEnd:
            // In the compact layout this is the node itself, as a line holds one node; in the wide
            // layout it follows first subdirs while they are open.
            s.current = lastNodeOnLine(c, s.flags);
            break;
        case Act::Root:
            s.current = rootOfDirnode(c);
            break;
        case Act::LastNode:
            s.current = lastNodeOfTree(c);
            break;
        case Act::PageForward:
            s.current = line(clampLine(y + h), y);
            break;
        case Act::PageBackward:
            s.current = line(clampLine(y - h), y);
            break;
        case Act::HalfDown:
            // Integer division: a height of 25 moves 12 lines.
            s.current = line(clampLine(y + h / 2), y);
            break;
        case Act::HalfUp:
            s.current = line(clampLine(y - h / 2), y);
            break;
        case Act::Fold:
            setNodeFold(c, 1);
            break;
        case Act::Unfold:
            setNodeFold(c, 0);
            break;
        case Act::CondenseLevel:
            // Works on the level the current node belongs to, hence the parent; at the top there
            // is none and the key does nothing. CondenseBelow passes the node itself.
            if (nParent(c)) condenseLevel(nParent(c));
            break;
        case Act::CondenseBelow:
            condenseLevel(c);
            break;
        case Act::FoldBelow:
            setSubtreeFold(parentOrSelf(c), 1);
            break;
        case Act::UnfoldBelow:
            setSubtreeFold(parentOrSelf(c), 0);
            break;
        case Act::UnfoldAll:
            setSubtreeFold(rootOfDirnode(c), 0);
            break;
        case Act::ZoomIn:
            zoomIn(c);
            break;
        case Act::ZoomOut:
            zoomOut(c);
            break;
        case Act::ToggleAltNav:
            setTreeFlags(s.flags ^ TREE_ALTNAV);
            break;
        case Act::ToggleCentred:
            setTreeFlags(s.flags ^ TREE_CENTRED);
            break;
        case Act::ToggleAscii:
            // Layout uses wide cells when TREE_CJK is set and TREE_ASCII is clear. The toggle
            // therefore alters the column step (8 or 5, compact 7 or 4) just for CJK trees, and
            // other trees keep their layout.
            setTreeFlags(s.flags ^ TREE_ASCII);
            if (s.flags & TREE_CJK) relayoutShownTree(c);  // cell widths change
            break;
        case Act::ToggleCompact:
            // The wide layout puts a first subdir on its parent's line and the compact one gives
            // it a line of its own, so positions must be computed anew.
            setTreeFlags(s.flags ^ TREE_COMPACT);
            relayoutShownTree(c);
            break;
        case Act::SearchForward:
            searchEnter('/');
            break;
        case Act::SearchBackward:
            searchEnter('?');
            break;
        case Act::Repeat:
            searchRepeat();
            break;
        case Act::Help:
            return TreeKeyResult::Help;
        case Act::Abort:
            return TreeKeyResult::Abort;
        case Act::Redraw:
            return TreeKeyResult::Redraw;
        case Act::Select:
            return TreeKeyResult::Select;
        case Act::Escape:
            // One key, two meanings: in search mode it ends the search and the browser goes on,
            // otherwise it ends the browser's key loop through Abort.
            if (!s.searchMode) return TreeKeyResult::Abort;
            searchLeave();
            break;
        case Act::RemoveChar:
            // Outside search mode the remembered pattern stays as it is, so
            // backspace (which also goes back to the same name) and delete
            // never spoil the next 'n'.
            if (s.searchMode) searchRemove();
            break;
    }
    return TreeKeyResult::Continue;
}

}  // namespace

TreeKeyResult treeHandleKey(int key, int isFunctionKey) {
    TreeState& s = treeState();
    // perform asks for the current node's line before its switch, so without a node no action can
    // run.
    if (s.current == nullptr) return TreeKeyResult::Abort;
    bool function = isFunctionKey != 0;
    TreeKeyResult result = TreeKeyResult::Continue;
    if (!s.searchMode) {
        if (const Binding* b = lookup(navigationKeys, key, function)) {
            result = perform(b->act);
            // The key that opened search mode is not a pattern edit too.
            if (b->act == Act::SearchForward || b->act == Act::SearchBackward) return result;
            // The first action may have left no current node, and the lookup below could call
            // perform again.
            if (s.current == nullptr) return result;
        }
    }
    if (const Binding* b = lookup(commonKeys, key, function)) {
        TreeKeyResult r = perform(b->act);
        // A Continue from the second action must not hide a stronger result from the first.
        if (r != TreeKeyResult::Continue) result = r;
    } else if (s.searchMode && !function && key > 0) {
        // Function keys without a binding are not text and are not typed.
        searchType(static_cast<uint32_t>(key));
    }
    return result;
}

Dirnode* treeCurrentNode() { return treeState().current; }
// Stores the pointer as given; after a null, treeHandleKey answers Abort.
void treeSetCurrentNode(Dirnode* node) { treeState().current = node; }

// The result lives in a static buffer: the next call overwrites it, so callers that keep a path
// must copy it.
const char* treeSelectedPath(int driveFlag) {
    static char result[KOX_MAXPATH];
    // Sized for two full paths, the zoom prefix and the node's path, before the joined text is
    // copied into the smaller result.
    char joined[2 * KOX_MAXPATH + 1];
    kox_strncpy(joined, getZoomPrefix(), sizeof joined);
    kox_strncat(joined, getNodeFullPath(treeState().current), sizeof joined);
    kox_strncpy(result, joined, sizeof result);
    kox_fixpath(result, KOX_MAXPATH);
    // With drives the tree root's "/" stands in front of c:; a network path
    // keeps its two slashes.
    if (driveFlag && result[0] != '\0' && result[1] != '\0' && result[1] != '/') {
        // Moving strlen(result) bytes from the second character takes the terminator along:
        // "/c:/x" has length 5, and the 5 bytes moved are "c:/x" and its null. The ranges overlap,
        // which memmove allows.
        memmove(result, result + 1, strlen(result));
        kox_fixpath(result, KOX_MAXPATH);
    }
    return result;
}
