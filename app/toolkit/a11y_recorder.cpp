// Accessibility recorder: per-frame nodes and events.
// Threading: UI thread only.
#include "app/toolkit/a11y_recorder.hpp"

#include "app/toolkit/widget.hpp"

namespace vornalith::toolkit::a11y_recorder {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a role is added.
const char* role_name(Role role) {
  switch (role) {
    case Role::Button: return "button";
    case Role::CheckBox: return "check box";
    case Role::TextInput: return "text input";
    case Role::MultilineTextInput: return "multi-line text input";
    case Role::SearchInput: return "search input";
    case Role::Image: return "image";
    case Role::Label: return "label";
    case Role::Link: return "link";
    case Role::MenuItem: return "menu item";
    case Role::ComboBox: return "combo box";
    case Role::Dialog: return "dialog";
    case Role::Group: return "group";
    case Role::Tab: return "tab";
    case Role::Tooltip: return "tooltip";
  }
  return "button";  // unreachable: every role is listed above
}

const char* event_name(EventKind kind) {
  switch (kind) {
    case EventKind::Clicked: return "clicked";
    case EventKind::DoubleClicked: return "double-clicked";
    case EventKind::TripleClicked: return "triple-clicked";
    case EventKind::FocusGained: return "focus gained";
    case EventKind::ValueChanged: return "value changed";
  }
  return "clicked";  // unreachable: every kind is listed above
}

void Recorder::begin_frame() {
  nodes_.clear();
  index_.clear();
  tooltips_.clear();
  events_.clear();
}

void Recorder::end_frame() {
  // A moved-from vector has no guaranteed content, hence the explicit clears below. The index goes
  // with the nodes, since it holds positions in them.
  last_nodes_ = std::move(nodes_);
  last_events_ = std::move(events_);
  nodes_.clear();
  events_.clear();
  index_.clear();
  tooltips_.clear();
}

// Nodes with id 0 have no identity: they skip the index and are always appended, so several can
// stand in one frame.
void Recorder::add(Node node) {
  if (node.id != 0) {
    // Picks up a tooltip set before the control was described. A text that the node brings itself
    // takes precedence.
    if (auto tip = tooltips_.find(node.id); tip != tooltips_.end() && node.tooltip.empty())
      node.tooltip = tip->second;
    if (auto it = index_.find(node.id); it != index_.end()) {
      // Replacing in place keeps the original position, so the indexed positions stay right.
      nodes_[it->second] = std::move(node);
      return;
    }
    index_[node.id] = nodes_.size();
  }
  nodes_.push_back(std::move(node));
}

// Records at most one event per call. The click tests run from weakest to strongest, each
// overwriting the last: a response with both `double_clicked` and `clicked` set gives Clicked.
// Focus and value changes count only when no earlier test matched.
void Recorder::describe(const widget::Response& response, Role role, std::string name) {
  Node node{response.id, role, std::move(name), response.rect, response.enabled, {}};
  std::optional<EventKind> kind;
  if (response.triple_clicked) kind = EventKind::TripleClicked;
  if (response.double_clicked) kind = EventKind::DoubleClicked;
  if (response.clicked) kind = EventKind::Clicked;
  if (!kind && response.gained_focus) kind = EventKind::FocusGained;
  if (!kind && response.changed) kind = EventKind::ValueChanged;
  add(node);
  // The node is read back from the list because `add` may have filled in its tooltip. With id 0 it
  // was just appended, so it is the last one. The event keeps a copy, which later changes to the
  // node don't reach.
  if (kind) events_.push_back({*kind, nodes_[response.id != 0 ? index_[response.id] : nodes_.size() - 1]});
}

// Serves both orders of calls: a node already described is updated here, and the stored text waits
// for a later `add`.
void Recorder::set_tooltip(ImGuiID id, std::string tooltip) {
  if (auto it = index_.find(id); it != index_.end()) nodes_[it->second].tooltip = tooltip;
  tooltips_[id] = std::move(tooltip);
}

// The pointer leads into `last_nodes_` and must not be used after the next `end_frame`, which
// replaces that list. The same holds for the other lookups.
const Node* Recorder::find(std::string_view name) const {
  for (const Node& n : last_nodes_)
    if (n.name == name) return &n;
  return nullptr;
}

const Node* Recorder::find(std::string_view name, Role role) const {
  for (const Node& n : last_nodes_)
    if (n.name == name && n.role == role) return &n;
  return nullptr;
}

std::vector<const Node*> Recorder::find_all(std::string_view name) const {
  std::vector<const Node*> found;
  for (const Node& n : last_nodes_)
    if (n.name == name) found.push_back(&n);
  return found;
}

}  // namespace vornalith::toolkit::a11y_recorder
