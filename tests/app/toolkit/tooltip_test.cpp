// Tooltips keep one look wherever they are opened: a panel with a wide inner margin and
// square corners lends them neither, so a short tooltip is a small rounded card sized to
// its text. Shortcuts show with this platform's key names, in the card and in the
// accessible description alike.
#include "app/toolkit/tooltip.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/toolkit/widget.hpp"
#include "tests/support/harness.hpp"

namespace vornalith::toolkit {
namespace {

using testing::Harness;

// The tooltip window shown in the last frame, or null.
ImGuiWindow* shown_tooltip() {
  for (ImGuiWindow* window : GImGui->Windows)
    if ((window->Flags & ImGuiWindowFlags_Tooltip) && window->Active && !window->Hidden) return window;
  return nullptr;
}

TEST(Tooltip, IsARoundedCardSizedToItsTextWhateverPanelItOpensFrom) {
  const char* text = "Undo  (\u2318Z)";
  Harness h([&](Context& ctx) {
    // A panel as home's: wide margins, square corners.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {36, 28});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({600, 400});
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
    const widget::Response r =
        widget::sense(ctx, ImGui::GetID("control"), {{100, 100}, {140, 130}}, widget::Sense::Click);
    ctx.a11y().describe(r, a11y_recorder::Role::Button, "Undo");
    tooltip::show(ctx, r, text);
    ImGui::End();
    ImGui::PopStyleVar(2);
  });
  h.settle();
  EXPECT_EQ(shown_tooltip(), nullptr);
  ASSERT_NE(h.find("Undo"), nullptr);
  EXPECT_EQ(h.find("Undo")->tooltip, "Undo  (Ctrl+Z)");

  h.move({120, 115});
  h.settle();
  ImGuiWindow* tip = shown_tooltip();
  ASSERT_NE(tip, nullptr);
  text::TextFormat format;
  format.size = tooltip::kTextSize;
  const ImVec2 label = h.ctx().text().size_of("Undo  (Ctrl+Z)", format);
  EXPECT_NEAR(tip->Size.x, label.x + 2 * tooltip::kMargin.x, 1.5f);
  EXPECT_NEAR(tip->Size.y, label.y + 2 * tooltip::kMargin.y, 1.5f);
  EXPECT_EQ(tip->WindowRounding, tooltip::kRounding);
  EXPECT_EQ(tip->WindowPadding.x, tooltip::kMargin.x);

  h.move({300, 300});
  h.settle();
  EXPECT_EQ(shown_tooltip(), nullptr);
}

}  // namespace
}  // namespace vornalith::toolkit
