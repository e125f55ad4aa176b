// Accessible names over the toolkit's accessibility recorder.
// Threading: UI thread only.
#include "app/a11y.hpp"

#include <utility>

namespace vornalith::a11y {

// Hands a widget's role and name to the context's recorder; the other overloads copy their text
// into an owned string and end here.
void name(toolkit::Context& ctx, const toolkit::widget::Response& response, Role role, std::string name) {
  ctx.a11y().describe(response, role, std::move(name));
}

void name(toolkit::Context& ctx, const toolkit::widget::Response& response, Role role, std::string_view name) {
  // The explicit std::string picks the owning overload; passing the view itself would recurse
  // endlessly.
  a11y::name(ctx, response, role, std::string(name));
}

// Without this overload a string literal would be ambiguous between string and string_view; `name`
// must not be null.
void name(toolkit::Context& ctx, const toolkit::widget::Response& response, Role role, const char* name) {
  a11y::name(ctx, response, role, std::string(name));
}

void name(toolkit::Context& ctx, const toolkit::widget::Response& response, std::string_view name) {
  a11y::name(ctx, response, Role::Button, std::string(name));
}

}  // namespace vornalith::a11y
