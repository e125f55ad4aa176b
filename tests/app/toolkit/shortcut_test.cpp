// Shortcut labels: the Mac modifier symbols shown with this platform's key names.
#include "app/toolkit/shortcut.hpp"

#include <gtest/gtest.h>

namespace vornalith::toolkit {
namespace {

TEST(ShortcutLabel, ModifierSymbolsBecomeKeyNames) {
  const struct {
    const char* text;
    const char* label;
  } cases[] = {
      {"⌘Z", "Ctrl+Z"},
      {"Undo  (⌘Z)", "Undo  (Ctrl+Z)"},
      {"Redo  (Shift+⌘Z)", "Redo  (Shift+Ctrl+Z)"},
      {"Zoom out  (⌘−)", "Zoom out  (Ctrl+−)"},
      {"Zoom in  (⌘+)", "Zoom in  (Ctrl++)"},
      {"Show grid  (⌘')", "Show grid  (Ctrl+')"},
      {"Post  (⌘ Enter)", "Post  (Ctrl+Enter)"},  // the space after the symbol goes
      {"⌥⌘F", "Alt+Ctrl+F"},
      {"⇧⌘Z", "Shift+Ctrl+Z"},
      {"⌃Tab", "Ctrl+Tab"},
      {"Link  (⌘K) and ⌘F", "Link  (Ctrl+K) and Ctrl+F"},
      {"No shortcut", "No shortcut"},
      {"Café ⟲ 👍", "Café ⟲ 👍"},  // other characters are left alone, whatever their bytes
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shortcut_label(c.text), c.label) << c.text;
}

}  // namespace
}  // namespace vornalith::toolkit
