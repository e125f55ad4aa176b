// What the context bar adds to an editor frame, on one core, with the 10,000-topic
// balanced map of the canvas benchmarks open (1280 × 820) and a topic of the root's first
// branch selected: the topic bar placed afresh every frame (its twelve candidates scored
// against every laid-out topic) and drawn, timed around `bar::topic_bar` over the layout
// of the editor's last frame.
//   TopicBar/1 and /4: at rest, zoom 1 and 4; goal under 0.3 ms.
//   TopicBarWithTool/1 and /4: the same with the comments tool open and its placement
//     computed afresh each frame (the pin dropped), the worst case of an open tool.
#include <benchmark/benchmark.h>

#include "app/editor/bar.hpp"
#include "app/editor/editor.hpp"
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

void run(benchmark::State& state, bool tool) {
  Bench b(static_cast<float>(state.range(0)), tool);
  b.time_frames(state);
}

void BM_TopicBar(benchmark::State& state) { run(state, false); }
void BM_TopicBarWithTool(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_TopicBar)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopicBarWithTool)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);
