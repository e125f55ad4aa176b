// The add buttons beside the selected topic (a child on its outer side, a sibling below
// it) and their keyboard hint, which shows for a few seconds after Enter and fades out.
// The buttons show only while nothing else is going on: no inline edit, no drag, no
// click-to-connect, no selected connection, one selected topic with a box.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/render/render.hpp"
#include "core/model.hpp"

namespace vornalith::editor {

class Editor;
struct Frame;

namespace adders {

// A press within this distance of a button's centre belongs to the button.
inline constexpr float kReach = 15;
// Each button owns a square of this half side (its accessible area, its click area).
inline constexpr float kHalf = 14;
// The hint fades out over its last 0.6 s.
inline constexpr double kHintFade = 0.6;

enum class Add : std::uint8_t { Child, Sibling };

struct Button {
  Add kind = Add::Child;
  ImVec2 centre{0, 0};  // screen
  Side side = Side::Right;
};

// The square a button centred at `centre` owns.
[[nodiscard]] toolkit::Rect square(ImVec2 centre);

// The add buttons of the primary selection: the child button, then the sibling button
// (not for the laid-out root, the focus root or a floating topic). Empty while anything
// else is under way. The sibling button stands below the topic's middle; where it would
// cover another topic there (siblings close together), it moves to the topic's inner
// bottom corner, and where that covers one too it is left out (Enter still adds).
// Non-const: the editor's canvas index is asked which topics stand around the sibling
// button's places.
[[nodiscard]] std::vector<Button> buttons(Editor& editor, const MindMap& map, const render::MapLayout& layout);

// The hint's opacity at `now` when it shows until `until`: 1, fading to 0 over the last
// kHintFade seconds; none once it is over.
[[nodiscard]] std::optional<float> hint_opacity(double until, double now);

// One row of the keyboard hint: the key cap and the whole row (cap and description),
// screen, with the texts laid out.
struct HintRow {
  toolkit::Rect cap;
  toolkit::Rect rect;
  render::GalleyPtr key;
  render::GalleyPtr what;
};
// The hint's rows for `buttons` ("Tab" for the child button, "Enter" when there is a
// sibling button), 30 apart and centred on the first button, beyond it on its side.
// A row whose rectangle would cover one of `topics` (screen rectangles), or reach past
// `canvas` (the canvas's screen rectangle, where given), is left out.
[[nodiscard]] std::vector<HintRow> hint_rows(render::Ui ui, const std::vector<Button>& buttons,
                                             std::span<const toolkit::Rect> topics,
                                             std::optional<toolkit::Rect> canvas = std::nullopt);

// Paints the buttons into `shapes` with their hint, makes them clickable controls (with
// accessible names and tooltips) and runs the click: a child or a sibling is added.
// Resets `adders_until` when there are no buttons.
void controls(Editor& editor, Frame& f, render::Shapes& shapes, const std::vector<Button>& buttons);

}  // namespace adders
}  // namespace vornalith::editor
