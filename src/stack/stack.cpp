// The directory stack: a ring of at most maxsize recent destinations.  The
// ring rule: the newest entry goes to slot lastadded + 1, wrapping to 0 at
// maxsize, so a full ring overwrites its oldest entry.
#include "stack/stack.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Both indices are meaningful only inside the filled slots; anything else
// (a hand-edited or damaged file) would index outside dir.
bool validSlot(int32_t slot, const KoxStack* s) {
    return slot >= 0 && static_cast<uint64_t>(slot) < s->size;
}

bool movable(const KoxStack* s) {
    return s != nullptr && s->size > 0 && s->maxsize >= 0 &&
           s->size <= static_cast<uint64_t>(s->maxsize);
}

// current moved by delta around the ring (delta may be any sign or size).
const char* moveCurrent(KoxStack* s, int64_t delta) {
    const int64_t size = static_cast<int64_t>(s->size);
    const int64_t from = validSlot(s->current, s) ? s->current : 0;
    const int64_t to = ((from + delta % size) % size + size) % size;
    s->current = static_cast<int32_t>(to);
    return s->dir[to];
}

}  // namespace

void stackFileLocation(const char* stateDir, char* buf) {
    const char* env = getenv("KOXSTACKFILE");
    if (env != nullptr) {
        strncpy(buf, env, KOX_MAXPATH - 1);
    } else {
        snprintf(buf, KOX_MAXPATH, "%s/stack.kox", stateDir != nullptr ? stateDir : "");
    }
    buf[KOX_MAXPATH - 1] = '\0';
}

int stack_record(KoxStack* stack, const char* path) {
    if (stack == nullptr || path == nullptr) return 0;
    int64_t s = static_cast<int64_t>(stack->lastadded) + 1;
    if (s < 0) s = 0;
    if (stack->maxsize > 0 && s >= stack->maxsize) s = 0;
    // Never leave an unfilled slot between the entries.
    if (static_cast<uint64_t>(s) > stack->size) s = static_cast<int64_t>(stack->size);
    stack->lastadded = static_cast<int32_t>(s);
    stack->current = static_cast<int32_t>(s);
    // Whatever the slot held is replaced; release it whether or not the ring
    // is full, else an entry overwritten in a half-filled ring would leak.
    if (static_cast<uint64_t>(s) < stack->size) free(stack->dir[s]);
    putElementAtKoxStackDir(textNew(path), static_cast<uint64_t>(s), stack);
    return 0;
}

const char* stack_push(KoxStack* stack, int n) {
    if (!movable(stack)) return nullptr;
    return moveCurrent(stack, -static_cast<int64_t>(n));
}

const char* stack_pop(KoxStack* stack, int n) {
    if (!movable(stack)) return nullptr;
    return moveCurrent(stack, static_cast<int64_t>(n));
}

int stackMoveCount(const char* element) {
    if (element == nullptr || element[0] == '\0' || element[1] == '\0') return 1;
    // atoi without its overflow: digits after the sign, saturated.
    const char* p = element + 1;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    if (*p == '+') p++;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + (*p - '0');
        if (n > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int>(n);
}
