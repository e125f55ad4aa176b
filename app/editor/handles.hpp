// Controls on the canvas next to topics and connections: the connection ports of
// click-to-connect mode, and the end, anchor and bend handles of the selected connection;
// where each sits, what the pointer hits, and the drags that re-attach an end or bend the
// line. (The add buttons live in adders.hpp.)
//
// Hit reach, in screen points whatever the zoom:
//   control        reach   what a press that becomes a drag does
//   port           13      a port drag: a new connection follows the pointer
//   end handle     9       the end slides around its topic (from end tested first)
//   anchor handle  7.5     the same (the first in the list wins)
//   bend handle    10      the line bends with the pointer
// End and bend drags change the live map each frame; their undo step is recorded once,
// at the release, and only when the map changed. Ctrl+Z while the handle is held gives
// the drag up: the connection is as it was at the press, and nothing is recorded.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/render/render.hpp"
#include "app/toolkit/geometry.hpp"
#include "core/model.hpp"

namespace vornalith::editor {

class Editor;
struct Frame;

namespace handles {

using toolkit::Rect;

inline constexpr float kPortReach = 13;
inline constexpr float kEndReach = 9;
inline constexpr float kAnchorReach = 7.5f;
inline constexpr float kBendReach = 10;
// An end whose anchor would lie within this distance of its edge's middle snaps to it.
inline constexpr float kAnchorSnap = 12;
// A pointer deeper than this inside the end's topic leaves the end at the pointer.
inline constexpr float kFreeDepth = 10;

// A new connection started from a port of the click-to-connect source.
enum class PortState : std::uint8_t {
  None,      // no port in use
  Dragging,  // a press on a port became a drag
  Armed,     // a port was clicked; the next click on the canvas finishes
};

struct PortDrag {
  PortState state = PortState::None;
  Edge edge = Edge::Top;  // the port's edge
  friend bool operator==(const PortDrag&, const PortDrag&) = default;
};

// An end of the selected connection being re-attached.
struct EndDrag {
  ConnectionId connection = 0;
  bool from_end = false;                // the `from` end, else the `to` end
  std::optional<ImVec2> free_point;     // the end follows the pointer here (screen)
};

// One port: its edge and its centre on the screen.
struct Port {
  Edge edge = Edge::Top;
  ImVec2 centre{0, 0};
};

// One anchor handle of the selected connection: the middle of one edge of an end's topic.
struct AnchorHandle {
  bool from_end = false;
  Edge edge = Edge::Top;
  ImVec2 point{0, 0};
};

// What the pointer hits among the selected connection's handles.
struct Hit {
  enum Kind : std::uint8_t { End, Anchor, Bend };
  Kind kind = End;
  bool from_end = false;  // End, Anchor
  Edge edge = Edge::Top;  // Anchor
  friend bool operator==(const Hit&, const Hit&) = default;
};

// The ports around the click-to-connect source, in the order Top, Right, Bottom, Left;
// empty unless `connect_from` names a topic with a box. The port on the side of the
// source's fold knob stands further out, clear of the knob.
[[nodiscard]] std::vector<Port> ports(const Editor& editor, const MindMap& map, const render::MapLayout& layout);

// The anchor handles of both ends: the middles of the four edges of the from end's
// rectangle (Top, Right, Bottom, Left), then of the to end's.
[[nodiscard]] std::array<AnchorHandle, 8> ends(const Rect& from, const Rect& to);

// The anchor an end dragged to `q` takes on `rect`: the nearest border point, snapped to
// the edge's middle when within kAnchorSnap of it.
[[nodiscard]] Anchor snapped_anchor(const Rect& rect, ImVec2 q);

// The selected connection's geometry this frame.
struct Handles {
  ConnectionId connection = 0;
  render::ConnectionPath path{};
  Rect from_rect;
  Rect to_rect;
  std::array<AnchorHandle, 8> anchors{};
  ImVec2 bend{0, 0};
  bool ends_shown = false;  // end and anchor handles (not in click-to-connect mode)
  bool bend_shown = false;  // no end is being dragged
};

// The handles of the selected connection; none when no connection is selected, it
// vanished or one of its topics has no box.
[[nodiscard]] std::optional<Handles> of_selection(const Editor& editor, Frame& f);

// The squares within reach of the handles shown (end, anchor and bend handles): what a
// panel drawn over the line must leave free.
[[nodiscard]] std::vector<Rect> reach(const Handles& handles);
// The handle within reach of `p`: end handles first (from end, then to end), then anchor
// handles in list order, then the bend handle.
[[nodiscard]] std::optional<Hit> hit(const Handles& handles, ImVec2 p);

}  // namespace handles
}  // namespace vornalith::editor
