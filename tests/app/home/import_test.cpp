// The import dialog: which texts become maps and which errors the others give, what an
// imported map keeps (flags, times) and loses (its id clash, its cloud link, its broken
// tree), the dialog's closing rules, and a clipboard that can't be read whole.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/home/home.hpp"
#include "tests/app/home/support.hpp"

namespace vornalith {
namespace {

using home_test::HomeScreen;
using home_test::kNow;
using toolkit::input::Key;
using toolkit::testing::Harness;

std::string json_of(const MindMap& map) {
  std::string out;
  map.to_json(out);
  return out;
}

MindMap exported(std::uint64_t id, std::string title) {
  MindMap map = MindMap::create(id, std::move(title), kNow - 5000);
  map.insert_child(map.root, std::nullopt, "First");
  map.insert_child(map.root, std::nullopt, "Second");
  return map;
}

TEST(HomeImport, TextsAndWhatTheyGive) {
  const std::string json = json_of(exported(4, "Exported"));
  struct Case {
    std::string text;
    std::string error;    // empty: a map is added
    std::string title;    // of the added map
  };
  const std::vector<Case> cases{
      {"", "Nothing to import.", ""},
      {"\n   \n\t\n", "Nothing to import.", ""},
      {"\n\n  " + json + "\n", "", "Exported"},  // "{" after blank lines: JSON
      {json + "\nx", "Could not import: trailing characters at line 2 column 1", ""},
      {"{}", "Could not import: missing field `id` at line 1 column 2", ""},
      {"{\n  \"id\": 1,\n  \"id\": 2\n}", "Could not import: duplicate field `id` at line 3 column 6", ""},
      {"# Trip to Japan\n- Tokyo\n  - Shibuya\n- Kyoto", "", "Trip to Japan"},
  };
  for (const Case& c : cases) {
    Library library;
    const home::ImportOutcome out = home::import_text(library, c.text, kNow);
    if (c.error.empty()) {
      ASSERT_TRUE(out.id.has_value()) << c.text << ": " << out.error;
      ASSERT_EQ(library.maps.size(), 1u);
      EXPECT_EQ(library.maps[0].title, c.title);
      EXPECT_EQ(library.maps[0].id, *out.id);
    } else {
      EXPECT_FALSE(out.id.has_value()) << c.text;
      EXPECT_EQ(out.error, c.error) << c.text;
      EXPECT_TRUE(library.maps.empty());
    }
  }
}

TEST(HomeImport, AnImportedMapTakesANewIdAndKeepsItsFlagsAndTimes) {
  Library library;
  library.create("Mine", kNow - 10);  // id 1
  library.next_id = 1;
  MindMap map = exported(1, "Exported");
  map.trashed = true;
  map.favorite = true;
  const home::ImportOutcome out = home::import_text(library, json_of(map), kNow);
  ASSERT_TRUE(out.id.has_value());
  EXPECT_EQ(*out.id, 2u);
  EXPECT_EQ(library.next_id, 3u);
  ASSERT_EQ(library.maps.size(), 2u);
  EXPECT_EQ(library.maps[0].id, 1u);
  EXPECT_EQ(library.maps[0].title, "Mine");
  const MindMap& imported = library.maps[1];
  EXPECT_TRUE(imported.trashed);
  EXPECT_TRUE(imported.favorite);
  EXPECT_EQ(imported.created, kNow - 5000);  // JSON keeps its times; outlines take now
  MindMap expected = map;
  expected.id = 2;
  EXPECT_EQ(imported, expected);
}

TEST(HomeImport, AHostileMapComesInRepairedAndUnlinked) {
  MindMap map = exported(9, "Hostile");
  const NodeId first = map.nodes.at(map.root).children[0];
  const NodeId second = map.nodes.at(map.root).children[1];
  // A cycle cut off from the tree, a child list naming nothing, and the root gone.
  map.nodes.at(first).children.push_back(second);
  map.nodes.at(second).children.push_back(first);
  map.nodes.at(second).children.push_back(NodeId{999});
  map.nodes.at(map.root).children.clear();
  map.nodes.at(first).parent = second;
  map.nodes.at(second).parent = first;
  map.nodes.erase(map.root);
  map.cloud = CloudLink{"AbCdEfGhJkMnPqRsTuVw", "owner"};

  Library library;
  const home::ImportOutcome out = home::import_text(library, json_of(map), kNow);
  ASSERT_TRUE(out.id.has_value()) << out.error;
  MindMap imported = library.maps.at(0);
  EXPECT_FALSE(imported.cloud.has_value());
  EXPECT_EQ(imported.device, 0u);
  ASSERT_TRUE(imported.nodes.contains(imported.root));
  EXPECT_EQ(imported.nodes.at(imported.root).text, "Hostile");
  EXPECT_FALSE(imported.repair()) << "the imported map was left broken";
  EXPECT_EQ(imported.nodes.size(), 3u);  // nothing dropped but the dangling id
}

TEST(HomeImport, TheDialogImportsClosesAndKeepsItsTextWhenLeftWithout) {
  HomeScreen s;
  s.state.import_open = true;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_NE(h.find("Outline or JSON to import"), nullptr);

  // An empty field: the hint is never imported.
  ASSERT_TRUE(h.click("Import"));
  EXPECT_TRUE(s.state.import_open);
  EXPECT_NE(h.find("Nothing to import."), nullptr);
  EXPECT_TRUE(s.library.maps.empty());

  // Escape closes it and keeps the text and the error.
  ASSERT_TRUE(h.click("Outline or JSON to import"));
  h.paste("# Garden\n- Beds");
  h.settle();
  h.key(Key::Escape);
  h.settle();
  EXPECT_FALSE(s.state.import_open);
  EXPECT_EQ(s.state.import_text, "# Garden\n- Beds");
  EXPECT_EQ(s.state.import_error, "Nothing to import.");

  // Cancel too.
  s.state.import_open = true;
  h.settle();
  ASSERT_TRUE(h.click("Cancel"));
  EXPECT_FALSE(s.state.import_open);
  EXPECT_EQ(s.state.import_text, "# Garden\n- Beds");

  s.state.import_open = true;
  h.settle();
  ASSERT_TRUE(h.click("Import"));
  EXPECT_FALSE(s.state.import_open);
  EXPECT_EQ(s.state.import_text, "");
  ASSERT_EQ(s.library.maps.size(), 1u);
  EXPECT_EQ(s.library.maps[0].title, "Garden");
  EXPECT_EQ(s.library.maps[0].created, kNow);
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0], HomeAction::open(s.library.maps[0].id));
}

TEST(HomeImport, APasteThatCannotBeReadWholeSaysWhyAndImportsNothing) {
  HomeScreen s;
  s.state.import_open = true;
  s.state.import_text = "# Kept";
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  // A clipboard whose text can't be read whole: it gives no text and says why.
  h.clipboard().value = "# Never seen";
  h.clipboard().failure = "the clipboard holds more than 256 MB of text";
  h.settle();
  ASSERT_TRUE(h.click("Outline or JSON to import"));
  h.key(Key::V, toolkit::input::Modifiers::cmd());
  h.settle();
  EXPECT_EQ(s.state.import_error, "Could not paste: the clipboard holds more than 256 MB of text.");
  EXPECT_NE(h.find("Could not paste: the clipboard holds more than 256 MB of text."), nullptr);
  EXPECT_EQ(s.state.import_text, "# Kept");  // nothing of the clipboard, nothing lost
  EXPECT_TRUE(s.library.maps.empty());
  EXPECT_TRUE(s.state.import_open);
}

}  // namespace
}  // namespace vornalith
