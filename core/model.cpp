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
#include <set>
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

// Comparing large unshared tables is bound by memory: fetching a few topics ahead lets
// the loads of consecutive topics overlap.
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

NodeTable& NodeTable::operator=(const NodeTable& other) {
  if (this != &other) {
    chunks_ = other.chunks_;
    lasts_ = other.lasts_;
    size_ = other.size_;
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

void NodeTable::clear() {
  chunks_.clear();
  lasts_.clear();
  size_ = 0;
}

void NodeTable::swap(NodeTable& other) noexcept {
  chunks_.swap(other.chunks_);
  lasts_.swap(other.lasts_);
  std::swap(size_, other.size_);
  std::swap(block_, other.block_);
  std::swap(block_used_, other.block_used_);
}

void NodeTable::Topic::destroy(Topic* topic) noexcept {
  Block* block = topic->block;
  if (!block) {
    delete topic;
    return;
  }
  topic->~Topic();
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
}

void NodeTable::add_block() {
  // Blocks grow from a few slots, as most tables are small (fragments, one pasted
  // branch), to kMaxBlock for tables built topic by topic: large enough that the topics
  // of a big map lie in a few long runs, apart from their texts, which walks read fastest.
  constexpr std::size_t kMinBlock = 4;
  constexpr std::size_t kMaxBlock = 2048;
  const std::size_t count = block_ ? std::min(block_->size * 2, kMaxBlock) : kMinBlock;
  Block* fresh = new Block(count);
  release_block();
  block_ = fresh;
  block_used_ = 0;
}

void NodeTable::release_block() noexcept {
  if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
  block_ = nullptr;
  block_used_ = 0;
}

void NodeTable::detach_chunk(std::size_t c) {
  // Copying the entries counts each topic once more: the topics stay shared.
  Chunk& source = *chunks_[c];
  Shared<Chunk> copy(new Chunk(source.entries, false));
  // Before the handle goes: a table that then finds `source` its own (acquire on the
  // count) must see that its topics are shared.
  source.owns_topics.store(false, std::memory_order_relaxed);
  chunks_[c] = std::move(copy);
}

void NodeTable::detach_topic(Entry& entry) {
  entry.topic = Shared<Topic>(new Topic(nullptr, entry.topic->value));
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
  if (c == chunks_.size()) return {c - 1, chunks_.back()->entries.size(), false};
  const std::vector<Entry>& entries = chunks_[c]->entries;
  const std::size_t pos = lower_bound_position(entries.data(), entries.size(), key,
                                               [](const Entry& e) { return e.key; });
  return {c, pos, pos < entries.size() && entries[pos].key == key};
}

const NodeTable::value_type* NodeTable::find_value(NodeId key) const {
  const Location at = locate(key);
  return at.found ? &chunks_[at.chunk]->entries[at.pos].topic->value : nullptr;
}

NodeTable::value_type* NodeTable::find_value(NodeId key) {
  const Location at = locate(key);
  return at.found ? &value_mut(at.chunk, at.pos) : nullptr;
}

NodeTable::iterator NodeTable::find(NodeId key) {
  const Location at = locate(key);
  return at.found ? iterator(this, at.chunk, at.pos) : end();
}

NodeTable::const_iterator NodeTable::find(NodeId key) const {
  const Location at = locate(key);
  return at.found ? const_iterator(this, at.chunk, at.pos) : end();
}

NodeTable::const_iterator NodeTable::lower_bound(NodeId key) const {
  const Location at = locate(key);
  if (!chunks_.empty() && at.pos == chunks_[at.chunk]->entries.size()) return {this, at.chunk + 1, 0};
  return {this, at.chunk, at.pos};
}

NodeTable::iterator NodeTable::lower_bound(NodeId key) {
  const const_iterator it = std::as_const(*this).lower_bound(key);
  return {this, it.chunk_, it.pos_};
}

NodeTable::const_iterator NodeTable::upper_bound(NodeId key) const {
  const_iterator it = lower_bound(key);
  if (it != end() && it->first == key) ++it;
  return it;
}

NodeTable::iterator NodeTable::upper_bound(NodeId key) {
  const const_iterator it = std::as_const(*this).upper_bound(key);
  return {this, it.chunk_, it.pos_};
}

Node& NodeTable::at(NodeId key) {
  value_type* v = find_value(key);
  if (!v) throw std::out_of_range("NodeTable::at: no topic with this id");
  return v->second;
}

const Node& NodeTable::at(NodeId key) const {
  const value_type* v = find_value(key);
  if (!v) throw std::out_of_range("NodeTable::at: no topic with this id");
  return v->second;
}

bool NodeTable::shares_topic(const NodeTable& other, NodeId key) const {
  const value_type* mine = find_value(key);
  return mine && mine == other.find_value(key);
}

NodeTable::iterator NodeTable::insert_entry(std::size_t c, std::size_t pos, Entry entry) {
  if (chunks_.empty()) {
    append_chunk(std::move(entry));
    return {this, 0, 0};
  }
  if (chunks_[c]->entries.size() >= kChunk) {
    if (c + 1 == chunks_.size() && pos == chunks_[c]->entries.size()) {
      // Appending past the last key, the common case of new topics: start a new chunk
      // and leave the full one full (and shared, when it is).
      append_chunk(std::move(entry));
      return {this, c + 1, 0};
    }
    Chunk& split = chunk_mut(c);
    std::vector<Entry>& full = split.entries;
    const std::size_t half = full.size() / 2;
    std::vector<Entry> right(std::make_move_iterator(full.begin() + static_cast<std::ptrdiff_t>(half)),
                             std::make_move_iterator(full.end()));
    full.resize(half);
    const bool owns = split.owns_topics.load(std::memory_order_relaxed);
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c + 1),
                   Shared<Chunk>(new Chunk(std::move(right), owns)));
    lasts_.insert(lasts_.begin() + static_cast<std::ptrdiff_t>(c + 1),
                  chunks_[c + 1]->entries.back().key);
    lasts_[c] = chunks_[c]->entries.back().key;
    if (pos > half) {
      ++c;
      pos -= half;
    }
  }
  std::vector<Entry>& entries = chunk_mut(c).entries;
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(pos), std::move(entry));
  lasts_[c] = entries.back().key;
  ++size_;
  return {this, c, pos};
}

void NodeTable::append_chunk(Entry entry) {
  const NodeId key = entry.key;
  std::vector<Entry> entries;
  entries.push_back(std::move(entry));
  Shared<Chunk> chunk(new Chunk(std::move(entries), true));
  chunks_.push_back(std::move(chunk));
  lasts_.push_back(key);
  ++size_;
}

void NodeTable::erase_at(std::size_t c, std::size_t pos) {
  --size_;
  if (chunks_[c]->entries.size() == 1) {  // the chunk goes: no need to copy it first
    chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
    lasts_.erase(lasts_.begin() + static_cast<std::ptrdiff_t>(c));
    return;
  }
  std::vector<Entry>& entries = chunk_mut(c).entries;
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(pos));
  lasts_[c] = entries.back().key;
}

NodeTable::size_type NodeTable::erase(NodeId key) {
  const Location at = locate(key);
  if (!at.found) return 0;
  erase_at(at.chunk, at.pos);
  return 1;
}

NodeTable::size_type NodeTable::erase_sorted(std::span<const NodeId> keys) {
  size_type removed = 0;
  std::size_t k = 0;
  for (std::size_t c = 0; c < chunks_.size() && k < keys.size(); ++c) {
    if (keys[k] > lasts_[c]) continue;
    const std::vector<Entry>& seen = chunks_[c]->entries;
    // Whether the entry's key is among `keys`, moving `k` past the smaller keys.
    const auto listed = [&](const Entry& e) {
      while (k < keys.size() && keys[k] < e.key) ++k;
      return k < keys.size() && keys[k] == e.key;
    };
    std::size_t first = 0;
    while (first < seen.size() && !listed(seen[first])) ++first;
    if (first == seen.size()) continue;
    if (!chunks_[c].unique()) {
      // A chunk a copy shares (an undo snapshot) becomes a new one holding the kept
      // entries alone: copied whole first, each erased topic was counted up and down
      // again, a cache miss apiece (most of the time of deleting a branch of a sixth of a
      // million topics). A chunk that loses every topic is dropped without a look at them.
      std::vector<Entry> kept(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(first));
      for (std::size_t i = first + 1; i < seen.size(); ++i)
        if (!listed(seen[i])) kept.push_back(seen[i]);
      removed += seen.size() - kept.size();
      if (kept.empty()) {
        chunks_[c] = Shared<Chunk>();
        continue;
      }
      // As detach_chunk: the source's topics are shared from now on.
      chunks_[c]->owns_topics.store(false, std::memory_order_relaxed);
      chunks_[c] = Shared<Chunk>(new Chunk(std::move(kept), false));
      continue;
    }
    std::vector<Entry>& entries = chunk_mut(c).entries;
    std::size_t kept = first;
    for (std::size_t i = first + 1; i < entries.size(); ++i) {
      if (listed(entries[i])) continue;
      entries[kept++] = std::move(entries[i]);
    }
    removed += entries.size() - kept;
    entries.resize(kept);
  }
  if (removed == 0) return 0;
  std::erase_if(chunks_, [](const Shared<Chunk>& c) { return c.get() == nullptr || c->entries.empty(); });
  size_ -= removed;
  rebuild_lasts();
  return removed;
}

NodeTable::iterator NodeTable::erase(const_iterator it) {
  const std::size_t c = it.chunk_;
  const std::size_t pos = it.pos_;
  const std::size_t chunks_before = chunks_.size();
  erase_at(c, pos);
  if (chunks_.size() != chunks_before) return {this, c, 0};  // the chunk went
  if (pos == chunks_[c]->entries.size()) return {this, c + 1, 0};
  return {this, c, pos};
}

void NodeTable::rebuild_lasts() {
  lasts_.clear();
  for (const Shared<Chunk>& chunk : chunks_) lasts_.push_back(chunk->entries.back().key);
}

bool NodeTable::walk_differences(const NodeTable& a, const NodeTable& b, VisitFn visit,
                                 void* context) {
  std::size_t ca = 0, cb = 0;  // chunks
  std::size_t pa = 0, pb = 0;  // positions in them
  const std::size_t na = a.chunks_.size(), nb = b.chunks_.size();
  auto node_of = [](const Entry& e) { return &e.topic->value.second; };
  while (ca < na && cb < nb) {
    const Chunk* xa = a.chunks_[ca].get();
    const Chunk* xb = b.chunks_[cb].get();
    if (xa == xb && pa == 0 && pb == 0) {  // one shared chunk: every topic shared
      ++ca;
      ++cb;
      continue;
    }
    const std::vector<Entry>& ea = xa->entries;
    const std::vector<Entry>& eb = xb->entries;
    while (pa < ea.size() && pb < eb.size()) {
      const Entry& x = ea[pa];
      const Entry& y = eb[pb];
      if (x.key == y.key) {
        if (x.topic.get() != y.topic.get()) {
          // Distinct topics are read whole by the caller: fetch the ones ahead.
          if (pa + kTopicAhead < ea.size() && pb + kTopicAhead < eb.size() &&
              ea[pa + kTopicAhead].topic.get() != eb[pb + kTopicAhead].topic.get()) {
            prefetch_topic(ea[pa + kTopicAhead].topic->value);
            prefetch_topic(eb[pb + kTopicAhead].topic->value);
          }
          if (pa + kDataAhead < ea.size() && pb + kDataAhead < eb.size() &&
              ea[pa + kDataAhead].topic.get() != eb[pb + kDataAhead].topic.get()) {
            prefetch_topic_data(ea[pa + kDataAhead].topic->value);
            prefetch_topic_data(eb[pb + kDataAhead].topic->value);
          }
          if (!visit(context, x.key, node_of(x), node_of(y))) return false;
        }
        ++pa;
        ++pb;
      } else if (x.key < y.key) {
        if (!visit(context, x.key, node_of(x), nullptr)) return false;
        ++pa;
      } else {
        if (!visit(context, y.key, nullptr, node_of(y))) return false;
        ++pb;
      }
    }
    if (pa == ea.size()) {
      ++ca;
      pa = 0;
    }
    if (pb == eb.size()) {
      ++cb;
      pb = 0;
    }
  }
  for (; ca < na; ++ca, pa = 0) {
    const std::vector<Entry>& ea = a.chunks_[ca]->entries;
    for (; pa < ea.size(); ++pa) {
      if (!visit(context, ea[pa].key, node_of(ea[pa]), nullptr)) return false;
    }
  }
  for (; cb < nb; ++cb, pb = 0) {
    const std::vector<Entry>& eb = b.chunks_[cb]->entries;
    for (; pb < eb.size(); ++pb) {
      if (!visit(context, eb[pb].key, nullptr, node_of(eb[pb]))) return false;
    }
  }
  return true;
}

bool operator==(const NodeTable& a, const NodeTable& b) {
  if (a.size_ != b.size_) return false;
  return NodeTable::differences(a, b, [](NodeId, const Node* x, const Node* y) {
    return x && y && *x == *y;
  });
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
  for (const auto& shared_chunk : nodes.chunks_) {
    const auto& chunk = shared_chunk->entries;
    // Fetch topics and their child lists a few steps ahead: the loop's own loads then
    // overlap instead of waiting one after another.
    constexpr std::size_t kTopicAhead = 16;
    constexpr std::size_t kListAhead = 8;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (i + kTopicAhead < chunk.size()) {
        __builtin_prefetch(&chunk[i + kTopicAhead].topic->value.second.children);
      }
      if (i + kListAhead < chunk.size()) {
        __builtin_prefetch(chunk[i + kListAhead].topic->value.second.children.data());
      }
      const Node& n = chunk[i].topic->value.second;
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
  const Node* top = node(id);
  if (!top) return;
  if (top->parent) {
    if (Node* p = node_mut(*top->parent)) std::erase(p->children, id);
  }
  // The branch is gathered first and erased in one pass over the table (a branch of a
  // sixth of a million topics, erased topic by topic, took a frame's worth of time and
  // more). It is gathered a level at a time, each level looked up in key order: topics
  // near in key lie near in the table and in memory, where lookups in the order of the
  // lists missed the cache at each step. A topic met again (a cycle, or a child listed
  // twice) is gathered once. The topics are read through const access: they go, so a
  // copy sharing them need not be copied.
  std::vector<NodeId> branch;
  std::vector<NodeId> level{id};
  std::vector<NodeId> next;
  std::vector<const Node*> found;  // the level's topics, for a second pass that reads them
  // Whether a removed topic showed or carried an asset; only asked while the map holds
  // any: the image and attachment fields lie apart from the tree fields, and reading
  // them cost a cache miss or two per topic of a large branch.
  const bool any_assets = !assets.empty();
  bool held_assets = false;
  bool met_again = false;
  while (!level.empty()) {
    // Ids given in order (a tree built breadth first) come in order a level at a time.
    if (!std::is_sorted(level.begin(), level.end())) std::sort(level.begin(), level.end());
    level.erase(std::unique(level.begin(), level.end()), level.end());
    next.clear();
    const std::size_t level_start = branch.size();
    // The table is searched first and the topics read after, each asked for from memory
    // some topics ahead of its use: reading a topic as it was found waited for memory at
    // every topic.
    found.clear();
    nodes.visit_sorted(level, [&](NodeId t, const Node* n) {
      if (n == nullptr) return;
      branch.push_back(t);
      found.push_back(n);
    });
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (i + kAhead < found.size()) __builtin_prefetch(&found[i + kAhead]->children);
      if (i + kAhead / 2 < found.size()) __builtin_prefetch(found[i + kAhead / 2]->children.data());
      const Node& n = *found[i];
      held_assets = held_assets || (any_assets && (n.image || !n.attachments.empty()));
      next.insert(next.end(), n.children.begin(), n.children.end());
    }
    std::inplace_merge(branch.begin(), branch.begin() + static_cast<std::ptrdiff_t>(level_start), branch.end());
    // More topics met than the map holds: lists meet again, and might without end.
    if (branch.size() > nodes.size()) {
      met_again = true;
      break;
    }
    level.swap(next);
  }
  const auto last = std::unique(branch.begin(), branch.end());
  if (last != branch.end()) met_again = true;
  branch.erase(last, branch.end());
  if (met_again) {
    // Walked again with a mark per topic, so that the walk ends. Only a damaged map
    // comes here.
    std::set<NodeId> met(branch.begin(), branch.end());
    std::vector<NodeId> work = branch;
    while (!work.empty()) {
      const NodeId t = work.back();
      work.pop_back();
      const Node* n = std::as_const(*this).node(t);
      if (n == nullptr) continue;
      for (const NodeId c : n->children)
        if (met.insert(c).second) work.push_back(c);
    }
    branch.clear();
    for (const NodeId t : met) {
      const Node* n = std::as_const(*this).node(t);
      if (n == nullptr) continue;
      branch.push_back(t);
      held_assets = held_assets || n->image || !n->attachments.empty();
    }
  }
  nodes.erase_sorted(branch);
  std::erase_if(connections, [&](const Connection& c) {
    return !nodes.contains(c.from) || !nodes.contains(c.to);
  });
  // Collecting reads every topic left: only an asset of a removed topic can have lost its
  // last user, so a branch without images or attachments leaves the assets as they were.
  if (held_assets) gc_assets();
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
  if (assets.empty()) return;  // nothing to collect: no pass over the topics
  std::vector<AssetId> used;
  for (const auto& [key, n] : std::as_const(nodes)) {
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
  if (const Node* n = node(id); n && index < n->attachments.size()) {
    std::vector<Attachment>& list = node_mut(id)->attachments;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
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

  // Topics are read through const access and taken mutably only where something changes,
  // so that a snapshot repaired as it becomes the map keeps sharing its other topics
  // with the snapshots around it.
  std::vector<NodeId> misnamed;
  for (const auto& [key, n] : std::as_const(nodes)) {
    if (n.id != key) misnamed.push_back(key);
  }
  for (NodeId key : misnamed) {
    nodes.at(key).id = key;
    changed = true;
  }
  if (!nodes.contains(root)) {
    Node r;
    r.id = root;
    r.text = title;
    nodes.emplace(root, std::move(r));
    changed = true;
  }
  if (std::as_const(nodes).at(root).parent) {
    nodes.at(root).parent.reset();
    changed = true;
  }

  // From here on the set of topics is fixed. The work runs on positions in key order,
  // and walks the trees over compact child lists rather than through the topics.
  constexpr std::uint32_t kNone = PositionIndex::kNone;
  std::vector<const Node*> topic;
  std::vector<NodeId> keys;
  topic.reserve(nodes.size());
  keys.reserve(nodes.size());
  for (const auto& [key, n] : std::as_const(nodes)) {
    topic.push_back(&n);
    keys.push_back(key);
  }
  const std::size_t count = topic.size();
  const PositionIndex position(keys);
  const std::uint32_t root_at = position(root);
  // The topic at a position, to be changed: copied first when a copy of the map shares
  // it. The other entries of `topic` stay valid, as copying never frees a topic.
  auto change = [&](std::size_t i) -> Node& {
    Node& n = *node_mut(keys[i]);
    topic[i] = &n;
    changed = true;
    return n;
  };

  // Child lists name only other, existing, non-root topics, each once.
  std::vector<std::uint8_t> listed(count, 0);
  std::vector<std::uint32_t> seen_in(count, kNone);  // the last list that named a topic
  for (std::size_t i = 0; i < count; ++i) {
    // Called once per listed id, in order: it notes what it keeps.
    auto keep = [&](NodeId c) {
      const std::uint32_t at = position(c);
      if (at == kNone || at == root_at || at == i || seen_in[at] == i) return false;
      seen_in[at] = static_cast<std::uint32_t>(i);
      listed[at] = 1;
      return true;
    };
    const std::vector<NodeId>& list = topic[i]->children;
    std::size_t first_dropped = 0;
    while (first_dropped < list.size() && keep(list[first_dropped])) ++first_dropped;
    if (first_dropped == list.size()) continue;
    std::vector<NodeId>& own = change(i).children;
    std::size_t kept = first_dropped;
    for (std::size_t k = first_dropped + 1; k < own.size(); ++k) {
      if (keep(own[k])) own[kept++] = own[k];
    }
    own.resize(kept);
  }

  // A parent link that no list backs: append to that parent, or float when it names no
  // topic (or the topic itself).
  for (std::size_t i = 0; i < count; ++i) {
    const Node* n = topic[i];
    if (!n->parent || i == root_at) continue;
    const std::uint32_t p = position(*n->parent);
    if (p == kNone || p == i) {
      change(i).parent.reset();
    } else if (!listed[i]) {
      change(p).children.push_back(keys[i]);
      listed[i] = 1;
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

  for (const auto& [from, t] : rejected) std::erase(change(from).children, keys[t]);

  std::uint64_t lowest_free_counter = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<NodeId> parent_id =
        owner[i] == kNone ? std::nullopt : std::optional<NodeId>(keys[owner[i]]);
    if (topic[i]->parent != parent_id) change(i).parent = parent_id;
    if (topic[i]->parent && topic[i]->float_pos) change(i).float_pos.reset();
    lowest_free_counter = std::max(lowest_free_counter, (keys[i].value & kLow32) + 1);
  }
  if (next_id < lowest_free_counter) {
    next_id = lowest_free_counter;
    changed = true;
  }
  return changed;
}

}  // namespace vornalith
