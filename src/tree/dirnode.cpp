// Dirnode container operations: the node acts as the set of its subdirs.
// Arrays in powers of two, zeroed growth, memoryError on every failed
// allocation.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "tree/local.h"
#include "tree/tree.h"

// Name -> child of one node, so that adding a path under a directory with
// thousands of subdirs does not scan them all.  Holds the first child of
// each name, as a scan from slot 0 would find.  An append of a named node
// updates it; every other slot operation (and renaming a child) drops it,
// and the next lookup builds it again.
struct DirnodeIndex {
    std::unordered_map<std::string_view, Dirnode*> byName;
};

namespace {

// The indexes of the few nodes that have one (DIRNODE_INDEXED), kept aside
// so that no node carries a pointer for it.
std::unordered_map<const Dirnode*, DirnodeIndex*>& indexes() {
    static auto* all = new std::unordered_map<const Dirnode*, DirnodeIndex*>;
    return *all;
}

DirnodeIndex* indexOf(const Dirnode* d) {
    if (!(d->flags & DIRNODE_INDEXED)) return nullptr;
    return indexes().find(d)->second;
}

// Below this many subdirs a scan is as quick as the lookup table.
constexpr uint64_t INDEX_THRESHOLD = 16;

DirnodeIndex* buildIndex(Dirnode* d) {
    auto* index = new DirnodeIndex;
    indexes().emplace(d, index);
    d->flags |= DIRNODE_INDEXED;
    index->byName.reserve(d->size * 2);
    for (uint64_t i = 0; i < d->size; i++)
        if (d->subdirs[i] != nullptr && dirnodeName(d->subdirs[i]) != nullptr)
            index->byName.emplace(dirnodeName(d->subdirs[i]), d->subdirs[i]);
    return index;
}

}  // namespace

Dirnode* findChildOfDirnode(Dirnode* d, std::string_view name) {
    if (d == nullptr || d->size == 0) return nullptr;
    DirnodeIndex* index = indexOf(d);
    if (index == nullptr && d->size >= INDEX_THRESHOLD) index = buildIndex(d);
    if (index != nullptr) {
        auto it = index->byName.find(name);
        return it == index->byName.end() ? nullptr : it->second;
    }
    for (uint64_t i = 0; i < d->size; i++) {
        Dirnode* c = d->subdirs[i];
        // Most siblings differ in the first byte; strncmp stops at the end of
        // the shorter text, then the lengths decide.
        const char* cn = c == nullptr ? nullptr : dirnodeName(c);
        if (cn == nullptr) continue;
        if (name.empty() ? cn[0] != '\0' : cn[0] != name[0]) continue;
        if (strncmp(cn, name.data(), name.size()) == 0 && cn[name.size()] == '\0') return c;
    }
    return nullptr;
}

void dropDirnodeIndex(Dirnode* d) {
    if (d == nullptr || inView(d) || !(d->flags & DIRNODE_INDEXED)) return;
    auto it = indexes().find(d);
    delete it->second;
    indexes().erase(it);
    d->flags &= static_cast<uint8_t>(~DIRNODE_INDEXED);
}

// Nodes of a built tree, each followed by its name, and their subdir
// arrays, carved from blocks that are released together once every node in
// them has been freed.  An array given up (outgrown or emptied) waits in a
// list by capacity for the next array of that capacity.
struct DirnodePool {
    // Every block of nodes starts at a multiple of its size, so that a
    // pooled node finds its pool from its own address.
    struct Block {
        Block* next;
        DirnodePool* pool;
    };
    Block* blocks = nullptr;
    char* cursor = nullptr;  // start of the unused part of the newest block
    size_t room = 0;         // its bytes
    uint64_t live = 0;       // nodes handed out and not yet freed
    // The first node, and whether every live node has stayed in its tree
    // with its own name: then freeing that tree releases the blocks
    // without a walk over millions of nodes.
    Dirnode* root = nullptr;
    bool whole = true;
    Dirnode** spare[64] = {};  // arrays of capacity 2^k, linked through slot 0
};

namespace {

constexpr size_t POOL_BLOCK = 256 * 1024;
constexpr size_t BLOCK_HEADER =
    (sizeof(DirnodePool::Block) + alignof(Dirnode) - 1) / alignof(Dirnode) * alignof(Dirnode);

// bytes (a multiple of 8) from the pool; what names the operation for a
// failure.  A large request (never a node) gets a block of its own, so the
// newest block keeps its room.
char* poolBytes(DirnodePool* pool, size_t bytes, const char* what) {
    if (bytes > POOL_BLOCK / 4) {
        if (bytes > SIZE_MAX - BLOCK_HEADER) memoryError(what);
        auto* block = static_cast<DirnodePool::Block*>(malloc(BLOCK_HEADER + bytes));
        if (block == nullptr) memoryError(what);
        block->next = pool->blocks;
        block->pool = pool;
        pool->blocks = block;
        return reinterpret_cast<char*>(block) + BLOCK_HEADER;
    }
    if (bytes > pool->room) {
        // The alignment costs address space only: pages never touched are
        // never backed.
        void* at = nullptr;
        if (posix_memalign(&at, POOL_BLOCK, POOL_BLOCK) != 0) memoryError(what);
        auto* block = static_cast<DirnodePool::Block*>(at);
        block->next = pool->blocks;
        block->pool = pool;
        pool->blocks = block;
        pool->cursor = reinterpret_cast<char*>(block) + BLOCK_HEADER;
        pool->room = POOL_BLOCK - BLOCK_HEADER;
    }
    char* p = pool->cursor;
    pool->cursor += bytes;
    pool->room -= bytes;
    return p;
}

// A pooled array's capacity sits in the word before its first slot.
uint64_t& poolArrayCapacity(Dirnode** slots) { return reinterpret_cast<uint64_t*>(slots)[-1]; }

// An array of at least n slots (a power of two), contents undefined.
Dirnode** poolArray(DirnodePool* pool, uint64_t n) {
    int k = std::bit_width(n - 1);  // 2^k >= n
    if (n <= 1) k = 0;
    if (pool->spare[k] != nullptr) {
        Dirnode** slots = pool->spare[k];
        pool->spare[k] = reinterpret_cast<Dirnode**>(slots[0]);
        return slots;
    }
    uint64_t capacity = uint64_t{1} << k;
    if (capacity > (SIZE_MAX - sizeof(uint64_t)) / sizeof(Dirnode*)) memoryError("setSizeOfDirnode(d, size)");
    char* bytes =
        poolBytes(pool, sizeof(uint64_t) + capacity * sizeof(Dirnode*), "setSizeOfDirnode(d, size)");
    auto* slots = reinterpret_cast<Dirnode**>(bytes + sizeof(uint64_t));
    poolArrayCapacity(slots) = capacity;
    return slots;
}

void poolArrayGiveUp(DirnodePool* pool, Dirnode** slots) {
    if (slots == nullptr) return;
    int k = std::countr_zero(poolArrayCapacity(slots));
    slots[0] = reinterpret_cast<Dirnode*>(pool->spare[k]);
    pool->spare[k] = slots;
}

// Bytes of a node with a name of len bytes, rounded up so the next node
// stays aligned; never fewer than the name pointer a rename stores there.
size_t slotBytes(size_t len) {
    size_t n = sizeof(Dirnode) + std::max(len + 1, sizeof(text));
    return (n + alignof(Dirnode) - 1) / alignof(Dirnode) * alignof(Dirnode);
}

// The bytes after the record: the name itself or a pointer to it.
char* nameTail(Dirnode* d) { return reinterpret_cast<char*>(d + 1); }

void storeNamePointer(Dirnode* d, text name) {
    d->flags &= static_cast<uint8_t>(~DIRNODE_INLINE_NAME);
    memcpy(nameTail(d), &name, sizeof name);
}

DirnodePool* poolOf(const Dirnode* d) {
    if (!(d->flags & DIRNODE_POOLED)) return nullptr;
    auto at = reinterpret_cast<uintptr_t>(d) & ~uintptr_t{POOL_BLOCK - 1};
    return reinterpret_cast<const DirnodePool::Block*>(at)->pool;
}

Dirnode* poolNode(DirnodePool* pool, std::string_view name) {
    // Only a block of nodes tells a node's pool from its address.
    if (slotBytes(name.size()) > POOL_BLOCK / 4) memoryError("dirnodeNew()");
    auto* d = reinterpret_cast<Dirnode*>(poolBytes(pool, slotBytes(name.size()), "dirnodeNew()"));
    pool->live++;
    memset(static_cast<void*>(d), 0, sizeof(Dirnode));
    d->flags = DIRNODE_POOLED | DIRNODE_INLINE_NAME;
    memcpy(nameTail(d), name.data(), name.size());
    nameTail(d)[name.size()] = '\0';
    return d;
}

// A node of its own block with room for the name pointer.
Dirnode* plainNode() {
    auto* d = static_cast<Dirnode*>(calloc(1, sizeof(Dirnode) + sizeof(text)));
    if (d == nullptr) memoryError("dirnodeNew()");
    return d;
}

void poolFree(DirnodePool* pool) {
    for (DirnodePool::Block* b = pool->blocks; b != nullptr;) {
        DirnodePool::Block* next = b->next;
        free(b);
        b = next;
    }
    delete pool;
}

void poolRelease(DirnodePool* pool) {
    if (--pool->live == 0) poolFree(pool);
}

// Something that may take a pooled node out of its tree, put another
// node in, or give one a name of its own.
void disturb(const Dirnode* d) {
    if (DirnodePool* pool = poolOf(d)) pool->whole = false;
}

// An element coming into d's subdirs from outside d's pool.
void noteElement(const Dirnode* element, const Dirnode* d) {
    if (element != nullptr && poolOf(element) != poolOf(d)) disturb(d);
}

// The slots from i on of d, about to be overwritten or dropped.
void noteLost(const Dirnode* d, uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to && i < d->size; i++)
        if (d->subdirs[i] != nullptr) {
            disturb(d);
            return;
        }
}

// Frees root's whole tree at once when its pool allows; false otherwise.
bool freeWholePool(Dirnode* root) {
    DirnodePool* pool = poolOf(root);
    if (pool == nullptr || !pool->whole || pool->root != root || root->parent != nullptr) return false;
    auto& all = indexes();
    for (auto it = all.begin(); it != all.end();) {
        if (poolOf(it->first) == pool) {
            delete it->second;
            it = all.erase(it);
        } else {
            ++it;
        }
    }
    poolFree(pool);
    return true;
}

}  // namespace

Dirnode* dirnodeNewTreeRoot(std::string_view name) {
    auto* pool = new (std::nothrow) DirnodePool;
    if (pool == nullptr) memoryError("createTreeRoot()");
    pool->root = poolNode(pool, name);
    return pool->root;
}

uint64_t dirnodePoolNodes(const Dirnode* d) {
    DirnodePool* pool = d != nullptr ? poolOf(d) : nullptr;
    return pool != nullptr ? pool->live : 0;
}

Dirnode* dirnodeNewChild(Dirnode* parent, std::string_view name) {
    Dirnode* d;
    DirnodePool* pool = parent != nullptr ? poolOf(parent) : nullptr;
    // A node always fits in a block of nodes, where its pool finds it.
    if (pool != nullptr && slotBytes(name.size()) <= POOL_BLOCK / 4) {
        d = poolNode(pool, name);
    } else {
        d = plainNode();
        text copy = textNewSize(name.size() + 1);
        if (copy == nullptr) memoryError("addPathToTree()");
        memcpy(copy, name.data(), name.size());
        copy[name.size()] = '\0';
        storeNamePointer(d, copy);
    }
    d->parent = parent;
    return d;
}

Dirnode* dirnodeNew(Dirnode* parent, Dirnode* up, Dirnode* down) {
    Dirnode* d = plainNode();
    d->parent = parent;
    d->up = up;
    d->down = down;
    return d;
}

text getNameOfDirnode(const Dirnode* d) { return d ? dirnodeName(d) : nullptr; }
int getXOfDirnode(const Dirnode* d) { return d ? d->x : 0; }
int getYOfDirnode(const Dirnode* d) { return d ? d->y : 0; }
Dirnode* getParentOfDirnode(const Dirnode* d) { return d ? d->parent : nullptr; }
Dirnode* getUpOfDirnode(const Dirnode* d) { return d ? d->up : nullptr; }
Dirnode* getDownOfDirnode(const Dirnode* d) { return d ? d->down : nullptr; }
int getFoldOfDirnode(const Dirnode* d) { return d ? d->fold : 0; }
Dirnode** getSubdirsOfDirnode(const Dirnode* d) { return d ? d->subdirs : nullptr; }

Dirnode* setNameOfDirnode(text v, Dirnode* d) {
    if (d == nullptr) return d;
    disturb(d);
    storeNamePointer(d, v);
    dropDirnodeIndex(d->parent);  // the parent's lookup keyed the old name
    return d;
}
Dirnode* setXOfDirnode(int v, Dirnode* d) {
    if (d) d->x = v;
    return d;
}
Dirnode* setYOfDirnode(int v, Dirnode* d) {
    if (d) d->y = v;
    return d;
}
Dirnode* setParentOfDirnode(Dirnode* v, Dirnode* d) {
    if (d) d->parent = v;
    return d;
}
Dirnode* setUpOfDirnode(Dirnode* v, Dirnode* d) {
    if (d) d->up = v;
    return d;
}
Dirnode* setDownOfDirnode(Dirnode* v, Dirnode* d) {
    if (d) d->down = v;
    return d;
}
Dirnode* setFoldOfDirnode(int v, Dirnode* d) {
    if (d) d->fold = v;
    return d;
}

namespace {

// Slots allocated for n subdirs of a node of its own block: the next power
// of two, so that adding children one by one reallocates rarely.  Every
// allocation of such an array follows it, so the capacity needs no storing.
uint64_t slotCapacity(uint64_t n) { return n <= 2 ? n : std::bit_ceil(n); }

// The pooled form of resizeSlots: the array only ever grows, and goes back
// to the pool when it is outgrown or emptied.
// The cases every resize shares: emptied (the array released), unchanged,
// or too large to count.  True when nothing is left to do.
bool resizeSettled(Dirnode* d, uint64_t n) {
    if (n == 0) {
        if (DirnodePool* pool = poolOf(d))
            poolArrayGiveUp(pool, d->subdirs);
        else
            free(d->subdirs);
        d->subdirs = nullptr;
        d->size = 0;
        return true;
    }
    if (n == d->size) return true;
    if (n > UINT32_MAX || n > SIZE_MAX / sizeof(Dirnode*) / 2) {
        d->size = 0;
        memoryError("setSizeOfDirnode(d, size)");
    }
    return false;
}

void resizePooledSlots(Dirnode* d, DirnodePool* pool, uint64_t n) {
    if (resizeSettled(d, n)) return;
    if (d->subdirs == nullptr || n > poolArrayCapacity(d->subdirs)) {
        Dirnode** grown = poolArray(pool, n);
        if (d->size > 0) memcpy(static_cast<void*>(grown), d->subdirs, d->size * sizeof(Dirnode*));
        poolArrayGiveUp(pool, d->subdirs);
        d->subdirs = grown;
    }
    if (n > d->size) memset(static_cast<void*>(d->subdirs + d->size), 0, (n - d->size) * sizeof(Dirnode*));
    d->size = static_cast<uint32_t>(n);
}

// Resizes without touching the index; callers decide whether it stays valid.
void resizeSlots(Dirnode* d, uint64_t n) {
    if (DirnodePool* pool = poolOf(d)) {
        resizePooledSlots(d, pool, n);
        return;
    }
    if (resizeSettled(d, n)) return;
    uint64_t capacity = slotCapacity(n);
    if (d->size == 0 || capacity != slotCapacity(d->size)) {
        auto* grown = static_cast<Dirnode**>(d->size == 0 ? malloc(capacity * sizeof(Dirnode*))
                                                          : realloc(d->subdirs, capacity * sizeof(Dirnode*)));
        if (grown == nullptr) {
            d->size = 0;
            memoryError("setSizeOfDirnode(d, size)");
        }
        d->subdirs = grown;
    }
    if (n > d->size) memset(static_cast<void*>(d->subdirs + d->size), 0, (n - d->size) * sizeof(Dirnode*));
    d->size = static_cast<uint32_t>(n);
}

}  // namespace

void setSizeOfDirnode(Dirnode* d, uint64_t n) {
    if (d == nullptr) return;
    dropDirnodeIndex(d);
    noteLost(d, n, d->size);
    resizeSlots(d, n);
}

uint64_t getSizeOfDirnode(const Dirnode* d) { return d ? d->size : 0; }
bool isEmptyDirnode(const Dirnode* d) { return d == nullptr || d->size == 0; }
bool hasElementsDirnode(const Dirnode* d) { return d != nullptr && d->size > 0; }

Dirnode* elementAtDirnode(uint64_t i, const Dirnode* d) {
    if (d == nullptr || i >= d->size) return nullptr;
    return d->subdirs[i];
}

void addToDirnode(Dirnode* element, Dirnode* d) {
    if (d == nullptr) return;
    noteElement(element, d);
    resizeSlots(d, d->size + 1);
    if (d->subdirs == nullptr) memoryError("addToDirnode()");
    d->subdirs[d->size - 1] = element;
    // An appended named node joins the lookup (which keeps the first of a
    // name); anything else makes it stale.
    if (DirnodeIndex* index = indexOf(d)) {
        if (element != nullptr && dirnodeName(element) != nullptr)
            index->byName.emplace(dirnodeName(element), element);
        else
            dropDirnodeIndex(d);
    }
}

void putElementAtDirnode(Dirnode* element, uint64_t i, Dirnode* d) {
    if (d == nullptr) return;
    dropDirnodeIndex(d);
    if (i == UINT64_MAX) memoryError("putElementAtDirnode(d, position, set)");
    noteElement(element, d);
    noteLost(d, i, i + 1);
    if (i >= d->size) resizeSlots(d, i + 1);
    if (d->subdirs == nullptr) memoryError("putElementAtDirnode(d, position, set)");
    d->subdirs[i] = element;
}

void insertElementAtDirnode(Dirnode* element, uint64_t i, Dirnode* d) {
    if (d == nullptr) return;
    dropDirnodeIndex(d);
    if (i >= d->size) {
        putElementAtDirnode(element, i, d);
        return;
    }
    noteElement(element, d);
    resizeSlots(d, d->size + 1);
    if (d->subdirs == nullptr) memoryError("putElementAtDirnode(d, position, set)");
    memmove(static_cast<void*>(d->subdirs + i + 1), d->subdirs + i, (d->size - 1 - i) * sizeof(Dirnode*));
    d->subdirs[i] = element;
}

void removeElementAtDirnode(uint64_t i, Dirnode* d, int release, int deep) {
    if (d == nullptr || i >= d->size) return;
    dropDirnodeIndex(d);
    // A subtree freed whole leaves the rest of the pool's tree whole.
    if (release != 1 || deep != 1) noteLost(d, i, i + 1);
    if (release == 1) freeDirnode(d->subdirs[i], deep);
    memmove(static_cast<void*>(d->subdirs + i), d->subdirs + i + 1, (d->size - 1 - i) * sizeof(Dirnode*));
    resizeSlots(d, d->size - 1);
}

void addListToDirnode(const Dirnode* other, Dirnode* d) {
    if (other == nullptr || d == nullptr) return;
    dropDirnodeIndex(d);
    uint64_t n = other->size;  // other may be d itself
    for (uint64_t i = 0; i < n; i++) addToDirnode(other->subdirs[i], d);
}

void addListCopyToDirnode(const Dirnode* other, Dirnode* d) {
    if (other == nullptr || d == nullptr) return;
    dropDirnodeIndex(d);
    uint64_t n = other->size;
    for (uint64_t i = 0; i < n; i++) addToDirnode(copyDirnode(other->subdirs[i], 1), d);
}

Dirnode* copyDirnode(const Dirnode* d, int deep) {
    if (d == nullptr) return nullptr;
    Dirnode* c = plainNode();
    *c = *d;
    c->flags = 0;
    c->subdirs = nullptr;
    c->size = 0;
    text name = dirnodeName(d);
    if (deep == 1 && name != nullptr) {
        name = strdup(name);
        if (name == nullptr) memoryError("copyDirnode()");
    }
    storeNamePointer(c, name);
    if (d->size > 0) {
        c->subdirs = static_cast<Dirnode**>(malloc(slotCapacity(d->size) * sizeof(Dirnode*)));
        if (c->subdirs == nullptr) memoryError("copyDirnode()");
        c->size = d->size;
        for (uint64_t i = 0; i < d->size; i++)
            c->subdirs[i] = deep == 1 ? copyDirnode(d->subdirs[i], 1) : d->subdirs[i];
    }
    return c;
}

void freeDirnode(Dirnode* d, int deep) {
    if (d == nullptr || inView(d)) return;  // a compact tree's node: compactTreeFree
    if (deep == 1 && freeWholePool(d)) return;
    if (deep != 1) disturb(d);  // its subdirs stay, maybe in the pool
    if (deep == 1) {
        if (!(d->flags & DIRNODE_INLINE_NAME)) free(dirnodeName(d));
        if (d->size > 0) prefetchSubdirs(d);
        for (uint64_t i = 0; i < d->size; i++) freeDirnode(d->subdirs[i], 1);
    }
    dropDirnodeIndex(d);
    if (DirnodePool* pool = poolOf(d)) {
        poolRelease(pool);  // the node and its array go with their pool
    } else {
        free(d->subdirs);
        free(d);
    }
}

Dirnode* rootOfDirnode(Dirnode* d) {
    if (d == nullptr) return nullptr;
    if (inView(d)) {
        while (nParent(d) != nullptr) d = nParent(d);
        return d;
    }
    while (d->parent != nullptr) d = d->parent;
    return d;
}

Dirnode* firstSiblingOfDirnode(Dirnode* d) {
    if (d == nullptr) return nullptr;
    while (d->up != nullptr) d = d->up;
    return d;
}

Dirnode* lastSiblingOfDirnode(Dirnode* d) {
    if (d == nullptr) return nullptr;
    while (d->down != nullptr) d = d->down;
    return d;
}

namespace {

unsigned long identity(const Dirnode* d) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(d));
}

void printLink(const char* inner, const char* field, const Dirnode* link, FILE* f, int all) {
    if (link != nullptr || all == 1)
        fprintf(f, "%sdirnode %s : %lu (reference)\n", inner, field, identity(link));
}

}  // namespace

void printDirnode(const char* prefix, const Dirnode* d, FILE* f, int all) {
    if (f == nullptr) return;
    if (prefix == nullptr) prefix = "";
    size_t len = strlen(prefix);
    char* inner = static_cast<char*>(malloc(len + 2));
    if (inner == nullptr) memoryError("printDirnode()");
    memcpy(inner, prefix, len);
    inner[len] = ' ';
    inner[len + 1] = '\0';
    if (d == nullptr) {
        if (all == 1) fprintf(f, "%s{\n%sNULL\n%s}\n", prefix, inner, prefix);
        free(inner);
        return;
    }
    fprintf(f, "%s{\n", prefix);
    if (dirnodeName(d) != nullptr)
        fprintf(f, "%stext name : %s\n", inner, dirnodeName(d));
    else if (all == 1)
        fprintf(f, "%stext name : NULL\n", inner);
    fprintf(f, "%sint x : %d\n", inner, d->x);
    fprintf(f, "%sint y : %d\n", inner, d->y);
    printLink(inner, "parent", d->parent, f, all);
    printLink(inner, "up", d->up, f, all);
    printLink(inner, "down", d->down, f, all);
    fprintf(f, "%sbool fold : %d\n", inner, d->fold ? 1 : 0);
    fprintf(f, "%sint size : %lu\n", inner, static_cast<unsigned long>(d->size));
    if (d->subdirs == nullptr) {
        if (all == 1) fprintf(f, "%sdirnode subdirs : NULL\n", inner);
    } else {
        for (uint64_t i = 0; i < d->size; i++) {
            fprintf(f, "%sdirnode subdirs[%lu],\n", inner, static_cast<unsigned long>(i));
            printDirnode(inner, d->subdirs[i], f, all);
            fprintf(f, "%s\\end dirnode[%lu]\n", inner, static_cast<unsigned long>(i));
        }
    }
    fprintf(f, "%s}\n", prefix);
    free(inner);
}
