// Opens the real window (under Xvfb in the test run) with the home screen over a small
// library (the starter templates, one favourite, one map shared as owner, one in the
// trash), first light as cards on Home and then dark as rows of All maps, reads the framebuffer back after each, checks that
// the sidebar, the panel and the cards were drawn, and keeps the pictures as test
// artefacts: test-artifacts/home-light.png and home-dark.png in the build tree (or in
// $VORNALITH_TEST_ARTIFACTS).
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/home.hpp"
#include "app/image_codec.hpp"
#include "app/palette.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/shell.hpp"
#include "core/library.hpp"

namespace vornalith {
namespace {

constexpr UnixSeconds kNow = 1'700'000'000;

std::filesystem::path artifacts_dir() {
  if (const char* dir = std::getenv("VORNALITH_TEST_ARTIFACTS"); dir && *dir) return dir;
  // The test binary lives in <build tree>/tests.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-artifacts";
}

// The framebuffer as read back by GL: rows from the bottom.
struct Framebuffer {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  ImU32 at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(height - 1 - y) * width + x) * 4;
    return IM_COL32(rgba[i], rgba[i + 1], rgba[i + 2], 255);
  }
  int count_near(ImU32 color, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const ImU32 c = at(x, y);
        if (std::abs(palette::red(c) - palette::red(color)) <= 6 &&
            std::abs(palette::green(c) - palette::green(color)) <= 6 &&
            std::abs(palette::blue(c) - palette::blue(color)) <= 6)
          ++n;
      }
    return n;
  }
  void save(const std::filesystem::path& path) const {
    image_codec::Image img;
    img.width = static_cast<std::uint32_t>(width);
    img.height = static_cast<std::uint32_t>(height);
    img.color = image_codec::ColorType::Rgba;
    img.depth = 8;
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    img.samples.resize(row * height);
    for (int y = 0; y < height; ++y)
      std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row), row,
                  img.samples.begin() + static_cast<std::ptrdiff_t>(y * row));
    for (std::size_t i = 3; i < img.samples.size(); i += 4) img.samples[i] = 255;
    const image_codec::Encoded png = image_codec::encode_png(img);
    ASSERT_TRUE(png.bytes) << png.error;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.bytes->data()), static_cast<std::streamsize>(png.bytes->size()));
  }
};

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

  std::array<Framebuffer, 2> shots;
  int painted = 0;
  toolkit::shell::RunOptions options;
  options.max_frames = 8;
  options.after_paint = [&](int width, int height) {
    ++painted;
    if (painted % 4 != 0) return;
    Framebuffer& fb = shots[static_cast<std::size_t>(painted / 4 - 1)];
    fb.width = width;
    fb.height = height;
    fb.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, fb.rgba.data());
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

  const std::filesystem::path dir = artifacts_dir();
  std::filesystem::create_directories(dir);
  for (int i = 0; i < 2; ++i) {
    const Framebuffer& fb = shots[static_cast<std::size_t>(i)];
    const Palette p = Palette::of(i == 1);
    ASSERT_EQ(fb.width, 1280);
    ASSERT_EQ(fb.height, 820);
    fb.save(dir / (i == 0 ? "home-light.png" : "home-dark.png"));
    // The sidebar in the deepest colour, the panel in the window colour.
    EXPECT_EQ(fb.at(4, 600), p.deepest) << i;
    EXPECT_EQ(fb.at(1270, 10), p.window) << i;
    if (i == 0)  // five cards' thumbnail bands
      EXPECT_GT(fb.count_near(p.faint, 236, 0, 1280, 820), 5 * 200 * 100);
    else  // five rows
      EXPECT_GT(fb.count_near(p.panel, 236, 0, 1280, 820), 5 * 800 * 30);
    // The accent tint of the current section.
    EXPECT_GT(fb.count_near(palette::mix(p.accent, p.deepest, 0.45f), 0, 0, 236, 820), 2000) << i;
  }
}

}  // namespace
}  // namespace vornalith
