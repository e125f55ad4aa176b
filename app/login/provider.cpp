// The browser sign-in that a provider button starts, and the emulator's test sign-in.
// The cloud client has no browser sign-in yet, so for now neither starts anything.
// Threading: UI thread only.
#include "app/login/look.hpp"

namespace vornalith::login {

void start_provider(toolkit::Context&, collab::Collab&, std::uint8_t) {}

void start_test_sign_in(collab::Collab&, std::string_view, std::string_view) {}

}  // namespace vornalith::login
