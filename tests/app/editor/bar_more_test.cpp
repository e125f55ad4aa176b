// The more-options block through headless editor frames: which actions are available
// for which topic, the labels that follow the topic's state, the style clipboard, and the
// bar going back to its buttons after an action.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/editor/bar.hpp"
#include "tests/app/editor/bar_fixture.hpp"

namespace vornalith::editor {
namespace {

using testing::BarFrames;

// Plan with Alpha (One, Two), Beta (Solo) and Gamma.
MindMap more_map() {
  MindMap map = testing::plan_map();
  const NodeId beta = testing::topic(map, "Beta");
  map.insert_child(beta, std::nullopt, "Solo");
  map.insert_child(map.root, std::nullopt, "Gamma");
  return map;
}

class MoreOptions : public BarFrames {
 protected:
  MoreOptions() : BarFrames(more_map()) {}

  // The names of the actions drawn enabled, in their order.
  std::string enabled_actions() {
    static const char* const kAll[] = {"Cut",           "Copy",          "Paste",         "Duplicate",
                                       "Copy as text",  "Copy style",    "Paste style",   "Add numbering",
                                       "Sort A\xE2\x80\x93Z", "Sort Z\xE2\x80\x93" "A", "Expand all",
                                       "Collapse all",  "Focus mode",    "Show as boundary", "Note", "Delete"};
    std::string out;
    for (const char* name : kAll) {
      EXPECT_TRUE(shown(name)) << name;
      if (!enabled(name)) continue;
      if (!out.empty()) out += ",";
      out += name;
    }
    return out;
  }
};

TEST_F(MoreOptions, AvailabilityByTopic) {
  struct Case {
    const char* topic;
    std::string expected;
  };
  const Case cases[] = {
      {"Gamma", "Cut,Copy,Duplicate,Copy as text,Copy style,Focus mode,Show as boundary,Note,Delete"},
      {"Beta",
       "Cut,Copy,Duplicate,Copy as text,Copy style,Add numbering,Expand all,Collapse all,Focus mode,"
       "Show as boundary,Note,Delete"},
      {"Alpha",
       "Cut,Copy,Duplicate,Copy as text,Copy style,Add numbering,Sort A\xE2\x80\x93Z,Sort Z\xE2\x80\x93"
       "A,Expand all,Collapse all,Focus mode,Show as boundary,Note,Delete"},
      {"Plan",
       "Copy,Copy as text,Copy style,Add numbering,Sort A\xE2\x80\x93Z,Sort Z\xE2\x80\x93"
       "A,Expand all,Collapse all,Focus mode,Note"},
  };
  for (const Case& c : cases) {
    open(BarMode::More, {c.topic});
    EXPECT_EQ(enabled_actions(), c.expected) << c.topic;
  }
}

TEST_F(MoreOptions, FocusedTopicCountsAsTheRoot) {
  open(BarMode::More, {"Alpha"});
  click("Focus mode");
  EXPECT_EQ(editor.view.focus, testing::topic(map, "Alpha"));
  editor.bar.mode = BarMode::More;
  h.settle();
  EXPECT_TRUE(shown("Exit focus"));
  for (const char* name : {"Cut", "Duplicate", "Delete"}) EXPECT_FALSE(enabled(name)) << name;
  EXPECT_FALSE(shown("Show as boundary") && enabled("Show as boundary"));
  click("Exit focus");
  EXPECT_EQ(editor.view.focus, std::nullopt);
}

// Focus mode fits its branch to the canvas, moving the whole map: the bar, under a pointer
// still resting on its "Focus mode" item, is placed by its topic again, not left where the
// topic stood before.
TEST_F(MoreOptions, FocusModePlacesTheBarByItsTopicAgain) {
  open(BarMode::More, {"Alpha"});
  const toolkit::Rect before = h.find("Topic: Alpha")->rect;
  click("Focus mode");
  h.advance(1);  // the fit and the bar's slide back to its buttons
  h.settle();
  const auto* topic = h.find("Topic: Alpha");
  ASSERT_TRUE(topic && editor.bar.spot);
  ASSERT_FALSE(topic->rect == before) << "focus mode did not move the map";
  const toolkit::Rect& t = topic->rect;
  const toolkit::Rect& b = editor.bar.spot->rect;
  const float gap_y = std::max({0.0f, b.min.y - t.max.y, t.min.y - b.max.y});
  const float gap_x = std::max({0.0f, b.min.x - t.max.x, t.min.x - b.max.x});
  EXPECT_LT(std::max(gap_x, gap_y), 24) << "the bar stands away from its topic";
}

TEST_F(MoreOptions, EveryActionReturnsToTheButtonsButNote) {
  struct Case {
    const char* action;
    BarMode mode;  // after the action
  };
  const Case cases[] = {
      {"Copy", BarMode::None},          {"Add numbering", BarMode::None}, {"Collapse all", BarMode::None},
      {"Copy style", BarMode::None},    {"Sort Z\xE2\x80\x93" "A", BarMode::None},
      {"Paste style", BarMode::None},   // found a style: applies it, then back
      {"Focus mode", BarMode::None},    {"Note", BarMode::Note},
  };
  for (const Case& c : cases) {
    open(BarMode::More, {"Alpha"});
    ASSERT_TRUE(enabled(c.action)) << c.action;
    // The frame of the click, before the slide has run out.
    const auto* node = h.find(c.action);
    h.move(node->rect.center());
    h.press();
    h.release();
    for (int i = 0; i < 10 && editor.bar.mode == BarMode::More; ++i) h.frame();
    EXPECT_EQ(editor.bar.mode, c.mode) << c.action;
    EXPECT_EQ(editor.bar.prev_mode, BarMode::More) << c.action;
    // Coming from More, the slide runs backwards for the note tool as for the buttons.
    EXPECT_EQ(editor.bar.slide, Slide::Back) << c.action;
    h.settle();
    editor.view.focus.reset();
  }
}

TEST_F(MoreOptions, NumberingLabelFollowsTheTopic) {
  open(BarMode::More, {"Alpha"});
  click("Add numbering");
  EXPECT_TRUE(map.node(testing::topic(map, "Alpha"))->numbered);
  EXPECT_EQ(undo_steps(), 1u);
  editor.bar.mode = BarMode::More;
  h.settle();
  EXPECT_TRUE(shown("Remove numbering"));
  click("Remove numbering");
  EXPECT_FALSE(map.node(testing::topic(map, "Alpha"))->numbered);
}

TEST_F(MoreOptions, BoundaryFlipsEachSelectedTopic) {
  map.node_mut(testing::topic(map, "Beta"))->style.boundary = true;
  open(BarMode::More, {"Beta", "Gamma"});
  click("Show as boundary");
  EXPECT_FALSE(map.node(testing::topic(map, "Beta"))->style.boundary);
  EXPECT_TRUE(map.node(testing::topic(map, "Gamma"))->style.boundary);
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(MoreOptions, CopyAsTextPutsTheBranchOutlineOnTheClipboard) {
  open(BarMode::More, {"Alpha"});
  click("Copy as text");
  const std::string text = h.clipboard().value.value_or("");
  EXPECT_NE(text.find("Alpha"), std::string::npos) << text;
  EXPECT_NE(text.find("One"), std::string::npos) << text;
  EXPECT_EQ(text.find("Beta"), std::string::npos) << text;
  ASSERT_FALSE(editor.toasts().empty());
  EXPECT_EQ(editor.toasts().back().text, "Copied as text");
}

TEST_F(MoreOptions, StyleCopiedInOneMapPastesInAnotherKeepingEachEmoji) {
  NodeStyle copied;
  copied.color = Rgb{0xEC, 0x4F, 0x8C};
  copied.italic = true;
  copied.icon = "\xE2\xAD\x90";  // ⭐
  map.node_mut(testing::topic(map, "Alpha"))->style = copied;
  open(BarMode::More, {"Alpha"});
  EXPECT_FALSE(enabled("Paste style"));
  click("Copy style");
  EXPECT_EQ(editor.toasts().back().text, "Style copied");

  // Another map opened later in the same run.
  map = testing::plan_map();
  map.id = 8;
  map.node_mut(testing::topic(map, "One"))->style.icon = "\xF0\x9F\x94\xA5";  // 🔥
  editor = Editor::create(map.id, map.root);
  h.settle();
  open(BarMode::More, {"Two", "One"});
  ASSERT_TRUE(enabled("Paste style"));
  click("Paste style");
  for (const char* name : {"One", "Two"}) {
    const NodeStyle& s = map.node(testing::topic(map, name))->style;
    EXPECT_EQ(s.color, copied.color) << name;
    EXPECT_TRUE(s.italic) << name;
  }
  EXPECT_EQ(map.node(testing::topic(map, "One"))->style.icon, "\xF0\x9F\x94\xA5");
  EXPECT_EQ(map.node(testing::topic(map, "Two"))->style.icon, std::nullopt);
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(MoreOptions, PasteIsAvailableOnceABranchWasCopied) {
  open(BarMode::More, {"Gamma"});
  EXPECT_FALSE(enabled("Paste"));
  click("Copy");
  open(BarMode::More, {"Beta"});
  ASSERT_TRUE(enabled("Paste"));
  click("Paste");
  EXPECT_EQ(testing::children_text(map, testing::topic(map, "Beta")), "Solo,Gamma");
}

}  // namespace
}  // namespace vornalith::editor
