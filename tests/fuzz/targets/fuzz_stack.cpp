// stack_read over arbitrary stack files, then moves, a recording and a
// rewrite that must read back the same ring.  Input: one byte for the ring's
// size and the moves, then the file's bytes.
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "stack/stack.h"

namespace {

void checkInvariants(const KoxStack* s) {
    FUZZ_CHECK(s->size <= static_cast<uint64_t>(s->maxsize > 0 ? s->maxsize : 0));
    if (s->size == 0) {
        FUZZ_CHECK(s->dir == nullptr);
        return;
    }
    FUZZ_CHECK(s->lastadded >= 0 && static_cast<uint64_t>(s->lastadded) < s->size);
    FUZZ_CHECK(s->current >= 0 && static_cast<uint64_t>(s->current) < s->size);
    for (uint64_t i = 0; i < s->size; ++i) {
        FUZZ_CHECK(s->dir[i] != nullptr && s->dir[i][0] != '\0');
        FUZZ_CHECK(std::strlen(s->dir[i]) <= KOX_MAXPATH - 1);
        FUZZ_CHECK(std::strpbrk(s->dir[i], "\r\n") == nullptr);
    }
}

std::vector<std::string> slots(const KoxStack* s) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < s->size; ++i) out.emplace_back(s->dir[i]);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t maxsize = (data[0] & 0x0F) - 1;  // -1 .. 14
    const int moves = data[0] >> 4;
    const std::string& path = fuzz::scratchPath("stack");
    fuzz::writeFile(path, data + 1, size - 1);

    KoxStack* s = KoxStackNew(maxsize);
    FUZZ_CHECK(stack_read(s, path.c_str()) == 0);
    checkInvariants(s);
    if (s->size == 0) FUZZ_CHECK(s->lastadded == -1 && s->current == -1);

    // Moves of any size stay on the ring.
    for (int i = 0; i < moves; ++i) {
        const int n = i * 7919 + data[size - 1];
        const char* p = (i & 1) ? stack_pop(s, n) : stack_push(s, n);
        if (s->size == 0) {
            FUZZ_CHECK(p == nullptr);
        } else {
            FUZZ_CHECK(p == s->dir[s->current]);
        }
        checkInvariants(s);
    }
    if (maxsize > 0) {
        stack_record(s, "/recorded");
        checkInvariants(s);
        FUZZ_CHECK(std::strcmp(s->dir[s->lastadded], "/recorded") == 0);
        FUZZ_CHECK(s->current == s->lastadded);
    }

    // Written and read again: the same ring, the same positions.
    const std::string& out = fuzz::scratchPath2("stack");
    std::remove(out.c_str());
    FUZZ_CHECK(stack_write(s, out.c_str()) == 0);
    KoxStack* back = KoxStackNew(maxsize);
    stack_read(back, out.c_str());
    if (maxsize > 0) {
        FUZZ_CHECK(slots(back) == slots(s));
        FUZZ_CHECK(back->lastadded == s->lastadded && back->current == s->current);
    }
    freeKoxStack(back, 1);
    freeKoxStack(s, 1);
    return 0;
}
