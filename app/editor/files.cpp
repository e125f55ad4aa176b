// Files on the canvas: the attachment popover with its preview, and the image lightbox.
// Threading: UI thread only.
#include "app/editor/files.hpp"

#include "app/editor/editor.hpp"

namespace vornalith::editor::files {

// Will show the attachment popover next to its badge, with its preview.
void popover(Editor&, Frame&) {}

// Will show the topic's image over the whole window, with its own pan and zoom.
void lightbox(Editor&, Frame&) {}

}  // namespace vornalith::editor::files
