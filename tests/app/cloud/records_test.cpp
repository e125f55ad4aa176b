// The rules the plain records carry for the screens: the name a person goes by.
#include "app/cloud/records.hpp"

#include <gtest/gtest.h>

namespace vornalith::cloud {
namespace {

TEST(DisplayName, FallsBackFromNameToAddressToSignedIn) {
  EXPECT_EQ(display_name("Ada", "ada@example.com"), "Ada");
  EXPECT_EQ(display_name("", "ada@example.com"), "ada@example.com");
  EXPECT_EQ(display_name("", ""), "Signed in");
}

}  // namespace
}  // namespace vornalith::cloud
