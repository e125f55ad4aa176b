// The editor's toolbars over the canvas with the state of the title field, the banner of
// click-to-connect and focus mode, and the toast stack with its records.
// Threading: UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vornalith::editor {

class Editor;
struct Frame;

// A message on screen until the UI time `until`.
struct Toast {
  std::string text;
  double until = 0;
  friend bool operator==(const Toast&, const Toast&) = default;
};

// Seconds a toast stays on screen unless its sender says otherwise (`Editor::toast`).
inline constexpr double kToastSeconds = 3.5;
// The repaint that takes an expired toast away comes this long after it expired.
inline constexpr double kToastRepaintDelay = 0.1;

namespace toolbar {

struct State {
  std::optional<std::string> title_edit;  // the title field's text while it is edited
  bool title_focus = false;               // a request: give the title field the focus once
};

// The way back to the library, the title field and the saved indicator.
void top_left(Editor& editor, Frame& f);
// The find-in-map bar and the buttons (share, history, dark mode, undo, redo, export).
void top_right(Editor& editor, Frame& f);
// Zoom out and in, the zoom percentage, fit and the grid button.
void bottom_right(Editor& editor, Frame& f);
// The banner of click-to-connect mode and focus mode with its button.
void banner(Editor& editor, Frame& f);
// The toasts at the bottom centre of the canvas; expired ones are dropped.
void toasts(std::vector<Toast>& toasts, Frame& f);

}  // namespace toolbar
}  // namespace vornalith::editor
