// The plain chooser on standard output, for match lists and for the stack;
// the sort every list goes through; and the reader of the typed answer.
#include "display/display.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// UTF-16 code-unit order (what wide collation in the "C" locale gives); the
// bytes decide when a path does not fit the conversion buffer.
int comparePaths(const char* a, const char* b) {
    if (utf8ToUtf16(leftUnits, a, KOX_MAXPATH) >= 0 && utf8ToUtf16(rightUnits, b, KOX_MAXPATH) >= 0)
        return compareUnits(leftUnits, rightUnits);
    return strcmp(a, b);
}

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
        kox_printLines(list->array, list->size);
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

// The paths of a long list lie all over the heap: a pass over them asks
// for the one this many slots ahead while it works on this one.
constexpr int kAhead = 8;

// The lead byte of a key's UTF-8 sequence: sequences of four bytes (the
// code points a UTF-16 form holds as surrogate pairs, D800-DFFF) go between
// those up to U+D7FF (lead ED) and those from U+E000 (leads EE and EF).
unsigned char keyLead(unsigned char lead) {
    if (lead == 0xEE || lead == 0xEF) return static_cast<unsigned char>(lead + 5);
    if (lead >= 0xF0 && lead <= 0xF4) return static_cast<unsigned char>(lead - 2);
    return lead;
}

// The length of the well-formed UTF-8 sequence at p (p[0] >= 0x80), as
// utf8ToUtf16 takes it whole, or 0 where it would give U+FFFD.
size_t sequenceAt(const unsigned char* p) {
    size_t more;
    unsigned lo = 0x80, hi = 0xBF;
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
        more = 1;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        more = 2;
        if (p[0] == 0xE0) lo = 0xA0;
        if (p[0] == 0xED) hi = 0x9F;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
        more = 3;
        if (p[0] == 0xF0) lo = 0x90;
        if (p[0] == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= more; k++) {
        if (p[k] < lo || p[k] > hi) return 0;
        lo = 0x80;
        hi = 0xBF;
    }
    return more + 1;
}

size_t encodeKeyPoint(uint32_t cp, char* out) {
    size_t n;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        n = 2;
    } else if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        n = 3;
    } else {
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        n = 4;
    }
    for (size_t k = 1; k < n; k++) out[k] = static_cast<char>(0x80 | ((cp >> (6 * (n - 1 - k))) & 0x3F));
    out[0] = static_cast<char>(keyLead(static_cast<unsigned char>(out[0])));
    return n;
}

// A slot of the sort: the path, its key, and the key's sixteen bytes after
// the head all keys share, big-endian, so that most comparisons stay in the
// slots instead of going out to the heap (eight bytes left one comparison
// in twelve of a search's matches to strcmp: their names share more).
struct SortSlot {
    uint64_t head;
    uint64_t next;  // the eight bytes after the head
    const char* key;
    text path;
};

// Sort keys compared with strcmp in the order of the paths' UTF-16 forms:
// each key is the UTF-8 form of the path's UTF-16 form (ill-formed parts
// as U+FFFD), its lead bytes through keyLead.  For a path of ASCII, or of
// well-formed UTF-8 below U+E000, that is the path itself; only the others
// get keys of their own.  A path whose UTF-16 form does not fit the
// conversion buffer gets none (null), as it did in the comparisons.
class SortKeys {
  public:
    SortKeys(text* paths, int count) : slots_(static_cast<size_t>(count)) {
        constexpr int kStretch = 16384;  // fewer paths cost less than a thread
        // The pass is short: on a busy machine each thread more is one more
        // that may wait for a CPU, and the pass waits for the last.
        constexpr unsigned kKeyThreads = 4;
        const int stretches = static_cast<int>(std::min(
            {kox_threadCount(), kKeyThreads, std::max(1u, static_cast<unsigned>(count / kStretch))}));
        const int per = (count + stretches - 1) / stretches;
        std::vector<Stretch> parts(static_cast<size_t>(stretches));
        for (int s = 0; s < stretches; s++) {
            parts[s].from = s * per;
            parts[s].to = std::min(count, (s + 1) * per);
        }
        inParallel(parts, [&](Stretch& part) { make(paths, part); });
        for (Stretch& part : parts) {
            for (auto& block : part.blocks) blocks_.push_back(std::move(block));
            keyless_ = keyless_ || part.keyless;
        }
        if (short_) return;
        // The head all keys share.
        const char* first = nullptr;
        for (const Stretch& part : parts)
            if (part.first != nullptr) {
                if (first == nullptr) first = part.first;
                skip_ = std::min({skip_, part.shared, sharedLength(first, part.first)});
            }
        inParallel(parts, [&](Stretch& part) {
            for (int i = part.from; i < part.to; i++) {
                if (i + kAhead < part.to && slots_[i + kAhead].key != nullptr)
                    __builtin_prefetch(slots_[i + kAhead].key + skip_);
                SortSlot& slot = slots_[i];
                if (slot.key == nullptr) continue;
                slot.head = headOf(slot.key + skip_);
                // Past the key's end nothing is read.
                if ((slot.head & 0xFF) != 0) slot.next = headOf(slot.key + skip_ + 8);
            }
        });
    }
    bool complete() const { return !short_; }
    // Every path has its key: the order is then that of strcmp of the keys.
    bool keyed() const { return !keyless_; }
    SortSlot* slots() { return slots_.data(); }
    // The order of two slots: that of their UTF-16 forms, or of their bytes
    // where a form did not fit.
    bool less(const SortSlot& x, const SortSlot& y) const {
        if (x.key == nullptr || y.key == nullptr) return strcmp(x.path, y.path) < 0;
        if (x.head != y.head) return x.head < y.head;
        if ((x.head & 0xFF) == 0) return false;  // both end within the head: equal
        if (x.next != y.next) return x.next < y.next;
        if ((x.next & 0xFF) == 0) return false;
        return strcmp(x.key + skip_ + 16, y.key + skip_ + 16) < 0;
    }

  private:
    // A cache line each: the threads write their own stretches' fields.
    struct alignas(64) Stretch {
        int from = 0, to = 0;
        const char* first = nullptr;  // its first key
        size_t shared = SIZE_MAX;     // the head its keys share with `first`
        std::vector<std::unique_ptr<char[]>> blocks;
        size_t room = 0;  // left in the last block
        bool keyless = false;
    };

    template <class Fn>
    static void inParallel(std::vector<Stretch>& parts, const Fn& fn) {
        std::vector<std::thread> helpers;
        size_t s = 1;
        for (; s < parts.size(); s++) {
            try {
                helpers.push_back(kox_startThread([&fn, &parts, s] { fn(parts[s]); }));
            } catch (const std::system_error&) {
                break;  // the rest here
            }
        }
        fn(parts[0]);
        for (; s < parts.size(); s++) fn(parts[s]);
        for (std::thread& h : helpers) h.join();
    }

    static size_t sharedLength(const char* a, const char* b) {
        size_t n = 0;
        while (a[n] != 0 && a[n] == b[n]) n++;
        return n;
    }
    static uint64_t headOf(const char* k) {
        uint64_t h = 0;
        int i = 0;
        for (; i < 8 && k[i] != 0; i++) h = (h << 8) | static_cast<unsigned char>(k[i]);
        return i == 0 ? 0 : h << (8 * (8 - i));  // a shift by 64 is undefined
    }

    // Room for n bytes in the stretch's blocks, or null.
    char* take(Stretch& part, size_t n) {
        constexpr size_t kBlock = 64 * 1024;
        if (part.room < n) {
            try {
                part.blocks.emplace_back(new char[kBlock]);
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
            part.room = kBlock;
        }
        char* at = part.blocks.back().get() + (kBlock - part.room);
        part.room -= n;
        return at;
    }

    void make(text* paths, Stretch& part) {
        const char* first = nullptr;
        size_t shared = SIZE_MAX;
        for (int i = part.from; i < part.to; i++) {
            if (i + kAhead < part.to) __builtin_prefetch(paths[i + kAhead]);
            SortSlot& slot = slots_[i];
            slot.path = paths[i];
            slot.head = slot.next = 0;
            slot.key = keyOf(part, paths[i] != nullptr ? paths[i] : "");
            if (slot.key == nullptr) {
                if (short_.load(std::memory_order_relaxed)) return;
                part.keyless = true;
                continue;
            }
            if (first == nullptr)
                first = slot.key;
            else if (shared > 0)
                shared = std::min(shared, sharedLength(first, slot.key));
        }
        part.first = first;
        part.shared = shared;
    }

    // The key of a path (null where its UTF-16 form does not fit); sets
    // short_ when there is no room for it.
    const char* keyOf(Stretch& part, const char* path) {
        const auto* p = reinterpret_cast<const unsigned char*>(path);
        bool own = false;
        // Most paths are ASCII: eight bytes at a time up to the first other.
        const size_t whole = strlen(path);
        size_t len = 0;
        for (uint64_t v = 0; len + 8 <= whole; len += 8) {
            memcpy(&v, p + len, 8);
            if ((v & 0x8080808080808080ULL) != 0) break;
        }
        while (p[len] != 0) {
            if (p[len] < 0x80) {
                len++;
                continue;
            }
            const size_t n = sequenceAt(p + len);
            if (n == 0) return convertedKey(part, path);
            own = own || p[len] >= 0xEE;
            len += n;
        }
        if (len + 1 >= KOX_MAXPATH) return convertedKey(part, path);
        if (!own) return path;
        char* key = take(part, len + 1);
        if (key == nullptr) {
            short_ = true;
            return nullptr;
        }
        for (size_t k = 0; k <= len; k++) key[k] = static_cast<char>(keyLead(p[k]));
        return key;
    }

    // The key through the UTF-16 form, as the comparisons once made it.
    const char* convertedKey(Stretch& part, const char* path) {
        uint16_t units[KOX_MAXPATH];
        if (utf8ToUtf16(units, path, KOX_MAXPATH) < 0) return nullptr;
        char bytes[3 * KOX_MAXPATH];  // a unit gives at most three bytes
        size_t size = 0;
        for (size_t u = 0; units[u] != 0; u++) {
            uint32_t cp = units[u];
            if (cp >= 0xD800 && cp <= 0xDBFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++u] - 0xDC00);
            size += encodeKeyPoint(cp, bytes + size);
        }
        char* key = take(part, size + 1);
        if (key == nullptr) {
            short_ = true;
            return nullptr;
        }
        std::memcpy(key, bytes, size);
        key[size] = 0;
        return key;
    }

    std::vector<SortSlot> slots_;
    std::vector<std::unique_ptr<char[]>> blocks_;  // the keys of their own
    size_t skip_ = SIZE_MAX;
    std::atomic<bool> short_{false};
    bool keyless_ = false;
};

// The slots [begin, end) in the order of `less`, which orders slots by
// their heads first: they go to 256 buckets by their heads' first bytes
// in place (an American flag sort's pass), then each bucket is sorted.
// The first bytes take as many comparisons off each slot as a quicksort's
// first levels would cost.
template <class Less>
void sortByHeads(SortSlot* begin, SortSlot* end, const Less& less) {
    const size_t n = static_cast<size_t>(end - begin);
    if (n < 1024) {
        std::sort(begin, end, less);
        return;
    }
    size_t count[256] = {};
    for (const SortSlot* s = begin; s != end; s++) count[s->head >> 56]++;
    size_t start[257], next[256];
    start[0] = 0;
    for (int b = 0; b < 256; b++) start[b + 1] = start[b] + count[b];
    for (int b = 0; b < 256; b++) next[b] = start[b];
    for (int b = 0; b < 256; b++) {
        while (next[b] < start[b + 1]) {
            SortSlot& slot = begin[next[b]];
            const size_t to = slot.head >> 56;
            if (to == static_cast<size_t>(b)) {
                next[b]++;
            } else {
                std::swap(slot, begin[next[to]++]);
            }
        }
    }
    for (int b = 0; b < 256; b++)
        if (count[b] > 1) std::sort(begin + start[b], begin + start[b + 1], less);
}

// The quicksort of the slots left..right by `less`.
template <class T, class Less>
void quicksort(T* a, int left, int right, const Less& less) {
    // Recurse into the smaller part and loop on the larger one, so that the
    // depth stays logarithmic even for a list of equal paths.
    while (left < right) {
        std::swap(a[left], a[(left + right) / 2]);
        int last = left;
        for (int i = left + 1; i <= right; i++)
            if (less(a[i], a[left])) std::swap(a[++last], a[i]);
        std::swap(a[left], a[last]);
        if (last - left < right - last) {
            quicksort(a, left, last - 1, less);
            left = last + 1;
        } else {
            quicksort(a, last + 1, right, less);
            right = last - 1;
        }
    }
}

// quicksort, the smaller part of each large partition sorted on a thread of
// its own (at most `spare` more threads in all) while this one goes on.
// The parts never overlap and each is split by the same steps as before, so
// the order is the one-thread order whatever the comparisons.
template <class T, class Less, class Leaf>
void quicksortOnThreads(T* a, int left, int right, unsigned spare, const Less& less, const Leaf& leaf) {
    constexpr int kPartOfItsOwn = 16384;  // smaller parts cost less than a thread
    if (spare == 0 || right - left < 2 * kPartOfItsOwn) {
        leaf(a, left, right);
        return;
    }
    std::vector<std::thread> helpers;
    while (left < right) {
        std::swap(a[left], a[(left + right) / 2]);
        int last = left;
        for (int i = left + 1; i <= right; i++)
            if (less(a[i], a[left])) std::swap(a[++last], a[i]);
        std::swap(a[left], a[last]);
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
                helpers.push_back(kox_startThread(
                    [=, &less, &leaf] { quicksortOnThreads(a, smallLeft, smallRight, given, less, leaf); }));
                continue;
            } catch (const std::system_error&) {
                spare += given + 1;  // no thread: sorted here
            }
        }
        leaf(a, smallLeft, smallRight);
        if (right - left < 2 * kPartOfItsOwn || spare == 0) break;
    }
    leaf(a, left, right);
    for (std::thread& t : helpers) t.join();
}

}  // namespace

void sortNamesetRange(Nameset* n, int left, int right) {
    if (!n || !n->array || left >= right) return;
    text* a = n->array;
    const int count = right - left + 1;
    // Each path's key is made once instead of at every comparison: a search
    // can hand over thousands of matches.
    std::unique_ptr<SortKeys> keys;
    try {
        keys = std::make_unique<SortKeys>(a + left, count);
    } catch (const std::bad_alloc&) {
        keys.reset();
    }
    if (keys == nullptr || !keys->complete()) {  // no room: convert per comparison
        quicksort(a, left, right, [](const char* x, const char* y) { return comparePaths(x, y) < 0; });
        return;
    }
    const unsigned spare = kox_threadCount() - 1;
    if (keys->keyed()) {
        // strcmp of the keys is a strict weak order, so every sort gives
        // the quicksort's order unless two slots share a key (equal paths,
        // or ill-formed bytes, which all become U+FFFD); then its steps
        // decide where each goes, and the keys are made again for them.
        const SortKeys& k = *keys;
        auto less = [&k](const SortSlot& x, const SortSlot& y) { return k.less(x, y); };
        SortSlot* slots = keys->slots();
        quicksortOnThreads(slots, 0, count - 1, spare, less,
                           [&](SortSlot* s, int from, int to) { sortByHeads(s + from, s + to + 1, less); });
        bool shared = false;
        for (int i = 1; i < count && !shared; i++) shared = !less(slots[i - 1], slots[i]);
        if (!shared) {
            for (int i = 0; i < count; i++) a[left + i] = slots[i].path;
            return;
        }
        keys.reset();
        try {
            keys = std::make_unique<SortKeys>(a + left, count);
        } catch (const std::bad_alloc&) {
            keys.reset();
        }
        if (keys == nullptr || !keys->complete()) {
            quicksort(a, left, right, [](const char* x, const char* y) { return comparePaths(x, y) < 0; });
            return;
        }
    }
    SortSlot* slots = keys->slots();
    const SortKeys& k = *keys;
    auto less = [&k](const SortSlot& x, const SortSlot& y) { return k.less(x, y); };
    quicksortOnThreads(slots, 0, count - 1, spare, less,
                       [&](SortSlot* s, int from, int to) { quicksort(s, from, to, less); });
    for (int i = 0; i < count; i++) a[left + i] = slots[i].path;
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
