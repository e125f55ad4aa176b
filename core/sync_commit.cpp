// Replica::commit: the local map written into entries. See sync.hpp for the entry keys
// and the baseline that keeps a commit to the topics that changed.
//
// Order of the writes (each write takes the next counter value, so the order fixes the
// stamps): first every entry whose wanted value differs from the stored one, in
// ascending key order; then "x" true for removed topics and "x" false for restored ones,
// each in ascending id; then null over dropped connections and assets in ascending key
// order.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/model_json.hpp"
#include "core/sync.hpp"

namespace vornalith {
namespace {

std::string id_key(std::string_view prefix, std::uint64_t id) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
  std::string key(prefix);
  key.append(digits, end);
  return key;
}

// Whether the database keeps nothing of `v`: it drops nulls, and lists and objects left
// with nothing in them.
bool kept_empty(const json::Value& v) {
  if (v.is_null()) return true;
  if (const json::Array* a = v.as_array())
    return std::all_of(a->begin(), a->end(), [](const json::Value& e) { return kept_empty(e); });
  if (const json::Object* o = v.as_object())
    return std::all_of(o->begin(), o->end(), [](const json::Member& m) { return kept_empty(m.value); });
  return false;
}

// The children of a list or object the database keeps, by key in byte order; a list's
// keys are its indexes, as the database stores a list.
std::vector<std::pair<std::string, const json::Value*>> kept_children(const json::Value& v) {
  std::vector<std::pair<std::string, const json::Value*>> out;
  if (const json::Array* a = v.as_array()) {
    for (std::size_t i = 0; i < a->size(); ++i)
      if (!kept_empty((*a)[i])) out.emplace_back(std::to_string(i), &(*a)[i]);
    std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  } else if (const json::Object* o = v.as_object()) {
    for (const json::Member& m : *o)
      if (!kept_empty(m.value)) out.emplace_back(m.key, &m.value);
  }
  return out;
}

// Whether `a` and `b` are one value once the database has stored them: entries that came
// from it lack the nulls and empty lists a local value may hold, and a whole number may
// come back without its fraction. Without this a commit would take such an entry for
// changed and write it again with a newer stamp, over a peer's change made meanwhile.
bool same_when_stored(const json::Value& a, const json::Value& b) {
  if (a == b) return true;
  const bool a_empty = kept_empty(a), b_empty = kept_empty(b);
  if (a_empty || b_empty) return a_empty && b_empty;
  if (a.is_number() && b.is_number()) {
    const bool a_float = a.kind() == json::Value::Kind::F64, b_float = b.kind() == json::Value::Kind::F64;
    return (a_float || b_float) && a.as_f64() == b.as_f64();
  }
  const bool a_composite = a.as_array() || a.as_object(), b_composite = b.as_array() || b.as_object();
  if (!a_composite || !b_composite) return false;
  const auto ac = kept_children(a), bc = kept_children(b);
  return std::equal(ac.begin(), ac.end(), bc.begin(), bc.end(), [](const auto& x, const auto& y) {
    return x.first == y.first && same_when_stored(*x.second, *y.second);
  });
}

// Values wanted in the entries, by key: written when they differ from the stored ones.
class Wanted {
 public:
  explicit Wanted(const Replica& replica) : replica_(replica) {}

  void want(std::string key, json::Value value) {
    const Entry* stored = replica_.find(key);
    if (stored && same_when_stored(stored->v, value)) {
      changes_.erase(key);  // a later want of the same key (a child listed twice) wins
      return;
    }
    changes_.insert_or_assign(std::move(key), std::move(value));
  }
  std::map<std::string, json::Value>& changes() { return changes_; }

 private:
  const Replica& replica_;
  std::map<std::string, json::Value> changes_;
};

// Sibling positions of one parent's children from the stored entries: a child keeps its
// stored position when its stored parent is this parent and the position rises above the
// last kept one; each run of other children gets evenly spaced fresh positions between
// its kept neighbours (from 1 when it has none, 1 apart beyond the last or before the
// first).
void positions(const Replica& replica, NodeId parent, std::span<const NodeId> children,
               std::vector<double>& out) {
  const std::size_t n = children.size();
  out.assign(n, 0.0);
  std::vector<bool> kept(n, false);
  double last = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    const Entry* p = replica.find(sync::topic_key(children[i], "parent"));
    if (!p || p->v.as_u64() != parent.value) continue;
    const Entry* o = replica.find(sync::topic_key(children[i], "o"));
    if (!o) continue;
    const std::optional<double> at = o->v.as_f64();
    if (!at || !(*at > last)) continue;
    kept[i] = true;
    out[i] = last = *at;
  }
  for (std::size_t start = 0; start < n;) {
    if (kept[start]) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < n && !kept[end]) ++end;
    const double k = static_cast<double>(end - start);
    const bool has_lo = start > 0, has_hi = end < n;
    double lo = has_lo ? out[start - 1] : 0.0;
    double hi = has_hi ? out[end] : 0.0;
    if (!has_lo && !has_hi) {
      lo = 0.0;
      hi = k + 1.0;
    } else if (!has_hi) {
      hi = lo + k + 1.0;
    } else if (!has_lo) {
      lo = hi - k - 1.0;
    }
    for (std::size_t i = start; i < end; ++i) {
      const double step = static_cast<double>(i - start + 1);
      out[i] = lo + ((hi - lo) * step) / (k + 1.0);
    }
    start = end;
  }
}

// The map's connections whose two ends it holds, by id; of two with one id the later in
// the list. A connection to a topic the map lacks (an undo can bring one back after the
// topic was deleted by someone else) is what a build drops: written live, it would stay
// in the replica as an entry no build ever shows, so it counts as removed.
std::map<ConnectionId, const Connection*> index_connections(const MindMap& map) {
  std::map<ConnectionId, const Connection*> out;
  for (const Connection& c : map.connections) out.insert_or_assign(c.id, &c);
  std::erase_if(out, [&](const auto& e) { return !map.nodes.contains(e.second->from) || !map.nodes.contains(e.second->to); });
  return out;
}

// The asset ids that the map's topics name (image, original, attachments).
std::set<AssetId> referenced_assets(const MindMap& map) {
  std::set<AssetId> out;
  for (const auto& [id, node] : map.nodes)
    for (const AssetId a : node.assets()) out.insert(a);
  return out;
}

// A topic's entries hold its position ("o") and deletion flag ("x") beside its members,
// and leave out "id" and "children", which the keys and positions carry: no topic field
// may be named "o" or "x".
static_assert(std::ranges::none_of(model_json::kNodeKeys,
                                   [](std::string_view key) { return key == "o" || key == "x"; }));

}  // namespace

EntryMap Replica::commit(const MindMap& map, const HashFunction& hash) {
  const bool full = !base_.known;
  // Entries merged but not yet built may hold topics the map has never seen: only a whole
  // build can tell again what they make.
  if (!dirty_topics_.empty() || !dirty_connections_.empty() || !dirty_assets_.empty() || dirty_meta_)
    base_.plain = false;
  if (full) {
    // Nothing is known of what the map held before: compare everything, remove nothing.
    base_ = Baseline{};
  }
  Wanted wanted(*this);

  // [SECTION] Topics that changed since the baseline, or whose entries merges changed.
  std::vector<const Node*> changed;
  std::vector<NodeId> removed;
  std::set<NodeId> reorder;  // parents whose children's positions are worked out again
  {
    const NodeTable& base_nodes = base_.nodes;
    auto m = map.nodes.begin(), b = base_nodes.begin();
    const auto m_end = map.nodes.end(), b_end = base_nodes.end();
    while (m != m_end || b != b_end) {
      if (m == m_end || (b != b_end && b->first < m->first)) {
        removed.push_back(b->first);
        ++b;
        continue;
      }
      const Node& node = m->second;
      if (b == b_end || m->first < b->first) {
        changed.push_back(&node);
        if (!node.children.empty()) reorder.insert(m->first);
        if (node.parent) reorder.insert(*node.parent);
        ++m;
        continue;
      }
      const Node& before = b->second;
      const bool differs = !(node == before);
      const bool dirty = dirty_topics_.contains(m->first);
      if (differs || dirty) changed.push_back(&node);
      if (differs && node.children != before.children) reorder.insert(m->first);
      if ((dirty || (differs && node.parent != before.parent)) && node.parent)
        reorder.insert(*node.parent);
      ++m;
      ++b;
    }
  }

  // [SECTION] Sibling positions, from the entries as they were before this commit.
  {
    std::vector<double> at;
    for (const NodeId parent : reorder) {
      const Node* p = map.node(parent);
      if (!p) continue;
      positions(*this, parent, p->children, at);
      for (std::size_t i = 0; i < p->children.size(); ++i)
        if (map.node(p->children[i])) wanted.want(sync::topic_key(p->children[i], "o"), at[i]);
    }
  }

  // [SECTION] Topic members.
  for (const Node* node : changed) {
    const json::Value value = node->to_value();
    for (const json::Member& m : *value.as_object()) {
      if (m.key == "id" || m.key == "children") continue;
      wanted.want(sync::topic_key(node->id, m.key), m.value);
    }
    // A topic that is nobody's child has position 0; the others came with their parent.
    if (!node->parent || !map.node(*node->parent)) wanted.want(sync::topic_key(node->id, "o"), 0.0);
  }

  // [SECTION] Connections.
  const auto connections = index_connections(map);
  std::set<std::string> stale;
  {
    auto m = connections.begin();
    auto b = base_.connections.begin();
    while (m != connections.end() || b != base_.connections.end()) {
      if (m == connections.end() || (b != base_.connections.end() && b->first < m->first)) {
        stale.insert(id_key("c/", b->first));
        ++b;
        continue;
      }
      const bool is_new = b == base_.connections.end() || m->first < b->first;
      if (is_new || !(*m->second == b->second) || dirty_connections_.contains(m->first))
        wanted.want(id_key("c/", m->first), m->second->to_value());
      if (!is_new) ++b;
      ++m;
    }
  }

  // [SECTION] Assets: a hash that an entry already holds is never computed again.
  {
    auto m = map.assets.begin();
    auto b = base_.assets.begin();
    std::vector<AssetId> dropped;
    while (m != map.assets.end() || b != base_.assets.end()) {
      if (m == map.assets.end() || (b != base_.assets.end() && b->first < m->first)) {
        dropped.push_back(b->first);
        ++b;
        continue;
      }
      const bool is_new = b == base_.assets.end() || m->first < b->first;
      if (is_new || !same_asset(m->second, b->second) || dirty_assets_.contains(m->first)) {
        std::string key = id_key("a/", m->first);
        const Entry* entry = find(key);
        const std::string* stored = entry ? entry->v.as_string() : nullptr;
        std::string content_hash =
            stored ? *stored
                   : (m->second ? hash(m->second->data) : hash(std::span<const std::uint8_t>()));
        wanted.want(std::move(key), std::move(content_hash));
      }
      if (!is_new) ++b;
      ++m;
    }
    // An asset that the map dropped stays while a topic still names it (its bytes may
    // be on their way).
    if (!dropped.empty()) {
      const std::set<AssetId> referenced = referenced_assets(map);
      for (const AssetId id : dropped)
        if (!referenced.contains(id)) stale.insert(id_key("a/", id));
    }
  }

  // [SECTION] Title and layout.
  if (full || dirty_meta_ || map.title != base_.title || map.layout != base_.layout) {
    wanted.want("m/title", map.title);
    wanted.want("m/layout", model_json::layout_value(map.layout));
  }

  // [SECTION] Writes.
  EntryMap written;
  for (auto& [key, value] : wanted.changes()) write(key, std::move(value), written);

  // Deletions: only of topics that this map held at the baseline and no longer holds.
  for (const NodeId id : removed) {
    if (id == map.root || deleted(id)) continue;
    const auto slots = topics_.find(id.value);
    if (slots == topics_.end() || slots->second.empty()) continue;  // never replicated
    write(sync::topic_key(id, "x"), true, written);
  }
  // Restorations: topics of the map flagged deleted. Only topics that changed or whose
  // entries merges changed can be flagged: this replica deletes only what the map lacks.
  for (const Node* node : changed)
    if (deleted(node->id)) write(sync::topic_key(node->id, "x"), false, written);

  for (const std::string& key : stale) {
    const Entry* entry = find(key);
    if (entry && !entry->v.is_null()) write(key, nullptr, written);
  }

  // [SECTION] The map becomes the baseline.
  if (full) {
    base_.nodes = map.nodes;
  } else {
    for (const NodeId id : removed) base_.nodes.erase(id);
    for (const Node* node : changed) base_.nodes.insert_or_assign(node->id, *node);
  }
  std::map<ConnectionId, Connection> base_connections;
  for (const auto& [id, c] : connections) base_connections.emplace_hint(base_connections.end(), id, *c);
  base_.connections = std::move(base_connections);
  base_.assets = map.assets;
  base_.title = map.title;
  base_.layout = map.layout;
  base_.known = true;
  dirty_topics_.clear();
  dirty_connections_.clear();
  dirty_assets_.clear();
  dirty_meta_ = false;
  return written;
}

}  // namespace vornalith
