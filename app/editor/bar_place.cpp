// Where the context bar stands: the topic bar's twelve usual places and, when each hides
// something, the nearest free place in the canvas; an open tool beside its topic (the
// side it came from, else the side with more room), held relative to the topic so that
// it keeps its side and distance; the connection bar over its line and clear of the
// line's handles; and the fitting of either bar into the canvas, off the panels over it,
// scrolling what does not fit.
// Invariants: every function here is pure (screen points in, a place out).
// Threading: any thread.
#include "app/editor/bar.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vornalith::editor::bar {

namespace {

// The gap between topic and bar, how far the bar may reach past a topic's edge, and the
// room kept free at the canvas edges (the map bar and the tool bar live in the top 70).
constexpr float kGap = kTopicGap;
constexpr float kOverhang = 40;
const ImVec2 kCanvasInsetMin{8, 70};
const ImVec2 kCanvasInsetMax{8, 8};
// A child of the bar's topic weighs more than a stranger: covering it hides where a new
// child will appear. The topic itself weighs most.
constexpr float kTopicWeight = 10;
constexpr float kChildWeight = 3;
// Connection bar: distance from the line's middle, more when the label sits there.
constexpr float kLineGap = 12;
constexpr float kLabelGap = 22;
constexpr float kConnectionTopRoom = 70;
// How far the connection bar keeps from a handle it would have covered.
constexpr float kHandleGap = 4;
// Free places for the topic bar are looked for on rows this far apart.
constexpr float kSearchStep = 4;
// A free place for an open tool further than this from its topic (edge to edge) reads
// as belonging to another topic: a usual place by the topic, though it covers a
// neighbour, is better.
constexpr float kFreeReach = 64;
// A bar reads as the bar of the topic nearest to it. A free place for the bar at rest
// further off than the usual gap (a rounding more) counts only when no other topic is
// nearer to it than its own topic, with the add buttons at the topic's edge (`kGap` or
// nearer): further off, past its parent toward the root, it reads as the parent's bar
// or the root's; by its topic over a part of a neighbour, it does not.
constexpr float kRestReach = kGap + 1;
// How much more the middle half of a neighbour (its text) weighs than its edges, where
// the bar at rest must cover one.
constexpr float kMiddleWeight = 3;
// How far an open tool keeps from topics other than its own (its own at kGap, further).
constexpr float kNeighbourGap = 6;
// A bar whose pinned edge stays put is cut to scroll only while this much of it (or all
// of it) still shows; with less room it moves instead.
constexpr float kMinScrollHeight = kMinToolHeight;

float overlap(const Rect& a, const Rect& b) {
  const float w = std::min(a.max.x, b.max.x) - std::max(a.min.x, b.min.x);
  const float h = std::min(a.max.y, b.max.y) - std::max(a.min.y, b.min.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// Moves a span [c, c + size] into [lo, hi]; a span longer than the room gets both pushes.
float clamp_into(float c, float size, float lo, float hi) {
  return c + std::max(lo - c, 0.0f) + std::min(hi - (c + size), 0.0f);
}

// The distance between `topic` and a bar that does not meet it.
float distance(const Rect& topic, const Rect& bar) {
  const float dx = std::max({bar.min.x - topic.max.x, topic.min.x - bar.max.x, 0.0f});
  const float dy = std::max({bar.min.y - topic.max.y, topic.min.y - bar.max.y, 0.0f});
  return std::max(dx, dy);
}

}  // namespace

Rect bar_room(const Rect& canvas) {
  return {{canvas.min.x + kCanvasInsetMin.x, canvas.min.y + kCanvasInsetMin.y},
          {canvas.max.x - kCanvasInsetMax.x, canvas.max.y - kCanvasInsetMax.y}};
}

std::array<Rect, 12> candidates(const Rect& topic, ImVec2 size, const Rect& canvas) {
  const float x0 = topic.min.x, y0 = topic.min.y, x1 = topic.max.x, y1 = topic.max.y;
  const float w = size.x, h = size.y;
  const float cx = (x0 + x1) / 2 - w / 2;
  const float cy = (y0 + y1) / 2 - h / 2;
  // Above and below first (centred, then reaching past either edge), then beside.
  const std::array<ImVec2, 12> corners{{
      {cx, y0 - kGap - h},
      {cx, y1 + kGap},
      {x0 - w + kOverhang, y0 - kGap - h},
      {x0 - w + kOverhang, y1 + kGap},
      {x1 - kOverhang, y0 - kGap - h},
      {x1 - kOverhang, y1 + kGap},
      {x1 + kGap, cy},
      {x0 - kGap - w, cy},
      {x1 + kGap, y0 - h},
      {x0 - kGap - w, y0 - h},
      {x1 + kGap, y1},
      {x0 - kGap - w, y1},
  }};
  const Rect room = bar_room(canvas);
  std::array<Rect, 12> rects;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const ImVec2 c{clamp_into(corners[i].x, w, room.min.x, room.max.x),
                   clamp_into(corners[i].y, h, room.min.y, room.max.y)};
    rects[i] = {c, {c.x + w, c.y + h}};
  }
  return rects;
}

Rect candidates_bounds(const Rect& topic, ImVec2 size, const Rect& canvas) {
  const std::array<Rect, 12> rects = candidates(topic, size, canvas);
  Rect all = rects[0];
  for (const Rect& r : rects) {
    all.min = {std::min(all.min.x, r.min.x), std::min(all.min.y, r.min.y)};
    all.max = {std::max(all.max.x, r.max.x), std::max(all.max.y, r.max.y)};
  }
  return all;
}

namespace {

// The free place for a bar of `size` inside `room` nearest `topic` (edge to edge, then
// centre to centre) that meets none of `obstacles`; none when the room has no such place. Rows of the room
// `kSearchStep` apart (and the rows of the usual places above and below the topic) are
// each swept once: the obstacles that meet a row block an open span of the bar's left
// edge, and the free left edge nearest the topic's centre is taken from the gaps.
std::optional<Rect> free_place(const Rect& topic, ImVec2 size, const Rect& room, std::span<const Rect> obstacles) {
  const float w = size.x, h = size.y;
  const float lo = room.min.x, hi = room.max.x - w;
  const float top = room.min.y, bottom = room.max.y - h;
  if (hi < lo || bottom < top) return std::nullopt;
  const ImVec2 centre = topic.center();
  const float want_x = std::clamp(centre.x - w / 2, lo, hi);

  // The rows, and for each the obstacles that may meet it: an obstacle is listed only
  // under the few rows its height reaches, so a large map costs its topics once each.
  std::vector<float> rows;
  for (float y = top; y <= bottom; y += kSearchStep) rows.push_back(y);
  const std::size_t regular = rows.size();
  rows.push_back(bottom);
  for (const float y : {topic.min.y - kGap - h, topic.max.y + kGap})
    if (y >= top && y <= bottom) rows.push_back(y);
  std::vector<std::vector<std::uint32_t>> listed(rows.size());
  for (std::uint32_t i = 0; i < obstacles.size(); ++i) {
    const Rect& o = obstacles[i];
    if (o.max.x <= lo || o.min.x - w >= hi) continue;  // beside every place the bar may take
    const float first = std::floor((o.min.y - h - top) / kSearchStep) + 1;
    const float last = std::ceil((o.max.y - top) / kSearchStep) - 1;
    for (float k = std::max(first, 0.0f); k <= last && k < static_cast<float>(regular); ++k)
      listed[static_cast<std::size_t>(k)].push_back(i);
    for (std::size_t r = regular; r < rows.size(); ++r) listed[r].push_back(i);
  }

  std::optional<Rect> best;
  float best_gap = 0;
  float best_distance = 0;
  std::vector<std::pair<float, float>> blocked;
  std::vector<float> tries;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const float y = rows[r];
    blocked.clear();
    for (const std::uint32_t i : listed[r]) {
      const Rect& o = obstacles[i];
      if (o.min.y < y + h && o.max.y > y) blocked.emplace_back(o.min.x - w, o.max.x);
    }
    std::sort(blocked.begin(), blocked.end());
    // The free left edges nearest `want_x`: itself when no blocked run holds it, and the
    // ends of the runs (merged runs do not overlap, so their ends are free).
    tries.clear();
    bool want_free = true;
    for (std::size_t i = 0; i < blocked.size();) {
      float end = blocked[i].second;
      const float start = blocked[i].first;
      for (++i; i < blocked.size() && blocked[i].first < end; ++i) end = std::max(end, blocked[i].second);
      tries.insert(tries.end(), {start, end});
      want_free = want_free && !(start < want_x && want_x < end);
    }
    if (want_free) tries.push_back(want_x);
    for (const float x : tries) {
      if (x < lo || x > hi) continue;
      // Nearest edge to edge first: a place beside the topic at the usual gap reads as
      // the topic's own, where one further below whose centre happens to be nearer (a
      // wide bar by a narrow topic) reads as another topic's. Centres break the ties.
      const Rect place{{x, y}, {x + w, y + h}};
      const float gap = distance(topic, place);
      const float dx = x + w / 2 - centre.x, dy = y + h / 2 - centre.y;
      const float centres = dx * dx + dy * dy;
      if (!best || gap < best_gap - 0.5f || (gap <= best_gap + 0.5f && centres < best_distance)) {
        best = place;
        best_gap = gap;
        best_distance = centres;
      }
    }
  }
  return best;
}

}  // namespace

Pin place_topic_bar(const Rect& topic, ImVec2 size, const Rect& canvas, std::span<const Neighbour> others,
                    std::span<const Rect> keep_clear) {
  const std::array<Rect, 12> rects = candidates(topic, size, canvas);
  const float y0 = topic.min.y;
  Rect best;
  float best_score = 0;
  std::array<float, 12> scores{};
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const Rect& r = rects[i];
    float score = kTopicWeight * overlap(r, topic);
    for (const Rect& k : keep_clear) score += kTopicWeight * overlap(r, k);
    for (const Neighbour& n : others) score += overlap(r, n.rect) * (n.child ? kChildWeight : 1.0f);
    scores[i] = score;
    // Near-ties keep the earlier candidate, so the bar does not flicker between spots
    // whose scores differ by rounding.
    if (i == 0 || score < best_score - 1) {
      best = r;
      best_score = score;
    }
  }
  // Whether a usual place faces the topic: above or below it along at least as much of
  // its width as a place reaching past its edge keeps, or beside it along half its height.
  // The corner places do not: by a crowded topic, one that covers a neighbour stands by
  // that neighbour rather than by its own topic.
  const auto faces = [&](const Rect& r) {
    const float columns = std::min(r.max.x, topic.max.x) - std::max(r.min.x, topic.min.x);
    const float rows = std::min(r.max.y, topic.max.y) - std::max(r.min.y, topic.min.y);
    switch (side_of(topic, r)) {
      case Side::Above:
      case Side::Below: return columns >= std::min(kOverhang, topic.width()) - 1;
      case Side::Right:
      case Side::Left: return rows >= topic.height() / 2;
      case Side::Over: return false;
    }
    return false;  // cannot happen: every side is handled above
  };
  if (best_score >= 1) {
    // Each usual place hides something (less than a point is a near-tie, as above): a
    // place elsewhere along the topic's sides that hides nothing is better than one that
    // covers a topic's text or the topic's own add button. The topic keeps the usual gap
    // around it.
    std::vector<Rect> obstacles;
    obstacles.reserve(others.size() + keep_clear.size() + 1);
    obstacles.push_back({{topic.min.x - kGap, topic.min.y - kGap}, {topic.max.x + kGap, topic.max.y + kGap}});
    obstacles.insert(obstacles.end(), keep_clear.begin(), keep_clear.end());
    for (const Neighbour& n : others) obstacles.push_back(n.rect);
    // How far `r` is from the topic and its add buttons, and from the nearest other topic.
    const auto reads_as_own = [&](const Rect& r) {
      const float own = distance(topic, r);
      if (own <= kRestReach) return true;
      float mine = own;
      for (const Rect& k : keep_clear)
        if (distance(topic, k) <= kGap) mine = std::min(mine, distance(k, r));
      return own <= kFreeReach && std::all_of(others.begin(), others.end(), [&](const Neighbour& n) {
               return mine <= distance(n.rect, r);
             });
    };
    if (const std::optional<Rect> free = free_place(topic, size, bar_room(canvas), obstacles);
        free && reads_as_own(*free)) {
      best = *free;
    } else {
      // No free place by the topic: of the usual places that leave the topic and
      // `keep_clear` free and face the topic, the one that covers least (the first of
      // near-ties), the middle of a neighbour (where its text is) counting more than its
      // edges. The bar covers a part of a neighbour there, but reads as its topic's.
      std::optional<std::size_t> facing;
      float facing_score = 0;
      for (std::size_t i = 0; i < rects.size(); ++i) {
        const bool clear = overlap(rects[i], topic) <= 0 &&
                           std::none_of(keep_clear.begin(), keep_clear.end(),
                                        [&](const Rect& k) { return overlap(rects[i], k) > 0; });
        if (!clear || !faces(rects[i])) continue;
        float score = scores[i];
        for (const Neighbour& n : others) {
          const ImVec2 inset{n.rect.width() / 4, n.rect.height() / 4};
          const Rect middle{{n.rect.min.x + inset.x, n.rect.min.y + inset.y},
                            {n.rect.max.x - inset.x, n.rect.max.y - inset.y}};
          score += kMiddleWeight * overlap(rects[i], middle) * (n.child ? kChildWeight : 1.0f);
        }
        if (!facing || score < facing_score - 1) {
          facing = i;
          facing_score = score;
        }
      }
      if (facing) best = rects[*facing];
    }
  }
  // Above the topic the bar hangs from its bottom edge, so that a taller tool grows
  // upward, away from the topic.
  if (best.max.y <= y0 + 1) return {{best.min.x, best.max.y}, {0, 1}};
  return {best.min, {0, 0}};
}

// [SECTION] Open tools

Side side_of(const Rect& topic, const Rect& bar) {
  if (bar.max.y <= topic.min.y + 1) return Side::Above;
  if (bar.min.y >= topic.max.y - 1) return Side::Below;
  if (bar.min.x >= topic.max.x - 1) return Side::Right;
  if (bar.max.x <= topic.min.x + 1) return Side::Left;
  return Side::Over;
}

bool beside(const Rect& topic, const Rect& bar) {
  constexpr float kSlack = 1;
  switch (side_of(topic, bar)) {
    case Side::Above: return topic.min.y - bar.max.y <= kGap + kSlack;
    case Side::Below: return bar.min.y - topic.max.y <= kGap + kSlack;
    case Side::Right: return bar.min.x - topic.max.x <= kGap + kSlack;
    case Side::Left: return topic.min.x - bar.max.x <= kGap + kSlack;
    case Side::Over: return false;
  }
  return false;  // cannot happen: every side is handled above
}

Hold hold_of(const Rect& topic, const Rect& bar) {
  Hold h;
  h.side = side_of(topic, bar);
  h.topic_size = {topic.width(), topic.height()};
  switch (h.side) {
    case Side::Above:
      h.anchor = {0, 0};
      h.pivot = {0, 1};
      h.offset = {bar.min.x - topic.min.x, bar.max.y - topic.min.y};
      break;
    case Side::Below:
      h.anchor = {0, 1};
      h.pivot = {0, 0};
      h.offset = {bar.min.x - topic.min.x, bar.min.y - topic.max.y};
      break;
    case Side::Right:
      h.anchor = {1, 0};
      h.pivot = {0, 0};
      h.offset = {bar.min.x - topic.max.x, bar.min.y - topic.min.y};
      break;
    case Side::Left:
      h.anchor = {0, 0};
      h.pivot = {1, 0};
      h.offset = {bar.max.x - topic.min.x, bar.min.y - topic.min.y};
      break;
    case Side::Over:
      h.anchor = {0, 0};
      h.pivot = {0, 0};
      h.offset = {bar.min.x - topic.min.x, bar.min.y - topic.min.y};
      break;
  }
  return h;
}

Pin pin_of(const Hold& hold, const Rect& topic) {
  return {{topic.min.x + hold.anchor.x * topic.width() + hold.offset.x,
           topic.min.y + hold.anchor.y * topic.height() + hold.offset.y},
          hold.pivot};
}

namespace {

// Which side of the topic each of the twelve usual places stands on.
constexpr std::array<Side, 12> kCandidateSides{{Side::Above, Side::Below, Side::Above, Side::Below, Side::Above,
                                                Side::Below, Side::Right, Side::Left, Side::Right, Side::Left,
                                                Side::Right, Side::Left}};

bool inside(const Rect& r, const Rect& room) {
  return r.min.x >= room.min.x - 0.5f && r.min.y >= room.min.y - 0.5f && r.max.x <= room.max.x + 0.5f &&
         r.max.y <= room.max.y + 0.5f;
}

}  // namespace

Rect place_tool(const Rect& topic, ImVec2 size, const Rect& canvas, std::span<const Neighbour> neighbours,
                std::span<const Rect> keep_clear, std::optional<Side> prefer, std::optional<Rect> kept) {
  const Rect room = bar_room(canvas);
  // A tool flush on another topic reads as that topic's: every neighbour keeps a gap.
  std::vector<Neighbour> grown(neighbours.begin(), neighbours.end());
  for (Neighbour& n : grown)
    n.rect = {{n.rect.min.x - kNeighbourGap, n.rect.min.y - kNeighbourGap},
              {n.rect.max.x + kNeighbourGap, n.rect.max.y + kNeighbourGap}};
  const std::span<const Neighbour> others = grown;
  const auto cover = [&](const Rect& r) {
    float score = kTopicWeight * overlap(r, topic);
    for (const Rect& k : keep_clear) score += kTopicWeight * overlap(r, k);
    for (const Neighbour& n : others) score += overlap(r, n.rect) * (n.child ? kChildWeight : 1.0f);
    return score;
  };
  // 1. Where it stood, when that is still whole and clear.
  if (kept && inside(*kept, room) && beside(topic, *kept) && cover(*kept) < 1) return *kept;

  // The sides in the order they are tried.
  const float above = topic.min.y - kGap - room.min.y;
  const float below = room.max.y - (topic.max.y + kGap);
  const float right = room.max.x - (topic.max.x + kGap);
  const float left = topic.min.x - kGap - room.min.x;
  std::vector<Side> order;
  if (prefer && *prefer != Side::Over) order.push_back(*prefer);
  for (const Side s : {above >= below ? Side::Above : Side::Below, above >= below ? Side::Below : Side::Above,
                       right >= left ? Side::Right : Side::Left, right >= left ? Side::Left : Side::Right})
    if (std::find(order.begin(), order.end(), s) == order.end()) order.push_back(s);

  // 2. The usual places, side by side.
  const std::array<Rect, 12> rects = candidates(topic, size, canvas);
  for (const Side side : order)
    for (std::size_t i = 0; i < rects.size(); ++i)
      if (kCandidateSides[i] == side && cover(rects[i]) < 1) return rects[i];

  // 3. The nearest free place: a tool that shows whole by its topic is better than one
  // cut to scroll.
  std::vector<Rect> obstacles;
  obstacles.reserve(others.size() + keep_clear.size() + 1);
  obstacles.push_back({{topic.min.x - kGap, topic.min.y - kGap}, {topic.max.x + kGap, topic.max.y + kGap}});
  obstacles.insert(obstacles.end(), keep_clear.begin(), keep_clear.end());
  for (const Neighbour& n : others) obstacles.push_back(n.rect);
  const std::optional<Rect> free = free_place(topic, size, room, obstacles);
  if (free && distance(topic, *free) <= kFreeReach) return *free;

  // 4. The topic stays whole before anything else: what the tool changes must stay in
  // sight. Of the places by the topic that leave the topic and the add buttons and
  // panels free, the one over the fewest other topics: first those where the tool shows
  // whole (one cut to scroll by a few points hides its last row for nothing), then, in
  // step 6, those cut at the room's edge too.
  const auto clear_of_topic = [&](const Rect& r) {
    return overlap(r, topic) <= 0 && std::none_of(keep_clear.begin(), keep_clear.end(),
                                                   [&](const Rect& k) { return overlap(r, k) > 0; });
  };
  // A usual place moved straight away from the topic past the add buttons and panels it
  // meets, when it then lies in the room within reach of the topic: by a topic at the
  // window's edge, whose add button stands where the only whole place beside it would
  // be, the tool shows whole a button's width further off rather than cut to scroll.
  const auto past_keep_clear = [&](Rect r, Side side) -> std::optional<Rect> {
    bool moved = false;
    for (std::size_t pass = 0; pass <= keep_clear.size(); ++pass) {
      const auto hit =
          std::find_if(keep_clear.begin(), keep_clear.end(), [&](const Rect& k) { return overlap(r, k) > 0; });
      if (hit == keep_clear.end()) {
        if (moved && inside(r, room) && distance(topic, r) <= kFreeReach) return r;
        return std::nullopt;
      }
      ImVec2 by{0, 0};
      switch (side) {
        case Side::Right: by.x = hit->max.x + kNeighbourGap - r.min.x; break;
        case Side::Left: by.x = hit->min.x - kNeighbourGap - r.max.x; break;
        case Side::Below: by.y = hit->max.y + kNeighbourGap - r.min.y; break;
        case Side::Above: by.y = hit->min.y - kNeighbourGap - r.max.y; break;
        case Side::Over: return std::nullopt;
      }
      r = {{r.min.x + by.x, r.min.y + by.y}, {r.max.x + by.x, r.max.y + by.y}};
      moved = true;
    }
    return std::nullopt;
  };
  const auto least_covering = [&](bool with_cuts) -> std::optional<Rect> {
    std::optional<Rect> best;
    float best_score = 0;
    for (const Side side : order) {
      const float reach = side == Side::Above ? above : side == Side::Below ? below : 0;
      const bool cut = with_cuts && (side == Side::Above || side == Side::Below) &&
                       reach >= std::min(size.y, kMinScrollHeight);
      for (std::size_t i = 0; i < rects.size(); ++i) {
        if (kCandidateSides[i] != side) continue;
        std::array<std::pair<Rect, Rect>, 3> tries{{{rects[i], rects[i]}}};  // (shown, whole)
        std::size_t count = 1;
        if (const std::optional<Rect> moved = past_keep_clear(rects[i], side)) tries[count++] = {*moved, *moved};
        if (cut) {
          const float x = rects[i].min.x, shown = std::min(size.y, reach);
          tries[count++] = side == Side::Above
                               ? std::pair{Rect{{x, topic.min.y - kGap - shown}, {x + size.x, topic.min.y - kGap}},
                                           Rect{{x, topic.min.y - kGap - size.y}, {x + size.x, topic.min.y - kGap}}}
                               : std::pair{Rect{{x, topic.max.y + kGap}, {x + size.x, topic.max.y + kGap + shown}},
                                           Rect{{x, topic.max.y + kGap}, {x + size.x, topic.max.y + kGap + size.y}}};
        }
        for (std::size_t t = 0; t < count; ++t) {
          if (!clear_of_topic(tries[t].first)) continue;
          const float score = cover(tries[t].first);
          if (!best || score < best_score - 1) {
            best = tries[t].second;
            best_score = score;
          }
        }
      }
    }
    return best;
  };
  if (const std::optional<Rect> whole = least_covering(false)) return *whole;

  // 5. Above or below, cut at the room's edge: the part that shows covers nothing.
  for (const Side side : order) {
    if (side != Side::Above && side != Side::Below) continue;
    const float reach = side == Side::Above ? above : below;
    if (reach < std::min(size.y, kMinScrollHeight)) continue;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      if (kCandidateSides[i] != side) continue;
      const float x = rects[i].min.x;
      const float shown = std::min(size.y, reach);
      const Rect cut = side == Side::Above
                           ? Rect{{x, topic.min.y - kGap - shown}, {x + size.x, topic.min.y - kGap}}
                           : Rect{{x, topic.max.y + kGap}, {x + size.x, topic.max.y + kGap + shown}};
      if (cover(cut) >= 1) continue;
      // The whole tool, its near edge by the topic: fitting cuts it to the room.
      return side == Side::Above ? Rect{{x, topic.min.y - kGap - size.y}, {x + size.x, topic.min.y - kGap}}
                                 : Rect{{x, topic.max.y + kGap}, {x + size.x, topic.max.y + kGap + size.y}};
    }
  }

  // 6. Of the places by the topic, whole or cut, the one over the fewest other topics.
  if (const std::optional<Rect> any = least_covering(true)) return *any;

  // 7. The nearest place anywhere in the room that leaves the topic (and, if it can, the
  // add buttons and panels) free, over other topics.
  obstacles.resize(1 + keep_clear.size());
  if (const std::optional<Rect> near = free_place(topic, size, room, obstacles)) return *near;
  obstacles.resize(1);
  if (const std::optional<Rect> near = free_place(topic, size, room, obstacles)) return *near;

  // 8. What covers least, the sides in their order.
  std::optional<Rect> best;
  float best_score = 0;
  for (const Side side : order)
    for (std::size_t i = 0; i < rects.size(); ++i) {
      if (kCandidateSides[i] != side) continue;
      const float score = cover(rects[i]);
      if (!best || score < best_score - 1) {
        best = rects[i];
        best_score = score;
      }
    }
  return *best;
}

namespace {

bool meets_any(const Rect& r, std::span<const Rect> others) {
  return std::any_of(others.begin(), others.end(), [&](const Rect& o) { return overlap(r, o) > 0; });
}

}  // namespace

Pin place_connection_bar(ImVec2 mid, bool labelled, ImVec2 size, const Rect& canvas, std::span<const Rect> handles) {
  const float d = labelled ? kLabelGap : kLineGap;
  const float top_room = canvas.min.y + kConnectionTopRoom;
  // The bar's bottom edge (above) or top edge (below) moved past every handle it would
  // cover, one after the other: a press meant for a handle must find the handle.
  const auto clear = [&](float edge, bool above) {
    for (std::size_t pass = 0; pass <= handles.size(); ++pass) {
      const Rect r = above ? Rect{{mid.x - size.x / 2, edge - size.y}, {mid.x + size.x / 2, edge}}
                           : Rect{{mid.x - size.x / 2, edge}, {mid.x + size.x / 2, edge + size.y}};
      const auto hit = std::find_if(handles.begin(), handles.end(), [&](const Rect& h) { return overlap(r, h) > 0; });
      if (hit == handles.end()) break;
      edge = above ? hit->min.y - kHandleGap : hit->max.y + kHandleGap;
    }
    return edge;
  };
  const float above = clear(mid.y - d, true);
  if (above - size.y > top_room) return {{mid.x, above}, {0.5f, 1}};
  return {{mid.x, clear(mid.y + d, false)}, {0.5f, 0}};
}

Fitted fit_bar(const Pin& pin, ImVec2 size, const Rect& room, std::span<const Rect> panels, bool keep_edge) {
  const float h = size.y;
  float w = size.x;
  const float room_h = std::max(room.height(), 1.0f);
  float x = pin.pos.x - pin.pivot.x * w;
  float y = pin.pos.y - pin.pivot.y * h;
  // Wider than the room: it starts at the room's left edge.
  x = std::max(std::min(x, room.max.x - w), room.min.x);
  float cap = std::min(h, room_h);
  // A capped bar gets its scrollbar beside the content, which widens it: it is moved
  // left by as much where it would otherwise reach past the room (over the window's
  // edge and the zoom controls).
  const auto take_cap = [&](float c) {
    cap = c;
    w = cap < h - 0.5f ? size.x + panel::kScrollbarWidth : size.x;
    x = std::max(std::min(x, room.max.x - w), room.min.x);
  };
  const auto enough_below = [&](float top, float bottom) {
    return top >= room.min.y && bottom - top >= std::min(h, kMinScrollHeight);
  };
  const bool top_stays = keep_edge && pin.pivot.y == 0 && enough_below(y, room.max.y);
  // A bar hanging from its bottom edge keeps it while enough room is left above.
  const bool bottom_stays = keep_edge && pin.pivot.y == 1 && pin.pos.y <= room.max.y &&
                            pin.pos.y - room.min.y >= std::min(h, kMinScrollHeight);
  if (top_stays) {
    take_cap(std::min(h, room.max.y - y));
  } else if (bottom_stays) {
    take_cap(std::min(h, pin.pos.y - room.min.y));
    y = pin.pos.y - cap;
  } else {
    take_cap(cap);
    y = std::max(std::min(y, room.max.y - cap), room.min.y);
  }

  for (const Rect& p : panels) {
    const Rect grown{{p.min.x - kPanelGap, p.min.y - kPanelGap}, {p.max.x + kPanelGap, p.max.y + kPanelGap}};
    const Rect r{{x, y}, {x + w, y + cap}};
    if (overlap(r, grown) <= 0) continue;
    // Kept top: shorter first, so the first row stays where it is.
    if (top_stays && enough_below(y, grown.min.y)) {
      take_cap(grown.min.y - y);
      continue;
    }
    // Otherwise the smallest of the moves up, left, down and right that keep it in the
    // room and off the other panels (down and right past a panel that hangs from the top,
    // find's list of hits); shorter (scrolling) above the panel when none does.
    struct Move {
      float x, y, distance;
    };
    std::vector<Move> moves;
    const float up = grown.min.y - cap;
    const float left = grown.min.x - w;
    const float down = grown.max.y;
    const float right = grown.max.x;
    if (up >= room.min.y) moves.push_back({x, up, y - up});
    if (left >= room.min.x) moves.push_back({left, y, x - left});
    if (down + cap <= room.max.y) moves.push_back({x, down, down - y});
    if (right + w <= room.max.x) moves.push_back({right, y, right - x});
    std::erase_if(moves, [&](const Move& m) { return meets_any({{m.x, m.y}, {m.x + w, m.y + cap}}, panels); });
    if (!moves.empty()) {
      const Move m = *std::min_element(moves.begin(), moves.end(),
                                       [](const Move& a, const Move& b) { return a.distance < b.distance; });
      x = m.x;
      y = m.y;
    } else {
      y = room.min.y;
      take_cap(std::max(grown.min.y - y, 1.0f));
    }
  }
  return {{{x, y}, {x + w, y + cap}}, cap};
}

}  // namespace vornalith::editor::bar
