// Building a compact tree from treefiles and path lists, and sorting it.
// The nodes, their names and their order are those of buildTreeFromFile /
// buildTreeFromNameset and sortDirTree on Dirnodes: a path's components
// are found or appended one by one below the root, every node's subdirs in
// the order they were first named, then sorted by the same comparison with
// the same algorithm (so that names the comparison takes as equal end up in
// the same order too).
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "display/display.h"
#include "platform/platform.h"
#include "tree/compact.h"
#include "tree/local.h"
#include "tree/tree.h"
#include "treefile/treefile.h"

namespace {

struct Part {
    const char* at;
    size_t n;
};

uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

uint64_t hashOf(uint32_t parent, const char* s, size_t n) {
    uint64_t h = (uint64_t{parent} << 32 | n) * 0x9E3779B97F4A7C15ULL;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, 8);
        h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
        h ^= h >> 29;
    }
    uint64_t w = 0;
    for (size_t k = 0; i < n; i++, k++) w |= uint64_t{static_cast<unsigned char>(s[i])} << (8 * k);
    return mix(h ^ w);
}

bool sameName(const CompactTree* t, uint32_t node, const Part& p) {
    const char* q = t->name(node);
    return memcmp(q, p.at, p.n) == 0 && q[p.n] == '\0';
}

// The bit of a name under a parent: the bits of 32 parents in a row share a
// cache line of them, so that the bits go with the nodes, in the order they
// were made, and a parent's stay at hand while its subdirs come in.
uint64_t seenBit(uint32_t parent, uint64_t h) { return (uint64_t{parent >> 5} << 9) | (h & 511); }

bool wasSeen(const CompactTree* t, uint32_t parent, uint64_t h) {
    uint64_t bit = seenBit(parent, h);
    return (t->seen[bit >> 6] >> (bit & 63)) & 1;
}

void markSeen(CompactTree* t, uint32_t parent, uint64_t h) {
    uint64_t bit = seenBit(parent, h);
    t->seen[bit >> 6] |= uint64_t{1} << (bit & 63);
}

// Subdirs from this many on are found through the table.
constexpr uint8_t kIndexedKids = 16;

bool isIndexed(const CompactTree* t, uint32_t parent) { return t->kidCount[parent] >= kIndexedKids; }

void putSlotHashed(CompactTree* t, uint32_t node, uint64_t h) {
    uint64_t at = h & t->mask;
    while (t->slots[at] != 0) at = (at + 1) & t->mask;
    t->slots[at] = node + 1;
}

void putSlot(CompactTree* t, uint32_t node) {
    putSlotHashed(t, node, hashOf(t->parent[node], t->name(node), strlen(t->name(node))));
}

void growSlots(CompactTree* t) {
    uint64_t size = t->mask == 0 ? 1 << 12 : (t->mask + 1) * 2;
    t->slots.release();
    t->slots.reserve(size);
    t->mask = size - 1;
    for (uint32_t i = 1; i < t->count; i++)
        if (isIndexed(t, t->parent[i])) putSlot(t, i);
}

// The child of parent named p, whose hash is h, or kNone.
uint32_t findChild(const CompactTree* t, uint32_t parent, const Part& p, uint64_t h) {
    if (t->kidCount[parent] == 0) return CompactTree::kNone;
    if (isIndexed(t, parent)) {
        for (uint64_t at = h & t->mask;; at = (at + 1) & t->mask) {
            uint32_t v = t->slots[at];
            if (v == 0) return CompactTree::kNone;
            if (t->parent[v - 1] == parent && sameName(t, v - 1, p)) return v - 1;
        }
    }
    if (!wasSeen(t, parent, h)) return CompactTree::kNone;
    for (uint32_t c = t->head[parent]; c != CompactTree::kNone; c = t->next[c])
        if (sameName(t, c, p)) return c;
    return CompactTree::kNone;
}

// Room for n nodes at least in every array of the build, as many as the
// names' offsets have.
void growNodes(CompactTree* t, size_t n) {
    t->nameAt.reserve(n);
    const size_t all = t->nameAt.capacity();
    t->parent.reserve(all);
    t->head.reserve(all);
    t->next.reserve(all);
    t->kidCount.reserve(all);
    t->seen.reserve((all >> 5) * 8 + 8);
}

// A new node named p (of hash h) below parent.
uint32_t makeNode(CompactTree* t, uint32_t parent, const Part& p, uint64_t h) {
    if (t->count >= UINT32_MAX - 2 || t->namesUsed + p.n + 1 > UINT32_MAX) memoryError("addPathToTree()");
    uint32_t i = t->count;
    if (i >= t->nameAt.capacity()) growNodes(t, size_t{i} + 1);
    // Room after the last name for a comparison that reads a component's
    // length of bytes from a shorter name.
    if (t->namesUsed + p.n + 1 + KOX_MAXPATH > t->names.capacity())
        t->names.reserve(t->namesUsed + p.n + 1 + KOX_MAXPATH);
    memcpy(t->names.data() + t->namesUsed, p.at, p.n);
    t->names[t->namesUsed + p.n] = '\0';
    t->nameAt[i] = static_cast<uint32_t>(t->namesUsed);
    t->namesUsed += p.n + 1;
    t->parent[i] = parent;
    t->head[i] = CompactTree::kNone;
    t->count++;
    if (parent == CompactTree::kNone) return i;
    t->next[i] = t->head[parent];
    t->head[parent] = i;
    markSeen(t, parent, h);
    uint8_t& kids = t->kidCount[parent];
    if (kids < 255) kids++;
    if (kids < kIndexedKids) return i;
    // A node that comes to its 16th subdir has them all put in the table.
    uint64_t more = kids == kIndexedKids ? kIndexedKids : 1;
    if ((t->indexed + more) * 10 > (t->mask + 1) * 7 || t->mask == 0) {
        t->indexed += more;
        growSlots(t);  // the new ones go in with the others
        return i;
    }
    t->indexed += more;
    if (kids == kIndexedKids) {
        for (uint32_t c = t->head[parent]; c != CompactTree::kNone; c = t->next[c]) putSlot(t, c);
    } else {
        putSlotHashed(t, i, h);
    }
    return i;
}

// The components of a normalised path, as the Dirnode build splits it: a
// leading "//server" is one component (its extra slashes dropped), empty
// names are skipped.  Server names are put together in `server`.
void splitPath(const char* s, size_t len, std::vector<Part>& parts, std::string& server) {
    parts.clear();
    size_t i = 0;
    if (len >= 2 && s[0] == '/' && s[1] == '/') {
        size_t a = 0;
        while (a < len && s[a] == '/') a++;
        if (a == len) return;
        size_t e = a;
        while (e < len && s[e] != '/') e++;
        server.assign("//");
        server.append(s + a, e - a);
        parts.push_back({server.data(), server.size()});
        i = e;
    }
    while (i < len) {
        while (i < len && s[i] == '/') i++;
        if (i == len) break;
        size_t e = i + 1;
        while (e < len && s[e] != '/') e++;
        parts.push_back({s + i, e - i});
        i = e;
    }
}

// Scratch of the path adder, kept between calls.
std::vector<Part>& partsScratch() {
    static std::vector<Part> parts;
    return parts;
}

// The bytes path and q have in common from the start, up to n.
size_t commonPrefix(const char* path, const char* q, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        memcpy(&a, path + i, 8);
        memcpy(&b, q + i, 8);
        if (a != b) return i + static_cast<size_t>(__builtin_ctzll(a ^ b) / 8);
    }
    while (i < n && path[i] == q[i]) i++;
    return i;
}

// Below current (the node of the path's first `d` components), the
// components of path from byte `from` on: found or made, and kept as the
// chain for the next path, with where each ends in the path.
// The subdir of current named p: found, unless *fresh says current was
// made by this path (it has none yet), or made.
uint32_t childFor(CompactTree* t, uint32_t current, const Part& p, bool* fresh) {
    const uint64_t h = hashOf(current, p.at, p.n);
    const uint32_t child = *fresh ? CompactTree::kNone : findChild(t, current, p, h);
    if (child != CompactTree::kNone) return child;
    *fresh = true;
    return makeNode(t, current, p, h);
}

void addRest(CompactTree* t, const char* path, size_t len, size_t from, size_t d, uint32_t current) {
    t->chain.resize(d);
    t->chainEnds.resize(d);
    bool fresh = false;  // current was made by this path: no subdirs to look through
    for (size_t i = from; i < len;) {
        while (i < len && path[i] == '/') i++;
        if (i == len) break;
        size_t e = i + 1;
        while (e < len && path[e] != '/') e++;
        current = childFor(t, current, Part{path + i, e - i}, &fresh);
        t->chain.push_back(current);
        t->chainEnds.push_back(static_cast<uint32_t>(e));
        i = e;
    }
}

void addPath(CompactTree* t, const char* path, size_t len) {
    if (len >= 2 && path[0] == '/' && path[1] == '/') {
        // A server name: the components as the Dirnode build splits them.
        static std::string server;
        std::vector<Part>& parts = partsScratch();
        splitPath(path, len, parts, server);
        t->chain.clear();
        t->chainEnds.clear();
        t->previous.clear();
        uint32_t current = 0;
        bool fresh = false;
        for (const Part& p : parts) current = childFor(t, current, p, &fresh);
        return;
    }
    // The previous path's nodes serve for the components it shares whole
    // with this one: the same bytes up to where the component ended there,
    // and a slash or the end after it here.
    const size_t shared = commonPrefix(path, t->previous.data(), std::min(len, t->previous.size()));
    size_t d = 0;
    while (d < t->chainEnds.size() && t->chainEnds[d] <= shared &&
           (t->chainEnds[d] == len || path[t->chainEnds[d]] == '/'))
        d++;
    addRest(t, path, len, d == 0 ? 0 : t->chainEnds[d - 1], d, d == 0 ? 0 : t->chain[d - 1]);
    t->previous.assign(path, len);
}

void prepare(CompactTree* t, uint64_t expectedNodes) {
    if (expectedNodes > t->nameAt.capacity()) growNodes(t, expectedNodes);
}

}  // namespace

CompactTree* compactTreeNew() {
    auto* t = new (std::nothrow) CompactTree;
    if (t == nullptr) memoryError("createTreeRoot()");
    prepare(t, 1024);
    Part root{"/", 1};
    makeNode(t, CompactTree::kNone, root, 0);
    return t;
}

TreeView* treeView = nullptr;
TreeViewSpan treeViewSpan;

void compactTreeFree(CompactTree* t) {
    if (t == nullptr) return;
    if (TreeView* v = t->view) {
        if (treeView == v) {
            treeView = nullptr;
            treeViewSpan = TreeViewSpan{};
        }
        if (v->span != nullptr) munmap(v->span, v->spanBytes);
        delete v;
    }
    delete t;
}

void compactTreeAddFile(CompactTree* t, const char* name, int quiet) {
    if (name == nullptr || t == nullptr || t->sorted) return;
    int kind = BOM_NONE;
    FILE* f = kox_fopen_bom(name, "rb", quiet, &kind);
    if (f == nullptr) return;
    // About one node a line, and lines of some 60 bytes and more.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && st.st_size > 0)
        prepare(t, t->count + static_cast<uint64_t>(st.st_size) / 64);
    else
        prepare(t, t->count + 1024);
    char buf[KOX_MAXPATH], path[KOX_MAXPATH];
    uint32_t linenumber = 1;
    // One line of n bytes (no NUL in them): a line already in the stored
    // form is what kox_fixpath gives back.
    auto add = [t, &path](const char* line, size_t n) {
        if (n < KOX_MAXPATH && kox_isStoredPath(line, n)) {
            addPath(t, line, n);
            return;
        }
        memcpy(path, line, n);
        path[n] = '\0';
        kox_fixpath(path, KOX_MAXPATH);
        addPath(t, path, strlen(path));
    };
    {
        TreefileLines lines(f, name, kind);
        for (;;) {
            // Whole blocks of plain lines at once; the reader takes the rest
            // (and a long line, which it reports).
            char *begin = nullptr, *end = nullptr;
            if (lines.wholeLines(&begin, &end)) {
                char* p = begin;
                while (p < end) {
                    char* feed = static_cast<char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
                    const auto n = static_cast<size_t>(feed - p);
                    if (n > static_cast<size_t>(KOX_MAXPATH - 2)) break;
                    linenumber++;
                    if (n > 0) add(p, n);
                    p = feed + 1;
                }
                lines.resume(p);
                if (p != begin) continue;
            }
            char* line = nullptr;
            size_t n = 0;
            if (!lines.next(buf, &linenumber, &line, &n)) break;
            linenumber++;
            if (n == 0 || line[0] == '\0') continue;
            add(line, n);
        }
    }
    kox_fclose(f, name, "rb");
}

void compactTreeAddNameset(CompactTree* t, Nameset* list) {
    if (list == nullptr || t == nullptr || t->sorted) return;
    sortNameset(list);
    prepare(t, t->count + list->size);
    for (uint64_t i = 0; i < list->size; i++)
        if (list->array[i] != nullptr) addPath(t, list->array[i], strlen(list->array[i]));
}

namespace {

void sortGroups(CompactTree* t, uint32_t from, uint32_t to) {
    const CompactTree* c = t;
    auto before = [c](uint32_t a, uint32_t b) { return treeNameBefore(c->name(a), c->name(b)); };
    for (uint32_t p = from; p < to; p++) {
        uint32_t* b = t->kids.data() + t->first[p];
        uint32_t* e = t->kids.data() + t->first[p + 1];
        if (e - b > 1) std::sort(b, e, before);
    }
}

// Below this many nodes threads cost more than they save.
constexpr uint32_t kParallelSortNodes = 1 << 16;

}  // namespace

void compactTreeSort(CompactTree* t) {
    if (t == nullptr || t->sorted) return;
    t->sorted = true;
    t->slots.release();
    t->head.release();
    t->next.release();
    t->kidCount.release();
    t->seen.release();
    t->chain.clear();
    t->chain.shrink_to_fit();
    const uint32_t n = t->count;
    // Subdirs grouped by parent, each group in the order its nodes were made.
    t->first.reserve(size_t{n} + 1);
    t->kids.reserve(n > 1 ? n - 1 : 1);
    for (uint32_t i = 1; i < n; i++) t->first[t->parent[i] + 1]++;
    for (uint32_t p = 0; p < n; p++) t->first[p + 1] += t->first[p];
    for (uint32_t i = 1; i < n; i++) t->kids[t->first[t->parent[i]]++] = i;
    for (uint32_t p = n; p > 0; p--) t->first[p] = t->first[p - 1];
    t->first[0] = 0;
    t->parent.release();
    unsigned threads = compactThreads(n);
    if (threads <= 1 || n < kParallelSortNodes) {
        sortGroups(t, 0, n);
        return;
    }
    // Ranges of parents with about the same number of subdirs each.
    const uint32_t pieces = threads * 16;
    std::vector<uint32_t> bounds{0};
    const uint64_t share = (uint64_t{n} + pieces - 1) / pieces;
    for (uint32_t p = 0; p < n; p++)
        if (t->first[p + 1] >= share * bounds.size()) bounds.push_back(p + 1);
    if (bounds.back() != n) bounds.push_back(n);
    std::atomic<size_t> next{0};
    auto work = [t, &bounds, &next] {
        for (size_t i; (i = next.fetch_add(1)) + 1 < bounds.size();) sortGroups(t, bounds[i], bounds[i + 1]);
    };
    kox_shareWork(threads, work);
}

void compactTreeDump(CompactTree* t, int flags) {
    if (t == nullptr) return;
    if (t->view != nullptr) {
        dumpTreeView(*t->view, flags);
        return;
    }
    compactTreeSort(t);
    dumpCompactTree(*t, flags);
}

Dirnode* compactTreeRoot(CompactTree* t) {
    if (t == nullptr) return nullptr;
    if (t->view != nullptr) return treeView == t->view ? viewNode(0) : nullptr;
    if (treeView != nullptr) return nullptr;  // one at a time
    compactTreeSort(t);
    auto* v = new (std::nothrow) TreeView;
    if (v == nullptr) memoryError("compactTreeRoot()");
    const uint32_t n = t->count;
    v->count = n;
    v->nameAt.reserve(n);
    v->parent.reserve(n);
    v->end.reserve(n);
    v->flags.reserve(n);
    // Display order: each node, then its subdirs' subtrees in their order.
    // (The browser's counts come once the build's arrays are gone: memory.)
    struct Open {
        uint32_t at;    // the node's number in display order
        uint32_t next;  // its next subdir in kids
        uint32_t last;  // the end of its subdirs in kids
    };
    std::vector<Open> stack;
    uint32_t k = 0;
    auto visit = [&](uint32_t old, uint32_t parent) {
        const uint32_t i = k++;
        v->nameAt[i] = t->nameAt[old];
        v->parent[i] = parent;
        v->flags[i] = static_cast<uint8_t>(TREE_REC_NAMED | (t->subdirs(old) > 0 ? TREE_REC_KIDS : 0));
        stack.push_back({i, t->first[old], t->first[old + 1]});
    };
    visit(0, UINT32_MAX);
    while (!stack.empty()) {
        Open& top = stack.back();
        if (top.next < top.last) {
            const uint32_t at = top.at;
            visit(t->kids[top.next++], at);
            continue;
        }
        v->end[top.at] = k;
        stack.pop_back();
    }
    t->nameAt.release();
    t->first.release();
    t->kids.release();
    v->names = t->names.data();
    // Addresses for the handles, never backed by memory.
    v->spanBytes = size_t{n} * 8;
    v->span = mmap(nullptr, v->spanBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (v->span == MAP_FAILED) memoryError("compactTreeRoot()");
    t->view = v;
    treeView = v;
    treeViewSpan.base = reinterpret_cast<uintptr_t>(v->span);
    treeViewSpan.bytes = v->spanBytes;
    treeViewSpan.names = v->names;
    treeViewSpan.nameAt = v->nameAt.data();
    return viewNode(0);
}
