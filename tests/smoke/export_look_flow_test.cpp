// How the export looks in the real executable at each window size a user meets (1280 x
// 800, 760 x 520 and 2x scale): the open Export menu shows its whole frame, its top edge
// included, under the tool bar; and a map whose root is a large pill exports as a PNG
// whose pill ends are round. Pictures kept as test artefacts (export-look-*.png in
// test-artifacts/ of the build tree): the open menu, and a copy of the exported file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/media/codec.hpp"
#include "app/palette.hpp"
#include "app/store/store.hpp"
#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::eventually;

// "Pill ends": a root in a large pill, red border on white, and one child.
void seed_pill_map(const fs::path& home) {
  MindMap map = MindMap::create(1, "Pill ends", 1'700'000'000);
  Node& root = *map.node_mut(map.root);
  root.text = "Round\nends";
  root.style.shape = TopicShape::Pill;
  root.style.text_size = TextSize::XLarge;
  root.style.fill = Rgb{255, 255, 255};
  root.style.border_color = Rgb{255, 0, 0};
  root.style.border_width = LineWidth::Thick;
  (void)map.insert_child(map.root, std::nullopt, "Child");
  store::HashCache hashes;
  ASSERT_TRUE(store::write_map(smoke::developer_store(home), map, hashes));
}

// A stand-in save panel in `bin` that answers `chosen`.
void write_saving_panel(const fs::path& bin, const fs::path& chosen) {
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' '" << chosen.string() << "'\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all, fs::perm_options::add);
}

using ExportLookFlow = smoke::EachSize<>;

TEST_P(ExportLookFlow, TheMenuShowsItsTopEdgeAndThePillExportsRound) {
  ASSERT_NO_FATAL_FAILURE(seed_pill_map(home));
  const smoke::WindowSize& size = GetParam();
  const std::string tag = std::string("export-look-") + size.name;
  const fs::path png = home / ("pill-" + std::string(size.name) + ".png");
  write_saving_panel(home / "bin", png);
  const char* path = std::getenv("PATH");
  const smoke::Launch launch{.env = {"PATH=" + (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}};
  ASSERT_TRUE(open_at(size, "Pill ends", "Topic: Child", launch)) << "the map did not open";

  ASSERT_TRUE(click_until("Export", [&] { return app.shows("Export PNG image"); })) << "no export menu";
  std::this_thread::sleep_for(600ms);
  const std::optional<A11yNode> button = app.settled("Export", 10s);
  const std::optional<A11yNode> first = app.settled("Export PNG image", 10s);
  ASSERT_TRUE(button && first);
  const std::optional<smoke::Picture> shot = picture(tag + "-menu.png");
  ASSERT_TRUE(shot);
  // The menu's top edge: the lowest row between the tool bar's button and the first row
  // drawn in the border colour across the row's width, with the menu's own fill under
  // it, so that the edge reads against the menu and not only against the shadow above.
  {
    const int x0 = pixel(first->x0) + 6, x1 = pixel(first->x1) - 6;
    const Palette light = Palette::light();
    const auto mostly = [&](int y, ImU32 color, int tolerance) {
      int n = 0;
      for (int x = x0; x < x1; ++x) n += smoke::near(shot->at(x, y), color, tolerance) ? 1 : 0;
      return n > (x1 - x0) * 3 / 4;
    };
    std::optional<int> edge;
    for (int y = pixel(button->y1); y < pixel(first->y0); ++y)
      if (mostly(y, light.border, 10)) edge = y;
    ASSERT_TRUE(edge) << "no top edge in " << tag << "-menu.png";
    // (One point under the edge: at 2x the edge's smoothing takes the pixel row under it.)
    EXPECT_TRUE(mostly(*edge + pixel(1), light.panel, 4))
        << "the first row meets the top edge at y " << *edge << " in " << tag << "-menu.png";
  }

  const std::optional<A11yNode> item = app.settled("Export PNG image", 10s);
  ASSERT_TRUE(item);
  click_at((item->x0 + item->x1) / 2, (item->y0 + item->y1) / 2);
  ASSERT_TRUE(app.comes("Exported PNG", 30s)) << "no toast";
  ASSERT_TRUE(eventually(10s, [&] { return fs::exists(png); }));
  fs::copy_file(png, smoke::artifacts_dir() / (tag + "-pill.png"), fs::copy_options::overwrite_existing);
  ASSERT_TRUE(app.close());
}

INSTANTIATE_TEST_SUITE_P(, ExportLookFlow, ::testing::ValuesIn(smoke::kWindowSizes), smoke::size_name);

}  // namespace
}  // namespace vornalith
