// Tests of the library record (map ids, recent order), the starter templates with their
// exact texts, outline import (the indentation grammar, bullets, headings, hostile
// shapes), Markdown export (emoji, folded and floating topics, damaged child lists), the
// export-import round trip, and the date text.
#include "core/library.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vornalith {
namespace {

// Adding 1 to this value gives 0 in unsigned arithmetic, so the cases built on it show what the id
// counter does when it has no room left.
constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();

// The tree under the root as one line per topic, two spaces per level, independent of
// the Markdown writer: "Trip\n  Pack\n    Socks\n  Book\n".
std::string tree(const MindMap& map) {
  // A preorder walk with an explicit stack, so a deep map cannot exhaust the call stack. It starts
  // at the root and follows child lists only, so a floating topic does not show up. No record of
  // visited topics is kept, so the child lists must be free of loops.
  std::string out;
  struct At {
    NodeId id;
    std::size_t depth;
  };
  std::vector<At> stack{{map.root, 0}};
  while (!stack.empty()) {
    const At at = stack.back();
    stack.pop_back();
    const Node* node = map.node(at.id);
    // A child id that names no topic is left out without a line of its own.
    if (node == nullptr) continue;
    out.append(2 * at.depth, ' ');
    out += node->text;
    out += '\n';
    // Pushed last to first, so the first child is popped first and its whole branch is written
    // before the next sibling.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back({*it, at.depth + 1});
  }
  return out;
}

// Looks up a topic by its bare number. ASSERT_NE cannot be used in a function that returns a
// value, so a missing topic is recorded as a failure and an empty node is returned, which lets the
// test go on to its other checks.
const Node& topic(const MindMap& map, std::uint64_t id) {
  const Node* node = map.node(NodeId{id});
  EXPECT_NE(node, nullptr) << "topic " << id;
  // Static, because the function returns a reference that has to outlive the call.
  static const Node kNone;
  return node != nullptr ? *node : kNone;
}

// Builds a library whose counter is taken as given and not raised above the ids. That lets a case
// start from a counter that lags behind, such as ids 3 and 7 with next_id 5. Each map is titled
// with its own id in decimal.
Library library_of(std::vector<std::uint64_t> ids, std::uint64_t next_id) {
  Library lib;
  lib.next_id = next_id;
  for (std::uint64_t id : ids) lib.maps.push_back(MindMap::create(id, std::to_string(id), 0));
  return lib;
}

// ---------------------------------------------------------------------------------
// [SECTION] Library

TEST(Library, EmptyLibraryIsVersionOneWithCounterOne) {
  const Library lib;
  EXPECT_EQ(lib.version, 1u);
  EXPECT_TRUE(lib.maps.empty());
  EXPECT_EQ(lib.next_id, 1u);
}

TEST(Library, CreateTakesTheLargerOfHighestPlusOneAndTheCounter) {
  struct Case {
    std::vector<std::uint64_t> ids;
    std::uint64_t next_id;
    std::uint64_t want_id;
    std::uint64_t want_next;
  };
  // With ids 3 and 7 and counter 5, the highest id plus one is 8, which beats 5, so the new map
  // gets 8 and the counter moves to 9. With id 3 and counter 10, 4 loses to 10. The row with 7
  // before 3 shows that the highest id counts, not the last one in the list.
  const std::vector<Case> cases = {
      {{}, 1, 1, 2},
      {{3, 7}, 5, 8, 9},
      {{3}, 10, 10, 11},
      {{7, 3}, 0, 8, 9},  // a counter of 0 (damaged record) does not matter
      {{}, 0, 1, 2},
      // The top of the id range: the counter stops there instead of wrapping to 0.
      {{}, kMaxId, kMaxId, kMaxId},
      {{kMaxId - 1}, 1, kMaxId, kMaxId},
      // Nothing is left above the highest id: the smallest free id is taken.
      {{kMaxId}, 4, 1, kMaxId},
      {{1, 2, kMaxId, 4}, kMaxId, 3, kMaxId},
  };
  for (const Case& c : cases) {
    Library lib = library_of(c.ids, c.next_id);
    const std::uint64_t id = lib.create("New", 42);
    EXPECT_EQ(id, c.want_id) << "maps " << c.ids.size() << ", next_id " << c.next_id;
    EXPECT_EQ(lib.next_id, c.want_next) << "maps " << c.ids.size() << ", next_id " << c.next_id;
    // Fatal, since back() on the next line needs at least one map.
    ASSERT_EQ(lib.maps.size(), c.ids.size() + 1);
    EXPECT_EQ(lib.maps.back().id, id);
  }
}

TEST(Library, CreateAppendsANewMapAndNeverRepeatsAnId) {
  Library lib = library_of({3, 7}, 5);
  const std::uint64_t id = lib.create("Holiday", 1'700'000'000);
  // A reference into lib.maps, so it must not be used after the pop_back below.
  const MindMap& map = lib.maps.back();
  EXPECT_EQ(map, MindMap::create(id, "Holiday", 1'700'000'000));
  EXPECT_EQ(map.title, "Holiday");
  EXPECT_EQ(map.created, 1'700'000'000);
  EXPECT_EQ(map.modified, 1'700'000'000);

  // Deleting the newest map does not give its id out again.
  lib.maps.pop_back();
  // The counter stood at 9 after the first create. The highest id left is 7, which alone would
  // give 8 again, so only the counter keeps the deleted id from coming back.
  EXPECT_EQ(lib.create("Again", 0), id + 1);

  // Ids stay unique even across the top of the range.
  Library top = library_of({kMaxId - 1}, 1);
  std::vector<std::uint64_t> ids;
  for (int k = 0; k < 4; ++k) ids.push_back(top.create("x", 0));
  // The first create uses the last id at the top. From then on the highest id leaves no room above
  // it, so each call takes the smallest number not in use: 1, then 2, then 3.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{kMaxId, 1, 2, 3}));
}

TEST(Library, RecentListsNewestFirstAndHigherIdOnTies) {
  EXPECT_TRUE(Library{}.recent().empty());

  // The maps sit at index id - 1, so index 1 is map 2. Its time of 90 puts it first, maps 1 and 3
  // tie at 50 and the higher id goes ahead, and the negative time puts map 4 last.
  Library lib = library_of({1, 2, 3, 4}, 5);
  lib.maps[0].modified = 50;
  lib.maps[1].modified = 90;
  lib.maps[2].modified = 50;
  lib.maps[3].modified = -10;
  lib.maps[3].trashed = true;  // trashed maps are listed too
  std::vector<std::uint64_t> ids;
  for (const MindMap* map : lib.recent()) ids.push_back(map->id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{2, 3, 1, 4}));
  EXPECT_EQ(lib.recent().front(), &lib.maps[1]);  // a view of the library's own maps
}

// A map record of the older builds' object notation with one root topic.
std::string legacy_map(std::uint64_t id, std::string_view title, std::string_view extra = "") {
  std::string out = "MindMap(id: " + std::to_string(id) + ", title: \"";
  // The title is pasted in unescaped, both as the map title and as the text of the root topic, so
  // it must not contain a quote or a backslash.
  out += title;
  out += "\", root: NodeId(0), nodes: {NodeId(0): Node(id: NodeId(0), text: \"";
  out += title;
  out += "\", children: [], collapsed: false)}, next_id: 1, created: 10, modified: 20";
  out += extra;
  out += ")";
  return out;
}

// Joins the two stages, parsing the notation and reading the record from the parsed value. An
// error of either stage comes out the same way, so the tests need not tell them apart.
legacy::Result<Library> legacy_library(std::string_view text) {
  auto value = legacy::parse(text);
  if (!value) return value.error();
  return Library::from_legacy(*value);
}

TEST(LegacyLibrary, ReadsTheRecordInAnyOrder) {
  const std::string text = "Library(next_id: 9, maps: [" + legacy_map(5, "A") + ", " + legacy_map(2, "B") +
                           ",], version: 3, // older builds wrote more\n extra: [1, {a: (b: 2)}], extra: 1,)";
  // The text mixes the liberties the reader has to accept: fields in another order, trailing
  // commas, a comment that ends at the line break, and an unknown field that even appears twice. A
  // repeated known field is an error, as the next test shows.
  const auto lib = legacy_library(text);
  ASSERT_TRUE(lib) << lib.error().display();
  EXPECT_EQ(lib->version, 3u);
  EXPECT_EQ(lib->next_id, 9u);
  ASSERT_EQ(lib->maps.size(), 2u);
  // The maps keep the order of the list and are not sorted by id.
  EXPECT_EQ(lib->maps[0].id, 5u);
  EXPECT_EQ(lib->maps[0].title, "A");
  EXPECT_EQ(lib->maps[0].modified, 20);
  EXPECT_EQ(lib->maps[1].id, 2u);

  // Without the type name, and without "version".
  const auto bare = legacy_library("(maps: [], next_id: 1)");
  ASSERT_TRUE(bare) << bare.error().display();
  EXPECT_EQ(bare->version, 1u);
  EXPECT_TRUE(bare->maps.empty());
}

TEST(LegacyLibrary, RejectsTheWholeRecord) {
  // A map that reads without error, so a text that contains it fails for the reason noted beside
  // it and not because of this map.
  const std::string good = legacy_map(1, "A");
  // 4294967296 is 2 to the power of 32, one more than a 32-bit unsigned number can hold. The text
  // with one bad map shows that a single unreadable map rejects the library; the good one beside
  // it is not kept.
  const std::vector<std::string> texts = {
      "Library(version: 1, next_id: 2)",                             // no maps
      "Library(version: 1, maps: [" + good + "])",                   // no next_id
      "Library(maps: [], maps: [], next_id: 1)",                     // a key given twice
      "Library(maps: [], next_id: 1, next_id: 1)",
      "Library(version: 1, version: 1, maps: [], next_id: 1)",
      "Libary(maps: [], next_id: 1)",                                // another type name
      "Library(maps: [], next_id: -1)",                              // out of range
      "Library(maps: [], next_id: 1, version: 4294967296)",
      "Library(maps: (), next_id: 1)",                               // not a list
      "Library(maps: [" + good + ", MindMap(id: 2)], next_id: 1)",  // one bad map
      "[1, 2]",
  };
  for (const std::string& text : texts) EXPECT_FALSE(legacy_library(text)) << text;
}

TEST(LegacyLibrary, MapsComeRepairedWithUniqueIds) {
  // Map 4 is listed twice and map 7 lacks its root topic.
  const std::string text = "(maps: [" + legacy_map(4, "first") + ", " + legacy_map(4, "second") + ", " +
                           "MindMap(id: 7, title: \"T\", root: NodeId(0), nodes: {}, next_id: 1, created: 0, "
                           "modified: 0)" +
                           "], next_id: 2)";
  // The first map with id 4 keeps it and the second is renumbered. The highest id in the whole
  // list is 7, so it gets 8, although map 7 comes after it and the stored counter says 2. The
  // counter then ends at 9.
  const auto lib = legacy_library(text);
  ASSERT_TRUE(lib) << lib.error().display();
  ASSERT_EQ(lib->maps.size(), 3u);
  EXPECT_EQ(lib->maps[0].id, 4u);
  EXPECT_EQ(lib->maps[1].id, 8u);  // as a new map would get: above the highest id
  EXPECT_EQ(lib->maps[1].title, "second");
  EXPECT_EQ(lib->maps[2].id, 7u);
  EXPECT_EQ(lib->next_id, 9u);
  // The record listed no topics at all, so this root was made while loading.
  ASSERT_NE(lib->maps[2].node(lib->maps[2].root), nullptr);
  // Taken by value because repair() changes the map it is called on. A result of false means it
  // found nothing left to mend.
  for (MindMap map : lib->maps) EXPECT_FALSE(map.repair());
}

// ---------------------------------------------------------------------------------
// [SECTION] Starter templates

TEST(Templates, CardsInOrderWithExactTexts) {
  const auto& all = library::templates();
  struct Card {
    std::string_view name, blurb, icon;
  };
  // Rows are matched to templates by index, and the loop bound comes from the template list, so a
  // new template needs its row here at the same position.
  const Card want[] = {
      {"Blank map", "Start from a single central idea", "\xE2\xAD\x90"},
      {"Brainstorm", "Capture ideas fast, sort them later", "\xF0\x9F\x92\xA1"},
      {"Project plan", "Goals, milestones, owners and risks", "\xF0\x9F\x97\xBA\xEF\xB8\x8F"},
      {"Meeting notes", "Agenda, decisions and action items", "\xF0\x9F\x93\x9D"},
      {"SWOT analysis", "Strengths, weaknesses, opportunities, threats", "\xF0\x9F\x93\x8A"},
  };
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].name, want[i].name);
    EXPECT_EQ(all[i].blurb, want[i].blurb);
    EXPECT_EQ(all[i].icon, want[i].icon);
    ASSERT_NE(all[i].build, nullptr);
  }
}

TEST(Templates, BuildTheFixedOutlines) {
  // Also matched by index, in the same order as the cards above.
  const std::string want[] = {
      "Central idea\n",
      "Brainstorm\n"
      "  Problems\n    What hurts today?\n    Who feels it most?\n"
      "  Ideas\n    Wild idea\n    Safe bet\n"
      "  Questions\n    What do we need to learn?\n"
      "  Next steps\n    Pick top 3\n    Share with team\n",
      "Project plan\n"
      "  Goals\n    Outcome 1\n    Outcome 2\n"
      "  Milestones\n    Kickoff\n    Beta\n    Launch\n"
      "  Team\n    Owner\n    Contributors\n"
      "  Risks\n    Scope creep\n    Dependencies\n"
      "  Resources\n    Budget\n    Tools\n",
      "Meeting notes\n"
      "  Agenda\n    Topic 1\n    Topic 2\n"
      "  Decisions\n"
      "  Action items\n    Who \xC2\xB7 what \xC2\xB7 when\n"
      "  Attendees\n",
      "SWOT analysis\n"
      "  Strengths\n    What do we do well?\n"
      "  Weaknesses\n    Where do we fall short?\n"
      "  Opportunities\n    What trends can we use?\n"
      "  Threats\n    What could hurt us?\n",
  };
  const auto& all = library::templates();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The id and the time are arbitrary but differ from each other and from 0, so a builder that
    // ignored or swapped its arguments would be noticed.
    const MindMap map = all[i].build(77, 1'000);
    EXPECT_EQ(tree(map), want[i]) << all[i].name;
    EXPECT_EQ(map.id, 77u);
    EXPECT_EQ(map.created, 1'000);
    EXPECT_EQ(map.modified, 1'000);
    // The map title has to follow the root topic, not the name on the card.
    EXPECT_EQ(map.title, map.node(map.root)->text);
    EXPECT_TRUE(map.connections.empty());
  }
  EXPECT_EQ(all[0].build(1, 0).title, "Central idea");  // not "Blank map"
}

TEST(Templates, BrainstormTopicsAreNumberedInPreorder) {
  // Preorder means a branch is numbered completely before its next sibling: Problems is 1, its two
  // children are 2 and 3, so Ideas is 4. The 12 topics use ids 0 to 11, which leaves next_id at
  // 12.
  const MindMap map = library::templates()[1].build(1, 0);
  EXPECT_EQ(map.nodes.size(), 12u);
  EXPECT_EQ(map.next_id, 12u);
  EXPECT_EQ(topic(map, 0).text, "Brainstorm");
  EXPECT_EQ(topic(map, 1).text, "Problems");
  EXPECT_EQ(topic(map, 2).text, "What hurts today?");
  EXPECT_EQ(topic(map, 3).text, "Who feels it most?");
  EXPECT_EQ(topic(map, 4).text, "Ideas");
  EXPECT_EQ(topic(map, 11).text, "Share with team");
  EXPECT_EQ(topic(map, 2).parent, NodeId{1});

  const MindMap meeting = library::templates()[3].build(1, 0);
  for (const auto& [id, node] : meeting.nodes) {
    if (node.text == "Decisions" || node.text == "Attendees") {
      EXPECT_TRUE(node.children.empty()) << node.text;
    }
  }
}

// ---------------------------------------------------------------------------------
// [SECTION] Outline import

TEST(OutlineImport, WindowsLineEndsBulletsAndBlankLines) {
  // Ids follow the order of the lines, with the title as 0. The blank line takes no id, so Book is
  // 3 and next_id is 4.
  const auto map = library::from_outline_text("# Trip\r\n- Pack\n  - Socks\n\n- Book", 99);
  ASSERT_TRUE(map);
  EXPECT_EQ(tree(*map), "Trip\n  Pack\n    Socks\n  Book\n");
  EXPECT_EQ(map->title, "Trip");
  EXPECT_EQ(map->id, 0u);
  EXPECT_EQ(map->created, 99);
  EXPECT_EQ(map->modified, 99);
  EXPECT_EQ(map->next_id, 4u);
  EXPECT_EQ(topic(*map, 1).text, "Pack");
  EXPECT_EQ(topic(*map, 2).text, "Socks");
  EXPECT_EQ(topic(*map, 3).text, "Book");
  EXPECT_EQ(topic(*map, 2).parent, NodeId{1});
}

TEST(OutlineImport, TextWithoutANonBlankLineGivesNothing) {
  // The last text holds only an ideographic space and a no-break space, so blankness is judged by
  // Unicode white space and not just by ASCII.
  for (std::string_view text : {"", "\n", "  \n\t\r\n", "\r\n\r\n", "\xE3\x80\x80\n\xC2\xA0"}) {
    EXPECT_FALSE(library::from_outline_text(text, 0)) << "'" << text << "'";
  }
}

// A line goes under the nearest earlier line that is indented less. With a at 0, b at 6 and c at
// 2, c is not deeper than b but deeper than a, so it becomes a second child of a. Lines after the
// title belong under it whatever their indentation: in the last case x has one space and the title
// has two.
TEST(OutlineImport, IndentationGrammar) {
  struct Case {
    std::string_view name, text, want;
  };
  // Some literals are split after a hex escape because the escape takes in every hex digit that
  // follows. Without the split, the letters a and b would become part of the byte.
  const std::vector<Case> cases = {
      {"items at 0, 2 and 0", "# Plan\n- a\n  - b\n- c", "Plan\n  a\n    b\n  c\n"},
      {"tabs nest like spaces", "T\n\ta\n\t\tb", "T\n  a\n    b\n"},
      {"indentation that does not line up", "T\n- a\n      - b\n  - c", "T\n  a\n    b\n    c\n"},
      {"any deeper indentation nests", "T\na\n         b\n c", "T\n  a\n    b\n    c\n"},
      {"back out several levels", "T\na\n b\n  c\n   d\ne", "T\n  a\n    b\n      c\n        d\n  e\n"},
      {"empty line does not end a branch", "T\n- a\n\n  - b", "T\n  a\n    b\n"},
      {"white-space-only line is skipped", "T\n- a\n \t \n  - b", "T\n  a\n    b\n"},
      // An ideographic space is three bytes of indentation, a no-break space two.
      {"ideographic space counts 3", "T\n\xE3\x80\x80" "a\n  b", "T\n  a\n  b\n"},
      {"ideographic space counts 3, deeper", "T\n  a\n\xE3\x80\x80" "b", "T\n  a\n    b\n"},
      {"no-break space counts 2", "T\n a\n\xC2\xA0" "b", "T\n  a\n    b\n"},
      {"blank lines before the title", "\n  \n  Title  \n x", "Title\n  x\n"},
  };
  for (const Case& c : cases) {
    const auto map = library::from_outline_text(c.text, 0);
    ASSERT_TRUE(map) << c.name;
    EXPECT_EQ(tree(*map), c.want) << c.name;
  }
}

// On lines after the title, one unbroken run of dashes, asterisks and pluses is removed from the
// front, then the white space around the rest. A space ends the run, so "- - x" keeps its second
// dash while "-*+ x" loses all three marks. If nothing remains, the line is skipped. The title
// follows another rule: it loses leading hashes but no bullets, and it is kept even when that
// leaves it empty.
TEST(OutlineImport, BulletsHeadingsAndNumbers) {
  struct Case {
    std::string_view name, text, want;
  };
  const std::vector<Case> cases = {
      {"title keeps its bullet", "- Root\n- a", "- Root\n  a\n"},
      {"title loses every leading hash", "### Deep ##\nx", "Deep ##\n  x\n"},
      {"title of hashes only is empty", "###\n- a\n- b", "\n  a\n  b\n"},
      {"later heading keeps its hashes", "T\n## Sub", "T\n  ## Sub\n"},
      {"numbered item keeps its number", "T\n1. one", "T\n  1. one\n"},
      {"dashes only are skipped", "T\n---\n- a", "T\n  a\n"},
      {"asterisk and space only is skipped", "T\n* \n- a", "T\n  a\n"},
      {"dash, space, dash keeps the second dash", "T\n- - x", "T\n  - x\n"},
      {"emphasis loses only the leading asterisk", "T\n*bold*", "T\n  bold*\n"},
      {"plus before a number is stripped", "T\n+1", "T\n  1\n"},
      {"mixed bullets run", "T\n-*+ x", "T\n  x\n"},
      {"trailing white space trimmed", "T\n- a \t\r\n", "T\n  a\n"},
  };
  for (const Case& c : cases) {
    const auto map = library::from_outline_text(c.text, 0);
    ASSERT_TRUE(map) << c.name;
    EXPECT_EQ(tree(*map), c.want) << c.name;
  }
  // The empty text goes into the map title as well; no substitute name is put in.
  EXPECT_EQ(library::from_outline_text("###\nx", 0)->title, "");
}

TEST(OutlineImport, HostileShapesStayWellFormed) {
  // Many lines with a sawtooth of indentation: deep branches built and abandoned.
  std::string text = "Root\n";
  constexpr int kTeeth = 200;
  constexpr int kDepth = 100;
  // Within a tooth, each line has one space more than the line before and nests under it, 100
  // levels deep. The next tooth starts at indentation 0, which leaves all those levels at once and
  // adds another child to the root. That gives 200 children of the root and 20,001 topics with the
  // root itself.
  for (int t = 0; t < kTeeth; ++t) {
    for (int d = 0; d < kDepth; ++d) {
      text.append(static_cast<std::size_t>(d), ' ');
      text += "- x\n";
    }
  }
  const auto map = library::from_outline_text(text, 0);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->nodes.size(), 1u + kTeeth * kDepth);
  EXPECT_EQ(map->node(map->root)->children.size(), static_cast<std::size_t>(kTeeth));
  // Copied, because repair() works in place and the imported map is const.
  MindMap repaired = *map;
  EXPECT_FALSE(repaired.repair());  // already keeps every invariant

  // Ill-formed UTF-8 and control bytes are carried, not misread as white space.
  const auto odd = library::from_outline_text("T\n\xFF" "a\n \x80" "b\n\x01", 0);
  ASSERT_TRUE(odd);
  EXPECT_EQ(tree(*odd), "T\n  \xFF" "a\n    \x80" "b\n  \x01\n");
}

// ---------------------------------------------------------------------------------
// [SECTION] Markdown export

// Plan: A (with an emoji, and a folded child C), B, and a floating topic F.
MindMap plan_map() {
  // Ids follow the order of insertion: the root is 0, A is 1, C is 2, B is 3 and Floating is 4.
  MindMap map = MindMap::create(1, "Plan", 0);
  const NodeId a = *map.insert_child(map.root, std::nullopt, "A");
  map.insert_child(a, std::nullopt, "C");
  map.insert_child(map.root, std::nullopt, "B");
  map.node_mut(a)->style.icon = "\xF0\x9F\x9A\x80";
  map.node_mut(a)->collapsed = true;
  // The topic is first inserted as a normal child and then detached. The three steps below belong
  // together: out of the child list of the root, no parent, and a position of its own. The
  // pop_back removes the right entry only because this topic was inserted last.
  const NodeId f = *map.insert_child(map.root, std::nullopt, "Floating");
  map.node_mut(map.root)->children.pop_back();
  map.node_mut(f)->parent.reset();
  map.node_mut(f)->float_pos = FloatPos{100, 100};
  return map;
}

TEST(MarkdownExport, EmojiFoldedAndFloatingTopics) {
  const MindMap map = plan_map();
  // Folding does not affect the export, so C is written although A is collapsed. The floating
  // topic is missing because the writer reaches topics through child lists alone.
  EXPECT_EQ(library::to_markdown(map), "# Plan\n\n- \xF0\x9F\x9A\x80 A\n  - C\n- B\n");

  MindMap alone = MindMap::create(1, "Plan", 0);
  // The blank line after the heading is written even when no list follows.
  EXPECT_EQ(library::to_markdown(alone), "# Plan\n\n");
  alone.node_mut(alone.root)->style.icon = "\xE2\xAD\x90";
  EXPECT_EQ(library::to_markdown(alone), "# \xE2\xAD\x90 Plan\n\n");

  // Texts go out as stored: no escaping, line breaks kept.
  MindMap raw = MindMap::create(1, "*R*", 0);
  // The second line goes out at column 0 without a bullet, so the importer would read it as a
  // topic of its own. Texts with line breaks therefore do not survive a round trip.
  raw.insert_child(raw.root, std::nullopt, "line 1\nline 2 # _x_");
  EXPECT_EQ(library::to_markdown(raw), "# *R*\n\n- line 1\nline 2 # _x_\n");
}

TEST(MarkdownExport, WalkWritesOneBranchAtAnyDepth) {
  const MindMap map = plan_map();
  const NodeId a{1};
  std::string out = "before\n";
  // The depth passed in sets the form. Depth 0 is a heading, depth 1 a bullet at the margin, and
  // each further level adds two spaces, so A at depth 3 has four and its child has six. The text
  // is appended, and what out already holds stays.
  library::walk(map, a, 3, out);
  EXPECT_EQ(out, "before\n    - \xF0\x9F\x9A\x80 A\n      - C\n");

  out.clear();
  // Depth 0 makes any topic the heading, not just the root, so a branch can be exported as a
  // document of its own.
  library::walk(map, a, 0, out);
  EXPECT_EQ(out, "# \xF0\x9F\x9A\x80 A\n\n- C\n");

  out.clear();
  // An unknown id leaves the output untouched.
  library::walk(map, NodeId{999}, 1, out);
  EXPECT_EQ(out, "");
}

TEST(MarkdownExport, DamagedChildListsWriteEachTopicOnce) {
  MindMap map = MindMap::create(1, "R", 0);
  const NodeId a = *map.insert_child(map.root, std::nullopt, "A");
  const NodeId b = *map.insert_child(a, std::nullopt, "B");
  map.node_mut(b)->children.push_back(map.root);  // a loop back to the root
  map.node_mut(map.root)->children.push_back(b);  // B listed twice
  map.node_mut(a)->children.push_back(NodeId{404});  // a child that names no topic
  // The walk meets B under A before it gets to the second entry in the list of the root, so B
  // stays at the deeper place. The link back to the root would make the walk endless if topics
  // already written were not skipped.
  EXPECT_EQ(library::to_markdown(map), "# R\n\n- A\n  - B\n");
}

TEST(MarkdownExport, ImportOfTheExportGivesTheSameTree) {
  // The standard fixes the sequence of mt19937 for a given seed, so every run builds the same 20
  // maps and a failing round can be repeated.
  std::mt19937 rng(7);
  // The words hold marks that matter to the importer, but only where they must be left alone: a
  // hash and a dash inside the text, and a number at the front. None starts with a bullet or has
  // outer white space or a line break, since those would be lost or split on import.
  const std::string_view words[] = {"alpha", "Beta gamma", "\xC3\xA9t\xC3\xA9", "x#y", "1. one", "a - b", "\xE2\x9C\x93 done"};
  for (int round = 0; round < 20; ++round) {
    MindMap map = MindMap::create(0, "Root", 5);
    std::vector<NodeId> ids{map.root};
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < count; ++k) {
      // The list holds the root and every topic added so far, so the shape ranges from flat to
      // deep.
      const NodeId parent = ids[rng() % ids.size()];
      const NodeId id = *map.insert_child(parent, std::nullopt, std::string(words[rng() % std::size(words)]));
      if (rng() % 4 == 0) map.node_mut(id)->style.icon = "\xF0\x9F\x94\xA5";
      ids.push_back(id);
    }
    const auto back = library::from_outline_text(library::to_markdown(map), 5);
    ASSERT_TRUE(back);
    // Emoji become the start of the text.
    for (auto& [id, node] : map.nodes) {
      // The importer does not turn a leading emoji back into an icon, so the original is changed
      // to match, with the same single space the writer puts between them.
      if (node.style.icon) node.text = *node.style.icon + " " + node.text;
    }
    // The trees are compared by text and depth, not by id. The import numbers topics in line
    // order, while the random map numbered them in order of insertion.
    EXPECT_EQ(tree(*back), tree(map)) << "round " << round;
  }
}

// ---------------------------------------------------------------------------------
// [SECTION] Date text

TEST(DateText, UtcCivilDates) {
  struct Case {
    std::int64_t secs;
    std::string_view want;
  };
  // The seconds have to be divided into days rounding down, not toward zero: -1 belongs to the day
  // before the epoch, -86,400 is the first second of that same day, and -86,401 falls one day
  // earlier. Years are counted with a year 0, which is a leap year, so its start lies 366 days
  // before that of year 1, and the year before it is -1. Years are printed without padding. The
  // last two rows need arithmetic that does not overflow at either end of the 64-bit range.
  const std::vector<Case> cases = {
      {0, "Jan 1, 1970"},
      {-1, "Dec 31, 1969"},
      {951'782'400, "Feb 29, 2000"},
      {86'399, "Jan 1, 1970"},
      {86'400, "Jan 2, 1970"},
      {-86'400, "Dec 31, 1969"},
      {-86'401, "Dec 30, 1969"},
      {1'700'000'000, "Nov 14, 2023"},
      {4'102'444'800, "Jan 1, 2100"},
      {-62'135'596'800, "Jan 1, 1"},
      {-62'167'219'200, "Jan 1, 0"},
      {-62'167'219'201, "Dec 31, -1"},
      {std::numeric_limits<std::int64_t>::max(), "Dec 4, 292277026596"},
      {std::numeric_limits<std::int64_t>::min(), "Jan 27, -292277022657"},
  };
  for (const Case& c : cases) EXPECT_EQ(library::format_date(c.secs), c.want) << c.secs;
}

}  // namespace
}  // namespace vornalith
