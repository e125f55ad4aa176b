// One home frame over a library of 1,000 maps (the starter templates in turn, each with
// its own title and time), with the text and glyph caches warm, as the window repaints
// it on a pointer move. Goal: a gallery frame under 4 ms.
//   HomeFrame/AllMaps: the grid of All maps: 1,000 cards, a screenful painted with their
//     thumbnails, the rest only placed.
//   HomeFrame/Home: the twelve newest maps.
//   HomeFrame/List: All maps as 1,000 list rows.
//   HomeFrame/Search: All maps narrowed by a search that matches a tenth of the titles.
// The whole frame is measured: the UI context's frame, the sidebar and the panel, and
// ImGui's rendering of the draw lists (no GL).
#include <benchmark/benchmark.h>

#include <string>

#include "app/home/home.hpp"
#include "app/palette.hpp"
#include "tests/support/harness.hpp"
#include "core/library.hpp"

namespace {

using namespace vornalith;

constexpr UnixSeconds kNow = 1'700'000'000;

Library thousand_maps() {
  Library library;
  const auto& templates = library::templates();
  for (std::uint64_t i = 0; i < 1000; ++i) {
    const std::uint64_t id = library.take_id();
    MindMap map = templates[i % templates.size()].build(id, kNow - static_cast<UnixSeconds>(i) * 3600);
    map.set_title((i % 10 == 3 ? "Roadmap " : "Map ") + std::to_string(i));
    map.favorite = i % 7 == 0;
    library.maps.push_back(std::move(map));
  }
  return library;
}

void HomeFrame(benchmark::State& bench, HomeSection section, bool grid, std::string search) {
  Library library = thousand_maps();
  HomeState state;
  state.section = section;
  state.grid = grid;
  state.search = std::move(search);
  const Palette palette = Palette::light();
  std::optional<home::Notice> notice;
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    benchmark::DoNotOptimize(home::frame(ctx, state, palette, library, HomeHub{}, kNow));
    home::draw_notice(ctx, palette, notice);
  });
  h.move({700, 300});  // over a card
  h.settle();
  for (int i = 0; i < 10; ++i) h.frame();  // caches warm
  for (auto _ : bench) h.frame();
}

BENCHMARK_CAPTURE(HomeFrame, AllMaps, HomeSection::AllMaps, true, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HomeFrame, Home, HomeSection::Home, true, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HomeFrame, List, HomeSection::AllMaps, false, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HomeFrame, Search, HomeSection::AllMaps, true, "roadmap")->Unit(benchmark::kMillisecond);

}  // namespace
