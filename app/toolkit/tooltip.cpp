// Tooltips in the one look of the application.
// Threading: UI thread only.
#include "app/toolkit/tooltip.hpp"

#include <string>

#include "app/toolkit/context.hpp"
#include "app/toolkit/shortcut.hpp"
#include "app/toolkit/widget.hpp"

namespace vornalith::toolkit::tooltip {

void show(Context& ctx, const widget::Response& response, std::string_view text) {
  if (response.hovered) show_now(ctx, text);
  ctx.a11y().set_tooltip(response.id, shortcut_label(text));
}

void show_now(Context& ctx, std::string_view text) {
  text::TextFormat format;
  format.size = kTextSize;
  const text::GalleyPtr galley = ctx.text().layout(shortcut_label(text), format);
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
  ImGui::EndTooltip();
  ImGui::PopStyleVar(5);
}

}  // namespace vornalith::toolkit::tooltip
