// Other participants on the canvas: glows of the topics they changed, their pointers,
// selections and edits.
// Threading: UI thread only.
#include "app/editor/presence.hpp"

#include "app/editor/editor.hpp"

namespace vornalith::editor::presence {

// Will list the topics other participants changed lately, each in its writer's colour.
std::vector<std::pair<NodeId, ImU32>> glows(const State&, double, bool) { return {}; }

// Will paint the other participants' pointers, selection rings and edit labels.
void paint(Editor&, Frame&) {}

}  // namespace vornalith::editor::presence
