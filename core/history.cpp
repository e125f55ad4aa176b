// Undo history: see history.hpp for the rules the stacks keep.
//
// Why looking at the touched topics is enough (Carried::repair): the map was a live state
// before the first patch, so every topic agreed with its neighbours, no list named a
// missing topic or the root, and no parent links made a cycle. A patch changes only the
// topics it names; each one's parent and children from before it was first touched are
// noted with it. Take a list entry "u lists c" after the patches. If u was touched or
// noted, the check below looks at it. If not, u's list is as it was, so c's parent was u
// before; had a patch changed c's parent, u would have been noted with c. So c still
// names u, and nothing else lists c (whoever does was touched, and is checked to be c's
// parent). A topic whose parent or children are not as before was touched; a cycle new
// to the map runs through a topic whose parent a patch changed, and the walk up from
// each touched topic finds it. Dropping list entries that name a missing topic, the root,
// the lister itself or one listed before in the same list is what MindMap::repair does
// first, to every list; only lists of touched or noted topics can hold such an entry.
// When the check then finds the map sound, MindMap::repair would change nothing more,
// so both give the same map.
#include "core/history.hpp"

#include <algorithm>
#include <utility>

namespace vornalith {

namespace {

constexpr std::uint64_t kLow32 = 0xffff'ffffULL;

// Drops from the topic's children list what MindMap::repair drops first: ids naming no
// topic, the root, the topic itself, or one listed before in the same list.
void drop_stray_children(MindMap& map, NodeId id) {
  const Node* node = std::as_const(map).node(id);
  if (node == nullptr) return;
  const auto stray = [&](const std::vector<NodeId>& list, std::size_t k) {
    const NodeId c = list[k];
    return c == map.root || c == id || !map.nodes.contains(c) ||
           std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(k), c) != list.begin() + static_cast<std::ptrdiff_t>(k);
  };
  const std::vector<NodeId>& list = node->children;
  std::size_t first = 0;
  while (first < list.size() && !stray(list, first)) ++first;
  if (first == list.size()) return;
  std::vector<NodeId> kept(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(first));
  for (std::size_t k = first + 1; k < list.size(); ++k)
    if (!stray(list, k)) kept.push_back(list[k]);
  map.node_mut(id)->children = std::move(kept);
}

// Whether the topics around which patches were carried agree with their neighbours, and
// the map keeps every invariant MindMap::repair restores (see the file's comment).
bool sound_around(const MindMap& map, const std::vector<NodeId>& around, std::uint64_t counter_floor) {
  const Node* root = map.node(map.root);
  if (root == nullptr || root->parent || root->id != map.root) return false;
  if (map.next_id < counter_floor) return false;
  for (const NodeId id : around) {
    const Node* node = map.node(id);
    if (node == nullptr) continue;
    if (node->id != id) return false;
    for (const NodeId c : node->children) {
      const Node* child = map.node(c);
      if (child == nullptr || child->parent != id) return false;
    }
    if (!node->parent) continue;
    if (node->float_pos) return false;
    const std::span<const NodeId> siblings = map.children(*node->parent);
    if (std::find(siblings.begin(), siblings.end(), id) == siblings.end()) return false;
    // Up to the head of its tree: a parent link a patch changed may close a cycle.
    std::size_t steps = 0;
    for (std::optional<NodeId> up = node->parent; up; up = map.parent(*up)) {
      if (*up == id || ++steps > map.nodes.size()) return false;
    }
  }
  return true;
}

}  // namespace

void Carried::carry(MindMap& map, const Patch& patch) {
  const auto note = [&](NodeId id) { around.push_back(id); };
  for (const auto& [id, change] : patch.nodes) {
    note(id);
    if (const Node* node = map.node(id)) {
      if (node->parent) note(*node->parent);
      for (const NodeId c : node->children) note(c);
    }
    if (change.added()) counter_floor = std::max(counter_floor, (id.value & kLow32) + 1);
  }
  // What the map's ids needed before: a patch may lower the counter below it.
  counter_floor = std::max(counter_floor, map.next_id);
  diff::apply(map, patch);
  std::sort(around.begin(), around.end());
  around.erase(std::unique(around.begin(), around.end()), around.end());
}

void Carried::repair(MindMap& map) const {
  if (!any()) return;
  if (!whole) {
    // The drops are MindMap::repair's own first step, so a whole repair after them still
    // gives what it gives from the map as it was.
    for (const NodeId id : around) drop_stray_children(map, id);
    if (sound_around(map, around, counter_floor)) return;
  }
  (void)map.repair();
}

void History::record(const MindMap& before, bool patched) {
  Carried carried;
  carried.whole = patched;
  record(before, carried);
}

void History::fit_carried() {
  undo_carried_.resize(undo_stack.size(), Carried{.whole = true});
  redo_carried_.resize(redo_stack.size(), Carried{.whole = true});
}

void History::record(const MindMap& before, const Carried& carried) {
  fit_carried();
  if (!undo_stack.empty() && undo_stack.back() == before) return;
  undo_stack.push_back(before);
  undo_carried_.push_back(carried);
  while (undo_stack.size() > kLimit) {
    released.push_back(std::move(undo_stack.front()));
    undo_stack.pop_front();
    undo_carried_.pop_front();
  }
  for (MindMap& snapshot : redo_stack) released.push_back(std::move(snapshot));
  redo_stack.clear();
  redo_carried_.clear();
}

namespace {

// Moves `from`'s newest snapshot into `map` (repaired by what was carried into it) and
// `map`'s state onto `to`; `map`, live, needs no repair.
void step(std::deque<MindMap>& from, std::deque<Carried>& from_carried, std::deque<MindMap>& to,
          std::deque<Carried>& to_carried, MindMap& map) {
  MindMap restored = std::move(from.back());
  from.pop_back();
  const Carried carried = std::move(from_carried.back());
  from_carried.pop_back();
  // A patched snapshot may name topics it lacks or hold a child under two parents:
  // repaired before the map goes live.
  carried.repair(restored);
  to.push_back(std::move(map));
  to_carried.emplace_back();
  map = std::move(restored);
}

}  // namespace

bool History::undo(MindMap& map) {
  if (undo_stack.empty()) return false;
  fit_carried();
  step(undo_stack, undo_carried_, redo_stack, redo_carried_, map);
  return true;
}

bool History::redo(MindMap& map) {
  if (redo_stack.empty()) return false;
  fit_carried();
  // The undo stack cannot overflow here: redo snapshots came from it, and the two stacks
  // together never hold more than kLimit.
  step(redo_stack, redo_carried_, undo_stack, undo_carried_, map);
  return true;
}

bool History::take_back(MindMap& map) {
  if (undo_stack.empty()) return false;
  MindMap& newest = undo_stack.back();
  if (!(newest.nodes == map.nodes) || !(newest.connections == map.connections)) return false;
  fit_carried();
  MindMap restored = std::move(newest);
  undo_stack.pop_back();
  const Carried carried = std::move(undo_carried_.back());
  undo_carried_.pop_back();
  carried.repair(restored);
  map = std::move(restored);
  return true;
}

}  // namespace vornalith
