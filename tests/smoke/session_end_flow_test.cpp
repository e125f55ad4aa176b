// A session that ends by itself keeps a large paste under way, in the real executable
// against the emulators: signed in once, with a map made (the session kept in the
// person's keyring), the app is started again on the stored session, whose token refresh
// the forwarder between the app and the identity emulator holds. The map is opened and an
// outline of 240,000 lines pasted onto its central topic; as soon as "Pasting…" shows (the
// outline being built on the editor's worker), the forwarder answers the refresh itself
// with 400, as the token service answers a session it no longer takes. The app says
// "Your session expired. Please sign in again." and shows the sign-in card; the map's
// record on disk holds every pasted line, and still does after the window closed.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud/cloud.hpp"
#include "app/cloud/config.hpp"
#include "core/model.hpp"
#include "tests/app/cloud/emulators.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "cloud_person.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::CloudPerson;
using smoke::eventually;

// An outline whose build on the worker lasts long enough for "Pasting…" to be seen and
// answered while it shows, on a fast machine too (60,000 lines show it for a fifth of a
// second on a loaded one).
constexpr int kLines = 240'000;
constexpr std::string_view kTop = "Pasted outline";
const std::string kTitle = "Session plan";

// The token service's refusal of a refresh token it no longer takes.
constexpr const char* kRefused =
    R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN","status":"INVALID_ARGUMENT"}})";

// How many topics the branch of the topic named kTop holds in `map`, that one included;
// 0 when there is no such topic or no map.
std::size_t pasted_topics(const std::optional<MindMap>& map) {
  if (!map) return 0;
  for (const auto& [id, node] : map->nodes)
    if (node.text == kTop) return map->count_descendants(id) + 1;
  return 0;
}

using SessionEndFlow = smoke::CloudFlowTest;

TEST_F(SessionEndFlow, ASessionRefusedDuringAPasteKeepsThePastedLines) {
  CloudPerson person(screen, cloud::testing::unique_email("sam.session"), CloudPerson::Network::Forwarded);
  ASSERT_TRUE(person.ready()) << "no keyring or no forwarder";
  testing::Forwarder& network = person.network();

  // Signed in once, with the map made: the session stays in the keyring.
  ASSERT_TRUE(person.start(exe)) << "no window";
  ASSERT_TRUE(person.sign_in()) << "the sign-in did not reach home\n" << person.names();
  ASSERT_TRUE(person.fill("Central idea for a new map", kTitle) && person.keys({"Return"})) << "no hero field";
  ASSERT_TRUE(person.comes("Topic: " + kTitle, 60s)) << "no map opened\n" << person.names();
  ASSERT_TRUE(person.close());

  // Started again, the stored session's refresh is held (and, should the app give up on it
  // at its time limit, each one it sends again).
  const std::string refresh_path = "/" + std::string(cloud::config::kTokenHost) + "/v1/token";
  for (int i = 0; i < 8; ++i) network.hold_write(refresh_path);
  ASSERT_TRUE(smoke::set_clipboard(smoke::numbered_outline(kTop, kLines))) << "xclip could not take the clipboard";
  ASSERT_TRUE(person.start(exe)) << "no window";
  ASSERT_TRUE(eventually(60s, [&] { return network.holding(); })) << "the stored session was not refreshed";
  ASSERT_TRUE(person.open_map(kTitle, "Topic: " + kTitle)) << "the map did not open\n" << person.names();
  ASSERT_TRUE(smoke::select_topic(person, kTitle)) << "the central topic was not selected\n" << person.names();
  ASSERT_TRUE(person.keys({"ctrl+v"}));
  ASSERT_TRUE(person.comes("Pasting\u2026", 60s)) << "no Pasting toast\n" << person.names();

  // The refresh held now is refused (or the next one, if the app was between two).
  const bool said = eventually(60s, [&] {
    if (network.holding()) network.answer_held(400, kRefused);
    return person.shows(cloud::kSessionExpired);
  });
  ASSERT_TRUE(said) << "the expired session was not said\n" << person.names();
  EXPECT_TRUE(person.shows("Sign in as test user") && !person.shows("Account menu"))
      << "the sign-in card did not show\n" << person.names();
  EXPECT_TRUE(eventually(60s, [&] { return pasted_topics(person.stored_map(kTitle)) == kLines + 1u; }))
      << "the map's record holds " << pasted_topics(person.stored_map(kTitle)) << " pasted topics";

  ASSERT_TRUE(person.close());
  EXPECT_EQ(pasted_topics(person.stored_map(kTitle)), kLines + 1u) << "the pasted outline is missing or cut";
}

}  // namespace
}  // namespace vornalith
