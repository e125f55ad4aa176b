// Topic shapes: the outline polygon of each outlined shape, the rounded-rectangle outline
// shared with subtree boundaries, filling and stroking an outline in solid, dashed or
// dotted style, and a topic's body (fill, border, the laid-out root's shadow, the cloud).
// Everything is in screen points. The rounded outline's radius cap of 14 does not scale
// with the zoom, so big topics keep gently rounded corners when zoomed in.
// Threading: pure apart from the shape list it appends to.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/render/render.hpp"

namespace vornalith::render {

namespace {

constexpr float kMaxRounding = 14;

Rect moved_down(const Rect& r, float dy) { return {{r.min.x, r.min.y + dy}, {r.max.x, r.max.y + dy}}; }

void draw_cloud(Shapes& out, const Body& body) {
  const Rect& b = body.rect;
  const float w = b.width();
  const float h = b.height();
  const float bw = body.border_width;
  const float r = std::clamp(0.32f * h, 3.0f, 40.0f);
  const int n = std::max(static_cast<int>(std::ceil((w - r) / (1.3f * r))), 1);
  const float cy = (b.min.y + b.max.y) / 2;
  std::vector<ImVec2> centres;
  centres.reserve(2 * static_cast<std::size_t>(n + 1) + 2);
  for (int i = 0; i <= n; ++i) {
    const float x = b.min.x + 0.6f * r + (w - 1.2f * r) * static_cast<float>(i) / static_cast<float>(n);
    centres.push_back({x, b.min.y + 0.55f * r});
    centres.push_back({x, b.max.y - 0.55f * r});
  }
  centres.push_back({b.min.x + 0.55f * r, cy});
  centres.push_back({b.max.x - 0.55f * r, cy});
  const Rect inner{{b.min.x + 0.55f * r, b.min.y + 0.55f * r}, {b.max.x - 0.55f * r, b.max.y - 0.55f * r}};
  for (ImVec2 c : centres) out.circle_filled(c, 0.75f * r + bw, body.border);
  out.rect_filled({{inner.min.x - bw, inner.min.y - bw}, {inner.max.x + bw, inner.max.y + bw}}, 0, body.border);
  for (ImVec2 c : centres) out.circle_filled(c, 0.75f * r, body.fill);
  out.rect_filled(inner, 0, body.fill);
}

}  // namespace

Outline rounded_outline(const Rect& rect, float radius) {
  const float r = std::max(std::min({radius, rect.height() / 2, rect.width() / 2}), 0.0f);
  const std::array<std::pair<ImVec2, float>, 4> corners{{
      {{rect.max.x - r, rect.min.y + r}, -90.0f},
      {{rect.max.x - r, rect.max.y - r}, 0.0f},
      {{rect.min.x + r, rect.max.y - r}, 90.0f},
      {{rect.min.x + r, rect.min.y + r}, 180.0f},
  }};
  Outline out;
  for (const auto& [c, start] : corners) {
    for (int k = 0; k <= 8; ++k) {
      const float a = (start + 11.25f * static_cast<float>(k)) * std::numbers::pi_v<float> / 180.0f;
      out.push({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
  }
  return out;
}

Outline outline(TopicShape shape, const Rect& rect) {
  const float x0 = rect.min.x, y0 = rect.min.y, x1 = rect.max.x, y1 = rect.max.y;
  const float w = rect.width(), h = rect.height();
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  Outline out;
  switch (shape) {
    case TopicShape::Rectangle:
      out.push({x0, y0});
      out.push({x1, y0});
      out.push({x1, y1});
      out.push({x0, y1});
      return out;
    case TopicShape::Pill: return rounded_outline(rect, h / 2);
    case TopicShape::Ellipse:
      for (std::size_t k = 0; k < 48; ++k) {
        const float a = 2 * std::numbers::pi_v<float> * static_cast<float>(k) / 48.0f;
        out.push({cx + std::cos(a) * w / 2, cy + std::sin(a) * h / 2});
      }
      return out;
    case TopicShape::Hexagon: {
      const float d = std::min(h / 2, w / 4);
      out.push({x0 + d, y0});
      out.push({x1 - d, y0});
      out.push({x1, cy});
      out.push({x1 - d, y1});
      out.push({x0 + d, y1});
      out.push({x0, cy});
      return out;
    }
    default: return rounded_outline(rect, std::min(0.3f * h, kMaxRounding));
  }
}

void draw_outline(Shapes& out, const Outline& outline, ImU32 fill, float width, ImU32 stroke, LineStyle style) {
  if (palette::alpha(fill) != 0) out.convex_fill(outline.span(), fill);
  if (width <= 0) return;
  if (style == LineStyle::Solid) {
    if (palette::alpha(stroke) == 0) return;  // a transparent stroke draws nothing
    out.path(outline.span(), true, stroke, width);
    return;
  }
  // Patterned strokes run once around: the first point is repeated to close the loop.
  std::array<ImVec2, Outline::kMaxPoints + 1> loop{};
  std::copy(outline.points.begin(), outline.points.begin() + static_cast<std::ptrdiff_t>(outline.size),
            loop.begin());
  if (outline.size == 0) return;
  loop[outline.size] = outline.points[0];
  styled_line(out, std::span<const ImVec2>(loop.data(), outline.size + 1), stroke, style, width, width);
}

void draw_body(Shapes& out, const Body& body) {
  switch (body.shape) {
    case TopicShape::Underline:
    case TopicShape::NoShape:
      // Unframed topics show a background only when the user chose a fill.
      if (body.explicit_fill) {
        out.rect_filled(body.rect, std::trunc(std::clamp(6 * body.zoom, 1.0f, 30.0f)), body.fill);
      }
      return;
    case TopicShape::Cloud: draw_cloud(out, body); return;
    default: break;
  }
  if (body.laid_out_root && !body.thumbnail) {
    out.convex_fill(outline(body.shape, moved_down(body.rect, 3 * body.zoom)).span(), body.shadow);
  }
  draw_outline(out, outline(body.shape, body.rect), body.fill, body.border_width, body.border, body.border_style);
}

}  // namespace vornalith::render
