// Files on the canvas: the attachment popover opened from a topic's file badge (with its
// preview) and the image lightbox.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <cstddef>

#include "core/model.hpp"

namespace vornalith::editor {

struct Editor;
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

// The attachment popover and its preview.
void popover(Editor& editor, Frame& f);
// The image lightbox.
void lightbox(Editor& editor, Frame& f);

}  // namespace files
}  // namespace vornalith::editor
