// The share panel of a map.
// Threading: UI thread only.
#include "app/editor/share.hpp"

#include "app/editor/editor.hpp"

namespace vornalith::editor::share {

// Will draw the members, invitations and link sharing of the map while the panel is open.
void panel(Editor&, Frame&) {}

}  // namespace vornalith::editor::share
