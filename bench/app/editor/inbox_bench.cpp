// A dropped 12-megapixel photo (4000 x 3000 JPEG), on one core:
//   DropToToast: the file dropped onto a topic of a small map, to the end of the frame
//     that shows "Image added (800×600, ...)": the drop frame (which only queues the file),
//     the inbox's worker (read, decode, Lanczos-3 to 800 x 600, JPEG encode) and the frame
//     that applies the record (the edit and its undo snapshot). Goal: under 250 ms, and the
//     frames (drop_frame_ms, drain_frame_ms) short whatever the file.
//   ProcessDropped: the same file through `platform::process_dropped` until its record is
//     queued.
//   Decode (in full), DecodeReduced (what the import does for a JPEG it will shrink),
//   Resample (of the full decode), Encode: the stages one by one, to see where the time
//   goes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "app/editor/editor.hpp"
#include "app/media/codec.hpp"
#include "app/media/resample.hpp"
#include "app/palette.hpp"
#include "app/platform/import.hpp"
#include "tests/support/harness.hpp"

namespace {

using namespace vornalith;
namespace fs = std::filesystem;

// A photo-like picture: smooth colour fields with fine noise, so the JPEG has the detail
// (and the size, about 3 MB) of a real photo.
image_codec::Image photo(std::uint32_t w, std::uint32_t h) {
  image_codec::Image image;
  image.width = w;
  image.height = h;
  image.color = image_codec::ColorType::Rgb;
  image.samples.resize(image.row_bytes() * h);
  std::mt19937 noise(7);
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto n = static_cast<int>(noise() % 24);
      image.samples[at++] = static_cast<std::uint8_t>((x / 16 + n) % 256);
      image.samples[at++] = static_cast<std::uint8_t>((y / 12 + n) % 256);
      image.samples[at++] = static_cast<std::uint8_t>(((x + y) / 28 + n) % 256);
    }
  return image;
}

struct Photo {
  Photo() {
    bytes = *image_codec::encode_jpeg(photo(4000, 3000), 90).bytes;
    path = fs::temp_directory_path() / ("vornalith-bench-" + std::to_string(::getpid()) + "-photo.jpg");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~Photo() {
    std::error_code ec;
    fs::remove(path, ec);
  }
  std::vector<std::uint8_t> bytes;
  fs::path path;
};

const Photo& the_photo() {
  static const Photo p;
  return p;
}

void DropToToast(benchmark::State& state) {
  const Photo& p = the_photo();
  MindMap map = MindMap::create(1, "Trip", 0);
  const NodeId topic = *map.insert_child(map.root, std::nullopt, "Photos");
  editor::Editor editor = editor::Editor::create(map.id, map.root);
  const Palette palette = Palette::light();
  toolkit::testing::Harness h(
      [&](toolkit::Context& ctx) {
        toolkit::testing::RootWindow root;
        benchmark::DoNotOptimize(editor.ui(ctx, {{0, 0}, {1280, 820}}, map, palette, true, false, nullptr, nullptr));
      },
      toolkit::testing::HarnessOptions{.display_size = {1280, 820}});
  h.settle();
  const MindMap fresh = map;
  double drop_ms = 0;
  double worker_ms = 0;
  double drain_ms = 0;
  for (auto _ : state) {
    h.drop({{p.path, std::nullopt}});
    editor.selection.primary = topic;
    const auto start = std::chrono::steady_clock::now();
    h.frame();  // the drop: queued for the inbox's worker
    const auto dropped = std::chrono::steady_clock::now();
    if (!editor.inbox.wait_idle(std::chrono::minutes(1))) state.SkipWithError("the worker did not finish");
    const auto processed = std::chrono::steady_clock::now();
    h.frame();  // the drain: the edit and its toast
    drop_ms += std::chrono::duration<double, std::milli>(dropped - start).count();
    worker_ms += std::chrono::duration<double, std::milli>(processed - dropped).count();
    drain_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - processed).count();
    if (editor.toasts().empty() || map.node(topic)->image->width != 800) state.SkipWithError("no image added");
    state.PauseTiming();
    map = fresh;
    h.advance(5);  // the toast expires
    h.settle();
    state.ResumeTiming();
  }
  state.counters["file_bytes"] = static_cast<double>(p.bytes.size());
  // Where the time goes: the frame that takes the drop, and the frame that applies it.
  const auto n = static_cast<double>(state.iterations());
  state.counters["drop_frame_ms"] = drop_ms / n;
  state.counters["worker_ms"] = worker_ms / n;
  state.counters["drain_frame_ms"] = drain_ms / n;
}
BENCHMARK(DropToToast)->Unit(benchmark::kMillisecond)->UseRealTime();

void ProcessDropped(benchmark::State& state) {
  const Photo& p = the_photo();
  platform::Inbox inbox;
  for (auto _ : state) {
    platform::process_dropped(inbox, platform::ImportKind::Image, NodeId{1}, {p.path, std::nullopt});
    if (!inbox.wait_idle(std::chrono::minutes(1))) state.SkipWithError("the worker did not finish");
    benchmark::DoNotOptimize(inbox.take());
  }
}
BENCHMARK(ProcessDropped)->Unit(benchmark::kMillisecond)->UseRealTime();

void Decode(benchmark::State& state) {
  const Photo& p = the_photo();
  for (auto _ : state) benchmark::DoNotOptimize(image_codec::decode(p.bytes));
}
BENCHMARK(Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the import decodes of a JPEG it will shrink: reduced while decoding.
void DecodeReduced(benchmark::State& state) {
  const Photo& p = the_photo();
  for (auto _ : state) benchmark::DoNotOptimize(image_codec::decode_preview(p.bytes, {.side = 2 * platform::kMaxImageSide}));
}
BENCHMARK(DecodeReduced)->Unit(benchmark::kMillisecond)->UseRealTime();

void Resample(benchmark::State& state) {
  const image_codec::Image image = *image_codec::decode(the_photo().bytes).image;
  for (auto _ : state) benchmark::DoNotOptimize(media::resample(image, 800, 600));
}
BENCHMARK(Resample)->Unit(benchmark::kMillisecond)->UseRealTime();

void Encode(benchmark::State& state) {
  const image_codec::Image small = *media::resample(*image_codec::decode(the_photo().bytes).image, 800, 600);
  for (auto _ : state) benchmark::DoNotOptimize(image_codec::encode_jpeg(small, platform::kJpegQuality));
}
BENCHMARK(Encode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
