// The pointer on the canvas: what lies under it, and what clicks, double clicks and drags
// there do.
// Threading: UI thread only.
#include "app/editor/editor.hpp"

namespace vornalith::editor {

// Will find the fold knob, badge, connection, port, add button and handle under the pointer.
void Editor::hit_test(Frame&) {}

// Will handle this frame's drags, then its click and double click on the canvas.
void Editor::handle_pointer(Frame&) {}

}  // namespace vornalith::editor
