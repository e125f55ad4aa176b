// The edit behind one swatch click of the style tool, on one core, with the 10,000-topic
// balanced map of the canvas benchmarks: the branch colour of the selected topic set
// through the edit pattern (clone, change, compare, record), alternating between two
// colours so that every iteration changes the map and records an undo step.
//   SwatchClickEdit: goal under 0.1 ms.
#include <benchmark/benchmark.h>

#include "app/editor/bar.hpp"
#include "app/editor/editor.hpp"
#include "bench/support/maps.hpp"

namespace {

using namespace vornalith;

void SwatchClickEdit(benchmark::State& state) {
  MindMap map = bench::balanced_map(10'000);
  editor::Editor editor = editor::Editor::create(map.id, map.root);
  editor.selection.primary = map.children(map.root)[0];
  std::size_t i = 0;
  for (auto _ : state) {
    editor::Edits edits = editor.edits(map);
    const Rgb color = editor::bar::kSwatchColors[i++ % 2];
    edits.style([&](NodeStyle& s) { s.color = color; });
    benchmark::DoNotOptimize(edits.changed());
  }
}
BENCHMARK(SwatchClickEdit)->Unit(benchmark::kMicrosecond);

}  // namespace
