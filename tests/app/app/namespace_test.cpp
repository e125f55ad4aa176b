// Namespaces: the key prefix of each kind and the user-id reduction, the starter maps
// and the welcome choice of a new user, and switches between namespaces (what is saved
// to which store, what the new library holds, what a failed save at a switch keeps).
#include <gtest/gtest.h>

#include <string>

#include "tests/app/app/fixture.hpp"
#include "tests/support/file_size_limit.hpp"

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

  // The title of map `id` as the store holds it under `prefix`; empty when it is absent.
  std::string stored_title(const std::string& prefix, std::uint64_t id) {
    for (const MindMap& m : store::load_maps(app->base.namespaced(prefix)))
      if (m.id == id) return m.title;
    return {};
  }

  // Every write past this many bytes fails: no map record fits.
  static constexpr rlim_t kTooSmall = 64;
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

// A switch whose save fails keeps the old namespace's unsaved maps with its store, and
// later saves write them: nothing the user made is dropped.
TEST_F(Switching, AFailedSaveAtASwitchIsWrittenByALaterSave) {
  frame();
  save();
  app->open(1);
  frame([](editor::Editor& e, MindMap& m) { return rename_root(e, m, "Edited before sign-in"); });

  vornalith::testing::with_file_size_limit(kTooSmall,
                                           [&] { app->switch_namespace(Namespace::user("someone"), ctx()); });
  EXPECT_EQ(app->ns, Namespace::user("someone"));
  EXPECT_EQ(app->library.maps[0].title, "Welcome to Vornalith 👋");
  EXPECT_EQ(stored_title("dev/", 1), "Welcome to Vornalith 👋");
  ASSERT_EQ(app->left_behind.size(), 1u);
  EXPECT_TRUE(app->unsaved_since);

  // A save that fails again keeps it waiting.
  vornalith::testing::with_file_size_limit(kTooSmall, [&] { EXPECT_FALSE(app->save_maps()); });
  EXPECT_EQ(app->left_behind.size(), 1u);
  EXPECT_EQ(stored_title("dev/", 1), "Welcome to Vornalith 👋");

  save();
  EXPECT_EQ(stored_title("dev/", 1), "Edited before sign-in");
  EXPECT_TRUE(app->left_behind.empty());
  EXPECT_FALSE(app->unsaved_since);
  app->switch_namespace(Namespace::developer(), ctx());
  EXPECT_EQ(app->library.maps[0].title, "Edited before sign-in");
}

// Returning to a namespace before its maps were written brings them back as they were
// left, not the older copies in its store; the namespace left in turn waits the same way.
TEST_F(Switching, ReturningBeforeTheRetryBringsBackTheUnsavedMaps) {
  frame();
  save();
  app->open(1);
  frame([](editor::Editor& e, MindMap& m) { return rename_root(e, m, "Kept while failing"); });

  vornalith::testing::with_file_size_limit(kTooSmall, [&] {
    app->switch_namespace(Namespace::user("someone"), ctx());
    app->switch_namespace(Namespace::developer(), ctx());
  });
  EXPECT_EQ(app->ns, Namespace::developer());
  EXPECT_EQ(app->library.maps[0].title, "Kept while failing");
  EXPECT_TRUE(app->unsaved_since);
  // The new user's starter maps could not be written either.
  ASSERT_EQ(app->left_behind.size(), 1u);
  EXPECT_EQ(app->left_behind[0].ns, Namespace::user("someone"));

  save();
  EXPECT_EQ(stored_title("dev/", 1), "Kept while failing");
  EXPECT_EQ(stored_title("u/someone/", 2), "Project plan");
  EXPECT_TRUE(app->left_behind.empty());
  EXPECT_FALSE(app->unsaved_since);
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
