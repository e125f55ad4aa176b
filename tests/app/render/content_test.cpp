// Topic content and metrics: display text, fonts by role, images, badges, margins and
// box sizes, screen rectangles and fold knobs.
#include <cmath>

#include "app/media/codec.hpp"
#include "core/unicode.hpp"
#include "tests/support/harness.hpp"
#include "tests/app/render/support.hpp"

namespace vornalith::render {
namespace {

using testing::child;
using testing::children;
using testing::floating;
using testing::test_ui;

// Every check uses this light palette except the single dark-look one in the badge test, so
// expected colours are read from it instead of being repeated as numbers.
const Palette kLight = Palette::light();

// Reads the first section of the topic's galley, so the text must have at least one. Icon, number
// and text share that section's format here, which lets one section stand for the whole topic.
const toolkit::text::TextFormat& format_of(const Content& c) { return c.text->sections()[0].format; }

// The shown text is built as number, icon, then the typed text. The number comes from the parent's
// numbered flag and the topic's place among its siblings, so the third child gets "3. " and the
// first "1. ".
TEST(DisplayText, PrefixEmojiAndBlankText) {
  MindMap map = MindMap::create(1, "Root", 0);
  const auto kids = children(map, map.root, 3);
  Node& third = *map.node_mut(kids[2]);
  // The icon is stored in the style, apart from the text, and is joined to it with one space when
  // displayed.
  third.style.icon = "🚀";
  third.text = "Launch";
  EXPECT_EQ(display_text(map, third), "🚀 Launch");
  map.node_mut(map.root)->numbered = true;
  EXPECT_EQ(display_text(map, *map.node(kids[2])), "3. 🚀 Launch");
  EXPECT_EQ(display_text(map, *map.node(kids[0])), "1. Topic");

  Node& first = *map.node_mut(kids[0]);
  // The ideographic space U+3000 counts as white space like the blank and the tab. The whole text
  // collapses to one space, so "1. " plus " " gives the two spaces expected below.
  first.text = " \t\u3000";  // only white space
  EXPECT_EQ(display_text(map, first), "1.  ");
  first.text = "  padded  ";  // kept as typed
  EXPECT_EQ(display_text(map, first), "1.   padded  ");
  first.text = "";
  // Without number and icon an empty text would leave nothing to lay out; a single space stands
  // in, so the galley still has a row and a height.
  map.node_mut(map.root)->numbered = false;
  EXPECT_EQ(display_text(map, first), " ");
}

// The font size is a base set by the topic's place, times a factor for its text size, times the
// zoom. For the first-level topic at Small and zoom 2 that is 17 × 0.82 × 2 = 27.88. Root and
// floating topics are also bold and framed, while the others default to Underline.
TEST(TopicContent, FontByRoleSizeAndZoom) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "First level");
  const NodeId b = child(map, a, "Second level");
  const NodeId c = child(map, b, "Third level");
  const NodeId f = floating(map, "Floating", {300, 0});
  // Stored in the map for the focus check at the end, which measures this node directly. The table
  // overrides the size on a copy.
  map.node_mut(c)->style.text_size = TextSize::XLarge;
  struct Case {
    NodeId id;
    TextSize size;
    float zoom;
    // Expected size after zoom: 12 for the third-level topic is 24 halved.
    float font;
    std::string_view family;
    TopicShape shape;
  };
  const std::vector<Case> cases{
      {map.root, TextSize::Medium, 1, 22, "content-bold", TopicShape::Rounded},
      {a, TextSize::Medium, 1, 17, "content", TopicShape::Underline},
      {a, TextSize::Small, 2, 27.88f, "content", TopicShape::Underline},
      {b, TextSize::Large, 1, 18.75f, "content", TopicShape::Underline},
      {c, TextSize::XLarge, 0.5f, 12, "content", TopicShape::Underline},
      {f, TextSize::Medium, 1, 18, "content-bold", TopicShape::Rounded},
  };
  for (const Case& k : cases) {
    // The size is changed on a copy, so the map stays as built for the later checks. The style is
    // read from the node passed in, while its level is found in the map through its id.
    Node node = *map.node(k.id);
    node.style.text_size = k.size;
    const Content content = render::content(test_ui(), map, node, map.root, kLight, k.zoom);
    EXPECT_NEAR(format_of(content).size, k.font, 1e-3f) << node.text;
    EXPECT_EQ(format_of(content).family, k.family) << node.text;
    EXPECT_EQ(content.shape, k.shape) << node.text;
    EXPECT_EQ(format_of(content).color, kLight.text) << node.text;
  }
  // A topic that is not in the map: base 22 at factor 1.
  Node stray;
  // This id is unknown to the map, so no level can be found even though the parent is set. The
  // Small size is ignored too: 22 × 1 × 2 = 44.
  stray.id = NodeId{999};
  stray.text = "Stray";
  stray.style.text_size = TextSize::Small;
  stray.parent = map.root;
  EXPECT_NEAR(format_of(content(test_ui(), map, stray, map.root, kLight, 2)).size, 44, 1e-3f);

  // Focus mode: the focused topic is measured as the root, its descendants by depth.
  EXPECT_NEAR(format_of(content(test_ui(), map, *map.node(b), b, kLight, 1)).size, 22, 1e-3f);
  // The level still counts from the map's root, not from the focused topic: the size is the same
  // 24 that the table halves to 12 at zoom 0.5. Counted from the focus, this topic would be first
  // level and larger.
  EXPECT_NEAR(format_of(content(test_ui(), map, *map.node(c), b, kLight, 1)).size, 24, 1e-3f);
}

// A first-level topic is normally in the regular family and the palette's text colour, so the bold
// family and the custom colour seen here can come from its style alone.
TEST(TopicContent, TextFormatFromTheStyle) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Styled");
  NodeStyle& s = map.node_mut(a)->style;
  s.bold = true;
  s.italic = true;
  s.underline = true;
  s.strikethrough = true;
  s.text_color = Rgb{10, 20, 30};
  const auto& f = format_of(content(test_ui(), map, *map.node(a), map.root, kLight, 0.25f));
  EXPECT_EQ(f.family, "content-bold");
  EXPECT_TRUE(f.italics);
  // At zoom 0.25 the scaled line would be 1.2 × 0.25 = 0.3 thick; the lower bound of 0.6 takes
  // over for both lines.
  EXPECT_EQ(f.underline, 0.6f);  // max(1.2 × zoom, 0.6)
  EXPECT_EQ(f.strikethrough, 0.6f);
  EXPECT_EQ(f.color, palette::rgb(10, 20, 30));
}

// The same sentence is wrapped at 420 for the root and at 260 for a topic, both at zoom 1.
TEST(TopicContent, WrapWidths) {
  MindMap map = MindMap::create(1, "", 0);
  const std::string long_text(
      "a long sentence that certainly needs more than one line of text when wrapped at the width of a topic "
      "because it goes on and on and on about nothing in particular");
  map.set_title(long_text);
  const NodeId a = child(map, map.root, long_text);
  const Content root = content(test_ui(), map, *map.node(map.root), map.root, kLight, 1);
  const Content leaf = content(test_ui(), map, *map.node(a), map.root, kLight, 1);
  EXPECT_GT(root.text->rows().size(), 1u);
  EXPECT_LE(root.text->size().x, 420);
  // A root text wider than 260 shows that the root has its own limit and is not wrapped at the
  // topic width.
  EXPECT_GT(root.text->size().x, 260);
  EXPECT_GT(leaf.text->rows().size(), 2u);
  EXPECT_LE(leaf.text->size().x, 260);
}

// Badges stand in the order link, files, comments, note. Up to three files each get a badge; from
// four on, two are shown and a third badge counts the rest, so 7 files give 7 − 2 = 5.
TEST(TopicContent, BadgesInOrder) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Files");
  // Clears the list first, so each call leaves exactly n files whatever the call before it did.
  const auto attach = [&](std::size_t n) {
    Node& node = *map.node_mut(a);
    node.attachments.clear();
    for (std::size_t i = 0; i < n; ++i) node.attachments.push_back({0, "f" + std::to_string(i) + ".pdf", "", 1});
  };
  // Measures the topic afresh on every call, so it sees edits made to the map since the last one,
  // and keeps the kind and number of each badge without its place or glyph. The number is an index
  // for a file and a count for comments and further files.
  const auto badges = [&] {
    std::vector<Badge> out;
    for (const PlacedBadge& b : content(test_ui(), map, *map.node(a), map.root, kLight, 1).badges) {
      out.push_back(b.badge);
    }
    return out;
  };
  attach(3);
  EXPECT_EQ(badges(), (std::vector<Badge>{{Badge::File, 0}, {Badge::File, 1}, {Badge::File, 2}}));
  attach(4);
  EXPECT_EQ(badges(), (std::vector<Badge>{{Badge::File, 0}, {Badge::File, 1}, {Badge::MoreFiles, 2}}));
  attach(7);
  EXPECT_EQ(badges(), (std::vector<Badge>{{Badge::File, 0}, {Badge::File, 1}, {Badge::MoreFiles, 5}}));
  attach(1);
  Node& node = *map.node_mut(a);
  node.link = "https://example.org";
  node.comments = {{"one", 0}, {"two", 0}};
  node.note = " \n ";  // blank: no note badge
  EXPECT_EQ(badges(), (std::vector<Badge>{{Badge::Link}, {Badge::File, 0}, {Badge::Comments, 2}}));
  map.node_mut(a)->note = "remember";
  EXPECT_EQ(badges(), (std::vector<Badge>{{Badge::Link}, {Badge::File, 0}, {Badge::Comments, 2}, {Badge::Note}}));

  // Glyphs, sizes and colours: the PDF badge at 17 in its kind's colour (lightened in the
  // dark look), the comment count at 11.5 in the dim colour.
  const Content c = content(test_ui(), map, *map.node(a), map.root, kLight, 1);
  const auto& link = c.badges[0].text->sections()[0].format;
  EXPECT_EQ(c.badges[0].text->text(), "\uE2E6");
  EXPECT_EQ(link.family, "proportional");
  EXPECT_EQ(link.size, 13);
  EXPECT_EQ(link.color, kLight.dim);
  const auto& pdf = c.badges[1].text->sections()[0].format;
  EXPECT_EQ(c.badges[1].text->text(), "\uE702");
  EXPECT_EQ(pdf.size, 17);
  EXPECT_EQ(pdf.color, palette::rgb(0xE0, 0x3E, 0x3E));
  EXPECT_EQ(c.badges[2].text->text(), "\uE168" "2");
  // Glyph and count are separate sections of one galley, because the count has its own size and a
  // small space before it.
  ASSERT_EQ(c.badges[2].text->sections().size(), 2u);
  EXPECT_EQ(c.badges[2].text->sections()[1].format.size, 11.5f);
  EXPECT_EQ(c.badges[2].text->sections()[1].format.leading_space, 1.5f);
  const Content dark = content(test_ui(), map, *map.node(a), map.root, Palette::dark_set(), 1);
  // Each channel lies 15 percent of the way from the light colour to white: 0x3E is 62, and 62 +
  // 0.15 × 193 = 90.95, rounded to 91.
  EXPECT_EQ(dark.badges[1].text->sections()[0].format.color, palette::rgb(229, 91, 91));

  // Badges follow the text 6 apart, centred on the row.
  float x = c.text_pos.x + c.text->size().x;
  for (const PlacedBadge& b : c.badges) {
    EXPECT_NEAR(b.rect.min.x, x + 6, 1e-3f);
    x = b.rect.max.x;
  }
}

// An uploader that accepts every image.
std::shared_ptr<toolkit::testing::FakeTextures> fake_upload() {
  return std::make_shared<toolkit::testing::FakeTextures>();
}

// Stores a real PNG of a single pixel, so decoding succeeds. The tests declare other dimensions in
// TopicImage, which shows that the displayed size follows the declared ones and not the pixels.
AssetId add_png(MindMap& map) {
  const auto png = image_codec::encode_png(image_codec::Image{1, 1, image_codec::ColorType::Rgb, 8, {1, 2, 3}});
  return map.add_asset(Asset{"dot.png", "image/png", png.bytes.value()});
}

TEST(TopicContent, ImageSizesAndPlacement) {
  media::Cache cache(fake_upload());
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Picture");
  const AssetId asset = add_png(map);
  struct Case {
    std::uint32_t w, h;
    ImageSize size;
    float zoom;
    ImVec2 shown;
  };
  // Large images shrink to the limit of their size class and keep their proportions: 1000 × 500 at
  // Medium becomes 190 × 95. Small ones are not enlarged, and the zoom applies after the limit, so
  // Small at zoom 2 is 110 × 55 doubled. A zero height keeps the width, whereas a zero width gives
  // an empty rectangle; the image still counts as present in both.
  for (const Case& k : {Case{1000, 500, ImageSize::Medium, 1, {190, 95}}, Case{80, 40, ImageSize::Large, 1, {80, 40}},
                        Case{1000, 500, ImageSize::Small, 2, {220, 110}}, Case{300, 0, ImageSize::Large, 1, {300, 0}},
                        Case{0, 50, ImageSize::Medium, 1, {0, 0}}}) {
    map.node_mut(a)->image = TopicImage{asset, k.w, k.h, k.size, std::nullopt};
    const Content c = content(test_ui(&cache), map, *map.node(a), map.root, kLight, k.zoom);
    ASSERT_TRUE(c.image) << k.w;
    EXPECT_NEAR(c.image_rect.width(), k.shown.x, 1e-3f) << k.w;
    EXPECT_NEAR(c.image_rect.height(), k.shown.y, 1e-3f) << k.w;
  }
  map.node_mut(a)->image = TopicImage{asset, 1000, 500, ImageSize::Medium, std::nullopt};
  const Content c = content(test_ui(&cache), map, *map.node(a), map.root, kLight, 1);
  // Underline margins (6, 5): image on top, centred over the content width; the text row
  // below it, 6 apart.
  EXPECT_NEAR(c.image_rect.min.y, 5, 1e-3f);
  EXPECT_NEAR(c.image_rect.min.x, 6, 1e-3f);  // the image is wider than the text
  EXPECT_NEAR(c.text_pos.y, 5 + 95 + 6, 1e-3f);
  // The text is centred in the content width, which the wider image sets at 190, and then moved in
  // by the left margin of 6.
  EXPECT_NEAR(c.text_pos.x, 6 + (190 - c.text->size().x) / 2, 1e-3f);
  EXPECT_NEAR(c.size.x, 190 + 12, 1e-3f);
  // From top to bottom: image 95, gap 6, the text row, both vertical margins of 5, and the extra 4
  // of an Underline topic.
  EXPECT_NEAR(c.size.y, 95 + 6 + c.text->size().y + 10 + 4, 1e-3f);

  // Without a cache, an asset missing from the map, or bytes that do not decode: no image.
  EXPECT_FALSE(content(test_ui(), map, *map.node(a), map.root, kLight, 1).image);
  map.node_mut(a)->image->asset = asset + 1;
  EXPECT_FALSE(content(test_ui(&cache), map, *map.node(a), map.root, kLight, 1).image);
  // These three bytes are in the map but are no PNG, so the lookup succeeds and the decoding
  // fails.
  const AssetId junk = map.add_asset(Asset{"junk.png", "image/png", {1, 2, 3}});
  map.node_mut(a)->image->asset = junk;
  const Content none = content(test_ui(&cache), map, *map.node(a), map.root, kLight, 1);
  EXPECT_FALSE(none.image);
  // A failed image leaves no room behind, and the gap goes with it: what remains is the text, two
  // margins of 5 and the 4 for the underline.
  EXPECT_NEAR(none.size.y, none.text->size().y + 14, 1e-3f);
}

// A margin is a constant plus shares of the content's width and height. An Ellipse topic with
// content 100 × 20 has margins 10 + 0.21 × 100 = 31 and 6 + 0.21 × 20 = 10.2, which makes a box of
// 162 × 40.4. For the root the constants are 26 and 16 in all shapes listed.
TEST(TopicContent, MarginsByShape) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Shape");
  // Writes the shape into the map and leaves it there, so a later measurement of the same topic
  // keeps the last shape until it is set again.
  const auto measure = [&](NodeId id, TopicShape shape) {
    map.node_mut(id)->style.shape = shape;
    return content(test_ui(), map, *map.node(id), map.root, kLight, 1);
  };
  struct Case {
    TopicShape shape;
    bool prominent;
    float mx, my;           // constant parts
    float mx_w, mx_h, my_h; // parts in the content width and height
  };
  const std::vector<Case> cases{
      {TopicShape::Underline, false, 6, 5, 0, 0, 0},      {TopicShape::NoShape, false, 5, 4, 0, 0, 0},
      {TopicShape::Rectangle, false, 12, 8, 0, 0, 0},     {TopicShape::Rounded, true, 26, 16, 0, 0, 0},
      {TopicShape::Pill, false, 10, 8, 0, 0.32f, 0},      {TopicShape::Pill, true, 26, 16, 0, 0.32f, 0},
      {TopicShape::Ellipse, false, 10, 6, 0.21f, 0, 0.21f}, {TopicShape::Ellipse, true, 26, 16, 0.21f, 0, 0.21f},
      {TopicShape::Hexagon, false, 10, 9, 0, 0.45f, 0},   {TopicShape::Hexagon, true, 26, 16, 0, 0.45f, 0},
      {TopicShape::Cloud, false, 24, 16, 0, 0.12f, 0.06f}, {TopicShape::Cloud, true, 26, 16, 0, 0.12f, 0.06f},
  };
  for (const Case& k : cases) {
    const Content c = measure(k.prominent ? map.root : a, k.shape);
    // The topic has neither image nor badges, so its content is just the text. Taking the measured
    // text as the base keeps the expectations independent of the font's own metrics.
    const float cw = c.text->size().x;
    const float ch = c.text->size().y;
    const float px = k.mx + k.mx_w * cw + k.mx_h * ch;
    const float py = k.my + k.my_h * ch;
    // Underline boxes are 4 taller than text and margins. The extra lies below the text, since
    // text_pos.y is still the plain margin.
    const float extra = k.shape == TopicShape::Underline ? 4 : 0;
    EXPECT_NEAR(c.size.x, cw + 2 * px, 1e-3f) << static_cast<int>(k.shape) << k.prominent;
    EXPECT_NEAR(c.size.y, ch + 2 * py + extra, 1e-3f) << static_cast<int>(k.shape) << k.prominent;
    EXPECT_NEAR(c.text_pos.x, px, 1e-3f);
    EXPECT_NEAR(c.text_pos.y, py, 1e-3f);
  }
  // Margins scale with the zoom: an Underline topic at zoom 2.
  map.node_mut(a)->style.shape = TopicShape::Auto;
  const Content z2 = content(test_ui(), map, *map.node(a), map.root, kLight, 2);
  // 28 is twice the 14 at zoom 1, that is two margins of 5 and the extra 4.
  EXPECT_NEAR(z2.size.y, z2.text->size().y + 28, 1e-3f);
}

TEST(TopicContent, BlankTextKeepsOneLine) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "x");
  const NodeId b = child(map, map.root, "   ");
  const Content full = content(test_ui(), map, *map.node(a), map.root, kLight, 1);
  const Content blank = content(test_ui(), map, *map.node(b), map.root, kLight, 1);
  EXPECT_EQ(blank.text->text(), " ");
  EXPECT_EQ(blank.size.y, full.size.y);
  // 14 is what margins and underline take by themselves, so anything above it shows that the blank
  // row has a height of its own.
  EXPECT_GT(blank.size.y, 14);
}

// A topic shows the start of a text of megabytes, cut at a code point in its first rows,
// and " …" for the rest; a text of the length shown in bytes is shown whole.
TEST(TopicContent, AHugeTextShowsItsStartAndAMark) {
  MindMap map = MindMap::create(1, "Root", 0);
  std::string huge;
  while (huge.size() < 3'000'000) huge += "Grüße aus Köln ";  // two-byte letters fall on the cut
  // Exactly 8192 bytes, the longest text that is still shown uncut.
  const std::string whole(std::size_t{8} << 10, 'w');
  const NodeId a = child(map, map.root, huge);
  const NodeId b = child(map, map.root, whole);
  const Content cut = content(test_ui(), map, *map.node(a), map.root, kLight, 1);
  const std::string& shown = cut.text->text();
  ASSERT_TRUE(shown.ends_with(" …"));
  // Sizes are in bytes: the mark is a space and a three-byte ellipsis, so 4 bytes are taken off
  // the end.
  const std::string start = shown.substr(0, shown.size() - std::string(" …").size());
  // Its first rows, less a few letters for the mark (which may take a row of its own).
  EXPECT_GT(start.size(), std::size_t{200});
  EXPECT_LE(start.size(), std::size_t{8} << 10);
  // Twelve rows of the text, and a thirteenth if the mark wraps onto its own.
  EXPECT_GE(cut.text->rows().size(), std::size_t{12});
  EXPECT_LE(cut.text->rows().size(), std::size_t{13});
  EXPECT_EQ(huge.compare(0, start.size(), start), 0);
  // Together with the comparison above, this proves that the start is an unchanged prefix that
  // ends between two letters, not inside one.
  EXPECT_TRUE(unicode::is_valid_utf8(start));
  EXPECT_EQ(content(test_ui(), map, *map.node(b), map.root, kLight, 1).text->text(), whole);
}

// Lays out the map without an image cache. The result describes the map at the time of the call,
// so after an edit it has to be called again.
MapLayout boxes_for(const MindMap& map) { return layout_map(test_ui(), map, std::nullopt, kLight); }

// A knob belongs to a topic that has children and a box and is not the root. A folded topic keeps
// its knob although its children have no boxes.
TEST(TopicContent, KnobCentres) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Parent");
  const NodeId leaf = child(map, a, "Leaf");
  const NodeId boxed = child(map, map.root, "Boxed");
  child(map, boxed, "Inner");
  map.node_mut(boxed)->style.shape = TopicShape::Rectangle;
  const NodeId folded = child(map, map.root, "Folded");
  child(map, folded, "Hidden");
  map.node_mut(folded)->collapsed = true;
  const MapLayout l = boxes_for(map);

  EXPECT_FALSE(knob_center(map, l, map.root));
  EXPECT_FALSE(knob_center(map, l, leaf));
  EXPECT_FALSE(knob_center(map, l, NodeId{12345}));
  for (const NodeId id : {a, boxed, folded}) {
    const LayoutBox& b = *l.box(id);
    const auto k = knob_center(map, l, id);
    ASSERT_TRUE(k);
    // The knob sits 10 beyond the outer side of the box: past the right edge on the right half of
    // the map, before the left edge on the other.
    EXPECT_EQ(k->x, b.right ? b.x + b.w + 10 : b.x - 10);
    // Underlined topics carry the knob on the underline, framed ones at their middle.
    EXPECT_EQ(k->y, id == boxed ? b.y + b.h / 2 : b.y + b.h);
  }
  // A topic below a folded one has no box and so no knob.
  map.node_mut(a)->collapsed = true;
  // The leaf now has a child, so the missing knob can only be due to the missing box and not to a
  // lack of children.
  child(map, leaf, "Deeper");
  EXPECT_FALSE(knob_center(map, boxes_for(map), leaf));
}

// A screen position is the view's origin, plus the zoom times the box position, plus the offset
// inside the topic. That offset is not scaled again, since the content is already measured at zoom
// 2: a box at x 30 with an offset of 12 lands at 100 + 60 + 12 = 172.
TEST(TopicContent, ScreenRectanglesOfImagesAndBadges) {
  media::Cache cache(fake_upload());
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = child(map, map.root, "Picture");
  map.node_mut(a)->image = TopicImage{add_png(map), 100, 50, ImageSize::Medium, std::nullopt};
  map.node_mut(a)->link = "https://example.org";
  // The layout gets the same cache as the later calls, so that the boxes include the image.
  const MapLayout l = layout_map(test_ui(&cache), map, std::nullopt, kLight);
  const View view{{100, 200}, 2};
  const auto image = image_rect(test_ui(&cache), map, l, view, a, kLight);
  ASSERT_TRUE(image);
  const LayoutBox& b = *l.box(a);
  const Content c = content(test_ui(&cache), map, *map.node(a), l.root, kLight, 2);
  EXPECT_NEAR(image->min.x, 100 + 2 * b.x + c.image_rect.min.x, 1e-3f);
  EXPECT_NEAR(image->min.y, 200 + 2 * b.y + c.image_rect.min.y, 1e-3f);
  // The declared width of 100 is under the Medium limit of 190, so just the zoom enlarges it.
  EXPECT_NEAR(image->width(), 200, 1e-3f);
  const auto badges = badge_rects(test_ui(&cache), map, l, view, a, kLight);
  ASSERT_EQ(badges.size(), 1u);
  EXPECT_EQ(badges[0].first.kind, Badge::Link);
  EXPECT_NEAR(badges[0].second.min.x, 100 + 2 * b.x + c.badges[0].rect.min.x, 1e-3f);

  EXPECT_FALSE(image_rect(test_ui(&cache), map, l, view, map.root, kLight));  // no image
  // An unknown topic gives an empty result here and an empty list below, so callers may ask with
  // the id of a deleted topic.
  EXPECT_FALSE(image_rect(test_ui(&cache), map, l, view, NodeId{77}, kLight));
  EXPECT_TRUE(badge_rects(test_ui(&cache), map, l, view, NodeId{77}, kLight).empty());
}

}  // namespace
}  // namespace vornalith::render
