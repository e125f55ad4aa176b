// Topic appearance: NodeStyle and the enums of line, text and shape classes.
// Invariants: every enum's variants are numbered from 0 in declaration order, and the
// name tables list them in that order; a variant's name is its serialised form.
// Threading: plain values; no shared state.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vornalith {

// [SECTION] Variant names
// Every enum of the document has a specialisation of VariantNames listing its variant
// names in declaration order; readers and writers go through `name` and `parse_variant`
// so that the serialised forms live in one place.
template <class E>
struct VariantNames;

template <class E>
concept DocumentEnum = std::is_enum_v<E> && requires {
  { VariantNames<E>::names.size() } -> std::convertible_to<std::size_t>;
};

// All variant names of E, in declaration order.
template <DocumentEnum E>
constexpr std::span<const std::string_view> variant_names() {
  return VariantNames<E>::names;
}

// The serialised name of a variant; empty only for a value outside the enum.
template <DocumentEnum E>
constexpr std::string_view name(E value) {
  const auto index = static_cast<std::size_t>(value);
  const auto& names = VariantNames<E>::names;
  return index < names.size() ? names[index] : std::string_view{};
}

// The variant with exactly this name (case-sensitive); none for any other text.
template <DocumentEnum E>
constexpr std::optional<E> parse_variant(std::string_view text) {
  const auto& names = VariantNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// [SECTION] Style enums

// Stroke pattern of outlines, branch lines and connections.
enum class LineStyle : std::uint8_t { Solid, Dashed, Dotted };
// Stroke width class.
enum class LineWidth : std::uint8_t { Thin, Normal, Thick };
// Shape of branch lines.
enum class LineShape : std::uint8_t { Curved, Straight, Elbow };
// Size class of a topic's text.
enum class TextSize : std::uint8_t { Small, Medium, Large, XLarge };
// Outline shape of a topic; Auto leaves the choice to the renderer.
enum class TopicShape : std::uint8_t {
  Auto, Underline, Rectangle, Rounded, Pill, Ellipse, Hexagon, Cloud, NoShape
};

template <> struct VariantNames<LineStyle> {
  static constexpr std::array<std::string_view, 3> names{"Solid", "Dashed", "Dotted"};
};
template <> struct VariantNames<LineWidth> {
  static constexpr std::array<std::string_view, 3> names{"Thin", "Normal", "Thick"};
};
template <> struct VariantNames<LineShape> {
  static constexpr std::array<std::string_view, 3> names{"Curved", "Straight", "Elbow"};
};
template <> struct VariantNames<TextSize> {
  static constexpr std::array<std::string_view, 4> names{"Small", "Medium", "Large", "XLarge"};
};
template <> struct VariantNames<TopicShape> {
  static constexpr std::array<std::string_view, 9> names{
      "Auto", "Underline", "Rectangle", "Rounded", "Pill", "Ellipse", "Hexagon", "Cloud", "NoShape"};
};

// The label under which the style panels show a variant.
std::string_view label(LineStyle value);
std::string_view label(LineWidth value);

// [SECTION] Colour
// A colour as red, green, blue bytes; an absent colour (std::optional<Rgb>) lets the
// renderer choose its automatic colour.
using Rgb = std::array<std::uint8_t, 3>;

// [SECTION] NodeStyle
// A topic's appearance. A default-constructed NodeStyle is the one default style: every
// new topic gets it, and readers use it for an absent style and each absent style key.
struct NodeStyle {
  std::optional<Rgb> color;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  TextSize text_size = TextSize::Medium;
  std::optional<Rgb> text_color;
  std::optional<std::string> icon;  // an emoji shown with the text
  TopicShape shape = TopicShape::Auto;
  std::optional<Rgb> fill;
  std::optional<Rgb> border_color;
  LineWidth border_width = LineWidth::Normal;
  LineStyle border_style = LineStyle::Solid;
  // Branch lines to the children; none means the renderer's default.
  std::optional<LineWidth> line_width;
  std::optional<LineStyle> line_style;
  std::optional<LineShape> line_shape;
  bool boundary = false;  // a boundary is drawn around the topic's subtree

  // Exact comparison of all 17 fields.
  friend bool operator==(const NodeStyle&, const NodeStyle&) = default;
};

}  // namespace vornalith
