// Style values: the default style, labels and the variant name tables.
#include "core/style.hpp"

#include <gtest/gtest.h>

namespace vornalith {
namespace {

TEST(NodeStyle, DefaultIsMediumAutoNormalSolidWithNothingSet) {
  const NodeStyle style;
  EXPECT_EQ(style.text_size, TextSize::Medium);
  EXPECT_EQ(style.shape, TopicShape::Auto);
  EXPECT_EQ(style.border_width, LineWidth::Normal);
  EXPECT_EQ(style.border_style, LineStyle::Solid);
  // These members are tested for being set, not for a value, so a default style leaves each of
  // them unset, unlike the four above, which start with a concrete value.
  EXPECT_FALSE(style.color || style.text_color || style.icon || style.fill ||
               style.border_color || style.line_width || style.line_style || style.line_shape);
  EXPECT_FALSE(style.bold || style.italic || style.underline || style.strikethrough ||
               style.boundary);
}

TEST(NodeStyle, EveryFieldTakesPartInEquality) {
  const NodeStyle base;
  // One copy per field, with a single field changed in each. A new field needs both a higher count
  // and its own assignment: a copy left unchanged equals `base` and fails the loop below.
  std::vector<NodeStyle> changed(17, base);
  changed[0].color = Rgb{1, 2, 3};
  changed[1].bold = true;
  changed[2].italic = true;
  changed[3].underline = true;
  changed[4].strikethrough = true;
  changed[5].text_size = TextSize::XLarge;
  // Black is a colour that was set, so it must differ from no colour at all.
  changed[6].text_color = Rgb{0, 0, 0};
  changed[7].icon = "🙂";
  changed[8].shape = TopicShape::NoShape;
  changed[9].fill = Rgb{9, 9, 9};
  changed[10].border_color = Rgb{4, 5, 6};
  changed[11].border_width = LineWidth::Thick;
  changed[12].border_style = LineStyle::Dotted;
  // An explicit Normal must still differ from an unset width; the same goes for Solid on the next
  // line.
  changed[13].line_width = LineWidth::Normal;
  changed[14].line_style = LineStyle::Solid;
  changed[15].line_shape = LineShape::Elbow;
  changed[16].boundary = true;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    EXPECT_NE(changed[i], base) << "field " << i;
    // Guards against an equality that is never true, which the check above alone would let
    // through.
    EXPECT_EQ(changed[i], NodeStyle(changed[i])) << "field " << i;
  }
  // Both styles have a colour set and differ only in the last component, 3 against 4, so comparing
  // mere presence would not pass.
  NodeStyle other_colour = changed[0];
  other_colour.color = Rgb{1, 2, 4};
  EXPECT_NE(other_colour, changed[0]);
}

TEST(StyleEnums, LabelsShowTheVariantWords) {
  EXPECT_EQ(label(LineStyle::Solid), "Solid");
  EXPECT_EQ(label(LineStyle::Dashed), "Dashed");
  EXPECT_EQ(label(LineStyle::Dotted), "Dotted");
  EXPECT_EQ(label(LineWidth::Thin), "Thin");
  EXPECT_EQ(label(LineWidth::Normal), "Normal");
  EXPECT_EQ(label(LineWidth::Thick), "Thick");
}

// Casts each position to `E`, so the enumerators must count up from 0 without gaps, in the order
// listed: "Dotted", third in `LineStyle`, is checked as value 2.
template <class E>
void expect_names_round_trip(std::initializer_list<std::string_view> expected) {
  const auto names = variant_names<E>();
  // Stops the helper on a length mismatch, before `names[i]` could read past the end.
  ASSERT_EQ(names.size(), expected.size());
  std::size_t i = 0;
  for (std::string_view want : expected) {
    EXPECT_EQ(names[i], want);
    EXPECT_EQ(name(static_cast<E>(i)), want);
    EXPECT_EQ(parse_variant<E>(want), static_cast<E>(i));
    ++i;
  }
}

TEST(StyleEnums, NamesAreInDeclarationOrderAndParseExactly) {
  expect_names_round_trip<LineStyle>({"Solid", "Dashed", "Dotted"});
  expect_names_round_trip<LineWidth>({"Thin", "Normal", "Thick"});
  expect_names_round_trip<LineShape>({"Curved", "Straight", "Elbow"});
  expect_names_round_trip<TextSize>({"Small", "Medium", "Large", "XLarge"});
  expect_names_round_trip<TopicShape>({"Auto", "Underline", "Rectangle", "Rounded", "Pill",
                                       "Ellipse", "Hexagon", "Cloud", "NoShape"});
  // Names are case-sensitive and whole.
  EXPECT_FALSE(parse_variant<LineStyle>("solid"));
  EXPECT_FALSE(parse_variant<TextSize>("XLarge "));
  EXPECT_FALSE(parse_variant<TopicShape>(""));
}

}  // namespace
}  // namespace vornalith
