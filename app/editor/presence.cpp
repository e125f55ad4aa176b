// Other participants on the canvas: glows of the topics they added, ghosts of the ones
// they removed, their selection rings with labels, and their pointers.
//
// Index
//   [SECTION] Colours
//   [SECTION] Participants
//   [SECTION] Glows and the marks of a remote change
//   [SECTION] Painting
//
// Threading: UI thread only.
#include "app/editor/presence.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/a11y.hpp"
#include "app/collab/collab.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/panel.hpp"
#include "app/theme.hpp"

namespace vornalith::editor::presence {

// [SECTION] Colours

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether byte `i` of `text` starts a character (is not a UTF-8 continuation byte).
bool boundary(std::string_view text, std::size_t i) {
  return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

std::uint8_t channel_byte(double v) {
  // Rounded half up and capped; a negative or NaN product is 0.
  if (!(v > 0)) return 0;
  return static_cast<std::uint8_t>(std::min(255.0, std::floor(v + 0.5)));
}

// A participant's colour (or a blend of opaque colours) at strength `f`. The strengths
// are those of premultiplied colours; ImGui blends straight alpha, so only the alpha is
// scaled: scaling every channel would show f as about f squared (a teal glow on white
// turned grey).
ImU32 at_strength(ImU32 c, double f) { return palette::at(c, static_cast<float>(f)); }

}  // namespace

ImU32 color(std::string_view text) {
  // Colours come from other participants' records: whatever they hold gives a colour.
  while (text.starts_with('#')) text.remove_prefix(1);
  std::uint8_t channels[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t at = 2 * i;
    int value = -1;
    // A pair that splits a character is no pair: its bytes are not two digits of ours.
    if (at + 2 <= text.size() && boundary(text, at) && boundary(text, at + 2)) {
      const int hi = hex_digit(text[at]);
      const int lo = hex_digit(text[at + 1]);
      if (hi >= 0 && lo >= 0) value = hi * 16 + lo;
    }
    channels[i] = value >= 0 ? static_cast<std::uint8_t>(value) : 0x88;
  }
  return IM_COL32(channels[0], channels[1], channels[2], 255);
}

ImU32 lerp(ImU32 a, ImU32 b, double t) {
  ImU32 out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double x = static_cast<double>((a >> shift) & 0xFF);
    const double y = static_cast<double>((b >> shift) & 0xFF);
    out |= static_cast<ImU32>(channel_byte(x * (1 - t) + y * t)) << shift;
  }
  return out;
}

// [SECTION] Participants

namespace {

std::optional<NodeId> ring_topic(const cloud::Peer& peer) { return peer.editing ? peer.editing : peer.selected; }

void unring(State& state, const std::string& key, const cloud::Peer& peer) {
  const std::optional<NodeId> on = ring_topic(peer);
  if (!on) return;
  const auto it = state.rings.find(*on);
  if (it == state.rings.end()) return;
  it->second.erase(key);
  if (it->second.empty()) state.rings.erase(it);
}

void ring(State& state, const std::string& key, const cloud::Peer& peer) {
  if (const std::optional<NodeId> on = ring_topic(peer)) state.rings[*on].insert(key);
}

}  // namespace

void set_peer(State& state, const std::string& key, const cloud::Peer* peer) {
  // One look-up of the key: a crowd's records change hundreds a frame.
  const auto old = state.peers.find(key);
  if (old != state.peers.end()) unring(state, key, old->second);
  if (peer && old != state.peers.end()) {
    old->second = *peer;
    ring(state, key, old->second);
  } else if (peer) {
    ring(state, key, state.peers.emplace(key, *peer).first->second);
  } else if (old != state.peers.end()) {
    state.peers.erase(old);
  }
  state.changed.insert(key);
}

void set_peers(State& state, std::map<std::string, cloud::Peer> peers) {
  for (const auto& [key, peer] : state.peers) state.changed.insert(key);
  state.peers = std::move(peers);
  state.rings.clear();
  for (const auto& [key, peer] : state.peers) {
    ring(state, key, peer);
    state.changed.insert(key);
  }
}

// [SECTION] Glows and the marks of a remote change

std::optional<double> glow_factor(double age, bool reduced_motion) {
  if (reduced_motion) {
    if (age < 0 || age >= kGlowLifeReduced) return std::nullopt;
    return 0.8;
  }
  if (age < 0 || age >= kGlowLife) return std::nullopt;
  constexpr double kRise = 0.12;
  if (age < kRise) {
    const double u = std::clamp(age / kRise, 0.0, 1.0);
    return 1 - (1 - u) * (1 - u) * (1 - u);
  }
  const double u = std::clamp((age - kRise) / (kGlowLife - kRise), 0.0, 1.0);
  return (1 - u) * (1 - u) * (1 - u);
}

std::vector<std::pair<NodeId, ImU32>> glows(const State& state, double now, bool reduced_motion) {
  std::vector<std::pair<NodeId, ImU32>> out;
  for (const auto& [id, glow] : state.glows)
    if (const auto factor = glow_factor(now - glow.start, reduced_motion)) out.emplace_back(id, at_strength(glow.color, *factor));
  return out;
}

ImU32 writer_color(const std::map<std::string, cloud::Peer>& peers, NodeId topic, std::optional<NodeId> parent,
                   std::optional<std::uint64_t> device) {
  // The id of a topic made while its map was shared names the device that made it; that
  // is the surest sign of who added it.
  std::optional<std::uint64_t> wanted;
  if (const std::uint64_t bits = (topic.value >> 32) & 0xFFFFF; bits != 0)
    wanted = bits;
  else
    wanted = device;
  if (wanted)
    for (const auto& [key, peer] : peers)
      if (peer.device != 0 && peer.device == *wanted) return color(peer.color);
  const auto on = [](const cloud::Peer& peer, NodeId id) { return peer.selected == id || peer.editing == id; };
  for (const auto& [key, peer] : peers)
    if (on(peer, topic)) return color(peer.color);
  if (parent)
    for (const auto& [key, peer] : peers)
      if (on(peer, *parent)) return color(peer.color);
  if (peers.size() == 1) return color(peers.begin()->second.color);
  return kUnknownWriter;
}

void mark(State& state, const layout::BoxTable& laid_out, const Patch& patch, std::optional<std::uint64_t> device,
          const std::map<NodeId, std::string>& removed, double now) {
  for (const auto& [id, change] : patch.nodes) {
    switch (change.kind()) {
      case NodeChange::Kind::Added:
        state.glows[id] = Glow{now, writer_color(state.peers, id, change.added()->node.parent, device)};
        state.ghosts.erase(id);
        break;
      case NodeChange::Kind::Removed: {
        state.glows.erase(id);
        const auto rect = laid_out.find(id);
        if (rect == laid_out.end()) break;  // not laid out last frame: nothing to trace
        const auto text = removed.find(id);
        state.ghosts[id] = Ghost{text != removed.end() ? text->second : std::string(), rect->second, now};
        break;
      }
      case NodeChange::Kind::Changed:
        break;
    }
  }
}

// [SECTION] Painting

namespace {

constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kLabelShadow = IM_COL32(0, 0, 0, 40);
constexpr float kRingRadius = 8;
constexpr float kLabelRadius = 6;
constexpr float kPointerLabelRadius = 8;
constexpr double kJump = 600;       // map units: a pointer further off jumps
constexpr double kStill = 0.5;      // map units (Manhattan): closer is no movement
constexpr double kGlideRate = 16;   // the glide's exponential rate per second

// The pointer arrow, tip at (0, 0), in screen points.
const std::array<ImVec2, 7> kArrow = {ImVec2{0, 0},    ImVec2{0, 17},     ImVec2{4.6f, 13}, ImVec2{7.6f, 19.6f},
                                          ImVec2{10.4f, 18.4f}, ImVec2{7.4f, 11.8f}, ImVec2{13, 11.8f}};

toolkit::text::TextFormat font(float size) {
  toolkit::text::TextFormat format;
  format.size = size;
  return format;
}

// A map point on screen, in double; none when the result is no finite float.
std::optional<ImVec2> to_screen(render::View view, Point p) {
  const double x = static_cast<double>(view.pan.x) + p.x * static_cast<double>(view.zoom);
  const double y = static_cast<double>(view.pan.y) + p.y * static_cast<double>(view.zoom);
  constexpr double kMax = std::numeric_limits<float>::max();
  if (!(std::abs(x) <= kMax) || !(std::abs(y) <= kMax)) return std::nullopt;
  return ImVec2{static_cast<float>(x), static_cast<float>(y)};
}

float corner_radius(float zoom) { return std::floor(std::clamp(8 * zoom, 2.0f, 40.0f)); }

Rect grow(const Rect& r, float d) { return {{r.min.x - d, r.min.y - d}, {r.max.x + d, r.max.y + d}}; }

// The shape lists of one paint, in order; a new list starts when the clip changes.
class Layers {
 public:
  Layers(std::vector<render::Shapes>& lists, render::Ui ui, const Rect& canvas)
      : lists_(lists), ui_(ui), canvas_(canvas) {
    lists_.clear();
  }
  render::Shapes& on(const Rect& clip) {
    if (lists_.empty() || lists_.back().clip().min.x != clip.min.x || lists_.back().clip().min.y != clip.min.y ||
        lists_.back().clip().max.x != clip.max.x || lists_.back().clip().max.y != clip.max.y)
      lists_.emplace_back(ui_, clip);
    return lists_.back();
  }
  render::Shapes& canvas() { return on(canvas_); }
  [[nodiscard]] const Rect& bounds() const { return canvas_; }
  [[nodiscard]] render::Ui ui() const { return ui_; }

 private:
  std::vector<render::Shapes>& lists_;
  render::Ui ui_;
  Rect canvas_;
};

void paint_glows(State& state, Layers& out, const render::MapLayout& layout, render::View view, double now,
                 bool reduced, bool& animating) {
  std::erase_if(state.glows, [&](const auto& g) { return !glow_factor(now - g.second.start, reduced); });
  for (const auto& [id, glow] : state.glows) {
    animating = true;
    const LayoutBox* box = layout.box(id);
    if (!box) continue;
    const double factor = *glow_factor(now - glow.start, reduced);
    out.canvas().rect_filled(view.to_screen(*box), corner_radius(view.zoom), at_strength(glow.color, factor * 0.22));
  }
}

bool overlaps(const Rect& a, const Rect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

// How far a box spanning [lo, hi] must move along one axis to lie within [min, max]; a
// box larger than the room keeps its start inside.
float shift_into(float lo, float hi, float min, float max) {
  if (hi > max) return std::max(max - hi, min - lo);
  if (lo < min) return min - lo;
  return 0;
}

// A name label is never cut at the canvas's edge: one that would run over it is moved
// back inside, whole (the bars drawn later still lie over the canvas and what is on it).
ImVec2 into_canvas(const Rect& box, const Rect& canvas) {
  return {shift_into(box.min.x, box.max.x, canvas.min.x, canvas.max.x),
          shift_into(box.min.y, box.max.y, canvas.min.y, canvas.max.y)};
}

// How far above or below its ring a topic's row of labels reaches, at most (its gap and
// one line of 11 points).
constexpr float kRingLabelReach = 40;

void paint_rings(State& state, Layers& out, const render::MapLayout& layout, render::View view,
                 std::span<const Rect> covered) {
  struct Entry {
    std::string label;
    ImU32 color;
  };
  const Rect& bounds = out.bounds();
  for (const auto& [id, keys] : state.rings) {
    const LayoutBox* box = layout.box(id);
    if (!box) continue;
    const Rect rect = view.to_screen(*box);
    // Rings and labels out of view cost the frame nothing: the labels stand in a row
    // from the ring's left edge rightward, just above or below it.
    const float reach = 3 * static_cast<float>(keys.size() - 1) + 5 + kRingLabelReach;
    if (rect.max.y + reach < bounds.min.y || rect.min.y - reach > bounds.max.y || rect.min.x - reach > bounds.max.x ||
        rect.max.x + reach + kPointerLeftReach < bounds.min.x)
      continue;
    std::vector<Entry> entries;
    for (const std::string& key : keys) {
      const cloud::Peer& peer = state.peers.at(key);
      std::string label = collab::first_name(peer.name);
      if (peer.editing) label += " is typing\u2026";
      entries.push_back({std::move(label), color(peer.color)});
    }
    render::Shapes& shapes = out.canvas();
    const auto n = static_cast<float>(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const Rect ring = grow(rect, 3 * static_cast<float>(k) + 5);
      shapes.rect_filled(ring, kRingRadius, at_strength(entries[k].color, 0.12));
      shapes.rect_stroke(ring, kRingRadius, entries[k].color, 2, render::StrokeAlign::Outside);
    }
    // The labels side by side, their bottoms 4 points above the outermost ring.
    const float outer = 3 * (n - 1) + 5;
    std::vector<Rect> boxes;
    std::vector<toolkit::text::GalleyPtr> galleys;
    float left = rect.min.x - 5;
    for (const Entry& e : entries) {
      galleys.push_back(out.ui().text->layout(e.label, font(11)));
      const ImVec2 size{galleys.back()->size().x + 12, galleys.back()->size().y + 5};
      const float bottom = rect.min.y - outer - 4;
      boxes.push_back({{left, bottom - size.y}, {left + size.x, bottom}});
      left = boxes.back().max.x + 4;
    }
    // The user's own context bar over the same topic would hide them: they go as far
    // below the outermost ring instead.
    const bool hidden = std::any_of(boxes.begin(), boxes.end(), [&](const Rect& b) {
      return std::any_of(covered.begin(), covered.end(), [&](const Rect& c) { return overlaps(b, c); });
    });
    // So would the canvas's top edge (a topic at the top of the window): below it too.
    const bool in_view = overlaps(rect, out.bounds());
    const bool above_edge = in_view && !boxes.empty() && boxes.front().min.y < out.bounds().min.y;
    if (hidden || above_edge)
      for (Rect& b : boxes) {
        const float height = b.height();
        b.min.y = rect.max.y + outer + 4;
        b.max.y = b.min.y + height;
      }
    // The row moves back inside the canvas as one, its labels side by side as before.
    if (in_view && !boxes.empty()) {
      const ImVec2 d = into_canvas({boxes.front().min, {boxes.back().max.x, boxes.front().max.y}}, out.bounds());
      for (Rect& b : boxes) b = {{b.min.x + d.x, b.min.y + d.y}, {b.max.x + d.x, b.max.y + d.y}};
    }
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const Rect& label = boxes[k];
      shapes.rect_filled({{label.min.x, label.min.y + 1}, {label.max.x, label.max.y + 1}}, kLabelRadius, kLabelShadow);
      shapes.rect_filled(label, kLabelRadius, entries[k].color);
      if (!entries[k].label.empty()) shapes.text({label.min.x + 6, label.min.y + 2.5f}, galleys[k], kWhite);
      state.labels.push_back({"Selection: " + entries[k].label, label});
    }
  }
}

void paint_ghosts(State& state, Layers& out, render::View view, const Palette& palette, double now, bool reduced,
                  bool& animating) {
  const double life = reduced ? kGhostLifeReduced : kGhostLife;
  std::erase_if(state.ghosts, [&](const auto& g) {
    const double age = now - g.second.started;
    return age < 0 || age >= life;
  });
  for (const auto& [id, ghost] : state.ghosts) {
    animating = true;
    const double age = now - ghost.started;
    double e = 1;
    double alpha = 1;
    if (!reduced) {
      const double u = 1 - std::clamp(age / 0.36, 0.0, 1.0);
      e = 1 - u * u * u;
      const double v = std::clamp((age - 0.24) / 0.56, 0.0, 1.0);
      alpha = 1 - v * v;
    }
    const Rect full = view.to_screen(ghost.rect);
    const auto k = static_cast<float>(1 - 0.06 * e);
    const ImVec2 c = full.center();
    const ImVec2 half{full.width() / 2 * k, full.height() / 2 * k};
    const Rect rect{{c.x - half.x, c.y - half.y}, {c.x + half.x, c.y + half.y}};
    const float r = corner_radius(view.zoom);
    render::Shapes& shapes = out.canvas();
    const float drop = 2 * view.zoom;
    shapes.rect_filled({{rect.min.x, rect.min.y + drop}, {rect.max.x, rect.max.y + drop}}, r,
                       IM_COL32(0, 0, 0, channel_byte(50 * alpha)));
    shapes.rect_filled(rect, r, at_strength(lerp(palette.panel, kGhostRed, 0.9 * e), alpha));
    shapes.rect_stroke(rect, r, at_strength(lerp(palette.border, kGhostRed, e), alpha), 1.6f * view.zoom,
                       render::StrokeAlign::Inside);
    if (ghost.text.empty()) continue;
    const float size = std::clamp(0.48f * rect.height(), 4.0f, 22.4f * std::max(view.zoom, 0.3f));
    const float wrap = std::max(rect.width() - 12 * view.zoom, 1.0f);
    const auto galley = out.ui().text->layout(ghost.text, font(size), wrap, toolkit::text::Align::Center);
    const ImVec2 at{c.x - galley->size().x / 2, c.y - galley->size().y / 2};
    out.on(rect).text(at, galley, at_strength(lerp(palette.text, kWhite, e), alpha));
  }
}

// How far below its tip a pointer's label reaches, at most (its offset and one line).
constexpr float kPointerReach = 64;

using Cell = std::pair<std::int64_t, std::int64_t>;

// The grid cell index of a map coordinate; one that is not finite, or beyond any cell a
// view can name, is held at the grid's edge.
std::int64_t cell_index(double v) {
  constexpr double kEdge = 1e15;
  if (std::isnan(v)) return 0;
  return static_cast<std::int64_t>(std::floor(std::clamp(v / kCell, -kEdge, kEdge)));
}

Cell cell_of(Point p) { return {cell_index(p.x), cell_index(p.y)}; }

// Moves the key's shown pointer to `to`, keeping the grid.
void show_at(State& state, const std::string& key, Point to) {
  const auto shown = state.pointers.find(key);
  if (shown != state.pointers.end()) {
    const Cell from = cell_of(shown->second);
    shown->second = to;
    const Cell now = cell_of(to);
    if (from == now) return;
    if (const auto it = state.cells.find(from); it != state.cells.end()) {
      it->second.erase(key);
      if (it->second.empty()) state.cells.erase(it);
    }
  } else {
    state.pointers.emplace(key, to);
  }
  state.cells[cell_of(to)].insert(key);
}

void drop_pointer(State& state, const std::string& key) {
  if (const auto shown = state.pointers.find(key); shown != state.pointers.end()) {
    if (const auto it = state.cells.find(cell_of(shown->second)); it != state.cells.end()) {
      it->second.erase(key);
      if (it->second.empty()) state.cells.erase(it);
    }
    state.pointers.erase(shown);
  }
  if (const auto move = state.moves.find(key); move != state.moves.end()) {
    state.by_move.erase({move->second.time, key});
    state.moves.erase(move);
  }
  state.gliding.erase(key);
}

// The records that changed since the last paint, applied to the pointers at `now`.
void apply_changes(State& state, double now, bool reduced) {
  for (const std::string& key : state.changed) {
    const auto peer = state.peers.find(key);
    if (peer == state.peers.end() || !peer->second.x || !peer->second.y) {
      drop_pointer(state, key);
      continue;
    }
    const Point target{*peer->second.x, *peer->second.y};
    auto move = state.moves.find(key);
    if (move == state.moves.end()) {
      state.moves.emplace(key, Move{target, now});
      state.by_move.emplace(now, key);
    } else if (std::abs(target.x - move->second.at.x) + std::abs(target.y - move->second.at.y) > kStill) {
      state.by_move.erase({move->second.time, key});
      move->second = Move{target, now};
      state.by_move.emplace(now, key);
    }
    const auto shown = state.pointers.find(key);
    if (shown == state.pointers.end()) {
      show_at(state, key, target);
      continue;
    }
    const Point p = shown->second;
    // A far jump (or one that cannot be measured) is not worth gliding.
    if (reduced || !(std::hypot(target.x - p.x, target.y - p.y) <= kJump))
      show_at(state, key, target);
    else
      state.gliding.insert(key);
  }
  state.changed.clear();
}

// Moves each gliding pointer on by one frame step `dt`; true while any still moves.
bool glide(State& state, double dt, bool reduced) {
  const double blend = 1 - std::exp(-kGlideRate * dt);
  for (auto it = state.gliding.begin(); it != state.gliding.end();) {
    const std::string& key = *it;
    const Point target = state.moves.at(key).at;
    Point p = state.pointers.at(key);
    if (reduced || !(std::hypot(target.x - p.x, target.y - p.y) <= kJump)) {
      p = target;
    } else {
      p.x += (target.x - p.x) * blend;
      p.y += (target.y - p.y) * blend;
      if (!(std::abs(target.x - p.x) + std::abs(target.y - p.y) > kStill)) p = target;
    }
    show_at(state, key, p);
    it = p == target ? state.gliding.erase(it) : std::next(it);
  }
  return !state.gliding.empty();
}

// Whether a pointer's tip at `p` draws on the canvas: the arrow and its label lie right
// of and below the tip, so a tip past the canvas's right or bottom edge, far above it or
// far left of it draws nothing there.
bool reaches(render::View view, const Rect& canvas, Point p) {
  const std::optional<ImVec2> s = to_screen(view, p);
  return s && s->x <= canvas.max.x && s->y <= canvas.max.y && s->y + kPointerReach >= canvas.min.y &&
         s->x + kPointerLeftReach >= canvas.min.x;
}

// A pointer that may be drawn: when it last moved, and its key.
using Found = std::pair<double, const std::string*>;

// Whether `a` is drawn before `b` when not all can be: moved later, then in key order.
bool drawn_first(const Found& a, const Found& b) {
  return a.first > b.first || (a.first == b.first && *a.second < *b.second);
}

// Keeps the kMostPointers of `found` drawn first, in no particular order.
void keep_first(std::vector<Found>& found) {
  if (found.size() <= kMostPointers) return;
  std::nth_element(found.begin(), found.begin() + kMostPointers, found.end(), drawn_first);
  found.resize(kMostPointers);
}

// How many pointers moved last `latest_in_view` looks at before it leaves the search to
// the grid: enough that a crowd mostly in view fills the kMostPointers quickly.
constexpr std::size_t kLatestLooks = 4 * kMostPointers;

// The kMostPointers drawn first among those whose tip may draw on the canvas and that
// still show, found by walking the pointers from the one moved last (each time's pointers
// in key order): when much of the crowd is in view, the first few found are the ones
// drawn, whatever its size. None when it looked at kLatestLooks of them without filling
// the kMostPointers: the crowd moving lies mostly out of view, and the grid finds the
// few in view at the cost of those.
std::optional<std::vector<Found>> latest_in_view(const State& state, const Rect& canvas, render::View view, double now) {
  std::vector<Found> found;
  found.reserve(kMostPointers);
  std::size_t looked = 0;
  auto group_end = state.by_move.end();
  while (group_end != state.by_move.begin() && found.size() < kMostPointers) {
    const double time = std::prev(group_end)->first;
    if (!(now - time < kPointerIdle + 1)) break;
    const auto group = state.by_move.lower_bound({time, std::string()});
    for (auto it = group; it != group_end && found.size() < kMostPointers; ++it) {
      if (++looked > kLatestLooks) return std::nullopt;
      if (reaches(view, canvas, state.pointers.at(it->second))) found.emplace_back(time, &it->second);
    }
    group_end = group;
  }
  return found;
}

// The kMostPointers drawn first among those whose tip may draw on the canvas and that
// still show, found in the grid cells the tips' reach covers (the arrow and its label lie
// right of and below the tip). Cells are looked up column by column, or all of them when
// there are fewer. What it keeps on the way is bounded: never a list of the whole view.
std::vector<Found> grid_in_view(const State& state, const Rect& canvas, render::View view, double now) {
  const double zoom = static_cast<double>(view.zoom);
  const auto to_map = [&](double screen, float pan) { return (screen - static_cast<double>(pan)) / zoom; };
  const std::int64_t x0 = cell_index(to_map(static_cast<double>(canvas.min.x) - kPointerLeftReach, view.pan.x));
  const std::int64_t x1 = cell_index(to_map(static_cast<double>(canvas.max.x), view.pan.x));
  const std::int64_t y0 = cell_index(to_map(static_cast<double>(canvas.min.y) - kPointerReach, view.pan.y));
  const std::int64_t y1 = cell_index(to_map(static_cast<double>(canvas.max.y), view.pan.y));
  std::vector<Found> found;
  found.reserve(2 * kMostPointers);
  const auto take = [&](const std::set<std::string>& keys) {
    for (const std::string& key : keys)
      if (const double time = state.moves.at(key).time; now - time < kPointerIdle + 1 && reaches(view, canvas, state.pointers.at(key))) {
        if (found.size() == 2 * kMostPointers) keep_first(found);
        found.emplace_back(time, &key);
      }
  };
  if (static_cast<double>(x1) - static_cast<double>(x0) + 1 > static_cast<double>(state.cells.size())) {
    for (const auto& [cell, keys] : state.cells)
      if (cell.first >= x0 && cell.first <= x1 && cell.second >= y0 && cell.second <= y1) take(keys);
  } else {
    for (std::int64_t x = x0; x <= x1; ++x)
      for (auto it = state.cells.lower_bound({x, y0}); it != state.cells.end() && it->first <= Cell{x, y1}; ++it)
        take(it->second);
  }
  keep_first(found);
  return found;
}

// The keys of the pointers whose tip may draw on the canvas and that still show (moved
// within the idle time and its fade), in key order: at most kMostPointers of them, the
// ones moved last. A frame looks at the pointers moved last, or at the grid cells in
// view, never at the whole crowd.
std::vector<const std::string*> in_view(const State& state, const Rect& canvas, render::View view, double now) {
  if (!(view.zoom > 0)) return {};
  std::optional<std::vector<Found>> found = latest_in_view(state, canvas, view, now);
  if (!found) found = grid_in_view(state, canvas, view, now);
  std::vector<const std::string*> out;
  out.reserve(found->size());
  for (const Found& entry : *found) out.push_back(entry.second);
  std::sort(out.begin(), out.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  return out;
}

void paint_pointers(State& state, Layers& out, render::View view, double now, double dt, bool reduced,
                    bool& animating, std::optional<double>& wake) {
  apply_changes(state, now, reduced);
  if (glide(state, dt, reduced)) animating = true;
  // The next pointer to go idle asks for the repaint that fades it; one fading now
  // animates. The index is ordered by time: the search starts a hair early and steps
  // over the few at the edge, so that each pointer is judged by its idle time as drawn.
  const auto from = [&](double t) { return state.by_move.lower_bound({t - 1e-6, std::string()}); };
  auto next = from(now - kPointerIdle);
  while (next != state.by_move.end() && !(now - next->first < kPointerIdle)) ++next;
  if (next != state.by_move.end()) wake = kPointerIdle - (now - next->first);
  for (auto it = from(now - kPointerIdle - 1); it != next; ++it)
    if (now - it->first >= kPointerIdle && 1 - (now - it->first - kPointerIdle) > 0) {
      animating = true;
      break;
    }

  for (const std::string* shown_key : in_view(state, out.bounds(), view, now)) {
    const std::string& key = *shown_key;
    const cloud::Peer& peer = state.peers.at(key);
    const double idle = now - state.moves.at(key).time;
    const double fade = std::clamp(1 - (idle - kPointerIdle), 0.0, 1.0);
    if (fade <= 0) continue;
    // In view (`in_view`): a tip on some possible screen.
    const std::optional<ImVec2> s = to_screen(view, state.pointers.at(key));
    if (!s) continue;

    render::Shapes& shapes = out.canvas();
    const ImU32 fill = at_strength(color(peer.color), fade);
    const ImU32 white = at_strength(kWhite, fade);
    std::array<ImVec2, 7> arrow;
    for (std::size_t i = 0; i < arrow.size(); ++i) arrow[i] = {s->x + kArrow[i].x, s->y + kArrow[i].y};
    // The arrow is not convex: it is filled as convex pieces (tip, shaft, wing, tail) and
    // outlined whole.
    shapes.convex_fill(std::array{arrow[0], arrow[1], arrow[2]}, fill);
    shapes.convex_fill(std::array{arrow[0], arrow[2], arrow[5]}, fill);
    shapes.convex_fill(std::array{arrow[0], arrow[5], arrow[6]}, fill);
    shapes.convex_fill(std::array{arrow[2], arrow[3], arrow[4], arrow[5]}, fill);
    shapes.path(arrow, true, white, 1.5f);

    const auto galley = out.ui().text->layout(peer.name, font(11.5f));
    const ImVec2 size{galley->size().x + 12, galley->size().y + 6};
    const Rect beside{{s->x + 12, s->y + 16}, {s->x + 12 + size.x, s->y + 16 + size.y}};
    // Kept inside only while the pointer itself shows: a label for a pointer out of view
    // would stand at the edge pointing at nothing.
    const Rect& canvas = out.bounds();
    const bool shown_here =
        s->x >= canvas.min.x && s->x <= canvas.max.x && s->y >= canvas.min.y && s->y <= canvas.max.y;
    const ImVec2 d = shown_here ? into_canvas(beside, canvas) : ImVec2{0, 0};
    const ImVec2 min{beside.min.x + d.x, beside.min.y + d.y};
    const Rect label{min, {min.x + size.x, min.y + size.y}};
    shapes.rect_filled(label, kPointerLabelRadius, fill);
    if (!peer.name.empty()) shapes.text({min.x + 6, min.y + 3}, galley, white);
    state.labels.push_back({"Pointer: " + peer.name, label});
  }
}

}  // namespace

Painted paint(State& state, render::Ui ui, const Rect& canvas, const render::MapLayout& layout, render::View view,
              const Palette& palette, double now, double dt, bool reduced_motion, std::span<const Rect> covered) {
  Layers out(state.painted, ui, canvas);
  state.labels.clear();
  bool animating = false;
  std::optional<double> wake;
  dt = std::clamp(dt, 0.0, 0.1);
  paint_glows(state, out, layout, view, now, reduced_motion, animating);
  paint_rings(state, out, layout, view, covered);
  paint_ghosts(state, out, view, palette, now, reduced_motion, animating);
  paint_pointers(state, out, view, now, dt, reduced_motion, animating, wake);
  Painted result{animating, std::nullopt};
  if (wake) result.wake_after = *wake + kWakeSlack;
  return result;
}

void paint(Editor& editor, Frame& f) {
  // The context bar is drawn later in the frame; where it stood in the last one is where
  // it stands now, near enough for the labels to keep clear of it.
  // (No bar shows while the user types in a topic or drags topics.)
  std::vector<Rect> covered;
  const std::optional<bar::BarSpot>& spot = editor.bar.spot;
  if (spot && editor.selection.primary == spot->topic && !editor.selection.connection &&
      !editor.interaction.editing && !editor.interaction.drag)
    covered.push_back(spot->rect);
  const Painted painted = paint(editor.presence, f.ui, f.canvas, f.layout, editor.view.transform(), f.palette,
                                f.ctx.time(), f.ctx.input().dt, theme::reduced_motion(f.ctx.services()), covered);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  for (const render::Shapes& shapes : editor.presence.painted) shapes.flush(painter);
  for (const Label& label : editor.presence.labels)
    if (overlaps(label.rect, f.canvas))
      f.ctx.a11y().add({.id = panel::id_of("##presence-" + label.name), .role = a11y::Role::Label,
                        .name = label.name, .rect = label.rect});
  if (painted.animating) f.ctx.request_repaint();
  // An idle pointer fades on time without repainting all along.
  if (painted.wake_after) f.ctx.request_repaint_after(*painted.wake_after);
}

}  // namespace vornalith::editor::presence
