// Closing the window takes one's presence along: two people share a map, each in a real
// executable of their own against the emulators; when B closes the window (the app ends
// with status 0), B's presence record leaves the server and B's avatar leaves A's tool
// bar, while A's own record stays. The server is read directly with A's account (the same
// emulator sign-in the app's test row makes), polled until it holds what is asked.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/rtdb.hpp"
#include "tests/app/cloud/emulators.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "cloud_person.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::CloudPerson;
using smoke::eventually;

// The account the app's "Sign in as test user" row signs `email` in to, signed in here
// the same way (the identity emulator's test provider token); none when it failed.
std::optional<cloud::Auth> same_account(const std::string& email) {
  const cloud::Endpoints e = cloud::testing::emulator_endpoints();
  json::Object token;
  token.insert_or_assign("email", json::Value(email));
  token.insert_or_assign("email_verified", json::Value(true));
  token.insert_or_assign("name", json::Value(smoke::name_of(email)));
  token.insert_or_assign("sub", json::Value("test-" + cloud::auth::email_key(email)));
  const cloud::Reply r = cloud::testing::run_ok(cloud::auth::google_sign_in_request(e, json::Value(std::move(token)).dump()));
  if (!r.ok()) return std::nullopt;
  return cloud::auth::parse_sign_in(r.json(), cloud::system_clock_seconds());
}

// How many presence records of the map `map` the server holds for the user `uid`, read
// with `reader`'s token; none when the read failed.
std::optional<int> records_of(const cloud::Auth& reader, const std::string& map, const std::string& uid) {
  const cloud::Reply r = cloud::testing::run_ok(
      cloud::rtdb::get(cloud::testing::emulator_endpoints(), "presence/" + map, reader.id_token));
  if (!r.ok()) return std::nullopt;
  const json::Value tree = r.json();
  int n = 0;
  if (const json::Object* o = tree.as_object())
    for (const json::Member& m : *o)
      if (const std::string* owner = m.value["uid"].as_string(); owner && *owner == uid) ++n;
  return n;
}

using PresenceQuitFlow = smoke::CloudFlowTest;

TEST_F(PresenceQuitFlow, AClosedWindowTakesItsPresenceRecordAndAvatarAlong) {
  const std::string title = "Leaving " + cloud::random_id(6);
  CloudPerson a(screen, cloud::testing::unique_email("ada.quit"));
  CloudPerson b(screen, cloud::testing::unique_email("ben.quit"));
  ASSERT_TRUE(a.ready() && b.ready()) << "no keyring on a private session bus";
  const std::string a_name = smoke::name_of(a.email());
  const std::string b_name = smoke::name_of(b.email());

  // A shares a new map and invites B as an editor; B accepts on home and the map opens.
  ASSERT_TRUE(a.start(exe)) << "A's window did not show";
  ASSERT_TRUE(a.sign_in()) << "A did not reach home; the window shows:\n" << a.names();
  ASSERT_TRUE(smoke::share_new_map(a, title));
  ASSERT_TRUE(a.fill("Invite email", b.email()));
  ASSERT_TRUE(a.click_until("Send invite", [&] { return a.shows_part("Invited " + b.email() + " as an editor."); }))
      << "the invitation was not confirmed; the window shows:\n" << a.names();
  ASSERT_TRUE(a.click_until("Share", [&] { return !a.shows("Invite email"); }));
  ASSERT_TRUE(b.start(exe)) << "B's window did not show";
  ASSERT_TRUE(b.sign_in()) << "B did not reach home; the window shows:\n" << b.names();
  ASSERT_TRUE(b.comes("Accept: " + title, 60s)) << "B's home shows no invitation:\n" << b.names();
  ASSERT_TRUE(b.click_until("Accept: " + title, [&] { return b.shows("Topic: " + title); }))
      << "accepting did not open the map; B's window shows:\n" << b.names();
  ASSERT_TRUE(a.comes("Follow " + b_name, 60s)) << "B's avatar never showed at A:\n" << a.names();
  ASSERT_TRUE(b.comes("Follow " + a_name, 60s)) << "A's avatar never showed at B:\n" << b.names();

  // The server as A's account reads it: one record of each.
  const std::optional<cloud::Auth> a_account = same_account(a.email());
  const std::optional<cloud::Auth> b_account = same_account(b.email());
  ASSERT_TRUE(a_account && b_account) << "the identity emulator refused the test sign-in";
  std::optional<std::string> map;
  ASSERT_TRUE(eventually(30s, [&] {
    const std::optional<MindMap> stored = a.stored_map(title);
    if (stored && stored->cloud) map = stored->cloud->id;
    return map.has_value();
  })) << "A's store holds no linked record of the map";
  const std::string a_uid = a_account->session.uid;
  const std::string b_uid = b_account->session.uid;
  ASSERT_TRUE(eventually(30s, [&] { return records_of(*a_account, *map, b_uid) == 1; }))
      << "the server holds no presence record of B";
  ASSERT_EQ(records_of(*a_account, *map, a_uid), 1);

  // B closes the window: the app ends well, and its record leaves the server and A's bar.
  ASSERT_TRUE(b.close()) << "B's app did not end well";
  EXPECT_TRUE(eventually(30s, [&] { return records_of(*a_account, *map, b_uid) == 0; }))
      << "B's presence record stayed on the server after B's window closed";
  EXPECT_TRUE(a.goes("Follow " + b_name, 60s)) << "B's avatar stayed at A:\n" << a.names();
  EXPECT_EQ(records_of(*a_account, *map, a_uid), 1) << "A's own record went with B's";
  a.keep_picture("presence-quit-a.png");

  // A closes too: the map's presence is empty.
  ASSERT_TRUE(a.close()) << "A's app did not end well";
  EXPECT_TRUE(eventually(30s, [&] { return records_of(*a_account, *map, a_uid) == 0; }))
      << "A's presence record stayed on the server after A's window closed";
}

}  // namespace
}  // namespace vornalith
