// Shortcut labels for this platform (see shortcut.hpp).
// Threading: pure functions.
#include "app/toolkit/shortcut.hpp"

#include <array>
#include <utility>

namespace vornalith::toolkit {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kModifierNames = {{
    {"\u2318", "Ctrl+"},   // ⌘ command: Control on this platform
    {"\u2303", "Ctrl+"},   // ⌃ control
    {"\u2325", "Alt+"},    // ⌥ option
    {"\u21E7", "Shift+"},  // ⇧ shift
}};

}  // namespace

std::string shortcut_label(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (const auto& [symbol, name] : kModifierNames) {
      if (text.substr(i, symbol.size()) != symbol) continue;
      out += name;
      i += symbol.size();
      if (i < text.size() && text[i] == ' ') ++i;
      replaced = true;
      break;
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace vornalith::toolkit
