// Dragging topics on the canvas: the drag under way, where a drop would land
// (`resolve`), the change a drop makes (`drop`), and the drop preview.
//
// Which drag a press starts (decided at the press point P when the press becomes a drag):
//   1. a port within 13 of P               a port drag (a new connection)
//   2. an end / anchor handle of the       that end slides around its topic
//      selected connection within 9 / 7.5
//   3. its bend handle within 10           the line bends
//   4. a topic other than the laid-out     the topic drag: the pressed topic, or the
//      root, no inline edit, no            top-level topics of a multi-selection it is
//      click-to-connect                    part of
//   5. anything else                       the view pans (and stops following anyone)
//
// Drop rules (`resolve`), topmost topic first, dragged subtrees never hit, each box grown
// by 6: on the laid-out root → child on the pointer's side of its centre; on a floating
// topic → child; on another topic, by the pointer's height in its box: upper 30 % →
// before it, middle → child, lower 30 % → before its next sibling (or last child of its
// parent). On empty canvas: a lone floating topic moves there; children of the laid-out
// root move to the other side of its centre; anything else has no target.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/model.hpp"

namespace vornalith::render {
class Shapes;
struct MapLayout;
}  // namespace vornalith::render

namespace vornalith::editor {

class Editor;
struct Frame;

// Where dragged topics land.
struct DropTarget {
  // Appended at the end of parent's children.
  struct Child {
    NodeId parent;
    std::optional<vornalith::Side> side;
    friend bool operator==(const Child&, const Child&) = default;
  };
  // Inserted into parent's children just before sibling.
  struct Before {
    NodeId sibling;
    NodeId parent;
    std::optional<vornalith::Side> side;
    friend bool operator==(const Before&, const Before&) = default;
  };
  // The dragged children of the root move to this side of it.
  struct Side {
    vornalith::Side side = vornalith::Side::Right;
    friend bool operator==(const Side&, const Side&) = default;
  };
  // The one dragged floating topic moves to this map point.
  struct Float {
    ImVec2 point{0, 0};
    friend bool operator==(const Float& a, const Float& b) { return a.point.x == b.point.x && a.point.y == b.point.y; }
  };

  std::variant<Child, Before, Side, Float> where;
  friend bool operator==(const DropTarget&, const DropTarget&) = default;
};

namespace drag {

// Topics being dragged.
struct TopicDrag {
  std::vector<NodeId> dragged;  // in dfs order
  ImVec2 pointer{0, 0};         // the last known pointer (screen)
  ImVec2 grab{0, 0};            // press point minus the pressed topic's screen top-left
};

// Where `dragged` would land when dropped at map point `q` of `layout` (a layout of
// `map`); none when nowhere. Only reads.
[[nodiscard]] std::optional<DropTarget> resolve(const MindMap& map, const render::MapLayout& layout,
                                                std::span<const NodeId> dragged, ImVec2 q);

// Drops `dragged` on `target` (for Float, the point is the topic's new centre). A move
// onto one of the moved topics or into their subtrees, or onto a topic that is gone,
// changes nothing. Moved topics leave any floating position behind.
void drop(MindMap& map, const DropTarget& target, std::span<const NodeId> dragged);

// The drop slot and the ghost of the dragged topics, appended after the map.
void paint_preview(Editor& editor, Frame& f, render::Shapes& shapes);

}  // namespace drag
}  // namespace vornalith::editor
