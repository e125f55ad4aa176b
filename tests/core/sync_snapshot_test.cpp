// Sync replica: a whole snapshot of the shared document taken in one walk
// (merge_snapshot) gives what reconcile and then merge give, entries, counter and the
// topics a later touched-only rebuild reads again included; and a build is skipped only
// when it would give the map back unchanged (current). The fingerprint follows every
// change of the entries and tells equal sets of keys and stamps from different ones.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/sync.hpp"
#include "core/versions.hpp"

namespace vornalith {
namespace {

std::string hash_of(std::span<const std::uint8_t> bytes) { return versions::asset_hash(bytes); }

AssetHandle no_asset(std::string_view) { return {}; }

// Root "T" with children a, b, c; b has a child d.
MindMap sample() {
  MindMap map = MindMap::create(1, "T", 100);
  (void)map.insert_child(map.root, {}, "a");
  const NodeId b = *map.insert_child(map.root, {}, "b");
  (void)map.insert_child(map.root, {}, "c");
  (void)map.insert_child(b, {}, "d");
  return map;
}

// What the two separate operations give, for comparison.
struct Reference {
  Replica replica;
  Replica::SnapshotMerge result;
};
Reference reference(Replica replica, const EntryMap& snapshot) {
  Replica::SnapshotMerge result;
  result.ours = replica.reconcile(snapshot);
  result.taken = replica.merge(snapshot);
  return {std::move(replica), std::move(result)};
}

void expect_same(const Replica& before, const EntryMap& snapshot, const std::string& label) {
  const Reference want = reference(before, snapshot);
  Replica got = before;
  const Replica::SnapshotMerge result = got.merge_snapshot(snapshot);
  EXPECT_EQ(result.ours, want.result.ours) << label;
  EXPECT_EQ(result.taken, want.result.taken) << label;
  EXPECT_EQ(got.lamport(), want.replica.lamport()) << label;
  EXPECT_TRUE(got == want.replica) << label;
}

TEST(ReplicaSnapshot, EachKindOfDifferenceAsReconcileThenMerge) {
  Replica base(3);
  MindMap map = sample();
  (void)base.commit(map, hash_of);
  const EntryMap all = base.entries();
  const std::uint64_t top = base.lamport();
  const auto of_d = [](const EntryMap::value_type& e) { return e.first.starts_with("n/4/"); };
  std::vector<std::string> keys_of_d;
  for (const auto& e : all)
    if (of_d(e)) keys_of_d.push_back(e.first);
  ASSERT_GT(keys_of_d.size(), 10u);
  std::vector<std::string> keys_of_all;
  for (const auto& e : all) keys_of_all.push_back(e.first);
  const auto with = [&](auto change) {
    EntryMap s = all;
    change(s);
    return s;
  };
  struct Case {
    const char* label;
    EntryMap snapshot;
    std::vector<std::string> ours;  // keys pushed back
    bool taken;
  };
  const std::vector<Case> cases = {
      {"equal", all, {}, false},
      {"lacks a topic field", with([](EntryMap& s) { s.erase("n/2/text"); }), {"n/2/text"}, false},
      {"lacks a map field", with([](EntryMap& s) { s.erase("m/title"); }), {"m/title"}, false},
      {"lacks every field of a topic", with([&](EntryMap& s) { std::erase_if(s, of_d); }), keys_of_d, false},
      {"holds one older", with([](EntryMap& s) { s.at("n/1/text").c.device = 2; }), {"n/1/text"}, false},
      {"holds one above the counter limit",
       with([](EntryMap& s) { s.at("m/layout") = Entry{json::Value("RightTree"), Stamp{Replica::kMaxCounter + 1, 9}}; }),
       {"m/layout"}, false},
      {"one newer", with([&](EntryMap& s) { s.at("n/3/text") = Entry{json::Value("C"), Stamp{top + 1, 1}}; }), {}, true},
      {"equal stamp, other value", with([](EntryMap& s) { s.at("n/3/text").v = json::Value("other"); }), {}, false},
      {"a new topic key", with([&](EntryMap& s) { s.emplace("n/9/text", Entry{json::Value("new"), Stamp{2, 8}}); }), {}, true},
      {"a key spelled otherwise", with([&](EntryMap& s) { s.emplace("n/01/text", Entry{json::Value("x"), Stamp{2, 8}}); }), {}, true},
      {"new and lacking at once",
       with([&](EntryMap& s) {
         s.erase("n/0/text");
         s.emplace("c/5", Entry{json::Value(nullptr), Stamp{top + 7, 2}});
       }),
       {"n/0/text"}, true},
      {"empty: everything goes back up", {}, keys_of_all, false},
  };
  for (const Case& c : cases) {
    Replica r = base;
    const Replica::SnapshotMerge result = r.merge_snapshot(c.snapshot);
    std::vector<std::string> ours;
    for (const auto& [key, entry] : result.ours) {
      ours.push_back(key);
      EXPECT_EQ(entry, *base.find(key)) << c.label << ": the replica's entry as it was";
    }
    EXPECT_EQ(ours, c.ours) << c.label;
    EXPECT_EQ(result.taken, c.taken) << c.label;
    expect_same(base, c.snapshot, c.label);
  }
  {  // Equal: nothing moves, not even the counter.
    Replica r = base;
    (void)r.merge_snapshot(all);
    EXPECT_TRUE(r == base);
  }
}

// Random keys, well-formed and not: topic fields under ids written the one way and
// otherwise, connections, assets, map fields, and keys that name nothing.
std::string random_key(std::mt19937_64& rng) {
  static const char* const members[] = {"text", "parent", "o", "x", "collapsed", "style", "note", "a/b"};
  const std::string id = std::to_string(rng() % 14);
  switch (rng() % 12) {
    case 0: return "n/0" + id + "/text";
    case 1: return "n/+" + id + "/x";
    case 2: return "c/" + id;
    case 3: return "a/" + id;
    case 4: return rng() % 2 ? "m/title" : "m/layout";
    case 5: {
      static const char* const odd[] = {"", "n/", "n//x", "n/7", "n/x/text", "z", "n/18446744073709551616/text",
                                        "n/1/\xff", "a/", "n/1/", "m", "n/3/text/more"};
      return odd[rng() % std::size(odd)];
    }
    default: return "n/" + id + "/" + members[rng() % std::size(members)];
  }
}

Stamp random_stamp(std::mt19937_64& rng) {
  if (rng() % 25 == 0) return Stamp{Replica::kMaxCounter + 1 + rng() % 3, 1 + rng() % 3};
  return Stamp{1 + rng() % 12, 1 + rng() % 3};
}

json::Value random_value(std::mt19937_64& rng) {
  switch (rng() % 5) {
    case 0: return json::Value(nullptr);
    case 1: return json::Value(rng() % 2 == 0);
    case 2: return json::Value(static_cast<double>(rng() % 5));
    case 3: return json::Value(rng() % 9);
    default: return json::Value("v" + std::to_string(rng() % 4));
  }
}

// The replica's entries, each kept, dropped, stamped older or newer or beyond the limit,
// or rewritten under its own stamp; with new keys, or none of that at all.
EntryMap perturbed(const Replica& replica, std::mt19937_64& rng) {
  EntryMap out = replica.entries();
  if (rng() % 4 == 0) return out;
  const unsigned rate = 2 + static_cast<unsigned>(rng() % 12);
  for (auto it = out.begin(); it != out.end();) {
    if (rng() % rate != 0) {
      ++it;
      continue;
    }
    Entry& e = it->second;
    switch (rng() % 6) {
      case 0: it = out.erase(it); continue;
      case 1: e.c = e.c.counter > 1 ? Stamp{e.c.counter - 1, e.c.device} : Stamp{0, 0}; break;
      case 2: e.c = Stamp{e.c.counter + 1 + rng() % 3, e.c.device}; break;
      case 3: e.c.device += rng() % 2 ? 1 : 0; break;
      case 4: e.c = Stamp{Replica::kMaxCounter + 1, 1}; break;
      case 5: e.v = random_value(rng); break;
    }
    ++it;
  }
  for (std::size_t n = rng() % 4; n-- > 0;) out.insert_or_assign(random_key(rng), Entry{random_value(rng), random_stamp(rng)});
  return out;
}

// The keys and stamps of a set of entries, as a fingerprint sums them up.
std::vector<std::pair<std::string, Stamp>> stamps_of(const EntryMap& entries) {
  std::vector<std::pair<std::string, Stamp>> out;
  for (const auto& [key, entry] : entries) out.emplace_back(key, entry.c);
  return out;
}

TEST(ReplicaSnapshot, EqualsReconcileThenMergeOverRandomReplicas) {
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  std::size_t none_ours = 0, some_ours = 0, touched = 0, same_stamps = 0;
  for (int round = 0; round < 400; ++round) {
    // A replica of committed topics, with hostile entries merged over them and built, so
    // that it has a baseline whose touched topics a later rebuild reads.
    Replica replica(1 + rng() % 3);
    MindMap map = sample();
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) (void)map.insert_child(map.root, {}, "e");
    (void)replica.commit(map, hash_of);
    EntryMap noise;
    for (std::size_t n = rng() % 2 ? 0 : rng() % 10; n-- > 0;) noise.insert_or_assign(random_key(rng), Entry{random_value(rng), random_stamp(rng)});
    (void)replica.merge(noise);
    MindMap built = replica.build(map, no_asset);

    const EntryMap snapshot = perturbed(replica, rng);
    const std::string label = "round " + std::to_string(round);
    const Reference want = reference(replica, snapshot);
    Replica got = replica;
    const Replica::SnapshotMerge result = got.merge_snapshot(snapshot);
    ASSERT_EQ(result.ours, want.result.ours) << label;
    ASSERT_EQ(result.taken, want.result.taken) << label;
    ASSERT_TRUE(got == want.replica) << label;
    (result.ours.empty() ? none_ours : some_ours) += 1;

    // Every way of changing the entries keeps the fingerprint; equal fingerprints mean
    // equal keys and stamps, and then the snapshot brings nothing and needs nothing.
    for (const Replica* r : std::initializer_list<const Replica*>{&replica, &got, &want.replica})
      ASSERT_EQ(r->fingerprint(), Fingerprint::of(r->entries())) << label;
    const std::optional<Replica> stored = Replica::from_json(got.to_json());
    ASSERT_TRUE(stored) << label;
    ASSERT_EQ(stored->fingerprint(), Fingerprint::of(stored->entries())) << label;
    Replica loaded;
    loaded.load(got.entries());
    ASSERT_EQ(loaded.fingerprint(), got.fingerprint()) << label;
    const bool same = stamps_of(snapshot) == stamps_of(replica.entries());
    ASSERT_EQ(Fingerprint::of(snapshot) == replica.fingerprint(), same) << label;
    if (same) {
      ASSERT_TRUE(result.ours.empty() && !result.taken) << label;
      ++same_stamps;
    }

    // The same keys count as changed: the touched-only rebuild reads the same topics.
    Replica a = want.replica;
    MindMap map_a = built, map_b = built;
    const bool touched_a = a.rebuild_touched(map_a, no_asset);
    const bool touched_b = got.rebuild_touched(map_b, no_asset);
    ASSERT_EQ(touched_a, touched_b) << label;
    ASSERT_TRUE(map_a == map_b) << label;
    touched += touched_a ? 1 : 0;
  }
  EXPECT_GT(none_ours, 0u);
  EXPECT_GT(some_ours, 0u);
  EXPECT_GT(touched, 0u);
  EXPECT_GT(same_stamps, 0u);
}

// [SECTION] Skipping the build

TEST(ReplicaCurrent, OnlyWhenTheBuildWouldGiveTheMapBack) {
  const auto asset = std::make_shared<Asset>(Asset{.name = "a.png", .mime = "image/png", .data = {1, 2, 3}});
  const std::string hash = versions::asset_hash(asset->data);
  const auto lookup = [&](std::string_view h) { return h == hash ? AssetHandle(asset) : AssetHandle{}; };

  Replica r(3);
  MindMap map = sample();
  map.assets.emplace(7, asset);
  map.node_mut(map.root)->image = TopicImage{.asset = 7, .width = 1, .height = 1};
  (void)r.commit(map, hash_of);
  Replica fresh(3);
  fresh.load(r.entries());
  EXPECT_FALSE(fresh.current(map, lookup)) << "nothing built yet";

  MindMap built = fresh.build(map, lookup);
  EXPECT_TRUE(fresh.current(built, lookup));
  EXPECT_TRUE(built == fresh.build(built, lookup)) << "what current claims";

  {  // An asset the map lacks and the lookup holds: the build would attach it.
    Replica c = fresh;
    MindMap lacking = built;
    lacking.assets.clear();
    EXPECT_FALSE(c.current(lacking, lookup));
    EXPECT_TRUE(c.current(lacking, no_asset));  // found nowhere: the build leaves it out too
  }
  {  // An asset no entry names: the build would drop it.
    Replica c = fresh;
    MindMap extra = built;
    extra.assets.emplace(8, asset);
    EXPECT_FALSE(c.current(extra, lookup));
  }
  {  // A topic changed outside the replica, or entries merged since the build.
    Replica c = fresh;
    MindMap edited = built;
    edited.node_mut(NodeId{1})->text = "local";
    EXPECT_FALSE(c.current(edited, lookup));
    EXPECT_TRUE(c.merge({{"n/2/text", Entry{json::Value("B"), Stamp{500, 9}}}}));
    EXPECT_FALSE(c.current(built, lookup));
    MindMap again = c.build(built, lookup);
    EXPECT_TRUE(c.current(again, lookup));
  }
  {  // After a commit on top of the build, the committed map.
    Replica c = fresh;
    MindMap edited = built;
    edited.node_mut(NodeId{1})->text = "committed";
    (void)c.commit(edited, hash_of);
    EXPECT_TRUE(c.current(edited, lookup));
    EXPECT_TRUE(edited == c.build(edited, lookup));
  }
  {  // A build that had to mend something (a parent cycle) is never skipped.
    Replica c = fresh;
    (void)c.merge({{"n/1/parent", Entry{json::Value(std::uint64_t{4}), Stamp{600, 9}}},
                   {"n/4/parent", Entry{json::Value(std::uint64_t{1}), Stamp{601, 9}}}});
    MindMap mended = c.build(built, lookup);
    EXPECT_FALSE(c.current(mended, lookup));
  }
}

}  // namespace
}  // namespace vornalith
