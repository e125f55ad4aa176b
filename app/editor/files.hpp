// Files on the canvas: the state of the attachment popover opened from a topic's file
// badge (with its preview) and of the image lightbox, held by the editor, and the two.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/toolkit/text.hpp"
#include "core/model.hpp"

namespace vornalith {
namespace toolkit {
class Context;
}
namespace editor {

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

// [Names and sizes of attached files]

// A byte count for people: "1023 B", "1 KB", "1.5 MB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);
// `name` as it fits `width` in `format` on one line: unchanged when it fits, else its
// start, "…" and a short extension (".pdf" up to 8 bytes with the dot), as much of the
// start as fits.
[[nodiscard]] std::string short_name(toolkit::Context& ctx, std::string_view name,
                                     const toolkit::text::TextFormat& format, float width);

}  // namespace files
}  // namespace editor
}  // namespace vornalith
