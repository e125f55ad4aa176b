// Undo history: see history.hpp for the rules the stacks keep.
#include "core/history.hpp"

#include <utility>

namespace vornalith {

void History::record(const MindMap& before, bool patched) {
  if (!undo_stack.empty() && undo_stack.back() == before) return;
  undo_stack.push_back(before);
  // Below the patched ones a snapshot counts as patched too: a repair it did not need
  // costs time, never correctness.
  if (patched) undo_patched_ = undo_stack.size();
  while (undo_stack.size() > kLimit) {
    undo_stack.pop_front();
    if (undo_patched_ > 0) --undo_patched_;
  }
  redo_stack.clear();
  redo_patched_ = 0;
}

namespace {

// Moves `from`'s newest snapshot into `map` and `map`'s state onto `to`. `from_patched`
// counts `from`'s patched snapshots; `map`, live, needs no repair.
void step(std::deque<MindMap>& from, std::size_t& from_patched, std::deque<MindMap>& to, MindMap& map) {
  MindMap restored = std::move(from.back());
  from.pop_back();
  if (from_patched > from.size()) {
    from_patched = from.size();
    // A patched snapshot may name topics it lacks or hold a child under two parents:
    // repair before the map goes live.
    restored.repair();
  }
  to.push_back(std::move(map));
  map = std::move(restored);
}

}  // namespace

bool History::undo(MindMap& map) {
  if (undo_stack.empty()) return false;
  step(undo_stack, undo_patched_, redo_stack, map);
  return true;
}

bool History::redo(MindMap& map) {
  if (redo_stack.empty()) return false;
  // The undo stack cannot overflow here: redo snapshots came from it, and the two stacks
  // together never hold more than kLimit.
  step(redo_stack, redo_patched_, undo_stack, map);
  return true;
}

bool History::take_back(MindMap& map) {
  if (undo_stack.empty()) return false;
  MindMap& newest = undo_stack.back();
  if (!(newest.nodes == map.nodes) || !(newest.connections == map.connections)) return false;
  MindMap restored = std::move(newest);
  undo_stack.pop_back();
  if (undo_patched_ > undo_stack.size()) {
    undo_patched_ = undo_stack.size();
    restored.repair();
  }
  map = std::move(restored);
  return true;
}

}  // namespace vornalith
