// The toolbars over the canvas, the banner and the toast stack.
// Threading: UI thread only.
#include "app/editor/toolbar.hpp"

#include "app/editor/editor.hpp"

namespace vornalith::editor::toolbar {

// Will draw the way back to the library, the title field and the saved indicator.
void top_left(Editor&, Frame&) {}

// Will draw the find-in-map bar and the share, history, dark-mode, undo, redo and export buttons.
void top_right(Editor&, Frame&) {}

// Will draw the zoom buttons, the zoom percentage, fit and the grid button.
void bottom_right(Editor&, Frame&) {}

// Will draw the banner of click-to-connect and focus mode with its Cancel or Exit focus button.
void banner(Editor&, Frame&) {}

// Will drop expired toasts and paint the others at the bottom centre of the canvas.
void toasts(std::vector<Toast>&, Frame&) {}

}  // namespace vornalith::editor::toolbar
