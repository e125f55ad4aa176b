// The attachment card with a 25 MB PDF attached (1280 × 820, one core): what the card
// reads from the bytes (the page count over all of them and the text preview of the
// first 4,096) is worked out in the frame the card first shows that asset; every later
// frame only draws.
//   CardFirstFrame/25: the card's frame that works the bytes out (for reference).
//   CardFrame/25: a later frame of the card; goal under 0.2 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/editor/editor.hpp"
#include "app/editor/files.hpp"
#include "bench/support/editor_frame.hpp"

namespace {

using namespace vornalith;
constexpr std::size_t kMegabytes = 25;

// A PDF-like file of 25 MB: a page object every 4 KB among filler.
std::vector<std::uint8_t> big_pdf() {
  std::string data = "%PDF-1.7\n1 0 obj << /Type /Pages /Count 6400 >> endobj\n";
  const std::string page = "<< /Type /Page /Parent 1 0 R >> stream\n";
  while (data.size() < kMegabytes * 1024 * 1024) {
    data += page;
    data.append(4096 - page.size(), 'x');
  }
  return {data.begin(), data.end()};
}

struct Bench : bench::EditorFrames {
  Bench() : EditorFrames(MindMap::create(1, "Files", 0)) {
    const std::vector<std::uint8_t> data = big_pdf();
    const std::size_t size = data.size();
    const AssetId asset = map.add_asset(Asset{"report.pdf", "application/pdf", data});
    map.node_mut(map.root)->attachments.push_back(Attachment{asset, "report.pdf", "application/pdf", size});
    h.settle();
    // From here on only the card is drawn, over the layout the editor's frames left.
    draw_only([this](editor::Frame& f) { editor::files::popover(editor, f); });
  }

  void open() {
    editor.files.popover = editor::files::Popover{true, map.root, 0, h.now() - 1};
    editor.files.digest.reset();
  }
};

void BM_CardFirstFrame(benchmark::State& state) {
  Bench b;
  b.open();
  b.h.settle();
  for (auto _ : state) {
    b.editor.files.digest.reset();
    b.h.frame();
    state.SetIterationTime(b.elapsed);
  }
}

void BM_CardFrame(benchmark::State& state) {
  Bench b;
  b.open();
  b.h.settle();
  if (!b.editor.files.digest || b.editor.files.digest->pages == 0) state.SkipWithError("the card did not show");
  b.time_frames(state);
}

}  // namespace

BENCHMARK(BM_CardFirstFrame)->Arg(kMegabytes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CardFrame)->Arg(kMegabytes)->UseManualTime()->Unit(benchmark::kMicrosecond);
