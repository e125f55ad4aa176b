// Tests of the Unicode helpers: the White_Space set, trimming (including ill-formed
// UTF-8 at the cut edges), the UTF-8 codec's substitution, and the full and simple
// lower-case mappings.
#include "core/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vornalith::unicode {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

std::string utf8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// ---------------------------------------------------------------------------------
// White space

TEST(Unicode, WhiteSpaceIsExactlyTheUnicodeSet) {
  const std::set<char32_t> members = {
      0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
  };
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    ASSERT_EQ(is_white_space(c), members.count(c) == 1) << std::hex << "U+" << static_cast<unsigned>(c);
  }
  EXPECT_FALSE(is_white_space(0x110000));
  EXPECT_FALSE(is_white_space(0xFFFFFFFF));
}

TEST(Unicode, LookAlikesOfWhiteSpaceAreNotWhiteSpace) {
  // Invisible or separator-like characters that other definitions of "space" include.
  for (char32_t c : {U'\u200B', U'\uFEFF', U'\u180E', U'\u200C', U'\u200D', U'\u2060', U'\x1C', U'\x1D',
                     U'\x1E', U'\x1F', U'\0'}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

// Invisible and direction-changing characters go; those that shape a visible emoji stay.
TEST(Unicode, WithoutInvisibleKeepsWhatIsDrawn) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"Yan", "Yan"},
      {"Y\u200Ban", "Yan"},                              // zero-width space
      {"\u200FYan\u200E", "Yan"},                        // right-to-left and left-to-right marks
      {"\u202EnaY\u202C", "naY"},                        // an override and its pop
      {"\u2067Yan\u2069", "Yan"},                        // an isolate
      {"Y\u00ADa\u034Fn\u2060\uFEFF\u061C", "Yan"},     // soft hyphen, joiners, BOM, Arabic mark
      {"Y\u200C\u200Dan\uFE0F\U000E0041", "Yan"},        // joiners, a selector, a tag, not in an emoji
      {"Y\u3164an\u115F", "Yan"},                        // Hangul fillers
      {"Y\u0430n", "Y\u0430n"},                          // a Cyrillic letter is drawn
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"\u2764\uFE0F", "\u2764\uFE0F"},
      {"\U0001F3F4\U000E0067\U000E0062\U000E007F", "\U0001F3F4\U000E0067\U000E0062\U000E007F"},
      {"a\xFF" "b\u200B", "a\uFFFDb"},
  };
  for (const Case& c : cases) EXPECT_EQ(without_invisible(c.in), c.out) << c.in;
  for (char32_t c : {U'@', U'\uFF20', U'\uFE6B'}) EXPECT_TRUE(is_at_sign(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : {U'a', U'\u24D0', U'\u00AE'}) EXPECT_FALSE(is_at_sign(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Unicode, TrimRemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, start, end, both;
  };
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"\t\n\v\f\r x \r\n", "x \r\n", "\t\n\v\f\r x", "x"},
      {"\u3000x\u00A0", "x\u00A0", "\u3000x", "x"},
      {"\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205Fy\u3000", "y\u3000", "\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205Fy", "y"},
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF", "\u200Bx\uFEFF", "\u200Bx\uFEFF"},
      {"a\u00A0\u00A0b", "a\u00A0\u00A0b", "a\u00A0\u00A0b", "a\u00A0\u00A0b"},
      {" \U0001F600 ", "\U0001F600 ", " \U0001F600", "\U0001F600"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in), c.end) << c.in;
    EXPECT_EQ(trim(c.in), c.both) << c.in;
  }
}

TEST(Unicode, LeadingWhiteSpaceIsMeasuredInUtf8Bytes) {
  // Outline indentation: a tab and a space count one, a no-break space two, an
  // ideographic space three.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"- a", 0}, {"\t- a", 1}, {"  - a", 2}, {"\u00A0- a", 2}, {"\u3000- a", 3},
      {"\t\u3000 x", 5}, {"\u2028x", 3}, {"\u200B x", 0}, {"   ", 3},
  };
  for (const auto& [line, indent] : cases) {
    EXPECT_EQ(line.size() - trim_start(line).size(), indent) << line;
  }
}

TEST(Unicode, TrimKeepsIllFormedBytes) {
  struct Case {
    std::string in, both;
  };
  const std::vector<Case> cases = {
      {" \xC2", "\xC2"},                      // lead byte of a no-break space, cut off
      {"\xC2 ", "\xC2"},
      {" \x80 ", "\x80"},                     // stray trail byte
      {"\xE3\x80 ", "\xE3\x80"},              // ideographic space missing its last byte
      {" \xE3\x80", "\xE3\x80"},
      {"\xE2\xE2\x80\x80", "\xE2"},           // a broken lead, then a real U+2000
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
      {"\xF0\x80\x80\x80 ", "\xF0\x80\x80\x80"},
      {"\xC2\xA0\xFF\xC2\xA0", "\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.both);
}

// Trimming by scanning backwards must agree with decoding forwards, whatever the bytes.
TEST(Unicode, TrimAgreesWithForwardDecodingOnRandomBytes) {
  // Bytes chosen to build white space, its fragments and ill-formed sequences often.
  const std::vector<unsigned char> alphabet = {0x20, 0x09, 0x41, 0x80, 0x81, 0x85, 0x8A, 0x9A, 0xA0, 0xBF,
                                               0xC2, 0xE1, 0xE2, 0xE3, 0xED, 0xF0, 0xF4, 0xFF, 0xC0, 0xA8};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (int n = length(rng); n > 0; --n) s.push_back(static_cast<char>(alphabet[pick(rng)]));

    // Reference: positions of every decoded character, stripped from both ends.
    std::vector<std::size_t> starts;
    std::vector<char32_t> chars;
    for (std::size_t pos = 0; pos < s.size();) {
      starts.push_back(pos);
      chars.push_back(decode_next(s, pos));
    }
    starts.push_back(s.size());
    std::size_t first = 0;
    while (first < chars.size() && is_white_space(chars[first])) ++first;
    std::size_t last = chars.size();
    while (last > 0 && is_white_space(chars[last - 1])) --last;

    ASSERT_EQ(trim_start(s), std::string_view(s).substr(starts[first]));
    ASSERT_EQ(trim_end(s), std::string_view(s).substr(0, starts[last]));
    const std::string_view both = trim(s);
    ASSERT_EQ(trim(both), both);
  }
}

// ---------------------------------------------------------------------------------
// UTF-8 codec

TEST(Unicode, DecodeSubstitutesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string in;
    std::u32string out;
  };
  const std::vector<Case> cases = {
      {"a\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80", U"a\u00E9\u6F22\U0001F600"},
      // The example of Unicode's substitution practice: truncated sequences count once,
      // stray trail bytes once each.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF0\x90\x80", U"\uFFFD"},                        // truncated at the end
      {"\xFF\xFE", U"\uFFFD\uFFFD"},
      {"\xEF\xBF\xBD", U"\uFFFD"},                        // a real U+FFFD
      {std::string("\0", 1), std::u32string(1, U'\0')},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.in), c.out);
}

TEST(Unicode, ValidityCheckTellsRealReplacementFromSubstitution) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain \xEF\xBF\xBD \U0001F600 \u0130"));
  EXPECT_FALSE(is_valid_utf8("\xF0\x90\x80"));  // substitution of three bytes
  EXPECT_FALSE(is_valid_utf8("\xF0\x90\x80x"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_FALSE(is_valid_utf8("abc\x80"));
}

TEST(Unicode, EncodeRoundTripsEveryScalarValueAndReplacesTheRest) {
  std::u32string all;
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    if (!is_surrogate(c)) all.push_back(c);
  }
  const std::string bytes = encode(all);
  EXPECT_TRUE(is_valid_utf8(bytes));
  EXPECT_EQ(decode(bytes), all);

  EXPECT_EQ(utf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8(0xDFFF), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8(0x110000), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8(0x7F), "\x7F");
  EXPECT_EQ(utf8(0x80), "\xC2\x80");
  EXPECT_EQ(utf8(0x7FF), "\xDF\xBF");
  EXPECT_EQ(utf8(0x800), "\xE0\xA0\x80");
  EXPECT_EQ(utf8(0xFFFF), "\xEF\xBF\xBF");
  EXPECT_EQ(utf8(0x10000), "\xF0\x90\x80\x80");
}

// ---------------------------------------------------------------------------------
// Lower case

TEST(Unicode, FullLowerCaseMapping) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Hello, WORLD 42!", "hello, world 42!"},
      {"\u0130", "i\u0307"},                  // İ becomes i and a combining dot above
      {"\u0130stanbul", "i\u0307stanbul"},
      {"I", "i"},                             // root locale: never a dotless i
      {"\u0131", "\u0131"},                   // dotless i is already lower case
      {"\u1E9E", "\u00DF"},                   // capital sharp s
      {"STRA\u1E9EE", "stra\u00DFe"},
      {"\u00C0\u00C9\u00CE\u00D8", "\u00E0\u00E9\u00EE\u00F8"},
      {"\u01C4\u01C5\u01C6", "\u01C6\u01C6\u01C6"},  // DŽ, its title case form, dž
      {"\u2126\u212A\u212B", "\u03C9k\u00E5"},       // Ohm, Kelvin, Angstrom signs
      {"\U00010400", "\U00010428"},                  // Deseret, outside the BMP
      {"\U0001F600 \u6F22", "\U0001F600 \u6F22"},
      {"\u0410\u0411\u0412", "\u0430\u0431\u0432"},
      // Capital sigma: final form at the end of a word, ordinary form elsewhere.
      {"\u03A3", "\u03C3"},
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},
      {"\u038C\u03A3\u039F\u03A3 \u03A3\u0391\u03A3.", "\u03CC\u03C3\u03BF\u03C2 \u03C3\u03B1\u03C2."},
      {"\u0391\u03A3\u0391", "\u03B1\u03C3\u03B1"},
      {"\u0391\u03A3'", "\u03B1\u03C2'"},                // an apostrophe does not end the word's context
      {"\u0391\u03A3'\u0391", "\u03B1\u03C3'\u03B1"},
      {"A\u03A3", "a\u03C2"},                            // any cased letter before it
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(Unicode, AsciiShortcutAgreesWithTheFullMapping) {
  // ASCII text takes a shortcut; a non-ASCII letter appended forces the general path.
  for (int b = 0; b < 0x80; ++b) {
    const std::string ascii(1, static_cast<char>(b));
    EXPECT_EQ(to_lower(ascii + "\u00C9"), to_lower(ascii) + "\u00E9") << b;
  }
}

TEST(Unicode, LowerCaseOfIllFormedTextIsWellFormed) {
  EXPECT_EQ(to_lower("A\xFF" "B"), "a\uFFFD" "b");
  EXPECT_EQ(to_lower("\xC3\x89\xC3"), "\u00E9\uFFFD");
  EXPECT_EQ(to_lower("\u0391\u03A3\xFF"), "\u03B1\u03C2\uFFFD");
  EXPECT_EQ(to_lower("\xED\xA0\x80\u0130"), "\uFFFD\uFFFD\uFFFDi\u0307");

  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    for (int n = round % 17; n > 0; --n) s.push_back(static_cast<char>(byte(rng)));
    ASSERT_TRUE(is_valid_utf8(to_lower(s)));
  }
}

TEST(Unicode, SimpleLowerCaseMapping) {
  const std::vector<std::pair<char32_t, char32_t>> cases = {
      {U'A', U'a'},           {U'a', U'a'},           {U'1', U'1'},
      {U'\u0130', U'i'},      {U'I', U'i'},           {U'\u1E9E', U'\u00DF'},
      {U'\u03A3', U'\u03C3'}, {U'\u01C5', U'\u01C6'}, {U'\u212A', U'k'},
      {U'\U00010400', U'\U00010428'}, {U'\U0001F600', U'\U0001F600'},
      {U'\uFFFD', U'\uFFFD'}, {0xD800, 0xD800},       {0x110000, 0x110000},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(simple_lower(in), out) << std::hex << static_cast<unsigned>(in);
}

// Indexing lowered text like the original relies on the simple mapping being the first
// character of the full one, and on U+0130 being the only character whose full mapping
// is longer.
TEST(Unicode, SimpleMappingIsTheFirstCharacterOfTheFullOne) {
  std::vector<char32_t> longer;
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    if (is_surrogate(c)) continue;
    const std::u32string full = decode(to_lower(utf8(c)));
    ASSERT_FALSE(full.empty());
    ASSERT_EQ(full.front(), simple_lower(c)) << std::hex << static_cast<unsigned>(c);
    if (full.size() > 1) longer.push_back(c);
  }
  EXPECT_EQ(longer, std::vector<char32_t>{0x0130});
}

// Texts from elsewhere are cut to the bounds the cloud's rules set, counted as those
// count (UTF-16 code units), and never inside a character.
TEST(Unicode, Utf16PrefixCutsOnCharacterBoundaries) {
  const std::string e_acute = "\u00E9", emoji = "\U0001F600", cjk = "\u4E2D";
  struct Case {
    const char* name;
    std::string text;
    std::size_t units;
    std::string kept;
  };
  const Case cases[] = {
      {"ASCII shorter than the bound", "abc", 5, "abc"},
      {"ASCII at the bound", "abcde", 5, "abcde"},
      {"ASCII over the bound", "abcdef", 5, "abcde"},
      {"two-byte characters count one each", e_acute + e_acute + e_acute, 2, e_acute + e_acute},
      {"three-byte characters count one each", cjk + cjk + cjk, 3, cjk + cjk + cjk},
      {"a character above U+FFFF counts two", emoji + emoji, 3, emoji},
      {"one that does not fit whole is left out", "a" + emoji, 2, "a"},
      {"an ill-formed byte counts one", "a\xFF" + std::string("bc"), 3, "a\xFF" + std::string("b")},
      {"a bound of nothing", "abc", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_prefix(c.text, c.units), c.kept);
    EXPECT_LE(utf16_length(utf16_prefix(c.text, c.units)), c.units);
  }
  EXPECT_EQ(utf16_length(emoji + e_acute + "x"), 4u);
  // Only the start of a long text is looked at.
  const std::string long_text(8u << 20, 'x');
  EXPECT_EQ(utf16_prefix(long_text, 320).size(), 320u);
}

}  // namespace
}  // namespace vornalith::unicode
