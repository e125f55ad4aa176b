// Tooltips in the one look of the application.
// Threading: UI thread only.
#include "app/toolkit/tooltip.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "app/toolkit/context.hpp"
#include "app/toolkit/memory.hpp"
#include "app/toolkit/shortcut.hpp"
#include "app/toolkit/widget.hpp"

namespace vornalith::toolkit::tooltip {

namespace {

// A tooltip stands this far from its control.
constexpr float kGap = 4;
// Controls taller than this (a list, the canvas) get the tooltip at the pointer instead:
// below such a control it would stand far from where the user looks.
constexpr float kBesideMaxHeight = 64;

// Draws the card; `at` is its top-left corner, or the pointer's place when none.
void card(Context& ctx, std::string_view text, std::optional<ImVec2> at) {
  text::TextFormat format;
  format.size = kTextSize;
  const text::GalleyPtr galley = ctx.text().layout(shortcut_label(text), format);
  if (at) ImGui::SetNextWindowPos(*at);
  // Every style value the tooltip window reads is set here, so that the panel it was
  // opened from lends it nothing.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kMargin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kRounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, {1, 1});
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
  ImGui::BeginTooltip();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(galley->size());
  ctx.text().paint(*ImGui::GetWindowDrawList(), pos, *galley, ImGui::GetColorU32(ImGuiCol_Text));
  // The card as a node of its own: what is on screen, for assistive technology.
  ctx.a11y().add({.id = ImGui::GetID("##tooltip"), .role = a11y_recorder::Role::Tooltip,
                  .name = shortcut_label(text),
                  .rect = {{pos.x - kMargin.x, pos.y - kMargin.y},
                           {pos.x + galley->size().x + kMargin.x, pos.y + galley->size().y + kMargin.y}}});
  ImGui::EndTooltip();
  ImGui::PopStyleVar(5);
}

}  // namespace

ImVec2 card_size(Context& ctx, std::string_view text) {
  text::TextFormat format;
  format.size = kTextSize;
  const ImVec2 label = ctx.text().size_of(shortcut_label(text), format);
  return {label.x + 2 * kMargin.x, label.y + 2 * kMargin.y};
}

std::optional<ImVec2> beside(const Rect& control, ImVec2 card, const Rect& screen) {
  if (control.height() <= 0 || control.height() > kBesideMaxHeight) return std::nullopt;
  const float x = std::max(std::min(control.center().x - card.x / 2, screen.max.x - card.x), screen.min.x);
  if (control.max.y + kGap + card.y <= screen.max.y) return ImVec2{x, control.max.y + kGap};
  if (control.min.y - kGap - card.y >= screen.min.y) return ImVec2{x, control.min.y - kGap - card.y};
  return std::nullopt;
}

namespace {

// The control under the pointer, over the frames it stays there.
struct Hover {
  ImGuiID id = 0;
  int frame = 0;       // the last frame that showed it hovered
  bool moved = false;  // the pointer moved while on it
};
const memory::Id kHoverKey = memory::Id::of("tooltip-hover");

// Whether the pointer was moved onto the control of `id` or on it: a control that came
// under a pointer at rest (the bar's buttons back in place after a tool closed, under
// where its Save was clicked) is not being pointed at, and a tooltip shown for it would
// stand there as if left behind.
bool pointed_at(Context& ctx, ImGuiID id) {
  Hover& hover = ctx.memory().get_or_insert_with<Hover>(kHoverKey, [] { return Hover{}; });
  const int frame = ImGui::GetFrameCount();
  const bool moved = ctx.input().pointer.moved;
  if (hover.id != id || hover.frame < frame - 1) hover = Hover{id, frame, false};
  hover.frame = frame;
  hover.moved = hover.moved || moved;
  return hover.moved;
}

}  // namespace

void show(Context& ctx, const widget::Response& response, std::string_view text) {
  if (response.hovered && pointed_at(ctx, response.id)) {
    // Below the control, or above it at the bottom of the window: the pointer's usual
    // place would lay the card over the next control of a row of buttons.
    const ImGuiViewport& view = *ImGui::GetMainViewport();
    const Rect screen{view.Pos, {view.Pos.x + view.Size.x, view.Pos.y + view.Size.y}};
    card(ctx, text, beside(response.rect, card_size(ctx, text), screen));
  }
  ctx.a11y().set_tooltip(response.id, shortcut_label(text));
}

void show_now(Context& ctx, std::string_view text) { card(ctx, text, std::nullopt); }

}  // namespace vornalith::toolkit::tooltip
