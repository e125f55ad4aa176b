// Undo and redo memory of the editor of one open map: whole-map snapshots, not
// operations, so undoing makes the map equal to a stored earlier state whatever kind of
// edit led away from it.
// Invariants: the two stacks together hold at most kLimit snapshots; a snapshot never
// equals (MindMap ==) the one recorded just before it; record empties the redo stack,
// undo and redo only move snapshots between the stacks, take_back only removes one.
// Snapshots share with the map and with each other every topic that did not change
// between them (MindMap copies share topics copy-on-write), and asset contents by
// handle: after one edit of one topic a snapshot costs one chunk of topic entries, that
// topic, the list of chunks and the map's connections and asset table. Comparing a
// snapshot with the map skips what they share.
// Remote changes of a shared map are carried into every snapshot by the app frame with
// diff::apply (through `patch`), which makes no repairs; a snapshot may therefore break
// the model's invariants while it waits on a stack. Every operation here that makes such
// a snapshot the live map repairs it first (MindMap::repair), so the editor never sees a
// broken map. A snapshot no patch reached is a state the live map had, which kept the
// invariants: it goes live as it is, since a repair walks the whole map (a tenth of a
// second and more at a million topics, in the frame of the key). Patching and repairing
// copy only the topics they change, so the others stay shared.
// Threading: UI thread only; owned by one editor.
#pragma once

#include <cstddef>
#include <deque>

#include "core/model.hpp"

namespace vornalith {

class History {
 public:
  static constexpr std::size_t kLimit = 200;

  // States before the recorded edits, oldest first. The app frame patches them in place.
  std::deque<MindMap> undo_stack;
  // States left by undo, the most recently undone last.
  std::deque<MindMap> redo_stack;

  // Stores a copy of `before` (the map as it was before an edit) unless it equals the
  // newest undo snapshot; drops the oldest snapshot beyond kLimit and empties the redo
  // stack. A skipped record changes nothing, the redo stack included. `patched` says a
  // remote change was carried into `before` after it was the live map (so it may break
  // the invariants and is repaired when it goes live).
  void record(const MindMap& before, bool patched = false);

  // Calls `change` with every snapshot of both stacks (a remote change carried into
  // them); each is repaired when it goes live.
  template <class Change>
  void patch(Change&& change) {
    for (MindMap& snapshot : undo_stack) change(snapshot);
    for (MindMap& snapshot : redo_stack) change(snapshot);
    undo_patched_ = undo_stack.size();
    redo_patched_ = redo_stack.size();
  }

  // Replaces `map` by the newest undo snapshot (repaired) and moves the state it had to
  // the redo stack. False, with nothing changed, when there is nothing to undo.
  bool undo(MindMap& map);

  // The reverse of undo. False, with nothing changed, when there is nothing to redo.
  bool redo(MindMap& map);

  // Takes back the snapshot recorded by an edit that turned out to change nothing: when
  // the newest undo snapshot holds the same topics and the same connections (in order) as
  // `map`, it is removed and becomes the map's content (repaired). Used when an empty
  // topic that was just created is discarded. True when it took the snapshot back.
  bool take_back(MindMap& map);

 private:
  // How many of each stack's oldest snapshots were patched since they were the live map.
  // The patched ones are always the oldest: a patch reaches every snapshot held, and
  // whatever is pushed later lies above them.
  std::size_t undo_patched_ = 0;
  std::size_t redo_patched_ = 0;
};

}  // namespace vornalith
