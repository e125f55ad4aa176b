// The keyboard map through headless frames: redo before undo, the modifier rule of the
// bindings (extra Shift allowed, Ctrl never for a plain key), reordering at the ends of a
// sibling list, typing to start an edit, the zoom limits, the Escape cascade, Enter with
// nothing selected, and the states in which map keys do not reach the map at all.
#include <gtest/gtest.h>

#include <imgui.h>

#include <string>
#include <utility>

#include "tests/app/editor/frames.hpp"

namespace vornalith::editor {
namespace {

using testing::children_text;
using testing::EditorFrames;
using testing::text_of;
using testing::topic;
using toolkit::input::Key;
using toolkit::input::Modifiers;

class Keys : public EditorFrames {
 protected:
  void SetUp() override { h.settle(); }

  void press(Key key, Modifiers mods = {}) {
    h.key(key, mods);
    h.settle();
  }
  // Commits a running edit, as a click elsewhere would, so that map keys apply again.
  void commit() {
    with_edits([&](Edits& e) { editor.commit_editing(e); });
    h.settle();
  }
};

TEST_F(Keys, RedoIsTriedBeforeUndo) {
  select("Beta");
  press(Key::B, Modifiers::cmd());
  ASSERT_TRUE(map.node(topic(map, "Beta"))->style.bold);
  ASSERT_EQ(undo_steps(), 1u);

  // Nothing to redo: Ctrl+Shift+Z still must not fall through to undo.
  press(Key::Z, Modifiers::cmd_shift());
  EXPECT_TRUE(map.node(topic(map, "Beta"))->style.bold);
  EXPECT_EQ(undo_steps(), 1u);

  press(Key::Z, Modifiers::cmd());
  EXPECT_FALSE(map.node(topic(map, "Beta"))->style.bold);
  press(Key::Y, Modifiers::cmd());
  EXPECT_TRUE(map.node(topic(map, "Beta"))->style.bold);
  press(Key::Z, Modifiers::cmd());
  press(Key::Z, Modifiers::cmd_shift());
  EXPECT_TRUE(map.node(topic(map, "Beta"))->style.bold);
}

TEST_F(Keys, ExtraShiftStillMatchesButCtrlStopsAPlainKey) {
  struct Case {
    const char* name;
    Key key;
    Modifiers mods;
    const char* alpha_children;  // Alpha's children after the key
    const char* root_children;
  };
  const Case cases[] = {
      {"Tab", Key::Tab, {}, "One,Two,", "Alpha,Beta"},
      {"Shift+Tab", Key::Tab, Modifiers::shift_only(), "One,Two,", "Alpha,Beta"},
      {"Insert", Key::Insert, {}, "One,Two,", "Alpha,Beta"},
      {"Enter", Key::Enter, {}, "One,Two", "Alpha,,Beta"},
      {"Shift+Enter", Key::Enter, Modifiers::shift_only(), "One,Two", "Alpha,,Beta"},
      {"Ctrl+Enter", Key::Enter, Modifiers::cmd(), "One,Two", "Alpha,Beta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    map = testing::plan_map();
    editor = Editor::create(map.id, map.root);
    h.settle();
    select("Alpha");
    press(c.key, c.mods);
    EXPECT_EQ(children_text(map, topic(map, "Alpha")), c.alpha_children);
    EXPECT_EQ(children_text(map, map.root), c.root_children);
    // A topic that was added is being typed into.
    EXPECT_EQ(editor.interaction.editing.has_value(), std::string(c.root_children) != "Alpha,Beta" ||
                                                          std::string(c.alpha_children) != "One,Two");
  }
}

TEST_F(Keys, ReorderingStopsAtTheEndsWithoutAnUndoStep) {
  select("Two");
  press(Key::Down, Modifiers::alt_only());
  EXPECT_EQ(children_text(map, topic(map, "Alpha")), "One,Two");
  EXPECT_EQ(undo_steps(), 0u);
  // Alt+Down is not the plain Down arrow: the selection stays.
  EXPECT_EQ(editor.selection.primary, topic(map, "Two"));

  select("One");
  press(Key::Up, Modifiers::alt_only());
  EXPECT_EQ(children_text(map, topic(map, "Alpha")), "One,Two");
  EXPECT_EQ(undo_steps(), 0u);

  press(Key::Down, Modifiers::alt_only());
  EXPECT_EQ(children_text(map, topic(map, "Alpha")), "Two,One");
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(Keys, TypingStartsAnEditButASpaceAloneFoldsInstead) {
  select("Alpha");
  h.type(" ");
  h.settle();
  EXPECT_FALSE(editor.interaction.editing);

  h.type("a");
  h.settle();
  ASSERT_TRUE(editor.interaction.editing);
  EXPECT_EQ(editor.interaction.editing->text, "a");
  EXPECT_EQ(editor.interaction.editing->old_text, "Alpha");
  commit();
  EXPECT_EQ(text_of(map, map.children(map.root)[0]), "a");

  // Space is the fold key of a topic with children.
  select("a");
  press(Key::Space);
  EXPECT_TRUE(map.node(topic(map, "a"))->collapsed);
  EXPECT_FALSE(editor.interaction.editing);
}

TEST_F(Keys, ZoomKeysStopAtTheLimits) {
  struct Case {
    float from;
    Key key;
    float to;
  };
  const Case cases[] = {
      {3.5f, Key::Equals, 4.0f},
      {3.5f, Key::Plus, 4.0f},
      {1.0f, Key::Equals, 1.2f},
      {0.16f, Key::Minus, 0.15f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    editor.view.zoom = c.from;
    editor.view.pan = {100, 50};
    press(c.key, Modifiers::cmd());
    EXPECT_FLOAT_EQ(editor.view.zoom, c.to);
    // About the centre of the region (500, 400): that point stays where it was.
    const ImVec2 centre_before{(500 - 100) / c.from, (400 - 50) / c.from};
    EXPECT_NEAR(editor.view.pan.x + centre_before.x * editor.view.zoom, 500, 0.01);
    EXPECT_NEAR(editor.view.pan.y + centre_before.y * editor.view.zoom, 400, 0.01);
  }
}

TEST_F(Keys, EscapeUndoesOneThingAtATime) {
  const NodeId alpha = topic(map, "Alpha");
  editor.view.focus = alpha;
  h.settle();
  editor.selection.primary = alpha;
  h.settle();
  map.node_mut(alpha)->link = "https://example.com";
  press(Key::K, Modifiers::cmd());
  EXPECT_EQ(editor.bar.mode, BarMode::Link);
  EXPECT_EQ(editor.bar.link_text, "https://example.com");

  press(Key::Escape);
  EXPECT_EQ(editor.bar.mode, BarMode::None);
  EXPECT_EQ(editor.bar.prev_mode, BarMode::Link);
  EXPECT_EQ(editor.selection.primary, alpha);

  press(Key::Escape);
  EXPECT_FALSE(editor.selection.primary);
  EXPECT_EQ(editor.view.focus, alpha);

  editor.view.fit_request = false;
  h.key(Key::Escape);
  h.frame();
  EXPECT_FALSE(editor.view.focus);
  EXPECT_TRUE(editor.view.fit_request);

  h.settle();
  press(Key::Escape);  // nothing left to undo
  EXPECT_FALSE(editor.selection.primary);
  EXPECT_EQ(undo_steps(), 0u);
}

TEST_F(Keys, EscapeClosesPanelsBeforeTouchingTheSelection) {
  select("Beta");
  editor.selection.extra = {topic(map, "One")};
  editor.search.open = true;
  editor.search.current = topic(map, "Beta");
  editor.share.open = true;
  press(Key::Escape);
  EXPECT_FALSE(editor.search.open);
  EXPECT_FALSE(editor.search.current);
  EXPECT_TRUE(editor.share.open);
  press(Key::Escape);
  EXPECT_FALSE(editor.share.open);
  press(Key::Escape);
  EXPECT_TRUE(editor.selection.extra.empty());
  EXPECT_EQ(editor.selection.primary, topic(map, "Beta"));
}

TEST_F(Keys, EnterWithNothingSelectedSelectsTheShownRoot) {
  const NodeId alpha = topic(map, "Alpha");
  editor.view.focus = alpha;
  editor.selection.primary.reset();
  h.settle();
  press(Key::Enter);
  EXPECT_EQ(editor.selection.primary, alpha);
  EXPECT_EQ(map.nodes.size(), 5u);
  EXPECT_EQ(undo_steps(), 0u);
  // The second Enter is the selected focus root's: a sibling of a focus root is its child.
  press(Key::Enter);
  EXPECT_EQ(children_text(map, alpha), "One,Two,");
}

TEST_F(Keys, DeleteWithAConnectionSelectedRemovesOnlyTheConnection) {
  const NodeId one = topic(map, "One");
  const NodeId beta = topic(map, "Beta");
  const ConnectionId c = *map.connect(one, beta);
  editor.selection.primary = beta;
  editor.selection.connection = c;
  press(Key::Delete);
  EXPECT_TRUE(map.connections.empty());
  EXPECT_TRUE(map.node(beta));
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(Keys, CtrlFLeavesTypingForFind) {
  select("Beta");
  press(Key::F2);
  ASSERT_TRUE(editor.interaction.editing);
  h.type("Gamma");
  h.settle();
  // Any other shortcut while typing belongs to the field.
  press(Key::B, Modifiers::cmd());
  EXPECT_FALSE(map.node(topic(map, "Gamma"))->style.bold);
  press(Key::F, Modifiers::cmd());
  EXPECT_FALSE(editor.interaction.editing);
  EXPECT_TRUE(editor.search.open);
  EXPECT_TRUE(editor.search.focus_field);
  EXPECT_EQ(text_of(map, map.children(map.root)[1]), "Gamma");
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(Keys, MapKeysDoNothingWhileTheLightboxIsOpenOrAFieldHasFocus) {
  select("Beta");
  press(Key::B, Modifiers::cmd());
  ASSERT_EQ(undo_steps(), 1u);
  const MindMap before = map;

  auto try_map_keys = [&] {
    for (auto [key, mods] : {std::pair{Key::Z, Modifiers::cmd()}, std::pair{Key::Delete, Modifiers{}},
                             std::pair{Key::Left, Modifiers{}}, std::pair{Key::Escape, Modifiers{}}})
      press(key, mods);
    EXPECT_EQ(map, before);
    EXPECT_EQ(undo_steps(), 1u);
    EXPECT_EQ(editor.selection.primary, topic(map, "Beta"));
  };

  {
    SCOPED_TRACE("lightbox");
    editor.files.lightbox = files::Lightbox{.topic = topic(map, "Beta")};
    try_map_keys();
    editor.files.lightbox.reset();
  }
  {
    SCOPED_TRACE("field");
    char buffer[64] = "note";
    h.set_ui([&](toolkit::Context& ctx) {
      // Drawn after the canvas, as the panels are: the keyboard map runs first.
      toolkit::testing::RootWindow root;
      result = editor.ui(ctx, {{0, 0}, {1000, 800}}, map, palette, true, false, nullptr, nullptr);
      ImGui::SetCursorScreenPos({10, 50});
      ImGui::InputText("##field", buffer, sizeof buffer);
    });
    h.settle();
    h.click_at({60, 60});
    ASSERT_TRUE(h.ctx().text_field_focused());
    select("Beta");
    try_map_keys();
  }
}

}  // namespace
}  // namespace vornalith::editor
