// The frame that lands a large paste, on the 10,000-topic map of the editor benchmarks,
// for three pasted texts: an outline of 4,370 topics in 3 MB, one of 1,000,000 lines, and
// 50 MB of text on one line (one topic). Each is timed two ways:
//   PreparedLanding/{text}: what the landing frame does now: the worker has built the
//     branch and grafted it onto a copy of the map; the frame puts that map in place
//     (`Editor::land_paste`, whose fast path is the frame's). Goal: under 5 ms whatever
//     the paste's size.
//   GraftInFrame/{text}: what it did before: the built branch grafted into the map in the
//     frame, as one undo step, and the branch freed there.
// The worker's own time, the paste's undo and its freeing are outside the timed part.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/editor/actions.hpp"
#include "app/editor/editor.hpp"
#include "bench/support/editor_frame.hpp"
#include "bench/support/maps.hpp"

namespace {

using namespace vornalith;
using bench::Clock;
using bench::seconds_since;

// "Pasted" and `lines` lines under it, of `line_bytes` bytes each.
std::string outline(std::size_t lines, std::size_t line_bytes) {
  std::string text = "Pasted\n";
  text.reserve(lines * line_bytes + 8);
  for (std::size_t i = 0; i < lines; ++i) {
    std::string line = "\tLine " + std::to_string(i) + " ";
    while (line.size() + 1 < line_bytes) line += "words ";
    line.resize(line_bytes - 1);
    text += line + "\n";
  }
  return text;
}

const std::string& pasted(int which) {
  static const std::string texts[] = {
      outline(4369, 720),                          // 4,370 topics, 3 MB
      outline(999'999, 12),                        // 1,000,000 lines
      std::string(std::size_t{50} << 20, 'w'),     // 50 MB on one line
  };
  return texts[which];
}

// Untimed: the paste undone, and the redo list that then holds it emptied by a small edit,
// so that the next iteration's undo step does not free the last paste in its timed part.
void put_back(editor::Edits& edits) {
  edits.undo();
  edits.edit([](MindMap& m) { ++m.modified; });
}

void BM_PreparedLanding(benchmark::State& state) {
  bench::EditorFrames b(bench::branched_map());
  b.h.settle();
  const std::string& text = pasted(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    editor::Edits edits = b.editor.edits(b.map);
    b.editor.selection.primary = b.map.root;
    b.editor.paste(b.h.ctx(), edits, text);
    while (b.editor.pastes.building && !b.editor.pastes.building->job->ended())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    b.editor.land_paste(edits);
    state.SetIterationTime(seconds_since(start));
    if (!edits.changed()) state.SkipWithError("nothing landed");
    put_back(edits);
  }
}

void BM_GraftInFrame(benchmark::State& state) {
  bench::EditorFrames b(bench::branched_map());
  b.h.settle();
  const std::string& text = pasted(static_cast<int>(state.range(0)));
  const std::atomic<bool> never{false};
  for (auto _ : state) {
    editor::PastedBranch branch = editor::outline_fragment(text, never);
    editor::Edits edits = b.editor.edits(b.map);
    const auto start = Clock::now();
    (void)edits.edit([&](MindMap& m) { return m.graft(m.root, std::nullopt, *branch); });
    branch.reset();
    state.SetIterationTime(seconds_since(start));
    put_back(edits);
  }
}

}  // namespace

// 0: 4,370 topics in 3 MB; 1: 1,000,000 lines; 2: 50 MB on one line.
BENCHMARK(BM_PreparedLanding)->DenseRange(0, 2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraftInFrame)->DenseRange(0, 2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
