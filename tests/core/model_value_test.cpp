// Topics, connections and layout modes as JSON values: their shape, the readers back from
// values with their exact messages, and the read-back of changed topic fields.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "core/model_json.hpp"

namespace vornalith {
namespace {

using json::Value;
using model_json::enum_from_value;
using model_json::optional_enum_from_value;

// A text that fails to parse is recorded as a non-fatal failure and yields a default Value, so the
// calling test keeps running. The parse error is only formatted when the expectation fails,
// because gtest evaluates the streamed message on failure alone.
Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text << ": " << v.error().display();
  return v ? std::move(*v) : Value();
}

// Turns either outcome into a string so that tables of cases can compare with one EXPECT_EQ. A
// read that unexpectedly succeeds gives "(read)", which matches no expected message and so shows
// up as a mismatch.
template <class T>
std::string error_of(const json::Result<T>& r) {
  return r ? std::string("(read)") : r.error().display();
}

std::string node_error(std::string_view text) { return error_of(Node::from_value(parse(text))); }
std::string connection_error(std::string_view text) {
  return error_of(Connection::from_value(parse(text)));
}

// The object is returned by copy because as_object points into the local v, which dies on return.
// Text that is not an object gives an empty Object, in other words no changes at all.
json::Object changes(std::string_view text) {
  Value v = parse(text);
  return v.as_object() ? *v.as_object() : json::Object();
}

// The smallest topic object that reads, with `extra` members spliced in.
std::string topic_json(std::string_view extra = "") {
  // The literal leaves its brace open so that extra can follow a comma. For example, passing
  // "note":null gives {"id":1,"text":"t","children":[],"collapsed":false,"note":null}. With an
  // empty extra no comma is added, since a trailing one would not be valid JSON.
  std::string s = R"({"id":1,"text":"t","children":[],"collapsed":false)";
  if (!extra.empty()) s.append(",").append(extra);
  return s + "}";
}

TEST(NodeValue, NewTopicHoldsEveryKeyInByteOrder) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId child = *map.insert_child(map.root, std::nullopt, "Idea");
  const Value v = map.nodes.at(child).to_value();
  // Comparing the dumped text, not parsed values, also pins the key order and shows that unset
  // optional fields are written as null instead of being left out. The position is written under
  // "float", although the member is float_pos.
  EXPECT_EQ(v.dump(),
            R"({"attachments":[],"children":[],"collapsed":false,"comments":[],"float":null,)"
            R"("id":1,"image":null,"link":null,"note":"","numbered":false,"parent":0,"side":null,)"
            R"("style":{"bold":false,"border_color":null,"border_style":"Solid",)"
            R"("border_width":"Normal","boundary":false,"color":null,"fill":null,"icon":null,)"
            R"("italic":false,"line_shape":null,"line_style":null,"line_width":null,)"
            R"("shape":"Auto","strikethrough":false,"text_color":null,"text_size":"Medium",)"
            R"("underline":false},"text":"Idea"})");
  // These counts must grow with the dump above when a key is added. The 14 here is also the
  // element count named in the reader's "struct Node with 14 elements" message.
  EXPECT_EQ(v.as_object()->size(), 14u);
  EXPECT_EQ(v["style"].as_object()->size(), 17u);
}

TEST(NodeValue, NumbersKeepTheirKindsAndExactValues) {
  Node n;
  // The largest 64-bit id fits neither a signed integer nor a double, which would round it to
  // 18446744073709551616, so it only survives if it is kept as an unsigned integer throughout.
  n.id = NodeId{std::numeric_limits<std::uint64_t>::max()};
  // 0.1f has no exact binary form, so widening it to double exposes the digits 0.10000000149011612
  // expected below, whereas 2.5 is exact and prints short.
  n.float_pos = FloatPos{0.1f, 2.5f};
  n.comments = {{"before", -5}, {"after", 1'700'000'000}};
  n.attachments = {{std::uint64_t{1} << 60, "f.bin", "application/octet-stream", 1ull << 40}};
  const Value v = n.to_value();
  EXPECT_EQ(v["id"], Value(std::uint64_t{18446744073709551615u}));
  EXPECT_EQ(json::to_text(v["float"]), "[0.10000000149011612,2.5]");
  // The kind follows the sign of the number, not the type of the field: -5 is held as I64, while
  // 1700000000 is held as U64 even though the reader names i64 as the type of "created".
  EXPECT_EQ(v["comments"].as_array()->at(0)["created"].kind(), Value::Kind::I64);
  EXPECT_EQ(v["comments"].as_array()->at(1)["created"].kind(), Value::Kind::U64);
  EXPECT_EQ(v["attachments"].as_array()->at(0)["asset"], Value(std::uint64_t{1} << 60));
  // The value holds the f32 exactly, so it reads back bit for bit.
  const auto back = Node::from_value(v);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, n);
}

TEST(NodeValue, ImageLeavesOutAnAbsentOriginal) {
  Node n;
  n.image = TopicImage{7, 640, 480, ImageSize::Large, std::nullopt};
  // Unlike a topic's own optional fields, an absent original drops its key instead of writing
  // null, so the image has four keys here and five once original is set.
  EXPECT_EQ(n.to_value()["image"].dump(), R"({"asset":7,"height":480,"size":"Large","width":640})");
  n.image->original = 9;
  EXPECT_EQ(n.to_value()["image"].as_object()->size(), 5u);
  EXPECT_EQ(*Node::from_value(n.to_value()), n);
}

// The model never holds a non-finite float; should one appear, it becomes 0.0 rather than a
// null that no reader accepts (a topic that failed to read would drop out of a rebuilt map).
TEST(NodeValue, NonFiniteFloatsBecomeZeroAndReadBack) {
  Node n;
  n.float_pos = FloatPos{std::nanf(""), -std::numeric_limits<float>::infinity()};
  EXPECT_EQ(n.to_value()["float"].dump(), "[0.0,0.0]");
  // NaN is unequal to itself under ordinary comparison, so a NaN carried into the values would
  // make even a topic and its copy differ. The values are compared, not the topics, because n
  // itself still holds the NaN.
  EXPECT_EQ(n.to_value(), Node(n).to_value());
  ASSERT_TRUE(Node::from_value(n.to_value()));

  Connection c;
  c.curvature = std::numeric_limits<float>::infinity();
  c.from_anchor = Anchor{Edge::Left, std::nanf("")};
  const auto back = Connection::from_value(c.to_value());
  ASSERT_TRUE(back) << back.error().display();
  // The written value is an explicit 0.0, so it does not turn into 0.25, the curvature a
  // connection gets when the key is absent.
  EXPECT_EQ(back->curvature, 0.0f);
  EXPECT_EQ(back->from_anchor->at, 0.0f);
}

TEST(ConnectionValue, ShapeAndRoundTrip) {
  Connection c;
  c.id = 3;
  c.from = NodeId{1};
  c.to = NodeId{2};
  c.label = "why";
  c.color = Rgb{1, 2, 255};
  c.style = LineStyle::Dotted;
  c.start = ArrowHead::None;
  c.end = ArrowHead::DiamondOutline;
  c.curvature = -0.5f;
  c.to_anchor = Anchor{Edge::Bottom, 0.75f};
  // The two ends are written separately as "start" and "end". The combined "arrows" key, which the
  // reader also accepts, is not written, so the value has 11 keys while the array form has 12
  // elements.
  EXPECT_EQ(c.to_value().dump(),
            R"({"color":[1,2,255],"curvature":-0.5,"end":"DiamondOutline","from":1,)"
            R"("from_anchor":null,"id":3,"label":"why","start":"None","style":"Dotted",)"
            R"("to":2,"to_anchor":{"at":0.75,"edge":"Bottom"}})");
  EXPECT_EQ(*Connection::from_value(c.to_value()), c);
}

TEST(NodeValue, ReadsObjectsAndArrays) {
  // Keys that name no topic field are ignored.
  const auto n = Node::from_value(parse(topic_json(R"("Text":5,"extra":{"x":[1]})")));
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(n->text, "t");
  EXPECT_EQ(n->style, NodeStyle{});

  // An array is read by position: id, text, parent, children, collapsed, and then the remaining
  // fields. Five elements are enough, because those after collapsed fall back to their defaults,
  // as the empty note shows.
  const auto arr = Node::from_value(parse(R"([4,"a",null,[5,6],true])"));
  ASSERT_TRUE(arr) << arr.error().display();
  EXPECT_EQ(arr->id, NodeId{4});
  EXPECT_FALSE(arr->parent);
  EXPECT_EQ(arr->children, (std::vector<NodeId>{NodeId{5}, NodeId{6}}));
  EXPECT_TRUE(arr->collapsed);
  EXPECT_EQ(arr->note, "");

  const auto parent_null = Node::from_value(parse(topic_json(R"("parent":null)")));
  ASSERT_TRUE(parent_null);
  EXPECT_FALSE(parent_null->parent);

  // An integer is accepted where a float is expected, so 1 reads as 1.0f. The reverse does not
  // hold: an id of 1.0 is refused in the error cases below.
  const auto at_int = Connection::from_value(
      parse(R"({"id":1,"from":1,"to":2,"from_anchor":{"edge":"Top","at":1}})"));
  ASSERT_TRUE(at_int);
  EXPECT_EQ(at_int->from_anchor->at, 1.0f);
}

TEST(NodeValue, ErrorsCarryTheReadersTextsWithoutPosition) {
  // Each pair holds an input and its whole message. Several inputs sit just past a limit:
  // 4294967296 is one more than the largest u32, 256 one more than the largest u8, and
  // 9223372036854775808 one more than the largest i64, while 1e39 exceeds the float range of about
  // 3.4e38. The four-element array stops at position 4, counted from zero, where collapsed would
  // be.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([1,"a",null,[]])", "invalid length 4, expected struct Node with 14 elements"},
      {R"([1,"a",null,[],false,{},null,"",null,[],null,[],false,null,0])",
       "invalid length 15, expected fewer elements in array"},
      {topic_json(R"("note":null)"), "invalid type: null, expected a string"},
      {topic_json(R"("style":null)"), "invalid type: null, expected struct NodeStyle"},
      {R"({"id":1,"text":"t","children":[]})", "missing field `collapsed`"},
      {R"({"id":1,"children":[]})", "missing field `text`"},
      // A bad value ends the read before absent keys are considered.
      {R"({"side":"Up"})", "unknown variant `Up`, expected `Left` or `Right`"},
      {topic_json(R"("float":[null,1])"), "invalid type: null, expected f32"},
      {topic_json(R"("float":[1,2,3])"), "invalid length 3, expected fewer elements in array"},
      {topic_json(R"("float":[1])"), "invalid length 1, expected a tuple of size 2"},
      {topic_json(R"("float":[1e39,0])"), "invalid value: floating point `1e+39`, expected f32"},
      {topic_json(R"("image":{"asset":1,"width":4294967296,"height":1})"),
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"id":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {topic_json(R"("style":{"shape":"Star"})"),
       "unknown variant `Star`, expected one of `Auto`, `Underline`, `Rectangle`, `Rounded`, "
       "`Pill`, `Ellipse`, `Hexagon`, `Cloud`, `NoShape`"},
      {topic_json(R"("style":{"color":[1,2]})"), "invalid length 2, expected an array of length 3"},
      {topic_json(R"("style":{"color":[1,2,256]})"), "invalid value: integer `256`, expected u8"},
      {topic_json(R"("style":{"line_shape":{"Elbow":1}})"),
       "invalid type: integer `1`, expected unit"},
      {topic_json(R"("style":{"text_size":null})"), "invalid type: null, expected string or map"},
      {topic_json(R"("attachments":[{"asset":1,"name":"n","mime":"m","bytes":-1}])"),
       "invalid value: integer `-1`, expected usize"},
      {topic_json(R"("comments":[{"text":"x","created":9223372036854775808}])"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {topic_json(R"("comments":null)"), "invalid type: null, expected a sequence"},
      {"7", "invalid type: integer `7`, expected struct Node"},
  };
  // EXPECT is used instead of ASSERT so that one wrong message does not hide the rest, and the
  // input is streamed to show which case failed.
  for (const auto& [text, message] : cases) EXPECT_EQ(node_error(text), message) << text;
}

TEST(ConnectionValue, DefaultsArrowsAndErrors) {
  // Only id, from and to are given, so the checks below pin the defaults. They include an arrow at
  // the far end alone, the same result as "arrows":"End".
  const auto plain = Connection::from_value(parse(R"({"id":1,"from":2,"to":3})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->label, "");
  EXPECT_FALSE(plain->color);
  EXPECT_EQ(plain->style, LineStyle::Solid);
  EXPECT_EQ(plain->start, ArrowHead::None);
  EXPECT_EQ(plain->end, ArrowHead::Arrow);
  EXPECT_EQ(plain->curvature, 0.25f);
  EXPECT_FALSE(plain->from_anchor);

  // One case: the members spliced into a minimal connection, and the heads expected at each end
  // after reading.
  struct Ends {
    std::string extra;
    ArrowHead start, end;
  };
  // "arrows" sets both heads first, then an explicit "start" or "end" replaces its own side only.
  // Thus "Both" with "start":"Dot" gives Dot and Arrow. A null "start" counts as absent and leaves
  // what "arrows" chose, whereas the string "None" is a real choice that removes the head.
  const std::vector<Ends> ends = {
      {R"("arrows":"Both")", ArrowHead::Arrow, ArrowHead::Arrow},
      {R"("arrows":"None")", ArrowHead::None, ArrowHead::None},
      {R"("arrows":"End")", ArrowHead::None, ArrowHead::Arrow},
      {R"("arrows":"Both","start":"Dot")", ArrowHead::Dot, ArrowHead::Arrow},
      {R"("arrows":"Both","end":"None")", ArrowHead::Arrow, ArrowHead::None},
      {R"("arrows":"Both","start":null)", ArrowHead::Arrow, ArrowHead::Arrow},
      {R"("arrows":{"Both":null},"start":"None")", ArrowHead::None, ArrowHead::Arrow},
  };
  for (const Ends& e : ends) {
    const auto c = Connection::from_value(parse(R"({"id":1,"from":2,"to":3,)" + e.extra + "}"));
    ASSERT_TRUE(c) << e.extra;
    EXPECT_EQ(c->start, e.start) << e.extra;
    EXPECT_EQ(c->end, e.end) << e.extra;
  }

  // For a short array the reported length is the position of the first element that has no
  // fallback, not always the array's size. [1,2,3] therefore reports 7: positions 3 to 6 can be
  // filled by defaults, but position 7 cannot. Eight elements get one step further and report 8.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1,2]", "invalid length 2, expected struct ConnectionData with 12 elements"},
      {"[1,2,3]", "invalid length 7, expected struct ConnectionData with 12 elements"},
      {R"([1,2,3,"",null,"Solid","End"])",
       "invalid length 7, expected struct ConnectionData with 12 elements"},
      {R"([1,2,3,"",null,"Solid","End",null])",
       "invalid length 8, expected struct ConnectionData with 12 elements"},
      {R"({"id":1,"from":2,"to":3,"curvature":null})", "invalid type: null, expected f32"},
      {R"({"id":1,"from":2,"to":3,"to_anchor":{"edge":"Top","at":null}})",
       "invalid type: null, expected f32"},
      {R"({"id":1,"from":2,"to":3,"to_anchor":{"at":1}})", "missing field `edge`"},
      {R"({"id":1,"from":2,"to":3,"style":null})", "invalid type: null, expected string or map"},
      {R"({"id":1,"from":2,"to":3,"start":"Star"})",
       "unknown variant `Star`, expected one of `None`, `Arrow`, `Open`, `Triangle`, "
       "`Diamond`, `DiamondOutline`, `Dot`, `DotOutline`"},
      {R"({"id":1,"to":3})", "missing field `from`"},
      {"null", "invalid type: null, expected struct ConnectionData"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(connection_error(text), message) << text;

  // Nine elements are the fewest that read: the two nulls at positions 7 and 8 have to be present
  // even though they carry no value. "Both" still supplies the start arrow, and the curvature
  // beyond the end of the array takes its default.
  const auto nine = Connection::from_value(parse(R"([1,2,3,"",null,"Solid","Both",null,null])"));
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->start, ArrowHead::Arrow);
  EXPECT_EQ(nine->curvature, 0.25f);
}

TEST(LayoutValue, FormsAndErrors) {
  EXPECT_EQ(model_json::layout_value(LayoutMode::RightTree), Value("RightTree"));
  EXPECT_EQ(*model_json::layout_from_value(parse(R"("Balanced")")), LayoutMode::Balanced);
  // An enum may also be written as an object with the variant as its single key and null as its
  // value. The cases below refuse any other payload, an empty object and a second key.
  EXPECT_EQ(*model_json::layout_from_value(parse(R"({"RightTree":null})")), LayoutMode::RightTree);
  // Variant names are case-sensitive. The message joins two names with "or", while enums with more
  // variants list them after "one of".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"Balanced":1})", "invalid type: integer `1`, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"Balanced":null,"RightTree":null})",
       "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"("balanced")", "unknown variant `balanced`, expected `Balanced` or `RightTree`"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(error_of(model_json::layout_from_value(parse(text))), message) << text;
}

// Sends each variant of E through its value and back with both readers, then checks how each of
// them treats null.
template <DocumentEnum E>
void expect_every_variant_round_trips() {
  for (std::size_t i = 0; i < variant_names<E>().size(); ++i) {
    // The cast relies on the enumerators being numbered from 0 without gaps, in the same order as
    // variant_names. An enum numbered otherwise would not be covered correctly by this loop.
    const E e = static_cast<E>(i);
    EXPECT_EQ(*enum_from_value<E>(model_json::enum_value(e)), e) << name(e);
    // The first dereference opens the read result and the second the optional inside it.
    EXPECT_EQ(**optional_enum_from_value<E>(model_json::enum_value(e)), e) << name(e);
  }
  // Null is a successful read of an empty optional here, so the result is dereferenced before the
  // check. The plain reader on the next line refuses null, so there the result itself must be
  // false.
  EXPECT_FALSE(*optional_enum_from_value<E>(Value()));
  EXPECT_FALSE(enum_from_value<E>(Value()));
}

TEST(EnumValue, EveryVariantOfEveryEnumRoundTrips) {
  // Enums are not discovered automatically, so a new one is covered only once it gets a line in
  // this list.
  expect_every_variant_round_trips<LayoutMode>();
  expect_every_variant_round_trips<Side>();
  expect_every_variant_round_trips<ImageSize>();
  expect_every_variant_round_trips<TextSize>();
  expect_every_variant_round_trips<TopicShape>();
  expect_every_variant_round_trips<LineWidth>();
  expect_every_variant_round_trips<LineStyle>();
  expect_every_variant_round_trips<LineShape>();
  expect_every_variant_round_trips<Edge>();
  expect_every_variant_round_trips<ArrowHead>();
  expect_every_variant_round_trips<Arrows>();
  // ImageSize has no XLarge, though TextSize does.
  EXPECT_EQ(error_of(enum_from_value<ImageSize>(Value("XLarge"))),
            "unknown variant `XLarge`, expected one of `Small`, `Medium`, `Large`");
}

TEST(NodeFields, FieldByNameIsExact) {
  // The position comes back as an optional, and 0 is a valid position, so callers must test for
  // presence and not for a non-zero number. The positions match the array form, where collapsed is
  // element 4 and float, at 13, is the last of 14.
  EXPECT_EQ(Node::field_by_name("id"), 0u);
  EXPECT_EQ(Node::field_by_name("float"), 13u);
  EXPECT_EQ(Node::field_by_name("collapsed"), 4u);
  EXPECT_FALSE(Node::field_by_name("Id"));
  // Lookup goes by the JSON key, so the C++ member name float_pos is not found.
  EXPECT_FALSE(Node::field_by_name("float_pos"));
  EXPECT_FALSE(Node::field_by_name(""));
}

TEST(NodeChanges, ReplaceWholeKeysOrNothing) {
  Node n;
  n.id = NodeId{5};
  n.text = "old";
  // Bold is set so that the style change further down can show whether the old style survives.
  n.style.bold = true;
  n.children = {NodeId{6}};

  const auto text_only = n.with_changes(changes(R"({"text":"new"})"));
  ASSERT_TRUE(text_only);
  // Comparing against a full copy with only the text altered proves that the fields not named in
  // the change, such as style and children, are carried over.
  Node expected = n;
  expected.text = "new";
  EXPECT_EQ(*text_only, expected);

  // A change replaces a key's whole value: the style is not merged member by member.
  const auto style = n.with_changes(changes(R"({"style":{"italic":true}})"));
  ASSERT_TRUE(style);
  EXPECT_FALSE(style->style.bold);
  EXPECT_TRUE(style->style.italic);

  // One bad value and nothing applies.
  EXPECT_FALSE(n.with_changes(changes(R"({"text":"new","collapsed":"yes"})")));
  // A key that is no topic key is ignored; the rest applies.
  const auto unknown = n.with_changes(changes(R"({"text":"new","colour":1})"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->text, "new");
}

}  // namespace
}  // namespace vornalith
