// Editor frames on large maps, as a user pans and types: balanced maps of fan-out 6
// (the root and every topic take six children, filled breadth first) with topics of
// 20 characters, shown on a 1280 x 820 canvas with the pointer over it (so every frame
// finds the hovered topic). Each iteration times `Editor::ui` alone (the UI context's
// own frame around it is not the canvas's cost):
//   EditorPan/N: the fitted view of an N-topic map, panned a few points each frame,
//     nothing edited (layout + paint + hover). Goals: 10k under 1.5 ms, 50k under 3 ms,
//     100k under 5 ms.
//   EditorPanZoomedIn/10000: the same at zoom 1 on the root (a screenful of topics).
//     Goal: under 0.5 ms.
//   EditorPanWithFiles/10000: as EditorPan, with two attachments on every 20th topic and
//     1,000 connections between topics far apart: what the badge and connection
//     accessibility nodes add to the frame (no goal of its own; compare with EditorPan).
//   EditorFirstFrames/N: the first frame that shows an N-topic map once the canvas's worker
//     laid it out (fitted: it takes the layout over and paints the map), its time per
//     iteration; the second and third frames' times as counters. Goal: each under 50 ms.
//   EditorAfterTextEdit/50000: the frame after one topic's text changed (through the
//     editor's edit pattern, outside the timed frame), in the fitted view. Goal: under
//     4 ms.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/editor/editor.hpp"
#include "bench/support/editor_frame.hpp"
#include "bench/support/maps.hpp"

namespace {

using namespace vornalith;
using bench::balanced_map;

// The balanced map with two attachments on every 20th topic and `connections`
// connections, each from one topic to another about a third of the map further on.
MindMap map_with_files(std::size_t topics, std::size_t connections) {
  MindMap map = balanced_map(topics);
  const std::vector<NodeId> order = map.dfs();
  for (std::size_t i = 0; i < order.size(); i += 20) {
    for (const char* name : {"notes.pdf", "photo.jpg"})
      map.node_mut(order[i])->attachments.push_back(Attachment{0, name, "", 1});
  }
  for (std::size_t i = 0; i < connections; ++i) {
    const std::size_t from = (i * 7919) % order.size();
    (void)map.connect(order[from], order[(from + order.size() / 3) % order.size()]);
  }
  return map;
}

// An editor over one map inside a headless UI context, with the pointer over the canvas
// (hover is looked up every frame); `pan_frame` times Editor::ui alone. As in the running
// app, nothing reads the accessibility tree unless `described`.
struct Canvas : bench::EditorFrames {
  explicit Canvas(std::size_t topics, bool described = false) : Canvas(balanced_map(topics), described) {}
  explicit Canvas(MindMap m, bool described = false) : EditorFrames(std::move(m)) { hover_middle(described); }
};

void pan_canvas(benchmark::State& state, Canvas& canvas, float zoom) {
  if (zoom > 0) {
    // Zoomed in on the root, in the middle of the canvas.
    canvas.editor.view.zoom = zoom;
    canvas.editor.view.pan = {640, 410};
  }
  for (int i = 0; i < 10; ++i) canvas.pan_frame(i % 2 == 0 ? 5.0f : -5.0f);  // caches warm
  int i = 0;
  for (auto _ : state) state.SetIterationTime(canvas.pan_frame(++i % 2 == 0 ? 5.0f : -5.0f));
  state.counters["topics"] = static_cast<double>(canvas.map.nodes.size());
  state.counters["zoom"] = canvas.editor.view.zoom;
  // What the GL side has to rasterise each frame: with software GL most of a frame.
  if (const ImDrawData* drawn = ImGui::GetDrawData(); drawn && drawn->Valid)
    state.counters["vertices"] = static_cast<double>(drawn->TotalVtxCount);
}

void pan(benchmark::State& state, float zoom, bool described = false) {
  Canvas canvas(static_cast<std::size_t>(state.range(0)), described);
  pan_canvas(state, canvas, zoom);
}

void BM_EditorPan(benchmark::State& state) { pan(state, 0); }
void BM_EditorPanZoomedIn(benchmark::State& state) { pan(state, 1); }
// The same frames while a reader of the accessibility tree is listening (tests, the
// test-only dump): a node for every laid-out topic, knob, badge and connection.
void BM_EditorPanDescribed(benchmark::State& state) { pan(state, 0, true); }
void BM_EditorPanWithFiles(benchmark::State& state) {
  Canvas canvas(map_with_files(static_cast<std::size_t>(state.range(0)), 1000), state.range(1) != 0);
  pan_canvas(state, canvas, 0);
  state.counters["connections"] = static_cast<double>(canvas.map.connections.size());
}

// An editor that has just asked its canvas's worker for the first layout of its map.
struct Opening : bench::EditorFrames {
  explicit Opening(MindMap m) : EditorFrames(std::move(m)) {
    h.ctx().a11y().set_listening(false);
    h.move(region.center());
    h.frame();
  }
};

void BM_EditorFirstFrames(benchmark::State& state) {
  const MindMap map = balanced_map(static_cast<std::size_t>(state.range(0)));
  double second = 0;
  double third = 0;
  for (auto _ : state) {
    Opening opening{MindMap(map)};
    if (!opening.editor.canvas().wait_for_worker(std::chrono::minutes(5))) {
      state.SkipWithError("the layout did not come");
      return;
    }
    state.SetIterationTime(opening.timed_frame());
    second += opening.timed_frame();
    third += opening.timed_frame();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["topics"] = static_cast<double>(map.nodes.size());
  state.counters["second_ms"] = second / runs * 1e3;
  state.counters["third_ms"] = third / runs * 1e3;
}

void BM_EditorAfterTextEdit(benchmark::State& state) {
  Canvas canvas(static_cast<std::size_t>(state.range(0)));
  for (int i = 0; i < 10; ++i) canvas.h.frame();
  // A leaf in the middle of the map's table.
  auto it = canvas.map.nodes.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(canvas.map.nodes.size() * 3 / 4));
  const NodeId topic = it->first;
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::string text = "Edited topic " + std::to_string(++n % 100000);
    canvas.editor.edits(canvas.map).edit([&](MindMap& m) { m.node_mut(topic)->text = text; });
    canvas.h.frame();
    state.SetIterationTime(canvas.elapsed);
  }
  state.counters["topics"] = static_cast<double>(canvas.map.nodes.size());
}

BENCHMARK(BM_EditorPan)->Arg(10'000)->Arg(50'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorPanDescribed)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorPanWithFiles)->Args({10'000, 0})->Args({10'000, 1})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorPanZoomedIn)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorFirstFrames)
    ->Arg(150'000)
    ->Arg(1'000'000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorAfterTextEdit)->Arg(50'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
