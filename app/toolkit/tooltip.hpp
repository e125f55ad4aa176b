// Tooltips: the one look every control's tooltip has, sized to its text.
//
// A tooltip is a small rounded card at the pointer: the style's popup fill with its
// border, corner radius 6, inner margin 8 × 4, the text at 13 points in the style's text
// colour. Its margins and corners are set here, not taken from whatever style the caller
// has pushed: a tooltip opened inside a panel with a wide inner margin and square
// corners must not grow that panel's margin and lose its corners.
//
// Shortcuts in a tooltip are written with the Mac symbols and shown with this platform's
// names (`shortcut_label`): "Undo  (⌘Z)" shows as "Undo  (Ctrl+Z)".
// Threading: UI thread only, between `Context::begin_frame` and `Context::end_frame`.
#pragma once

#include <imgui.h>

#include <string_view>

namespace vornalith::toolkit {
class Context;
namespace widget {
struct Response;
}

namespace tooltip {

// How a tooltip looks.
inline constexpr float kTextSize = 13;
inline constexpr float kRounding = 6;
inline const ImVec2 kMargin{8, 4};

// Records `text` as the tooltip of the control of `response` and, while the control is
// hovered, shows it.
void show(Context& ctx, const widget::Response& response, std::string_view text);

// Shows `text` as a tooltip in this frame, whatever is hovered.
void show_now(Context& ctx, std::string_view text);

}  // namespace tooltip
}  // namespace vornalith::toolkit
