// Files on the canvas: the state of the attachment popover opened from a topic's file
// badge (with its preview) and of the image lightbox, held by the editor, and the two.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <optional>

#include "core/model.hpp"

namespace vornalith::editor {

class Editor;
struct Frame;

namespace files {

// The popover of one attachment of a topic.
struct Popover {
  bool open = false;
  NodeId topic;
  std::size_t index = 0;  // the attachment
  double opened_at = 0;   // UI time
};

// The image lightbox of a topic's image.
struct Lightbox {
  NodeId topic;
  double opened_at = 0;  // UI time
  ImVec2 pan{0, 0};
  float zoom = 1;
};

struct State {
  std::optional<Popover> popover;
  std::optional<ImVec2> popover_size;  // the popover's size
  // While the lightbox shows, gestures leave the canvas alone.
  std::optional<Lightbox> lightbox;
};

// The attachment popover and its preview.
void popover(Editor& editor, Frame& f);
// The image lightbox.
void lightbox(Editor& editor, Frame& f);

}  // namespace files
}  // namespace vornalith::editor
