// Opens the real window (under Xvfb in the test run), paints frames and reads the
// framebuffer back to prove that the GL path draws: ImGui's widgets, and a line of text
// with an emoji through the text system's glyph atlas and through ImGui's font atlas,
// both in colour.
#include <gtest/gtest.h>
#include <imgui.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/palette.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/shell.hpp"
#include "app/toolkit/text.hpp"
#include "smoke_support.hpp"

namespace vornalith {
namespace {

using smoke::Picture;

// The clear colour of these windows.
constexpr ImU32 kBackground = IM_COL32(251, 251, 254, 255);

// Clearly coloured (red and blue apart); grey text and the near-white background never are.
bool coloured(ImU32 c) { return std::abs(palette::red(c) - palette::blue(c)) > 60; }
// Anything but the background.
bool drawn(ImU32 c) { return c != kBackground; }

TEST(Window, OpensPaintsAndClosesOnItsOwn) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  Picture fb;
  toolkit::shell::RunOptions options;
  options.max_frames = 3;
  options.after_paint = [&](int width, int height) { fb = Picture::read_framebuffer(width, height); };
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
  ASSERT_EQ(fb.width, 1280);
  ASSERT_FALSE(fb.empty());
  // The bottom-left corner is background: the clear colour.
  const ImU32 corner = fb.at(0, fb.height - 1);
  EXPECT_EQ(palette::red(corner), 251);
  EXPECT_EQ(palette::green(corner), 251);
  EXPECT_EQ(palette::blue(corner), 254);
  // Something other than the background was painted (the probe window).
  EXPECT_GT(fb.count(drawn), 1000);
}

TEST(Window, DrawsALineOfTextWithAColouredEmoji) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  Picture fb;
  toolkit::shell::RunOptions options;
  options.max_frames = 3;
  options.after_paint = [&](int width, int height) { fb = Picture::read_framebuffer(width, height); };
  // Where each line's letters and its emoji were drawn, in window points.
  ImVec2 galley_text_min, galley_text_max, galley_emoji_min, galley_emoji_max;
  ImVec2 imgui_text_min, imgui_text_max, imgui_emoji_min, imgui_emoji_max;
  auto error = toolkit::shell::run(
      {.title = "Vornalith"},
      [&](toolkit::shell::Creation& creation) {
        creation.ui.install_fonts(toolkit::fonts::app_definitions());
        return toolkit::shell::App{
            .frame = [&](toolkit::Context& ctx) {
              // Through the text system: galleys painted from its glyph atlas.
              toolkit::text::TextFormat format;
              format.family = std::string(toolkit::fonts::kContent);
              format.size = 40;
              auto galley = ctx.text().layout("Plan 😀", format);
              const ImVec2 origin{100, 300};
              ctx.text().paint(*ImGui::GetBackgroundDrawList(), origin, *galley, IM_COL32(29, 27, 46, 255));
              galley_text_min = galley_emoji_min = {1e9f, 1e9f};
              galley_text_max = galley_emoji_max = {-1e9f, -1e9f};
              for (const auto& q : ctx.text().quads(*galley)) {
                ImVec2& lo = q.colored() ? galley_emoji_min : galley_text_min;
                ImVec2& hi = q.colored() ? galley_emoji_max : galley_text_max;
                lo = {std::min(lo.x, origin.x + q.min.x), std::min(lo.y, origin.y + q.min.y)};
                hi = {std::max(hi.x, origin.x + q.max.x), std::max(hi.y, origin.y + q.max.y)};
              }
              // Through ImGui's own font atlas: a widget's text.
              ImGui::SetNextWindowPos({100, 500});
              ImGui::SetNextWindowSize({400, 100});
              ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
              ImGui::TextUnformatted("Plan 😀");
              imgui_text_min = ImGui::GetItemRectMin();
              const float prefix = ImGui::CalcTextSize("Plan ").x;
              imgui_text_max = {imgui_text_min.x + prefix, ImGui::GetItemRectMax().y};
              imgui_emoji_min = {imgui_text_max.x, imgui_text_min.y};
              imgui_emoji_max = ImGui::GetItemRectMax();
              ImGui::End();
            },
            .clear_color = [] { return std::array<float, 4>{251 / 255.f, 251 / 255.f, 254 / 255.f, 1.f}; },
        };
      },
      options);
  ASSERT_FALSE(error) << *error;
  ASSERT_FALSE(fb.empty());
  ASSERT_LT(galley_emoji_min.x, galley_emoji_max.x) << "the emoji had no colour glyph";
  // The letters are drawn in the text colour, not in colours of their own.
  EXPECT_GT(fb.count(drawn, galley_text_min, galley_text_max), 200);
  EXPECT_EQ(fb.count(coloured, galley_text_min, galley_text_max), 0);
  // The emoji keeps its colours: a yellow face is far from grey.
  EXPECT_GT(fb.count(coloured, galley_emoji_min, galley_emoji_max), 200);
  EXPECT_GT(fb.count(drawn, imgui_text_min, imgui_text_max), 20);
  EXPECT_GT(fb.count(coloured, imgui_emoji_min, imgui_emoji_max), 20);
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

// The accessibility dump is on until its reader removes the file: from the next frame the
// tree is no longer built (the app sees `listening` false) and the file stays gone, even
// though every frame's nodes differ.
TEST(Window, AccessibilityDumpEndsWhenItsFileIsRemoved) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  const auto root = std::filesystem::temp_directory_path() / ("vornalith-dump-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  const std::filesystem::path dump = root / "a11y";
  toolkit::shell::RunOptions options;
  options.max_frames = 6;
  options.a11y_dump = dump;
  int frame = 0;
  std::vector<bool> listening;
  auto error = toolkit::shell::run(
      {.title = "Vornalith"},
      [&](toolkit::shell::Creation&) {
        return toolkit::shell::App{.frame = [&](toolkit::Context& ctx) {
          ++frame;
          listening.push_back(ctx.a11y().listening());
          if (frame == 3) {
            EXPECT_TRUE(std::filesystem::exists(dump));
            std::filesystem::remove(dump);
          }
          ctx.a11y().add({.id = 1, .role = toolkit::a11y_recorder::Role::Button, .name = "frame " + std::to_string(frame)});
        }};
      },
      options);
  ASSERT_FALSE(error) << *error;
  ASSERT_GE(listening.size(), 5u);
  EXPECT_TRUE(listening[0] && listening[1] && listening[2]);
  EXPECT_FALSE(listening[3] || listening.back());
  EXPECT_FALSE(std::filesystem::exists(dump));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vornalith
