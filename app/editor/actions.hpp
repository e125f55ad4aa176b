// The kept branch of the clipboard: a copy puts the branch's outline text on the system
// clipboard and keeps the branch itself, with everything text cannot carry (styles,
// notes, images, attachments, links, comments, fold flags, numbering), in a `Clip` in the
// UI context's memory. A paste grafts the kept branch while the clipboard still holds
// that copy's text, and reads the clipboard text as an outline otherwise.
//
// Invariants: at most one `Clip` per UI context, under one fixed key; it outlives every
// editor (a branch copied in one map pastes whole into another), is replaced by the next
// copy and is never written to disk. Its fragment is shared read-only by every copy of
// the `Clip` handed out.
// Threading: UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/toolkit/context.hpp"
#include "core/model.hpp"

namespace vornalith::editor {

struct Clip {
  std::shared_ptr<const Fragment> fragment;  // the copied topics with their assets
  std::string text;                          // exactly what went on the system clipboard
};

// The kept `Clip` of this context, if a copy was made; the fragment is shared.
[[nodiscard]] std::optional<Clip> kept_clip(toolkit::Context& ctx);
// Replaces the kept `Clip`.
void keep_clip(toolkit::Context& ctx, Clip clip);

}  // namespace vornalith::editor
