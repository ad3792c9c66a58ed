// The inner loops that run once per treefile line or per drawn line: the
// byte matcher, the normalising matcher on ASCII and non-ASCII names, the
// treefile line reader, path normalisation and the composition of one tree
// line.  Each reports a time per call (the reader: per line).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "benchfiles.h"
#include "match/match.h"
#include "platform/platform.h"
#include "treefile/treefile.h"
#include "treegen.h"
#if __has_include("tree/tree.h")
#include "tree/tree.h"
#define KOX_BENCH_HAVE_TREE 1
#endif

namespace {

// A typical line of a treefile and the patterns a search builds from "src":
// the name pattern for the last component and the path pattern for the line.
constexpr const char* kAsciiLine = "/home/user/projects/kox-build/vendor/third_party/src";
constexpr const char* kAsciiName = "src";
constexpr const char* kNonAsciiLine = "/home/user/Fotos M\u00FCnchen/caf\u00E9/r\u00E9sum\u00E9";
constexpr const char* kNonAsciiName = "r\u00E9sum\u00E9";

struct MatchCase {
    const char* label;
    const char* string;
    const char* pattern;
};

const MatchCase kMatchCases[] = {
    {"name src*", kAsciiName, "src*"},
    {"path *src*", kAsciiLine, "*src*"},
    {"path *work*src* (miss)", kAsciiLine, "*work*src*"},
    {"non-ASCII name resume*", kNonAsciiName, "resume*"},
    {"non-ASCII path *resume*", kNonAsciiLine, "*resume*"},
};

void BM_recmatch(benchmark::State& state) {
    const MatchCase& c = kMatchCases[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(recmatch(c.pattern, c.string, 1));
    state.SetLabel(c.label);
}
BENCHMARK(BM_recmatch)->DenseRange(0, 2);

// ignore_case on, diacritics folded for the non-ASCII cases (so that
// "resume" meets "résumé"), as "kox -I resume" does.
void BM_matchUnicode(benchmark::State& state) {
    const MatchCase& c = kMatchCases[state.range(0)];
    const int fold = state.range(0) >= 3 ? 1 : 0;
    for (auto _ : state) benchmark::DoNotOptimize(matchUnicode(c.string, c.pattern, 1, fold));
    state.SetLabel(c.label);
}
BENCHMARK(BM_matchUnicode)->DenseRange(0, 4);

constexpr uint64_t kReaderLines = 100000;

const std::string& readerFile() {
    static const std::string path =
        benchfiles::makeTreefile("innerbench", [](FILE* f) { treegen::write(f, kReaderLines); });
    return path;
}

// The search's reading loop without the matching.
void BM_read_treefile_line(benchmark::State& state) {
    const std::string& tf = readerFile();
    for (auto _ : state) {
        benchmark::DoNotOptimize(benchfiles::readAllLines(tf));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kReaderLines));
}
BENCHMARK(BM_read_treefile_line)->Unit(benchmark::kMillisecond);

// readTreefile keeps every line (fixpath + copy): what a rewrite reads.
void BM_readTreefile(benchmark::State& state) {
    const std::string& tf = readerFile();
    for (auto _ : state) {
        Nameset* list = namesetNew();
        readTreefile(tf.c_str(), list, 0);
        benchmark::DoNotOptimize(list->size);
        freeNameset(list, 1);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kReaderLines));
}
BENCHMARK(BM_readTreefile)->Unit(benchmark::kMillisecond);

void BM_kox_fixpath(benchmark::State& state) {
    static const char* inputs[] = {
        "/home/user/projects/kox-build/vendor/third_party/src",  // already in stored form
        "C:\\\\x//home//user/./projects//src/",                  // doubled separators, trailing /
    };
    const char* input = inputs[state.range(0)];
    char buf[KOX_MAXPATH];
    const size_t n = std::strlen(input) + 1;
    for (auto _ : state) {
        std::memcpy(buf, input, n);
        kox_fixpath(buf, sizeof buf);
        benchmark::DoNotOptimize(buf);
    }
    state.SetLabel(state.range(0) == 0 ? "stored form" : "to normalise");
}
BENCHMARK(BM_kox_fixpath)->DenseRange(0, 1);

#ifdef KOX_BENCH_HAVE_TREE
// One line deep in a wide tree of 20,000 paths: what each drawn row costs.
void BM_composeTreeLine(benchmark::State& state) {
    static Dirnode* root = [] {
        Dirnode* r = createTreeRoot();
        treegen::Walk walk;
        for (int i = 0; i < 20000; ++i) {
            char path[KOX_MAXPATH];
            std::snprintf(path, sizeof path, "/home/user/%s", walk.next().c_str());
            addPathToTree(path, r);
        }
        sortDirTree(r);
        return r;
    }();
    const int flags = state.range(0) ? TREE_COMPACT : 0;
    layoutTree(root, flags);
    const int line = lastNodeOfTree(root)->y / 2;
    Dirnode* last = lastNodeOnLine(firstNodeOnLine(root, line), flags);
    for (auto _ : state) benchmark::DoNotOptimize(composeTreeLine(last, line, last, flags));
    state.SetLabel(state.range(0) ? "compact" : "wide");
}
BENCHMARK(BM_composeTreeLine)->DenseRange(0, 1);
#endif

}  // namespace

BENCHMARK_MAIN();
