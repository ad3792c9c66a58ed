// The plain chooser on standard output, for match lists and for the stack;
// the sort every list goes through; and the reader of the typed answer.
#include "display/display.h"
#include "platform/platform.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Both sides of a comparison, converted once per call.
uint16_t leftUnits[KOX_MAXPATH];
uint16_t rightUnits[KOX_MAXPATH];

int compareUnits(const uint16_t* a, const uint16_t* b) {
    while (*a != 0 && *a == *b) {
        a++;
        b++;
    }
    return static_cast<int>(*a) - static_cast<int>(*b);
}

// compareUnits for keys in a buffer with room for four units after every
// terminator: paths of a list share long heads, which are passed four units
// at a time.
int compareKeys(const uint16_t* a, const uint16_t* b) {
    constexpr uint64_t kOnes = 0x0001000100010001ULL, kHighs = 0x8000800080008000ULL;
    for (;;) {
        uint64_t x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        if (x != y || ((x - kOnes) & ~x & kHighs) != 0) return compareUnits(a, b);
        a += 4;
        b += 4;
    }
}

// UTF-16 code-unit order (what wide collation in the "C" locale gives); the
// bytes decide when a path does not fit the conversion buffer.
int comparePaths(const char* a, const char* b) {
    if (utf8ToUtf16(leftUnits, a, KOX_MAXPATH) >= 0 && utf8ToUtf16(rightUnits, b, KOX_MAXPATH) >= 0)
        return compareUnits(leftUnits, rightUnits);
    return strcmp(a, b);
}

void swapSlots(text* array, int i, int j) { std::swap(array[i], array[j]); }

int listStack(KoxStack* stack, int flags) {
    int maxsize = stack->maxsize;
    int size = static_cast<int>(stack->size);
    if (maxsize <= 0 || stack->size == 0 || stack->size > static_cast<uint64_t>(maxsize)) return -1;
    int start = (size >= maxsize && stack->lastadded < maxsize) ? stack->lastadded + 1 : 0;
    for (int k = 0; k < size; k++) {
        int slot = (start + k) % size;
        if (!stdoutPathsOnly(flags)) printf("%2d ", k + 1);
        kox_printf("%s", stack->dir[slot]);
        if (slot == stack->current) printf(" *");
        printf("\n");
    }
    if (stdoutPathsOnly(flags)) return -1;
    printf("\n%s", _("Please choose one (<Enter> to abort): "));
    int a = read_choice();
    if (a < 1 || a > size) return -1;
    stack->current = (start + a - 1) % size;
    return stack->current;
}

int listMatches(Nameset* list, int perfect, int flags) {
    sortNameset(list);
    if (stdoutPathsOnly(flags)) {
        for (uint64_t i = 0; i < list->size; i++) kox_printf("%s\n", list->array[i]);
        return -1;
    }
    for (uint64_t i = 0; i < list->size; i++)
        kox_printf("%lu  %s\n", static_cast<unsigned long>(i + 1), list->array[i]);
    printf("\n");
    printf(perfect ? _("Perfect match for %d directories.") : _("Wild match for %d directories."),
           static_cast<int>(list->size));
    printf("\n%s", _("Please choose one (<Enter> to abort): "));
    return read_choice();
}

}  // namespace

int chooseStdout(Nameset* list, KoxStack* stack, int perfect, int flags) {
    if (list) return listMatches(list, perfect, flags);
    if (stack) return listStack(stack, flags);
    return -1;
}

namespace {

// The quicksort of the slots left..right.  With keys (each slot's UTF-16
// form, null where it did not fit) the keys are compared, else each
// comparison converts both paths; the steps are the same either way, so
// both give the same order, equal paths included.
void quicksort(text* a, const uint16_t** keys, int left, int right) {
    auto less = [&](int i, int j) {
        if (keys == nullptr) return comparePaths(a[i], a[j]) < 0;
        if (keys[i] != nullptr && keys[j] != nullptr) return compareKeys(keys[i], keys[j]) < 0;
        return strcmp(a[i], a[j]) < 0;
    };
    auto swap = [&](int i, int j) {
        swapSlots(a, i, j);
        if (keys != nullptr) std::swap(keys[i], keys[j]);
    };
    // Recurse into the smaller part and loop on the larger one, so that the
    // depth stays logarithmic even for a list of equal paths.
    while (left < right) {
        swap(left, (left + right) / 2);
        int last = left;
        for (int i = left + 1; i <= right; i++)
            if (less(i, left)) swap(++last, i);
        swap(left, last);
        if (last - left < right - last) {
            quicksort(a, keys, left, last - 1);
            left = last + 1;
        } else {
            quicksort(a, keys, last + 1, right);
            right = last - 1;
        }
    }
}

// quicksort with keys, the smaller part of each large partition sorted on
// a thread of its own (at most `spare` more threads in all) while this one
// goes on.  The parts never overlap and each is split by the same steps as
// before, so the order is the one-thread order whatever the comparisons.
void quicksortOnThreads(text* a, const uint16_t** keys, int left, int right, unsigned spare) {
    constexpr int kPartOfItsOwn = 16384;  // smaller parts cost less than a thread
    if (spare == 0 || right - left < 2 * kPartOfItsOwn) {
        quicksort(a, keys, left, right);
        return;
    }
    std::vector<std::thread> helpers;
    while (left < right) {
        std::swap(a[left], a[(left + right) / 2]);
        std::swap(keys[left], keys[(left + right) / 2]);
        int last = left;
        for (int i = left + 1; i <= right; i++) {
            const bool less = keys[i] != nullptr && keys[left] != nullptr
                                  ? compareKeys(keys[i], keys[left]) < 0
                                  : strcmp(a[i], a[left]) < 0;
            if (less) {
                ++last;
                std::swap(a[last], a[i]);
                std::swap(keys[last], keys[i]);
            }
        }
        std::swap(a[left], a[last]);
        std::swap(keys[left], keys[last]);
        int smallLeft = left, smallRight = last - 1;
        if (last - left < right - last) {
            left = last + 1;
        } else {
            smallLeft = last + 1;
            smallRight = right;
            right = last - 1;
        }
        if (smallRight - smallLeft >= kPartOfItsOwn && spare > 0) {
            const unsigned given = spare / 2;
            spare -= given + 1;
            try {
                helpers.emplace_back(quicksortOnThreads, a, keys, smallLeft, smallRight, given);
                continue;
            } catch (const std::system_error&) {
                spare += given + 1;  // no thread: sorted here
            }
        }
        quicksort(a, keys, smallLeft, smallRight);
        if (right - left < 2 * kPartOfItsOwn || spare == 0) break;
    }
    quicksort(a, keys, left, right);
    for (std::thread& t : helpers) t.join();
}

}  // namespace

void sortNamesetRange(Nameset* n, int left, int right) {
    if (!n || !n->array || left >= right) return;
    text* a = n->array;
    // Each path is converted once instead of at every comparison: a search
    // can hand over thousands of matches.  Each UTF-8 byte gives at most
    // one unit, so the bytes of the range bound the keys' room.
    size_t room = 0;
    for (int i = left; i <= right; i++) room += (a[i] ? strlen(a[i]) : 0) + 1;
    const int count = right - left + 1;
    room += 4;  // the last key's room for compareKeys
    uint16_t* units = static_cast<uint16_t*>(calloc(room, sizeof(uint16_t)));
    const uint16_t** keys = static_cast<const uint16_t**>(malloc(count * sizeof(uint16_t*)));
    if (units == nullptr || keys == nullptr) {  // no room: convert per comparison
        free(units);
        free(keys);
        quicksort(a, nullptr, left, right);
        return;
    }
    uint16_t* next = units;
    for (int i = left; i <= right; i++) {
        size_t need = (a[i] ? strlen(a[i]) : 0) + 1;
        int capacity = static_cast<int>(need < KOX_MAXPATH ? need : KOX_MAXPATH);
        keys[i - left] = utf8ToUtf16(next, a[i], capacity) >= 0 ? next : nullptr;
        next += need;
    }
    quicksortOnThreads(a + left, keys, 0, count - 1, kox_threadCount() - 1);
    free(keys);
    free(units);
}

void sortNameset(Nameset* n) {
    if (!n || n->size < 2) return;
    sortNamesetRange(n, 0, static_cast<int>(n->size - 1));
}

int read_choice() {
    char buf[32];
    fflush(stdout);
    if (!fgets(buf, sizeof buf, stdin)) {
        clearerr(stdin);
        return 0;
    }
    size_t len = strlen(buf);
    bool wholeLine = len > 0 && buf[len - 1] == '\n';
    if (!wholeLine) {
        // A longer answer: drop the rest of its line so it cannot answer the
        // next question.
        int c;
        while ((c = getchar()) != EOF && c != '\n') {}
    }
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) buf[--len] = '\0';
    // atoi's conversion, clamped so that a long run of digits stays a large
    // (out-of-range) number instead of overflowing.
    long v = strtol(buf, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}
