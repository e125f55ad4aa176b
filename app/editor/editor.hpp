// The editor of the open map: what is selected, how the map is viewed, what the user is
// doing right now (inline editing, drags, a pending connection), the undo history, the
// toasts on screen and the state of the panels drawn over the canvas; and the frame that
// turns one frame's input into edits of the map (`Editor::ui`).
//
// The editor never owns the map: the app frame hands `Editor::ui` the library's own copy
// each frame and the editor changes it in place. Every change goes through the edit
// pattern (`Editor::edit`, `Editor::style`): clone, change, compare, record the clone in
// the undo history only when the map changed, and mark the frame as changed.
//
// Invariants: after `fix_selection`, `selected` names a topic of the map or is empty,
// `extra` holds only existing topics other than `selected`, `selected_connection` names
// an existing connection and `focus` an existing topic. Requests between frame steps and
// frames (`fit_request`, `center_request`, `grid_request`, `title_focus`) are plain
// fields: a handler sets them, the step that acts on one clears it.
// Threading: UI thread only.
//
// Index
//   [SECTION] Small records (toasts, inline editing, centring)
//   [SECTION] EditorAction and the frame's result
//   [SECTION] Frame: what one frame knows while its steps run
//   [SECTION] Editor
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/cloud/records.hpp"
#include "app/editor/bar.hpp"
#include "app/editor/drag.hpp"
#include "app/editor/files.hpp"
#include "app/editor/handles.hpp"
#include "app/editor/version_history.hpp"
#include "app/editor/presence.hpp"
#include "app/editor/search.hpp"
#include "app/editor/share.hpp"
#include "app/palette.hpp"
#include "app/render/render.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/geometry.hpp"
#include "app/toolkit/widget.hpp"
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

// [SECTION] Small records (toasts, inline editing, centring)

// A message on screen until the UI time `until`.
struct Toast {
  std::string text;
  double until = 0;
  friend bool operator==(const Toast&, const Toast&) = default;
};

// Seconds a toast of `Editor::toast` stays on screen.
inline constexpr double kToastSeconds = 3.5;
// The repaint that takes an expired toast away comes a little after it expired.
inline constexpr double kToastRepaintSeconds = 3.6;

// The inline text edit under way. While it lasts the topic's stored text follows `text`;
// `old_text` is the only copy of the text from before the edit.
struct Editing {
  NodeId node;
  std::string text;      // the text in the field
  std::string old_text;  // the topic's text when the edit began
  bool select_all = false;  // select everything when the field first takes the focus
  bool focused = false;     // the field has been shown and asked for the focus
  friend bool operator==(const Editing&, const Editing&) = default;
};

// A topic to centre in the canvas; retried on later frames while it has no box.
struct CenterRequest {
  NodeId id;
  std::uint8_t retries = 0;
  friend bool operator==(const CenterRequest&, const CenterRequest&) = default;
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
  };

  EditorAction(Kind kind = None) : kind_(kind) {}  // NOLINT: implicit, so a kind is an action
  [[nodiscard]] static EditorAction copy_as_new_map(MindMap map);

  [[nodiscard]] Kind kind() const { return kind_; }
  // The map of CopyAsNewMap; null for every other kind.
  [[nodiscard]] const MindMap* map() const { return map_.get(); }
  [[nodiscard]] std::unique_ptr<MindMap> take_map() { return std::move(map_); }

  friend bool operator==(const EditorAction& a, Kind kind) { return a.kind_ == kind; }

 private:
  Kind kind_ = None;
  std::unique_ptr<MindMap> map_;
};

// The result of one frame. `changed` is reported beside the action, whatever the action
// is: a frame that edits the map and also goes home or toggles the grid still hands the
// edit to saving, automatic versions and sync.
struct FrameResult {
  EditorAction action;
  bool changed = false;
};

// The result of a frame: the explicit action when one was set, else ToggleGrid when the
// grid was requested, else Changed when the map changed, else None; `changed` beside it
// in every case.
[[nodiscard]] FrameResult settle(std::optional<EditorAction> action, bool grid_request, bool changed);

// [SECTION] Frame: what one frame knows while its steps run

// The locals of one `Editor::ui`, handed to every step. Lives for the frame.
struct Frame {
  Frame(toolkit::Context& ctx, MindMap& map, const Palette& palette, const Rect& region, bool saved, bool grid,
        store::VersionBook* versions, collab::Collab* collab);

  toolkit::Context& ctx;
  MindMap& map;
  const Palette& palette;
  Rect region;    // the UI region the app frame gave the editor
  bool saved;     // nothing is unsaved (the toolbar's indicator)
  bool grid;      // the dot grid is shown
  store::VersionBook* versions;  // for the version-history panel; may be null
  collab::Collab* collab;        // for the share panel; may be null
  render::Ui ui;  // text and topic images for layout and painting

  Rect canvas;                        // the canvas widget's rectangle
  toolkit::widget::Response response;  // the canvas widget's interaction
  render::MapLayout layout;           // replaced after an edit in the same frame
  bool changed = false;               // the map changed in this frame
  std::optional<EditorAction> action;  // an explicit action set during the frame

  // The pointer over the canvas: screen position, and the topmost topic whose box holds it.
  std::optional<ImVec2> pointer;
  std::optional<NodeId> hovered;
  // Hover results of the canvas controls.
  std::optional<NodeId> knob_topic;
};

// [SECTION] Editor

struct Editor {
  // Selection and modes.
  std::optional<NodeId> selected;        // primary selection: keyboard commands act on it
  std::vector<NodeId> extra;             // further selected topics, in the order added
  std::optional<NodeId> seen_selection;  // `selected` at the last keep-in-view pass
  std::optional<ConnectionId> selected_connection;
  std::optional<NodeId> connect_from;    // source of click-to-connect mode
  std::optional<ConnectionId> bend_drag; // connection whose bend handle is dragged
  std::optional<NodeId> focus;           // focus mode: only this subtree is shown
  std::optional<CenterRequest> center_request;
  std::optional<NodeId> new_topic;       // created by the editor, text not entered yet
  std::optional<Editing> editing;
  std::optional<drag::TopicDrag> drag;
  std::optional<handles::EndDrag> end_drag;
  handles::PortDrag port_drag;
  double adders_until = 0;  // UI time until which the add buttons show their hints

  // View: a map point p is drawn at pan + p × zoom.
  ImVec2 pan{0, 0};
  float zoom = 1;
  bool fit_request = true;   // a newly opened map is fitted on its first frame
  bool grid_request = false; // report ToggleGrid at the end of this frame
  Rect visible;              // the map rectangle the canvas shows, in map coordinates
  std::optional<ImVec2> pointer;  // the pointer over the canvas, in map coordinates

  // Undo and messages.
  History history;
  std::vector<Toast> toasts;

  // State of the panels drawn over the canvas.
  search::Search search;
  version_history::State history_panel;
  share::State share;
  presence::State presence;
  std::map<std::string, cloud::Peer> peers;  // replaced by the app frame every frame
  std::optional<files::Popover> popover;
  std::optional<ImVec2> popover_size;
  std::optional<files::Lightbox> lightbox;
  BarMode bar_mode = BarMode::None;
  BarMode bar_prev_mode = BarMode::None;
  double bar_changed_at = 0;
  std::optional<bool> bar_forward;
  std::array<std::uint8_t, 2> bar_tool_state{};
  ImVec2 bar_size{380, 46};
  bar::Place bar_place;
  std::string link_text;
  std::string comment_text;
  std::optional<std::string> title_edit;
  bool title_focus = false;

  std::uint64_t map_id = 0;

  // An editor of the map `map_id` with its root selected. (`new` in other languages.)
  [[nodiscard]] static Editor create(std::uint64_t map_id, NodeId root);

  // One frame of the canvas over `region` (screen points): drains incoming files, lays
  // the map out, applies the view requests and gestures, handles the pointer and the
  // keys, keeps the selection in view, paints, and draws the panels on top. Call inside
  // the ImGui window that covers `region`. Changes `map` in place.
  FrameResult ui(toolkit::Context& ctx, const Rect& region, MindMap& map, const Palette& palette, bool saved,
                 bool grid, store::VersionBook* versions, collab::Collab* collab);

  // [Edit pattern]

  // Applies `change` (called with the map) to the live map; when the map then differs
  // from its state before, that state is recorded for undo and `changed` is set. Hands
  // back what `change` returns.
  template <class Change>
  auto edit(MindMap& map, bool& changed, Change&& change) {
    MindMap before = map;
    if constexpr (std::is_void_v<std::invoke_result_t<Change&, MindMap&>>) {
      change(map);
      record_if_changed(before, map, changed);
    } else {
      auto result = change(map);
      record_if_changed(before, map, changed);
      return result;
    }
  }

  // The edit pattern applied to the style of every selected topic that exists, each
  // separately: a toggle flips each topic's own flag. One undo step.
  template <class Change>
  void style(MindMap& map, bool& changed, Change&& change) {
    const std::vector<NodeId> ids = selection();
    edit(map, changed, [&](MindMap& m) {
      for (NodeId id : ids)
        if (Node* node = m.node_mut(id)) change(node->style);
    });
  }

  // The edits that keys, clicks and the context bar share.
  // Joins two topics; the new connection's id, none when they were already joined.
  std::optional<ConnectionId> connect(MindMap& map, bool& changed, NodeId from, NodeId to);
  // Folds or unfolds a topic that has children; a leaf is left alone.
  void toggle_fold(MindMap& map, bool& changed, NodeId id);
  // Swaps the topic with its sibling before (-1) or after (+1) it, when there is one.
  void move_among_siblings(MindMap& map, bool& changed, NodeId id, int delta);
  // Applies `change` to the selected connection, when it exists.
  template <class Change>
  void change_selected_connection(MindMap& map, bool& changed, Change&& change) {
    if (!selected_connection) return;
    const ConnectionId id = *selected_connection;
    edit(map, changed, [&](MindMap& m) {
      for (Connection& c : m.connections)
        if (c.id == id) {
          change(c);
          return;
        }
    });
  }
  void toggle_bold(MindMap& map, bool& changed);
  void toggle_italic(MindMap& map, bool& changed);
  void toggle_underline(MindMap& map, bool& changed);

  // [Services]

  // Shows `text` for 3.5 s and asks for the repaint that takes it away.
  void toast(toolkit::Context& ctx, std::string text);
  // The selected topics: `extra` in its order, then `selected`.
  [[nodiscard]] std::vector<NodeId> selection() const;
  // Repairs the selection, the selected connection and focus mode after the map changed
  // under the editor (undo, redo, a remote change, a deletion). A vanished primary
  // selection becomes the root. Leaves `connect_from`, `new_topic` and `editing` alone.
  void fix_selection(const MindMap& map);

  [[nodiscard]] render::View view() const { return {pan, zoom}; }

  // [Inline editing] (editing.cpp)

  // Ends the inline edit and applies its trimmed text with undo.
  void commit_editing(MindMap& map, bool& changed);
  // Removes the topic the editor just created when it was left without text.
  void discard_empty_new_topic(MindMap& map, bool& changed);

 private:
  void record_if_changed(const MindMap& before, const MindMap& map, bool& changed);

  // The frame's steps, in the files of their concern.
  void apply_inbox(Frame& f);           // inbox.cpp
  void open_canvas(Frame& f);           // view.cpp
  void lay_out(Frame& f);               // view.cpp
  void apply_view_requests(Frame& f);   // view.cpp
  void zoom_and_scroll(Frame& f);       // view.cpp
  void track_pointer(Frame& f);         // view.cpp
  void hit_test(Frame& f);              // pointer.cpp
  void accept_dropped_files(Frame& f);  // inbox.cpp
  void handle_pointer(Frame& f);        // pointer.cpp
  void handle_keys(Frame& f);           // keys.cpp
  void keep_in_view(Frame& f);          // view.cpp
  void describe_canvas(Frame& f);       // a11y.cpp
  void paint(Frame& f);                 // view.cpp
  void canvas_controls(Frame& f);       // handles.cpp
  void inline_editor(Frame& f);         // editing.cpp
  void shortcut_hint(Frame& f);         // keys.cpp
  FrameResult finish(Frame& f);         // editor.cpp
};

}  // namespace editor
}  // namespace vornalith
