// The marks a remote change leaves on the open editor's canvas.
#include "app/app/app.hpp"

namespace vornalith {

void VornalithApp::mark_remote_edit(editor::Editor& editor, const collab::Note::RemoteChange& change, double now) {
  // A change made from a downloaded asset names no writer and marks nothing.
  if (!change.edit) return;
  // The canvas's layout is still the one the last frame showed.
  editor::presence::mark(editor.presence, editor.canvas().layout().boxes, change.patch, change.edit->device,
                         change.edit->removed, now);
}

}  // namespace vornalith
