// The context bar over the selected topic or connection: its state, held by the editor
// (the open tool and what the bar remembers between frames), and the two bars.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/toolkit/geometry.hpp"

namespace vornalith::editor {

class Editor;
struct Frame;

// The open tool of the context bar; None shows the bar's buttons.
enum class BarMode : std::uint8_t {
  None = 0,
  Style = 1,
  Text = 2,
  Emoji = 3,
  Image = 4,
  Attachments = 5,
  Link = 6,
  Comments = 7,
  Note = 8,
  More = 9,
};

namespace bar {

// Where the bar stood on the previous frame (screen); empty when forgotten.
using Place = std::optional<toolkit::Rect>;

// Everything the bar keeps from one frame to the next. A change of the primary
// selection closes the open tool at once (`mode`, `forward` and `place` reset).
struct State {
  BarMode mode = BarMode::None;       // the open tool
  BarMode prev_mode = BarMode::None;  // the tool open before the last change of `mode`
  double changed_at = 0;              // UI time of the last change of `mode`
  std::optional<bool> forward;        // direction of the change between buttons and a tool
  std::array<std::uint8_t, 2> tool_state{};
  ImVec2 size{380, 46};               // the bar's size
  Place place;
  std::string link_text;     // the link tool's field
  std::string comment_text;  // the comment tool's field
};

// The bar of the selected topics.
void topic_bar(Editor& editor, Frame& f);
// The bar of the selected connection.
void connection_bar(Editor& editor, Frame& f);

}  // namespace bar
}  // namespace vornalith::editor
