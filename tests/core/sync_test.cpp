// Sync replica: the entries a commit writes (keys, values, stamps, positions, deletions,
// restorations, stale keys), merging and loading stamps, the stored form, the rebuild of a
// map from entries (hostile ones included), and convergence of replicas that edit
// concurrently and exchange entries in any order.
#include "core/sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/versions.hpp"

namespace vornalith {
namespace {

using json::Value;

constexpr std::uint64_t k2p32 = std::uint64_t{1} << 32;

NodeId id(std::uint64_t v) { return NodeId{v}; }

std::string hash_of(std::span<const std::uint8_t> bytes) { return versions::asset_hash(bytes); }

EntryMap commit(Replica& r, const MindMap& map) { return r.commit(map, hash_of); }

Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Value();
}

Entry entry(std::string_view value, std::uint64_t counter, std::uint64_t device) {
  return Entry{parse(value), Stamp{counter, device}};
}

// Root "T" (id 0) with children a (1), b (2), c (3).
MindMap tabc() {
  MindMap map = MindMap::create(1, "T", 100);
  for (const char* text : {"a", "b", "c"}) (void)map.insert_child(map.root, {}, text);
  return map;
}

std::vector<std::string> keys(const EntryMap& entries) {
  std::vector<std::string> out;
  for (const auto& [k, e] : entries) out.push_back(k);
  return out;
}

const Value& value_at(const Replica& r, std::string_view key) {
  static const Value kNone;
  const Entry* e = r.find(key);
  return e ? e->v : kNone;
}

void move_child(MindMap& map, NodeId child, NodeId to, std::size_t index) {
  Node& c = *map.node_mut(child);
  auto& from = map.node_mut(*c.parent)->children;
  from.erase(std::find(from.begin(), from.end(), child));
  auto& list = map.node_mut(to)->children;
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(index, list.size())), child);
  c.parent = to;
}

// [SECTION] Commit

TEST(ReplicaCommit, FirstCommitOfAFreshReplica) {
  Replica r(7);
  const EntryMap written = commit(r, tabc());
  EXPECT_EQ(written.size(), 54u);
  EXPECT_EQ(r.lamport(), 54u);
  EXPECT_EQ(written.at("m/layout"), (Entry{Value("Balanced"), Stamp{1, 7}}));
  EXPECT_EQ(written.at("m/title"), (Entry{Value("T"), Stamp{2, 7}}));
  EXPECT_EQ(written.at("n/0/attachments").c, (Stamp{3, 7}));
  EXPECT_EQ(written.at("n/1/o"), (Entry{Value(1.0), Stamp{24, 7}}));
  EXPECT_EQ(written.at("n/2/o").v, Value(2.0));
  EXPECT_EQ(written.at("n/3/o").v, Value(3.0));
  EXPECT_EQ(written.at("n/0/o").v, Value(0.0));  // a float, never the integer 0
  EXPECT_EQ(written.at("n/1/parent").v, Value(0));
  EXPECT_EQ(written.at("n/0/parent").v, Value());
  EXPECT_EQ(written.at("n/2/text").v, Value("b"));
  for (const auto& [key, e] : written) {
    EXPECT_FALSE(key.ends_with("/x")) << key;
    EXPECT_FALSE(key.ends_with("/id") || key.ends_with("/children")) << key;
  }
  EXPECT_EQ(r.entries(), written);
}

TEST(ReplicaCommit, UnchangedMapWritesNothing) {
  Replica r(7);
  const MindMap map = tabc();
  (void)commit(r, map);
  EXPECT_TRUE(commit(r, map).empty());
  EXPECT_EQ(r.lamport(), 54u);
  // The same holds for a replica that lost its baseline (read back from its stored form).
  Replica restored = *Replica::from_json(r.to_json());
  EXPECT_TRUE(commit(restored, map).empty());
  EXPECT_EQ(restored, r);
}

TEST(ReplicaCommit, ReorderWritesOnlyPositionsThatNoLongerRise) {
  Replica r(7);
  MindMap map = tabc();
  (void)commit(r, map);
  map.node_mut(map.root)->children = {id(3), id(1), id(2)};
  const EntryMap written = commit(r, map);
  EXPECT_EQ(keys(written), (std::vector<std::string>{"n/1/o", "n/2/o"}));
  EXPECT_EQ(written.at("n/1/o").v, Value(4.0));
  EXPECT_EQ(written.at("n/2/o").v, Value(5.0));
  EXPECT_EQ(value_at(r, "n/3/o"), Value(3.0));
}

TEST(ReplicaCommit, NewChildPositions) {
  struct Case {
    std::size_t index;
    double position;
  };
  for (const Case c : {Case{3, 4.0}, Case{1, 1.5}, Case{0, 0.0}}) {
    Replica r(7);
    MindMap map = tabc();
    (void)commit(r, map);
    const NodeId added = *map.insert_child(map.root, c.index, "d");
    const EntryMap written = commit(r, map);
    EXPECT_EQ(written.at(sync::topic_key(added, "o")).v, Value(c.position)) << c.index;
    // Only the new topic is written: its 12 members and its position.
    EXPECT_EQ(written.size(), 13u) << c.index;
  }
}

TEST(ReplicaCommit, MovedChildGetsAFreshPosition) {
  Replica r(7);
  MindMap map = tabc();
  for (const char* text : {"x", "y", "d"}) (void)map.insert_child(id(1), {}, text);
  (void)map.insert_child(id(2), {}, "e");
  (void)commit(r, map);
  ASSERT_EQ(value_at(r, "n/6/o"), Value(3.0));
  // d (6) goes under b after e (position 1): its stored 3 would still rise there, yet it
  // names another parent, so it gets the next free position.
  move_child(map, id(6), id(2), 1);
  const EntryMap written = commit(r, map);
  EXPECT_EQ(keys(written), (std::vector<std::string>{"n/6/o", "n/6/parent"}));
  EXPECT_EQ(written.at("n/6/o").v, Value(2.0));
  EXPECT_EQ(written.at("n/6/parent").v, Value(2));
  EXPECT_LT(written.at("n/6/o").c, written.at("n/6/parent").c);
}

TEST(ReplicaCommit, FloatsAreWidenedExactly) {
  Replica r(7);
  MindMap map = MindMap::create(1, "T", 0);
  const NodeId f = *map.insert_child(map.root, {}, "f");
  map.node_mut(map.root)->children.clear();
  map.node_mut(f)->parent.reset();
  map.node_mut(f)->float_pos = FloatPos{0.1f, 2.5f};
  (void)commit(r, map);
  EXPECT_EQ(value_at(r, "n/1/float").dump(), "[0.10000000149011612,2.5]");
  EXPECT_EQ(value_at(r, "n/1/o"), Value(0.0));
}

TEST(ReplicaCommit, RemovalAndRestorationOfABranch) {
  Replica r(7);
  MindMap map = tabc();
  const NodeId d = *map.insert_child(id(1), {}, "d");
  ASSERT_TRUE(map.connect(d, id(3)));
  (void)commit(r, map);
  const MindMap before = map;
  map.remove(id(1));
  const EntryMap removed = commit(r, map);
  EXPECT_EQ(keys(removed), (std::vector<std::string>{"c/1", "n/1/x", "n/4/x"}));
  EXPECT_EQ(removed.at("c/1").v, Value());
  EXPECT_EQ(removed.at("n/1/x").v, Value(true));
  EXPECT_TRUE(r.deleted(d));
  EXPECT_EQ(r.live_ids(), (std::set<NodeId>{id(0), id(2), id(3)}));

  // Undo: the topics come back with "x" false; their other entries never changed.
  const EntryMap restored = commit(r, before);
  EXPECT_EQ(keys(restored), (std::vector<std::string>{"c/1", "n/1/x", "n/4/x"}));
  EXPECT_EQ(restored.at("n/1/x").v, Value(false));
  EXPECT_NE(restored.at("c/1").v, Value());
  EXPECT_FALSE(r.deleted(id(1)));
}

TEST(ReplicaCommit, ConnectionRemovedAndAddedAgainUnderItsId) {
  Replica r(7);
  MindMap map = tabc();
  const ConnectionId c = *map.connect(id(1), id(2));
  (void)commit(r, map);
  const Stamp first = r.entries().at("c/1").c;
  map.connections.clear();
  EXPECT_EQ(commit(r, map).at("c/1").v, Value());
  ASSERT_EQ(map.connect(id(2), id(3)), c);
  const EntryMap again = commit(r, map);
  EXPECT_EQ(again.at("c/1").v.find("from")->as_u64(), 2u);
  EXPECT_LT(first, again.at("c/1").c);
}

// Someone else deletes topic b while this device's undo brings back a connection to it:
// the map now holds a connection whose end is gone, which no build shows. It is never
// written live, and an entry it had is turned to null, so the replica holds what the
// builds show instead of growing with dead entries.
TEST(ReplicaCommit, AConnectionToADeletedTopicIsNeverWrittenLive) {
  Replica mine(7), theirs(9);
  MindMap map = tabc();
  const ConnectionId to_b = *map.connect(id(1), id(2));
  const ConnectionId to_c = *map.connect(id(1), id(3));
  const EntryMap first = commit(mine, map);
  ASSERT_TRUE(theirs.merge(first));
  MindMap other = theirs.build(MindMap::create(1, "T", 100), {});
  other.remove(id(2));
  ASSERT_TRUE(mine.merge(commit(theirs, other)));
  map = mine.build(map, {});
  ASSERT_FALSE(map.node(id(2)));
  ASSERT_EQ(map.connections.size(), 1u);
  ASSERT_EQ(value_at(mine, "c/" + std::to_string(to_b)), Value());
  // The undo: the connection as it was, with its id, and one to a topic never seen.
  Connection back;
  back.id = to_b;
  back.from = id(1);
  back.to = id(2);
  map.connections.push_back(back);
  Connection unknown = back;
  unknown.id = 40;
  unknown.to = id(44);
  map.connections.push_back(unknown);
  const EntryMap written = commit(mine, map);
  EXPECT_FALSE(written.contains("c/" + std::to_string(to_b)));
  EXPECT_FALSE(written.contains("c/40"));
  EXPECT_EQ(value_at(mine, "c/" + std::to_string(to_b)), Value());
  EXPECT_FALSE(mine.find("c/40"));
  // A connection that had a live entry and lost an end: its entry becomes null.
  map.nodes.erase(id(3));
  map.node_mut(map.root)->children.erase(std::find(map.node(map.root)->children.begin(), map.node(map.root)->children.end(), id(3)));
  const EntryMap dropped = commit(mine, map);
  EXPECT_TRUE(dropped.contains("n/3/x"));
  const std::string c_key = "c/" + std::to_string(to_c);
  ASSERT_TRUE(dropped.contains(c_key));
  EXPECT_EQ(dropped.at(c_key).v, Value());
  for (const auto& [key, e] : mine.entries())
    if (key.starts_with("c/")) {
      EXPECT_EQ(e.v, Value()) << key;
    }
}

TEST(ReplicaCommit, AssetsStaleOnlyWhenDroppedAndUnreferenced) {
  Replica r(7);
  MindMap map = tabc();
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  const AssetId kept = map.add_asset(Asset{"k.png", "image/png", bytes});
  const AssetId loose = map.add_asset(Asset{"l.bin", "application/octet-stream", {9}});
  map.node_mut(id(1))->image = TopicImage{kept, 1, 1, ImageSize::Medium, std::nullopt};
  int hashed = 0;
  const HashFunction counting = [&](std::span<const std::uint8_t> b) {
    ++hashed;
    return versions::asset_hash(b);
  };
  (void)r.commit(map, counting);
  EXPECT_EQ(hashed, 2);
  EXPECT_EQ(value_at(r, "a/" + std::to_string(kept)), Value(versions::asset_hash(bytes)));
  // Both leave the map; the one a topic still names keeps its entry.
  map.assets.clear();
  const EntryMap written = r.commit(map, counting);
  EXPECT_EQ(keys(written), (std::vector<std::string>{"a/" + std::to_string(loose)}));
  EXPECT_EQ(written.begin()->second.v, Value());
  EXPECT_EQ(hashed, 2);
  // A replica read back from its stored form reuses the stored hashes.
  (void)map.add_asset(Asset{"k.png", "image/png", bytes});
  Replica restored = *Replica::from_json(r.to_json());
  (void)restored.commit(map, counting);
  EXPECT_EQ(hashed, 2);
}

TEST(ReplicaCommit, MergedChangesOfUnchangedTopicsAreCompared) {
  // A remote value arrives, no rebuild follows, and the local map still holds its own
  // value: the next commit writes the local value again, as it would with no baseline.
  Replica r(7);
  MindMap map = tabc();
  (void)commit(r, map);
  ASSERT_TRUE(r.merge({{"n/2/text", entry(R"("remote")", 100, 9)}}));
  const EntryMap written = commit(r, map);
  EXPECT_EQ(keys(written), (std::vector<std::string>{"n/2/text"}));
  EXPECT_EQ(written.at("n/2/text"), (Entry{Value("b"), Stamp{101, 7}}));
}

// A value as the database gives it back: no nulls, no empty lists or objects, and whole
// floats without their fraction.
Value as_stored(const Value& v) {
  if (const auto* a = v.as_array()) {
    json::Array out;
    for (const Value& e : *a) out.push_back(as_stored(e));
    while (!out.empty() && (out.back().is_null() || out.back() == Value(json::Array{}) ||
                            out.back() == Value(json::Object{})))
      out.pop_back();
    return out.empty() ? Value() : Value(std::move(out));
  }
  if (const auto* o = v.as_object()) {
    json::Object out;
    for (const json::Member& m : *o) {
      Value kept = as_stored(m.value);
      if (!kept.is_null()) out.insert_or_assign(m.key, std::move(kept));
    }
    return out.empty() ? Value() : Value(std::move(out));
  }
  if (const auto f = v.as_f64(); v.kind() == Value::Kind::F64 && *f == std::floor(*f) && *f >= 0 && *f < 1e15)
    return Value(static_cast<std::uint64_t>(*f));
  return v;
}

TEST(ReplicaCommit, ValuesAsTheDatabaseStoresThemAreNotWrittenAgain) {
  // A participant who built the map from the database's copy renames one topic while
  // another styles it: the rename must write the text alone, or its newer stamp on the
  // unchanged style would undo the other's change.
  MindMap map = tabc();
  map.node_mut(id(2))->style.bold = true;
  (void)map.connect(id(1), id(3));
  Replica owner(7);
  // An entry whose value the database trims whole keeps its stamp, its value read as null.
  EntryMap stored;
  std::size_t trimmed = 0;
  for (auto& [key, e] : commit(owner, map)) {
    Value v = as_stored(e.v);
    trimmed += v != e.v;
    stored.emplace(key, Entry{std::move(v), e.c});
  }
  ASSERT_GT(trimmed, 0u);
  Replica other(8);
  ASSERT_TRUE(other.merge(stored));
  MindMap built = other.build(MindMap::create(1, "T", 100), {});
  EXPECT_TRUE(commit(other, built).empty());
  built.node_mut(id(2))->text = "renamed";
  EXPECT_EQ(keys(commit(other, built)), (std::vector<std::string>{"n/2/text"}));
}

// [SECTION] Commit never removes what it could not read

TEST(ReplicaCommit, KeepsTopicsAndConnectionsItCouldNotRead) {
  // Device 9 adds topic 5 with a style variant this client does not know, and a
  // connection whose style is unknown too; device 7 also gets topic 6 only in part.
  Replica theirs(9);
  MindMap map = tabc();
  const NodeId five = *map.insert_child(id(1), {}, "new kind");
  const NodeId six = *map.insert_child(id(2), {}, "partial");
  ASSERT_TRUE(map.connect(id(3), id(1)));
  EntryMap sent = commit(theirs, map);
  sent.at(sync::topic_key(five, "style")).v.as_object()->insert_or_assign("shape", "Star");
  sent.at("c/1").v.as_object()->insert_or_assign("style", "Wavy");
  sent.erase(sync::topic_key(six, "collapsed"));

  Replica mine(7);
  mine.load(sent);
  MindMap local = mine.build(MindMap::create(1, "T", 100), {});
  EXPECT_FALSE(local.node(five));
  EXPECT_FALSE(local.node(six));
  EXPECT_TRUE(local.connections.empty());
  // An unrelated local edit.
  local.node_mut(id(3))->text = "c2";
  const EntryMap written = commit(mine, local);
  EXPECT_EQ(keys(written), (std::vector<std::string>{"n/3/text"}));
  EXPECT_FALSE(mine.deleted(five));
  EXPECT_FALSE(mine.deleted(six));
  EXPECT_NE(value_at(mine, "c/1"), Value());

  // Without any baseline (a restart) nothing is removed either.
  Replica restored = *Replica::from_json(mine.to_json());
  MindMap smaller = local;
  smaller.remove(id(2));
  EXPECT_FALSE(commit(restored, smaller).contains("n/2/x"));
  // Once the baseline holds topic 2, removing it is the map's own doing.
  EXPECT_EQ(commit(restored, local).size(), 0u);
  EXPECT_TRUE(commit(restored, smaller).contains("n/2/x"));
}

// [SECTION] Merge, load, reconcile

TEST(ReplicaMerge, NewerStampWinsAndEqualCountersGoToTheLargerDevice) {
  Replica r(1);
  ASSERT_TRUE(r.merge({{"m/title", entry(R"("three")", 5, 3)}}));
  EXPECT_FALSE(r.merge({{"m/title", entry(R"("two")", 5, 2)}}));
  EXPECT_EQ(value_at(r, "m/title"), Value("three"));
  EXPECT_TRUE(r.merge({{"m/title", entry(R"("nine")", 5, 9)}}));
  EXPECT_EQ(value_at(r, "m/title"), Value("nine"));
  EXPECT_FALSE(r.merge({{"m/title", entry(R"("nine")", 5, 9)}}));
  Replica s(1);
  s.merge({{"k", entry("1", 8, 1)}});
  EXPECT_FALSE(s.merge({{"k", entry("2", 8, 1)}}));
  EXPECT_EQ(s.lamport(), 8u);
  EXPECT_FALSE(s.merge({{"k", entry("2", 3, 1)}}));
  EXPECT_EQ(s.lamport(), 8u);
}

TEST(ReplicaMerge, StampsAboveTwoToThe53AreIgnored) {
  Replica r(7);
  MindMap map = tabc();
  (void)commit(r, map);
  const std::uint64_t hostile = (std::uint64_t{1} << 63) + 5;
  EXPECT_FALSE(r.merge({{"m/title", entry(R"("x")", hostile, 9)}}));
  EXPECT_FALSE(r.merge({{"m/title", entry(R"("x")", Replica::kMaxCounter + 1, 9)}}));
  EXPECT_EQ(r.lamport(), 54u);
  EXPECT_TRUE(r.merge({{"m/title", entry(R"("x")", Replica::kMaxCounter, 9)}}));
  EXPECT_EQ(r.lamport(), Replica::kMaxCounter);
  // The next own write is still the newest anywhere.
  map.set_title("mine");
  EXPECT_EQ(commit(r, map).at("m/title").c, (Stamp{Replica::kMaxCounter + 1, 7}));

  Replica loaded(7);
  loaded.load({{"a", entry("1", hostile, 1)}, {"b", entry("2", 6, 1)}});
  EXPECT_EQ(loaded.lamport(), 6u);
  EXPECT_EQ(keys(loaded.entries()), (std::vector<std::string>{"b"}));
  // The cloud copy of a hostile entry is overwritten by ours.
  EXPECT_EQ(keys(loaded.reconcile({{"b", entry("2", hostile, 1)}})),
            (std::vector<std::string>{"b"}));
}

TEST(ReplicaMerge, LoadAndReconcile) {
  Replica r(7);
  r.load({{"x", entry("1", 9, 1)}, {"y", entry("2", 4, 1)}});
  EXPECT_EQ(r.lamport(), 9u);
  r.load({});
  EXPECT_EQ(r.lamport(), 9u);  // an empty load keeps the counter
  EXPECT_TRUE(r.entries().empty());
  r.load({{"a", entry("1", 3, 1)}, {"b", entry("2", 3, 5)}, {"c", entry("3", 3, 5)}});
  const EntryMap server{{"a", entry("1", 3, 1)}, {"b", entry("0", 3, 4)}, {"c", entry("0", 4, 1)}};
  EXPECT_EQ(keys(r.reconcile(server)), (std::vector<std::string>{"b"}));
  EXPECT_EQ(keys(r.reconcile({})), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ReplicaInspect, DeletedLiveIdsAndAssetHashes) {
  Replica r(1);
  const EntryMap doc{{"n/1/text", entry(R"("a")", 1, 1)},
          {"n/01/text", entry(R"("a")", 1, 1)},
          {"n/+2/x", entry("true", 1, 1)},
          {"n/2/text", entry(R"("b")", 1, 1)},
          {"n/3/x", entry("true", 1, 1)},
          {"n/4/x", entry("false", 1, 1)},
          {"n/-5/text", entry(R"("c")", 1, 1)},
          {"n/18446744073709551616/text", entry(R"("d")", 1, 1)},
          {"n/18446744073709551615", entry("1", 1, 1)},
          {"a/7", entry(R"("h7")", 1, 1)},
          {"a/+08", entry(R"("h8")", 1, 1)},
          {"a/9", entry("null", 1, 1)},
          {"a/x", entry(R"("hx")", 1, 1)},
          {"n/10/text", entry(R"("e")", 1, 1)},
          {"n/1", entry("1", 1, 1)},
          {"n/1/", entry("2", 1, 1)},
          {"n/0/text", entry(R"("r")", 1, 1)},
          {"n/00/text", entry(R"("r")", 1, 1)}};
  r.load(doc);
  // Every key comes back in byte order, whatever way the replica keeps it.
  EXPECT_EQ(r.entries(), doc);
  EXPECT_EQ(r.size(), doc.size());
  EXPECT_EQ(Replica::from_json(r.to_json())->entries(), doc);
  EXPECT_EQ(r.find("n/01/text")->v, Value("a"));
  EXPECT_EQ(r.find("n/1/")->v, Value(2));
  EXPECT_FALSE(r.find("n/1/x"));
  EXPECT_FALSE(r.deleted(id(2)));  // only the key written the one way counts
  EXPECT_TRUE(r.deleted(id(3)));
  EXPECT_FALSE(r.deleted(id(4)));
  EXPECT_EQ(r.live_ids(),
            (std::set<NodeId>{id(0), id(1), id(2), id(4), id(10), id(18446744073709551615u)}));
  EXPECT_EQ(r.asset_hashes(), (std::map<AssetId, std::string>{{7, "h7"}, {8, "h8"}}));
}

TEST(ReplicaKeys, ReadId) {
  EXPECT_EQ(sync::read_id("0"), 0u);
  EXPECT_EQ(sync::read_id("+12"), 12u);
  EXPECT_EQ(sync::read_id("007"), 7u);
  EXPECT_EQ(sync::read_id("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", "+", "-", "-1", "1a", " 1", "18446744073709551616", "++1"})
    EXPECT_FALSE(sync::read_id(bad)) << bad;
}

// [SECTION] Stored form

TEST(ReplicaStored, CompactWithSortedKeys) {
  Replica r(7);
  r.load({{"m/title", entry(R"("T")", 2, 7)}, {"c/1", entry(R"({"z":1,"a":[1.5,-2]})", 1, 9)}});
  EXPECT_EQ(r.to_json(),
            R"({"device":7,"doc":{"c/1":{"c":[1,9],"v":{"a":[1.5,-2],"z":1}},)"
            R"("m/title":{"c":[2,7],"v":"T"}},"lamport":2})");
  const auto back = Replica::from_json(r.to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
}

TEST(ReplicaStored, Reading) {
  const auto read = [](std::string_view text) { return Replica::from_json(text); };
  const auto arrays = read(R"({"lamport":3,"other":[1],"doc":{"k":[true,[3,2]]},"device":2})");
  ASSERT_TRUE(arrays);
  EXPECT_EQ(arrays->entries().at("k"), (Entry{Value(true), Stamp{3, 2}}));
  const auto objects = read(R"( {"device":2,"doc":{"k":{"x":0,"v":null,"c":[3,2]}},"lamport":3} )");
  ASSERT_TRUE(objects);
  EXPECT_EQ(objects->entries().at("k"), (Entry{Value(), Stamp{3, 2}}));
  // A lamport below the stamps it holds rises to them.
  EXPECT_EQ(read(R"({"device":2,"doc":{"k":[1,[9,2]]},"lamport":3})")->lamport(), 9u);
  // Hostile stamps are dropped like merged ones.
  EXPECT_TRUE(read(R"({"device":2,"doc":{"k":[1,[18446744073709551615,2]]},"lamport":3})")
                  ->entries()
                  .empty());

  for (const char* bad : {
           "",
           "[]",
           R"({"device":2,"doc":{},"lamport":3.0})",
           R"({"device":2,"doc":{},"lamport":-1})",
           R"({"device":2,"doc":{}})",
           R"({"doc":{},"lamport":3})",
           R"({"device":2,"doc":[],"lamport":3})",
           R"({"device":2,"device":2,"doc":{},"lamport":3})",
           R"({"device":2,"doc":{"k":{"v":1}},"lamport":3})",
           R"({"device":2,"doc":{"k":{"v":1,"v":2,"c":[1,1]}},"lamport":3})",
           R"({"device":2,"doc":{"k":{"v":1,"c":[1,1,1]}},"lamport":3})",
           R"({"device":2,"doc":{"k":{"v":1,"c":[1]}},"lamport":3})",
           R"({"device":2,"doc":{"k":{"v":1,"c":[1.0,1]}},"lamport":3})",
           R"({"device":2,"doc":{"k":[1]},"lamport":3})",
           R"({"device":2,"doc":{"k":[1,[1,1],2]},"lamport":3})",
           R"({"device":2,"doc":{"k":7},"lamport":3})",
           R"({"device":2,"doc":{},"lamport":9007199254740993})",
           R"({"device":2,"doc":{},"lamport":3} x)",
       })
    EXPECT_FALSE(read(bad)) << bad;
}

// [SECTION] Build

MindMap fresh_base() { return MindMap::create(5, "Base", 100); }

Replica with(std::initializer_list<std::pair<const std::string, Entry>> entries) {
  Replica r(1);
  r.load(EntryMap(entries));
  return r;
}

// The entries of a plain topic under `parent` (none for floating) at `position`.
void put_topic(EntryMap& doc, std::uint64_t topic, std::optional<std::uint64_t> parent,
               double position, std::uint64_t counter = 1) {
  const auto key = [&](const char* m) { return sync::topic_key(id(topic), m); };
  doc[key("text")] = Entry{Value("t" + std::to_string(topic)), Stamp{counter, 1}};
  doc[key("collapsed")] = Entry{Value(false), Stamp{counter, 1}};
  doc[key("parent")] = Entry{parent ? Value(*parent) : Value(), Stamp{counter, 1}};
  doc[key("o")] = Entry{Value(position), Stamp{counter, 1}};
}

Replica replica_of(const EntryMap& doc) {
  Replica r(1);
  r.load(doc);
  return r;
}

std::vector<NodeId> kids(const MindMap& map, std::uint64_t of) {
  const auto c = map.children(id(of));
  return {c.begin(), c.end()};
}

TEST(ReplicaBuild, EmptyReplicaGivesTheBaseRoot) {
  Replica r(1);
  MindMap base = fresh_base();
  (void)base.insert_child(base.root, {}, "dropped");
  base.layout = LayoutMode::RightTree;
  const MindMap built = r.build(base, {});
  EXPECT_EQ(built.nodes.size(), 1u);
  EXPECT_TRUE(built.node(base.root)->children.empty());
  EXPECT_EQ(built.title, "Base");
  EXPECT_EQ(built.layout, LayoutMode::RightTree);
  EXPECT_EQ(built.next_id, 2u);  // the base's counter is kept when larger
  Replica empty(1);
  EXPECT_EQ(empty.build(fresh_base(), {}).next_id, 1u);
}

TEST(ReplicaBuild, RoundTripsACommittedMap) {
  MindMap map = tabc();
  (void)map.insert_child(id(2), {}, "b1");
  map.node_mut(id(2))->style.bold = true;
  map.node_mut(id(3))->note = "note";
  (void)map.connect(id(1), id(3));
  map.layout = LayoutMode::RightTree;
  Replica r(7);
  (void)commit(r, map);
  Replica other(8);
  other.load(r.entries());
  const MindMap built = other.build(MindMap::create(1, "T", 100), {});
  EXPECT_EQ(built.nodes, map.nodes);
  EXPECT_EQ(built.connections, map.connections);
  EXPECT_EQ(built.layout, LayoutMode::RightTree);
  EXPECT_TRUE(commit(other, built).empty());
}

TEST(ReplicaBuild, MissingParentsClimbToTheNearestPresentAncestor) {
  EntryMap doc;
  put_topic(doc, 0, std::nullopt, 0);
  put_topic(doc, 1, 0, 1);  // A
  put_topic(doc, 2, 1, 1);  // B
  put_topic(doc, 3, 2, 1);  // C
  doc["n/2/x"] = entry("true", 2, 1);
  EXPECT_EQ(replica_of(doc).build(fresh_base(), {}).parent(id(3)), id(1));
  doc["n/1/x"] = entry("true", 2, 1);
  EXPECT_EQ(replica_of(doc).build(fresh_base(), {}).parent(id(3)), id(0));
  // An unread topic (its "collapsed" has not arrived) is passed over the same way.
  doc.erase("n/1/x");
  doc.erase("n/2/x");
  doc.erase("n/2/collapsed");
  const MindMap built = replica_of(doc).build(fresh_base(), {});
  EXPECT_FALSE(built.node(id(2)));
  EXPECT_EQ(kids(built, 1), (std::vector<NodeId>{id(3)}));
}

TEST(ReplicaBuild, ClimbGivesUpAfterTenThousandMissingTopics) {
  for (const std::uint64_t length : {10'000u, 10'001u}) {
    EntryMap doc;
    put_topic(doc, 0, std::nullopt, 0);
    put_topic(doc, 1, 0, 1);
    // Missing topics 100 .. 100 + length - 1, each under the next; the last under 1.
    for (std::uint64_t i = 0; i < length; ++i)
      doc[sync::topic_key(id(100 + i), "parent")] =
          Entry{Value(i + 1 < length ? 100 + i + 1 : 1), Stamp{1, 1}};
    put_topic(doc, 50, 100, 1);
    const MindMap built = replica_of(doc).build(fresh_base(), {});
    EXPECT_EQ(built.parent(id(50)), id(length <= 10'000 ? 1 : 0)) << length;
  }
}

TEST(ReplicaBuild, CyclesLoseTheMemberMovedLast) {
  // A (1) under B (2) written at 5, B under A written at 9: B goes under the root.
  EntryMap doc;
  put_topic(doc, 0, std::nullopt, 0);
  put_topic(doc, 1, 2, 1, 5);
  put_topic(doc, 2, 1, 1, 9);
  doc["n/2/float"] = entry("[1.0,2.0]", 9, 1);
  MindMap built = replica_of(doc).build(fresh_base(), {});
  EXPECT_EQ(built.parent(id(2)), id(0));
  EXPECT_EQ(built.parent(id(1)), id(2));
  EXPECT_FALSE(built.node(id(2))->float_pos);
  // A topic that is its own parent.
  EntryMap self;
  put_topic(self, 0, std::nullopt, 0);
  put_topic(self, 4, 4, 1);
  EXPECT_EQ(replica_of(self).build(fresh_base(), {}).parent(id(4)), id(0));
  // Equal stamps: the later member in the cycle's order, entered from the smallest id.
  EntryMap tie;
  put_topic(tie, 0, std::nullopt, 0);
  put_topic(tie, 1, 2, 1);
  put_topic(tie, 2, 3, 1);
  put_topic(tie, 3, 1, 1);
  built = replica_of(tie).build(fresh_base(), {});
  EXPECT_EQ(built.parent(id(3)), id(0));  // cycle order 1, 2, 3
}

TEST(ReplicaBuild, ManyCyclesAndLongChainsStayLinear) {
  // 20,000 two-topic cycles, and 20,000 topics hanging from a 30,000-long chain of
  // missing topics: cycle by cycle with a fresh pass each, and a climb of up to 10,000
  // steps per topic, this would take minutes; here it takes a moment.
  EntryMap doc;
  put_topic(doc, 0, std::nullopt, 0);
  for (std::uint64_t i = 0; i < 20'000; ++i) {
    put_topic(doc, 1'000'000 + 2 * i, 1'000'000 + 2 * i + 1, 1);
    put_topic(doc, 1'000'000 + 2 * i + 1, 1'000'000 + 2 * i, 1);
  }
  for (std::uint64_t i = 0; i < 30'000; ++i)
    doc[sync::topic_key(id(5'000'000 + i), "parent")] = Entry{Value(5'000'000 + i + 1), Stamp{1, 1}};
  doc[sync::topic_key(id(5'030'000), "parent")] = Entry{Value(7), Stamp{1, 1}};
  put_topic(doc, 7, 0, 1);
  for (std::uint64_t i = 0; i < 20'000; ++i) put_topic(doc, 10'000 + i, 5'000'000 + 2 * i, 1);
  const MindMap built = replica_of(doc).build(fresh_base(), {});
  EXPECT_EQ(built.nodes.size(), 1u + 40'000u + 1u + 20'000u);
  // 30,001 - 2i missing topics lie between topic 10,000 + i and topic 7.
  EXPECT_EQ(built.parent(id(10'000)), id(0));
  EXPECT_EQ(built.parent(id(10'000 + 10'000)), id(0));  // 10,001: too far
  EXPECT_EQ(built.parent(id(10'000 + 10'001)), id(7));  // 9,999
  EXPECT_EQ(built.parent(id(1'000'001)), id(0));  // later of equal stamps
  EXPECT_EQ(built.parent(id(1'000'000)), id(1'000'001));
}

TEST(ReplicaBuild, ClimbsThatShareAChainCountTheirOwnSteps) {
  // Missing topics 100 .. 10,104 form one chain up to topic 1. Topics hang from
  // different points of it: those within 10,000 steps of topic 1 reach it, the others
  // end at the root, though they share the same chain.
  EntryMap doc;
  put_topic(doc, 0, std::nullopt, 0);
  put_topic(doc, 1, 0, 1);
  for (std::uint64_t i = 100; i <= 10'104; ++i)
    doc[sync::topic_key(id(i), "parent")] = Entry{Value(i < 10'104 ? i + 1 : 1), Stamp{1, 1}};
  put_topic(doc, 50, 104, 1);  // 10,001 missing topics from 104 up
  put_topic(doc, 51, 105, 1);  // 10,000
  put_topic(doc, 52, 100, 1);  // 10,005, looked at after 51
  put_topic(doc, 53, 10'104, 1);
  const MindMap built = replica_of(doc).build(fresh_base(), {});
  EXPECT_EQ(built.parent(id(50)), id(0));
  EXPECT_EQ(built.parent(id(51)), id(1));
  EXPECT_EQ(built.parent(id(52)), id(0));
  EXPECT_EQ(built.parent(id(53)), id(1));
}

TEST(ReplicaBuild, SiblingOrderConnectionsRootAndCounter) {
  EntryMap doc;
  put_topic(doc, 0, 77, 3);  // the root's stored parent is ignored
  doc["n/0/x"] = entry("true", 1, 1);  // a deleted root is still rebuilt
  put_topic(doc, 9, 0, 1.5);
  put_topic(doc, 4, 0, 1.5);
  put_topic(doc, 12, 0, 2);
  put_topic(doc, 7 * k2p32 + 41, 0, -0.0);
  put_topic(doc, 8, 0, 0.0);
  doc["n/8/o"] = entry("0", 1, 1);  // an integer position reads as its float
  put_topic(doc, 6, 0, 1);
  doc["n/6/x"] = entry("true", 1, 1);
  doc["c/1"] = entry(R"({"id":1,"from":9,"to":6})", 1, 1);   // to a deleted topic
  doc["c/2"] = entry(R"({"id":3,"from":9,"to":4})", 1, 1);   // its id is the one inside
  doc["c/3"] = entry(R"({"id":2,"from":12,"to":4})", 1, 1);
  doc["c/4"] = entry("null", 1, 1);
  doc["m/layout"] = entry(R"("Sideways")", 1, 1);
  doc["m/title"] = entry("null", 1, 1);
  MindMap base = fresh_base();
  base.next_id = 5;
  const MindMap built = replica_of(doc).build(base, {});
  EXPECT_EQ(kids(built, 0), (std::vector<NodeId>{id(7 * k2p32 + 41), id(8), id(4), id(9), id(12)}));
  EXPECT_FALSE(built.parent(id(0)));
  EXPECT_FALSE(built.node(id(6)));
  ASSERT_EQ(built.connections.size(), 2u);
  EXPECT_EQ(built.connections[0].id, 2u);
  EXPECT_EQ(built.connections[1].id, 3u);
  EXPECT_EQ(built.layout, LayoutMode::Balanced);
  EXPECT_EQ(built.title, "Base");
  EXPECT_EQ(built.next_id, 42u);
}

TEST(ReplicaBuild, OtherSpellingsOfAnIdJoinItsGroup) {
  // Of two keys for one member, the later in byte order holds: "n/01/…" < "n/1/…", and
  // "n/0/…" < "n/00/…".
  EntryMap doc;
  put_topic(doc, 0, std::nullopt, 0);
  put_topic(doc, 1, 0, 1);
  doc["n/01/text"] = entry(R"("early")", 9, 1);
  doc["n/+1/note"] = entry(R"("spelled")", 9, 1);
  doc["n/00/text"] = entry(R"("late")", 1, 1);
  doc["n/+2/text"] = entry(R"("two")", 1, 1);
  doc["n/002/collapsed"] = entry("false", 1, 1);
  doc["n/2/parent"] = entry("1", 1, 1);
  Replica r = replica_of(doc);
  const MindMap built = r.build(fresh_base(), {});
  EXPECT_EQ(built.node(id(1))->text, "t1");
  EXPECT_EQ(built.node(id(1))->note, "spelled");
  EXPECT_EQ(built.node(id(0))->text, "late");
  EXPECT_EQ(built.node(id(2))->text, "two");
  EXPECT_EQ(built.parent(id(2)), id(1));
  // The build gave back every value it lent to the reader.
  EXPECT_EQ(r.entries(), doc);
}

TEST(ReplicaBuild, AssetsFromTheBaseByIdElseByHash) {
  const AssetHandle mine = std::make_shared<const Asset>(Asset{"mine", "x/y", {1}});
  const AssetHandle cached = std::make_shared<const Asset>(Asset{"cached", "x/y", {2}});
  MindMap base = fresh_base();
  base.assets[5] = mine;
  base.assets[8] = mine;  // named by no entry: not kept
  Replica r = with({{"a/5", entry(R"("h5")", 1, 1)},
                    {"a/6", entry(R"("h6")", 1, 1)},
                    {"a/7", entry(R"("h7")", 1, 1)}});
  const AssetLookup lookup = [&](std::string_view h) { return h == "h6" || h == "h5" ? cached : nullptr; };
  const MindMap built = r.build(base, lookup);
  EXPECT_EQ(built.assets, (AssetTable{{5, mine}, {6, cached}}));
}

// [SECTION] Convergence

// One participant: a replica and the map it shows.
struct Peer {
  Replica replica;
  MindMap map;
};

bool in_subtree(const MindMap& map, NodeId top, NodeId x) {
  for (std::optional<NodeId> p = x; p; p = map.parent(*p))
    if (*p == top) return true;
  return false;
}

void random_edit(MindMap& map, std::mt19937_64& rng) {
  std::vector<NodeId> ids;
  for (const auto& [i, n] : map.nodes) ids.push_back(i);
  const auto pick = [&] { return ids[rng() % ids.size()]; };
  switch (rng() % 7) {
    case 0:
    case 1:
      (void)map.insert_child(pick(), {}, "t" + std::to_string(rng() % 1000));
      break;
    case 2:
      map.remove(pick());
      break;
    case 3: {  // move
      const NodeId x = pick(), to = pick();
      if (x == map.root || in_subtree(map, x, to) || !map.parent(x)) break;
      move_child(map, x, to, rng() % 4);
      break;
    }
    case 4: {  // restyle
      Node& n = *map.node_mut(pick());
      n.style.bold = !n.style.bold;
      n.style.color = Rgb{static_cast<std::uint8_t>(rng()), 0, 0};
      n.text += "*";
      break;
    }
    case 5:
      (void)map.connect(pick(), pick());
      if (!map.connections.empty() && rng() % 3 == 0)
        map.connections.erase(map.connections.begin() + static_cast<std::ptrdiff_t>(rng() % map.connections.size()));
      break;
    case 6: {  // reorder
      auto& children = map.node_mut(pick())->children;
      std::shuffle(children.begin(), children.end(), rng);
      break;
    }
  }
}

TEST(ReplicaConvergence, ConcurrentEditsExchangedInAnyOrderBuildTheSameMap) {
  std::size_t rich = 0, contested = 0;  // runs with a sizeable map; builds that broke a cycle or climbed
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    std::mt19937_64 rng(seed);
    const std::size_t n = 2 + seed % 2;
    // The map is shared by its first participant; the others open it from the entries.
    std::vector<Peer> peers;
    for (std::size_t i = 0; i < n; ++i) peers.push_back(Peer{Replica(i + 1), {}});
    peers[0].map = tabc();
    peers[0].map.device = 1;
    (void)commit(peers[0].replica, peers[0].map);
    for (std::size_t i = 1; i < n; ++i) {
      peers[i].replica.load(peers[0].replica.entries());
      MindMap base = MindMap::create(1, "T", 100);
      base.device = i + 1;
      peers[i].map = peers[i].replica.build(base, {});
    }
    std::vector<std::pair<std::size_t, EntryMap>> in_flight;  // (receiver, entries)
    for (int round = 0; round < 60; ++round) {
      Peer& p = peers[rng() % n];
      for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) random_edit(p.map, rng);
      const EntryMap written = commit(p.replica, p.map);
      if (!written.empty())
        for (std::size_t to = 0; to < n; ++to)
          if (&peers[to] != &p) in_flight.emplace_back(to, written);
      // Deliver some of what is in flight, in random order, sometimes twice.
      std::shuffle(in_flight.begin(), in_flight.end(), rng);
      const std::size_t deliver = rng() % (in_flight.size() + 1);
      for (std::size_t k = 0; k < deliver; ++k) {
        auto& [to, entries] = in_flight[k];
        if (peers[to].replica.merge(entries)) {
          const std::size_t live = peers[to].replica.live_ids().size();
          peers[to].map = peers[to].replica.build(peers[to].map, {});
          if (peers[to].map.nodes.size() < live) ++contested;
        }
        if (rng() % 4 == 0) in_flight.push_back(in_flight[k]);
      }
      in_flight.erase(in_flight.begin(), in_flight.begin() + static_cast<std::ptrdiff_t>(deliver));
    }
    // Everything arrives, in a random order.
    std::shuffle(in_flight.begin(), in_flight.end(), rng);
    for (auto& [to, entries] : in_flight)
      if (peers[to].replica.merge(entries)) peers[to].map = peers[to].replica.build(peers[to].map, {});
    for (Peer& p : peers) p.map = p.replica.build(p.map, {});

    for (std::size_t i = 1; i < n; ++i) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", peer " + std::to_string(i));
      EXPECT_EQ(peers[i].replica.entries(), peers[0].replica.entries());
      EXPECT_EQ(peers[i].map.nodes, peers[0].map.nodes);
      EXPECT_EQ(peers[i].map.connections, peers[0].map.connections);
      EXPECT_EQ(peers[i].map.title, peers[0].map.title);
    }
    // The agreed map is sound, and committing it changes nothing.
    for (Peer& p : peers) {
      MindMap copy = p.map;
      EXPECT_FALSE(copy.repair()) << seed;
      EXPECT_TRUE(commit(p.replica, p.map).empty()) << seed;
    }
    if (peers[0].map.nodes.size() >= 10) ++rich;
  }
  EXPECT_GT(rich, 20u);
  EXPECT_GT(contested, 0u);
}

}  // namespace
}  // namespace vornalith
