// Shortcut labels for this platform. Tooltips and menus write shortcuts with the Mac
// modifier symbols ("Undo  (⌘Z)", "Redo  (Shift+⌘Z)", "Post  (⌘ Enter)"); on Linux the
// command key is Control, and the labels say so ("Undo  (Ctrl+Z)"). Every label shown to
// the user goes through `shortcut_label`, the one place that knows the platform's names.
//   symbol      | shown as
//   ------------+---------
//   ⌘ (command) | Ctrl+
//   ⌃ (control) | Ctrl+
//   ⌥ (option)  | Alt+
//   ⇧ (shift)   | Shift+
// A space after a symbol ("⌘ Enter") is dropped, so every combination reads "Ctrl+Enter".
// Accessible names are cut before the shortcut ("Undo"), so they do not change.
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace vornalith::toolkit {

// `text` with every modifier symbol replaced by this platform's key name.
[[nodiscard]] std::string shortcut_label(std::string_view text);

}  // namespace vornalith::toolkit
