// Accessibility nodes of what the canvas only paints: topics, topic images, file badges,
// fold knobs and connections, so that assistive technology can list and announce the
// map. Made in every frame in which something reads the tree (the recorder is listening),
// after keep-in-view and before painting, from the frame's layout; nothing is kept
// between frames but the recorder's own nodes.
//
//   node         made for                                   rectangle on screen      role
//   topic        a laid-out topic in the map                its box ∩ canvas; none   button
//                                                           when that is empty
//   file badge   each file badge of a laid-out topic        the badge ∩ canvas       button
//   image        a laid-out topic with a shown image        the image ∩ canvas       image
//   knob         a laid-out topic with children, not the    ±6 around the knob       button
//                laid-out root
//   connection   a connection whose two ends are laid out   ±6 around its middle     button
//                                                           sample
//
// Only topic nodes are dropped when scrolled out: a badge or image out of view keeps its
// node with an empty rectangle, and knobs and connections are never clipped, so the
// map's content stays listable whatever part of it is on screen.
//
// Ids: each node's id is derived from the canvas's id and what it stands for
// (("topic", id), (topic id, attachment index), ("image", id), ("knob", id),
// ("connection", id)), so a node keeps its id from frame to frame while its item exists.
//
// Names hold at most the first 1 KiB of a topic's text (with "…" for the rest).
//
// Cost, per frame: one pass over the map's topics for the numbered ones, one over the
// laid-out topics, one over the connections; each node is one formatted name, one
// hover-only widget and one recorder entry. It grows with the laid-out map, not with
// what is on screen, since knobs, badges, images and connections are described however
// far they are scrolled; topics with attachments or an image are measured once more at
// the view's zoom (text layouts come from the text system's cache), and a connection's
// path is sampled once.
// Threading: UI thread only.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/a11y.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/shown_text.hpp"
#include "app/render/render.hpp"
#include "app/toolkit/widget.hpp"
#include "core/layout.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor {

namespace {

using a11y::Role;

// Half the side of the square node around a knob or a connection's middle, in screen
// points whatever the zoom.
constexpr float kPointHalf = 6;

ImGuiID id_of(ImGuiID seed, std::uint64_t value) { return ImHashData(&value, sizeof value, seed); }

ImGuiID pair_id(ImGuiID seed, std::uint64_t a, std::uint64_t b) {
  const std::uint64_t pair[2] = {a, b};
  return ImHashData(pair, sizeof pair, seed);
}

Rect around(ImVec2 p, float half) { return {{p.x - half, p.y - half}, {p.x + half, p.y + half}}; }

Rect shifted(const Rect& r, ImVec2 by) { return {{r.min.x + by.x, r.min.y + by.y}, {r.max.x + by.x, r.max.y + by.y}}; }

// A node that only describes painted content: it senses hovering alone, so it takes no
// clicks and never the keyboard focus.
void describe(toolkit::Context& ctx, ImGuiID id, const Rect& rect, Role role, std::string name) {
  a11y::name(ctx, toolkit::widget::sense(ctx, id, rect, toolkit::widget::Sense::Hover), role, std::move(name));
}

// The most of a topic's text a name holds: a name is read out, and a text of megabytes
// (a large paste) would be copied whole for every node that names it, in every frame.
constexpr std::size_t kNamedTextBytes = 1024;

std::string named(std::string_view text) { return shown_prefix(text, kNamedTextBytes); }

// "Topic: " and the topic's text as shown (number prefix, emoji, text; see
// render::display_text, bounded by `named`) trimmed of white space. `scratch` is reused
// between calls.
std::string topic_name(const Node& node, std::size_t number, std::string& scratch) {
  scratch.clear();
  if (number != 0) {
    scratch += std::to_string(number);
    scratch += ". ";
  }
  if (node.style.icon) {
    scratch += *node.style.icon;
    scratch += ' ';
  }
  // A blank text shows as one space, which trimming removes as it removes the text.
  scratch += named(node.text);
  const std::string_view shown = unicode::trim(scratch);
  std::string name;
  name.reserve(7 + shown.size());
  name += "Topic: ";
  name += shown;
  return name;
}

// The 1-based place of every topic under a numbered parent; topics without an entry are
// not numbered. One pass over the children of the numbered topics, so a long numbered
// list costs no search per child.
layout::IdTable<std::uint32_t> numbers(const MindMap& map) {
  layout::IdTable<std::uint32_t> out;
  for (const auto& [id, node] : map.nodes) {
    if (!node.numbered) continue;
    for (std::size_t i = 0; i < node.children.size(); ++i)
      out.try_emplace(node.children[i], static_cast<std::uint32_t>(i + 1));
  }
  return out;
}

// Calls `visit(node, box)` for every topic of the map with a box. Walks whichever of the
// two tables is smaller: the map's (a box lookup is one slot) when most topics are laid
// out, the layout's (a topic lookup searches the map's table) when few are (focus mode,
// folded branches).
template <class Visit>
void laid_out_topics(const MindMap& map, const render::MapLayout& layout, Visit&& visit) {
  if (layout.boxes.size() * 4 >= map.nodes.size()) {
    for (const auto& [id, node] : map.nodes)
      if (const LayoutBox* box = layout.box(id)) visit(node, *box);
  } else {
    for (const auto& [id, box] : layout.boxes)
      if (const Node* node = map.node(id)) visit(*node, box);
  }
}

}  // namespace

void Editor::describe_canvas(Frame& f) {
  // A node per laid-out topic, knob and connection is real work on a large map: made only
  // while something reads the tree.
  if (!f.ctx.a11y().listening()) return;
  const MindMap& map = f.map;
  const render::MapLayout& layout = f.layout;
  const render::View v = view.transform();
  const ImGuiID canvas = f.response.id;
  const ImGuiID topic_seed = ImHashStr("topic", 0, canvas);
  const ImGuiID image_seed = ImHashStr("image", 0, canvas);
  const ImGuiID knob_seed = ImHashStr("knob", 0, canvas);
  const ImGuiID connection_seed = ImHashStr("connection", 0, canvas);
  const layout::IdTable<std::uint32_t> numbered = numbers(map);
  std::string scratch;

  laid_out_topics(map, layout, [&](const Node& node, const LayoutBox& box) {
    const NodeId id = node.id;
    if (const Rect rect = v.to_screen(box).intersect(f.canvas); !rect.empty()) {
      const auto number = numbered.find(id);
      describe(f.ctx, id_of(topic_seed, id.value), rect, Role::Button,
               topic_name(node, number == numbered.end() ? 0 : number->second, scratch));
    }

    if (!node.attachments.empty() || node.image) {
      // One measure serves the badges and the image (as render::badge_rects and
      // render::image_rect place them).
      const render::Content content = render::content(f.ui, map, node, layout.root, f.palette, v.zoom);
      const ImVec2 origin = v.to_screen(ImVec2{box.x, box.y});
      for (const render::PlacedBadge& placed : content.badges) {
        const std::size_t i = placed.badge.value;
        if (placed.badge.kind != render::Badge::File || i >= node.attachments.size()) continue;
        describe(f.ctx, pair_id(canvas, id.value, i), shifted(placed.rect, origin).intersect(f.canvas), Role::Button,
                 "Preview " + node.attachments[i].name);
      }
      if (node.image && content.image) {
        describe(f.ctx, id_of(image_seed, id.value), shifted(content.image_rect, origin).intersect(f.canvas),
                 Role::Image, "Image in " + named(node.text));
      }
    }

    if (node.children.empty()) return;  // most topics: no knob, spared the lookups
    if (const std::optional<ImVec2> knob = render::knob_center(map, layout, id)) {
      describe(f.ctx, id_of(knob_seed, id.value), around(v.to_screen(*knob), kPointHalf), Role::Button,
               (node.collapsed ? "Expand " : "Collapse ") + named(node.text));
    }
  });

  for (const Connection& c : map.connections) {
    const std::optional<render::ConnectionPath> path = render::connection_path_with(layout.boxes, v, c, std::nullopt);
    if (!path) continue;
    const Node* from = map.node(c.from);
    const Node* to = map.node(c.to);
    std::string name = "Connection: ";
    if (from) name += named(from->text);
    name += " → ";
    if (to) name += named(to->text);
    describe(f.ctx, id_of(connection_seed, c.id), around((*path)[path->size() / 2], kPointHalf), Role::Button,
             std::move(name));
  }
}

}  // namespace vornalith::editor
