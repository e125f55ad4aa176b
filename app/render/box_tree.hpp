// The laid-out boxes gathered for queries about the room they take rather than about each
// topic: a binary tree over blocks of boxes, each node the rectangle bounding its boxes and
// the parent they all share. A query over an area descends only into nodes that meet it
// and are larger than the caller's cell; a node within a cell is handed over whole, as a
// crowd. A whole fitted map of 300,000 topics, a fraction of a point each, then comes as a
// few thousand crowds (about two per cell along each column of boxes), not as 300,000 boxes.
// Invariants: each box has one slot; the slots' order keeps boxes that lie close together
// next to each other (the caller's order: the depth-first walk, each side of the root in
// turn), which is what makes a node's rectangle small; a node's rectangle and parent are
// those of the boxes below it as they were last given (`build`, `update`).
// Threading: owned by the paint plan, used on its thread.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "app/render/render.hpp"

namespace vornalith::render::detail {

class BoxTree {
 public:
  // A box, or a crowd of boxes within one cell: `item` names the box (kNoItem for a
  // crowd); `parent` the item all of them hang from (kNoItem when they differ or have none).
  struct Found {
    Rect box;
    std::uint32_t item;
    std::uint32_t parent;
  };
  static constexpr std::uint32_t kNoItem = ~std::uint32_t{0};

  // Made over items 0..n-1 in `order` (a permutation of them): `box(i)` gives item i's
  // rectangle, `parent(i)` the item it hangs from (kNoItem for none).
  template <class Box, class Parent>
  void build(std::span<const std::uint32_t> order, Box&& box, Parent&& parent) {
    slots_.assign(order.begin(), order.end());
    slot_of_.assign(order.size(), 0);
    for (std::uint32_t s = 0; s < slots_.size(); ++s) slot_of_[slots_[s]] = s;
    const std::size_t blocks = (slots_.size() + kBlock - 1) / kBlock;
    leaves_ = static_cast<std::uint32_t>(std::bit_ceil(std::max<std::size_t>(blocks, 1)));
    nodes_.assign(2 * std::size_t{leaves_}, Node{});
    for (std::uint32_t b = 0; b < blocks; ++b) nodes_[leaves_ + b] = block(b, box, parent);
    for (std::uint32_t k = leaves_ - 1; k >= 1; --k) nodes_[k] = join(nodes_[2 * k], nodes_[2 * k + 1]);
  }

  // After the boxes of `items` changed (their parents stay): their blocks and the nodes
  // above them made again, a cost of what changed and the tree's height.
  template <class Box, class Parent>
  void update(std::span<const std::uint32_t> items, Box&& box, Parent&& parent) {
    // Items next to each other mostly share a block: each block is listed once per run of
    // them, so that a large move (a branch of a sixth of a million topics) sorts a list of
    // blocks, not of items. Halving keeps the order, so only the first level is sorted.
    std::vector<std::uint32_t> touched;
    touched.reserve(items.size() / kBlock + 2);
    for (const std::uint32_t i : items) {
      const std::uint32_t leaf = leaves_ + slot_of_[i] / kBlock;
      if (touched.empty() || touched.back() != leaf) touched.push_back(leaf);
    }
    std::sort(touched.begin(), touched.end());
    while (!touched.empty() && touched.front() >= 1) {
      touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
      for (std::uint32_t& k : touched) {
        nodes_[k] = k >= leaves_ ? block(k - leaves_, box, parent) : join(nodes_[2 * k], nodes_[2 * k + 1]);
        k /= 2;
      }
      if (touched.front() == 0) break;
    }
  }

  // The boxes but `except`'s that meet `area` (ends included), each whole, but for those
  // gathered into crowds: a node of the tree whose rectangle is at most `cell` on both
  // sides comes as one, its rectangle and shared parent. A box larger than `cell` on a
  // side is never in a crowd. `box(i)` as for `build`. In slot order.
  template <class Box>
  void find(const Rect& area, float cell, std::uint32_t except, std::vector<Found>& out, Box&& box) const {
    out.clear();
    if (slots_.empty()) return;
    const std::uint32_t except_leaf = except < slot_of_.size() ? leaves_ + slot_of_[except] / kBlock : 0;
    std::vector<std::uint32_t> stack{1};
    while (!stack.empty()) {
      const std::uint32_t k = stack.back();
      stack.pop_back();
      const Node& n = nodes_[k];
      if (n.empty() || !meets(n.box, area)) continue;
      if (!holds(k, except_leaf) && n.box.max.x - n.box.min.x <= cell && n.box.max.y - n.box.min.y <= cell) {
        out.push_back({n.box, kNoItem, n.parent});
        continue;
      }
      if (k < leaves_) {
        stack.push_back(2 * k + 1);
        stack.push_back(2 * k);
        continue;
      }
      const std::size_t first = std::size_t{k - leaves_} * kBlock;
      const std::size_t last = std::min(first + kBlock, slots_.size());
      for (std::size_t s = first; s < last; ++s) {
        const std::uint32_t i = slots_[s];
        if (i == except) continue;
        const Rect r = box(i);
        if (meets(r, area)) out.push_back({r, i, kNoItem});
      }
    }
  }

 private:
  // Boxes per leaf: a leaf bounds a few so that the tree stays small.
  static constexpr std::size_t kBlock = 8;
  // The parent of an empty node, which takes the other's when joined.
  static constexpr std::uint32_t kEmpty = kNoItem - 1;

  struct Node {
    Rect box{{1, 1}, {0, 0}};  // empty
    std::uint32_t parent = kEmpty;
    [[nodiscard]] bool empty() const { return parent == kEmpty; }
  };

  static bool meets(const Rect& a, const Rect& b) {
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y;
  }

  static Node join(const Node& a, const Node& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {{{std::min(a.box.min.x, b.box.min.x), std::min(a.box.min.y, b.box.min.y)},
             {std::max(a.box.max.x, b.box.max.x), std::max(a.box.max.y, b.box.max.y)}},
            a.parent == b.parent ? a.parent : kNoItem};
  }

  template <class Box, class Parent>
  Node block(std::uint32_t b, Box& box, Parent& parent) const {
    Node n;
    const std::size_t first = std::size_t{b} * kBlock;
    const std::size_t last = std::min(first + kBlock, slots_.size());
    for (std::size_t s = first; s < last; ++s) n = join(n, Node{box(slots_[s]), parent(slots_[s])});
    return n;
  }

  // Whether node `k` lies above (or is) leaf `leaf` (0: none).
  static bool holds(std::uint32_t k, std::uint32_t leaf) {
    if (leaf == 0) return false;
    const int shift = std::bit_width(leaf) - std::bit_width(k);
    return shift >= 0 && (leaf >> shift) == k;
  }

  std::vector<std::uint32_t> slots_;    // items, in slot order
  std::vector<std::uint32_t> slot_of_;  // by item
  std::uint32_t leaves_ = 1;
  std::vector<Node> nodes_;  // 1-based heap: node k's children are 2k and 2k + 1, leaves from `leaves_`
};

}  // namespace vornalith::render::detail
