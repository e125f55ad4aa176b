// The context bar over the selected topic or connection: its modes (the open tool) and
// the placement it remembers between frames.
// Threading: UI thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "app/toolkit/geometry.hpp"

namespace vornalith::editor {

struct Editor;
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

// The bar of the selected topics.
void topic_bar(Editor& editor, Frame& f);
// The bar of the selected connection.
void connection_bar(Editor& editor, Frame& f);

}  // namespace bar
}  // namespace vornalith::editor
