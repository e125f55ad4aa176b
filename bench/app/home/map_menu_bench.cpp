// The frame of a click on an item of a map's "•••" menu on home, over a library of one
// balanced map of N topics (fan-out 6, 20-character topics). Only the frame of the
// button's release, which acts on the item, is timed; the menu is opened, and what the
// item started is waited for, outside the timing.
//   MapMenuClick/CopyAsMarkdown/N: the map's Markdown goes to the clipboard. Goal: the
//     same at 1,000,000 topics as at 1,000 (the text is written on a worker), under 16 ms.
//   MapMenuClick/Duplicate/N: a copy of the map joins the library.
//   MapMenuClick/DeleteForever/N: the trashed map leaves the library; another copy (the
//     store's last written one, in the app) still holds its topics.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <thread>

#include "app/home/home.hpp"
#include "app/home/internal.hpp"
#include "app/palette.hpp"
#include "bench/support/maps.hpp"
#include "tests/support/harness.hpp"

namespace {

using namespace vornalith;

constexpr UnixSeconds kNow = 1'700'000'000;
constexpr const char* kTitle = "Balanced map";

enum class Item { CopyAsMarkdown, Duplicate, DeleteForever };

// Opens the menu of the map, puts the pointer on `item` and presses: the release is the
// click.
void press_item(toolkit::testing::Harness& h, std::string_view item) {
  if (!h.click(std::string("Map options: ") + kTitle)) std::abort();
  h.settle();
  const toolkit::a11y_recorder::Node* node = h.find(item);
  if (!node) std::abort();
  h.move(node->rect.center());
  h.press();
  h.settle();
  h.release();
}

void MapMenuClick(benchmark::State& bench, Item item) {
  const Palette palette = Palette::light();
  const MindMap big = bench::balanced_map(static_cast<std::size_t>(bench.range(0)), 1, kTitle, kNow);
  Library library;
  library.next_id = 2;
  HomeState state;
  state.section = item == Item::DeleteForever ? HomeSection::Trash : HomeSection::Home;
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    benchmark::DoNotOptimize(home::frame(ctx, state, palette, library, HomeHub{}, kNow));
  });
  const std::string_view name = item == Item::CopyAsMarkdown ? "Copy as Markdown"
                                : item == Item::Duplicate    ? "Duplicate"
                                                             : "Delete forever";
  for (auto _ : bench) {
    bench.PauseTiming();
    library.maps.clear();
    library.maps.push_back(big);  // shares the topics with `big`, as a loaded map with its saved copy
    library.maps.back().trashed = item == Item::DeleteForever;
    h.settle();
    (void)home::detail::wait_for_thumbnails(h.ctx(), std::chrono::minutes(10));
    h.settle();
    h.clipboard().writes.clear();  // a large map's text is kept there once
    const std::size_t writes = 0;
    press_item(h, name);
    bench.ResumeTiming();
    h.frame();
    bench.PauseTiming();
    // What the click started has ended before the next round.
    if (item == Item::CopyAsMarkdown)
      while (h.clipboard().writes.size() == writes) {
        std::this_thread::yield();
        h.frame();
      }
    const bool done = item == Item::CopyAsMarkdown ? true
                      : item == Item::Duplicate    ? library.maps.size() == 2
                                                   : library.maps.empty();
    if (!done) std::abort();
    h.settle();
    bench.ResumeTiming();
  }
}

BENCHMARK_CAPTURE(MapMenuClick, CopyAsMarkdown, Item::CopyAsMarkdown)
    ->Arg(1'000)
    ->Arg(1'000'000)
    ->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MapMenuClick, Duplicate, Item::Duplicate)->Arg(1'000)->Arg(1'000'000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MapMenuClick, DeleteForever, Item::DeleteForever)
    ->Arg(1'000)
    ->Arg(1'000'000)
    ->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
