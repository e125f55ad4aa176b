// Controls on the canvas next to topics and connections: connection ports, the add
// buttons, and the end, anchor and bend handles of the selected connection.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>

#include "core/model.hpp"

namespace vornalith::editor {

class Editor;
struct Frame;

namespace handles {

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

}  // namespace handles
}  // namespace vornalith::editor
