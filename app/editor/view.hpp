// The canvas view: its state, held by the editor (the transform, focus mode and the
// requests that move the view), the transform between map points (layout units) and
// screen points, and every rule that moves it outside the keyboard map: fit-to-view,
// centring on a topic, following another participant's viewport, zooming about a point,
// and the least pan that keeps a topic inside the canvas.
//
// A map point p is drawn at pan + p × zoom; a screen point s is the map point
// (s − pan) / zoom. The view is never animated: a change shows in the frame that makes it.
// Requests (`fit_request`, `center_request`, `grid_request`) are plain fields: a handler
// sets one, the frame step that acts on it clears it.
// Threading: the state, UI thread only; the functions are pure and run on any thread.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/render/render.hpp"
#include "app/toolkit/geometry.hpp"
#include "core/model.hpp"

namespace vornalith::editor::view {

using render::View;
using toolkit::Rect;

// Fit-to-view leaves room for the toolbars: 40 left and right, 80 top and bottom.
inline const ImVec2 kFitInset{40, 80};
// A fitted map is never blown up beyond 1.25, nor shrunk below 0.02.
inline constexpr float kFitMinZoom = 0.02f;
inline constexpr float kFitMaxZoom = 1.25f;
// A canvas this wide or narrower (a window still opening) cannot be fitted into yet.
inline constexpr float kFitMinCanvasWidth = 10;
// Zoom range of gestures, the keyboard and the zoom buttons.
inline constexpr float kMinZoom = 0.15f;
inline constexpr float kMaxZoom = 4.0f;
// Following another participant may show more of the map than the user can zoom out to.
inline constexpr float kFollowMinZoom = 0.02f;
inline constexpr float kFollowMaxZoom = 4.0f;
// Keep-in-view keeps the selected topic clear of the toolbars and the context bar.
inline const ImVec2 kKeepInset{40, 84};
// A reveal of a search hit tries to centre it on this many further frames.
inline constexpr std::uint8_t kCenterRetries = 3;

// A topic to centre in the canvas; retried on later frames while it has no box.
struct CenterRequest {
  NodeId id;
  std::uint8_t retries = 0;
  friend bool operator==(const CenterRequest&, const CenterRequest&) = default;
};

// How the editor shows the map, kept from one frame to the next.
struct State {
  ImVec2 pan{0, 0};
  float zoom = 1;
  std::optional<NodeId> focus;  // focus mode: only this subtree is shown
  bool fit_request = true;      // a newly opened map is fitted on its first frame
  std::optional<CenterRequest> center_request;
  bool grid_request = false;    // report ToggleGrid at the end of this frame
  // The primary selection at the last keep-in-view pass: a selection that differs from
  // it is new and is brought into view.
  std::optional<NodeId> seen_selection;
  // What keep-in-view last saw of the selected topic, in map coordinates: its box and,
  // while it is typed into, the field over it. A topic that grows (typed into, an image
  // added) or moves (its parent grew) is brought back into view when it leaves it.
  std::optional<Rect> seen_extent;
  // The selection as the last frame that showed the map as it is painted it. While a
  // change is under way (a layout made elsewhere), its ring and its context bar stay
  // where they were on the picture that still shows, rather than on a topic the picture
  // does not show yet (a duplicate) or shows elsewhere (a deleted topic's neighbour,
  // perhaps far out of view).
  std::optional<NodeId> shown_primary;
  std::vector<NodeId> shown_extra;
  std::optional<ConnectionId> shown_connection;
  // A change of this editor's own waits for its layout: the frame that shows it keeps the
  // selected topic in view as the frame of the change would have.
  bool change_awaited = false;
  // Written by every frame for the steps after it and for the panels.
  Rect visible;                   // the map rectangle the canvas shows, in map coordinates
  std::optional<ImVec2> pointer;  // the pointer over the canvas, in map coordinates

  // A map point p is drawn at pan + p × zoom.
  [[nodiscard]] View transform() const { return {pan, zoom}; }
};

// The map point under screen point `s`.
[[nodiscard]] ImVec2 to_map(View view, ImVec2 s);
// The part of the map the canvas shows, in map coordinates.
[[nodiscard]] Rect visible(const Rect& canvas, View view);

// The view that shows the map rectangle `area` whole, centred in `canvas` shrunk by
// `inset` on each side, with the zoom kept within [min_zoom, max_zoom].
[[nodiscard]] View frame(const Rect& canvas, const Rect& area, ImVec2 inset, float min_zoom, float max_zoom);
// Fit-to-view of a map with these bounds; none while the canvas is too narrow.
[[nodiscard]] std::optional<View> fit(const Rect& canvas, const Rect& bounds);
// The view of another participant's viewport (x, y, width, height in map units): the
// viewport fitted into `canvas` without inset and centred, zoom within
// kFollowMinZoom..kFollowMaxZoom, a side below 1 counting as 1. Computed in double, as
// the numbers come from another machine; none when the view, or the map rectangle it
// would show, is not finite in float (following such a view would lose the own view and
// publish an unusable one).
[[nodiscard]] std::optional<View> follow(const Rect& canvas, const std::array<float, 4>& viewport);

// `view` zoomed by `factor` (kept within kMinZoom..kMaxZoom) so that the map point under
// `anchor` stays where it is. A step never goes against its direction: zooming out of a
// view below kMinZoom keeps its zoom, as zooming in above kMaxZoom does; a view whose
// zoom does not change is returned as it was.
[[nodiscard]] View zoom_about(View view, float factor, ImVec2 anchor);
// `view` panned so that the screen rectangle `box` is centred in `canvas`.
[[nodiscard]] View center_on(View view, const Rect& canvas, const Rect& box);
// The least pan that brings the screen rectangle `box` inside `canvas` shrunk by
// kKeepInset; a box larger than that area is aligned with its left or top edge.
[[nodiscard]] ImVec2 keep_in_view_shift(const Rect& canvas, const Rect& box);
// `keep_in_view_shift`, and then, when the box so shifted meets one of `clear_of`
// (toasts, screen rectangles), the least further shift along one axis that takes it off
// all of them while it stays inside the inset canvas; none further when no such shift
// exists.
[[nodiscard]] ImVec2 keep_clear_shift(const Rect& canvas, const Rect& box, std::span<const Rect> clear_of);
// The shift that brings back into view a box that grew or moved while it stayed
// selected: along each axis where it runs past `canvas`, the least shift of
// `keep_in_view_shift`; none along an axis where it lies wholly inside, so that a topic
// in view never makes the view jump.
[[nodiscard]] ImVec2 keep_grown_in_view_shift(const Rect& canvas, const Rect& box);

// The topmost topic whose laid-out box holds the map point, edges included: the last in
// dfs order, as later topics are painted over earlier ones. Topics without a box (folded
// away, outside focus mode) are never hit.
[[nodiscard]] std::optional<NodeId> topic_at(const MindMap& map, const render::MapLayout& layout, ImVec2 p);

}  // namespace vornalith::editor::view
