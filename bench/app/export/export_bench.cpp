// The image exports of large maps, each with a text system of its own (see UiPart below):
//   Rasterize/0: the render benchmarks' 10,000-topic map (about 8000 pixels tall), on all
//     workers; Rasterize/1: 10,000 topics spread over about 16,000 x 16,000 units, the
//     full 8000 x 8000 image, on all workers; Rasterize/2: the same on one thread (the
//     filler as it was). The peak memory of the run is reported (peak_MB: the process's
//     high-water mark, reset before the run where the system allows it).
//   Export/0 (PNG), Export/1 (PDF): the 10,000-topic tall map as the menu builds it before
//     the save panel; Export/2 (PNG), Export/3 (PDF): the spread map, 8000 x 8000, with
//     peak memory (base_MB: what the process held before; the fixture's two maps, fonts
//     and glyph pages). Goal: each under 1.5 s and 400 MB.
//   UiPart/0 (PNG), UiPart/1 (Markdown): the share of an export the UI thread does in the
//     frame of the click (`export_source`: a copy of the map, and for the image the fonts,
//     ImGui's draw-list settings and the image cache's list), on the 10,000-topic tall
//     map; UiPart/2 (PNG), UiPart/3 (Markdown): the same on a 100,000-topic tall map. The
//     rest runs on the export's worker while the window paints. Export/4 (PNG) and
//     Export/5 (Markdown) on the 100,000-topic map give the whole export, which is the
//     worker's. Each image export lays out and paints with a text system of its own, so
//     its text is shaped and its glyphs drawn anew every time: the figures are those of a
//     first export.
//   Encode/0 (libpng), Encode/1 (pdf::image_pdf, one zlib stream): the encoders as they
//     were, on the full 8000 x 8000 raster; Encode/2 (PNG), Encode/3 (PDF): the band
//     encoders on all workers.
//   SaveFrame/0: the UI thread's part of the frame that takes a built Markdown file of a
//     balanced million-topic map (about 30 MB) to the save panel (answered at once) and
//     hands it to the writing worker (`settle_export`); `written_ms` is the time from that
//     frame until the file is written and flushed, the worker's. SaveFrame/1: what that
//     frame did before, the file written and flushed in it (`platform::save_file`). The
//     census measured 1.3 s for it at a million topics, loaded. Load 23-26: 0.18 ms
//     (written after 298 ms) against 288 ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/editor/editor.hpp"
#include "app/editor/export_menu.hpp"
#include "app/export/encode.hpp"
#include "app/export/export.hpp"
#include "app/media/codec.hpp"
#include "app/platform/platform.hpp"
#include "bench/support/editor_frame.hpp"
#include "bench/support/maps.hpp"
#include "core/library.hpp"
#include "core/pdf.hpp"
#include "tests/support/harness.hpp"

namespace {

using namespace vornalith;

constexpr std::size_t kTopics = 10'000;

// The root and 9,999 floating topics on a 100 x 100 grid 160 units apart: about 16,000
// units a side.
MindMap spread_map() {
  std::mt19937 rng(11);
  MindMap map = MindMap::create(2, "Spread", 0);
  for (std::size_t i = 1; i < kTopics; ++i) {
    const NodeId id{map.next_id++};
    Node node;
    node.id = id;
    node.text = bench::made_up_text(rng);
    node.float_pos = FloatPos{static_cast<float>(i % 100) * 160 - 8000, static_cast<float>(i / 100) * 160 - 8000};
    map.nodes.emplace(id, std::move(node));
  }
  return map;
}

struct Fixture {
  toolkit::testing::Harness h;
  MindMap tall = bench::tall_map(kTopics);
  MindMap huge = bench::tall_map(10 * kTopics);
  MindMap spread = spread_map();
  Palette palette = Palette::light();

  Fixture() { h.settle(); }
};

Fixture& fixture() {
  static Fixture f;
  f.h.ctx().make_current();
  return f;
}

// A figure of /proc/self/status in MB: VmHWM (the peak resident memory), VmRSS (now).
double status_mb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024;
  }
  return 0;
}
double peak_mb() { return status_mb("VmHWM"); }
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_Rasterize(benchmark::State& state) {
  Fixture& f = fixture();
  const MindMap& map = state.range(0) == 0 ? f.tall : f.spread;
  const unsigned workers = state.range(0) == 2 ? 1 : exports::worker_count();
  reset_peak();
  exports::Rasterized made;
  for (auto _ : state) {
    made.raster.reset();  // one image at a time, as an export holds
    made = exports::rasterize(f.h.ctx(), map, f.palette, workers);
    benchmark::DoNotOptimize(made.raster);
  }
  state.counters["peak_MB"] = peak_mb();
  if (made.raster) {
    state.counters["width"] = made.raster->width;
    state.counters["height"] = made.raster->height;
  }
}

void BM_Export(benchmark::State& state) {
  Fixture& f = fixture();
  using editor::toolbar::ExportKind;
  const std::int64_t arg = state.range(0);
  const ExportKind kind = arg == 5 ? ExportKind::Markdown : arg % 2 == 0 ? ExportKind::Png : ExportKind::Pdf;
  const MindMap& map = arg < 2 ? f.tall : arg < 4 ? f.spread : f.huge;
  reset_peak();
  // What the process holds before the export (fixture, fonts, both maps): the export's
  // own share of the peak is peak_MB − base_MB.
  state.counters["base_MB"] = status_mb("VmRSS");
  std::size_t bytes = 0;
  for (auto _ : state) {
    const editor::toolbar::ExportBytes file = editor::toolbar::export_bytes(f.h.ctx(), map, f.palette, kind);
    bytes = file.bytes ? file.bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_MB"] = peak_mb();
}

void BM_UiPart(benchmark::State& state) {
  Fixture& f = fixture();
  using editor::toolbar::ExportKind;
  const std::int64_t arg = state.range(0);
  const ExportKind kind = arg % 2 == 0 ? ExportKind::Png : ExportKind::Markdown;
  const MindMap& map = arg < 2 ? f.tall : f.huge;
  for (auto _ : state) {
    editor::toolbar::ExportSource source = editor::toolbar::export_source(f.h.ctx(), map, f.palette, kind);
    benchmark::DoNotOptimize(source);
    state.PauseTiming();
    source = {};  // dropped outside the timing: the worker lets it go
    state.ResumeTiming();
  }
}

void BM_Encode(benchmark::State& state) {
  Fixture& f = fixture();
  static const exports::Rasterized full = exports::rasterize(f.h.ctx(), f.spread, f.palette);
  if (!full.raster) {
    state.SkipWithError(full.error.c_str());
    return;
  }
  const exports::Raster& r = *full.raster;
  std::size_t bytes = 0;
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: {
        image_codec::Image image{r.width, r.height, image_codec::ColorType::Rgba, 8, r.bytes};
        bytes = image_codec::encode_png(image).bytes->size();
        break;
      }
      case 1: bytes = pdf::image_pdf(r.bytes, r.width, r.height, "Spread").size(); break;
      case 2: bytes = exports::png_file(r).bytes->size(); break;
      default: bytes = exports::pdf_file(r, "Spread").bytes->size(); break;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["width"] = r.width;
  state.counters["height"] = r.height;
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_SaveFrame(benchmark::State& state) {
  Fixture& f = fixture();
  using editor::toolbar::ExportKind;
  const bool in_frame = state.range(0) == 1;
  const MindMap map = bench::balanced_map(1'000'000);
  const std::string text = library::to_markdown(map);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "vornalith-bench-save.md";
  double written = 0;
  for (auto _ : state) {
    f.h.dialogs().save_answers.push_back(toolkit::Chosen{path});
    if (in_frame) {
      const auto start = bench::Clock::now();
      const platform::ErrorText failed = platform::save_file(f.h.ctx().services(), "Map.md", bytes);
      state.SetIterationTime(bench::seconds_since(start));
      if (failed) state.SkipWithError(failed->c_str());
      continue;
    }
    editor::Editor editor = editor::Editor::create(map.id, map.root);
    editor.exports.build = [&bytes](editor::toolbar::ExportSource, const std::atomic<bool>&) {
      return editor::toolbar::ExportBytes{bytes, {}};
    };
    editor::toolbar::perform_export(editor, f.h.ctx(), map, f.palette, ExportKind::Markdown);
    while (!editor.exports.running->job->ended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = bench::Clock::now();
    editor::toolbar::settle_export(editor, f.h.ctx());
    state.SetIterationTime(bench::seconds_since(start));
    while (editor.exports.under_way()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      editor::toolbar::settle_export(editor, f.h.ctx());
    }
    written += bench::seconds_since(start);
  }
  std::filesystem::remove(path);
  if (!in_frame) state.counters["written_ms"] = 1000 * written / static_cast<double>(state.iterations());
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

BENCHMARK(BM_Rasterize)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Export)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UiPart)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Encode)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SaveFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
