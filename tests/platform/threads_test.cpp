/*
 * Runs kox_threadCount under changing KOXTHREADS values in one process, so a count cached at the
 * first call would fail here.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/platform.h"

TEST(ThreadCount, KoxthreadsSetsTheCountAndBadValuesFallBack) {
    unsetenv("KOXTHREADS");
    const unsigned byDefault = kox_threadCount();
    EXPECT_GE(byDefault, 1u);
    EXPECT_LE(byDefault, 16u);
    // 300 is capped at 256, while zero, negative, partly numeric and empty values give the
    // default.
    struct {
        const char* value;
        unsigned expected;
    } cases[] = {{"1", 1},          {"7", 7},          {"300", 256},   {"0", byDefault},
                 {"-2", byDefault}, {"4x", byDefault}, {"", byDefault}};
    for (const auto& c : cases) {
        setenv("KOXTHREADS", c.value, 1);
        EXPECT_EQ(kox_threadCount(), c.expected) << "KOXTHREADS=" << c.value;
    }
    unsetenv("KOXTHREADS");
}
