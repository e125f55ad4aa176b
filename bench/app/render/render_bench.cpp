// Map layout and painting of a 10,000-topic map, one editor frame per iteration, with
// the text caches warm (a frame that only repaints):
//   LayoutAndPaint/1: zoom 1 on a canvas that holds the whole map, so every topic is
//     painted. Goal: under 4 ms.
//   LayoutAndPaint/4: zoom 4 on a 1280 x 820 canvas centred on the root, a few topics
//     visible. Goal: under 1 ms (what is off screen costs nothing to paint).
// The parts: Layout (layout_map alone), Paint (paint_map into the shape list alone) and
// Flush (handing the shape list to an ImDrawList, where ImGui tessellates it; not part
// of the goal, shown for the whole frame's picture).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <imgui.h>

#include "app/render/render.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/text.hpp"
#include "bench/support/imgui_canvas.hpp"
#include "bench/support/maps.hpp"

namespace {

using namespace vornalith;

constexpr std::size_t kTopics = 10'000;

// The map: `bench::tall_map`, 10,000 topics with a few connections.
struct Fixture : bench::ImGuiCanvas {
  render::View view(float zoom, const render::MapLayout& layout) const {
    if (zoom == 1) return {{-layout.bounds.min.x, -layout.bounds.min.y}, 1};
    return {{640, 410}, zoom};
  }
  render::Rect canvas(float zoom, const render::MapLayout& layout) const {
    if (zoom == 1) return {{0, 0}, {layout.bounds.width(), layout.bounds.height()}};
    return {{0, 0}, {1280, 820}};
  }

  // One frame; returns the shapes painted.
  std::size_t frame(float zoom, bool do_layout, bool do_paint, bool do_flush) {
    text.begin_frame();
    if (do_layout) layout = render::layout_map(render::Ui(text), map, std::nullopt, palette);
    std::size_t painted = 0;
    if (do_paint) {
      render::Shapes shapes(render::Ui(text), canvas(zoom, layout));
      render::paint_map(shapes, map, layout, view(zoom, layout), palette, {});
      painted = shapes.size();
      if (do_flush) {
        draw_list->_ResetForNewFrame();
        draw_list->PushClipRect({-1e6f, -1e6f}, {1e6f, 1e6f});
        draw_list->PushTextureID(ImGui::GetIO().Fonts->TexID);
        shapes.flush(*draw_list);
      }
    }
    text.flush_uploads();
    return painted;
  }

  MindMap map = bench::tall_map(kTopics);
  Palette palette = Palette::light();
  toolkit::text::TextSystem text{toolkit::fonts::app_definitions()};
  render::MapLayout layout;
};

Fixture& fixture() {
  static Fixture f;
  f.use();
  return f;
}

void run(benchmark::State& state, bool do_layout, bool do_paint, bool do_flush) {
  const auto zoom = static_cast<float>(state.range(0));
  Fixture& f = fixture();
  f.frame(zoom, true, true, do_flush);  // warm the caches
  std::size_t shapes = 0;
  for (auto _ : state) {
    shapes = f.frame(zoom, do_layout, do_paint, do_flush);
    benchmark::DoNotOptimize(shapes);
  }
  state.counters["topics"] = static_cast<double>(f.map.nodes.size());
  state.counters["shapes"] = static_cast<double>(shapes);
}

void BM_LayoutAndPaint(benchmark::State& state) { run(state, true, true, false); }
void BM_Layout(benchmark::State& state) { run(state, true, false, false); }
void BM_Paint(benchmark::State& state) { run(state, false, true, false); }
void BM_LayoutPaintAndFlush(benchmark::State& state) { run(state, true, true, true); }

BENCHMARK(BM_LayoutAndPaint)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layout)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutPaintAndFlush)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
