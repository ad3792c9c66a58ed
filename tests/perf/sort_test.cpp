// sortNameset converts each path once instead of at every comparison; the
// order must be exactly the one the per-comparison conversion gives, also
// among paths that compare equal (bad UTF-8 that converts alike), for
// characters beyond the BMP against U+E000..U+FFFF (where UTF-16 order is
// not byte order), and for paths too long to convert (compared by bytes).

#include <gtest/gtest.h>

#include "../support/support.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../../bench/treegen.h"
#include "containers/containers.h"
#include "display/display.h"
#include "platform/platform.h"

namespace {

using koxtest::referenceSort;

// The benchmarks' generator: same seed, same sequence.
using treegen::Rng;

TEST(SortNameset, KeysGiveTheOrderOfTheConversionPerComparison) {
    const std::vector<std::string> pieces = {
        "/",
        "a",
        "B",
        "src",
        "\u00E9",
        "e\u0301",
        "\uE000",
        "\uFFFD",
        "\uFF21",
        "\U0001F600",
        "\U00010000",
        "\xFF",
        "\xFE",
        "\xC3",
        "\xED\xA0\x80",
        "~",
        std::string(600, 'x'),
    };
    Rng rng(3);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> paths;
        const unsigned n = 1 + rng.below(60);
        for (unsigned i = 0; i < n; ++i) {
            std::string p;
            for (unsigned k = rng.below(5); k > 0; --k)
                p += pieces[rng.below(static_cast<unsigned>(pieces.size()))];
            paths.push_back(p);
            if (rng.below(4) == 0) paths.push_back(p);  // equal neighbours
        }
        Nameset* set = namesetNew();
        for (const std::string& p : paths) addToNamesetArray(textNew(p.c_str()), set);
        std::vector<const char*> expected(set->array, set->array + set->size);
        const int last = static_cast<int>(set->size) - 1;
        // The whole list, or a part of it.
        int left = 0, right = last;
        if (round % 3 == 1 && last > 2) {
            left = 1;
            right = last - 1;
        }
        referenceSort(expected, left, right);
        if (left == 0 && right == last)
            sortNameset(set);
        else
            sortNamesetRange(set, left, right);
        std::vector<const char*> got(set->array, set->array + set->size);
        ASSERT_EQ(got, expected) << "round " << round;  // the same strings in the same slots
        freeNameset(set, 1);
    }
}

}  // namespace
