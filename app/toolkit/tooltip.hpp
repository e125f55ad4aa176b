// Tooltips: the one look every control's tooltip has, sized to its text.
//
// A tooltip is a small rounded card beside its control (below it, or above it where the
// window ends; at the pointer for a tall control such as a list): the style's popup fill with its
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

#include <optional>
#include <string_view>

#include "app/toolkit/geometry.hpp"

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

// The card's size for `text`, margins included.
[[nodiscard]] ImVec2 card_size(Context& ctx, std::string_view text);
// Where a card of size `card` stands beside `control` inside `screen` (its top-left
// corner): centred below the control, or above it where the screen ends below; none
// for a control too tall for that, or with room on neither side (the pointer's place).
[[nodiscard]] std::optional<ImVec2> beside(const Rect& control, ImVec2 card, const Rect& screen);

// Records `text` as the tooltip of the control of `response` and, while the control is
// hovered, shows it.
void show(Context& ctx, const widget::Response& response, std::string_view text);

// Shows `text` as a tooltip in this frame, whatever is hovered.
void show_now(Context& ctx, std::string_view text);

}  // namespace tooltip
}  // namespace vornalith::toolkit
