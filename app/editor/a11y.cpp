// Accessibility nodes of what the canvas only paints: topics, images, badges, fold knobs
// and connections.
// Threading: UI thread only.
#include "app/editor/editor.hpp"

namespace vornalith::editor {

// Will describe every laid-out topic, image, badge, knob and connection for assistive technology.
void Editor::describe_canvas(Frame&) {}

}  // namespace vornalith::editor
