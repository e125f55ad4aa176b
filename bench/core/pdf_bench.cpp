// PDF export of a typical map rendering: 2000 x 1500 RGBA pixels, mostly a flat
// background with filled boxes, lines and a band of noise standing for text and images.
// Reported as input (RGBA) megabytes per second.
#include "core/pdf.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<std::uint8_t> map_like(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  std::mt19937 rng(1);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      std::uint8_t r = 248, g = 248, b = 250;  // background
      if ((x / 160 + y / 90) % 3 == 0 && x % 160 > 20 && y % 90 > 30) {
        r = 60; g = 120; b = 220;  // topic boxes
      }
      if (y % 90 == 15) r = g = b = 120;  // connection lines
      if (y >= 600 && y < 700) {
        r = static_cast<std::uint8_t>(rng()); g = static_cast<std::uint8_t>(rng()); b = static_cast<std::uint8_t>(rng());
      }
      p[0] = r; p[1] = g; p[2] = b; p[3] = 255;
    }
  }
  return px;
}

void BM_ImagePdf_2000x1500(benchmark::State& state) {
  const std::vector<std::uint8_t> px = map_like(2000, 1500);
  for (auto _ : state) {
    auto pdf = vornalith::pdf::image_pdf(px, 2000, 1500, "Benchmark map");
    benchmark::DoNotOptimize(pdf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(px.size()));
}
BENCHMARK(BM_ImagePdf_2000x1500)->Unit(benchmark::kMillisecond);

}  // namespace
