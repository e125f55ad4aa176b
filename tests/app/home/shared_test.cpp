// Shared with me: the id read from a pasted link, the Open button, which shared maps are
// listed (owned ones never, a link-opened copy once, a trashed copy only through its
// cloud item), what their cards open, and the Refresh button.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/cloud/cloud.hpp"
#include "app/collab/collab.hpp"
#include "app/home/home.hpp"
#include "tests/app/home/support.hpp"

namespace vornalith {
namespace {

using home_test::HomeScreen;
using home_test::names_with;
using toolkit::testing::Harness;

TEST(HomeSharedLink, TheIdIsTheRunOfLettersAndDigitsAfterTheFirstCloudMark) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases{
      {"https://vornalith.app/#cloud=Ab3dEf7", std::nullopt},  // 7 characters
      {"https://vornalith.app/#cloud=Ab3dEf78", "Ab3dEf78"},
      {"x?cloud=-MabcDEF12345678901&y=2", std::nullopt},  // the run starts at once or not at all
      {"cloud=abcdefgh12&ref=mail", "abcdefgh12"},
      {"cloud=abcdefgh12/extra", "abcdefgh12"},
      {"cloud=abcdefgh12é", "abcdefgh12"},
      {"cloud=first1234#cloud=second123", "first1234"},
      {"cloud=short#cloud=longenough1", std::nullopt},
      // The longest id a database key allows, and one more.
      {"cloud=" + std::string(768, 'k') + "&x", std::string(768, 'k')},
      {"cloud=" + std::string(769, 'k'), std::nullopt},
      {"abcdefghijkl", std::nullopt},  // a bare id is no link
      {"Cloud=abcdefghijkl", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(home::link_id(c.text), c.id) << c.text;
}

TEST(HomeSharedLink, OpenIsEnabledByAValidLinkAndEmptiesTheField) {
  HomeScreen s;
  s.state.section = HomeSection::SharedWithMe;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_NE(h.find("Open shared link"), nullptr);
  EXPECT_FALSE(h.find("Open shared link")->enabled);

  ASSERT_TRUE(h.click("Shared map link"));
  h.type("https://vornalith.app/#cloud=Ab3dEf7");
  h.settle();
  EXPECT_FALSE(h.find("Open shared link")->enabled);
  ASSERT_TRUE(h.click("Open shared link"));
  EXPECT_TRUE(s.actions.empty());

  ASSERT_TRUE(h.click("Shared map link"));
  h.key(toolkit::input::Key::End);
  h.type("8&x=1");
  h.settle();
  EXPECT_TRUE(h.find("Open shared link")->enabled);
  ASSERT_TRUE(h.click("Open shared link"));
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0], HomeAction::open_shared("Ab3dEf78"));
  EXPECT_EQ(s.state.link, "");
}

MindMap& linked(HomeScreen& s, std::string title, std::string cloud_id, std::string role, UnixSeconds age) {
  MindMap& m = s.add(std::move(title), age);
  m.cloud = CloudLink{std::move(cloud_id), std::move(role)};
  return m;
}

TEST(HomeSharedWithYou, ListsTheCloudListThenLinkedCopiesItLacks) {
  HomeScreen s;
  s.add("Own", 1);
  linked(s, "Mine in the cloud", "own1", "owner", 2);
  linked(s, "Older copy", "c-old", "viewer", 50);
  linked(s, "Newer copy", "c-new", "editor", 5);
  linked(s, "Listed copy", "c-listed", "editor", 3).title = "Renamed here";
  linked(s, "Binned copy", "c-bin", "editor", 4).trashed = true;
  std::vector<cloud::ListedMap> list{
      {.id = "c-listed", .title = "Listed", .role = "editor", .owner = "Bo"},
      {.id = "own1", .title = "Mine", .role = "owner"},
      {.id = "c-far", .title = "Far away", .role = "viewer"},
  };
  s.hub.shared = list;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  // Home form at the bottom of Home; the local title wins over the listed one.
  EXPECT_EQ(names_with(h, "Open shared map: "),
            (std::vector<std::string>{"Open shared map: Renamed here", "Open shared map: Far away",
                                      "Open shared map: Newer copy", "Open shared map: Older copy"}));
  EXPECT_NE(h.find("Shared with you"), nullptr);

  // Before the list holds them, copies opened from links show from the library; once it
  // does, each shows once, in the list's place.
  list = {{.id = "c-old", .title = "Older", .role = "viewer"}};
  s.hub.shared = list;
  h.settle();
  EXPECT_EQ(names_with(h, "Open shared map: "),
            (std::vector<std::string>{"Open shared map: Older copy", "Open shared map: Renamed here",
                                      "Open shared map: Newer copy"}));
}

TEST(HomeSharedWithYou, ACardOpensItsLocalCopyEvenFromTheTrash) {
  HomeScreen s;
  const std::uint64_t binned = linked(s, "Binned copy", "c-bin", "editor", 4).id;
  s.library.maps.back().trashed = true;
  std::vector<cloud::ListedMap> list{{.id = "c-bin", .title = "Bin", .role = "editor"},
                                     {.id = "c-far", .title = "Far away", .role = "viewer"}};
  s.hub.shared = list;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_TRUE(h.click("Open shared map: Binned copy"));
  ASSERT_TRUE(h.click("Open shared map: Far away"));
  EXPECT_EQ(s.actions, (std::vector<HomeAction>{HomeAction::open(binned), HomeAction::open_shared("c-far")}));

  // Without its cloud item the trashed copy is not listed at all.
  s.hub.shared = {};
  h.settle();
  EXPECT_TRUE(names_with(h, "Open shared map: ").empty());
  EXPECT_EQ(h.find("Shared with you"), nullptr);
}

TEST(HomeSharedWithYou, RefreshShowsWithATokenAndAsksForTheLists) {
  cloud::CloudOptions options;
  cloud::Endpoints e;
  e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.1:9";
  options.endpoints = e;
  collab::Collab hub = collab::Collab::create(store::Kv::with(store::Backend::Memory{}), false, std::move(options));
  HomeScreen s;
  s.hub = {.collab = &hub};
  s.state.section = HomeSection::SharedWithMe;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  EXPECT_EQ(h.find("Refresh shared maps"), nullptr);

  cloud::Auth auth;
  auth.session.uid = "u1";
  auth.session.email = "ada@example.com";
  auth.id_token = "token";
  hub.cloud.auth = std::move(auth);
  h.settle();
  const auto lists_asked = [&] {
    std::size_t n = 0;
    for (const auto& [id, op] : hub.cloud.ops) n += op.is<cloud::Op::MapList>();
    return n;
  };
  const std::size_t before = lists_asked();
  ASSERT_NE(h.find("Refresh shared maps"), nullptr);
  EXPECT_EQ(h.find("Refresh shared maps")->tooltip, "Refresh");
  ASSERT_TRUE(h.click("Refresh shared maps"));
  EXPECT_EQ(lists_asked(), before + 1);
}

}  // namespace
}  // namespace vornalith
