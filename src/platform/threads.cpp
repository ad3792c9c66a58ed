#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"

// The CPUs this process may run on (its affinity mask, as taskset or a
// container leaves it), not every CPU of the machine.
static unsigned usableCpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? unsigned(n) : 1u;
}

unsigned kox_threadCount() {
    static constexpr unsigned defaultCap = 16, explicitCap = 256;
    if (const char* v = std::getenv("KOXTHREADS"); v && *v) {
        char* end = nullptr;
        unsigned long n = std::strtoul(v, &end, 10);
        // Anything but a plain positive count falls back to the default.
        if (*end == '\0' && n >= 1 && v[0] != '-') return n > explicitCap ? explicitCap : unsigned(n);
    }
    unsigned n = usableCpus();
    return n > defaultCap ? defaultCap : n;
}

void kox_roomyThreadHeaps() {
    // Pages of that room are only made when touched.
    static const bool done = mallopt(M_TOP_PAD, 1 << 20) != 0;
    (void)done;
}
