// The marks a remote change leaves on the open editor's canvas.
#include "app/app/app.hpp"

namespace vornalith {

void VornalithApp::mark_remote_edit(editor::Editor&, const collab::Note::RemoteChange&, double) {
  // Filled in with presence painting.
}

}  // namespace vornalith
