// The keyboard map of the canvas and the shortcut hint shown while nothing is selected.
// Threading: UI thread only.
#include "app/editor/editor.hpp"

namespace vornalith::editor {

// Will turn this frame's key presses into commands on the map and the editor.
void Editor::handle_keys(Frame&) {}

// Will show the line of shortcuts at the bottom left of the canvas.
void Editor::shortcut_hint(Frame&) {}

}  // namespace vornalith::editor
