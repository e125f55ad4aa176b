// Find-in-map on one core with the 10,000-topic balanced map of the canvas benchmarks
// open (1280 × 820).
//   KeystrokeFewHits/10000: a whole editor frame with find open in which a key changes
//     the query ("needl" and "needle" in turn, three hits): the search of the whole map,
//     the reveal of the first hit and everything else the frame draws. Goal under 5 ms.
//   ListManyHits/10000: the result list alone (`search::panel`) with nearly every topic
//     a hit; only the rows in view are laid out. Goal under 0.5 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "app/editor/editor.hpp"
#include "app/editor/search.hpp"
#include "app/palette.hpp"
#include "bench/support/maps.hpp"
#include "tests/support/harness.hpp"

namespace {

using namespace vornalith;
using Clock = std::chrono::steady_clock;

MindMap bench_map() {
  MindMap map = MindMap::create(1, "A balanced map", 0);
  std::uint32_t seed = 11;
  bench::fill_balanced(map, map.root, 10'000, seed);
  // Three hits spread over the map.
  const std::vector<NodeId> ids = map.dfs();
  for (std::size_t i : {ids.size() / 4, ids.size() / 2, ids.size() - 1}) map.node_mut(ids[i])->text = "a needle here";
  return map;
}

struct Bench {
  explicit Bench(std::string_view query)
      : map(bench_map()),
        editor(editor::Editor::create(map.id, map.root)),
        h([this](toolkit::Context& ctx) { whole_frame(ctx); },
          toolkit::testing::HarnessOptions{.display_size = {1280, 820}}) {
    h.motion().reduced = true;
    h.settle();
    editor.search.open = true;
    editor.search.focus_field = true;
    h.settle();
    h.type(query);
    h.settle();
  }

  void whole_frame(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    const auto start = Clock::now();
    (void)editor.ui(ctx, region, map, palette, true, false, nullptr, nullptr);
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }

  void list_only(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    History scratch;
    editor::Frame f(ctx, map, scratch, editor.selection, palette, region, true, false, nullptr, nullptr,
                    editor.canvas().layout());
    f.canvas = region;
    const auto start = Clock::now();
    editor::search::panel(editor, f);
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }

  MindMap map;
  editor::Editor editor;
  Palette palette = Palette::light();
  toolkit::Rect region{{0, 0}, {1280, 820}};
  double elapsed = 0;
  toolkit::testing::Harness h;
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
  b.h.set_ui([&b](toolkit::Context& ctx) { b.list_only(ctx); });
  b.h.settle();
  for (auto _ : state) {
    b.h.frame();
    state.SetIterationTime(b.elapsed);
  }
  state.counters["hits"] = static_cast<double>(b.editor.search.hits.size());
}

}  // namespace

BENCHMARK(BM_KeystrokeFewHits)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListManyHits)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
