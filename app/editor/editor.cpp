// The editor record, the edit pattern and its instances, toasts, the selection services,
// and the frame itself: its 23 steps in their fixed order and the settling of its result.
// Threading: UI thread only.
#include "app/editor/editor.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

#include "app/editor/bar.hpp"
#include "app/editor/files.hpp"
#include "app/editor/version_history.hpp"
#include "app/editor/presence.hpp"
#include "app/editor/search.hpp"
#include "app/editor/share.hpp"
#include "app/editor/toolbar.hpp"

namespace vornalith::editor {

// [SECTION] EditorAction and Frame

EditorAction EditorAction::copy_as_new_map(MindMap map) {
  EditorAction action(CopyAsNewMap);
  action.map_ = std::make_unique<MindMap>(std::move(map));
  return action;
}

Frame::Frame(toolkit::Context& ctx, MindMap& map, const Palette& palette, const Rect& region, bool saved, bool grid,
             store::VersionBook* versions, collab::Collab* collab)
    : ctx(ctx),
      map(map),
      palette(palette),
      region(region),
      saved(saved),
      grid(grid),
      versions(versions),
      collab(collab),
      ui(ctx) {}

// [SECTION] The editor record

Editor Editor::create(std::uint64_t map_id, NodeId root) {
  Editor editor;
  editor.selected = root;
  editor.seen_selection = root;
  editor.map_id = map_id;
  return editor;
}

// [SECTION] The frame
//
// Each step may rely on what the steps before it computed (the layout, the hovered
// topic, the pointer in map coordinates). The order is the contract between the
// concerns; read it top to bottom.

FrameResult Editor::ui(toolkit::Context& ctx, const Rect& region, MindMap& map, const Palette& palette, bool saved,
                       bool grid, store::VersionBook* versions, collab::Collab* collab) {
  // 2. The frame starts with nothing changed and no action.
  Frame f(ctx, map, palette, region, saved, grid, versions, collab);

  // 1. A version preview is the whole frame: the live map is not touched.
  if (auto preview = version_history::preview_frame(*this, f)) return std::move(*preview);

  apply_inbox(f);              // 3. files picked or dropped in earlier frames
  fix_selection(map);          // 4. the map may have changed since the last frame
  open_canvas(f);              // 5. canvas widget, background, dot grid
  lay_out(f);                  // 6.
  apply_view_requests(f);      // 7. fit, centre-on, following
  zoom_and_scroll(f);          // 8.
  track_pointer(f);            // 9. pointer in map coordinates, visible area, hovered topic
  hit_test(f);                 // 10. knobs, badges, connections, ports, add buttons
  accept_dropped_files(f);     // 11.
  handle_pointer(f);           // 12. clicks, double clicks, drags
  handle_keys(f);              // 13.
  if (f.changed) {             // 14. what follows sees the map as it is now
    fix_selection(map);
    lay_out(f);
  }
  keep_in_view(f);             // 15.
  describe_canvas(f);          // 16. accessibility nodes of what is only painted
  paint(f);                    // 17.
  presence::paint(*this, f);   // 18. other participants, on top of the map
  canvas_controls(f);          // 19. ports, add buttons, connection handles
  inline_editor(f);            // 20.

  // 21. Panels on top of the canvas, later ones over earlier ones.
  toolbar::top_left(*this, f);
  toolbar::top_right(*this, f);
  toolbar::bottom_right(*this, f);
  if (connect_from || focus) toolbar::banner(*this, f);
  if (!selected && !selected_connection && !connect_from) shortcut_hint(f);
  if (!editing && !drag && !connect_from) {
    if (selected_connection)
      bar::connection_bar(*this, f);
    else if (selected)
      bar::topic_bar(*this, f);
  }
  search::panel(*this, f);
  version_history::panel(*this, f);
  share::panel(*this, f);
  files::popover(*this, f);
  files::lightbox(*this, f);

  toolbar::toasts(*this, f);   // 22.
  return finish(f);            // 23.
}

namespace {

// Only text fields keep the keyboard focus from one frame to the next: a button that
// kept it would take keys meant for the canvas.
void surrender_keyboard_focus(const toolkit::Context& ctx) {
  ImGuiContext& g = *GImGui;
  if (ctx.text_field_focused() || g.NavId == 0 || g.NavWindow == nullptr) return;
  ImGui::SetNavID(0, g.NavLayer, 0, ImRect());
}

}  // namespace

FrameResult Editor::finish(Frame& f) {
  surrender_keyboard_focus(f.ctx);
  // Going home while typing keeps the typed text.
  if (f.action && *f.action == EditorAction::GoHome && editing) commit_editing(f.map, f.changed);
  // A topic just created and left empty goes again, unless it is still being typed into.
  if (!(editing && new_topic && editing->node == *new_topic)) discard_empty_new_topic(f.map, f.changed);

  return settle(std::move(f.action), std::exchange(grid_request, false), f.changed);
}

FrameResult settle(std::optional<EditorAction> action, bool grid_request, bool changed) {
  // One action per frame: an explicit one, else the grid toggle, else the change. The
  // changed flag travels beside it, so no action hides an edit from saving and sync.
  FrameResult result;
  result.changed = changed;
  if (action)
    result.action = std::move(*action);
  else if (grid_request)
    result.action = EditorAction::ToggleGrid;
  else if (changed)
    result.action = EditorAction::Changed;
  return result;
}

// [SECTION] Edit pattern

void Editor::record_if_changed(const MindMap& before, const MindMap& map, bool& changed) {
  if (map == before) return;
  history.record(before);
  changed = true;
}

std::optional<ConnectionId> Editor::connect(MindMap& map, bool& changed, NodeId from, NodeId to) {
  return edit(map, changed, [&](MindMap& m) { return m.connect(from, to); });
}

void Editor::toggle_fold(MindMap& map, bool& changed, NodeId id) {
  edit(map, changed, [&](MindMap& m) {
    Node* node = m.node_mut(id);
    if (node && !node->children.empty()) node->collapsed = !node->collapsed;
  });
}

void Editor::move_among_siblings(MindMap& map, bool& changed, NodeId id, int delta) {
  edit(map, changed, [&](MindMap& m) {
    const std::optional<NodeId> parent_id = m.parent(id);
    Node* parent = parent_id ? m.node_mut(*parent_id) : nullptr;
    if (!parent) return;
    auto& children = parent->children;
    const auto it = std::find(children.begin(), children.end(), id);
    if (it == children.end()) return;
    const auto from = it - children.begin();
    const auto to = from + delta;
    if (to < 0 || to >= static_cast<std::ptrdiff_t>(children.size())) return;
    std::swap(children[static_cast<std::size_t>(from)], children[static_cast<std::size_t>(to)]);
  });
}

void Editor::toggle_bold(MindMap& map, bool& changed) {
  style(map, changed, [](NodeStyle& s) { s.bold = !s.bold; });
}

void Editor::toggle_italic(MindMap& map, bool& changed) {
  style(map, changed, [](NodeStyle& s) { s.italic = !s.italic; });
}

void Editor::toggle_underline(MindMap& map, bool& changed) {
  style(map, changed, [](NodeStyle& s) { s.underline = !s.underline; });
}

// [SECTION] Services

void Editor::toast(toolkit::Context& ctx, std::string text) {
  toasts.push_back({std::move(text), ctx.time() + kToastSeconds});
  ctx.request_repaint_after(kToastRepaintSeconds);
}

std::vector<NodeId> Editor::selection() const {
  std::vector<NodeId> ids = extra;
  if (selected) ids.push_back(*selected);
  return ids;
}

void Editor::fix_selection(const MindMap& map) {
  // Keyboard commands need a topic to act on, so a vanished selection falls back to the
  // root rather than to nothing.
  if (selected && !map.node(*selected)) selected = map.root;
  std::erase_if(extra, [&](NodeId id) { return !map.node(id) || id == selected; });
  if (selected_connection &&
      std::none_of(map.connections.begin(), map.connections.end(),
                   [&](const Connection& c) { return c.id == *selected_connection; }))
    selected_connection.reset();
  if (focus && !map.node(*focus)) focus.reset();
}

}  // namespace vornalith::editor
