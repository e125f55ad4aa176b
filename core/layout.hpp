// Tree layout primitives: the vertical room each subtree needs, and the boxes of a column
// of sibling subtrees growing sideways (children stand in one column beside their
// parent, stacked in stored order and centred as a block on the parent's middle).
// The display layout measures every topic, computes subtree heights, places the root
// and floating topics itself and calls place_children once per side and floating topic.
//
// The walks come in two forms with the same rules: over a map and tables keyed by topic
// id, and over a `Forest`, the topics of one layout numbered by the caller, whose tables
// are plain arrays. A caller that lays a whole map out every frame numbers its topics
// once while measuring them and then looks nothing up by id.
//
// Units are layout units (the canvas at zoom 1), x to the right, y downward.
// Invariants: a folded topic's descendants get neither a height nor a box; both walks
// are iterative and linear in the visible topics they reach. On a damaged map (child
// lists that loop or list a topic twice) they still end in linear time: a call reads no
// more child entries than the map holds topics (subtree_height takes the rest as
// absent) and places no more boxes than that plus the listed ids. A topic
// missing from the size table counts as 0 by 0, one missing from the subtree-height
// table as height 0 (a caller that measured every topic, as the display layout does,
// never meets either).
// Threading: pure apart from the tables they fill; UI thread in practice.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/model.hpp"

namespace vornalith {

// The laid-out box of one topic: top-left corner, size, and the side it hangs on.
struct LayoutBox {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool right = true;  // children are placed further right; the root and floating topics
  friend bool operator==(const LayoutBox&, const LayoutBox&) = default;
};

namespace layout {

// Vertical space between two sibling subtrees.
inline constexpr float kSiblingGap = 12;
// Extra subtree height of a non-root topic whose style has a boundary.
inline constexpr float kBoundaryAllowance = 24;
// Horizontal space between a topic's box and its children's column.
inline constexpr float kColumnGap = 48;

// A topic's measured size.
struct Size {
  float w = 0;
  float h = 0;
};

// A hash table from topic id to a value, for tables that are filled anew every frame.
// The entries lie in one array in insertion order (iteration follows it); a second
// array of open-addressed slots of 8 bytes (32 bits of the id's hash and the entry's
// index) maps an id to its entry. A lookup thus reads one small slot, likely cached on a
// large map, and one entry; a filled table holds two allocations, not one per entry.
// The subset of std::unordered_map's interface the layout needs; entries cannot be
// erased. Iterators and references are invalidated by every insertion.
template <class V>
class IdTable {
 public:
  using key_type = NodeId;
  using mapped_type = V;
  using value_type = std::pair<const NodeId, V>;
  using size_type = std::size_t;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  IdTable() = default;
  // As the standard containers, a repeated key keeps its first value.
  IdTable(std::initializer_list<value_type> values) {
    reserve(values.size());
    for (const value_type& v : values) try_emplace(v.first, v.second);
  }
  IdTable(const IdTable&) = default;
  IdTable(IdTable&&) noexcept = default;
  // The entries' keys are const, so assignment goes through a copy and a swap.
  IdTable& operator=(const IdTable& other) {
    if (this != &other) {
      IdTable copy(other);
      swap(copy);
    }
    return *this;
  }
  IdTable& operator=(IdTable&& other) noexcept {
    IdTable moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~IdTable() = default;

  void swap(IdTable& other) noexcept {
    entries_.swap(other.entries_);
    slots_.swap(other.slots_);
    std::swap(shift_, other.shift_);
  }

  iterator begin() { return entries_.data(); }
  iterator end() { return entries_.data() + entries_.size(); }
  const_iterator begin() const { return entries_.data(); }
  const_iterator end() const { return entries_.data() + entries_.size(); }

  size_type size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Empties the table, keeping its memory.
  void clear() {
    entries_.clear();
    for (Slot& s : slots_) s.index = kEmpty;
  }
  // Room for `n` entries without growing.
  void reserve(size_type n) {
    entries_.reserve(n);
    if (!roomy(n)) rehash(std::bit_ceil(std::max<size_type>(16, n + n / 3 + 1)));
  }

  iterator find(NodeId key) {
    const std::uint32_t i = index_of(key);
    return i == kEmpty ? end() : entries_.data() + i;
  }
  const_iterator find(NodeId key) const {
    const std::uint32_t i = index_of(key);
    return i == kEmpty ? end() : entries_.data() + i;
  }
  bool contains(NodeId key) const { return index_of(key) != kEmpty; }
  size_type count(NodeId key) const { return contains(key) ? 1 : 0; }
  // The value under the key; throws std::out_of_range when there is none, as the
  // standard containers do.
  V& at(NodeId key) {
    const std::uint32_t i = index_of(key);
    if (i == kEmpty) throw std::out_of_range("IdTable::at");
    return entries_[i].second;
  }
  const V& at(NodeId key) const {
    const std::uint32_t i = index_of(key);
    if (i == kEmpty) throw std::out_of_range("IdTable::at");
    return entries_[i].second;
  }
  // The value under the key, value-initialised when there is none.
  V& operator[](NodeId key) { return try_emplace(key).first->second; }

  // Inserts the key with a value made of `args` unless it is present.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(NodeId key, Args&&... args) {
    if (!roomy(entries_.size() + 1)) rehash(std::max<size_type>(16, slots_.size() * 2));
    const std::uint64_t h = hash(key);
    const std::uint32_t tag = tag_of(h);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h >> shift_;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.index == kEmpty) {
        s = Slot{tag, static_cast<std::uint32_t>(entries_.size())};
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        return {&entries_.back(), true};
      }
      if (s.tag == tag && entries_[s.index].first == key) return {entries_.data() + s.index, false};
    }
  }
  template <class M>
  std::pair<iterator, bool> insert_or_assign(NodeId key, M&& value) {
    auto result = try_emplace(key, std::forward<M>(value));
    if (!result.second) result.first->second = std::forward<M>(value);
    return result;
  }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    std::uint32_t tag = 0;         // low bits of the id's hash: most misses end here
    std::uint32_t index = kEmpty;  // into entries_
  };

  // Ids under one device prefix are a counter: mixing the high bits in and multiplying
  // spreads neighbours over the whole table. The top bits pick the home slot.
  static std::uint64_t hash(NodeId key) { return (key.value ^ (key.value >> 32)) * 0x9E3779B97F4A7C15ull; }
  static std::uint32_t tag_of(std::uint64_t h) { return static_cast<std::uint32_t>(h); }
  // Whether `n` entries keep the slots at most three quarters full.
  bool roomy(size_type n) const { return n * 4 <= slots_.size() * 3; }

  std::uint32_t index_of(NodeId key) const {
    if (slots_.empty()) return kEmpty;
    const std::uint64_t h = hash(key);
    const std::uint32_t tag = tag_of(h);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h >> shift_;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.index == kEmpty) return kEmpty;
      if (s.tag == tag && entries_[s.index].first == key) return s.index;
    }
  }
  // `n` slots (a power of two), every entry placed anew.
  void rehash(std::size_t n) {
    slots_.assign(n, Slot{});
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(n));
    const std::size_t mask = n - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      const std::uint64_t h = hash(entries_[e].first);
      std::size_t i = h >> shift_;
      while (slots_[i].index != kEmpty) i = (i + 1) & mask;
      slots_[i] = Slot{tag_of(h), static_cast<std::uint32_t>(e)};
    }
  }

  std::vector<value_type> entries_;
  std::vector<Slot> slots_;  // empty, or a power of two with a quarter or more free
  unsigned shift_ = 64;
};

using SizeTable = IdTable<Size>;
using HeightTable = IdTable<float>;
using BoxTable = IdTable<LayoutBox>;

// The subtree height of `id`, recorded with that of every topic of its visible subtree
// in `heights` (replacing earlier entries). For the map's root: its own height (no
// boundary, children not added), though its children's entries are still recorded.
// Otherwise: the boundary allowance when set, plus the larger of its own height and its
// visible children's heights with the sibling gaps between them.
float subtree_height(const MindMap& map, NodeId id, const SizeTable& sizes, HeightTable& heights);

// Records a box for each listed sibling and every topic of their visible subtrees. `x`
// is the edge the column faces (the left edge of the boxes when `right`, else their
// right edge); the column is centred on `centre_y`, each topic on its own band of its
// subtree height, bands 12 apart; children stand 48 further out.
void place_children(const MindMap& map, std::span<const NodeId> ids, bool right, const SizeTable& sizes,
                    const HeightTable& heights, BoxTable& boxes, float x, float centre_y);

// [SECTION] Numbered topics

// The topics of one layout numbered 0 .. n-1 by the caller, each with its measured size
// and its visible children as numbers. The walks below give the same results over it as
// the forms above over the map the forest was read from: a number stands for one
// listing of a topic, a folded topic lists no children, and an entry without a topic
// (a child id naming none) is a leaf without a boundary.
struct Forest {
  struct Topic {
    NodeId id;
    const Node* node = nullptr;  // null: the id names no topic
    Size size;
    std::uint32_t first = 0;     // its visible children: children[first, first + count)
    std::uint32_t count = 0;
  };
  std::vector<Topic> topics;
  std::vector<std::uint32_t> children;  // numbers of topics
  NodeId root;                          // the map's root (its height leaves out its children)
  // The map's topic count: as above, no call reads more child entries than this (a
  // damaged forest that lists more is cut off there).
  std::size_t limit = 0;

  void clear() {
    topics.clear();
    children.clear();
  }
};

// As subtree_height above, with the heights written by topic number into `heights`
// (at least as long as the forest).
float subtree_height(const Forest& forest, std::uint32_t topic, std::span<float> heights);

// As place_children above, with the boxes written by topic number into `boxes` (at least
// as long as the forest); entries of topics not placed are left as they are.
void place_children(const Forest& forest, std::span<const std::uint32_t> topics, bool right,
                    std::span<const float> heights, std::span<LayoutBox> boxes, float x, float centre_y);

// Where a topic was placed: the edge of its column and the centre of its band. Its box
// and its children's column follow from these, its size and its side alone, so a topic
// whose size changed, or whose children changed, is placed again without its siblings.
struct Anchor {
  float x = 0;
  float centre_y = 0;
};

// As the form above, noting each placed topic's anchor in `anchors` (by topic number).
void place_children(const Forest& forest, std::span<const std::uint32_t> topics, bool right,
                    std::span<const float> heights, std::span<LayoutBox> boxes, std::span<Anchor> anchors, float x,
                    float centre_y);

// The box place_children gives a topic of size `size` anchored at `at` on that side.
inline LayoutBox box_at(Anchor at, Size size, bool right) {
  const float left = right ? at.x : at.x - size.w;
  return LayoutBox{left, at.centre_y - size.h / 2, size.w, size.h, right};
}
// The edge of the column of the children of a topic with this box, as place_children
// places them.
inline float children_edge(const LayoutBox& box) {
  return box.right ? box.x + box.w + kColumnGap : box.x - kColumnGap;
}

// The subtree height of `topic` from its own size and the heights already recorded for
// its visible children (as subtree_height computes it, children not walked again).
float height_from_children(const Forest& forest, std::uint32_t topic, std::span<const float> heights);

}  // namespace layout
}  // namespace vornalith
