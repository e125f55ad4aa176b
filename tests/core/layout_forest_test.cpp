// Tests of the numbered form of the layout walks and of the id tables: on random maps
// (folded topics, boundaries, child ids naming no topic) the walks over a Forest give
// exactly the heights and boxes of the walks by id; the id table finds every entry
// through growth, keeps insertion order and copies independently.
#include "core/layout.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vornalith::layout {
namespace {

NodeId add(MindMap& map, NodeId parent) { return *map.insert_child(parent, std::nullopt, "t"); }

// A random tree under the root, with some topics folded or boxed, some children naming
// no topic, and a random size per topic (missing ids get none).
struct RandomMap {
  MindMap map = MindMap::create(1, "Root", 0);
  SizeTable sizes;

  explicit RandomMap(unsigned seed, std::size_t topics) {
    std::mt19937 rng(seed);
    std::vector<NodeId> all{map.root};
    while (all.size() < topics) {
      const NodeId parent = all[rng() % all.size()];
      all.push_back(add(map, parent));
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
      Node& n = *map.node_mut(all[i]);
      if (rng() % 7 == 0) n.collapsed = true;
      if (rng() % 5 == 0) n.style.boundary = true;
      if (rng() % 11 == 0) n.children.insert(n.children.begin() + (rng() % (n.children.size() + 1)),
                                              NodeId{900'000 + i});
      sizes[all[i]] = {static_cast<float>(10 + rng() % 200), static_cast<float>(10 + rng() % 80)};
    }
  }

  // The forest of `top`'s tree as the display layout numbers it: each listing numbered
  // when its parent is expanded, children of folded topics left out.
  Forest forest(NodeId top, std::vector<NodeId>& ids) const {
    Forest f;
    f.root = map.root;
    f.limit = map.nodes.size();
    const auto number = [&](NodeId id) {
      const Node* node = map.node(id);
      const auto it = sizes.find(id);
      f.topics.push_back({id, node, it == sizes.end() ? Size{} : it->second, 0, 0});
      ids.push_back(id);
      return static_cast<std::uint32_t>(f.topics.size() - 1);
    };
    std::vector<std::uint32_t> stack{number(top)};
    while (!stack.empty()) {
      const std::uint32_t t = stack.back();
      stack.pop_back();
      const Node* node = f.topics[t].node;
      if (node == nullptr || node->collapsed) continue;
      f.topics[t].first = static_cast<std::uint32_t>(f.children.size());
      f.topics[t].count = static_cast<std::uint32_t>(node->children.size());
      for (NodeId c : node->children) f.children.push_back(number(c));
      for (std::uint32_t k = 0; k < f.topics[t].count; ++k) stack.push_back(f.children[f.topics[t].first + k]);
    }
    return f;
  }
};

TEST(Forest, WalksMatchTheWalksById) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    const RandomMap m(seed, 2 + seed * 7);
    // From the root (its value leaves its children out), then from a first-level topic.
    std::vector<NodeId> tops{m.map.root};
    const Node& root = *m.map.node(m.map.root);
    if (!root.children.empty() && m.map.node(root.children.front()) != nullptr) tops.push_back(root.children.front());
    for (const NodeId top : tops) {
      HeightTable heights;
      const float h = subtree_height(m.map, top, m.sizes, heights);
      std::vector<NodeId> ids;
      const Forest f = m.forest(top, ids);
      std::vector<float> numbered(f.topics.size(), -1);
      EXPECT_EQ(subtree_height(f, 0, numbered), h) << "seed " << seed;
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (numbered[i] < 0) continue;  // below a folded topic
        EXPECT_EQ(numbered[i], heights.at(ids[i])) << "seed " << seed << ", topic " << i;
      }

      // The top's children as one column, on either side.
      const Forest::Topic& t = f.topics[0];
      const auto column = std::span<const std::uint32_t>(f.children).subspan(t.first, t.count);
      std::vector<NodeId> column_ids;
      for (const std::uint32_t c : column) column_ids.push_back(ids[c]);
      for (const bool right : {true, false}) {
        BoxTable boxes;
        place_children(m.map, column_ids, right, m.sizes, heights, boxes, 40, -7);
        std::vector<LayoutBox> placed(f.topics.size(), LayoutBox{0, 0, -1, -1, true});
        place_children(f, column, right, numbered, placed, 40, -7);
        std::size_t count = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
          if (placed[i].w < 0) {
            EXPECT_FALSE(boxes.contains(ids[i])) << "seed " << seed << ", topic " << i;
            continue;
          }
          ++count;
          EXPECT_EQ(placed[i], boxes.at(ids[i])) << "seed " << seed << ", topic " << i;
        }
        EXPECT_EQ(count, boxes.size()) << "seed " << seed;
      }
    }
  }
}

TEST(IdTable, FindsEveryEntryThroughGrowthInInsertionOrder) {
  IdTable<int> table;
  std::vector<NodeId> keys;
  // Ids of two devices: a counter under each 32-bit prefix, interleaved.
  for (std::uint64_t i = 0; i < 5000; ++i) keys.push_back(NodeId{((i % 2 + 1) << 32) | (i / 2 + 1)});
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto [it, inserted] = table.try_emplace(keys[i], static_cast<int>(i));
    ASSERT_TRUE(inserted);
    EXPECT_EQ(it->second, static_cast<int>(i));
  }
  EXPECT_FALSE(table.try_emplace(keys[17], -1).second);
  ASSERT_EQ(table.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(table.contains(keys[i]));
    EXPECT_EQ(table.at(keys[i]), static_cast<int>(i));
  }
  EXPECT_FALSE(table.contains(NodeId{3ull << 32 | 1}));
  EXPECT_EQ(table.find(NodeId{0}), table.end());
  EXPECT_THROW(static_cast<void>(table.at(NodeId{0})), std::out_of_range);
  std::size_t i = 0;
  for (const auto& [id, value] : table) {
    EXPECT_EQ(id, keys[i]);
    EXPECT_EQ(value, static_cast<int>(i));
    ++i;
  }
}

TEST(IdTable, CopiesClearsAndDefaults) {
  IdTable<float> a = {{NodeId{1}, 1}, {NodeId{2}, 2}, {NodeId{1}, 9}};  // the first value stays
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(a.at(NodeId{1}), 1);
  IdTable<float> b = a;
  b[NodeId{3}] = 3;
  b[NodeId{1}] = 7;
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(a.at(NodeId{1}), 1);
  EXPECT_EQ(b.at(NodeId{1}), 7);
  EXPECT_EQ(b[NodeId{4}], 0);  // value-initialised
  a = b;
  EXPECT_EQ(a.size(), 4u);
  EXPECT_EQ(a.at(NodeId{3}), 3);

  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_FALSE(b.contains(NodeId{3}));
  b.insert_or_assign(NodeId{3}, 5.0f);
  b.insert_or_assign(NodeId{3}, 6.0f);
  EXPECT_EQ(b.size(), 1u);
  EXPECT_EQ(b.at(NodeId{3}), 6);

  IdTable<float> moved = std::move(a);
  EXPECT_EQ(moved.size(), 4u);
  IdTable<float> empty;
  EXPECT_FALSE(empty.contains(NodeId{1}));
  EXPECT_EQ(empty.begin(), empty.end());
}

}  // namespace
}  // namespace vornalith::layout
