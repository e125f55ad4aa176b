// Connection geometry: where a connection leaves and enters its topics, how its
// curvature bends it, the 41-sample path shared by painting, hit testing, accessibility
// and the handles, end markers, the label block and pill, and styled strokes (solid,
// tapered, dashed, dotted) used by connections and branch lines alike.
// Everything is in screen points and a pure function of its arguments.
// Threading: UI thread for label_galley (text layout); the rest is pure.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app/render/render.hpp"

namespace vornalith::render {

namespace {

// Room between a topic's border and a connection end.
constexpr float kEndGap = 4;

ImVec2 operator+(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }
ImVec2 operator-(ImVec2 a, ImVec2 b) { return {a.x - b.x, a.y - b.y}; }
ImVec2 operator*(float k, ImVec2 a) { return {k * a.x, k * a.y}; }
float dot(ImVec2 a, ImVec2 b) { return a.x * b.x + a.y * b.y; }
float length(ImVec2 a) { return std::sqrt(dot(a, a)); }

ImVec2 outward(Edge edge) {
  switch (edge) {
    case Edge::Top: return {0, -1};
    case Edge::Right: return {1, 0};
    case Edge::Bottom: return {0, 1};
    case Edge::Left: return {-1, 0};
  }
  return {0, 0};  // not reached: every edge is handled above
}

ImVec2 end_point(const Rect& r, const CurveEnd& end) {
  switch (end.kind) {
    case CurveEnd::Center: return r.center();
    case CurveEnd::Point: return end.point;
    case CurveEnd::Anchored: break;
  }
  // NaN clamps to itself; an anchor read from outside with NaN lands at the start.
  const float t = std::isnan(end.anchor.at) ? 0.0f : std::clamp(end.anchor.at, 0.0f, 1.0f);
  const float along_x = r.min.x + t * (r.max.x - r.min.x);
  const float along_y = r.min.y + t * (r.max.y - r.min.y);
  switch (end.anchor.edge) {
    case Edge::Top: return {along_x, r.min.y - kEndGap};
    case Edge::Right: return {r.max.x + kEndGap, along_y};
    case Edge::Bottom: return {along_x, r.max.y + kEndGap};
    case Edge::Left: return {r.min.x - kEndGap, along_y};
  }
  return r.center();  // not reached
}

// Moves a centre end from `from` toward the bend point `c` until it meets the rectangle
// grown by the end gap, or stops at `c` when that is nearer.
ImVec2 clip_center_end(const Rect& r, ImVec2 from, ImVec2 c) {
  const ImVec2 v = c - from;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float tx = std::abs(v.x) > 0.001f ? (r.width() / 2 + kEndGap) / std::abs(v.x) : kInf;
  const float ty = std::abs(v.y) > 0.001f ? (r.height() / 2 + kEndGap) / std::abs(v.y) : kInf;
  const float t = std::min({tx, ty, 1.0f});
  return from + t * v;
}

ImVec2 anchored_control(ImVec2 end, Edge edge, ImVec2 bend, float reach) {
  const ImVec2 u = outward(edge);
  const ImVec2 w = (2.0f / 3.0f) * bend + reach * u;
  return end + w + std::max(0.0f, reach - dot(u, w)) * u;
}

// Bernstein weights of the 41 samples, computed once.
struct Weights {
  std::array<std::array<float, 4>, kPathPoints> w{};
  Weights() {
    for (std::size_t i = 0; i < kPathPoints; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(kPathPoints - 1);
      const float s = 1 - t;
      w[i] = {s * s * s, 3 * s * s * t, 3 * s * t * t, t * t * t};
    }
  }
};
const Weights kWeights;

// Whether a piece of line, grown by `pad`, can show inside the list's clip rectangle.
// Long dashed and dotted lines (a connection across a zoomed-in map) would otherwise put
// thousands of invisible dashes into the list.
bool visible(const Shapes& out, std::span<const ImVec2> pts, float pad) {
  const Rect& clip = out.clip();
  float x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
  for (ImVec2 p : pts) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  return x0 - pad <= clip.max.x && clip.min.x <= x1 + pad && y0 - pad <= clip.max.y && clip.min.y <= y1 + pad;
}

void dashes(Shapes& out, std::span<const ImVec2> pts, ImU32 color, float width, float dash, float gap) {
  std::vector<ImVec2> piece;
  const auto emit = [&] {
    if (visible(out, piece, width)) out.path(piece, false, color, width);
  };
  const float period = dash + gap;
  bool on = true;
  float left = dash;  // length left in the current dash or gap
  piece.push_back(pts[0]);
  for (std::size_t i = 1; i < pts.size(); ++i) {
    ImVec2 a = pts[i - 1];
    const ImVec2 b = pts[i];
    float seg = length(b - a);
    const std::array<ImVec2, 2> ends{a, b};
    if (!visible(out, ends, width)) {
      // Nothing of this segment shows: finish the dash that reached its start, then
      // carry the pattern over the segment without cutting it into dashes.
      if (on && piece.size() >= 2) emit();
      piece.clear();
      if (seg >= left) {
        seg -= left;
        on = !on;
        left = on ? dash : gap;
        seg = std::fmod(seg, period);  // whole periods end where they began
        while (seg >= left) {
          seg -= left;
          on = !on;
          left = on ? dash : gap;
        }
      }
      left -= seg;
      if (on) piece.push_back(b);
      continue;
    }
    while (seg > left) {
      const ImVec2 p = a + (left / seg) * (b - a);
      if (on) {  // a dash ends here
        piece.push_back(p);
        emit();
        piece.clear();
      } else {   // a dash starts here
        piece.clear();
        piece.push_back(p);
      }
      seg -= left;
      a = p;
      on = !on;
      left = on ? dash : gap;
    }
    left -= seg;
    if (on) piece.push_back(b);
  }
  if (on && piece.size() >= 2) emit();
}

void dots(Shapes& out, std::span<const ImVec2> pts, ImU32 color, float spacing, float radius) {
  float next = 0;  // distance along the line of the next dot
  float travelled = 0;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const ImVec2 a = pts[i - 1];
    const ImVec2 b = pts[i];
    const float seg = length(b - a);
    const std::array<ImVec2, 2> ends{a, b};
    if (!visible(out, ends, radius) && next <= travelled + seg) {
      // Skip the dots of a segment that does not show.
      next += std::floor((travelled + seg - next) / spacing + 1) * spacing;
    }
    while (next <= travelled + seg) {
      const float t = seg > 0 ? (next - travelled) / seg : 0;
      out.circle_filled(a + t * (b - a), radius, color);
      next += spacing;
    }
    travelled += seg;
  }
}

}  // namespace

std::pair<ImVec2, ImVec2> curve_ends(const Rect& a, const Rect& b, const CurveEnd& end_a, const CurveEnd& end_b) {
  return {end_point(a, end_a), end_point(b, end_b)};
}

ConnectionPath curve_between(const Rect& a, const Rect& b, const CurveEnd& end_a, const CurveEnd& end_b,
                             float curvature) {
  auto [s, e] = curve_ends(a, b, end_a, end_b);
  const ImVec2 d = e - s;
  const ImVec2 m = s + 0.5f * d;
  const float dist = std::max(length(d), 1.0f);
  const ImVec2 c = m + (curvature * dist) * ImVec2(-d.y / dist, d.x / dist);
  if (end_a.kind == CurveEnd::Center) s = clip_center_end(a, s, c);
  if (end_b.kind == CurveEnd::Center) e = clip_center_end(b, e, c);
  const float reach = std::clamp(0.4f * length(e - s), 24.0f, 160.0f);
  const ImVec2 bend = c - m;
  const ImVec2 p1 = end_a.kind == CurveEnd::Anchored ? anchored_control(s, end_a.anchor.edge, bend, reach)
                                                     : s + (2.0f / 3.0f) * (c - s);
  const ImVec2 p2 = end_b.kind == CurveEnd::Anchored ? anchored_control(e, end_b.anchor.edge, bend, reach)
                                                     : e + (2.0f / 3.0f) * (c - e);
  ConnectionPath path;
  for (std::size_t i = 0; i < kPathPoints; ++i) {
    const auto& w = kWeights.w[i];
    path[i] = {w[0] * s.x + w[1] * p1.x + w[2] * p2.x + w[3] * e.x,
               w[0] * s.y + w[1] * p1.y + w[2] * p2.y + w[3] * e.y};
  }
  // The ends are exact, whatever rounding the weights carry.
  path.front() = s;
  path.back() = e;
  return path;
}

std::optional<ConnectionPath> connection_path_with(const layout::BoxTable& boxes, View view,
                                                   const Connection& connection, std::optional<MovedEnd> moved) {
  const auto from = boxes.find(connection.from);
  const auto to = boxes.find(connection.to);
  if (from == boxes.end() || to == boxes.end()) return std::nullopt;
  CurveEnd end_from = connection.from_anchor ? CurveEnd::anchored(*connection.from_anchor) : CurveEnd::center();
  CurveEnd end_to = connection.to_anchor ? CurveEnd::anchored(*connection.to_anchor) : CurveEnd::center();
  if (moved) (moved->from_end ? end_from : end_to) = CurveEnd::at(moved->point);
  return curve_between(view.to_screen(from->second), view.to_screen(to->second), end_from, end_to,
                       connection.curvature);
}

Anchor nearest_anchor(const Rect& rect, ImVec2 p) {
  const float w = rect.width();
  const float h = rect.height();
  const float tx = std::clamp((p.x - rect.min.x) / std::max(w, 1.0f), 0.0f, 1.0f);
  const float ty = std::clamp((p.y - rect.min.y) / std::max(h, 1.0f), 0.0f, 1.0f);
  const std::array<std::pair<Anchor, ImVec2>, 4> candidates{{
      {{Edge::Top, tx}, {rect.min.x + tx * w, rect.min.y}},
      {{Edge::Right, ty}, {rect.max.x, rect.min.y + ty * h}},
      {{Edge::Bottom, tx}, {rect.min.x + tx * w, rect.max.y}},
      {{Edge::Left, ty}, {rect.min.x, rect.min.y + ty * h}},
  }};
  Anchor best = candidates[0].first;
  float best_dist = length(p - candidates[0].second);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const float dist = length(p - candidates[i].second);
    if (dist < best_dist) {
      best = candidates[i].first;
      best_dist = dist;
    }
  }
  return best;
}

float bend_by(ImVec2 a, ImVec2 b, float curvature, ImVec2 delta) {
  const ImVec2 d = b - a;
  const float m = std::max(length(d), 1.0f);
  const ImVec2 u = (1 / m) * d;
  const float n = u.x * delta.y - u.y * delta.x;
  return std::clamp(curvature + 2 * n / m, -1.5f, 1.5f);
}

void arrow_head(Shapes& out, ArrowHead kind, ImU32 line, ImU32 background, ImVec2 tip, ImVec2 behind, float size) {
  if (kind == ArrowHead::None) return;
  ImVec2 u = tip - behind;
  const float len = length(u);
  u = len > 0 ? (1 / len) * u : ImVec2(0, 0);
  const ImVec2 n{-u.y, u.x};
  const float stroke = std::max(0.15f * size, 1.0f);
  const ImVec2 base = tip - size * u;
  const ImVec2 wing_l = base + (0.55f * size) * n;
  const ImVec2 wing_r = base - (0.55f * size) * n;
  const ImVec2 mid = tip - (0.6f * size) * u;
  const std::array<ImVec2, 3> triangle{tip, wing_l, wing_r};
  const std::array<ImVec2, 4> diamond{tip, mid + (0.4f * size) * n, tip - (1.2f * size) * u,
                                      mid - (0.4f * size) * n};
  const ImVec2 dot_centre = tip - (0.38f * size) * u;
  switch (kind) {
    case ArrowHead::None: break;
    case ArrowHead::Arrow: out.convex_fill(triangle, line); break;
    case ArrowHead::Open: {
      const std::array<ImVec2, 3> open{wing_l, tip, wing_r};
      out.path(open, false, line, stroke);
      break;
    }
    case ArrowHead::Triangle:
      out.convex_fill(triangle, background);
      out.path(triangle, true, line, stroke);
      break;
    case ArrowHead::Diamond:
    case ArrowHead::DiamondOutline:
      out.convex_fill(diamond, kind == ArrowHead::Diamond ? line : background);
      out.path(diamond, true, line, stroke);
      break;
    case ArrowHead::Dot:
    case ArrowHead::DotOutline:
      out.circle_filled(dot_centre, 0.38f * size, kind == ArrowHead::Dot ? line : background);
      out.circle_stroke(dot_centre, 0.38f * size, line, stroke);
      break;
  }
}

GalleyPtr label_galley(Ui ui, std::string_view label, ImU32 color, float zoom) {
  toolkit::text::TextFormat format;
  format.family = std::string(theme::content_family(false));
  format.size = 12.5f * zoom;
  format.color = color;
  return ui.text->layout(label, format);
}

Rect label_pill(const ConnectionPath& path, ImVec2 text_size, float zoom, std::span<const Rect> topics) {
  const ImVec2 half{(text_size.x + 14 * zoom) / 2, (text_size.y + 6 * zoom) / 2};
  const auto pill_at = [&](std::size_t i) { return Rect{path[i] - half, path[i] + half}; };
  const auto covers = [&](const Rect& pill) {
    return std::any_of(topics.begin(), topics.end(), [&](const Rect& t) {
      return t.min.x < pill.max.x && pill.min.x < t.max.x && t.min.y < pill.max.y && pill.min.y < t.max.y;
    });
  };
  // Outward from the middle, the to side first at each distance: the nearest place on
  // the line where the label hides no topic.
  const std::size_t middle = path.size() / 2;
  for (std::size_t step = 0; step <= middle; ++step) {
    for (const std::size_t i : {middle + step, middle - step}) {
      if (i >= path.size()) continue;
      const Rect pill = pill_at(i);
      if (!covers(pill)) return pill;
    }
  }
  return pill_at(middle);
}

void styled_line(Shapes& out, std::span<const ImVec2> points, ImU32 color, LineStyle style, float start_width,
                 float end_width) {
  const std::size_t n = points.size();
  if (n < 2) return;
  const float mean = (start_width + end_width) / 2;
  const float unit = std::max(mean, 1.0f);
  switch (style) {
    case LineStyle::Solid: {
      if (std::abs(start_width - end_width) < 0.05f || n < 4) {
        out.path(points, false, color, mean);
        return;
      }
      const std::size_t k = std::min<std::size_t>(n - 1, 7);
      const float step = static_cast<float>(n - 1) / static_cast<float>(k);
      const auto nearest = [](float x) { return static_cast<std::size_t>(std::floor(x + 0.5f)); };
      for (std::size_t i = 0; i < k; ++i) {
        const std::size_t from = nearest(step * static_cast<float>(i));
        const std::size_t to = std::min(nearest(step * static_cast<float>(i + 1)), n - 1);
        const float width = start_width + (end_width - start_width) * (static_cast<float>(i) + 0.5f) /
                                              static_cast<float>(k);
        out.path(points.subspan(from, to - from + 1), false, color, width);
      }
      return;
    }
    case LineStyle::Dashed: dashes(out, points, color, mean, 7 * unit, 4 * unit); return;
    case LineStyle::Dotted: dots(out, points, color, 3.2f * unit, 0.65f * mean); return;
  }
}

}  // namespace vornalith::render
