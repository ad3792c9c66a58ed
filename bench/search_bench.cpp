// Search of a million-line treefile: the whole searchTreefile per iteration,
// with and without the shortcuts, beside the bare line reading that bounds
// it.  Run without arguments for the benchmarks; "--generate FILE [LINES]"
// only writes the treefile (used by search_end_to_end.sh).

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "benchfiles.h"
#include "containers/containers.h"
#include "match/match.h"
#include "platform/platform.h"
#include "treefile/treefile.h"
#include "treegen.h"

namespace {

constexpr uint64_t kLines = 1000000;

// Generated at the first use, removed at exit.
const std::string& treefile() {
    static const std::string path =
        benchfiles::makeTreefile("bench", [](FILE* f) { treegen::write(f, kLines); });
    return path;
}

long maxRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct Case {
    const char* pattern;
    int ignoreCase;
    int ignoreDiacritics;
};

const Case kCases[] = {
    {"src", 0, 0},         // common name: thousands of perfect matches
    {"nosuchname", 0, 0},  // nothing matches: the pure scan
    {"s?c", 1, 0},         // wildcards: wild matches only
    {"zurich", 1, 1},      // folds through non-ASCII lines
    {"work/src", 0, 0},    // path test as well
};

void searchOnce(const Case& c, uint64_t* perfectCount, uint64_t* wildCount) {
    Nameset* perfect = namesetNew();
    Nameset* wild = namesetNew();
    Nameset* bans = namesetNew();
    Nameset* filters = namesetNew();
    const std::string file = treefile();
    SearchRequest request;
    request.pattern = c.pattern;
    request.treefile = file.c_str();
    request.bans = bans;
    request.filters = filters;
    request.ignore_case = c.ignoreCase;
    request.ignore_diacritics = c.ignoreDiacritics;
    searchTreefile(request, perfect, wild);
    *perfectCount = perfect->size;
    *wildCount = wild->size;
    freeNameset(perfect, 1);
    freeNameset(wild, 1);
    freeNameset(bans, 1);
    freeNameset(filters, 1);
}

void BM_Search(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    setSearchShortcuts(static_cast<int>(state.range(1)));
    treefile();
    long rssBefore = maxRssKiB();
    uint64_t perfect = 0, wild = 0;
    for (auto _ : state) searchOnce(c, &perfect, &wild);
    setSearchShortcuts(1);
    state.SetLabel(std::string(c.pattern) + (state.range(1) ? " shortcuts" : " full"));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLines));
    state.counters["perfect"] = static_cast<double>(perfect);
    state.counters["wild"] = static_cast<double>(wild);
    state.counters["maxrss_growth_KiB"] = static_cast<double>(maxRssKiB() - rssBefore);
}
BENCHMARK(BM_Search)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1}})
    ->Args({0, 0})
    ->Args({3, 0})
    ->Unit(benchmark::kMillisecond);

// Reading alone, with the same reader and buffer the search uses.
void BM_ReadLines(benchmark::State& state) {
    const std::string& tf = treefile();
    for (auto _ : state) {
        benchmark::DoNotOptimize(benchfiles::readAllLines(tf));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLines));
}
BENCHMARK(BM_ReadLines)->Unit(benchmark::kMillisecond);

void BM_MatchUnicode(benchmark::State& state) {
    const char* names[] = {"/home/user/projects/kox/src", "/home/user/caf\u00E9/r\u00E9sum\u00E9",
                           "/home/user/\uFB01les/\u6587\u6863"};
    const char* name = names[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(matchUnicode(name, "*work*src*", 1, 1));
}
BENCHMARK(BM_MatchUnicode)->DenseRange(0, 2);

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--generate") == 0) {
        uint64_t lines = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : kLines;
        FILE* f = std::fopen(argv[2], "wb");
        if (f == nullptr) {
            std::perror(argv[2]);
            return 1;
        }
        treegen::write(f, lines);
        return std::fclose(f) == 0 ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
