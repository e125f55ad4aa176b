// Other participants of a shared map on the canvas: their presence records as the app
// hands them over and whom this user follows, held by the editor; the glows of topics
// they added, the fading traces of topics they removed, their selection rings with name
// labels, and their pointers.
//
// What is painted, in this order, over the painted map and under the selection handles:
//   glows      a tint over each topic another participant added, rising in 0.12 s and
//              fading out by 1.2 s (flat, 0.6 s, under reduced motion)
//   rings      one ring per participant around the topic they select or type in, 3
//              points apart, with name labels side by side above the outermost ring,
//              or below it where the user's own context bar stands over the topic
//              (the bar is a floating panel and would hide them)
//   ghosts     where a removed topic stood: shrinking to 94 %, reddening and fading
//              out by 0.8 s (0.4 s under reduced motion)
//   pointers   an arrow with the person's name, gliding to each new position, shown
//              for 20 s after the pointer last moved and fading out over 1 s more; at
//              most kMostPointers of them, those moved last
//
// Numbers in presence records come from other people's machines: every screen position
// made from one is computed in double and a position that is not a finite float is not
// drawn, so a hostile or broken record can never put infinities into the draw lists.
// A frame costs what is on screen and what changed, never everyone: `peers` changes only
// through `set_peer` and `set_peers`, which keep the selection rings indexed by topic and
// note the keys that changed; a paint applies those to the pointers, steps only the
// pointers still gliding, finds when the next pointer goes idle in an index by time, and
// draws at most kMostPointers, found among the pointers moved last (a crowd in view fills
// them at once) or, when those lie out of view, in the grid cells in view. A crowd of
// thousands out of view costs a frame nothing, and one filling the view costs the few drawn.
// Invariants: after a paint, `moves`, `pointers`, `by_move` and `cells` hold exactly the
// participants in `peers` that have a pointer, `gliding` a subset of them, and `changed`
// is empty; `rings` always holds each participant of `peers` under the topic it types in,
// else selects; `glows` and `ghosts` hold no entry past its life after a paint.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cloud/records.hpp"
#include "app/palette.hpp"
#include "app/render/render.hpp"
#include "core/diff.hpp"
#include "core/layout.hpp"
#include "core/model.hpp"

namespace vornalith::editor {

class Editor;
struct Frame;

namespace presence {

// A point in map coordinates, kept in double: see the header comment.
struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The last pointer position received for a participant and when it last moved.
struct Move {
  Point at;
  double time = 0;
};

// A topic glowing because another participant added it.
struct Glow {
  double start = 0;
  ImU32 color = 0;
};

// The trace of a topic another participant removed.
struct Ghost {
  std::string text;  // the removed topic's text, possibly empty
  LayoutBox rect;    // its last map rectangle (x, y, width, height)
  double started = 0;
};

// A name label painted on the canvas.
struct Label {
  std::string name;    // accessible name: "Selection: {}" or "Pointer: {}"
  toolkit::Rect rect;  // screen
};

// The colour of a topic added by someone whose colour cannot be told.
inline constexpr ImU32 kUnknownWriter = IM_COL32(20, 200, 180, 255);
// The ghost's red.
inline constexpr ImU32 kGhostRed = IM_COL32(229, 72, 77, 255);

// Lives (seconds) and the idle rule of pointers.
inline constexpr double kGlowLife = 1.2;
inline constexpr double kGlowLifeReduced = 0.6;
inline constexpr double kGhostLife = 0.8;
inline constexpr double kGhostLifeReduced = 0.4;
inline constexpr double kPointerIdle = 20.0;  // full strength this long after the last move
inline constexpr double kWakeSlack = 0.02;    // the idle repaint comes this much after the 20 s
inline constexpr double kCell = 512;          // map units: the side of a pointer grid cell
// Screen points: a pointer whose tip lies further left of the canvas than this is not
// drawn, though a long name's label might have reached into it.
inline constexpr float kPointerLeftReach = 480;
// The most pointers drawn in one frame: the ones moved last among those in view. Past a
// few dozen, arrows and names over one another are a smear nobody reads, and each one
// drawn costs the frame.
inline constexpr std::size_t kMostPointers = 64;

struct State {
  // The participant whose view this one follows (presence key). The user's own drag of
  // the canvas, zoom or scroll ends following.
  std::optional<std::string> following;
  // The participants of the open shared map by presence key. The app hands them over
  // whole when the editor shows another map, then each one that changed (`set_peers`,
  // `set_peer`, through the editor's); nothing else writes them.
  std::map<std::string, cloud::Peer> peers;
  // The keys of `peers` by the topic each one types in, else selects (key order within a
  // topic): the rings, found without looking at anyone who selects nothing.
  std::map<NodeId, std::set<std::string>> rings;
  // The keys whose record changed (or left) since the last paint, which applies them.
  std::set<std::string> changed;
  // The cloud map id `peers` are of, as the app last handed them over.
  std::optional<std::string> peers_of;
  // The pointer position shown for each participant (smoothed), and the last one received.
  std::map<std::string, Point> pointers;
  std::map<std::string, Move> moves;
  // (time of the last move, key) of every pointer: the next to go idle is the first one
  // moved within the idle time.
  std::set<std::pair<double, std::string>> by_move;
  // The pointers whose shown position still glides toward the last one received.
  std::set<std::string> gliding;
  // The keys of the pointers by the grid cell (column, row; kCell map units square) their
  // shown position lies in: a paint looks only at the cells in view.
  std::map<std::pair<std::int64_t, std::int64_t>, std::set<std::string>> cells;
  std::map<NodeId, Glow> glows;
  std::map<NodeId, Ghost> ghosts;
  // What the last paint recorded, in paint order; each list has its own clip (a ghost's
  // text is clipped to the ghost). Kept for its memory and for tests.
  std::vector<render::Shapes> painted;
  // The name labels of the last paint (selection labels, then pointer labels) with their
  // screen rectangles: what the accessibility tree names them by.
  std::vector<Label> labels;
};

// One participant's record changed (`peer`), or it left (null); the others stay.
void set_peer(State& state, const std::string& key, const cloud::Peer* peer);
// The participants, replacing all of them (a map shown anew).
void set_peers(State& state, std::map<std::string, cloud::Peer> peers);

// A participant's colour from its text: every leading "#" skipped, then two hexadecimal
// digits (either case) for each of red, green and blue; a channel whose pair is missing,
// not on character boundaries or not hexadecimal is 0x88. Always opaque.
[[nodiscard]] ImU32 color(std::string_view text);

// Each channel of a × (1 − t) + b × t, rounded the same way.
[[nodiscard]] ImU32 lerp(ImU32 a, ImU32 b, double t);

// The strength of a glow of age `age` seconds: none when it is not alive (negative age,
// or past its life).
[[nodiscard]] std::optional<double> glow_factor(double age, bool reduced_motion);

// Each live glow as (topic, colour × strength) in ascending topic id, at UI time `now`.
// Changes nothing.
[[nodiscard]] std::vector<std::pair<NodeId, ImU32>> glows(const State& state, double now, bool reduced_motion);

// The marks of a remote change on the open map at UI time `now`: each topic `patch`
// added glows in its writer's colour (its ghost goes), each topic it removed loses its
// glow and, when it was laid out in the last frame, leaves a ghost with its text from
// `removed`; changed topics get nothing. `device` is the device that wrote most of the
// change, when known. `laid_out`: the boxes of the layout the last frame showed (the
// canvas keeps it until its next update), where a removed topic stood. The boxes are
// looked up there rather than copied every frame: at a million topics that copy was a
// table of tens of megabytes made and freed in every painted frame.
void mark(State& state, const layout::BoxTable& laid_out, const Patch& patch, std::optional<std::uint64_t> device,
          const std::map<NodeId, std::string>& removed, double now);

// The colour an added topic glows in (the first rule that applies, over `peers` in key
// order): the participant whose device wrote the topic (the id's bits 32–51, else
// `device`); one who selects or types in it; one who selects or types in `parent`; the
// only participant; else kUnknownWriter.
[[nodiscard]] ImU32 writer_color(const std::map<std::string, cloud::Peer>& peers, NodeId topic,
                                 std::optional<NodeId> parent, std::optional<std::uint64_t> device);

// What one paint asks of the frame loop.
struct Painted {
  bool animating = false;              // repaint at once: something still moves
  std::optional<double> wake_after;    // else repaint after this many seconds
};

// Paints presence into `state.painted` (cleared first) over `layout` shown through
// `view` on `canvas`, at UI time `now` with frame step `dt`; keeps `rects`, drops
// expired glows, ghosts and departed pointers, and moves pointers on. Selection labels
// that would fall under one of `covered` (screen rectangles of panels drawn over the
// canvas) go below their rings instead.
Painted paint(State& state, render::Ui ui, const toolkit::Rect& canvas, const render::MapLayout& layout, render::View view,
              const Palette& palette, double now, double dt, bool reduced_motion,
              std::span<const toolkit::Rect> covered = {});

// The frame step: paints over the canvas and asks for the repaints it needs.
void paint(Editor& editor, Frame& f);

}  // namespace presence
}  // namespace vornalith::editor
