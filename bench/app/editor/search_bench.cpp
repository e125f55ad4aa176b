// Find-in-map on one core with the 10,000-topic balanced map of the canvas benchmarks
// open (1280 × 820).
//   KeystrokeFewHits/10000: a whole editor frame with find open in which a key changes
//     the query ("needl" and "needle" in turn, three hits): the search of the whole map,
//     the reveal of the first hit and everything else the frame draws. Goal under 5 ms.
//   ListManyHits/10000: the result list alone (`search::panel`) with nearly every topic
//     a hit; only the rows in view are laid out. Goal under 0.5 ms.
//   KeystrokeMillion/1000000: the balanced map of a million topics of the large-map
//     measures; each iteration one key into the field ("needle" and "needles" in turn,
//     three hits and one) and the frames until the hits of the new query show; the time
//     is the longest of those whole editor frames (goal under 16 ms). "results_s" is the
//     mean time from the key to the frame that shows the hits (goal about 0.3 s).
//   FrameMillionHits/1000000: whole frames (panned a little, so that the map is painted)
//     with find open on a letter nearly every topic holds: the hits' highlight and the
//     count each frame, not the search. Goal under 16 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

MindMap million_map() {
  MindMap map = bench::balanced_map(1'000'000);
  // "needle" in three topics spread over the map, "needles" in one of them.
  const std::vector<NodeId> ids = map.dfs();
  map.node_mut(ids[ids.size() / 4])->text = "a needle here";
  map.node_mut(ids[ids.size() / 2])->text = "needles here";
  map.node_mut(ids.back())->text = "a needle there";
  return map;
}

// Frames until the hits number `count`, at most `limit`; the longest frame's seconds.
double frames_until_hits(bench::EditorFrames& b, std::size_t count, std::chrono::seconds limit) {
  const auto start = bench::Clock::now();
  double longest = 0;
  while (b.editor.search.hits.size() != count && bench::seconds_since(start) < static_cast<double>(limit.count())) {
    b.h.frame();
    longest = std::max(longest, b.elapsed);
  }
  return longest;
}

struct MillionBench : bench::EditorFrames {
  explicit MillionBench(std::string_view query, std::size_t hits) : EditorFrames(million_map()) {
    h.motion().reduced = true;
    wait_for_layout(std::chrono::minutes(2));
    editor.search.open = true;
    editor.search.focus_field = true;
    // The bar shows, and its field takes the keys, once the map is laid out.
    for (const auto start = bench::Clock::now(); h.find("Search the map") == nullptr;) {
      if (bench::seconds_since(start) > 300) break;
      h.frame();
    }
    h.settle();
    h.type(query);
    h.frame();
    (void)frames_until_hits(*this, hits, std::chrono::seconds(60));
    // The frames timed describe nothing: in the app no reader listens unless one is
    // there, and the canvas's description is not find-in-map's to measure.
    h.ctx().a11y().set_listening(false);
    h.settle();
  }
};

void BM_KeystrokeMillion(benchmark::State& state) {
  MillionBench b("needle", 3);
  bool typed = false;
  double results = 0;
  for (auto _ : state) {
    if (typed)
      b.h.key(toolkit::input::Key::Backspace);
    else
      b.h.type("s");
    const auto start = bench::Clock::now();
    b.h.frame();
    const double key_frame = b.elapsed;
    typed = !typed;
    const std::size_t want = typed ? 1 : 3;
    // The longest frame from the key's to the one that shows its hits: a search made in
    // a frame may come in the frame after the key's.
    state.SetIterationTime(std::max(key_frame, frames_until_hits(b, want, std::chrono::seconds(60))));
    results += bench::seconds_since(start);
    state.PauseTiming();
    b.h.settle();
    state.ResumeTiming();
  }
  state.counters["results_s"] = results / static_cast<double>(state.iterations());
  state.counters["hits"] = static_cast<double>(b.editor.search.hits.size());
}

void BM_FrameMillionHits(benchmark::State& state) {
  MillionBench b("a", 0);
  // Frames until the hits of "a" show and stay.
  for (std::size_t last = 0; b.editor.search.hits.size() != last || last == 0;) {
    last = b.editor.search.hits.size();
    for (int i = 0; i < 50; ++i) b.h.frame();
  }
  float dx = 1;
  for (auto _ : state) {
    state.SetIterationTime(b.pan_frame(dx));
    dx = -dx;
  }
  state.counters["hits"] = static_cast<double>(b.editor.search.hits.size());
}

}  // namespace

BENCHMARK(BM_KeystrokeMillion)->Arg(1'000'000)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameMillionHits)->Arg(1'000'000)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeFewHits)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListManyHits)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
