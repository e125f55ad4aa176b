// The pull reader and the record layer: messages, positions, limits and the array forms.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "core/json.hpp"
#include "tests/support/json_records.hpp"

namespace vornalith::json {
namespace {

using testing::Doc;
using testing::kDoc;
using testing::kTopic;
using testing::read_doc;
using testing::Topic;

std::string display(const Result<Doc>& r) {
  return r ? "ok" : r.error().display();
}

// Reads the text as one topic through the `kTopic` field table. `read_document` also rejects
// anything left after the record.
Result<Topic> read_topic(std::string_view text) {
  return read_document<Topic>(text,
                              [](Reader& r, Topic& t) { return r.read_record(kTopic<Reader>, t); });
}

// Like `display`, but without the position: `topic_with` puts a fixed prefix before the member
// under test, so columns would only add noise to the tables.
std::string topic_message(std::string_view text) {
  auto r = read_topic(text);
  return r ? "ok" : r.error().message;
}

// A valid topic object with one more member.
std::string topic_with(std::string_view member) {
  // The prefix holds the members that an object must have besides an optional `parent`, and ends
  // in a comma. `member` must therefore not be empty, or the reader would stop at a trailing
  // comma.
  return std::string(R"({"id":1,"text":"t","children":[],"collapsed":false,)") +
         std::string(member) + "}";
}

constexpr std::string_view kMinimalDoc = R"({"id":1,"title":"t","nodes":{},"created":0})";

TEST(JsonReader, ErrorsCarryExactMessagesAndPositions) {
  struct Case {
    // Owns its text, because some rows join strings at run time and a view of such a temporary
    // would dangle.
    std::string input;
    std::string expected;
  };
  // Columns count bytes from 1 and name the last byte read, so empty input gives column 0. A
  // scalar of the wrong type is placed at its end (`null` fills columns 7 to 10, giving 10), while
  // an array or object is refused before its bracket is consumed, giving 6. A duplicate key is
  // reported just before its colon, after any white space, hence 12 and 14. Bad UTF-8 is reported
  // at the closing quote, because the string is checked once it has been read whole: `\xff` in
  // byte 11 gives 12.
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":1,"id":1})", "duplicate field `id` at line 1 column 12"},
      {R"({"id" :1,"id" :1})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {std::string(kMinimalDoc) + " x", "trailing characters at line 1 column 45"},
      {std::string(kMinimalDoc) + "\n{", "trailing characters at line 2 column 1"},
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 9"},
      {R"({"id":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 26"},
      {R"({"id":"x"})", "invalid type: string \"x\", expected u64 at line 1 column 9"},
      {R"({"id":null})", "invalid type: null, expected u64 at line 1 column 10"},
      {R"({"id":[1]})", "invalid type: sequence, expected u64 at line 1 column 6"},
      {R"({"id":{}})", "invalid type: map, expected u64 at line 1 column 6"},
      {R"({"id":true})", "invalid type: boolean `true`, expected u64 at line 1 column 10"},
      {R"({"id":01})", "invalid number at line 1 column 8"},
      {R"({"id":-})", "invalid number at line 1 column 8"},
      {R"({"id":1.})", "invalid number at line 1 column 9"},
      {R"({"id":1e})", "invalid number at line 1 column 9"},
      {R"({"id":1e400})", "number out of range at line 1 column 11"},
      {R"({"id"})", "expected `:` at line 1 column 6"},
      {R"({"id":1 "title"})", "expected `,` or `}` at line 1 column 9"},
      {R"({"id":1,})", "trailing comma at line 1 column 9"},
      {R"({1})", "key must be a string at line 1 column 2"},
      {R"({"id":1,2})", "key must be a string at line 1 column 9"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"id":)", "EOF while parsing a value at line 1 column 6"},
      {R"({"id":1)", "EOF while parsing an object at line 1 column 7"},
      {R"({"id":1,)", "EOF while parsing a value at line 1 column 8"},
      {R"({"id)", "EOF while parsing a string at line 1 column 4"},
      {R"({"id":nul})", "expected ident at line 1 column 10"},
      {R"({"id":nul)", "EOF while parsing a value at line 1 column 9"},
      {R"({"id":x})", "expected value at line 1 column 7"},
      {R"({"title":"a\x"})", "invalid escape at line 1 column 13"},
      {R"({"title":"\u12G4"})", "invalid escape at line 1 column 15"},
      {R"({"title":"\u12)", "EOF while parsing a string at line 1 column 14"},
      {R"({"title":"\uDC00"})", "invalid unicode code point at line 1 column 16"},
      {R"({"title":"\uD800x"})", "unexpected end of hex escape at line 1 column 17"},
      {R"({"title":"\uD800\u0041"})", "lone leading surrogate in hex escape at line 1 column 22"},
      {"{\"title\":\"a\x01"
       "b\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"{\"title\":\"\xff\"}", "invalid unicode code point at line 1 column 12"},
      {"{\"title\":\"\xc3\xa9\\n\xed\xa0\x80\"}", "invalid unicode code point at line 1 column 18"},
      {"{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
      {"{\n  \"id\": -1\n}", "invalid value: integer `-1`, expected u64 at line 2 column 10"},
      {"{\"id\":1,\"title\":\"t\"\n}", "missing field `nodes` at line 2 column 1"},
      {R"({"id":1,"title":"t","nodes":null})",
       "invalid type: null, expected a map at line 1 column 32"},
      {R"({"nodes":{"a":{}}})",
       "invalid value: expected key to be a number in quotes at line 1 column 11"},
      {R"({"nodes":{" 1":{}}})",
       "invalid value: expected key to be a number in quotes at line 1 column 11"},
      {R"({"nodes":{"1 ":{}}})", "expected `\"` at line 1 column 13"},
      {R"({"nodes":{"01":{}}})", "invalid number at line 1 column 13"},
      {R"({"nodes":{"-1":{}}})", "invalid value: integer `-1`, expected u64 at line 1 column 13"},
      {R"({"nodes":{"1.5":{}}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 14"},
      {"5", "invalid type: integer `5`, expected struct Doc at line 1 column 1"},
      {"[1,\"t\"]", "invalid length 2, expected struct Doc with 4 elements at line 1 column 7"},
  };
  // The input is streamed too, since every row runs through this one line and a failure must say
  // which row it was.
  for (const Case& c : cases) EXPECT_EQ(display(read_doc(c.input)), c.expected) << c.input;
}

TEST(JsonReader, ReadsDocumentsWithWhiteSpaceUnknownKeysAndArrayForms) {
  // `Id` differs from `id` in case, so it counts as an unknown key and its value is skipped. The
  // lone `\xff` byte inside that value is no error: skipped strings are not checked for UTF-8,
  // though the strings that are kept are.
  const auto doc = read_doc(
      " \t\r\n{ \"Id\" : {\"x\":[1,-2.5e-3,{\"y\":null},\"\xff\"]}, \"id\" : 7 ,\n"
      "\"title\":\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\",\"nodes\":{"
      "\"0\":[0,\"root\",null,[2,1],false],\"2\":[2,\"x\",0,[],true],\"2\":{\"id\":9,\"text\":"
      "\"y\","
      "\"children\":[],\"collapsed\":false}},\"created\":-5} \n");
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->id, 7u);
  EXPECT_EQ(doc->title, "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(doc->created, -5);
  // The text holds three entries, "0", "2" and "2" again. The repeat replaces the earlier entry
  // and is not an error here, unlike a repeated field of a record.
  ASSERT_EQ(doc->nodes.size(), 2u);
  // A repeated id key keeps the later topic, whose own id is kept as read.
  EXPECT_EQ(doc->nodes.at(2).id, 9u);
  EXPECT_EQ(doc->nodes.at(2).text, "y");
  // Array form: the elements left off keep their defaults.
  EXPECT_EQ(doc->nodes.at(0).children, (std::vector<std::uint64_t>{2, 1}));
  // The third element is `null`, which reads as no parent. This differs from a parent of 0, which
  // is a valid id.
  EXPECT_EQ(doc->nodes.at(0).parent, std::nullopt);
  EXPECT_EQ(doc->nodes.at(0).size, 1u);
}

// An array needs its first five elements, up to `collapsed`. If it ends sooner, the message gives
// the index of the first needed element that is missing, counted from 0: after four elements that
// is index 4.
TEST(JsonReader, RecordArrayFormNamesTheFirstMissingElementTheArrayNeeds) {
  EXPECT_EQ(topic_message(R"([1,"t",null,[],false])"), "ok");
  EXPECT_EQ(topic_message(R"([1,"t",null,[]])"),
            "invalid length 4, expected struct Topic with 14 elements");
  // `parent` may be null but not left off in an array.
  EXPECT_EQ(topic_message(R"([1,"t"])"),
            "invalid length 2, expected struct Topic with 14 elements");
  EXPECT_EQ(topic_message(R"([])"), "invalid length 0, expected struct Topic with 14 elements");
  EXPECT_EQ(topic_message(R"([1,"t",null,[],false,])"), "trailing comma");
  // Fifteen elements for fourteen fields. The text reader doesn't know the array's length in
  // advance, so it reports what follows the last field as trailing characters and gives no count.
  EXPECT_EQ(topic_message(R"([1,"t",null,[],false,"Left","",null,null,0,0,"Small","Auto",0,1])"),
            "trailing characters");
  EXPECT_EQ(topic_message(R"([1,"t",null,[],false "x"])"), "expected `,` or `]`");
  // In an object, `parent` may be absent.
  const auto t = read_topic(R"({"collapsed":true,"children":[3],"text":"t","id":1})");
  ASSERT_TRUE(t);
  // The members also came in reverse order here: an object matches fields by key, and only the
  // array form depends on the order of the table.
  EXPECT_EQ(t->parent, std::nullopt);
  EXPECT_TRUE(t->collapsed);
}

// Optional fields before a field that the array must hold: the index of that field, not the
// count of elements found, is named (a connection's `start` behaves so).
struct Link {
  // The required ids come first, so they take indexes 0 to 2 of the array form.
  std::uint64_t id = 0, from = 0, to = 0;
  std::string label;
  // Each holds an index into `kSides`, or nothing when the text has `null`.
  std::optional<std::size_t> start, end;
  float curvature = 0.25f;
};

// The order of the rows is the order of the elements in the array form, so moving a row changes
// which inputs are valid and the index in the length messages. The table is a template over the
// source so that text and parsed values are read by the same rules. `RequiredInArray` lets an
// object leave the field out, but not an array.
template <class Src>
constexpr Field<Src, Link> kLinkFields[] = {
    {"id", Need::Required, [](Src& s, Link& l) { return s.read_u64(l.id); }},
    {"from", Need::Required, [](Src& s, Link& l) { return s.read_u64(l.from); }},
    {"to", Need::Required, [](Src& s, Link& l) { return s.read_u64(l.to); }},
    {"label", Need::Optional, [](Src& s, Link& l) { return s.read_string(l.label); }},
    {"start", Need::RequiredInArray,
     [](Src& s, Link& l) {
       // `read_optional` deals with `null` and calls the inner reader for other values. That
       // reader stores the position of the variant's name in `kSides`.
       return read_optional(s, l.start,
                            [](Src& e, std::size_t& v) { return e.read_enum(testing::kSides, v); });
     }},
    {"end", Need::RequiredInArray,
     [](Src& s, Link& l) {
       // This is the last element an array must hold, at index 5, so the shortest accepted array
       // has six elements, both sides possibly `null`.
       return read_optional(s, l.end,
                            [](Src& e, std::size_t& v) { return e.read_enum(testing::kSides, v); });
     }},
    {"curvature", Need::Optional, [](Src& s, Link& l) { return s.read_f32(l.curvature); }},
};

// The first string is for values of the wrong type, the second for arrays of the wrong length.
template <class Src>
constexpr Record<Src, Link> kLink{"struct Link", "struct Link with 7 elements", kLinkFields<Src>};

// Runs each input through both sources, the text reader and a parsed value, which must agree
// except where only one of them can know the length.
TEST(JsonReader, ArrayLengthMessageNamesFirstNeededIndexInTextAndValues) {
  struct Case {
    std::string_view input;
    std::string_view text_message;
    std::string_view value_message;
  };
  // `[1,2,3]` stops before `label`, index 3, but that field is optional, so the message names
  // `start`, index 4. With eight elements the sources differ: a parsed array knows its size and
  // reports 8, the text reader only sees more text after the seventh. A missing object member is
  // named in table order, so `from` is reported. `curvature` may be left out, but `null` is still
  // the wrong type for it.
  const Case cases[] = {
      {"[1,2]", "invalid length 2, expected struct Link with 7 elements",
       "invalid length 2, expected struct Link with 7 elements"},
      {"[1,2,3]", "invalid length 4, expected struct Link with 7 elements",
       "invalid length 4, expected struct Link with 7 elements"},
      {R"([1,2,3,"",null])", "invalid length 5, expected struct Link with 7 elements",
       "invalid length 5, expected struct Link with 7 elements"},
      {R"([1,2,3,"",null,null])", "ok", "ok"},
      {R"([1,2,3,"",null,null,1,2])", "trailing characters",
       "invalid length 8, expected fewer elements in array"},
      {R"({"id":1,"from":2,"to":3})", "ok", "ok"},
      {R"({"to":3,"id":1})", "missing field `from`", "missing field `from`"},
      {R"({"curvature":null,"id":1})", "invalid type: null, expected f32",
       "invalid type: null, expected f32"},
  };
  for (const Case& c : cases) {
    const auto text = read_document<Link>(
        c.input, [](Reader& r, Link& l) { return r.read_record(kLink<Reader>, l); });
    // Only the message is compared, as text errors also carry a position.
    EXPECT_EQ(text ? "ok" : text.error().message, c.text_message) << c.input;
    const auto value = parse(c.input);
    ASSERT_TRUE(value) << c.input;
    // The parsed value has no text positions, so `display` below gives the bare message and can be
    // compared as it is.
    const auto from_value = read_from_value<Link>(
        *value, [](ValueReader& r, Link& l) { return r.read_record(kLink<ValueReader>, l); });
    EXPECT_EQ(from_value ? "ok" : from_value.error().display(), c.value_message) << c.input;
  }
}

TEST(JsonReader, ValueRulesOfFieldsGiveTypedMessages) {
  struct Case {
    // Owned, because `topic_with` returns a temporary; the expected messages are literals, so a
    // view is enough for them.
    std::string input;
    std::string_view expected;
  };
  // A variant may be written as its name or as a one-key object with a `null` value. `side`
  // accepts a plain `null`, `size` doesn't. An integer beyond its field's range is an invalid
  // value, but one that fits no 64-bit integer is read as floating point and becomes an invalid
  // type: 9223372036854775808 still fits u64, -9223372036854775809 fits nothing. `-0` counts as
  // floating point as well. Skipped values still have their escapes checked, but not their UTF-8
  // or number range. Value errors come before missing fields, which are looked for only at the
  // closing brace.
  const Case cases[] = {
      {topic_with(R"("side":"Right")"), "ok"},
      {topic_with(R"("side":{"Right":null})"), "ok"},
      {topic_with(R"("side":{ "Left" : null })"), "ok"},
      {topic_with(R"("side":null)"), "ok"},
      {topic_with(R"("side":"Up")"), "unknown variant `Up`, expected `Left` or `Right`"},
      {topic_with(R"("side":{"Up":null})"), "unknown variant `Up`, expected `Left` or `Right`"},
      {topic_with(R"("side":5)"), "expected value"},
      {topic_with(R"("side":[])"), "expected value"},
      {topic_with(R"("side":nul)"), "expected ident"},
      {topic_with(R"("side":{"Right":1})"), "invalid type: integer `1`, expected unit"},
      {topic_with(R"("side":{})"), "expected value"},
      {topic_with(R"("side":{"Right":null,"x":null})"), "expected value"},
      {topic_with(R"("side":{1:null})"), "key must be a string"},
      {topic_with(R"("side":{"Right" null})"), "expected `:`"},
      {R"({"id":1,"text":"t","children":[],"collapsed":false,"side":{"Right":null)",
       "EOF while parsing an object"},
      {topic_with(R"("size":null)"), "expected value"},
      {topic_with(R"("size":"XLarge")"),
       "unknown variant `XLarge`, expected one of `Small`, `Medium`, `Large`"},
      {topic_with(R"("shape":"Star")"),
       "unknown variant `Star`, expected one of `Auto`, `Underline`, `Rectangle`, `Rounded`, "
       "`Pill`, `Ellipse`, `Hexagon`, `Cloud`, `NoShape`"},
      {topic_with(R"("float":[3,-2.5])"), "ok"},
      {topic_with(R"("float":[1])"), "invalid length 1, expected a tuple of size 2"},
      {topic_with(R"("float":[1,2,3])"), "trailing characters"},
      {topic_with(R"("float":5)"), "invalid type: integer `5`, expected a tuple of size 2"},
      {topic_with(R"("float":[1e39,0])"), "invalid value: floating point `1e+39`, expected f32"},
      {topic_with(R"("float":[-3.4028236e38,0])"),
       "invalid value: floating point `-3.4028236e+38`, expected f32"},
      {topic_with(R"("float":[1e400,0])"), "number out of range"},
      {topic_with(R"("float":[null,0])"), "invalid type: null, expected f32"},
      {topic_with(R"("color":[1,2])"), "invalid length 2, expected an array of length 3"},
      {topic_with(R"("color":[1,2,3,4])"), "trailing characters"},
      {topic_with(R"("color":[256,0,0])"), "invalid value: integer `256`, expected u8"},
      {topic_with(R"("color":[-1,0,0])"), "invalid value: integer `-1`, expected u8"},
      {topic_with(R"("color":"red")"),
       "invalid type: string \"red\", expected an array of length 3"},
      {topic_with(R"("width":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {topic_with(R"("width":4294967295)"), "ok"},
      {topic_with(R"("created":9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {topic_with(R"("created":-9223372036854775808)"), "ok"},
      {topic_with(R"("created":-9223372036854775809)"),
       "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
      {topic_with(R"("created":1.0)"), "invalid type: floating point `1.0`, expected i64"},
      {topic_with(R"("created":-0)"), "invalid type: floating point `-0.0`, expected i64"},
      {topic_with(R"("bytes":-1)"), "invalid value: integer `-1`, expected usize"},
      {topic_with(R"("note":null)"), "invalid type: null, expected a string"},
      {topic_with(R"("note":"a\tb")"), "ok"},
      {topic_with("\"note\":\"a\tb\""),
       "control character (\\u0000-\\u001F) found while parsing a string"},
      {topic_with(R"("note":"x","note":"y")"), "duplicate field `note`"},
      {topic_with(R"("Note":{"deep":[[[]]],"bad":"\q"})"), "invalid escape"},
      {topic_with("\"other\":[\"\xff\",1e400,{\"\xfe\":-0}]"), "ok"},
      {R"({"id":1,"text":"t","children":null,"collapsed":false})",
       "invalid type: null, expected a sequence"},
      {R"({"id":1,"text":"t","children":[1,-2],"collapsed":false})",
       "invalid value: integer `-2`, expected u64"},
      {R"({"id":1,"text":"t","children":[1,],"collapsed":false})", "trailing comma"},
      {R"({"id":1,"text":"t","children":[1 2],"collapsed":false})", "expected `,` or `]`"},
      {R"({"id":1,"text":"t","children":[],"collapsed":"no"})",
       "invalid type: string \"no\", expected a boolean"},
      {R"({"id":1,"text":"t","children":[]})", "missing field `collapsed`"},
      {R"({"id":1,"children":[]})", "missing field `text`"},
      {R"({"side":"Up"})", "unknown variant `Up`, expected `Left` or `Right`"},
      {"null", "invalid type: null, expected struct Topic"},
      {"\"x\"", "invalid type: string \"x\", expected struct Topic"},
  };
  for (const Case& c : cases) EXPECT_EQ(topic_message(c.input), c.expected) << c.input;
}

TEST(JsonReader, ReadsFloatsToTheNearestF32) {
  // `member` must set `float`, the key that fills `pos`, since the optional is dereferenced
  // without a check. A failed read is reported and gives zeros; `EXPECT_TRUE` is used because
  // gtest's `ASSERT` macros can't return from a function with a result.
  const auto pos = [](std::string_view member) {
    auto t = read_topic(topic_with(member));
    EXPECT_TRUE(t) << member;
    return t ? *t->pos : std::array<float, 2>{};
  };
  EXPECT_EQ(pos(R"("float":[3,-2.5])"), (std::array<float, 2>{3.0f, -2.5f}));
  // Too small is not an error, unlike too large: 1e-50 is far below half the smallest f32 and
  // becomes zero.
  EXPECT_EQ(pos(R"("float":[0.1,1e-50])"), (std::array<float, 2>{0.1f, 0.0f}));
  // The sign survives the rounding to zero. It needs `signbit`, because -0.0f == 0.0f would hide
  // its loss.
  EXPECT_TRUE(std::signbit(pos(R"("float":[-1e-50,0])")[0]));
  // Both numbers lie slightly above FLT_MAX (about 3.40282347e38) but below the halfway point to
  // 2^128, about 3.40282357e38, so they round down to it. The 3.4028236e38 in the table above is
  // past that point and is refused.
  EXPECT_EQ(pos(R"("float":[3.40282356e38,-3.4028235e38])"),
            (std::array<float, 2>{FLT_MAX, -FLT_MAX}));
  // Integers are accepted for f32 too and rounded the same way: 2^64 - 1 becomes 2^64, while -2^63
  // is exact.
  EXPECT_EQ(pos(R"("float":[18446744073709551615,-9223372036854775808])"),
            (std::array<float, 2>{1.8446744e19f, -9.223372e18f}));
  // The smallest f32 is 2^-149, about 1.4e-45, and half of it is about 7.006e-46. 7.1e-46 is just
  // above the half and so rounds up, not to zero.
  EXPECT_EQ(pos(R"("float":[1.4e-45,7.1e-46])"), (std::array<float, 2>{1.4e-45f, 1.4e-45f}));
}

// For example, `nested(3)` is `[[[]]]`, so the bracket that opens level n is byte n.
std::string nested(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JsonReader, NestingIsLimitedTo127LevelsSkippedValuesIncluded) {
  // The document object is level 1, so an unknown key's value may add 126 more.
  const std::string head = R"({"id":1,"title":"t","nodes":{},"created":0,"x":)";
  // 126 arrays inside the object make 127 levels, which is still allowed. With 127, the last
  // opening bracket is level 128, and the error names that bracket: column `head.size() + 127`.
  EXPECT_EQ(display(read_doc(head + nested(126) + "}")), "ok");
  EXPECT_EQ(display(read_doc(head + nested(127) + "}")),
            "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 127));

  // With no object around them, all 127 levels are free for arrays, and the 128th bracket fails at
  // its own column.
  EXPECT_TRUE(parse(nested(127)));
  EXPECT_EQ(parse(nested(128)).error().display(), "recursion limit exceeded at line 1 column 128");
  // The second `{` stands where a key must be, so this fails at once and never gets near the
  // limit.
  EXPECT_EQ(parse(std::string(200, '{')).error().message, "key must be a string");
  EXPECT_EQ(parse(std::string(200, '[')).error().message, "recursion limit exceeded");
  // The one-key object of an enum counts too.
  std::string deep_enum =
      R"({"id":1,"text":"t","children":[],"collapsed":false,"side":{"Left":null}})";
  EXPECT_TRUE(read_document<Topic>(
      deep_enum, [](Reader& r, Topic& t) { return r.read_record(kTopic<Reader>, t); }));
}

// Writes a document in both layouts, reads it back whole, then cuts it at every length. This needs
// text that ends with its closing brace: after a final newline, the text without it would be a
// complete document and would be accepted.
TEST(JsonReader, EveryProperPrefixOfAGoldenDocumentFailsWithAPosition) {
  Doc doc;
  // The largest u64, so the id must be read as an integer without going through floating point.
  doc.id = 18446744073709551615u;
  // The quote and the newline must be escaped in JSON, so some of the prefixes end in the middle
  // of an escape.
  doc.title = "Plan \"A\"\n\xf0\x9f\x98\x80";
  doc.created = -1700000000;
  Topic root;
  root.text = "root";
  // The document has no topic 2. The record layer reads ids as plain numbers and doesn't check
  // that they lead anywhere.
  root.children = {1, 2};
  root.pos = std::array<float, 2>{120.0f, -40.5f};
  root.color = std::array<std::uint8_t, 3>{255, 0, 7};
  // An index into `kSides`, not a flag.
  root.side = 1;
  doc.nodes[0] = root;
  Topic child;
  child.id = 1;
  child.parent = 0;
  child.note = "a\tb\\";
  doc.nodes[1] = child;
  for (Layout layout : {Layout::Compact, Layout::Pretty}) {
    const std::string golden = testing::doc_text(doc, layout);
    const auto full = read_doc(golden);
    ASSERT_TRUE(full) << full.error().display();
    // Without this, the prefixes could be failing for a reason that the whole text shares.
    EXPECT_EQ(*full, doc);
    for (std::size_t n = 0; n < golden.size(); ++n) {
      // Starts with the empty prefix and leaves out the full length, which has just been read with
      // success.
      const auto r = read_doc(std::string_view(golden).substr(0, n));
      ASSERT_FALSE(r) << n;
      // Only the line is checked, because the column can rightly be 0, as it is for the empty
      // prefix.
      EXPECT_GE(r.error().line, 1u) << n;
    }
  }
}

TEST(JsonReader, TextThatIsAlreadyCheckedReadsAlikeFromAnyBuffer) {
  // The reader never reads past its view: a prefix inside a longer buffer fails the same way.
  const std::string buffer = R"({"id":1,"title":"t","nodes":{},"created":0})";
  // The view ends right after the `t` of the title, while the buffer goes on with the closing
  // quote. A reader that looked one byte past its view would find that quote and report something
  // else.
  const auto r = read_doc(std::string_view(buffer).substr(0, 18));
  EXPECT_EQ(display(r), "EOF while parsing a string at line 1 column 18");
}

TEST(JsonReader, MapsWithFreeKeysAndLowLevelFailures) {
  Reader r(R"({"b":1,"a\u0041":[2],"b":3})");
  std::vector<std::pair<std::string, Value>> seen;
  // The callback gets each key with the reader placed at its value; it must consume that value and
  // return false on failure.
  ASSERT_TRUE(r.read_map("a map", [&](Reader& e, std::string_view key) {
    // The key is only a view, so it is copied into its own string before the reader moves on.
    std::string k(key);
    Value v;
    if (!e.read_value(v)) return false;
    seen.emplace_back(std::move(k), std::move(v));
    return true;
  }));
  ASSERT_TRUE(r.finish());
  // Both `b` entries arrive, in text order: `read_map` doesn't merge or refuse repeated keys, and
  // leaves that choice to the callback.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].first, "aA");

  Reader bad(R"({"data":"QQ="})");
  std::string s;
  ASSERT_TRUE(bad.read_map("a map", [&](Reader& e, std::string_view) {
    // The string itself reads well, then the caller rejects its content. `fail` returns false, so
    // the result passes straight out through `read_map`.
    return e.read_string(s) && e.fail("Invalid padding");
  }) == false);
  // The position is that of the last byte read, the closing quote of the value at column 13.
  EXPECT_EQ(bad.error().display(), "Invalid padding at line 1 column 13");
  // A failed reader stays failed.
  EXPECT_FALSE(bad.read_string(s));
  // Later calls return false without replacing the first error, so a caller can check once at the
  // end and still get the original cause and position.
  EXPECT_FALSE(bad.finish());
  EXPECT_EQ(bad.error().display(), "Invalid padding at line 1 column 13");
}

}  // namespace
}  // namespace vornalith::json
