// Keyboard focus for a floating panel's controls: a chain of the controls drawn inside a
// focus scope, walked with the keyboard in the order they were drawn.
//
//   key / event                  | effect (chain = the scope's controls of the last frame)
//   -----------------------------+-----------------------------------------------------
//   F6 / Shift+F6                | no control of the chain has the focus: the first /
//                                | the last control takes it
//   Tab / Shift+Tab              | a control of the chain has the focus: the next /
//                                | previous one takes it, wrapping at either end
//   Left, Up / Right, Down       | a button in a group (a segment track, a row of
//                                | swatches): the previous / next button of that group
//   Enter or Space               | a focused button is clicked; a focused field keeps them
//   Escape                       | a focused button gives the focus up
//   pointer press                | a button's focus ends (a field takes the focus by it)
//   focused button not drawn     | the first control drawn takes the focus (the content
//                                | changed under it); with nothing drawn the focus ends
//
// A field's focus is the text focus of the toolkit's fields (text_field.hpp); a button's
// is kept in the chain, in the context's temporary memory. Buttons are the controls that
// `widget::sense` sees with `Sense::Click` while a scope is open; they show a focus ring
// only while they hold the focus this way, so a pointer user never sees one. Keys the
// chain does not use stay in the frame's input; a caller that must not act on keys while
// a button of the chain has the focus asks `holds`.
// Threading: UI thread only, between `Context::begin_frame` and `Context::end_frame`.
#pragma once

#include <imgui.h>

#include <cstdint>

#include "app/toolkit/geometry.hpp"
#include "app/toolkit/memory.hpp"

namespace vornalith::toolkit {
class Context;

namespace focus {

// Before anything else of the frame reads keys: moves the focus of `chain` and takes the
// keys that did it, and the Enter or Space that activates a focused button.
void keys(Context& ctx, memory::Id chain);

// Whether a control of `chain` holds the keyboard focus: a button, or one of its fields.
[[nodiscard]] bool holds(Context& ctx, memory::Id chain);

// The controls sensed while a scope is open join `chain`, in drawing order; when the
// scope closes, the focused button gets its ring (2 points of `ring` inside its edge,
// corner `radius`) and a focused button that was not drawn passes the focus on.
class Scope {
 public:
  Scope(Context& ctx, memory::Id chain, ImU32 ring, float radius = 6);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Context& ctx_;
  memory::Id chain_;
  ImU32 ring_;
  float radius_;
  std::uint64_t outer_ = 0;
};

// Controls sensed while a group is open form one group of the open scope: the arrows move
// within it. `id` names the group (unique within the scope).
class Group {
 public:
  Group(Context& ctx, ImGuiID id);
  ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

 private:
  Context& ctx_;
  ImGuiID outer_ = 0;
};

// What a button of the open scope is in this frame.
struct Button {
  bool focused = false;    // it holds the keyboard focus
  bool activated = false;  // Enter or Space was pressed for it
};
// Enters button `id` on `rect` into the open scope's chain (nothing without a scope).
// `widget::sense` calls it for every enabled clickable control.
Button button(Context& ctx, ImGuiID id, const Rect& rect);
// Enters the toolkit text field `id` into the open scope's chain.
void field(Context& ctx, ImGuiID id);

}  // namespace focus
}  // namespace vornalith::toolkit
