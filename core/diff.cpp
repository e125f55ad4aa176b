// Diff and patch of two map states; see diff.hpp for the contracts.
#include "core/diff.hpp"

#include <utility>
#include <vector>

namespace vornalith {

bool Patch::empty() const {
  return !title && !layout && !favorite && !trashed && !next_id && nodes.empty() &&
         connections.empty() && assets.empty();
}

Stats Patch::stats() const {
  Stats s;
  for (const auto& [id, change] : nodes) {
    switch (change.kind()) {
      case NodeChange::Kind::Added: ++s.added; break;
      case NodeChange::Kind::Removed: ++s.removed; break;
      case NodeChange::Kind::Changed:
        for (const json::Member& m : change.changed()->members) {
          if (m.key != "children") {
            ++s.changed;
            break;
          }
        }
        break;
    }
  }
  return s;
}

namespace diff {
namespace {

// The members of `newer`'s value that `older`'s value lacks or holds otherwise. Keys that
// only the older value has are not looked at: both come from Node::to_value and hold the
// same keys.
json::Object changed_members(const Node& older, const Node& newer) {
  const json::Value a = older.to_value();
  const json::Value b = newer.to_value();
  std::vector<json::Member> out;
  for (const json::Member& m : *b.as_object()) {
    const json::Value* before = a.find(m.key);
    if (!before || !(*before == m.value)) out.push_back(m);
  }
  return json::Object::from_members(std::move(out));
}

// A map's connections by id; of two with one id the later in the list.
std::map<ConnectionId, const Connection*> index_connections(const std::vector<Connection>& list) {
  std::map<ConnectionId, const Connection*> out;
  for (const Connection& c : list) out.insert_or_assign(c.id, &c);
  return out;
}

}  // namespace

Patch diff(const MindMap& older, const MindMap& newer) {
  Patch patch;

  // Topics: one merge walk over both tables in ascending id, past the topics they share
  // (a map and its undo snapshots share every topic neither side changed).
  NodeTable::differences(older.nodes, newer.nodes, [&](NodeId key, const Node* a, const Node* b) {
    if (!b) {
      patch.nodes.emplace_hint(patch.nodes.end(), key, NodeChange::Removed{});
    } else if (!a) {
      patch.nodes.emplace_hint(patch.nodes.end(), key, NodeChange::Added{*b});
    } else if (!(*a == *b)) {
      json::Object members = changed_members(*a, *b);
      // Topics can differ (a NaN position) while their values are equal.
      if (!members.empty())
        patch.nodes.emplace_hint(patch.nodes.end(), key, NodeChange::Changed{std::move(members)});
    }
    return true;
  });

  // Connections by id.
  const auto old_connections = index_connections(older.connections);
  const auto new_connections = index_connections(newer.connections);
  for (const auto& [id, c] : new_connections) {
    const auto it = old_connections.find(id);
    if (it == old_connections.end() || !(*it->second == *c)) patch.connections.emplace(id, *c);
  }
  for (const auto& [id, c] : old_connections)
    if (!new_connections.contains(id)) patch.connections.emplace(id, std::nullopt);

  // Assets: shared, never copied.
  for (const auto& [id, handle] : newer.assets) {
    const auto it = older.assets.find(id);
    if (it == older.assets.end() || !same_asset(it->second, handle)) patch.assets.emplace(id, handle);
  }
  for (const auto& [id, handle] : older.assets)
    if (!newer.assets.contains(id)) patch.assets.emplace(id, nullptr);

  if (older.title != newer.title) patch.title = newer.title;
  if (older.layout != newer.layout) patch.layout = newer.layout;
  if (older.favorite != newer.favorite) patch.favorite = newer.favorite;
  if (older.trashed != newer.trashed) patch.trashed = newer.trashed;
  if (older.next_id != newer.next_id) patch.next_id = newer.next_id;
  return patch;
}

void apply(MindMap& map, const Patch& patch) {
  for (const auto& [id, change] : patch.nodes) {
    switch (change.kind()) {
      case NodeChange::Kind::Added:
        // The parent's children list, connections and assets come with their own entries.
        map.nodes.insert_or_assign(id, change.added()->node);
        break;
      case NodeChange::Kind::Removed:
        map.nodes.erase(id);
        break;
      case NodeChange::Kind::Changed:
        // Merged from the topic as it is, then put in its place: a topic that other
        // snapshots share is replaced, never copied only to be overwritten.
        if (const Node* node = std::as_const(map).node(id)) {
          // All or nothing: a merged value that does not read leaves the topic as it was.
          json::Result<Node> merged = node->with_changes(change.changed()->members);
          if (merged) map.nodes.insert_or_assign(id, std::move(*merged));
        }
        break;
    }
  }

  for (const auto& [id, entry] : patch.connections) {
    auto it = map.connections.begin();
    while (it != map.connections.end() && it->id != id) ++it;
    if (it != map.connections.end()) {
      if (entry) {
        *it = *entry;
      } else {
        map.connections.erase(it);
      }
    } else if (entry) {
      map.connections.push_back(*entry);
    }
  }

  for (const auto& [id, handle] : patch.assets) {
    if (handle) {
      map.assets.insert_or_assign(id, handle);
    } else {
      map.assets.erase(id);
    }
  }

  // The title alone: the root topic's text changes only through its own entry.
  if (patch.title) map.title = *patch.title;
  if (patch.layout) map.layout = *patch.layout;
  if (patch.favorite) map.favorite = *patch.favorite;
  if (patch.trashed) map.trashed = *patch.trashed;
  if (patch.next_id) map.next_id = *patch.next_id;
}

}  // namespace diff
}  // namespace vornalith
