// Sync replica: rebuilding only the topics that merges touched gives the same map as the
// whole build, over random edits of several writers, hostile entries, and local edits
// that were never committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/sync.hpp"
#include "core/versions.hpp"

namespace vornalith {
namespace {

std::string hash_of(std::span<const std::uint8_t> bytes) { return versions::asset_hash(bytes); }

struct Writer {
  Replica replica;
  MindMap map;
};

std::vector<NodeId> ids_of(const MindMap& map) {
  std::vector<NodeId> ids;
  for (const auto& [i, n] : map.nodes) ids.push_back(i);
  return ids;
}

bool in_subtree(const MindMap& map, NodeId top, NodeId x) {
  for (std::optional<NodeId> p = x; p; p = map.parent(*p))
    if (*p == top) return true;
  return false;
}

// Mostly value edits (what the touched-only rebuild serves), some structure.
void random_edit(MindMap& map, std::mt19937_64& rng) {
  const std::vector<NodeId> ids = ids_of(map);
  const auto pick = [&] { return ids[rng() % ids.size()]; };
  switch (rng() % 10) {
    case 0:
    case 1:
    case 2:
      map.node_mut(pick())->text = "t" + std::to_string(rng() % 1000);
      break;
    case 3: {
      Node& n = *map.node_mut(pick());
      n.style.bold = !n.style.bold;
      n.style.color = Rgb{static_cast<std::uint8_t>(rng()), 0, 0};
      break;
    }
    case 4:
      (void)map.insert_child(pick(), {}, "new");
      break;
    case 5:
      map.remove(pick());
      break;
    case 6: {  // move
      const NodeId x = pick(), to = pick();
      if (x == map.root || in_subtree(map, x, to) || !map.parent(x)) break;
      Node& c = *map.node_mut(x);
      auto& from = map.node_mut(*c.parent)->children;
      from.erase(std::find(from.begin(), from.end(), x));
      auto& list = map.node_mut(to)->children;
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(rng() % 3, list.size())), x);
      c.parent = to;
      break;
    }
    case 7: {  // reorder
      auto& children = map.node_mut(pick())->children;
      std::shuffle(children.begin(), children.end(), rng);
      break;
    }
    case 8:
      (void)map.connect(pick(), pick());
      break;
    case 9:
      map.title = "title " + std::to_string(rng() % 5);
      break;
  }
}

// Entries no well-behaved client writes: parents that are missing, deleted or make
// cycles, odd positions, unreadable values, deletion flags, ids spelled otherwise.
EntryMap hostile(const MindMap& map, std::mt19937_64& rng, std::uint64_t& counter) {
  const std::vector<NodeId> ids = ids_of(map);
  const auto pick = [&] { return ids[rng() % ids.size()].value; };
  const Stamp stamp{++counter, 99};
  EntryMap out;
  const std::uint64_t t = pick();
  switch (rng() % 7) {
    case 0: out.emplace(sync::topic_key(NodeId{t}, "parent"), Entry{json::Value(pick()), stamp}); break;
    case 1: out.emplace(sync::topic_key(NodeId{t}, "parent"), Entry{json::Value(std::uint64_t{5000 + rng() % 3}), stamp}); break;
    case 2: {
      const double odd[] = {-0.0, 0.0, std::numeric_limits<double>::quiet_NaN(), 1e300, -1.0};
      out.emplace(sync::topic_key(NodeId{t}, "o"), Entry{json::Value(odd[rng() % 5]), stamp});
      break;
    }
    case 3: out.emplace(sync::topic_key(NodeId{t}, "text"), Entry{json::Value(std::uint64_t{7}), stamp}); break;
    case 4: out.emplace(sync::topic_key(NodeId{t}, "x"), Entry{json::Value(rng() % 2 == 0), stamp}); break;
    case 5: out.emplace("n/0" + std::to_string(t) + "/text", Entry{json::Value("spelled"), stamp}); break;
    case 6: out.emplace("m/title", Entry{json::Value(std::uint64_t{3}), stamp}); break;
  }
  return out;
}

TEST(ReplicaTouched, EqualsTheWholeBuildOverRandomMerges) {
  std::size_t touched = 0, whole = 0;
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    std::vector<Writer> writers;
    writers.push_back(Writer{Replica(1), MindMap::create(1, "T", 100)});
    for (int i = 0; i < 12; ++i) random_edit(writers[0].map, rng);
    (void)writers[0].replica.commit(writers[0].map, hash_of);
    const EntryMap start = writers[0].replica.entries();
    for (std::uint64_t d = 2; d <= 3; ++d) {
      Writer w{Replica(d), {}};
      w.replica.load(start);
      w.map = w.replica.build(MindMap::create(1, "T", 100), {});
      writers.push_back(std::move(w));
    }
    // The receiver keeps two replicas fed alike: one rebuilt by touched topics where it
    // can, one always whole.
    Replica quick(4), slow(4);
    quick.load(start);
    slow.load(start);
    MindMap quick_map = quick.build(MindMap::create(1, "T", 100), {});
    MindMap slow_map = slow.build(MindMap::create(1, "T", 100), {});
    std::uint64_t hostile_counter = 1'000'000;

    for (int round = 0; round < 80; ++round) {
      EntryMap incoming;
      const auto kind = rng() % 20;
      if (kind == 0) {
        incoming = hostile(slow_map, rng, hostile_counter);
      } else if (kind == 1) {
        // A local edit the receiver keeps to itself (a viewer's): the next rebuild must
        // see that the map is no longer what it built.
        random_edit(quick_map, rng);
        slow_map = quick_map;
        continue;
      } else if (kind == 2) {
        // A local edit committed by the receiver, as a writer's.
        random_edit(quick_map, rng);
        slow_map = quick_map;
        (void)quick.commit(quick_map, hash_of);
        (void)slow.commit(slow_map, hash_of);
        continue;
      } else {
        Writer& w = writers[rng() % writers.size()];
        for (int k = 0; k < 1 + static_cast<int>(rng() % 2); ++k) random_edit(w.map, rng);
        incoming = w.replica.commit(w.map, hash_of);
        // Writers hear each other now and then, so that their edits stay near the
        // receiver's map.
        for (Writer& other : writers)
          if (&other != &w && rng() % 2 == 0 && other.replica.merge(incoming))
            other.map = other.replica.build(other.map, {});
      }
      const bool taken = quick.merge(incoming);
      ASSERT_EQ(slow.merge(incoming), taken);
      if (!taken && rng() % 2 == 0) continue;
      if (quick.rebuild_touched(quick_map, {})) {
        ++touched;
      } else {
        ++whole;
        quick_map = quick.build(quick_map, {});
      }
      slow_map = slow.build(slow_map, {});
      ASSERT_EQ(quick_map, slow_map) << "round " << round;
      // The next commit of either starts from the same baseline.
      ASSERT_EQ(quick.commit(quick_map, hash_of), slow.commit(slow_map, hash_of)) << "round " << round;
    }
  }
  // Both ways ran often.
  EXPECT_GT(touched, 1000u);
  EXPECT_GT(whole, 200u);
}

TEST(ReplicaTouched, RenameChangesOnlyThatTopicAndMovesFallBack) {
  MindMap map = MindMap::create(1, "T", 100);
  const NodeId a = *map.insert_child(map.root, {}, "a");
  const NodeId b = *map.insert_child(map.root, {}, "b");
  Replica theirs(2), mine(1);
  mine.load(theirs.commit(map, hash_of));
  MindMap local = mine.build(map, {});

  // A rename: read again in place, every other topic still shared with the old copy.
  MindMap before = local;
  map.node_mut(a)->text = "renamed";
  ASSERT_TRUE(mine.merge(theirs.commit(map, hash_of)));
  ASSERT_TRUE(mine.rebuild_touched(local, {}));
  EXPECT_EQ(local.node(a)->text, "renamed");
  EXPECT_EQ(local.node(b), before.node(b));

  // Nothing merged: nothing to do, and it still applies.
  EXPECT_TRUE(mine.rebuild_touched(local, {}));
  EXPECT_EQ(local, mine.build(local, {}));

  // b before a: the order among siblings changed, so only the whole build will do.
  std::swap(map.node_mut(map.root)->children[0], map.node_mut(map.root)->children[1]);
  ASSERT_TRUE(mine.merge(theirs.commit(map, hash_of)));
  MindMap kept = local;
  EXPECT_FALSE(mine.rebuild_touched(local, {}));
  EXPECT_EQ(local, kept);
  local = mine.build(local, {});
  EXPECT_EQ(local.node(map.root)->children, (std::vector<NodeId>{b, a}));
}

}  // namespace
}  // namespace vornalith
