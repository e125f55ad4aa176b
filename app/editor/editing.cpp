// Inline text editing of a topic on the canvas: starting, committing and cancelling an
// edit, removing a just-created topic that was left empty, the field drawn over the
// topic, and the map's title following the root's text.
//
// While an edit is under way the topic's stored text follows the field (unrecorded), so
// that layout, painting and the app see the typed text; the edit's `old_text` is the only
// copy of the text from before, and a commit puts it back before applying the trimmed
// text through the edit pattern, so that exactly one undo step holds the change. Every
// way the field's text reaches the topic (a key, the field's undo or redo, a paste, a
// cancel, the topic taking the field's text whole after a change from elsewhere) goes
// through `Edits::unrecorded`, which reports it for the store: the next save writes what
// the window shows, so a crash never finds the store holding a text the window left.
// Another participant's change of the topic's text becomes both the text from before the
// edit and the start of the field's undo: undo in the field never takes it back.
// Threading: UI thread only.
//
// Index
//   [SECTION] Starting and ending an edit
//   [SECTION] The just-created empty topic
//   [SECTION] The inline editor
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/a11y.hpp"
#include "app/editor/editor.hpp"
#include "app/palette.hpp"
#include "app/toolkit/text_field.hpp"
#include "core/unicode.hpp"

namespace vornalith::editor {

namespace {

// How long the add buttons stay lit after Enter committed a text.
constexpr double kAddersLitSeconds = 5;

bool blank(std::string_view s) { return unicode::trim(s).empty(); }

// Puts `text` into the topic, when it is there and differs, without recording it; the
// root's text goes into the title too, so the frame's check finds them equal.
void set_text_unrecorded(Edits& edits, NodeId id, const std::string& text) {
  const Node* node = edits.live().node(id);
  if (!node || node->text == text) return;
  edits.unrecorded([&](MindMap& m) {
    m.node_mut(id)->text = text;
    if (id == m.root) m.title = text;
  });
}

// Whether the topic's text may differ from the field's (see `Editing::synced_node`).
bool out_of_step(const Editing& e, const Node& node) {
  return e.synced_node != &node || e.synced_text != node.text.data() || node.text.size() != e.text.size();
}

// Makes the topic's text (and the map's title, for the root) the field's, whole: once when
// the edit begins, or after a change from elsewhere.
void sync_whole(Edits& edits, Editing& e) {
  set_text_unrecorded(edits, e.node, e.text);
  const MindMap& map = edits.live();
  if (e.node == map.root && map.title != e.text) edits.unrecorded([&](MindMap& m) { m.title = e.text; });
  const Node* node = map.node(e.node);
  e.synced_node = node;
  e.synced_text = node ? node->text.data() : nullptr;
}

// Follows the field's change of this frame in the topic's text (and the root's title),
// by the span it changed: a key typed into megabytes copies that key, not the text.
void sync_change(Edits& edits, Editing& e, const toolkit::text::FieldResult::Change& c) {
  const MindMap& map = edits.live();
  const Node* node = map.node(e.node);
  // The span must fit both texts: the field's as it is now and the topic's as it was
  // before the frame; one that does not (a field that reported more than it holds) is
  // not applied, the topic takes the field's text whole.
  const bool fits = c.inserted <= e.text.size() && c.at <= e.text.size() - c.inserted;
  const std::size_t was = fits ? e.text.size() - c.inserted + c.removed : 0;
  if (!fits || !node || node->text.size() != was) {
    sync_whole(edits, e);
    return;
  }
  edits.unrecorded([&](MindMap& m) {
    m.node_mut(e.node)->text.replace(c.at, c.removed, e.text, c.at, c.inserted);
    if (e.node != m.root) return;
    if (m.title.size() == was) {
      m.title.replace(c.at, c.removed, e.text, c.at, c.inserted);
    } else {
      m.title = e.text;
    }
  });
  node = edits.live().node(e.node);
  e.synced_node = node;
  e.synced_text = node ? node->text.data() : nullptr;
}

}  // namespace

void carry_into_edit(Editing& e, const Patch& patch, const MindMap& map) {
  const auto change = patch.nodes.find(e.node);
  if (change == patch.nodes.end()) return;
  // The topic's text may now be another of the same size in the same buffer, which the
  // pointers and the size cannot tell: the next frame puts the field's text in whole.
  e.synced_node = nullptr;
  e.synced_text = nullptr;
  // The text others gave the topic is the one from before this user's edit now: a
  // commit records it as the state before, a cancel puts it back, so neither an undo
  // nor a cancel takes the other participant's text away.
  const NodeChange::Changed* changed = change->second.changed();
  const bool text_changed = change->second.added() || (changed && changed->members.contains("text"));
  if (const Node* node = map.node(e.node); node && text_changed) {
    e.old_text = node->text;
    e.undo_from_old = true;
  }
}

// [SECTION] Starting and ending an edit

void Editor::start_editing(Edits& edits, NodeId id, std::optional<std::string> initial) {
  if (!edits.live().node(id)) return;
  std::optional<std::string> old_text;
  if (interaction.editing) {
    // The same topic keeps its text from before the first edit, so that one commit
    // still records the whole change; another topic's edit is finished, not lost.
    if (interaction.editing->node == id)
      old_text = std::move(interaction.editing->old_text);
    else
      commit_editing(edits);
  }
  const Node* node = edits.live().node(id);
  if (!node) {
    interaction.editing.reset();
    return;
  }
  selection.primary = id;
  selection.connection.reset();
  Editing e;
  e.node = id;
  e.old_text = old_text ? std::move(*old_text) : node->text;
  e.select_all = !initial.has_value();
  e.text = initial ? std::move(*initial) : node->text;
  interaction.editing = std::move(e);
}

void Editor::commit_editing(Edits& edits) {
  if (std::optional<Editing> e = std::exchange(interaction.editing, std::nullopt)) {
    const std::string trimmed(unicode::trim(e->text));
    set_text_unrecorded(edits, e->node, e->old_text);
    if (!trimmed.empty()) {
      const NodeId id = e->node;
      edits.edit([&](MindMap& m) {
        if (id == m.root) m.title = trimmed;
        if (Node* node = m.node_mut(id)) node->text = trimmed;
      });
    }
  }
  discard_empty_new_topic(edits);
}

void Editor::cancel_editing(Edits& edits) {
  if (std::optional<Editing> e = std::exchange(interaction.editing, std::nullopt))
    set_text_unrecorded(edits, e->node, e->old_text);
}

// [SECTION] The just-created empty topic

void Editor::discard_empty_new_topic(Edits& edits) {
  if (interaction.editing && interaction.new_topic && interaction.editing->node == *interaction.new_topic) return;
  const std::optional<NodeId> candidate = std::exchange(interaction.new_topic, std::nullopt);
  if (!candidate) return;
  const MindMap& map = edits.live();
  const Node* node = map.node(*candidate);
  // Only text, children, an image, attachments and a note make a topic worth keeping.
  if (!node || !blank(node->text) || !node->children.empty() || node->image || !node->attachments.empty() ||
      !blank(node->note))
    return;
  const std::optional<NodeId> parent = map.parent(*candidate);
  edits.discard(*candidate);
  const MindMap& now = edits.live();
  if (selection.primary && (*selection.primary == *candidate || !now.node(*selection.primary)))
    selection.primary = parent && now.node(*parent) ? *parent : now.root;
  std::erase(selection.extra, *candidate);
}

void Edits::discard(NodeId id) {
  if (read_only_) return;
  map_.remove(id);
  history_.take_back(map_);
  changed_ = true;
}

// [SECTION] The inline editor

namespace {

// The field's widget id: from the topic alone, so that it survives the window stack.
ImGuiID field_id(NodeId id) {
  const std::uint64_t v = id.value;
  return ImHashData(&v, sizeof v, ImHashStr("inline-topic-editor"));
}

// The font of the topic's own text at `zoom` (the rules of render::content).
toolkit::text::TextFormat topic_format(const MindMap& map, const Node& node, NodeId laid_out_root,
                                       const Palette& palette, float zoom) {
  static constexpr float kFactor[] = {0.82f, 1.0f, 1.25f, 1.6f};
  const bool root = node.id == laid_out_root;
  const bool floating = node.float_pos.has_value();
  std::size_t depth = 0;
  std::optional<NodeId> up = map.parent(node.id);
  for (std::size_t budget = map.nodes.size(); up && budget > 0; --budget, up = map.parent(*up)) ++depth;
  // A floating topic has no parent either: it is asked about before the depth, so that
  // it is typed at its painted size, not at the root's.
  float base = render::kDeepFontSize;
  if (root)
    base = render::kRootFontSize;
  else if (floating)
    base = render::kFloatingFontSize;
  else if (depth == 0)
    base = render::kRootFontSize;
  else if (depth == 1)
    base = render::kDepth1FontSize;
  toolkit::text::TextFormat format;
  format.family.assign(theme::content_family(node.style.bold || root || floating));
  format.size = zoom * kFactor[std::min<std::size_t>(static_cast<std::size_t>(node.style.text_size), 3)] * base;
  format.color = node.style.text_color ? palette::rgb(*node.style.text_color) : palette.text;
  return format;
}

// The room a laid-out topic's subtree takes in its parent's column (its band), read off
// `layout` (made of `shown`): its own height, or its children's column's when taller,
// with a boundary's allowance. A column is centred on its parent's middle, so it reaches
// from there to the far edge of its last child's band: the walk follows last children
// down, a step a level, and never the whole subtree.
float band_of(const MindMap& shown, const render::MapLayout& layout, NodeId id) {
  struct Step {
    const LayoutBox* box;
    bool boundary;
  };
  std::vector<Step> chain;
  std::optional<NodeId> at = id;
  for (std::size_t budget = shown.nodes.size() + 1; at && budget > 0; --budget) {
    const LayoutBox* box = layout.box(*at);
    const Node* node = shown.node(*at);
    if (box == nullptr || node == nullptr) break;
    chain.push_back({box, static_cast<bool>(node->style.boundary)});
    at.reset();
    if (node->collapsed) break;
    for (auto c = node->children.rbegin(); c != node->children.rend(); ++c)
      if (layout.box(*c) != nullptr) {
        at = *c;
        break;
      }
  }
  float band = 0;
  for (std::size_t i = chain.size(); i-- > 0;) {
    const LayoutBox& box = *chain[i].box;
    float room = box.h;
    if (i + 1 < chain.size()) {
      const LayoutBox& last = *chain[i + 1].box;
      room = std::max(room, 2 * ((last.y + last.h / 2) - (box.y + box.h / 2)) + band);
    }
    band = room + (chain[i].boundary ? layout::kBoundaryAllowance : 0.0f);
  }
  return band;
}

// The root's children past this many are not balanced for a stand-in: a frame would read
// every one's band, again for each frame the topic is typed into.
constexpr std::size_t kBalancedChildren = 1000;

// `box` moved off the boxes on screen of the siblings beside it, `prev` before it and
// `next` after it: the new layout moves them apart to make room, but until it shows, a
// stand-in there would hide part of them. Clear of the one before it when it cannot be
// clear of both. Only a sibling whose band is its own box comes that near.
LayoutBox clear_of_neighbours(LayoutBox box, const LayoutBox* prev, const LayoutBox* next) {
  constexpr float kClear = layout::kSiblingGap / 2;
  if (next != nullptr && box.y + box.h > next->y - kClear) box.y = next->y - kClear - box.h;
  if (prev != nullptr && box.y < prev->y + prev->h + kClear) box.y = prev->y + prev->h + kClear;
  return box;
}

// A topic of `map` that `layout` does not place yet (added since; its layout is being
// made elsewhere), `shown` being the map that layout was made of: where it stands
// meanwhile, where the new layout will place it, but off the boxes on screen of the
// siblings beside it (`clear_of_neighbours`). A floating topic stands at its stored
// position; any other in its parent's column as that column will be, the topics added
// to it since counted at their own height: a column is centred on its parent's middle,
// which stays where it is when the column grows (each band grows about its middle,
// all the way up), so the new topic's place follows from the column's old reach and the
// bands before it, each read off the layout on screen (`band_of`). A parent added since
// stands where this places it in turn, a few levels up. None when nothing it stands by
// is shown (a parent folded or outside the focused subtree, a chain of topics added
// since too long). A child of the root goes to the side the layout's balance of the two
// sides gives it, the others' sides balanced again with it.
std::optional<LayoutBox> stand_in_box(Frame& f, const MindMap& shown, NodeId id, int levels = 4) {
  if (const LayoutBox* box = f.layout.box(id)) return *box;
  const Node* node = f.map.node(id);
  if (node == nullptr || levels == 0 || shown.node(id) != nullptr) return std::nullopt;
  const auto size_of = [&](const Node& n) { return render::content(f.ui, f.map, n, f.layout.root, f.palette, 1).size; };
  const ImVec2 size = size_of(*node);
  if (const std::optional<FloatPos>& at = node->float_pos)
    return LayoutBox{at->x - size.x / 2, at->y - size.y / 2, size.x, size.y, true};
  const Node* parent = node->parent ? f.map.node(*node->parent) : nullptr;
  if (parent == nullptr || (parent->collapsed && parent->id != f.layout.root)) return std::nullopt;
  const std::optional<LayoutBox> up = stand_in_box(f, shown, parent->id, levels - 1);
  if (!up) return std::nullopt;
  const bool from_root = parent->id == f.layout.root;
  constexpr float kGap = layout::kSiblingGap;
  const float centre = up->y + up->h / 2;
  if (from_root && parent->children.size() <= kBalancedChildren) {
    // The root's children: their sides balanced as the layout will balance them, the new
    // one's band its own height, and its column centred on the root's middle.
    std::vector<NodeId> children;
    std::vector<float> bands;
    std::vector<std::optional<Side>> sides;
    for (const NodeId c : parent->children) {
      const Node* n = f.map.node(c);
      if (n == nullptr) continue;  // takes no room
      float band = 0;
      if (c == id)
        band = size.y;
      else if (f.layout.box(c) != nullptr)
        band = band_of(shown, f.layout, c);
      else if (shown.node(c) == nullptr)
        band = size_of(*n).y;
      children.push_back(c);
      bands.push_back(band);
      sides.push_back(n->side);
    }
    const std::vector<bool> right = render::root_sides(bands, sides, f.map.layout == LayoutMode::Balanced);
    std::size_t at = 0;
    while (children[at] != id) ++at;
    float span = -kGap;
    float above = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (right[i] != right[at]) continue;
      if (i < at) above += bands[i] + kGap;
      span += bands[i] + kGap;
    }
    const float x = right[at] ? up->x + up->w + render::kRootGap : up->x - render::kRootGap - size.x;
    const LayoutBox box{x, centre - span / 2 + above, size.x, size.y, right[at]};
    const auto shown_on_side = [&](std::size_t i) {
      const LayoutBox* b = right[i] == right[at] ? f.layout.box(children[i]) : nullptr;
      return b != nullptr && b->right == right[at] ? b : nullptr;
    };
    const LayoutBox* prev = nullptr;
    const LayoutBox* next = nullptr;
    for (std::size_t i = at; i-- > 0 && prev == nullptr;) prev = shown_on_side(i);
    for (std::size_t i = at + 1; i < children.size() && next == nullptr; ++i) next = shown_on_side(i);
    return clear_of_neighbours(box, prev, next);
  }
  // A child of the laid-out root among too many to balance here takes its stored side,
  // else the right; deeper ones hang on their parent's side.
  const bool right = from_root ? !(node->side == Side::Left && f.map.layout == LayoutMode::Balanced) : up->right;
  const float gap = from_root ? render::kRootGap : layout::kColumnGap;
  const float x = right ? up->x + up->w + gap : up->x - gap - size.x;

  std::optional<NodeId> last_old;    // the last child on screen in the column
  std::optional<NodeId> old_before;  // the last one of those before the topic
  std::optional<NodeId> old_after;   // the first one of those after it
  float added = 0;                   // what the topics added since add to the column
  float added_before = 0;            // of that, what stands before the topic
  bool before = true;
  for (const NodeId c : parent->children) {
    if (c == id) {
      before = false;
      added += size.y + kGap;
      continue;
    }
    if (const LayoutBox* b = f.layout.box(c)) {
      if (b->right != right) continue;  // the root's other side
      last_old = c;
      if (before) old_before = c;
      if (!before && !old_after) old_after = c;
    } else if (const Node* n = f.map.node(c); n != nullptr && shown.node(c) == nullptr) {
      const float room = size_of(*n).y + kGap;
      added += room;
      if (before) added_before += room;
    }
  }
  // Where the band of a topic on screen ends, below its middle.
  const auto band_end = [&](NodeId c) {
    const LayoutBox& b = *f.layout.box(c);
    return b.y + b.h / 2 + band_of(shown, f.layout, c) / 2;
  };
  float top = 0;  // the column's top edge, as it will be
  float above = added_before;
  if (last_old) {
    const float old_span = 2 * (band_end(*last_old) - centre);
    top = centre - (old_span + added) / 2;
    if (old_before) above += band_end(*old_before) + kGap - (centre - old_span / 2);
  } else {
    top = centre - (added - kGap) / 2;
  }
  return clear_of_neighbours(LayoutBox{x, top + above, size.x, size.y, right},
                             old_before ? f.layout.box(*old_before) : nullptr,
                             old_after ? f.layout.box(*old_after) : nullptr);
}

// Paints the topic being typed at its stand-in box (see `stand_in_box`) over what the
// canvas shows there: the layout on screen left room for it nowhere.
void paint_stand_in(Frame& f, const Editor& editor, NodeId id, const LayoutBox& box) {
  const render::View v = editor.view.transform();
  render::Shapes shapes(f.ui, f.canvas);
  const float margin = layout::kSiblingGap / 2 * v.zoom;
  const Rect r = v.to_screen(box);
  shapes.rect_filled({{r.min.x - margin, r.min.y - margin}, {r.max.x + margin, r.max.y + margin}}, 0,
                     f.palette.window);
  render::PaintState state;
  state.selected = editor.selection.primary;
  state.editing = id;
  render::paint_apart(shapes, f.map, f.layout, id, box, v, f.palette, state);
  shapes.flush(*ImGui::GetWindowDrawList());
}

}  // namespace

void keep_stand_in_in_view(Editor& editor, Frame& f) {
  // Keep-in-view waits for a box the layout on screen does not have yet: the new topic's
  // stand-in is kept in view instead, as its box will be, clear of the toasts as well, so
  // that the frame that shows the new layout has no reason to move it.
  const std::optional<Editing>& editing = editor.interaction.editing;
  if (!editing || !editor.canvas().shows_earlier() || editor.selection.primary != editing->node) return;
  const NodeId id = editing->node;
  if (f.layout.box(id) != nullptr || f.map.node(id) == nullptr) return;
  const std::optional<LayoutBox> box = stand_in_box(f, editor.canvas().shown(), id);
  if (!box) return;
  std::vector<Rect> clear_of;
  if (const std::optional<Rect> toasts = toolbar::toasts_rect(editor.toasts(), f)) clear_of.push_back(*toasts);
  const ImVec2 shift = view::keep_clear_shift(f.canvas, editor.view.transform().to_screen(*box), clear_of);
  editor.view.pan.x += shift.x;
  editor.view.pan.y += shift.y;
}

void Editor::inline_editor(Frame& f) {
  if (interaction.editing) {
    Editing& e = *interaction.editing;
    const LayoutBox* box = f.layout.box(e.node);
    const Node* node = f.map.node(e.node);
    // A topic just added to a map whose new layout is being made on the canvas's worker
    // (a change of a large map's tree) shows meanwhile where that layout will about place
    // it, with the field over it, so that each key typed into it shows in the frame after
    // it, not once the whole map is laid out again (seconds at a million topics).
    std::optional<LayoutBox> stand_in;
    if (!box && node && canvas_.shows_earlier()) {
      stand_in = stand_in_box(f, canvas_.shown(), e.node);
      if (stand_in) box = &*stand_in;
    }
    if (!box) {
      if (!node) {
        // Its topic went (a remote change, a deletion): nothing to commit or restore.
        interaction.editing.reset();
        f.ctx.request_repaint();
      } else if (!e.hidden) {
        // Folded away or outside the focused subtree: one repaint, not one per frame,
        // so an idle app stays idle while it waits.
        e.hidden = true;
        f.ctx.request_repaint();
      }
    } else if (node) {
      e.hidden = false;
      if (out_of_step(e, *node)) {
        if (node->text != e.text) f.ctx.request_repaint();
        sync_whole(f, e);
        node = f.map.node(e.node);
      }
      const float zoom = view.zoom;
      const bool root = e.node == f.layout.root;
      const render::Content content = render::content(f.ui, f.map, *node, f.layout.root, f.palette, zoom);
      if (stand_in) {
        // Sized by the text as it is now (the field's keys of the last frame included).
        const ImVec2 size{content.size.x / zoom, content.size.y / zoom};
        if (!stand_in->right) stand_in->x += stand_in->w - size.x;  // it grows away from its parent
        stand_in->y += (stand_in->h - size.y) / 2;  // its band grows about its middle
        stand_in->w = size.x;
        stand_in->h = size.y;
        paint_stand_in(f, *this, e.node, *stand_in);
      }
      const ImVec2 origin = view.transform().to_screen(ImVec2{box->x, box->y});
      const ImVec2 text_size = content.text ? content.text->size() : ImVec2{0, 0};
      const Rect t{{origin.x + content.text_pos.x, origin.y + content.text_pos.y},
                   {origin.x + content.text_pos.x + text_size.x, origin.y + content.text_pos.y + text_size.y}};
      toolkit::text::TextFormat format = topic_format(f.map, *node, f.layout.root, f.palette, zoom);

      std::string prefix = f.map.number_prefix(e.node).value_or("");
      if (node->style.icon) prefix += *node->style.icon + " ";
      const float prefix_w = prefix.empty() ? 0 : f.ctx.text().size_of(prefix, format).x;
      const float limit = (root || node->float_pos) ? render::kProminentWrap : render::kWrap;
      const float w = std::min(t.width() - prefix_w + 3 * format.size, limit * zoom);
      const ImVec2 pos = root ? ImVec2{(t.min.x + t.max.x - w) / 2, t.min.y} : ImVec2{t.min.x + prefix_w, t.min.y};

      // Enter, Tab and Escape belong to the editor, not to the field.
      toolkit::text::FieldInput input = f.ctx.field_input();
      const bool escape = input.consume(ImGuiKey_Escape) > 0;
      const bool enter = (input.consume(ImGuiKey_Enter) + input.consume(ImGuiKey_KeyPadEnter)) > 0;
      const bool tab = input.consume(ImGuiKey_Tab) > 0;

      toolkit::text::FieldStyle style;
      style.format = format;
      style.width = w;
      style.align = root ? toolkit::text::Align::Center : toolkit::text::Align::Left;
      style.position = pos;
      // One line of text in rows wrapped as the topic's own, no taller than its text: a
      // text of many rows shows where it is typed at, not one row over a blank box.
      style.max_height = std::max(t.height(), f.ctx.text().row_height(format));
      style.caret_color = format.color.value_or(style.caret_color);
      const ImGuiID id = field_id(e.node);
      const bool was_focused = e.focused;
      if (!e.focused) {
        // Text that started the edit was taken by the keyboard map; what is left was typed
        // after it and belongs in the field.
        e.focused = true;
        // The field's id is the topic's, and outlives the edit: its undo steps from an
        // earlier edit of this topic describe another text, and its typing must not merge
        // into them. Undo in the field goes back as far as this edit's start, no further.
        toolkit::text::forget_field_history(f.ctx.text(), id);
        toolkit::text::request_field_focus(f.ctx.text(), id);
        const std::size_t end = e.text.size();
        toolkit::text::set_field_selection(f.ctx.text(), id, e.select_all ? 0 : end, end);
      }
      // The field's steps were recorded over the text from before the other participant's
      // change: undoing them would give that text back and take theirs away. Undo goes
      // back to their text and stops there.
      if (std::exchange(e.undo_from_old, false))
        toolkit::text::restart_field_history(f.ctx.text(), id, e.text, e.old_text);
      const toolkit::text::FieldResult r = toolkit::text::text_field(f.ctx.text(), input, id, e.text, style);
      // The next frame's keep-in-view sees the field as it is now.
      const Rect field{view::to_map(view.transform(), r.min), view::to_map(view.transform(), r.max)};
      if (field != e.field) {
        e.field = field;
        f.ctx.request_repaint();
      }
      toolkit::widget::Response response;
      response.id = id;
      response.rect = {r.min, r.max};
      response.gained_focus = r.gained_focus;
      response.changed = r.changed;
      a11y::name(f.ctx, response, a11y::Role::TextInput, "Topic text");
      // A paste meant for the field that could not be read says why, where it was aimed,
      // as one onto the canvas does.
      if (r.paste_failure) toast(f.ctx, "Could not paste: " + *r.paste_failure + ".");
      if (r.changed) {
        sync_change(f, e, r.change);
        f.ctx.request_repaint();
      }

      const NodeId edited = e.node;
      const bool non_empty = !blank(e.text);
      const bool pressed = std::any_of(f.ctx.input().pointer.pressed.begin(), f.ctx.input().pointer.pressed.end(),
                                       [](bool b) { return b; });
      if (escape) {
        commit_editing(f);
      } else if (enter) {
        commit_editing(f);
        if (non_empty && selection.primary == edited) interaction.adders_until = f.ctx.time() + kAddersLitSeconds;
      } else if (tab) {
        commit_editing(f);
        if (root || non_empty) add_child(f);
      } else if (!r.focused && was_focused && pressed) {
        commit_editing(f);
      }
      // An ended edit gives the keyboard back at once, so that a key typed right after
      // the one that ended it (Tab after Enter) reaches the keyboard map in the next frame.
      if (!interaction.editing || interaction.editing->node != edited)
        toolkit::text::release_field_focus(f.ctx.text(), id);
    }
  }

  // The title follows the root's text, typed or committed, without an undo step; the
  // root being typed into keeps it in step itself.
  const bool root_in_step = interaction.editing && interaction.editing->node == f.map.root &&
                            f.map.node(f.map.root) && !out_of_step(*interaction.editing, *f.map.node(f.map.root)) &&
                            f.map.title.size() == interaction.editing->text.size();
  if (const Node* root = f.map.node(f.map.root); root && !root_in_step && root->text != f.map.title)
    f.unrecorded([&](MindMap& m) { m.title = m.node(m.root)->text; });
}

}  // namespace vornalith::editor
