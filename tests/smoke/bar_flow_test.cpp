// The context bar of the real executable, as a person uses it: developer mode with
// folders of its own, clicks sent to the app's window alone, controls found by their
// accessible names in the test-only dump, pictures kept as test artefacts (in
// test-artifacts/ of the build tree, or in $VORNALITH_TEST_ARTIFACTS).
// - The style tool colours, shapes and bolds a topic; the map record on disk holds it
//   (bar-style-tool.png).
// - At the window sizes a user meets (1280 x 800, 760 x 520, and 2x scale: Xft.dpi 192,
//   the window then 800 x 500 points, as large as the test display holds): the keyboard
//   hint after Enter leaves every other topic's pixels as they were; the bar by keyboard
//   (F6 puts a focus ring on "Add child", Tab moves it to "Style", Enter opens the style
//   tool); a long map title ends before the tool bar (bar-keys-*.png).
// - A click on the note badge of an unselected topic opens the note tool at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/palette.hpp"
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

class BarKeysFlow : public smoke::SizedWindowTest {
 protected:
  // Starts the app at `size` on the map "Project plan" (an earlier size may have
  // renamed it: its card's name starts the same); true once "Topic: Goals" shows at the
  // new size.
  bool open_at(const smoke::WindowSize& size) {
    return SizedWindowTest::open_at(size, "Project plan", "Topic: Goals");
  }

  std::vector<smoke::A11yNode> topics() const {
    std::vector<smoke::A11yNode> out;
    for (smoke::A11yNode& n : smoke::read_nodes(app.dump()))
      if (n.name.starts_with("Topic: ")) out.push_back(std::move(n));
    return out;
  }
  // Pixels of the accent colour within 3 points inside the edge of control `name`.
  int ring_pixels(const smoke::Picture& p, std::string_view name) const {
    const std::optional<smoke::A11yNode> n = app.node(name);
    if (!n) return 0;
    const ImU32 accent = Palette::light().accent;
    int count = 0;
    for (int y = static_cast<int>(n->y0 * scale); y < static_cast<int>(n->y1 * scale); ++y)
      for (int x = static_cast<int>(n->x0 * scale); x < static_cast<int>(n->x1 * scale); ++x) {
        const bool edge = x < (n->x0 + 3) * scale || x >= (n->x1 - 3) * scale || y < (n->y0 + 3) * scale ||
                          y >= (n->y1 - 3) * scale;
        if (edge && x < p.width && y < p.height && smoke::near(p.at(x, y), accent, 40)) ++count;
      }
    return count;
  }
};

// Each size a test of its own.
using SizedBarKeysFlow = smoke::EachSize<BarKeysFlow>;

TEST_P(SizedBarKeysFlow, HintTitleAndKeyboard) {
  const smoke::WindowSize& size = GetParam();
  const std::string tag = std::string("bar-keys-") + size.name;
  ASSERT_TRUE(open_at(size)) << "the map did not open";

  // A topic with children: rename it with F2 and Enter; the hint shows for 5 s.
  ASSERT_TRUE(click_until("Topic: Goals", [&] { return app.shows("Style"); })) << "no context bar";
  // Each key once the app has read the one before (a loaded app may read keys late): the
  // first picture is taken once the field has closed, the hint fading in.
  ASSERT_TRUE(app.keys({"F2"}));
  ASSERT_TRUE(app.comes("Topic text", 10s)) << "F2 opened no inline field";
  ASSERT_TRUE(app.keys({"Return"}));
  ASSERT_TRUE(app.goes("Topic text", 10s)) << "Enter did not end the rename";
  const std::optional<smoke::Picture> with_hint = picture(tag + "-hint.png");
  std::this_thread::sleep_for(6s);
  const std::optional<smoke::Picture> without_hint = picture(tag + "-no-hint.png");
  ASSERT_TRUE(with_hint && without_hint);
  for (const smoke::A11yNode& t : topics()) {
    if (t.name == "Topic: Goals") continue;
    EXPECT_EQ(pixels(*with_hint, t), pixels(*without_hint, t)) << "the hint covers " << t.name;
  }

  // The bar by keyboard. Each ring is looked for in pictures until it shows (a loaded app
  // may read the key late), and the next key goes only then.
  // The last picture taken (kept as `name`) once `control` showed its ring in it.
  const auto ring_on = [&](const char* control, const std::string& name) {
    std::optional<smoke::Picture> shot;
    EXPECT_TRUE(smoke::eventually(10s, [&] {
      shot = picture(name);
      return shot && ring_pixels(*shot, control) > 20;
    })) << "no focus ring on " << control;
    return shot;
  };
  ASSERT_TRUE(app.keys({"F6"}));
  ring_on("Add child", tag + "-focus-add-child.png");
  ASSERT_TRUE(app.keys({"Tab"}));
  const std::optional<smoke::Picture> second = ring_on("Style", tag + "-focus-style.png");
  ASSERT_TRUE(second);
  EXPECT_LT(ring_pixels(*second, "Add child"), 5);
  ASSERT_TRUE(app.keys({"Return"}));
  EXPECT_TRUE(app.comes("Tab: Shape", 10s)) << "Enter did not open the style tool";
  picture(tag + "-style-by-keyboard.png");
  ASSERT_TRUE(app.keys({"Escape", "Escape", "Escape", "Escape"}));
  EXPECT_TRUE(app.goes("Tab: Shape", 10s));

  // A long title ends before the tool bar.
  const std::optional<smoke::A11yNode> rename = app.node_starting("Rename map: ");
  ASSERT_TRUE(rename);
  ASSERT_TRUE(click_until(rename->name, [&] { return app.shows("Map title"); }));
  ASSERT_TRUE(app.keys({"ctrl+a"}));
  ASSERT_TRUE(app.type("Project plan for the whole of next year with every team and every goal"));
  ASSERT_TRUE(app.keys({"Return"}));
  ASSERT_TRUE(app.comes("Rename map: Project plan for the whole of next year with every team and every goal", 10s));
  std::this_thread::sleep_for(500ms);
  const std::optional<smoke::A11yNode> title =
      app.node("Rename map: Project plan for the whole of next year with every team and every goal");
  const std::optional<smoke::A11yNode> undo = app.node("Undo");
  ASSERT_TRUE(title && undo);
  EXPECT_LT(title->x1, undo->x0) << "the title runs under the tool bar";
  picture(tag + "-long-title.png");

  // With nothing selected the keyboard hint runs along the bottom; the developer chip
  // stands above the view bar, clear of the hint's line (20 points above the bottom).
  ASSERT_TRUE(app.keys({"Escape", "Escape"}));
  const std::optional<smoke::A11yNode> chip = app.node("Developer mode");
  const std::optional<smoke::A11yNode> zoom_out = app.node("Zoom out");
  ASSERT_TRUE(chip && zoom_out);
  EXPECT_LE(chip->y1, zoom_out->y0 - 8 + 1) << "the developer chip is not above the view bar";
  EXPECT_LT(chip->y1, static_cast<float>(size.height) / size.scale - 20 - 12) << "the chip lies on the hint's line";
  picture(tag + "-nothing-selected.png");
  // The title back as it was.
  ASSERT_TRUE(click_until(title->name, [&] { return app.shows("Map title"); }));
  ASSERT_TRUE(app.keys({"ctrl+a"}));
  ASSERT_TRUE(app.type("Project plan"));
  ASSERT_TRUE(app.keys({"Return"}));
  ASSERT_TRUE(app.comes("Rename map: Project plan", 10s));
  ASSERT_TRUE(app.close());
}

TEST_F(BarKeysFlow, NoteBadgeOpensTheNoteToolInOneClick) {
  ASSERT_TRUE(open_at(smoke::kWindowSizes[0]));
  // Give Goals a note through its bar.
  ASSERT_TRUE(click_until("Topic: Goals", [&] { return app.shows("More options"); }));
  ASSERT_TRUE(click_until("More options", [&] { return app.shows("Note"); }));
  ASSERT_TRUE(click_until("Note", [&] { return app.shows("NOTE"); }));
  ASSERT_TRUE(app.type("Remember the budget"));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(app.keys({"Escape"}));
  ASSERT_TRUE(app.goes("NOTE", 10s));

  // Select another topic, then click the note badge at the right end of Goals' text row:
  // one click opens the note tool.
  bool opened = false;
  for (float dx = 12; dx <= 44 && !opened; dx += 4) {
    ASSERT_TRUE(click_until("Topic: Project plan", [&] { return !app.shows("NOTE"); }));
    std::this_thread::sleep_for(500ms);
    const std::optional<smoke::A11yNode> goals = app.settled("Topic: Goals", 10s);
    ASSERT_TRUE(goals);
    click_at(goals->x1 - dx, (goals->y0 + goals->y1) / 2);
    opened = smoke::eventually(2s, [&] { return app.shows("NOTE"); });
  }
  picture("bar-keys-note-badge.png");
  EXPECT_TRUE(opened) << "no click on the note badge opened the note tool";
  ASSERT_TRUE(app.close());
}

INSTANTIATE_TEST_SUITE_P(, SizedBarKeysFlow, ::testing::ValuesIn(smoke::kWindowSizes), smoke::size_name);

}  // namespace
}  // namespace vornalith
