// Tests of find-in-map: query normalisation, the order in which a topic's parts are
// tried, result order, the excerpt's exact cut (positions in characters, ellipses, white
// space), the full versus one-for-one lower-case mapping ("İ"), and ancestor paths on
// sound and damaged maps.
#include "core/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/unicode.hpp"

namespace vornalith::search {
namespace {

NodeId add(MindMap& map, NodeId parent, std::string text) {
  return *map.insert_child(parent, std::nullopt, std::move(text));
}

std::vector<NodeId> ids_of(const std::vector<Match>& matches) {
  std::vector<NodeId> out;
  for (const Match& m : matches) out.push_back(m.id);
  return out;
}

// `count` characters cycling through `alphabet`, none of which occurs in the needles used.
std::u32string filler(std::size_t count, std::u32string_view alphabet) {
  std::u32string out;
  for (std::size_t k = 0; k < count; ++k) out += alphabet[k % alphabet.size()];
  return out;
}

// ---------------------------------------------------------------------------------
// [SECTION] search::search

TEST(Search, QueryIsTrimmedAndMatchedWithoutCase) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = add(map, map.root, "a Word here");
  const NodeId b = add(map, map.root, "SHOUTED WORD");
  add(map, map.root, "swordfish? no: s-word");  // contains "word" too
  const NodeId d = add(map, map.root, "nothing");

  EXPECT_TRUE(search(map, "").empty());
  EXPECT_TRUE(search(map, "   \t\u3000").empty());
  EXPECT_EQ(search(map, "  word  ").size(), 3u);
  EXPECT_EQ(ids_of(search(map, "WORD HERE")), (std::vector<NodeId>{a}));
  EXPECT_EQ(ids_of(search(map, "shouted")), (std::vector<NodeId>{b}));
  EXPECT_EQ(ids_of(search(map, "NOTHING")), (std::vector<NodeId>{d}));
  EXPECT_TRUE(search(map, "word  here").empty());  // inner white space is kept

  const auto hits = search(map, "here");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], (Match{a, MatchField::Text, "a Word here"}));  // the whole text, as written
}

TEST(Search, OneMatchPerTopicFromTheFirstPartThatHolds) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId text_and_note = add(map, map.root, "key in text");
  map.node_mut(text_and_note)->note = "key in note";
  const NodeId note_and_link = add(map, map.root, "plain");
  map.node_mut(note_and_link)->note = "the KEY is in the note";
  map.node_mut(note_and_link)->link = "https://example.com/key";
  const NodeId comments = add(map, map.root, "plain");
  map.node_mut(comments)->comments = {{"first says nothing", 1}, {"second has the key", 2}, {"third key too", 3}};
  map.node_mut(comments)->link = "https://example.com/key";
  const NodeId link_only = add(map, map.root, "plain");
  map.node_mut(link_only)->link = "https://example.com/Key";
  const NodeId none = add(map, map.root, "plain");
  map.node_mut(none)->note = "no match here";

  const std::vector<Match> want = {
      {text_and_note, MatchField::Text, "key in text"},
      {note_and_link, MatchField::Note, "the KEY is in the note"},
      {comments, MatchField::Comment, "second has the key"},
      {link_only, MatchField::Link, "https://example.com/Key"},
  };
  EXPECT_EQ(search(map, "key"), want);
}

TEST(Search, ResultsFollowTheTreeThenFloatingTopicsFoldedIncluded) {
  MindMap map = MindMap::create(1, "hit root", 0);
  const NodeId a = add(map, map.root, "hit a");
  const NodeId folded = add(map, a, "folded");
  const NodeId hidden = add(map, folded, "hit hidden");
  map.node_mut(folded)->collapsed = true;
  const NodeId b = add(map, map.root, "hit b");
  // A floating topic with a lower id than a later tree topic still comes after the tree.
  const NodeId floating = add(map, map.root, "hit floating");
  map.node_mut(map.root)->children.pop_back();
  map.node_mut(floating)->parent.reset();
  const NodeId under_floating = add(map, floating, "hit under floating");
  const NodeId late = add(map, b, "hit late");

  EXPECT_EQ(ids_of(search(map, "hit")),
            (std::vector<NodeId>{map.root, a, hidden, b, late, floating, under_floating}));
}

TEST(Search, CapitalIWithDotFindsTextsAndLinksButNotNotes) {
  // "İ" (U+0130) lowers to "i" plus a combining dot in full, to "i" one for one.
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId text = add(map, map.root, "\xC4\xB0stanbul");
  const NodeId note = add(map, map.root, "other");
  map.node_mut(note)->note = "\xC4\xB0stanbul";
  const NodeId comment = add(map, map.root, "other");
  map.node_mut(comment)->comments = {{"\xC4\xB0stanbul", 0}};
  const NodeId link = add(map, map.root, "other");
  map.node_mut(link)->link = "https://\xC4\xB0stanbul.example";

  EXPECT_EQ(ids_of(search(map, "\xC4\xB0")), (std::vector<NodeId>{text, link}));
  EXPECT_EQ(ids_of(search(map, "\xC4\xB0stanbul")), (std::vector<NodeId>{text, link}));
  // A plain "i" is in all four lowered forms.
  EXPECT_EQ(ids_of(search(map, "I")), (std::vector<NodeId>{text, note, comment, link}));
  const auto hits = search(map, "istanbul");
  ASSERT_EQ(hits.size(), 2u);  // the combining dot splits "i" from "stanbul" in full lowering
  EXPECT_EQ(hits[0], (Match{note, MatchField::Note, "\xC4\xB0stanbul"}));
  EXPECT_EQ(hits[1], (Match{comment, MatchField::Comment, "\xC4\xB0stanbul"}));
}

// ---------------------------------------------------------------------------------
// [SECTION] contains and excerpt

TEST(Contains, FullLowerCaseOfTheText) {
  EXPECT_TRUE(contains("anything", ""));
  EXPECT_TRUE(contains("", ""));
  EXPECT_FALSE(contains("", "a"));
  EXPECT_TRUE(contains("Hello World", "o w"));
  EXPECT_FALSE(contains("Hello World", "O W"));  // the needle is taken as given
  EXPECT_TRUE(contains("\xC3\x84PFEL", "\xC3\xA4pfel"));         // Ä
  EXPECT_TRUE(contains("\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"));   // final sigma: ΟΣ -> ος
  EXPECT_TRUE(contains("\xE2\x84\xAA" "elvin", "kelvin"));        // Kelvin sign lowers to k
  EXPECT_FALSE(contains("ab", "abc"));
}

TEST(Excerpt, CutsTwentyFourCharactersEachSide) {
  const std::u32string ascii = U"0123456789";
  const std::u32string wide = U"\u00E9\u4E2D\U0001F600\u0416";  // 2, 3, 4 and 2 bytes
  for (const std::u32string& alphabet : {ascii, wide}) {
    // 100 characters with a 4-character hit "WXYZ" at `at`; the needle is lower case.
    const auto note = [&](std::size_t at) {
      return filler(at, alphabet) + U"WXYZ" + filler(96 - at, alphabet);
    };
    struct Case {
      std::size_t at;
      std::size_t from, to;  // characters of the note kept
      bool lead, trail;
    };
    const std::vector<Case> cases = {
        {50, 26, 78, true, true},   // 54 characters with both ellipses
        {24, 0, 52, false, true},   // no leading ellipsis at 24
        {25, 1, 53, true, true},    // ... but at 25
        {0, 0, 28, false, true},
        {72, 48, 100, true, false},  // the end within 24: no trailing ellipsis
        {71, 47, 99, true, true},
        {96, 72, 100, true, false},
    };
    for (const Case& c : cases) {
      const std::u32string text = note(c.at);
      std::u32string want = text.substr(c.from, c.to - c.from);
      if (c.lead) want = U"\u2026" + want;
      if (c.trail) want += U"\u2026";
      const auto got = excerpt(unicode::encode(text), "wxyz");
      ASSERT_TRUE(got) << c.at;
      EXPECT_EQ(*got, unicode::encode(want)) << "hit at " << c.at << ", " << alphabet.size();
      if (c.at == 50) {
        EXPECT_EQ(unicode::decode(*got).size(), 54u);
      }
    }
  }
}

TEST(Excerpt, WhiteSpaceFlattenedAndTrimmedAtTheCuts) {
  EXPECT_EQ(excerpt("Hello\tworld\nand\r\nmore\u2028end", "world"), "Hello world and  more end");
  // The characters at both cut edges are white space: trimmed before the ellipses.
  const std::string text = std::string(6, 'a') + " " + std::string(23, 'b') + "HIT" + std::string(23, 'c') +
                           "\n" + std::string(10, 'd');
  EXPECT_EQ(excerpt(text, "hit"),
            "\u2026" + std::string(23, 'b') + "HIT" + std::string(23, 'c') + "\u2026");
  EXPECT_EQ(excerpt("  padded  ", "pad"), "padded");
}

TEST(Excerpt, MatchesOneCharacterForOne) {
  EXPECT_EQ(excerpt("Say HELLO", "hello"), "Say HELLO");  // the snippet keeps the case
  EXPECT_EQ(excerpt("plain", "xyz"), std::nullopt);
  EXPECT_EQ(excerpt("", "x"), std::nullopt);
  // "İ" is one "i" here, so a needle with the combining dot does not match it.
  EXPECT_EQ(excerpt("\xC4\xB0zmir", "izmir"), "\xC4\xB0zmir");
  EXPECT_EQ(excerpt("\xC4\xB0zmir", "i\xCC\x87zmir"), std::nullopt);
  // An ill-formed byte is one character (shown as U+FFFD) and is counted as one; stray
  // trail bytes give no place to resynchronise when counting back from the hit.
  std::string want = "\u2026";
  for (int k = 0; k < 24; ++k) want += "\xEF\xBF\xBD";
  for (char bad : {'\xFF', '\x80'}) {
    EXPECT_EQ(excerpt(std::string(30, bad) + "key", "key"), want + "key");
    EXPECT_EQ(excerpt(std::string(300, bad) + "key", "key"), want + "key");
  }
}

// The reference excerpt, step by step on decoded characters.
std::optional<std::u32string> reference_excerpt(std::u32string_view text, std::u32string_view needle) {
  std::u32string lowered(text);
  for (char32_t& c : lowered) c = unicode::simple_lower(c);
  const std::size_t i = lowered.find(needle);
  if (i == std::u32string::npos) return std::nullopt;
  const std::size_t n = needle.size();
  const std::size_t start = i < 24 ? 0 : i - 24;
  const std::size_t end = std::min(i + n + 24, text.size());
  std::u32string body(text.substr(start, end - start));
  for (char32_t& c : body) c = unicode::is_white_space(c) ? U' ' : c;
  while (!body.empty() && body.front() == U' ') body.erase(body.begin());
  while (!body.empty() && body.back() == U' ') body.pop_back();
  std::u32string out = i > 24 ? U"\u2026" : U"";
  out += body;
  if (i + n + 24 < text.size()) out += U"\u2026";
  return out;
}

TEST(Matching, AgreesWithTheReferenceOnMixedText) {
  // Characters chosen to stress the lowering: "İ" and the Kelvin sign lower to ASCII,
  // sigma has a final form in full lowering only, others change their UTF-8 length.
  const std::u32string alphabet = U"aAiIkK \n\u0130\u212A\u03A3\u03C3\u00E9\u023A\u2C65\U0001F600xX";
  std::mt19937 rng(5);
  const auto pick = [&](std::size_t len) {
    std::u32string s;
    for (std::size_t k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 20'000; ++round) {
    const std::u32string text = pick(rng() % 80);
    std::u32string needle = pick(1 + rng() % 3);
    for (char32_t& c : needle) c = unicode::simple_lower(c);
    const auto want = reference_excerpt(text, needle);
    const auto got = excerpt(unicode::encode(text), unicode::encode(needle));
    ASSERT_EQ(got.has_value(), want.has_value()) << unicode::encode(text) << " / " << unicode::encode(needle);
    if (want) {
      ASSERT_EQ(*got, unicode::encode(*want)) << unicode::encode(text) << " / " << unicode::encode(needle);
    }
    // contains: the full lowering of the text, looked up byte for byte.
    const std::string full_needle = unicode::to_lower(unicode::encode(needle));
    ASSERT_EQ(contains(unicode::encode(text), full_needle),
              unicode::to_lower(unicode::encode(text)).find(full_needle) != std::string::npos)
        << unicode::encode(text) << " / " << full_needle;
  }
}

TEST(Matching, CaseMappingsHoldWhatTheFastPathsAssume) {
  // Only "İ" and the Kelvin sign lower to something holding ASCII, and the full mapping
  // of a lone character is its one-for-one mapping but for "İ".
  std::vector<char32_t> to_ascii;
  std::vector<char32_t> full_differs;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string one;
    unicode::append_utf8(one, c);
    const std::string full = unicode::to_lower(one);
    const bool ascii_in_full =
        std::any_of(full.begin(), full.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (unicode::simple_lower(c) < 0x80 || ascii_in_full) to_ascii.push_back(c);
    std::string simple;
    unicode::append_utf8(simple, unicode::simple_lower(c));
    if (full != simple) full_differs.push_back(c);
  }
  EXPECT_EQ(to_ascii, (std::vector<char32_t>{0x0130, 0x212A}));
  EXPECT_EQ(full_differs, (std::vector<char32_t>{0x0130}));
  // The one mapping that looks at neighbours: a capital sigma ending a word.
  EXPECT_EQ(unicode::to_lower("\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x9F"), "\xCE\xBF\xCF\x82 \xCF\x83\xCE\xBF");
  EXPECT_TRUE(contains("\xCE\x9F\xCE\xA3 x", "\xCE\xBF\xCF\x82 x"));
  EXPECT_FALSE(contains("\xCE\x9F\xCE\xA3 x", "\xCE\xBF\xCF\x83 x"));
}

// ---------------------------------------------------------------------------------
// [SECTION] path_ids

TEST(PathIds, AncestorsNearestFirst) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = add(map, map.root, "a");
  const NodeId b = add(map, a, "b");
  const NodeId floating = add(map, map.root, "floating");
  map.node_mut(map.root)->children.pop_back();
  map.node_mut(floating)->parent.reset();
  const NodeId f1 = add(map, floating, "f1");
  const NodeId f2 = add(map, f1, "f2");

  EXPECT_TRUE(path_ids(map, map.root).empty());
  EXPECT_EQ(path_ids(map, a), (std::vector<NodeId>{map.root}));
  EXPECT_EQ(path_ids(map, b), (std::vector<NodeId>{a, map.root}));
  EXPECT_EQ(path_ids(map, f2), (std::vector<NodeId>{f1, floating}));
  EXPECT_TRUE(path_ids(map, floating).empty());
  EXPECT_TRUE(path_ids(map, NodeId{999}).empty());
}

TEST(PathIds, DamagedParentLinksEnd) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = add(map, map.root, "a");
  const NodeId b = add(map, a, "b");
  const NodeId c = add(map, b, "c");
  // A parent naming no topic is listed and ends the walk.
  map.node_mut(a)->parent = NodeId{404};
  EXPECT_EQ(path_ids(map, c), (std::vector<NodeId>{b, a, NodeId{404}}));
  // Parent links that loop end at the first repeat.
  map.node_mut(a)->parent = b;
  EXPECT_EQ(path_ids(map, c), (std::vector<NodeId>{b, a}));
  EXPECT_EQ(path_ids(map, b), (std::vector<NodeId>{a}));
}

}  // namespace
}  // namespace vornalith::search
