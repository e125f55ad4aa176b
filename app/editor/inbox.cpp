// Files reaching the open map: the inbox of picked and dropped files, drained at the
// start of each frame, and files dropped onto the canvas.
// Threading: UI thread only.
#include "app/editor/editor.hpp"

namespace vornalith::editor {

// Will turn queued images and files into edits of their target topics, and failures into toasts.
void Editor::apply_inbox(Frame&) {}

// Will read files dropped onto the canvas and queue them for the topic under the pointer.
void Editor::accept_dropped_files(Frame&) {}

}  // namespace vornalith::editor
