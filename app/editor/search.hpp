// Find-in-map: its state, held by the editor, and the result list drawn over the canvas.
// Threading: UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/toolkit/context.hpp"
#include "core/model.hpp"
#include "core/search.hpp"

namespace vornalith::editor {

class Editor;
struct Frame;

namespace search {

struct Search {
  std::string query;                // the search field's text as typed
  std::string last_query;           // the query at the previous search run
  std::vector<::vornalith::search::Match> hits;  // in dfs order, at most one per topic
  std::optional<NodeId> current;    // the hit the user is on
  bool open = false;                // find-in-map is shown
  bool focus_field = false;         // give the search field the keyboard focus once
  bool scroll_to_current = false;   // bring the current hit's row into view once
};

// The list of hits under the search bar.
void panel(Editor& editor, Frame& f);

// The search bar in the tool bar's place, drawn by the tool bar while the bar shows at
// all; `fully_shown` once it has slid in completely.
void bar(Editor& editor, Frame& f, bool fully_shown);

// The width of the tool bar, which the search bar and the hit list take over: the
// tool bar's row as it was last drawn whole, and 420 before it was.
inline constexpr float kDefaultBarWidth = 420;
[[nodiscard]] float bar_width(const toolkit::Context& ctx);
void remember_bar_width(toolkit::Context& ctx, float width);

}  // namespace search
}  // namespace vornalith::editor
