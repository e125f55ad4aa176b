// The browser sign-in that a provider button starts, and the emulator's test sign-in.
// Threading: UI thread only.
#include "app/login/look.hpp"

namespace vornalith::login {

void start_provider(toolkit::Context& ctx, collab::Collab& hub, std::uint8_t provider) {
  // The listener's thread asks for a repaint when the browser's result arrives.
  const toolkit::RepaintHandle repaint = ctx.repaint_handle();
  hub.cloud.sign_in_with([repaint](double) { repaint.request(); }, static_cast<cloud::Provider>(provider));
}

void start_test_sign_in(collab::Collab& hub, std::string_view email, std::string_view name) {
  hub.cloud.sign_in_as(email, name);
}

}  // namespace vornalith::login
