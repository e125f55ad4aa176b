// Tooltips keep one look wherever they are opened: a panel with a wide inner margin and
// square corners lends them neither, so a short tooltip is a small rounded card sized to
// its text. Shortcuts show with this platform's key names, in the card and in the
// accessible description alike.
#include "app/toolkit/tooltip.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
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

// A tooltip at the pointer lay over the next button of a row ("Style" over "Text
// format"): it stands beside its control instead, below it, or above it at the window's
// bottom, inside the window.
TEST(Tooltip, StandsBesideItsControl) {
  const Rect screen{{0, 0}, {800, 600}};
  const ImVec2 card{60, 24};
  struct Case {
    const char* what;
    Rect control;
    std::optional<ImVec2> expected;
  };
  const Case cases[] = {
      {"centred below", {{100, 100}, {132, 132}}, ImVec2{86, 136}},
      {"above at the bottom of the window", {{100, 560}, {132, 592}}, ImVec2{86, 532}},
      {"kept inside on the left", {{0, 100}, {32, 132}}, ImVec2{0, 136}},
      {"kept inside on the right", {{780, 100}, {800, 132}}, ImVec2{740, 136}},
      {"a tall control: at the pointer", {{100, 100}, {300, 400}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<ImVec2> at = tooltip::beside(c.control, card, screen);
    ASSERT_EQ(at.has_value(), c.expected.has_value()) << c.what;
    if (!at) continue;
    EXPECT_FLOAT_EQ(at->x, c.expected->x) << c.what;
    EXPECT_FLOAT_EQ(at->y, c.expected->y) << c.what;
  }
}

// A control that comes under a pointer at rest (the context bar's buttons back in place
// after a tool closed, under where its Save was clicked) shows its tooltip only once the
// pointer moves on it; the card is an accessibility node while it shows.
TEST(Tooltip, ShowsOnlyForAControlThePointerMovedOnto) {
  bool second = false;  // the control stands under the pointer from the second phase on
  Harness h([&](Context& ctx) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({600, 400});
    ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration);
    const float x = second ? 100 : 300;
    const widget::Response r =
        widget::sense(ctx, ImGui::GetID(second ? "later" : "first"), {{x, 100}, {x + 32, 132}}, widget::Sense::Click);
    ctx.a11y().describe(r, a11y_recorder::Role::Button, "Attachments");
    tooltip::show(ctx, r, "Attachments");
    ImGui::End();
  });
  const auto tooltip_node = [&] { return h.ctx().a11y().find("Attachments", a11y_recorder::Role::Tooltip); };
  h.move({116, 116});
  h.settle();
  EXPECT_EQ(shown_tooltip(), nullptr);
  second = true;  // a control arrives under the still pointer
  h.settle();
  EXPECT_EQ(shown_tooltip(), nullptr) << "a tooltip for a control the pointer never moved onto";
  EXPECT_EQ(tooltip_node(), nullptr);
  h.move({118, 117});
  h.settle();
  EXPECT_NE(shown_tooltip(), nullptr);
  EXPECT_NE(tooltip_node(), nullptr);
}

TEST(Tooltip, LeavesTheNextButtonOfARowUncovered) {
  Harness h([&](Context& ctx) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({600, 400});
    ImGui::Begin("row", nullptr, ImGuiWindowFlags_NoDecoration);
    for (int i = 0; i < 3; ++i) {
      const float x = 100 + 32 * static_cast<float>(i);
      const std::string name = "button " + std::to_string(i);
      const widget::Response r =
          widget::sense(ctx, ImGui::GetID(name.c_str()), {{x, 100}, {x + 32, 132}}, widget::Sense::Click);
      ctx.a11y().describe(r, a11y_recorder::Role::Button, name);
      tooltip::show(ctx, r, "A longer tooltip for " + name);
    }
    ImGui::End();
  });
  h.settle();
  h.move({120, 116});
  h.advance(1);
  h.settle();
  const ImGuiWindow* tip = shown_tooltip();
  ASSERT_NE(tip, nullptr);
  const Rect card{tip->Pos, {tip->Pos.x + tip->Size.x, tip->Pos.y + tip->Size.y}};
  for (const char* name : {"button 0", "button 1", "button 2"}) {
    const auto* node = h.find(name);
    ASSERT_NE(node, nullptr);
    const Rect& b = node->rect;
    EXPECT_FALSE(card.min.x < b.max.x && b.min.x < card.max.x && card.min.y < b.max.y && b.min.y < card.max.y)
        << "the tooltip covers " << name;
  }
}

}  // namespace
}  // namespace vornalith::toolkit
