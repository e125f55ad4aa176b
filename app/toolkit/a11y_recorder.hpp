// Accessibility recorder: the accessible description of every control drawn in a frame
// (role, name, rectangle, enabled state, tooltip) and the accessibility events of the
// frame (clicked, double- and triple-clicked, focus gained, value changed). It stands in
// for the platform's accessibility tree: tests find and click controls by their name.
// Invariants: one node per widget id and frame (a later description of the same id
// replaces the earlier one); the nodes of the last finished frame stay readable until the
// next frame ends.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/toolkit/geometry.hpp"

namespace vornalith::toolkit::widget {
struct Response;
}

namespace vornalith::toolkit::a11y_recorder {

enum class Role : std::uint8_t {
  Button,
  CheckBox,
  TextInput,
  MultilineTextInput,
  SearchInput,
  Image,
  Label,
  Link,
  MenuItem,
  ComboBox,
  Dialog,
  Group,
  Tab,
  Tooltip,  // a tooltip on screen, named by its text
};
const char* role_name(Role role);

struct Node {
  ImGuiID id = 0;
  Role role = Role::Button;
  std::string name;
  Rect rect;
  bool enabled = true;
  std::string tooltip;  // empty when the control has none
};

enum class EventKind : std::uint8_t { Clicked, DoubleClicked, TripleClicked, FocusGained, ValueChanged };
const char* event_name(EventKind kind);

struct Event {
  EventKind kind = EventKind::Clicked;
  Node node;
};

class Recorder {
 public:
  // Starts a frame's recording; the previous frame's nodes stay readable through `nodes`.
  void begin_frame();
  // Ends the frame: its nodes and events become the readable ones.
  void end_frame();

  // Describes the widget of `response` with a role and a name. When the widget was
  // clicked, double-clicked or triple-clicked (the first that applies), gained the
  // keyboard focus or changed its value in this frame, the matching event is recorded
  // with the description as well.
  void describe(const widget::Response& response, Role role, std::string name);
  // Adds a node directly (for content that is only painted).
  void add(Node node);
  // Gives the control `id` its tooltip text, before or after the control is described.
  void set_tooltip(ImGuiID id, std::string tooltip);

  // The nodes and events of the last finished frame, in the order they were described.
  const std::vector<Node>& nodes() const { return last_nodes_; }
  const std::vector<Event>& events() const { return last_events_; }
  // The first node of the last finished frame with exactly this name; null when none.
  const Node* find(std::string_view name) const;
  const Node* find(std::string_view name, Role role) const;
  std::vector<const Node*> find_all(std::string_view name) const;

  // The nodes described so far in the frame under way.
  const std::vector<Node>& current_nodes() const { return nodes_; }

  // Whether anything reads the tree (true unless turned off). There is no assistive
  // technology bridge on this platform, so outside tests nothing does; content that is
  // only painted and would cost a node per item of a large document (the canvas's topics,
  // knobs, badges and connections) is described only while this is true. Controls are
  // described either way.
  bool listening() const { return listening_; }
  void set_listening(bool listening) { listening_ = listening; }

 private:
  bool listening_ = true;
  std::vector<Node> nodes_;
  std::unordered_map<ImGuiID, std::size_t> index_;  // id -> position in nodes_
  std::unordered_map<ImGuiID, std::string> tooltips_;
  std::vector<Event> events_;
  std::vector<Node> last_nodes_;
  std::vector<Event> last_events_;
};

}  // namespace vornalith::toolkit::a11y_recorder
