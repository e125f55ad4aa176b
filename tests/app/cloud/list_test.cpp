// Tests of re-reading the user's lists: the map list and the invitations, read once and
// watched by a stream, the one read giving way to the stream once it delivered; and,
// against the emulators, invitations reaching the invited user by the read and by the
// stream as they are written and declined.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/cloud/cloud.hpp"
#include "app/cloud/follow.hpp"
#include "app/cloud/rtdb.hpp"
#include "tests/app/cloud/emulators.hpp"

namespace vornalith::cloud {
namespace {

using namespace testing;

Endpoints nowhere() {
  Endpoints e = Endpoints::emulators("127.0.0.3");
  e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.3:9";
  return e;
}

Cloud client_as(const std::string& email, const std::string& token = "tok") {
  Cloud c = Cloud::create(false, 7, CloudOptions{nowhere()});
  c.auth = Auth{Session{"u1", email, "Ann", "", "password", true, "refresh"}, token, 1e12};
  return c;
}

template <class K>
std::size_t ops_of(const Cloud& c) {
  return static_cast<std::size_t>(
      std::count_if(c.ops.begin(), c.ops.end(), [](const auto& op) { return op.second.template is<K>(); }));
}

TEST(Lists, RefreshReadsTheMapListAndTheInvitationsUntilTheStreamDelivers) {
  Cloud c = client_as("Ann.Lee@Example.com");
  c.refresh_lists();
  EXPECT_EQ(ops_of<Op::MapList>(c), 1u);
  EXPECT_EQ(ops_of<Op::Invites>(c), 1u);
  ASSERT_TRUE(c.invite_watch.stream);
  EXPECT_EQ(c.invite_watch.key, "ann,lee@example,com");
  const std::uint64_t stream = c.invite_watch.stream->id();

  // Again before the stream delivered: another read, the same stream.
  c.refresh_lists();
  EXPECT_EQ(ops_of<Op::Invites>(c), 2u);
  EXPECT_EQ(c.invite_watch.stream->id(), stream);
  // Once it delivered, the stream is enough.
  c.stream_event(stream, StreamEvent{StreamEvent::Event{"put", R"({"path":"/","data":null})"}});
  c.refresh_lists();
  EXPECT_EQ(ops_of<Op::Invites>(c), 2u);
  EXPECT_EQ(ops_of<Op::MapList>(c), 3u);

  // An address without a key: only the map list. No token: nothing.
  Cloud keyless = client_as("");
  keyless.refresh_lists();
  EXPECT_EQ(ops_of<Op::MapList>(keyless), 1u);
  EXPECT_EQ(ops_of<Op::Invites>(keyless), 0u);
  EXPECT_FALSE(keyless.invite_watch.stream);
  Cloud tokenless = client_as("ann@example.com", "");
  tokenless.refresh_lists();
  EXPECT_TRUE(tokenless.ops.empty());
  EXPECT_FALSE(tokenless.invite_watch.stream);
}

TEST(Lists, InvitationsReply) {
  const std::string tree = R"({"m2":{"role":"editor","at":5},"m1":"viewer","m3":"owner"})";
  struct Case {
    const char* name;
    Reply reply;
    bool loaded;
    std::optional<std::vector<std::string>> maps;  // the maps of the Invites event, if one
  };
  const Case cases[] = {
      {"read", Reply{200, tree}, false, std::vector<std::string>{"m2", "m1"}},
      {"the stream delivered first", Reply{200, tree}, true, std::nullopt},
      {"refused", Reply{401, R"({"error":"Permission denied"})"}, false, std::nullopt},
      {"nothing there", Reply{200, "null"}, false, std::vector<std::string>{}},
      {"not JSON", Reply{200, "<html>"}, false, std::vector<std::string>{}},
  };
  for (const Case& k : cases) {
    Cloud c = client_as("ann@example.com");
    c.invite_watch.loaded = k.loaded;
    c.handle(Op::Invites{}, k.reply);
    std::optional<std::vector<std::string>> maps;
    for (const CloudEvent& e : c.events)
      if (const auto* inv = e.get<CloudEvent::Invites>()) {
        maps.emplace();
        for (const Invite& i : inv->invites) maps->push_back(i.map);
      }
    EXPECT_EQ(maps, k.maps) << k.name;
    EXPECT_EQ(c.events.size(), k.maps ? 1u : 0u) << k.name;
  }
}

// [SECTION] Against the emulators

Cloud emulator_client(const std::string& tag) {
  Cloud c = Cloud::create(false, 5, CloudOptions{emulator_endpoints()});
  c.auth = sign_up(unique_email(tag));
  return c;
}

// The owner shares a fresh map and invites `email` to it, as the share panel does.
std::string share_and_invite(Cloud& owner, const std::string& email, const std::string& title) {
  const std::string m = random_id(20);
  const std::string uid = owner.auth->session.uid;
  json::Object meta;
  meta.insert_or_assign("owner", json::Value(uid));
  meta.insert_or_assign("title", json::Value(title));
  meta.insert_or_assign("linkRole", json::Value("none"));
  meta.insert_or_assign("created", json::Value(1700000000));
  meta.insert_or_assign("modified", json::Value(1700000000));
  json::Object share;
  share.insert_or_assign("maps/" + m + "/meta", json::Value(std::move(meta)));
  share.insert_or_assign("maps/" + m + "/members/" + uid, json::Value("owner"));
  EXPECT_EQ(run_ok(rtdb::patch(owner.endpoints, "", owner.auth->id_token, share)).status, 200);

  const std::string key = auth::email_key(email);
  json::Object from;
  from.insert_or_assign("name", json::Value("Owen"));
  from.insert_or_assign("email", json::Value(owner.auth->session.email));
  json::Object invite;
  invite.insert_or_assign("role", json::Value("editor"));
  invite.insert_or_assign("title", json::Value(title));
  invite.insert_or_assign("from", json::Value(std::move(from)));
  invite.insert_or_assign("at", rtdb::server_timestamp());
  json::Object pending;
  pending.insert_or_assign("role", json::Value("editor"));
  pending.insert_or_assign("email", json::Value(email));
  pending.insert_or_assign("at", rtdb::server_timestamp());
  json::Object update;
  update.insert_or_assign("invites/" + key + "/" + m, json::Value(std::move(invite)));
  update.insert_or_assign("pending/" + m + "/" + key, json::Value(std::move(pending)));
  EXPECT_EQ(run_ok(rtdb::patch(owner.endpoints, "", owner.auth->id_token, update)).status, 200);
  return m;
}

// The maps of the last invitations list among `events`; none when there was no list.
std::optional<std::vector<std::string>> last_list(const std::vector<CloudEvent>& events) {
  std::optional<std::vector<std::string>> out;
  for (const CloudEvent& e : events)
    if (const auto* inv = e.get<CloudEvent::Invites>()) {
      out.emplace();
      for (const Invite& i : inv->invites) out->push_back(i.map);
    }
  return out;
}

TEST(ListsEmulator, InvitationsArriveAndLeaveAsTheyAreWritten) {
  VORNALITH_NEED_EMULATORS();
  Cloud owner = emulator_client("Inviter");
  verify_email(*owner.auth);  // invitations go out under a proven address
  Cloud guest = emulator_client("Guest");
  // The details of an invitation are read with a proven address only.
  verify_email(*guest.auth);
  const std::string first = share_and_invite(owner, guest.auth->session.email, "Plans");
  guest.refresh_lists();
  std::vector<CloudEvent> events = poll_until(guest, [&](const auto& ev) {
    return last_list(ev) == std::vector<std::string>{first} && guest.invite_watch.loaded &&
           count_of<CloudEvent::MapList>(ev) == 1;
  });
  ASSERT_EQ(last_list(events), std::vector<std::string>{first});
  EXPECT_EQ(count_of<CloudEvent::MapList>(events), 1u);
  const CloudEvent::Invites* list = nullptr;
  for (const CloudEvent& e : events)
    if (const auto* inv = e.get<CloudEvent::Invites>()) list = inv;
  const Invite& got = list->invites.front();
  EXPECT_EQ(got.role, "editor");
  EXPECT_EQ(got.title, "Plans");
  EXPECT_EQ(got.from_name, "Owen");
  EXPECT_EQ(got.from_email, owner.auth->session.email);
  EXPECT_GT(got.at, 1'600'000'000'000);

  // A later invitation arrives by the stream, newest first.
  const std::string second = share_and_invite(owner, guest.auth->session.email, "Budget");
  events = poll_until(guest, [&](const auto& ev) { return last_list(ev) == std::vector<std::string>{second, first}; });
  EXPECT_EQ(last_list(events), (std::vector<std::string>{second, first}));

  // Declined: it leaves the list. (The guest may take its own invitation away alone.)
  json::Object decline;
  decline.insert_or_assign("invites/" + auth::email_key(guest.auth->session.email) + "/" + first, json::Value());
  ASSERT_EQ(run_ok(rtdb::patch(guest.endpoints, "", guest.auth->id_token, decline)).status, 200);
  events = poll_until(guest, [&](const auto& ev) { return last_list(ev) == std::vector<std::string>{second}; });
  EXPECT_EQ(last_list(events), std::vector<std::string>{second});
  EXPECT_EQ(count_of<CloudEvent::Notice>(events), 0u);
}

}  // namespace
}  // namespace vornalith::cloud
