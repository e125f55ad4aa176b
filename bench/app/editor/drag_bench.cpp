// Dragging topics on a 10,000-topic map (fan-out 6, topics of 20 characters, as in the
// canvas benchmarks), on one core:
//   Resolve/root: `drag::resolve` at the root's middle, the topic met last by the
//     topmost-first walk, so every topic is looked at. Resolve/empty: at a point no
//     topic covers, the empty-canvas rules after the whole walk. Goal: under 0.2 ms.
//   DropBranch: dropping a 1,000-topic branch onto another topic through the edit
//     pattern (clone, drop, compare, undo snapshot). Goal: under 4 ms.
// The map is put back outside the timed part of each iteration.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/editor/drag.hpp"
#include "app/editor/editor.hpp"
#include "app/palette.hpp"
#include "bench/support/maps.hpp"
#include "tests/support/harness.hpp"

namespace {

using namespace vornalith;

// A 10,000-topic balanced map whose root's first child heads a branch of 1,000 topics.
MindMap bench_map() {
  MindMap map = MindMap::create(1, "A balanced map", 0);
  std::uint32_t seed = 11;
  const NodeId branch = *map.insert_child(map.root, std::nullopt, bench::twenty_characters(seed));
  bench::fill_balanced(map, branch, 1'000 + 1, seed);
  bench::fill_balanced(map, map.root, 10'000, seed);
  return map;
}

struct Bench {
  Bench()
      : map(bench_map()),
        editor(editor::Editor::create(map.id, map.root)),
        h([this](toolkit::Context& ctx) { run(ctx); },
          toolkit::testing::HarnessOptions{.display_size = {1280, 820}}) {
    h.settle();
  }

  void run(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    benchmark::DoNotOptimize(editor.ui(ctx, {{0, 0}, {1280, 820}}, map, palette, true, false, nullptr, nullptr));
  }

  const render::MapLayout& layout() const { return editor.canvas().layout(); }
  NodeId branch() const { return map.children(map.root)[0]; }

  MindMap map;
  editor::Editor editor;
  Palette palette = Palette::light();
  toolkit::testing::Harness h;
};

void resolve(benchmark::State& state, bool on_root) {
  Bench b;
  const LayoutBox* root = b.layout().box(b.map.root);
  const ImVec2 q = on_root ? ImVec2{root->x + root->w / 2, root->y + root->h / 2}
                           : ImVec2{b.layout().bounds.max.x + 500, b.layout().bounds.max.y + 500};
  const std::vector<NodeId> dragged{b.map.children(b.branch())[0]};
  for (auto _ : state) benchmark::DoNotOptimize(editor::drag::resolve(b.map, b.layout(), dragged, q));
}
BENCHMARK_CAPTURE(resolve, root, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resolve, empty, false)->Unit(benchmark::kMillisecond);

void DropBranch(benchmark::State& state) {
  Bench b;
  const MindMap original = b.map;
  const std::vector<NodeId> dragged{b.branch()};
  const NodeId onto = b.map.children(b.map.root)[1];
  const editor::DropTarget target{editor::DropTarget::Child{onto, std::nullopt}};
  for (auto _ : state) {
    editor::Edits edits = b.editor.edits(b.map);
    edits.edit([&](MindMap& m) { editor::drag::drop(m, target, dragged); });
    benchmark::DoNotOptimize(edits.changed());
    state.PauseTiming();
    b.map = original;
    state.ResumeTiming();
  }
}
BENCHMARK(DropBranch)->Unit(benchmark::kMillisecond);

}  // namespace
