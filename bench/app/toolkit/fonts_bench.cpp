// Start-up cost of Dear ImGui's font atlas: the application's fonts installed into a UI
// context as its start-up does (the proportional family with colour emoji, at one and two
// pixels per point), and the atlas texture that results.
//   FontsInstalled: one rebuild of ImGui's atlas; counters give the atlas's size and bytes.
//   FirstEmojiDrawn: a frame that draws emoji ImGui's atlas does not hold yet, and the frame
//     after it (the emoji join the atlas); counters give the atlas after that.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include "app/toolkit/context.hpp"
#include "app/toolkit/fonts.hpp"

namespace {

using namespace vornalith::toolkit;

void count_atlas(benchmark::State& state, Context& ctx) {
  ctx.make_current();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  state.counters["atlas_w"] = width;
  state.counters["atlas_h"] = height;
  state.counters["atlas_MiB"] = static_cast<double>(width) * height * 4 / (1024.0 * 1024.0);
}

void BM_FontsInstalled(benchmark::State& state) {
  const auto scale = static_cast<float>(state.range(0));
  Context ctx{Services{}};
  // The first frame at this scale builds the atlas at it; the loop then rebuilds it.
  ctx.install_fonts(fonts::app_definitions());
  ctx.begin_frame({}, 0, {800, 600}, {scale, scale});
  ctx.end_frame();
  for (auto _ : state) ctx.install_fonts(fonts::app_definitions());
  count_atlas(state, ctx);
}

void BM_FirstEmojiDrawn(benchmark::State& state) {
  double now = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Context ctx{Services{}};
    ctx.install_fonts(fonts::app_definitions());
    state.ResumeTiming();
    for (int frame = 0; frame < 2; ++frame) {
      ctx.begin_frame({}, now, {800, 600});
      ImGui::Begin("emoji");
      ImGui::TextUnformatted("Plans 😀 🎉 🚀 ✅ 🌍 ❤ 👍 🔥 📌 🧠");
      ImGui::End();
      ctx.end_frame();
      now += 1.0 / 60;
    }
    state.PauseTiming();
    count_atlas(state, ctx);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_FontsInstalled)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstEmojiDrawn)->Unit(benchmark::kMillisecond);

}  // namespace
