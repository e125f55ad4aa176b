// Accessible names: the one entry through which every control of the application gets
// its accessible role and name. The toolkit's recorder stands in for the platform's
// accessibility tree; going through here keeps the naming rule in one place for the
// canvas, the panels and the screens alike.
//
// Convention for callers: a control whose tooltip ends in a shortcut after two spaces in
// parentheses ("Undo  (Ctrl+Z)") is named with the text before the first "  (" ("Undo").
// Callers make that cut; `name` takes the name as given.
// Threading: UI thread only, between `Context::begin_frame` and `Context::end_frame`.
#pragma once

#include <string>
#include <string_view>

#include "app/toolkit/a11y_recorder.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/widget.hpp"

namespace vornalith::a11y {

using Role = toolkit::a11y_recorder::Role;

// Describes the widget of `response` (the one just drawn or allocated) with `role` and
// `name`: when the widget was clicked, double- or triple-clicked (the first that
// applies), gained the keyboard focus or changed its value in this frame, the matching
// accessibility event is recorded with the description; in every case the widget's node
// carries the role, the name and whether the widget is enabled. An owned, borrowed or
// referenced name reads the same.
void name(toolkit::Context& ctx, const toolkit::widget::Response& response, Role role, std::string name);
void name(toolkit::Context& ctx, const toolkit::widget::Response& response, Role role, std::string_view name);
void name(toolkit::Context& ctx, const toolkit::widget::Response& response, Role role, const char* name);
// The sign-in card's buttons: the same with the role fixed to button.
void name(toolkit::Context& ctx, const toolkit::widget::Response& response, std::string_view name);

}  // namespace vornalith::a11y
