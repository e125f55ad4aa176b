// Delete of a branch too large to remove in a frame: the worker removes it from a copy of
// the map while the frames go on, and what came after the key waits for it. The worker's
// removal is held at a gate, so the frames are known to run while it is under way.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "tests/app/editor/frames.hpp"
#include "tests/app/editor/gate.hpp"

namespace vornalith::editor {
namespace {

using testing::EditorFrames;
using testing::frames_until;
using testing::Gate;
using testing::text_of;
using testing::topic;
using toolkit::input::Key;
using toolkit::input::Modifiers;

constexpr std::size_t kBranch = kRemoveAtOnceTopics + 2'000;

// The plan map with "One" (first child of "Alpha", "Two" after it) heading a branch of
// over `kRemoveAtOnceTopics` topics, three levels deep.
MindMap map_with_a_large_branch() {
  MindMap map = testing::plan_map();
  const NodeId one = testing::topic(map, "One");
  std::size_t made = 1;
  for (int i = 0; made < kBranch; ++i) {
    const NodeId group = *map.insert_child(one, std::nullopt, "Group " + std::to_string(i));
    ++made;
    for (int j = 0; j < 100 && made < kBranch; ++j, ++made) (void)map.insert_child(group, std::nullopt, "Leaf");
  }
  return map;
}

class LargeDelete : public EditorFrames {
 protected:
  LargeDelete() : EditorFrames(map_with_a_large_branch()) {}
  void SetUp() override {
    gate = std::make_shared<Gate>();
    editor.removals.remove = [gate = gate](MindMap& m, std::span<const NodeId> tops, const std::atomic<bool>& cancelled) {
      gate->pass(cancelled);
      remove_branches(m, tops, cancelled);
    };
    settle_layout();
    topics = map.nodes.size();
    one = topic(map, "One");
    two = topic(map, "Two");
  }
  // Frames until the canvas shows the map as it is (a large change is laid out on the
  // canvas's worker).
  void settle_layout() {
    ASSERT_TRUE(frames_until(h, [&] { return !editor.canvas().shows_earlier() && !editor.removals.under_way; }));
  }
  // Delete on "One", then frames until its removal is held at the gate.
  void delete_one() {
    select("One");
    h.key(Key::Delete);
    h.settle();
    ASSERT_TRUE(frames_until(h, [&] { return gate->reached(); }));
  }

  std::shared_ptr<Gate> gate;
  std::size_t topics = 0;
  NodeId one;
  NodeId two;
};

TEST_F(LargeDelete, TheBranchGoesOnTheWorkerAndTheKeysAfterItWait) {
  delete_one();
  // Held: the frames go on, the map is as it was, and a Tab with a letter typed after
  // the Delete wait for it.
  h.key(Key::Tab);
  h.type("x");
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_EQ(map.nodes.size(), topics);
  EXPECT_EQ(undo_steps(), 0u);
  EXPECT_FALSE(editor.interaction.editing.has_value());
  EXPECT_TRUE(editor.work_under_way()) << "a close waits for it";

  gate->open();
  settle_layout();
  h.key(Key::Enter);
  settle_layout();
  // The branch went as one step, "Two" took the selection, and then the Tab added a child
  // to "Two" holding what was typed.
  EXPECT_EQ(map.node(one), nullptr);
  EXPECT_EQ(map.nodes.size(), topics - kBranch + 1);
  ASSERT_EQ(map.children(two).size(), 1u);
  EXPECT_EQ(text_of(map, map.children(two)[0]), "x");
  // Undone in order: the child (its steps), then the whole branch in one.
  ASSERT_GE(undo_steps(), 2u);
  while (undo_steps() > 1) {
    h.key(Key::Z, Modifiers::cmd());
    settle_layout();
  }
  EXPECT_TRUE(map.children(two).empty());
  EXPECT_EQ(map.node(one), nullptr);
  h.key(Key::Z, Modifiers::cmd());
  settle_layout();
  EXPECT_EQ(map.nodes.size(), topics);
  EXPECT_EQ(text_of(map, map.children(topic(map, "Alpha"))[0]), "One");
}

TEST_F(LargeDelete, AChangeMadeMeanwhileStaysAndTheBranchStillGoes) {
  delete_one();
  // Another person's edit lands while the worker removes the branch from the map it had.
  map.node_mut(topic(map, "Beta"))->text = "Beta, renamed";
  gate->open();
  settle_layout();
  EXPECT_EQ(map.node(one), nullptr);
  EXPECT_EQ(map.nodes.size(), topics - kBranch);
  EXPECT_EQ(text_of(map, topic(map, "Beta, renamed")), "Beta, renamed");
  EXPECT_EQ(editor.selection.primary, two);
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(LargeDelete, AWayOutWaitsForTheRemovalAndAnExitLandsIt) {
  delete_one();
  // "Back to all maps" asked meanwhile (as the app asks for another map) is held.
  editor.leave(EditorAction::GoHome);
  for (int i = 0; i < 3; ++i) {
    h.frame();
    ASSERT_TRUE(result.has_value());
    EXPECT_NE(result->action, EditorAction::GoHome);
  }
  gate->open();
  ASSERT_TRUE(frames_until(h, [&] { return result && result->action == EditorAction::GoHome; }));
  EXPECT_EQ(map.node(one), nullptr);

  // At exit no frame follows: the removal is waited for, and made in place when the map
  // changed since it started.
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed meanwhile" : "unchanged");
    MindMap copy = map_with_a_large_branch();
    Editor other = Editor::create(copy.id, copy.root);
    auto held = std::make_shared<Gate>();
    other.removals.remove = [held](MindMap& m, std::span<const NodeId> tops, const std::atomic<bool>& cancelled) {
      held->pass(cancelled);
      remove_branches(m, tops, cancelled);
    };
    other.selection.primary = topic(copy, "One");
    Edits edits = other.edits(copy);
    other.delete_selected(edits);
    ASSERT_TRUE(other.removals.under_way.has_value());
    if (changed) copy.node_mut(topic(copy, "Beta"))->text = "Beta, renamed";
    held->open();
    other.land_removal(edits);
    EXPECT_FALSE(other.removals.under_way.has_value());
    EXPECT_EQ(copy.nodes.size(), topics - kBranch);
    EXPECT_EQ(other.selection.primary, topic(copy, "Two"));
    EXPECT_EQ(text_of(copy, topic(copy, changed ? "Beta, renamed" : "Beta")), changed ? "Beta, renamed" : "Beta");
  }
}

}  // namespace
}  // namespace vornalith::editor
