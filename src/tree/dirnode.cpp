// Dirnode container operations: the node acts as the set of its subdirs.
// Exact-size arrays, zeroed growth, memoryError on every failed allocation.
#include <cstdlib>
#include <cstring>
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

namespace {

// Below this many subdirs a scan is as quick as the lookup table.
constexpr uint64_t INDEX_THRESHOLD = 16;

void buildIndex(Dirnode* d) {
    d->index = new DirnodeIndex;
    d->index->byName.reserve(d->size * 2);
    for (uint64_t i = 0; i < d->size; i++)
        if (d->subdirs[i] != nullptr && d->subdirs[i]->name != nullptr)
            d->index->byName.emplace(d->subdirs[i]->name, d->subdirs[i]);
}

}  // namespace

Dirnode* findChildOfDirnode(Dirnode* d, std::string_view name) {
    if (d == nullptr || d->size == 0) return nullptr;
    if (d->index == nullptr && d->size >= INDEX_THRESHOLD) buildIndex(d);
    if (d->index != nullptr) {
        auto it = d->index->byName.find(name);
        return it == d->index->byName.end() ? nullptr : it->second;
    }
    for (uint64_t i = 0; i < d->size; i++) {
        Dirnode* c = d->subdirs[i];
        if (c != nullptr && c->name != nullptr && name == c->name) return c;
    }
    return nullptr;
}

void dropDirnodeIndex(Dirnode* d) {
    if (d == nullptr || d->index == nullptr) return;
    delete d->index;
    d->index = nullptr;
}

Dirnode* dirnodeNew(Dirnode* parent, Dirnode* up, Dirnode* down) {
    auto* d = static_cast<Dirnode*>(calloc(1, sizeof(Dirnode)));
    if (d == nullptr) memoryError("dirnodeNew()");
    d->parent = parent;
    d->up = up;
    d->down = down;
    return d;
}

text getNameOfDirnode(const Dirnode* d) { return d ? d->name : nullptr; }
int getXOfDirnode(const Dirnode* d) { return d ? d->x : 0; }
int getYOfDirnode(const Dirnode* d) { return d ? d->y : 0; }
Dirnode* getParentOfDirnode(const Dirnode* d) { return d ? d->parent : nullptr; }
Dirnode* getUpOfDirnode(const Dirnode* d) { return d ? d->up : nullptr; }
Dirnode* getDownOfDirnode(const Dirnode* d) { return d ? d->down : nullptr; }
int getFoldOfDirnode(const Dirnode* d) { return d ? d->fold : 0; }
Dirnode** getSubdirsOfDirnode(const Dirnode* d) { return d ? d->subdirs : nullptr; }

Dirnode* setNameOfDirnode(text v, Dirnode* d) {
    if (d == nullptr) return d;
    d->name = v;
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

// Resizes without touching the index; callers decide whether it stays valid.
void resizeSlots(Dirnode* d, uint64_t n) {
    if (n == 0) {
        free(d->subdirs);
        d->subdirs = nullptr;
        d->size = 0;
        return;
    }
    if (n == d->size) return;
    if (n > SIZE_MAX / sizeof(Dirnode*)) {
        d->size = 0;
        memoryError("setSizeOfDirnode(d, size)");
    }
    auto* grown = static_cast<Dirnode**>(d->size == 0 ? malloc(n * sizeof(Dirnode*))
                                                      : realloc(d->subdirs, n * sizeof(Dirnode*)));
    if (grown == nullptr) {
        d->size = 0;
        memoryError("setSizeOfDirnode(d, size)");
    }
    if (n > d->size) memset(static_cast<void*>(grown + d->size), 0, (n - d->size) * sizeof(Dirnode*));
    d->subdirs = grown;
    d->size = n;
}

}  // namespace

void setSizeOfDirnode(Dirnode* d, uint64_t n) {
    if (d == nullptr) return;
    dropDirnodeIndex(d);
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
    resizeSlots(d, d->size + 1);
    if (d->subdirs == nullptr) memoryError("addToDirnode()");
    d->subdirs[d->size - 1] = element;
    // An appended named node joins the lookup (which keeps the first of a
    // name); anything else makes it stale.
    if (d->index != nullptr) {
        if (element != nullptr && element->name != nullptr)
            d->index->byName.emplace(element->name, element);
        else
            dropDirnodeIndex(d);
    }
}

void putElementAtDirnode(Dirnode* element, uint64_t i, Dirnode* d) {
    if (d == nullptr) return;
    dropDirnodeIndex(d);
    if (i == UINT64_MAX) memoryError("putElementAtDirnode(d, position, set)");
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
    resizeSlots(d, d->size + 1);
    if (d->subdirs == nullptr) memoryError("putElementAtDirnode(d, position, set)");
    memmove(static_cast<void*>(d->subdirs + i + 1), d->subdirs + i, (d->size - 1 - i) * sizeof(Dirnode*));
    d->subdirs[i] = element;
}

void removeElementAtDirnode(uint64_t i, Dirnode* d, int release, int deep) {
    if (d == nullptr || i >= d->size) return;
    dropDirnodeIndex(d);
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
    auto* c = static_cast<Dirnode*>(malloc(sizeof(Dirnode)));
    if (c == nullptr) memoryError("copyDirnode()");
    *c = *d;
    c->index = nullptr;
    c->subdirs = nullptr;
    c->size = 0;
    if (deep == 1 && d->name != nullptr) {
        c->name = strdup(d->name);
        if (c->name == nullptr) memoryError("copyDirnode()");
    }
    if (d->size > 0) {
        c->subdirs = static_cast<Dirnode**>(malloc(d->size * sizeof(Dirnode*)));
        if (c->subdirs == nullptr) memoryError("copyDirnode()");
        c->size = d->size;
        for (uint64_t i = 0; i < d->size; i++)
            c->subdirs[i] = deep == 1 ? copyDirnode(d->subdirs[i], 1) : d->subdirs[i];
    }
    return c;
}

void freeDirnode(Dirnode* d, int deep) {
    if (d == nullptr) return;
    if (deep == 1) {
        free(d->name);
        for (uint64_t i = 0; i < d->size; i++) freeDirnode(d->subdirs[i], 1);
    }
    dropDirnodeIndex(d);
    free(d->subdirs);
    free(d);
}

Dirnode* rootOfDirnode(Dirnode* d) {
    if (d == nullptr) return nullptr;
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

unsigned long identity(const Dirnode* d) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(d)); }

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
    if (d->name != nullptr)
        fprintf(f, "%stext name : %s\n", inner, d->name);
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
