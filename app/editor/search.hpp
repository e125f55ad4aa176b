// Find-in-map: its state, held by the editor; the search bar that takes the tool bar's
// place (its row of widgets, its keys and the search run of each frame); the dimmer over
// the window while there is nothing to show; and the result list under the bar.
//
// While the bar is fully shown, the map is searched again whenever the query (as typed)
// or the map differs from those the hits were searched for, so an edit of the map, by
// this user or a remote one, shows in the hits; a frame with neither keeps the hits. A
// map of up to `kSearchAtOnceTopics` topics is searched in the frame that needs it, a
// larger one on the editor's search worker (`Finder`), so that no frame waits on the
// map's size:
//   - the newest query wins: a key gives up the search under way for an older query, and
//     the frames go on showing the last hits, their count and the dimmer as they were
//     until the hits of the query typed land, prepared by the worker in the form the
//     frames use (taking them costs nothing that grows with the map);
//   - a search under way for the query typed is let finish when the map changes, and the
//     map is searched again once its hits landed; until then a hit whose topic the map no
//     longer holds is neither drawn in the list nor stepped to (ids are checked against
//     the map where they are used).
// The hits of a new query (compared as typed: a trailing space or another letter case is
// new) reveal their first hit when they land; steps asked before then (Enter, ↓, ↑ and
// the buttons) are made from that hit once it is revealed, as they would have been had
// the hits come at once. Revealing a hit (`Editor::reveal`, search.cpp) leaves focus
// mode when the hit lies outside it, unfolds its folded ancestors without an undo step,
// selects it alone and centres it.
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
// Closing clears `open` and `current` and gives up a search under way; the query and the
// hits stay for the next opening.
// Threading: UI thread only, but for the search worker (`Finder`, `search_map`), which
// touches nothing of the editor's: it searches its own copy of the map.
#pragma once

#include <imgui.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/editor/panel.hpp"
#include "app/palette.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/repaint.hpp"
#include "app/toolkit/widget.hpp"
#include "core/model.hpp"
#include "core/search.hpp"

namespace vornalith::editor {

class Editor;
struct Frame;

namespace search {

using Match = ::vornalith::search::Match;
using MatchField = ::vornalith::search::MatchField;

// [SECTION] Hits and the search worker

// Maps of up to this many topics are searched in the frame that needs it (about a
// millisecond at this size, the whole frame a few); larger ones on the search worker.
inline constexpr std::size_t kSearchAtOnceTopics = 10'000;

// The hits of one search in the form the frames use: the matches in map order, and their
// topics in id order, which the painter's highlight takes as it is and which finds a
// topic among the hits in O(log n) (the current hit's position, each frame). Copies share
// it. Made on the search worker, or in the frame for a small map.
class Hits {
 public:
  Hits() = default;
  // The matches of `query` (as typed), in map order, at most one per topic. Sorts their
  // ids: O(n log n).
  Hits(std::string query, std::vector<Match> matches);

  [[nodiscard]] std::size_t size() const { return list().size(); }
  [[nodiscard]] bool empty() const { return list().empty(); }
  [[nodiscard]] const Match& operator[](std::size_t i) const { return list()[i]; }
  [[nodiscard]] const Match& front() const { return list().front(); }
  [[nodiscard]] std::vector<Match>::const_iterator begin() const { return list().begin(); }
  [[nodiscard]] std::vector<Match>::const_iterator end() const { return list().end(); }
  // The query, as typed, that these hits were searched for; none before the first search.
  [[nodiscard]] const std::optional<std::string>& query() const;
  // The position of the topic `id` among the hits; none when it is no hit.
  [[nodiscard]] std::optional<std::size_t> index_of(NodeId id) const;
  // The hits' topics in ascending id order, shared; null without hits.
  [[nodiscard]] std::shared_ptr<const std::vector<NodeId>> ids() const;

 private:
  struct Data;
  [[nodiscard]] const std::vector<Match>& list() const;
  std::shared_ptr<const Data> data_;
};

// How the worker searches a map: `search_map`, or what a test puts in its place (a gate
// before it). Runs on the worker; stops early, returning whatever, once `cancelled`.
using RunSearch =
    std::function<std::vector<Match>(const MindMap& map, std::string_view query, const std::atomic<bool>& cancelled)>;

// The matches of `query` in `map`, as `::vornalith::search::search` finds them, over a
// few threads that it joins before it returns (the map's topics in depth-first order,
// cut into runs, each run matched on a thread of its own). Stops early, with a part of
// the matches, once `cancelled`.
[[nodiscard]] std::vector<Match> search_map(const MindMap& map, std::string_view query,
                                            const std::atomic<bool>& cancelled);

// The editor's search worker: a thread of its own, started by the first search asked,
// that searches a copy of the map (which shares the map's topics: taking it costs the
// map's list of topic chunks) and hands the hits back made (`Hits`).
// Invariants: only the newest search asked hands anything over; asking another gives up
// the one under way (it stops within a few thousand topics); what the worker let go of,
// and hits the frames let go of (`release`), are freed on the worker. Destroying the
// finder gives up its search and joins its thread.
// Threading: the finder belongs to the UI thread; its worker touches only its state's
// guarded fields and the cancel flags.
class Finder {
 public:
  Finder();
  ~Finder();
  Finder(Finder&&) noexcept;
  Finder& operator=(Finder&&) noexcept;

  // Hands the search of `query` in `map` to the worker, in place of any asked before;
  // `repaint` wakes the frames when its hits are ready.
  void ask(std::string query, const MindMap& map, RunSearch run, toolkit::RepaintHandle repaint);
  // Gives up the search asked, if any: its hits never land.
  void cancel();
  // The query of the search asked whose hits have not been taken yet; none when none is.
  [[nodiscard]] const std::optional<std::string>& asked() const { return asked_; }
  // What a search made: its hits, and the map they were found in.
  struct Found {
    Hits hits;
    MindMap map;
  };
  // The hits of the search asked, once the worker has made them; taken once.
  [[nodiscard]] std::optional<Found> take();
  // Lets go of `what` (hits, a copy of the map); on the worker when there is one, as
  // what a search of a large map held takes longer to free than a frame lasts.
  template <class T>
  void discard(T what) {
    discard_erased(std::make_shared<const T>(std::move(what)));
  }

 private:
  void discard_erased(std::shared_ptr<const void> what);
  struct State;
  std::unique_ptr<State> state_;  // made by the first search asked
  std::optional<std::string> asked_;
};

struct Search {
  std::string query;                // the search field's text as typed
  std::string last_query;           // the query whose hits last landed
  Hits hits;                        // in dfs order, at most one per topic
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
  // What `hits` was searched from: the query as typed (none before the first search, and
  // after a close) and the map.
  std::optional<std::string> searched_query;
  panel::SeenMap searched_map;
  // Steps asked while the hits of `query` were not there yet, or towards a hit whose topic
  // had gone: made, as one, once the hits of that query land.
  struct PendingSteps {
    std::string query;
    int steps = 0;
  };
  std::optional<PendingSteps> pending_steps;
  // The search worker for large maps, and how it searches.
  Finder finder;
  RunSearch run = search_map;
};

// Closes find-in-map: the bar goes, the current hit, what the hits were searched from
// and steps waiting for hits are forgotten, a search under way is given up; the query
// and the hits stay.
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

// The index of `search.current` among the hits, in O(log n); none without a current hit
// or when it is no hit any more.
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
