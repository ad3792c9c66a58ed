// The compact form of a tree built from whole treefiles (compact.cpp): one
// record of 32-bit indices a node in a few arrays, every name once in one
// arena, and the subdirs of every node a sorted range of one index array.
// Internal to src/tree.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "tree/tree.h"

// Anonymous memory that grows in place (mremap moves pages, never copies
// them) and goes back to the system whole when released; fresh elements
// are zero.  Only for trivially copyable T.
template <class T>
class BigArray {
  public:
    BigArray() = default;
    ~BigArray() { release(); }
    BigArray(const BigArray&) = delete;
    BigArray& operator=(const BigArray&) = delete;

    T* data() const { return p_; }
    size_t capacity() const { return cap_; }
    T& operator[](size_t i) { return p_[i]; }
    const T& operator[](size_t i) const { return p_[i]; }

    // Room for at least n elements (growing at least to twice the old room);
    // populate: a first room whose pages are all wanted at once.
    void reserve(size_t n, bool populate = false) {
        if (n <= cap_) return;
        size_t want = n < cap_ * 2 ? cap_ * 2 : n;
        if (want > SIZE_MAX / sizeof(T) / 2) memoryError("compact tree");
        size_t bytes = (want * sizeof(T) + kPage - 1) / kPage * kPage;
        const int fresh = MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0);
        void* q = p_ == nullptr ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, fresh, -1, 0)
                                : mremap(p_, bytes_, bytes, MREMAP_MAYMOVE);
        if (q == MAP_FAILED) memoryError("compact tree");
        p_ = static_cast<T*>(q);
        bytes_ = bytes;
        cap_ = bytes / sizeof(T);
    }
    void release() {
        if (p_ != nullptr) munmap(p_, bytes_);
        p_ = nullptr;
        cap_ = bytes_ = 0;
    }

  private:
    static constexpr size_t kPage = 4096;
    T* p_ = nullptr;
    size_t cap_ = 0;
    size_t bytes_ = 0;
};

// Line counts of 16 bits each, and the few that do not fit in a table
// aside: most subtrees take few lines.  Fresh counts are 0.
class LineCounts {
  public:
    void reserve(size_t n) { small_.reserve(n, true); }
    void release() {
        small_.release();
        big_.clear();
    }
    uint32_t get(uint32_t i) const {
        const uint16_t v = small_[i];
        return v != kBig ? v : big_.find(i)->second;
    }
    void set(uint32_t i, uint32_t x) {
        if (x < kBig) {
            if (small_[i] == kBig) big_.erase(i);
            small_[i] = static_cast<uint16_t>(x);
        } else {
            small_[i] = kBig;
            big_[i] = x;
        }
    }
    void add(uint32_t i, int64_t d) {
        if (d != 0) set(i, static_cast<uint32_t>(get(i) + d));
    }

  private:
    static constexpr uint16_t kBig = 0xFFFF;
    BigArray<uint16_t> small_;
    std::unordered_map<uint32_t, uint32_t> big_;
};

struct TreeView;

struct CompactTree {
    static constexpr uint32_t kNone = UINT32_MAX;

    // Node 0 is the root "/"; the others in the order they were made.
    BigArray<char> names;  // NUL-terminated names, each node's once
    size_t namesUsed = 0;
    BigArray<uint32_t> nameAt;  // a node's name in `names`
    BigArray<uint32_t> parent;  // kNone for the root (released once sorted)
    uint32_t count = 0;

    // While paths are added: every node's subdirs linked newest first
    // (head, next) and counted up to 255; a bit per (parent, name) hash,
    // 512 for 32 parents, that says when a name is sure to be new under its
    // parent; for the
    // nodes of 16 subdirs and more, (parent, name) -> node + 1 (0: empty
    // slot) for their subdirs; and the nodes of the previous path from below
    // the root.
    BigArray<uint32_t> head;
    BigArray<uint32_t> next;
    BigArray<uint8_t> kidCount;
    BigArray<uint64_t> seen;
    BigArray<uint32_t> slots;
    uint64_t mask = 0;
    uint64_t indexed = 0;  // nodes in slots
    std::vector<uint32_t> chain;
    std::vector<uint32_t> chainEnds;  // where each chain node's component ends in `previous`
    std::string previous;             // the previous path, or empty

    // Once sorted: the subdirs of node i are kids[first[i]] up to
    // kids[first[i + 1]], in display order.
    bool sorted = false;
    BigArray<uint32_t> first;
    BigArray<uint32_t> kids;

    TreeView* view = nullptr;  // once the tree is the browser's

    const char* name(uint32_t i) const { return names.data() + nameAt[i]; }
    uint32_t subdirs(uint32_t i) const { return first[i + 1] - first[i]; }
};

// A compact tree in display order for the browser (compactTreeRoot): node
// i's subtree is nodes i to end[i] - 1, its first subdir i + 1, its next
// sibling end[i] while that is inside its parent's; its handle is
// base + 8 i (treeViewSpan).  The browser's records share parent, end and
// flags (the folds).  Zoom cuts no link: the shown top, tops.back(), is
// taken as having no parent and no siblings.
struct TreeView {
    uint32_t count = 0;
    const char* names = nullptr;  // the compact tree's arena
    BigArray<uint32_t> nameAt;    // into the compact tree's names
    BigArray<uint32_t> parent;    // UINT32_MAX for the root
    BigArray<uint32_t> end;
    BigArray<uint8_t> flags;  // TREE_REC_ bits
    // The browser's records of depth and line counts (treeOrderBuild),
    // counted when the records are first made and kept with the folds while
    // they live; counted again when the records were dropped in between.
    BigArray<uint16_t> depth, deepest;
    LineCounts shown, ends;
    bool countsValid = false;
    std::vector<uint32_t> tops{0};
    void* span = nullptr;  // the reserved handles
    size_t spanBytes = 0;
};
extern TreeView* treeView;  // the shown one, or null

// The threads for a pass over n nodes: one per 131,072 nodes, at
// most kox_threadCount() (each thread costs memory of its own, which a
// small tree would notice).
inline unsigned compactThreads(uint64_t n) {
    uint64_t want = 1 + n / (uint64_t{1} << 17);
    unsigned most = kox_threadCount();
    return want < most ? static_cast<unsigned>(want) : most;
}

// compact.cpp: sorts the subdirs of every node (once; nothing is added after).
void compactTreeSort(CompactTree* t);
// layout.cpp: the dump of a sorted compact tree with no folds, and of a
// tree view from its top, without folds.
void dumpCompactTree(const CompactTree& t, int flags);
void dumpTreeView(const TreeView& v, int flags);
