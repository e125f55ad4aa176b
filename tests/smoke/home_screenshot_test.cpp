// Opens the real window (under Xvfb in the test run) with the home screen over a small
// library (the starter templates, one favourite, one map shared as owner, one in the
// trash), first light with the cards of Home and then dark with the rows of All maps;
// reads the framebuffer back after each, checks that the sidebar, the panel and the cards
// or rows were drawn, and keeps the pictures as test artefacts: test-artifacts/
// home-light.png and home-dark.png in the build tree (or in $VORNALITH_TEST_ARTIFACTS).
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/home/home.hpp"
#include "app/palette.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/shell.hpp"
#include "core/library.hpp"
#include "smoke_support.hpp"

namespace vornalith {
namespace {

constexpr UnixSeconds kNow = 1'700'000'000;

Library small_library() {
  Library library;
  const auto& templates = library::templates();
  // The two starter maps first (the oldest), then a few more.
  const std::array<std::size_t, 6> order{2, 1, 3, 4, 0, 1};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint64_t id = library.take_id();
    library.maps.push_back(templates[order[i]].build(id, kNow - static_cast<UnixSeconds>(order.size() - i) * 86'400));
  }
  library.maps[0].set_title("Welcome to Vornalith");
  library.maps[2].favorite = true;
  library.maps[3].cloud = CloudLink{"k7Tq2mWbZx9pLr4sNd8a", "owner"};
  library.maps[5].set_title("Old brainstorm");
  library.maps[5].trashed = true;
  return library;
}

TEST(HomeScreenshot, DrawsTheSidebarAndTheGalleryInBothLooks) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  Library library = small_library();
  HomeState state;
  Palette palette = Palette::light();
  std::optional<home::Notice> notice;

  std::array<smoke::Picture, 2> shots;
  int painted = 0;
  toolkit::shell::RunOptions options;
  options.max_frames = 8;
  options.after_paint = [&](int width, int height) {
    ++painted;
    if (painted % 4 != 0) return;
    shots[static_cast<std::size_t>(painted / 4 - 1)] = smoke::Picture::read_framebuffer(width, height);
    // The next four frames: dark, All maps as list rows.
    palette = Palette::dark_set();
    state.grid = false;
    state.section = HomeSection::AllMaps;
  };
  auto error = toolkit::shell::run(
      {.title = "Vornalith"},
      [&](toolkit::shell::Creation& creation) {
        creation.ui.install_fonts(toolkit::fonts::app_definitions());
        creation.ui.text().load_system_fonts_now();
        return toolkit::shell::App{
            .frame = [&](toolkit::Context& ctx) {
              if (!notice) notice = home::notice("Sign in to open shared maps.", ctx.time());
              (void)home::frame(ctx, state, palette, library, HomeHub{}, kNow);
              home::draw_notice(ctx, palette, notice);
            },
            .clear_color = [&] {
              return std::array<float, 4>{palette::red(palette.window) / 255.f, palette::green(palette.window) / 255.f,
                                          palette::blue(palette.window) / 255.f, 1.f};
            },
        };
      },
      options);
  ASSERT_FALSE(error) << *error;

  const std::filesystem::path dir = smoke::artifacts_dir();
  for (int i = 0; i < 2; ++i) {
    const smoke::Picture& fb = shots[static_cast<std::size_t>(i)];
    const Palette p = Palette::of(i == 1);
    ASSERT_EQ(fb.width, 1280);
    ASSERT_EQ(fb.height, 820);
    const std::optional<std::string> not_saved = fb.save_png(dir / (i == 0 ? "home-light.png" : "home-dark.png"));
    EXPECT_FALSE(not_saved) << *not_saved;
    // The sidebar in the deepest colour, the panel in the window colour.
    EXPECT_EQ(fb.at(4, 600), p.deepest) << i;
    EXPECT_EQ(fb.at(1270, 10), p.window) << i;
    if (i == 0)  // five cards' thumbnail bands
      EXPECT_GT(fb.count_near(p.faint, 6, {236, 0}, {1280, 820}), 5 * 200 * 100);
    else  // five rows
      EXPECT_GT(fb.count_near(p.panel, 6, {236, 0}, {1280, 820}), 5 * 800 * 30);
    // The accent tint of the current section.
    EXPECT_GT(fb.count_near(palette::mix(p.accent, p.deepest, 0.45f), 6, {0, 0}, {236, 820}), 2000) << i;
  }
}

}  // namespace
}  // namespace vornalith
