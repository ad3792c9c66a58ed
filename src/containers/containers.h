// The program's list types (Nameset, Intset, KoxStack), text helpers and the
// single fatal out-of-memory exit.  Containers never hand a failed
// allocation back: memoryError ends the run.
//
// Argument order: element, position, container, deep flag.  An absent (null)
// container makes every operation do nothing and return null/0/false.
// Strings are released only when deep == 1.
#pragma once

#include <libintl.h>
#include <cstdint>
#include <cstdio>

// Message translation, at the bottom of the program so that every module
// (memoryError here too) may use it.
#define _(s) gettext(s)
#define N_(s) (s)

constexpr int KOX_MAXPATH = 1028;  // every path/line buffer, terminator included

using text = char*;  // owned NUL-terminated UTF-8, released with free()

struct Nameset {
    text* array;    // null exactly when size is 0
    uint64_t size;  // number of slots (no spare capacity)
};

struct Intset {
    int64_t* array;
    uint64_t size;
};

struct KoxStack {
    int32_t maxsize;    // 0 or less switches the stack file off
    int32_t lastadded;  // slot of the newest entry, -1 unknown
    int32_t current;    // slot the user is at, -1 unknown
    text* dir;          // null exactly when size is 0
    uint64_t size;
};

constexpr uint64_t KOX_NOT_FOUND = UINT64_MAX;

// containers.cpp: Nameset
Nameset* namesetNew();
text* getNamesetArray(const Nameset* n);
uint64_t getSizeOfNamesetArray(const Nameset* n);
bool isEmptyNameset(const Nameset* n);
bool hasElementsNameset(const Nameset* n);
void setSizeOfNamesetArray(Nameset* n, uint64_t size);
void addToNamesetArray(text t, Nameset* n);
void putElementAtNamesetArray(text t, uint64_t position, Nameset* n);
void insertElementAtNamesetArray(text t, uint64_t position, Nameset* n);
void removeElementAtNamesetArray(uint64_t position, Nameset* n, int deep);
text elementAtNamesetArray(uint64_t position, const Nameset* n);
Nameset* copyNameset(const Nameset* n, int deep);
void addListToNamesetArray(const Nameset* from, Nameset* to);
void addListCopyToNamesetArray(const Nameset* from, Nameset* to);
void printNameset(const char* prefix, const Nameset* n, FILE* f, int showNulls);
void freeNameset(Nameset* n, int deep);

// First index byte-equal to t, or KOX_NOT_FOUND.
uint64_t findInNameset(const char* t, const Nameset* n);
// Indices of all equal elements; module-owned, valid until the next call.
Intset* findAllInNameset(const char* t, const Nameset* n);
uint64_t countInNameset(const char* t, const Nameset* n);

// containers.cpp: Intset
Intset* intsetNew();
int64_t* getIntsetArray(const Intset* i);
uint64_t getSizeOfIntset(const Intset* i);
bool isEmptyIntset(const Intset* i);
bool hasElementsIntset(const Intset* i);
void setSizeOfIntset(Intset* i, uint64_t size);
void addToIntset(int64_t v, Intset* i);
void putElementAtIntset(int64_t v, uint64_t position, Intset* i);
void insertElementAtIntset(int64_t v, uint64_t position, Intset* i);
void removeElementAtIntset(uint64_t position, Intset* i);
int64_t elementAtIntset(uint64_t position, const Intset* i);
Intset* copyIntset(const Intset* i);
void addListToIntset(const Intset* from, Intset* to);
void printIntset(const char* prefix, const Intset* i, FILE* f, int showNulls);
void freeIntset(Intset* i);

// containers.cpp: KoxStack (same pattern, the array is `dir`)
KoxStack* KoxStackNew(int32_t maxsize);
text* getKoxStackDir(const KoxStack* s);
uint64_t getSizeOfKoxStackDir(const KoxStack* s);
bool isEmptyKoxStack(const KoxStack* s);
bool hasElementsKoxStack(const KoxStack* s);
void setSizeOfKoxStackDir(KoxStack* s, uint64_t size);
void addToKoxStackDir(text t, KoxStack* s);
void putElementAtKoxStackDir(text t, uint64_t position, KoxStack* s);
void insertElementAtKoxStackDir(text t, uint64_t position, KoxStack* s);
void removeElementAtKoxStackDir(uint64_t position, KoxStack* s, int deep);
text elementAtKoxStackDir(uint64_t position, const KoxStack* s);
KoxStack* copyKoxStack(const KoxStack* s, int deep);
void addListToKoxStackDir(const KoxStack* from, KoxStack* to);
void addListCopyToKoxStackDir(const KoxStack* from, KoxStack* to);
void printKoxStack(const char* prefix, const KoxStack* s, FILE* f, int showNulls);
void freeKoxStack(KoxStack* s, int deep);
int32_t getMaxsizeOfKoxStack(const KoxStack* s);
int32_t getLastaddedOfKoxStack(const KoxStack* s);
int32_t getCurrentOfKoxStack(const KoxStack* s);
KoxStack* setMaxsizeOfKoxStack(int32_t v, KoxStack* s);
KoxStack* setLastaddedOfKoxStack(int32_t v, KoxStack* s);
KoxStack* setCurrentOfKoxStack(int32_t v, KoxStack* s);

// text.cpp
text textNewSize(uint64_t size);  // contents undefined; 0 yields null
text textNew(const char* t);      // owned copy; null yields null
void textFree(void* p);
bool textEqual(const char* a, const char* b);
text concat(const char* a, const char* b);
text concat3(const char* a, const char* b, const char* c);
text concat4(const char* a, const char* b, const char* c, const char* d);
// Module-owned buffers, one per slot, valid until the next call on that slot.
const char* repeatOnBuffer(const char* t, int count, int slot);
const char* repeatText(const char* t, int count);
const char* spacesOnBuffer(int count, int slot);
const char* spaces(int count);
const char* indentOnBuffer(int level, int slot);
const char* indent(int level);
// A-Z to a-z and every other byte or unit as it is, whatever the locale says.
template <class Unit>
constexpr Unit asciiLower(Unit c) {
    return c >= 'A' && c <= 'Z' ? static_cast<Unit>(c + ('a' - 'A')) : c;
}
text intToText(int32_t v);
text doubleToText(double v);
void ringBell(int count);
// One BEL, "Kox: error: in '%s', insufficient memory for allocation", exit 1.
[[noreturn]] void memoryError(const char* operation);
