// The gathered boxes of the paint plan: a box larger than the cell always comes alone and
// exactly, a crowd bounds only boxes within one cell that share what it says they share,
// nothing that meets the area is left out, and an update after boxes moved answers as a
// tree made afresh does.
#include "app/render/box_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace vornalith::render::detail {
namespace {

using Found = BoxTree::Found;
constexpr std::uint32_t kNoItem = BoxTree::kNoItem;

bool meets(const Rect& a, const Rect& b) {
  return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y;
}
bool inside(const Rect& r, const Rect& in) {
  return r.min.x >= in.min.x && r.min.y >= in.min.y && r.max.x <= in.max.x && r.max.y <= in.max.y;
}

// Columns of boxes under a few parents: runs of tiny boxes (a fitted flat map), some
// normal ones among them, and a few wide ones across.
struct Boxes {
  std::vector<Rect> boxes;
  std::vector<std::uint32_t> parents;

  explicit Boxes(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0, 1);
    boxes.push_back({{0, 0}, {40, 20}});  // a root
    parents.push_back(kNoItem);
    for (std::uint32_t i = 1; i < 3000; ++i) {
      const std::uint32_t parent = i < 1500 ? 0 : 1 + i % 7;
      const float x = i < 1500 ? 50 : -60 - 10 * static_cast<float>(i % 3);
      const float y = static_cast<float>(i % 1500) * 0.3f;
      // The first column's boxes are all tiny.
      const float roll = i < 1500 ? 0 : unit(rng);
      const float w = roll < 0.9f ? 0.2f + unit(rng) : roll < 0.97f ? 5 + 20 * unit(rng) : 200;
      const float h = roll < 0.9f ? 0.1f + 0.2f * unit(rng) : 3 + 6 * unit(rng);
      boxes.push_back({{x, y}, {x + w, y + h}});
      parents.push_back(parent);
    }
  }

  std::vector<std::uint32_t> order() const {
    std::vector<std::uint32_t> o(boxes.size());
    for (std::uint32_t i = 0; i < o.size(); ++i) o[i] = i;
    return o;
  }
  auto box() const {
    return [this](std::uint32_t i) { return boxes[i]; };
  }
  auto parent() const {
    return [this](std::uint32_t i) { return parents[i]; };
  }
};

// What `find` must answer, checked against every box.
void check(const Boxes& b, const BoxTree& tree, const Rect& area, float cell, std::uint32_t except) {
  std::vector<Found> found;
  tree.find(area, cell, except, found, b.box());
  std::vector<std::uint8_t> alone(b.boxes.size(), 0);
  std::vector<Rect> crowds;
  for (const Found& f : found) {
    if (f.item != kNoItem) {
      ASSERT_NE(f.item, except);
      EXPECT_EQ(f.box.min.x, b.boxes[f.item].min.x);
      EXPECT_EQ(f.box.max.y, b.boxes[f.item].max.y);
      EXPECT_TRUE(meets(f.box, area));
      EXPECT_EQ(alone[f.item], 0) << "listed twice";
      alone[f.item] = 1;
      continue;
    }
    EXPECT_LE(f.box.max.x - f.box.min.x, cell);
    EXPECT_LE(f.box.max.y - f.box.min.y, cell);
    crowds.push_back(f.box);
  }
  for (std::uint32_t i = 0; i < b.boxes.size(); ++i) {
    const Rect& r = b.boxes[i];
    if (i == except || !meets(r, area)) continue;
    const bool large = r.max.x - r.min.x > cell || r.max.y - r.min.y > cell;
    if (large) {
      EXPECT_EQ(alone[i], 1) << "a box larger than the cell must come alone: " << i;
      continue;
    }
    if (alone[i]) continue;
    EXPECT_TRUE(std::any_of(crowds.begin(), crowds.end(), [&](const Rect& c) { return inside(r, c); }))
        << "box " << i << " meets the area but is in no crowd";
  }
}

TEST(BoxTree, LargeBoxesComeAloneAndEveryTinyOneIsInACrowdThatBoundsIt) {
  const Boxes b(5);
  BoxTree tree;
  tree.build(b.order(), b.box(), b.parent());
  const Rect everything{{-1000, -1000}, {1000, 1000}};
  struct Case {
    const char* name;
    Rect area;
    float cell;
    std::uint32_t except;
  };
  const Case cases[] = {
      {"all, cells of 4", everything, 4, kNoItem},
      {"all, the root left out", everything, 4, 0},
      {"all, a tiny box left out", everything, 4, 700},
      {"a window on one column", {{40, 100}, {60, 130}}, 2, kNoItem},
      {"a cell smaller than any box: every box alone", {{40, 100}, {60, 130}}, 0.01f, kNoItem},
      {"nothing there", {{500, 500}, {600, 600}}, 4, kNoItem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(b, tree, c.area, c.cell, c.except);
  }
  // Crowds of the first column (all children of the root) say so.
  std::vector<Found> found;
  tree.find({{45, 0}, {55, 450}}, 4, kNoItem, found, b.box());
  std::size_t crowds = 0;
  std::size_t of_column = 0;  // the wide boxes of the other column reach across it too
  for (const Found& f : found) {
    if (f.item == kNoItem) {
      ++crowds;
      EXPECT_EQ(f.parent, 0u);
    }
    of_column += f.box.min.x >= 45;
  }
  EXPECT_GT(crowds, 0u);
  // Bounded by the column's length over the cell (450 / 4), not by its 1,500 boxes: at
  // most two crowds to a cell, where a crowd's boxes cross a cell's edge.
  EXPECT_LE(of_column, 2u * 450 / 4 + 2);
}

TEST(BoxTree, AfterBoxesMoveAnUpdateAnswersAsATreeMadeAfresh) {
  Boxes b(9);
  BoxTree kept;
  kept.build(b.order(), b.box(), b.parent());
  // A few boxes grow large, tiny ones move across the map.
  std::vector<std::uint32_t> moved{3, 4, 5, 900, 1600, 2999};
  for (const std::uint32_t i : moved) {
    const Rect r = b.boxes[i];
    b.boxes[i] = {{r.min.x + 300, r.min.y}, {r.min.x + 300 + (i % 2 == 0 ? 30 : 0.5f), r.min.y + 0.2f}};
  }
  kept.update(moved, b.box(), b.parent());
  BoxTree fresh;
  fresh.build(b.order(), b.box(), b.parent());
  for (const Rect& area : {Rect{{-1000, -1000}, {1000, 1000}}, Rect{{340, 0}, {360, 450}}, Rect{{45, 0}, {55, 10}}}) {
    std::vector<Found> a;
    std::vector<Found> f;
    kept.find(area, 4, kNoItem, a, b.box());
    fresh.find(area, 4, kNoItem, f, b.box());
    ASSERT_EQ(a.size(), f.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].item, f[k].item);
      EXPECT_EQ(a[k].parent, f[k].parent);
      EXPECT_EQ(a[k].box.min.x, f[k].box.min.x);
      EXPECT_EQ(a[k].box.max.y, f[k].box.max.y);
    }
    check(b, kept, area, 4, kNoItem);
  }
}

}  // namespace
}  // namespace vornalith::render::detail
