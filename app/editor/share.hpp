// The share panel of a map: its state, held by the editor, and the panel.
// Threading: UI thread only.
#pragma once

namespace vornalith::editor {

class Editor;
struct Frame;

namespace share {

struct State {
  bool open = false;
};

// The share panel, drawn while it is open.
void panel(Editor& editor, Frame& f);

}  // namespace share
}  // namespace vornalith::editor
