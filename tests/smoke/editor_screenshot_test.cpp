// Opens the real window (under Xvfb in the test run) with the editor on the Brainstorm
// starter map, reads the framebuffer back, checks that the map was drawn fitted into the
// window, and keeps the picture as a test artefact: test-artifacts/brainstorm.png in the
// build tree (or in $VORNALITH_TEST_ARTIFACTS).
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/editor/editor.hpp"
#include "app/palette.hpp"
#include "app/render/render.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/shell.hpp"
#include "core/library.hpp"
#include "smoke_support.hpp"

namespace vornalith {
namespace {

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

  smoke::Picture fb;
  toolkit::shell::RunOptions options;
  options.max_frames = 4;
  options.after_paint = [&](int width, int height) { fb = smoke::Picture::read_framebuffer(width, height); };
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

  const std::optional<std::string> not_saved = fb.save_png(smoke::artifacts_dir() / "brainstorm.png");
  ASSERT_FALSE(not_saved) << *not_saved;

  // The map was fitted on the first frame, with nothing changed.
  EXPECT_FALSE(editor.view.fit_request);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->action, editor::EditorAction::None);
  // The canvas background fills the corners.
  EXPECT_EQ(fb.at(2, 2), palette.window);
  EXPECT_EQ(fb.at(1277, 817), palette.window);
  // The root in the middle with the selection ring of a newly opened map, the topics'
  // text, and the branch colours of the root's children.
  EXPECT_GT(fb.count_near(palette.accent, 12), 500);
  EXPECT_GT(fb.count_near(palette.text, 12), 1000);
  for (std::size_t i = 0; i < map.children(map.root).size() && i < render::kBranchPalette.size(); ++i)
    EXPECT_GT(fb.count_near(render::kBranchPalette[i], 12), 100) << "branch " << i;
}

}  // namespace
}  // namespace vornalith
