// Dragging topics: the drag road of the canvas (which drag a press starts, what each
// frame of it does, how it ends), the drop rules, the drop as one undo step, and the
// drop preview.
// Threading: UI thread only.
//
// Index
//   [SECTION] Drop rules
//   [SECTION] The drop
//   [SECTION] The drag road
//   [SECTION] Preview
#include "app/editor/drag.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "app/editor/editor.hpp"
#include "app/render/render.hpp"

namespace vornalith::editor {

namespace {

// Boxes take a drop this far around them.
constexpr float kDropMargin = 6;
// Upper and lower parts of a box that mean "before" and "after".
constexpr float kBeforeShare = 0.3f;
constexpr float kAfterShare = 0.7f;

bool listed(std::span<const NodeId> ids, NodeId id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// True when `id` or one of its ancestors is listed. The climb ends after as many steps
// as the map has topics, so a damaged map with a parent cycle cannot hold it.
bool in_subtree_of(const MindMap& map, std::span<const NodeId> tops, NodeId id) {
  std::optional<NodeId> at = id;
  for (std::size_t steps = 0; at && steps <= map.nodes.size(); ++steps) {
    if (listed(tops, *at)) return true;
    at = map.parent(*at);
  }
  return false;
}

}  // namespace

// [SECTION] Drop rules

namespace drag {

std::optional<DropTarget> resolve(const MindMap& map, const render::MapLayout& layout, std::span<const NodeId> dragged,
                                  ImVec2 q) {
  if (dragged.empty()) return std::nullopt;
  const LayoutBox* root_box = layout.box(layout.root);
  const float c = root_box ? root_box->x + root_box->w / 2 : 0;
  const Side pointer_side = q.x >= c ? Side::Right : Side::Left;

  // The topics whose grown box holds q, found in one pass over the boxes; only when
  // several overlap does the walk order decide which lies on top (the last in dfs order,
  // as later topics are painted over earlier ones). Most drops meet one box, so the walk
  // of a large map is rarely needed.
  std::vector<std::pair<NodeId, const LayoutBox*>> hits;
  for (const auto& [id, box] : layout.boxes) {
    if (q.x < box.x - kDropMargin || q.x > box.x + box.w + kDropMargin || q.y < box.y - kDropMargin ||
        q.y > box.y + box.h + kDropMargin)
      continue;
    if (!map.node(id) || in_subtree_of(map, dragged, id)) continue;
    hits.emplace_back(id, &box);
  }
  if (hits.size() > 1) {
    const std::vector<NodeId> order = map.dfs();
    std::size_t best = 0;
    std::ptrdiff_t best_at = -1;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      const auto at = std::find(order.rbegin(), order.rend(), hits[i].first);
      const std::ptrdiff_t from_start = at == order.rend() ? -1 : order.rend() - at - 1;
      if (from_start > best_at) {
        best_at = from_start;
        best = i;
      }
    }
    hits = {hits[best]};
  }
  if (!hits.empty()) {
    const auto [h, box] = hits.front();
    if (h == layout.root) return DropTarget{DropTarget::Child{h, pointer_side}};
    const std::optional<NodeId> p = map.parent(h);
    if (!p) return DropTarget{DropTarget::Child{h, std::nullopt}};
    const Side s = box->right ? Side::Right : Side::Left;
    // Measured in the unmoved box: the margin above counts as before, below as after.
    const float r = (q.y - box->y) / std::max(box->h, 1.0f);
    if (r < kBeforeShare) return DropTarget{DropTarget::Before{h, *p, s}};
    if (r <= kAfterShare) return DropTarget{DropTarget::Child{h, std::nullopt}};
    const std::span<const NodeId> siblings = map.children(*p);
    auto next = std::find(siblings.begin(), siblings.end(), h);
    if (next != siblings.end()) ++next;
    for (; next != siblings.end(); ++next)
      if (!listed(dragged, *next)) return DropTarget{DropTarget::Before{*next, *p, s}};
    return DropTarget{DropTarget::Child{*p, s}};
  }

  // Empty canvas. A topic with a parent is not floating, whatever position it kept.
  if (dragged.size() == 1) {
    const Node* node = map.node(dragged.front());
    if (node && node->float_pos && !node->parent) return DropTarget{DropTarget::Float{q}};
  }
  bool all_root_children = true;
  bool any_across = false;
  for (NodeId id : dragged) {
    if (map.parent(id) != layout.root) {
      all_root_children = false;
      break;
    }
    if (const LayoutBox* box = layout.box(id); box && box->right != (pointer_side == Side::Right)) any_across = true;
  }
  if (all_root_children && any_across) return DropTarget{DropTarget::Side{pointer_side}};
  return std::nullopt;
}

// [SECTION] The drop

void drop(MindMap& map, const DropTarget& target, std::span<const NodeId> dragged) {
  if (const auto* to = std::get_if<DropTarget::Float>(&target.where)) {
    for (NodeId id : dragged) {
      const Node* node = map.node(id);
      if (node && node->float_pos) map.node_mut(id)->float_pos = FloatPos{to->point.x, to->point.y};
    }
    return;
  }
  if (const auto* to = std::get_if<DropTarget::Side>(&target.where)) {
    for (NodeId id : dragged) {
      const Node* node = map.node(id);
      if (node && node->parent == map.root && node->side != to->side) map.node_mut(id)->side = to->side;
    }
    return;
  }

  NodeId parent;
  std::optional<NodeId> before;
  std::optional<Side> side;
  if (const auto* to = std::get_if<DropTarget::Child>(&target.where)) {
    parent = to->parent;
    side = to->side;
  } else {
    const auto& b = std::get<DropTarget::Before>(target.where);
    parent = b.parent;
    before = b.sibling;
    side = b.side;
  }

  const std::vector<NodeId> tops = map.top_level(dragged);
  // A target that vanished between frames (a remote change) takes nothing.
  if (tops.empty() || !map.node(parent)) return;
  if (in_subtree_of(map, tops, parent)) return;
  for (NodeId id : tops)
    if (!map.node(id)) return;
  const bool valid_before = before && !listed(tops, *before) && map.parent(*before) == parent;

  for (NodeId id : tops) {
    // A floating top is in no list: it only gains the parent below.
    if (const std::optional<NodeId> from = map.parent(id))
      if (Node* old = map.node_mut(*from)) std::erase(old->children, id);
  }
  Node* p = map.node_mut(parent);
  p->collapsed = false;
  std::size_t index = p->children.size();
  if (valid_before) {
    const auto at = std::find(p->children.begin(), p->children.end(), *before);
    if (at != p->children.end()) index = static_cast<std::size_t>(at - p->children.begin());
  }
  p->children.insert(p->children.begin() + static_cast<std::ptrdiff_t>(index), tops.begin(), tops.end());
  const bool under_root = parent == map.root;
  for (NodeId id : tops) {
    Node* n = map.node_mut(id);
    n->parent = parent;
    n->side = under_root ? side : std::nullopt;
    // A topic with a parent is laid out in its tree; a kept position would call it
    // floating to the next drag.
    n->float_pos.reset();
  }
}

}  // namespace drag

// [SECTION] The drag road

void Editor::handle_drag(Frame& f) {
  const toolkit::widget::Response& r = f.response;
  const toolkit::input::Pointer& p = f.ctx.input().pointer;
  if (r.drag_started) start_drag(f, p.press_origin.value_or(r.pointer.value_or(ImVec2{0, 0})));

  if (r.dragged) {
    if (interaction.drag) {
      // The target is worked out again where the preview is painted.
      if (p.pos) interaction.drag->pointer = *p.pos;
    } else if (interaction.port_drag.state == handles::PortState::Dragging) {
      // The connection being drawn follows the pointer; nothing moves.
    } else if (interaction.end_drag || interaction.bend_drag) {
      drag_handle(f);
    } else if (interaction.handle_given_up) {
      // The rest of a handle drag given up by Ctrl+Z moves nothing.
    } else {
      view.pan.x += p.delta.x;
      view.pan.y += p.delta.y;
    }
  }

  if (!r.drag_stopped) return;
  interaction.handle_given_up = false;
  if (interaction.drag) {
    const drag::TopicDrag d = *std::exchange(interaction.drag, std::nullopt);
    const ImVec2 at = p.pos.value_or(d.pointer);
    const render::View v = view.transform();
    if (std::optional<DropTarget> target = drag::resolve(f.map, f.layout, d.dragged, view::to_map(v, at))) {
      if (std::holds_alternative<DropTarget::Float>(target->where)) {
        // The topic lands where its ghost was drawn: its centre goes where the ghost's was.
        ImVec2 centre = view::to_map(v, {at.x - d.grab.x, at.y - d.grab.y});
        const LayoutBox* box = d.dragged.empty() ? nullptr : f.layout.box(d.dragged.front());
        if (box)
          centre = {centre.x + box->w / 2, centre.y + box->h / 2};
        else
          centre = std::get<DropTarget::Float>(target->where).point;
        target->where = DropTarget::Float{centre};
      }
      f.edit([&](MindMap& m) { drag::drop(m, *target, d.dragged); });
    }
  }
  if (interaction.end_drag || interaction.bend_drag || interaction.handle_start) end_handle_drag(f);
  if (interaction.port_drag.state == handles::PortState::Dragging) {
    if (p.pos) {
      finish_port(f.ctx, f, view::topic_at(f.map, f.layout, view::to_map(view.transform(), *p.pos)), *p.pos);
    } else {
      // Released where the pointer is unknown (outside the window): the port drag is
      // given up, and click-to-connect mode stays.
      interaction.port_drag = {};
    }
  }
}

void Editor::start_drag(Frame& f, ImVec2 press) {
  for (const handles::Port& port : handles::ports(*this, f.map, f.layout)) {
    if (std::hypot(port.centre.x - press.x, port.centre.y - press.y) <= handles::kPortReach) {
      interaction.port_drag = {handles::PortState::Dragging, port.edge};
      return;
    }
  }

  if (const std::optional<handles::Handles> h = handles::of_selection(*this, f)) {
    if (const std::optional<handles::Hit> hit = handles::hit(*h, press)) {
      interaction.handle_start = f.map;
      interaction.handle_start_patched = false;
      if (hit->kind == handles::Hit::Bend)
        interaction.bend_drag = h->connection;
      else
        interaction.end_drag = handles::EndDrag{h->connection, hit->from_end, std::nullopt};
      return;
    }
  }

  if (interaction.editing || interaction.connect_from || !f.ctx.input().pointer.pos) return;
  const render::View v = view.transform();
  const std::optional<NodeId> t = canvas_.topic_at(f.map, view::to_map(v, press));
  if (!t || *t == f.layout.root || *t == view.focus) return;

  std::vector<NodeId> dragged;
  const std::vector<NodeId> selected = selection.topics();
  if (selected.size() >= 2 && listed(selected, *t)) {
    dragged = f.map.top_level(selected);
    std::erase(dragged, f.layout.root);
  } else {
    selection.primary = *t;
    selection.extra.clear();
    dragged = {*t};
  }
  ImVec2 grab{0, 0};
  if (const LayoutBox* box = f.layout.box(*t)) {
    const ImVec2 corner = v.to_screen(ImVec2{box->x, box->y});
    grab = {press.x - corner.x, press.y - corner.y};
  }
  interaction.drag = drag::TopicDrag{std::move(dragged), *f.ctx.input().pointer.pos, grab};
  selection.connection.reset();
}

// [SECTION] Preview

namespace drag {

namespace {

using render::Shapes;

constexpr float kSlotWidth = 64;
constexpr float kSlotHeight = 20;
constexpr float kRootSlotGap = 90;
constexpr float kSlotGap = 48;
constexpr float kSlotBelow = 16;
constexpr ImU32 kGhostBlue = IM_COL32(0x3B, 0xA7, 0xF5, 255);

// The curve from `a` to `b` that leaves and arrives horizontally.
void ghost_branch(Shapes& shapes, ImVec2 a, ImVec2 b, ImU32 color, float width) {
  const float dx = (b.x - a.x) * 0.55f;
  const ImVec2 c1{a.x + dx, a.y};
  const ImVec2 c2{b.x - dx, b.y};
  constexpr int kSteps = 24;
  ImVec2 points[kSteps + 1];
  for (int i = 0; i <= kSteps; ++i) {
    const float t = static_cast<float>(i) / kSteps;
    const float u = 1 - t;
    const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    points[i] = {w0 * a.x + w1 * c1.x + w2 * c2.x + w3 * b.x, w0 * a.y + w1 * c1.y + w2 * c2.y + w3 * b.y};
  }
  shapes.path(points, false, color, width);
}

void paint_slot(Editor& editor, Frame& f, Shapes& shapes, const DropTarget& target, std::span<const NodeId> dragged) {
  NodeId parent;
  std::optional<Side> side;
  std::optional<NodeId> before;
  if (const auto* child = std::get_if<DropTarget::Child>(&target.where)) {
    parent = child->parent;
    side = child->side;
  } else if (const auto* ahead = std::get_if<DropTarget::Before>(&target.where)) {
    parent = ahead->parent;
    side = ahead->side;
    before = ahead->sibling;
  } else if (const auto* across = std::get_if<DropTarget::Side>(&target.where)) {
    parent = f.layout.root;
    side = across->side;
  } else {
    return;  // a floating topic shows only its ghost
  }
  const LayoutBox* pb = f.layout.box(parent);
  const Node* pn = f.map.node(parent);
  if (!pb || !pn) return;
  const bool root = parent == f.layout.root;
  const bool right = root ? side.value_or(Side::Right) == Side::Right : pb->right;

  std::vector<const LayoutBox*> column;
  if (!pn->collapsed) {
    for (NodeId c : pn->children) {
      const LayoutBox* b = f.layout.box(c);
      if (b && b->right == right && !in_subtree_of(f.map, dragged, c)) column.push_back(b);
    }
  }
  const float gap = root ? kRootSlotGap : kSlotGap;
  float x = 0;
  if (column.empty())
    x = right ? pb->x + pb->w + gap : pb->x - gap - kSlotWidth;
  else
    x = right ? column.front()->x : column.front()->x + column.front()->w - kSlotWidth;
  float y = 0;
  if (!before) {
    if (column.empty()) {
      y = pb->y + pb->h / 2;
    } else {
      float bottom = -INFINITY;
      for (const LayoutBox* b : column) bottom = std::max(bottom, b->y + b->h);
      y = bottom + kSlotBelow;
    }
  } else {
    const LayoutBox* bb = f.layout.box(*before);
    if (!bb) return;
    std::optional<float> above;
    for (const LayoutBox* b : column)
      if (b->y + b->h <= bb->y + 1) above = std::max(above.value_or(-INFINITY), b->y + b->h);
    y = above ? (bb->y + *above) / 2 : bb->y - kSlotBelow;
  }

  const render::View v = editor.view.transform();
  const Rect slot{v.to_screen(ImVec2{x, y - kSlotHeight / 2}), v.to_screen(ImVec2{x + kSlotWidth, y + kSlotHeight / 2})};
  const float radius = std::clamp(slot.height() / 2, 2.0f, 60.0f);
  shapes.rect_filled(slot, radius, palette::at(f.palette.dim, 0.22f));

  const Rect pr = v.to_screen(*pb);
  ImVec2 from;
  if (root) {
    from = {right ? pr.max.x - 4 : pr.min.x + 4, (pr.min.y + pr.max.y) / 2};
  } else {
    const render::Content content = render::content(f.ui, f.map, *pn, f.layout.root, f.palette, v.zoom);
    const float fy = content.shape == TopicShape::Underline ? pr.max.y : (pr.min.y + pr.max.y) / 2;
    from = {right ? pr.max.x : pr.min.x, fy};
  }
  const ImVec2 to{right ? slot.min.x : slot.max.x, (slot.min.y + slot.max.y) / 2};
  ghost_branch(shapes, from, to, palette::at(f.palette.dim, 0.45f), std::max(2 * v.zoom, 1.0f));
}

}  // namespace

void paint_preview(Editor& editor, Frame& f, render::Shapes& shapes) {
  if (!editor.interaction.drag) return;
  const TopicDrag& d = *editor.interaction.drag;
  if (d.dragged.empty()) return;
  const render::View v = editor.view.transform();
  if (const std::optional<DropTarget> target = resolve(f.map, f.layout, d.dragged, view::to_map(v, d.pointer)))
    paint_slot(editor, f, shapes, *target, d.dragged);

  const Node* node = f.map.node(d.dragged.front());
  if (!node) return;
  const Palette& pal = f.palette;
  const render::Content content = render::content(f.ui, f.map, *node, f.layout.root, pal, v.zoom);
  const ImVec2 corner{d.pointer.x - d.grab.x, d.pointer.y - d.grab.y};
  const Rect ghost{corner, {corner.x + content.size.x, corner.y + content.size.y}};
  shapes.rect_filled(ghost, std::clamp(10 * v.zoom, 3.0f, 40.0f), palette::at(pal.panel, 0.45f));
  shapes.rect_stroke(ghost, std::clamp(10 * v.zoom, 3.0f, 40.0f),
                     palette::at(palette::mix(pal.accent, kGhostBlue, 0.4f), 0.85f), std::max(2.6f * v.zoom, 1.5f),
                     render::StrokeAlign::Center);
  if (content.image) {
    const Rect image{{corner.x + content.image_rect.min.x, corner.y + content.image_rect.min.y},
                     {corner.x + content.image_rect.max.x, corner.y + content.image_rect.max.y}};
    shapes.image(*content.image, image, std::clamp(6 * v.zoom, 0.0f, 30.0f), IM_COL32(140, 140, 140, 140));
  }
  const ImU32 text = node->style.text_color ? palette::rgb(*node->style.text_color) : pal.text;
  if (content.text)
    shapes.text({corner.x + content.text_pos.x, corner.y + content.text_pos.y}, content.text,
                palette::at(text, 0.85f), palette::at(text, 0.85f));
  const ImU32 dim = palette::at(pal.dim, 0.85f);
  for (const render::PlacedBadge& b : content.badges)
    if (b.text) shapes.text({corner.x + b.rect.min.x, corner.y + b.rect.min.y}, b.text, dim, dim);

  if (d.dragged.size() >= 2) {
    const ImVec2 c{ghost.max.x - 2, ghost.min.y + 2};
    shapes.circle_filled(c, 12, pal.accent);
    shapes.circle_stroke(c, 12, pal.panel, 2);
    toolkit::text::TextFormat format;
    format.size = 12.5f;
    const render::GalleyPtr count = f.ui.text->layout(std::to_string(d.dragged.size()), format);
    shapes.text({c.x - count->size().x / 2, c.y - count->size().y / 2}, count, IM_COL32_WHITE, IM_COL32_WHITE);
  }
}

}  // namespace drag
}  // namespace vornalith::editor
