// A topic of outside size: 50 MB of text in one topic of a library's map. Home shows the
// map's card, the editor opens the map and draws it, and the text stays whole through a
// save and a restart. Shaping and measuring only what can be seen keeps each of these
// frames short; before, home's first frame took seconds and a gigabyte and more.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/app/fixture.hpp"

namespace vornalith::testing_app {
namespace {

class HugeTopicText : public AppFixture {};

MindMap* map_with_id(VornalithApp& app, std::uint64_t id) {
  for (MindMap& m : app.library.maps)
    if (m.id == id) return &m;
  return nullptr;
}

TEST_F(HugeTopicText, AFiftyMegabyteTopicTextOpens) {
  start();
  frame();
  std::string huge;
  const std::string piece = "Ein sehr langer Text 📝 über alles, ";
  huge.reserve((std::size_t{50} << 20) + piece.size());
  while (huge.size() < (std::size_t{50} << 20)) huge += piece;
  huge += "und sein Ende.";

  MindMap* map = map_with_id(*app, 2);
  ASSERT_NE(map, nullptr);
  const auto children = map->children(map->root);
  ASSERT_FALSE(children.empty());
  const NodeId topic = children.front();
  map->node_mut(topic)->text = huge;
  save();
  restart();

  frame();  // home, with the map's card and its thumbnail
  ASSERT_TRUE(harness->click("Open map: Project plan"));
  ASSERT_TRUE(app->screen.editor);
  EXPECT_EQ(app->screen.editor->map_id(), 2u);
  harness->settle(8);

  map = map_with_id(*app, 2);
  ASSERT_NE(map, nullptr);
  ASSERT_NE(map->node(topic), nullptr);
  EXPECT_EQ(map->node(topic)->text, huge);  // kept whole, never cut to what is shown
}

}  // namespace
}  // namespace vornalith::testing_app
