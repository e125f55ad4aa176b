// Widget responses from ImGui's last item, and custom sensed widgets.
// Threading: UI thread only.
#include "app/toolkit/widget.hpp"

#include <imgui_internal.h>

#include "app/toolkit/context.hpp"
#include "app/toolkit/focus.hpp"

namespace vornalith::toolkit::widget {

Response last_item(Context& ctx) {
  const ImGuiContext& g = *GImGui;
  const ImGuiIO& io = g.IO;
  const input::Pointer& p = ctx.input().pointer;
  Response r;
  r.id = g.LastItemData.ID;
  r.rect = {g.LastItemData.Rect.Min, g.LastItemData.Rect.Max};
  r.enabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0;
  r.hovered = ImGui::IsItemHovered();
  // ImGui's buttons fire when a press on them is released over them.
  r.clicked = r.enabled && ImGui::IsItemDeactivated() && io.MouseReleased[0] &&
              ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  r.double_clicked = r.clicked && p.double_clicked;
  r.triple_clicked = r.clicked && p.triple_clicked;
  r.secondary_clicked = r.hovered && p.secondary_clicked;
  r.gained_focus = r.id != 0 && g.NavId == r.id && ctx.previous_focus() != r.id;
  r.changed = ImGui::IsItemEdited();
  if (r.hovered) r.pointer = p.pos;
  return r;
}

Response sense(Context& ctx, ImGuiID id, const Rect& rect, Sense sense) {
  ImGuiContext& g = *GImGui;
  const input::Pointer& p = ctx.input().pointer;
  const ImRect bb(rect.min, rect.max);
  Response r;
  r.id = id;
  r.rect = rect;
  r.enabled = (g.CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
  ImGui::ItemAdd(bb, id);

  if (sense == Sense::Hover) {
    // Claims nothing: widgets drawn later over the same place keep their hover.
    r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlapped);
    if (r.hovered) r.pointer = p.pos;
    return r;
  }

  r.hovered = ImGui::ItemHoverable(bb, id);
  // Widgets drawn later on top (handles over the canvas) may still be hovered and pressed;
  // the last one pressed owns the press.
  if (r.hovered) ImGui::SetItemAllowOverlap();
  if (r.hovered && r.enabled && p.pressed[0]) {
    ImGui::SetActiveID(id, g.CurrentWindow);
    g.ActiveIdAllowOverlap = true;
    ctx.set_sensed_press(id);
  }
  const bool mine = ctx.sensed_press() == id;
  if (mine) {
    if (g.ActiveId == id) ImGui::KeepAliveID(id);
    r.clicked = p.clicked;
    r.double_clicked = p.double_clicked;
    r.triple_clicked = p.triple_clicked;
    if (sense == Sense::ClickAndDrag) {
      r.drag_started = p.drag_started;
      r.dragged = p.dragging || p.drag_started;
      r.drag_stopped = p.drag_stopped;
    }
    if (p.released[0]) {
      if (g.ActiveId == id) ImGui::ClearActiveID();
      ctx.set_sensed_press(0);
    }
  }
  r.secondary_clicked = r.hovered && p.secondary_clicked;
  if (r.hovered || (mine && r.dragged)) r.pointer = p.pos;
  // Inside a focus scope a clickable control also takes the keyboard focus, and Enter or
  // Space on it is its click.
  if (sense == Sense::Click && r.enabled) {
    const focus::Button b = focus::button(ctx, id, rect);
    r.keyboard_focused = b.focused;
    r.clicked = r.clicked || b.activated;
  }
  return r;
}

FullWindow::FullWindow(const char* id, std::optional<ImU32> fill, ImVec2 padding) : filled_(fill.has_value()) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  rect_ = {{0, 0}, size};
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  if (fill) ImGui::PushStyleColor(ImGuiCol_WindowBg, *fill);
  // ImGui wants End even when Begin reports the window collapsed or clipped.
  ImGui::Begin(id, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
}

FullWindow::~FullWindow() {
  ImGui::End();
  if (filled_) ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

}  // namespace vornalith::toolkit::widget
