// The dynamic value: kinds, key order, equality, parsing and reading records from values.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "core/json.hpp"
#include "tests/support/json_records.hpp"

namespace vornalith::json {
namespace {

// The sign of an integer picks its kind, not its C++ type: zero and above are U64, below zero I64.
// That is why 2u equals a signed 2, while 1, 1.0 and true all stay unequal.
TEST(JsonValue, NumbersKeepTheirKindsAndEqualityKeepsThemApart) {
  EXPECT_EQ(Value(1).kind(), Value::Kind::U64);
  EXPECT_EQ(Value(-1).kind(), Value::Kind::I64);
  EXPECT_EQ(Value(std::int64_t{0}).kind(), Value::Kind::U64);
  EXPECT_EQ(Value(1.0).kind(), Value::Kind::F64);
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(1), Value(true));
  EXPECT_EQ(Value(2u), Value(std::int64_t{2}));
  // Floats compare by number, not by bits, so the two zeros are equal and an equality check alone
  // cannot tell that a sign was lost.
  EXPECT_EQ(Value(0.0), Value(-0.0));
  // A float with no JSON form is stored as null.
  EXPECT_TRUE(Value(std::numeric_limits<double>::quiet_NaN()).is_null());
  EXPECT_TRUE(Value(std::numeric_limits<float>::infinity()).is_null());
  EXPECT_EQ(Value(-5).as_i64(), -5);
  EXPECT_EQ(Value(5).as_i64(), 5);
  // as_i64 takes either integer kind as long as the number fits. 2^64-1 does not, so the result is
  // empty rather than wrapped to -1.
  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).as_i64(), std::nullopt);
  EXPECT_EQ(Value(-5).as_u64(), std::nullopt);
  EXPECT_EQ(Value(3).as_f64(), 3.0);
}

// Keys are ordered by their bytes, whatever the order of insertion: 'Z' (0x5A), 'a' (0x61), 't'
// (0x74), then 0xC3. Assigning to a present key replaces its value and adds no member.
TEST(JsonValue, ObjectsKeepKeysUniqueInByteOrder) {
  Object o;
  o["text"] = "t";
  o["attachments"] = Array{};
  o.insert_or_assign("Zed", 1);
  o.insert_or_assign("\xc3\xa9", 2);  // bytes above ASCII sort last
  o.insert_or_assign("text", "u");
  EXPECT_EQ(Value(o).dump(), R"({"Zed":1,"attachments":[],"text":"u","é":2})");
  EXPECT_TRUE(o.erase("Zed"));
  EXPECT_FALSE(o.erase("Zed"));
  EXPECT_EQ(o.size(), 3u);
  const Value v(o);
  EXPECT_EQ(v["text"], Value("u"));
  // On a const value a missing key reads as null, so [] cannot show whether the key is there; find
  // can, by returning nullptr.
  EXPECT_TRUE(v["missing"].is_null());
  EXPECT_EQ(v.find("missing"), nullptr);

  // Equal members in any order of insertion make equal objects.
  Object a = Object::from_members({{"b", 1}, {"a", 2}});
  Object b;
  b["a"] = 2;
  b["b"] = 1;
  EXPECT_EQ(a, b);
  // Only the kind of the member changes here, from U64 to F64, and that is enough to make the
  // objects differ.
  b["b"] = 1.0;
  EXPECT_NE(a, b);
}

// An integer literal takes U64 or I64 while it fits and falls back to F64 beyond:
// 18446744073709551615 (2^64-1) stays exact, one more becomes a float. "-0" is a float too, since
// an integer has no negative zero. Too small a number, such as 1e-400, becomes 0.0, but too large
// a one is an error.
TEST(JsonValue, ParsesNumbersIntoTheirKinds) {
  struct Case {
    std::string_view text;
    Value expected;
  };
  const Case cases[] = {
      {"0", Value(0)},
      {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"-0", Value(-0.0)},
      {"1.0", Value(1.0)},
      {"1e2", Value(100.0)},
      {"-2.5E-3", Value(-0.0025)},
      {"1e-400", Value(0.0)},
  };
  for (const Case& c : cases) {
    const auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(*v, c.expected) << c.text;
    EXPECT_EQ(v->kind(), c.expected.kind()) << c.text;
  }
  EXPECT_EQ(parse("1e309").error().display(), "number out of range at line 1 column 5");
}

// The later "b" replaces the whole array read before it, and the dump then puts "a" first by key
// order. A second document after the first is refused.
TEST(JsonValue, ParseKeepsTheLastOfRepeatedKeysAndRoundTrips) {
  const auto v = parse(R"( {"b":[1,-2,2.5,"x",null,true],"a":{"z":{}},"b":false} )");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"a":{"z":{}},"b":false})");
  EXPECT_FALSE(parse("{} {}"));
  EXPECT_EQ(parse("[1,2").error().display(), "EOF while parsing a list at line 1 column 4");
}

// Draws one of eight kinds; past depth 3 only the six scalar ones are left, so the recursion ends
// at depth 4 at the latest. Every number comes from the one generator, so any added or removed
// draw changes all values after it.
Value random_value(std::mt19937_64& rng, int depth) {
  switch (rng() % (depth > 3 ? 6 : 8)) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return rng();
    // The shift gives 0 to 2^63-1, so negating and subtracting 1 covers -1 down to -2^63 without
    // overflow.
    case 3: return -static_cast<std::int64_t>(rng() >> 1) - 1;
    case 4: {
      double d;
      // Random bits can form NaN or an infinity, which Value would store as null; drawing again
      // keeps this case a float.
      do d = std::bit_cast<double>(rng());
      while (!std::isfinite(d));
      return d;
    }
    case 5: {
      std::string s;
      // Each piece is a whole three-byte character or one ASCII byte, control characters included.
      // The text must stay well-formed, as the writer replaces ill-formed bytes and the value
      // would not come back equal.
      for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i)
        s += rng() % 3 == 0 ? std::string("\xe2\x82\xac")
                            : std::string(1, static_cast<char>(rng() % 0x80));
      return s;
    }
    case 6: {
      Array a;
      for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
        a.push_back(random_value(rng, depth + 1));
      return a;
    }
    default: {
      Object o;
      // With only five possible keys repeats are common, so the object may end up with fewer than
      // n members.
      for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
        o.insert_or_assign(std::string(1, static_cast<char>('a' + rng() % 5)),
                           random_value(rng, depth + 1));
      return o;
    }
  }
}

TEST(JsonValue, RandomValuesRoundTripCompactAndPretty) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 500; ++i) {
    const Value v = random_value(rng, 0);
    for (Layout layout : {Layout::Compact, Layout::Pretty}) {
      const std::string text = to_text(v, layout);
      const auto back = parse(text);
      ASSERT_TRUE(back) << back.error().display() << "\n" << text;
      ASSERT_EQ(*back, v) << text;
    }
  }
}

TEST(JsonValue, DescribesValuesAsMessagesNameThem) {
  EXPECT_EQ(describe(nullptr), "null");
  EXPECT_EQ(describe(true), "boolean `true`");
  EXPECT_EQ(describe(5), "integer `5`");
  EXPECT_EQ(describe(-1), "integer `-1`");
  EXPECT_EQ(describe(2.5), "floating point `2.5`");
  EXPECT_EQ(describe("a\"b\n"), "string \"a\\\"b\\n\"");
  EXPECT_EQ(describe(Array{}), "sequence");
  EXPECT_EQ(describe(Object{}), "map");
}

using testing::kTopic;
using testing::Topic;

// Gives "ok" or the message of the stage that failed. The "parse: " prefix keeps a mistake in a
// case's JSON apart from a message of the record reader.
std::string topic_from_value(std::string_view text) {
  const auto v = parse(text);
  if (!v) return "parse: " + v.error().display();
  const auto t = read_from_value<Topic>(
      *v, [](ValueReader& r, Topic& out) { return r.read_record(kTopic<ValueReader>, out); });
  return t ? "ok" : t.error().display();
}

TEST(JsonValueReader, ReadsRecordsWithTheTextRulesAndTheirOwnMessages) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // An array is read by position: five elements are enough, 14 are the most. Faults in present
  // fields come before missing ones, so {"size":"Medium"} reports `id` only after the variant was
  // accepted. A unit variant may be a string or a map of one key with null. Integer fields refuse
  // even 1.0.
  const Case cases[] = {
      {R"({"collapsed":false,"children":[],"text":"t","id":1,"unknown":[1]})", "ok"},
      {R"([1,"t",null,[],false])", "ok"},
      {R"([1,"t",null,[]])", "invalid length 4, expected struct Topic with 14 elements"},
      {R"([1,"t",null,[],false,"Left","",null,null,0,0,"Small","Auto",0,1])",
       "invalid length 15, expected fewer elements in array"},
      {R"({"id":1,"text":"t","children":[]})", "missing field `collapsed`"},
      {R"({"id":1,"children":[]})", "missing field `text`"},
      {R"({"side":"Up"})", "unknown variant `Up`, expected `Left` or `Right`"},
      {R"({"note":null})", "invalid type: null, expected a string"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"id":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"width":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"created":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"float":[null,1]})", "invalid type: null, expected f32"},
      {R"({"float":[1,2,3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"float":[1]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"float":[1e39,1]})", "invalid value: floating point `1e+39`, expected f32"},
      {R"({"color":[1,2,3,4]})", "invalid length 4, expected fewer elements in array"},
      {R"({"color":[256,0,0]})", "invalid value: integer `256`, expected u8"},
      {R"({"children":null})", "invalid type: null, expected a sequence"},
      {R"({"size":"Medium"})", "missing field `id`"},
      {R"({"size":{"Medium":null}})", "missing field `id`"},
      {R"({"size":{"Medium":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"size":{}})", "invalid value: map, expected map with a single key"},
      {R"({"size":{"Small":null,"Large":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"size":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"size":null})", "invalid type: null, expected string or map"},
      {R"({"size":"medium"})",
       "unknown variant `medium`, expected one of `Small`, `Medium`, `Large`"},
      {R"({"side":null,"collapsed":true,"children":[],"text":"t","id":1})", "ok"},
      // The first fault in key order wins: "color" sorts before "id".
      {R"({"id":-1,"color":"red"})", "invalid type: string \"red\", expected an array of length 3"},
      {"7", "invalid type: integer `7`, expected struct Topic"},
  };
  for (const Case& c : cases) EXPECT_EQ(topic_from_value(c.text), c.expected) << c.text;
}

// 3.40282356e38 lies slightly above the largest float but nearer to it than to the next step,
// 2^128, so it rounds down and is accepted; 1e39 in the cases above is refused.
TEST(JsonValueReader, F32FieldsTakeTheNearestFloat) {
  const auto v = parse(
      R"({"id":1,"text":"t","children":[],"collapsed":false,"float":[0.10000000149011612,3.40282356e38]})");
  ASSERT_TRUE(v);
  const auto t = read_from_value<Topic>(
      *v, [](ValueReader& r, Topic& out) { return r.read_record(kTopic<ValueReader>, out); });
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->pos->at(0), 0.1f);
  EXPECT_EQ(t->pos->at(1), std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace vornalith::json
