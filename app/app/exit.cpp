// The one way out of the open editor: `VornalithApp::leave_editor`, the only code that
// ends an editor, and `place_editor`, the only code that puts one in the empty slot. Both
// reach the slot through `EditorDoor`, which no other file knows, so that a way out added
// elsewhere cannot go around what is landed here.
//
// Every way out (`WayOut`: the close, Back, another map opened, a version's copy, a
// sign-out, a namespace switch such as a session that ended by itself, the map gone from
// under the editor) leaves the map as the user last saw it plus every change they asked
// for before it:
//   the editor has a change under way     nothing ends: the way out waits in the editor's
//     (a worker running, a paste's text     hold (`Editor::leave`), its frames go on (the
//     being read)                           window answers, the change shows "Pasting…"
//                                           or the like), and the frame that lands it asks
//                                           for the way out again (`dispatch`)
//   nothing under way                     the field's edit is committed, what finished
//                                           lands (a copy's text reaches the clipboard), an
//                                           automatic version when edited, the editor goes
//   the close (no frame follows)          lands in place: the shell painted frames while
//                                           `input_under_way`; a window gone from under the
//                                           app has none, and the workers are waited for
//   the map gone                          only a finished copy's text is handed over: the
//                                           rest has no map to go into
// Threading: UI thread only.
#include <cassert>
#include <memory>
#include <utility>

#include "app/app/app.hpp"

namespace vornalith {

// The one handle on the editor slot (see `EditorSlot`).
class EditorDoor {
 public:
  static void place(EditorSlot& slot, std::unique_ptr<editor::Editor> editor) {
    assert(!slot.editor_ && "an editor is replaced only through leave_editor");
    slot.editor_ = std::move(editor);
  }
  static void end(EditorSlot& slot) { slot.editor_.reset(); }
};

bool VornalithApp::leave_editor(WayOut why, editor::EditorAction then) {
  if (!screen.editor) return true;
  editor::Editor& editor = *screen.editor;
  toolkit::Context& ctx = *ui_;
  MindMap* map = find_map(editor.map_id());
  if (map && why != WayOut::Close && editor.changes_to_land(ctx)) {
    editor.leave(std::move(then));
    ctx.request_repaint();
    return false;
  }
  if (map) {
    land_open_changes(editor, *map);
    // What was edited since the map's last version gets one, on the book's worker (from a
    // copy, after any version of it under way): the next screen shows at once, and the
    // version is recorded in the frame that finds it stored. A namespace switch waits for
    // it with the rest of its save. The close leaves the map as it is.
    if (why != WayOut::Close && versions->changed.contains(map->id))
      (void)versions->save_later(*map, VersionKind::Auto, std::nullopt, clock_());
  } else {
    editor.land_without_map(ctx);
  }
  EditorDoor::end(screen.editor);
  return true;
}

void VornalithApp::land_open_changes(editor::Editor& editor, MindMap& map) {
  editor::Edits edits = editor.edits(map);
  editor.land_for_leaving(edits, *ui_);
  // A commit whose text equals the topic's own still puts back the text typed before it
  // (spaces at its ends): the store follows that too.
  if (!edits.changed() && !edits.changed_unrecorded()) return;
  if (edits.changed()) {
    map.modified = clock_();
    versions->changed.insert(map.id);
    commit_shared_edit(map);
  }
  mark_unsaved(*ui_);
}

void VornalithApp::place_editor(std::uint64_t map_id, NodeId root) {
  EditorDoor::place(screen.editor, std::make_unique<editor::Editor>(editor::Editor::create(map_id, root)));
}

}  // namespace vornalith
