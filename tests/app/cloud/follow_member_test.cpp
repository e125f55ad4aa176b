// Tests of the open map's member stream and of the wake-ups a followed map asks for, on a
// clock the test moves, with streams that cannot connect (the test speaks for them through
// `stream_event`): the own member record's changes become role events and its deletion
// after a role a removal; an idle followed map asks for a frame only when something is
// due, and for each due thing at its time; its streams' messages that change nothing
// (keep-alives, the echo of its own presence record) wake nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud/cloud.hpp"
#include "app/cloud/follow.hpp"

namespace vornalith::cloud {
namespace {

constexpr double kStart = 1'700'000'000.0;

// A client signed in with a lasting token whose requests and streams fail at once (port 9
// of a loopback address nothing listens on), on a clock the test sets.
struct Client {
  std::shared_ptr<double> t = std::make_shared<double>(kStart);
  Cloud c = [this] {
    Endpoints e = Endpoints::emulators("127.0.0.3");
    e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.3:9";
    Cloud made = Cloud::create(false, 7, CloudOptions{std::move(e), [t = t] { return *t; }});
    made.auth = Auth{Session{"u1", "ann@example.com", "Ann", "", "password", true, "refresh"}, "tok", 1e12};
    return made;
  }();
};

StreamEvent put(const std::string& data) {
  return StreamEvent{StreamEvent::Event{"put", R"({"path":"/","data":)" + data + "}"}};
}

// The member record's life on an open map, one stream message after the other, with
// what each must give.
TEST(FollowMember, RoleChangesBecomeRoleEventsAndADeletionAfterARoleIsARemoval) {
  Client client;
  Cloud& c = client.c;
  c.follow("plain");
  EXPECT_FALSE(c.follows.at("plain").member_stream) << "a map followed without its role has no member stream";
  c.follow_with_role("m");
  ASSERT_TRUE(c.follows.at("m").member_stream);
  const std::uint64_t stream = c.follows.at("m").member_stream->id();

  struct Step {
    const char* what;
    std::string data;
    std::optional<std::string> role;  // the role event it gives, if any
    bool removed = false;
  };
  const std::vector<Step> steps = {
      {"no record at first: a join may be under way", "null", std::nullopt},
      {"a role", R"("editor")", "editor"},
      {"the same role again (the stream reopened)", R"("editor")", std::nullopt},
      {"demoted", R"("viewer")", "viewer"},
      {"an unknown role reads as the least", R"("admin")", std::nullopt},
      {"promoted", R"("editor")", "editor"},
      {"deleted after a role: removed", "null", std::nullopt, true},
  };
  for (const Step& step : steps) {
    c.stream_event(stream, put(step.data));
    std::vector<CloudEvent> events;
    events.swap(c.events);
    std::optional<std::string> role;
    bool told = false;
    for (const CloudEvent& e : events) {
      if (const auto* r = e.get<CloudEvent::Role>()) {
        EXPECT_EQ(r->map, "m") << step.what;
        role = r->role;
      }
      if (const auto* n = e.get<CloudEvent::Notice>()) told = n->text == kAccessWithdrawn;
    }
    EXPECT_EQ(role, step.role) << step.what;
    EXPECT_EQ(told, step.removed) << step.what;
    EXPECT_EQ(c.revoked.contains("m"), step.removed) << step.what;
    EXPECT_EQ(c.follows.contains("m"), !step.removed) << step.what;
  }
  // Withdrawn: not followed again until the map is opened again.
  c.follow_with_role("m");
  EXPECT_FALSE(c.follows.contains("m"));
}

// When a followed map next needs a frame, for each thing that may be due.
TEST(FollowWake, EachDueThingAtItsTimeAndNothingWhenNothingIsDue) {
  const double t = kStart;
  const Peer someone{.uid = "u2"};
  struct Case {
    const char* what;
    std::function<void(Follow&)> set;
    bool token;
    bool refreshing;
    std::optional<double> due;
  };
  const std::vector<Case> cases = {
      {"nothing queued, no own record, no peers", [](Follow&) {}, true, false, std::nullopt},
      {"own record sent, unchanged: the heartbeat",
       [&](Follow& f) {
         f.own = Peer{.uid = "u1"};
         f.presence_sent = t;
       },
       true, false, t + kPresenceHeartbeat},
      {"own record changed: its send window",
       [&](Follow& f) {
         f.own = Peer{.uid = "u1"};
         f.presence_sent = t;
         f.dirty = true;
       },
       true, false, t + kPresenceSendInterval},
      {"entries queued: the document's send window",
       [&](Follow& f) {
         f.outgoing.emplace("n/1/text", Entry{});
         f.doc_sent = t;
       },
       true, false, t + kDocSendInterval},
      {"a peer's record: its expiry",
       [&](Follow& f) {
         f.peers.emplace("d2", someone);
         f.seen.emplace("d2", Follow::Seen{5, t - 3});
         f.expiring.emplace(t - 3, "d2");
       },
       true, false, t - 3 + kPresenceExpiry},
      {"streams to reopen", [&](Follow& f) { f.retry_at = t + 2; }, true, false, t + 2},
      {"streams to reopen once the refresh in flight answers", [&](Follow& f) { f.retry_at = t + 2; }, true, true,
       std::nullopt},
      {"no token: nothing is sent, a peer still expires",
       [&](Follow& f) {
         f.outgoing.emplace("n/1/text", Entry{});
         f.own = Peer{.uid = "u1"};
         f.dirty = true;
         f.peers.emplace("d2", someone);
         f.seen.emplace("d2", Follow::Seen{5, t});
         f.expiring.emplace(t, "d2");
       },
       false, false, t + kPresenceExpiry},
      {"the earliest of several",
       [&](Follow& f) {
         f.own = Peer{.uid = "u1"};
         f.presence_sent = t;
         f.retry_at = t + 2;
         f.peers.emplace("d2", someone);
         f.seen.emplace("d2", Follow::Seen{5, t});
         f.expiring.emplace(t, "d2");
       },
       true, false, t + 2},
  };
  for (const Case& k : cases) {
    Follow f;
    k.set(f);
    EXPECT_EQ(next_due(f, k.token, k.refreshing), k.due) << k.what;
  }
}

// An open shared map that nobody touches, its own record sent a moment ago, asks the UI
// for no frame before the heartbeat.
TEST(FollowWake, AnIdleFollowedMapWakesTheUiOnlyForTheHeartbeat) {
  Client client;
  Cloud& c = client.c;
  Follow& f = c.follows["m"];
  f.own = Peer{.uid = "u1"};
  f.presence_sent = kStart;
  double soonest = std::numeric_limits<double>::infinity();
  const Repaint ui = [&](double delay) { soonest = std::min(soonest, delay); };
  for (int frame = 0; frame < 3; ++frame) {
    *client.t += 1;
    (void)c.poll(ui);
  }
  EXPECT_NEAR(soonest, kPresenceHeartbeat - 3, 1e-6);
}

// The stream messages of a followed map that wake the UI, each read as its stream's
// reader thread reads it.
TEST(FollowWake, StreamMessagesThatChangeNothingWakeNothing) {
  const std::string own = "Own7presence";
  struct Case {
    const char* what;
    std::string name;
    std::string data;
    std::string presence_id;  // empty: a document, member or invitations stream
    bool wakes;
  };
  const std::vector<Case> cases = {
      {"the service's keep-alive", "keep-alive", "null", "", false},
      {"a keep-alive on the presence stream", "keep-alive", "null", own, false},
      {"a name nobody handles", "rules_debug", "{}", "", false},
      {"a document's put", "put", R"({"path":"/","data":{"n":1}})", "", true},
      {"a patch", "patch", R"({"path":"/n","data":{"a":1}})", "", true},
      {"access withdrawn", "cancel", "null", "", true},
      {"the token in the address expired", "auth_revoked", "null", own, true},
      {"the echo of the own record", "put", R"({"path":"/Own7presence","data":{"uid":"u1","ts":5}})", own, false},
      {"a field of the own record", "put", R"({"path":"/Own7presence/x","data":3})", own, false},
      {"the own record patched", "patch", R"({"path":"/Own7presence","data":{"x":3}})", own, false},
      {"the own record left", "put", R"({"path":"/Own7presence","data":null})", own, false},
      {"another device's record", "put", R"({"path":"/Other","data":{"uid":"u2","ts":5}})", own, true},
      {"a record whose id starts with the own one", "put", R"({"path":"/Own7presence2","data":{"uid":"u2"}})", own,
       true},
      {"the whole tree (a reopening)", "put", R"({"path":"/","data":{"Own7presence":{"uid":"u1"}}})", own, true},
      {"a patch at the root may touch others", "patch", R"({"path":"/","data":{"Own7presence":null}})", own, true},
      {"the same put on a stream that is not presence", "put", R"({"path":"/Own7presence","data":1})", "", true},
      {"unreadable data is not looked into", "put", "{", own, true},
  };
  for (const Case& c : cases) {
    StreamEvent::Event ev{c.name, c.data, nullptr};
    // As the presence stream's reader thread reads it before the question is asked.
    if (!c.presence_id.empty()) ev.reading = client::presence_event_reading(ev.name, ev.data);
    EXPECT_EQ(stream_event_wakes(ev, c.presence_id), c.wakes) << c.what;
  }
}

}  // namespace
}  // namespace vornalith::cloud
