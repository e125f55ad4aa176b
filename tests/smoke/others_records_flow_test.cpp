// Records other people wrote, as the owner's and the invitee's real executables meet them
// (folders and a keyring of their own, signed in by the emulator row, controls found by
// their accessible names in the test-only dump), against a database of the test's own
// that holds records stored before the shipped rules bounded them: it is first run under
// the permissive rules to store them, then again on the same data under the shipped rules,
// which serve the apps.
//
// A borrowed address changes nothing the owner does for its holder: A shares a map and
// invites zi@…; someone who came by the link has written a people record that names
// zi@…, unproven (stored before the rules took proven addresses only). A's Invite for
// zi@… is sent, not refused as "already have access", and A's removal of that person
// leaves zi@…'s invitation and its pending record in place.
//
// A stranger's oversized invitations leave the invitee's window answering: three
// invitations whose title, sender name and sender address are megabytes long wait for B.
// B's home shows their cards with the texts cut to their bounds, and the window answers
// the next click. The peak memory of B's app is printed (a figure, not a check).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud/access.hpp"
#include "app/cloud/auth.hpp"
#include "app/cloud/config.hpp"
#include "app/cloud/rtdb.hpp"
#include "app/cloud/records.hpp"
#include "core/sync.hpp"
#include "tests/app/cloud/emulators.hpp"
#include "tests/support/forwarder.hpp"
#include "tests/support/temp_folder.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "cloud_person.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::eventually;
using Person = smoke::CloudPerson;
using cloud::testing::run_ok;
using cloud::testing::unsigned_token;

constexpr std::string_view kAlreadyMember = "They already have access. Change their role below.";

// Records stored before the shipped rules held them, then served under those rules: a
// database, document store and object storage of the test's own on a loopback address of
// their own, at the ports the app expects, with the identity emulator reached through a
// forwarder on the same address. `store` runs them under the permissive rules for one
// write (stopping the shipped ones meanwhile, if they serve); `serve` runs them under the
// shipped rules until the test ends. The data stays between the runs.
class StoredFirst {
 public:
  StoredFirst()
      : identity_(testing::fresh_loopback_host(), {cloud::config::kIdentityPort}, *cloud::testing::emulator_host()),
        data_("stored-first") {}

  [[nodiscard]] bool ok() const { return identity_.ok(); }
  [[nodiscard]] const std::string& host() const { return identity_.host(); }
  [[nodiscard]] cloud::Endpoints endpoints() const { return cloud::Endpoints::emulators(host()); }

  ::testing::AssertionResult store(const std::function<void(const cloud::Endpoints&)>& write) {
    const bool serving = shipped_.has_value();
    if (serving && shipped_->stop() != 0) return ::testing::AssertionFailure() << "the shipped rules' run failed";
    shipped_.reset();
    {
      cloud::testing::OwnEmulator open(arguments({}));
      if (!open.ready()) return ::testing::AssertionFailure() << "the permissive run did not start";
      write(endpoints());
      if (open.stop() != 0) return ::testing::AssertionFailure() << "the permissive run did not save";
    }
    if (serving && !serve()) return ::testing::AssertionFailure() << "the shipped rules' run did not start again";
    return ::testing::AssertionSuccess();
  }

  [[nodiscard]] bool serve() {
    const char* data = std::getenv("VORNALITH_TEST_DATA");  // tests/data, set by CTest
    if (!data || !*data) return false;
    shipped_.emplace(arguments({"--rules", (fs::path(data).parent_path().parent_path() / "cloud").string()}));
    return shipped_->ready();
  }

 private:
  std::vector<std::string> arguments(std::vector<std::string> more) const {
    std::vector<std::string> out = {"--host", host(), "--rtdb-port", std::to_string(cloud::config::kDatabasePort),
                                    "--firestore-port", std::to_string(cloud::config::kFirestorePort),
                                    "--storage-port", std::to_string(cloud::config::kStoragePort),
                                    "--data", data_.path().string()};
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }

  testing::Forwarder identity_;
  vornalith::testing::TempFolder data_;
  std::optional<cloud::testing::OwnEmulator> shipped_;
};

// A token the emulators take for `uid` at `email`, proven.
std::string token_of(const std::string& uid, const std::string& email) {
  return unsigned_token(uid, email, true, cloud::system_clock_seconds() + 3600);
}

json::Object members(std::initializer_list<std::pair<std::string, json::Value>> list) {
  json::Object o;
  for (const auto& [k, v] : list) o.insert_or_assign(k, v);
  return o;
}

// The peak and current memory of process `pid`, as /proc tells them ("VmHWM", "VmRSS").
std::string memory_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line, out;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM") || line.starts_with("VmRSS")) out += line + "  ";
  return out;
}

class OthersRecordsFlow : public smoke::CloudFlowTest {};

TEST_F(OthersRecordsFlow, AnUnprovenAddressChangesNothingTheOwnerDoesForItsHolder) {
  StoredFirst stored;
  ASSERT_TRUE(stored.ok()) << "no loopback address free for the test's own services";
  ASSERT_TRUE(stored.serve()) << "the test's own services did not start";
  Person a(screen, cloud::testing::unique_email("owner"));
  ASSERT_TRUE(a.ready());
  ASSERT_TRUE(a.start(exe, stored.host())) << "A's window did not show";
  ASSERT_TRUE(a.sign_in()) << a.names();
  ASSERT_TRUE(smoke::share_new_map(a, "Plan"));
  const std::string zi = cloud::testing::unique_email("zi");
  const std::string key = cloud::auth::email_key(zi);
  ASSERT_TRUE(a.fill("Invite email", zi) &&
              a.click_until("Send invite", [&] { return a.shows_part("Invited " + zi + " as an editor."); }))
      << a.names();

  // Someone who joined by the link names zi@… in his people record, unproven.
  std::string map, owner;
  const std::string impostor = "zed-" + cloud::random_id(8);
  ASSERT_TRUE(stored.store([&](const cloud::Endpoints& e) {
    const std::string token = token_of(impostor, zi);
    const json::Value maps = run_ok(cloud::rtdb::get(e, "maps", token)).json();
    ASSERT_TRUE(maps.as_object() && maps.as_object()->size() == 1) << maps.dump();
    map = maps.as_object()->begin()->key;
    owner = *maps[map]["meta"]["owner"].as_string();
    const json::Object planted = members(
        {{"maps/" + map + "/members/" + impostor, "editor"},
         {"maps/" + map + "/people/" + impostor,
          json::Value(members({{"color", "#2F9E44"}, {"email", zi}, {"name", "Zed"}}))}});
    ASSERT_EQ(run_ok(cloud::rtdb::patch(e, "", token, planted)).status, 200);
  }));
  ASSERT_FALSE(map.empty());
  const cloud::Endpoints e = stored.endpoints();
  const std::string owner_token = token_of(owner, a.email());
  const std::string holder_token = token_of("zi-" + cloud::random_id(8), zi);
  ASSERT_TRUE(a.comes("Remove Zed, Not verified", 60s)) << a.names();

  // A invites zi@… again (from a fresh panel, without the last result): sent, not refused.
  ASSERT_TRUE(a.click_until("Share", [&] { return !a.shows("Invite email"); }) &&
              a.click_until("Share", [&] { return a.shows("Invite email"); }));
  ASSERT_TRUE(a.fill("Invite email", zi) && a.click("Send invite"));
  ASSERT_TRUE(eventually(40s, [&] { return a.shows_part("Invited " + zi + " as an editor.") || a.shows(kAlreadyMember); }))
      << a.names();
  EXPECT_FALSE(a.shows(kAlreadyMember));

  // A removes Zed: he goes, and zi@…'s invitation and pending record stay.
  ASSERT_TRUE(a.click_until("Remove Zed, Not verified", [&] { return !a.shows("Remove Zed, Not verified"); }));
  ASSERT_TRUE(eventually(30s, [&] {
    return run_ok(cloud::rtdb::get(e, "maps/" + map + "/members/" + impostor, owner_token)).json().is_null();
  }));
  EXPECT_EQ(run_ok(cloud::rtdb::get(e, "pending/" + map + "/" + key + "/role", owner_token)).json(),
            json::Value("editor"));
  EXPECT_EQ(run_ok(cloud::rtdb::get(e, "invites/" + key + "/" + map + "/role", holder_token)).json(),
            json::Value("editor"));
  EXPECT_TRUE(a.shows("Cancel invite: " + zi)) << a.names();
  a.keep_picture("others-records-borrowed-address.png");
}

TEST_F(OthersRecordsFlow, OversizedInvitationsStoredEarlierLeaveTheWindowAnswering) {
  StoredFirst stored;
  ASSERT_TRUE(stored.ok()) << "no loopback address free for the test's own services";
  const std::string invitee = cloud::testing::unique_email("invitee");
  const std::string key = cloud::auth::email_key(invitee);
  const std::string title(4u << 20, 'T'), name(4u << 20, 'N'), address(1u << 20, 'e');
  constexpr std::size_t kInvitations = 3;
  ASSERT_TRUE(stored.store([&](const cloud::Endpoints& e) {
    const std::string stranger = "stranger-" + cloud::random_id(8);
    const std::string token = token_of(stranger, "stranger@example.com");
    for (std::size_t i = 0; i < kInvitations; ++i) {
      const std::string m = cloud::random_id(20);
      const EntryMap entries = {{"n/0/text", Entry{"Root", Stamp{1, 7}}}};
      const json::Value profile(members({{"color", "#2F9E44"}, {"email", ""}, {"name", "S"}}));
      ASSERT_EQ(run_ok(cloud::client::share_request(e, token, m, stranger, "S", 1700000000, profile, entries)).status,
                200);
      json::Object invitation = members(
          {{"role", "editor"},
           {"title", title},
           {"from", json::Value(members({{"email", address}, {"name", name}}))},
           {"at", cloud::rtdb::server_timestamp()}});
      const json::Object both =
          members({{"invites/" + key + "/" + m, json::Value(std::move(invitation))},
                   {"pending/" + m + "/" + key,
                    json::Value(members({{"at", cloud::rtdb::server_timestamp()}, {"email", invitee}, {"role", "editor"}}))}});
      ASSERT_EQ(run_ok(cloud::rtdb::patch(e, "", token, both)).status, 200);
    }
  }));
  ASSERT_TRUE(stored.serve()) << "the test's own services did not start";

  Person b(screen, invitee);
  ASSERT_TRUE(b.ready());
  ASSERT_TRUE(b.start(exe, stored.host())) << "B's window did not show";
  ASSERT_TRUE(b.sign_in()) << b.names();
  // Each card says what a card of texts at their bounds says.
  const std::string card = "Invitation: " + std::string(cloud::kMaxTitleLength, 'T') + ", from " +
                           std::string(cloud::kMaxNameLength, 'N') + " \u00B7 " +
                           std::string(cloud::kMaxAddressLength, 'e') + ", you can edit";
  const auto cards = [&] {
    std::vector<std::string> names;
    for (smoke::A11yNode& node : smoke::read_nodes(b.dump()))
      if (node.name.starts_with("Invitation: ")) names.push_back(std::move(node.name));
    return names;
  };
  ASSERT_TRUE(eventually(60s, [&] { return cards().size() == kInvitations; })) << b.names().substr(0, 4000);
  for (const std::string& shown : cards())
    EXPECT_TRUE(shown.starts_with(card) && shown.size() < card.size() + 40)
        << shown.substr(0, 200) << "… (" << shown.size() << " bytes)";
  EXPECT_TRUE(b.shows("Accept: " + std::string(cloud::kMaxTitleLength, 'T')));
  // The window answers: the next click shows another section.
  ASSERT_TRUE(b.click_until("Shared with me", [&] { return b.shows("Shared map link"); })) << b.names().substr(0, 4000);
  EXPECT_FALSE(cards().empty());  // the section shows them too
  b.keep_picture("others-records-oversized-invitations.png");
  std::cout << "[  FIGURE  ] B's app with " << kInvitations << " oversized invitations: " << memory_of(b.pid())
            << "\n";
}

}  // namespace
}  // namespace vornalith
