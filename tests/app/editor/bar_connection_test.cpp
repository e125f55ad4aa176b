// The connection bar through headless editor frames: the rest row's swap, label and
// delete, the tools it opens, and which clicks leave one undo step and which none.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/editor/bar.hpp"
#include "tests/app/editor/bar_fixture.hpp"

namespace vornalith::editor {
namespace {

using testing::BarFrames;

// Plan with Alpha (One, Two) and Beta, Alpha joined to Beta.
MindMap joined_map() {
  MindMap map = testing::plan_map();
  map.connect(testing::topic(map, "Alpha"), testing::topic(map, "Beta"));
  return map;
}

class ConnectionBar : public BarFrames {
 protected:
  ConnectionBar() : BarFrames(joined_map()) {}

  void SetUp() override {
    editor.selection = {};
    editor.selection.connection = map.connections.front().id;
    h.settle();
  }

  Connection& line() { return map.connections.front(); }

  void open_tool(std::string_view button, BarMode mode) {
    click(button);
    ASSERT_EQ(editor.bar.mode, mode) << button;
  }
};

TEST_F(ConnectionBar, SwapMovesTheHeadsOnly) {
  const Connection before = line();
  ASSERT_EQ(before.start, ArrowHead::None);
  ASSERT_EQ(before.end, ArrowHead::Arrow);
  click("Swap ends");
  EXPECT_EQ(line().start, ArrowHead::Arrow);
  EXPECT_EQ(line().end, ArrowHead::None);
  EXPECT_EQ(line().from, before.from);
  EXPECT_EQ(line().to, before.to);
  EXPECT_EQ(line().curvature, before.curvature);
  click("Swap ends");
  EXPECT_EQ(line(), before);
  EXPECT_EQ(undo_steps(), 2u);
  // The same head at both ends: nothing to swap.
  line().start = ArrowHead::Dot;
  line().end = ArrowHead::Dot;
  h.settle();
  EXPECT_FALSE(enabled("Swap ends"));
}

TEST_F(ConnectionBar, ShapeAndFlip) {
  struct Case {
    float curvature;
    const char* click;
    float expected;
    bool flip_enabled_before;
  };
  const Case cases[] = {
      {-0.4f, "Connection shape: Curved", 0.25f, true},  // the side is lost
      {0.25f, "Connection shape: Straight", 0.0f, true},
      {0.0f, "Connection shape: Curved", 0.25f, false},
      {0.005f, "Connection shape: Curved", 0.25f, false},  // counts as straight
      {0.25f, "Flip curve", -0.25f, true},
      {-0.25f, "Flip curve", 0.25f, true},
  };
  open_tool("Connection line", BarMode::ConnectionLine);
  for (const Case& c : cases) {
    line().curvature = c.curvature;
    h.settle();
    EXPECT_EQ(enabled("Flip curve"), c.flip_enabled_before) << c.curvature;
    const std::size_t steps = undo_steps();
    click(c.click);
    EXPECT_FLOAT_EQ(line().curvature, c.expected) << c.curvature << " " << c.click;
    EXPECT_EQ(undo_steps(), steps + 1) << c.curvature << " " << c.click;
  }
  // The tool stays open after each change.
  EXPECT_EQ(editor.bar.mode, BarMode::ConnectionLine);
  // A disabled Flip does nothing.
  line().curvature = 0.005f;
  h.settle();
  const std::size_t steps = undo_steps();
  EXPECT_TRUE(h.click("Flip curve"));
  h.settle();
  EXPECT_FLOAT_EQ(line().curvature, 0.005f);
  EXPECT_EQ(undo_steps(), steps);
}

TEST_F(ConnectionBar, LineStyleAndHeads) {
  open_tool("Connection line", BarMode::ConnectionLine);
  click("Connection line: Dotted");
  EXPECT_EQ(line().style, LineStyle::Dotted);
  // The tool buttons of the rest row open their tool; a second click leaves it open.
  editor.bar.mode = BarMode::None;
  h.settle();
  open_tool("Start of connection", BarMode::StartHead);
  click("Start: Outline diamond");
  EXPECT_EQ(line().start, ArrowHead::DiamondOutline);
  EXPECT_EQ(line().end, ArrowHead::Arrow);
  editor.bar.mode = BarMode::None;
  h.settle();
  open_tool("End of connection", BarMode::EndHead);
  click("End: Dot");
  EXPECT_EQ(line().end, ArrowHead::Dot);
  EXPECT_EQ(undo_steps(), 3u);
  click("End: Dot");  // the head it has: no step
  EXPECT_EQ(undo_steps(), 3u);
}

TEST_F(ConnectionBar, ColourToolAndTheAutomaticSwatch) {
  open_tool("Connection color", BarMode::ConnectionColor);
  EXPECT_FALSE(shown("More colors"));  // 272 wide: all ten
  click("Connection color #F59E0B");
  EXPECT_EQ(line().color, (Rgb{0xF5, 0x9E, 0x0B}));
  click("Connection color automatic");
  EXPECT_EQ(line().color, std::nullopt);
  EXPECT_EQ(undo_steps(), 2u);
  EXPECT_EQ(editor.bar.mode, BarMode::ConnectionColor);
}

// The label follows the field at every keystroke; the typing session is one undo step,
// taken when the field lets go, and nothing typed is lost to an older step.
TEST_F(ConnectionBar, LabelTypingIsOneUndoStepOfItsOwn) {
  click("Swap ends");
  ASSERT_EQ(undo_steps(), 1u);
  const auto* field = h.find("Connection label");
  ASSERT_NE(field, nullptr);
  h.click_at(field->rect.center());
  h.type("ab");
  // The frame that takes the typing reports the map as changed.
  for (int i = 0; i < 10 && line().label.empty(); ++i) h.frame();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->changed);
  h.settle();
  EXPECT_EQ(line().label, "ab");
  EXPECT_EQ(undo_steps(), 1u) << "no step per keystroke";

  h.click_at({900, 700});  // empty canvas: the field lets go
  EXPECT_EQ(undo_steps(), 2u);
  with_edits([&](Edits& e) { e.undo(); });
  EXPECT_EQ(line().label, "");
  EXPECT_EQ(line().start, ArrowHead::Arrow) << "the swap stays";
  with_edits([&](Edits& e) { e.redo(); });
  EXPECT_EQ(line().label, "ab");
}

// The line button's samples have their own small pattern, not the canvas's: dashes 4
// long with gaps of 2.5, 1.6 wide; dots of radius 1 every 3.
TEST_F(ConnectionBar, LineSamplesDrawTheirOwnDashesAndDots) {
  const ImVec2 from{10, 50};
  const ImVec2 to{26, 50};  // the 16 between the button's insets
  const auto sample = [&](LineStyle style) {
    render::Shapes shapes(h.ctx(), {{0, 0}, {100, 100}});
    bar::line_sample(shapes, from, to, style, IM_COL32_BLACK);
    return shapes;
  };

  const render::Shapes solid = sample(LineStyle::Solid);
  ASSERT_EQ(solid.size(), 1u);
  EXPECT_FLOAT_EQ(solid.shapes()[0].width, 1.6f);

  const render::Shapes dashed = sample(LineStyle::Dashed);
  ASSERT_EQ(dashed.size(), 3u);  // at 0, 6.5 and 13 (cut at the end)
  float expected_start = from.x;
  for (const render::Shape& dash : dashed.shapes()) {
    ASSERT_EQ(dash.kind, render::Shape::Kind::Path);
    EXPECT_FLOAT_EQ(dash.width, 1.6f);
    const std::span<const ImVec2> points = dashed.points(dash);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_FLOAT_EQ(points[0].x, expected_start);
    EXPECT_FLOAT_EQ(points[1].x, std::min(expected_start + 4, to.x));
    expected_start += 6.5f;
  }

  const render::Shapes dotted = sample(LineStyle::Dotted);
  ASSERT_EQ(dotted.size(), 6u);  // at 0, 3, ..., 15
  for (std::size_t i = 0; i < dotted.size(); ++i) {
    const render::Shape& dot = dotted.shapes()[i];
    ASSERT_EQ(dot.kind, render::Shape::Kind::Circle);
    EXPECT_FLOAT_EQ(dot.radius, 1);
    EXPECT_FLOAT_EQ(dot.a.x, from.x + 3 * static_cast<float>(i));
  }
}

TEST_F(ConnectionBar, DeleteRemovesTheConnectionWithOneStep) {
  click("Delete connection");
  EXPECT_TRUE(map.connections.empty());
  EXPECT_EQ(undo_steps(), 1u);
  EXPECT_FALSE(shown("Swap ends"));
}

}  // namespace
}  // namespace vornalith::editor
