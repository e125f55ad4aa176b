// Tests of the keychain writes off the UI thread, against the test keyring (a private
// Secret Service started by scripts/with-test-services.sh): the item ends as the last
// change made says, however fast the changes come, and the client's sign-in, refresh and
// sign-out reach the keychain in order.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/keychain.hpp"
#include "tests/app/cloud/emulators.hpp"

namespace vornalith::cloud {
namespace {

using namespace testing;

#define NEED_TEST_KEYRING()                                                \
  do {                                                                     \
    if (!std::getenv("VORNALITH_TEST_KEYRING")) GTEST_SKIP() << "needs the test keyring"; \
  } while (0)

TEST(KeychainWriter, TheLastChangeWins) {
  NEED_TEST_KEYRING();
  const std::string service = "test.vornalith." + random_id(8);
  keychain::Writer writer(service);
  // Each sequence ends in a different state; every change is made before the first one
  // can have been applied.
  const std::vector<std::pair<std::vector<std::optional<std::string>>, std::optional<std::string>>> cases = {
      {{"a", "b", std::nullopt, "c"}, "c"},
      {{"d", std::nullopt}, std::nullopt},
      {{std::nullopt, "e"}, "e"},
      {{"f"}, "f"},
  };
  for (const auto& [changes, expected] : cases) {
    for (const std::optional<std::string>& change : changes) {
      if (change)
        writer.store(*change);
      else
        writer.remove();
    }
    ASSERT_TRUE(writer.wait(30));
    EXPECT_EQ(keychain::load(service), expected);
  }
  writer.remove();
}

TEST(KeychainWriter, ClientSignInAndSignOutReachTheKeychainInOrder) {
  VORNALITH_NEED_EMULATORS();
  NEED_TEST_KEYRING();
  const std::string service = "test.vornalith." + random_id(8);
  CloudOptions options{emulator_endpoints(), {}, kRequestTimeoutSeconds, service};
  options.restore_session = false;
  Cloud c = Cloud::create(true, 3, options);
  const Auth a = sign_up(unique_email("Writer"));
  c.signed_in_as(a, false);
  ASSERT_TRUE(c.keychain_settled(30));
  EXPECT_EQ(keychain::load(service), auth::session_to_json(a.session));
  // A refresh stores the session again; a sign-out right after it deletes it, and the
  // store can never land after the delete.
  c.refresh();
  poll_until(c, [&](const auto&) { return !c.refreshing; });
  c.sign_out();
  ASSERT_TRUE(c.keychain_settled(30));
  EXPECT_FALSE(keychain::load(service));
}

}  // namespace
}  // namespace vornalith::cloud
