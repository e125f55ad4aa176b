// Keyboard focus on the sign-in screens: Tab and Shift+Tab walk the controls that can
// take the focus, in the order they are drawn, and wrap around at either end.
//
//   key / event            | effect
//   -----------------------+-----------------------------------------------------------
//   Tab                    | the next control in drawing order takes the focus (the first
//                          | when none has it)
//   Shift+Tab              | the previous one (the last when none has it)
//   Enter or Space         | a focused button is clicked; a focused field keeps them
//   pointer press          | a button's focus ends (a field takes the focus by the press)
//   control not drawn      | its focus ends (a new form)
//
// A field's focus is the text focus of the toolkit's fields; a button's is kept here, in
// the toolkit's temporary memory. A button shows its focus ring only while it has the
// focus this way, so a pointer user never sees one.
// Threading: UI thread only.
#include <algorithm>
#include <vector>

#include "app/login/look.hpp"
#include "app/toolkit/text_field.hpp"

namespace vornalith::login::focus {

namespace {

// One control that can take the keyboard focus.
struct Stop {
  ImGuiID id = 0;
  bool field = false;
};

struct Chain {
  std::vector<Stop> order;    // the last frame's controls, in drawing order
  std::vector<Stop> drawing;  // this frame's, as they are drawn
  ImGuiID button = 0;         // the button holding the keyboard focus; 0: none
  bool activate = false;      // Enter or Space pressed for that button in this frame
  int frame = -1;             // ImGui's frame count when a sign-in screen last ended
};

const toolkit::memory::Id kChainId = toolkit::memory::Id::of("login-focus-chain");

Chain& chain(toolkit::Context& ctx) {
  return ctx.memory().get_or_insert_with<Chain>(kChainId, [] { return Chain{}; });
}

void take(toolkit::Context& ctx, Chain& c, const Stop& stop) {
  // The field that had the focus gives it up first.
  if (ctx.text_field_focused()) ImGui::ClearActiveID();
  if (stop.field) {
    toolkit::text::request_field_focus(ctx.text(), stop.id);
    c.button = 0;
  } else {
    c.button = stop.id;
  }
}

}  // namespace

void begin(toolkit::Context& ctx) {
  Chain& c = chain(ctx);
  // A screen that comes back (after home, or a map) starts without a focused button.
  if (c.frame != ImGui::GetFrameCount() - 1) c = Chain{};
  c.order = std::move(c.drawing);
  c.drawing.clear();
  c.activate = false;
  const toolkit::input::Frame& input = ctx.input();
  if (input.pointer.pressed[0]) c.button = 0;

  const bool back = ctx.consume_key(toolkit::input::Modifiers::shift_only(), toolkit::input::Key::Tab);
  const bool forward = !back && ctx.consume_key(toolkit::input::Modifiers::none(), toolkit::input::Key::Tab);
  if ((back || forward) && !c.order.empty()) {
    const auto holds = [&](const Stop& s) {
      return s.field ? toolkit::text::field_has_focus(s.id) : s.id == c.button && c.button != 0;
    };
    const auto at = std::find_if(c.order.begin(), c.order.end(), holds);
    const auto n = static_cast<std::ptrdiff_t>(c.order.size());
    std::ptrdiff_t next = 0;
    if (at == c.order.end()) {
      next = forward ? 0 : n - 1;
    } else {
      const std::ptrdiff_t i = at - c.order.begin();
      next = forward ? (i + 1) % n : (i + n - 1) % n;
    }
    take(ctx, c, c.order[static_cast<std::size_t>(next)]);
  }
  if (c.button != 0) {
    const bool enter = ctx.consume_key(toolkit::input::Modifiers::none(), toolkit::input::Key::Enter);
    const bool space = ctx.consume_key(toolkit::input::Modifiers::none(), toolkit::input::Key::Space);
    c.activate = enter || space;
  }
}

bool stop(toolkit::Context& ctx, ImGuiID id, bool field) {
  Chain& c = chain(ctx);
  c.drawing.push_back({id, field});
  return field ? toolkit::text::field_has_focus(id) : c.button == id && id != 0;
}

bool activated(toolkit::Context& ctx, ImGuiID id) {
  const Chain& c = chain(ctx);
  return c.activate && c.button == id && id != 0;
}

void end(toolkit::Context& ctx) {
  Chain& c = chain(ctx);
  const bool drawn = std::any_of(c.drawing.begin(), c.drawing.end(), [&](const Stop& s) { return s.id == c.button; });
  if (!drawn || ctx.text_field_focused()) c.button = 0;
  c.frame = ImGui::GetFrameCount();
}

void ring(ImDrawList& painter, const toolkit::Rect& rect, float radius) {
  painter.AddRect({rect.min.x - 2, rect.min.y - 2}, {rect.max.x + 2, rect.max.y + 2}, look::kTeal, radius, 0, 2);
}

}  // namespace vornalith::login::focus
