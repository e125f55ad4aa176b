// Find-in-map on one core with the 10,000-topic balanced map of the canvas benchmarks
// open (1280 × 820).
//   KeystrokeFewHits/10000: a whole editor frame with find open in which a key changes
//     the query ("needl" and "needle" in turn, three hits): the search of the whole map,
//     the reveal of the first hit and everything else the frame draws. Goal under 5 ms.
//   ListManyHits/10000: the result list alone (`search::panel`) with nearly every topic
//     a hit; only the rows in view are laid out. Goal under 0.5 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/editor/editor.hpp"
#include "app/editor/search.hpp"
#include "bench/support/editor_frame.hpp"
#include "bench/support/maps.hpp"

namespace {

using namespace vornalith;

MindMap bench_map() {
  MindMap map = bench::balanced_map(10'000);
  // Three hits spread over the map.
  const std::vector<NodeId> ids = map.dfs();
  for (std::size_t i : {ids.size() / 4, ids.size() / 2, ids.size() - 1}) map.node_mut(ids[i])->text = "a needle here";
  return map;
}

// Whole editor frames with find open on `query`.
struct Bench : bench::EditorFrames {
  explicit Bench(std::string_view query) : EditorFrames(bench_map()) {
    h.motion().reduced = true;
    h.settle();
    editor.search.open = true;
    editor.search.focus_field = true;
    h.settle();
    h.type(query);
    h.settle();
  }
};

void BM_KeystrokeFewHits(benchmark::State& state) {
  Bench b("needl");
  bool typed = false;
  for (auto _ : state) {
    // One key per frame: the query grows and shrinks by its last letter.
    if (typed)
      b.h.key(toolkit::input::Key::Backspace);
    else
      b.h.type("e");
    typed = !typed;
    b.h.frame();
    state.SetIterationTime(b.elapsed);
  }
  state.counters["hits"] = static_cast<double>(b.editor.search.hits.size());
}

void BM_ListManyHits(benchmark::State& state) {
  Bench b("a");
  b.draw_only([&b](editor::Frame& f) { editor::search::panel(b.editor, f); });
  b.h.settle();
  b.time_frames(state);
  state.counters["hits"] = static_cast<double>(b.editor.search.hits.size());
}

}  // namespace

BENCHMARK(BM_KeystrokeFewHits)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListManyHits)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
