// Widget responses: what a control did in this frame (hovered, clicked, dragged, focused,
// changed), for Dear ImGui's own widgets and for custom ones that sense the pointer
// through the toolkit's click and drag rules (the canvas, hover-only accessibility nodes);
// and the full-window ImGui window that screens draw in.
// Invariants: a sensed widget owns the pointer from its press to its release (it is
// ImGui's active item meanwhile), so clicks and drags are reported to the widget that was
// pressed, wherever the pointer goes.
// Threading: UI thread only, between `Context::begin_frame` and `Context::end_frame`.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>

#include "app/toolkit/geometry.hpp"

namespace vornalith::toolkit {
class Context;
}

namespace vornalith::toolkit::widget {

struct Response {
  ImGuiID id = 0;
  Rect rect;
  bool enabled = true;
  bool hovered = false;
  bool clicked = false;         // primary click (press and release that did not become a drag)
  bool double_clicked = false;
  bool triple_clicked = false;
  bool secondary_clicked = false;
  bool gained_focus = false;    // took the keyboard focus in this frame
  bool keyboard_focused = false;  // holds the keyboard focus of a focus scope (focus.hpp)
  bool changed = false;         // its value changed in this frame
  bool drag_started = false;
  bool dragged = false;         // a drag of this widget is under way (also in its first frame)
  bool drag_stopped = false;
  std::optional<ImVec2> pointer;  // the pointer position while it is over the widget or dragging it
};

enum class Sense : std::uint8_t {
  Hover,          // reports hovering only; takes no clicks and never the keyboard focus
  Click,          // clicks; a press that becomes a drag reports nothing
  ClickAndDrag,   // clicks and drags
};

// The response of the ImGui item drawn last (a button, a text field, ...). `clicked` is
// the release of a press on the item while it is hovered, as ImGui's buttons count it.
Response last_item(Context& ctx);

// Allocates an invisible item `id` on `rect` in the current ImGui window (without
// advancing the layout cursor) and reports its interaction under the toolkit's pointer
// rules. Disabled items (ImGui's disabled scope) hover but take no press. Inside a focus
// scope (focus.hpp) an enabled `Sense::Click` item joins the keyboard chain: Enter or
// Space while it has the focus count as its click.
Response sense(Context& ctx, ImGuiID id, const Rect& rect, Sense sense);

// The whole display as one undecorated ImGui window named `id`, behind every other one,
// without border, rounding, scrolling by the wheel or saved settings, filled with `fill`
// (the style's window colour when none) and with the inner margin `padding`. Opened by
// the constructor, closed with its style by the destructor; one per screen and frame.
class FullWindow {
 public:
  explicit FullWindow(const char* id, std::optional<ImU32> fill = std::nullopt, ImVec2 padding = {0, 0});
  ~FullWindow();
  FullWindow(const FullWindow&) = delete;
  FullWindow& operator=(const FullWindow&) = delete;

  // The window's rectangle: the whole display, in screen points.
  [[nodiscard]] const Rect& rect() const { return rect_; }

 private:
  Rect rect_;
  bool filled_ = false;
};

}  // namespace vornalith::toolkit::widget
