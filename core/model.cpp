// The map document's operations: equality, tree queries, edits, assets, fragments,
// focused views and repair. See core/model.hpp for the invariants.
//
// Index
//   [SECTION] Helpers
//   [SECTION] NodeTable
//   [SECTION] Equality
//   [SECTION] Creation and tree queries
//   [SECTION] Topic and connection edits
//   [SECTION] Assets
//   [SECTION] Fragments and focused views
//   [SECTION] Repair
#include "core/model.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vornalith {

// [SECTION] Helpers
namespace {

constexpr std::uint64_t kLow32 = 0xFFFF'FFFFull;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// A topic id made from the device prefix and a counter value.
NodeId make_topic_id(std::uint64_t device, std::uint64_t counter) {
  return NodeId{(device << 32) | (counter & kLow32)};
}

// The first counter value from `counter` on whose id names no topic. The counter wraps
// at 2^64 with its low bits continuing in sequence. None only when all 2^32 ids under
// the device prefix are in use, which no map in memory can reach.
std::optional<std::uint64_t> free_topic_counter(const NodeTable& nodes, std::uint64_t device,
                                                std::uint64_t counter) {
  for (std::uint64_t tries = 0; tries <= kLow32; ++tries, ++counter) {
    if (!nodes.contains(make_topic_id(device, counter))) return counter;
  }
  return std::nullopt;
}

// The ids a new connection or grafted asset may take. Unshared maps use every id from 1
// up; a shared map uses its device prefix over the low parts 1 to 2^32 - 1, so that two
// devices adding at the same moment pick different ids.
struct IdRange {
  std::uint64_t floor;  // ids at or above floor count towards "the highest"
  std::uint64_t lo;     // lowest id that may be given
  std::uint64_t hi;     // highest id that may be given
};

IdRange id_range(std::uint64_t device) {
  const std::uint64_t prefix = (device & kLow32) << 32;
  if (prefix == 0) return {0, 1, kMaxU64};
  return {prefix, prefix | 1, prefix | kLow32};
}

// The lowest id of [lo, hi] missing from `sorted` (ascending; repeats allowed).
std::optional<std::uint64_t> lowest_free(const std::vector<std::uint64_t>& sorted,
                                         std::uint64_t lo, std::uint64_t hi) {
  std::uint64_t want = lo;
  for (std::uint64_t id : sorted) {
    if (id < want) continue;
    if (id > want) return want;
    if (want == hi) return std::nullopt;
    ++want;
  }
  return want;
}

// One above the highest id of the range in use, or the range's first id when none is in
// use; when the top of the range is taken, the lowest free id instead of wrapping.
// `ids` may be in any order.
std::optional<std::uint64_t> fresh_id(std::vector<std::uint64_t> ids, const IdRange& range) {
  std::optional<std::uint64_t> highest;
  for (std::uint64_t id : ids) {
    if (id >= range.floor && id <= range.hi && (!highest || id > *highest)) highest = id;
  }
  if (!highest) return range.lo;
  if (*highest < range.hi) return std::max(*highest + 1, range.lo);
  std::sort(ids.begin(), ids.end());
  return lowest_free(ids, range.lo, range.hi);
}

// The same over an asset table, without copying its keys unless the range is full.
std::optional<AssetId> fresh_asset_id(const AssetTable& assets, const IdRange& range) {
  auto above = assets.upper_bound(range.hi);
  if (above == assets.begin() || std::prev(above)->first < range.floor) return range.lo;
  const AssetId highest = std::prev(above)->first;
  if (highest < range.hi) return std::max(highest + 1, range.lo);
  std::vector<std::uint64_t> ids;
  for (auto it = assets.lower_bound(range.lo); it != above; ++it) ids.push_back(it->first);
  return lowest_free(ids, range.lo, range.hi);
}

void insert_at(std::vector<NodeId>& list, std::optional<std::size_t> index, NodeId id) {
  const std::size_t at = index ? std::min(*index, list.size()) : list.size();
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), id);
}

}  // namespace

// [SECTION] NodeTable

namespace {

// Copying or comparing large tables is bound by memory: fetching a few topics ahead
// lets the loads of consecutive topics overlap.
constexpr std::size_t kTopicAhead = 32;
constexpr std::size_t kDataAhead = 12;

// Asks for a topic's own memory, then (once that has arrived) for its text and children.
void prefetch_topic(const NodeTable::value_type& v) {
  const char* bytes = reinterpret_cast<const char*>(&v);
  for (std::size_t line = 0; line < sizeof v; line += 64) __builtin_prefetch(bytes + line);
}
void prefetch_topic_data(const NodeTable::value_type& v) {
  __builtin_prefetch(v.second.text.data());
  __builtin_prefetch(v.second.children.data());
}

}  // namespace

NodeTable::NodeTable(std::initializer_list<value_type> values) {
  for (const value_type& v : values) insert(v);
}

NodeTable::NodeTable(const NodeTable& other) : lasts_(other.lasts_) {
  chunks_.reserve(other.chunks_.size());
  try {
    for (const Chunk& source : other.chunks_) {
      Chunk& chunk = chunks_.emplace_back();
      chunk.reserve(source.size());
      for (std::size_t i = 0; i < source.size(); ++i) {
        if (i + kTopicAhead < source.size()) prefetch_topic(*source[i + kTopicAhead].value);
        if (i + kDataAhead < source.size()) prefetch_topic_data(*source[i + kDataAhead].value);
        value_type* slot = allocate_slot(other.size_ - size_);
        value_type* value;
        try {
          value = new (slot) value_type(*source[i].value);
        } catch (...) {
          free_.push_back(slot);
          throw;
        }
        chunk.push_back(Entry{source[i].key, value});
        ++size_;
      }
    }
  } catch (...) {
    clear();
    throw;
  }
}

NodeTable::NodeTable(NodeTable&& other) noexcept { swap(other); }

NodeTable& NodeTable::operator=(const NodeTable& other) {
  if (this != &other) {
    NodeTable copy(other);
    swap(copy);
  }
  return *this;
}

NodeTable& NodeTable::operator=(NodeTable&& other) noexcept {
  if (this != &other) {
    clear();
    swap(other);
  }
  return *this;
}

NodeTable::~NodeTable() { clear(); }

void NodeTable::clear() {
  for (Chunk& chunk : chunks_) {
    for (Entry& e : chunk) e.value->~value_type();
  }
  chunks_.clear();
  lasts_.clear();
  size_ = 0;
  blocks_.clear();
  block_size_ = 0;
  block_used_ = 0;
  free_.clear();
}

void NodeTable::swap(NodeTable& other) noexcept {
  chunks_.swap(other.chunks_);
  lasts_.swap(other.lasts_);
  std::swap(size_, other.size_);
  blocks_.swap(other.blocks_);
  std::swap(block_size_, other.block_size_);
  std::swap(block_used_, other.block_used_);
  free_.swap(other.free_);
}

void NodeTable::add_block(std::size_t slots) {
  blocks_.push_back(std::unique_ptr<Slot[]>(new Slot[slots]));  // left uninitialised
  block_size_ = slots;
  block_used_ = 0;
}

NodeTable::value_type* NodeTable::allocate_slot(std::size_t expected) {
  if (!free_.empty()) {
    value_type* slot = free_.back();
    free_.pop_back();
    return slot;
  }
  // Blocks grow with the table, so a table built one topic at a time makes few of them.
  // They stay small enough for the allocator to reuse freed ones: blocks as large as a
  // whole big map would be mapped and faulted in afresh by every copy.
  constexpr std::size_t kMinBlock = 16;
  constexpr std::size_t kMaxBlock = 2048;
  if (block_used_ == block_size_) {
    add_block(std::clamp(std::max(expected, size_), kMinBlock, kMaxBlock));
  }
  return reinterpret_cast<value_type*>(blocks_.back()[block_used_++].bytes);
}

void NodeTable::release_slot(value_type* value) {
  value->~value_type();
  free_.push_back(value);
}

namespace {

// Position of the first element not below `key` in a sorted array: a binary search whose
// steps compile to conditional moves, as lookups by id are random and mispredicted
// branches would cost more than the comparisons.
template <class T, class KeyOf>
std::size_t lower_bound_position(const T* data, std::size_t size, NodeId key, KeyOf key_of) {
  if (size == 0) return 0;
  const T* base = data;
  while (size > 1) {
    const std::size_t half = size / 2;
    base = key_of(base[half]) < key ? base + half : base;
    size -= half;
  }
  return static_cast<std::size_t>(base - data) + (key_of(*base) < key ? 1 : 0);
}

}  // namespace

NodeTable::Location NodeTable::locate(NodeId key) const {
  if (chunks_.empty()) return {0, 0, false};
  const std::size_t c =
      lower_bound_position(lasts_.data(), lasts_.size(), key, [](NodeId k) { return k; });
  if (c == chunks_.size()) return {c - 1, chunks_.back().size(), false};
  const Chunk& chunk = chunks_[c];
  const std::size_t pos = lower_bound_position(chunk.data(), chunk.size(), key,
                                               [](const Entry& e) { return e.key; });
  return {c, pos, pos < chunk.size() && chunk[pos].key == key};
}

const NodeTable::value_type* NodeTable::find_value(NodeId key) const {
  const Location at = locate(key);
  return at.found ? chunks_[at.chunk][at.pos].value : nullptr;
}

NodeTable::value_type* NodeTable::find_value(NodeId key) {
  const Location at = locate(key);
  return at.found ? chunks_[at.chunk][at.pos].value : nullptr;
}

NodeTable::iterator NodeTable::find(NodeId key) {
  const Location at = locate(key);
  return at.found ? iterator(&chunks_, at.chunk, at.pos) : end();
}

NodeTable::const_iterator NodeTable::find(NodeId key) const {
  const Location at = locate(key);
  return at.found ? const_iterator(&chunks_, at.chunk, at.pos) : end();
}

NodeTable::iterator NodeTable::lower_bound(NodeId key) {
  Location at = locate(key);
  if (!chunks_.empty() && at.pos == chunks_[at.chunk].size()) return {&chunks_, at.chunk + 1, 0};
  return {&chunks_, at.chunk, at.pos};
}

NodeTable::const_iterator NodeTable::lower_bound(NodeId key) const {
  return const_cast<NodeTable*>(this)->lower_bound(key);
}

NodeTable::iterator NodeTable::upper_bound(NodeId key) {
  iterator it = lower_bound(key);
  if (it != end() && it->first == key) ++it;
  return it;
}

NodeTable::const_iterator NodeTable::upper_bound(NodeId key) const {
  return const_cast<NodeTable*>(this)->upper_bound(key);
}

Node& NodeTable::at(NodeId key) {
  value_type* v = find_value(key);
  if (!v) throw std::out_of_range("NodeTable::at: no topic with this id");
  return v->second;
}

const Node& NodeTable::at(NodeId key) const {
  return const_cast<NodeTable*>(this)->at(key);
}

NodeTable::iterator NodeTable::insert_entry(std::size_t c, std::size_t pos, Entry entry) {
  ++size_;
  if (chunks_.empty()) {
    chunks_.emplace_back().push_back(entry);
    lasts_.push_back(entry.key);
    return {&chunks_, 0, 0};
  }
  if (chunks_[c].size() >= kChunk) {
    if (c + 1 == chunks_.size() && pos == chunks_[c].size()) {
      // Appending past the last key, the common case of new topics: start a new chunk
      // and leave the full one full.
      chunks_.emplace_back().push_back(entry);
      lasts_.push_back(entry.key);
      return {&chunks_, c + 1, 0};
    }
    const std::size_t half = chunks_[c].size() / 2;
    Chunk right(chunks_[c].begin() + static_cast<std::ptrdiff_t>(half), chunks_[c].end());
    chunks_[c].resize(half);
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c + 1), std::move(right));
    lasts_.insert(lasts_.begin() + static_cast<std::ptrdiff_t>(c + 1), chunks_[c + 1].back().key);
    lasts_[c] = chunks_[c].back().key;
    if (pos > half) {
      ++c;
      pos -= half;
    }
  }
  Chunk& chunk = chunks_[c];
  chunk.insert(chunk.begin() + static_cast<std::ptrdiff_t>(pos), entry);
  lasts_[c] = chunk.back().key;
  return {&chunks_, c, pos};
}

void NodeTable::erase_at(std::size_t c, std::size_t pos) {
  Chunk& chunk = chunks_[c];
  release_slot(chunk[pos].value);
  chunk.erase(chunk.begin() + static_cast<std::ptrdiff_t>(pos));
  --size_;
  if (chunk.empty()) {
    chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
    lasts_.erase(lasts_.begin() + static_cast<std::ptrdiff_t>(c));
  } else {
    lasts_[c] = chunk.back().key;
  }
}

NodeTable::size_type NodeTable::erase(NodeId key) {
  const Location at = locate(key);
  if (!at.found) return 0;
  erase_at(at.chunk, at.pos);
  return 1;
}

NodeTable::iterator NodeTable::erase(const_iterator it) {
  const std::size_t c = it.chunk_;
  const std::size_t pos = it.pos_;
  const std::size_t chunks_before = chunks_.size();
  erase_at(c, pos);
  if (chunks_.size() != chunks_before) return {&chunks_, c, 0};  // the chunk went
  if (pos == chunks_[c].size()) return {&chunks_, c + 1, 0};
  return {&chunks_, c, pos};
}

void NodeTable::rebuild_lasts() {
  lasts_.clear();
  for (const Chunk& chunk : chunks_) lasts_.push_back(chunk.back().key);
}

bool operator==(const NodeTable& a, const NodeTable& b) {
  if (a.size_ != b.size_) return false;
  auto ia = a.begin(), ib = b.begin();
  auto topic_a = ia, topic_b = ib, data_a = ia, data_b = ib;
  for (std::size_t i = 0; i < kTopicAhead && topic_a != a.end(); ++i, ++topic_a, ++topic_b) {
    if (i < kDataAhead) ++data_a, ++data_b;
  }
  for (; ib != b.end(); ++ia, ++ib) {
    if (topic_a != a.end()) {
      prefetch_topic(*topic_a++);
      prefetch_topic(*topic_b++);
    }
    if (data_a != a.end()) {
      prefetch_topic_data(*data_a++);
      prefetch_topic_data(*data_b++);
    }
    if (ia->first != ib->first || !(ia->second == ib->second)) return false;
  }
  return true;
}

// [SECTION] Equality

bool same_asset(const AssetHandle& a, const AssetHandle& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

bool operator==(const MindMap& a, const MindMap& b) {
  if (a.id != b.id || a.title != b.title || a.root != b.root || a.next_id != b.next_id ||
      a.created != b.created || a.modified != b.modified || a.layout != b.layout ||
      a.favorite != b.favorite || a.trashed != b.trashed || a.device != b.device ||
      a.cloud != b.cloud || a.connections != b.connections) {
    return false;
  }
  if (a.assets.size() != b.assets.size()) return false;
  for (auto ia = a.assets.begin(), ib = b.assets.begin(); ia != a.assets.end(); ++ia, ++ib) {
    if (ia->first != ib->first || !same_asset(ia->second, ib->second)) return false;
  }
  return a.nodes == b.nodes;
}

// [SECTION] Creation and tree queries

MindMap MindMap::create(std::uint64_t id, std::string title, UnixSeconds now) {
  MindMap map;
  map.id = id;
  Node root_topic;
  root_topic.id = NodeId{0};
  root_topic.text = title;
  map.title = std::move(title);
  map.root = NodeId{0};
  map.nodes.emplace(root_topic.id, std::move(root_topic));
  map.next_id = 1;
  map.created = now;
  map.modified = now;
  return map;
}

void MindMap::set_title(std::string new_title) {
  if (Node* r = node_mut(root)) r->text = new_title;
  title = std::move(new_title);
}

const Node* MindMap::node(NodeId id) const {
  const auto* entry = nodes.find_value(id);
  return entry ? &entry->second : nullptr;
}

Node* MindMap::node_mut(NodeId id) {
  auto* entry = nodes.find_value(id);
  return entry ? &entry->second : nullptr;
}

std::optional<NodeId> MindMap::parent(NodeId id) const {
  const Node* n = node(id);
  return n ? n->parent : std::nullopt;
}

std::span<const NodeId> MindMap::children(NodeId id) const {
  const Node* n = node(id);
  return n ? std::span<const NodeId>(n->children) : std::span<const NodeId>();
}

std::size_t MindMap::count_descendants(NodeId id) const {
  const Node* top = node(id);
  if (!top) return 0;
  // On a proper tree every topic is expanded once. More expansions than topics mean a
  // cycle or a topic listed twice; the count then restarts expanding each topic once.
  for (bool guarded : {false, true}) {
    std::unordered_set<NodeId> expanded;
    std::vector<const Node*> stack{top};
    std::size_t count = 0;
    std::size_t expansions = 0;
    bool overran = false;
    while (!stack.empty()) {
      const Node* t = stack.back();
      stack.pop_back();
      if (guarded) {
        if (!expanded.insert(t->id).second) continue;
      } else if (++expansions > nodes.size()) {
        overran = true;
        break;
      }
      for (NodeId c : t->children) {
        ++count;
        if (const Node* child = node(c)) stack.push_back(child);
      }
    }
    if (!overran) return count;
  }
  return 0;  // not reached: the guarded pass always ends
}

std::vector<NodeId> MindMap::floating() const {
  std::vector<NodeId> result;
  for (const auto& [key, n] : nodes) {
    if (!n.parent && key != root) result.push_back(key);
  }
  return result;
}

namespace {

// Positions of topics in key order (0 for the smallest id), for walks that index
// topics by position. Ids under one 32-bit prefix are mostly dense (counters), so each
// prefix whose range is not much wider than its topic count gets a direct table; a
// sparse prefix falls back to a binary search over the keys.
class PositionIndex {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  explicit PositionIndex(std::vector<NodeId> keys) : keys_(std::move(keys)) {
    for (std::size_t a = 0; a < keys_.size();) {
      const std::uint64_t high = keys_[a].value >> 32;
      std::size_t b = a;
      while (b < keys_.size() && keys_[b].value >> 32 == high) ++b;
      Group g{high, keys_[a].value & kLow32, a, b, {}};
      const std::uint64_t span = (keys_[b - 1].value & kLow32) - g.low_min + 1;
      if (span <= 4 * (b - a) + 1024) {
        g.direct.assign(span, kNone);
        for (std::size_t i = a; i < b; ++i) {
          g.direct[(keys_[i].value & kLow32) - g.low_min] = static_cast<std::uint32_t>(i);
        }
      }
      groups_.push_back(std::move(g));
      a = b;
    }
  }

  std::uint32_t operator()(NodeId id) const {
    const std::uint64_t high = id.value >> 32;
    const Group* g = nullptr;
    for (const Group& candidate : groups_) {  // a handful of devices at most
      if (candidate.high == high) {
        g = &candidate;
        break;
      }
    }
    if (!g) return kNone;
    const std::uint64_t low = id.value & kLow32;
    if (!g->direct.empty()) {
      return low >= g->low_min && low - g->low_min < g->direct.size()
                 ? g->direct[low - g->low_min]
                 : kNone;
    }
    auto it = std::lower_bound(keys_.begin() + static_cast<std::ptrdiff_t>(g->begin),
                               keys_.begin() + static_cast<std::ptrdiff_t>(g->end), id);
    return it != keys_.end() && *it == id ? static_cast<std::uint32_t>(it - keys_.begin()) : kNone;
  }

 private:
  struct Group {
    std::uint64_t high;
    std::uint64_t low_min;
    std::size_t begin;  // range of keys_
    std::size_t end;
    std::vector<std::uint32_t> direct;  // empty for a sparse prefix
  };
  std::vector<NodeId> keys_;
  std::vector<Group> groups_;
};

}  // namespace

std::vector<NodeId> MindMap::dfs() const {
  // Two passes, because walking 100,000 topics in tree order straight through the table
  // waits on memory at nearly every topic. The first pass reads the table in key order
  // (topics lie in memory about in that order) and notes each topic's children as
  // positions in that order; the second walks those compact lists.
  constexpr std::uint32_t kNoTopic = PositionIndex::kNone;
  const std::size_t count = nodes.size();
  std::vector<NodeId> keys;
  keys.reserve(count);
  struct Child {
    NodeId id;
    std::uint32_t topic;  // position, or kNoTopic for an id naming no topic
  };
  std::vector<std::uint32_t> first_child(count + 1);
  std::vector<Child> child_list;
  child_list.reserve(count);
  std::vector<Child> heads;  // floating topics, ascending
  std::size_t index = 0;
  for (const auto& chunk : nodes.chunks_) {
    // Fetch topics and their child lists a few steps ahead: the loop's own loads then
    // overlap instead of waiting one after another.
    constexpr std::size_t kTopicAhead = 16;
    constexpr std::size_t kListAhead = 8;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (i + kTopicAhead < chunk.size()) {
        __builtin_prefetch(&chunk[i + kTopicAhead].value->second.children);
      }
      if (i + kListAhead < chunk.size()) {
        __builtin_prefetch(chunk[i + kListAhead].value->second.children.data());
      }
      const Node& n = chunk[i].value->second;
      keys.push_back(chunk[i].key);
      first_child[index] = static_cast<std::uint32_t>(child_list.size());
      for (NodeId c : n.children) child_list.push_back({c, kNoTopic});
      if (!n.parent && chunk[i].key != root) {
        heads.push_back({chunk[i].key, static_cast<std::uint32_t>(index)});
      }
      ++index;
    }
  }
  first_child[count] = static_cast<std::uint32_t>(child_list.size());
  const PositionIndex position(std::move(keys));
  for (Child& c : child_list) c.topic = position(c.id);

  std::vector<Child> start(heads.rbegin(), heads.rend());
  start.push_back({root, position(root)});
  std::vector<NodeId> result;
  result.reserve(count);
  std::vector<Child> stack = start;
  auto push_children = [&](std::uint32_t topic) {
    for (std::uint32_t k = first_child[topic + 1]; k-- > first_child[topic];) {
      stack.push_back(child_list[k]);
    }
  };

  // The plain pre-order. On a proper forest it expands each topic once; more expansions
  // than topics mean a cycle or a branch listed twice, and the walk restarts listing
  // each id once.
  std::size_t expansions = 0;
  while (!stack.empty()) {
    const Child item = stack.back();
    stack.pop_back();
    result.push_back(item.id);
    if (item.topic == kNoTopic) continue;
    if (++expansions > count) break;
    push_children(item.topic);
  }
  if (expansions <= count) return result;

  result.clear();
  stack = start;
  std::vector<std::uint8_t> listed_topic(count, 0);
  std::unordered_set<NodeId> listed_stale;  // ids naming no topic
  while (!stack.empty()) {
    const Child item = stack.back();
    stack.pop_back();
    if (item.topic == kNoTopic) {
      if (listed_stale.insert(item.id).second) result.push_back(item.id);
      continue;
    }
    if (listed_topic[item.topic]) continue;
    listed_topic[item.topic] = 1;
    result.push_back(item.id);
    push_children(item.topic);
  }
  return result;
}

std::vector<NodeId> MindMap::top_level(std::span<const NodeId> selection) const {
  std::vector<NodeId> selected(selection.begin(), selection.end());
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  if (selected.empty()) return {};
  auto is_selected = [&](NodeId id) {
    return std::binary_search(selected.begin(), selected.end(), id);
  };

  // below[t]: some proper ancestor of t is selected. Walking up stops at a topic already
  // known, a topic without parent, an id naming no topic, or after as many steps as the
  // map has topics (a cycle of parents: what lies beyond is not counted).
  std::unordered_map<NodeId, bool> below;
  std::vector<NodeId> path;
  auto has_selected_ancestor = [&](NodeId t) {
    path.clear();
    bool result = false;
    NodeId cur = t;
    for (std::size_t steps = 0; steps <= nodes.size(); ++steps) {
      if (auto known = below.find(cur); known != below.end()) {
        result = known->second;
        break;
      }
      const Node* n = node(cur);
      if (!n || !n->parent) break;
      path.push_back(cur);
      if (is_selected(*n->parent)) {
        result = true;
        break;
      }
      cur = *n->parent;
    }
    for (NodeId p : path) below.emplace(p, result);
    return result;
  };

  std::vector<NodeId> result;
  for (NodeId id : dfs()) {
    if (id == root || !is_selected(id)) continue;
    if (!has_selected_ancestor(id)) result.push_back(id);
  }
  return result;
}

std::optional<std::string> MindMap::number_prefix(NodeId id) const {
  const Node* n = node(id);
  if (!n || !n->parent) return std::nullopt;
  const Node* p = node(*n->parent);
  if (!p || !p->numbered) return std::nullopt;
  auto it = std::find(p->children.begin(), p->children.end(), id);
  if (it == p->children.end()) return std::nullopt;
  return std::to_string(it - p->children.begin() + 1) + ". ";
}

// [SECTION] Topic and connection edits

std::optional<NodeId> MindMap::insert_child(NodeId parent_id, std::optional<std::size_t> index,
                                            std::string text) {
  Node* p = node_mut(parent_id);
  if (!p) return std::nullopt;
  const auto counter = free_topic_counter(nodes, device, next_id);
  if (!counter) return std::nullopt;  // every id under the prefix is in use
  const NodeId new_id = make_topic_id(device, *counter);
  next_id = *counter + 1;

  Node child;
  child.id = new_id;
  child.text = std::move(text);
  child.parent = parent_id;
  nodes.emplace(new_id, std::move(child));  // map nodes are stable: `p` stays valid

  p->collapsed = false;
  insert_at(p->children, index, new_id);
  return new_id;
}

void MindMap::remove(NodeId id) {
  if (id == root) return;
  auto it = nodes.find(id);
  if (it == nodes.end()) return;
  if (it->second.parent) {
    if (Node* p = node_mut(*it->second.parent)) std::erase(p->children, id);
  }
  // Each topic is erased when taken, so a cycle cannot bring the walk back.
  std::vector<NodeId> work{id};
  while (!work.empty()) {
    const NodeId t = work.back();
    work.pop_back();
    auto found = nodes.find(t);
    if (found == nodes.end()) continue;
    work.insert(work.end(), found->second.children.begin(), found->second.children.end());
    nodes.erase(found);
  }
  std::erase_if(connections, [&](const Connection& c) {
    return !nodes.contains(c.from) || !nodes.contains(c.to);
  });
  gc_assets();
}

std::optional<ConnectionId> MindMap::connect(NodeId from, NodeId to) {
  if (from == to || !nodes.contains(from) || !nodes.contains(to)) return std::nullopt;
  for (const Connection& c : connections) {
    if ((c.from == from && c.to == to) || (c.from == to && c.to == from)) return std::nullopt;
  }
  std::vector<std::uint64_t> ids;
  ids.reserve(connections.size());
  for (const Connection& c : connections) ids.push_back(c.id);
  const auto new_id = fresh_id(std::move(ids), id_range(device));
  if (!new_id) return std::nullopt;  // every id of the range is in use

  Connection c;
  c.id = *new_id;
  c.from = from;
  c.to = to;
  connections.push_back(std::move(c));
  return *new_id;
}

// [SECTION] Assets

std::vector<AssetId> Node::assets() const {
  std::vector<AssetId> ids;
  ids.reserve(attachments.size() + 2);
  if (image) {
    ids.push_back(image->asset);
    if (image->original) ids.push_back(*image->original);
  }
  for (const Attachment& a : attachments) ids.push_back(a.asset);
  return ids;
}

AssetId MindMap::add_asset(Asset asset) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  // EVP_Digest cannot fail for SHA-256 on memory short of allocation failure; the
  // zero-filled digest then still yields a valid id.
  std::fill(std::begin(digest), std::end(digest), 0);
  EVP_Digest(asset.data.data(), asset.data.size(), digest, &digest_size, EVP_sha256(), nullptr);
  std::uint64_t prefix = 0;
  for (int i = 0; i < 8; ++i) prefix = (prefix << 8) | digest[i];
  AssetId candidate = prefix >> 12;

  // Ends: the table holds fewer entries than there are 52-bit ids.
  while (true) {
    auto it = assets.find(candidate);
    if (it == assets.end()) {
      assets.emplace(candidate, std::make_shared<const Asset>(std::move(asset)));
      return candidate;
    }
    if (it->second && it->second->data == asset.data) return candidate;
    candidate = next_content_id(candidate);
  }
}

void MindMap::gc_assets() {
  std::vector<AssetId> used;
  for (const auto& [key, n] : nodes) {
    if (n.image) {
      used.push_back(n.image->asset);
      if (n.image->original) used.push_back(*n.image->original);
    }
    for (const Attachment& a : n.attachments) used.push_back(a.asset);
  }
  std::sort(used.begin(), used.end());
  std::erase_if(assets, [&](const auto& entry) {
    return !std::binary_search(used.begin(), used.end(), entry.first);
  });
}

void MindMap::remove_attachment(NodeId id, std::size_t index) {
  if (Node* n = node_mut(id); n && index < n->attachments.size()) {
    n->attachments.erase(n->attachments.begin() + static_cast<std::ptrdiff_t>(index));
  }
  gc_assets();
}

// [SECTION] Fragments and focused views

std::optional<Fragment> MindMap::extract(NodeId id) const {
  if (!nodes.contains(id)) return std::nullopt;
  Fragment fragment;
  fragment.root = id;
  std::vector<NodeId> stack{id};
  while (!stack.empty()) {
    const NodeId t = stack.back();
    stack.pop_back();
    const Node* n = node(t);
    if (!n) return std::nullopt;  // a child id naming no topic spoils the copy
    // A topic reached twice (a cycle, or listed twice) is copied once.
    if (!fragment.nodes.emplace(t, *n).second) continue;
    stack.insert(stack.end(), n->children.begin(), n->children.end());
  }
  for (const auto& [key, n] : fragment.nodes) {
    for (AssetId a : n.assets()) {
      if (auto it = assets.find(a); it != assets.end()) fragment.assets.emplace(a, it->second);
    }
  }
  return fragment;
}

std::optional<NodeId> MindMap::graft(NodeId parent_id, std::optional<std::size_t> index,
                                     const Fragment& fragment) {
  if (!nodes.contains(parent_id) || !fragment.nodes.contains(fragment.root)) return std::nullopt;

  // Which fragment topics to copy, and under which fragment topic: the tree that the top
  // reaches through child lists, each topic once. For a fragment from `extract` that is
  // every topic, each under its own parent.
  struct Placement {
    std::optional<NodeId> parent;   // fragment id of the topic that lists it
    std::vector<NodeId> children;   // fragment ids of the children it keeps
    NodeId new_id;
  };
  std::map<NodeId, Placement> placed;
  placed[fragment.root] = Placement{};
  std::vector<NodeId> stack{fragment.root};
  while (!stack.empty()) {
    const NodeId t = stack.back();
    stack.pop_back();
    for (NodeId c : fragment.nodes.at(t).children) {
      if (!fragment.nodes.contains(c) || placed.contains(c)) continue;
      placed[c].parent = t;
      placed[t].children.push_back(c);
      stack.push_back(c);
    }
  }

  // Topic ids by the insertion rule, ascending by fragment id; candidates are checked
  // against the map's topics, and the growing counter keeps the new ones apart.
  std::uint64_t counter = next_id;
  for (auto& [fid, place] : placed) {
    const auto taken = free_topic_counter(nodes, device, counter);
    if (!taken) return std::nullopt;  // every id under the prefix is in use
    place.new_id = make_topic_id(device, *taken);
    counter = *taken + 1;
  }

  // Asset ids, ascending by fragment id; contents are stored again, never compared.
  std::map<AssetId, AssetId> asset_ids;
  const IdRange range = id_range(device);
  for (const auto& [fid, handle] : fragment.assets) {
    const auto new_id = fresh_asset_id(assets, range);
    if (!new_id) {  // every id of the range is in use: undo and give up
      for (const auto& entry : asset_ids) assets.erase(entry.second);
      return std::nullopt;
    }
    assets.emplace(*new_id, handle);
    asset_ids.emplace(fid, *new_id);
  }
  auto remap_asset = [&](AssetId& a) {
    if (auto it = asset_ids.find(a); it != asset_ids.end()) a = it->second;
  };

  next_id = counter;
  for (const auto& [fid, place] : placed) {
    Node copy = fragment.nodes.at(fid);
    copy.id = place.new_id;
    copy.parent = place.parent ? placed.at(*place.parent).new_id : parent_id;
    copy.children.clear();
    for (NodeId c : place.children) copy.children.push_back(placed.at(c).new_id);
    copy.side.reset();
    if (copy.image) {
      remap_asset(copy.image->asset);
      if (copy.image->original) remap_asset(*copy.image->original);
    }
    for (Attachment& a : copy.attachments) remap_asset(a.asset);
    nodes.emplace(place.new_id, std::move(copy));
  }

  const NodeId top = placed.at(fragment.root).new_id;
  Node& p = nodes.at(parent_id);
  p.collapsed = false;
  insert_at(p.children, index, top);
  return top;
}

std::optional<MindMap> MindMap::focus_view(NodeId id) const {
  std::optional<Fragment> fragment = extract(id);
  if (!fragment) return std::nullopt;
  MindMap view;  // every field of the map but its topics and outside connections
  view.id = this->id;
  view.title = title;
  view.root = id;
  view.nodes = std::move(fragment->nodes);
  view.next_id = next_id;
  view.created = created;
  view.modified = modified;
  view.layout = layout;
  view.favorite = favorite;
  view.trashed = trashed;
  for (const Connection& c : connections) {
    if (view.nodes.contains(c.from) && view.nodes.contains(c.to)) view.connections.push_back(c);
  }
  view.assets = assets;
  view.cloud = cloud;
  view.device = device;
  Node& top = view.nodes.at(id);
  top.parent.reset();
  top.collapsed = false;
  top.side.reset();
  top.float_pos.reset();
  return view;
}

// [SECTION] Repair

bool MindMap::repair() {
  bool changed = false;

  for (auto& [key, n] : nodes) {
    if (n.id != key) {
      n.id = key;
      changed = true;
    }
  }
  if (!nodes.contains(root)) {
    Node r;
    r.id = root;
    r.text = title;
    nodes.emplace(root, std::move(r));
    changed = true;
  }
  if (Node& r = nodes.at(root); r.parent) {
    r.parent.reset();
    changed = true;
  }

  // From here on the set of topics is fixed. The work runs on positions in key order,
  // and walks the trees over compact child lists rather than through the topics.
  constexpr std::uint32_t kNone = PositionIndex::kNone;
  std::vector<Node*> topic;
  std::vector<NodeId> keys;
  topic.reserve(nodes.size());
  keys.reserve(nodes.size());
  for (auto& [key, n] : nodes) {
    topic.push_back(&n);
    keys.push_back(key);
  }
  const std::size_t count = topic.size();
  const PositionIndex position(keys);
  const std::uint32_t root_at = position(root);

  // Child lists name only other, existing, non-root topics, each once.
  std::vector<std::uint8_t> listed(count, 0);
  std::vector<std::uint32_t> seen_in(count, kNone);  // the last list that named a topic
  for (std::size_t i = 0; i < count; ++i) {
    auto& list = topic[i]->children;
    if (list.empty()) continue;
    const std::size_t before = list.size();
    std::erase_if(list, [&](NodeId c) {
      const std::uint32_t at = position(c);
      if (at == kNone || at == root_at || at == i || seen_in[at] == i) return true;
      seen_in[at] = static_cast<std::uint32_t>(i);
      listed[at] = 1;
      return false;
    });
    if (list.size() != before) changed = true;
  }

  // A parent link that no list backs: append to that parent, or float when it names no
  // topic (or the topic itself).
  for (std::size_t i = 0; i < count; ++i) {
    Node* n = topic[i];
    if (!n->parent || i == root_at) continue;
    const std::uint32_t p = position(*n->parent);
    if (p == kNone || p == i) {
      n->parent.reset();
      changed = true;
    } else if (!listed[i]) {
      topic[p]->children.push_back(keys[i]);
      listed[i] = 1;
      changed = true;
    }
  }

  // The lists as positions.
  std::vector<std::uint32_t> first_child(count + 1);
  std::vector<std::uint32_t> child_at;
  child_at.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    first_child[i] = static_cast<std::uint32_t>(child_at.size());
    for (NodeId c : topic[i]->children) child_at.push_back(position(c));
  }
  first_child[count] = static_cast<std::uint32_t>(child_at.size());

  // Claim walk: a topic belongs to the first topic that reaches it in pre-order, heads
  // first the root, then parentless topics by id; later listings are dropped.
  std::vector<std::uint32_t> owner(count, kNone);
  std::vector<std::uint8_t> visited(count, 0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rejected;  // (lister, child)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
  auto walk_from = [&](std::uint32_t head) {
    stack.assign(1, {kNone, head});
    while (!stack.empty()) {
      const auto [from, t] = stack.back();
      stack.pop_back();
      if (visited[t]) {
        rejected.emplace_back(from, t);
        continue;
      }
      visited[t] = 1;
      owner[t] = from;
      for (std::uint32_t k = first_child[t + 1]; k-- > first_child[t];) {
        stack.emplace_back(t, child_at[k]);
      }
    }
  };
  walk_from(root_at);
  for (std::size_t i = 0; i < count; ++i) {
    if (!visited[i] && !topic[i]->parent) walk_from(static_cast<std::uint32_t>(i));
  }

  // What is left hangs off cycles of child lists that no head reaches. Every such topic
  // is listed by another unvisited one; following listers from it ends in a cycle,
  // which floats from its smallest id.
  std::vector<std::uint32_t> lister(count, kNone);
  for (std::size_t i = 0; i < count; ++i) {
    if (visited[i]) continue;
    for (std::uint32_t k = first_child[i]; k < first_child[i + 1]; ++k) {
      if (lister[child_at[k]] == kNone) lister[child_at[k]] = static_cast<std::uint32_t>(i);
    }
  }
  std::vector<std::uint8_t> on_path(count, 0);
  std::vector<std::uint32_t> path;
  for (std::size_t i = 0; i < count; ++i) {
    if (visited[i]) continue;
    path.clear();
    std::uint32_t cur = static_cast<std::uint32_t>(i);
    while (cur != kNone && !visited[cur] && !on_path[cur]) {
      on_path[cur] = 1;
      path.push_back(cur);
      cur = lister[cur];
    }
    std::uint32_t head = static_cast<std::uint32_t>(i);  // cannot happen: see above
    if (cur != kNone && !visited[cur]) {
      head = cur;  // `cur` is on the cycle; find its smallest member
      for (std::uint32_t c = lister[cur]; c != cur; c = lister[c]) head = std::min(head, c);
    }
    for (std::uint32_t p : path) on_path[p] = 0;
    walk_from(head);
  }

  for (const auto& [from, t] : rejected) {
    std::erase(topic[from]->children, keys[t]);
    changed = true;
  }

  std::uint64_t lowest_free_counter = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Node* n = topic[i];
    const std::optional<NodeId> parent_id =
        owner[i] == kNone ? std::nullopt : std::optional<NodeId>(keys[owner[i]]);
    if (n->parent != parent_id) {
      n->parent = parent_id;
      changed = true;
    }
    if (n->parent && n->float_pos) {
      n->float_pos.reset();
      changed = true;
    }
    lowest_free_counter = std::max(lowest_free_counter, (keys[i].value & kLow32) + 1);
  }
  if (next_id < lowest_free_counter) {
    next_id = lowest_free_counter;
    changed = true;
  }
  return changed;
}

}  // namespace vornalith
