// A topic whose text is 3 MB (an outline pasted while the topic was edited), in a map of
// a root and two more topics, at zoom 1 on a 1280 x 800 canvas centred on the topic:
//   Measure: the topic's content (`render::content`, laid out through the text cache).
//   Frame: layout of the map, its painting into the shape list and the shapes handed to
//     an ImDrawList, the frame the editor draws while the text stays.
//   Changed: the same frame after one character was typed at the text's start, so that
//     its laid-out text is not in the cache (what each key typed there costs).
// Goal: a frame well under 16 ms, however long the text.
#include <benchmark/benchmark.h>

#include <string>

#include <imgui.h>

#include "app/render/render.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/text.hpp"
#include "bench/support/imgui_canvas.hpp"
#include "bench/support/outline_text.hpp"

namespace {

using namespace vornalith;

struct Fixture : bench::ImGuiCanvas {
  Fixture() {
    topic = *map.insert_child(map.root, std::nullopt, bench::outline_lines(3'000'000));
    (void)map.insert_child(map.root, std::nullopt, "A short topic");
    text.load_system_fonts_now();
  }

  std::size_t frame() {
    text.begin_frame();
    const render::MapLayout layout = render::layout_map(render::Ui(text), map, std::nullopt, palette);
    const auto* box = layout.box(topic);
    const render::View view{{640 - box->x, 400 - box->y}, 1};
    render::Shapes shapes(render::Ui(text), {{0, 0}, {1280, 800}});
    render::paint_map(shapes, map, layout, view, palette, {});
    draw_list->_ResetForNewFrame();
    draw_list->Flags |= ImDrawListFlags_AllowVtxOffset;
    draw_list->PushClipRect({0, 0}, {1280, 800});
    draw_list->PushTextureID(ImGui::GetIO().Fonts->TexID);
    shapes.flush(*draw_list);
    text.flush_uploads();
    return static_cast<std::size_t>(draw_list->VtxBuffer.Size);
  }

  MindMap map = MindMap::create(1, "Long topic", 0);
  NodeId topic{};
  Palette palette = Palette::light();
  toolkit::text::TextSystem text{toolkit::fonts::app_definitions()};
};

Fixture& fixture() {
  static Fixture f;
  f.use();
  return f;
}

void BM_LongTopicMeasure(benchmark::State& state) {
  Fixture& f = fixture();
  const Node& node = *f.map.node(f.topic);
  for (auto _ : state) {
    f.text.begin_frame();
    benchmark::DoNotOptimize(render::content(render::Ui(f.text), f.map, node, f.map.root, f.palette, 1).size);
  }
}

void BM_LongTopicFrame(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t vertices = f.frame();
  for (auto _ : state) vertices = f.frame();
  state.counters["vertices"] = static_cast<double>(vertices);
}

void BM_LongTopicChanged(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t vertices = 0;
  for (auto _ : state) {
    std::string& text = f.map.node_mut(f.topic)->text;
    text.insert(text.begin(), static_cast<char>('a' + state.iterations() % 26));
    vertices = f.frame();
  }
  state.counters["vertices"] = static_cast<double>(vertices);
}

}  // namespace

BENCHMARK(BM_LongTopicMeasure)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongTopicFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongTopicChanged)->Unit(benchmark::kMillisecond);
