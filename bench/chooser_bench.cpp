// The chooser's filter over a list of 100,000 matches (the generated walk,
// one name in twenty non-ASCII): opening the filter line (each entry's
// folded form made once), then every key of typing "src lib" and a
// Backspace, each timed alone.  One frame is 16 ms.

#include <benchmark/benchmark.h>

#include <curses.h>  // key codes only
#include <string>
#include <vector>

#include "benchfiles.h"
#include "display/display.h"
#include "treegen.h"

namespace {

constexpr uint64_t kEntries = 100000;
constexpr const char* kTyped = "src lib";

const std::vector<const char*>& entries() {
    static Nameset* list = nullptr;
    static std::vector<const char*> texts;
    if (list == nullptr) {
        const std::string tf =
            benchfiles::makeTreefile("chooserbench", [](FILE* f) { treegen::write(f, kEntries); });
        list = namesetNew();
        readTreefile(tf.c_str(), list, 0);
        sortNameset(list);
        texts.assign(list->array, list->array + list->size);
    }
    return texts;
}

ChooserState freshState() {
    ChooserState s;
    chooserSetEntries(&s, entries());
    chooserSetSize(&s, 50, 200);
    chooserSettle(&s, true);
    return s;
}

void BM_filter_open(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        ChooserState s = freshState();
        state.ResumeTiming();
        chooserKey(&s, '/');
        benchmark::DoNotOptimize(s.count);
    }
    state.SetLabel(std::to_string(entries().size()) + " entries");
}
BENCHMARK(BM_filter_open)->Unit(benchmark::kMillisecond);

// Key n of kTyped (0-based) with the keys before it typed.
void BM_filter_key(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ChooserState s = freshState();
    chooserKey(&s, '/');
    for (int i = 0; i < n; i++) chooserKey(&s, kTyped[i]);
    int before = s.count;
    for (auto _ : state) {
        chooserKey(&s, kTyped[n]);
        benchmark::DoNotOptimize(s.count);
        state.PauseTiming();
        chooserKey(&s, KEY_BACKSPACE);
        state.ResumeTiming();
    }
    chooserKey(&s, kTyped[n]);
    std::string label = "'";
    label.append(kTyped, static_cast<size_t>(n) + 1);
    label += "': " + std::to_string(before) + " -> " + std::to_string(s.count);
    state.SetLabel(label);
}
BENCHMARK(BM_filter_key)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// Backspace searches the whole list again: after "src lib", to "src li".
void BM_filter_backspace(benchmark::State& state) {
    ChooserState s = freshState();
    chooserKey(&s, '/');
    for (const char* k = kTyped; *k != '\0'; k++) chooserKey(&s, *k);
    for (auto _ : state) {
        chooserKey(&s, KEY_BACKSPACE);
        benchmark::DoNotOptimize(s.count);
        state.PauseTiming();
        chooserKey(&s, 'b');
        state.ResumeTiming();
    }
    chooserKey(&s, KEY_BACKSPACE);
    state.SetLabel("'src li': " + std::to_string(s.count) + " of " + std::to_string(entries().size()));
}
BENCHMARK(BM_filter_backspace)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
