// Tests of the object-notation reader: the lexical subset (comments, strings, numbers,
// identifiers), positions and nesting, the form readers and record walker, the map and
// topic records with their defaults, enums and failures, and hostile input.
#include "core/legacy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vornalith::legacy {
namespace {

// [SECTION] Helpers

// The display text of the failure of `r`, or "ok".
template <class T>
std::string outcome(const Result<T>& r) {
  // Turning success and failure into one string lets the tables below hold the expected message,
  // position included, and compare it with a single EXPECT_EQ.
  return r ? std::string("ok") : r.error().display();
}

// A failed parse is recorded with EXPECT, which doesn't stop the test, and the failed result is
// still returned. Callers that go on to use the value over several statements therefore check it
// with ASSERT_TRUE first.
Result<Value> must_parse(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v) << text << " -> " << outcome(v);
  return v;
}

// Faults of the syntax and faults of the record come back through the same result, so a test can't
// tell from the type which stage failed; the message and the position show it. Parsing must
// succeed for the whole text before read_map sees any of it.
Result<MindMap> map_of(std::string_view text) {
  auto v = parse(text);
  if (!v) return v.error();
  return read_map(*v);
}

Result<Node> node_of(std::string_view text) {
  auto v = parse(text);
  if (!v) return v.error();
  return read_node(*v);
}

// A topic record with the four required keys and `extra` entries.
std::string topic(std::string_view extra) {
  // The fixed part is 53 characters long, so `extra` starts at column 54. The positions expected
  // in the topic tests count from there: the value in `side: Left` sits at 54 + 6 = 60. Changing
  // this text moves all those columns.
  return "(id: (4), text: \"t\", children: [], collapsed: false, " + std::string(extra) + ")";
}

// A map record with the seven required keys and `extra` entries.
std::string map_record(std::string_view extra, std::string_view nodes = "{}") {
  // With the default nodes the fixed part fills 81 columns and `extra` starts at column 82, while
  // the nodes table opens at column 39. Expected positions in the map tests rest on these numbers,
  // for example 82 + 8 = 90 for the value after `layout: `.
  return "(id: 1, title: \"T\", root: (0), nodes: " + std::string(nodes) +
         ", next_id: 1, created: 10, modified: 20, " + std::string(extra) + ")";
}

// A map whose only connection is `connection`.
std::string with_connection(std::string_view connection) {
  // The opening text `connections: [` takes 14 columns, so the first connection starts at column
  // 96 of the record. Several connections may be passed at once, separated by commas, since the
  // argument is pasted between the brackets as it is.
  return map_record("connections: [" + std::string(connection) + "]");
}

// Failures are folded into the returned string behind `error: `, so a case that should decode but
// doesn't shows its message as the mismatching value instead of needing a separate check.
std::string string_value(std::string_view text) {
  auto v = parse(text);
  if (!v) return "error: " + v.error().display();
  auto s = read_string(*v);
  return s ? *s : "error: " + s.error().display();
}

// [SECTION] Lexical subset

TEST(LegacyLexer, StringsDecodeTheDocumentedEscapesAndRawForms) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // Expected texts holding a NUL give their length, because building a std::string from a plain
  // literal would stop at that byte. The length 7 is two bytes for U+00E9, four for U+1F600 and
  // one for the NUL. The surrogate pair D83D DE00 joins to 0x10000 + 0x3D * 0x400 + 0x200 =
  // 0x1F600, so it must give the same four bytes as the braced form. In raw strings the closing
  // quote needs as many hashes as the opening, so `"#` stays text inside `r##`.
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("a\"b\\c\/d\'e")", "a\"b\\c/d'e"},
      {R"("\n\r\t\b\f")", "\n\r\t\b\f"},
      {R"("x\0y")", std::string("x\0y", 3)},
      {R"("\x41\x7F")", "A\x7F"},
      {R"("\u{e9}\u{1F600}\u{0}")", std::string("\xC3\xA9\xF0\x9F\x98\x80\0", 7)},
      {R"("\u00e9\uD83D\uDE00")", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"\"line\nbreak\"", "line\nbreak"},
      {"\"Plan \xE2\x9C\xA8\"", "Plan \xE2\x9C\xA8"},
      {R"(r"no \n escapes")", "no \\n escapes"},
      {R"(r#"has "quotes" inside"#)", "has \"quotes\" inside"},
      {R"(r##"ends "# here"##)", "ends \"# here"},
      {R"(r"")", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(string_value(c.text), c.expected) << c.text;
}

TEST(LegacyLexer, CommentsAndWhiteSpaceStandBetweenAnyTokens) {
  const std::string text =
      "// a map\n"
      "MindMap /* name */ ( // open\n"
      "\tid /* nested /* block */ comment */ : 1,\r\n"
      "\v\ftitle: \"T\", root: NodeId /**/ ( 0 , ) , nodes: { }, next_id: 1,\n"
      "created: 10, modified: 20, // the end\n"
      ") // after\n";
  auto m = map_of(text);
  ASSERT_TRUE(m) << outcome(m);
  EXPECT_EQ(m->id, 1u);
  EXPECT_EQ(m->title, "T");
  EXPECT_EQ(m->created, 10);
}

TEST(LegacyLexer, IntegersInEveryWrittenForm) {
  struct Case {
    std::string_view text;
    std::uint64_t u64;
  };
  // Leading zeros don't switch the base, so 007 is 7 and octal needs `0o`. Underscores may also
  // trail the digits, and a minus sign is accepted for an unsigned type when the value is zero.
  // The last two cases write the largest 64-bit value in two bases, which would catch a step
  // through a signed or floating type.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"007", 7},
      {"1_000_000", 1000000},
      {"1_", 1},
      {"0xFF", 255},
      {"0xdead_beef", 0xdeadbeef},
      {"0o17", 15},
      {"0b1010", 10},
      {"-0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"0xFFFFFFFFFFFFFFFF", std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) {
    auto v = must_parse(c.text);
    ASSERT_TRUE(v);
    auto n = read_u64(*v);
    ASSERT_TRUE(n) << c.text << " -> " << outcome(n);
    EXPECT_EQ(*n, c.u64) << c.text;
  }
}

TEST(LegacyLexer, FloatsInEveryWrittenForm) {
  struct Case {
    std::string_view text;
    float value;
  };
  // Integer forms, with their bases and signs, must also read as floats. 16777217 is 2^24 + 1,
  // halfway between the floats 16777216 and 16777218, so the tie goes to the even one. Comparing
  // with EXPECT_EQ is intended: each result has to be the nearest float, not merely a close one.
  const Case cases[] = {
      {"0.25", 0.25f},
      {"-2.5", -2.5f},
      {"+1.5", 1.5f},
      {"1e3", 1000.0f},
      {"1.5E-2", 0.015f},
      {"2.5e+1", 25.0f},
      {"1_000.5", 1000.5f},
      {"3", 3.0f},
      {"-7", -7.0f},
      {"0x10", 16.0f},
      {"-0b11", -3.0f},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"0.1", 0.1f},
      {"16777217", 16777216.0f},  // rounds once, to nearest even
  };
  for (const Case& c : cases) {
    auto v = must_parse(c.text);
    ASSERT_TRUE(v);
    auto f = read_f32(*v);
    ASSERT_TRUE(f) << c.text << " -> " << outcome(f);
    EXPECT_EQ(*f, c.value) << c.text;
  }
}

TEST(LegacyLexer, IdentifiersBooleansAndRawIdentifiers) {
  // The unchecked dereference of read_bool is reached only after the parse is known to have
  // worked; the same variable is then reused for the next text.
  auto v = must_parse("true");
  ASSERT_TRUE(v);
  EXPECT_TRUE(*read_bool(*v));
  v = must_parse("  false // off\n");
  ASSERT_TRUE(v);
  EXPECT_FALSE(*read_bool(*v));

  v = must_parse("_Some_name9");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind, Value::Kind::Ident);
  EXPECT_EQ(v->text, "_Some_name9");

  // r#true is a name, not a boolean; r#None is not the empty option.
  v = must_parse("r#true");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind, Value::Kind::Ident);
  EXPECT_EQ(v->text, "true");
  // The stored text drops the `r#` prefix, so the flag is what still tells this name from the
  // plain word. Without it, `r#None` below would be taken for the empty option.
  EXPECT_TRUE(v->raw);
  EXPECT_EQ(outcome(read_option(*must_parse("r#None"))), "1:1: Expected option");

  // Raw names may hold dots and hyphens, which a plain identifier can't. As a key the prefix is
  // dropped, so `r#id` must match a field called `id`.
  v = must_parse("(r#my.key-1: 5, r#id: 2)");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->fields.size(), 2u);
  EXPECT_EQ(v->fields[0].key, "my.key-1");
  EXPECT_EQ(v->fields[1].key, "id");
}

TEST(LegacyLexer, MalformedTokensFailWithTheirPosition) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The position depends on the fault. An unclosed string, raw string or block comment points at
  // its opening, while a bad escape points at its backslash: in `(a: "x\q")` that is column 7.
  // Text that ends too soon points just past its last character, which is column 20 after the 19
  // characters of the lone comment. Escapes with `\x` stop at 7F, braced ones at 10FFFF, and a
  // surrogate half counts only as part of a proper pair.
  const Case cases[] = {
      {"", "1:1: Unexpected end of input"},
      {"  // only a comment", "1:20: Unexpected end of input"},
      {"\"open", "1:1: Unterminated string"},
      {"(a: \"x\\q\")", "1:7: Invalid escape sequence"},
      {R"("\x80")", "1:2: Invalid escape sequence"},
      {R"("\x4")", "1:2: Invalid escape sequence"},
      {R"("\u{110000}")", "1:2: Invalid escape sequence"},
      {R"("\u{D800}")", "1:2: Invalid escape sequence"},
      {R"("\u{}")", "1:2: Invalid escape sequence"},
      {R"("\u{1234567}")", "1:2: Invalid escape sequence"},
      {R"("\uD83D")", "1:2: Invalid escape sequence"},
      {R"("\uDE00")", "1:2: Invalid escape sequence"},
      {R"("\uD83D\u0041")", "1:2: Invalid escape sequence"},
      {R"("\u12")", "1:2: Invalid escape sequence"},
      {"\"x\\", "1:3: Invalid escape sequence"},
      {"r#\"open\"", "1:1: Unterminated raw string"},
      {"r##\"x\"#", "1:1: Unterminated raw string"},
      {"r##x", "1:1: Invalid raw string or raw identifier"},
      {"r#", "1:1: Invalid raw string or raw identifier"},
      {"/* open /* nested */", "1:1: Unterminated block comment"},
      {"1.", "1:1: Invalid number"},
      {".5", "1:1: Unexpected character `.`"},
      {"12ab", "1:1: Invalid number"},
      {"0b12", "1:1: Invalid number"},
      {"0x", "1:1: Invalid number"},
      {"0X1F", "1:1: Invalid number"},
      {"1e", "1:1: Invalid number"},
      {"1e+", "1:1: Invalid number"},
      {"_1 -inf", "1:4: Invalid number"},
      {"+", "1:1: Invalid number"},
      {"1.2.3", "1:1: Invalid number"},
      {"'c'", "1:1: Unexpected character `'`"},
      {"#![enable(implicit_some)] 1", "1:1: Unexpected character `#`"},
      {"b\"bytes\"", "1:2: Trailing characters"},
      {"1 2", "1:3: Trailing characters"},
      {"(a: 1) )", "1:8: Trailing characters"},
      {"\xC3\xA9", "1:1: Unexpected character"},
      {"\x01", "1:1: Unexpected character"},
  };
  // The error is compared through outcome, so a text that wrongly parses shows up as "ok" against
  // the expected message.
  for (const Case& c : cases) EXPECT_EQ(outcome(parse(c.text)), c.error) << c.text;
}

TEST(LegacyLexer, InvalidUtf8FailsAtItsFirstByteAnywhere) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  // Bad bytes are refused even inside comments, whose content is otherwise dropped. The position
  // is that of the sequence's first byte, so the cut-off `E2 9C` is reported at column 2 and not
  // at the closing quote or the end. That same case also shows the encoding fault taking
  // precedence over the unterminated string.
  const Case cases[] = {
      {"\"ok\xFF\"", "1:4: Invalid UTF-8"},
      {"// note \xC0\xAF\n1", "1:9: Invalid UTF-8"},                 // overlong
      {"(a: 1,\n b: \"\xED\xA0\x80\")", "2:6: Invalid UTF-8"},        // surrogate
      {"\"\xF4\x90\x80\x80\"", "1:2: Invalid UTF-8"},                 // above U+10FFFF
      {"\"\xE2\x9C\"", "1:2: Invalid UTF-8"},                          // truncated
      {"\"\xE2\x9C", "1:2: Invalid UTF-8"},                            // truncated at the end
      {"/* \x80 */ 1", "1:4: Invalid UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(parse(c.text)), c.error);
}

TEST(LegacyParser, StructureFaultsNameWhatIsMissing) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"(a: 1", "1:6: Expected closing `)`"},
      {"(a: 1,", "1:7: Expected closing `)`"},
      {"(1, 2", "1:6: Expected closing `)`"},
      {"[1, 2", "1:6: Expected closing `]`"},
      {"{1: 2", "1:6: Expected closing `}`"},
      {"(a: 1 b: 2)", "1:7: Expected comma"},
      {"[1 2]", "1:4: Expected comma"},
      {"{1: 2 3: 4}", "1:7: Expected comma"},
      {"(a 1)", "1:4: Expected comma"},
      {"{1 2}", "1:4: Expected colon"},
      {"(a: 1, b 2)", "1:10: Expected colon"},
      {"(a: 1, \"b\": 2)", "1:8: Expected identifier"},
      {"(\"id\": 1)", "1:2: Expected identifier"},
      {"(a: 1, 2)", "1:8: Expected identifier"},
      {"(a: )", "1:5: Expected value"},
      {"[,]", "1:2: Expected value"},
      {"(a: 1,,)", "1:7: Expected identifier"},
      {"{:1}", "1:2: Expected value"},
      {"(\n  id: 1\n  title: 2\n)", "3:3: Expected comma"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(parse(c.text)), c.error) << c.text;
}

TEST(LegacyParser, ValuesKeepTheirShapeAndPlace) {
  // The text mixes the shapes a value can take: a named keyed group, a list, a table whose key is
  // itself a group, an empty group, and a tuple ending in a trailing comma.
  auto v = must_parse("Name(k: [1, \"s\", x], t: {(1): ()}, u: (1.5, Some(None),),)");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind, Value::Kind::Group);
  EXPECT_TRUE(v->named);
  EXPECT_TRUE(v->keyed);
  EXPECT_EQ(v->text, "Name");
  EXPECT_EQ(v->pos, (Position{1, 1}));
  // The end is one past the closing bracket: the text has 58 characters, so the end is column 59.
  // Missing-field errors are reported at this place.
  EXPECT_EQ(v->end, (Position{1, 59}));
  ASSERT_EQ(v->fields.size(), 3u);
  const Value& list = v->fields[0].value;
  EXPECT_EQ(v->fields[0].key_pos, (Position{1, 6}));
  ASSERT_EQ(list.kind, Value::Kind::List);
  ASSERT_EQ(list.elements.size(), 3u);
  EXPECT_EQ(list.elements[0].kind, Value::Kind::Integer);
  EXPECT_EQ(list.elements[1].kind, Value::Kind::String);
  EXPECT_EQ(list.elements[2].kind, Value::Kind::Ident);
  EXPECT_EQ(list.elements[2].pos, (Position{1, 18}));
  const Value& table = v->fields[1].value;
  ASSERT_EQ(table.kind, Value::Kind::Table);
  ASSERT_EQ(table.entries.size(), 1u);
  EXPECT_EQ(table.entries[0].key.kind, Value::Kind::Group);
  EXPECT_EQ(table.entries[0].value.kind, Value::Kind::Group);
  EXPECT_FALSE(table.entries[0].value.named);
  const Value& tuple = v->fields[2].value;
  EXPECT_FALSE(tuple.keyed);
  // An unkeyed group keeps its parts in `elements`, a keyed one in `fields`. The trailing comma
  // after `Some(None)` adds no third element.
  ASSERT_EQ(tuple.elements.size(), 2u);
  EXPECT_EQ(tuple.elements[0].kind, Value::Kind::Float);
  // Number values keep the text as written; turning it into a float is left to the form readers,
  // so the target type can decide the rounding and the range.
  EXPECT_EQ(tuple.elements[0].text, "1.5");
}

TEST(LegacyParser, NestingStopsAfter128Levels) {
  // Builds the given number of opening brackets followed by as many closing ones, so the depth of
  // the text equals the first argument.
  const auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  for (auto [open, close] : {std::pair{'(', ')'}, std::pair{'[', ']'}}) {
    // The limit itself must pass and one more must fail, at the opening bracket of level 129,
    // which in this text is also column 129.
    EXPECT_TRUE(parse(nested(128, open, close))) << open;
    EXPECT_EQ(outcome(parse(nested(129, open, close))), "1:129: Exceeded the nesting limit of 128 levels");
  }
  // Mixed kinds and named groups count alike; so do the values of any key.
  std::string mixed;
  // Each round opens a group, a list and a table in 10 characters. After 42 rounds the depth is
  // 126 at 420 characters; the next round reaches 127 at the bracket in column 425, 128 in column
  // 426 and 129 at the brace in column 427. The text is never closed, but the limit is met before
  // its end.
  for (int i = 0; i < 43; ++i) mixed += "Some([{1: ";
  EXPECT_EQ(outcome(parse(mixed)), "1:427: Exceeded the nesting limit of 128 levels");
  // Far deeper input fails the same way, without exhausting the stack.
  EXPECT_FALSE(parse(nested(1'000'000, '[', ']')));
  EXPECT_FALSE(parse(std::string(1'000'000, '{')));
}

// [SECTION] Form readers

TEST(LegacyForms, IntegerRangesPerType) {
  struct Case {
    std::string_view text;
    std::string u64, i64, u32;
  };
  // The cases sit on both sides of each type's edge: 2^32 for u32, 2^63 for i64 and 2^64 for u64.
  // Numbers beyond 64 bits still parse, since the range belongs to the reader and not to the
  // syntax. The negative i64 range reaches one further than the positive, so the magnitude
  // 9223372036854775808 is allowed only with a minus sign. A float such as 1.0 is no integer, even
  // though its value is whole.
  const Case cases[] = {
      {"0", "ok", "ok", "ok"},
      {"4294967295", "ok", "ok", "ok"},
      {"4294967296", "ok", "ok", "1:1: Integer out of range for u32"},
      {"-1", "1:1: Integer out of range for u64", "ok", "1:1: Integer out of range for u32"},
      {"9223372036854775807", "ok", "ok", "1:1: Integer out of range for u32"},
      {"9223372036854775808", "ok", "1:1: Integer out of range for i64", "1:1: Integer out of range for u32"},
      {"-9223372036854775808", "1:1: Integer out of range for u64", "ok", "1:1: Integer out of range for u32"},
      {"-9223372036854775809", "1:1: Integer out of range for u64", "1:1: Integer out of range for i64",
       "1:1: Integer out of range for u32"},
      {"18446744073709551616", "1:1: Integer out of range for u64", "1:1: Integer out of range for i64",
       "1:1: Integer out of range for u32"},
      {"99999999999999999999999999999", "1:1: Integer out of range for u64",
       "1:1: Integer out of range for i64", "1:1: Integer out of range for u32"},
      {"1.0", "1:1: Expected integer", "1:1: Expected integer", "1:1: Expected integer"},
      {"\"1\"", "1:1: Expected integer", "1:1: Expected integer", "1:1: Expected integer"},
      {"(1)", "1:1: Expected integer", "1:1: Expected integer", "1:1: Expected integer"},
  };
  for (const Case& c : cases) {
    auto v = must_parse(c.text);
    ASSERT_TRUE(v);
    EXPECT_EQ(outcome(read_u64(*v)), c.u64) << c.text;
    EXPECT_EQ(outcome(read_i64(*v)), c.i64) << c.text;
    EXPECT_EQ(outcome(read_u32(*v)), c.u32) << c.text;
  }
  // The lowest i64 has no positive counterpart, so negating a parsed magnitude in the signed type
  // would overflow. This checks the value, where the table above checks only that it reads.
  EXPECT_EQ(*read_i64(*must_parse("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*read_i64(*must_parse("-5")), -5);
}

TEST(LegacyForms, FloatsStayFiniteAndWithin32Bits) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The largest float is about 3.40282347e38. 3.4028235e38 rounds down to it and is accepted in
  // the earlier table, while 3.4028236e38 lies more than half a step beyond and is refused.
  // 0.00001e50 shows that the range applies to the whole value, here 1e45, and not to the digits
  // or exponent alone. `inf` and `NaN` are parsed as names, and read_f32 gives them a message of
  // their own.
  const Case cases[] = {
      {"3.4028236e38", "1:1: Number out of range for f32"},
      {"-1e39", "1:1: Number out of range for f32"},
      {"1e999999999999", "1:1: Number out of range for f32"},
      {"0.00001e50", "1:1: Number out of range for f32"},
      {"340282360000000000000000000000000000000", "1:1: Number out of range for f32"},
      {"inf", "1:1: Expected a finite number"},
      {"NaN", "1:1: Expected a finite number"},
      {"\"1.5\"", "1:1: Expected number"},
      {"true", "1:1: Expected number"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(read_f32(*must_parse(c.text))), c.error) << c.text;

  // Too small for a float: zero of its sign; subnormals stay.
  EXPECT_EQ(*read_f32(*must_parse("1e-50")), 0.0f);
  // Negative zero compares equal to zero, so EXPECT_EQ couldn't see a lost sign; signbit can.
  EXPECT_TRUE(std::signbit(*read_f32(*must_parse("-1e-999999999999"))));
  // 1e-40 is below the smallest normal float, about 1.18e-38, but still representable as a
  // subnormal. Flushing it to zero would change the value silently.
  EXPECT_EQ(*read_f32(*must_parse("1e-40")), 1e-40f);
  EXPECT_TRUE(std::signbit(*read_f32(*must_parse("-0.0"))));
}

TEST(LegacyForms, OptionsAreNoneOrSomeAroundOneValue) {
  struct Case {
    std::string_view text;
    std::string_view outcome;  // "none", "some" or the error
  };
  // `Some` needs exactly one unkeyed value, with a trailing comma allowed. `Some(None)` counts as
  // holding a value, a difference the arrow ends of connections depend on. A bare value isn't
  // wrapped on the reader's own account, so `1` is refused.
  const Case cases[] = {
      {"None", "none"},
      {"Some(1)", "some"},
      {"Some ( 1 , )", "some"},
      {"Some(None)", "some"},
      {"1", "1:1: Expected option"},
      {"Some", "1:1: Expected option"},
      {"Nothing", "1:1: Expected option"},
      {"None(1)", "1:1: Expected option"},
      {"(1)", "1:1: Expected option"},
      {"Some()", "1:1: Expected a value inside `Some`"},
      {"Some(1, 2)", "1:9: Expected closing `)`"},
      {"Some(a: 1)", "1:1: Expected a value inside `Some`"},
  };
  for (const Case& c : cases) {
    auto r = read_option(*must_parse(c.text));
    // A successful result holding a null pointer stands for `None`, and a non-null one points at
    // the value inside `Some`. Testing for failure first keeps the two from being confused.
    const std::string got = !r ? r.error().display() : *r == nullptr ? "none" : "some";
    EXPECT_EQ(got, c.outcome) << c.text;
  }
}

TEST(LegacyForms, ListsAndTablesNeedTheirBrackets) {
  // The parsed value is a temporary that lives until the end of the full expression, so the size
  // is read within the same statement and nothing is kept from it.
  EXPECT_EQ(read_list(*must_parse("[1, 2,]"))->size(), 2u);
  EXPECT_EQ(read_list(*must_parse("[]"))->size(), 0u);
  EXPECT_EQ(outcome(read_list(*must_parse("(1, 2)"))), "1:1: Expected opening `[`");
  EXPECT_EQ(read_table(*must_parse("{1: 2, 3: 4,}"))->size(), 2u);
  EXPECT_EQ(outcome(read_table(*must_parse("[]"))), "1:1: Expected opening `{`");
  EXPECT_EQ(outcome(read_string(*must_parse("Text"))), "1:1: Expected string");
  EXPECT_EQ(outcome(read_bool(*must_parse("True"))), "1:1: Expected boolean");
}

// The walker as the library record uses it: a name, required keys, skipped keys.
TEST(LegacyForms, RecordWalkerChecksNameRepeatsAndRequiredKeys) {
  // The second member marks a key as required, so `version` may be left out. The array's order
  // matters twice: the callback receives a key's index in it, and the first required key that is
  // absent gives the error.
  static constexpr Key kKeys[] = {{"version"}, {"maps", true}, {"next_id", true}};
  // Runs the walker over a text and gives back "ok" or the displayed error. When `order` is given,
  // the index of each key handed to the callback is appended as a digit, which records the
  // sequence of calls.
  const auto walk = [](std::string_view text, std::string* order = nullptr) {
    auto v = parse(text);
    if (!v) return v.error().display();
    Status s = read_record(*v, "Library", kKeys, [&](std::size_t key, const Value&) -> Status {
      if (order) *order += std::to_string(key);
      return {};
    });
    return s ? std::string("ok") : s.error().display();
  };
  std::string order;
  EXPECT_EQ(walk("Library(next_id: 1, extra: [x], maps: [], extra: {1: 2}, version: 3)", &order), "ok");
  // The callback follows the order in the text: next_id is index 2, maps 1 and version 0. The two
  // `extra` entries neither reach it nor count as a repeat, because the duplicate check covers
  // listed keys only.
  EXPECT_EQ(order, "210");
  EXPECT_EQ(walk("(maps: [], next_id: 1)"), "ok");
  // A missing key has no place of its own, so the error points at the record's end: the text is 17
  // characters long, giving column 18.
  EXPECT_EQ(walk("Library(maps: [])"), "1:18: Unexpected missing field named `next_id` in `Library`");
  EXPECT_EQ(walk("()"), "1:3: Unexpected missing field named `maps` in `Library`");
  EXPECT_EQ(walk("(maps: [], maps: [], next_id: 1)"), "1:12: Unexpected duplicate field named `maps` in `Library`");
  EXPECT_EQ(walk("Lib(maps: [], next_id: 1)"), "1:1: Expected struct `Library` but found `Lib`");
  // The name found is shown with its `r#`, as it was written.
  EXPECT_EQ(walk("r#my.lib(maps: [], next_id: 1)"), "1:1: Expected struct `Library` but found `r#my.lib`");
  EXPECT_EQ(walk("Library"), "1:1: Expected opening `(` for struct `Library`");
  EXPECT_EQ(walk("[1]"), "1:1: Expected opening `(` for struct `Library`");
  EXPECT_EQ(walk("{maps: 1}"), "1:1: Expected opening `(` for struct `Library`");
  EXPECT_EQ(walk("([], 1)"), "1:2: Expected identifier");
  // The reader of a field fails the whole record at once.
  auto v = parse("(maps: [], next_id: 1)");
  // The callback's error comes out unchanged, with the position of the field's value: `[]` starts
  // at column 8. No later field is offered to it and no check for missing keys replaces the
  // message.
  Status s = read_record(*v, "Library", kKeys, [](std::size_t, const Value& f) -> Status {
    return Error{"bad", f.pos};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "1:8: bad");
  // An error whose position is left empty displays its message alone, without a line and column in
  // front.
  EXPECT_EQ((Error{"no place", {}}).display(), "no place");
}

// [SECTION] Map records

TEST(LegacyMap, RequiredKeysAloneGiveTheDefaults) {
  // A record may be written with or without its type name, and both forms must give the same
  // defaults. The loop runs the same text each time with only the name in front changed.
  for (std::string_view name : {"", "MindMap"}) {
    auto m = map_of(std::string(name) + map_record(""));
    ASSERT_TRUE(m) << outcome(m);
    EXPECT_EQ(m->id, 1u);
    EXPECT_EQ(m->title, "T");
    EXPECT_EQ(m->root, NodeId{0});
    EXPECT_TRUE(m->nodes.empty());
    EXPECT_EQ(m->next_id, 1u);
    EXPECT_EQ(m->created, 10);
    EXPECT_EQ(m->modified, 20);
    EXPECT_EQ(m->layout, LayoutMode::Balanced);
    EXPECT_FALSE(m->favorite);
    EXPECT_FALSE(m->trashed);
    EXPECT_TRUE(m->connections.empty());
    EXPECT_TRUE(m->assets.empty());
    EXPECT_FALSE(m->cloud.has_value());
    EXPECT_EQ(m->device, 0u);
  }
}

TEST(LegacyMap, FaultsOfTheMapRecord) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  // Fields are checked as they are met, and missing ones only at the end. So `(id: -1)` reports
  // the bad number although six other required keys are absent too. In the second case both
  // `title` and `created` are missing and `title` is named. An id is a tuple of one: an empty `()`
  // is reported just past its bracket at column 29, an extra element at that element, column 31.
  // An enum has to be a bare name, so neither a string nor `RightTree()` will do.
  const Case cases[] = {
      {"Map" + map_record(""), "1:1: Expected struct `MindMap` but found `Map`"},
      {"(root: (0), nodes: {}, next_id: 1, id: 1, modified: 2)",
       "1:55: Unexpected missing field named `title` in `MindMap`"},
      {"(id: 1, title: \"T\", root: (0), nodes: {}, next_id: 1, created: 10)",
       "1:67: Unexpected missing field named `modified` in `MindMap`"},
      {"(id: 1, title: \"T\", title: \"T\")", "1:21: Unexpected duplicate field named `title` in `MindMap`"},
      {map_record("root: (0)"), "1:82: Unexpected duplicate field named `root` in `MindMap`"},
      {"(id: 1, title: \"T\", root: 0, nodes: {}, next_id: 1, created: 10, modified: 20)",
       "1:27: Expected opening `(` for struct `NodeId`"},
      {"(id: 1, title: \"T\", root: Id(0), nodes: {}, next_id: 1, created: 10, modified: 20)",
       "1:27: Expected struct `NodeId` but found `Id`"},
      {"(id: 1, title: \"T\", root: (0, 1), nodes: {}, next_id: 1, created: 10, modified: 20)",
       "1:31: Expected closing `)`"},
      {"(id: 1, title: \"T\", root: (), nodes: {}, next_id: 1, created: 10, modified: 20)",
       "1:29: Expected integer"},
      {"(id: 1, title: \"T\", root: (-1), nodes: {}, next_id: 1, created: 10, modified: 20)",
       "1:28: Integer out of range for u64"},
      {"(id: 1, title: \"T\", root: (0), nodes: [], next_id: 1, created: 10, modified: 20)",
       "1:39: Expected opening `{`"},
      {"(id: -1)", "1:6: Integer out of range for u64"},
      {"(title: None)", "1:9: Expected string"},
      {map_record("layout: \"RightTree\""), "1:90: Expected identifier"},
      {map_record("layout: Tree"),
       "1:90: Unexpected variant named `Tree` in enum `LayoutMode`, expected either `Balanced` or `RightTree` "
       "instead"},
      {map_record("layout: RightTree()"), "1:90: Expected identifier"},
      {map_record("favorite: 1"), "1:92: Expected boolean"},
      {map_record("connections: {}"), "1:95: Expected opening `[`"},
      {map_record("cloud: (id: \"c\", role: \"r\")"), "1:89: Expected option"},
      {map_record("cloud: Some((id: \"c\"))"), "1:103: Unexpected missing field named `role` in `CloudLink`"},
      {map_record("cloud: Some(Link(id: \"c\", role: \"r\"))"), "1:94: Expected struct `CloudLink` but found `Link`"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(map_of(c.text)), c.error) << c.text;
}

TEST(LegacyMap, EveryFieldIsRead) {
  // Named and unnamed forms of the same record are mixed on purpose, as are ids with and without a
  // trailing comma. The key `version` isn't part of the map record and has to be passed over
  // without an error. The id and both times use the extreme values of their types.
  auto m = map_of(R"(MindMap(
    id: 18446744073709551615,
    title: "Plan",
    root: NodeId(3,),
    nodes: {
        (3): (id: (3), text: "Plan", children: [(4)], collapsed: false),
        NodeId(4): (id: (4), text: "Child", parent: Some((3)), children: [], collapsed: true),
    },
    next_id: 5,
    created: -9223372036854775808,
    modified: 9223372036854775807,
    layout: RightTree,
    favorite: true,
    trashed: true,
    connections: [],
    assets: {7: Asset(name: "a.bin", mime: "application/octet-stream", data: "AAEC/w==")},
    cloud: Some(CloudLink(id: "cloud-1", role: "viewer")),
    version: 2,
))");
  ASSERT_TRUE(m) << outcome(m);
  EXPECT_EQ(m->id, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(m->root, NodeId{3});
  ASSERT_EQ(m->nodes.size(), 2u);
  EXPECT_EQ(m->nodes.at(NodeId{3}).children, std::vector<NodeId>{NodeId{4}});
  // The child's parent comes from the text of its own record. The reader takes parent and children
  // as two separate statements and doesn't derive one from the other.
  EXPECT_EQ(m->nodes.at(NodeId{4}).parent, NodeId{3});
  EXPECT_TRUE(m->nodes.at(NodeId{4}).collapsed);
  EXPECT_EQ(m->next_id, 5u);
  EXPECT_EQ(m->created, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(m->modified, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(m->layout, LayoutMode::RightTree);
  EXPECT_TRUE(m->favorite);
  EXPECT_TRUE(m->trashed);
  ASSERT_EQ(m->assets.size(), 1u);
  const Asset& asset = *m->assets.at(7);
  EXPECT_EQ(asset.name, "a.bin");
  EXPECT_EQ(asset.mime, "application/octet-stream");
  // `AAEC` decodes to 0, 1, 2, and `/w==` to the single byte 255, so both a full and a padded
  // group are covered.
  EXPECT_EQ(asset.data, (std::vector<std::uint8_t>{0, 1, 2, 255}));
  ASSERT_TRUE(m->cloud.has_value());
  EXPECT_EQ(m->cloud->id, "cloud-1");
  EXPECT_EQ(m->cloud->role, "viewer");
  EXPECT_EQ(m->device, 0u);

  auto none = map_of(map_record("cloud: None, layout: Balanced,"));
  ASSERT_TRUE(none) << outcome(none);
  EXPECT_FALSE(none->cloud.has_value());
}

TEST(LegacyMap, TablesKeepTheLaterOfRepeatedKeysAndCheckKeyForms) {
  // Repeats are treated differently by form: a listed field given twice in a record is an error,
  // while a repeated key in a table replaces the earlier entry. Both tables here repeat a key and
  // must end with one entry, the second.
  auto m = map_of(map_record(
      "assets: {2: (name: \"a\", mime: \"m\", data: \"\"), 2: (name: \"b\", mime: \"m\", data: \"QQ==\"),}",
      "{(1): (id: (1), text: \"first\", children: [], collapsed: false),"
      " (1): (id: (9), text: \"second\", children: [], collapsed: false),}"));
  ASSERT_TRUE(m) << outcome(m);
  ASSERT_EQ(m->nodes.size(), 1u);
  // The topic's own id stays as written; repairing the map is the caller's business.
  EXPECT_EQ(m->nodes.at(NodeId{1}).text, "second");
  EXPECT_EQ(m->nodes.at(NodeId{1}).id, NodeId{9});
  ASSERT_EQ(m->assets.size(), 1u);
  EXPECT_EQ(m->assets.at(2)->name, "b");
  EXPECT_EQ(m->assets.at(2)->data, std::vector<std::uint8_t>{'A'});

  // Topics are keyed by an id in brackets and assets by a bare integer, so each form is refused in
  // the other's place. The nodes table opens at column 39, which puts its first key at column 40.
  EXPECT_EQ(outcome(map_of(map_record("", "{1: (id: (1), text: \"\", children: [], collapsed: false)}"))),
            "1:40: Expected opening `(` for struct `NodeId`");
  EXPECT_EQ(outcome(map_of(map_record("assets: {(1): (name: \"a\", mime: \"m\", data: \"\")}"))),
            "1:91: Expected integer");
  EXPECT_EQ(outcome(map_of(map_record("assets: {\"1\": (name: \"a\", mime: \"m\", data: \"\")}"))),
            "1:91: Expected integer");
  EXPECT_EQ(outcome(map_of(map_record("assets: {1: (name: \"a\", data: \"\")}"))),
            "1:115: Unexpected missing field named `mime` in `Asset`");
  // Two separate assets never share a handle.
  auto two = map_of(map_record("assets: {1: (name: \"a\", mime: \"m\", data: \"\"), 2: (name: \"a\", mime: \"m\", "
                               "data: \"\")}"));
  ASSERT_TRUE(two) << outcome(two);
  // Both assets have the same content, so comparing contents couldn't tell them apart. The
  // pointers themselves are compared to show that equal assets aren't merged into one.
  EXPECT_NE(two->assets.at(1).get(), two->assets.at(2).get());
}

TEST(LegacyMap, AssetDataIsCanonicalBase64) {
  struct Case {
    std::string_view data;
    std::string_view outcome;  // decoded bytes, or the message
  };
  // The number in a symbol message is the byte's value and the offset counts from the start of the
  // string, so `=` is 61 and a line feed after four symbols is 10 at offset 4. `QB==` fails since
  // B is 000001 and its last four bits, which no byte uses, must be zero; `QUJ=` fails likewise,
  // as J is 001001 and its last two bits are 01. A length one over a multiple of four can't be
  // completed, while two or three over lacks only padding. The `-` and `_` of the URL alphabet are
  // refused.
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {"QUJD\\n", "Invalid symbol 10, offset 4."},
      {"QUJ", "Invalid padding"},
      {"QQ", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUJDR", "Invalid input length: 5"},
      {"Q", "Invalid input length: 1"},
      {"QB==", "Invalid last symbol 66, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"QQ=Q", "Invalid symbol 61, offset 2."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"=", "Invalid symbol 61, offset 0."},
      {"QQ==QQ==", "Invalid symbol 61, offset 2."},
      {"QUJDQ\\t", "Invalid symbol 9, offset 5."},
      {"QU-D", "Invalid symbol 45, offset 2."},
      {"QU_D", "Invalid symbol 95, offset 2."},
      {"QU D", "Invalid symbol 32, offset 2."},
      {"QUJD\xC3\xA9", "Invalid symbol 195, offset 4."},
  };
  for (const Case& c : cases) {
    auto m = map_of(map_record("assets: {1: (name: \"n\", mime: \"m\", data: \"" + std::string(c.data) + "\")}"));
    std::string got;
    if (m) {
      // The decoded bytes are copied into a string so that one column of the table can hold either
      // the content or the message.
      const auto& bytes = m->assets.at(1)->data;
      got.assign(bytes.begin(), bytes.end());
    } else {
      got = m.error().message;
      // The position is the start of the string value, whatever symbol is at fault, so it's the
      // same for each failing case: the record opens at column 94 and its `data` value follows 29
      // columns later.
      EXPECT_EQ(m.error().pos, (Position{1, 123})) << c.data;
    }
    EXPECT_EQ(got, c.outcome) << c.data;
  }
  EXPECT_EQ(outcome(map_of(map_record("assets: {1: (name: \"n\", mime: \"m\", data: [1])}"))),
            "1:123: Expected string");
}

TEST(LegacyMap, ConnectionDefaultsAndEveryField) {
  auto m = map_of(with_connection("(id: 1, from: (1), to: (2))"));
  ASSERT_TRUE(m) << outcome(m);
  ASSERT_EQ(m->connections.size(), 1u);
  // Fields not set here keep the values of a default Connection. Comparing the whole object also
  // covers the fields the test doesn't name, such as the label and the anchors.
  Connection expected;
  expected.id = 1;
  expected.from = NodeId{1};
  expected.to = NodeId{2};
  expected.style = LineStyle::Solid;  // unlike a new connection, which is dashed
  EXPECT_EQ(m->connections[0], expected);

  // The explicit ends must win over `arrows: None`, which alone would leave both ends bare. The
  // second anchor leaves out `at` and gets 0.5, the middle of the edge. The unlisted key `skip` is
  // ignored.
  m = map_of(with_connection(
      "ConnectionData(id: 9, from: NodeId(3), to: (3,), label: \"x\", color: Some((1, 2, 3,)), style: Dotted, "
      "arrows: None, start: Some(Dot), end: Some(DiamondOutline), curvature: -1, "
      "from_anchor: Some(Anchor(edge: Left, at: 0.75)), to_anchor: Some((edge: Bottom)), skip: Some(()),)"));
  ASSERT_TRUE(m) << outcome(m);
  const Connection& c = m->connections[0];
  EXPECT_EQ(c.id, 9u);
  EXPECT_EQ(c.from, NodeId{3});
  EXPECT_EQ(c.to, NodeId{3});  // a loop stays as read
  EXPECT_EQ(c.label, "x");
  EXPECT_EQ(c.color, (Rgb{1, 2, 3}));
  EXPECT_EQ(c.style, LineStyle::Dotted);
  EXPECT_EQ(c.start, ArrowHead::Dot);
  EXPECT_EQ(c.end, ArrowHead::DiamondOutline);
  EXPECT_EQ(c.curvature, -1.0f);
  EXPECT_EQ(c.from_anchor, (Anchor{Edge::Left, 0.75f}));
  EXPECT_EQ(c.to_anchor, (Anchor{Edge::Bottom, 0.5f}));

  // Repeated ids and ends naming no topic stay, in written order.
  m = map_of(with_connection("(id: 5, from: (1), to: (99)), (id: 5, from: (2), to: (1)),"));
  ASSERT_TRUE(m) << outcome(m);
  ASSERT_EQ(m->connections.size(), 2u);
  EXPECT_EQ(m->connections[0].to, NodeId{99});
  EXPECT_EQ(m->connections[1].from, NodeId{2});
}

TEST(LegacyMap, ArrowEndsDerivedFromTheOlderSetting) {
  struct Case {
    std::string_view fields;
    ArrowHead start, end;
  };
  // Each end is settled on its own. An end that is absent or `None` takes its value from `arrows`,
  // and without that key the setting counts as `End`. `Some(None)` is an end given explicitly as
  // having no head, so with `arrows: Both, start: Some(None)` the start is bare while the end
  // still gets its arrow.
  const Case cases[] = {
      {"", ArrowHead::None, ArrowHead::Arrow},
      {"arrows: End", ArrowHead::None, ArrowHead::Arrow},
      {"arrows: None", ArrowHead::None, ArrowHead::None},
      {"arrows: Both", ArrowHead::Arrow, ArrowHead::Arrow},
      {"arrows: Both, start: None, end: None", ArrowHead::Arrow, ArrowHead::Arrow},
      {"arrows: Both, start: Some(None)", ArrowHead::None, ArrowHead::Arrow},
      {"arrows: Both, end: Some(None)", ArrowHead::Arrow, ArrowHead::None},
      {"arrows: Both, start: Some(Dot)", ArrowHead::Dot, ArrowHead::Arrow},
      {"arrows: None, end: Some(Open)", ArrowHead::None, ArrowHead::Open},
  };
  for (const Case& c : cases) {
    // When `fields` is empty the record ends in a trailing comma and a blank, which the syntax
    // allows, so the first case needs no special handling.
    auto m = map_of(with_connection("(id: 1, from: (1), to: (2), " + std::string(c.fields) + ")"));
    ASSERT_TRUE(m) << c.fields << " -> " << outcome(m);
    EXPECT_EQ(m->connections[0].start, c.start) << c.fields;
    EXPECT_EQ(m->connections[0].end, c.end) << c.fields;
  }
}

TEST(LegacyMap, FaultsOfConnectionsAndAnchors) {
  struct Case {
    std::string_view connection;
    std::string_view error;  // the message; positions are checked elsewhere
  };
  // `None` means different things by field: `color: None` would be an absent value, but `style`
  // isn't an option, so there `None` is looked up as a variant and refused. Likewise `arrows`
  // takes a bare name, whereas `start` and `end` need `Some` around theirs.
  const Case cases[] = {
      {"Connection(id: 1, from: (1), to: (2))", "Expected struct `ConnectionData` but found `Connection`"},
      {"(from: (1))", "Unexpected missing field named `id` in `ConnectionData`"},
      {"(id: 1, to: (1))", "Unexpected missing field named `from` in `ConnectionData`"},
      {"(id: 1, from: (1))", "Unexpected missing field named `to` in `ConnectionData`"},
      {"(id: 1, from: 1, to: (2))", "Expected opening `(` for struct `NodeId`"},
      {"(id: 1, from: (1), to: (2), start: Dot)", "Expected option"},
      {"(id: 1, from: (1), to: (2), start: Some(\"Dot\"))", "Expected identifier"},
      {"(id: 1, from: (1), to: (2), start: Some(Star))",
       "Unexpected variant named `Star` in enum `ArrowHead`, expected one of `None`, `Arrow`, `Open`, "
       "`Triangle`, `Diamond`, `DiamondOutline`, `Dot`, or `DotOutline` instead"},
      {"(id: 1, from: (1), to: (2), arrows: Some(Both))", "Expected identifier"},
      {"(id: 1, from: (1), to: (2), arrows: both)",
       "Unexpected variant named `both` in enum `Arrows`, expected one of `None`, `End`, or `Both` instead"},
      {"(id: 1, from: (1), to: (2), style: None)",
       "Unexpected variant named `None` in enum `LineStyle`, expected one of `Solid`, `Dashed`, or `Dotted` "
       "instead"},
      {"(id: 1, from: (1), to: (2), color: Some([1, 2, 3]))", "Expected opening `(`"},
      {"(id: 1, from: (1), to: (2), color: Some((1, 2, 256)))", "Integer out of range for u8"},
      {"(id: 1, from: (1), to: (2), color: Some((1, 2)))", "Expected a tuple of 3 elements, found 2"},
      {"(id: 1, from: (1), to: (2), color: (1, 2, 3))", "Expected option"},
      {"(id: 1, from: (1), to: (2), curvature: \"0.5\")", "Expected number"},
      {"(id: 1, from: (1), to: (2), curvature: 1e40)", "Number out of range for f32"},
      {"(id: 1, from: (1), to: (2), label: None)", "Expected string"},
      {"(id: 1, from: (1), to: (2), from_anchor: Some((at: 0.5)))",
       "Unexpected missing field named `edge` in `Anchor`"},
      {"(id: 1, from: (1), to: (2), to_anchor: Some((edge: Middle)))",
       "Unexpected variant named `Middle` in enum `Edge`, expected one of `Top`, `Right`, `Bottom`, or `Left` "
       "instead"},
      {"(id: 1, from: (1), to: (2), to_anchor: Some(Point(edge: Top)))", "Expected struct `Anchor` but found `Point`"},
      {"(id: 1, from: (1), to: (2), id: 1)", "Unexpected duplicate field named `id` in `ConnectionData`"},
      {"[id, 1]", "Expected opening `(` for struct `ConnectionData`"},
  };
  for (const Case& c : cases) {
    auto m = map_of(with_connection(c.connection));
    // The assertion has to come before the error is read, since a record that wrongly succeeds has
    // no error to look at.
    ASSERT_FALSE(m) << c.connection;
    EXPECT_EQ(m.error().message, c.error) << c.connection;
  }
}

// A fault anywhere fails the whole map: no map comes back half read.
TEST(LegacyMap, OneBadConnectionFailsItsMap) {
  // Three records share one list so that the positions run through the whole text. Each plain
  // record is 82 characters, which puts the third at column 170.
  auto v = must_parse(
      "[" + map_record("") + ", " + map_record("") + ", " +
      with_connection("(id: 1, from: (1), to: (2)), (id: 2, from: (1), to: (2), style: Wavy)") + "]");
  ASSERT_TRUE(v);
  auto maps = read_list(*v);
  ASSERT_TRUE(maps);
  ASSERT_EQ(maps->size(), 3u);
  // The list parses as a whole, and each element is then read separately. A caller can therefore
  // keep the two good maps although the third fails.
  EXPECT_TRUE(read_map((*maps)[0]));
  EXPECT_TRUE(read_map((*maps)[1]));
  auto third = read_map((*maps)[2]);
  ASSERT_FALSE(third);
  // The third record starts at column 170 and its connections key 81 further on, at 251. The first
  // connection is at 265, the second at 294, and `Wavy` follows 35 columns later at 329.
  EXPECT_EQ(third.error().display(),
            "1:329: Unexpected variant named `Wavy` in enum `LineStyle`, expected one of `Solid`, `Dashed`, or "
            "`Dotted` instead");
}

// [SECTION] Topic records

TEST(LegacyTopic, RequiredKeysAloneGiveTheDefaults) {
  for (std::string_view name : {"", "Node"}) {
    // The expected topic starts from a default Node with only the id and text set, so the
    // comparison shows that absent keys leave the struct's own defaults alone.
    auto n = node_of(std::string(name) + "(id: (7), text: \"Seven\", children: [], collapsed: false)");
    ASSERT_TRUE(n) << outcome(n);
    Node expected;
    expected.id = NodeId{7};
    expected.text = "Seven";
    EXPECT_EQ(*n, expected);
    EXPECT_EQ(n->style, NodeStyle{});
  }
}

TEST(LegacyTopic, EveryFieldIsRead) {
  // The keys are written in a different order from the struct's use below, with `id` last, so the
  // reader can't depend on the order. Numbers at the top of their ranges, such as 4294967295 for a
  // width and the largest u64 for a byte count, would show a narrowing on the way.
  auto n = node_of(R"(Node(
    float: Some((-3, 2.5,)),
    numbered: true,
    comments: [Comment(text: "first", created: -5), (text: "second", created: 6,)],
    link: Some("https://example.com/?a=1"),
    attachments: [(asset: 3, name: "notes.pdf", mime: "application/pdf", bytes: 18446744073709551615)],
    image: Some(TopicImage(asset: 1, width: 4294967295, height: 2, size: Large, original: Some(2))),
    note: "a \"note\"\nover two lines",
    side: Some(Left),
    style: NodeStyle(
        color: Some((255, 0, 1)),
        bold: true,
        italic: true,
        underline: true,
        strikethrough: true,
        text_size: XLarge,
        text_color: Some((0, 0, 0)),
        icon: Some("🚀"),
        shape: Hexagon,
        fill: Some((1, 2, 3)),
        border_color: Some((4, 5, 6)),
        border_width: Thick,
        border_style: Dotted,
        line_width: Some(Thin),
        line_style: Some(Dashed),
        line_shape: Some(Elbow),
        boundary: true,
    ),
    collapsed: true,
    children: [(9), NodeId(2), (5,), (2)],
    parent: Some(NodeId(1)),
    text: "Topic",
    id: NodeId(8),
))");
  ASSERT_TRUE(n) << outcome(n);
  Node expected;
  expected.id = NodeId{8};
  expected.text = "Topic";
  expected.parent = NodeId{1};
  // The child list keeps its written order and its repeated 2. Removing repeats isn't the reader's
  // task, so code that walks child lists has to cope with them.
  expected.children = {NodeId{9}, NodeId{2}, NodeId{5}, NodeId{2}};
  expected.collapsed = true;
  NodeStyle& s = expected.style;
  s.color = Rgb{255, 0, 1};
  s.bold = s.italic = s.underline = s.strikethrough = true;
  s.text_size = TextSize::XLarge;
  s.text_color = Rgb{0, 0, 0};
  s.icon = "\xF0\x9F\x9A\x80";
  s.shape = TopicShape::Hexagon;
  s.fill = Rgb{1, 2, 3};
  s.border_color = Rgb{4, 5, 6};
  s.border_width = LineWidth::Thick;
  s.border_style = LineStyle::Dotted;
  s.line_width = LineWidth::Thin;
  s.line_style = LineStyle::Dashed;
  s.line_shape = LineShape::Elbow;
  s.boundary = true;
  expected.side = Side::Left;
  expected.note = "a \"note\"\nover two lines";
  expected.image = TopicImage{1, 4294967295u, 2, ImageSize::Large, 2};
  expected.attachments = {Attachment{3, "notes.pdf", "application/pdf", std::numeric_limits<std::uint64_t>::max()}};
  expected.link = "https://example.com/?a=1";
  expected.comments = {Comment{"first", -5}, Comment{"second", 6}};
  expected.numbered = true;
  expected.float_pos = FloatPos{-3.0f, 2.5f};
  EXPECT_EQ(*n, expected);
}

TEST(LegacyTopic, OptionalKeysHoldingNoneAndEmptyForms) {
  // Writing `None`, `()`, `[]` or an empty string must give the same topic as leaving the key out.
  // The key `unknown` appears twice with different kinds of value, which is accepted because it
  // isn't a listed key.
  auto n = node_of(topic(
      "parent: None, side: None, image: None, link: None, float: None, style: (), attachments: [], comments: [], "
      "unknown: None, unknown: [\"twice\", {1: (a: b)}], note: \"\""));
  ASSERT_TRUE(n) << outcome(n);
  Node expected;
  expected.id = NodeId{4};
  expected.text = "t";
  EXPECT_EQ(*n, expected);

  n = node_of(topic("style: (icon: Some(\"\"), line_width: None)"));
  ASSERT_TRUE(n) << outcome(n);
  // The option and its content are separate: `Some("")` gives an icon that is present and empty.
  // Testing the string for emptiness alone would lose that difference.
  EXPECT_EQ(n->style.icon, std::optional<std::string>(""));  // an empty emoji, not none
  EXPECT_FALSE(n->style.line_width.has_value());

  n = node_of(topic("image: Some((asset: 1, width: 2, height: 3))"));
  ASSERT_TRUE(n) << outcome(n);
  // The image size is the one field here with a default other than an absent value: it becomes
  // Medium when left out.
  EXPECT_EQ(n->image, (TopicImage{1, 2, 3, ImageSize::Medium, std::nullopt}));
}

TEST(LegacyTopic, FaultsNameTheKeyConcerned) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  // Columns count from the 54 at which topic() puts its argument. A syntax fault counts even under
  // a key the record would skip, as in `odd: [1 2]`, because the text is parsed as a whole before
  // any field is looked at. Keys that topic() already writes can be tested there only for repeats,
  // so the faults inside `children` use a full record of their own. A tuple reports the number of
  // elements it found, but a keyed group in its place has none to count and gets the shorter
  // message.
  const Case cases[] = {
      {"(id: (1), collapsed: false)", "1:28: Unexpected missing field named `text` in `Node`"},
      {"(id: (1), text: \"\", children: [])", "1:34: Unexpected missing field named `collapsed` in `Node`"},
      {"(text: \"\", children: [], collapsed: false)", "1:43: Unexpected missing field named `id` in `Node`"},
      {"Topic(id: (1))", "1:1: Expected struct `Node` but found `Topic`"},
      {topic("text: \"t\""), "1:54: Unexpected duplicate field named `text` in `Node`"},
      {topic("odd: [1 2]"), "1:62: Expected comma"},
      {topic("side: Left"), "1:60: Expected option"},
      {topic("side: Some(Up)"),
       "1:65: Unexpected variant named `Up` in enum `Side`, expected either `Left` or `Right` instead"},
      {topic("note: None"), "1:60: Expected string"},
      {topic("collapsed: 0"), "1:54: Unexpected duplicate field named `collapsed` in `Node`"},
      {topic("numbered: \"yes\""), "1:64: Expected boolean"},
      {topic("children: [(1), 2]"), "1:54: Unexpected duplicate field named `children` in `Node`"},
      {"(id: (1), text: \"\", children: [(1), 2], collapsed: false)",
       "1:37: Expected opening `(` for struct `NodeId`"},
      {"(id: (1), text: \"\", children: ((1)), collapsed: false)", "1:31: Expected opening `[`"},
      {topic("parent: (1)"), "1:62: Expected option"},
      {topic("link: \"x\""), "1:60: Expected option"},
      {topic("float: Some([1, 2])"), "1:66: Expected opening `(`"},
      {topic("float: Some((1, 2, 3))"), "1:66: Expected a tuple of 2 elements, found 3"},
      {topic("float: Some((1))"), "1:66: Expected a tuple of 2 elements, found 1"},
      {topic("float: Some((x: 1, y: 2))"), "1:67: Expected a tuple of 2 elements"},
      {topic("float: Some((1, inf))"), "1:70: Expected a finite number"},
      {topic("image: Some({asset: 1})"), "1:66: Expected opening `(` for struct `TopicImage`"},
      {topic("image: Some((asset: 1, width: 2))"),
       "1:86: Unexpected missing field named `height` in `TopicImage`"},
      {topic("image: Some((asset: 1, width: -2, height: 1))"), "1:84: Integer out of range for u32"},
      {topic("image: Some((asset: 1, width: 2, height: 3, size: Huge))"),
       "1:104: Unexpected variant named `Huge` in enum `ImageSize`, expected one of `Small`, `Medium`, or "
       "`Large` instead"},
      {topic("image: Some((asset: 1, width: 2, height: 3, original: 4))"), "1:108: Expected option"},
      {topic("attachments: [(asset: 1, name: \"a\")]"),
       "1:89: Unexpected missing field named `mime` in `Attachment`"},
      {topic("attachments: [File(asset: 1)]"), "1:68: Expected struct `Attachment` but found `File`"},
      {topic("comments: [(created: 1)]"), "1:77: Unexpected missing field named `text` in `Comment`"},
      {topic("comments: [(text: \"c\", created: 1.5)]"), "1:86: Expected integer"},
      {topic("style: Style()"), "1:61: Expected struct `NodeStyle` but found `Style`"},
      {topic("style: None"), "1:61: Expected struct `NodeStyle` but found `None`"},
      {topic("style: (text_size: \"XLarge\")"), "1:73: Expected identifier"},
      {topic("style: (text_size: Huge)"),
       "1:73: Unexpected variant named `Huge` in enum `TextSize`, expected one of `Small`, `Medium`, `Large`, "
       "or `XLarge` instead"},
      {topic("style: (shape: Square)"),
       "1:69: Unexpected variant named `Square` in enum `TopicShape`, expected one of `Auto`, `Underline`, "
       "`Rectangle`, `Rounded`, `Pill`, `Ellipse`, `Hexagon`, `Cloud`, or `NoShape` instead"},
      {topic("style: (line_width: Some(Wide))"),
       "1:79: Unexpected variant named `Wide` in enum `LineWidth`, expected one of `Thin`, `Normal`, or "
       "`Thick` instead"},
      {topic("style: (line_shape: Some(Wavy))"),
       "1:79: Unexpected variant named `Wavy` in enum `LineShape`, expected one of `Curved`, `Straight`, or "
       "`Elbow` instead"},
      {topic("style: (fill: Some((256, 0, 0)))"), "1:74: Integer out of range for u8"},
      {topic("style: (fill: Some((1, 0)))"), "1:73: Expected a tuple of 3 elements, found 2"},
      {topic("style: (bold: true, bold: true)"), "1:74: Unexpected duplicate field named `bold` in `NodeStyle`"},
      {topic("style: (icon: Some(1))"), "1:73: Expected string"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(node_of(c.text)), c.error) << c.text;
}

// Every variant of every enum reads by its exact name, wherever the enum is read.
template <DocumentEnum E, class Get>
void expect_every_variant(std::string_view form, Get get) {
  // Walks the table of names instead of a list kept here, so a variant added to that table is
  // tested without any change to this helper.
  for (std::size_t i = 0; i < VariantNames<E>::names.size(); ++i) {
    // The `@` marks where the variant's name goes. Each form must contain exactly one, since the
    // text before and after the first is pasted around the name.
    const std::size_t at = form.find('@');
    const std::string text =
        std::string(form.substr(0, at)) + std::string(VariantNames<E>::names[i]) + std::string(form.substr(at + 1));
    auto n = node_of(topic(text));
    // ASSERT returns from this helper only, so a failure in one enum doesn't keep the calling test
    // from going on to the next.
    ASSERT_TRUE(n) << text << " -> " << outcome(n);
    // Comparing with the index cast to the enum ties the two together: the names must stand in the
    // order of the enumerators, counted from 0. Swapping two entries of either would fail here.
    EXPECT_EQ(get(*n), static_cast<E>(i)) << text;
  }
}

TEST(LegacyTopic, EveryVariantOfEveryTopicEnum) {
  // Width and style of lines are each read in two places, once as a plain value for the border and
  // once as an option for the line, so each is run through both forms. The getters that
  // dereference an option rely on the form having written `Some`.
  expect_every_variant<Side>("side: Some(@)", [](const Node& n) { return *n.side; });
  expect_every_variant<TextSize>("style: (text_size: @)", [](const Node& n) { return n.style.text_size; });
  expect_every_variant<TopicShape>("style: (shape: @)", [](const Node& n) { return n.style.shape; });
  expect_every_variant<LineWidth>("style: (border_width: @)", [](const Node& n) { return n.style.border_width; });
  expect_every_variant<LineStyle>("style: (border_style: @)", [](const Node& n) { return n.style.border_style; });
  expect_every_variant<LineWidth>("style: (line_width: Some(@))", [](const Node& n) { return *n.style.line_width; });
  expect_every_variant<LineStyle>("style: (line_style: Some(@))", [](const Node& n) { return *n.style.line_style; });
  expect_every_variant<LineShape>("style: (line_shape: Some(@))", [](const Node& n) { return *n.style.line_shape; });
  expect_every_variant<ImageSize>("image: Some((asset: 1, width: 1, height: 1, size: @))",
                                  [](const Node& n) { return n.image->size; });
  // Names are compared case and all.
  EXPECT_FALSE(node_of(topic("side: Some(left)")));
  EXPECT_FALSE(node_of(topic("style: (text_size: xlarge)")));
}

TEST(LegacyMap, EveryVariantOfEveryMapEnum) {
  // The lambda returns a value, and ASSERT can't be used in such a function because it returns
  // without one. It therefore records the failure with EXPECT and hands back a default Connection.
  const auto connection = [](const std::string& fields) {
    auto m = map_of(with_connection("(id: 1, from: (1), to: (2), " + fields + ")"));
    EXPECT_TRUE(m) << fields << " -> " << outcome(m);
    return m ? m->connections[0] : Connection{};
  };
  for (std::size_t i = 0; i < VariantNames<LayoutMode>::names.size(); ++i) {
    auto m = map_of(map_record("layout: " + std::string(VariantNames<LayoutMode>::names[i])));
    ASSERT_TRUE(m) << outcome(m);
    EXPECT_EQ(m->layout, static_cast<LayoutMode>(i));
  }
  for (std::size_t i = 0; i < VariantNames<ArrowHead>::names.size(); ++i) {
    const std::string name(VariantNames<ArrowHead>::names[i]);
    // Both ends get the same variant in one record, so each name is checked through `start` and
    // `end` alike. For the name `None` the text becomes `Some(None)`, an explicit bare end, and
    // not the absent value that would fall back to `arrows`.
    const Connection c = connection("start: Some(" + name + "), end: Some(" + name + ")");
    EXPECT_EQ(c.start, static_cast<ArrowHead>(i));
    EXPECT_EQ(c.end, static_cast<ArrowHead>(i));
  }
  for (std::size_t i = 0; i < VariantNames<Edge>::names.size(); ++i) {
    const std::string name(VariantNames<Edge>::names[i]);
    EXPECT_EQ(connection("from_anchor: Some((edge: " + name + "))").from_anchor->edge, static_cast<Edge>(i));
  }
  for (std::size_t i = 0; i < VariantNames<LineStyle>::names.size(); ++i) {
    const std::string name(VariantNames<LineStyle>::names[i]);
    EXPECT_EQ(connection("style: " + name).style, static_cast<LineStyle>(i));
  }
}

// [SECTION] Hostile input

// A map in the form earlier builds wrote, with every kind of value.
constexpr std::string_view kGolden = R"(MindMap(
    id: 7,
    title: "Plan ✨",
    root: (0),
    nodes: {
        (0): (
            id: (0),
            text: "Plan ✨",
            parent: None,
            children: [(1), (2)],
            collapsed: false,
            style: (color: Some((255, 0, 10)), text_size: Large, icon: Some("🚀"), line_shape: Some(Elbow)),
            side: None,
            note: "line\nbreak \"quoted\" \u{1F600}",
            image: Some((asset: 5, width: 640, height: 480, size: Large, original: None)),
            attachments: [(asset: 5, name: "a.png", mime: "image/png", bytes: 3)],
            link: Some(r#"https://example.com/"q""#),
            comments: [(text: "hi", created: -5)],
            numbered: true,
            float: None,
        ),
        (1): (id: (1), text: "One", parent: Some((0)), children: [], collapsed: false, side: Some(Right)),
        (2): (id: (2), text: "Two", parent: Some((0)), children: [], collapsed: true, float: Some((1.5, -2e3))),
    },
    next_id: 3,
    created: 1700000000,
    modified: 1700000100,
    layout: RightTree,
    favorite: true,
    trashed: false,
    connections: [
        (id: 1, from: (1), to: (2), label: "x", color: None, style: Dotted, arrows: Both, start: None,
         end: Some(Diamond), curvature: -0.5, from_anchor: Some((edge: Left, at: 0.25)), to_anchor: None),
    ],
    assets: {
        5: (name: "a.png", mime: "image/png", data: "AAEC"), // three bytes
    },
    cloud: Some((id: "abc", role: "viewer")),
))";

TEST(LegacyHostile, GoldenMapReads) {
  MindMap expected;
  expected.id = 7;
  expected.title = "Plan \xE2\x9C\xA8";
  // The reference is used up before the next topic is added to the table, and the same holds for
  // `one`, so nothing here depends on references surviving an insertion.
  Node& root = expected.nodes[NodeId{0}];
  root.id = NodeId{0};
  root.text = expected.title;
  root.children = {NodeId{1}, NodeId{2}};
  root.style.color = Rgb{255, 0, 10};
  root.style.text_size = TextSize::Large;
  root.style.icon = "\xF0\x9F\x9A\x80";
  root.style.line_shape = LineShape::Elbow;
  root.note = "line\nbreak \"quoted\" \xF0\x9F\x98\x80";
  root.image = TopicImage{5, 640, 480, ImageSize::Large, std::nullopt};
  root.attachments = {Attachment{5, "a.png", "image/png", 3}};
  root.link = "https://example.com/\"q\"";
  root.comments = {Comment{"hi", -5}};
  root.numbered = true;
  Node& one = expected.nodes[NodeId{1}];
  one.id = NodeId{1};
  one.text = "One";
  one.parent = NodeId{0};
  one.side = Side::Right;
  Node& two = expected.nodes[NodeId{2}];
  two.id = NodeId{2};
  two.text = "Two";
  two.parent = NodeId{0};
  two.collapsed = true;
  two.float_pos = FloatPos{1.5f, -2000.0f};
  expected.next_id = 3;
  expected.created = 1700000000;
  expected.modified = 1700000100;
  expected.layout = LayoutMode::RightTree;
  expected.favorite = true;
  // arrows Both with start None: the start is derived, the given end wins.
  expected.connections = {Connection{1, NodeId{1}, NodeId{2}, "x", std::nullopt, LineStyle::Dotted, ArrowHead::Arrow,
                                     ArrowHead::Diamond, -0.5f, Anchor{Edge::Left, 0.25f}, std::nullopt}};
  // This handle is a different object from the one the reader creates, so the comparison below can
  // hold only if maps compare their assets by content.
  expected.assets[5] = std::make_shared<const Asset>(Asset{"a.png", "image/png", {0, 1, 2}});
  expected.cloud = CloudLink{"abc", "viewer"};

  auto m = map_of(kGolden);
  ASSERT_TRUE(m) << outcome(m);
  EXPECT_EQ(*m, expected);
  // Without its type name the record reads the same.
  auto unnamed = map_of(kGolden.substr(std::string_view("MindMap").size()));
  ASSERT_TRUE(unnamed) << outcome(unnamed);
  EXPECT_EQ(*unnamed, expected);
}

TEST(LegacyHostile, EveryProperPrefixFailsWithAPosition) {
  // The document's last byte is the bracket that closes the map, so every shorter piece is
  // incomplete and has to fail. The cuts fall inside strings, numbers, comments and the multi-byte
  // characters of the title and icon as well, and the empty prefix is included.
  for (std::size_t n = 0; n < kGolden.size(); ++n) {
    auto m = map_of(kGolden.substr(0, n));
    ASSERT_FALSE(m) << "prefix of " << n << " bytes read";
    // Lines count from 1, so a smaller number would mean an error that came back without a place.
    EXPECT_GE(m.error().pos.line, 1u) << n;
  }
}

// Random byte damage never crashes nor hangs; some damage still reads.
TEST(LegacyHostile, DamagedDocumentsEndInAValueOrAnError) {
  // The seed is fixed and the numbers are reduced with `%` instead of a library distribution. The
  // standard defines the output of mt19937 exactly, so a failing round can be repeated with the
  // same edits.
  std::mt19937 rng(20240611);
  // The alphabet favours characters that carry meaning in the syntax, so that damage often changes
  // the structure and not just the text. Its last two bytes break the encoding: FF never occurs in
  // UTF-8, and C3 needs a second byte after it.
  const std::string_view alphabet = "()[]{},:\"'\\/*#r0123456789.-+eExNS_ \n\xFF\xC3";
  for (int round = 0; round < 3000; ++round) {
    std::string text(kGolden);
    // Between one and four edits are made, each on the result of the one before. The few edits
    // leave most of the document intact, so damage can also reach the record readers instead of
    // ending in the parser.
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        // Removes one to eight bytes; erase stops at the end of the text by itself when fewer are
        // left.
        case 1: text.erase(at, 1 + rng() % 8); break;
        default: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      }
      // The next edit takes a remainder by the text's size, so the text must not stay empty.
      if (text.empty()) text.push_back('(');
    }
    auto v = parse(text);
    if (!v) {
      // Nothing is said about which damage should fail. The test asks only that both stages
      // return, and that an error names a place.
      EXPECT_GE(v.error().pos.line, 1u);
      continue;
    }
    auto m = read_map(*v);
    if (!m) {
      EXPECT_GE(m.error().pos.line, 1u);
    }
    (void)read_node(*v);
  }
}

TEST(LegacyHostile, HugeValuesUnderUnlistedKeysAreSkipped) {
  // A 1 followed by 5000 zeros is far beyond any type the readers know.
  const std::string huge = "1" + std::string(5000, '0');
  // Under unlisted keys the digits and the enormous exponent only have to be well formed. They are
  // never converted, so no range error may arise from them.
  auto m = map_of(map_record("big: " + huge + ", bigger: " + huge + ".5e99999999999999999999"));
  EXPECT_TRUE(m) << outcome(m);
  // Index 5 of the record is the digit of `id: 1`. Putting the same number there, where it is read
  // as a u64, must give the range error, at column 6.
  EXPECT_EQ(outcome(map_of(map_record("").replace(5, 1, huge))), "1:6: Integer out of range for u64");
  // A title of a million characters has to come through in full, which rules out a fixed limit on
  // strings below that length.
  std::string long_text(1'000'000, 'x');
  m = map_of("(id: 1, title: \"" + long_text + "\", root: (0), nodes: {}, next_id: 1, created: 1, modified: 1)");
  ASSERT_TRUE(m) << outcome(m);
  EXPECT_EQ(m->title.size(), long_text.size());
}

}  // namespace
}  // namespace vornalith::legacy
