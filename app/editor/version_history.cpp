// The version-history panel and the preview of an older version.
// Threading: UI thread only.
#include "app/editor/version_history.hpp"

#include "app/editor/editor.hpp"

namespace vornalith::editor::version_history {

// Will draw the previewed version in place of the live map and hand back restore or copy.
std::optional<FrameResult> preview_frame(Editor&, Frame&) { return std::nullopt; }

// Will list the map's versions, newest first, and save and rename them.
void panel(Editor&, Frame&) {}

}  // namespace vornalith::editor::version_history
