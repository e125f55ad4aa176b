// A topic with a 3 MB text in edit, as after a paste of a large text into its field:
//   LongTextFrame/0 (a child of the root), /1 (the root, whose text is the map's title in
//     the map bar): one whole `Editor::ui` (1280 x 820) while the topic stays in edit and
//     nothing changes. Goal: what a short text's frame costs (EditingFrame), whatever
//     the text's length.
//   LongTextTyped/0, /1: the same frame with one character typed at the caret (the end).
//     Goal: under 3 ms.
// The text is words of six letters, one line.
#include <benchmark/benchmark.h>

#include <string>

#include "app/editor/editor.hpp"
#include "bench/support/editor_frame.hpp"

namespace {

using namespace vornalith;

constexpr std::size_t kTextBytes = std::size_t{3} << 20;

std::string long_text() {
  std::string text;
  text.reserve(kTextBytes + 8);
  for (std::size_t i = 0; text.size() < kTextBytes; ++i) text.append("word").append(1, 'a' + i % 26).append(" ");
  return text;
}

struct Bench : bench::EditorFrames {
  explicit Bench(bool root) : EditorFrames(small_map()) {
    h.settle();
    editor::Edits edits = editor.edits(map);
    const NodeId topic = root ? map.root : map.children(map.root)[0];
    editor.start_editing(edits, topic, long_text());
    h.settle();
  }

  static MindMap small_map() {
    MindMap map = MindMap::create(1, "Plan", 0);
    (void)map.insert_child(map.root, std::nullopt, "A child");
    (void)map.insert_child(map.root, std::nullopt, "Another child");
    return map;
  }
};

void frames(benchmark::State& state, bool type) {
  Bench b(state.range(0) != 0);
  for (auto _ : state) {
    if (type) b.h.type("y");
    b.h.frame();
    state.SetIterationTime(b.elapsed);
  }
}

void BM_LongTextFrame(benchmark::State& state) { frames(state, false); }
void BM_LongTextTyped(benchmark::State& state) { frames(state, true); }

}  // namespace

BENCHMARK(BM_LongTextFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongTextTyped)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
