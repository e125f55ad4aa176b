// Screen geometry shared by the toolkit's modules: points are Dear ImGui's `ImVec2` in
// logical points (window coordinates, y downward); `Rect` is an axis-aligned rectangle.
// Invariants: none enforced; an empty rectangle has max <= min on some axis.
// Threading: plain values.
#pragma once

#include <imgui.h>

#include <algorithm>

namespace vornalith::toolkit {

struct Rect {
  ImVec2 min{0, 0};
  ImVec2 max{0, 0};

  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  ImVec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
  bool empty() const { return !(max.x > min.x && max.y > min.y); }
  // Edges included, as every hit test of the canvas counts them.
  bool contains(ImVec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
  Rect intersect(const Rect& o) const {
    return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)},
            {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
  }
  friend bool operator==(const Rect& a, const Rect& b) {
    return a.min.x == b.min.x && a.min.y == b.min.y && a.max.x == b.max.x && a.max.y == b.max.y;
  }
};

}  // namespace vornalith::toolkit
