// The version-history panel: its state, held by the editor, the panel, and the preview
// of an older version, which takes the whole editor frame while it is shown.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>

#include "core/versions.hpp"

namespace vornalith::editor {

class Editor;
struct Frame;
struct FrameResult;

namespace version_history {

// The version being looked at.
struct Preview {
  Version version;                    // a copy of the chosen record
  std::optional<std::string> rename;  // the preview bar's rename field; none while hidden
  bool framed = false;                // the preview's view has been fitted
  ImVec2 pan{0, 0};
  float zoom = 1;
  bool show_changes = false;          // change marks are painted
};

struct State {
  bool open = false;
  std::optional<std::string> name_field;  // "Name this version"; none while hidden
  std::optional<Preview> preview;         // none while the canvas shows the current map
};

// The frame of a version preview, in place of the editor's own; none when no preview
// is shown.
[[nodiscard]] std::optional<FrameResult> preview_frame(Editor& editor, Frame& f);

// The list of versions.
void panel(Editor& editor, Frame& f);

}  // namespace version_history
}  // namespace vornalith::editor
