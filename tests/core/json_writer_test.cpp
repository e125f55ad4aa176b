// Writers: number forms, escapes, the compact and pretty layouts, and round trips.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/json.hpp"
#include "core/unicode.hpp"
#include "tests/support/json_records.hpp"

namespace vornalith::json {
namespace {

// Plain digits are used from 1e-6 up to 1e12, exponents outside: 1.5e-6 is spelled out, 9.9e-7 is
// not. Plain whole numbers keep ".0", exponent forms do not. The digits are the fewest that give
// the same float back, so 1e12f prints as a round number although the float holds 999999995904.
TEST(JsonWriter, F32TakesTheShortestDigitsLaidOutByMagnitude) {
  struct Case {
    float value;
    std::string_view text;
  };
  const Case cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {0.25f, "0.25"},
      {-40.5f, "-40.5"},
      {120.0f, "120.0"},
      {0.1f, "0.1"},
      {1234567.0f, "1234567.0"},
      {1e-6f, "0.000001"},
      {1.5e-6f, "0.0000015"},
      {9.9e-7f, "9.9e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {1.5e-7f, "1.5e-7"},
      {FLT_MAX, "3.4028235e+38"},
      {-FLT_MAX, "-3.4028235e+38"},
      {FLT_MIN, "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {16777216.0f, "16777216.0"},
      {3.0e10f, "30000000000.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(f32_text(c.value), c.text) << c.text;
}

// Widening 0.1f to double exposes digits that a float does not need, so the same number is longer
// here than from f32_text. The ".0" on whole numbers matters: without it, 1.0 would parse back as
// an integer kind.
TEST(JsonWriter, F64UsesTheSameLayoutWithDoubleDigits) {
  EXPECT_EQ(f64_text(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(f64_text(2.5), "2.5");
  EXPECT_EQ(f64_text(1.0), "1.0");
  EXPECT_EQ(f64_text(-0.0), "-0.0");
  EXPECT_EQ(f64_text(1e300), "1e+300");
  EXPECT_EQ(f64_text(5e-324), "5e-324");
  EXPECT_EQ(f64_text(18446744073709551616.0), "1.8446744073709552e+19");
  EXPECT_EQ(f64_text(123456789012.5), "123456789012.5");
}

// Each 32-bit draw is taken as a float's bits, which reaches subnormals, both signs and all
// magnitudes alike, where drawing by value would favour large numbers.
TEST(JsonWriter, EveryFiniteF32ReadsBackBitForBit) {
  std::mt19937 rng(12345);
  int checked = 0;
  for (int i = 0; i < 200000; ++i) {
    const float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (!std::isfinite(v)) continue;
    // The number is wrapped in a one-element array so that read_tuple can hand its element to
    // read_f32.
    std::string text(1, '[');
    text += f32_text(v);
    text += ']';
    Reader r(text);
    float back = 0;
    ASSERT_TRUE(r.read_tuple("a tuple of size 1", 1,
                             [&](Reader& e, std::size_t) { return e.read_f32(back); }))
        << text << " " << r.error().display();
    // Bits are compared because == would let -0.0 come back as 0.0.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(v)) << text;
    ++checked;
  }
  // About one pattern in 256 is NaN or infinite, so some 199,000 should be checked; the bound
  // keeps the test from passing with nearly everything skipped.
  EXPECT_GT(checked, 150000);
}

TEST(JsonWriter, StringsEscapeQuotesBackslashesAndControlCharactersOnly) {
  std::string out;
  write_string(out, std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f \xf0\x9f\x98\x80\xc3\xa9", 21));
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xf0\x9f\x98\x80\xc3\xa9\"");
  out.clear();
  // The length is given because a view made from the literal alone would stop at the NUL and be
  // empty.
  write_string(out, std::string_view("\0", 1));
  EXPECT_EQ(out, "\"\\u0000\"");
  // Appended after what the text holds, which stays as it was.
  out = "{";
  write_string(out, "k");
  out += ':';
  write_string(out, "v\n");
  EXPECT_EQ(out, "{\"k\":\"v\\n\"");
}

// Ill-formed UTF-8 (text that came from a file in another encoding) is written with each
// ill-formed part as U+FFFD, so that the record stays readable; keys alike.
TEST(JsonWriter, IllFormedUtf8IsWrittenAsReplacementCharacters) {
  struct Case {
    std::string in;
    std::string written;
  };
  const std::string fffd = "\xef\xbf\xbd";
  // "eight ok" fills exactly one eight-byte word, so the bad byte starts the next, and the quote
  // after it must still be escaped. The last case is a surrogate encoded as three bytes, which
  // gives one U+FFFD for each byte.
  const Case cases[] = {
      {"plain ascii text", "\"plain ascii text\""},
      {"caf\xe9", "\"caf\xef\xbf\xbd\""},
      {"eight ok\xff\"tail", "\"eight ok\xef\xbf\xbd\\\"tail\""},
      {"\xc3\xa9\xc3", "\"\xc3\xa9\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    std::string out;
    write_string(out, c.in);
    EXPECT_EQ(out, c.written) << c.in;
    EXPECT_TRUE(parse(out)) << c.in;
  }
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("k\x80");
  w.string("v");
  w.end_object();
  w.finish();
  EXPECT_EQ(out, "{\"k\xef\xbf\xbd\":\"v\"}");
}

// Strings are escaped eight bytes at a time with a byte-wise tail: an escape at every offset
// of words and tails, among ASCII and multi-byte text, gives the byte-wise result.
TEST(JsonWriter, EscapesAtEveryOffsetMatchTheByteWiseForm) {
  const auto reference = [](std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
      // Where char is signed, bytes from 0x80 up are negative and would count as control
      // characters below 0x20.
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += ch;
          }
      }
    }
    return out + "\"";
  };
  // The first filler is eight bytes long and lines up with the words; the second is seven, so its
  // multi-byte characters shift by one byte at each repeat and cross word borders in different
  // places.
  for (const std::string_view filler : {"abcdefgh", "\xc3\xa9\xe2\x9c\x88\x7f "}) {
    // With the inserted byte the strings are 1 to 27 bytes long, which covers none to three full
    // words and every tail length.
    for (std::size_t length = 0; length <= 26; ++length) {
      std::string plain;
      while (plain.size() < length) plain += filler;
      plain.resize(length);
      for (std::size_t at = 0; at <= length; ++at) {
        for (const char special : {'"', '\\', '\n', '\x01', '\x1f'}) {
          for (const bool second : {false, true}) {
            std::string s = plain;
            s.insert(at, 1, special);
            // This overwrites a byte instead of inserting one, so the length stays and a
            // multi-byte character may be cut.
            if (second && at + 3 < s.size()) s[at + 3] = '\t';  // another in the same word
            std::string out;
            write_string(out, s);
            // Cutting the multi-byte filler can leave ill-formed UTF-8, which is written
            // repaired.
            ASSERT_EQ(out, reference(unicode::encode(unicode::decode(s))))
                << length << " " << at << " " << second;
          }
        }
      }
    }
  }
}

// Both layouts are tested on this one sequence of calls, so they can differ only in white space.
// It has empty containers inside an object and inside an array, and values after a nested
// container closes, where commas and indentation are easiest to get wrong. In an object each value
// needs its key first.
void write_sample(Writer& w) {
  w.begin_object();
  w.key("id");
  w.u64(18446744073709551615u);
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.key("list");
  w.begin_array();
  w.i64(-5);
  w.begin_array();
  w.end_array();
  w.begin_object();
  w.key("k");
  w.null();
  w.end_object();
  w.end_array();
  w.key("f");
  w.f32(0.25f);
  w.key("b");
  w.boolean(false);
  w.key("data");
  const std::uint8_t bytes[] = {1, 2};
  // The bytes 1 and 2 make "AQI=": two bytes fill three characters, and one '=' pads the group to
  // four.
  w.base64(bytes);
  w.end_object();
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
  std::string compact;
  Writer c(compact);
  write_sample(c);
  c.finish();
  EXPECT_EQ(
      compact,
      R"({"id":18446744073709551615,"empty":{},"list":[-5,[],{"k":null}],"f":0.25,"b":false,"data":"AQI="})");

  // Pretty indents by two spaces a level, keeps empty containers on one line and adds no newline
  // at the end.
  std::string pretty;
  Writer p(pretty, Layout::Pretty);
  write_sample(p);
  p.finish();
  EXPECT_EQ(pretty,
            "{\n"
            "  \"id\": 18446744073709551615,\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    -5,\n"
            "    [],\n"
            "    {\n"
            "      \"k\": null\n"
            "    }\n"
            "  ],\n"
            "  \"f\": 0.25,\n"
            "  \"b\": false,\n"
            "  \"data\": \"AQI=\"\n"
            "}");
}

TEST(JsonWriter, AppendsAfterExistingTextAndLongEscapedStrings) {
  std::string out = "prefix ";
  {
    // There is no call to finish here: the text is compared only after the block has destroyed the
    // writer, and must be complete by then.
    Writer w(out);
    w.begin_array();
    // Every newline doubles in length when escaped, so this one string needs far more room than
    // its own size.
    w.string(std::string(10000, '\n') + "end");
    w.end_array();
  }
  std::string expected = "prefix [\"";
  for (int i = 0; i < 10000; ++i) expected += "\\n";
  expected += "end\"]";
  EXPECT_EQ(out, expected);
}

// A writer with a sink hands over the very text a writer without one makes, in order,
// and holds no more than a piece of it at a time: a document of any size never has to
// be whole in memory. A writer over room reserved ahead grows within it in steps, never
// by doubling its length (which fills, and so touches, up to twice the text).
TEST(JsonWriter, ASinkTakesTheTextInPiecesAndReservedRoomIsFilledInSteps) {
  // One function feeds both the writer without a sink and the one with it, so their texts can be
  // compared byte for byte. The run of 'x' changes from 0 to 96, which moves the places where
  // pieces are cut across the tokens.
  const auto write = [](Writer& w) {
    w.begin_object();
    w.key("topics");
    w.begin_array();
    for (int i = 0; i < 20'000; ++i) {
      w.begin_object();
      w.key("text");
      w.string("topic \"" + std::to_string(i) + "\" " + std::string(static_cast<std::size_t>(i % 97), 'x'));
      w.key("n");
      w.u64(static_cast<std::uint64_t>(i));
      w.end_object();
    }
    w.end_array();
    w.key("long");
    w.string(std::string(3 * Writer::kPiece, '\n'));  // one token larger than a piece
    w.end_object();
  };
  std::string whole;
  {
    Writer w(whole);
    write(w);
  }
  // Makes sure the document is many pieces long; a short one would make the checks on calls and
  // capacity say little.
  ASSERT_GT(whole.size(), 20 * Writer::kPiece);

  std::string pieces;
  std::size_t calls = 0;
  // Declared outside the block so that its capacity can still be read once the writer is gone.
  std::string buffer;
  {
    Writer w(buffer, Layout::Compact, [&](std::string_view piece) {
      ++calls;
      pieces += piece;
    });
    write(w);
    // The sink gets the last partial piece by now, which leaves the buffer empty.
    w.finish();
    EXPECT_TRUE(buffer.empty());
  }
  EXPECT_EQ(pieces, whole);
  EXPECT_GT(calls, 20u);
  // A piece and the room asked beyond it (escapes are written in chunks), grown by
  // doubling: a few pieces, however long the document.
  EXPECT_LE(buffer.capacity(), 4 * Writer::kPiece);

  std::string reserved;
  // Four times the larger document is ample for the text below, so a changed data pointer could
  // only mean that the writer reallocated without need.
  reserved.reserve(4 * whole.size());
  const char* const start = reserved.data();
  std::size_t most = 0;
  {
    Writer w(reserved);
    w.begin_array();
    for (int i = 0; i < 20'000; ++i) {
      w.string("topic number " + std::to_string(i));
      // The string's length is sampled while the writer is at work, when it may include room not
      // yet filled. Growth by doubling could bring it near twice the final text; growth in steps
      // keeps it within two pieces of it.
      most = std::max(most, reserved.size());
    }
    w.end_array();
  }
  EXPECT_EQ(reserved.data(), start);  // never moved
  EXPECT_LT(most, reserved.size() + 2 * Writer::kPiece);
}

TEST(JsonWriter, TopLevelScalarsAndEmptyContainers) {
  std::string out;
  Writer w(out, Layout::Pretty);
  w.begin_array();
  w.end_array();
  EXPECT_EQ(w.finish(), "[]");
  EXPECT_EQ(to_text(Value(Object()), Layout::Pretty), "{}");
  EXPECT_EQ(to_text(Value("x"), Layout::Pretty), "\"x\"");
}

#ifdef NDEBUG
// Compiled only where NDEBUG is defined. JSON has no form for these numbers, and null would be
// refused by a reader expecting a float, so zero is written; the sign of the infinity is dropped
// as well. Value differs here and stores null.
TEST(JsonWriter, NonFiniteFloatsAreWrittenAsZeroSoTheDocumentStillReads) {
  std::string out;
  Writer w(out);
  w.begin_array();
  w.f32(std::numeric_limits<float>::quiet_NaN());
  w.f32(-std::numeric_limits<float>::infinity());
  w.f64(std::numeric_limits<double>::infinity());
  w.end_array();
  EXPECT_EQ(w.finish(), "[0.0,0.0,0.0]");
}
#endif

TEST(JsonWriter, DocumentsRoundTripInBothLayouts) {
  std::mt19937_64 rng(7);
  // Up to 11 pieces, each a control character, a whole multi-byte character, a quote, backslash or
  // slash, or a letter. All are well-formed, since repaired text would not equal the original.
  const auto random_text = [&] {
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      switch (rng() % 5) {
        case 0: s.push_back(static_cast<char>(rng() % 0x20)); break;
        case 1: s += "\xc3\xa9"; break;
        case 2: s += "\xf0\x9f\x98\x80"; break;
        case 3: s.push_back("\"\\/"[rng() % 3]); break;
        default: s.push_back(static_cast<char>('a' + rng() % 26)); break;
      }
    }
    return s;
  };
  // Draws until the bits form a finite float, because others are written as zero and would not
  // read back the same.
  const auto random_float = [&] {
    for (;;) {
      const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
      if (std::isfinite(f)) return f;
    }
  };
  for (int round = 0; round < 50; ++round) {
    testing::Doc doc;
    doc.id = rng();
    doc.title = random_text();
    doc.created = static_cast<std::int64_t>(rng());
    const int topics = static_cast<int>(rng() % 6);
    for (int i = 0; i < topics; ++i) {
      testing::Topic t;
      // A third of the ids are the largest u64, a value that a reader going through double or a
      // signed integer would change.
      t.id = rng() % 3 == 0 ? std::numeric_limits<std::uint64_t>::max() : rng();
      t.text = random_text();
      if (rng() % 2) t.parent = rng();
      // The bound is drawn anew at every step, so short lists are more common: a first child has a
      // chance of 3 in 4, a second then 2 in 4, a third 1 in 4, and a fourth none.
      for (int k = 0; k < static_cast<int>(rng() % 4); ++k) t.children.push_back(rng());
      t.collapsed = rng() % 2;
      if (rng() % 2) t.side = rng() % 2;
      t.note = random_text();
      if (rng() % 2) t.pos = std::array<float, 2>{random_float(), random_float()};
      if (rng() % 2)
        t.color = std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(rng()),
                                              static_cast<std::uint8_t>(rng()),
                                              static_cast<std::uint8_t>(rng())};
      t.created = static_cast<std::int64_t>(rng());
      t.width = static_cast<std::uint32_t>(rng());
      // The remainder keeps the number within the three names that a size can be written as.
      t.size = rng() % 3;
      t.shape = rng() % 9;
      t.bytes = rng();
      // Two topics may draw the same key, and the later then replaces the earlier. This does no
      // harm, as the result is compared with the document itself and not with the count.
      doc.nodes[rng() % 1000] = t;
    }
    for (Layout layout : {Layout::Compact, Layout::Pretty}) {
      const std::string text = testing::doc_text(doc, layout);
      const auto back = testing::read_doc(text);
      ASSERT_TRUE(back) << back.error().display() << "\n" << text;
      ASSERT_EQ(*back, doc) << text;
    }
  }
}

}  // namespace
}  // namespace vornalith::json
