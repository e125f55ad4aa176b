// The sign-in card driven through the test harness, with a hub whose cloud client sends
// its requests to a closed local port (so a sent request stays in the client's table of
// pending requests, where a test can count it).
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <imgui.h>

#include "app/collab/collab.hpp"
#include "app/login/login.hpp"
#include "app/store/store.hpp"
#include "tests/support/harness.hpp"
#include "tests/support/offline_hub.hpp"

namespace vornalith::login_test {

using vornalith::testing::offline_hub;

inline void sign_in(collab::Collab& hub, std::string name, std::string provider, bool verified) {
  cloud::Auth auth;
  auth.session.uid = "u1";
  auth.session.email = "ada@example.com";
  auth.session.name = std::move(name);
  auth.session.provider = std::move(provider);
  auth.session.email_verified = verified;
  auth.id_token = "token";
  hub.cloud.auth = std::move(auth);
}

// Pending requests of kind K.
template <class K>
std::size_t sent(const collab::Collab& hub) {
  std::size_t n = 0;
  for (const auto& [id, op] : hub.cloud.ops)
    if (op.template is<K>()) ++n;
  return n;
}

// A window of `size` at the display's origin without padding or decoration, in which a
// screen is drawn as the app's frame draws it into its own: a test changes its height
// between frames to watch the screen follow a window that the window manager resizes.
class HostWindow {
 public:
  explicit HostWindow(ImVec2 size) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("##login-host", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
  }
  ~HostWindow() { ImGui::End(); }
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;
};

// A harness whose frames draw the sign-in screen as the app frame does.
struct Card {
  collab::Collab hub = offline_hub();
  LoginState state;
  bool invited = false;
  toolkit::testing::Harness h{[this](toolkit::Context& ctx) {
    toolkit::testing::RootWindow window;
    state.frame(ctx, hub, invited);
  }};
};

}  // namespace vornalith::login_test
