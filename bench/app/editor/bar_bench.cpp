// What the context bar adds to an editor frame, on one core, with the 10,000-topic
// balanced map of the canvas benchmarks open (1280 × 820) and a topic of the root's first
// branch selected: the topic bar placed afresh every frame (its twelve candidates scored
// against every laid-out topic) and drawn, timed around `bar::topic_bar` over the layout
// of the editor's last frame.
//   TopicBar/1 and /4: at rest, zoom 1 and 4; goal under 0.3 ms.
//   TopicBarWithTool/1 and /4: the same with the comments tool open and its placement
//     computed afresh each frame (the pin dropped), the worst case of an open tool.
//   FittedFlat/N/T/W: a flat map (the root and N children), T 0 with the root selected, 1
//     with its middle child; W 0 the view Ctrl+0 gives (fitted, which for these heights
//     is the smallest fitted zoom, 0.02: a screenful of a column), W 1 the whole map in
//     view (the fit without that floor), where nearly every topic meets the bar's room
//     as a box a fraction of a point high. The bar placed afresh each frame, timed around
//     `bar::topic_bar`; goal under 1 ms, whatever N. The counter `in_room` is the topics
//     whose box meets the bar's room.
//   FittedFlatFrame/N/T/W: the same scenes, whole editor frames (paint included) timed.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/editor/bar.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/view.hpp"
#include "bench/support/editor_frame.hpp"
#include "bench/support/maps.hpp"

namespace {

using namespace vornalith;

struct Bench : bench::EditorFrames {
  Bench(float zoom, bool tool) : EditorFrames(bench::balanced_map(10'000)) {
    h.settle();
    const NodeId first = map.children(map.root)[0];
    editor.selection.primary = first;
    editor.view.center_request = editor::view::CenterRequest{first, 3};
    editor.view.zoom = zoom;
    h.settle();
    if (tool) editor::bar::choose(editor.bar, editor::BarMode::Comments, h.now());
    h.advance(1);
    h.settle();
    // From here on only the bar is drawn, placed afresh each frame: no kept spot, no pin.
    h.set_ui([this](toolkit::Context& ctx) {
      editor.bar.spot.reset();
      editor.bar.pin.reset();
      piece_frame(ctx, [this](editor::Frame& f) { editor::bar::topic_bar(editor, f); });
    });
    h.settle();
  }
};

// A fitted flat map of `children` children with the root (or its middle child) selected,
// the pointer off the window; with `whole`, the view shows the whole map.
struct FittedFlat : bench::EditorFrames {
  FittedFlat(std::size_t children, bool middle, bool whole) : EditorFrames(bench::flat_map(children + 1)) {
    hover_middle(false);
    wait_for_layout(std::chrono::minutes(5));
    editor.view.fit_request = true;
    h.settle();
    if (whole) {
      const editor::view::View v = editor::view::frame(region, editor.canvas().layout().bounds,
                                                       editor::view::kFitInset, 1e-6f, editor::view::kFitMaxZoom);
      editor.view.zoom = v.zoom;
      editor.view.pan = v.pan;
    }
    const auto kids = map.children(map.root);
    editor.selection.primary = middle ? kids[kids.size() / 2] : map.root;
    h.leave();
    h.settle();
  }

  // The topics whose box meets the bar's room.
  double in_room() {
    const render::View v = editor.view.transform();
    const toolkit::Rect room = editor::bar::bar_room(region);
    double count = 0;
    for (const auto& [id, box] : editor.canvas().layout().boxes) {
      const toolkit::Rect r = v.to_screen(box);
      count += r.max.x > room.min.x && r.min.x < room.max.x && r.max.y > room.min.y && r.min.y < room.max.y;
    }
    return count;
  }
};

void BM_FittedFlat(benchmark::State& state) {
  FittedFlat b(static_cast<std::size_t>(state.range(0)), state.range(1) == 1, state.range(2) == 1);
  b.h.set_ui([&b](toolkit::Context& ctx) {
    b.editor.bar.spot.reset();
    b.piece_frame(ctx, [&b](editor::Frame& f) { editor::bar::topic_bar(b.editor, f); });
  });
  b.h.settle();
  b.time_frames(state);
  state.counters["zoom"] = b.editor.view.zoom;
  state.counters["in_room"] = b.in_room();
}

void BM_FittedFlatFrame(benchmark::State& state) {
  FittedFlat b(static_cast<std::size_t>(state.range(0)), state.range(1) == 1, state.range(2) == 1);
  for (int i = 0; i < 2; ++i) (void)b.timed_frame();  // caches warm
  for (auto _ : state) state.SetIterationTime(b.timed_frame());
  state.counters["zoom"] = b.editor.view.zoom;
}

void run(benchmark::State& state, bool tool) {
  Bench b(static_cast<float>(state.range(0)), tool);
  b.time_frames(state);
}

void BM_TopicBar(benchmark::State& state) { run(state, false); }
void BM_TopicBarWithTool(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_TopicBar)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopicBarWithTool)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FittedFlat)
    ->ArgsProduct({{75'000, 300'000}, {0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FittedFlatFrame)->ArgsProduct({{300'000}, {0, 1}, {1}})->UseManualTime()->Unit(benchmark::kMillisecond);
