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

// The entries of one topic id.
struct Group {
  std::uint64_t id = 0;
  std::vector<std::pair<std::string_view, const Entry*>> members;  // ascending key order
  std::optional<std::uint64_t> stored_parent;  // "parent" when a non-negative integer
  bool deleted = false;                          // "n/{id}/x" is true
  Stamp parent_stamp;                            // of "n/{id}/parent"; (0, 0) when none
};

// An id text written the one way keys are written: no sign, no leading zero.
bool canonical(std::string_view text) {
  return !text.empty() && text.front() != '+' && (text.size() == 1 || text.front() != '0');
}

// Sort key of a double in the IEEE 754 total order (-0 before +0).
std::uint64_t total_order_key(double d) {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

struct Rebuilt {
  Node node;
  double position = 0;
};

}  // namespace

MindMap Replica::build(const MindMap& base, const AssetLookup& lookup) {
  // [SECTION] 1. Groups
  std::vector<Group> groups;
  std::unordered_map<std::uint64_t, std::size_t> group_of;
  for (auto it = doc_.lower_bound(std::string_view("n/")); it != doc_.end(); ++it) {
    const std::string_view key = it->first;
    if (!key.starts_with("n/")) break;
    const std::string_view rest = key.substr(2);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view text = rest.substr(0, slash);
    const auto id = sync::read_id(text);
    if (!id) continue;
    const std::string_view member = rest.substr(slash + 1);
    auto [pos, fresh] = group_of.try_emplace(*id, groups.size());
    if (fresh) groups.push_back(Group{*id, {}, {}, false, {}});
    Group& g = groups[pos->second];
    g.members.emplace_back(member, &it->second);
    if (member == "parent") {
      // Of several spellings of one id, the later key holds.
        g.stored_parent = it->second.v.as_u64();
      if (canonical(text)) g.parent_stamp = it->second.c;
    } else if (member == "x" && canonical(text)) {
      g.deleted = it->second.v == json::Value(true);
    }
  }
  std::sort(groups.begin(), groups.end(),
            [](const Group& a, const Group& b) { return a.id < b.id; });
  for (std::size_t i = 0; i < groups.size(); ++i) group_of[groups[i].id] = i;

  // [SECTION] 2. Topics
  const NodeId root = base.root;
  std::vector<Rebuilt> topics;
  topics.reserve(groups.size());
  for (const Group& g : groups) {
    if (g.deleted && g.id != root.value) continue;
    double position = 0;
    std::vector<json::Member> members;
    members.reserve(g.members.size() + 2);
    bool has_null = false;
    for (const auto& [name, entry] : g.members) {
      if (name == "o") {
        position = entry->v.as_f64().value_or(0.0);
        continue;
      }
      if (name == "x" || name == "id" || name == "children") continue;
      has_null = has_null || entry->v.is_null();
      members.push_back(json::Member{std::string(name), entry->v});
    }
    members.push_back(json::Member{"id", g.id});
    members.push_back(json::Member{"children", json::Array{}});
    // Of a member named twice (two spellings of one id) the later key's entry holds, and
    // only then are null members dropped.
    json::Object object = json::Object::from_members(std::move(members));
    if (has_null) {
      std::vector<std::string> nulls;
      for (const json::Member& m : object)
        if (m.value.is_null()) nulls.push_back(m.key);
      for (const std::string& k : nulls) object.erase(k);
    }
    json::Result<Node> node = Node::from_value(json::Value(std::move(object)));
    if (node) topics.push_back(Rebuilt{std::move(*node), position});
  }

  // [SECTION] 3. Root fallback
  const auto by_id = [&](std::uint64_t id) -> Rebuilt* {
    const auto it = std::lower_bound(topics.begin(), topics.end(), id,
                                     [](const Rebuilt& r, std::uint64_t v) { return r.node.id.value < v; });
    return it != topics.end() && it->node.id.value == id ? &*it : nullptr;
  };
  if (!by_id(root.value)) {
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
  for (auto it = doc_.lower_bound(std::string_view("c/")); it != doc_.end(); ++it) {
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
  if (const auto it = doc_.find(std::string_view("m/title")); it != doc_.end())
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
  if (const auto it = doc_.find(std::string_view("m/layout")); it != doc_.end())
    if (auto mode = model_json::layout_from_value(it->second.v)) out.layout = *mode;
  out.favorite = base.favorite;
  out.trashed = base.trashed;
  out.connections = std::move(connections);
  out.assets = std::move(assets);
  out.cloud = base.cloud;
  out.device = base.device;
  // The rebuilt tree already keeps the invariants but for positions of topics that also
  // hang under a parent and trees whose base lacks its root; repair settles those.
  out.repair();

  // [SECTION] The rebuilt map becomes the baseline of the next commit.
  base_.known = true;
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

}  // namespace vornalith
