// The editor's toolbars over the canvas, the banner of click-to-connect and focus mode,
// and the toast stack.
// Threading: UI thread only.
#pragma once

namespace vornalith::editor {

struct Editor;
struct Frame;

namespace toolbar {

// The way back to the library, the title field and the saved indicator.
void top_left(Editor& editor, Frame& f);
// The find-in-map bar and the buttons (share, history, dark mode, undo, redo, export).
void top_right(Editor& editor, Frame& f);
// Zoom out and in, the zoom percentage, fit and the grid button.
void bottom_right(Editor& editor, Frame& f);
// The banner of click-to-connect mode and focus mode with its button.
void banner(Editor& editor, Frame& f);
// The toasts at the bottom centre of the canvas; expired ones are dropped.
void toasts(Editor& editor, Frame& f);

}  // namespace toolbar
}  // namespace vornalith::editor
