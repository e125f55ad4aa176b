// A large map's card in the real window (under Xvfb in the test run): the first painted
// frame shows the card at once with the placeholder in its band (three dim dots), and a
// frame after the worker finished shows the map's thumbnail there (All maps, whose cards
// stand at the top). At 1280 x 800,
// 760 x 520 and twice the scale; the pictures are kept as test artefacts:
// test-artifacts/home-thumbnail-{size}-{placeholder,ready}.png in the build tree.
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/home/home.hpp"
#include "app/home/internal.hpp"
#include "app/palette.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/shell.hpp"
#include "core/library.hpp"
#include "smoke_support.hpp"
// X11 last: its macros (None, Status) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

constexpr UnixSeconds kNow = 1'700'000'000;

// One map of `topics` topics, five children a topic: enough for the worker.
Library one_large_map(std::size_t topics) {
  Library library;
  library.create("Large atlas", kNow);
  MindMap& map = library.maps.back();
  std::vector<NodeId> listed{map.root};
  for (std::size_t i = 1; i < topics; ++i)
    listed.push_back(*map.insert_child(listed[(i - 1) / 5], std::nullopt, "Topic number " + std::to_string(i)));
  return library;
}

TEST(HomeThumbnailScreenshot, ALargeMapsCardShowsThePlaceholderThenItsThumbnail) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  struct Size {
    const char* name;
    float width, height;
    int dpi;  // Xft.dpi; 96 is 1x
  };
  for (const Size& size : {Size{"1280x800", 1280, 800, 96}, Size{"760x520", 760, 520, 96},
                           Size{"2x", 1280, 800, 192}}) {
    SCOPED_TRACE(size.name);
    const smoke::DesktopScale scale(size.dpi);
    Library library = one_large_map(3000);
    HomeState state;
    state.section = HomeSection::AllMaps;  // no hero: the card stands at the top at every size
    const Palette palette = Palette::light();
    toolkit::Context* ui = nullptr;
    smoke::Picture placeholder, ready;
    toolkit::Rect band;  // the card's thumbnail band, in pixels
    float pixels_per_point = 1;
    int painted = 0;
    toolkit::shell::RunOptions options;
    options.max_frames = 24;
    // The worker is held until the placeholder is painted: a frame may take several
    // steps before its paint, and a fast worker's picture could land within them.
    home::detail::hold_thumbnail_worker(true);
    struct Release {
      ~Release() { home::detail::hold_thumbnail_worker(false); }
    } release;
    options.after_paint = [&](int width, int height) {
      ++painted;
      if (painted == 1) {
        placeholder = smoke::Picture::read_framebuffer(width, height);
        home::detail::hold_thumbnail_worker(false);
        pixels_per_point = static_cast<float>(width) / ImGui::GetIO().DisplaySize.x;
        for (const auto& node : ui->a11y().nodes())
          if (node.name == "Open map: Large atlas")
            band = {{node.rect.min.x * pixels_per_point, node.rect.min.y * pixels_per_point},
                    {node.rect.max.x * pixels_per_point, (node.rect.min.y + 136) * pixels_per_point}};
      }
      // The worker's result is taken in the next frame and drawn from then on. The card
      // may be asked for again in the first frames (its size changes once the window's
      // scroll bar is known), so the picture is the first one painted while no card
      // waits for the worker; each frame before it waits for the worker first.
      if (painted >= 2 && ready.empty()) {
        if (home::detail::pending_thumbnails(*ui) == 0) {
          ready = smoke::Picture::read_framebuffer(width, height);
        } else {
          ASSERT_TRUE(home::detail::wait_for_thumbnails(*ui, std::chrono::minutes(2)));
        }
      }
    };
    auto error = toolkit::shell::run(
        {.title = "Vornalith", .width = size.width, .height = size.height},
        [&](toolkit::shell::Creation& creation) {
          creation.ui.install_fonts(toolkit::fonts::app_definitions());
          ui = &creation.ui;
          return toolkit::shell::App{
              .frame = [&](toolkit::Context& ctx) { (void)home::frame(ctx, state, palette, library, HomeHub{}, kNow); },
              .clear_color = [&] {
                return std::array<float, 4>{palette::red(palette.window) / 255.f,
                                            palette::green(palette.window) / 255.f,
                                            palette::blue(palette.window) / 255.f, 1.f};
              },
          };
        },
        options);
    ASSERT_FALSE(error) << *error;
    ASSERT_FALSE(placeholder.empty());
    ASSERT_FALSE(ready.empty());
    ASSERT_GT(band.width(), 100.0f);

    const std::filesystem::path dir = smoke::artifacts_dir();
    const std::string stem = std::string("home-thumbnail-") + size.name;
    EXPECT_FALSE(placeholder.save_png(dir / (stem + "-placeholder.png")));
    EXPECT_FALSE(ready.save_png(dir / (stem + "-ready.png")));

    // The placeholder: the band's own fill with the dots in its middle and nothing else;
    // the thumbnail: the map's branches and topics, far more than the dots.
    const ImVec2 inner_min{band.min.x + 6 * pixels_per_point, band.min.y + 6 * pixels_per_point};
    const ImVec2 inner_max{band.max.x - 6 * pixels_per_point, band.max.y};
    const ImU32 fill = placeholder.at(static_cast<int>(inner_min.x), static_cast<int>(inner_min.y));
    const auto marked = [&](const smoke::Picture& picture) {
      return picture.count([&](ImU32 c) { return !smoke::near(c, fill, 3); }, inner_min, inner_max);
    };
    const float px = pixels_per_point * pixels_per_point;
    EXPECT_FALSE(smoke::near(placeholder.at(static_cast<int>(band.center().x), static_cast<int>(band.center().y)),
                             fill, 30));
    EXPECT_GT(marked(placeholder), static_cast<int>(3 * 12 * px));
    EXPECT_LT(marked(placeholder), static_cast<int>(3 * 60 * px));
    EXPECT_GT(marked(ready), static_cast<int>(1000 * px));
  }
}

}  // namespace
}  // namespace vornalith
