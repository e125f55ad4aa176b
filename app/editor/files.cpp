// Files on the canvas: the attachment popover with its preview, the image lightbox, and
// the short names and size texts of attached files.
// Threading: UI thread only.
#include "app/editor/files.hpp"

#include <cstdio>
#include <vector>

#include "app/editor/editor.hpp"
#include "app/toolkit/context.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor::files {

// Will show the attachment popover next to its badge, with its preview.
void popover(Editor&, Frame&) {}

// Will show the topic's image over the whole window, with its own pan and zoom.
void lightbox(Editor&, Frame&) {}

}  // namespace vornalith::editor::files

// [SECTION] Names and sizes of attached files

namespace vornalith::editor::files {

namespace {

// Longest extension kept after the ellipsis, the dot included: ".markdown" is too long
// to be worth the room.
constexpr std::size_t kMaxExtension = 8;

}  // namespace

std::string size_text(std::uint64_t bytes) {
  char text[48];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

std::string short_name(toolkit::Context& ctx, std::string_view name, const toolkit::text::TextFormat& format,
                       float width) {
  auto fits = [&](std::string_view text) { return ctx.text().size_of(text, format).x <= width; };
  if (fits(name)) return std::string(name);

  std::string_view stem = name;
  std::string_view extension;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && name.size() - dot <= kMaxExtension) {
    extension = name.substr(dot);
    stem = name.substr(0, dot);
  }
  // Byte offsets where each character of the stem ends, so that k characters are
  // never cut inside one.
  std::vector<std::size_t> ends{0};
  for (std::size_t i = 0; i < stem.size(); ++i) {
    const auto byte = static_cast<unsigned char>(stem[i]);
    if ((byte & 0xC0) != 0x80 && i != 0) ends.push_back(i);
  }
  if (!stem.empty()) ends.push_back(stem.size());
  auto candidate = [&](std::size_t k) {
    std::string text(unicode::trim_end(stem.substr(0, ends[k])));
    text += "…";
    text += extension;
    return text;
  };
  std::size_t lo = 0;
  std::size_t hi = ends.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (fits(candidate(mid)))
      lo = mid;
    else
      hi = mid - 1;
  }
  return candidate(lo);
}

}  // namespace vornalith::editor::files
