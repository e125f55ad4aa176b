// Undo history: the bound of 200, skipped equal records, undo and redo moves, taking back
// a snapshot, and the repair of patched snapshots when they become the map.
#include "core/history.hpp"

#include <gtest/gtest.h>

#include "core/diff.hpp"

namespace vornalith {
namespace {

NodeId id(std::uint64_t v) { return NodeId{v}; }

MindMap numbered(int n) {
  MindMap map = MindMap::create(1, "M", 0);
  map.next_id = static_cast<std::uint64_t>(n) + 1;
  return map;
}

TEST(History, EqualStatesAreRecordedOnce) {
  History h;
  h.record(numbered(1));
  h.record(numbered(1));
  EXPECT_EQ(h.undo_stack.size(), 1u);
  // Equal to the newest while redo holds snapshots: both stacks stay.
  h.record(numbered(2));
  MindMap map = numbered(3);
  ASSERT_TRUE(h.undo(map));
  ASSERT_EQ(h.redo_stack.size(), 1u);
  h.record(numbered(1));
  EXPECT_EQ(h.undo_stack.size(), 1u);
  EXPECT_EQ(h.redo_stack.size(), 1u);
  // The device number alone makes a difference.
  MindMap shared = numbered(1);
  shared.device = 4;
  h.record(shared);
  EXPECT_EQ(h.undo_stack.size(), 2u);
  EXPECT_TRUE(h.redo_stack.empty());
}

TEST(History, KeepsTheLast200) {
  History h;
  for (int i = 1; i <= 201; ++i) h.record(numbered(i));
  ASSERT_EQ(h.undo_stack.size(), 200u);
  EXPECT_EQ(h.undo_stack.front(), numbered(2));
  EXPECT_EQ(h.undo_stack.back(), numbered(201));

  MindMap map = numbered(500);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(h.undo(map));
  EXPECT_FALSE(h.undo(map));
  EXPECT_EQ(map, numbered(2));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(h.redo(map));
  EXPECT_FALSE(h.redo(map));
  EXPECT_EQ(map, numbered(500));
  EXPECT_EQ(h.undo_stack.size(), 200u);
  EXPECT_TRUE(h.redo_stack.empty());
}

TEST(History, UndoRedoAndNewEdits) {
  History h;
  MindMap map = numbered(1);
  EXPECT_FALSE(h.undo(map));
  EXPECT_FALSE(h.redo(map));
  h.record(map);
  map = numbered(2);
  ASSERT_TRUE(h.undo(map));
  EXPECT_EQ(map, numbered(1));
  ASSERT_TRUE(h.redo(map));
  EXPECT_EQ(map, numbered(2));
  EXPECT_EQ(h.undo_stack.size(), 1u);
  ASSERT_TRUE(h.undo(map));
  h.record(map);  // an edit after undo
  EXPECT_TRUE(h.redo_stack.empty());
}

TEST(History, TakeBack) {
  History h;
  MindMap map = MindMap::create(1, "M", 0);
  h.record(map);
  (void)map.insert_child(map.root, {}, "");
  EXPECT_FALSE(h.take_back(map));  // the new topic is still there
  map.remove(id(1));
  map.next_id = 7;  // topics and connections decide, not the counter
  ASSERT_TRUE(h.take_back(map));
  EXPECT_EQ(map.next_id, 1u);
  EXPECT_TRUE(h.undo_stack.empty());
}

TEST(History, RemoteChangeSurvivesUndoAndPatchedSnapshotsAreRepaired) {
  // Local: before = root + A; the user adds L under A (snapshot: before).
  MindMap before = MindMap::create(1, "M", 0);
  (void)before.insert_child(before.root, {}, "A");
  History h;
  h.record(before);
  MindMap local = before;
  const NodeId l = *local.insert_child(id(1), {}, "L");
  // Remote: adds R under A and renames A; the patch is taken against the local copy, so
  // A's children list names L, which the snapshot lacks.
  MindMap remote = local;
  const NodeId r = *remote.insert_child(id(1), {}, "R");
  remote.node_mut(id(1))->text = "A2";
  const Patch patch = diff::diff(local, remote);
  local = remote;
  for (MindMap& snapshot : h.undo_stack) diff::apply(snapshot, patch);
  ASSERT_TRUE(h.undo(local));
  EXPECT_EQ(local.node(id(1))->text, "A2");
  EXPECT_FALSE(local.node(l));
  EXPECT_EQ(local.node(id(1))->children, (std::vector<NodeId>{r}));
  MindMap copy = local;
  EXPECT_FALSE(copy.repair());
}

}  // namespace
}  // namespace vornalith
