// The style and text-format tools through headless editor frames: the swatch blocks'
// layout at the widths the tools use, and which clicks leave one undo step and which none.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/editor/bar.hpp"
#include "tests/app/editor/bar_fixture.hpp"

namespace vornalith::editor {
namespace {

using testing::BarFrames;

constexpr Rgb kPink{0xEC, 0x4F, 0x8C};

TEST(Swatches, RowsAtEachWidth) {
  struct Case {
    float width;
    int first;
    bool toggle;
    float toggle_width;
  };
  const Case cases[] = {
      {272, 10, false, 0},  // the Color and Fill tabs: all ten in one row
      {264, 10, false, 0},  // eleven cells fit
      {240, 7, true, 44},   // ten cells: no longer all
      {216, 6, true, 44},   // border and text colour rows: automatic, six, "+4"
      {88, 1, true, 36},    // the toggle never narrower than 36
      {63, 0, true, 36},    // under 64: the automatic swatch and "+10"
      {20, 0, true, 36},    // less than the toggle's room
  };
  for (const Case& c : cases) {
    const bar::SwatchRows rows = bar::swatch_rows(c.width);
    EXPECT_EQ(rows.first, c.first) << c.width;
    EXPECT_EQ(rows.toggle, c.toggle) << c.width;
    if (c.toggle) {
      EXPECT_FLOAT_EQ(rows.toggle_width, c.toggle_width) << c.width;
    }
  }
}

TEST(Swatches, Names) {
  EXPECT_EQ(bar::swatch_name("Branch color", kPink), "Branch color #EC4F8C");
  EXPECT_EQ(bar::swatch_name("Text color", std::nullopt), "Text color automatic");
  EXPECT_EQ(bar::swatch_name("Fill color", Rgb{0x0E, 0xA5, 0xE9}), "Fill color #0EA5E9");
}

TEST(Swatches, PaletteIsNotTheBranchPalette) {
  // The sixth swatch is lime, the last slate: the swatches keep their own ten colours.
  EXPECT_EQ(bar::kSwatchColors[5], (Rgb{0x84, 0xCC, 0x16}));
  EXPECT_EQ(bar::kSwatchColors[9], (Rgb{0x64, 0x74, 0x8B}));
}

using StyleTool = BarFrames;

// The tab labels stand evenly apart: two long ones side by side ("Shape", "Border")
// have as much room between them as two short ones.
TEST_F(StyleTool, TabLabelsStandEvenlyApart) {
  open(BarMode::Style, {"Alpha"});
  std::vector<float> gaps;
  const toolkit::text::TextFormat format = toolkit::text::font(12.5f);
  float last_end = 0;
  for (const char* tab : {"Color", "Fill", "Shape", "Border", "Line"}) {
    const auto* node = h.find(std::string("Tab: ") + tab);
    ASSERT_NE(node, nullptr) << tab;
    const float w = h.ctx().text().size_of(tab, format).x;
    const float start = node->rect.center().x - w / 2;
    if (last_end > 0) gaps.push_back(start - last_end);
    last_end = start + w;
  }
  const auto [least, most] = std::minmax_element(gaps.begin(), gaps.end());
  EXPECT_GE(*least, 12) << "two labels nearly touch";
  EXPECT_LE(*most - *least, 1) << "uneven gaps between the labels";
}

TEST_F(StyleTool, WideRowShowsEveryColourWithoutToggle) {
  open(BarMode::Style, {"Alpha"});
  EXPECT_EQ(editor.bar.style_tab, StyleTab::Color);
  EXPECT_TRUE(shown("Branch color automatic"));
  for (const Rgb& c : bar::kSwatchColors) EXPECT_TRUE(shown(bar::swatch_name("Branch color", c)));
  EXPECT_FALSE(shown("More colors"));
}

TEST_F(StyleTool, NarrowRowHidesFourColoursBehindTheToggle) {
  open(BarMode::Text, {"Alpha"});
  EXPECT_TRUE(shown("Text color automatic"));
  EXPECT_TRUE(shown("Text color #84CC16"));   // the sixth colour, the last of the first row
  EXPECT_FALSE(shown("Text color #22B55E"));  // the seventh waits in the second row
  click("More colors");
  EXPECT_TRUE(editor.bar.more_colors);
  EXPECT_TRUE(shown("Fewer colors"));
  for (std::size_t i = 6; i < 10; ++i) EXPECT_TRUE(shown(bar::swatch_name("Text color", bar::kSwatchColors[i])));
  click("Text color #64748B");
  EXPECT_EQ(style_of("Alpha").text_color, (Rgb{0x64, 0x74, 0x8B}));
  // Choosing a tab closes the second row.
  editor.bar.mode = BarMode::Style;
  h.settle();
  click("Tab: Border");
  EXPECT_FALSE(editor.bar.more_colors);
  EXPECT_TRUE(shown("More colors"));
}

TEST_F(StyleTool, ColourGoesToEverySelectedTopicAsOneStep) {
  open(BarMode::Style, {"Beta", "One"});
  click("Branch color #EC4F8C");
  EXPECT_EQ(style_of("Beta").color, kPink);
  EXPECT_EQ(style_of("One").color, kPink);
  EXPECT_EQ(undo_steps(), 1u);
  // The colour that is marked already: written again, nothing changes, no step.
  click("Branch color #EC4F8C");
  EXPECT_EQ(undo_steps(), 1u);
  click("Branch color automatic");
  EXPECT_EQ(style_of("One").color, std::nullopt);
  EXPECT_EQ(undo_steps(), 2u);
}

TEST_F(StyleTool, DefaultsShownAsChosenAreStoredExplicitly) {
  // Line width, style and shape unset show Normal, Solid and Curved; clicking them stores
  // the value, which is a change of the map.
  struct Case {
    const char* control;
    bool (*stored)(const NodeStyle&);
  };
  const Case cases[] = {
      {"Line width: Normal", [](const NodeStyle& s) { return s.line_width == LineWidth::Normal; }},
      {"Line style: Solid", [](const NodeStyle& s) { return s.line_style == LineStyle::Solid; }},
      {"Line shape: Curved", [](const NodeStyle& s) { return s.line_shape == LineShape::Curved; }},
  };
  open(BarMode::Style, {"Alpha"});
  click("Tab: Line");
  std::size_t steps = undo_steps();
  for (const Case& c : cases) {
    click(c.control);
    EXPECT_TRUE(c.stored(style_of("Alpha"))) << c.control;
    EXPECT_EQ(undo_steps(), ++steps) << c.control;
  }
  // Once stored, the same click changes nothing.
  click("Line width: Normal");
  EXPECT_EQ(undo_steps(), steps);
}

TEST_F(StyleTool, ShapeBorderAndFrameRows) {
  open(BarMode::Style, {"Beta", "Alpha"});
  click("Tab: Shape");
  click("Shape: Pill");
  EXPECT_EQ(style_of("Alpha").shape, TopicShape::Pill);
  EXPECT_EQ(style_of("Beta").shape, TopicShape::Pill);
  click("Tab: Border");
  click("Border width: Thick");
  click("Border style: Dotted");
  click("Border color #4F6BFF");
  EXPECT_EQ(style_of("Beta").border_width, LineWidth::Thick);
  EXPECT_EQ(style_of("Beta").border_style, LineStyle::Dotted);
  EXPECT_EQ(style_of("Beta").border_color, (Rgb{0x4F, 0x6B, 0xFF}));
  // The boundary box sets the bar topic's new state on all of them, whatever each had.
  edit_style("Beta").boundary = true;
  click("Tab: Line");
  const std::size_t steps = undo_steps();
  click("Show as boundary");
  EXPECT_TRUE(style_of("Alpha").boundary);
  EXPECT_TRUE(style_of("Beta").boundary);
  EXPECT_EQ(undo_steps(), steps + 1);
}

TEST_F(StyleTool, ResetKeepsTheEmoji) {
  NodeStyle& s = edit_style("Alpha");
  s.icon = "\xE2\x9A\xA0\xEF\xB8\x8F";  // ⚠️
  s.bold = true;
  s.color = kPink;
  s.shape = TopicShape::Cloud;
  s.line_width = LineWidth::Thick;
  s.boundary = true;
  open(BarMode::Style, {"Alpha"});
  click("Reset style");
  NodeStyle expected;
  expected.icon = "\xE2\x9A\xA0\xEF\xB8\x8F";
  EXPECT_EQ(style_of("Alpha"), expected);
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(StyleTool, RootHasOnlyFillShapeAndBorder) {
  editor.bar.style_tab = StyleTab::Line;
  open(BarMode::Style, {"Plan"});
  EXPECT_EQ(editor.bar.style_tab, StyleTab::Fill);
  EXPECT_FALSE(shown("Tab: Color"));
  EXPECT_FALSE(shown("Tab: Line"));
  EXPECT_TRUE(shown("Tab: Fill"));
  EXPECT_TRUE(shown("Tab: Shape"));
  EXPECT_TRUE(shown("Tab: Border"));
  EXPECT_TRUE(shown("Fill color automatic"));
  // A topic again keeps Fill.
  open(BarMode::Style, {"Alpha"});
  EXPECT_EQ(editor.bar.style_tab, StyleTab::Fill);
}

using TextTool = BarFrames;

TEST_F(TextTool, FormatTogglesFlipEachTopicsOwnFlag) {
  edit_style("Alpha").bold = true;
  open(BarMode::Text, {"Alpha", "Beta"});
  click("Bold");
  EXPECT_FALSE(style_of("Alpha").bold);
  EXPECT_TRUE(style_of("Beta").bold);
  EXPECT_EQ(undo_steps(), 1u);
  click("Strikethrough");
  EXPECT_TRUE(style_of("Alpha").strikethrough);
  EXPECT_TRUE(style_of("Beta").strikethrough);
  click("Text size: XL");
  EXPECT_EQ(style_of("Alpha").text_size, TextSize::XLarge);
  EXPECT_EQ(undo_steps(), 3u);
}

}  // namespace
}  // namespace vornalith::editor
