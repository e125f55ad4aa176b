// The renderer's shape list: plain recorded shapes, handed to an ImDrawList in one step.
// Paths that cannot reach the clip rectangle are not recorded (they would paint nothing),
// nor the ends of open paths that cannot.
// Invariants: every shape's point range and galley index lie inside the list's tables.
// Threading: UI thread only, but for flushing ranges on workers (see render.hpp).
#include <algorithm>

#include "app/render/internal.hpp"

namespace vornalith::render {

void Shapes::path(std::span<const ImVec2> points, bool closed, ImU32 color, float width) {
  if (points.size() < 2) return;
  // A stroke that cannot reach the clip rectangle paints nothing when flushed: the
  // pieces of a long line far outside the view are not kept.
  const float reach = detail::stroke_reach(width);
  Rect box{points[0], points[0]};
  for (const ImVec2 p : points) {
    box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y)};
    box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y)};
  }
  if (box.max.x + reach < clip_.min.x || box.min.x - reach > clip_.max.x || box.max.y + reach < clip_.min.y ||
      box.min.y - reach > clip_.max.y) {
    return;
  }
  if (!closed) {
    // The segments at either end that cannot reach the clip rectangle paint nothing in
    // it: a tapered piece of a branch that runs far beyond the view keeps the part that
    // crosses it. One such segment is kept on each side, so that every point that can
    // paint keeps the joins ImGui gives it between its two segments; the kept outer point
    // ends the stroke instead of joining the next, and what it draws differently lies
    // within the stroke's reach of a segment that is that far from the rectangle.
    const auto reaches = [&](ImVec2 a, ImVec2 b) {
      return std::max(a.x, b.x) + reach >= clip_.min.x && std::min(a.x, b.x) - reach <= clip_.max.x &&
             std::max(a.y, b.y) + reach >= clip_.min.y && std::min(a.y, b.y) - reach <= clip_.max.y;
    };
    std::size_t first = 0;
    while (first + 1 < points.size() && !reaches(points[first], points[first + 1])) ++first;
    if (first + 1 == points.size()) return;
    std::size_t last = points.size() - 1;
    while (last > first + 1 && !reaches(points[last - 1], points[last])) --last;
    const std::size_t from = first > 0 ? first - 1 : 0;
    const std::size_t to = std::min(last + 1, points.size() - 1);  // inclusive
    points = points.subspan(from, to - from + 1);
  }
  Shape s;
  s.kind = Shape::Kind::Path;
  s.closed = closed;
  s.color = color;
  s.width = width;
  s.first = static_cast<std::uint32_t>(points_.size());
  s.count = static_cast<std::uint32_t>(points.size());
  points_.insert(points_.end(), points.begin(), points.end());
  shapes_.push_back(s);
}

void Shapes::hairline(std::span<const ImVec2> points, ImU32 color, float width) {
  const std::size_t n = points.size();
  if (n < 2) return;
  // The segments at either end that cannot reach the clip rectangle paint nothing: a
  // branch to a topic far beyond the view keeps only the part that crosses it.
  const float reach = detail::stroke_reach(width);
  const auto reaches = [&](ImVec2 a, ImVec2 b) {
    return std::max(a.x, b.x) + reach >= clip_.min.x && std::min(a.x, b.x) - reach <= clip_.max.x &&
           std::max(a.y, b.y) + reach >= clip_.min.y && std::min(a.y, b.y) - reach <= clip_.max.y;
  };
  std::size_t first = 0;
  while (first + 1 < n && !reaches(points[first], points[first + 1])) ++first;
  if (first + 1 == n) return;
  std::size_t last = n - 1;
  while (last > first + 1 && !reaches(points[last - 1], points[last])) --last;
  // Greedily: a point is left out while every point since the last one kept lies within
  // the tolerance of the segment from that one to the point after it. A curve thousands
  // of points tall and a few wide (a branch seen from far out) keeps a handful.
  const auto near_segment = [&](ImVec2 p, ImVec2 a, ImVec2 b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len2 = dx * dx + dy * dy;
    const float t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0f, 1.0f) : 0.0f;
    const float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey <= kHairlineTolerance * kHairlineTolerance;
  };
  Shape s;
  s.kind = Shape::Kind::Path;
  s.color = color;
  s.width = width;
  s.first = static_cast<std::uint32_t>(points_.size());
  points_.push_back(points[first]);
  std::size_t kept = first;
  for (std::size_t j = first + 1; j < last; ++j) {
    bool skip = true;
    for (std::size_t k = kept + 1; skip && k <= j; ++k) skip = near_segment(points[k], points[kept], points[j + 1]);
    if (skip) continue;
    points_.push_back(points[j]);
    kept = j;
  }
  points_.push_back(points[last]);
  s.count = static_cast<std::uint32_t>(points_.size() - s.first);
  shapes_.push_back(s);
}

void Shapes::convex_fill(std::span<const ImVec2> points, ImU32 color) {
  if (points.size() < 3) return;
  Shape s;
  s.kind = Shape::Kind::ConvexFill;
  s.closed = true;
  s.color = color;
  s.first = static_cast<std::uint32_t>(points_.size());
  s.count = static_cast<std::uint32_t>(points.size());
  points_.insert(points_.end(), points.begin(), points.end());
  shapes_.push_back(s);
}

void Shapes::circle_filled(ImVec2 centre, float radius, ImU32 color) {
  Shape s;
  s.kind = Shape::Kind::Circle;
  s.color = color;
  s.radius = radius;
  s.a = centre;
  shapes_.push_back(s);
}

void Shapes::circle_stroke(ImVec2 centre, float radius, ImU32 color, float width) {
  if (width <= 0) return;
  Shape s;
  s.kind = Shape::Kind::Circle;
  s.color = color;
  s.radius = radius;
  s.width = width;
  s.a = centre;
  shapes_.push_back(s);
}

void Shapes::rect_filled(const Rect& rect, float rounding, ImU32 color) {
  Shape s;
  s.kind = Shape::Kind::Rect;
  s.color = color;
  s.radius = rounding;
  s.a = rect.min;
  s.b = rect.max;
  shapes_.push_back(s);
}

void Shapes::rect_stroke(const Rect& rect, float rounding, ImU32 color, float width, StrokeAlign align) {
  if (width <= 0) return;
  // ImGui strokes a rectangle on its edge; a stroke inside or outside the edge is the
  // centred stroke of the rectangle moved by half the width, with the corner radius
  // following the move so that the stroke stays concentric with the edge's corners.
  const float shift = align == StrokeAlign::Inside ? -width / 2 : align == StrokeAlign::Outside ? width / 2 : 0;
  Shape s;
  s.kind = Shape::Kind::Rect;
  s.color = color;
  s.width = width;
  s.radius = std::max(rounding + shift, 0.0f);
  s.a = {rect.min.x - shift, rect.min.y - shift};
  s.b = {rect.max.x + shift, rect.max.y + shift};
  shapes_.push_back(s);
}

void Shapes::image(ImTextureID texture, const Rect& rect, float rounding, ImU32 tint) {
  Shape s;
  s.kind = Shape::Kind::Image;
  s.texture = texture;
  s.color = tint;
  s.radius = rounding;
  s.a = rect.min;
  s.b = rect.max;
  shapes_.push_back(s);
}

void Shapes::text(ImVec2 pos, GalleyPtr galley, ImU32 fallback, std::optional<ImU32> override_color) {
  if (!galley) return;
  Shape s;
  s.kind = Shape::Kind::Text;
  s.a = pos;
  s.color = fallback;
  s.has_override = override_color.has_value();
  s.override_color = override_color.value_or(0);
  s.galley = static_cast<std::uint32_t>(galleys_.size());
  galleys_.push_back(std::move(galley));
  shapes_.push_back(s);
}

void Shapes::reserve(std::size_t shapes, std::size_t points, std::size_t texts) {
  shapes_.reserve(shapes_.size() + shapes);
  points_.reserve(points_.size() + points);
  galleys_.reserve(galleys_.size() + texts);
}

void Shapes::clear() {
  shapes_.clear();
  points_.clear();
  galleys_.clear();
}

void Shapes::flush(ImDrawList& draw_list, std::size_t begin, std::size_t end) const {
  draw_list.PushClipRect(clip_.min, clip_.max, true);
  end = std::min(end, shapes_.size());
  for (std::size_t i = begin; i < end; ++i) {
    const Shape& s = shapes_[i];
    switch (s.kind) {
      case Shape::Kind::Path:
        draw_list.AddPolyline(points_.data() + s.first, static_cast<int>(s.count), s.color,
                              s.closed ? ImDrawFlags_Closed : ImDrawFlags_None, s.width);
        break;
      case Shape::Kind::ConvexFill:
        draw_list.AddConvexPolyFilled(points_.data() + s.first, static_cast<int>(s.count), s.color);
        break;
      case Shape::Kind::Circle:
        if (s.width > 0) {
          draw_list.AddCircle(s.a, s.radius, s.color, 0, s.width);
        } else {
          draw_list.AddCircleFilled(s.a, s.radius, s.color);
        }
        break;
      case Shape::Kind::Rect:
        if (s.width > 0) {
          draw_list.AddRect(s.a, s.b, s.color, s.radius, ImDrawFlags_None, s.width);
        } else {
          draw_list.AddRectFilled(s.a, s.b, s.color, s.radius);
        }
        break;
      case Shape::Kind::Image:
        draw_list.AddImageRounded(s.texture, s.a, s.b, ImVec2(0, 0), ImVec2(1, 1), s.color, s.radius);
        break;
      case Shape::Kind::Text:
        if (ui_.text != nullptr) {
          const auto override_color = s.has_override ? std::optional<ImU32>(s.override_color) : std::nullopt;
          ui_.text->paint(draw_list, s.a, *galleys_[s.galley], s.color, override_color);
        }
        break;
    }
  }
  draw_list.PopClipRect();
}

}  // namespace vornalith::render
