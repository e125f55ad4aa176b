// Controls on the canvas beside topics and connections: ports, the connection being
// drawn from one, the handles of the selected connection with their drags, and the
// painting of every canvas control (the add buttons' own rules are in adders.cpp) with
// their accessible names and the pointer's cursor.
// Threading: UI thread only.
//
// Index
//   [SECTION] Geometry: ports, anchor handles, the selected connection's handles
//   [SECTION] Hover results
//   [SECTION] Finishing a port, end and bend drags
//   [SECTION] Painting, names and the cursor
#include "app/editor/handles.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "app/a11y.hpp"
#include "app/editor/adders.hpp"
#include "app/editor/editor.hpp"
#include "app/toolkit/widget.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor {

namespace {

// Ports stand this far outside the source's edges; on the knob's side further by
// kPortKnobStep × zoom, which clears the knob.
constexpr float kPortGap = 22;
// Scales with the zoom while kPortGap does not: the knob-side port stands 22 + 19 = 41 points out
// at zoom 1 and 22 + 38 = 60 at zoom 2; the other ports stay at 22.
constexpr float kPortKnobStep = 19;
// The bend handle keeps this far outside a label's pill.
constexpr float kPillMargin = 8;

float distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

Rect around(ImVec2 p, float half) { return {{p.x - half, p.y - half}, {p.x + half, p.y + half}}; }

const char* edge_word(Edge edge) {
  switch (edge) {
    case Edge::Top: return "top";
    case Edge::Right: return "right";
    case Edge::Bottom: return "bottom";
    case Edge::Left: return "left";
  }
  return "top";  // not reached: every edge is listed
}

const char* port_name(Edge edge) {
  switch (edge) {
    case Edge::Top: return "Connector above";
    case Edge::Right: return "Connector right";
    case Edge::Bottom: return "Connector below";
    case Edge::Left: return "Connector left";
  }
  return "Connector above";  // not reached
}

// The pointer leads into the map's own list, so use it before an edit that could add or remove
// connections. Null means the connection is gone, which callers holding an id across frames must
// expect.
const Connection* find_connection(const MindMap& map, ConnectionId id) {
  for (const Connection& c : map.connections)
    if (c.id == id) return &c;
  return nullptr;
}

// Gives nothing when the layout holds no box for the topic; callers then drop the handle or the
// drag step instead of working with an empty rectangle.
std::optional<Rect> screen_rect(const render::MapLayout& layout, render::View v, NodeId id) {
  const LayoutBox* box = layout.box(id);
  if (!box) return std::nullopt;
  return v.to_screen(*box);
}

}  // namespace

// [SECTION] Geometry: ports, anchor handles, the selected connection's handles

namespace handles {

// Both hit_controls and canvas_controls take their ports from here, so the circles painted and the
// points tested stay in the same places.
std::vector<Port> ports(const Editor& editor, const MindMap& map, const render::MapLayout& layout) {
  std::vector<Port> out;
  const std::optional<NodeId>& source = editor.interaction.connect_from;
  if (!source || !map.node(*source)) return out;
  const LayoutBox* box = layout.box(*source);
  if (!box) return out;
  const render::View v = editor.view.transform();
  const Rect r = v.to_screen(*box);
  const ImVec2 c = r.center();
  float right = kPortGap;
  float left = kPortGap;
  if (const std::optional<ImVec2> knob = render::knob_center(map, layout, *source)) {
    // A knob exactly at the centre counts as on the right.
    (v.to_screen(*knob).x >= c.x ? right : left) += kPortKnobStep * v.zoom;
  }
  out.push_back({Edge::Top, {c.x, r.min.y - kPortGap}});
  out.push_back({Edge::Right, {r.max.x + right, c.y}});
  out.push_back({Edge::Bottom, {c.x, r.max.y + kPortGap}});
  out.push_back({Edge::Left, {r.min.x - left, c.y}});
  return out;
}

std::array<AnchorHandle, 8> ends(const Rect& from, const Rect& to) {
  std::array<AnchorHandle, 8> out{};
  std::size_t i = 0;
  // The from end fills slots 0 to 3 and the to end slots 4 to 7. Since hit takes the first match,
  // a from handle wins where handles of two close or overlapping topics coincide.
  for (const auto& [is_from, r] : {std::pair{true, from}, std::pair{false, to}}) {
    const ImVec2 c = r.center();
    out[i++] = {is_from, Edge::Top, {c.x, r.min.y}};
    out[i++] = {is_from, Edge::Right, {r.max.x, c.y}};
    out[i++] = {is_from, Edge::Bottom, {c.x, r.max.y}};
    out[i++] = {is_from, Edge::Left, {r.min.x, c.y}};
  }
  return out;
}

// Expects the rectangle in screen points, as kAnchorSnap is a screen distance. The anchor's
// fraction is turned into points before the test: on an edge 200 wide, 0.45 is 10 points off the
// middle and snaps, while 0.4 is 20 off and stays. An edge of 24 points or less snaps wherever the
// end is dropped.
Anchor snapped_anchor(const Rect& rect, ImVec2 q) {
  Anchor a = render::nearest_anchor(rect, q);
  const float length = a.edge == Edge::Top || a.edge == Edge::Bottom ? rect.width() : rect.height();
  if (std::abs(a.at - 0.5f) * length <= kAnchorSnap) a.at = 0.5f;
  return a;
}

std::optional<Handles> of_selection(const Editor& editor, Frame& f) {
  if (!editor.selection.connection) return std::nullopt;
  const Connection* c = find_connection(f.map, *editor.selection.connection);
  if (!c) return std::nullopt;
  const render::View v = editor.view.transform();
  const std::optional<Rect> from = screen_rect(f.layout, v, c->from);
  const std::optional<Rect> to = screen_rect(f.layout, v, c->to);
  if (!from || !to) return std::nullopt;
  // Only an end held free inside its topic needs this override, because drag_handle keeps that
  // position out of the map. An end sliding along the border is already stored as an anchor, so
  // the plain connection gives its path.
  std::optional<render::MovedEnd> moved;
  const std::optional<EndDrag>& end = editor.interaction.end_drag;
  if (end && end->connection == c->id && end->free_point) moved = render::MovedEnd{end->from_end, *end->free_point};
  const std::optional<render::ConnectionPath> path = render::connection_path_with(f.layout.boxes, v, *c, moved);
  if (!path) return std::nullopt;

  Handles h;
  h.connection = c->id;
  h.path = *path;
  h.from_rect = *from;
  h.to_rect = *to;
  h.anchors = ends(*from, *to);
  h.ends_shown = !editor.interaction.connect_from;
  h.bend_shown = !end;
  // The bend handle starts at the middle point of the path by index, so a path of 25 points would
  // use index 12. A label that covers this point pushes the handle along below.
  const std::size_t middle = path->size() / 2;
  h.bend = (*path)[middle];
  // A label of nothing but white space counts as no label and leaves the handle in the middle.
  if (!unicode::trim(c->label).empty()) {
    const render::GalleyPtr label = render::label_galley(f.ui, c->label, f.palette.text, v.zoom);
    // The pill where the painter puts it: off the topics.
    std::vector<Rect> topics;
    topics.reserve(f.layout.boxes.size());
    for (const auto& [id, box] : f.layout.boxes) topics.push_back(v.to_screen(box));
    const Rect pill = render::label_pill(*path, label->size(), v.zoom, topics);
    const Rect grown{{pill.min.x - kPillMargin, pill.min.y - kPillMargin},
                     {pill.max.x + kPillMargin, pill.max.y + kPillMargin}};
    // This is the fallback for a pill so large that it covers the whole second half of the path.
    // The search runs from the middle towards the to end only, and the first point outside the
    // grown pill replaces it.
    h.bend = path->back();
    for (std::size_t i = middle; i < path->size(); ++i) {
      if (!grown.contains((*path)[i])) {
        h.bend = (*path)[i];
        break;
      }
    }
  }
  return h;
}

// Uses the same flags and distances as hit, so a change to one belongs in the other. The squares
// enclose the round hit areas: the corner of an end's square is about 12.7 points from its centre,
// beyond the reach of 9.
std::vector<Rect> reach(const Handles& h) {
  const auto square = [](ImVec2 c, float r) { return Rect{{c.x - r, c.y - r}, {c.x + r, c.y + r}}; };
  std::vector<Rect> out;
  if (h.ends_shown) {
    out.push_back(square(h.path.front(), kEndReach));
    out.push_back(square(h.path.back(), kEndReach));
    for (const AnchorHandle& a : h.anchors) out.push_back(square(a.point, kAnchorReach));
  }
  if (h.bend_shown) out.push_back(square(h.bend, kBendReach));
  return out;
}

// The order matters because an end attached to the middle of an edge lies on that edge's anchor
// handle, and the end must win there. Edge::Top in an End or Bend hit, and false for a Bend, are
// mere fillers that keep equal hits comparing equal.
std::optional<Hit> hit(const Handles& h, ImVec2 p) {
  if (h.ends_shown) {
    if (distance(h.path.front(), p) <= kEndReach) return Hit{Hit::End, true, Edge::Top};
    if (distance(h.path.back(), p) <= kEndReach) return Hit{Hit::End, false, Edge::Top};
    for (const AnchorHandle& a : h.anchors)
      if (distance(a.point, p) <= kAnchorReach) return Hit{Hit::Anchor, a.from_end, a.edge};
  }
  if (h.bend_shown && distance(h.bend, p) <= kBendReach) return Hit{Hit::Bend, false, Edge::Top};
  return std::nullopt;
}

}  // namespace handles

// [SECTION] Hover results

void Editor::hit_controls(Frame& f) {
  // Cleared before the first return, so a frame without a pointer leaves no hover behind for
  // canvas_controls to paint or to choose a cursor from.
  f.hovered_port.reset();
  f.add_hit = false;
  f.hovered_handle.reset();
  if (!f.pointer) return;
  const ImVec2 q = *f.pointer;
  for (const handles::Port& port : handles::ports(*this, f.map, f.layout)) {
    // Stopping at the first match loses nothing: neighbouring ports are at least 22 points apart
    // on both axes, about 31 in all, which is more than two reaches of 13.
    if (distance(port.centre, q) <= handles::kPortReach) {
      f.hovered_port = port.edge;
      break;
    }
  }
  for (const adders::Button& b : adders::buttons(*this, f.map, f.layout))
    if (distance(b.centre, q) <= adders::kReach) f.add_hit = true;
  if (interaction.drag) return;  // no handles while topics are dragged
  if (const std::optional<handles::Handles> h = handles::of_selection(*this, f)) f.hovered_handle = handles::hit(*h, q);
}

// [SECTION] Finishing a port, end and bend drags

void Editor::finish_port(toolkit::Context& ctx, Edits& edits, std::optional<NodeId> target, ImVec2 pointer) {
  // The mode and the port in use are taken out before the checks that follow, so the returns below
  // leave click-to-connect ended and a second call finds no source.
  const std::optional<NodeId> source = std::exchange(interaction.connect_from, std::nullopt);
  if (!source) return;
  const handles::PortDrag port = std::exchange(interaction.port_drag, handles::PortDrag{});
  if (port.state == handles::PortState::None) return;
  const MindMap& map = edits.live();
  // The source or the target may have gone since the mode began (undo, a remote change):
  // the mode ends, and nothing is made or said.
  if (!map.node(*source)) return;
  const Anchor anchor{port.edge, 0.5f};
  // Gives the new connection what the preview in canvas_controls shows at its start: it leaves
  // from the middle of the port's edge with no curvature. The to end stays as connect made it.
  auto anchor_new = [&](MindMap& m, ConnectionId id) {
    for (Connection& c : m.connections)
      if (c.id == id) {
        c.from_anchor = anchor;
        c.curvature = 0;
      }
  };

  if (target) {
    if (*target == *source || !map.node(*target)) return;
    // No id can mean that connect declined the pair or that the edit itself was refused. Comparing
    // the flag before and after tells them apart, so the toast about an existing connection
    // appears only when the flag did not change.
    const bool refused_before = edits.refused();
    const std::optional<ConnectionId> id = edits.edit([&](MindMap& m) {
      const std::optional<ConnectionId> made = m.connect(*source, *target);
      if (made) anchor_new(m, *made);
      return made;
    });
    if (id) {
      // Selecting the connection and clearing the primary topic makes of_selection return the new
      // line's handles the next time it runs.
      selection.connection = id;
      selection.primary.reset();
    } else if (edits.refused() == refused_before) {
      toast(ctx, "These topics are already connected.");
    }
    return;
  }

  // The new topic's position is kept in map coordinates, so the screen pointer is converted first.
  // The preview likewise centres its ghost on the pointer.
  const ImVec2 centre = view::to_map(view.transform(), pointer);
  // Making the topic, freeing it and joining it happen inside one edit, so they form a single
  // change and the half-built child is not left between two of them.
  const std::optional<NodeId> made = edits.edit([&](MindMap& m) -> std::optional<NodeId> {
    // A new topic takes its id by the map's rule for children; it is made under the
    // source and then set free, leaving the source's fold as it was.
    const bool folded = m.node(*source)->collapsed;
    const std::optional<NodeId> id = m.insert_child(*source, std::nullopt, "New Topic");
    if (!id) return std::nullopt;
    Node* s = m.node_mut(*source);
    // Both directions of the link have to go: the entry in the source's children here and the
    // parent below. With only one removed, the topic would be floating and a child at once.
    std::erase(s->children, *id);
    s->collapsed = folded;
    Node* n = m.node_mut(*id);
    n->parent.reset();
    n->float_pos = FloatPos{centre.x, centre.y};
    // If the connection cannot be made, the id is still returned, so the topic stays on the map
    // without a line.
    const std::optional<ConnectionId> joined = m.connect(*source, *id);
    if (joined) anchor_new(m, *joined);
    return id;
  });
  if (!made) return;
  // The reverse of the branch above: here the new topic is selected and the connection is not.
  selection.primary = *made;
  selection.connection.reset();
}

void Editor::drag_handle(Frame& f) {
  // The bend drag needs just the pointer's movement and runs without a position; the end drag
  // below needs the position itself and waits when there is none.
  const std::optional<ImVec2>& q = f.ctx.input().pointer.pos;
  if (interaction.bend_drag) {
    const ConnectionId id = *interaction.bend_drag;
    const Connection* c = find_connection(f.map, id);
    const render::View v = view.transform();
    if (!c) return;  // gone (a remote change): the drag changes nothing
    const std::optional<Rect> from = screen_rect(f.layout, v, c->from);
    const std::optional<Rect> to = screen_rect(f.layout, v, c->to);
    if (!from || !to) return;
    // An end without an anchor aims at its topic's centre, so the bend is measured on a line with
    // the same kind of ends as the stored connection.
    const auto end_of = [](const std::optional<Anchor>& a) {
      return a ? render::CurveEnd::anchored(*a) : render::CurveEnd::center();
    };
    const auto [a, b] = render::curve_ends(*from, *to, end_of(c->from_anchor), end_of(c->to_anchor));
    // Starts from the curvature already in the map and adds the effect of this frame's movement.
    // The bend therefore builds up over the drag, and a second call in one frame would apply the
    // same movement twice.
    const float bent = render::bend_by(a, b, c->curvature, f.ctx.input().pointer.delta);
    f.untracked([&](MindMap& m) {
      for (Connection& k : m.connections)
        if (k.id == id && k.curvature != bent) k.curvature = bent;
    });
    return;
  }
  if (!interaction.end_drag || !q) return;
  handles::EndDrag& end = *interaction.end_drag;
  const Connection* c = find_connection(f.map, end.connection);
  if (!c) return;
  const std::optional<Rect> r = screen_rect(f.layout, view.transform(), end.from_end ? c->from : c->to);
  if (!r) return;
  const bool inside = q->x >= r->min.x && q->x <= r->max.x && q->y >= r->min.y && q->y <= r->max.y;
  // This is the distance to the nearest border, negative outside. In a topic 200 by 60, a pointer
  // at its centre is 30 deep and frees the end; one 5 below the top edge keeps it attached there.
  // A topic no more than 20 high never reaches a depth above 10, so its ends stay on the border.
  const float depth = std::min({q->x - r->min.x, r->max.x - q->x, q->y - r->min.y, r->max.y - q->y});
  if (inside && depth > handles::kFreeDepth) {
    // The map is left alone while the end is free: it keeps the last anchor, and of_selection
    // draws the end at this point until the pointer nears the border or the handle is released.
    end.free_point = *q;
    return;
  }
  // Must be cleared once the end is back on the border, or of_selection would go on drawing it at
  // the old free point instead of the anchor stored below.
  end.free_point.reset();
  const Anchor anchor = handles::snapped_anchor(*r, *q);
  const ConnectionId id = end.connection;
  const bool from_end = end.from_end;
  f.untracked([&](MindMap& m) {
    for (Connection& k : m.connections)
      if (k.id == id) (from_end ? k.from_anchor : k.to_anchor) = anchor;
  });
}

// Settles a free end first and records second, so that the anchor chosen at release belongs to the
// same undo step as the rest of the drag.
void Editor::end_handle_drag(Frame& f) {
  interaction.bend_drag.reset();
  if (interaction.end_drag) {
    const handles::EndDrag end = *std::exchange(interaction.end_drag, std::nullopt);
    const Connection* c = find_connection(f.map, end.connection);
    const std::optional<Rect> r =
        c ? screen_rect(f.layout, view.transform(), end.from_end ? c->from : c->to) : std::nullopt;
    // A handle released deep inside the topic attaches to the border point nearest to where it was
    // let go. If the connection or the topic's box has gone, no anchor is written.
    if (end.free_point && r) {
      const Anchor anchor = handles::snapped_anchor(*r, *end.free_point);
      f.untracked([&](MindMap& m) {
        for (Connection& k : m.connections)
          if (k.id == end.connection) (end.from_end ? k.from_anchor : k.to_anchor) = anchor;
      });
    }
  }
  // Both values are taken out, so the next drag starts clean. After give_up_handle_drag the
  // snapshot is already empty, and the release then records nothing.
  const bool patched = std::exchange(interaction.handle_start_patched, false);
  if (std::optional<MindMap> before = std::exchange(interaction.handle_start, std::nullopt))
    f.record_since(*before, patched);
}

void Editor::give_up_handle_drag(Frame& f) {
  // The id has to be read before the two drags are reset, as it is the only link from the snapshot
  // to the connection to restore.
  std::optional<ConnectionId> id = interaction.bend_drag;
  if (interaction.end_drag) id = interaction.end_drag->connection;
  interaction.bend_drag.reset();
  interaction.end_drag.reset();
  interaction.handle_given_up = true;
  // The snapshot is moved into a local that lives to the end of the method, because `was` points
  // into it.
  const std::optional<MindMap> before = std::exchange(interaction.handle_start, std::nullopt);
  interaction.handle_start_patched = false;
  const Connection* was = before && id ? find_connection(*before, *id) : nullptr;
  if (!was) return;
  // Only the connection goes back: a remote edit that came in during the drag stays.
  const Connection kept = *was;
  // The connection is put back whole, so its anchors, curvature and other fields return to their
  // values at the press, even those changed from elsewhere meanwhile. If it was deleted during the
  // drag, the loop finds no match and does not bring it back.
  f.untracked([&](MindMap& m) {
    for (Connection& c : m.connections)
      if (c.id == kept.id) c = kept;
  });
}

// [SECTION] Painting, names and the cursor

namespace {

// Marks along a closed outline: dashes `on` long with gaps `off`, stroked `width` wide.
void dashed(render::Shapes& shapes, std::span<const ImVec2> outline, float on, float off, ImU32 color, float width) {
  // The phase counts how much of the current dash or gap is used up and carries over the corners.
  // With dashes of 4 and gaps of 3, an edge of 10 takes a dash, a gap and 3 points of the next
  // dash; the following edge supplies the last point. The two lengths must not both be zero, or
  // the inner loop would not advance.
  float phase = 0;  // distance into the current dash (+) or gap (−) pattern
  bool drawing = true;
  std::vector<ImVec2> run;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    ImVec2 a = outline[i];
    // The index wraps round, so the last point is joined to the first and the outline must not
    // repeat its first point to be closed.
    const ImVec2 b = outline[(i + 1) % outline.size()];
    float left = distance(a, b);
    while (left > 0) {
      const float span = (drawing ? on : off) - phase;
      const float step = std::min(span, left);
      const float t = step / std::max(left, 0.0001f);
      const ImVec2 next{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
      if (drawing) {
        if (run.empty()) run.push_back(a);
        run.push_back(next);
      }
      phase += step;
      left -= step;
      a = next;
      // The small tolerance ends a mark that rounding has left just short of its length, instead
      // of adding a tiny extra step.
      if (phase >= (drawing ? on : off) - 0.0001f) {
        if (drawing && run.size() >= 2) shapes.path(run, false, color, width);
        run.clear();
        drawing = !drawing;
        phase = 0;
      }
    }
  }
  // The outline can end in the middle of a dash, which has not been stroked yet.
  if (drawing && run.size() >= 2) shapes.path(run, false, color, width);
}

// Dots `spacing` apart along the path.
void dotted(render::Shapes& shapes, std::span<const ImVec2> path, float spacing, float radius, ImU32 color) {
  // Carries the remaining distance into the next segment, so the spacing holds across joints. With
  // a spacing of 4, a segment of 10 gets dots at 0, 4 and 8, and the next segment starts with one
  // at 2. The spacing must be positive for the loop to end.
  float until_next = 0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const ImVec2 a = path[i - 1];
    const ImVec2 b = path[i];
    const float length = distance(a, b);
    float at = until_next;
    while (at <= length) {
      const float t = length > 0 ? at / length : 0;
      shapes.circle_filled({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}, radius, color);
      at += spacing;
    }
    until_next = at - length;
  }
}

// A hover-only accessibility node on the canvas.
void describe(toolkit::Context& ctx, ImGuiID id, const Rect& rect, std::string name) {
  a11y::name(ctx, toolkit::widget::sense(ctx, id, rect, toolkit::widget::Sense::Hover), a11y::Role::Button,
             std::move(name));
}

}  // namespace

void Editor::canvas_controls(Frame& f) {
  // Shapes are gathered here and handed to the window's draw list by the flush further down. The
  // order of the calls is the painting order, so later shapes cover earlier ones.
  render::Shapes shapes(f.ui, f.canvas);
  const Palette& pal = f.palette;
  // Control ids are hashed from fixed words under the canvas's own id, so a control keeps its id
  // from frame to frame.
  const ImGuiID seed = ImHashStr("controls", 0, f.response.id);

  // Ports.
  const std::vector<handles::Port> ports = handles::ports(*this, f.map, f.layout);
  for (const handles::Port& port : ports) {
    describe(f.ctx, ImHashStr(port_name(port.edge), 0, seed), around(port.centre, 10), port_name(port.edge));
    // Once a port is in use the circles are no longer painted, but the accessibility nodes
    // described above this check remain.
    if (interaction.port_drag.state != handles::PortState::None) continue;
    const float r = f.hovered_port == port.edge ? 11.5f : 10;
    const ImVec2 c = port.centre;
    shapes.circle_filled({c.x, c.y + 1}, r + 1, IM_COL32(0, 0, 0, 30));
    shapes.circle_filled(c, r, pal.accent);
    shapes.circle_stroke(c, r, pal.panel, 1.5f);
    const ImVec2 h[2] = {{c.x - 4.5f, c.y}, {c.x + 4.5f, c.y}};
    const ImVec2 v[2] = {{c.x, c.y - 4.5f}, {c.x, c.y + 4.5f}};
    shapes.path(h, false, IM_COL32_WHITE, 2);
    shapes.path(v, false, IM_COL32_WHITE, 2);
  }

  // Add buttons with their hint; a click adds a topic after the painting below.
  const std::vector<adders::Button> buttons = adders::buttons(*this, f.map, f.layout);

  // The connection being drawn from a port.
  const bool drawing = interaction.port_drag.state != handles::PortState::None && interaction.connect_from &&
                       f.pointer && f.map.node(*interaction.connect_from);
  std::optional<Rect> source_rect;
  if (drawing) source_rect = screen_rect(f.layout, view.transform(), *interaction.connect_from);

  // The selected connection's handles.
  const std::optional<handles::Handles> h = interaction.drag ? std::nullopt : handles::of_selection(*this, f);

  // Comes before the new connection and the selected connection's handles, so that those are
  // painted over the add buttons.
  adders::controls(*this, f, shapes, buttons);

  if (drawing && source_rect) {
    std::optional<Rect> target;
    if (f.hovered && f.hovered != interaction.connect_from) target = screen_rect(f.layout, view.transform(), *f.hovered);
    // Empty canvas, the source itself or a topic without a box gives no target, and a ghost of a
    // new topic stands in for it as the far end of the curve.
    if (!target) {
      toolkit::text::TextFormat format;
      format.size = 13;
      const render::GalleyPtr text = f.ui.text->layout("\xEE\x8F\x94  New Topic", format);  // U+E3D4
      const ImVec2 size{text->size().x + 24, text->size().y + 16};
      const ImVec2 p = *f.pointer;
      const Rect ghost{{p.x - size.x / 2, p.y - size.y / 2}, {p.x + size.x / 2, p.y + size.y / 2}};
      shapes.rect_filled(ghost, 8, palette::at(pal.panel, 0.85f));
      const render::Outline outline = render::outline(TopicShape::Rounded, ghost);
      dashed(shapes, outline.span(), 4, 3, pal.accent, 1.5f);
      shapes.text({p.x - text->size().x / 2, p.y - text->size().y / 2}, text, pal.accent, pal.accent);
      target = ghost;
    }
    const render::ConnectionPath path =
        render::curve_between(*source_rect, *target, render::CurveEnd::anchored({interaction.port_drag.edge, 0.5f}),
                              render::CurveEnd::center(), 0);
    dotted(shapes, path, 4, 1.2f, pal.accent);
    // The direction of the head is taken from the third-last point to the tip, so the path must
    // have at least three points.
    render::arrow_head(shapes, ArrowHead::Arrow, pal.accent, pal.panel, path.back(), path[path.size() - 3], 9);
    shapes.circle_filled(path.front(), 3.5f, pal.panel);
    shapes.circle_stroke(path.front(), 3.5f, pal.accent, 1.5f);
  }

  if (h) {
    const std::optional<handles::Hit>& hov = f.hovered_handle;
    if (h->bend_shown) {
      // Measured directly rather than read from the hovered handle, so the circle also grows where
      // an end or anchor handle overlaps it and takes the hit.
      const bool big = interaction.bend_drag || (f.pointer && distance(*f.pointer, h->bend) <= handles::kBendReach);
      const float r = big ? 7.5f : 6;
      shapes.circle_filled({h->bend.x, h->bend.y + 1}, r + 1, IM_COL32(0, 0, 0, 30));
      shapes.circle_filled(h->bend, r, pal.panel);
      shapes.circle_stroke(h->bend, r, pal.accent, 2);
      describe(f.ctx, ImHashStr("bend", 0, seed), around(h->bend, 8), "Bend connection");
    }
    if (h->ends_shown) {
      const std::optional<handles::EndDrag>& end = interaction.end_drag;
      const Connection* c = find_connection(f.map, h->connection);
      // Tells whether an end is attached to exactly this handle. Comparing with 0.5f is exact on
      // purpose: snapped_anchor and finish_port store that very value. While an end is held free
      // the map still has its old anchor, so that one must not be marked.
      auto current = [&](const handles::AnchorHandle& a) {
        if (!c) return false;
        if (end && end->free_point && end->from_end == a.from_end) return false;
        const std::optional<Anchor>& anchor = a.from_end ? c->from_anchor : c->to_anchor;
        return anchor && anchor->edge == a.edge && anchor->at == 0.5f;
      };
      for (const handles::AnchorHandle& a : h->anchors)
        if (!current(a)) shapes.circle_filled(a.point, 3.5f, pal.accent);
      for (const bool from : {true, false}) {
        const ImVec2 p = from ? h->path.front() : h->path.back();
        // During an end drag only the dragged end is enlarged, whatever the pointer is over;
        // hovering counts only when no end is being dragged.
        const bool big = end ? end->from_end == from : (hov && hov->kind == handles::Hit::End && hov->from_end == from);
        const float r = big ? 6.5f : 5;
        shapes.circle_filled(p, r, pal.panel);
        shapes.circle_stroke(p, r, pal.accent, 2);
        describe(f.ctx, ImHashStr(from ? "end-from" : "end-to", 0, seed), around(p, 6),
                 std::string("Connection ") + (from ? "start" : "end"));
      }
      for (const handles::AnchorHandle& a : h->anchors) {
        // Painted after the end circles, so the ring and dot of the attached edge show on top of
        // the end handle lying at the same point.
        if (current(a)) {
          shapes.circle_filled(a.point, 11, palette::at(pal.accent, 0.18f));
          shapes.circle_stroke(a.point, 11, pal.accent, 1.5f);
          shapes.circle_filled(a.point, 3.5f, pal.accent);
        }
        // The name is also hashed into the id. It holds both the end and the edge, which keeps the
        // eight anchor handles distinct.
        const std::string name =
            std::string("Attach ") + (a.from_end ? "start" : "end") + " to " + edge_word(a.edge) + " edge";
        describe(f.ctx, ImHashStr(name.c_str(), 0, seed), around(a.point, 6), name);
      }
    }
  }
  shapes.flush(*ImGui::GetWindowDrawList());

  // The cursor, first match wins.
  using toolkit::cursor::Shape;
  std::optional<Shape> cursor;
  // Running drags come first because the pointer may have left the handle it is moving. A hovered
  // port gives the pointing hand only until a port is in use; from then on the crosshair of the
  // mode applies.
  if (interaction.bend_drag || interaction.end_drag)
    cursor = Shape::GrabbingHand;
  else if (f.hovered_handle)
    cursor = Shape::OpenHand;
  else if (f.hovered_port && interaction.port_drag.state == handles::PortState::None)
    cursor = Shape::PointingHand;
  else if (interaction.connect_from)
    cursor = Shape::Crosshair;
  else if (interaction.drag)
    cursor = Shape::GrabbingHand;
  else if (f.add_hit || f.badge || f.knob_topic || f.hovered_connection)
    cursor = Shape::PointingHand;
  else if (f.response.dragged)
    cursor = Shape::GrabbingHand;
  // Without a pointer the cursor is left alone, except during a drag on the canvas, which keeps
  // its shape.
  if (cursor && (f.pointer || f.response.dragged)) f.ctx.set_cursor(*cursor);
}

}  // namespace vornalith::editor
