// Dragging topics: the drop rules and the drop preview.
// Threading: UI thread only.
#include "app/editor/drag.hpp"

#include "app/editor/editor.hpp"

namespace vornalith::editor::drag {

// Will paint the drop slot and the ghost of the dragged topics.
void paint_preview(Editor&, Frame&, render::Shapes&) {}

}  // namespace vornalith::editor::drag
