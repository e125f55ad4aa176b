// Tests of what a sign-in does to the session in place, against the identity emulator:
// adopting another user's session while a refresh of the previous one is in flight, and
// the follow-ups of a sign-up made while another user is signed in.
#include <gtest/gtest.h>

#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"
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

bool signed_in(const std::vector<CloudEvent>& events) { return count_of<CloudEvent::SignedIn>(events) > 0; }

// The first user's refresh is in flight when the second user's session is adopted: its
// reply is dropped as stale, and the second user's token must still be refreshed when it
// nears its expiry.
TEST(SignInSession, AdoptingAnotherUserLeavesNoRefreshInFlight) {
  VORNALITH_NEED_EMULATORS();
  FakeClock clock;
  Cloud c = Cloud::create(false, 7, CloudOptions{emulator_endpoints(), clock.clock()});
  const Auth first = sign_up(unique_email("Before"));
  Auth second = sign_up(unique_email("After"));
  second.expires = *clock.t + 3600;
  c.auth = first;
  c.auth->id_token.clear();  // as after a start with a stored session
  tick(c);
  ASSERT_TRUE(c.refreshing);
  c.signed_in_as(second, false);
  EXPECT_FALSE(c.refreshing);
  settle(c);
  EXPECT_EQ(c.auth->session.uid, second.session.uid);
  EXPECT_EQ(c.auth->id_token, second.id_token);

  clock.advance(3600 - 200);
  tick(c);
  EXPECT_TRUE(c.refreshing);
  poll_until(c, signed_in);
  EXPECT_FALSE(c.refreshing);
  EXPECT_EQ(c.auth->session.uid, second.session.uid);
  EXPECT_NEAR(c.auth->expires, *clock.t + 3600, 5);
}

// A sign-up while another user is signed in: the new account's name and its verification
// e-mail go out under the new session, so their replies count.
TEST(SignInSession, SignUpFollowUpsBelongToTheNewSession) {
  VORNALITH_NEED_EMULATORS();
  Cloud c = Cloud::create(false, 7, CloudOptions{emulator_endpoints()});
  c.signed_in_as(sign_up(unique_email("Earlier")), false);
  settle(c);
  const std::string email = unique_email("Newcomer");
  c.send(auth::sign_up_request(c.endpoints, email, "secret-pw"), Op::SignUp{" Nia "});
  const std::vector<CloudEvent> events = settle(c);
  ASSERT_TRUE(c.auth) << c.notice.value_or("");
  EXPECT_EQ(c.auth->session.email, email);
  EXPECT_EQ(count_of<CloudEvent::Notice>(events), 0u);
  EXPECT_EQ(c.link_sent, std::make_pair(LinkKind::Verification, email));
  const Reply looked = run_ok(auth::lookup_request(c.endpoints, c.auth->id_token));
  EXPECT_EQ(looked.json()["users"].as_array()->front()["displayName"], json::Value("Nia"));
}

}  // namespace
}  // namespace vornalith::cloud
