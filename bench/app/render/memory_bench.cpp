// Memory of an editor showing a large map while it is edited: how far the peak resident
// size while typing and changing the tree rises over the peak when the map was drawn.
// A balanced map of fan-out 6 of N topics is shown fitted on a 1280 x 820 canvas (its
// first layout made on the canvas's worker, as the app does); then the frames that show
// each edit (each through the editor's edit pattern, one undo step; a layout asked of the
// canvas's worker is waited for and taken over before the next edit):
//   typing: 20 letters typed into the root, then 20 into a topic deep in the map;
//   tree: 5 siblings added beside a topic at the third level, that topic deleted, its
//     subtree folded and unfolded, then every one of those steps undone.
// Counters (MB): drawn_peak, the process's peak resident size (VmHWM) once the map is
// drawn; typing_peak and tree_peak, the peak within each part (the kernel's peak is reset
// after the drawing, so a part's figure is its own); the rss after each part; and
// held_after, what the allocator holds in use at the end less what it held when drawn
// (what the edits left behind). `peak_over_drawn` is the larger of the two peaks over
// drawn_peak; goal: at most 1.25. At a million topics (8 cores, load 3 to 10): 963 MB
// drawn; typing 1,329 and tree 1,378 (1.43) with structural edits laid out on the worker
// beside the kept tables and a copy of the sizes; 1,140 and 1,152 (1.20) once the kept
// state lets them go and the walk's index goes before the boxes are made.
// BM_SaveMemory at a million topics: the record's text is 498 MB; made whole it took
// 512 MB, written in pieces under 1 MB; the version took 1,010 MB (its text and zlib's
// bound filled up front), compressed as it is written 45 MB.
// Linux only: reads /proc/self/status and resets the peak through /proc/self/clear_refs.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "app/editor/editor.hpp"
#include "app/palette.hpp"
#include "bench/support/maps.hpp"
#include "core/deflate.hpp"
#include "core/versions.hpp"
#include "tests/support/harness.hpp"

namespace {

using namespace vornalith;

// A field of /proc/self/status in MB (VmRSS, VmHWM); 0 when it cannot be read.
double status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// Starts the kernel's peak resident size anew from the present size.
void reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

// Bytes the allocator has handed out and not had back, in MB.
double in_use_mb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

struct Canvas {
  explicit Canvas(MindMap m)
      : map(std::move(m)),
        editor(editor::Editor::create(map.id, map.root)),
        h([this](toolkit::Context& ctx) { run(ctx); },
          toolkit::testing::HarnessOptions{.display_size = {1280, 820}}) {
    h.ctx().a11y().set_listening(false);
    h.move({640, 410});
    h.settle();
    (void)editor.canvas().wait_for_worker(std::chrono::minutes(10));
    h.settle();
  }

  void run(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    benchmark::DoNotOptimize(editor.ui(ctx, {{0, 0}, {1280, 820}}, map, palette, true, false, nullptr, nullptr));
  }

  template <class Change>
  void edit(Change&& change) {
    editor::Edits edits = editor.edits(map);
    edits.edit(std::forward<Change>(change));
    show();
  }

  void undo() {
    (void)editor.edits(map).undo();
    show();
  }

  // Frames until the edit shows: a layout asked of the canvas's worker is waited for and
  // taken over, as the app's frames do.
  void show() {
    h.frame();
    (void)editor.canvas().wait_for_worker(std::chrono::minutes(10));
    h.settle();
  }

  MindMap map;
  editor::Editor editor;
  Palette palette = Palette::light();
  toolkit::testing::Harness h;
};

NodeId third_level(const MindMap& map) { return map.children(map.children(map.children(map.root)[1])[2])[3]; }
NodeId deep_leaf(const MindMap& map) {
  NodeId at = map.children(map.root)[4];
  while (!map.children(at).empty()) at = map.children(at)[map.children(at).size() / 2];
  return at;
}

void type_into(Canvas& canvas, NodeId target) {
  for (int i = 0; i < 20; ++i)
    canvas.edit([&](MindMap& m) { m.node_mut(target)->text += static_cast<char>('a' + i % 26); });
}

void BM_EditMemory(benchmark::State& state) {
  for (auto _ : state) {
    Canvas canvas(bench::balanced_map(static_cast<std::size_t>(state.range(0))));
    for (int i = 0; i < 3; ++i) canvas.h.frame();
    const double drawn_peak = status_mb("VmHWM");
    const double drawn_rss = status_mb("VmRSS");
    const double drawn_in_use = in_use_mb();

    reset_peak();
    type_into(canvas, canvas.map.root);
    type_into(canvas, deep_leaf(canvas.map));
    const double typing_peak = status_mb("VmHWM");
    const double typing_rss = status_mb("VmRSS");

    reset_peak();
    const NodeId target = third_level(canvas.map);
    const NodeId parent = *canvas.map.parent(target);
    int steps = 0;
    for (int i = 0; i < 5; ++i, ++steps)
      canvas.edit([&](MindMap& m) { (void)m.insert_child(parent, 1, "A new sibling"); });
    canvas.edit([&](MindMap& m) { m.node_mut(target)->collapsed = true; });
    canvas.edit([&](MindMap& m) { m.node_mut(target)->collapsed = false; });
    canvas.edit([&](MindMap& m) { m.remove(target); });
    steps += 3;
    for (int i = 0; i < steps; ++i) canvas.undo();
    const double tree_peak = status_mb("VmHWM");
    const double tree_rss = status_mb("VmRSS");

    state.counters["drawn_peak"] = drawn_peak;
    state.counters["drawn_rss"] = drawn_rss;
    state.counters["typing_peak"] = typing_peak;
    state.counters["typing_rss"] = typing_rss;
    state.counters["tree_peak"] = tree_peak;
    state.counters["tree_rss"] = tree_rss;
    state.counters["held_after"] = in_use_mb() - drawn_in_use;
    state.counters["peak_over_drawn"] = std::max(typing_peak, tree_peak) / drawn_peak;
    state.counters["topics"] = static_cast<double>(canvas.map.nodes.size());
  }
}

// What a save of the map's record and an automatic version of it take beside the map (on
// their workers, at the first edit, at the same time). Counters (MB): text, the record's
// size; whole, the peak over the resident size before while the text is made whole
// (Snapshot::to_json()); record, the same while it is made in pieces as the record
// writer makes it (each piece would go to the file); version, the same for the version's
// text compressed as it is written.
void BM_SaveMemory(benchmark::State& state) {
  for (auto _ : state) {
    const MindMap map = bench::balanced_map(static_cast<std::size_t>(state.range(0)));
    const double before = status_mb("VmRSS");
    const auto peak_of = [&](const auto& step) {
      reset_peak();
      step();
      return status_mb("VmHWM") - before;
    };
    double text = 0;
    const double whole = peak_of([&] {
      const std::string record = Snapshot{map, {}}.to_json();
      text = static_cast<double>(record.size()) / (1024.0 * 1024.0);
    });
    const double record = peak_of([&] {
      std::size_t written = 0;
      Snapshot{map, {}}.to_json([&](std::string_view piece) { written += piece.size(); });
      benchmark::DoNotOptimize(written);
    });
    const double version = peak_of([&] {
      deflate::Deflater deflater;
      Snapshot{map, {}}.to_json([&](std::string_view piece) { deflater.feed(piece); });
      benchmark::DoNotOptimize(deflater.finish());
    });
    state.counters["text"] = text;
    state.counters["whole"] = whole;
    state.counters["record"] = record;
    state.counters["version"] = version;
  }
}

}  // namespace

// One iteration each, every size in a process of its own is best (the peak is the
// process's): run with --benchmark_filter=EditMemory/1000000 for the figure at a million.
BENCHMARK(BM_EditMemory)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SaveMemory)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond);
