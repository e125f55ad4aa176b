// Inline text editing through headless frames: the field's first selection, Enter, Tab
// and Escape, committing trimmed text as one undo step, the just-created topic that is
// left blank and taken back with its undo step, restarting an edit, cancelling, an edit
// whose topic disappears, the repaint while the topic is hidden, and the map's title
// following the root. Then a paste into the field that fails says why, a huge pasted
// text is painted only around the caret, where typing shows, and a huge text in edit
// costs each frame what it shows. Every way the field's text reaches the topic is
// reported for the store, and another participant's change of the topic under edit is
// the furthest the field's undo goes back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/diff.hpp"
#include "tests/app/editor/frames.hpp"

namespace vornalith::editor {
namespace {

using testing::EditorFrames;
using testing::text_of;
using testing::topic;
using toolkit::input::Key;
using toolkit::input::Modifiers;

class Editing : public EditorFrames {
 protected:
  void start(std::string_view text, std::optional<std::string> initial = std::nullopt) {
    with_edits([&](Edits& e) { editor.start_editing(e, topic(map, text), std::move(initial)); });
    h.settle();
  }
  void add_child() {
    with_edits([&](Edits& e) { editor.add_child(e); });
    h.settle();
  }
  void press(Key key, Modifiers mods = {}) {
    h.key(key, mods);
    h.settle();
  }
  void undo() {
    with_edits([&](Edits& e) {
      editor.cancel_editing(e);
      e.undo();
    });
    h.settle();
  }
  // Keys and texts in the field: "End" and "Home" (with Ctrl: the text's ends),
  // "BackSpace", or a text typed.
  void act(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
      if (step == "End" || step == "Home") {
        press(step == "End" ? Key::End : Key::Home, Modifiers::cmd());
      } else if (step == "BackSpace") {
        press(Key::Backspace);
      } else {
        h.type(step);
        h.settle();
      }
    }
  }
};

TEST_F(Editing, OwnTextStartsSelectedAndTypingReplacesIt) {
  start("Beta");
  ASSERT_TRUE(editor.interaction.editing);
  EXPECT_TRUE(editor.interaction.editing->select_all);
  h.type("Gamma");
  h.settle();
  // The topic shows the typed text at once, without an undo step.
  EXPECT_EQ(text_of(map, topic(map, "Gamma")), "Gamma");
  EXPECT_EQ(undo_steps(), 0u);
  press(Key::Enter);
  EXPECT_FALSE(editor.interaction.editing);
  EXPECT_EQ(undo_steps(), 1u);
  undo();
  EXPECT_EQ(map.children(map.root).size(), 2u);
  EXPECT_EQ(text_of(map, map.children(map.root)[1]), "Beta");
}

TEST_F(Editing, TypedStartKeepsTheCursorAfterIt) {
  start("Beta", "B");
  h.type("y");
  h.settle();
  press(Key::Enter);
  EXPECT_EQ(text_of(map, map.children(map.root)[1]), "By");
}

TEST_F(Editing, EscapeCommitsTrimmedTextAsOneStep) {
  start("Beta");
  h.type("  Beta two ");
  h.settle();
  press(Key::Escape);
  EXPECT_FALSE(editor.interaction.editing);
  EXPECT_EQ(text_of(map, map.children(map.root)[1]), "Beta two");
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(Editing, BlankTextNeverBlanksATopic) {
  start("Beta");
  h.type("   ");
  h.settle();
  press(Key::Enter);
  EXPECT_EQ(text_of(map, map.children(map.root)[1]), "Beta");
  EXPECT_EQ(undo_steps(), 0u);
  EXPECT_EQ(editor.interaction.adders_until, 0);
}

TEST_F(Editing, BlankNewTopicGoesWithItsUndoStepAndIdCounter) {
  select("Alpha");
  const std::uint64_t next_id = map.next_id;
  const std::size_t topics = map.nodes.size();
  add_child();
  ASSERT_TRUE(editor.interaction.editing);
  EXPECT_EQ(map.nodes.size(), topics + 1);
  EXPECT_EQ(undo_steps(), 1u);
  h.type("  ");
  h.settle();
  press(Key::Enter);
  EXPECT_EQ(map.nodes.size(), topics);
  EXPECT_EQ(undo_steps(), 0u);
  EXPECT_EQ(map.next_id, next_id);
  EXPECT_EQ(editor.selection.primary, topic(map, "Alpha"));
  EXPECT_FALSE(editor.interaction.new_topic);
}

TEST_F(Editing, AddedTopicWithTextTakesTwoSteps) {
  select("Beta");
  add_child();
  h.type("Idea");
  h.settle();
  // The lit add buttons repaint every frame, so settling runs on: time the press itself.
  const double pressed = h.now();
  press(Key::Enter);
  EXPECT_EQ(testing::children_text(map, topic(map, "Beta")), "Idea");
  EXPECT_EQ(undo_steps(), 2u);
  // Enter after text lights the add buttons for five seconds.
  EXPECT_NEAR(editor.interaction.adders_until, pressed + 5, 0.5);
}

TEST_F(Editing, WhatKeepsABlankNewTopic) {
  struct Case {
    const char* name;
    void (*give)(Node&);
    bool stays;
  };
  const Case cases[] = {
      {"nothing", [](Node&) {}, false},
      {"a comment", [](Node& n) { n.comments.push_back({}); }, false},
      {"a link", [](Node& n) { n.link = "https://example.com"; }, false},
      {"a blank note", [](Node& n) { n.note = " \n"; }, false},
      {"a note", [](Node& n) { n.note = "see"; }, true},
      {"an attachment", [](Node& n) { n.attachments.push_back({}); }, true},
      {"an image", [](Node& n) { n.image = TopicImage{}; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    map = testing::plan_map();
    editor = Editor::create(map.id, map.root);
    select("Beta");
    add_child();
    const NodeId added = *editor.interaction.new_topic;
    c.give(*map.node_mut(added));
    press(Key::Escape);
    EXPECT_EQ(map.node(added) != nullptr, c.stays);
  }
}

TEST_F(Editing, TabAddsAChildOnlyAfterTextOrOnTheRoot) {
  // Blank on the root: nothing committed, a child of the root added and edited.
  start("Plan");
  h.key(Key::A, Modifiers::cmd());
  h.key(Key::Delete);
  h.settle();
  press(Key::Tab);
  EXPECT_EQ(text_of(map, map.root), "Plan");
  ASSERT_TRUE(editor.interaction.editing);
  EXPECT_EQ(map.parent(editor.interaction.editing->node), map.root);
  EXPECT_EQ(map.children(map.root).size(), 3u);

  // Blank on that new topic: it goes and nothing is added.
  press(Key::Tab);
  EXPECT_FALSE(editor.interaction.editing);
  EXPECT_EQ(map.children(map.root).size(), 2u);

  // After text: the text is committed and editing moves to a new child of it.
  start("Beta");
  h.type("Gamma");
  h.settle();
  press(Key::Tab);
  const NodeId gamma = topic(map, "Gamma");
  ASSERT_TRUE(editor.interaction.editing);
  EXPECT_EQ(map.parent(editor.interaction.editing->node), gamma);
  EXPECT_EQ(editor.interaction.new_topic, editor.interaction.editing->node);
}

TEST_F(Editing, RootTextDrivesTheTitle) {
  start("Plan");
  h.type("Trip ");
  h.settle();
  EXPECT_EQ(map.title, "Trip ");  // follows the typed text while it is typed
  EXPECT_EQ(undo_steps(), 0u);
  press(Key::Enter);
  EXPECT_EQ(map.title, "Trip");
  EXPECT_EQ(text_of(map, map.root), "Trip");
  undo();
  EXPECT_EQ(map.title, "Plan");
}

TEST_F(Editing, EmojiSequencesAreStoredByteForByte) {
  for (const std::string text : {"Plan 🚀", "👨‍👩‍👧‍👦 family", "🇩🇪 flag"}) {
    SCOPED_TRACE(text);
    start("Beta", std::string());
    h.type(text);
    h.settle();
    press(Key::Enter);
    EXPECT_EQ(text_of(map, map.children(map.root)[1]), text);
    with_edits([&](Edits& e) { e.undo(); });
    h.settle();
  }
}

// The field types in the topic's own painted size: 22 for the root, 17 at one ancestor,
// 15 deeper, and 18 for a floating topic, which has no parent either but is not the root.
TEST_F(Editing, TheFieldTypesInTheTopicsOwnSize) {
  const NodeId floating = *map.insert_child(map.root, std::nullopt, "Loose");
  std::erase(map.node_mut(map.root)->children, floating);
  map.node_mut(floating)->parent.reset();
  map.node_mut(floating)->float_pos = FloatPos{0, 300};
  h.settle();
  struct Case {
    const char* text;
    float base;
    std::string_view family;
  };
  for (const Case& c : {Case{"Plan", 22, toolkit::fonts::kContentBold}, Case{"Alpha", 17, toolkit::fonts::kContent},
                        Case{"One", 15, toolkit::fonts::kContent}, Case{"Loose", 18, toolkit::fonts::kContentBold}}) {
    SCOPED_TRACE(c.text);
    start(c.text);
    const auto* field = h.find("Topic text");
    ASSERT_NE(field, nullptr);
    const float row = h.ctx().text().row_height(toolkit::text::font(editor.view.zoom * c.base, c.family));
    EXPECT_NEAR(field->rect.height(), row, 0.01f);
    press(Key::Escape);
  }
}

TEST_F(Editing, RestartingAnEditOfTheSameTopicKeepsTheOldText) {
  // Type over "Beta", restart the edit (a double-click on it), Enter, undo.
  start("Beta");
  h.type("New");
  h.settle();
  start("New");
  press(Key::Enter);
  EXPECT_EQ(text_of(map, map.children(map.root)[1]), "New");
  EXPECT_EQ(undo_steps(), 1u);
  undo();
  EXPECT_EQ(text_of(map, map.children(map.root)[1]), "Beta");
}

TEST_F(Editing, StartingAnotherTopicCommitsTheRunningEdit) {
  start("Beta");
  h.type("Gamma");
  h.settle();
  start("Alpha");
  EXPECT_EQ(editor.interaction.editing->node, topic(map, "Alpha"));
  EXPECT_EQ(editor.interaction.editing->old_text, "Alpha");
  EXPECT_EQ(text_of(map, map.children(map.root)[1]), "Gamma");
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(Editing, CancelPutsTheOldTextBackAndRecordsNothing) {
  start("Beta");
  h.type("Gamma");
  h.settle();
  with_edits([&](Edits& e) { editor.cancel_editing(e); });
  EXPECT_FALSE(editor.interaction.editing);
  EXPECT_EQ(text_of(map, map.children(map.root)[1]), "Beta");
  EXPECT_EQ(undo_steps(), 0u);
}

TEST_F(Editing, AnEditWhoseTopicVanishesEndsWithoutCommit) {
  start("Beta");
  h.type("Gamma");
  h.settle();
  map.remove(map.children(map.root)[1]);  // another participant deleted it
  h.settle();
  EXPECT_FALSE(editor.interaction.editing);
  EXPECT_EQ(undo_steps(), 0u);
}

TEST_F(Editing, AHiddenTopicAsksForOneRepaintNotOnePerFrame) {
  start("One");
  ASSERT_TRUE(editor.interaction.editing);
  map.node_mut(topic(map, "Alpha"))->collapsed = true;  // folded away by someone else
  // Generous bound: a repaint asked every frame would run the settle to its limit.
  EXPECT_LT(h.settle(64), 10);
  EXPECT_TRUE(editor.interaction.editing);
}

TEST_F(Editing, APasteIntoTheFieldThatFailsSaysWhy) {
  const std::string reason = "the clipboard's owner did not answer";
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "read ends frames after the Ctrl+V" : "read ends in the Ctrl+V's frame");
    start("Beta", "Beta");
    h.clipboard().failure = reason;
    h.clipboard().hold = late;
    const std::size_t toasts = editor.toasts().size();
    press(Key::V, Modifiers::cmd());
    if (late) {
      EXPECT_EQ(editor.toasts().size(), toasts);  // still being read
      h.clipboard().finish_reads();
      h.settle();
    }
    ASSERT_EQ(editor.toasts().size(), toasts + 1);
    EXPECT_EQ(editor.toasts().back().text, "Could not paste: " + reason + ".");
    // The edit goes on with its text as it was.
    ASSERT_TRUE(editor.interaction.editing);
    EXPECT_EQ(editor.interaction.editing->text, "Beta");
    press(Key::Escape);
  }
}

TEST_F(Editing, AHugePastedTextIsPaintedAroundTheCaretWhereTypingShows) {
  // A 3 MB outline pasted into the field becomes one line of the topic's text.
  std::string outline;
  for (int k = 0; outline.size() < 3'000'000; ++k) outline += "- item " + std::to_string(k) + " of the list\n";
  start("Beta", "");
  std::vector<std::string> painted;
  h.ctx().text().observe_paint([&](const toolkit::text::Galley& g) { painted.push_back(g.text()); });
  h.paste(outline);
  h.settle();
  h.type("ZQX");
  painted.clear();
  h.settle();
  h.ctx().text().observe_paint({});
  ASSERT_TRUE(editor.interaction.editing);
  const std::string& typed = editor.interaction.editing->text;
  ASSERT_EQ(typed.size(), outline.size() + 3);
  EXPECT_TRUE(typed.ends_with("of the list ZQX"));
  EXPECT_EQ(typed.find('\n'), std::string::npos);  // line breaks became spaces
  // The field paints the text's end with what was typed, and nothing paints megabytes.
  bool shows_end = false;
  for (const std::string& text : painted) {
    EXPECT_LE(text.size(), std::size_t{64} << 10);
    shows_end = shows_end || text.ends_with("of the list ZQX");
  }
  EXPECT_TRUE(shows_end);
  // The end of the text goes on being edited there.
  press(Key::Backspace);
  press(Key::Enter);
  EXPECT_TRUE(text_of(map, map.children(map.root)[1]).ends_with("of the list ZQ"));
}

// A root with a 3 MB text in edit (its text is the map's title): each frame looks up and
// lays out texts for what it shows (the field's window around the caret, the topic's
// shown part, the map bar's title cut to its width), not for the whole text, and no
// accessible name carries megabytes. The topic in edit is a few rows tall, with the "…"
// mark where its text is cut in view; the topic and the title follow the keys typed.
TEST_F(Editing, AHugeTextInEditCostsEachFrameWhatItShows) {
  std::string text;
  for (int k = 0; text.size() < 3'000'000; ++k) text += "word" + std::to_string(k) + " ";
  with_edits([&](Edits& e) { editor.start_editing(e, map.root, text); });
  h.settle();
  ASSERT_EQ(map.title, text);
  constexpr int kFrames = 4;
  const std::size_t before = h.ctx().text().stats().key_bytes;
  for (int i = 0; i < kFrames; ++i) h.frame();
  const std::size_t per_frame = (h.ctx().text().stats().key_bytes - before) / kFrames;
  EXPECT_LT(per_frame, std::size_t{128} << 10);
  for (const toolkit::a11y_recorder::Node& node : h.ctx().a11y().nodes())
    EXPECT_LT(node.name.size(), std::size_t{2} << 10) << node.name.substr(0, 40);
  // The map bar names the title by its start, cut with "…".
  const std::string rename = "Rename map: " + text.substr(0, 1000);
  bool named_by_start = false;
  for (const toolkit::a11y_recorder::Node& node : h.ctx().a11y().nodes())
    named_by_start = named_by_start || (node.name.starts_with(rename) && node.name.ends_with("\u2026"));
  EXPECT_TRUE(named_by_start);

  // The field over the topic: within the canvas, a few rows tall, and the dim "…" mark
  // painted inside it (the caret stands at the end, so the text before is cut).
  std::optional<toolkit::Rect> field;
  for (const toolkit::a11y_recorder::Node& node : h.ctx().a11y().nodes())
    if (node.name == "Topic text") field = node.rect;
  ASSERT_TRUE(field);
  EXPECT_LT(field->height(), 400.f);
  EXPECT_GE(field->min.y, 0.f);
  EXPECT_LE(field->max.y, 800.f);
  EXPECT_GT(testing::vertices_in(*field, {toolkit::text::FieldStyle{}.hint_color}), 0u);

  // Keys typed at the end: the topic's text and the title follow them.
  h.type("a");
  h.settle();
  h.type("b");
  h.settle();
  EXPECT_EQ(map.node(map.root)->text, text + "ab");
  EXPECT_EQ(map.title, text + "ab");
}

// Undo and redo in the field put back a huge text byte for byte, and its topic follows.
TEST_F(Editing, UndoInAHugeTextPutsBackEveryByte) {
  std::string text;
  for (int k = 0; text.size() < 3'000'000; ++k) text += "w" + std::to_string(k) + (k % 7 == 0 ? "\u00e9 " : " ");
  with_edits([&](Edits& e) { editor.start_editing(e, map.root, text); });
  h.settle();
  h.type("xy");
  h.settle();
  press(Key::Backspace);
  press(Key::Home, Modifiers::cmd());
  h.type("Q");
  h.settle();
  const std::vector<std::string> states = {text + "x", text + "xy", text, "Q" + text + "x"};
  press(Key::Z, Modifiers::cmd());
  EXPECT_TRUE(editor.interaction.editing->text == states[0]);
  press(Key::Z, Modifiers::cmd());
  EXPECT_TRUE(editor.interaction.editing->text == states[1]);
  press(Key::Z, Modifiers::cmd());
  EXPECT_TRUE(editor.interaction.editing->text == states[2]);
  press(Key::Y, Modifiers::cmd());
  press(Key::Y, Modifiers::cmd());
  press(Key::Y, Modifiers::cmd());
  EXPECT_TRUE(editor.interaction.editing->text == states[3]);
  EXPECT_TRUE(map.node(map.root)->text == states[3]);
  EXPECT_TRUE(map.title == states[3]);
}

// An edit committed, undone on the canvas, and the topic edited again: undo in the field
// goes back only through this edit's own steps, to the text the edit began with, never
// into the steps of the earlier edit (recorded against its longer text, they ended the
// app with out_of_range and lost the topic's text). The committed edit stays on the
// canvas's redo list, byte for byte.
TEST_F(Editing, FieldUndoStaysWithinItsOwnEdit) {
  std::string huge;
  for (int k = 0; huge.size() < 3'000'000; ++k) huge += "w" + std::to_string(k) + (k % 5 == 0 ? " \u00e9\U0001F44B " : " ");
  huge += "end";  // a topic's text holds no white space at its ends
  struct Case {
    const char* name;
    std::string text;                    // the root's text
    std::vector<std::string> first;      // the first edit: keys and texts typed after F2
    std::string committed;               // what it committed
    std::vector<std::string> second;     // the second edit, after the canvas undo
    std::vector<std::string> undone;     // the field's text after each Ctrl+Z that follows
  };
  const Case cases[] = {
      {"at the end", "Welcome to Vornalith \U0001F44B", {"End", " ZZZ"}, "Welcome to Vornalith \U0001F44B ZZZ",
       {"xy"}, {"Welcome to Vornalith \U0001F44B", "Welcome to Vornalith \U0001F44B"}},
      {"at both ends", "Welcome to Vornalith \U0001F44B", {"Home", "AAA ", "End", " ZZZ"},
       "AAA Welcome to Vornalith \U0001F44B ZZZ", {"xy", "BackSpace", "Home", "Q"},
       {"x", "xy", "Welcome to Vornalith \U0001F44B", "Welcome to Vornalith \U0001F44B"}},
      {"in megabytes", huge, {"End", " ZZZ"}, huge + " ZZZ", {"xy"}, {huge, huge}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    map = testing::plan_map();
    map.node_mut(map.root)->text = map.title = c.text;
    editor = Editor::create(map.id, map.root);
    h.settle();
    press(Key::F2);
    act(c.first);
    press(Key::Enter);
    ASSERT_TRUE(map.node(map.root)->text == c.committed);
    press(Key::Z, Modifiers::cmd());  // on the canvas
    ASSERT_TRUE(map.node(map.root)->text == c.text);
    press(Key::F2);
    act(c.second);
    for (const std::string& undone : c.undone) {
      press(Key::Z, Modifiers::cmd());  // in the field
      ASSERT_TRUE(editor.interaction.editing);
      EXPECT_TRUE(editor.interaction.editing->text == undone);
      EXPECT_TRUE(map.node(map.root)->text == undone);
    }
    press(Key::Enter);
    EXPECT_TRUE(map.node(map.root)->text == c.text);
    EXPECT_TRUE(map.title == c.text);
    // Nothing changed, nothing recorded: the committed edit can still be redone.
    EXPECT_EQ(undo_steps(), 0u);
    press(Key::Z, Modifiers::cmd_shift());
    EXPECT_TRUE(map.node(map.root)->text == c.committed);
  }
}

// A remote change of the topic under edit, to a text of the same length (which may sit in
// the same buffer): the topic follows the field's text whole, never a span of the field
// applied to the other text; the remote text becomes the text from before the edit, so a
// commit's undo gives it back.
TEST_F(Editing, ARemoteChangeOfTheEditedTopicNeverTakesASpan) {
  start("Beta");
  const NodeId beta = editor.interaction.editing->node;
  h.type("Gamma");
  h.settle();
  Patch patch;
  {
    MindMap theirs = map;
    theirs.node_mut(beta)->text = "Delta";
    patch = diff::diff(map, theirs);
  }
  map.node_mut(beta)->text.assign("Delta");  // same length, likely the same buffer
  editor.apply_remote(patch, map);
  h.type("!");
  h.settle();
  EXPECT_EQ(editor.interaction.editing->text, "Gamma!");
  EXPECT_EQ(text_of(map, beta), "Gamma!");
  press(Key::Enter);
  EXPECT_EQ(text_of(map, beta), "Gamma!");
  undo();
  EXPECT_EQ(text_of(map, beta), "Delta");
}

// Another participant's change of `id`'s text, as the app hands it to the editor: the map
// takes it, then the editor the patch.
void remote_text(Editor& editor, MindMap& map, NodeId id, const std::string& text) {
  MindMap theirs = map;
  theirs.node_mut(id)->text = text;
  if (id == theirs.root) theirs.title = text;
  const Patch patch = diff::diff(map, theirs);
  map = std::move(theirs);
  editor.apply_remote(patch, map);
}

// The frames' results say whether any of them reported a change the store must follow.
class StoredEditing : public Editing {
 protected:
  StoredEditing() {
    h.set_ui([this](toolkit::Context& ctx) {
      run(ctx);
      reported = reported || result->changed_unrecorded;
    });
  }
  bool reported = false;
};

// Each way the field's text reaches the topic while it is typed, one after the other on
// one edit: a key, the field's undo and redo, a paste into the field, the topic taking the
// field's text whole after another participant's change, and a cancel. Each puts the
// field's text into the topic and says so for the store: a change the app is not told of
// is written by no save until something else is (a crash meanwhile loses it).
TEST_F(StoredEditing, EveryWayTheFieldsTextReachesTheTopicIsReportedForTheStore) {
  start("Beta");
  const NodeId beta = editor.interaction.editing->node;
  struct Step {
    const char* name;
    std::function<void()> act;
    std::string topic;  // the topic's text after it
  };
  const Step steps[] = {
      {"a key", [&] { h.type("Gamma"); }, "Gamma"},
      {"the field's undo", [&] { h.key(Key::Z, Modifiers::cmd()); }, "Beta"},
      {"the field's redo", [&] { h.key(Key::Z, Modifiers::cmd_shift()); }, "Gamma"},
      {"a paste into the field", [&] { h.paste(" pasted"); }, "Gamma pasted"},
      // The topic holds their text until the next frame puts the field's back.
      {"a remote change taken whole", [&] { remote_text(editor, map, beta, "Delta"); }, "Gamma pasted"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    h.settle();
    reported = false;
    step.act();
    h.settle();
    EXPECT_TRUE(reported);
    EXPECT_EQ(text_of(map, beta), step.topic);
    ASSERT_TRUE(editor.interaction.editing);
    EXPECT_EQ(editor.interaction.editing->text, step.topic);
  }
  // A cancel, outside a frame as the toolbar's undo does it, puts back the text from
  // before the edit (now the other participant's).
  Edits edits = editor.edits(map);
  editor.cancel_editing(edits);
  EXPECT_TRUE(edits.changed_unrecorded());
  EXPECT_FALSE(edits.changed());
  EXPECT_EQ(text_of(map, beta), "Delta");
  // Nothing typed since: nothing to report.
  reported = false;
  h.settle();
  EXPECT_FALSE(reported);
}

// Another participant changes the topic under edit: the field's undo goes back to their
// text and no further, so Ctrl+Z until it stops, then Escape (a commit) leaves their text
// in the topic with nothing recorded; with something typed before their change, after it,
// both, or nothing, and in a text of megabytes changed at its start.
TEST_F(Editing, FieldUndoStopsAtAnotherParticipantsChange) {
  std::string huge;
  for (int k = 0; huge.size() < 3'000'000; ++k) huge += "w" + std::to_string(k) + " ";
  huge += "end";
  struct Case {
    const char* name;
    std::string text;                  // the topic's before the edit
    std::vector<std::string> before;   // typed after F2 (the whole text selected), before the change
    std::string theirs;                // the other participant's text
    std::vector<std::string> after;    // typed after the change
  };
  const Case cases[] = {
      {"typed before", "Beta", {"xy"}, "Remote Delta", {}},
      {"typed before and after", "Beta", {"xy", "End", " z"}, "Remote Delta", {"!", "Home", "Q"}},
      {"typed after", "Beta", {}, "Remote Delta", {"End", "!"}},
      {"nothing typed", "Beta", {}, "Remote Delta", {}},
      {"in megabytes", huge, {"End", " typed"}, "Their " + huge, {"!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    map = testing::plan_map();
    const NodeId beta = topic(map, "Beta");
    map.node_mut(beta)->text = c.text;
    editor = Editor::create(map.id, map.root);
    h.settle();
    editor.selection.primary = beta;
    press(Key::F2);
    ASSERT_TRUE(editor.interaction.editing);
    act(c.before);
    remote_text(editor, map, beta, c.theirs);
    h.settle();
    act(c.after);
    // Ctrl+Z until the field's text stays as it is (a bound, so a field that never stops
    // fails rather than hangs).
    std::string last;
    for (int i = 0; i < 20 && editor.interaction.editing->text != last; ++i) {
      last = editor.interaction.editing->text;
      press(Key::Z, Modifiers::cmd());
      ASSERT_TRUE(editor.interaction.editing);
    }
    EXPECT_TRUE(editor.interaction.editing->text == c.theirs);
    EXPECT_TRUE(map.node(beta)->text == c.theirs);
    press(Key::Escape);
    EXPECT_FALSE(editor.interaction.editing);
    EXPECT_TRUE(map.node(beta)->text == c.theirs);
    EXPECT_EQ(undo_steps(), 0u);
  }
}

}  // namespace
}  // namespace vornalith::editor
