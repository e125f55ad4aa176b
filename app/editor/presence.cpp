// Other participants on the canvas: glows of the topics they changed, their pointers,
// selections and edits.
// Threading: UI thread only.
#include "app/editor/presence.hpp"

#include <cstdint>

#include "app/editor/editor.hpp"

namespace vornalith::editor::presence {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ImU32 color(std::string_view text) {
  // Colours come from other participants' records: whatever they hold gives a colour.
  if (text.starts_with('#')) text.remove_prefix(1);
  std::uint8_t channels[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const bool present = 2 * i + 1 < text.size();
    const int hi = present ? hex_digit(text[2 * i]) : -1;
    const int lo = present ? hex_digit(text[2 * i + 1]) : -1;
    channels[i] = hi >= 0 && lo >= 0 ? static_cast<std::uint8_t>(hi * 16 + lo) : 0x88;
  }
  return IM_COL32(channels[0], channels[1], channels[2], 255);
}

// Will list the topics other participants changed lately, each in its writer's colour.
std::vector<std::pair<NodeId, ImU32>> glows(const State&, double, bool) { return {}; }

// Will paint the other participants' pointers, selection rings and edit labels.
void paint(Editor&, Frame&) {}

}  // namespace vornalith::editor::presence
