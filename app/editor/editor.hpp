// The editor of the open map: what is selected, how the map is viewed, what the user is
// doing right now (inline editing, drags, a pending connection), the undo history, the
// toasts on screen and the state of the panels drawn over the canvas; and the frame that
// turns one frame's input into edits of the map (`Editor::ui`).
//
// The editor never owns the map: the app frame hands `Editor::ui` the library's own copy
// each frame and the editor changes it in place, only through the edit pattern of the
// frame (`Edits`: `f.edit`, `f.style`, `f.connect`, ...): clone, change, compare, record
// the clone in the undo history only when the map changed, and mark the frame as
// changed. A map the user may only view (`read_only`) is not changed at all: the pattern
// refuses the edit and the frame reports the refusal, so the app can say why.
//
// State: each panel keeps its own struct, declared beside the panel (`bar::State`,
// `files::State`, `toolbar::State`, `search::Search`, `version_history::State`,
// `share::State`, `presence::State`), and the editor's own state is grouped the same way
// (`Selection`, `view::State`, `Interaction`). The frame's steps and the panels read and
// write these. What the app may do to an editor goes through intent methods (`toast`,
// `apply_remote`, `set_peers`, `map_id`); the map id, the undo history and the toasts
// are private, so the app cannot patch them behind the editor's back.
//
// Invariants: after `fix_selection`, `selection.primary` names a topic of the map or is
// empty, `selection.extra` holds only existing topics other than the primary one,
// `selection.connection` names an existing connection and `view.focus` an existing
// topic. The undo history changes only through the edit pattern, undo and redo, and
// `apply_remote`.
// Threading: UI thread only.
//
// Index
//   [SECTION] Small records (inline editing, selection, interaction in progress)
//   [SECTION] EditorAction and the frame's result
//   [SECTION] Edits: the edit pattern
//   [SECTION] Frame: what one frame knows while its steps run
//   [SECTION] Editor
#pragma once

#include <imgui.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/cloud/records.hpp"
#include "app/editor/actions.hpp"
#include "app/editor/bar.hpp"
#include "app/editor/drag.hpp"
#include "app/editor/export_menu.hpp"
#include "app/editor/files.hpp"
#include "app/editor/handles.hpp"
#include "app/editor/presence.hpp"
#include "app/editor/branch_jobs.hpp"
#include "app/editor/search.hpp"
#include "app/editor/share.hpp"
#include "app/editor/toolbar.hpp"
#include "app/editor/version_history.hpp"
#include "app/editor/view.hpp"
#include "app/palette.hpp"
#include "app/platform/import.hpp"
#include "app/render/render.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/geometry.hpp"
#include "app/toolkit/widget.hpp"
#include "core/diff.hpp"
#include "core/history.hpp"
#include "core/model.hpp"

namespace vornalith {
namespace store {
class VersionBook;
}
namespace collab {
class Collab;
}

namespace editor {

using toolkit::Rect;

// [SECTION] Small records (inline editing, selection, interaction in progress)

// The inline text edit under way. While it lasts the topic's stored text follows `text`;
// `old_text` is the only copy of the text from before the edit.
struct Editing {
  NodeId node;
  std::string text;      // the text in the field
  std::string old_text;  // the topic's text when the edit began
  bool select_all = false;  // select everything when the field first takes the focus
  bool focused = false;     // the field has been shown and asked for the focus
  bool hidden = false;      // the topic has no box; the repaint that waits for it was asked
  // The field's rectangle as last drawn, in map coordinates: keep-in-view keeps it in
  // sight as it grows.
  std::optional<Rect> field;
  // The topic's text as it last followed the field: the topic object and text buffer that
  // held it. A frame compares or copies the whole text only when these differ or the
  // lengths do (the edit began, or the topic changed from elsewhere); otherwise the topic
  // follows each change of the field by the span it changed. Compared, never read through.
  const void* synced_node = nullptr;
  const char* synced_text = nullptr;
  // Another participant changed the topic's text since the field last drew: the field's
  // undo starts over from that text (`old_text`) when it is drawn next.
  bool undo_from_old = false;
  friend bool operator==(const Editing&, const Editing&) = default;
};

// Carries a remote change of the map (`patch`, already in `map`) into the edit under way:
// when it touched the edited topic, the topic takes the field's text whole in the next
// frame, and a new text of the topic becomes the text from before the edit and the
// furthest the field's undo goes back to (editing.cpp).
void carry_into_edit(Editing& e, const Patch& patch, const MindMap& map);

// A direction of the arrow keys, for `Editor::navigate`.
enum class Direction : std::uint8_t { Down, Left, Right, Up };

// What is selected. Keyboard commands act on the primary topic; styles and the context
// bar act on every selected topic.
struct Selection {
  std::optional<NodeId> primary;
  std::vector<NodeId> extra;               // further selected topics, in the order added
  std::optional<ConnectionId> connection;  // the selected connection

  // The selected topics: `extra` in its order, then `primary`.
  [[nodiscard]] std::vector<NodeId> topics() const;
};

// A note or a connection label being typed in the context bar. Each keystroke changes the
// live map without an undo step of its own; the whole session becomes one step when it
// ends: when its field no longer has the keyboard focus at the end of a frame (the tool
// closed, a press elsewhere, the selection changed), and before any other step is
// recorded, undone or redone, so that Undo never takes typed text back together with an
// older edit.
struct Typing {
  ImGuiID field = 0;        // the field typed into
  std::uint64_t target = 0;  // the topic or connection whose text it is
  MindMap before;           // the map when the session began
  Carried carried;          // what remote changes carried into `before` since
};

// What the user is doing on the canvas right now, carried from frame to frame until it
// ends.
struct Interaction {
  std::optional<Editing> editing;       // the inline text edit
  std::optional<NodeId> new_topic;      // created by the editor, text not entered yet
  std::optional<drag::TopicDrag> drag;  // topics being dragged
  std::optional<NodeId> connect_from;   // source of click-to-connect mode
  handles::PortDrag port_drag;          // a new connection from a port of `connect_from`
  std::optional<handles::EndDrag> end_drag;
  std::optional<ConnectionId> bend_drag;  // connection whose bend handle is dragged
  // The map as it was when an end or bend drag began. Those drags change the live map
  // frame by frame; the state before is recorded for undo once, at the release, and only
  // when the drag changed something (holding a handle still is no edit).
  std::optional<MindMap> handle_start;
  bool handle_start_patched = false;  // a remote change was carried into it since
  // A handle drag given up by Ctrl+Z: the rest of its press (until the release) does
  // nothing, neither bending nor panning.
  bool handle_given_up = false;
  std::optional<Typing> typing;  // a note or label typing session
  double adders_until = 0;  // UI time until which the add buttons show their hints
  // What the primary press came down on, from the press to its click: the topic under it
  // (none: no topic). The map may be laid out anew while the button is down (the rename
  // the press ended changes the root's text), and the click belongs to what was pressed.
  struct Press {
    std::optional<NodeId> topic;
  };
  std::optional<Press> press;
};

// [SECTION] EditorAction and the frame's result

// What the editor asks of the app after a frame. Build one from a kind
// (`EditorAction::GoHome`) or with `copy_as_new_map`.
class EditorAction {
 public:
  enum Kind : std::uint8_t {
    None = 0,          // nothing for the app to do
    CopyAsNewMap = 1,  // add `map()` to the library as a new map and open it
    Changed = 2,       // the map changed in this frame
    GoHome = 3,        // back to the library
    ToggleDark = 4,    // switch between the light and the dark look
    ToggleGrid = 5,    // show or hide the canvas dot grid
    SignOut = 6,       // sign out of the account (the app ends the editor first)
    OpenMap = 7,       // open the library map `open_id()` in this one's place (asked by the app, `leave`)
  };

  EditorAction(Kind kind = None) : kind_(kind) {}  // NOLINT: implicit, so a kind is an action
  [[nodiscard]] static EditorAction copy_as_new_map(MindMap map);
  [[nodiscard]] static EditorAction open_map(std::uint64_t map_id);

  [[nodiscard]] Kind kind() const { return kind_; }
  // The map of CopyAsNewMap; null for every other kind.
  [[nodiscard]] const MindMap* map() const { return map_.get(); }
  [[nodiscard]] std::unique_ptr<MindMap> take_map() { return std::move(map_); }
  // The library map of OpenMap; 0 for every other kind.
  [[nodiscard]] std::uint64_t open_id() const { return open_id_; }

  friend bool operator==(const EditorAction& a, Kind kind) { return a.kind_ == kind; }

 private:
  Kind kind_ = None;
  std::unique_ptr<MindMap> map_;
  std::uint64_t open_id_ = 0;
};

// The result of one frame. `changed` is reported beside the action, whatever the action
// is: a frame that edits the map and also goes home or toggles the grid still hands the
// edit to saving, automatic versions and sync. `refused` says that the map is read-only
// and an edit that would have changed it was not applied: the app tells the user why.
// `changed_unrecorded` says that the map changed without an edit (the text being typed
// into a topic, the title following it): no stamp, version or sync for it, but the store
// must follow what the window shows, so the app saves it at the next save.
struct FrameResult {
  EditorAction action;
  bool changed = false;
  bool refused = false;
  bool changed_unrecorded = false;
};

// The result of a frame: the explicit action when one was set, else ToggleGrid when the
// grid was requested, else Changed when the map changed, else None; `changed` beside it
// in every case.
[[nodiscard]] FrameResult settle(std::optional<EditorAction> action, bool grid_request, bool changed);

// True when the user may look at `map` but not change it: it is shared with them as a
// viewer.
[[nodiscard]] bool read_only(const MindMap& map);

// [SECTION] Edits: the edit pattern

// The edits of one frame (`Frame` is one) or of one call outside a frame
// (`Editor::edits`), over one map, the editor's undo history and its selection.
//
//   map writable, change alters it       applied; the state before is recorded for undo;
//                                        `changed()`
//   map writable, change alters nothing  nothing recorded, nothing reported
//   read-only, change would alter it     the map stays as it is, nothing recorded;
//                                        `refused()`; the result is value-initialised
//   read-only, change alters nothing     nothing reported
//
// A read-only map is changed on a scratch copy only to learn whether the edit would have
// changed it, so that an edit that changes nothing (folding a leaf) is not reported as
// refused. A value-initialised result (none for an optional) means nothing was made.
// Undo and redo go through here as well, so a read-only map refuses them alike.
class Edits {
 public:
  Edits(MindMap& map, History& history, const Selection& selection, bool read_only)
      : map_(map), history_(history), selection_(selection), read_only_(read_only) {}

  // Applies `change` (called with the map) as above; hands back what it returns.
  template <class Change>
  auto edit(Change&& change) {
    using Result = std::invoke_result_t<Change&, MindMap&>;
    MindMap before = map_;
    if (read_only_) {
      // `before` becomes the scratch copy; the live map is never handed to `change`.
      if constexpr (std::is_void_v<Result>) {
        change(before);
        refuse_if_changed(before);
      } else {
        static_assert(std::is_default_constructible_v<Result>, "a refused edit hands back a value-initialised result");
        (void)change(before);
        refuse_if_changed(before);
        return Result{};
      }
    } else if constexpr (std::is_void_v<Result>) {
      change(map_);
      record_if_changed(before);
    } else {
      Result result = change(map_);
      record_if_changed(before);
      return result;
    }
  }

  // The edit pattern applied to the style of every selected topic that exists, each
  // separately: a toggle flips each topic's own flag. One undo step.
  template <class Change>
  void style(Change&& change) {
    const std::vector<NodeId> ids = selection_.topics();
    edit([&](MindMap& m) {
      for (NodeId id : ids)
        if (Node* node = m.node_mut(id)) change(node->style);
    });
  }

  // Applies `change` to the selected connection, when it exists.
  template <class Change>
  void change_selected_connection(Change&& change) {
    if (!selection_.connection) return;
    const ConnectionId id = *selection_.connection;
    edit([&](MindMap& m) {
      for (Connection& c : m.connections)
        if (c.id == id) {
          change(c);
          return;
        }
    });
  }

  // The edits that keys, clicks and the context bar share.
  // Joins two topics; the new connection's id, none when they were already joined.
  std::optional<ConnectionId> connect(NodeId from, NodeId to);
  // Folds or unfolds a topic that has children; a leaf is left alone.
  void toggle_fold(NodeId id);
  // Swaps the topic with its sibling before (-1) or after (+1) it, when there is one.
  void move_among_siblings(NodeId id, int delta);
  void toggle_bold();
  void toggle_italic();
  void toggle_underline();

  // The map as it is now, for reading.
  [[nodiscard]] const MindMap& live() const { return map_; }
  // Changes the map without an undo snapshot and without reporting an edit: the text an
  // inline edit shows while it is typed, and the title that follows the root's text. The
  // change is reported for the store alone (`changed_unrecorded`): whatever put the text
  // there (a key, the field's undo or redo, a paste, a cancel, a remote change taken
  // whole), the next save writes what the window shows. Nothing on a read-only map.
  template <class Change>
  void unrecorded(Change&& change) {
    if (read_only_) return;
    change(map_);
    changed_unrecorded_ = true;
  }
  // A keystroke of the typing session of `field` over `target` (a note or a connection
  // label): changes the map without an undo snapshot of its own and reports the change;
  // the session's start state is recorded once, when it ends (`end_typing`). A keystroke
  // of another field or target ends the running session first. Without a session slot
  // (`track_typing`) it is `untracked`.
  template <class Change>
  void typed(ImGuiID field, std::uint64_t target, Change&& change) {
    if (read_only_ || !typing_) {
      untracked(change);
      return;
    }
    if (*typing_ && ((*typing_)->field != field || (*typing_)->target != target)) end_typing();
    MindMap before = map_;
    change(map_);
    if (map_ == before) return;
    changed_ = true;
    if (!*typing_) *typing_ = Typing{field, target, std::move(before)};
  }
  // Ends the typing session: its start state is recorded for undo when the map now
  // differs from it. Nothing without a session.
  void end_typing();
  // The editor's typing session, which the edits of this pattern end before they record,
  // undo or redo. Valid while the slot is.
  void track_typing(std::optional<Typing>& typing) { typing_ = &typing; }
  // Changes the map without an undo snapshot but reports the change when there is one:
  // a step of a drag whose undo step is recorded once, at its end (`record_since`). On a
  // read-only map the change is tried on a scratch copy and refused when it would alter it.
  template <class Change>
  void untracked(Change&& change) {
    MindMap before = map_;
    if (read_only_) {
      change(before);
      refuse_if_changed(before);
      return;
    }
    change(map_);
    if (map_ != before) changed_ = true;
  }
  // Records `before` for undo when the map now differs from it (one undo step for a
  // whole drag); reports the change. `patched` as History::record.
  void record_since(const MindMap& before, bool patched);
  // Removes a just-created topic's branch and, when the newest undo snapshot then holds
  // the same topics and connections as the map, takes that snapshot back (so the topic
  // counter returns too). Reports a change either way; nothing on a read-only map.
  void discard(NodeId id);

  // Makes the map the newest undo snapshot (the oldest redo snapshot). False when there is
  // none; refused, and false, when the map is read-only.
  bool undo();
  bool redo();

  // An edit changed the map (and was recorded for undo).
  [[nodiscard]] bool changed() const { return changed_; }
  // The map was changed without an edit (`unrecorded`): the store must follow it.
  [[nodiscard]] bool changed_unrecorded() const { return changed_unrecorded_; }
  // An edit that would have changed the read-only map was not applied.
  [[nodiscard]] bool refused() const { return refused_; }
  [[nodiscard]] bool read_only() const { return read_only_; }

 private:
  void record_if_changed(const MindMap& before, bool patched = false);
  void refuse_if_changed(const MindMap& scratch);

  MindMap& map_;
  History& history_;
  const Selection& selection_;
  std::optional<Typing>* typing_ = nullptr;
  bool read_only_;
  bool changed_ = false;
  bool changed_unrecorded_ = false;
  bool refused_ = false;
};

// `settle` of the changes made through `edits`, with what they report besides: a refusal
// and a change the store must follow. Every frame's result is made here.
[[nodiscard]] FrameResult settle(std::optional<EditorAction> action, bool grid_request, const Edits& edits);

// [SECTION] Frame: what one frame knows while its steps run

// The locals of one `Editor::ui`, handed to every step, with the frame's edit pattern
// (`f.edit(...)`, `f.style(...)`, ...): steps read the map through `map` and change it
// only through the pattern. Lives for the frame.
struct Frame : Edits {
  // `map` is what the frame shows and edits; `live` the map itself, when `map` is the
  // view's copy of a read-only map (see `Editor::shown_map`).
  Frame(toolkit::Context& ctx, MindMap& map, const MindMap& live, History& history, const Selection& selection,
        const Palette& palette, const Rect& region, bool saved, bool grid, store::VersionBook* versions,
        collab::Collab* collab, const render::MapLayout& layout);
  // A frame that shows the map itself.
  Frame(toolkit::Context& ctx, MindMap& map, History& history, const Selection& selection, const Palette& palette,
        const Rect& region, bool saved, bool grid, store::VersionBook* versions, collab::Collab* collab,
        const render::MapLayout& layout)
      : Frame(ctx, map, map, history, selection, palette, region, saved, grid, versions, collab, layout) {}

  toolkit::Context& ctx;
  // The map as the frame shows it: the live map, changed only through the edit pattern;
  // for a viewer with branches that find-in-map opened, a copy with those unfolded. It is
  // laid out, painted, hit-tested and described.
  const MindMap& map;
  // The map itself, without what only the view opened: what leaves the editor (exports,
  // versions) and what it is compared against is this one.
  const MindMap& live;
  const Palette& palette;
  Rect region;    // the UI region the app frame gave the editor
  bool saved;     // nothing is unsaved (the toolbar's indicator)
  bool grid;      // the dot grid is shown
  store::VersionBook* versions;  // for the version-history panel; may be null
  collab::Collab* collab;        // for the share panel; may be null
  render::Ui ui;  // text and topic images for layout and painting

  Rect canvas;                        // the canvas widget's rectangle
  toolkit::widget::Response response;  // the canvas widget's interaction
  // The editor's kept layout of the map: brought up to date by the layout step, and
  // again after an edit in the same frame.
  const render::MapLayout& layout;
  std::optional<EditorAction> action;  // an explicit action set during the frame

  // The pointer over the canvas: screen position, and the topmost topic whose box holds it.
  std::optional<ImVec2> pointer;
  std::optional<NodeId> hovered;
  // Hover results of the canvas controls.
  std::optional<NodeId> knob_topic;
  std::optional<render::Badge> badge;          // a badge of the hovered topic
  std::optional<ConnectionId> hovered_connection;  // only when no topic is hovered
  std::optional<Edge> hovered_port;                // a port of click-to-connect mode
  bool add_hit = false;                            // an add button is within reach
  std::optional<handles::Hit> hovered_handle;      // a handle of the selected connection
};

// [SECTION] Editor

// Boxes that lie together within this many points on screen are one obstacle to what is
// placed over the map (`Editor::room_taken`): a place is looked for on rows this far apart,
// and a crowd of topics a fraction of a point each takes the room it bounds anyway.
inline constexpr float kCrowdCell = 4;

class Editor {
 public:
  // An editor of the map `map_id` with its root selected. (`new` in other languages.)
  [[nodiscard]] static Editor create(std::uint64_t map_id, NodeId root);

  // One frame of the canvas over `region` (screen points): drains incoming files, lays
  // the map out, applies the view requests and gestures, handles the pointer and the
  // keys, keeps the selection in view, paints, and draws the panels on top. Call inside
  // the ImGui window that covers `region`. Changes `map` in place, unless it is read-only.
  FrameResult ui(toolkit::Context& ctx, const Rect& region, MindMap& map, const Palette& palette, bool saved,
                 bool grid, store::VersionBook* versions, collab::Collab* collab);

  // [Intent methods: what the app asks of the editor]

  // The library id of the map this editor edits; fixed for the editor's life.
  [[nodiscard]] std::uint64_t map_id() const { return map_id_; }
  // Shows `text` for `seconds` from the next frame on, which it asks for at once; that
  // frame asks for the repaint that takes it away.
  void toast(toolkit::Context& ctx, std::string text, double seconds = kToastSeconds);
  // Carries a remote change of the map into every undo and redo snapshot, so that undoing
  // one's own step keeps the remote edit, with the cloud link and id prefix of `map`, the
  // live map that already holds the change; then repairs the selection against it.
  void apply_remote(const Patch& patch, const MindMap& map);
  // The participants of the open shared map, replacing the ones handed over before.
  void set_peers(std::map<std::string, cloud::Peer> peers);
  // One participant's record changed (`peer`), or is gone (null): the others stay.
  void set_peer(const std::string& key, const cloud::Peer* peer);
  // The edit pattern over `map` (the map this editor edits) with this editor's undo
  // history and selection, for an edit made outside `ui`, which makes its own; read-only
  // when the map is. Valid while the editor and the map are.
  [[nodiscard]] Edits edits(MindMap& map);

  // Closes the version-history panel: its open flag, its half-typed version name and
  // its preview go.
  void close_history();

  // [Reading]

  [[nodiscard]] const History& history() const { return history_; }
  // The canvas's kept layout and measurements, as of the last frame's layout step.
  [[nodiscard]] const render::CanvasCache& canvas() const { return canvas_; }
  // The room the topics of `map` (the map of the last layout step) but `except` take in
  // `screen` (a screen rectangle at the view's transform), for what is placed over the map
  // clear of them (the context bar, the add buttons, their hint), looked up in the
  // canvas's spatial index: the screen rectangles of the boxes that meet it (ends included),
  // with boxes lying together within `kCrowdCell` points on both sides merged into the one
  // rectangle that bounds them (a whole fitted map is a few thousand of those, however many
  // topics it has); a box larger than that on a side comes alone, exactly, as
  // `v.to_screen(*layout.box(id))` places it. Each comes with the topic its box is and its
  // parent, or for a crowd the topic all of it hangs from, if one.
  struct Taken {
    Rect rect;
    std::optional<NodeId> topic;
    std::optional<NodeId> parent;
  };
  [[nodiscard]] std::vector<Taken> room_taken(const MindMap& map, const render::MapLayout& layout, const Rect& screen,
                                              std::optional<NodeId> except);
  // The toasts on screen or about to expire, oldest first.
  [[nodiscard]] const std::vector<Toast>& toasts() const { return toasts_; }
  // Takes away the toasts showing `text`: one that stood for work under way, now ended.
  void end_toast(std::string_view text);

  // Repairs the selection, the selected connection and focus mode after the map changed
  // under the editor (undo, redo, a remote change, a deletion). A vanished primary
  // selection is dropped. Leaves click-to-connect, the new topic and the inline
  // edit alone.
  void fix_selection(const MindMap& map);

  // [Inline editing] (editing.cpp)

  // Starts editing the topic's text: selects it, clears the selected connection, and
  // opens the field with `initial` (cursor at the end) or with the topic's own text (all
  // selected). Nothing when the topic is not in the map. A running edit of the same topic
  // is restarted keeping its text from before; one of another topic is committed first.
  void start_editing(Edits& edits, NodeId id, std::optional<std::string> initial);
  // Ends the inline edit and applies its trimmed text with undo.
  void commit_editing(Edits& edits);
  // Ends the inline edit and puts the text from before it back; records nothing.
  void cancel_editing(Edits& edits);
  // Removes the topic the editor just created when it was left without text.
  void discard_empty_new_topic(Edits& edits);

  // [Pointer] (pointer.cpp)

  // Adds the topic to the selection, or takes it out (the last one left becomes primary).
  void toggle_selected(NodeId id);
  // Shift-click: the siblings from the primary selection to `id` when they share a
  // parent, else as `toggle_selected`.
  void select_range(const MindMap& map, NodeId id);
  // What a click on one of the topic's badges does: opens its link, toggles the
  // attachment popover, or switches the context bar to the badge's tool.
  void open_badge(toolkit::Context& ctx, const MindMap& map, NodeId id, render::Badge badge);
  // Opens the link tool of the context bar with the primary topic's link, or closes it.
  void open_mode(const MindMap& map, double now);

  // [Topic commands] (commands.cpp) Each leaves at most one undo step, none when it
  // changes nothing; none shows a toast.

  // Adds an empty last child of the selected topic and starts editing it.
  void add_child(Edits& edits);
  // Adds an empty topic after the selected one (a child of a parentless or focus root).
  void add_sibling(Edits& edits);
  // Copies the selected topic's branch in after it and selects the copy.
  void duplicate(Edits& edits);
  // Deletes the selected connection, else the top-level selected topics, else the
  // selected topic, and selects a neighbour.
  void delete_selected(Edits& edits);
  // Moves the selection by an arrow key over the frame's layout.
  void navigate(Edits& edits, const render::MapLayout& layout, Direction direction);
  // Orders the selected topic's children by lower-cased text (many of them on the worker).
  void sort(Edits& edits, bool descending);
  // Folds or unfolds the selected topic's whole branch.
  void set_folded_below(Edits& edits, bool folded);
  // Sets the selected topic's link from typed text; none or blank removes it.
  void set_link(Edits& edits, std::optional<std::string> text);

  // [Find] (search.cpp)

  // Moves to the next (+1) or previous (−1) search hit, wrapping at both ends; without a
  // current hit among the hits, to the first (+1) or the last (−1). Then reveals it.
  // Nothing without hits.
  void step(Edits& edits, int direction);
  // Brings a hit into view: leaves focus mode (with a fit) when the hit lies outside it,
  // unfolds its folded ancestors without an undo step (on a read-only map only in the
  // view, `search::Search::opened_for_viewing`), selects it alone, asks to centre it and
  // makes it the current hit whose row the result list scrolls to.
  void reveal(Edits& edits, NodeId hit);

  // [Ports and connection editing] (handles.cpp)

  // Ends a port drag or an armed port: joins the click-to-connect source to `target`
  // (anchored on the port's edge), or to a new floating "New Topic" at `pointer` (screen)
  // when there is no target, and selects what was made. Ends the mode in every case; a
  // source or target that vanished (undo, a remote change) only ends it.
  void finish_port(toolkit::Context& ctx, Edits& edits, std::optional<NodeId> target, ImVec2 pointer);

  // [Clipboard] (actions.cpp)

  // Puts the selected branch on the clipboard as outline text and keeps it whole; a large
  // branch is copied on the worker, and put there and said once copied (see branch_jobs.hpp).
  void copy(toolkit::Context& ctx, const MindMap& map);
  // Puts the branch of `id` on the clipboard as outline text alone ("Copy as text", the
  // whole map's "Copy as Markdown") and says `said`; a large branch's text is written on
  // the worker, and put there and said once written.
  void copy_as_text(toolkit::Context& ctx, const MindMap& map, NodeId id, std::string_view said);
  // Copies the selected branch, then deletes it.
  void cut(toolkit::Context& ctx, Edits& edits);
  // Inserts the kept branch, or `text` read as an outline, under the selected topic.
  void paste(toolkit::Context& ctx, Edits& edits, std::optional<std::string> text);
  // Takes this frame's paste events: a paste whose text is still being read is aimed at
  // the selected topic, and goes under that topic when it arrives (nowhere when the topic
  // is gone); a clipboard that could not be read whole is said in a toast. `late_only`:
  // only pastes that arrived for a topic of this editor.
  void take_pastes(Frame& f, bool late_only);
  // Whether a paste the user made here is still on its way: its clipboard text being read
  // (aimed at a topic of this editor) or its outline being built on the worker.
  [[nodiscard]] bool paste_under_way(const toolkit::Context& ctx) const;
  // Escape gives up a large paste being built, before anything else it would do: true
  // when it did (the key is then taken).
  bool give_up_paste_on_escape(Frame& f);

  // [Changes under way] (editor.cpp) A change of the map the user asked for that is made
  // off the frame: a paste (its text being read, its branch being built), a command on
  // large branches, a file being brought in, a change of a large map's tree while the
  // canvas's worker lays it out (the layout before it shows meanwhile: a press would act
  // on places about to move). What the user does after it waits for it, as it would for
  // a change made at once, through one hold (`land_changes` at a frame's start,
  // `hold_leave` at its end):
  //   input after the change                while it is under way
  //   keys on the canvas (typing, Ctrl+Z,   wait, in order, for the frame after the one
  //     Ctrl+Y, Delete, Tab, ...)           that lands it (a Ctrl+Z undoes the change)
  //   presses anywhere (canvas, panels,     wait alike, in their place among the keys
  //     the map bar's way home)
  //   Escape                                gives up a paste being built; else waits
  //   keys into a focused text field        the field's own (it was open before)
  //   a way out asked from outside          waits (`hold_leave`), then is taken
  // A layout of the whole map made on the worker when it is opened, with nothing shown yet,
  // is not a change: its keys wait for it (`await_sizes`), and the way home stays open.
  [[nodiscard]] bool change_under_way(const toolkit::Context& ctx) const;
  // Whether a change of the map is not landed yet: a paste (its text being read, its
  // outline being built or built), a command on large branches (made or being made), a
  // file being brought in. A way out of the map waits for these (a layout does not).
  [[nodiscard]] bool changes_to_land(const toolkit::Context& ctx) const;
  // Lands what changes under way have made once their workers ended (files brought in, a
  // command on large branches, a built paste, a paste whose text arrived late), at the
  // start of each frame, the version preview's too, before anything acts on input. True
  // when a change was or still is under way: this frame's keys then wait (the caller acts
  // on none of its input).
  bool land_changes(Frame& f);
  // The hold at a frame's end: while a change is under way, the keys and presses of the
  // next frames wait (`Context::hold_input`), and so does a way out of the map (home, a
  // copy opened, a sign-out, another map opened by the app) asked in the frame's `action`:
  //   a way out asked, a change under way    held: the frame asks nothing
  //   a way out held, the change landed or   the held one is the frame's action, unless
  //     given up                             the frame asks another
  //   another way out asked while one waits  it takes the waiting one's place
  void hold_leave(toolkit::Context& ctx, std::optional<EditorAction>& action);
  // A way out of the map asked from outside the editor's frames (another map opened by
  // the app: a shared map whose opening ended meanwhile): it waits in the hold as one
  // asked in a frame would, taking the place of one waiting there, and the next frame of
  // this editor that asks nothing else hands it to the app as its action, once a change
  // under way has landed or been given up.
  void leave(EditorAction action) { held_leave_ = std::move(action); }
  // Whether a change is under way that no frame has landed yet: input the app has taken
  // and not yet acted on (a worker that ended counts until a frame takes what it made: a
  // copy's text reaches the clipboard there). A close waits for it, in frames (and for a
  // clipboard read, which the UI context knows of).
  [[nodiscard]] bool work_under_way() const {
    return pastes.building.has_value() || branch_jobs.under_way.has_value() || inbox.busy();
  }
  // Where no frame of this editor follows: waits for the large paste being built, if any,
  // and grafts it where its Ctrl+V aimed, as the frame that takes it would (actions.cpp).
  void land_paste(Edits& edits);
  // Where no frame of this editor follows: the command on large branches under way, if
  // any, lands, made in place when the map changed since it started, and what it copied
  // reaches the clipboard of `ctx` as in a frame (commands.cpp).
  void land_branch_job(Edits& edits, toolkit::Context& ctx);
  // The editor goes (`VornalithApp::leave_editor`): the open field's text is committed as
  // Return commits it, the files brought in, the command on large branches and the large
  // paste land (their workers waited for, when a window gone from under the app leaves no
  // frame to wait in), and what a copy copied reaches the clipboard.
  void land_for_leaving(Edits& edits, toolkit::Context& ctx);
  // The editor goes with its map gone: a finished copy's text still reaches the clipboard;
  // the rest of what was under way has no map to go into, and is given up.
  void land_without_map(toolkit::Context& ctx);

  // [State] Read and written by the frame's steps and the panels.
  Selection selection;
  view::State view;
  Interaction interaction;
  bar::State bar;
  files::State files;
  toolbar::State toolbar;
  search::Search search;
  version_history::State version_history;
  share::State share;
  presence::State presence;
  // The large pastes being built (actions.cpp), the commands on large branches being made
  // (commands.cpp) and the export under way (export_menu.cpp).
  Pastes pastes;
  BranchJobs branch_jobs;
  toolbar::Exports exports;
  // Processed files from pickers and drops, applied at the start of the next frame. The
  // pickers of the context bar push to it; copies of the handle share the list.
  platform::Inbox inbox;

 private:
  // The frame's steps, in the files of their concern.
  // inbox.cpp, through `land_changes` and `land_for_leaving`.
  void apply_inbox(Edits& edits, toolkit::Context& ctx);
  void open_canvas(Frame& f);           // view.cpp
  void lay_out(Frame& f);               // view.cpp
  // editor.cpp: the frame while the map is laid out elsewhere; `keys_taken`: the frame
  // acted on its keys before it found the layout had to wait.
  FrameResult await_sizes(Frame& f, bool keys_taken);
  void panels(Frame& f);  // editor.cpp: the save badge and the panels over the canvas
  void apply_view_requests(Frame& f);   // view.cpp
  void zoom_and_scroll(Frame& f);       // view.cpp
  void track_pointer(Frame& f);         // view.cpp
  void hit_test(Frame& f);              // pointer.cpp
  void hit_controls(Frame& f);          // handles.cpp
  void accept_dropped_files(Frame& f);  // inbox.cpp
  void handle_pointer(Frame& f);        // pointer.cpp
  void handle_drag(Frame& f);           // drag.cpp
  void start_drag(Frame& f, ImVec2 press);  // drag.cpp
  void drag_handle(Frame& f);           // handles.cpp: an end or bend drag, each frame
  void end_handle_drag(Frame& f);       // handles.cpp
  void give_up_handle_drag(Frame& f);   // handles.cpp: Ctrl+Z under a held handle
  void handle_keys(Frame& f);           // keys.cpp
  void keep_in_view(Frame& f);          // view.cpp
  void describe_canvas(Frame& f);       // a11y.cpp
  void paint(Frame& f);                 // view.cpp
  // view.cpp: the canvas and the context bar while a change is laid out elsewhere.
  void paint_earlier(Frame& f);
  void earlier_bar(Frame& f);
  void canvas_controls(Frame& f);       // handles.cpp
  void inline_editor(Frame& f);         // editing.cpp
  void shortcut_hint(Frame& f);         // keys.cpp
  FrameResult finish(Frame& f);         // editor.cpp
  // The map the frame shows: `map` itself, or for a read-only map with branches opened
  // by find-in-map a copy with those shown unfolded (search.cpp).
  MindMap& shown_map(MindMap& map);
  // Inserts the kept branch, or `text` read as an outline, under `parent`; selects what it
  // inserted when `select` (actions.cpp).
  void paste_under(toolkit::Context& ctx, Edits& edits, NodeId parent, std::optional<std::string> text,
                   bool select);
  // Grafts a pasted branch under `parent` as one undo step (actions.cpp).
  void graft_paste(Edits& edits, NodeId parent, const std::shared_ptr<const Fragment>& fragment, bool select);
  // Puts `clip` on the clipboard, keeps it, and says `done` (actions.cpp).
  void put_on_clipboard(toolkit::Context& ctx, Clip clip, std::string_view done);
  // Hands the graft of `fragment` under `parent` to the paste's worker (actions.cpp).
  void build_paste(toolkit::Context& ctx, const MindMap& live, NodeId parent, bool select,
                   std::function<PastedBranch(const std::atomic<bool>& cancelled)> branch);
  // Gives up the large paste being built, if any (actions.cpp).
  void cancel_paste();
  // Lands the large paste whose worker has ended, or waits for it at exit, when `ctx` is
  // none (actions.cpp).
  void take_built_paste(Edits& edits, toolkit::Context* ctx);
  // Commands on large branches (commands.cpp): hands `steps` to the worker, after those of
  // the job under way; `after` is what a deletion selects once it landed; `spent`, what an
  // earlier run made, is freed there.
  void start_branch_job(const MindMap& live, std::vector<BranchStep> steps, std::vector<NodeId> after = {},
                        std::shared_ptr<BranchResult> spent = nullptr);
  // Lands the job whose worker has ended (or, `in_place`, where no frame follows: waits
  // for it, and makes it here when the map changed meanwhile), its copies on the clipboard
  // of `ctx` whoever takes it; true while one is still under way, handed back to the
  // worker when the map changed meanwhile.
  bool take_branch_job(Edits& edits, toolkit::Context& ctx, bool in_place);
  // Selects the first of `after` that `now` holds; nothing when none.
  void select_after_removal(const MindMap& now, std::span<const NodeId> after);
  // Frees `what` on a worker of its own when `large`, else here (editor.cpp): a map
  // snapshot or a copied branch that held a large change takes longer to free than a
  // frame lasts.
  template <class T>
  void free_apart(T what, bool large) {
    std::erase_if(freeing_, [](const auto& job) { return job->ended(); });
    if (!large) return;
    freeing_.push_back(std::make_unique<toolkit::Job<bool>>(
        [gone = std::make_shared<T>(std::move(what))](const std::atomic<bool>&) mutable {
          gone.reset();
          return true;
        },
        toolkit::RepaintHandle()));
  }
  // Hands the snapshots the undo history let go to `free_apart` (editor.cpp).
  void free_released();

  std::uint64_t map_id_ = 0;
  History history_;
  // Wakes the frames when a worker of this editor's commands ends; set by each frame.
  toolkit::RepaintHandle repaint_;
  render::CanvasCache canvas_;
  std::vector<Toast> toasts_;
  // What `free_apart` frees on workers: forgotten once ended, joined when the editor goes.
  std::vector<std::unique_ptr<toolkit::Job<bool>>> freeing_;
  // The paste whose text is being read, and the topic it goes under (actions.cpp).
  struct AimedPaste {
    toolkit::memory::Id target;
    NodeId parent;
  };
  std::optional<AimedPaste> aimed_paste_;
  // A way out of the map asked while a paste was on its way: taken in the first frame
  // that finds the paste landed or given up (`hold_leave`).
  std::optional<EditorAction> held_leave_;
  // The copy `shown_map` hands out; topics shared with the live map but the opened ones.
  std::optional<MindMap> shown_;
};

}  // namespace editor
}  // namespace vornalith
