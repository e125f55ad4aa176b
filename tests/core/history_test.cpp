// Undo history: the bound of 200, skipped equal records, undo and redo moves, taking back
// a snapshot, the repair of patched snapshots when they become the map, and on large maps
// exact undo and redo and snapshots that share the topics that did not change.
#include "core/history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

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

// The snapshots a record lets go (the oldest beyond the bound, the redo stack) are kept
// for the owner to free, in that order; a skipped record lets nothing go.
TEST(History, WhatARecordLetsGoIsKeptForTheOwnerToFree) {
  History h;
  for (int i = 1; i <= 201; ++i) h.record(numbered(i));
  ASSERT_EQ(h.released, std::vector<MindMap>{numbered(1)});
  h.released.clear();
  MindMap map = numbered(500);
  ASSERT_TRUE(h.undo(map));
  ASSERT_TRUE(h.undo(map));
  EXPECT_TRUE(h.released.empty());
  h.record(numbered(199));  // equal to the newest undo snapshot: skipped
  EXPECT_TRUE(h.released.empty());
  EXPECT_EQ(h.redo_stack.size(), 2u);
  h.record(numbered(700));
  EXPECT_EQ(h.released, (std::vector<MindMap>{numbered(500), numbered(201)}));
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
  h.patch([&](MindMap& snapshot) { diff::apply(snapshot, patch); });
  ASSERT_TRUE(h.undo(local));
  EXPECT_EQ(local.node(id(1))->text, "A2");
  EXPECT_FALSE(local.node(l));
  EXPECT_EQ(local.node(id(1))->children, (std::vector<NodeId>{r}));
  MindMap copy = local;
  EXPECT_FALSE(copy.repair());
}

// A snapshot goes live repaired only when a remote change was carried into it: one that
// was the live map kept the invariants, and repairing it would walk the whole map in the
// frame of the key. A counter below the topics' ids marks a map a repair would change.
TEST(History, OnlyPatchedSnapshotsAreRepairedAsTheyGoLive) {
  const auto unrepaired = [](std::uint64_t mark) {
    MindMap map = MindMap::create(1, "M", 0);
    (void)map.insert_child(map.root, {}, "A");
    (void)map.insert_child(map.root, {}, "B");
    map.next_id = 0;
    map.title = "mark " + std::to_string(mark);
    return map;
  };
  const auto repaired = [](const MindMap& map) { return map.next_id != 0; };
  const auto no_change = [](MindMap&) {};
  MindMap live = unrepaired(0);

  // Recorded from the live map: undone and redone as it is.
  History h;
  h.record(unrepaired(1));
  ASSERT_TRUE(h.undo(live));
  EXPECT_FALSE(repaired(live));
  ASSERT_TRUE(h.redo(live));
  EXPECT_EQ(live.title, "mark 0");
  EXPECT_FALSE(repaired(live));

  // Recorded as patched (a typing session's start that a remote change reached).
  History typed;
  typed.record(unrepaired(1), true);
  ASSERT_TRUE(typed.undo(live));
  EXPECT_TRUE(repaired(live));

  // A patch reaches what both stacks hold, not what is recorded after it.
  History h2;
  h2.record(unrepaired(1));
  h2.record(unrepaired(2));
  h2.record(unrepaired(3));
  MindMap map = unrepaired(4);
  ASSERT_TRUE(h2.undo(map));  // 3 goes live; 4 waits on the redo stack, 1 and 2 on undo
  h2.patch(no_change);
  h2.record(unrepaired(5));   // empties the redo stack
  h2.record(unrepaired(6));
  std::vector<std::pair<std::string, bool>> seen;
  while (h2.undo(map)) seen.emplace_back(map.title, repaired(map));
  const std::vector<std::pair<std::string, bool>> want{
      {"mark 6", false}, {"mark 5", false}, {"mark 2", true}, {"mark 1", true}};
  EXPECT_EQ(seen, want);
  // Redone, the patched ones were repaired already; the one patched on the redo stack is
  // repaired as it goes live again.
  History h3;
  h3.record(unrepaired(1));
  MindMap m3 = unrepaired(2);
  ASSERT_TRUE(h3.undo(m3));
  h3.patch(no_change);
  ASSERT_TRUE(h3.redo(m3));
  EXPECT_EQ(m3.title, "mark 2");
  EXPECT_TRUE(repaired(m3));

  // Taking back repairs only a patched snapshot.
  History back;
  MindMap shown = unrepaired(7);
  back.record(shown);
  ASSERT_TRUE(back.take_back(shown));
  EXPECT_FALSE(repaired(shown));
  back.record(shown);
  back.patch(no_change);
  ASSERT_TRUE(back.take_back(shown));
  EXPECT_TRUE(repaired(shown));
}

// [SECTION] Large maps: snapshots share what did not change

// A map of `count` topics with 20-character texts, each topic k >= 1 under (k - 1) / 6.
MindMap balanced_map(std::size_t count) {
  MindMap map = MindMap::create(1, "Root", 0);
  std::vector<NodeId> made{map.root};
  while (made.size() < count) {
    std::string text = "Topic " + std::to_string(made.size());
    text.resize(20, '.');
    made.push_back(*map.insert_child(made[(made.size() - 1) / 6], {}, std::move(text)));
  }
  return map;
}

// The editor's pattern: copy, change, record when the change changed anything.
template <class Change>
void edit(MindMap& map, History& history, Change change) {
  MindMap before = map;
  change(map);
  if (!(map == before)) history.record(before);
}

// A state kept apart from the history's snapshots: the map's stored text.
std::string stored(const MindMap& map) {
  std::string out;
  map.to_json(out);
  return out;
}

// The keys of `a` whose topic `b` does not share.
std::set<NodeId> own_topics(const MindMap& a, const MindMap& b) {
  std::set<NodeId> out;
  for (const auto& entry : std::as_const(a.nodes)) {
    if (!a.nodes.shares_topic(b.nodes, entry.first)) out.insert(entry.first);
  }
  return out;
}

// Edits of every kind on a 10,000-topic map, then every undo and redo: each step must
// bring back exactly the state the map had (its stored text, kept apart as a hash).
TEST(History, UndoAndRedoRestoreEachStateOfALargeMap) {
  constexpr std::size_t kTopics = 10'000;
  constexpr std::uint64_t kEdits = 250;
  MindMap map = balanced_map(kTopics);
  History h;
  std::vector<std::size_t> states{std::hash<std::string>{}(stored(map))};
  std::vector<NodeId> added;
  for (std::uint64_t step = 0; step < kEdits; ++step) {
    const NodeId target{1 + (step * 7919) % (kTopics - 1)};
    switch (step % 7) {
      case 0:
        edit(map, h, [&](MindMap& m) { m.node_mut(target)->text = "edit " + std::to_string(step); });
        break;
      case 1:
        edit(map, h, [&](MindMap& m) { added.push_back(*m.insert_child(target, 0, "added")); });
        break;
      case 2:
        edit(map, h, [&](MindMap& m) { m.remove(added.back()); });
        added.pop_back();
        break;
      case 3:
        edit(map, h, [&](MindMap& m) { m.node_mut(target)->style.bold = true; });
        break;
      case 4:
        edit(map, h, [&](MindMap& m) { (void)m.connect(target, NodeId{target.value / 2}); });
        break;
      case 5:  // changes nothing: not recorded
        edit(map, h, [&](MindMap& m) { m.node_mut(target)->text = m.node(target)->text; });
        continue;
      default:
        edit(map, h, [&](MindMap& m) {
          Node* n = m.node_mut(target);
          if (n) n->collapsed = !n->collapsed;
        });
    }
    states.push_back(std::hash<std::string>{}(stored(map)));
  }
  ASSERT_EQ(states.size() - 1, 215u);  // 250 edits less the 35 that changed nothing
  ASSERT_EQ(h.undo_stack.size(), History::kLimit);

  std::size_t at = states.size() - 1;
  while (h.undo(map)) {
    --at;
    ASSERT_EQ(std::hash<std::string>{}(stored(map)), states[at]) << "undo to state " << at;
  }
  EXPECT_EQ(at, states.size() - 1 - History::kLimit);
  MindMap copy = map;
  EXPECT_FALSE(copy.repair());
  while (h.redo(map)) {
    ++at;
    ASSERT_EQ(std::hash<std::string>{}(stored(map)), states[at]) << "redo to state " << at;
  }
  EXPECT_EQ(at, states.size() - 1);
  // Neighbouring snapshots still share all topics but the ones their edit changed.
  for (std::size_t i = 0; i + 1 < h.undo_stack.size(); ++i) {
    EXPECT_LE(own_topics(h.undo_stack[i + 1], h.undo_stack[i]).size(), 2u);
  }
}

TEST(History, SnapshotsShareUnchangedTopics) {
  MindMap map = balanced_map(10'000);
  History h;
  edit(map, h, [](MindMap& m) { m.node_mut(NodeId{4321})->text = "changed"; });
  ASSERT_EQ(h.undo_stack.size(), 1u);
  EXPECT_EQ(own_topics(map, h.undo_stack.back()), (std::set<NodeId>{NodeId{4321}}));
  EXPECT_EQ(h.undo_stack.back().node(NodeId{4321})->text.substr(0, 10), "Topic 4321");
  // A second edit elsewhere: the first snapshot still shares with the second every topic
  // but the first edit's.
  edit(map, h, [](MindMap& m) { m.node_mut(NodeId{12})->text = "again"; });
  EXPECT_EQ(own_topics(h.undo_stack[1], h.undo_stack[0]), (std::set<NodeId>{NodeId{4321}}));
  EXPECT_EQ(own_topics(map, h.undo_stack[1]), (std::set<NodeId>{NodeId{12}}));
  // Undo hands the snapshot back without copying its topics (repair finds nothing).
  const MindMap newest = h.undo_stack.back();
  ASSERT_TRUE(h.undo(map));
  EXPECT_TRUE(own_topics(map, newest).empty());
}

// A remote change is patched into every snapshot: it reaches each one, and the topics it
// does not patch stay shared with what they were shared with before.
TEST(History, RemotePatchesReachEverySnapshotAndKeepTheRestShared) {
  MindMap map = balanced_map(3000);
  History h;
  for (std::uint64_t i = 0; i < 30; ++i) {
    edit(map, h, [&](MindMap& m) { m.node_mut(NodeId{1 + i * 97})->text = "local " + std::to_string(i); });
  }
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(h.undo(map));
  ASSERT_EQ(h.undo_stack.size(), 20u);
  ASSERT_EQ(h.redo_stack.size(), 10u);

  const NodeId renamed{2000}, removed{2999}, parent{400};
  MindMap remote = map;
  remote.node_mut(renamed)->text = "remote";
  const NodeId added = *remote.insert_child(parent, {}, "remote child");
  remote.remove(removed);
  const Patch patch = diff::diff(map, remote);
  const std::set<NodeId> patched{renamed, added, removed, parent, NodeId{(2999 - 1) / 6}};
  ASSERT_EQ(patch.nodes.size(), patched.size());

  std::vector<MindMap*> snapshots;
  for (MindMap& s : h.undo_stack) snapshots.push_back(&s);
  for (MindMap& s : h.redo_stack) snapshots.push_back(&s);
  std::vector<MindMap> unpatched;  // sharing every topic with the snapshots
  for (const MindMap* s : snapshots) unpatched.push_back(*s);

  h.patch([&](MindMap& s) { diff::apply(s, patch); });
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    const MindMap& s = *snapshots[i];
    ASSERT_TRUE(s.node(renamed));
    EXPECT_EQ(s.node(renamed)->text, "remote");
    ASSERT_TRUE(s.node(added));
    EXPECT_EQ(s.node(added)->text, "remote child");
    EXPECT_FALSE(s.node(removed));
    std::set<NodeId> own = own_topics(s, unpatched[i]);
    EXPECT_TRUE(std::includes(patched.begin(), patched.end(), own.begin(), own.end())) << i;
    if (i > 0) {  // neighbours share what they shared before, the patched topics aside
      std::set<NodeId> now = own_topics(s, *snapshots[i - 1]);
      std::set<NodeId> then = own_topics(unpatched[i], unpatched[i - 1]);
      for (NodeId p : patched) {
        now.erase(p);
        then.erase(p);
      }
      EXPECT_EQ(now, then) << i;
    }
  }
  // Every snapshot becomes the map with the remote change in it.
  while (h.undo(map)) EXPECT_EQ(map.node(renamed)->text, "remote");
}

// [SECTION] Remote changes carried into snapshots

// Moves a topic under another (at the end), as a drag does; false when that would put it
// under itself or the topic is the root.
bool move_under(MindMap& map, NodeId topic, NodeId parent) {
  if (topic == map.root || !map.node(topic) || !map.node(parent)) return false;
  for (std::optional<NodeId> up = parent; up; up = map.parent(*up))
    if (*up == topic) return false;
  const std::optional<NodeId> from = map.parent(topic);
  if (!from) return false;
  std::erase(map.node_mut(*from)->children, topic);
  map.node_mut(parent)->children.push_back(topic);
  map.node_mut(topic)->parent = parent;
  return true;
}

// Every topic of `map` in key order, for picking one by a number.
std::vector<NodeId> keys_of(const MindMap& map) {
  std::vector<NodeId> out;
  for (const auto& entry : std::as_const(map.nodes)) out.push_back(entry.first);
  return out;
}

// One random change of the tree or a text: add, remove, move or rename a topic.
void random_change(MindMap& map, std::mt19937& rng, const std::string& tag) {
  const std::vector<NodeId> keys = keys_of(map);
  const auto pick = [&] { return keys[std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(rng)]; };
  switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
    case 0:
      (void)map.insert_child(pick(), {}, tag);
      break;
    case 1:
      map.remove(pick());
      break;
    case 2:
      (void)move_under(map, pick(), pick());
      break;
    default:
      map.node_mut(pick())->text = tag;
  }
}

// Snapshots reached by remote changes go live as a whole repair would make them, whatever
// the mix of local steps (undone or not) and remote changes of the tree: topics added
// under a topic the snapshot lacks, removed under a topic it still lists, moved into a
// branch the snapshot moved elsewhere (a cycle), listed under two parents.
TEST(History, CarriedSnapshotsGoLiveAsAWholeRepairMakesThem) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    MindMap map = balanced_map(20);
    map.device = 1;
    History h;
    for (int step = 0; step < 12; ++step) {
      const int what = std::uniform_int_distribution<int>(0, 5)(rng);
      if (what <= 2) {
        edit(map, h, [&](MindMap& m) { random_change(m, rng, "local " + std::to_string(step)); });
      } else if (what == 3) {
        (void)h.undo(map);
      } else {
        // A peer's change: made on a copy of the live map, carried into every snapshot.
        MindMap remote = map;
        remote.device = 2;
        random_change(remote, rng, "remote " + std::to_string(step));
        remote.device = 1;
        const Patch patch = diff::diff(map, remote);
        map = remote;
        h.carry(patch, [](MindMap&) {});
      }
    }
    const auto walk = [&](bool undo) {
      for (;;) {
        std::deque<MindMap>& from = undo ? h.undo_stack : h.redo_stack;
        if (from.empty()) return;
        MindMap want = from.back();
        (void)want.repair();
        ASSERT_TRUE(undo ? h.undo(map) : h.redo(map));
        ASSERT_TRUE(map == want) << "round " << round << (undo ? " undo" : " redo");
        MindMap again = map;
        ASSERT_FALSE(again.repair()) << "round " << round;
      }
    };
    walk(true);
    walk(false);
  }
}

// A snapshot a remote change reached is looked at around the topics the change touched,
// not walked whole. A topic grafted under a parent keeps its unused floating position in
// the live map, and only a whole repair clears it: it shows whether one ran.
TEST(History, CarriedSnapshotsAreRepairedAroundWhatTheChangeTouched) {
  // 247 hangs under 41; 40, 41 and 42 are siblings.
  const NodeId grafted{9000}, a{40}, b{41}, deep{247}, d{42};
  struct Case {
    const char* name;
    std::function<void(MindMap&)> local;   // recorded, then undone
    std::function<void(MindMap&)> remote;  // a peer's, made on the live map, carried in
    bool whole;
  };
  const std::vector<Case> cases{
      {"a text elsewhere", [&](MindMap& m) { m.node_mut(a)->text = "mine"; },
       [&](MindMap& m) { m.node_mut(b)->text = "theirs"; }, false},
      {"a sibling added beside the undone one", [&](MindMap& m) { (void)m.insert_child(a, {}, "mine"); },
       [&](MindMap& m) { (void)m.insert_child(a, {}, "theirs"); }, false},
      {"the undone topic's parent removed", [&](MindMap& m) { (void)m.insert_child(a, {}, "mine"); },
       [&](MindMap& m) { m.remove(a); }, false},
      {"a topic the undone step moved, moved again (two parents)", [&](MindMap& m) { ASSERT_TRUE(move_under(m, deep, a)); },
       [&](MindMap& m) { ASSERT_TRUE(move_under(m, deep, d)); }, true},
      {"a topic moved under the one the undone step took out of it (a cycle)",
       [&](MindMap& m) { ASSERT_TRUE(move_under(m, deep, a)); }, [&](MindMap& m) { ASSERT_TRUE(move_under(m, b, deep)); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MindMap map = balanced_map(10'000);
    map.device = 1;
    map.node_mut(grafted)->float_pos = FloatPos{5, 5};
    History h;
    edit(map, h, c.local);
    MindMap remote = map;
    remote.device = 2;
    c.remote(remote);
    remote.device = 1;
    const Patch patch = diff::diff(map, remote);
    map = remote;
    h.carry(patch, [](MindMap&) {});
    MindMap want = h.undo_stack.back();
    (void)want.repair();
    ASSERT_TRUE(h.undo(map));
    EXPECT_EQ(map.node(grafted)->float_pos.has_value(), !c.whole);
    if (!c.whole) want.node_mut(grafted)->float_pos = FloatPos{5, 5};
    EXPECT_TRUE(map == want);
    MindMap again = map;
    if (!c.whole) again.node_mut(grafted)->float_pos.reset();
    EXPECT_FALSE(again.repair());
  }
}

}  // namespace
}  // namespace vornalith
