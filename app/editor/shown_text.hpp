// The start of a text as a place that shows or names only a little of it does: the map
// bar's title, an accessible name. Such a place laid out, walked or copied a text of
// megabytes (a large paste in a topic) whole, in every frame; it takes a bounded prefix.
// Threading: pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vornalith::editor {

// `text`'s first `max_bytes` at most, cut at a code point, with "…" standing for the
// rest; the whole text when it is no longer.
[[nodiscard]] inline std::string shown_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace vornalith::editor
