// Namespaces: the key prefix of each kind and the user-id reduction, the starter maps
// and the welcome choice of a new user, and switches between namespaces (what is saved
// to which store, what the new library holds).
#include <gtest/gtest.h>

#include <string>

#include "tests/app/app/fixture.hpp"

namespace vornalith::testing_app {
namespace {

TEST(NamespacePrefix, ReducesUserIdsToOneKeySegment) {
  struct Case {
    std::string uid;
    std::string reduced;
  };
  const Case cases[] = {
      {"a.b+c-9", "a_b_c-9"},
      {"Az09-", "Az09-"},
      {"under_score", "under_score"},   // '_' is replaced by '_'
      {"caf\xC3\xA9", "caf_"},            // one non-ASCII character, one '_'
      {"\xF0\x9F\x91\x8B!", "__"},        // a four-byte character, then '!'
      {"x\xC3", "x_"},                    // a sequence cut short
      {"\xC3(", "__"},                    // not a continuation byte: the stray byte alone
  };
  for (const Case& c : cases) EXPECT_EQ(reduce_uid(c.uid), c.reduced) << c.uid;
  EXPECT_EQ(Namespace::user("a.b+c-9").prefix(), "u/a_b_c-9/");
  EXPECT_EQ(Namespace::developer().prefix(), "dev/");
  EXPECT_EQ(Namespace::none().prefix(), "");
  // Compared before reduction.
  EXPECT_NE(Namespace::user("a.b"), Namespace::user("a_b"));
  EXPECT_EQ(Namespace::user("a.b"), Namespace::user("a.b"));
}

TEST(StarterMaps, TheWelcomeMapAndTheProjectPlan) {
  const Library lib = starter_library(1000);
  ASSERT_EQ(lib.maps.size(), 2u);
  EXPECT_EQ(lib.maps[0].id, 1u);
  EXPECT_EQ(lib.maps[0].title, "Welcome to Vornalith 👋");
  EXPECT_TRUE(lib.maps[0].favorite);
  EXPECT_EQ(lib.maps[0].children(lib.maps[0].root).size(), 5u);  // Create ... Your data
  EXPECT_EQ(lib.maps[1].id, 2u);
  EXPECT_EQ(lib.maps[1].title, "Project plan");
  EXPECT_EQ(lib.maps[1].created, 940);
  EXPECT_EQ(lib.maps[1].modified, 940);
  EXPECT_FALSE(lib.maps[1].favorite);
  EXPECT_EQ(lib.next_id, 3u);
  EXPECT_EQ(welcome_outline().back(), 'N');  // no line feed at the end
}

class Switching : public AppFixture {
 protected:
  void SetUp() override { start(); }
  toolkit::Context& ctx() { return harness->ctx(); }
};

TEST_F(Switching, ANewUserGetsTheStarterMapsAndTheWelcomeChoice) {
  app->switch_namespace(Namespace::user("new.user"), ctx());
  EXPECT_EQ(app->store.prefix(), "u/new_user/");
  EXPECT_TRUE(app->show_welcome);
  EXPECT_EQ(app->library.maps.size(), 2u);
  EXPECT_TRUE(app->unsaved_since);

  app->choose_welcome(ctx(), WelcomeChoice::StartBlank);
  EXPECT_FALSE(app->show_welcome);
  EXPECT_TRUE(app->library.maps.empty());
  EXPECT_EQ(app->library.next_id, 1u);
  EXPECT_EQ(read_file(store_dir() / "u" / "new_user" / "welcomed"), "1");

  // Welcomed and empty: no starter maps, no welcome.
  app->switch_namespace(Namespace::developer(), ctx());
  app->switch_namespace(Namespace::user("new.user"), ctx());
  EXPECT_FALSE(app->show_welcome);
  EXPECT_TRUE(app->library.maps.empty());
}

TEST_F(Switching, StartingWithExamplesKeepsTheStarterMaps) {
  app->switch_namespace(Namespace::user("u1"), ctx());
  app->choose_welcome(ctx(), WelcomeChoice::StartWithExamples);
  EXPECT_EQ(app->library.maps.size(), 2u);
  save();
  EXPECT_TRUE(fs::is_regular_file(store_dir() / "u" / "u1" / "map" / "1"));
}

TEST_F(Switching, ASwitchSavesTheOldNamespaceAndLoadsTheNewOne) {
  frame();
  save();
  app->open(1);
  frame([](editor::Editor& e, MindMap& m) { return rename_root(e, m, "Edited before sign-in"); });

  app->switch_namespace(Namespace::user("someone"), ctx());
  EXPECT_FALSE(app->screen.editor);
  EXPECT_EQ(app->library.maps[0].title, "Welcome to Vornalith 👋");
  // The developer map was saved to the developer store, with its version from closing.
  EXPECT_TRUE(fs::is_regular_file(store_dir() / "dev" / "ver" / "1" / "index"));

  app->switch_namespace(Namespace::developer(), ctx());
  EXPECT_EQ(app->library.maps[0].title, "Edited before sign-in");
  EXPECT_FALSE(app->unsaved_since);

  // The same namespace again changes nothing, even with unsaved changes.
  app->library.maps[0].favorite = false;
  app->mark_unsaved(ctx());
  app->switch_namespace(Namespace::developer(), ctx());
  EXPECT_FALSE(app->library.maps[0].favorite);
  EXPECT_TRUE(app->unsaved_since);
}

TEST_F(Switching, SigningOutLeavesAnEmptyInMemoryLibrary) {
  frame();
  save();
  app->switch_namespace(Namespace::none(), ctx());
  EXPECT_TRUE(app->library.maps.empty());
  EXPECT_FALSE(app->loading);
  EXPECT_EQ(app->store.prefix(), "");
  app->library.create("Not kept", now);
  save();
  EXPECT_FALSE(fs::exists(store_dir() / "map"));
}

TEST_F(Switching, OpeningAnUnknownMapOrGoingHomeWithoutOneDoesNothing) {
  app->open(77);
  EXPECT_FALSE(app->screen.editor);
  app->go_home();
  EXPECT_FALSE(app->screen.editor);
}

}  // namespace
}  // namespace vornalith::testing_app
