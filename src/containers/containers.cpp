// Nameset, Intset and KoxStack: exact-size slot arrays (no spare capacity),
// zeroed growth, and the memoryError names of each container's operations.
#include "containers/containers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Text handed to memoryError, one set per container, so that the templates below can serve all
// three containers and a failure still names the operation that hit it.
struct Names {
    const char* resize;  // name reported when the array cannot be sized
    const char* add;     // append found no array after resizing
    const char* put;     // store found no array after resizing
};

// Sets the array to exactly wanted slots and is the one place where the arrays are allocated,
// grown or shrunk. It relies on size 0 going with a null array, which newRecord provides and the
// zero branch restores. Shrinking only cuts slots off: strings they point to are not freed, so an
// owner has to release them first.
template <typename T>
void resize(T*& array, uint64_t& size, uint64_t wanted, const char* name) {
    if (wanted == 0) {
        if (size != 0) {
            free(array);
            array = nullptr;
            size = 0;
        }
        return;
    }
    if (wanted == size) return;
    // Checked by division before any multiplication, so wanted * sizeof(T) cannot wrap round to a
    // small allocation. With 8-byte slots and a 64-bit size_t the limit is 2^61 - 1 slots.
    if (wanted > SIZE_MAX / sizeof(T)) {
        size = 0;
        memoryError(name);
    }
    // The result goes to a separate variable because realloc returns null on failure while the old
    // block stays allocated.
    T* grown = static_cast<T*>(size == 0 ? malloc(wanted * sizeof(T)) : realloc(array, wanted * sizeof(T)));
    if (grown == nullptr) {
        size = 0;
        memoryError(name);
    }
    array = grown;
    // Only the new tail is cleared: growing from 2 to 5 slots zeroes slots 2, 3 and 4. put depends
    // on this, since it can leave a gap that readers must see as null or 0.
    if (wanted > size) memset(static_cast<void*>(array + size), 0, (wanted - size) * sizeof(T));
    size = wanted;
}

// Grows by one slot and fills the last. With no spare capacity every append goes through realloc,
// so the array may move and pointers to it taken earlier must not be used afterwards.
template <typename T>
void add(T v, T*& array, uint64_t& size, const Names& n) {
    resize(array, size, size + 1, n.resize);
    if (array == nullptr) memoryError(n.add);
    array[size - 1] = v;
}

// Overwrites a slot, growing the array first when position lies past the end. Storing at 5 in an
// array of 2 gives size 6, with slots 2 to 4 zeroed. The old value is simply replaced; a string
// held there is not freed.
template <typename T>
void put(T v, uint64_t position, T*& array, uint64_t& size, const Names& n) {
    if (position >= size) resize(array, size, position + 1, n.resize);
    if (array == nullptr) memoryError(n.put);
    array[position] = v;
}

template <typename T>
void insert(T v, uint64_t position, T*& array, uint64_t& size, const Names& n) {
    // At or past the end there is nothing to shift, so this becomes a store: position == size
    // appends, and anything larger leaves a zeroed gap.
    if (position >= size) {
        put(v, position, array, size, n);
        return;
    }
    resize(array, size, size + 1, n.resize);
    // size already counts the new slot here, hence the - 1. Inserting at 1 into 4 elements makes
    // size 5 and moves 5 - 1 - 1 = 3 elements up. The ranges overlap, so memcpy would not do.
    memmove(static_cast<void*>(array + position + 1), array + position, (size - 1 - position) * sizeof(T));
    array[position] = v;
}

// Removes a slot; the caller has already released the element if it owns it.
template <typename T>
void remove(uint64_t position, T*& array, uint64_t& size, const Names& n) {
    if (position >= size) return;
    // The tail closes the gap before the array shrinks, otherwise the last element would be cut
    // off. Removing slot 1 of 4 moves 2 elements; removing the last slot moves none, and removing
    // the sole element makes resize free the array.
    memmove(static_cast<void*>(array + position), array + position + 1, (size - 1 - position) * sizeof(T));
    resize(array, size, size - 1, n.resize);
}

// Strings: shared or duplicated copies appended to another slot array.
inline void appendTexts(const text* from, uint64_t count, text*& array, uint64_t& size, const Names& n,
                        bool duplicate) {
    for (uint64_t i = 0; i < count; i++) add(duplicate ? textNew(from[i]) : from[i], array, size, n);
}

// Frees the strings but not the slot array, which the caller frees afterwards. Only deep == 1
// releases them; with any other value they stay alive for whoever else holds them.
inline void freeTexts(text* array, uint64_t size, int deep) {
    if (deep != 1) return;
    // A sorted list's strings lie all over the heap: the header of the one
    // a few slots ahead is asked for while this one is freed.
    constexpr uint64_t kAhead = 8;
    for (uint64_t i = 0; i < size; i++) {
        // The bound keeps the look-ahead inside the array: with 10 slots only i = 0 and 1
        // prefetch. The address is 16 bytes before the string, where the allocator's header is
        // expected, and the 1 announces a write. A prefetch is only a hint and does not fault on a
        // bad address.
        if (i + kAhead < size && array[i + kAhead] != nullptr) __builtin_prefetch(array[i + kAhead] - 16, 1);
        // Null slots left by a gap need no test, as free ignores null.
        free(array[i]);
    }
}

// The string lines of a debug dump: "%stext <field>[%lu] : %s".
inline void printTexts(const char* inner, const char* field, const text* array, uint64_t size, FILE* f,
                       int showNulls) {
    // Without showNulls an empty list prints nothing here, and null slots are skipped while the
    // others keep their real index, so the printed numbers may have holes.
    if (array != nullptr && (showNulls == 1 || size > 0)) {
        fprintf(f, "%sint size : %lu\n", inner, static_cast<unsigned long>(size));
        for (uint64_t i = 0; i < size; i++) {
            if (array[i] != nullptr)
                fprintf(f, "%stext %s[%lu] : %s\n", inner, field, static_cast<unsigned long>(i), array[i]);
            else if (showNulls == 1)
                fprintf(f, "%stext %s[%lu] : NULL\n", inner, field, static_cast<unsigned long>(i));
        }
    }
    if (array == nullptr && showNulls == 1) fprintf(f, "%stext %s : NULL\n", inner, field);
}

}  // namespace

namespace {

const Names kNameset = {"setSizeOfNamesetArray(n, size)", "addToNamesetArray()",
                        "putElementAtNamesetArray(t, position, set)"};
const Names kIntset = {"setSizeOfIntset(i, size)", "addToIntset()", "putElementAtIntset(i, position, set)"};
const Names kStack = {"setSizeOfKoxStackDir(w, size)", "addToKoxStackDir()",
                      "putElementAtKoxStackDir(t, position, set)"};

// calloc makes the array null and the size 0, the empty state resize starts from, so a new record
// needs no further setup before its first add.
template <typename R>
R* newRecord(const char* name) {
    R* r = static_cast<R*>(calloc(1, sizeof(R)));
    if (r == nullptr) memoryError(name);
    return r;
}

// Inner prefix of a debug dump: the prefix and one blank.
text innerPrefix(const char* prefix) { return concat(prefix != nullptr ? prefix : "", " "); }

}  // namespace

// ---- Nameset ----

Nameset* namesetNew() { return newRecord<Nameset>("namesetNew()"); }
// Gives the list's own array, not a copy; the pointer is good only until the next call that
// changes the size.
text* getNamesetArray(const Nameset* n) { return n ? n->array : nullptr; }
uint64_t getSizeOfNamesetArray(const Nameset* n) { return n ? n->size : 0; }
bool isEmptyNameset(const Nameset* n) { return n == nullptr || n->size == 0; }
bool hasElementsNameset(const Nameset* n) { return n != nullptr && n->size > 0; }

void setSizeOfNamesetArray(Nameset* n, uint64_t size) {
    if (n) resize(n->array, n->size, size, kNameset.resize);
}
// Stores the pointer itself without copying the text. If the list is later freed with deep 1, t
// must come from malloc and belong to this list alone.
void addToNamesetArray(text t, Nameset* n) {
    if (n) add(t, n->array, n->size, kNameset);
}
void putElementAtNamesetArray(text t, uint64_t position, Nameset* n) {
    if (n) put(t, position, n->array, n->size, kNameset);
}
void insertElementAtNamesetArray(text t, uint64_t position, Nameset* n) {
    if (n) insert(t, position, n->array, n->size, kNameset);
}
void removeElementAtNamesetArray(uint64_t position, Nameset* n, int deep) {
    // The range is tested here as well as in remove, because the slot is read and freed before
    // remove is called.
    if (n == nullptr || position >= n->size) return;
    if (deep == 1) free(n->array[position]);
    remove(position, n->array, n->size, kNameset);
}
// Null means either a position out of range or an empty slot; a caller that must tell them apart
// compares with the size. The string still belongs to the list.
text elementAtNamesetArray(uint64_t position, const Nameset* n) {
    return (n && position < n->size) ? n->array[position] : nullptr;
}
// With deep 1 the strings are duplicated and both lists can be freed deep. Otherwise they share
// them, and only one of the two may be freed with deep 1.
Nameset* copyNameset(const Nameset* n, int deep) {
    if (n == nullptr) return nullptr;
    Nameset* c = newRecord<Nameset>("copyNameset()");
    appendTexts(n->array, n->size, c->array, c->size, kNameset, deep == 1);
    return c;
}
// Shares the strings with from, so just one of the lists may release them;
// addListCopyToNamesetArray gives to its own duplicates.
void addListToNamesetArray(const Nameset* from, Nameset* to) {
    if (from && to) appendTexts(from->array, from->size, to->array, to->size, kNameset, false);
}
void addListCopyToNamesetArray(const Nameset* from, Nameset* to) {
    if (from && to) appendTexts(from->array, from->size, to->array, to->size, kNameset, true);
}
void printNameset(const char* prefix, const Nameset* n, FILE* f, int showNulls) {
    text inner = innerPrefix(prefix);
    if (n == nullptr) {
        if (showNulls == 1) fprintf(f, "%s{\n%sNULL\n%s}\n", prefix, inner, prefix);
    } else {
        fprintf(f, "%s{\n", prefix);
        printTexts(inner, "array", n->array, n->size, f, showNulls);
        fprintf(f, "%s}\n", prefix);
    }
    // The prefix was built by concat for this call and is released on both branches.
    free(inner);
}
void freeNameset(Nameset* n, int deep) {
    if (n == nullptr) return;
    freeTexts(n->array, n->size, deep);
    free(n->array);
    free(n);
}

// Linear scan for the first equal string, byte for byte. The list need not be sorted, and null
// slots are passed over because strcmp cannot take them.
uint64_t findInNameset(const char* t, const Nameset* n) {
    if (t == nullptr || n == nullptr) return KOX_NOT_FOUND;
    for (uint64_t i = 0; i < n->size; i++)
        if (n->array[i] != nullptr && strcmp(n->array[i], t) == 0) return i;
    return KOX_NOT_FOUND;
}
// Collects every matching position: "a" in {a, b, a} gives {0, 2}. The result is one static set
// reused by each call, so the caller must not free it and must copy it (copyIntset) to keep it
// past the next call.
Intset* findAllInNameset(const char* t, const Nameset* n) {
    static Intset* found = nullptr;
    if (found == nullptr) found = intsetNew();
    // Empties the previous answer before the null checks, so that a null argument yields an empty
    // set and not stale positions.
    setSizeOfIntset(found, 0);
    if (t == nullptr || n == nullptr) return found;
    for (uint64_t i = 0; i < n->size; i++)
        if (n->array[i] != nullptr && strcmp(n->array[i], t) == 0)
            addToIntset(static_cast<int64_t>(i), found);
    return found;
}
uint64_t countInNameset(const char* t, const Nameset* n) {
    if (t == nullptr || n == nullptr) return 0;
    uint64_t count = 0;
    for (uint64_t i = 0; i < n->size; i++)
        if (n->array[i] != nullptr && strcmp(n->array[i], t) == 0) count++;
    return count;
}

// ---- Intset ----

Intset* intsetNew() { return newRecord<Intset>("intsetNew()"); }
int64_t* getIntsetArray(const Intset* i) { return i ? i->array : nullptr; }
uint64_t getSizeOfIntset(const Intset* i) { return i ? i->size : 0; }
bool isEmptyIntset(const Intset* i) { return i == nullptr || i->size == 0; }
bool hasElementsIntset(const Intset* i) { return i != nullptr && i->size > 0; }
void setSizeOfIntset(Intset* i, uint64_t size) {
    if (i) resize(i->array, i->size, size, kIntset.resize);
}
void addToIntset(int64_t v, Intset* i) {
    if (i) add(v, i->array, i->size, kIntset);
}
void putElementAtIntset(int64_t v, uint64_t position, Intset* i) {
    if (i) put(v, position, i->array, i->size, kIntset);
}
void insertElementAtIntset(int64_t v, uint64_t position, Intset* i) {
    if (i) insert(v, position, i->array, i->size, kIntset);
}
void removeElementAtIntset(uint64_t position, Intset* i) {
    if (i) remove(position, i->array, i->size, kIntset);
}
// Out of range gives 0, which a stored 0 also gives; check the size where the difference matters.
int64_t elementAtIntset(uint64_t position, const Intset* i) {
    return (i && position < i->size) ? i->array[position] : 0;
}
Intset* copyIntset(const Intset* i) {
    if (i == nullptr) return nullptr;
    Intset* c = newRecord<Intset>("copyIntset()");
    for (uint64_t k = 0; k < i->size; k++) add(i->array[k], c->array, c->size, kIntset);
    return c;
}
void addListToIntset(const Intset* from, Intset* to) {
    if (from == nullptr || to == nullptr) return;
    for (uint64_t k = 0; k < from->size; k++) add(from->array[k], to->array, to->size, kIntset);
}
void printIntset(const char* prefix, const Intset* i, FILE* f, int showNulls) {
    text inner = innerPrefix(prefix);
    if (i == nullptr) {
        if (showNulls == 1) fprintf(f, "%s{\n%sNULL\n%s}\n", prefix, inner, prefix);
    } else {
        fprintf(f, "%s{\n", prefix);
        if (i->array != nullptr && (showNulls == 1 || i->size > 0)) {
            fprintf(f, "%sint size : %lu\n", inner, static_cast<unsigned long>(i->size));
            for (uint64_t k = 0; k < i->size; k++)
                fprintf(f, "%sint array[%u] : %u\n", inner, static_cast<uint32_t>(k),
                        static_cast<uint32_t>(i->array[k]));
        }
        if (i->array == nullptr && showNulls == 1) fprintf(f, "%sint array : NULL\n", inner);
        fprintf(f, "%s}\n", prefix);
    }
    free(inner);
}
void freeIntset(Intset* i) {
    if (i == nullptr) return;
    free(i->array);
    free(i);
}

// ---- KoxStack ----

KoxStack* KoxStackNew(int32_t maxsize) {
    KoxStack* s = newRecord<KoxStack>("KoxStackNew()");
    // Only recorded: the add, put and insert functions below grow dir without consulting maxsize,
    // so keeping to the limit is up to the caller.
    s->maxsize = maxsize;
    return s;
}
text* getKoxStackDir(const KoxStack* s) { return s ? s->dir : nullptr; }
uint64_t getSizeOfKoxStackDir(const KoxStack* s) { return s ? s->size : 0; }
bool isEmptyKoxStack(const KoxStack* s) { return s == nullptr || s->size == 0; }
bool hasElementsKoxStack(const KoxStack* s) { return s != nullptr && s->size > 0; }
void setSizeOfKoxStackDir(KoxStack* s, uint64_t size) {
    if (s) resize(s->dir, s->size, size, kStack.resize);
}
void addToKoxStackDir(text t, KoxStack* s) {
    if (s) add(t, s->dir, s->size, kStack);
}
void putElementAtKoxStackDir(text t, uint64_t position, KoxStack* s) {
    if (s) put(t, position, s->dir, s->size, kStack);
}
void insertElementAtKoxStackDir(text t, uint64_t position, KoxStack* s) {
    if (s) insert(t, position, s->dir, s->size, kStack);
}
// Changes dir and its size only; lastadded and current keep their values, and the caller adjusts
// them if needed.
void removeElementAtKoxStackDir(uint64_t position, KoxStack* s, int deep) {
    if (s == nullptr || position >= s->size) return;
    if (deep == 1) free(s->dir[position]);
    remove(position, s->dir, s->size, kStack);
}
text elementAtKoxStackDir(uint64_t position, const KoxStack* s) {
    return (s && position < s->size) ? s->dir[position] : nullptr;
}
KoxStack* copyKoxStack(const KoxStack* s, int deep) {
    if (s == nullptr) return nullptr;
    KoxStack* c = newRecord<KoxStack>("copyKoxStack()");
    // newRecord left these at 0, so each is carried over by hand; a field added to KoxStack needs
    // a line here too.
    c->maxsize = s->maxsize;
    c->lastadded = s->lastadded;
    c->current = s->current;
    appendTexts(s->dir, s->size, c->dir, c->size, kStack, deep == 1);
    return c;
}
void addListToKoxStackDir(const KoxStack* from, KoxStack* to) {
    if (from && to) appendTexts(from->dir, from->size, to->dir, to->size, kStack, false);
}
void addListCopyToKoxStackDir(const KoxStack* from, KoxStack* to) {
    if (from && to) appendTexts(from->dir, from->size, to->dir, to->size, kStack, true);
}
void printKoxStack(const char* prefix, const KoxStack* s, FILE* f, int showNulls) {
    text inner = innerPrefix(prefix);
    if (s == nullptr) {
        if (showNulls == 1) fprintf(f, "%s{\n%sNULL\n%s}\n", prefix, inner, prefix);
    } else {
        fprintf(f, "%s{\n", prefix);
        fprintf(f, "%sint maxsize : %d\n%sint lastadded : %d\n%sint current : %d\n", inner, s->maxsize, inner,
                s->lastadded, inner, s->current);
        printTexts(inner, "dir", s->dir, s->size, f, showNulls);
        fprintf(f, "%s}\n", prefix);
    }
    free(inner);
}
void freeKoxStack(KoxStack* s, int deep) {
    if (s == nullptr) return;
    // The strings go first, since they are reached through dir, then dir, then the record that
    // holds it.
    freeTexts(s->dir, s->size, deep);
    free(s->dir);
    free(s);
}
int32_t getMaxsizeOfKoxStack(const KoxStack* s) { return s ? s->maxsize : 0; }
int32_t getLastaddedOfKoxStack(const KoxStack* s) { return s ? s->lastadded : 0; }
int32_t getCurrentOfKoxStack(const KoxStack* s) { return s ? s->current : 0; }
// The setters return the stack they were given, null included, so calls can be nested.
KoxStack* setMaxsizeOfKoxStack(int32_t v, KoxStack* s) {
    if (s) s->maxsize = v;
    return s;
}
KoxStack* setLastaddedOfKoxStack(int32_t v, KoxStack* s) {
    if (s) s->lastadded = v;
    return s;
}
KoxStack* setCurrentOfKoxStack(int32_t v, KoxStack* s) {
    if (s) s->current = v;
    return s;
}
