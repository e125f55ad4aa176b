// What the context bar adds to an editor frame, on one core, with the 10,000-topic
// balanced map of the canvas benchmarks open (1280 × 820) and a topic of the root's first
// branch selected: the topic bar placed afresh every frame (its twelve candidates scored
// against every laid-out topic) and drawn, timed around `bar::topic_bar` over the layout
// of the editor's last frame.
//   TopicBar/1 and /4: at rest, zoom 1 and 4; goal under 0.3 ms.
//   TopicBarWithTool/1 and /4: the same with the comments tool open and its placement
//     computed afresh each frame (the pin dropped), the worst case of an open tool.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/editor/bar.hpp"
#include "app/editor/editor.hpp"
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
  return map;
}

struct Bench {
  Bench(float zoom, bool tool)
      : map(bench_map()),
        editor(editor::Editor::create(map.id, map.root)),
        tool(tool),
        h([this](toolkit::Context& ctx) { whole_frame(ctx); },
          toolkit::testing::HarnessOptions{.display_size = {1280, 820}}) {
    h.settle();
    const NodeId first = map.children(map.root)[0];
    editor.selection.primary = first;
    editor.view.center_request = editor::view::CenterRequest{first, 3};
    editor.view.zoom = zoom;
    h.settle();
    if (tool) editor::bar::choose(editor.bar, editor::BarMode::Comments, h.now());
    h.advance(1);
    h.settle();
    // From here on only the bar is drawn, over the layout the editor's frames left.
    h.set_ui([this](toolkit::Context& ctx) { bar(ctx); });
    h.settle();
  }

  void whole_frame(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    (void)editor.ui(ctx, region, map, palette, true, false, nullptr, nullptr);
  }

  void bar(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    History scratch;
    editor::Frame f(ctx, map, scratch, editor.selection, palette, region, true, false, nullptr, nullptr,
                    editor.canvas().layout());
    f.canvas = region;
    // Placed afresh each frame: no kept spot, no pin.
    editor.bar.spot.reset();
    editor.bar.pin.reset();
    const auto start = Clock::now();
    editor::bar::topic_bar(editor, f);
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }

  MindMap map;
  editor::Editor editor;
  bool tool;
  Palette palette = Palette::light();
  toolkit::Rect region{{0, 0}, {1280, 820}};
  double elapsed = 0;
  toolkit::testing::Harness h;
};

void run(benchmark::State& state, bool tool) {
  Bench b(static_cast<float>(state.range(0)), tool);
  for (auto _ : state) {
    b.h.frame();
    state.SetIterationTime(b.elapsed);
  }
}

void BM_TopicBar(benchmark::State& state) { run(state, false); }
void BM_TopicBarWithTool(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_TopicBar)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopicBarWithTool)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);
