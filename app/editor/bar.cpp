// The context bar over the selected topics or connection.
// Threading: UI thread only.
#include "app/editor/bar.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/a11y.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/panel.hpp"
#include "app/toolkit/tooltip.hpp"
#include "app/toolkit/widget.hpp"

namespace vornalith::editor::bar {

// A plain topic bar without placement or slide, until the bar's frame lands: the open
// tool in a fixed area.
void topic_bar(Editor& editor, Frame& f) {
  const Node* node = f.map.node(*editor.selection.primary);
  if (!node) return;
  const Node topic = *node;
  const bool is_root = editor.view.focus ? *editor.view.focus == topic.id : f.map.root == topic.id;
  panel::Area area(f.ctx, "editor-context-bar", {{f.canvas.min.x + 20, f.canvas.min.y + 80}, {0, 0}},
                   panel::frame(f.palette));
  sliding(editor, f, [&](BarMode mode) { topic_content(editor, f, mode, topic, is_root); });
  editor.bar.size = ImGui::GetWindowSize();
}

void topic_content(Editor& editor, Frame& f, BarMode mode, const Node& topic, bool is_root) {
  if (mode == BarMode::None || static_cast<int>(mode) > static_cast<int>(BarMode::More)) return;
  tool(editor, f, [&] { mode_content(editor, f, mode, topic, is_root); });
}

void mode_content(Editor& editor, Frame& f, BarMode mode, const Node& topic, bool is_root) {
  switch (mode) {
    case BarMode::Style: style_tool(editor, f, topic, is_root); break;
    case BarMode::Text: text_tool(editor, f, topic); break;
    case BarMode::More: more_tool(editor, f, topic, is_root); break;
    default: break;
  }
}

Pin place_connection_bar(ImVec2 mid, bool labelled, float height, const Rect& canvas) {
  const float d = labelled ? 22.0f : 12.0f;
  if (mid.y - d - height > canvas.min.y + 70) return {{mid.x, mid.y - d}, {0.5f, 1}};
  return {{mid.x, mid.y + d}, {0.5f, 0}};
}

void connection_bar(Editor& editor, Frame& f) { show_connection_bar(editor, f); }

// Plain forms of the mode machine and the bar's frame, without the slide, until the
// bar's frame lands.
void choose(State& state, BarMode mode, double now) {
  state.changed_at = now;
  state.prev_mode = state.mode;
  state.forward = state.mode == BarMode::None;
  state.mode = state.mode == mode ? BarMode::None : mode;
  state.more_colors = false;
  state.focus = true;
}

void back(State& state, double now) {
  if (state.mode == BarMode::None) return;
  state.changed_at = now;
  state.prev_mode = state.mode;
  state.forward = false;
  state.mode = BarMode::None;
  state.more_colors = false;
  state.focus = true;
}

void sliding(Editor& editor, Frame&, const Content& content) { content(editor.bar.mode); }

void tool(Editor& editor, Frame& f, const std::function<void()>& content) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2{24, 32});
  const toolkit::widget::Response r =
      toolkit::widget::sense(f.ctx, ImGui::GetID("bar-back"), {pos, {pos.x + 24, pos.y + 32}},
                             toolkit::widget::Sense::Click);
  a11y::name(f.ctx, r, a11y::Role::Button, "Back");
  if (r.clicked) back(editor.bar, f.ctx.time());
  ImGui::SameLine(0, 13);
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4, 4});
  ImGui::PushItemWidth(272);
  ImGui::Dummy({272, 0});
  content();
  ImGui::PopItemWidth();
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  ImGui::PopStyleVar();
}

void divider(ImU32 color) {
  const float gap = std::max(4 - ImGui::GetStyle().ItemSpacing.x, 0.0f);
  ImGui::SameLine(0, gap + ImGui::GetStyle().ItemSpacing.x);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy({1, 16});
  ImGui::GetWindowDrawList()->AddRectFilled(pos, {pos.x + 1, pos.y + 16}, color);
  ImGui::SameLine(0, gap + ImGui::GetStyle().ItemSpacing.x);
}

void heading(Frame&, std::string_view text, ImU32 color) {
  ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(color), "%.*s", static_cast<int>(text.size()), text.data());
}

bool icon_button(toolkit::Context& ctx, std::string_view glyph, std::string_view name, std::string_view tooltip,
                 bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2{32, 32});
  const toolkit::widget::Response r = toolkit::widget::sense(ctx, ImGui::GetID(name.data(), name.data() + name.size()),
                                                             {pos, {pos.x + 32, pos.y + 32}},
                                                             toolkit::widget::Sense::Click);
  ImGui::EndDisabled();
  (void)glyph;
  a11y::name(ctx, r, a11y::Role::Button, name);
  toolkit::tooltip::show(ctx, r, tooltip);
  return r.clicked && r.enabled;
}

}  // namespace vornalith::editor::bar
