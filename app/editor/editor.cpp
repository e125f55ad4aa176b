// The editor record, the edit pattern and its instances, toasts, the intent methods, the
// selection services, and the frame itself: its steps in their fixed order and the
// settling of its result.
// Threading: UI thread only.
#include "app/editor/editor.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/editor/bar.hpp"
#include "app/editor/files.hpp"
#include "app/editor/presence.hpp"
#include "app/editor/search.hpp"
#include "app/editor/share.hpp"
#include "app/editor/toolbar.hpp"
#include "app/editor/version_history.hpp"
#include "app/toolkit/text_field.hpp"

namespace vornalith::editor {

// [SECTION] EditorAction and Frame

EditorAction EditorAction::copy_as_new_map(MindMap map) {
  EditorAction action(CopyAsNewMap);
  action.map_ = std::make_unique<MindMap>(std::move(map));
  return action;
}

EditorAction EditorAction::open_map(std::uint64_t map_id) {
  EditorAction action(OpenMap);
  action.open_id_ = map_id;
  return action;
}

Frame::Frame(toolkit::Context& ctx, MindMap& map, const MindMap& live, History& history, const Selection& selection,
             const Palette& palette, const Rect& region, bool saved, bool grid, store::VersionBook* versions,
             collab::Collab* collab, const render::MapLayout& layout)
    : Edits(map, history, selection, editor::read_only(map)),
      ctx(ctx),
      map(map),
      live(live),
      palette(palette),
      region(region),
      saved(saved),
      grid(grid),
      versions(versions),
      collab(collab),
      ui(ctx),
      layout(layout) {}

// Only owners and editors change a shared map; any other role, one written by a newer
// client included, only reads.
bool read_only(const MindMap& map) { return map.cloud && map.cloud->role != "owner" && map.cloud->role != "editor"; }

// [SECTION] The editor record

Editor Editor::create(std::uint64_t map_id, NodeId root) {
  Editor editor;
  editor.selection.primary = root;
  editor.view.seen_selection = root;
  editor.bar.seen = root;
  editor.map_id_ = map_id;
  return editor;
}

// [SECTION] The frame
//
// Each step may rely on what the steps before it computed (the layout, the hovered
// topic, the pointer in map coordinates). The order is the contract between the
// concerns; read it top to bottom.

FrameResult Editor::ui(toolkit::Context& ctx, const Rect& region, MindMap& live, const Palette& palette, bool saved,
                       bool grid, store::VersionBook* versions, collab::Collab* collab) {
  // A map the user may only view is shown with the branches find-in-map opened; every
  // edit of it is refused, so the live map stays as it is. Exports, versions and the
  // version preview's comparison take the live map (`Frame::live`).
  MindMap& map = shown_map(live);
  // The frame starts with nothing changed, nothing refused and no action.
  Frame f(ctx, map, live, history_, selection, palette, region, saved, grid, versions, collab, canvas_.layout());
  f.track_typing(interaction.typing);

  // Version preview: while one is shown it is the whole frame (with the history panel);
  // the live map changes only by a restore. The toasts stay over it.
  if (auto preview = version_history::preview_frame(*this, f)) {
    toolbar::toasts(toasts_, f);
    return std::move(*preview);
  }

  repaint_ = ctx.repaint_handle();
  free_released();             // what edits outside the frames let go
  // A change made off the frame lands once it is made; until then (and in the frame that
  // lands it: the picture shows it from this frame on) keys and presses wait, as they
  // came after it.
  const bool held = land_changes(f);
  fix_selection(map);          // the map may have changed since the last frame
  bar::free_field_for_press(*this, f);
  if (!held) bar::keyboard(f);  // before the canvas reads keys: the bar's focus takes its own
  open_canvas(f);              // canvas widget, background, dot grid
  if (canvas_.awaits_layout(f.ctx, map, view.focus, f.palette)) return await_sizes(f, false);  // made off this thread
  lay_out(f);
  apply_view_requests(f);      // fit, centre-on, following
  zoom_and_scroll(f);
  track_pointer(f);            // pointer in map coordinates, visible area, hovered topic
  hit_test(f);                 // knobs, badges, connections, ports, add buttons
  accept_dropped_files(f);
  if (!held) {
    handle_pointer(f);         // clicks, double clicks, drags
    handle_keys(f);
  }
  // Catching up: what follows sees the map as it is now. A refused edit leaves the map
  // alone but may have left ids of what it would have made in the editor's state.
  if (f.changed() || f.refused()) {
    fix_selection(map);
    // A change of a large map's tree is laid out on the worker; the keys of this frame
    // were acted on already.
    if (canvas_.awaits_layout(f.ctx, map, view.focus, f.palette)) return await_sizes(f, true);
    lay_out(f);
  }
  keep_in_view(f);
  describe_canvas(f);          // accessibility nodes of what is only painted
  paint(f);
  presence::paint(*this, f);   // other participants, on top of the map
  canvas_controls(f);          // ports, add buttons, connection handles
  inline_editor(f);
  panels(f);
  toolbar::toasts(toasts_, f);  // over every panel
  return finish(f);             // the frame's result
}

// The save badge and the panels on top of the canvas, after the frame's edits.
void Editor::panels(Frame& f) {
  // The badge is decided after the frame's edits: a frame that shows a change never says
  // it is saved (the app learns of the change only from this frame's result), the text
  // being typed included.
  if (f.changed() || f.changed_unrecorded()) f.saved = false;
  // Panels on top of the canvas, later ones over earlier ones.
  toolbar::top_left(*this, f);
  toolbar::top_right(*this, f);
  toolbar::bottom_right(*this, f);
  if (toolbar::shows_banner(*this)) toolbar::banner(*this, f);
  if (!selection.primary && !selection.connection && !interaction.connect_from) shortcut_hint(f);
  // No bar while the user types into a topic, drags topics or a connection's end or
  // bend, or picks the other end of a new connection.
  if (!interaction.editing && !interaction.drag && !interaction.connect_from && !interaction.end_drag &&
      !interaction.bend_drag) {
    // The topic bar runs without a selection too: it resets a tool left open for a topic
    // that went away in this frame, and then draws nothing.
    if (canvas_.shows_earlier())
      earlier_bar(f);  // view.cpp: where it stood, until the change shows
    else if (selection.connection)
      bar::connection_bar(*this, f);
    else
      bar::topic_bar(*this, f);
  }
  search::panel(*this, f);
  version_history::panel(*this, f);
  share::panel(*this, f);
  files::popover(*this, f);
  files::lightbox(*this, f);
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

// A map opened while its text is measured off the UI thread (its home card's picture),
// or large enough that its canvas is laid out on a worker (render::CanvasCache), is shown
// once that is done: meanwhile the canvas shows a spinner and what it is waiting for,
// the map bar keeps the way home, and nothing is laid out here, so no frame stalls on
// the whole map. The workers' results ask for a frame; the spinner's turning asks for
// the others.
// Keys typed meanwhile wait (`defer_keys`): nothing here acts on them, and the frame
// that shows the map takes them in order. A text field of the map bar that holds the
// focus (the title) takes its own.
// A change of a large map's tree (a topic added, deleted, folded; a peer's) is laid out on
// the worker too: meanwhile the canvas shows the map as it was laid out last, with the
// panels and the field of a topic being typed into, and the frame that shows the change
// takes the keys typed on the canvas meanwhile.
// The spinner turns in eighths of a turn, four a second: each of its frames repaints the
// whole window, which on a software renderer costs more than a large layout's own work
// when done at the display's rate; between its steps nothing changes and nothing paints.
FrameResult Editor::await_sizes(Frame& f, bool keys_taken) {
  constexpr float kRadius = 14;
  constexpr float kLabelGap = 16;
  constexpr double kTurnStep = 0.25;  // seconds between two steps of the spinner
  constexpr int kStepsPerTurn = 8;
  constexpr std::string_view kOpening = "Opening map\u2026";
  if (!keys_taken && !f.ctx.text_field_focused()) f.ctx.defer_keys();
  if (f.changed()) view.change_awaited = true;
  if (canvas_.shows_earlier()) {
    paint_earlier(f);
    // The fields of the topic and of the panels stay, so that what they hold and the keys
    // typed into them are kept. A message about the change waits until it shows.
    inline_editor(f);
    panels(f);
    toolbar::toasts(toasts_, f, false);
    return finish(f);
  }
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const ImVec2 c = f.canvas.center();
  const double steps = std::floor(f.ctx.time() / kTurnStep);
  const float start = static_cast<float>(std::fmod(steps, kStepsPerTurn) / kStepsPerTurn) * 2 *
                      std::numbers::pi_v<float>;
  painter.PathArcTo(c, kRadius, start, start + 1.5f * std::numbers::pi_v<float>, 32);
  painter.PathStroke(f.palette.accent, 0, 3);
  toolkit::text::TextFormat format;
  format.size = 13;
  format.color = f.palette.dim;
  const toolkit::text::GalleyPtr label = f.ctx.text().layout(kOpening, format);
  const ImVec2 at{std::round(c.x - label->size().x / 2), std::round(c.y + kRadius + kLabelGap)};
  f.ctx.text().paint(painter, at, *label, f.palette.dim);
  f.ctx.a11y().add({.id = ImGui::GetID("##opening-map"),
                    .role = toolkit::a11y_recorder::Role::Label,
                    .name = std::string(kOpening),
                    .rect = Rect{at, {at.x + label->size().x, at.y + label->size().y}}});
  f.ctx.request_repaint_after((steps + 1) * kTurnStep - f.ctx.time());
  toolbar::top_left(*this, f);
  toolbar::toasts(toasts_, f, false);
  return finish(f);
}

namespace {

// The actions after which this editor is gone: the app shows home or another map.
bool leaves_the_map(const EditorAction& action) {
  return action == EditorAction::GoHome || action == EditorAction::CopyAsNewMap || action == EditorAction::SignOut ||
         action == EditorAction::OpenMap;
}

}  // namespace

void Editor::free_released() {
  if (history_.released.empty()) return;
  // Snapshots of a small map are freed here; of a large one, together on a worker: a
  // pasted or duplicated branch undone and then left by a new edit frees all its topics.
  std::vector<MindMap> snapshots = std::exchange(history_.released, {});
  const bool large = std::any_of(snapshots.begin(), snapshots.end(),
                                 [](const MindMap& m) { return m.nodes.size() > kBranchAtOnceTopics; });
  free_apart(std::move(snapshots), large);
}

FrameResult Editor::finish(Frame& f) {
  surrender_keyboard_focus(f.ctx);
  // A note or label typed into a field that has the focus no more is one undo step now.
  if (interaction.typing && !toolkit::text::field_has_focus(interaction.typing->field)) f.end_typing();
  const std::optional<Editing>& editing = interaction.editing;
  hold_leave(f.ctx, f.action);
  // Leaving the map while typing keeps the typed text (another map opened by the app
  // comes without a click that would have ended the typing first); the app's way out
  // (`VornalithApp::leave_editor`) commits it too, a sign-out's included.
  if (f.action && leaves_the_map(*f.action) && editing) commit_editing(f);
  // A topic just created and left empty goes again, unless it is still being typed into.
  if (!(editing && interaction.new_topic && editing->node == *interaction.new_topic)) discard_empty_new_topic(f);
  free_released();
  // A change made after the map was laid out in this frame (a panel's command, a topic's
  // text kept or left empty, an add button) whose layout goes to the worker starts it
  // now, and the input after it waits for it as after a key's change: the next frame
  // would take a press before it found the layout to wait for.
  if (f.changed() && canvas_.awaits_layout(f.ctx, f.map, view.focus, f.palette) && change_under_way(f.ctx))
    f.ctx.hold_input();

  return settle(std::move(f.action), std::exchange(view.grid_request, false), f);
}

// [SECTION] Changes under way

bool Editor::change_under_way(const toolkit::Context& ctx) const {
  // A change of a large map's tree being laid out on the canvas's worker is one too: the
  // map has changed, but what a press or a key would act on (a topic's place, the bar of
  // the selection) shows once the layout lands.
  return changes_to_land(ctx) || canvas_.layout_under_way();
}

bool Editor::changes_to_land(const toolkit::Context& ctx) const {
  return paste_under_way(ctx) || branch_jobs.under_way.has_value() || inbox.busy();
}

void Editor::land_for_leaving(Edits& edits, toolkit::Context& ctx) {
  if (interaction.editing) commit_editing(edits);
  // A file still being read or decoded is waited for only where no frame can wait: its
  // processing is bounded, and the way out that leaves frames behind waited for it there.
  constexpr auto kFileBound = std::chrono::minutes(2);
  (void)inbox.wait_idle(std::chrono::duration_cast<std::chrono::milliseconds>(kFileBound));
  apply_inbox(edits, ctx);
  land_branch_job(edits, ctx);
  land_paste(edits);
}

void Editor::land_without_map(toolkit::Context& ctx) {
  cancel_paste();
  if (!branch_jobs.under_way || !branch_jobs.under_way->job->ended()) return;
  // Landed on the map it was made from, which is gone with the editor: only what it
  // copied goes on, to the clipboard.
  MindMap scratch = branch_jobs.under_way->base;
  Edits on_scratch = edits(scratch);
  (void)take_branch_job(on_scratch, ctx, false);
}

bool Editor::land_changes(Frame& f) {
  const bool was_under_way = change_under_way(f.ctx);
  apply_inbox(f, f.ctx);  // files picked or dropped in earlier frames
  (void)take_branch_job(f, f.ctx, false);
  // A paste whose text arrived late goes to the topic it was aimed at; under a held
  // handle (keys.cpp) it is dropped.
  if (!interaction.end_drag && !interaction.bend_drag) take_pastes(f, true);
  if (!was_under_way && !change_under_way(f.ctx)) return false;
  // Escape gives a paste up, and nothing else; a text field that holds the focus (a topic
  // or a panel field opened before the change) takes its own keys.
  if (!give_up_paste_on_escape(f) && !f.ctx.text_field_focused()) f.ctx.defer_keys();
  return true;
}

// A change under way is kept like a key typed before the click: a way out of the map
// waits for it (a paste's read and build, a branch job and a file's processing are each
// bounded) and is taken in the frame that lands it, or that finds it given up (Escape).
void Editor::hold_leave(toolkit::Context& ctx, std::optional<EditorAction>& action) {
  const bool under_way = change_under_way(ctx);
  // The keys and presses of the frames after this one wait, in order.
  if (under_way) ctx.hold_input();
  if (action && leaves_the_map(*action) && under_way) {
    held_leave_ = std::move(action);
    action.reset();
  } else if (held_leave_ && !action && !under_way) {
    action = std::move(held_leave_);
    held_leave_.reset();
  }
  // The screen a way out leads to shows from the frame after this one, and nothing may be
  // left to ask for it: a press that waited for a change is taken long after the frame the
  // driver paints after input, and a held way out comes with no input at all.
  if (action && leaves_the_map(*action)) ctx.request_repaint();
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

FrameResult settle(std::optional<EditorAction> action, bool grid_request, const Edits& edits) {
  FrameResult result = settle(std::move(action), grid_request, edits.changed());
  result.refused = edits.refused();
  result.changed_unrecorded = edits.changed_unrecorded();
  return result;
}

// [SECTION] Edit pattern

void Edits::record_if_changed(const MindMap& before, bool patched) {
  if (map_ == before) return;
  // Text typed before this edit is a step of its own, older than this one.
  end_typing();
  history_.record(before, patched);
  changed_ = true;
}

void Edits::record_since(const MindMap& before, bool patched) {
  if (read_only_) return;
  record_if_changed(before, patched);
}

void Edits::end_typing() {
  if (!typing_ || !*typing_) return;
  const MindMap before = std::move((*typing_)->before);
  const Carried carried = std::move((*typing_)->carried);
  typing_->reset();
  if (map_ != before) history_.record(before, carried);
}

void Edits::refuse_if_changed(const MindMap& scratch) {
  if (scratch != map_) refused_ = true;
}

std::optional<ConnectionId> Edits::connect(NodeId from, NodeId to) {
  return edit([&](MindMap& m) { return m.connect(from, to); });
}

void Edits::toggle_fold(NodeId id) {
  edit([&](MindMap& m) {
    // Read first: a topic taken for writing is copied out of the maps that share it.
    const Node* node = std::as_const(m).node(id);
    if (node && !node->children.empty()) m.node_mut(id)->collapsed = !node->collapsed;
  });
}

void Edits::move_among_siblings(NodeId id, int delta) {
  edit([&](MindMap& m) {
    const std::optional<NodeId> parent_id = m.parent(id);
    if (!parent_id) return;
    // Read first: the parent is taken for writing (and so copied) only when it changes.
    const std::span<const NodeId> children = m.children(*parent_id);
    const auto it = std::find(children.begin(), children.end(), id);
    if (it == children.end()) return;
    const auto from = it - children.begin();
    const auto to = from + delta;
    if (to < 0 || to >= static_cast<std::ptrdiff_t>(children.size())) return;
    std::vector<NodeId>& list = m.node_mut(*parent_id)->children;
    std::swap(list[static_cast<std::size_t>(from)], list[static_cast<std::size_t>(to)]);
  });
}

void Edits::toggle_bold() {
  style([](NodeStyle& s) { s.bold = !s.bold; });
}

void Edits::toggle_italic() {
  style([](NodeStyle& s) { s.italic = !s.italic; });
}

void Edits::toggle_underline() {
  style([](NodeStyle& s) { s.underline = !s.underline; });
}

bool Edits::undo() {
  // Typed text is undone first, as the newest step.
  end_typing();
  if (history_.undo_stack.empty()) return false;
  if (read_only_) {
    refused_ = true;
    return false;
  }
  if (!history_.undo(map_)) return false;
  changed_ = true;
  return true;
}

bool Edits::redo() {
  // Typing made a new step, after which nothing is left to redo.
  end_typing();
  if (history_.redo_stack.empty()) return false;
  if (read_only_) {
    refused_ = true;
    return false;
  }
  if (!history_.redo(map_)) return false;
  changed_ = true;
  return true;
}

// [SECTION] Intent methods

void Editor::toast(toolkit::Context& ctx, std::string text, double seconds) {
  // Shown from the next frame on (see Toast), which is asked for now. Only the newest
  // few are kept: a crowd arriving on a shared map pushes thousands of "has joined" in a
  // few seconds, more than stand on any window, and each kept one costs every frame its
  // layout.
  if (toasts_.size() >= kMaxToasts)
    toasts_.erase(toasts_.begin(), toasts_.begin() + static_cast<std::ptrdiff_t>(toasts_.size() - kMaxToasts + 1));
  toasts_.push_back({.text = std::move(text), .until = ctx.time() + seconds, .seconds = seconds, .pushed = ctx.time()});
  ctx.request_repaint();
}

void Editor::apply_remote(const Patch& patch, const MindMap& map) {
  // diff::apply makes no repairs; each snapshot is repaired when it becomes the live map,
  // around the topics the patches touched.
  // The cloud link and the id prefix are the live map's whatever the snapshot held:
  // undo must not unshare a map or give back a role it lost.
  history_.carry(patch, [&](MindMap& snapshot) {
    snapshot.cloud = map.cloud;
    snapshot.device = map.device;
  });
  // An end or bend drag under way records this state at its release: it keeps the remote
  // edit like every other snapshot, and is repaired like them when it goes live.
  if (interaction.handle_start) {
    diff::apply(*interaction.handle_start, patch);
    interaction.handle_start_patched = true;
  }
  if (interaction.typing) {
    MindMap& before = interaction.typing->before;
    interaction.typing->carried.carry(before, patch);
    before.cloud = map.cloud;
    before.device = map.device;
  }
  if (interaction.editing) carry_into_edit(*interaction.editing, patch, map);
  fix_selection(map);
}

std::vector<Editor::Taken> Editor::room_taken(const MindMap& map, const render::MapLayout& layout,
                                              const Rect& screen, std::optional<NodeId> except) {
  // A pixel more on each side, so that rounding in the inverse transform cannot leave out
  // a box the caller's own test on the screen would take.
  const render::View v = view.transform();
  const ImVec2 a = view::to_map(v, {screen.min.x - 1, screen.min.y - 1});
  const ImVec2 b = view::to_map(v, {screen.max.x + 1, screen.max.y + 1});
  const Rect area{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
  std::vector<Taken> out;
  for (const render::Gathered& g : canvas_.boxes_meeting(map, area, kCrowdCell / v.zoom, except)) {
    if (g.topic) {
      // A box alone, placed as every other reader of the frame's layout places it.
      if (const LayoutBox* box = layout.box(*g.topic))
        out.push_back({v.to_screen(*box), g.topic, map.parent(*g.topic)});
    } else {
      out.push_back({{v.to_screen(g.box.min), v.to_screen(g.box.max)}, std::nullopt, g.parent});
    }
  }
  return out;
}

void Editor::close_history() {
  version_history.open = false;
  version_history.name_field.reset();
  version_history.preview.reset();
}

void Editor::set_peers(std::map<std::string, cloud::Peer> peers) { presence::set_peers(presence, std::move(peers)); }

void Editor::set_peer(const std::string& key, const cloud::Peer* peer) { presence::set_peer(presence, key, peer); }

Edits Editor::edits(MindMap& map) {
  Edits edits(map, history_, selection, editor::read_only(map));
  edits.track_typing(interaction.typing);
  return edits;
}

// [SECTION] Selection

std::vector<NodeId> Selection::topics() const {
  std::vector<NodeId> ids = extra;
  if (primary) ids.push_back(*primary);
  return ids;
}

void Editor::fix_selection(const MindMap& map) {
  // A vanished topic is no longer selected: nothing stands in for it, so no bar shows
  // for a topic the user never chose (Enter or Tab select the root again when asked).
  if (selection.primary && !map.node(*selection.primary)) selection.primary.reset();
  std::erase_if(selection.extra, [&](NodeId id) { return !map.node(id) || id == selection.primary; });
  if (selection.connection &&
      std::none_of(map.connections.begin(), map.connections.end(),
                   [&](const Connection& c) { return c.id == *selection.connection; }))
    selection.connection.reset();
  if (view.focus && !map.node(*view.focus)) view.focus.reset();
}

}  // namespace vornalith::editor
