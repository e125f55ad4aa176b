// The image exports of large maps, one core, text caches warm after the first run:
//   Rasterize/0: the render benchmarks' 10,000-topic map (about 8000 pixels tall). Goal:
//     under 200 ms.
//   Rasterize/1: 10,000 topics spread over about 16,000 x 16,000 units, the full 8000 x
//     8000 image. Goal: under 1 s; the peak memory of the run is reported (peak_MB: the
//     process's high-water mark, reset before the run where the system allows it).
//   Export/0 (PNG), Export/1 (PDF): rasterising and encoding the 10,000-topic map, as the
//     menu does before the save panel. Goal: under 1 s each.
//   Encode/0 (PNG), Encode/1 (PDF): the encoders alone on the full 8000 x 8000 raster.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/editor/export_menu.hpp"
#include "app/export/export.hpp"
#include "app/media/codec.hpp"
#include "bench/support/maps.hpp"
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
  MindMap spread = spread_map();
  Palette palette = Palette::light();

  Fixture() { h.settle(); }
};

Fixture& fixture() {
  static Fixture f;
  f.h.ctx().make_current();
  return f;
}

// The process's peak resident memory in MB (VmHWM), and its reset.
double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_Rasterize(benchmark::State& state) {
  Fixture& f = fixture();
  const MindMap& map = state.range(0) == 0 ? f.tall : f.spread;
  (void)exports::rasterize(f.h.ctx(), map, f.palette);  // warm the glyph pages
  reset_peak();
  exports::Rasterized made;
  for (auto _ : state) {
    made.raster.reset();  // one image at a time, as an export holds
    made = exports::rasterize(f.h.ctx(), map, f.palette);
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
  const auto kind = state.range(0) == 0 ? editor::toolbar::ExportKind::Png : editor::toolbar::ExportKind::Pdf;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const editor::toolbar::ExportBytes file = editor::toolbar::export_bytes(f.h.ctx(), f.tall, f.palette, kind);
    bytes = file.bytes ? file.bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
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
    if (state.range(0) == 0) {
      image_codec::Image image{r.width, r.height, image_codec::ColorType::Rgba, 8, r.bytes};
      bytes = image_codec::encode_png(image).bytes->size();
    } else {
      bytes = pdf::image_pdf(r.bytes, r.width, r.height, "Spread").size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["width"] = r.width;
  state.counters["height"] = r.height;
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_Rasterize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Export)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
