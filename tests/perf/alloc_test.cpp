// The matchers run for every line of every treefile and must not allocate.
// This program counts every call of the C allocator (operator new ends
// there too) by interposing malloc and its relatives; under the sanitizers,
// which bring their own allocator, the count cannot be taken and the test
// is skipped.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "match/match.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KOX_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KOX_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef KOX_COUNT_ALLOCATIONS
#define KOX_COUNT_ALLOCATIONS 1
#endif

namespace {
volatile bool counting = false;
volatile long allocations = 0;
}  // namespace

#if KOX_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
    if (counting) allocations = allocations + 1;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    if (counting) allocations = allocations + 1;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    if (counting) allocations = allocations + 1;
    return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
    if (counting) allocations = allocations + 1;
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** p, size_t alignment, size_t n) {
    *p = memalign(alignment, n);
    return *p ? 0 : 12;  // ENOMEM
}
}
#endif

namespace {

// Allocations made by f, or -1 when they cannot be counted.
template <class F>
long allocationsOf(F f) {
    if (!KOX_COUNT_ALLOCATIONS) return -1;
    allocations = 0;
    counting = true;
    f();
    counting = false;
    return allocations;
}

#define SKIP_WITHOUT_COUNTER() \
    if (!KOX_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer's allocator cannot be counted"

TEST(Allocations, TheCounterSeesAllocations) {
    SKIP_WITHOUT_COUNTER();
    // Without this the zero counts below would prove nothing.
    EXPECT_GE(allocationsOf([] { delete new std::string(100, 'x'); }), 1);
    EXPECT_GE(allocationsOf([] { std::free(std::malloc(10)); }), 1);
}

struct Case {
    const char* string;
    const char* pattern;
};

// Stars with and without a literal after them, sets, ranges, escapes, a
// give-up, misses and hits.
const Case kAscii[] = {
    {"/home/user/projects/kox/src", "*src*"},
    {"/home/user/projects/kox/src", "*work*src*"},
    {"src", "src"},
    {"SrcOld", "s?c*"},
    {"build-2", "[a-c]*[!x]-[0-9]"},
    {"a*b", "a\\*b"},
    {"abc", "[abc"},
    {"", "*"},
    {"/very/long/path/without/the/name/anywhere/at/all/in/it", "*a*b*c*d*"},
};

TEST(Allocations, RecmatchOnAsciiAllocatesNothing) {
    SKIP_WITHOUT_COUNTER();
    for (const Case& c : kAscii)
        for (int ignoreCase = 0; ignoreCase < 2; ++ignoreCase)
            EXPECT_EQ(allocationsOf([&] { recmatch(c.pattern, c.string, ignoreCase); }), 0)
                << c.pattern << " on " << c.string;
}

TEST(Allocations, MatchUnicodeOnAsciiAllocatesNothing) {
    SKIP_WITHOUT_COUNTER();
    for (int shortcuts = 1; shortcuts >= 0; --shortcuts) {
        setSearchShortcuts(shortcuts);
        matchUnicode("warm", "up", 0, 0);  // the scratch buffers exist from here on
        for (const Case& c : kAscii)
            for (int flags = 0; flags < 4; ++flags)
                EXPECT_EQ(allocationsOf([&] { matchUnicode(c.string, c.pattern, flags & 1, flags >> 1); }), 0)
                    << c.pattern << " on " << c.string << " flags " << flags << " shortcuts " << shortcuts;
    }
    setSearchShortcuts(1);
}

// Letters that are their own normal form (accented Latin, Greek, CJK) skip
// the normaliser, and with it its allocations.
TEST(Allocations, MatchUnicodeOnStableLettersAllocatesNothing) {
    SKIP_WITHOUT_COUNTER();
    const Case cases[] = {
        {"/home/user/Fotos M\u00FCnchen/caf\u00E9", "*caf\u00E9*"},
        {"r\u00E9sum\u00E9", "resume"},
        {"\u0394\u03B5\u03B4\u03BF\u03BC\u03AD\u03BD\u03B1", "\u03B4*"},
        {"/\u6587\u6863/\u5199\u771F", "*\u771F"},
    };
    matchUnicode("warm", "up", 0, 0);
    for (const Case& c : cases)
        for (int flags = 0; flags < 4; ++flags)
            EXPECT_EQ(allocationsOf([&] { matchUnicode(c.string, c.pattern, flags & 1, flags >> 1); }), 0)
                << c.pattern << " on " << c.string << " flags " << flags;
}

}  // namespace
