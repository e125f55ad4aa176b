// Topic-level difference of two states of one map (Patch), its application to a map, and
// its counts (Stats).
//
// A patch is taken topic by topic and, inside a changed topic, member by member of the
// topic's JSON value (Node::to_value): the keys of a change are topic JSON keys, the
// same keys that the native map JSON and the sync entries use. Applying a patch to a map
// that differs elsewhere from the one it was computed against keeps those differences:
// it is a field-level merge, not a replacement. Its uses: carrying a remote change of a
// shared map into every undo and redo snapshot, the counts of a version record, and the
// marks of the version preview.
//
// Invariants: a Changed entry is never empty and holds the newer values of the keys that
// differ, in ascending key order; Removed ids name topics of the older map, Added and
// Changed ids topics of the newer one. The map's id, root, created and modified times,
// cloud link and device number are never part of a patch.
//
// Repairs: diff::apply makes none, so that one patch can be applied to many snapshots
// cheaply; its result may name topics it lacks or list a child under two parents. A
// caller that makes a patched map live runs MindMap::repair first (History does so when
// a snapshot becomes the map; a rebuilt sync map is repaired by Replica::build).
// Threading: pure functions over plain values; UI thread by use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "core/json.hpp"
#include "core/model.hpp"

namespace vornalith {

// One topic's part of a Patch.
class NodeChange {
 public:
  // The topic exists only in the newer map; a full copy of it.
  struct Added {
    Node node;
    friend bool operator==(const Added&, const Added&) = default;
  };
  // The topic exists only in the older map.
  struct Removed {
    friend bool operator==(const Removed&, const Removed&) = default;
  };
  // The topic exists in both and differs: topic JSON key -> the newer value of that key
  // (a whole "style", "image" or "comments" value when any part of it changed).
  struct Changed {
    json::Object members;
    friend bool operator==(const Changed&, const Changed&) = default;
  };
  enum class Kind : std::uint8_t { Added, Removed, Changed };

  NodeChange(Added v) : v_(std::move(v)) {}  // implicit by design
  NodeChange(Removed v) : v_(v) {}
  NodeChange(Changed v) : v_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  // The payload of that kind; null for another kind.
  const Added* added() const { return std::get_if<Added>(&v_); }
  const Changed* changed() const { return std::get_if<Changed>(&v_); }

  friend bool operator==(const NodeChange&, const NodeChange&) = default;

 private:
  std::variant<Added, Removed, Changed> v_;
};

// Counts of one patch's topic entries.
struct Stats {
  std::size_t added = 0;
  std::size_t removed = 0;
  std::size_t changed = 0;  // Changed entries with a key other than "children"
  friend bool operator==(const Stats&, const Stats&) = default;
};

// The change that turns an older map into a newer one. It owns its data (topics and
// connections are copies; assets are shared handles), so it stays valid after either map
// changes or goes away.
struct Patch {
  std::optional<std::string> title;  // the newer title when the titles differ
  std::optional<LayoutMode> layout;
  std::optional<bool> favorite;
  std::optional<bool> trashed;
  std::optional<std::uint64_t> next_id;
  std::map<NodeId, NodeChange> nodes;
  // The newer connection when new or different; none when removed.
  std::map<ConnectionId, std::optional<Connection>> connections;
  // The newer asset when new or different; a null handle when removed.
  std::map<AssetId, AssetHandle> assets;

  // True when nothing at all changed.
  bool empty() const;
  // One pass over `nodes`: connection, asset and map-level changes are not counted, nor a
  // topic whose only change is its children list.
  Stats stats() const;

  friend bool operator==(const Patch&, const Patch&) = default;
};

namespace diff {

// The patch that turns `older` into `newer`. Topics are compared with Node == first;
// only topics that differ are turned into JSON values.
[[nodiscard]] Patch diff(const MindMap& older, const MindMap& newer);

// Applies `patch` to `map`, skipping what does not apply (a changed topic the map lacks,
// or one whose merged value does not read back as a topic, which then keeps all of its
// fields). Makes no repairs; see the header comment.
void apply(MindMap& map, const Patch& patch);

}  // namespace diff
}  // namespace vornalith
