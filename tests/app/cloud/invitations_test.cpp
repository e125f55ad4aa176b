// Received invitations through the hub: the previews of invited
// maps (asked once, again after a failure with a growing wait, never while one is in
// flight, afresh after sign-out), and, against the emulators, a decline that removes
// both records while a signed-out decline sends nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/access.hpp"
#include "app/cloud/auth.hpp"
#include "app/cloud/rtdb.hpp"
#include "app/collab/collab.hpp"
#include "tests/app/cloud/emulators.hpp"
#include "tests/support/harness.hpp"

namespace vornalith::cloud {
namespace {

using toolkit::testing::Harness;
using toolkit::testing::HarnessOptions;

collab::Collab hub_at(const Endpoints& e) {
  CloudOptions options;
  options.endpoints = e;
  options.restore_session = false;
  return collab::Collab::create(store::Kv::with(store::Backend::Memory{}), false, std::move(options));
}

Auth session(std::string email, bool verified) {
  Auth auth;
  auth.session.uid = "u1";
  auth.session.email = std::move(email);
  auth.session.email_verified = verified;
  auth.id_token = "token";
  auth.expires = system_clock_seconds() + 3600;  // no refresh during the test
  return auth;
}

std::size_t previews_in_flight(const Cloud& c, const std::string& map) {
  std::size_t n = 0;
  for (const auto& [id, op] : c.ops)
    if (const auto* k = std::get_if<Op::PreviewDoc>(&op.kind)) n += k->map == map;
  return n;
}

// The metadata of an owner's map "Plan" without link access.
json::Object plan_meta(const Auth& owner) {
  json::Object meta;
  meta.insert_or_assign("owner", json::Value(owner.session.uid));
  meta.insert_or_assign("title", json::Value("Plan"));
  meta.insert_or_assign("linkRole", json::Value("none"));
  meta.insert_or_assign("created", json::Value(1));
  meta.insert_or_assign("modified", json::Value(1));
  return meta;
}

// A hub ticked once per harness frame, with requests to a closed local port, which
// fail at once.
struct TickedHub {
  collab::Collab hub;
  Library library;
  Harness h;
  TickedHub()
      : hub(hub_at([] {
          Endpoints e;
          e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.1:9";
          return e;
        }())),
        h([this](toolkit::Context& ctx) { (void)hub.tick(ctx, library, 1'700'000'000); },
          HarnessOptions{.frame_step = 0.1}) {}

  // Frames until the preview request of `map` has failed (the closed port answers fast).
  void until_failed(const std::string& map) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    h.frame();
    while (previews_in_flight(hub.cloud, map) > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      h.frame();
    }
    ASSERT_EQ(previews_in_flight(hub.cloud, map), 0u);
  }
};

TEST(InvitePreviews, AFailedPreviewIsAskedAgainAfterAGrowingWaitAndAfterSignInAgain) {
  TickedHub t;
  t.hub.cloud.auth = session("ada@example.com", false);
  t.hub.invites = {{.map = "m1", .role = "editor", .title = "Plan"}};
  t.h.frame();
  EXPECT_EQ(previews_in_flight(t.hub.cloud, "m1"), 0u);  // not before verification

  t.hub.cloud.auth->session.email_verified = true;
  t.h.frame();
  EXPECT_EQ(previews_in_flight(t.hub.cloud, "m1"), 1u);
  t.h.frame();
  EXPECT_EQ(previews_in_flight(t.hub.cloud, "m1"), 1u);  // never two at once
  t.until_failed("m1");
  EXPECT_TRUE(t.hub.previews.empty());

  // Waits of 2 s, then 4 s: nothing before each is over, one request after.
  for (const double wait : {2.0, 4.0}) {
    const double failed_at = t.h.now();
    while (t.h.now() < failed_at + wait - 0.25) {
      t.h.frame();
      ASSERT_EQ(previews_in_flight(t.hub.cloud, "m1"), 0u) << wait;
    }
    t.h.advance(0.3);
    t.h.frame();
    ASSERT_EQ(previews_in_flight(t.hub.cloud, "m1"), 1u) << wait;
    t.until_failed("m1");
  }

  // Sign-out forgets the lists and the waits: the next session asks at once.
  t.hub.cloud.sign_out();
  t.h.frame();
  EXPECT_TRUE(t.hub.invites.empty());
  t.hub.cloud.auth = session("ada@example.com", true);
  t.hub.invites = {{.map = "m1", .role = "editor", .title = "Plan"}};
  t.h.frame();
  EXPECT_EQ(previews_in_flight(t.hub.cloud, "m1"), 1u);
}

TEST(InvitePreviews, ADocumentBecomesAPreviewTitledByTheInvitation) {
  TickedHub t;
  t.hub.cloud.auth = session("ada@example.com", true);
  t.hub.invites = {{.map = "m1", .role = "viewer", .title = "Plan"}, {.map = "m2", .role = "viewer"}};
  t.h.frame();
  // The replies as the database would give them: a document, and an empty one.
  t.hub.cloud.ops.clear();
  t.hub.cloud.handle(Op::PreviewDoc{"m1"}, Reply{200, R"({"n":{"0":{"text":{"v":"Root","c":[1,1]}}}})"});
  t.hub.cloud.handle(Op::PreviewDoc{"m2"}, Reply{200, "null"});
  t.h.frame();
  ASSERT_EQ(t.hub.previews.count("m1"), 1u);
  EXPECT_EQ(t.hub.previews.at("m1").title, "Plan");
  EXPECT_EQ(t.hub.previews.at("m1").nodes.size(), 1u);
  ASSERT_EQ(t.hub.previews.count("m2"), 1u);
  EXPECT_EQ(t.hub.previews.at("m2").title, "Shared map");
  // Answered previews are not asked for again.
  for (int i = 0; i < 50; ++i) t.h.frame();
  EXPECT_EQ(previews_in_flight(t.hub.cloud, "m1") + previews_in_flight(t.hub.cloud, "m2"), 0u);
}

TEST(EmulatorInvites, DeclineDeletesBothRecordsAndSignedOutSendsNothing) {
  VORNALITH_NEED_EMULATORS();
  // Under the shipped rules: an owner shares two maps and invites a second user to both.
  const Endpoints e = testing::emulator_endpoints();
  const std::string owner_email = testing::unique_email("Owner");
  Auth owner = testing::sign_up(owner_email);
  testing::verify_email(owner);  // invitations go out under a proven address
  const std::string email = testing::unique_email("Invitee");
  Auth invitee = testing::sign_up(email);
  invitee.session.email = email;
  // Only a proven address may take the owner's pending record away with the invitation.
  testing::verify_email(invitee);
  const std::string key = auth::email_key(email);
  const auto share_and_invite = [&](const std::string& m) {
    const json::Object meta = plan_meta(owner);
    json::Object from;
    from.insert_or_assign("name", json::Value("Owner"));
    from.insert_or_assign("email", json::Value(owner_email));
    json::Object invite;
    invite.insert_or_assign("role", json::Value("editor"));
    invite.insert_or_assign("title", json::Value("Plan"));
    invite.insert_or_assign("from", json::Value(from));
    invite.insert_or_assign("at", rtdb::server_timestamp());
    json::Object pending;
    pending.insert_or_assign("role", json::Value("editor"));
    pending.insert_or_assign("email", json::Value(email));
    pending.insert_or_assign("at", rtdb::server_timestamp());
    json::Object share;
    share.insert_or_assign("maps/" + m + "/meta", json::Value(meta));
    share.insert_or_assign("maps/" + m + "/members/" + owner.session.uid, json::Value("owner"));
    ASSERT_EQ(testing::run_ok(rtdb::patch(e, "", owner.id_token, share)).status, 200);
    json::Object write;
    write.insert_or_assign("invites/" + key + "/" + m, json::Value(invite));
    write.insert_or_assign("pending/" + m + "/" + key, json::Value(pending));
    ASSERT_EQ(testing::run_ok(rtdb::patch(e, "", owner.id_token, write)).status, 200);
  };
  const std::string map = random_id(20);
  const std::string other = random_id(20);
  share_and_invite(map);
  share_and_invite(other);
  const auto invited = [&](const std::string& m) {
    return !testing::run_ok(rtdb::get(e, "invites/" + key + "/" + m, invitee.id_token)).json().is_null();
  };
  const auto pending = [&](const std::string& m) {
    return !testing::run_ok(rtdb::get(e, "pending/" + m + "/" + key, owner.id_token)).json().is_null();
  };
  ASSERT_TRUE(invited(map) && pending(map) && invited(other) && pending(other));

  collab::Collab hub = hub_at(e);
  hub.cloud.auth = invitee;
  hub.invites = {{.map = map, .role = "editor", .title = "Plan"}, {.map = other, .role = "editor"}};
  hub.decline_invite(map);
  ASSERT_EQ(hub.invites.size(), 1u);
  std::vector<std::string> toasts;
  for (const CloudEvent& event : testing::settle(hub.cloud))
    if (const auto* notice = event.get<CloudEvent::Notice>()) toasts.push_back(notice->text);
  EXPECT_TRUE(toasts.empty()) << toasts.front();
  EXPECT_FALSE(invited(map));
  EXPECT_FALSE(pending(map));
  EXPECT_TRUE(invited(other));

  // Signed out: the card goes, the records stay.
  collab::Collab signed_out = hub_at(e);
  signed_out.invites = {{.map = other, .role = "editor"}};
  signed_out.decline_invite(other);
  EXPECT_TRUE(signed_out.invites.empty());
  EXPECT_TRUE(signed_out.cloud.ops.empty());
  EXPECT_TRUE(invited(other));
  EXPECT_TRUE(pending(other));
}

// An invitation written while the invitee sits on home arrives through the invitations
// stream, before and after the invitee verified the address (which refreshes the token).
// Unproven, the list says only that an invitation waits: its marker, with no map, title,
// sender or role; proven, the same invitation reads whole.
TEST(EmulatorInvites, InvitationsArriveLiveBeforeAndAfterVerifying) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = testing::emulator_endpoints();
  const std::string owner_email = testing::unique_email("LiveOwner");
  Auth owner = testing::sign_up(owner_email);
  testing::verify_email(owner);  // invitations go out under a proven address
  const std::string email = testing::unique_email("LiveInvitee");
  Auth invitee = testing::sign_up(email);
  invitee.session.email = email;
  invitee.session.email_verified = false;
  invitee.id_token = testing::unsigned_token(invitee.session.uid, email, false, system_clock_seconds() + 3600);
  const std::string key = auth::email_key(email);
  const auto invite = [&](const std::string& m) {
    const json::Object meta = plan_meta(owner);
    json::Object share;
    share.insert_or_assign("maps/" + m + "/meta", json::Value(meta));
    share.insert_or_assign("maps/" + m + "/members/" + owner.session.uid, json::Value("owner"));
    ASSERT_EQ(testing::run_ok(rtdb::patch(e, "", owner.id_token, share)).status, 200);
    ASSERT_EQ(testing::run_ok(client::invite_request(e, owner.id_token, m, email, "editor", "Plan " + m, "Owner",
                                                     owner_email, client::waiting_id(m)))
                  .status,
              200);
  };

  collab::Collab hub = hub_at(e);
  hub.cloud.auth = invitee;
  hub.refresh_lists();
  Library library;
  Harness h([&](toolkit::Context& ctx) { (void)hub.tick(ctx, library, 1'700'000'000); });
  const auto frames_until = [&](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      h.frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  const auto listed = [&](const std::string& m) {
    return [&hub, m] {
      return std::any_of(hub.invites.begin(), hub.invites.end(), [&](const Invite& i) { return i.map == m; });
    };
  };
  // The first answer (an empty list) came, and the stream is open.
  ASSERT_TRUE(frames_until([&] { return hub.cloud.invite_watch.loaded; }));
  const std::string first = random_id(20);
  invite(first);
  EXPECT_TRUE(frames_until(listed(client::waiting_id(first)))) << "an invitation to an unverified address did not arrive";
  ASSERT_EQ(hub.invites.size(), 1u);
  EXPECT_EQ(hub.invites[0], (Invite{.map = client::waiting_id(first), .at = hub.invites[0].at}));
  EXPECT_GT(hub.invites[0].at, 0);

  // Verified: the refreshed token carries it, and the details are read.
  hub.cloud.auth->session.email_verified = true;
  hub.cloud.auth->id_token = testing::unsigned_token(invitee.session.uid, email, true, system_clock_seconds() + 3600);
  hub.refresh_lists();
  const std::string second = random_id(20);
  invite(second);
  EXPECT_TRUE(frames_until(listed(second))) << "an invitation after verifying did not arrive";
  EXPECT_TRUE(frames_until(listed(first)));
  const auto it = std::find_if(hub.invites.begin(), hub.invites.end(), [&](const Invite& i) { return i.map == first; });
  ASSERT_NE(it, hub.invites.end());
  EXPECT_EQ(it->title, "Plan " + first);
  EXPECT_EQ(it->from_email, owner_email);
  EXPECT_EQ(it->role, "editor");
}

// An idle app draws a frame only when something asks for one. The watch ends at every
// transport time-out (shortened here) and must be reopened without any input, or a
// home screen left alone never sees a new invitation.
TEST(EmulatorInvites, AnIdleWindowReopensTheEndedWatchAndANewInvitationArrives) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = testing::emulator_endpoints();
  const std::string owner_email = testing::unique_email("IdleOwner");
  Auth owner = testing::sign_up(owner_email);
  testing::verify_email(owner);  // invitations go out under a proven address
  const std::string email = testing::unique_email("IdleInvitee");
  Auth invitee = testing::sign_up(email);
  invitee.session.email = email;
  invitee.session.email_verified = true;
  invitee.id_token = testing::unsigned_token(invitee.session.uid, email, true, system_clock_seconds() + 3600);

  CloudOptions options;
  options.endpoints = e;
  options.restore_session = false;
  options.timeout = 2.0;
  collab::Collab hub =
      collab::Collab::create(store::Kv::with(store::Backend::Memory{}), false, std::move(options));
  hub.cloud.auth = invitee;
  hub.refresh_lists();
  Library library;
  Harness h([&](toolkit::Context& ctx) { (void)hub.tick(ctx, library, 1'700'000'000); });
  const auto started = std::chrono::steady_clock::now();
  // Frames only when one was asked for, as the shell's event loop draws them.
  const auto idle_until = [&](const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < until) {
      const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (real > h.now()) h.advance(real - h.now());
      if (h.ctx().repaint().due(h.now())) h.frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  h.frame();
  ASSERT_TRUE(idle_until([&] { return hub.cloud.invite_watch.loaded; }, 20));
  // Past a few time-outs of the watch, with no input at all.
  (void)idle_until([] { return false; }, 6);

  const std::string m = random_id(20);
  json::Object share;
  share.insert_or_assign("maps/" + m + "/meta", json::Value(plan_meta(owner)));
  share.insert_or_assign("maps/" + m + "/members/" + owner.session.uid, json::Value("owner"));
  ASSERT_EQ(testing::run_ok(rtdb::patch(e, "", owner.id_token, share)).status, 200);
  ASSERT_EQ(testing::run_ok(client::invite_request(e, owner.id_token, m, email, "viewer", "Idle plan", "Owner",
                                                   owner_email, client::waiting_id(m)))
                .status,
            200);
  EXPECT_TRUE(idle_until([&] {
    return std::any_of(hub.invites.begin(), hub.invites.end(), [&](const Invite& i) { return i.map == m; });
  }, 20)) << "the invitation never reached an idle window";
}

}  // namespace
}  // namespace vornalith::cloud
