// Replica::build: a map rebuilt from the entries over a base map.
//
// Steps: group the "n/" entries by topic id; read each live group as a topic; fall back
// to the base's root; give topics whose parent is missing their nearest present stored
// ancestor (else the root); break parent cycles; order siblings by position; read the
// connections whose ends exist; take assets from the base or the lookup; assemble and
// repair.
//
// Hostile entries: stored parent chains through missing topics are resolved once per id
// and remembered, and cycles are found in one pass over the topics, so the work is linear
// in the entries (times the logarithm of sorting), never the chain length per topic.
// The results are those of the plain rules: a chain climb that needs more than
// kClimbLimit missing topics ends at the root, and of the cycles reachable from the
// topics in ascending id, each is entered where the smallest id reaching it enters it.
#include <algorithm>
#include <bit>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/model_json.hpp"
#include "core/sync.hpp"

namespace vornalith {
namespace {

// A climb through missing topics gives up after this many, at the root.
constexpr std::uint64_t kClimbLimit = 10'000;

// The entries of one topic id, by member, as the later of two keys naming one member
// leaves them.
struct Group {
  std::uint64_t id = 0;
  std::vector<Replica::Slot>* slots = nullptr;  // the replica's own: lent, then given back
  std::vector<Replica::Slot> merged;             // a copy, when other spellings name the id
  std::optional<std::uint64_t> stored_parent;    // "parent" when a non-negative integer
  bool deleted = false;                          // "n/{id}/x" is true
  Stamp parent_stamp;                            // of "n/{id}/parent"; (0, 0) when none

  std::vector<Replica::Slot>& members() { return slots ? *slots : merged; }
};

// Sort key of a double in the IEEE 754 total order (-0 before +0).
std::uint64_t total_order_key(double d) {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

using Slot = Replica::Slot;

// The slot of `member` in slots ascending by member; null when there is none.
const Slot* member_of(const std::vector<Slot>& slots, std::string_view member) {
  const auto it = std::lower_bound(slots.begin(), slots.end(), member,
                                   [](const Slot& s, std::string_view m) { return s.member < m; });
  return it != slots.end() && it->member == member ? &*it : nullptr;
}

struct Rebuilt {
  Node node;
  double position = 0;
};

// Reads the topic `id` from its members, ascending by member. Each value is lent to the
// reader (moved into the object it reads) and given back afterwards, so that no value is
// copied. None when the members do not read as a topic.
std::optional<Rebuilt> read_topic(std::uint64_t id, std::vector<Slot>& slots) {
  double position = 0;
  std::vector<json::Member> members;
  members.reserve(slots.size() + 2);
  // Members in key order, "children" and "id" put in their places, so that the object
  // needs no sorting.
  bool children_done = false, id_done = false;
  const auto place_own = [&](std::string_view before) {
    if (!children_done && before > "children") {
      members.push_back(json::Member{"children", json::Array{}});
      children_done = true;
    }
    if (!id_done && before > "id") {
      members.push_back(json::Member{"id", id});
      id_done = true;
    }
  };
  for (Slot& slot : slots) {
    const std::string_view m = slot.member;
    if (m == "o") {
      position = slot.entry.v.as_f64().value_or(0.0);
      continue;
    }
    if (m == "x" || m == "id" || m == "children" || slot.entry.v.is_null()) continue;
    place_own(m);
    members.push_back(json::Member{slot.member, std::move(slot.entry.v)});
  }
  place_own("\x7f");  // after every member name that a topic knows
  if (!children_done) members.push_back(json::Member{"children", json::Array{}});
  if (!id_done) members.push_back(json::Member{"id", id});
  json::Value object(json::Object::from_members(std::move(members)));
  json::Result<Node> node = Node::from_value(object);
  json::Object& lent = *object.as_object();
  for (Slot& slot : slots)
    if (json::Value* v = slot.member == "id" || slot.member == "children" ? nullptr : lent.find(slot.member))
      slot.entry.v = std::move(*v);
  if (!node) return std::nullopt;
  return Rebuilt{std::move(*node), position};
}

// The sibling order of a rebuilt tree: position in the total order, then id.
std::pair<std::uint64_t, std::uint64_t> sibling_key(double position, std::uint64_t id) {
  return {total_order_key(position), id};
}

}  // namespace

MindMap Replica::build(const MindMap& base, const AssetLookup& lookup) {
  // Whether the entries made the map without any of the mending below: then a later merge
  // that changes only some topics' values can be rebuilt for those topics alone.
  bool plain = true;

  // [SECTION] 1. Groups
  std::vector<Group> groups;
  groups.reserve(topics_.size());
  for (auto& [id, slots] : topics_)
    if (!slots.empty()) groups.push_back(Group{id, &slots, {}, {}, false, {}});
  // Keys that spell an id otherwise ("n/01/text", "n/+1/text") join the group of that id;
  // of two keys for one member the later in key order holds. Rare: the slow path copies.
  {
    std::map<std::uint64_t, std::vector<std::pair<std::string, const Entry*>>> spelled;
    for (auto it = others_.lower_bound(std::string_view("n/")); it != others_.end(); ++it) {
      const std::string_view key = it->first;
      if (!key.starts_with("n/")) break;
      const std::string_view rest = key.substr(2);
      const auto slash = rest.find('/');
      if (slash == std::string_view::npos) continue;
      if (const auto id = sync::read_id(rest.substr(0, slash)))
        spelled[*id].emplace_back(std::string(key), &it->second);
    }
    for (auto& [spelled_id, keys] : spelled) {
      const std::uint64_t id = spelled_id;  // a plain name, for the lambda below
      const auto own = topics_.find(id);
      if (own != topics_.end())
        for (const Slot& slot : own->second) keys.emplace_back(sync::topic_key(NodeId{id}, slot.member), &slot.entry);
      std::sort(keys.begin(), keys.end());
      std::map<std::string, const Entry*, std::less<>> last;
      for (const auto& [key, entry] : keys) {
        const std::string_view rest = std::string_view(key).substr(2);
        last.insert_or_assign(std::string(rest.substr(rest.find('/') + 1)), entry);
      }
      Group g{id, nullptr, {}, {}, false, {}};
      for (const auto& [member, entry] : last) g.merged.push_back(Slot{member, *entry});
      const auto at = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.id == id; });
      if (at != groups.end()) {
        *at = std::move(g);
      } else {
        groups.push_back(std::move(g));
      }
    }
    if (!spelled.empty()) plain = false;
    if (!spelled.empty())
      std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.id < b.id; });
  }
  std::unordered_map<std::uint64_t, std::size_t> group_of;
  group_of.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    Group& g = groups[i];
    group_of.emplace(g.id, i);
    // Stamp and deletion flag count only under the key written the one way, which the
    // replica's own slots hold. "x" sorts after every member name a topic knows, so it is
    // usually the last slot.
    if (g.slots) {
      const Slot* x = !g.slots->empty() && g.slots->back().member == "x" ? &g.slots->back()
                                                                        : member_of(*g.slots, "x");
      g.deleted = x && x->entry.v == json::Value(true);
    } else {
      g.deleted = deleted(NodeId{g.id});
    }
    // Groups that are not read still pass on their stored parent to the climb below; the
    // others take it while they are read.
    if (g.deleted || !g.slots) {
      if (const Slot* parent = member_of(g.members(), "parent")) {
        g.stored_parent = parent->entry.v.as_u64();
        if (g.slots) g.parent_stamp = parent->entry.c;
      }
      if (!g.slots) {
        const Entry* parent = find_topic(NodeId{g.id}, "parent");
        g.parent_stamp = parent ? parent->c : Stamp{};
      }
    }
  }

  // [SECTION] 2. Topics
  const NodeId root = base.root;
  std::vector<Rebuilt> topics;
  topics.reserve(groups.size());
  for (Group& g : groups) {
    if (g.deleted && g.id != root.value) continue;
    if (g.slots)
      if (const Slot* parent = member_of(*g.slots, "parent")) {
        g.stored_parent = parent->entry.v.as_u64();
        g.parent_stamp = parent->entry.c;
      }
    if (auto topic = read_topic(g.id, g.members())) {
      topics.push_back(std::move(*topic));
    } else {
      plain = false;
    }
  }

  // [SECTION] 3. Root fallback
  const auto by_id = [&](std::uint64_t id) -> Rebuilt* {
    const auto it = std::lower_bound(topics.begin(), topics.end(), id,
                                     [](const Rebuilt& r, std::uint64_t v) { return r.node.id.value < v; });
    return it != topics.end() && it->node.id.value == id ? &*it : nullptr;
  };
  if (!by_id(root.value)) {
    plain = false;
    if (const Node* base_root = base.node(root)) {
      Rebuilt r{*base_root, 0};
      r.node.children.clear();
      const auto at = std::lower_bound(topics.begin(), topics.end(), root.value,
                                       [](const Rebuilt& t, std::uint64_t v) { return t.node.id.value < v; });
      topics.insert(at, std::move(r));
    }
  }
  std::unordered_map<std::uint64_t, std::size_t> index;  // rebuilt id -> position in topics
  index.reserve(topics.size());
  for (std::size_t i = 0; i < topics.size(); ++i) index.emplace(topics[i].node.id.value, i);
  const auto rebuilt = [&](std::uint64_t id) { return index.contains(id); };

  // [SECTION] 4. Parents: climb the stored parents of missing topics.
  // For a missing id: the rebuilt topic its chain reaches and the number of missing ids
  // on the way (itself included), or none when the chain ends or loops first.
  struct Climb {
    std::optional<std::uint64_t> reaches;
    std::uint64_t steps = 0;
  };
  std::unordered_map<std::uint64_t, Climb> climbs;
  std::unordered_map<std::uint64_t, bool> on_path;
  const auto climb = [&](std::uint64_t start) -> Climb {
    std::vector<std::uint64_t> path;
    std::uint64_t p = start;
    Climb end;
    for (;;) {
      if (const auto done = climbs.find(p); done != climbs.end()) {
        end = done->second;
        break;
      }
      if (on_path[p]) break;  // a loop among missing ids: the chain never arrives
      on_path[p] = true;
      path.push_back(p);
      const auto g = group_of.find(p);
      if (g == group_of.end() || !groups[g->second].stored_parent) break;
      const std::uint64_t next = *groups[g->second].stored_parent;
      if (rebuilt(next)) {
        end = Climb{next, 0};
        break;
      }
      p = next;
    }
    // Walk the path back, counting steps from the far end.
    for (std::size_t i = path.size(); i-- > 0;) {
      if (end.reaches) ++end.steps;
      climbs.insert_or_assign(path[i], end);
      on_path.erase(path[i]);
    }
    return climbs.at(start);
  };
  for (Rebuilt& t : topics) {
    Node& n = t.node;
    if (n.id == root) {
      n.parent.reset();
    } else if (n.parent && !rebuilt(n.parent->value)) {
      plain = false;
      const Climb c = climb(n.parent->value);
      n.parent = c.reaches && c.steps <= kClimbLimit ? NodeId{*c.reaches} : root;
    }
  }

  // [SECTION] 5. Cycles: one pass; each cycle loses the member whose parent entry is newest.
  {
    const auto parent_index = [&](std::size_t i) -> std::optional<std::size_t> {
      const auto& p = topics[i].node.parent;
      if (!p) return std::nullopt;
      const auto it = index.find(p->value);
      if (it == index.end()) return std::nullopt;
      return it->second;
    };
    enum : std::uint8_t { kUnseen, kOnPath, kDone };
    std::vector<std::uint8_t> state(topics.size(), kUnseen);
    std::vector<std::size_t> path;
    for (std::size_t s = 0; s < topics.size(); ++s) {
      if (state[s] != kUnseen) continue;
      path.clear();
      std::optional<std::size_t> x = s;
      while (x && state[*x] == kUnseen) {
        state[*x] = kOnPath;
        path.push_back(*x);
        x = parent_index(*x);
      }
      if (x && state[*x] == kOnPath) {
        // The cycle runs from *x along the parents back to *x.
        const auto first = std::find(path.begin(), path.end(), *x);
        std::optional<std::size_t> moved;
        Stamp newest;
        for (auto it = first; it != path.end(); ++it) {
          if (topics[*it].node.id == root) continue;
          const auto g = group_of.find(topics[*it].node.id.value);
          const Stamp stamp = g == group_of.end() ? Stamp{} : groups[g->second].parent_stamp;
          if (!moved || !(stamp < newest)) {
            moved = *it;
            newest = stamp;
          }
        }
        if (moved) {
          plain = false;
          topics[*moved].node.parent = root;
          topics[*moved].node.float_pos.reset();
        }
      }
      for (const std::size_t i : path) state[i] = kDone;
    }
  }

  // [SECTION] 6. Children, by position in total order, then by id.
  {
    struct Slot {
      std::size_t parent;
      std::uint64_t order;
      std::uint64_t id;
    };
    std::vector<Slot> slots;
    slots.reserve(topics.size());
    for (const Rebuilt& t : topics) {
      if (!t.node.parent) continue;
      const auto it = index.find(t.node.parent->value);
      if (it == index.end()) continue;
      slots.push_back(Slot{it->second, total_order_key(t.position), t.node.id.value});
    }
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) {
      return std::tie(a.parent, a.order, a.id) < std::tie(b.parent, b.order, b.id);
    });
    for (const Slot& s : slots) topics[s.parent].node.children.push_back(NodeId{s.id});
  }

  // [SECTION] 7. Connections whose ends exist, by id.
  std::vector<Connection> connections;
  for (auto it = others_.lower_bound(std::string_view("c/")); it != others_.end(); ++it) {
    if (!it->first.starts_with("c/")) break;
    if (it->second.v.is_null()) continue;
    json::Result<Connection> c = Connection::from_value(it->second.v);
    if (c && rebuilt(c->from.value) && rebuilt(c->to.value)) connections.push_back(std::move(*c));
  }
  std::stable_sort(connections.begin(), connections.end(),
                   [](const Connection& a, const Connection& b) { return a.id < b.id; });

  // [SECTION] 8. Assets: the base's by id, else the lookup's by hash.
  AssetTable assets;
  for (const auto& [id, content_hash] : asset_hashes()) {
    if (const auto it = base.assets.find(id); it != base.assets.end()) {
      assets.emplace_hint(assets.end(), id, it->second);
    } else if (lookup) {
      if (AssetHandle found = lookup(content_hash)) assets.emplace_hint(assets.end(), id, std::move(found));
    }
  }

  // [SECTION] 9. Assembly. Every field of MindMap is set here: the base's own topics
  // are not copied only to be replaced.
  MindMap out;
  out.id = base.id;
  out.title = base.title;
  if (const auto it = others_.find(std::string_view("m/title")); it != others_.end())
    if (const std::string* title = it->second.v.as_string()) out.title = *title;
  out.root = root;
  std::uint64_t low_max = 0;
  bool any = false;
  for (Rebuilt& t : topics) {
    low_max = std::max<std::uint64_t>(low_max, t.node.id.value & 0xFFFF'FFFFu);
    any = true;
    const NodeId id = t.node.id;
    out.nodes.try_emplace(id, std::move(t.node));
  }
  out.next_id = std::max(base.next_id, any ? low_max + 1 : std::uint64_t{1});
  out.created = base.created;
  out.modified = base.modified;
  out.layout = base.layout;
  if (const auto it = others_.find(std::string_view("m/layout")); it != others_.end())
    if (auto mode = model_json::layout_from_value(it->second.v)) out.layout = *mode;
  out.favorite = base.favorite;
  out.trashed = base.trashed;
  out.connections = std::move(connections);
  out.assets = std::move(assets);
  out.cloud = base.cloud;
  out.device = base.device;
  // The rebuilt tree already keeps the invariants but for positions of topics that also
  // hang under a parent and trees whose base lacks its root; repair settles those.
  if (out.repair()) plain = false;

  // [SECTION] The rebuilt map becomes the baseline of the next commit.
  base_.known = true;
  base_.plain = plain;
  base_.nodes = out.nodes;
  base_.connections.clear();
  for (const Connection& c : out.connections) base_.connections.insert_or_assign(c.id, c);
  base_.assets = out.assets;
  base_.title = out.title;
  base_.layout = out.layout;
  dirty_topics_.clear();
  dirty_connections_.clear();
  dirty_assets_.clear();
  dirty_meta_ = false;
  return out;
}

bool Replica::at_baseline(const MindMap& map) const {
  if (!base_.known || !base_.plain || !dirty_connections_.empty()) return false;
  // A topic key spelled another way ("n/01/text") joins a group only in the whole build.
  if (const auto it = others_.lower_bound(std::string_view("n/")); it != others_.end() && it->first.starts_with("n/"))
    return false;
  // The map must be the baseline: topics a copy shares compare by identity, so this costs
  // little more than a walk over the table.
  if (map.title != base_.title || map.layout != base_.layout || map.connections.size() != base_.connections.size())
    return false;
  for (const Connection& c : map.connections) {
    const auto b = base_.connections.find(c.id);
    if (b == base_.connections.end() || !(b->second == c)) return false;
  }
  return map.nodes == base_.nodes;
}

bool Replica::current(const MindMap& map, const AssetLookup& lookup) {
  if (!dirty_topics_.empty() || !dirty_assets_.empty() || dirty_meta_ || !at_baseline(map)) return false;
  // The assets as the build takes them: the map's own by id, else the lookup's by hash.
  std::size_t held = 0;
  for (const auto& [id, content_hash] : asset_hashes()) {
    if (map.assets.contains(id)) {
      ++held;
    } else if (lookup && lookup(content_hash)) {
      return false;
    }
  }
  if (held != map.assets.size()) return false;
  base_.nodes = map.nodes;  // equal already; sharing makes the next comparison cheap
  base_.assets = map.assets;
  return true;
}

bool Replica::rebuild_touched(MindMap& map, const AssetLookup& lookup) {
  if (!at_baseline(map)) return false;

  // [SECTION] The changed topics read again, each where it was.
  const auto position = [&](NodeId id) {
    const Entry* o = find_topic(id, "o");
    return o ? o->v.as_f64().value_or(0.0) : 0.0;
  };
  std::vector<Rebuilt> fresh;
  fresh.reserve(dirty_topics_.size());
  for (const NodeId id : dirty_topics_) {
    const Node* old = map.node(id);
    const auto own = topics_.find(id.value);
    if (!old || own == topics_.end() || own->second.empty()) return false;
    if (id != map.root)
      if (const Slot* x = member_of(own->second, "x"); x && x->entry.v == json::Value(true)) return false;
    std::optional<Rebuilt> topic = read_topic(id.value, own->second);
    if (!topic) return false;
    Node& node = topic->node;
    if (id == map.root) {
      node.parent.reset();
    } else {
      if (node.parent != old->parent) return false;
      if (node.parent) {
        node.float_pos.reset();
        const Node* parent = map.node(*node.parent);
        if (!parent) return false;
        const auto& siblings = parent->children;
        const auto at = std::find(siblings.begin(), siblings.end(), id);
        if (at == siblings.end()) return false;
        const auto key = sibling_key(topic->position, id.value);
        if (at != siblings.begin() && !(sibling_key(position(*(at - 1)), (at - 1)->value) < key)) return false;
        if (at + 1 != siblings.end() && !(key < sibling_key(position(*(at + 1)), (at + 1)->value))) return false;
      }
    }
    node.children = old->children;
    fresh.push_back(std::move(*topic));
  }

  // [SECTION] Settled: the map takes them, with title, layout and assets as build sets them.
  for (Rebuilt& topic : fresh)
    if (!(topic.node == *map.node(topic.node.id))) map.nodes.insert_or_assign(topic.node.id, std::move(topic.node));
  if (const auto it = others_.find(std::string_view("m/title")); it != others_.end())
    if (const std::string* title = it->second.v.as_string()) map.title = *title;
  if (const auto it = others_.find(std::string_view("m/layout")); it != others_.end())
    if (auto mode = model_json::layout_from_value(it->second.v)) map.layout = *mode;
  AssetTable assets;
  for (const auto& [id, content_hash] : asset_hashes()) {
    if (const auto it = map.assets.find(id); it != map.assets.end()) {
      assets.emplace_hint(assets.end(), id, it->second);
    } else if (lookup) {
      if (AssetHandle found = lookup(content_hash)) assets.emplace_hint(assets.end(), id, std::move(found));
    }
  }
  map.assets = std::move(assets);

  base_.nodes = map.nodes;
  base_.assets = map.assets;
  base_.title = map.title;
  base_.layout = map.layout;
  dirty_topics_.clear();
  dirty_assets_.clear();
  dirty_meta_ = false;
  return true;
}

}  // namespace vornalith
