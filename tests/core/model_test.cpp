// The map document: equality and copies, tree queries, id rules, edits, assets,
// fragments, focused views and repair of hostile maps.
#include "core/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <random>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

namespace vornalith {
namespace {

// Ids in these tests are built as device * 2^32 + counter. Multiplying this constant by a device
// number gives that device's prefix, so 5 * k2p32 + 7 is counter value 7 under device 5.
constexpr std::uint64_t k2p32 = std::uint64_t{1} << 32;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

NodeId id(std::uint64_t v) { return NodeId{v}; }

// Keeps the given order and any repeats, because child lists in these tests depend on both.
// Comparisons with floating() therefore have to list the ids in ascending order.
std::vector<NodeId> ids(std::initializer_list<std::uint64_t> values) {
  std::vector<NodeId> out;
  for (auto v : values) out.push_back(NodeId{v});
  return out;
}

// A bare topic for hand-made maps.
Node topic(std::uint64_t self, std::optional<std::uint64_t> parent,
           std::initializer_list<std::uint64_t> children = {}) {
  Node n;
  n.id = NodeId{self};
  n.text = "t";
  n.text += std::to_string(self);  // not "t" + ...: GCC 12 warns falsely (-Wrestrict) there
  if (parent) n.parent = NodeId{*parent};
  // Only this side of the link is written. The parent's list and the children's parent fields stay
  // as they are, so a caller must put matching topics into the map for a sound tree, and can leave
  // them out to build a damaged one.
  n.children = ids(children);
  return n;
}

// The key is taken from the topic's own id, so the two agree. An existing topic under that id is
// replaced whole. std::move is only a cast here, so n.id is still intact when the key is read.
// Neither next_id nor the parent's child list is updated.
void put(MindMap& map, Node n) { map.nodes[n.id] = std::move(n); }

Asset asset(std::string name, std::string bytes) {
  return Asset{std::move(name), "application/octet-stream",
               std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// root 0: A=1 (A1=3, A2=4), B=2; floating 9 (child 10) and 7 (child 8).
MindMap sample_map() {
  MindMap map = MindMap::create(1, "Root", 100);
  // This replaces the root topic that create made, including its text, which is why the text is
  // set back to the title on the next line.
  put(map, topic(0, std::nullopt, {1, 2}));
  map.nodes[id(0)].text = "Root";
  put(map, topic(1, 0, {3, 4}));
  put(map, topic(2, 0));
  put(map, topic(3, 1));
  put(map, topic(4, 1));
  put(map, topic(9, std::nullopt, {10}));
  put(map, topic(10, 9));
  put(map, topic(7, std::nullopt, {8}));
  put(map, topic(8, 7));
  map.nodes[id(7)].float_pos = FloatPos{10, 20};
  map.nodes[id(9)].float_pos = FloatPos{-5, 3};
  // put does not advance the counter, so it is set by hand to one above the highest id, 10. The
  // first insertion into a sample map therefore gets id 11.
  map.next_id = 11;
  return map;
}

// A copy that shares no topic with `map`: a mutable walk gives it its own copy of each.
MindMap unshared_copy(const MindMap& map) {
  MindMap copy = map;
  // The non-const walk is what separates the topics. A const reference here would only read them
  // and leave them shared, and the comparisons that rely on this helper would then succeed by
  // identity without looking at any field.
  for (auto& entry : copy.nodes) (void)entry;
  return copy;
}

// Checks every invariant the operations keep; returns a description of the first fault.
std::string invariant_fault(const MindMap& map) {
  // The checks run from the root outward, and the first one that fails decides the message. An
  // empty string means that no check failed, so callers compare the result with "" or test it with
  // empty().
  const Node* r = map.node(map.root);
  if (!r) return "root missing";
  if (r->parent) return "root has a parent";
  for (const auto& [key, n] : map.nodes) {
    if (n.id != key) return "id differs from key " + std::to_string(key.value);
    if (n.parent) {
      const Node* p = map.node(*n.parent);
      if (!p) return "parent missing for " + std::to_string(key.value);
      // Counting catches both ways a list can disagree with the parent link: 0 when the parent
      // does not list the topic, and 2 or more when it lists it repeatedly.
      if (std::count(p->children.begin(), p->children.end(), key) != 1)
        return "not listed once by its parent: " + std::to_string(key.value);
      if (n.float_pos) return "float on a topic with parent: " + std::to_string(key.value);
    }
    for (NodeId c : n.children) {
      const Node* child = map.node(c);
      // The parent field is optional, and an empty optional compares unequal to a key, so a
      // floating topic that appears in some child list is reported here as well.
      if (!child || child->parent != key) return "child disagrees: " + std::to_string(c.value);
    }
    if ((key.value & 0xFFFF'FFFF) >= map.next_id && map.next_id > key.value)
      return "next_id not above ids";
  }
  // The checks on single topics cannot see a detached ring, where each topic has a parent that
  // lists it exactly once but no walk from the root or a floating topic gets there. Such a ring
  // makes this order shorter than the table. The set catches the opposite case, an order of the
  // right length that repeats an id.
  const auto order = map.dfs();
  const std::set<NodeId> unique(order.begin(), order.end());
  if (order.size() != map.nodes.size() || unique.size() != order.size())
    return "dfs does not visit every topic once";
  return {};
}

// [SECTION] Equality and copies

TEST(MindMapEquality, DeviceTakesPartAndCloneCarriesIt) {
  MindMap map = sample_map();
  // Taken before the device number changes, so the two maps differ in that field and nothing else.
  // A comparison that left the device out would call them equal.
  MindMap stored = map;
  map.device = 3;
  EXPECT_NE(map, stored);
  MindMap clone = map;
  EXPECT_EQ(clone, map);
  EXPECT_EQ(clone.device, 3u);
}

TEST(MindMapEquality, EveryMapLevelFieldTakesPart) {
  const MindMap base = sample_map();
  // One copy per change, each changed in a single place. The index is printed on failure and leads
  // straight to the line that made the change. A new map field needs another entry and a larger
  // count here.
  std::vector<MindMap> changed(15, base);
  changed[0].id = 2;
  changed[1].title = "Other";
  changed[2].root = id(1);
  changed[3].nodes.erase(id(10));
  changed[4].next_id = 12;
  changed[5].created = 1;
  changed[6].modified = 1;
  changed[7].layout = LayoutMode::RightTree;
  changed[8].favorite = true;
  changed[9].trashed = true;
  changed[10].connect(id(3), id(4));
  changed[11].add_asset(asset("a", "x"));
  changed[12].cloud = CloudLink{"abc", "viewer"};
  changed[13].device = 1;
  changed[14].nodes[id(4)].comments.push_back(Comment{"c", 5});
  for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_NE(changed[i], base) << i;

  // Entry 12 above compares a link with no link. Here both maps have one and differ in a single
  // member, so comparing only whether a link is present would not pass.
  MindMap a = base, b = base;
  a.cloud = CloudLink{"abc", "viewer"};
  b.cloud = CloudLink{"abc", "editor"};
  EXPECT_NE(a, b);
}

TEST(MindMapEquality, ConnectionOrderMatters) {
  MindMap a = sample_map();
  a.connect(id(1), id(2));
  a.connect(id(3), id(4));
  MindMap b = a;
  std::swap(b.connections[0], b.connections[1]);
  EXPECT_NE(a, b);
}

TEST(MindMapEquality, AssetsCompareByHandleThenContent) {
  MindMap a = sample_map();
  MindMap b = sample_map();
  // The handles are stored under a chosen key and not through add_asset, which derives the key
  // from the bytes. That allows different contents under the same key, as the cases below need.
  a.assets[5] = std::make_shared<const Asset>(asset("n", "bytes"));
  b.assets[5] = std::make_shared<const Asset>(asset("n", "bytes"));
  EXPECT_EQ(a, b);  // separate handles, same contents

  // Each entry departs from the name "n", the shared MIME type and the bytes "bytes" in one
  // respect. "bytez" has the same length with a different last byte, while "byte" is a plain
  // prefix, so comparing only up to the shorter length would miss it.
  const struct {
    Asset other;
    const char* what;
  } differing[] = {{asset("m", "bytes"), "name"},
                   {Asset{"n", "image/png", {'b', 'y', 't', 'e', 's'}}, "mime"},
                   {asset("n", "bytez"), "bytes"},
                   {asset("n", "byte"), "length"}};
  for (const auto& c : differing) {
    MindMap d = b;
    d.assets[5] = std::make_shared<const Asset>(c.other);
    EXPECT_NE(a, d) << c.what;
  }
  // The same handle sits under key 6 instead of 5. The contents are identical, so the inequality
  // shows that the key an asset is stored under takes part too.
  MindMap moved = b;
  moved.assets[6] = moved.assets[5];
  moved.assets.erase(5);
  EXPECT_NE(a, moved);

  // The same handle in both is equal without looking at the contents.
  MindMap shared = a;
  EXPECT_EQ(shared.assets[5].get(), a.assets[5].get());
  EXPECT_TRUE(same_asset(shared.assets[5], a.assets[5]));
  // Empty handles are valid input: two of them count as the same asset, and one against a real
  // asset does not, so neither call may look through the pointer first.
  EXPECT_TRUE(same_asset(nullptr, nullptr));
  EXPECT_FALSE(same_asset(nullptr, a.assets[5]));
}

TEST(MindMapEquality, FloatsCompareAsNumbers) {
  MindMap map = sample_map();
  map.connect(id(1), id(2));

  MindMap zero = map, negative_zero = map;
  zero.nodes[id(7)].float_pos = FloatPos{0.0f, 0.0f};
  negative_zero.nodes[id(7)].float_pos = FloatPos{-0.0f, -0.0f};
  // 0.0f and -0.0f differ in their sign bit but are equal as numbers. Comparing topics by their
  // raw bytes would fail here.
  EXPECT_EQ(zero, negative_zero);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  MindMap nan_float = map;
  nan_float.nodes[id(7)].float_pos = FloatPos{nan, 1};
  // NaN is unequal to itself. The unshared copy forces the positions to be compared field by
  // field, and so the maps differ although one was copied from the other.
  EXPECT_NE(nan_float, unshared_copy(nan_float));
  // A topic both maps share is equal by identity, without being looked at.
  EXPECT_EQ(nan_float, MindMap(nan_float));

  MindMap nan_curve = map;
  nan_curve.connections[0].curvature = nan;
  // A plain copy is enough here, unlike for topics: connections are compared by value even between
  // a map and its own copy, so one NaN makes the two unequal.
  EXPECT_NE(nan_curve, MindMap(nan_curve));

  MindMap nan_anchor = map;
  nan_anchor.connections[0].to_anchor = Anchor{Edge::Left, nan};
  EXPECT_NE(nan_anchor, MindMap(nan_anchor));

  MindMap anchor_a = map, anchor_b = map;
  anchor_a.connections[0].from_anchor = Anchor{Edge::Top, 0.0f};
  anchor_b.connections[0].from_anchor = Anchor{Edge::Top, -0.0f};
  EXPECT_EQ(anchor_a, anchor_b);
  // The edge changes while the offset stays numerically the same, so the edge alone has to make
  // the anchors differ.
  anchor_b.connections[0].from_anchor = Anchor{Edge::Bottom, 0.0f};
  EXPECT_NE(anchor_a, anchor_b);
}

TEST(MindMapCopy, CloneSharesAssetsThatOutliveTheOriginal) {
  // Held by pointer so that the original can be destroyed in the middle of the test while the
  // clone lives on. The use count falling from 2 to 1 shows that both maps held the same asset and
  // that the clone's handle keeps it alive.
  auto original = std::make_unique<MindMap>(sample_map());
  const AssetId a = original->add_asset(asset("photo.png", "pixels"));
  const MindMap clone = *original;
  EXPECT_EQ(clone.assets.at(a).get(), original->assets.at(a).get());
  EXPECT_EQ(clone.assets.at(a).use_count(), 2);
  original.reset();
  EXPECT_EQ(clone.assets.at(a).use_count(), 1);
  EXPECT_EQ(clone.assets.at(a)->name, "photo.png");
}

// A map of `count` topics, each topic k >= 1 under topic (k - 1) / 6: several chunks of
// the topic table.
MindMap balanced_map(std::size_t count) {
  MindMap map = MindMap::create(1, "Root", 0);
  std::vector<NodeId> made{map.root};
  while (made.size() < count) {
    // On a fresh map insert_child hands out 1, 2, 3 and so on, so topic k has id k and the tests
    // can work out a family by arithmetic. Topic 40 lies under 39 / 6 = 6, and the children of
    // topic 100 are 601 to 606. The empty position appends.
    made.push_back(*map.insert_child(made[(made.size() - 1) / 6], {}, "topic " + std::to_string(made.size())));
  }
  return map;
}

// The keys of `map` whose topic `other` does not share.
std::set<NodeId> own_topics(const MindMap& map, const MindMap& other) {
  std::set<NodeId> out;
  // The map is const, so this walk reads without giving the map its own copies. A mutable walk
  // would unshare each topic it passed and make the result meaningless. Topics erased from the map
  // are not visited and so cannot appear in the result.
  for (const auto& [key, n] : map.nodes) {
    if (!map.nodes.shares_topic(other.nodes, key)) out.insert(key);
  }
  return out;
}

// The editor's pattern: the copy taken before an edit keeps every topic; the map takes
// its own copy of exactly the topics the edit writes, and of no topic it only reads.
TEST(MindMapCopy, EditsCopyOnlyTheTopicsTheyChange) {
  MindMap map = balanced_map(1000);
  map.assets[7] = std::make_shared<const Asset>(asset("a", "bytes"));
  // Topic 20 gets the one attachment in the map and the asset it names, so the attachment and
  // collection cases have something to work on.
  map.node_mut(id(20))->attachments.push_back(Attachment{7, "a", "x/y", 5});
  const struct {
    const char* what;
    std::function<void(MindMap&)> edit;
    std::set<NodeId> changed;  // topics of the edited map that the copy does not share
  } cases[] = {
      {"text through node_mut", [](MindMap& m) { m.node_mut(id(500))->text = "written"; }, {id(500)}},
      {"title", [](MindMap& m) { m.set_title("T"); }, {id(0)}},
      {"insert_child", [](MindMap& m) { (void)m.insert_child(id(300), 0, "new"); }, {id(300), id(1000)}},
      {"remove a branch", [](MindMap& m) { m.remove(id(40)); }, {id(6)}},
      {"remove_attachment", [](MindMap& m) { m.remove_attachment(id(20), 0); }, {id(20)}},
      {"remove_attachment past the end", [](MindMap& m) { m.remove_attachment(id(20), 5); }, {}},
      {"connect", [](MindMap& m) { (void)m.connect(id(5), id(900)); }, {}},
      {"gc_assets", [](MindMap& m) { m.gc_assets(); }, {}},
      {"repair of a sound map", [](MindMap& m) { EXPECT_FALSE(m.repair()); }, {}},
      {"repair mends one topic", [](MindMap& m) {
         m.nodes[id(999)].float_pos = FloatPos{1, 2};
         EXPECT_TRUE(m.repair());
       }, {id(999)}},
      {"graft", [](MindMap& m) { (void)m.graft(id(2), {}, *m.extract(id(100))); },
       {id(2), id(1000), id(1001), id(1002), id(1003), id(1004), id(1005), id(1006)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MindMap edited = map;
    // Copied before the edit runs, so the two start out sharing everything. Taken afterwards it
    // would share the results of the edit, and the set of changed topics would be empty.
    const MindMap before = edited;
    c.edit(edited);
    EXPECT_EQ(own_topics(edited, before), c.changed);
    // The right side shares no topic with `before`, so every topic is compared by content.
    // Comparing with `map` directly could pass by identity even if the edit had written through to
    // a shared topic.
    EXPECT_EQ(before, unshared_copy(map));  // the copy kept every topic as it was
  }
}

TEST(ModelEnums, NamesAreInDeclarationOrder) {
  const auto arrow_heads = variant_names<ArrowHead>();
  ASSERT_EQ(arrow_heads.size(), 8u);
  EXPECT_EQ(arrow_heads[5], "DiamondOutline");
  EXPECT_EQ(name(ArrowHead::None), "None");
  EXPECT_EQ(name(LayoutMode::RightTree), "RightTree");
  EXPECT_EQ(name(Edge::Left), "Left");
  EXPECT_EQ(name(Side::Right), "Right");
  EXPECT_EQ(name(ImageSize::Large), "Large");
  EXPECT_EQ(name(Arrows::Both), "Both");
  EXPECT_EQ(parse_variant<Arrows>("End"), Arrows::End);
  EXPECT_EQ(parse_variant<ArrowHead>("DotOutline"), ArrowHead::DotOutline);
  // Parsing is case-sensitive: the mode is named "Balanced", and the lower-case spelling gives no
  // value instead of a guess.
  EXPECT_FALSE(parse_variant<LayoutMode>("balanced"));
}

// [SECTION] Creation and tree queries

TEST(MindMapCreate, HoldsOneRootTopicNamedByTheTitle) {
  const MindMap map = MindMap::create(42, "Plans", 1700000000);
  EXPECT_EQ(map.id, 42u);
  EXPECT_EQ(map.title, "Plans");
  EXPECT_EQ(map.root, id(0));
  ASSERT_EQ(map.nodes.size(), 1u);
  const Node& r = map.nodes.at(id(0));
  Node expected;
  expected.id = id(0);
  expected.text = "Plans";
  // Comparing against a default topic with only the id and text set covers the remaining fields at
  // once: no parent, no children, no position and so on.
  EXPECT_EQ(r, expected);  // every other field at its default
  EXPECT_EQ(map.next_id, 1u);
  EXPECT_EQ(map.created, 1700000000);
  EXPECT_EQ(map.modified, map.created);
  EXPECT_EQ(map.layout, LayoutMode::Balanced);
  EXPECT_FALSE(map.favorite || map.trashed || map.cloud);
  EXPECT_TRUE(map.connections.empty() && map.assets.empty());
  EXPECT_EQ(map.device, 0u);
}

TEST(MindMapSetTitle, ChangesRootTextOnlyWhenRootExists) {
  MindMap map = MindMap::create(1, "Old", 0);
  map.set_title("New");
  EXPECT_EQ(map.title, "New");
  EXPECT_EQ(map.nodes.at(id(0)).text, "New");
  // Without a root topic, set_title has to change the title alone. Reaching for the text through
  // operator[] would insert an empty topic, which the last check would notice.
  map.nodes.clear();
  map.set_title("Bare");
  EXPECT_EQ(map.title, "Bare");
  EXPECT_TRUE(map.nodes.empty());
}

TEST(MindMapQueries, AnswerMissesWithAbsentResults) {
  MindMap map = sample_map();
  EXPECT_EQ(map.node(id(77)), nullptr);
  EXPECT_EQ(map.node_mut(id(77)), nullptr);
  // An unknown id yields an empty list, an empty optional, a zero or a null pointer, with no
  // exception. Callers that need to tell an unknown id from a leaf have to ask node() first, since
  // children() and count_descendants() answer alike for both.
  EXPECT_TRUE(map.children(id(77)).empty());
  EXPECT_FALSE(map.parent(id(77)));
  EXPECT_FALSE(map.parent(id(0)));
  EXPECT_FALSE(map.parent(id(7)));
  EXPECT_EQ(map.parent(id(3)), id(1));
  EXPECT_EQ(map.count_descendants(id(77)), 0u);
  EXPECT_EQ(map.count_descendants(id(4)), 0u);
  EXPECT_EQ(map.count_descendants(id(0)), 4u);
  EXPECT_FALSE(map.number_prefix(id(77)));
  // A stale child id counts as one topic with nothing below.
  map.nodes[id(2)].children.push_back(id(500));
  EXPECT_EQ(map.count_descendants(id(0)), 5u);
}

TEST(MindMapQueries, FloatingListsParentlessTopicsButNeverTheRoot) {
  // Topic 9 was put into the map before 7, yet 7 comes first: the order is by id, not by
  // insertion.
  EXPECT_EQ(sample_map().floating(), ids({7, 9}));
  EXPECT_TRUE(MindMap::create(1, "x", 0).floating().empty());
}

TEST(MindMapDfs, VisitsRootTreeThenFloatingTreesByIdWhateverIsFolded) {
  // Root 0, then branch 1 with 3 and 4, then 2; after that the floating trees 7 with 8 and 9 with
  // 10. A topic comes before its children, and children keep the order of their parent's list.
  const std::vector<NodeId> expected = ids({0, 1, 3, 4, 2, 7, 8, 9, 10});
  struct Case {
    const char* what;
    void (*change)(MindMap&);
    std::vector<NodeId> want;
  };
  const Case cases[] = {
      {"plain", [](MindMap&) {}, expected},
      {"A folded", [](MindMap& m) { m.nodes[id(1)].collapsed = true; }, expected},
      {"root and floating folded",
       [](MindMap& m) {
         m.nodes[id(0)].collapsed = true;
         m.nodes[id(9)].collapsed = true;
       },
       expected},
      {"children in list order",
       [](MindMap& m) { m.nodes[id(1)].children = ids({4, 3}); },
       ids({0, 1, 4, 3, 2, 7, 8, 9, 10})},
      {"stale child listed where reached",
       [](MindMap& m) { m.nodes[id(1)].children = ids({3, 55, 4}); },
       ids({0, 1, 3, 55, 4, 2, 7, 8, 9, 10})},
      {"root topic missing: its children still name it as parent",
       [](MindMap& m) { m.nodes.erase(id(0)); }, ids({0, 7, 8, 9, 10})},
  };
  for (const Case& c : cases) {
    MindMap map = sample_map();
    c.change(map);
    EXPECT_EQ(map.dfs(), c.want) << c.what;
  }
  MindMap empty = MindMap::create(1, "x", 0);
  empty.nodes.clear();
  // Even an empty table yields one entry, the root id, so a caller must look each id up before
  // using it as a topic.
  EXPECT_EQ(empty.dfs(), ids({0}));
}

TEST(MindMapTopLevel, KeepsHeadsOfSelectedBranchesInVisitingOrder) {
  const MindMap map = sample_map();
  const struct {
    std::vector<NodeId> selection;
    std::vector<NodeId> want;
  } cases[] = {
      {ids({1, 3, 2}), ids({1, 2})},
      {ids({3, 1}), ids({1})},
      {ids({0, 1}), {}},
      {ids({0, 7}), ids({7})},
      {ids({8, 0, 8, 7}), ids({7})},
      {ids({10, 4, 2}), ids({4, 2, 10})},
      {ids({77}), {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(map.top_level(c.selection), c.want);

  // An ancestor id that names no topic still counts.
  MindMap stale = sample_map();
  // Topic 2 now names 60 as its parent, and no such topic exists. With 60 selected, 2 is dropped
  // because its parent id is in the selection; the walk up must compare ids before it looks a
  // topic up.
  stale.nodes[id(2)].parent = id(60);
  stale.nodes[id(0)].children.push_back(id(60));
  EXPECT_EQ(stale.top_level(ids({60, 2})), ids({60}));  // dfs reaches 60 in the list
  EXPECT_EQ(stale.top_level(ids({2})), ids({2}));
}

TEST(MindMapNumberPrefix, ShowsPositionUnderNumberedParent) {
  MindMap map = sample_map();
  map.nodes[id(0)].numbered = true;
  map.nodes[id(0)].children = ids({1, 2, 9});  // 9 listed but floating
  put(map, topic(5, 0));
  map.nodes[id(0)].children.push_back(id(5));
  EXPECT_EQ(map.number_prefix(id(1)), "1. ");
  // The position counts entries in the list as they stand. The list is {1, 2, 9, 5}, so topic 5 is
  // fourth even though 9 in front of it has no parent.
  EXPECT_EQ(map.number_prefix(id(5)), "4. ");
  EXPECT_FALSE(map.number_prefix(id(3)));  // parent not numbered
  EXPECT_FALSE(map.number_prefix(id(0)));
  EXPECT_FALSE(map.number_prefix(id(7)));
  map.nodes[id(0)].children = ids({1, 2});
  EXPECT_FALSE(map.number_prefix(id(5)));  // parent does not list it
  map.nodes[id(0)].children = ids({2, 5, 5});
  EXPECT_EQ(map.number_prefix(id(5)), "2. ");  // first position
}

// Hand-made maps that break the tree rules: every walk must still end.
TEST(MindMapWalks, EndOnCyclesAndDeepChains) {
  MindMap cyclic = sample_map();
  // The loop is closed on both sides, through the child lists and the parent links, so walks
  // downward and upward each meet it.
  cyclic.nodes[id(3)].children = ids({1});  // A -> A1 -> A
  cyclic.nodes[id(1)].parent = id(3);
  cyclic.nodes[id(8)].children = ids({7});  // floating 7 -> 8 -> 7
  cyclic.nodes[id(7)].parent = id(8);       // 7 no longer floats
  const auto order = cyclic.dfs();
  // Topic 1 comes up again below 3 and is listed once. Topics 7 and 8 are missing altogether: each
  // now has a parent, so neither heads a floating tree, and nothing else reaches them.
  EXPECT_EQ(order, ids({0, 1, 3, 4, 2, 9, 10}));
  // Only a lower bound is checked. On a cycle the exact count depends on where the walk stops, and
  // the requirement is that it ends after seeing at least topics 3 and 4.
  EXPECT_GE(cyclic.count_descendants(id(1)), 2u);
  EXPECT_EQ(cyclic.top_level(ids({1, 3})).size(), 0u);  // each is the other's ancestor
  EXPECT_TRUE(cyclic.extract(id(1)));

  // A branch listed twice is walked twice while the walk stays within the topic count;
  // beyond it, each id is listed once.
  MindMap twice = sample_map();
  twice.nodes[id(2)].children = ids({3});
  twice.nodes[id(9)].children.clear();  // 10 becomes unreachable: 9 expansions in all
  // The table holds nine topics. This walk lists nine ids with 3 twice, which is within the count,
  // so the repeat stays. Restoring 10 below 9 would make ten, and the walk then lists each id
  // once, leaving out the second 3.
  EXPECT_EQ(twice.dfs(), ids({0, 1, 3, 4, 2, 3, 7, 8, 9}));
  twice.nodes[id(9)].children = ids({10});
  EXPECT_EQ(twice.dfs(), ids({0, 1, 3, 4, 2, 7, 8, 9, 10}));

  // Deep enough that one call frame per level would risk running out of stack, so each operation
  // below has to work without recursion. It also makes quadratic work show up as a very slow test,
  // for example climbing the whole chain anew for each selected topic.
  constexpr std::uint64_t kDepth = 100'000;
  MindMap chain = MindMap::create(1, "deep", 0);
  NodeId last = chain.root;
  for (std::uint64_t i = 0; i < kDepth; ++i) last = *chain.insert_child(last, {}, "x");
  EXPECT_EQ(chain.dfs().size(), kDepth + 1);
  EXPECT_EQ(chain.count_descendants(chain.root), kDepth);
  const auto all = chain.dfs();
  EXPECT_EQ(chain.top_level(std::span(all).subspan(1)), ids({1}));
  EXPECT_EQ(chain.top_level(ids({kDepth, 1})), ids({1}));
  EXPECT_EQ(chain.extract(chain.root)->nodes.size(), kDepth + 1);
  EXPECT_EQ(chain.focus_view(id(1))->nodes.size(), kDepth);
  EXPECT_FALSE(chain.repair());
  MindMap copy = chain;
  EXPECT_EQ(copy, chain);
  // The fragment comes from the copy, so it is unaffected while the chain grows. It holds every
  // topic but the root, 100,000 of them, and hangs below the deepest one, which gives 2 * kDepth +
  // 1 in total.
  EXPECT_TRUE(chain.graft(last, {}, *copy.extract(id(1))));
  EXPECT_EQ(chain.nodes.size(), 2 * kDepth + 1);
  // Topic 1 lies above both the first chain and the grafted one, so a single removal walks 200,000
  // levels and leaves the root alone.
  chain.remove(id(1));
  EXPECT_EQ(chain.nodes.size(), 1u);
}

// [SECTION] Topic ids and edits

TEST(MindMapInsertChild, IdRule) {
  // An id is built from the low 32 bits of the device, shifted up, and the low 32 bits of next_id.
  // If that id is taken the counter moves on by one and tries again, and it ends one past the
  // value used. With next_id 2 and topic 2 present, the result is 3 and next_id becomes 4.
  const struct {
    std::uint64_t device;
    std::uint64_t next_id;
    std::vector<std::uint64_t> taken;  // extra topics under the root besides id 0
    std::uint64_t want_id;
    std::uint64_t want_next;
  } cases[] = {
      {0, 1, {}, 1, 2},
      {0, 2, {2}, 3, 4},
      {0, 2, {2, 3, 4}, 5, 6},
      {5, 7, {}, 21474836487ull, 8},
      {0, k2p32, {}, 1, k2p32 + 2},               // low bits 0 are the root
      {0, k2p32 + 5, {}, 5, k2p32 + 6},           // only the low 32 bits enter the id
      {k2p32 + 3, 9, {}, 3 * k2p32 + 9, 10},      // only the device's low 32 bits too
      {0, 0xFFFF'FFFF, {}, 0xFFFF'FFFF, k2p32},
      {0, kMaxU64, {0xFFFF'FFFF}, 1, 2},           // counter wraps; the low bits go on
      {7, kMaxU64, {}, 7 * k2p32 + 0xFFFF'FFFF, 0},
  };
  for (const auto& c : cases) {
    MindMap map = MindMap::create(1, "r", 0);
    map.device = c.device;
    map.next_id = c.next_id;
    for (auto t : c.taken) {
      put(map, topic(t, 0));
      map.nodes[id(0)].children.push_back(id(t));
    }
    const auto before = map.nodes.size();
    const auto got = map.insert_child(map.root, {}, "new");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value, c.want_id) << "next_id " << c.next_id;
    EXPECT_EQ(map.next_id, c.want_next) << "next_id " << c.next_id;
    // Growth by exactly one proves that the id was free. Had it been in use, the new topic would
    // have replaced another and the size would not have changed.
    EXPECT_EQ(map.nodes.size(), before + 1) << "no topic overwritten";
    EXPECT_EQ(map.nodes.at(*got).text, "new");
  }

  MindMap fresh = MindMap::create(1, "r", 0);
  EXPECT_EQ(fresh.insert_child(fresh.root, {}, "a"), id(1));
  EXPECT_EQ(fresh.insert_child(fresh.root, {}, "b"), id(2));
  EXPECT_EQ(fresh.insert_child(fresh.root, {}, "c"), id(3));
  EXPECT_EQ(fresh.next_id, 4u);

  // Skipped ids are not remembered: the next insertion starts at next_id again.
  MindMap gap = MindMap::create(1, "r", 0);
  gap.next_id = 2;
  put(gap, topic(2, 0));
  gap.nodes[id(0)].children.push_back(id(2));
  EXPECT_EQ(gap.insert_child(gap.root, {}, "a"), id(3));
  EXPECT_EQ(gap.insert_child(gap.root, {}, "b"), id(4));
}

TEST(MindMapInsertChild, PlacesUnfoldsAndIgnoresUnknownParents) {
  MindMap map = sample_map();
  map.nodes[id(1)].collapsed = true;
  const NodeId first = *map.insert_child(id(1), 0, "first");
  // A position past the end appends. The list grows from {3, 4} to {first, 3, 4}, then {first, 3,
  // 4, last}, and position 2 finally puts "middle" between 3 and 4.
  const NodeId last = *map.insert_child(id(1), 99, "last");
  const NodeId middle = *map.insert_child(id(1), 2, "middle");
  EXPECT_FALSE(map.nodes[id(1)].collapsed);
  EXPECT_EQ(map.children(id(1)).size(), 5u);
  EXPECT_EQ(std::vector<NodeId>(map.children(id(1)).begin(), map.children(id(1)).end()),
            (std::vector<NodeId>{first, id(3), middle, id(4), last}));
  Node expected;
  expected.id = middle;
  expected.text = "middle";
  expected.parent = id(1);
  EXPECT_EQ(map.nodes.at(middle), expected);

  // The comparison covers next_id, so a refused insertion must not use up an id either.
  const MindMap before = map;
  EXPECT_FALSE(map.insert_child(id(99), {}, "x"));
  EXPECT_EQ(map, before);
}

TEST(MindMapRemove, TakesBranchConnectionsAndUnusedAssets) {
  MindMap map = sample_map();
  const AssetId kept = map.add_asset(asset("k", "kept"));
  const AssetId gone = map.add_asset(asset("g", "gone"));
  const AssetId orphan = map.add_asset(asset("o", "orphan"));
  map.nodes[id(2)].image = TopicImage{kept, 1, 1, ImageSize::Small, std::nullopt};
  map.nodes[id(3)].attachments.push_back(Attachment{gone, "f", "text/plain", 4});
  map.connect(id(3), id(2));
  map.connect(id(2), id(7));
  map.connect(id(4), id(9));
  // Added to the list directly, because connect refuses an endpoint that names no topic. Removing
  // branch 1 later also drops this one, although neither of its ends lies in the branch.
  map.connections.push_back(Connection{.id = 40, .from = id(2), .to = id(404)});

  // The root and unknown ids change nothing, not even unused assets.
  for (NodeId no_op : {id(0), id(404)}) {
    // Equality includes the assets, so this also shows that the unused "orphan" asset is still
    // there after a removal that did nothing.
    const MindMap before = map;
    map.remove(no_op);
    EXPECT_EQ(map, before);
  }

  map.nodes[id(0)].children = ids({1, 2, 1});  // every listing goes
  map.remove(id(1));
  EXPECT_EQ(map.children(id(0)).size(), 1u);
  EXPECT_EQ(map.children(id(0))[0], id(2));
  for (auto gone_id : {1, 3, 4}) EXPECT_FALSE(map.node(id(gone_id)));
  // Of the four connections, 3-2 and 4-9 lose an end with the branch and 2-404 points nowhere.
  // Only 2-7 has both ends left.
  ASSERT_EQ(map.connections.size(), 1u);
  EXPECT_EQ(map.connections[0].to, id(7));
  EXPECT_TRUE(map.assets.contains(kept));
  EXPECT_FALSE(map.assets.contains(gone));
  EXPECT_FALSE(map.assets.contains(orphan));
  // Removing topics does not lower the counter, so the ids of deleted topics are not handed out
  // again by the next insertions.
  EXPECT_EQ(map.next_id, 11u);

  map.remove(id(9));  // floating topics go the same way
  EXPECT_EQ(map.floating(), ids({7}));
  EXPECT_FALSE(map.node(id(10)));

  // A branch without images or attachments took no asset's last user: the assets are not
  // collected (which would read every topic left), so an unused one stays until then.
  const AssetId stray = map.add_asset(asset("s", "stray"));
  map.remove(id(7));
  EXPECT_FALSE(map.node(id(7)));
  EXPECT_TRUE(map.assets.contains(stray));
  EXPECT_TRUE(map.assets.contains(kept));
  map.remove(id(2));  // held the kept image: collected, the stray one too
  EXPECT_TRUE(map.assets.empty());
}

// A damaged map whose lists meet again (a cycle, a child listed twice): the removal
// still ends, and takes every topic the branch reaches once.
TEST(MindMapRemove, EndsOnListsThatMeetAgain) {
  MindMap map = MindMap::create(1, "Root", 0);
  const NodeId a = *map.insert_child(map.root, {}, "A");
  const NodeId b = *map.insert_child(a, {}, "B");
  const NodeId c = *map.insert_child(b, {}, "C");
  const NodeId keep = *map.insert_child(map.root, {}, "Kept");
  // Below `a` the lists now lead back to `a` itself, and `c` can be reached by two entries of `b`.
  // The removal has to remember what it has already collected, or it would go round the cycle
  // without end.
  map.node_mut(c)->children.push_back(a);  // a cycle below a
  map.node_mut(b)->children.push_back(c);  // c listed twice
  map.remove(a);
  EXPECT_FALSE(map.node(a) || map.node(b) || map.node(c));
  EXPECT_TRUE(map.node(keep));
  EXPECT_EQ(map.nodes.size(), 2u);
  EXPECT_EQ(std::vector<NodeId>(map.children(map.root).begin(), map.children(map.root).end()), std::vector<NodeId>{keep});
}

TEST(MindMapConnect, RefusesSelfUnknownAndRepeatedPairs) {
  MindMap map = sample_map();
  ASSERT_EQ(map.connect(id(1), id(2)), 1u);
  const struct {
    // In order: a topic with itself, an unknown end on either side, the pair that is already
    // connected, and that same pair reversed. The last shows that direction does not make a pair
    // distinct.
    std::uint64_t from, to;
  } refused[] = {{1, 1}, {1, 77}, {77, 1}, {1, 2}, {2, 1}};
  for (const auto& r : refused) {
    EXPECT_FALSE(map.connect(id(r.from), id(r.to))) << r.from << "->" << r.to;
  }
  EXPECT_EQ(map.connections.size(), 1u);

  const Connection& c = map.connections[0];
  Connection expected;
  expected.id = 1;
  expected.from = id(1);
  expected.to = id(2);
  EXPECT_EQ(c, expected);
  EXPECT_EQ(c.style, LineStyle::Dashed);
  EXPECT_EQ(c.start, ArrowHead::None);
  EXPECT_EQ(c.end, ArrowHead::Arrow);
  EXPECT_EQ(c.curvature, 0.25f);
  EXPECT_TRUE(c.label.empty() && !c.color && !c.from_anchor && !c.to_anchor);
}

TEST(MindMapConnect, IdRule) {
  const std::uint64_t d5 = 5 * k2p32;
  // The new id is one above the highest id under the map's own prefix, with unshared maps using
  // prefix 0. If the top of the range is taken, the lowest free id from 1 is used: with the
  // maximum, 1, 2 and 4 present the result is 3.
  const struct {
    const char* what;
    std::uint64_t device;
    std::vector<std::uint64_t> existing;
    std::uint64_t want;
  } cases[] = {
      {"first", 0, {}, 1},
      {"above highest", 0, {3, 9}, 10},
      {"above highest, any order", 0, {9, 3}, 10},
      {"top taken: lowest free", 0, {kMaxU64, 1, 2, 4}, 3},
      {"shared first", 5, {}, d5 + 1},
      {"shared ignores other prefixes", 5, {9, 7 * k2p32 + 40}, d5 + 1},
      {"shared above own highest", 5, {d5 + 4, 7 * k2p32 + 9, 12}, d5 + 5},
      {"shared top taken", 5, {d5 + 0xFFFF'FFFF, d5 + 1}, d5 + 2},
      {"shared low part 0", 5, {d5}, d5 + 1},
  };
  for (const auto& c : cases) {
    MindMap map = MindMap::create(1, "r", 0);
    map.device = c.device;
    // n existing connections use the pairs (1,2) to (n,n+1) of the dfs order. Two extra topics
    // leave the last one unused, so connecting topic 0 with it cannot be refused as a repeated
    // pair.
    for (std::uint64_t i = 1; i <= c.existing.size() + 2; ++i) {
      map.insert_child(map.root, {}, "t");
    }
    // Existing connections between distinct pairs of other topics.
    const auto topics = map.dfs();
    std::size_t k = 0;
    for (auto existing : c.existing) {
      map.connections.push_back(
          Connection{.id = existing, .from = topics[k + 1], .to = topics[k + 2]});
      ++k;
    }
    const auto got = map.connect(topics[0], topics.back());
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

// [SECTION] Assets

TEST(MindMapAddAsset, ContentIdsFromSha256) {
  MindMap map = MindMap::create(1, "r", 0);
  EXPECT_EQ(map.add_asset(asset("empty", "")), 4005573543169985u);
  EXPECT_EQ(map.add_asset(asset("abc", "abc")), 3280399047913500u);
  // The id is the first 13 hex digits of the SHA-256 digest, which makes 52 bits. The decimal
  // literals above are the same numbers, written out here so they can be checked against a digest
  // by eye.
  EXPECT_EQ(4005573543169985u, 0xE3B0C44298FC1u);
  EXPECT_EQ(3280399047913500u, 0xBA7816BF8F01Cu);

  // Equal bytes share the entry; the first name and MIME type stay.
  Asset again = asset("other.txt", "abc");
  again.mime = "text/plain";
  EXPECT_EQ(map.add_asset(again), 3280399047913500u);
  EXPECT_EQ(map.assets.size(), 2u);
  EXPECT_EQ(map.assets.at(3280399047913500u)->name, "abc");
  EXPECT_EQ(map.assets.at(3280399047913500u)->mime, "application/octet-stream");
}

TEST(MindMapAddAsset, ClashMovesToNextFreeIdOrEqualBytes) {
  constexpr AssetId kAbc = 3280399047913500u;
  auto other = [](const char* bytes) { return std::make_shared<const Asset>(asset("x", bytes)); };

  MindMap map = MindMap::create(1, "r", 0);
  // The content id for "abc" and the one after it are occupied by different bytes, so the search
  // goes from one to the next until it finds either a free id or an asset with equal bytes. The
  // first call stops at the free third id, the second at the asset now stored there.
  map.assets[kAbc] = other("not abc");
  map.assets[kAbc + 1] = other("also not");
  EXPECT_EQ(map.add_asset(asset("abc", "abc")), kAbc + 2);
  EXPECT_EQ(map.add_asset(asset("abc", "abc")), kAbc + 2);  // found on the way
  EXPECT_EQ(map.assets.size(), 3u);

  // A freed content id is taken again although the bytes sit further on.
  map.assets.erase(kAbc);
  EXPECT_EQ(map.add_asset(asset("abc", "abc")), kAbc);
  // Both entries hold the same bytes now. The search ends at the first free id and does not look
  // beyond it for an equal asset, so duplicates can exist after a deletion.
  EXPECT_EQ(map.assets.at(kAbc)->data, map.assets.at(kAbc + 2)->data);

  // The search stays within 52 bits.
  EXPECT_EQ(next_content_id(4503599627370495u), 0u);
  EXPECT_EQ(next_content_id(kAbc), kAbc + 1);
}

TEST(NodeAssets, ImageOriginalThenAttachmentsWithRepeats) {
  Node n;
  EXPECT_TRUE(n.assets().empty());
  n.attachments = {Attachment{4, "a", "m", 1}, Attachment{4, "b", "m", 1}};
  // Repeats are kept, so the list gives one entry per reference. Callers that want distinct assets
  // have to remove duplicates themselves.
  EXPECT_EQ(n.assets(), (std::vector<AssetId>{4, 4}));
  n.image = TopicImage{7, 1, 1, ImageSize::Medium, std::nullopt};
  EXPECT_EQ(n.assets(), (std::vector<AssetId>{7, 4, 4}));
  n.image->original = 9;
  EXPECT_EQ(n.assets(), (std::vector<AssetId>{7, 9, 4, 4}));
}

TEST(MindMapGcAssets, KeepsEveryReferencedAsset) {
  MindMap map = sample_map();
  const AssetId shown = map.add_asset(asset("s", "shown"));
  const AssetId original = map.add_asset(asset("o", "original"));
  const AssetId twice = map.add_asset(asset("t", "twice"));
  const AssetId floating = map.add_asset(asset("f", "floating"));
  const AssetId unused = map.add_asset(asset("u", "unused"));
  map.nodes[id(3)].image = TopicImage{shown, 1, 1, ImageSize::Small, original};
  map.nodes[id(3)].attachments.push_back(Attachment{twice, "a", "m", 5});
  map.nodes[id(4)].attachments.push_back(Attachment{twice, "a", "m", 5});
  map.nodes[id(10)].attachments.push_back(Attachment{floating, "a", "m", 5});
  map.gc_assets();
  // The four survivors cover each kind of reference: the shown image, its original, an attachment
  // on two topics, and an attachment on a topic in a floating tree, which a collection that walked
  // only from the root would lose.
  EXPECT_EQ(map.assets.size(), 4u);
  EXPECT_FALSE(map.assets.contains(unused));

  map.remove_attachment(id(3), 1);  // out of range: nothing removed
  EXPECT_EQ(map.nodes[id(3)].attachments.size(), 1u);
  map.remove_attachment(id(3), 0);
  EXPECT_TRUE(map.assets.contains(twice));  // topic 4 still holds it
  map.remove_attachment(id(4), 0);
  EXPECT_FALSE(map.assets.contains(twice));

  const AssetId stray = map.add_asset(asset("x", "stray"));
  // Collection runs even when no topic was found, so the call still has an effect: any asset
  // without a reference disappears.
  map.remove_attachment(id(404), 0);  // unknown topic still collects
  EXPECT_FALSE(map.assets.contains(stray));

  map.nodes[id(3)].image.reset();
  map.nodes[id(10)].attachments.clear();
  map.gc_assets();
  EXPECT_TRUE(map.assets.empty());
}

TEST(MindMapRemoveAttachment, KeepsOrderOfTheRest) {
  MindMap map = sample_map();
  auto& list = map.nodes[id(2)].attachments;
  for (const char* name : {"a", "b", "c"}) {
    list.push_back(Attachment{map.add_asset(asset(name, name)), name, "m", 1});
  }
  map.remove_attachment(id(2), 1);
  ASSERT_EQ(map.nodes[id(2)].attachments.size(), 2u);
  EXPECT_EQ(map.nodes[id(2)].attachments[0].name, "a");
  EXPECT_EQ(map.nodes[id(2)].attachments[1].name, "c");
  // The three attachments have different bytes and so three separate assets. Removing the middle
  // entry took the last reference to the second, which was collected in the same call.
  EXPECT_EQ(map.assets.size(), 2u);
}

// [SECTION] Fragments

TEST(MindMapExtract, CopiesSubtreeWithItsAssets) {
  MindMap map = sample_map();
  const AssetId img = map.add_asset(asset("i", "image"));
  const AssetId file = map.add_asset(asset("f", "file"));
  map.add_asset(asset("x", "elsewhere"));
  map.nodes[id(1)].side = Side::Left;
  // The original names an asset the map does not have. Extraction copies the reference with the
  // topic but adds no entry for it, so the fragment ends up with two assets and not three.
  map.nodes[id(3)].image = TopicImage{img, 2, 2, ImageSize::Large, 999};  // 999: no asset
  map.nodes[id(4)].attachments.push_back(Attachment{file, "f", "m", 4});
  map.nodes[id(4)].attachments.push_back(Attachment{img, "f", "m", 4});

  const auto fragment = map.extract(id(1));
  ASSERT_TRUE(fragment);
  EXPECT_EQ(fragment->root, id(1));
  ASSERT_EQ(fragment->nodes.size(), 3u);
  // The fragment's top still names its old parent, which is outside the fragment. Code that uses a
  // fragment must not follow that link; graft replaces it.
  EXPECT_EQ(fragment->nodes.at(id(1)), map.nodes.at(id(1)));  // parent and side kept
  EXPECT_EQ(fragment->nodes.at(id(1)).parent, id(0));
  ASSERT_EQ(fragment->assets.size(), 2u);
  EXPECT_EQ(fragment->assets.at(img).get(), map.assets.at(img).get());
  EXPECT_TRUE(fragment->assets.contains(file));

  const auto whole = map.extract(map.root);
  EXPECT_EQ(whole->nodes.size(), 5u);  // no floating topics
  EXPECT_FALSE(whole->nodes.contains(id(7)));

  EXPECT_FALSE(map.extract(id(404)));
  // A single child id without a topic, anywhere in the subtree, makes the extraction give nothing
  // at all instead of a fragment with a hole. The missing child is two levels below the extracted
  // topic here.
  map.nodes[id(4)].children.push_back(id(404));
  EXPECT_FALSE(map.extract(id(1)));
}

TEST(MindMapGraft, RemapsIdsAndClearsSide) {
  MindMap source = sample_map();
  const AssetId a1 = source.add_asset(asset("a", "one"));
  const AssetId a2 = source.add_asset(asset("b", "two"));
  source.nodes[id(1)].side = Side::Right;
  source.nodes[id(3)].side = Side::Left;
  source.nodes[id(3)].collapsed = true;
  source.nodes[id(3)].image = TopicImage{a2, 1, 1, ImageSize::Small, a1};
  source.nodes[id(4)].attachments.push_back(Attachment{a1, "a", "m", 3});
  source.nodes[id(4)].attachments.push_back(Attachment{555, "z", "m", 3});  // no asset
  const Fragment fragment = *source.extract(id(1));
  // New asset ids are given in ascending order of the old ones. The old ids come from a hash, so
  // which of the two is smaller is settled here and not assumed.
  const std::vector<AssetId> old_assets{std::min(a1, a2), std::max(a1, a2)};

  MindMap target = MindMap::create(2, "target", 0);
  target.insert_child(target.root, {}, "existing");
  target.nodes[target.root].collapsed = true;
  // Set so that the first candidate is 3 and the second, 4, is already taken. The three fragment
  // topics then get 3, 5 and 6, and the counter stops at 7.
  target.next_id = 3;
  put(target, topic(4, 0));  // a candidate in use is skipped
  target.nodes[target.root].children.push_back(id(4));

  const auto top = target.graft(target.root, 0, fragment);
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, id(3));  // fragment ids 1, 3, 4 become 3, 5, 6
  EXPECT_EQ(target.next_id, 7u);
  EXPECT_FALSE(target.nodes[target.root].collapsed);
  EXPECT_EQ(target.children(target.root)[0], id(3));
  const Node& new_top = target.nodes.at(id(3));
  EXPECT_EQ(new_top.parent, target.root);
  EXPECT_EQ(new_top.children, ids({5, 6}));
  EXPECT_FALSE(new_top.side);
  const Node& copy3 = target.nodes.at(id(5));
  EXPECT_EQ(copy3.parent, id(3));
  EXPECT_FALSE(copy3.side);
  EXPECT_TRUE(copy3.collapsed);
  EXPECT_EQ(copy3.text, "t3");

  // Assets get 1, 2 in the order of their old ids; references follow them.
  ASSERT_EQ(target.assets.size(), 2u);
  auto new_of = [&](AssetId old) { return old == old_assets[0] ? 1u : 2u; };
  EXPECT_EQ(target.assets.at(1).get(), fragment.assets.at(old_assets[0]).get());
  EXPECT_EQ(copy3.image->asset, new_of(a2));
  EXPECT_EQ(copy3.image->original, new_of(a1));
  EXPECT_EQ(target.nodes.at(id(6)).attachments[0].asset, new_of(a1));
  // A reference to an asset the fragment does not carry has no new id to map to, so it keeps its
  // old number.
  EXPECT_EQ(target.nodes.at(id(6)).attachments[1].asset, 555u);
  EXPECT_TRUE(invariant_fault(target).empty()) << invariant_fault(target);

  // Again: new topic ids after the first copy, assets stored a second time, appended.
  const auto again = target.graft(target.root, 99, fragment);
  // The second copy takes topic ids 7, 8 and 9, and its assets become 3 and 4. Grafting does not
  // look for equal bytes as add_asset does, so the assets end up stored twice under different ids.
  EXPECT_EQ(*again, id(7));
  EXPECT_EQ(target.children(target.root).back(), id(7));
  EXPECT_EQ(target.assets.size(), 4u);
  EXPECT_EQ(target.nodes.at(id(8)).image->asset, new_of(a2) + 2);
  EXPECT_TRUE(target.connections.empty());
}

TEST(MindMapGraft, FloatingTopicKeepsItsPositionUnderAParent) {
  MindMap map = sample_map();
  const Fragment fragment = *map.extract(id(7));
  const NodeId copy = *map.graft(id(2), {}, fragment);
  // Grafting copies the position along, while repair clears one on any topic with a parent.
  // floating() goes by the missing parent, not by the position, so the copy is not listed there.
  EXPECT_EQ(map.nodes.at(copy).float_pos, (FloatPos{10, 20}));
  EXPECT_EQ(map.nodes.at(copy).parent, id(2));
  EXPECT_EQ(map.floating(), ids({7, 9}));
}

TEST(MindMapGraft, SharedMapIdsCarryTheDevice) {
  MindMap source = sample_map();
  const AssetId a = source.add_asset(asset("a", "bytes"));
  source.nodes[id(3)].attachments.push_back(Attachment{a, "a", "m", 5});
  const Fragment fragment = *source.extract(id(1));

  MindMap shared = sample_map();
  shared.device = 5;
  shared.next_id = 20;
  shared.add_asset(asset("own", "own bytes"));
  shared.assets[7 * k2p32 + 3] = std::make_shared<const Asset>(asset("peer", "peer"));
  const NodeId top = *shared.graft(id(0), {}, fragment);
  EXPECT_EQ(top.value, 5 * k2p32 + 20);
  EXPECT_EQ(shared.nodes.at(top).children, ids({5 * k2p32 + 21, 5 * k2p32 + 22}));
  // Asset ids made by a graft also carry the device prefix. The peer's id lies under prefix 7 and
  // does not count, so the first id under prefix 5 is 1.
  EXPECT_EQ(shared.nodes.at(id(5 * k2p32 + 21)).attachments[0].asset, 5 * k2p32 + 1);
  EXPECT_EQ(shared.next_id, 23u);

  // Unshared: one above the highest, and a full top finds the lowest free id.
  MindMap plain = sample_map();
  // The highest possible id is taken, so adding one is impossible and the search falls back to the
  // lowest free id. Id 1 is taken as well, which leaves 2.
  plain.assets[kMaxU64] = std::make_shared<const Asset>(asset("top", "top"));
  plain.assets[1] = plain.assets[kMaxU64];
  const NodeId plain_top = *plain.graft(id(0), {}, fragment);
  EXPECT_EQ(plain.nodes.at(plain.nodes.at(plain_top).children[0]).attachments[0].asset, 2u);
  EXPECT_EQ(plain.assets.size(), 3u);
}

TEST(MindMapGraft, RefusesUnknownParentAndBrokenFragments) {
  MindMap map = sample_map();
  map.add_asset(asset("a", "a"));
  Fragment fragment = *map.extract(id(1));
  const MindMap before = map;
  EXPECT_FALSE(map.graft(id(404), {}, fragment));
  EXPECT_EQ(map, before);

  Fragment rootless = fragment;
  // The root id names no topic of the fragment. The map must come out unchanged, next_id and
  // assets included, so this has to be found out before anything is stored.
  rootless.root = id(50);
  EXPECT_FALSE(map.graft(id(0), {}, rootless));
  EXPECT_EQ(map, before);

  // A child outside the fragment and a topic the top does not reach are left out.
  Fragment loose = fragment;
  // 404 is not in the fragment and 1 is its own top, which would close a cycle. Topic 60 names 3
  // as parent, but no list names it. Only topics 1, 3 and 4 are copied, and the copy of 3 ends up
  // without children.
  loose.nodes[id(3)].children = ids({404, 1});
  loose.nodes[id(60)] = topic(60, 3);
  const NodeId top = *map.graft(id(2), {}, loose);
  EXPECT_EQ(map.nodes.size(), before.nodes.size() + 3);
  EXPECT_TRUE(map.nodes.at(map.nodes.at(top).children[0]).children.empty());
  EXPECT_TRUE(invariant_fault(map).empty()) << invariant_fault(map);
}

TEST(MindMapFocusView, RootedAtTheTopicWithConnectionsInside) {
  MindMap map = sample_map();
  const AssetId a = map.add_asset(asset("a", "bytes"));
  map.add_asset(asset("b", "unreferenced"));
  map.nodes[id(0)].collapsed = true;
  map.nodes[id(1)].collapsed = true;
  map.nodes[id(1)].side = Side::Left;
  map.nodes[id(1)].float_pos = FloatPos{1, 1};
  map.nodes[id(4)].attachments.push_back(Attachment{a, "a", "m", 5});
  map.connect(id(3), id(4));
  map.connect(id(3), id(2));
  map.connect(id(7), id(8));
  map.connect(id(2), id(1));

  const MindMap whole = *map.focus_view(map.root);
  MindMap expected = map;
  // Focusing on the root still drops the floating trees, and with them the connection from 7 to 8.
  // Apart from that only the root's fold changes: topic 1 stays collapsed, because unfolding
  // applies to the new root alone.
  for (auto floating : {7, 8, 9, 10}) expected.nodes.erase(id(floating));
  expected.nodes[id(0)].collapsed = false;
  std::erase_if(expected.connections, [](const Connection& c) { return c.from == id(7); });
  EXPECT_EQ(whole, expected);

  const MindMap branch = *map.focus_view(id(1));
  EXPECT_EQ(branch.root, id(1));
  EXPECT_EQ(branch.title, map.title);
  EXPECT_EQ(branch.nodes.size(), 3u);
  EXPECT_EQ(branch.assets, map.assets);  // every asset, shared handles
  // Of the four connections only 3 to 4 has both ends inside the branch. The others reach topic 2
  // or belong to the floating tree 7.
  ASSERT_EQ(branch.connections.size(), 1u);
  EXPECT_EQ(branch.connections[0].to, id(4));
  Node top = map.nodes.at(id(1));
  // As the root of the view the topic must have no parent, and side, position and fold are cleared
  // with it. The source map keeps its values, and topics further down are copied unchanged.
  top.parent.reset();
  top.collapsed = false;
  top.side.reset();
  top.float_pos.reset();
  EXPECT_EQ(branch.nodes.at(id(1)), top);
  EXPECT_EQ(branch.nodes.at(id(3)), map.nodes.at(id(3)));

  EXPECT_FALSE(map.focus_view(id(404)));
}

// [SECTION] Repair

TEST(MindMapRepair, LeavesHealthyMapsAlone) {
  MindMap map = sample_map();
  map.device = 9;
  map.insert_child(id(1), {}, "x");
  map.connect(id(1), id(2));
  // A connection to a topic that does not exist is not something repair deals with: it reports no
  // change and leaves the entry in place.
  map.connections.push_back(Connection{.id = 7, .from = id(1), .to = id(404)});
  const MindMap before = map;
  EXPECT_FALSE(map.repair());
  EXPECT_EQ(map, before);
}

// Maps spoiled in one way each, with what repair makes of them.
struct HostileCase {
  const char* what;
  // Plain function pointers, so the lambdas in the table cannot capture anything. Each case gets a
  // fresh sample map to spoil, and its check receives that map after the repair.
  void (*spoil)(MindMap&);
  void (*check)(const MindMap&);
};

const std::vector<HostileCase>& hostile_cases() {
  // Two tests run through this table, one for the result and one for how much a repair copies, so
  // a new case is checked in both ways. Each case must leave the map in need of repair, because
  // both tests expect repair() to return true.
  static const std::vector<HostileCase> cases = {
      {"id differs from key",
       [](MindMap& m) { m.nodes[id(3)].id = id(77); },
       [](const MindMap& m) { EXPECT_EQ(m.nodes.at(id(3)).id, id(3)); }},
      {"root missing: its children come back under a new root",
       [](MindMap& m) { m.nodes.erase(id(0)); },
       [](const MindMap& m) {
         EXPECT_EQ(m.nodes.at(id(0)).text, "Root");
         // Topics 1 and 2 still name id 0 as their parent, and that is enough to fill the new
         // root's list, in id order.
         EXPECT_EQ(m.nodes.at(id(0)).children, ids({1, 2}));
         EXPECT_EQ(m.floating(), ids({7, 9}));
       }},
      {"root with a parent, listed in a cycle",
       [](MindMap& m) {
         m.nodes[id(0)].parent = id(3);
         m.nodes[id(3)].children = ids({0});
       },
       [](const MindMap& m) {
         EXPECT_TRUE(m.nodes.at(id(3)).children.empty());
         EXPECT_EQ(m.nodes.at(id(0)).children, ids({1, 2}));
       }},
      {"child listed by two parents stays with the first in dfs order",
       [](MindMap& m) {
         // Topic 3 itself names 2 as its parent, but the list of 1 is reached first. The child
         // lists therefore win over the parent link, and the link is rewritten.
         m.nodes[id(2)].children = ids({3});
         m.nodes[id(3)].parent = id(2);
       },
       [](const MindMap& m) {
         EXPECT_EQ(m.nodes.at(id(3)).parent, id(1));
         EXPECT_TRUE(m.nodes.at(id(2)).children.empty());
       }},
      {"stale, repeated and self child ids dropped",
       [](MindMap& m) { m.nodes[id(1)].children = ids({3, 404, 1, 4, 3}); },
       [](const MindMap& m) { EXPECT_EQ(m.nodes.at(id(1)).children, ids({3, 4})); }},
      {"topic whose parent does not list it is appended",
       [](MindMap& m) { m.nodes[id(1)].children = ids({4}); },
       [](const MindMap& m) { EXPECT_EQ(m.nodes.at(id(1)).children, ids({4, 3})); }},
      {"parent naming no topic: the topic floats",
       [](MindMap& m) {
         m.nodes[id(1)].children = ids({4});
         m.nodes[id(3)].parent = id(404);
       },
       [](const MindMap& m) { EXPECT_EQ(m.floating(), ids({3, 7, 9})); }},
      {"detached cycle of lists breaks at its smallest id",
       [](MindMap& m) {
         // 7 and 8 list each other and both have a parent, so neither floats. The smallest id, 7,
         // becomes the floating head: it loses its parent and 8 loses it as a child.
         m.nodes[id(8)].children = ids({7});
         m.nodes[id(7)].parent = id(8);
       },
       [](const MindMap& m) {
         EXPECT_EQ(m.floating(), ids({7, 9}));
         EXPECT_EQ(m.nodes.at(id(7)).children, ids({8}));
         EXPECT_TRUE(m.nodes.at(id(8)).children.empty());
       }},
      {"cycle of parent links alone",
       [](MindMap& m) {
         m.nodes[id(9)].children.clear();
         // 9 and 10 name each other as parent while both lists are empty. 9 has the smaller id and
         // becomes the head, and its list is rebuilt from the parent link of 10.
         m.nodes[id(9)].parent = id(10);
       },
       [](const MindMap& m) {
         EXPECT_EQ(m.floating(), ids({7, 9}));
         EXPECT_EQ(m.nodes.at(id(9)).children, ids({10}));
       }},
      {"branch hanging off a cycle stays with it",
       [](MindMap& m) {
         // 20 and 21 form the cycle, and 22 with 23 hangs from 20. Breaking it at 20 must not turn
         // 22 or 23 into separate floating trees.
         put(m, topic(20, 21, {21, 22}));
         put(m, topic(21, 20, {20}));
         put(m, topic(22, 20, {23}));
         put(m, topic(23, 22));
       },
       [](const MindMap& m) {
         EXPECT_EQ(m.nodes.at(id(20)).parent, std::nullopt);
         EXPECT_EQ(m.nodes.at(id(20)).children, ids({21, 22}));
         EXPECT_EQ(m.nodes.at(id(23)).parent, id(22));
       }},
      {"float cleared on a topic with a parent",
       [](MindMap& m) { m.nodes[id(3)].float_pos = FloatPos{4, 4}; },
       [](const MindMap& m) {
         EXPECT_FALSE(m.nodes.at(id(3)).float_pos);
         EXPECT_EQ(m.nodes.at(id(7)).float_pos, (FloatPos{10, 20}));
       }},
      {"next_id raised above the ids in use",
       [](MindMap& m) {
         m.next_id = 2;
         // Only the low 32 bits count towards the counter. The highest low part in use is 30, so
         // next_id becomes 31 and not a number above 5 * 2^32.
         put(m, topic(5 * k2p32 + 30, 2));
         m.nodes[id(2)].children.push_back(id(5 * k2p32 + 30));
       },
       [](const MindMap& m) { EXPECT_EQ(m.next_id, 31u); }},
  };
  return cases;
}

TEST(MindMapRepair, BringsHostileMapsToTheInvariants) {
  for (const HostileCase& c : hostile_cases()) {
    SCOPED_TRACE(c.what);
    MindMap map = sample_map();
    c.spoil(map);
    EXPECT_TRUE(map.repair());
    EXPECT_EQ(invariant_fault(map), "");
    c.check(map);
    const MindMap repaired = map;
    // The repair has to reach a stable state in one pass. A result that still needed mending would
    // be reported as changed again each time the map was repaired.
    EXPECT_FALSE(map.repair());  // a second repair finds nothing
    EXPECT_EQ(map, repaired);
    const NodeId added = *map.insert_child(map.root, {}, "after");
    EXPECT_EQ(map.nodes.at(added).text, "after");
  }
}

// Undo snapshots are repaired as they become the map: the repair must leave the
// snapshots that share topics with it alone, and copy only the topics it writes: those
// it mends, and at most one more that it changes and then changes back (a parent that a
// cycle of parent links makes list its child, until the cycle is broken).
TEST(MindMapRepair, RepairOfACopyCopiesOnlyTheTopicsItMends) {
  for (const HostileCase& c : hostile_cases()) {
    SCOPED_TRACE(c.what);
    MindMap spoiled = sample_map();
    c.spoil(spoiled);
    // Taken before the copy is repaired and sharing nothing with `spoiled`, so it shows what the
    // snapshot looked like even if a faulty repair wrote through to a shared topic.
    const MindMap spoiled_alone = unshared_copy(spoiled);
    MindMap repaired_alone = unshared_copy(spoiled);
    (void)repaired_alone.repair();

    MindMap copy = spoiled;
    EXPECT_TRUE(copy.repair());
    EXPECT_EQ(copy, repaired_alone);
    EXPECT_EQ(spoiled, spoiled_alone);
    std::size_t mended = 0, copied = 0;
    // as_const keeps the walk from unsharing topics. Without it every topic would count as copied
    // and the bound below would fail.
    for (const auto& [key, n] : std::as_const(copy.nodes)) {
      const Node* before = spoiled.node(key);
      const bool shared = copy.nodes.shares_topic(spoiled.nodes, key);
      // A topic counts as mended if the spoiled map lacked it, as with a new root, or held
      // different contents. Such a topic cannot be shared, since sharing would mean the snapshot
      // changed too.
      if (!before || !(*before == n)) {
        ++mended;
        EXPECT_FALSE(shared) << key.value;
      }
      if (!shared) ++copied;
    }
    EXPECT_LE(copied, mended + 1);
  }
}

TEST(MindMapRepair, MendsLargeHostileMapsWithoutRecursion) {
  constexpr std::uint64_t kDepth = 100'000;
  MindMap map = MindMap::create(1, "r", 0);
  // A detached ring of lists: 1 -> 2 -> ... -> kDepth -> 1, parents pointing forward.
  for (std::uint64_t i = 1; i <= kDepth; ++i) {
    const std::uint64_t next = i == kDepth ? 1 : i + 1;
    // Each topic lists the next one and also names it as its parent, so all parent links
    // contradict the lists as well as forming a ring. The repair cuts it at 1 and turns the links
    // around, leaving 1 above the other 99,999.
    put(map, topic(i, next, {next}));
  }
  EXPECT_EQ(map.dfs(), ids({0}));  // every topic has a parent: none floats
  EXPECT_TRUE(map.repair());
  EXPECT_EQ(invariant_fault(map), "");
  EXPECT_EQ(map.floating(), ids({1}));
  EXPECT_EQ(map.count_descendants(id(1)), kDepth - 1);
  EXPECT_EQ(map.next_id, kDepth + 1);

  // Every topic claims the next as parent and no list names any: a chain rebuilt from
  // parent links alone.
  MindMap reversed = MindMap::create(1, "r", 0);
  // Topic i names i - 1 as its parent, down to topic 1 under the root, and every child list is
  // empty. Each list has to be filled from the links, and all 100,000 topics end up below the
  // root.
  for (std::uint64_t i = 1; i <= kDepth; ++i) put(reversed, topic(i, i - 1));
  EXPECT_TRUE(reversed.repair());
  EXPECT_EQ(invariant_fault(reversed), "");
  EXPECT_EQ(reversed.count_descendants(reversed.root), kDepth);
}

}  // namespace
}  // namespace vornalith

namespace vornalith {
namespace {

// [SECTION] NodeTable

// The table must behave as an ordered map under any mix of operations: checked against
// std::map with random keys, including runs that fill and split chunks.
TEST(NodeTable, BehavesAsAnOrderedMap) {
  NodeTable table;
  std::map<NodeId, std::string> reference;
  std::uint64_t seed = 12345;
  auto next = [&] {
    // A linear congruential generator with a fixed seed, so a failure repeats on each run. The
    // shift drops the low bits, which have short periods in such a generator.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  for (int step = 0; step < 20'000; ++step) {
    const std::uint64_t r = next();
    // Keys from a dense range, with some device-like high bits.
    const NodeId key{(r % 3 == 0 ? (r % 5) << 32 : 0) | (next() % 3000)};
    switch (r % 7) {
      case 0:
        EXPECT_EQ(table.erase(key), reference.erase(key));
        break;
      case 1: {
        const auto it = table.find(key);
        if (it != table.end()) {
          // Erasing through an iterator returns the one after it, which matters most at a chunk's
          // end, where the next topic lies in another chunk. The reference erases the same key and
          // shows which key must follow.
          const auto after = table.erase(it);
          const auto ref_after = reference.erase(reference.find(key));
          EXPECT_EQ(after == table.end(), ref_after == reference.end());
          if (after != table.end()) {
            EXPECT_EQ(after->first, ref_after->first);
          }
        }
        break;
      }
      // Five of the seven outcomes insert, so the table grows and chunks fill up. For a present
      // key emplace must return false and keep the old topic, as std::map does.
      default: {
        Node n;
        n.text = std::to_string(key.value);
        const bool inserted = table.emplace(key, n).second;
        EXPECT_EQ(inserted, reference.emplace(key, n.text).second);
      }
    }
  }
  // Stops the test when the sizes differ, because the walk below advances the reference in step
  // with the table and would run past its end.
  ASSERT_EQ(table.size(), reference.size());
  auto ref = reference.begin();
  for (const auto& [key, n] : table) {
    ASSERT_EQ(key, ref->first);
    EXPECT_EQ(n.text, ref->second);
    ++ref;
  }
  // Backwards as well.
  auto back = reference.rbegin();
  for (auto it = table.rbegin(); it != table.rend(); ++it, ++back) ASSERT_EQ(it->first, back->first);
  // Bounds.
  for (std::uint64_t probe : std::vector<std::uint64_t>{0, 1, 1500, 2999, 3000, (3ull << 32) + 7, kMaxU64}) {
    const NodeId key{probe};
    const auto lower = table.lower_bound(key);
    const auto ref_lower = reference.lower_bound(key);
    EXPECT_EQ(lower == table.end(), ref_lower == reference.end());
    if (lower != table.end()) {
      EXPECT_EQ(lower->first, ref_lower->first);
    }
    const auto upper = table.upper_bound(key);
    const auto ref_upper = reference.upper_bound(key);
    EXPECT_EQ(upper == table.end(), ref_upper == reference.end());
    if (upper != table.end()) {
      EXPECT_EQ(upper->first, ref_upper->first);
    }
    EXPECT_EQ(table.contains(key), reference.contains(key));
  }
  // erase_if keeps order and count.
  const auto removed = erase_if(table, [](const auto& e) { return e.first.value % 2 == 0; });
  const auto ref_removed =
      std::erase_if(reference, [](const auto& e) { return e.first.value % 2 == 0; });
  EXPECT_EQ(removed, ref_removed);
  ref = reference.begin();
  for (const auto& entry : table) EXPECT_EQ(entry.first, (ref++)->first);
}

// A sorted batch erased in one pass (or looked up): the same as key by key, keys the table
// lacks skipped, and a copy made before keeps every topic.
TEST(NodeTable, ErasesAndLooksUpASortedBatchAsKeyByKey) {
  std::mt19937_64 rng(99);
  for (int round = 0; round < 40; ++round) {
    NodeTable table;
    for (std::uint64_t k = 0; k < 3000; ++k)
      if (rng() % 4 != 0) table.emplace(NodeId{k}, Node{});
    const NodeTable before = table;
    std::vector<NodeId> keys;
    // Runs, scattered keys, whole chunks and keys beyond the last.
    const std::uint64_t run = rng() % 3000;
    for (std::uint64_t k = run; k < std::min<std::uint64_t>(run + rng() % 700, 3100); ++k) keys.push_back(NodeId{k});
    for (int i = 0; i < 200; ++i) keys.push_back(NodeId{rng() % 3100});
    std::sort(keys.begin(), keys.end());
    // The batch handed to erase_sorted is in ascending order and free of repeats. The scattered
    // keys can fall inside the run, so duplicates have to be taken out after sorting.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    NodeTable one_by_one = table;
    std::size_t want = 0;
    // erase returns 1 or 0, so the sum counts the keys that were really present. Keys from 3000 up
    // were never inserted and add nothing.
    for (const NodeId k : keys) want += one_by_one.erase(k);
    EXPECT_EQ(table.erase_sorted(keys), want);
    ASSERT_EQ(table.size(), one_by_one.size());
    EXPECT_TRUE(table == one_by_one);
    std::vector<NodeId> left;
    for (const auto& entry : std::as_const(table)) left.push_back(entry.first);
    EXPECT_TRUE(std::is_sorted(left.begin(), left.end()));
    for (const NodeId k : keys) EXPECT_FALSE(table.contains(k));
    EXPECT_EQ(before.size() - want, table.size());
    for (const auto& entry : std::as_const(one_by_one)) EXPECT_TRUE(before.contains(entry.first));
    // Looked up in key order: each key's topic, or none, as find gives it.
    std::vector<std::pair<NodeId, const Node*>> seen;
    before.visit_sorted(keys, [&](NodeId k, const Node* n) { seen.emplace_back(k, n); });
    ASSERT_EQ(seen.size(), keys.size());
    for (const auto& [k, n] : seen) {
      const auto found = before.find(k);
      // Compares addresses and not contents. `before` is const, so neither lookup moves a topic,
      // and both have to lead to the very same one.
      EXPECT_EQ(n, found == before.end() ? nullptr : &found->second) << k.value;
    }
  }
}

// A batch erased from a table a copy shares (an undo snapshot before a deletion): the
// chunks it keeps topics of are new, so a write through either table afterwards,
// to a topic both still hold, never reaches the other; chunks that lose every topic go.
TEST(NodeTable, ABatchErasedFromASharedTableLeavesBothIndependent) {
  NodeTable table;
  for (std::uint64_t k = 0; k < 2000; ++k) table.emplace(NodeId{k}, Node{.id = NodeId{k}, .text = "t"});
  NodeTable snapshot = table;
  std::vector<NodeId> keys;
  // 1200 consecutive keys, then every third one from 1600 to 1999, another 134. That leaves 666
  // topics, among them the ones on both edges of the run and some between erased neighbours.
  for (std::uint64_t k = 300; k < 1500; ++k) keys.push_back(NodeId{k});  // whole chunks and parts
  for (std::uint64_t k = 1600; k < 2000; k += 3) keys.push_back(NodeId{k});
  const std::size_t erased = keys.size();
  EXPECT_EQ(table.erase_sorted(keys), erased);
  EXPECT_EQ(table.size(), 2000 - erased);
  EXPECT_EQ(snapshot.size(), 2000u);
  EXPECT_TRUE(table.shares_topic(snapshot, NodeId{299}));
  EXPECT_TRUE(table.shares_topic(snapshot, NodeId{1601}));
  // Survivors in kept chunks, before and after the erased run, written through each side.
  // The snapshot, left sole holder of the chunks it had, writes first.
  for (const std::uint64_t k : {0, 299, 1500, 1601, 1998}) {
    const NodeId id{k};
    snapshot.at(id).text = "snapshot";
    // Read through as_const so that the check itself copies nothing. A mutable at() would give the
    // table its own topic and hide a write that had reached it through sharing.
    EXPECT_EQ(std::as_const(table).at(id).text, "t") << k;
    table.at(id).text = "table";
    EXPECT_EQ(std::as_const(snapshot).at(id).text, "snapshot") << k;
  }
  for (const NodeId k : keys) {
    EXPECT_FALSE(table.contains(k));
    EXPECT_EQ(std::as_const(snapshot).at(k).text, "t");
  }
  // The erased range takes new topics again, in order.
  table.emplace(NodeId{700}, Node{.id = NodeId{700}});
  std::vector<NodeId> left;
  for (const auto& entry : std::as_const(table)) left.push_back(entry.first);
  EXPECT_TRUE(std::is_sorted(left.begin(), left.end()));
  EXPECT_EQ(left.size(), 2001 - erased);
  // Both tables have a topic 700, but the snapshot's is the old one and the table's was just
  // added. Having the same key is not enough to count as shared.
  EXPECT_FALSE(snapshot.shares_topic(table, NodeId{700}));
}

TEST(NodeTable, TopicsStayPutWhileOthersComeAndGo) {
  NodeTable table;
  table[id(500)].text = "kept";
  Node* kept = &table.at(id(500));
  // 7 and 1999 have no common factor, so the keys visit everything from 0 to 1998 in a scattered
  // order, which splits chunks around topic 500. Key 500 comes up too, and emplace must leave the
  // existing topic alone.
  for (std::uint64_t i = 0; i < 2000; ++i) table.emplace(id(i * 7 % 1999), Node{});
  for (std::uint64_t i = 0; i < 1000; ++i) {
    if (i != 500) table.erase(id(i));
  }
  // The table was not copied in between, so insertions, splits and erasures may move entries about
  // but not the topic itself. Pointers held by callers depend on that.
  EXPECT_EQ(&table.at(id(500)), kept);
  EXPECT_EQ(kept->text, "kept");
  EXPECT_THROW((void)table.at(id(5000)), std::out_of_range);
}

TEST(NodeTable, CopiesAreIndependentAndMovesLeaveEmpty) {
  NodeTable table{{id(3), topic(3, 1)}, {id(1), topic(1, std::nullopt, {3})}};
  NodeTable copy = table;
  EXPECT_EQ(copy, table);
  copy[id(3)].text = "changed";
  EXPECT_NE(copy, table);
  EXPECT_EQ(table.at(id(3)).text, "t3");
  NodeTable moved = std::move(copy);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(moved.at(id(3)).text, "changed");
  moved = table;
  EXPECT_EQ(moved, table);
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.begin(), table.end());
  // False means that the key was present, not that nothing happened: the topic was replaced, as
  // its new parent shows.
  EXPECT_EQ(moved.insert_or_assign(id(1), topic(1, 9)).second, false);
  EXPECT_EQ(moved.at(id(1)).parent, id(9));
}

// A table of `count` topics under the even keys 0, 2, 4, ...: full chunks, and room for
// new keys inside them.
NodeTable even_keys(std::uint64_t count) {
  NodeTable table;
  // Odd keys stay free, so a test can insert between two neighbours or look up a key that is known
  // to be absent.
  for (std::uint64_t k = 0; k < count; ++k) table.emplace(id(2 * k), topic(2 * k, std::nullopt));
  return table;
}

// A table equal to `table` that shares no topic with it.
NodeTable unshared_table(const NodeTable& table) {
  NodeTable out;
  for (const auto& [key, n] : table) out.emplace(key, n);
  return out;
}

std::size_t unshared_count(const NodeTable& table, const NodeTable& other) {
  std::size_t count = 0;
  // Counts over the first table only, so a topic that was erased from it but is still in the other
  // adds nothing. The tables are const, and the walk leaves sharing as it was.
  for (const auto& entry : table) count += table.shares_topic(other, entry.first) ? 0 : 1;
  return count;
}

// Every mutable access, on either side of a copy, changes only that side, and copies
// only what it touches.
TEST(NodeTable, WritingThroughACopyNeverChangesTheOther) {
  constexpr std::uint64_t kCount = 1000;
  const struct {
    const char* what;
    std::function<void(NodeTable&)> write;
    // Erasing cases expect 0 because what remains is still shared. Writing or adding one topic
    // gives 1, even when the new key 501 falls into a full chunk: rearranging chunks must not copy
    // the topics in them.
    std::size_t unshared;  // topics of the written table that the other no longer shares
  } cases[] = {
      {"operator[]", [](NodeTable& t) { t[id(500)].text = "w"; }, 1},
      {"at", [](NodeTable& t) { t.at(id(500)).text = "w"; }, 1},
      {"find", [](NodeTable& t) { t.find(id(500))->second.text = "w"; }, 1},
      {"find_value", [](NodeTable& t) { t.find_value(id(500))->second.text = "w"; }, 1},
      {"lower_bound", [](NodeTable& t) { t.lower_bound(id(499))->second.text = "w"; }, 1},
      {"upper_bound", [](NodeTable& t) { t.upper_bound(id(500))->second.text = "w"; }, 1},
      {"begin", [](NodeTable& t) { t.begin()->second.text = "w"; }, 1},
      {"rbegin", [](NodeTable& t) { t.rbegin()->second.text = "w"; }, 1},
      {"iterator step", [](NodeTable& t) { (++t.find(id(500)))->second.text = "w"; }, 1},
      {"mutable walk", [](NodeTable& t) { for (auto& [key, n] : t) n.collapsed = true; }, kCount},
      {"try_emplace of a present key", [](NodeTable& t) { t.try_emplace(id(500)).first->second.text = "w"; }, 1},
      {"insert of a present key", [](NodeTable& t) { t.insert({id(500), Node{}}).first->second.text = "w"; }, 1},
      {"insert_or_assign", [](NodeTable& t) { t.insert_or_assign(id(500), topic(500, 9)); }, 1},
      {"new key inside a full chunk", [](NodeTable& t) { t.emplace(id(501), topic(501, 500)); }, 1},
      {"new key at the end", [](NodeTable& t) { t.emplace(id(5000), topic(5000, 0)); }, 1},
      {"erase by key", [](NodeTable& t) { t.erase(id(500)); }, 0},
      {"erase by iterator", [](NodeTable& t) { t.erase(t.find(id(500))); }, 0},
      {"erase_if", [](NodeTable& t) { erase_if(t, [](const auto& e) { return e.first.value % 8 == 0; }); }, 0},
      {"clear", [](NodeTable& t) { t.clear(); }, 0},
      {"assignment", [](NodeTable& t) { t = NodeTable{{id(1), topic(1, std::nullopt)}}; }, 1},
  };
  // Built separately so that it shares nothing with the tables under test. Comparing with it looks
  // at every topic, and a write that leaked into the kept side cannot go unnoticed.
  const NodeTable reference = unshared_table(even_keys(kCount));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The copy written, then the original written.
    for (const bool write_the_copy : {true, false}) {
      NodeTable original = even_keys(kCount);
      NodeTable copy = original;
      NodeTable& written = write_the_copy ? copy : original;
      const NodeTable& kept = write_the_copy ? original : copy;
      c.write(written);
      EXPECT_EQ(kept, reference);
      // Guards the cases themselves: a write that changed nothing would satisfy the check on the
      // kept table without testing anything.
      EXPECT_NE(written, reference);
      EXPECT_EQ(unshared_count(written, kept), c.unshared);
    }
  }
}

// The hazard that comes with sharing: a pointer from a mutable access, taken before the
// table was copied, now reaches the copy's topic.
TEST(NodeTable, MutableAccessAfterACopyMovesTheTopic) {
  NodeTable table = even_keys(10);
  Node* early = &table.at(id(4));
  early->text = "written before the copy";
  const NodeTable copy = table;
  Node* again = &table.at(id(4));
  EXPECT_NE(again, early);
  // The old pointer is still valid but now belongs to the copy, so writing through it would change
  // the copy. Code that holds a pointer across a copy of the table has to fetch it again.
  EXPECT_EQ(early, &copy.at(id(4)));
  again->text = "written after the copy";
  EXPECT_EQ(copy.at(id(4)).text, "written before the copy");
  // Once the table holds its own copy, the address stays while others come and go.
  for (std::uint64_t k = 100; k < 600; ++k) table.emplace(id(k), Node{});
  table.erase(id(2));
  EXPECT_EQ(&table.at(id(4)), again);
}

// Equality and differences skip what two tables share and nothing else: checked against
// a comparison of unshared copies after random changes on both sides.
TEST(NodeTable, EqualityAndDifferencesSkipOnlySharedTopics) {
  std::uint64_t seed = 77;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  for (int round = 0; round < 60; ++round) {
    NodeTable a = even_keys(2000);
    NodeTable b = a;
    const int changes = round % 6;  // rounds without changes compare equal tables
    for (int i = 0; i < changes; ++i) {
      NodeTable& side = next() % 2 ? a : b;
      const NodeId key = id(next() % 4200);
      switch (next() % 5) {
        case 0: side.erase(key); break;
        case 1: side.emplace(key, topic(key.value, std::nullopt)); break;
        // operator[] adds an empty topic when the key is absent, so this case either changes a
        // topic or inserts one. The address is never null; the condition serves to name the
        // pointer.
        case 2: if (Node* n = &side[key]) n->text += "!"; break;
        // Produces topics that are unshared and still equal. The walk has to visit these, while
        // equality must not be misled into calling the tables different.
        case 3: (void)side.find_value(key); break;  // copies, changes nothing
        default: side.insert_or_assign(key, topic(key.value, std::nullopt));
      }
    }
    const NodeTable ua = unshared_table(a), ub = unshared_table(b);
    // The unshared copies force a full comparison by content, which serves as the right answer for
    // the comparison that skips shared topics.
    ASSERT_EQ(a == b, ua == ub);
    std::vector<NodeId> visited;
    EXPECT_TRUE(NodeTable::differences(a, b, [&](NodeId key, const Node* x, const Node* y) {
      visited.push_back(key);
      EXPECT_TRUE(x || y);
      // When both tables have the key, the visitor may be called only if the topics are separate.
      // A key missing on one side arrives with a null pointer for that side.
      EXPECT_FALSE(x && y && a.shares_topic(b, key));
      return true;
    }));
    EXPECT_TRUE(std::is_sorted(visited.begin(), visited.end()));
    std::set<NodeId> keys;  // read through const access, which copies nothing
    for (const auto& e : std::as_const(a)) keys.insert(e.first);
    for (const auto& e : std::as_const(b)) keys.insert(e.first);
    for (NodeId key : keys) {
      const bool was_visited = std::binary_search(visited.begin(), visited.end(), key);
      // Works in both directions: no shared topic is visited, and no unshared one is left out,
      // whether its contents differ or not.
      EXPECT_EQ(was_visited, !a.shares_topic(b, key)) << key.value;
      if (!was_visited) {
        EXPECT_EQ(ua.at(key), ub.at(key));
      }
    }
  }
  // A visitor that stops ends the walk.
  NodeTable a = even_keys(10), b = even_keys(10);
  int calls = 0;
  EXPECT_FALSE(NodeTable::differences(a, b, [&](NodeId, const Node*, const Node*) { return ++calls < 3; }));
  EXPECT_EQ(calls, 3);
}

// dfs indexes topics by position; compare it with the plain walk of the lists on maps
// whose ids are dense, sparse, under several device prefixes, or stale.
TEST(MindMapDfs, MatchesThePlainWalkWhateverTheIds) {
  auto plain_dfs = [](const MindMap& m) {
    std::vector<NodeId> out;
    std::vector<NodeId> stack;
    const auto heads = m.floating();
    // The heads go on in reverse and the root last, so the root is popped first and the floating
    // trees follow by id. Children are pushed in reverse for the same reason. The walk has no
    // guard against cycles, so the maps below must not contain any.
    stack.assign(heads.rbegin(), heads.rend());
    stack.push_back(m.root);
    while (!stack.empty()) {
      const NodeId t = stack.back();
      stack.pop_back();
      out.push_back(t);
      if (const Node* n = m.node(t)) stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
    }
    return out;
  };
  const struct {
    const char* what;
    std::vector<std::uint64_t> devices;
    std::uint64_t stride;
  } cases[] = {
      {"dense", {0}, 1},
      {"sparse", {0}, 1'000'003},
      {"three devices", {0, 5, 1'048'575}, 1},
      {"devices and gaps", {0, 7}, 37},
  };
  for (const auto& c : cases) {
    MindMap map = MindMap::create(1, "r", 0);
    std::vector<NodeId> made{map.root};
    std::uint64_t seed = 99;
    for (int i = 0; i < 3000; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      map.device = c.devices[(seed >> 40) % c.devices.size()];
      // insert_child adds one itself, so consecutive counters lie `stride` apart. The sparse case
      // reaches about 3.0 * 10^9 after 3000 topics, which still fits the low 32 bits, so no id is
      // used twice.
      map.next_id = map.next_id + c.stride - 1;
      const NodeId parent = made[(seed >> 33) % made.size()];
      made.push_back(*map.insert_child(parent, {}, "x"));
    }
    for (NodeId head : {made[10], made[2500]}) {  // two floating trees
      // The parent link is needed to find the list, so the entry is erased before the link is
      // cleared. Doing only one of the two would leave the topic listed but parentless, or
      // unlisted and out of reach.
      std::erase(map.nodes[*map.parent(head)].children, head);
      map.nodes[head].parent.reset();
    }
    // Occurs as a topic id in none of the cases: the sparse ids are multiples of 1,000,003, and
    // the other unprefixed ids stay far below it. Both walks have to list it where they reach it
    // and go no deeper.
    map.nodes[made[20]].children.push_back(id(123456789));  // stale
    ASSERT_EQ(map.floating().size(), 2u);
    EXPECT_EQ(map.dfs(), plain_dfs(map)) << c.what;
  }
}

}  // namespace
}  // namespace vornalith
