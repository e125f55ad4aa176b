// Tests of the session lifecycle against the identity emulator and the cloud emulator:
// sign-up with its follow-up requests, verification through the emulator's link,
// sign-in failures with the service's own codes, refresh and its back-off on a fake
// clock, sign-out, late replies and queued writes of an earlier session, and the
// keychain item.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "app/cloud/keychain.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/rtdb.hpp"
#include "tests/app/cloud/canned_server.hpp"
#include "tests/app/cloud/emulators.hpp"

namespace vornalith::cloud {
namespace {

using namespace testing;

// A clock the test moves by hand, starting at the real time.
struct FakeClock {
  std::shared_ptr<double> t = std::make_shared<double>(system_clock_seconds());
  Clock clock() const {
    return [t = t] { return *t; };
  }
  void advance(double s) const { *t += s; }
};

Cloud client(CloudOptions options = {}) {
  if (!options.endpoints) options.endpoints = emulator_endpoints();
  return Cloud::create(false, 7, std::move(options));
}

// The emulator's out-of-band link of the given kind for `email`, or "".
std::string oob_link(const std::string& email, const std::string& kind) {
  const std::string url = "http://" + *emulator_host() + ":9099/emulator/v1/projects/" +
                          std::string(config::PROJECT_ID) + "/oobCodes";
  const json::Value codes = run_ok(get_request(url)).json();
  std::string link;
  if (const json::Array* list = codes["oobCodes"].as_array())
    for (const json::Value& c : *list)
      if (c["email"] == json::Value(email) && c["requestType"] == json::Value(kind)) link = *c["oobLink"].as_string();
  return link;
}

bool signed_in(const std::vector<CloudEvent>& events) { return count_of<CloudEvent::SignedIn>(events) > 0; }

TEST(Session, SignUpVerifySignInRefreshSignOut) {
  VORNALITH_NEED_EMULATORS();
  const std::string email = unique_email("Signup");
  Cloud c = client();
  c.send(auth::sign_up_request(c.endpoints, email, "secret-pw"), Op::SignUp{"Ann"});
  EXPECT_TRUE(c.signing_in());
  std::vector<CloudEvent> events = poll_until(c, signed_in);
  ASSERT_TRUE(c.auth) << c.notice.value_or("");
  EXPECT_FALSE(c.signing_in());
  EXPECT_EQ(c.auth->session.email, email);
  EXPECT_FALSE(c.auth->session.email_verified);
  EXPECT_FALSE(c.auth->id_token.empty());
  // The follow-ups: the name, the verification e-mail, the profile, the map list and a
  // verification check, all answered without a notice.
  for (CloudEvent& e : settle(c)) events.push_back(std::move(e));
  EXPECT_EQ(count_of<CloudEvent::Notice>(events), 0u);
  ASSERT_EQ(count_of<CloudEvent::MapList>(events), 1u);
  EXPECT_EQ(c.link_sent, std::make_pair(LinkKind::Verification, email));

  // The name written by the sign-up's "update" comes back with a lookup.
  Reply looked = run_ok(auth::lookup_request(c.endpoints, c.auth->id_token));
  EXPECT_EQ(looked.json()["users"].as_array()->front()["displayName"], json::Value("Ann"));

  // Following the e-mail's link verifies the address; the next check notices it and
  // refreshes the token, which announces the session again.
  const std::string link = oob_link(email, "VERIFY_EMAIL");
  ASSERT_FALSE(link.empty());
  EXPECT_EQ(run_ok(get_request(link)).status, 200);
  const std::string old_token = c.auth->id_token;
  c.check_verified();
  events = poll_until(c, signed_in);
  EXPECT_TRUE(c.auth->session.email_verified);
  settle(c);
  EXPECT_FALSE(c.refreshing);

  // A second client signs in with the password; signing out forgets everything.
  Cloud d = client();
  d.send(auth::password_sign_in_request(d.endpoints, " " + email + " ", "secret-pw"), Op::SignIn{});
  poll_until(d, signed_in);
  ASSERT_TRUE(d.auth);
  // The password sign-in's reply does not tell the verified flag; the lookup that the
  // sign-in starts does.
  settle(d);
  EXPECT_EQ(d.auth->session.uid, c.auth->session.uid);
  EXPECT_TRUE(d.auth->session.email_verified);
  EXPECT_EQ(d.auth->session.provider, "password");
  d.sign_out();
  EXPECT_FALSE(d.auth);
  events = d.poll([](double) {});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].get<CloudEvent::SignedOut>());
}

TEST(Session, SignInFailuresUseTheServiceCodes) {
  VORNALITH_NEED_EMULATORS();
  const std::string email = unique_email("Fail");
  sign_up(email);
  struct Case {
    HttpRequest request;
    Op op;
    std::vector<std::string> notices;  // any one of them
  };
  const Endpoints e = emulator_endpoints();
  const std::string wrong_password = "That password isn't right. Try again, or reset it.";
  const std::string wrong_login = "The email or password isn't right.";
  const std::vector<Case> cases = {
      {auth::sign_up_request(e, email, "secret-pw"), Op::SignUp{""},
       {"An account with this email already exists. Sign in instead?"}},
      {auth::sign_up_request(e, unique_email("weak"), "abc"), Op::SignUp{""},
       {"Choose a longer password: at least 6 characters."}},
      // Another test may have turned on the improved e-mail privacy meanwhile.
      {auth::password_sign_in_request(e, email, "not-it"), Op::SignIn{}, {wrong_password, wrong_login}},
      {auth::password_sign_in_request(e, unique_email("nobody"), "whatever"), Op::SignIn{},
       {"There's no account with this email. Create one?", wrong_login}},
      {auth::password_sign_in_request(e, "not-an-address", "whatever"), Op::SignIn{},
       {"Enter a valid email address."}},
  };
  for (const Case& k : cases) {
    Cloud c = client();
    c.send(k.request, k.op);
    settle(c);
    EXPECT_FALSE(c.auth);
    ASSERT_TRUE(c.notice) << k.request.body;
    EXPECT_NE(std::find(k.notices.begin(), k.notices.end(), *c.notice), k.notices.end()) << *c.notice;
  }

  // With the improved e-mail privacy the service no longer tells which part was wrong.
  const std::string config = "http://" + *emulator_host() + ":9099/emulator/v1/projects/" +
                             std::string(config::PROJECT_ID) + "/config";
  EXPECT_EQ(run_ok(request(Method::Patch, config, "application/json",
                           R"({"emailPrivacyConfig":{"enableImprovedEmailPrivacy":true}})"))
                .status,
            200);
  Cloud c = client();
  c.send(auth::password_sign_in_request(e, email, "not-it"), Op::SignIn{});
  settle(c);
  EXPECT_EQ(c.notice, wrong_login);

  // A transport failure of a sign-in is the could-not-reach text.
  Endpoints nowhere = e;
  nowhere.identity = "http://127.0.0.3:9/identitytoolkit.googleapis.com";
  Cloud d = client(CloudOptions{nowhere});
  d.send(auth::password_sign_in_request(nowhere, email, "x"), Op::SignIn{});
  settle(d);
  EXPECT_EQ(d.notice, std::string(kReachVornalith));
}

TEST(Session, PasswordResetAndResendVerificationSendLinks) {
  VORNALITH_NEED_EMULATORS();
  const std::string email = unique_email("Links");
  const Auth a = sign_up(email);
  Cloud c = client();
  c.resend_verification();  // signed out: nothing is sent
  EXPECT_TRUE(c.ops.empty());
  c.send_password_reset("  " + email + " ");
  settle(c);
  EXPECT_EQ(c.link_sent, std::make_pair(LinkKind::PasswordReset, email));
  EXPECT_FALSE(oob_link(email, "PASSWORD_RESET").empty());

  c.auth = a;
  c.resend_verification();
  EXPECT_FALSE(c.link_sent);
  settle(c);
  EXPECT_EQ(c.link_sent, std::make_pair(LinkKind::Verification, email));
}

TEST(Session, RefreshWhenTheTokenNearsItsExpiry) {
  VORNALITH_NEED_EMULATORS();
  FakeClock clock;
  Cloud c = client(CloudOptions{std::nullopt, clock.clock()});
  c.send(auth::sign_up_request(c.endpoints, unique_email("Refresh"), "secret-pw"), Op::SignIn{});
  poll_until(c, signed_in);
  settle(c);
  ASSERT_TRUE(c.auth);
  const double expires = c.auth->expires;
  EXPECT_NEAR(expires, *clock.t + 3600, 5);
  // Until 300 s before the expiry nothing happens to the session. (The invitations'
  // stream, opened at the sign-in, may still bring its first message in now.)
  clock.advance(3600 - 310);
  const std::vector<CloudEvent> early = c.poll([](double) {});
  EXPECT_EQ(count_of<CloudEvent::SignedIn>(early) + count_of<CloudEvent::SignedOut>(early) +
                count_of<CloudEvent::Notice>(early),
            0u);
  EXPECT_FALSE(c.refreshing);
  clock.advance(20);
  std::vector<CloudEvent> events = c.poll([](double) {});
  EXPECT_TRUE(c.refreshing);
  events = poll_until(c, signed_in);
  EXPECT_FALSE(c.refreshing);
  EXPECT_NEAR(c.auth->expires, *clock.t + 3600, 5);
  EXPECT_FALSE(c.auth->session.refresh_token.empty());
}

TEST(Session, RefreshBackOffOnAFakeClock) {
  VORNALITH_NEED_EMULATORS();
  FakeClock clock;
  Endpoints broken = emulator_endpoints();
  const std::string working_token = broken.token;
  broken.token = "http://127.0.0.3:9/securetoken.googleapis.com";
  Cloud c = client(CloudOptions{broken, clock.clock()});
  std::vector<double> repaints;
  c.net.set_context([&repaints](double d) {
    if (d > 0) repaints.push_back(d);
  });
  c.auth = sign_up(unique_email("Backoff"));
  c.auth->id_token.clear();  // as after a start with a stored session

  auto fail_once = [&](double expected_delay) {
    tick(c);  // sends the refresh
    ASSERT_TRUE(c.refreshing);
    poll_until(c, [&](const auto&) { return !c.refreshing; });
    ASSERT_TRUE(c.refresh_retry);
    EXPECT_EQ(c.refresh_retry->delay, expected_delay);
    EXPECT_EQ(c.refresh_retry->due, *clock.t + expected_delay);
    // Not due yet: only a repaint at the due time is asked for.
    clock.advance(expected_delay / 2);
    repaints.clear();
    tick(c);
    EXPECT_FALSE(c.refreshing);
    ASSERT_FALSE(repaints.empty());
    EXPECT_NEAR(repaints.back(), expected_delay / 2, 1e-6);
    clock.advance(expected_delay / 2);
  };
  fail_once(2);
  fail_once(4);
  fail_once(8);
  // A success clears the schedule, so the next failure waits 2 s again.
  c.endpoints.token = working_token;
  poll_until(c, signed_in);
  EXPECT_FALSE(c.refresh_retry);
  c.endpoints.token = broken.token;
  clock.advance(3600);
  fail_once(2);
  EXPECT_TRUE(c.auth);
}

TEST(Session, RejectedRefreshSignsOutButThrottlingIsRetried) {
  VORNALITH_NEED_EMULATORS();
  const std::string keyring_service = "test.vornalith." + random_id(8);
  const bool with_keyring = std::getenv("VORNALITH_TEST_KEYRING") != nullptr;

  // 400 INVALID_REFRESH_TOKEN from the real token service.
  Cloud c = client(CloudOptions{std::nullopt, {}, kRequestTimeoutSeconds, keyring_service});
  c.keychain = with_keyring;
  Auth a = sign_up(unique_email("Rejected"));
  a.session.refresh_token = "garbage";
  a.id_token.clear();
  if (with_keyring) auth::save(a.session, keyring_service);
  c.auth = a;
  tick(c);
  std::vector<CloudEvent> events =
      poll_until(c, [](const auto& ev) { return count_of<CloudEvent::SignedOut>(ev) > 0; });
  EXPECT_FALSE(c.auth);
  EXPECT_EQ(c.notice, std::string(kSessionExpired));
  EXPECT_FALSE(c.refreshing);
  if (with_keyring) {
    EXPECT_TRUE(c.keychain_settled(30));
    EXPECT_FALSE(keychain::load(keyring_service));
  }

  // 429 from a throttling token service: retried, still signed in.
  CannedServer throttled({CannedServer::simple(429, "Too Many Requests",
                                               R"({"error":{"message":"TOO_MANY_ATTEMPTS_TRY_LATER"}})")});
  Endpoints e = emulator_endpoints();
  e.token = throttled.url("/securetoken.googleapis.com");
  Cloud d = client(CloudOptions{e});
  d.auth = sign_up(unique_email("Throttled"));
  d.auth->id_token.clear();
  tick(d);
  poll_until(d, [&](const auto&) { return !d.refreshing; });
  EXPECT_TRUE(d.auth);
  EXPECT_TRUE(d.refresh_retry);
  EXPECT_FALSE(d.notice);
}

TEST(Session, LateRepliesOfAnEarlierSessionAreDropped) {
  VORNALITH_NEED_EMULATORS();
  Cloud c = client();
  const Auth first = sign_up(unique_email("First"));
  const Auth second = sign_up(unique_email("Second"));
  c.auth = first;
  c.auth->id_token.clear();
  tick(c);  // a refresh of the first user's session is now in flight
  ASSERT_TRUE(c.refreshing);
  c.sign_out();
  EXPECT_FALSE(c.refreshing);
  c.signed_in_as(second, false);
  settle(c);
  ASSERT_TRUE(c.auth);
  EXPECT_EQ(c.auth->session.uid, second.session.uid);
  EXPECT_EQ(c.auth->id_token, second.id_token);
  EXPECT_EQ(c.auth->session.refresh_token, second.session.refresh_token);
}

// Writes queued behind a write that the emulator holds are withdrawn by the sign-out, so
// none of them lands once the next session has begun; that session's own write to the
// same list, queued behind them, still goes out. The held write itself was already on
// its way and cannot be called back.
TEST(Session, SignOutWithdrawsTheOldSessionsQueuedWrites) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = open_endpoints();
  Cloud c = client();
  const Auth first = sign_up(unique_email("Queued"));
  const Auth second = sign_up(unique_email("Next"));
  c.auth = first;
  const std::string list = "queued/" + random_id(12);
  const std::string hold = random_id(12);
  auto post = [&](const std::string& token, const std::string& value) {
    HttpRequest r = rtdb::put(e, list, token, json::Value(value));
    r.method = Method::Post;
    return r;
  };
  HttpRequest held = post(first.id_token, "held");
  held.url = held_url(e, list, first.id_token, hold);
  c.send(held, Op::Quiet{"save your changes"});
  for (int i = 0; i < 5; ++i) c.send(post(first.id_token, "old " + std::to_string(i)), Op::Quiet{"save your changes"});
  c.sign_out();
  c.signed_in_as(second, false);
  c.send(post(second.id_token, "new"), Op::Quiet{"save your changes"});
  release_hold(e, hold);
  const std::vector<CloudEvent> events = settle(c);
  EXPECT_EQ(count_of<CloudEvent::Notice>(events), 0u);
  EXPECT_TRUE(c.ops.empty());

  // Push names sort in the order the writes arrived.
  std::vector<std::string> values;
  // The value is kept: a pointer into the reply of a temporary would not outlive the if.
  const json::Value listed = run_ok(rtdb::get(e, list, second.id_token)).json();
  if (const json::Object* o = listed.as_object())
    for (const json::Member& m : *o) values.push_back(*m.value.as_string());
  const std::vector<std::string> held_then_new = {"held", "new"};
  const std::vector<std::string> only_new = {"new"};  // withdrawn before it went out
  EXPECT_TRUE(values == held_then_new || values == only_new) << ::testing::PrintToString(values);
}

// A client as it is after the first poll that found its keychain read over.
Cloud started(bool keychain, const CloudOptions& options) {
  Cloud c = Cloud::create(keychain, 3, options);
  poll_until(c, [&](const auto&) { return !c.restoring(); }, 60);
  EXPECT_FALSE(c.restoring()) << "the keychain read did not end";
  return c;
}

TEST(Session, KeychainKeepsTheSessionAcrossStarts) {
  VORNALITH_NEED_EMULATORS();
  if (!std::getenv("VORNALITH_TEST_KEYRING")) GTEST_SKIP() << "needs the test keyring";
  const std::string service = "test.vornalith." + random_id(8);
  const CloudOptions options{emulator_endpoints(), {}, kRequestTimeoutSeconds, service};
  const std::string email = unique_email("Keychain");
  {
    Cloud c = started(true, options);
    EXPECT_FALSE(c.auth);
    c.send(auth::sign_up_request(c.endpoints, email, "secret-pw"), Op::SignUp{""});
    poll_until(c, signed_in);
    ASSERT_TRUE(c.auth);
    ASSERT_TRUE(c.keychain_settled(30));
    const std::optional<std::string> stored = keychain::load(service);
    ASSERT_TRUE(stored);
    EXPECT_EQ(auth::session_from_json(*stored), c.auth->session);
  }
  {
    // Read off the UI thread: nothing until a poll finds the read over; signed in from
    // that poll on, the token comes with the refresh it sends.
    Cloud c = Cloud::create(true, 3, options);
    EXPECT_TRUE(c.restoring());
    EXPECT_FALSE(c.auth);
    poll_until(c, [&](const auto&) { return !c.restoring(); }, 60);
    ASSERT_TRUE(c.auth);
    EXPECT_EQ(c.auth->session.email, email);
    EXPECT_TRUE(c.auth->id_token.empty());
    EXPECT_TRUE(c.refreshing);
    poll_until(c, signed_in);
    EXPECT_FALSE(c.auth->id_token.empty());
    settle(c);
    c.sign_out();
    ASSERT_TRUE(c.keychain_settled(30));
    EXPECT_FALSE(keychain::load(service));
  }
  {
    EXPECT_FALSE(started(true, options).auth);
    // Without app-state storage the stored item is not even read, nor in developer mode.
    auth::save(Session{"u", "", "", "", "", false, "r"}, service);
    CloudOptions developer = options;
    developer.restore_session = false;
    EXPECT_FALSE(Cloud::create(false, 3, options).restoring());
    EXPECT_FALSE(Cloud::create(true, 3, developer).restoring());
    EXPECT_FALSE(started(false, options).auth);
    EXPECT_FALSE(started(true, developer).auth);
    EXPECT_TRUE(started(true, options).auth);
    // A sign-out while the read runs: the stored session never comes back.
    Cloud c = Cloud::create(true, 3, options);
    c.sign_out();
    EXPECT_FALSE(c.restoring());
    settle(c);
    EXPECT_FALSE(c.auth);
    keychain::remove(service);
  }
}

TEST(Keychain, WithoutASecretServiceNothingIsKept) {
  const std::string service = "test.vornalith." + random_id(8);
  EXPECT_EXIT(
      {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
        keychain::store(service, "secret");
        std::exit(keychain::load(service) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Cloud, CreateDrawsPresenceIdAndColour) {
  const Cloud a = Cloud::create(false, 9, CloudOptions{Endpoints::emulators("127.0.0.3")});
  const Cloud b = Cloud::create(false, 9, CloudOptions{Endpoints::emulators("127.0.0.3")});
  EXPECT_EQ(a.presence_id.size(), 12u);
  EXPECT_NE(a.presence_id, b.presence_id);
  for (int i = 0; i < 50; ++i) {
    const Cloud c = Cloud::create(false, 9, CloudOptions{Endpoints::emulators("127.0.0.3")});
    EXPECT_NE(std::find(config::PRESENCE_PALETTE.begin(), config::PRESENCE_PALETTE.end(), c.presence_color),
              config::PRESENCE_PALETTE.end());
  }
  EXPECT_EQ(a.device, 9u);
  EXPECT_FALSE(a.auth);
  EXPECT_TRUE(a.ops.empty());
}

}  // namespace
}  // namespace vornalith::cloud
