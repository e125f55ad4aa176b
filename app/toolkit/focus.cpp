// Keyboard focus chains of floating panels' controls.
// Threading: UI thread only.
#include "app/toolkit/focus.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/toolkit/context.hpp"
#include "app/toolkit/text_field.hpp"

namespace vornalith::toolkit::focus {

namespace {

using input::Key;
using input::Modifiers;

// One control that can take the keyboard focus.
struct Stop {
  ImGuiID id = 0;
  bool field = false;
  ImGuiID group = 0;  // 0: in no group
};

struct Chain {
  std::vector<Stop> order;    // the last frame's controls, in drawing order
  std::vector<Stop> drawing;  // this frame's, as they are drawn
  ImGuiID button = 0;         // the button holding the keyboard focus; 0: none
  bool activate = false;      // Enter or Space pressed for that button in this frame
  int frame = -1;             // ImGui's frame count when the chain's scope last closed
  // Where the focused button was drawn in this frame, for its ring.
  ImDrawList* ring_list = nullptr;
  Rect ring_rect;
};

// The scope and group being drawn; chain 0: no scope is open.
struct Open {
  std::uint64_t chain = 0;
  ImGuiID group = 0;
};

const memory::Id kOpenId = memory::Id::of("focus-open-scope");

Chain& chain_of(Context& ctx, memory::Id id) {
  return ctx.memory().get_or_insert_with<Chain>(id, [] { return Chain{}; });
}

Open& open(Context& ctx) {
  return ctx.memory().get_or_insert_with<Open>(kOpenId, [] { return Open{}; });
}

bool holds_stop(const Chain& c, const Stop& s) {
  return s.field ? text::field_has_focus(s.id) : s.id == c.button && c.button != 0;
}

void take(Context& ctx, Chain& c, const Stop& stop) {
  // The field that had the focus gives it up first.
  if (ctx.text_field_focused()) ImGui::ClearActiveID();
  if (stop.field) {
    text::request_field_focus(ctx.text(), stop.id);
    c.button = 0;
  } else {
    c.button = stop.id;
  }
}

// The stop `step` places after `from` (wrapping) among the stops that `keep` accepts.
template <class Keep>
const Stop* step_from(const std::vector<Stop>& order, std::size_t from, int step, Keep keep) {
  const auto n = static_cast<std::ptrdiff_t>(order.size());
  for (std::ptrdiff_t k = 1; k <= n; ++k) {
    const std::ptrdiff_t i = ((static_cast<std::ptrdiff_t>(from) + step * k) % n + n) % n;
    if (keep(order[static_cast<std::size_t>(i)])) return &order[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

}  // namespace

void keys(Context& ctx, memory::Id id) {
  Chain& c = chain_of(ctx, id);
  // A scope that was not drawn in the last frame starts again without a focused button.
  if (c.frame != ImGui::GetFrameCount() - 1) {
    c.order.clear();
    c.button = 0;
  } else {
    c.order = std::move(c.drawing);
  }
  c.drawing.clear();
  c.activate = false;
  c.ring_list = nullptr;
  if (ctx.input().pointer.pressed[0]) c.button = 0;
  if (c.order.empty()) return;

  const auto at = std::find_if(c.order.begin(), c.order.end(), [&](const Stop& s) { return holds_stop(c, s); });
  if (at == c.order.end()) {
    // Into the panel from outside: F6 as desktops move between a window's panes.
    const bool last = ctx.consume_key(Modifiers::shift_only(), Key::F6);
    if (last || ctx.consume_key(Modifiers::none(), Key::F6)) take(ctx, c, last ? c.order.back() : c.order.front());
    return;
  }
  const auto index = static_cast<std::size_t>(at - c.order.begin());
  const bool back = ctx.consume_key(Modifiers::shift_only(), Key::Tab);
  if (back || ctx.consume_key(Modifiers::none(), Key::Tab)) {
    take(ctx, c, *step_from(c.order, index, back ? -1 : 1, [](const Stop&) { return true; }));
    return;
  }
  if (c.button == 0) return;
  if (ctx.consume_key(Modifiers::none(), Key::Escape)) {
    c.button = 0;
    return;
  }
  if (const ImGuiID group = at->group; group != 0) {
    const bool left = ctx.consume_key(Modifiers::none(), Key::Left);
    const bool up = ctx.consume_key(Modifiers::none(), Key::Up);
    const bool right = ctx.consume_key(Modifiers::none(), Key::Right);
    const bool down = ctx.consume_key(Modifiers::none(), Key::Down);
    const bool previous = left || up;
    const bool next = right || down;
    if (previous != next) {
      const Stop* to = step_from(c.order, index, previous ? -1 : 1, [&](const Stop& s) { return s.group == group; });
      if (to) take(ctx, c, *to);
      return;
    }
  }
  const bool enter = ctx.consume_key(Modifiers::none(), Key::Enter);
  const bool space = ctx.consume_key(Modifiers::none(), Key::Space);
  c.activate = enter || space;
}

bool holds(Context& ctx, memory::Id id) {
  const Chain& c = chain_of(ctx, id);
  if (c.button != 0) return true;
  return std::any_of(c.order.begin(), c.order.end(), [&](const Stop& s) { return s.field && holds_stop(c, s); });
}

Scope::Scope(Context& ctx, memory::Id chain, ImU32 ring, float radius)
    : ctx_(ctx), chain_(chain), ring_(ring), radius_(radius) {
  Open& o = open(ctx);
  outer_ = o.chain;
  o = Open{chain.value, 0};
}

Scope::~Scope() {
  Chain& c = chain_of(ctx_, chain_);
  const auto drawn = [&](ImGuiID id) {
    return std::any_of(c.drawing.begin(), c.drawing.end(), [&](const Stop& s) { return !s.field && s.id == id; });
  };
  if (c.button != 0 && ctx_.text_field_focused()) {
    // A field took the focus (a tool that focuses its field when it opens).
    c.button = 0;
  } else if (c.button != 0 && !drawn(c.button)) {
    // The content changed under the focused button (it opened a tool, or went back):
    // the focus stays in the panel, on the first control of what is shown now.
    c.button = 0;
    if (!c.drawing.empty()) take(ctx_, c, c.drawing.front());
  } else if (c.button != 0 && c.ring_list != nullptr) {
    const Rect& r = c.ring_rect;
    c.ring_list->AddRect({r.min.x + 1, r.min.y + 1}, {r.max.x - 1, r.max.y - 1}, ring_, radius_, 0, 2);
  }
  c.frame = ImGui::GetFrameCount();
  open(ctx_) = Open{outer_, 0};
}

Group::Group(Context& ctx, ImGuiID id) : ctx_(ctx) {
  Open& o = open(ctx);
  outer_ = o.group;
  o.group = id;
}

Group::~Group() { open(ctx_).group = outer_; }

Button button(Context& ctx, ImGuiID id, const Rect& rect) {
  const Open& o = open(ctx);
  if (o.chain == 0 || id == 0) return {};
  Chain& c = chain_of(ctx, memory::Id{o.chain});
  c.drawing.push_back({id, false, o.group});
  if (c.button != id) return {};
  c.ring_list = ImGui::GetWindowDrawList();
  c.ring_rect = rect;
  const bool activated = std::exchange(c.activate, false);
  return {true, activated};
}

void field(Context& ctx, ImGuiID id) {
  const Open& o = open(ctx);
  if (o.chain == 0 || id == 0) return;
  chain_of(ctx, memory::Id{o.chain}).drawing.push_back({id, true, o.group});
}

}  // namespace vornalith::toolkit::focus
