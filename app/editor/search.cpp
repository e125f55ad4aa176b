// Find-in-map: the result list under the search bar.
// Threading: UI thread only.
#include "app/editor/search.hpp"

#include "app/editor/editor.hpp"

namespace vornalith::editor::search {

// Will list the hits of the query and reveal the one the user picks.
void panel(Editor&, Frame&) {}

// Will run the search as the query is typed, step through the hits with the keys and
// draw the bar's row.
void bar(Editor&, Frame&, bool) {}

namespace {
// Kept in the UI memory: it outlives the editor, as the window's toolbar does.
const toolkit::memory::Id kBarWidthKey = toolkit::memory::Id::of("editor-toolbar-width");
}  // namespace

float bar_width(const toolkit::Context& ctx) {
  return ctx.memory().get<float>(kBarWidthKey).value_or(kDefaultBarWidth);
}

void remember_bar_width(toolkit::Context& ctx, float width) { ctx.memory().insert(kBarWidthKey, width); }

}  // namespace vornalith::editor::search
