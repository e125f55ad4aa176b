// Opens the real window (under Xvfb in the test run), paints frames and reads the
// framebuffer back to prove that the GL path draws.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/toolkit/shell.hpp"

namespace vornalith {
namespace {

TEST(Window, OpensPaintsAndClosesOnItsOwn) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  std::vector<std::uint8_t> pixels;
  int painted_width = 0;
  toolkit::shell::RunOptions options;
  options.max_frames = 3;
  options.after_paint = [&](int width, int height) {
    painted_width = width;
    pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  };
  auto error = toolkit::shell::run(
      {.title = "Vornalith"},
      [](toolkit::shell::Creation&) {
        return toolkit::shell::App{
            .frame = [](toolkit::Context&) {
              ImGui::SetNextWindowPos({10, 10});
              ImGui::SetNextWindowSize({200, 100});
              ImGui::Begin("probe");
              ImGui::TextUnformatted("drawn");
              ImGui::End();
            },
            .clear_color = [] { return std::array<float, 4>{251 / 255.f, 251 / 255.f, 254 / 255.f, 1.f}; },
        };
      },
      options);
  ASSERT_FALSE(error) << *error;
  ASSERT_EQ(painted_width, 1280);
  ASSERT_FALSE(pixels.empty());
  // Bottom-left corner (row 0 in GL) is background: the clear colour.
  EXPECT_EQ(pixels[0], 251);
  EXPECT_EQ(pixels[1], 251);
  EXPECT_EQ(pixels[2], 254);
  // Something other than the background was painted (the probe window).
  size_t differing = 0;
  for (size_t i = 0; i + 3 < pixels.size(); i += 4)
    if (pixels[i] != 251 || pixels[i + 1] != 251 || pixels[i + 2] != 254) ++differing;
  EXPECT_GT(differing, 1000u);
}

TEST(Window, SavesIntoTheAppStateFileAtExit) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  const auto root = std::filesystem::temp_directory_path() / ("vornalith-shell-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  toolkit::shell::RunOptions options;
  options.max_frames = 3;
  options.environment = toolkit::app_state::Environment{(root / "config").string(), (root / "data").string(), {}};
  int saves = 0;
  int frames = 0;
  std::optional<std::filesystem::path> storage_dir;
  auto error = toolkit::shell::run(
      {.title = "Vornalith", .app_id = "dev.vornalith.test"},
      [&](toolkit::shell::Creation& creation) {
        EXPECT_NE(creation.storage, nullptr);
        storage_dir = creation.storage_dir;
        return toolkit::shell::App{
            .frame = [&](toolkit::Context&) { ++frames; },
            .save = [&](toolkit::app_state::Store& store) {
              ++saves;
              store.set("vornalith-dark", "true");
            },
        };
      },
      options);
  ASSERT_FALSE(error) << *error;
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(saves, 1);  // frames within the first second: only the save at exit
  EXPECT_EQ(storage_dir, root / "data" / "dev.vornalith.test");
  std::ifstream in(root / "config" / "dev.vornalith.test" / "app-state");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "vornalith-app-state 1\nvornalith-dark\ttrue\n");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vornalith
