// Find-in-map: its state, held by the editor; the search bar that takes the tool bar's
// place (its row of widgets, its keys and the search run of each frame); the dimmer over
// the window while there is nothing to show; and the result list under the bar.
//
// While the bar is fully shown, the search runs again in every frame whose query (as
// typed) or map differs from those of the last run, so an edit of the map, by this user
// or a remote one, shows in the next frame's hits; a frame with neither keeps the hits. A new
// query (compared as typed: a trailing space or another letter case is new) reveals its
// first hit. Revealing a hit (`Editor::reveal`, search.cpp) leaves focus mode when the
// hit lies outside it, unfolds its folded ancestors without an undo step, selects it
// alone and centres it.
//
// A map the user may only view is never changed by a reveal: the ancestors it opens are
// kept in `Search::opened_for_viewing`, which the editor's frame lays out and paints as
// unfolded (`Editor::ui`), while the map, its saving, versions and sync see nothing.
//
// Keys, read only while the bar is fully shown and its field has the keyboard focus,
// taken from the frame's input before the field sees them, in this order:
//   Shift+Enter   previous hit   (taken first, so that it is not also an Enter)
//   Enter, ↓      next hit       (a frame with any of these steps forward once)
//   ↑             previous hit
//   Escape        close find-in-map; the bar's row is not drawn in that frame
// Closing clears `open` and `current`; the query and the hits stay for the next opening.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/editor/panel.hpp"
#include "app/palette.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/widget.hpp"
#include "core/model.hpp"
#include "core/search.hpp"

namespace vornalith::editor {

class Editor;
struct Frame;

namespace search {

using Match = ::vornalith::search::Match;
using MatchField = ::vornalith::search::MatchField;

struct Search {
  std::string query;                // the search field's text as typed
  std::string last_query;           // the query at the previous search run
  std::vector<Match> hits;          // in dfs order, at most one per topic
  std::optional<NodeId> current;    // the hit the user is on
  bool open = false;                // find-in-map is shown
  bool focus_field = false;         // give the search field the keyboard focus once
  bool scroll_to_current = false;   // bring the current hit's row into view once
  // The dimmer's strength (0..1, linear in time), where it is heading and the UI time of
  // its last step.
  float dim = 0;
  bool dim_target = false;
  std::optional<double> dim_stepped_at;
  // The result list's scroll offset as last drawn, to bring a row into view from.
  float list_scroll = 0;
  // Folded topics shown open in a map the user may only view: the ancestors of the hits
  // revealed there. The map keeps them folded.
  std::set<NodeId> opened_for_viewing;
  // What `hits` was searched from: the query as typed (none before the first run) and
  // the map.
  std::optional<std::string> searched_query;
  panel::SeenMap searched_map;
};

// Closes find-in-map: the bar goes, the current hit and what the hits were searched
// from are forgotten; the query stays.
void close(Search& search);

// [SECTION] The pieces the tool bar and the editor's frame draw

// The search bar in the tool bar's place, drawn by the tool bar while the bar shows at
// all; `fully_shown` once it has slid in completely. Only then does it run the search,
// read its keys and act on its buttons; while sliding, its row shows the last state,
// disabled.
void bar(Editor& editor, Frame& f, bool fully_shown);

// The dimmer and the list of hits under the search bar.
void panel(Editor& editor, Frame& f);
// The list of hits as it was last drawn, while it shows; the context bar, drawn before
// it in a frame, keeps clear of it.
[[nodiscard]] std::optional<toolkit::Rect> results_rect(const Search& search);

// What the bar's row asks for in one frame.
struct RowRequest {
  int step = 0;  // −1 previous, +1 next, 0 none
  bool close = false;
};

// The bar's widgets in one row at the layout cursor, 4 points apart: the magnifier, the
// query field (edited in place), the count and the Previous, Next and Close buttons.
// `current` is the index of the current hit in the hits, none when there is no current
// hit among them. When `fully_shown` and `focus_field` is set, the field takes the
// keyboard focus and the flag is cleared.
RowRequest bar_row(toolkit::Context& ctx, const Palette& palette, std::string& query, std::size_t hits,
                   std::optional<std::size_t> current, bool& focus_field, ImGuiID field_id, bool fully_shown);

// A glyph at 16 points on a frameless button of at least 32 × 24 at the layout cursor,
// enabled or not, named `name` (role button), with `tooltip` on hover. True when clicked.
bool small_button(toolkit::Context& ctx, std::string_view glyph, std::string_view name, std::string_view tooltip,
                  bool enabled);

// One row of the result list: the full available width, 44 high, with the kind glyph,
// the snippet with the query's occurrences in bold and the hit's path. Named
// "Result: {}" with the topic's text.
toolkit::widget::Response result_row(toolkit::Context& ctx, const MindMap& map, const Match& hit,
                                     std::string_view query, bool is_current, const Palette& palette);

// [SECTION] Rules

// The index of `search.current` among the hits; none without a current hit or when it
// is no hit any more.
[[nodiscard]] std::optional<std::size_t> current_index(const Search& search);

// The count beside the query: "{} of {}" on a current hit, the number of hits without
// one, "No matches" for a query with other characters than white space and no hits,
// else nothing (an empty text).
struct Count {
  std::string text;
  bool no_matches = false;  // drawn fainter than the other counts
};
[[nodiscard]] Count count(std::string_view query, std::size_t hits, std::optional<std::size_t> current);

// The byte ranges of a snippet to draw in bold: every occurrence of the trimmed,
// lower-cased query, left to right without overlap, in the lower-cased snippet. None
// when the query is blank or lower-casing changes the snippet's length in bytes (its
// positions would not be the snippet's).
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> highlights(std::string_view snippet,
                                                                           std::string_view query);

// The row's second line: the texts of the hit's ancestors from the top down, then the
// hit's own text for a Note, Comment or Link hit, joined by "  ›  "; "Central topic"
// when that leaves nothing.
[[nodiscard]] std::string path_text(const MindMap& map, const Match& hit);

// The width of the tool bar, which the search bar and the hit list take over: the
// tool bar's row as it was last drawn whole, and 420 before it was.
inline constexpr float kDefaultBarWidth = 420;
[[nodiscard]] float bar_width(const toolkit::Context& ctx);
void remember_bar_width(toolkit::Context& ctx, float width);

}  // namespace search
}  // namespace vornalith::editor
