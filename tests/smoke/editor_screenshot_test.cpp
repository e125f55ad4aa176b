// Opens the real window (under Xvfb in the test run) with the editor on the Brainstorm
// starter map, reads the framebuffer back, checks that the map was drawn fitted into the
// window, and keeps the picture as a test artefact: test-artifacts/brainstorm.png in the
// build tree (or in $VORNALITH_TEST_ARTIFACTS).
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "app/editor/editor.hpp"
#include "app/image_codec.hpp"
#include "app/palette.hpp"
#include "app/render.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/shell.hpp"
#include "core/library.hpp"

namespace vornalith {
namespace {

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

  // The pixel at window point (x, y), y from the top.
  ImU32 at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(height - 1 - y) * width + x) * 4;
    return IM_COL32(rgba[i], rgba[i + 1], rgba[i + 2], 255);
  }
  // Pixels within 12 of `color` on every channel.
  int count_near(ImU32 color) const {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const ImU32 c = at(x, y);
        if (std::abs(palette::red(c) - palette::red(color)) <= 12 &&
            std::abs(palette::green(c) - palette::green(color)) <= 12 &&
            std::abs(palette::blue(c) - palette::blue(color)) <= 12)
          ++n;
      }
    return n;
  }
  // The picture top row first, as image files hold it.
  image_codec::Image image() const {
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
    return img;
  }
};

// The window's central panel as the app frame opens it around the editor: the whole
// window, without padding or border.
struct CentralPanel {
  toolkit::Rect rect;
  CentralPanel() {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    rect = {{0, 0}, size};
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("central", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
  }
  ~CentralPanel() {
    ImGui::End();
    ImGui::PopStyleVar(2);
  }
  CentralPanel(const CentralPanel&) = delete;
  CentralPanel& operator=(const CentralPanel&) = delete;
};

TEST(EditorScreenshot, DrawsTheBrainstormTemplateFittedIntoTheWindow) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  const auto& brainstorm = library::templates()[1];
  ASSERT_EQ(brainstorm.name, "Brainstorm");
  MindMap map = brainstorm.build(1, 1'700'000'000);
  editor::Editor editor = editor::Editor::create(map.id, map.root);
  const Palette palette = Palette::light();

  Framebuffer fb;
  toolkit::shell::RunOptions options;
  options.max_frames = 4;
  options.after_paint = [&](int width, int height) {
    fb.width = width;
    fb.height = height;
    fb.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, fb.rgba.data());
  };
  std::optional<editor::FrameResult> last;
  auto error = toolkit::shell::run(
      {.title = "Vornalith"},
      [&](toolkit::shell::Creation& creation) {
        creation.ui.install_fonts(toolkit::fonts::app_definitions());
        return toolkit::shell::App{
            .frame = [&](toolkit::Context& ctx) {
              CentralPanel panel;
              last = editor.ui(ctx, panel.rect, map, palette, true, false, nullptr, nullptr);
            },
            .clear_color = [&] {
              return std::array<float, 4>{palette::red(palette.window) / 255.f, palette::green(palette.window) / 255.f,
                                          palette::blue(palette.window) / 255.f, 1.f};
            },
        };
      },
      options);
  ASSERT_FALSE(error) << *error;
  ASSERT_EQ(fb.width, 1280);
  ASSERT_EQ(fb.height, 820);

  const std::filesystem::path dir = artifacts_dir();
  std::filesystem::create_directories(dir);
  const image_codec::Encoded png = image_codec::encode_png(fb.image());
  ASSERT_TRUE(png.bytes) << png.error;
  std::ofstream(dir / "brainstorm.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.bytes->data()), static_cast<std::streamsize>(png.bytes->size()));

  // The map was fitted on the first frame, with nothing changed.
  EXPECT_FALSE(editor.fit_request);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->action, editor::EditorAction::None);
  // The canvas background fills the corners.
  EXPECT_EQ(fb.at(2, 2), palette.window);
  EXPECT_EQ(fb.at(1277, 817), palette.window);
  // The root in the middle with the selection ring of a newly opened map, the topics'
  // text, and the branch colours of the root's children.
  EXPECT_GT(fb.count_near(palette.accent), 500);
  EXPECT_GT(fb.count_near(palette.text), 1000);
  for (std::size_t i = 0; i < map.children(map.root).size() && i < render::kBranchPalette.size(); ++i)
    EXPECT_GT(fb.count_near(render::kBranchPalette[i]), 100) << "branch " << i;
}

}  // namespace
}  // namespace vornalith
