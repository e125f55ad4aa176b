// Tree layout primitives: the vertical room each subtree needs, and the boxes of a column
// of sibling subtrees growing sideways (children stand in one column beside their
// parent, stacked in stored order and centred as a block on the parent's middle).
// The display layout measures every topic, computes subtree heights, places the root
// and floating topics itself and calls place_children once per side and floating topic.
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

#include <span>
#include <unordered_map>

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

using SizeTable = std::unordered_map<NodeId, Size>;
using HeightTable = std::unordered_map<NodeId, float>;
using BoxTable = std::unordered_map<NodeId, LayoutBox>;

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

}  // namespace layout
}  // namespace vornalith
