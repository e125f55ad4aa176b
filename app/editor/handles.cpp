// Controls on the canvas beside topics and connections: ports, add buttons, the
// connection being drawn, and the handles of the selected connection.
// Threading: UI thread only.
#include "app/editor/handles.hpp"

#include "app/editor/editor.hpp"

namespace vornalith::editor {

// Will draw the ports, add buttons, connection preview and connection handles, with their clicks.
void Editor::canvas_controls(Frame&) {}

}  // namespace vornalith::editor
