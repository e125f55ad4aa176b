// Stand-ins for the style, text-format and more-options tools of the context bar, so
// that the bar links and runs before those tools land: each draws nothing. Delete this
// file when bar_style.cpp and bar_more.cpp define them.
// Threading: UI thread only.
#include "app/editor/bar.hpp"

namespace vornalith::editor::bar {

std::optional<std::size_t> segment_track(Frame&, std::span<const Segment>, float) { return std::nullopt; }
void more_tool(Editor&, Frame&, const Node&, bool) {}
void style_tool(Editor&, Frame&, const Node&, bool) {}
void text_tool(Editor&, Frame&, const Node&) {}

}  // namespace vornalith::editor::bar
