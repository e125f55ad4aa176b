// Styles a topic through the context bar of the real executable, as a person would:
// developer mode with folders of its own, clicks sent to the app's window alone, controls
// found by their accessible names in the test-only dump. After the window closes, the map
// record on disk must hold the branch colour, the shape and the bold text chosen in the
// bar. A picture of the open style tool is kept as a test artefact
// (test-artifacts/bar-style-tool.png in the build tree, or in $VORNALITH_TEST_ARTIFACTS).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;

using BarFlow = smoke::OneWindowTest;

TEST_F(BarFlow, StyleToolColoursShapesAndBoldsATopic) {
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals"));
  ASSERT_TRUE(app.click_until("Topic: Goals", [&] { return app.shows("Style"); })) << "no context bar";
  ASSERT_TRUE(app.click_until("Style", [&] { return app.shows("Tab: Shape"); })) << "the style tool did not open";
  ASSERT_TRUE(app.click_until("Branch color #EC4F8C", [&] {
    // The colour shows as chosen: the swatch stays and nothing else tells; the record
    // is checked at the end, so one click that lands is enough.
    return app.shows("Branch color #EC4F8C");
  }));
  ASSERT_TRUE(app.click_until("Tab: Shape", [&] { return app.shows("Shape: Pill"); })) << "no shape grid";
  ASSERT_TRUE(app.click_until("Shape: Pill", [&] { return app.shows("Shape: Pill"); }));

  app.keep_picture("bar-style-tool.png");

  ASSERT_TRUE(app.click_until("Back", [&] { return app.shows("Text format"); })) << "Back did not return to the buttons";
  ASSERT_TRUE(app.click_until("Text format", [&] { return app.shows("Bold"); })) << "the text-format tool did not open";
  ASSERT_TRUE(app.click_until("Bold", [&] { return app.shows("Bold"); }));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(app.close());

  const std::optional<MindMap> plan = stored_map("Project plan");
  ASSERT_TRUE(plan) << "no Project plan record";
  const Node* goals = nullptr;
  for (const auto& [id, node] : plan->nodes)
    if (node.text == "Goals") goals = &node;
  ASSERT_NE(goals, nullptr);
  EXPECT_EQ(goals->style.color, (Rgb{0xEC, 0x4F, 0x8C}));
  EXPECT_EQ(goals->style.shape, TopicShape::Pill);
  EXPECT_TRUE(goals->style.bold);

  // The stored record itself names the shape as the file format writes it.
  std::string json;
  plan->to_json(json);
  EXPECT_NE(json.find("\"shape\":\"Pill\""), std::string::npos);
}

}  // namespace
}  // namespace vornalith
