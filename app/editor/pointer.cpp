// The pointer on the canvas: what lies under it (fold knobs, badges, connections), and
// what a click and a double click there do: select topics (alone, toggled into a
// multi-selection, a range of siblings), select a connection, fold a branch, open a
// badge, finish click-to-connect, open the lightbox, start editing, add a child.
//
// A click acts on the topic its press came down on: when the map was laid out anew
// under a still pointer between press and release, the hits of the release frame give way
// to that topic. One click per frame, after the drags of the same frame; the first that
// applies:
//   near an add button (15)          the button's own control takes it
//   an anchor handle                 that end of the connection moves to the edge's middle
//   a port was clicked before        the connection is finished (`finish_port`)
//   a port                           the port is armed
//   click-to-connect mode            connect to the clicked topic; the mode ends
//   a fold knob                      fold or unfold
//   a badge of the hovered topic     select the topic, open what the badge stands for
//   a connection                     select it
//   otherwise                        select the topic (Ctrl: toggle, Shift: range) or nothing
//
// Hit-testing runs every frame, so it asks the canvas's spatial index for the topics near
// the pointer and measures only the paths of connections whose bounds come near it; a
// large map costs no walk of every topic or connection.
//
// Selection changes, badges and the lightbox are never undone; the fold toggle and
// click-to-connect go through the edit pattern, and the operations called here (commit,
// add child) record their own steps.
// Threading: UI thread only.
//
// Index
//   [SECTION] Hover results
//   [SECTION] Clicks and double clicks
//   [SECTION] Selection services, badges and the link tool
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "app/editor/editor.hpp"
#include "app/platform/platform.hpp"

namespace vornalith::editor {

namespace {

constexpr float kBadgeSlack = 3;        // a badge takes clicks this far around it
constexpr float kConnectionReach = 8;   // a connection is hit nearer than this
constexpr float kEndSlack = 4;          // a path's end lies this far outside its box
constexpr float kMaxControlReach = 160;  // the farthest an anchored end's control point leans out

float distance_to_segment(ImVec2 q, ImVec2 a, ImVec2 b) {
  const ImVec2 d{b.x - a.x, b.y - a.y};
  const float len2 = std::max(d.x * d.x + d.y * d.y, 0.000001f);
  const float t = std::clamp(((q.x - a.x) * d.x + (q.y - a.y) * d.y) / len2, 0.0f, 1.0f);
  const float x = a.x + t * d.x - q.x;
  const float y = a.y + t * d.y - q.y;
  return std::sqrt(x * x + y * y);
}

float distance_to_path(ImVec2 q, std::span<const ImVec2> path) {
  float best = std::numeric_limits<float>::infinity();
  for (std::size_t i = 1; i < path.size(); ++i) best = std::min(best, distance_to_segment(q, path[i - 1], path[i]));
  return best;
}

// A rectangle that holds every sample of the connection's path between two screen boxes:
// the path stays inside the hull of its ends (within 4 of their boxes) and its control
// points, which lean out by at most the bend (|curvature| × the ends' distance) plus
// twice the largest reach of an anchored end.
Rect path_bound(const Rect& a, const Rect& b, float curvature) {
  Rect u{{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y)},
         {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y)}};
  const float diag = std::hypot(u.max.x - u.min.x, u.max.y - u.min.y);
  const float grow = kEndSlack + 2 * (std::abs(curvature) * diag + kMaxControlReach);
  return {{u.min.x - grow, u.min.y - grow}, {u.max.x + grow, u.max.y + grow}};
}

bool holds(const Rect& r, ImVec2 p) { return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y; }

}  // namespace

// [SECTION] Hover results

void Editor::hit_test(Frame& f) {
  hit_controls(f);  // ports, add buttons, the selected connection's handles
  f.knob_topic.reset();
  f.badge.reset();
  f.hovered_connection.reset();
  if (!f.pointer || !view.pointer) return;
  const ImVec2 q = *f.pointer;
  const render::View v = view.transform();

  // Knobs: the nearest centre within the reach, which does not shrink below 8 points at
  // small zooms. A knob stands kKnobDistance beside its box, so the topics near the
  // pointer grown by both are all that can own one.
  const float reach = std::max(9 * v.zoom, 8.0f) + 2;
  const float around = reach / v.zoom + render::kKnobDistance + 1;
  const ImVec2 m = *view.pointer;
  float best = std::numeric_limits<float>::infinity();
  for (NodeId id : canvas_.topics_near(f.map, Rect{{m.x - around, m.y - around}, {m.x + around, m.y + around}})) {
    const std::optional<ImVec2> c = render::knob_center(f.map, f.layout, id);
    if (!c) continue;
    const ImVec2 s = v.to_screen(*c);
    const float d = std::hypot(s.x - q.x, s.y - q.y);
    if (d <= reach && d < best) {
      best = d;
      f.knob_topic = id;
    }
  }

  if (f.hovered) {
    for (const auto& [badge, rect] : render::badge_rects(f.ui, f.map, f.layout, v, *f.hovered, f.palette)) {
      const Rect grown{{rect.min.x - kBadgeSlack, rect.min.y - kBadgeSlack},
                       {rect.max.x + kBadgeSlack, rect.max.y + kBadgeSlack}};
      if (holds(grown, q)) {
        f.badge = badge;
        break;
      }
    }
    return;  // a topic over a connection wins
  }

  float nearest = kConnectionReach;
  for (const Connection& c : f.map.connections) {
    const LayoutBox* from = f.layout.box(c.from);
    const LayoutBox* to = f.layout.box(c.to);
    if (!from || !to) continue;
    if (!holds(path_bound(v.to_screen(*from), v.to_screen(*to), c.curvature), q)) continue;
    const std::optional<render::ConnectionPath> path = render::connection_path_with(f.layout.boxes, v, c, std::nullopt);
    if (!path) continue;
    const float d = distance_to_path(q, *path);
    if (d < nearest) {  // strictly: on equal distances the earlier connection stays
      nearest = d;
      f.hovered_connection = c.id;
    }
  }
}

// [SECTION] Clicks and double clicks

void Editor::handle_pointer(Frame& f) {
  if (f.ctx.input().pointer.pressed[static_cast<std::size_t>(toolkit::input::Button::Primary)])
    interaction.press = Interaction::Press{f.hovered};
  handle_drag(f);  // drags first: a press that became a drag is no click
  if (!f.response.clicked) return;
  if (const std::optional<Interaction::Press> press = std::exchange(interaction.press, std::nullopt);
      press && press->topic != f.hovered) {
    // A click does not move the pointer, so the map moved under it since the press (a
    // rename the press ended re-laid it out): the click goes to the topic it came down
    // on, and nothing found under the pointer now takes it.
    f.hovered = press->topic;
    f.knob_topic.reset();
    f.badge.reset();
    f.hovered_connection.reset();
    f.hovered_port.reset();
    f.hovered_handle.reset();
  }
  const double now = f.ctx.time();
  const toolkit::input::Modifiers mods = f.ctx.input().modifiers;
  const bool on_file_badge = f.badge && f.badge->kind == render::Badge::File;
  if (!on_file_badge && !f.add_hit && files.popover) files.popover->open = false;
  // A click near an add button belongs to the button (its own control takes it).
  if (f.add_hit) return;

  const ImVec2 at = f.pointer.value_or(f.ctx.input().pointer.press_origin.value_or(ImVec2{0, 0}));
  const std::optional<handles::Hit>& handle = f.hovered_handle;
  if (handle && handle->kind == handles::Hit::Anchor && selection.connection) {
    const Anchor anchor{handle->edge, 0.5f};
    const bool from_end = handle->from_end;
    f.change_selected_connection([&](Connection& c) { (from_end ? c.from_anchor : c.to_anchor) = anchor; });
  } else if (interaction.port_drag.state == handles::PortState::Armed) {
    finish_port(f.ctx, f, f.hovered, at);
  } else if (f.hovered_port) {
    interaction.port_drag = {handles::PortState::Armed, *f.hovered_port};
  } else if (interaction.connect_from) {
    const NodeId from = *interaction.connect_from;
    interaction.connect_from.reset();
    if (f.hovered) {
      if (*f.hovered == from) {
        toast(f.ctx, "Cannot connect a topic to itself.");
      } else if (f.map.node(from) && f.map.node(*f.hovered)) {
        // A source that vanished (undo, a remote change) only ends the mode.
        const bool refused_before = f.refused();
        if (const std::optional<ConnectionId> id = f.connect(from, *f.hovered)) {
          selection.connection = id;
          selection.primary.reset();
        } else if (f.refused() == refused_before) {
          toast(f.ctx, "These topics are already connected.");
        }
      }
    }
  } else if (f.knob_topic) {
    f.toggle_fold(*f.knob_topic);
  } else if (f.hovered && f.badge) {
    selection.primary = *f.hovered;
    selection.connection.reset();
    // The new selection's reset runs now, before the badge chooses its tool: run later in
    // the frame it would close the tool the badge has just opened.
    bar::follow(bar, selection.primary);
    open_badge(f.ctx, f.map, *f.hovered, *f.badge);
  } else if (f.hovered_connection) {
    selection.connection = f.hovered_connection;
    selection.primary.reset();
  } else {
    if (interaction.editing && interaction.editing->node != f.hovered) commit_editing(f);
    if (f.hovered) {
      const NodeId t = *f.hovered;
      const bool root = t == f.layout.root;
      if (mods.command && !root) {
        toggle_selected(t);
      } else if (mods.shift && !root) {
        select_range(f.map, t);
      } else {
        selection.primary = t;
        selection.extra.clear();
      }
    } else {
      selection.primary.reset();
      selection.extra.clear();
    }
    selection.connection.reset();
  }

  // The second click of a double click, on what the click has left.
  if (!f.response.double_clicked || interaction.connect_from || f.badge) return;
  if (f.hovered) {
    const std::optional<Rect> image = render::image_rect(f.ui, f.map, f.layout, view.transform(), *f.hovered, f.palette);
    if (image && holds(*image, *f.pointer)) {
      files.lightbox = files::Lightbox{*f.hovered, now, {0, 0}, 1.0f};
      if (files.popover) files.popover->open = false;
    } else {
      start_editing(f, *f.hovered, std::nullopt);
    }
  } else if (!f.hovered_connection) {
    if (!selection.primary) selection.primary = f.layout.root;
    add_child(f);
  }
}

// [SECTION] Selection services, badges and the link tool

void Editor::toggle_selected(NodeId id) {
  std::vector<NodeId> list = selection.topics();
  if (const auto it = std::find(list.begin(), list.end(), id); it != list.end()) {
    list.erase(it);
    if (list.empty()) {
      selection.primary.reset();
      selection.extra.clear();
    } else {
      selection.primary = list.back();
      list.pop_back();
      selection.extra = std::move(list);
    }
  } else {
    selection.primary = id;
    selection.extra = std::move(list);
  }
}

void Editor::select_range(const MindMap& map, NodeId id) {
  if (!selection.primary) {
    selection.primary = id;
    return;
  }
  const NodeId a = *selection.primary;
  const std::optional<NodeId> parent = map.parent(id);
  if (parent && a != map.root && id != map.root && map.parent(a) == parent) {
    const std::span<const NodeId> children = map.children(*parent);
    const auto ia = std::find(children.begin(), children.end(), a);
    const auto it = std::find(children.begin(), children.end(), id);
    if (ia != children.end() && it != children.end()) {
      const auto [lo, hi] = std::minmax(ia, it);
      selection.extra.clear();
      for (auto c = lo; c <= hi; ++c)
        if (*c != id) selection.extra.push_back(*c);
      selection.primary = id;
      return;
    }
  }
  toggle_selected(id);
}

void Editor::open_badge(toolkit::Context& ctx, const MindMap& map, NodeId id, render::Badge badge) {
  const double now = ctx.time();
  switch (badge.kind) {
    case render::Badge::Link: {
      const Node* node = map.node(id);
      if (!node || !node->link) return;
      if (platform::ErrorText error = platform::open_link(ctx.services(), *node->link)) toast(ctx, *error);
      return;
    }
    case render::Badge::File: {
      const files::Popover& p = files.popover ? *files.popover : files::Popover{};
      if (files.popover && p.open && p.topic == id && p.index == badge.value) {
        files.popover->open = false;
      } else {
        files.popover = files::Popover{true, id, badge.value, now};
      }
      return;
    }
    case render::Badge::MoreFiles:
      if (files.popover) files.popover->open = false;
      bar::choose(bar, BarMode::Attachments, now);
      return;
    case render::Badge::Comments:
      bar::choose(bar, BarMode::Comments, now);
      return;
    case render::Badge::Note:
      bar::choose(bar, BarMode::Note, now);
      return;
  }
}

void Editor::open_mode(const MindMap& map, double now) {
  const Node* node = selection.primary ? map.node(*selection.primary) : nullptr;
  bar.link_text = node && node->link ? *node->link : std::string();
  bar::choose(bar, BarMode::Link, now);
}

}  // namespace vornalith::editor
