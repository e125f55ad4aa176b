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
// diff::apply (through `carry` or `patch`), which makes no repairs; a snapshot may
// therefore break the model's invariants while it waits on a stack. Every operation here
// that makes such a snapshot the live map repairs it first, so the editor never sees a
// broken map. A snapshot no patch reached is a state the live map had, which kept the
// invariants: it goes live as it is, since a repair walks the whole map (a tenth of a
// second and more at a million topics, in the frame of the key). A snapshot that `carry`
// reached keeps what each patch touched (`Carried`): only a patch can have broken the
// agreement of those topics with their neighbours, so they alone are looked at, and the
// whole map is repaired only when they show a fault that takes more than dropping a
// list's entries (a child under two parents, a parent that lost its topic, a cycle).
// Patching and repairing copy only the topics they change, so the others stay shared.
// Threading: UI thread only; owned by one editor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/diff.hpp"
#include "core/model.hpp"

namespace vornalith {

// What remote changes carried into a map since it was a live state (which kept the
// model's invariants): the topics they touched, with the parent and children each had
// in that map before the first patch that touched it, and the topic counter its ids
// need. `whole`: not known (a change carried by other means): the whole map is repaired.
struct Carried {
  std::vector<NodeId> around;  // sorted, unique
  std::uint64_t counter_floor = 0;
  bool whole = false;

  // Whether anything was carried in since the map was live.
  [[nodiscard]] bool any() const { return whole || !around.empty() || counter_floor != 0; }
  // Applies `patch` to `map` (diff::apply) and notes what it touched.
  void carry(MindMap& map, const Patch& patch);
  // Makes `map`, into which this was carried, keep the model's invariants again: the
  // result MindMap::repair would give, looking at the touched topics alone unless they
  // need more.
  void repair(MindMap& map) const;
};

class History {
 public:
  static constexpr std::size_t kLimit = 200;

  // States before the recorded edits, oldest first. The app frame patches them in place.
  std::deque<MindMap> undo_stack;
  // States left by undo, the most recently undone last.
  std::deque<MindMap> redo_stack;
  // Snapshots `record` let go (the emptied redo stack, the oldest beyond kLimit), kept
  // for the owner to free where it likes: one that held a large change (a pasted branch
  // undone) frees as many topics as that change made.
  std::vector<MindMap> released;

  // Stores a copy of `before` (the map as it was before an edit) unless it equals the
  // newest undo snapshot; drops the oldest snapshot beyond kLimit and empties the redo
  // stack, both into `released`. A skipped record changes nothing, the redo stack included. `patched` says a
  // remote change was carried into `before` after it was the live map (so it may break
  // the invariants and is repaired whole when it goes live); `carried` says which.
  void record(const MindMap& before, bool patched = false);
  void record(const MindMap& before, const Carried& carried);

  // Calls `change` with every snapshot of both stacks (a remote change carried into
  // them); each is repaired whole when it goes live.
  template <class Change>
  void patch(Change&& change) {
    fit_carried();
    for (MindMap& snapshot : undo_stack) change(snapshot);
    for (MindMap& snapshot : redo_stack) change(snapshot);
    for (Carried& c : undo_carried_) c.whole = true;
    for (Carried& c : redo_carried_) c.whole = true;
  }

  // Carries `patch` into every snapshot of both stacks (Carried::carry), then calls
  // `also` with each; each is repaired as it goes live, by what the patches touched.
  template <class Also>
  void carry(const Patch& patch, Also&& also) {
    fit_carried();
    for (std::size_t i = 0; i < undo_stack.size(); ++i) {
      undo_carried_[i].carry(undo_stack[i], patch);
      also(undo_stack[i]);
    }
    for (std::size_t i = 0; i < redo_stack.size(); ++i) {
      redo_carried_[i].carry(redo_stack[i], patch);
      also(redo_stack[i]);
    }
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
  // What was carried into each snapshot since it was the live map, by position in its
  // stack: the stacks and these move together.
  std::deque<Carried> undo_carried_;
  std::deque<Carried> redo_carried_;
  // Makes each stack's list as long as the stack (the stacks are public: a snapshot
  // pushed by other means is taken for patched, and repaired whole).
  void fit_carried();
};

}  // namespace vornalith
