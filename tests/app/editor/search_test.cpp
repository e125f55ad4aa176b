// Find-in-map through headless frames and its rules as tables: stepping and wrapping,
// the count, the bar's keys, revealing a hit (unfolding without undo, leaving focus
// mode, a viewer's map left as it is), the dimmer, the result list with its paths and
// highlights; and on a map too large to search in a frame, the search worker held at
// gates while the frames go on.
#include "app/editor/search.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/app/editor/frames.hpp"
#include "tests/app/editor/gate.hpp"

namespace vornalith::editor {
namespace {

using search::Match;
using search::MatchField;
using testing::topic;
using toolkit::input::Key;
using toolkit::input::Modifiers;

// Plan with Alpha (One, Two), Beta, and five "Apple" topics under Fruit.
MindMap fruit_map() {
  MindMap map = testing::plan_map();
  const NodeId fruit = *map.insert_child(map.root, std::nullopt, "Fruit");
  for (int i = 1; i <= 5; ++i) map.insert_child(fruit, std::nullopt, "Apple " + std::to_string(i));
  return map;
}

class Find : public testing::EditorFrames {
 protected:
  explicit Find(MindMap m = fruit_map()) : EditorFrames(std::move(m)) {}

  void SetUp() override {
    h.motion().reduced = true;  // the bar slides in and the dimmer fades at once
    h.settle();
  }

  // Opens find-in-map as the Search button does and types `text` into its field.
  void search_for(std::string_view text) {
    editor.search.open = true;
    editor.search.focus_field = true;
    h.settle();
    h.type(text);
    h.settle();
  }

  void press(Key key, Modifiers modifiers = {}) {
    h.key(key, modifiers);
    h.settle();
  }

  std::string selected() const { return testing::text_of(map, *editor.selection.primary); }

  // The count beside the field, as the accessibility tree shows it; empty for none.
  std::string count_shown() {
    for (const char* candidate : {"1 of 5", "2 of 5", "3 of 5", "4 of 5", "5 of 5", "5", "4", "No matches"})
      if (h.find(candidate)) return candidate;
    return "";
  }
};

TEST_F(Find, TypingRevealsTheFirstHitAndTheKeysStepThroughTheHits) {
  search_for("apple");
  ASSERT_EQ(editor.search.hits.size(), 5u);
  EXPECT_EQ(selected(), "Apple 1");
  EXPECT_EQ(count_shown(), "1 of 5");
  const auto* field = h.find("Search the map");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->role, toolkit::a11y_recorder::Role::SearchInput);

  press(Key::Enter);
  press(Key::Enter);
  EXPECT_EQ(count_shown(), "3 of 5");
  EXPECT_EQ(selected(), "Apple 3");
  // Shift+Enter is taken before Enter could count it.
  press(Key::Enter, Modifiers::shift_only());
  EXPECT_EQ(selected(), "Apple 2");
  press(Key::Down);
  EXPECT_EQ(selected(), "Apple 3");
  press(Key::Up);
  EXPECT_EQ(selected(), "Apple 2");
  // Enter and ↑ rolled over, before one frame: each acts, in order, a step forward and
  // one back.
  h.key_down(Key::Enter);
  h.key_down(Key::Up);
  h.key_up(Key::Enter);
  h.key_up(Key::Up);
  h.frame_with_all_queued();
  h.settle();
  EXPECT_EQ(selected(), "Apple 2");
  // Neither key reached the field or the canvas.
  EXPECT_EQ(editor.search.query, "apple");
  EXPECT_EQ(map.nodes.size(), fruit_map().nodes.size());

  press(Key::Escape);
  EXPECT_FALSE(editor.search.open);
  EXPECT_FALSE(editor.search.current);
  EXPECT_EQ(editor.search.query, "apple");  // reopening shows the last query
}

TEST_F(Find, StepWrapsAtBothEndsAndStartsFromTheEndsWithoutACurrentHit) {
  search_for("apple");
  const search::Hits hits = editor.search.hits;
  ASSERT_EQ(hits.size(), 5u);
  struct Case {
    std::optional<std::size_t> current;  // index of the current hit; none: no current hit
    bool stale = false;                  // the current topic is no hit any more
    int direction;
    std::size_t expected;
  };
  const Case cases[] = {
      {4, false, +1, 0}, {0, false, -1, 4}, {2, false, +1, 3}, {2, false, -1, 1},
      {std::nullopt, false, +1, 0}, {std::nullopt, false, -1, 4}, {std::nullopt, true, +1, 0},
      {std::nullopt, true, -1, 4},
  };
  for (const Case& c : cases) {
    editor.search.current.reset();
    if (c.current) editor.search.current = hits[*c.current].id;
    if (c.stale) editor.search.current = topic(map, "Beta");
    with_edits([&](Edits& edits) { editor.step(edits, c.direction); });
    EXPECT_EQ(editor.search.current, hits[c.expected].id) << c.direction;
    EXPECT_EQ(editor.selection.primary, hits[c.expected].id);
    EXPECT_TRUE(editor.selection.extra.empty());
    EXPECT_TRUE(editor.search.scroll_to_current);
    ASSERT_TRUE(editor.view.center_request);
    EXPECT_EQ(editor.view.center_request->id, hits[c.expected].id);
    EXPECT_EQ(editor.view.center_request->retries, 3);
  }
  // Without hits a step does nothing.
  editor.search.hits = {};
  editor.search.current.reset();
  with_edits([&](Edits& edits) { editor.step(edits, 1); });
  EXPECT_FALSE(editor.search.current);
}

TEST_F(Find, TheCountReadsPositionHitsOrNoMatches) {
  struct Case {
    std::string_view query;
    std::size_t hits;
    std::optional<std::size_t> current;
    std::string_view text;
    bool no_matches;
  };
  const Case cases[] = {
      {"apple", 5, 0, "1 of 5", false}, {"apple", 5, 4, "5 of 5", false}, {"apple", 5, std::nullopt, "5", false},
      {"zzz", 0, std::nullopt, "No matches", true}, {"   ", 0, std::nullopt, "", false},
      {"", 0, std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    const search::Count count = search::count(c.query, c.hits, c.current);
    EXPECT_EQ(count.text, c.text) << c.query;
    EXPECT_EQ(count.no_matches, c.no_matches) << c.query;
  }
  // In the bar: without a current hit among the hits the count is the number alone, and
  // a step goes to the first hit.
  search_for("apple");
  editor.search.current = topic(map, "Beta");
  h.settle();
  EXPECT_EQ(count_shown(), "5");
  ASSERT_TRUE(h.click("Next result"));
  EXPECT_EQ(selected(), "Apple 1");
  editor.search.current.reset();
  ASSERT_TRUE(h.click("Previous result"));
  EXPECT_EQ(selected(), "Apple 5");
}

TEST_F(Find, ABlankQueryOrNoMatchDimsTheWindowAndAClickOnTheDimmerCloses) {
  search_for("   ");
  EXPECT_TRUE(editor.search.hits.empty());
  EXPECT_EQ(count_shown(), "");
  EXPECT_EQ(editor.search.dim, 1.0f);
  EXPECT_EQ(h.find("Result: Apple 1"), nullptr);
  ASSERT_NE(h.find("Next result"), nullptr);
  EXPECT_FALSE(h.find("Next result")->enabled);

  h.type("zzz");
  h.settle();
  EXPECT_EQ(count_shown(), "No matches");
  h.click_at({500, 500});  // on the dimmer, over the canvas
  EXPECT_FALSE(editor.search.open);
  h.settle();
  EXPECT_EQ(editor.search.dim, 0.0f);
}

TEST_F(Find, AHitInAFoldedBranchIsUnfoldedAsAChangeWithoutAnUndoStep) {
  map.node_mut(topic(map, "Alpha"))->collapsed = true;
  h.settle();
  editor.search.open = true;
  editor.search.focus_field = true;
  h.settle();
  const std::size_t steps = undo_steps();
  bool changed = false;
  h.set_ui([&](toolkit::Context& ctx) {
    run(ctx);
    changed = changed || result->changed;
  });
  h.type("two");
  h.settle();
  EXPECT_FALSE(map.node(topic(map, "Alpha"))->collapsed);
  EXPECT_EQ(selected(), "Two");
  EXPECT_TRUE(changed);
  EXPECT_EQ(undo_steps(), steps);
  EXPECT_NE(editor.canvas().layout().box(topic(map, "Two")), nullptr);
}

TEST_F(Find, AViewersMapStaysAsItIsWhileTheHitIsShownUnfolded) {
  map.node_mut(topic(map, "Alpha"))->collapsed = true;
  map.cloud = CloudLink{"cloud-map", "viewer"};
  h.settle();
  const MindMap before = map;
  bool refused = false;
  bool changed = false;
  h.set_ui([&](toolkit::Context& ctx) {
    run(ctx);
    refused = refused || result->refused;
    changed = changed || result->changed;
  });
  search_for("two");
  EXPECT_EQ(map, before);
  EXPECT_FALSE(refused);  // nothing for the app to complain about
  EXPECT_FALSE(changed);
  EXPECT_EQ(selected(), "Two");
  // The view shows the branch open all the same.
  EXPECT_NE(editor.canvas().layout().box(topic(map, "Two")), nullptr);
  EXPECT_TRUE(editor.search.opened_for_viewing.contains(topic(map, "Alpha")));
}

TEST_F(Find, AHitOutsideFocusModeLeavesItWithAFitAndOneInsideKeepsIt) {
  editor.view.focus = topic(map, "Alpha");
  editor.view.fit_request = false;
  with_edits([&](Edits& edits) { editor.reveal(edits, topic(map, "Two")); });
  EXPECT_EQ(editor.view.focus, topic(map, "Alpha"));
  EXPECT_FALSE(editor.view.fit_request);
  with_edits([&](Edits& edits) { editor.reveal(edits, topic(map, "Alpha")); });
  EXPECT_EQ(editor.view.focus, topic(map, "Alpha"));
  with_edits([&](Edits& edits) { editor.reveal(edits, topic(map, "Apple 2")); });
  EXPECT_FALSE(editor.view.focus);
  EXPECT_TRUE(editor.view.fit_request);
}

TEST_F(Find, ATrailingSpaceOrAnotherCaseIsANewQueryThatRevealsTheFirstHitAgain) {
  search_for("apple");
  press(Key::Enter);
  press(Key::Enter);
  ASSERT_EQ(selected(), "Apple 3");
  h.type(" ");
  h.settle();
  EXPECT_EQ(editor.search.hits.size(), 5u);
  EXPECT_EQ(selected(), "Apple 1");
  EXPECT_EQ(count_shown(), "1 of 5");
  press(Key::Enter);
  editor.search.query = "APPLE";
  h.settle();
  EXPECT_EQ(selected(), "Apple 1");
}

TEST_F(Find, TheSearchFollowsEditsOfTheMapInTheNextFrame) {
  search_for("apple");
  press(Key::Enter);  // on Apple 2
  map.node_mut(topic(map, "Apple 2"))->text = "Pear";
  h.settle();
  EXPECT_EQ(editor.search.hits.size(), 4u);
  // Apple 2 is no hit any more: no position, only the number of hits.
  EXPECT_EQ(count_shown(), "4");
}

TEST_F(Find, TheHitsAreSearchedAgainWhenTheQueryOrTheMapChangesWhoeverChangesIt) {
  search_for("apple");
  ASSERT_EQ(editor.search.hits.size(), 5u);
  const auto hit_texts = [&] {
    std::vector<std::string> out;
    for (const search::Match& m : editor.search.hits) out.push_back(testing::text_of(map, m.id));
    return out;
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> hits;  // the texts of the hit topics, in map order
  };
  const std::vector<std::string> apples{"Apple 1", "Apple 2", "Apple 3", "Apple 4", "Apple 5"};
  const Case cases[] = {
      {"a topic renamed into a hit between frames (a remote edit)",
       [&] { map.node_mut(topic(map, "Beta"))->text = "Crab apple"; },
       {"Crab apple", "Apple 1", "Apple 2", "Apple 3", "Apple 4", "Apple 5"}},
      {"a note that now holds the query", [&] { map.node_mut(topic(map, "One"))->note = "apple pie"; },
       {"One", "Crab apple", "Apple 1", "Apple 2", "Apple 3", "Apple 4", "Apple 5"}},
      {"a hit deleted through the editor",
       [&] { with_edits([&](Edits& e) { e.edit([&](MindMap& m) { m.remove(topic(m, "Apple 5")); }); }); },
       {"One", "Crab apple", "Apple 1", "Apple 2", "Apple 3", "Apple 4"}},
      {"that deletion undone", [&] { with_edits([](Edits& e) { (void)e.undo(); }); },
       {"One", "Crab apple", "Apple 1", "Apple 2", "Apple 3", "Apple 4", "Apple 5"}},
      {"the query set from outside the field", [&] { editor.search.query = "crab"; }, {"Crab apple"}},
      {"the map replaced by another one whole", [&] { map = fruit_map(); }, {}},
      {"the query changed back", [&] { editor.search.query = "apple"; }, apples},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    h.settle();
    EXPECT_EQ(hit_texts(), c.hits);
  }
}

TEST_F(Find, TheRowKeepsItsWidthWithTheCountShown) {
  search_for("");
  ASSERT_EQ(count_shown(), "");
  ASSERT_NE(h.find("Close search"), nullptr);
  const toolkit::Rect without = h.find("Close search")->rect;
  h.type("zzqx");
  h.settle();
  ASSERT_EQ(count_shown(), "No matches");
  EXPECT_EQ(h.find("Close search")->rect.max.x, without.max.x);
  EXPECT_EQ(h.find("Search the map")->rect.max.x + 4 + 72 + 4, h.find("Previous result")->rect.min.x);
}

TEST_F(Find, EveryWayOfClosingLetsGoOfTheCopyTheHitsCameFrom) {
  const std::vector<std::pair<std::string, std::function<void()>>> ways = {
      {"Escape in the field", [&] { press(Key::Escape); }},
      {"the close button", [&] { ASSERT_TRUE(h.click("Close search")); }},
      {"Escape on the canvas",
       [&] {
         // The empty canvas takes the focus from the field; a moment after the last click,
         // or the canvas, which the press reaches, would take the two as a double click.
         h.advance(1);
         h.click_at({20, 700});
         press(Key::Escape);
       }},
  };
  for (const auto& [way, close] : ways) {
    search_for("a");
    ASSERT_TRUE(editor.search.open) << way;
    ASSERT_TRUE(editor.search.searched_map.holds()) << way;
    close();
    h.settle();
    EXPECT_FALSE(editor.search.open) << way;
    EXPECT_FALSE(editor.search.searched_map.holds()) << way;
    editor.search.query.clear();
  }
}

TEST_F(Find, ResultRowsShowTheHitsPathsAndAClickRevealsOne) {
  map.node_mut(topic(map, "Two"))->note = "a pineapple note";
  h.settle();
  search_for("apple");
  ASSERT_EQ(editor.search.hits.size(), 6u);
  EXPECT_NE(h.find("Result: Apple 5"), nullptr);
  ASSERT_NE(h.find("Result: Two"), nullptr);
  ASSERT_TRUE(h.click("Result: Two"));
  EXPECT_EQ(selected(), "Two");
  EXPECT_EQ(editor.search.current, topic(map, "Two"));

  struct Case {
    std::string_view topic;
    MatchField field;
    std::string_view path;
  };
  const Case cases[] = {
      {"Plan", MatchField::Text, "Central topic"},
      {"Plan", MatchField::Note, "Plan"},
      {"Alpha", MatchField::Text, "Plan"},
      {"Two", MatchField::Text, "Plan  \u203A  Alpha"},
      {"Two", MatchField::Comment, "Plan  \u203A  Alpha  \u203A  Two"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(search::path_text(map, Match{topic(map, c.topic), c.field, ""}), c.path) << c.topic;
  // A floating topic: no parent.
  const NodeId floating = *map.insert_child(map.root, std::nullopt, "Loose");
  std::erase(map.node_mut(map.root)->children, floating);
  map.node_mut(floating)->parent.reset();
  map.node_mut(floating)->float_pos = FloatPos{0, 0};
  EXPECT_EQ(search::path_text(map, Match{floating, MatchField::Text, "Loose"}), "Central topic");
}

TEST_F(Find, HighlightsAreTheQuerysOccurrencesUnlessLowerCasingMovesTheBytes) {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(search::highlights("Apple pie and apple", " APPLE "), (Ranges{{0, 5}, {14, 19}}));
  EXPECT_EQ(search::highlights("aaaa", "aa"), (Ranges{{0, 2}, {2, 4}}));
  EXPECT_EQ(search::highlights("aaa", "aa"), (Ranges{{0, 2}}));
  EXPECT_EQ(search::highlights("\u0130stanbul in", "in"), Ranges{});
  EXPECT_EQ(search::highlights("Apple", "  "), Ranges{});
  EXPECT_EQ(search::highlights("Apple", "pear"), Ranges{});
}

// Many hits: only the rows in view are laid out, and the current one is brought into view.
class ManyHits : public testing::EditorFrames {
 protected:
  static MindMap many() {
    MindMap map = MindMap::create(9, "Many", 0);
    for (int i = 0; i < 300; ++i) map.insert_child(map.root, std::nullopt, "item " + std::to_string(i));
    return map;
  }
  ManyHits() : EditorFrames(many()) {}
  void SetUp() override {
    h.motion().reduced = true;
    h.settle();
  }
};

TEST_F(ManyHits, TheListLaysOutOnlyTheRowsInViewAndScrollsToTheCurrentOne) {
  editor.search.open = true;
  editor.search.focus_field = true;
  h.settle();
  h.type("item");
  h.settle();
  ASSERT_EQ(editor.search.hits.size(), 300u);
  EXPECT_NE(h.find("Result: item 0"), nullptr);
  EXPECT_EQ(h.find("Result: item 100"), nullptr);
  // Shift+Enter from the first hit wraps to the last, whose row comes into view.
  h.key(Key::Enter, Modifiers::shift_only());
  h.settle();
  EXPECT_EQ(editor.search.current, topic(map, "item 299"));
  EXPECT_NE(h.find("Result: item 299"), nullptr);
  EXPECT_EQ(h.find("Result: item 0"), nullptr);
}

// A map past what a frame searches: the fruit map and a folded branch of plain leaves.
// Each search the worker is asked for waits at a gate of its own until the test opens it,
// so that the frames are known to run while the map is searched.
class LargeFind : public Find {
 protected:
  static MindMap large() {
    MindMap map = fruit_map();
    const NodeId filler = *map.insert_child(map.root, std::nullopt, "Filler");
    while (map.nodes.size() <= search::kSearchAtOnceTopics + 100) map.insert_child(filler, std::nullopt, "Leaf");
    map.node_mut(filler)->collapsed = true;
    return map;
  }

  // The searches asked of the worker, in order, each held at its gate.
  struct Gates {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::shared_ptr<testing::Gate>>> asked;  // Guarded by mutex.

    std::shared_ptr<testing::Gate> add(std::string_view query) {
      const std::lock_guard lock(mutex);
      asked.emplace_back(std::string(query), std::make_shared<testing::Gate>());
      return asked.back().second;
    }
    // The gate of the search asked `n`-th (from 0); null until it is asked.
    std::shared_ptr<testing::Gate> at(std::size_t n) {
      const std::lock_guard lock(mutex);
      return n < asked.size() ? asked[n].second : nullptr;
    }
    std::vector<std::string> queries() {
      const std::lock_guard lock(mutex);
      std::vector<std::string> out;
      for (const auto& a : asked) out.push_back(a.first);
      return out;
    }
    void open_all() {
      const std::lock_guard lock(mutex);
      for (const auto& a : asked) a.second->open();
    }
  };

  LargeFind() : Find(large()) {}

  void SetUp() override {
    Find::SetUp();
    editor.search.run = [gates = gates](const MindMap& m, std::string_view query, const std::atomic<bool>& cancelled) {
      gates->add(query)->pass(cancelled);
      return search::search_map(m, query, cancelled);
    };
    // Every frame notes the query of the hits it shows, when it shows any.
    h.set_ui([&](toolkit::Context& ctx) {
      run(ctx);
      if (!editor.search.hits.empty()) shown_queries.insert(editor.search.hits.query().value_or(""));
    });
    // A map this large is first laid out on the canvas's worker: the bar shows once it is.
    editor.search.open = true;
    editor.search.focus_field = true;
    ASSERT_TRUE(testing::frames_until(h, [&] { return h.find("Search the map") != nullptr; }));
  }

  // Frames until the `n`-th search asked is held at its gate.
  [[nodiscard]] bool held(std::size_t n) {
    return testing::frames_until(h, [&] { return gates->at(n) && gates->at(n)->reached(); });
  }
  // Frames until the hits shown are those of the query typed, found in the map as it is.
  [[nodiscard]] bool landed() {
    return testing::frames_until(h, [&] {
      return editor.search.hits.query() == editor.search.query && editor.search.searched_map.same(map) &&
             !editor.search.finder.asked();
    });
  }
  std::vector<std::string> hit_texts() {
    std::vector<std::string> out;
    for (const search::Match& m : editor.search.hits) out.push_back(testing::text_of(map, m.id));
    return out;
  }

  std::shared_ptr<Gates> gates = std::make_shared<Gates>();
  std::set<std::string> shown_queries;
};

TEST_F(LargeFind, KeysAreTakenWhileTheMapIsSearchedAndTheNewestQueryWins) {
  ASSERT_GT(map.nodes.size(), search::kSearchAtOnceTopics);
  h.type("a");
  h.settle();
  ASSERT_EQ(editor.search.query, "a");
  // The frame of the key did not search the map: the worker holds the search at its gate.
  EXPECT_TRUE(editor.search.hits.empty());
  ASSERT_TRUE(held(0));
  // More keys while it is held: each is in the field at once, and nothing is said of
  // hits not found yet (no "No matches").
  h.type("p");
  h.settle();
  h.type("ple");
  h.settle();
  press(Key::Enter);  // a step asked before the hits came
  EXPECT_EQ(editor.search.query, "apple");
  EXPECT_TRUE(editor.search.hits.empty());
  EXPECT_EQ(count_shown(), "");
  EXPECT_EQ(h.find("Result: Apple 1"), nullptr);

  // The newest query is asked; the older ones were given up and never show.
  ASSERT_TRUE(testing::frames_until(h, [&] {
    const std::vector<std::string> q = gates->queries();
    return !q.empty() && q.back() == "apple" && gates->at(q.size() - 1)->reached();
  }));
  gates->open_all();
  ASSERT_TRUE(landed());
  EXPECT_EQ(shown_queries, std::set<std::string>{"apple"});
  EXPECT_EQ(hit_texts(), (std::vector<std::string>{"Apple 1", "Apple 2", "Apple 3", "Apple 4", "Apple 5"}));
  // The first hit was revealed as the hits came, then the Enter typed meanwhile stepped.
  EXPECT_EQ(selected(), "Apple 2");
  EXPECT_EQ(count_shown(), "2 of 5");
  EXPECT_NE(h.find("Result: Apple 5"), nullptr);
  // Stepping goes on as on a small map.
  press(Key::Up);
  EXPECT_EQ(selected(), "Apple 1");
}

TEST_F(LargeFind, AMapChangedWhileItIsSearchedShowsNoHitOfAGoneTopicAndIsSearchedAgain) {
  h.type("apple");
  h.settle();
  ASSERT_TRUE(held(0));
  // While the map is searched, a hit is deleted here and a topic renamed into a hit (as
  // by another person).
  with_edits([&](Edits& e) { e.edit([&](MindMap& m) { m.remove(topic(m, "Apple 3")); }); });
  map.node_mut(topic(map, "Beta"))->text = "Crab apple";
  gates->at(0)->open();
  // The hits of the map as it was land, and the map as it is now is searched again.
  ASSERT_TRUE(held(1));
  EXPECT_EQ(editor.search.hits.size(), 5u);
  EXPECT_EQ(selected(), "Apple 1");
  EXPECT_EQ(h.find("Result: Apple 3"), nullptr) << "the row of a gone topic";
  EXPECT_NE(h.find("Result: Apple 4"), nullptr);
  // Stepping reaches Apple 2, and then waits rather than go to the gone topic.
  press(Key::Enter);
  EXPECT_EQ(selected(), "Apple 2");
  press(Key::Enter);
  EXPECT_EQ(selected(), "Apple 2");

  gates->at(1)->open();
  ASSERT_TRUE(landed());
  EXPECT_EQ(hit_texts(), (std::vector<std::string>{"Crab apple", "Apple 1", "Apple 2", "Apple 4", "Apple 5"}));
  EXPECT_EQ(selected(), "Apple 4") << "the waiting step, made from Apple 2 in the new hits";
  EXPECT_EQ(count_shown(), "4 of 5");
  EXPECT_EQ(gates->queries().size(), 2u);
}

TEST_F(LargeFind, ClosingGivesUpTheSearchAndReopeningAsksAgain) {
  h.type("apple");
  h.settle();
  ASSERT_TRUE(held(0));
  press(Key::Escape);
  EXPECT_FALSE(editor.search.finder.asked());
  gates->at(0)->open();
  for (int i = 0; i < 5; ++i) h.frame();
  EXPECT_TRUE(editor.search.hits.empty()) << "the hits of a search given up landed";

  editor.search.open = true;
  editor.search.focus_field = true;
  h.settle();
  ASSERT_TRUE(held(1));
  gates->at(1)->open();
  ASSERT_TRUE(landed());
  EXPECT_EQ(editor.search.hits.size(), 5u);
  EXPECT_EQ(selected(), "Apple 1");
}

}  // namespace
}  // namespace vornalith::editor
