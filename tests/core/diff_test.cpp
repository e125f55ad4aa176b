// Diff and patch: what a patch holds for each kind of edit, its counts, and how applying
// it merges field by field, skips what does not apply and keeps other differences.
#include "core/diff.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace vornalith {
namespace {

using json::Value;

NodeId id(std::uint64_t v) { return NodeId{v}; }

// Root "R" with A (1: A1 = 3, A2 = 4) and B (2); a connection from A2 to B.
MindMap sample() {
  MindMap map = MindMap::create(1, "R", 100);
  (void)map.insert_child(map.root, {}, "A");
  (void)map.insert_child(map.root, {}, "B");
  (void)map.insert_child(id(1), {}, "A1");
  (void)map.insert_child(id(1), {}, "A2");
  (void)map.connect(id(4), id(2));
  return map;
}

std::vector<std::string> member_keys(const Patch& p, std::uint64_t topic) {
  std::vector<std::string> out;
  const NodeChange::Changed* c = p.nodes.at(id(topic)).changed();
  if (c)
    for (const json::Member& m : c->members) out.push_back(m.key);
  return out;
}

json::Object members(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return *v->as_object();
}

TEST(Diff, SameMapGivesAnEmptyPatch) {
  const MindMap map = sample();
  const Patch p = diff::diff(map, MindMap(map));
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(p.stats(), Stats{});
}

TEST(Diff, RenameSetsTitleAndRootText) {
  const MindMap before = sample();
  MindMap after = before;
  after.set_title("New");
  const Patch p = diff::diff(before, after);
  EXPECT_EQ(p.title, "New");
  EXPECT_EQ(member_keys(p, 0), (std::vector<std::string>{"text"}));
  MindMap applied = before;
  diff::apply(applied, p);
  EXPECT_EQ(applied, after);
}

TEST(Diff, RemovingABranch) {
  const MindMap before = sample();
  MindMap after = before;
  after.remove(id(1));
  const Patch p = diff::diff(before, after);
  EXPECT_EQ(p.nodes.size(), 4u);
  for (const std::uint64_t gone : {1, 3, 4})
    EXPECT_EQ(p.nodes.at(id(gone)).kind(), NodeChange::Kind::Removed) << gone;
  EXPECT_EQ(member_keys(p, 0), (std::vector<std::string>{"children"}));
  EXPECT_EQ(p.connections, (std::map<ConnectionId, std::optional<Connection>>{{1, std::nullopt}}));
  EXPECT_EQ(p.stats(), (Stats{0, 3, 0}));
  MindMap applied = before;
  diff::apply(applied, p);
  EXPECT_EQ(applied, after);
}

TEST(Diff, MoveAndRestyle) {
  const MindMap before = sample();
  MindMap after = before;
  // A1 (3) moves from A to B.
  auto& a = after.node_mut(id(1))->children;
  a.erase(a.begin());
  after.node_mut(id(2))->children.push_back(id(3));
  after.node_mut(id(3))->parent = id(2);
  after.node_mut(id(4))->style.color = Rgb{1, 2, 3};
  const Patch p = diff::diff(before, after);
  EXPECT_EQ(member_keys(p, 1), (std::vector<std::string>{"children"}));
  EXPECT_EQ(member_keys(p, 2), (std::vector<std::string>{"children"}));
  EXPECT_EQ(member_keys(p, 3), (std::vector<std::string>{"parent"}));
  EXPECT_EQ(member_keys(p, 4), (std::vector<std::string>{"style"}));
  // The whole newer style object.
  const Value newer = after.node(id(4))->to_value();
  EXPECT_EQ(*p.nodes.at(id(4)).changed()->members.find("style"), newer["style"]);
  EXPECT_EQ(p.stats(), (Stats{0, 0, 2}));
}

TEST(Diff, DifferencesThatTheValueDoesNotShowGiveNoEntry) {
  // A NaN position (which no reader produces) equals nothing, yet both values hold 0.0.
  MindMap before = sample();
  before.node_mut(id(2))->float_pos = FloatPos{std::numeric_limits<float>::quiet_NaN(), 1.0f};
  MindMap after = before;
  (void)after.node_mut(id(2));  // its own copy of the topic, compared field by field
  ASSERT_FALSE(after == before);
  EXPECT_TRUE(diff::diff(before, after).empty());
}

TEST(Diff, ConnectionsAssetsAndMapValues) {
  MindMap before = sample();
  const AssetId kept = before.add_asset(Asset{"k", "x/y", {1}});
  const AssetId gone = before.add_asset(Asset{"g", "x/y", {2}});
  MindMap after = before;
  after.connections[0].label = "l";
  (void)after.connect(id(3), id(2));
  after.assets.erase(gone);
  after.assets[kept] = std::make_shared<const Asset>(Asset{"k", "x/y", {1}});  // equal, not shared
  const AssetId added = after.add_asset(Asset{"n", "x/y", {3}});
  after.layout = LayoutMode::RightTree;
  after.favorite = true;
  after.trashed = true;
  after.next_id = 99;
  after.modified = 5;  // never compared
  after.cloud = CloudLink{"c", "editor"};
  const Patch p = diff::diff(before, after);
  EXPECT_EQ(p.connections.size(), 2u);
  EXPECT_EQ(p.connections.at(1)->label, "l");
  EXPECT_EQ(p.assets.size(), 2u);
  EXPECT_EQ(p.assets.at(gone), nullptr);
  EXPECT_EQ(p.assets.at(added), after.assets.at(added));  // shared, not copied
  EXPECT_EQ(p.layout, LayoutMode::RightTree);
  EXPECT_EQ(p.favorite, true);
  EXPECT_EQ(p.trashed, true);
  EXPECT_EQ(p.next_id, 99u);
  EXPECT_FALSE(p.title);
  EXPECT_EQ(p.stats(), Stats{});
  MindMap applied = before;
  diff::apply(applied, p);
  EXPECT_EQ(applied.connections, after.connections);
  EXPECT_EQ(applied.modified, before.modified);
  EXPECT_FALSE(applied.cloud);
}

TEST(Apply, TopicEntries) {
  MindMap map = sample();
  Node replacement = *map.node(id(2));
  replacement.text = "replaced";
  Patch p;
  p.nodes.emplace(id(2), NodeChange::Added{replacement});
  p.nodes.emplace(id(3), NodeChange::Removed{});
  p.nodes.emplace(id(77), NodeChange::Removed{});
  p.nodes.emplace(id(78), NodeChange::Changed{members(R"({"text":"nobody"})")});
  diff::apply(map, p);
  EXPECT_EQ(map.node(id(2))->text, "replaced");
  EXPECT_FALSE(map.node(id(3)));
  EXPECT_EQ(map.node(id(1))->children, (std::vector<NodeId>{id(3), id(4)}));  // untouched
  EXPECT_FALSE(map.node(id(78)));
}

TEST(Apply, ChangedTopicsAllOrNothing) {
  struct Case {
    const char* change;
    const char* text;  // the text afterwards
    bool collapsed;
  };
  const Case cases[] = {
      {R"({"text":5})", "A", false},
      {R"({"text":"new","unknown":1})", "new", false},
      {R"({"text":"new","collapsed":"yes"})", "A", false},
      {R"({"text":"new","collapsed":true})", "new", true},
  };
  for (const Case& c : cases) {
    MindMap map = sample();
    Patch p;
    p.nodes.emplace(id(1), NodeChange::Changed{members(c.change)});
    diff::apply(map, p);
    EXPECT_EQ(map.node(id(1))->text, c.text) << c.change;
    EXPECT_EQ(map.node(id(1))->collapsed, c.collapsed) << c.change;
  }
}

TEST(Apply, ConnectionOrderAndMissingTopicsInSnapshots) {
  MindMap map = sample();
  (void)map.connect(id(3), id(2));
  (void)map.connect(id(1), id(2));
  Patch p;
  p.connections.emplace(2, std::nullopt);
  Connection added;
  added.id = 10;
  added.from = id(1);
  added.to = id(4);
  p.connections.emplace(10, added);
  diff::apply(map, p);
  std::vector<ConnectionId> order;
  for (const Connection& c : map.connections) order.push_back(c.id);
  EXPECT_EQ(order, (std::vector<ConnectionId>{1, 3, 10}));
}

// A remote patch carries the newer map's state into a map that differs elsewhere.
TEST(Apply, KeepsOtherDifferences) {
  const MindMap base = sample();
  MindMap remote = base;
  remote.node_mut(id(2))->text = "remote";
  MindMap local = base;
  local.node_mut(id(3))->note = "local";
  diff::apply(local, diff::diff(base, remote));
  EXPECT_EQ(local.node(id(2))->text, "remote");
  EXPECT_EQ(local.node(id(3))->note, "local");
}

// Round trip on random edits: older + diff(older, newer) == newer in topics, assets and
// map values, and in the set of connections (old ones in old positions).
TEST(Apply, RandomEditsRoundTrip) {
  std::mt19937_64 rng(7);
  for (int run = 0; run < 100; ++run) {
    MindMap older = sample();
    for (int i = 0; i < 20; ++i) (void)older.insert_child(id(rng() % older.next_id), {}, "x");
    MindMap newer = older;
    for (int i = 0; i < 10; ++i) {
      const NodeId pick{rng() % newer.next_id};
      switch (rng() % 5) {
        case 0: (void)newer.insert_child(pick, {}, "n"); break;
        case 1: newer.remove(pick); break;
        case 2: if (Node* n = newer.node_mut(pick)) n->style.bold = !n->style.bold; break;
        case 3: (void)newer.connect(pick, NodeId{rng() % newer.next_id}); break;
        case 4: if (Node* n = newer.node_mut(pick)) n->comments.push_back({"c", -5}); break;
      }
    }
    newer.set_title(std::to_string(run));
    MindMap applied = older;
    diff::apply(applied, diff::diff(older, newer));
    EXPECT_EQ(applied.nodes, newer.nodes) << run;
    EXPECT_EQ(applied.connections, newer.connections) << run;
    EXPECT_EQ(applied.title, newer.title) << run;
    EXPECT_EQ(applied.next_id, newer.next_id) << run;
  }
}

// The walk skips topics the two maps share: it must find the same changes as a walk over
// copies that share nothing, on maps of several chunks of topics; and applying the patch
// copies only the topics it names.
TEST(Diff, SharedTopicsGiveTheSamePatchAsUnsharedCopies) {
  auto unshared = [](const MindMap& map) {
    MindMap copy = map;
    for (auto& entry : copy.nodes) (void)entry;  // a mutable walk copies every topic
    return copy;
  };
  std::mt19937_64 rng(11);
  MindMap base = sample();
  for (int i = 0; i < 1500; ++i) (void)base.insert_child(id(rng() % base.next_id), {}, "x");
  for (int run = 0; run < 40; ++run) {
    MindMap newer = base;
    for (int i = 0; i < run % 8; ++i) {
      const NodeId pick{rng() % newer.next_id};
      switch (rng() % 4) {
        case 0: (void)newer.insert_child(pick, {}, "n"); break;
        case 1: newer.remove(pick); break;
        case 2: if (Node* n = newer.node_mut(pick)) n->text += "!"; break;
        case 3: (void)newer.node_mut(pick); break;  // a copy that changes nothing
      }
    }
    const Patch patch = diff::diff(base, newer);
    EXPECT_EQ(patch, diff::diff(unshared(base), unshared(newer))) << run;
    MindMap applied = base;
    diff::apply(applied, patch);
    EXPECT_EQ(applied.nodes, newer.nodes) << run;
    for (const auto& [key, n] : std::as_const(applied.nodes)) {
      if (!patch.nodes.contains(key)) {
        EXPECT_TRUE(applied.nodes.shares_topic(base.nodes, key)) << run;
      }
    }
  }
}

}  // namespace
}  // namespace vornalith
