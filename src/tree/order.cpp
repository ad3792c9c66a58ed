// The browser's tree in display order (folds left aside), one small record
// per node in one array.  A search round over a large tree otherwise chases
// pointers from node to node, each a wait on the memory; the array gives
// the next nodes' addresses ahead.  Each record also counts the lines of its
// node's subtree, so that a fold changes a few counts instead of the x and
// y of every shown node, and a line or column is worked out on demand.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "display/display.h"
#include "platform/platform.h"
#include "tree/compact.h"
#include "tree/local.h"
#include "tree/tree.h"

namespace {

// The records' arrays, whose memory goes back whole when they are dropped.
struct Store {
    BigArray<Dirnode*> node;
    BigArray<uint32_t> size, end, parent, chars;
    LineCounts shown, ends;
    BigArray<uint16_t> depth, deepest;
    BigArray<uint8_t> flags;
    void reserve(size_t n) {
        node.reserve(n);
        size.reserve(n);
        end.reserve(n);
        parent.reserve(n);
        chars.reserve(n);
        shown.reserve(n);
        ends.reserve(n);
        depth.reserve(n);
        deepest.reserve(n);
        flags.reserve(n);
    }
    void release() {
        node.release();
        size.release();
        end.release();
        parent.release();
        chars.release();
        shown.release();
        ends.release();
        depth.release();
        deepest.release();
        flags.release();
    }
};
Store store;
TreeRecords rec;
// The records' line counts: the store's, or a tree view's.
LineCounts* shownC = &store.shown;
LineCounts* endsC = &store.ends;
uint32_t hint = 0;  // where the last lookup found its node

void point() {
    rec.node = store.node.data();
    rec.size = store.size.data();
    rec.end = store.end.data();
    rec.parent = store.parent.data();
    rec.chars = store.chars.data();
    rec.depth = store.depth.data();
    rec.deepest = store.deepest.data();
    rec.flags = store.flags.data();
}

void clearRecords() {
    store.release();
    shownC = &store.shown;
    endsC = &store.ends;
    rec = TreeRecords{};
    hint = 0;
}

struct CharBits {
    uint32_t of[256];
    constexpr CharBits() : of() {
        for (int c = 0; c < 256; c++) of[c] = treeCharBit(static_cast<unsigned char>(c));
    }
};
constexpr CharBits kCharBits;

// The letter bits of a name that is ASCII and short enough for a path, as
// the matcher's shortcut counts it; false for any other name.
bool asciiNameBits(const char* name, uint32_t* bits) {
    uint32_t chars = 0;
    size_t k = 0;
    for (; name[k] != '\0'; k++) {
        auto c = static_cast<unsigned char>(name[k]);
        if (c >= 0x80 || k == KOX_MAXPATH - 1) return false;
        chars |= kCharBits.of[c];
    }
    *bits = chars;
    return true;
}

int nameWidth(const char* name, int cjk) {
    return name ? static_cast<int>(textColumns(name, cjk ? KoxWidths::Cjk : KoxWidths::Normal)) : 0;
}

// The name's columns under the width rule of the current flags.
// The node of record i: a Dirnode, or the handle of a tree view's node
// (whose records are its own numbers).
Dirnode* recNode(uint32_t i) { return rec.node != nullptr ? rec.node[i] : viewNode(i); }
// The node's size is no longer the record's: the tree changed shape behind
// the records (a tree view never does).
bool stale(uint32_t i) { return rec.node != nullptr && rec.node[i]->size != rec.size[i]; }

int widthOf(uint32_t i, int cjk) { return nameWidth(dirnodeName(recNode(i)), cjk); }

void setFoldBit(uint32_t i, bool fold) {
    if (fold)
        rec.flags[i] |= TREE_REC_FOLD;
    else
        rec.flags[i] &= static_cast<uint8_t>(~TREE_REC_FOLD);
}

// A node of the walk whose subtree is not finished.
struct OpenNode {
    Dirnode* node;
    uint64_t next;  // the subdir to visit next
    uint32_t at;    // the node's record
};

// The numbers of the distinct names that are not ASCII.
using NameNumbers = std::unordered_map<std::string_view, uint32_t>;

// Fills record i for n, at `depth` below the top, under the record `parent`.
void fillRecord(uint32_t i, Dirnode* n, uint32_t parent, size_t depth, NameNumbers& numbers) {
    rec.node[i] = n;
    rec.end[i] = 0;
    rec.size[i] = static_cast<uint32_t>(n->size);
    rec.parent[i] = parent;
    rec.depth[i] = static_cast<uint16_t>(depth);
    rec.deepest[i] = rec.depth[i];
    shownC->set(i, 0);  // the subdirs' sums until the subtree is done
    endsC->set(i, 0);
    uint8_t f = 0;
    if (n->fold) f |= TREE_REC_FOLD;
    if (n->size > 0) f |= TREE_REC_KIDS;
    rec.chars[i] = UINT32_MAX;  // no name: no number
    const char* name = dirnodeName(n);
    if (name != nullptr) {
        f |= TREE_REC_NAMED;
        uint32_t chars = 0;
        if (asciiNameBits(name, &chars)) {
            f |= TREE_REC_ASCII;
            rec.chars[i] = chars;
        } else {
            rec.chars[i] = numbers.try_emplace(std::string_view(name), static_cast<uint32_t>(numbers.size()))
                               .first->second;
        }
    }
    rec.flags[i] = f;
}

// Appends n's record and puts n on the walk's stack; false for a node the
// arrays cannot hold.
bool enterNode(Dirnode* n, uint32_t parent, size_t depth, NameNumbers& numbers,
               std::vector<OpenNode>& stack) {
    if (n == nullptr || n->size > UINT32_MAX || depth > UINT16_MAX || rec.count >= UINT32_MAX - 1)
        return false;
    uint32_t i = rec.count;
    if (i >= store.node.capacity()) {
        store.reserve(size_t{i} + 1);
        point();
    }
    fillRecord(i, n, parent, depth, numbers);
    rec.count++;
    n->order = i;
    prefetchSubdirs(n);  // the walk comes to them next
    stack.push_back({n, 0, i});
    return true;
}

}  // namespace

namespace {

// The name bits of records [from, to) of a tree view; the records of names
// that are not ASCII go in `others`, numbered by `numbers` of their own.
void viewChars(const TreeView& v, uint32_t from, uint32_t to, std::vector<uint32_t>& others,
               NameNumbers& numbers) {
    for (uint32_t i = from; i < to; i++) {
        const char* name = v.names + v.nameAt[i];
        uint32_t chars = 0;
        if (asciiNameBits(name, &chars)) {
            rec.flags[i] |= TREE_REC_ASCII;
            rec.chars[i] = chars;
        } else {
            rec.flags[i] &= static_cast<uint8_t>(~TREE_REC_ASCII);
            others.push_back(i);
            rec.chars[i] = numbers.try_emplace(std::string_view(name), static_cast<uint32_t>(numbers.size()))
                               .first->second;
        }
    }
}

// A node whose subtree's records are all made: its own line counts, then
// its share of its parent's counts and deepest level.
void closeCounts(uint32_t d) {
    if (rec.fold(d) || !rec.kids(d)) {
        shownC->set(d, 1);
        endsC->set(d, 1);
    } else {
        shownC->add(d, 1);
    }
    const uint32_t p = rec.parent[d];
    if (p == UINT32_MAX) return;
    if (rec.deepest[p] < rec.deepest[d]) rec.deepest[p] = rec.deepest[d];
    shownC->add(p, shownC->get(d));
    endsC->add(p, endsC->get(d));
}

// The records of a tree view: its own arrays for the links and folds; the
// name bits on threads, the depths from the top down, the counts in one
// pass from the end (a subtree's records follow its node's).
void buildViewRecords() {
    TreeView& v = *treeView;
    const uint32_t n = v.count;
    store.chars.reserve(n, true);
    point();
    // Every page of these is written at once.
    v.depth.reserve(n, true);
    v.deepest.reserve(n, true);
    v.shown.reserve(n);
    v.ends.reserve(n);
    rec.node = nullptr;
    rec.size = nullptr;
    rec.end = v.end.data();
    rec.parent = v.parent.data();
    rec.flags = v.flags.data();
    rec.depth = v.depth.data();
    rec.deepest = v.deepest.data();
    shownC = &v.shown;
    endsC = &v.ends;
    rec.count = n;
    unsigned threads = compactThreads(n);
    if (n < (1u << 16)) threads = 1;
    std::vector<std::vector<uint32_t>> others(threads);
    std::vector<NameNumbers> locals(threads);
    {
        std::vector<std::thread> pool;
        const uint32_t share = static_cast<uint32_t>((uint64_t{n} + threads - 1) / threads);
        for (unsigned t = 1; t < threads; t++) {
            const uint32_t from = std::min<uint64_t>(uint64_t{share} * t, n);
            const uint32_t to = std::min<uint64_t>(uint64_t{share} * (t + 1), n);
            try {
                pool.push_back(kox_startThread(viewChars, std::cref(v), from, to, std::ref(others[t]),
                                               std::ref(locals[t])));
            } catch (const std::system_error&) {
                viewChars(v, from, to, others[t], locals[t]);  // no thread: this one
            }
        }
        viewChars(v, 0, std::min(share, n), others[0], locals[0]);
        for (std::thread& th : pool) th.join();
    }
    // One numbering for the whole tree from the pieces'.
    NameNumbers numbers;
    for (unsigned t = 0; t < threads; t++) {
        std::vector<uint32_t> global(locals[t].size());
        for (const auto& [name, local] : locals[t])
            global[local] = numbers.try_emplace(name, static_cast<uint32_t>(numbers.size())).first->second;
        for (uint32_t i : others[t]) rec.chars[i] = global[rec.chars[i]];
    }
    rec.otherNames = static_cast<uint32_t>(numbers.size());
    if (v.countsValid) return;  // made with the display order, and kept since
    v.countsValid = true;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t p = rec.parent[i];
        rec.depth[i] = p == UINT32_MAX ? 0 : static_cast<uint16_t>(rec.depth[p] + 1);
        rec.deepest[i] = rec.depth[i];
        shownC->set(i, 0);
        endsC->set(i, 0);
    }
    for (uint32_t i = n; i-- > 0;) closeCounts(i);
}

}  // namespace

void treeOrderBuild(Dirnode* root) {
    clearRecords();
    if (root == nullptr) return;
    if (inView(root)) {
        buildViewRecords();
        return;
    }
    uint64_t expected = dirnodePoolNodes(root);
    if (expected > 0 && expected < UINT32_MAX) {
        store.reserve(expected);  // no moves while it grows
        point();
    }
    NameNumbers numbers;
    std::vector<OpenNode> stack;
    if (!enterNode(root, UINT32_MAX, 0, numbers, stack)) {
        clearRecords();
        return;
    }
    while (!stack.empty()) {
        OpenNode& top = stack.back();
        if (top.next < top.node->size) {
            Dirnode* child = top.node->subdirs[top.next++];
            uint32_t parent = top.at;
            if (!enterNode(child, parent, stack.size(), numbers, stack)) {
                clearRecords();  // a tree these arrays cannot hold: the plain walks serve
                return;
            }
            continue;
        }
        rec.end[top.at] = rec.count;
        closeCounts(top.at);
        stack.pop_back();
    }
    rec.otherNames = static_cast<uint32_t>(numbers.size());
}

void treeOrderDrop() {
    // A tree view's counts may miss the folds made without records.
    if (rec.count > 0 && rec.node == nullptr && treeView != nullptr) treeView->countsValid = false;
    clearRecords();
}

const TreeRecords& treeRecords() { return rec; }

int64_t treeOrderIndex(const Dirnode* node) {
    if (node == nullptr || rec.count == 0) return -1;
    const uint32_t n = rec.count;
    if (rec.node == nullptr) return inView(node) && viewIndex(node) < n ? viewIndex(node) : -1;
    if (node->order < n && rec.node[node->order] == node) return node->order;
    if (hint < n && rec.node[hint] == node) return hint;
    // The top, or the node one step on from the last one found, come most.
    if (rec.node[0] == node) return 0;
    if (hint + 1 < n && rec.node[hint + 1] == node) return ++hint;
    for (uint32_t i = 0; i < n; i++)
        if (rec.node[i] == node) {
            hint = i;
            return i;
        }
    return -1;
}

void treeOrderNoteIndex(uint32_t i) {
    if (i < rec.count) hint = i;
}

namespace {

// The tree changed shape behind the records: they no longer serve, and the
// shown tree gets stored x and y, which the browser reads from then on.
void abandon(const Dirnode* node) {
    treeOrderDrop();
    layoutTree(rootOfDirnode(const_cast<Dirnode*>(node)), treeState().flags);
}

// The record of a node whose size is still the record's; else the records
// are abandoned and -1 comes back.
int64_t liveEntry(const Dirnode* node) {
    int64_t at = treeOrderIndex(node);
    if (at < 0) return -1;
    if (stale(static_cast<uint32_t>(at))) {
        abandon(node);
        return -1;
    }
    return at;
}

uint32_t linesOf(uint32_t i, bool compact) { return compact ? shownC->get(i) : endsC->get(i); }

// Counts i's lines again from its fold and its subdirs' counts.
void countFromSubdirs(uint32_t i) {
    if (rec.fold(i) || !rec.kids(i)) {
        shownC->set(i, 1);
        endsC->set(i, 1);
        return;
    }
    uint32_t shown = 1, ends = 0;
    for (uint32_t c = i + 1; c < rec.end[i]; c = rec.end[c]) {
        shown += shownC->get(c);
        ends += endsC->get(c);
    }
    shownC->set(i, shown);
    endsC->set(i, ends);
}

// The last subdir record of i (which has some), and the one before c.
uint32_t lastChild(uint32_t i) {
    uint32_t c = rec.end[i] - 1;
    while (rec.parent[c] != i) c = rec.parent[c];
    return c;
}
uint32_t previousSibling(uint32_t c) {
    const uint32_t p = rec.parent[c];
    if (c == p + 1) return UINT32_MAX;
    uint32_t d = c - 1;
    while (rec.parent[d] != p) d = rec.parent[d];
    return d;
}

}  // namespace

int treeOrderDepth(const Dirnode* node) {
    int64_t at = treeOrderIndex(node);
    return at < 0 ? -1 : rec.depth[at];
}

bool treeOrderNextAtDepth(const Dirnode* node, Dirnode** found) {
    const int64_t from = liveEntry(node);
    const int64_t top = from >= 0 ? liveEntry(rootOfDirnode(const_cast<Dirnode*>(node))) : -1;
    if (top < 0) return false;
    const uint32_t end = rec.end[top];
    const uint16_t want = rec.depth[from];
    *found = nullptr;
    // Only the shown nodes count, so a folded subtree is passed over whole,
    // and so is one with nothing as deep as node.
    for (uint32_t i = rec.end[from]; i < end;) {
        if (rec.depth[i] == want) {
            *found = recNode(i);
            return true;
        }
        if (!rec.kids(i)) {
            i++;
            continue;
        }
        if (stale(i)) {
            abandon(rec.node[i]);
            return false;
        }
        i = rec.deepest[i] < want || nFold(recNode(i)) ? rec.end[i] : i + 1;
    }
    return true;
}

bool treeOrderLastAtDepth(Dirnode* s, uint16_t want, Dirnode** found) {
    const int64_t x = liveEntry(s);
    if (x < 0) return false;
    *found = nullptr;
    if (rec.depth[x] == want) {
        *found = s;
        return true;
    }
    if (rec.deepest[x] < want || !opens(s)) return true;
    for (uint32_t c = lastChild(static_cast<uint32_t>(x)); c != UINT32_MAX; c = previousSibling(c)) {
        if (!treeOrderLastAtDepth(recNode(c), want, found)) return false;
        if (*found != nullptr) return true;
    }
    return true;
}

namespace {

// The node of record i gets fold (false for a node whose size is no longer
// the record's).
bool setFold(uint32_t i, bool fold) {
    if (rec.fold(i) == fold) return true;  // the records' folds are the nodes'
    if (stale(i)) return false;
    if (rec.node != nullptr) rec.node[i]->fold = fold ? 1 : 0;
    setFoldBit(i, fold);
    return true;
}

}  // namespace

bool treeOrderSetFolds(Dirnode* node, int value) {
    const int64_t x = liveEntry(node);
    if (x < 0) return false;
    const auto at = static_cast<uint32_t>(x);
    const bool fold = value != 0;
    if (!setFold(at, fold)) {
        abandon(node);
        return false;
    }
    const uint32_t end = rec.end[at];
    if (fold) {
        // Every node with subdirs below takes one line.
        for (uint32_t c = at + 1; c < end; c++) {
            if (!rec.kids(c)) continue;
            if (!setFold(c, true)) {
                abandon(node);
                return false;
            }
            shownC->set(c, 1);
            endsC->set(c, 1);
        }
        return true;
    }
    // The folded nodes below, the deepest first (a subtree's records follow
    // its node's), counted again from their subdirs; the change goes up to
    // the first folded ancestor, which is counted later.  The node's own
    // lines are its ancestors' business (treeOrderRecount).
    for (uint32_t c = end; c > at + 1;) {
        // Eight records at a time while none of them is folded.
        if (c - (at + 1) >= 8) {
            uint64_t w;
            memcpy(&w, rec.flags + c - 8, 8);
            if ((w & (0x0101010101010101ULL * TREE_REC_FOLD)) == 0) {
                c -= 8;
                continue;
            }
        }
        c--;
        if (!rec.kids(c) || !rec.fold(c)) continue;
        if (!setFold(c, false)) {
            abandon(node);
            return false;
        }
        const uint32_t shown = shownC->get(c), ends = endsC->get(c);
        countFromSubdirs(c);
        const int64_t dShown = static_cast<int64_t>(shownC->get(c)) - shown;
        const int64_t dEnds = static_cast<int64_t>(endsC->get(c)) - ends;
        for (uint32_t p = rec.parent[c]; p != at && !rec.fold(p); p = rec.parent[p]) {
            shownC->add(p, dShown);
            endsC->add(p, dEnds);
        }
    }
    return true;
}

bool treeOrderRecount(Dirnode* node, int children) {
    const int64_t x = liveEntry(node);
    if (x < 0) return false;
    const auto i = static_cast<uint32_t>(x);
    if (children) {
        for (uint32_t c = i + 1; c < rec.end[i]; c = rec.end[c]) {
            if (stale(c)) {
                abandon(node);
                return false;
            }
            setFoldBit(c, nFold(recNode(c)) != 0);
            countFromSubdirs(c);
        }
    }
    setFoldBit(i, nFold(node) != 0);
    const uint32_t shown = shownC->get(i), ends = endsC->get(i);
    countFromSubdirs(i);
    // The ancestors that open take the change, up to the first that does not.
    const int64_t dShown = static_cast<int64_t>(shownC->get(i)) - shown;
    const int64_t dEnds = static_cast<int64_t>(endsC->get(i)) - ends;
    for (uint32_t p = rec.parent[i]; p != UINT32_MAX && (dShown != 0 || dEnds != 0); p = rec.parent[p]) {
        if (rec.fold(p)) break;
        shownC->add(p, dShown);
        endsC->add(p, dEnds);
    }
    return true;
}

namespace {

// The lines of the subdirs of record p before its subdir at record i.  A
// node can have a great many subdirs: the walk goes from both ends at once,
// and one from the far end takes its sum from the parent's count.
int64_t earlierLines(uint32_t p, uint32_t i, bool compact) {
    int64_t before = 0, after = 0;
    const uint32_t parentEnd = rec.end[p];
    uint32_t a = p + 1, b = rec.end[i];
    for (;;) {
        if (a == i) return before;
        if (b >= parentEnd && !rec.fold(p)) {
            int64_t all = linesOf(p, compact) - (compact ? 1 : 0);
            return all - after - linesOf(i, compact);
        }
        before += linesOf(a, compact);
        a = rec.end[a];
        if (b < parentEnd) {
            after += linesOf(b, compact);
            b = rec.end[b];
        }
    }
}

}  // namespace

int64_t treeOrderLines(const Dirnode* root, int flags) {
    const int64_t x = liveEntry(root);
    if (x < 0) return -1;
    return linesOf(static_cast<uint32_t>(x), flags & TREE_COMPACT);
}

bool treeOrderLineOf(const Dirnode* node, int flags, int* line) {
    const int64_t x = liveEntry(node);
    if (x < 0) return false;
    const bool compact = flags & TREE_COMPACT;
    int64_t l = 0;
    auto i = static_cast<uint32_t>(x);
    const Dirnode* n = node;
    // Up to the shown top (a zoomed node's record still has its parent):
    // each level adds the lines of the earlier siblings.
    for (; nParent(n) != nullptr; n = nParent(n)) {
        uint32_t p = rec.parent[i];
        if (p == UINT32_MAX) return false;
        if (compact) l++;
        l += earlierLines(p, i, compact);
        i = p;
    }
    *line = static_cast<int>(nY(n) + l);
    return true;
}

bool treeOrderColumnOf(const Dirnode* node, int flags, int* column) {
    const int64_t x = liveEntry(node);
    if (x < 0) return false;
    const bool wideCells = (flags & TREE_CJK) && !(flags & TREE_ASCII);
    const bool compact = flags & TREE_COMPACT;
    const int step = compact ? (wideCells ? 7 : 4) : (wideCells ? 8 : 5);
    const int cjk = (flags & TREE_CJK) ? 1 : 0;
    int c = 0;
    auto i = static_cast<uint32_t>(x);
    const Dirnode* n = node;
    for (; nParent(n) != nullptr; n = nParent(n)) {
        uint32_t p = rec.parent[i];
        if (p == UINT32_MAX) return false;
        c += step + (compact ? 0 : widthOf(p, cjk));
        i = p;
    }
    *column = nX(n) + c;
    return true;
}

bool treeOrderFirstOnLine(Dirnode* root, int line, int flags, Dirnode** found) {
    const int64_t x = liveEntry(root);
    if (x < 0) return false;
    const bool compact = flags & TREE_COMPACT;
    *found = nullptr;
    auto i = static_cast<uint32_t>(x);
    int64_t at = nY(root);  // the line of record i's node
    if (line < at || line >= at + linesOf(i, compact)) return true;
    for (;;) {
        if (line == at) {
            *found = recNode(i);
            return true;
        }
        if (rec.fold(i) || !rec.kids(i)) return true;
        if (compact) at++;
        uint32_t c = i + 1;
        while (c < rec.end[i] && at + linesOf(c, compact) <= line) {
            at += linesOf(c, compact);
            c = rec.end[c];
        }
        if (c >= rec.end[i]) return true;
        i = c;
    }
}
