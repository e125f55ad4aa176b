// What a crowd on the owner's open shared map costs the editor's frame: a frame at rest
// and one after a single record changed cost what is in view and what changed, not the
// number of people, whether the crowd stands out of view or fills the view (where only
// the kMostPointers moved last are drawn), and a crowd at rest asks for no repaint. Counted in bytes the frame
// asks of `operator new` (this binary's count), never in time.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/editor/editor.hpp"
#include "app/palette.hpp"
#include "tests/app/editor/frames.hpp"
// The binary's operator new is counted in its canvas tests.
#define VORNALITH_COUNTED_NEW_ELSEWHERE
#include "tests/support/counted_new.hpp"
#include "tests/support/harness.hpp"

namespace vornalith {
namespace {

struct Cost {
  std::size_t rest = 0;     // bytes of a frame with nothing changed
  std::size_t changed = 0;  // bytes of the frame after one out-of-view record moved
  int settle = 0;           // frames the crowd at rest still asks for
  bool in_view_drawn = false;
  std::size_t pointers_drawn = 0;  // pointer labels of the frame at rest
};

// Where the crowd stands: far out of view, or spread over the view.
enum class Crowd { Away, InView };

cloud::Peer person(int i, double x, double y, std::optional<NodeId> selected) {
  cloud::Peer p;
  p.name = "Guest " + std::to_string(i);
  p.color = "#2BB673";
  p.device = 5;
  p.x = static_cast<float>(x);
  p.y = static_cast<float>(y);
  p.selected = selected;
  return p;
}

// `people` participants placed by `where`, each with a pointer and a selection of a topic
// of its own that is not laid out, and two in view on the plan's topics.
Cost measure(int people, Crowd where = Crowd::Away) {
  MindMap map = editor::testing::plan_map();
  editor::Editor editor = editor::Editor::create(map.id, map.root);
  editor.view.fit_request = false;
  Palette palette = Palette::light();
  toolkit::testing::Harness h(
      [&](toolkit::Context& ctx) {
        toolkit::testing::RootWindow root;
        (void)editor.ui(ctx, {{0, 0}, {1000, 800}}, map, palette, true, false, nullptr, nullptr);
      },
      toolkit::testing::HarnessOptions{.display_size = {1000, 800}});
  h.settle();
  std::map<std::string, cloud::Peer> crowd;
  for (int i = 0; i < people; ++i) {
    const double x = where == Crowd::Away ? 60'000 + 37.0 * i : 40 + (i * 7919) % 900;
    const double y = where == Crowd::Away ? -40'000 - 11.0 * i : 40 + (i * 104'729) % 700;
    crowd.emplace("g" + std::to_string(i), person(i, x, y, NodeId{0xFFFF'0000'0000ull + static_cast<std::uint64_t>(i)}));
  }
  crowd.emplace("in-view-a", person(-1, 300, 300, editor::testing::topic(map, "Alpha")));
  crowd.emplace("in-view-b", person(-2, 420, 260, editor::testing::topic(map, "Beta")));
  editor.set_peers(std::move(crowd));
  h.settle();
  h.frame();

  Cost cost;
  h.advance(1.0 / 60);
  allocated_here = 0;
  h.frame();
  cost.rest = allocated_here;
  cost.in_view_drawn = h.find("Pointer: Guest -1") && h.find("Selection: Guest");
  for (const auto& label : editor.presence.labels) cost.pointers_drawn += label.name.starts_with("Pointer: ");

  // Moved far (from 573, 243 in view), so that it jumps rather than glides.
  cloud::Peer moved = where == Crowd::Away ? person(7, 61'000, -41'000, NodeId{0xFFFF'0000'0000ull + 7})
                                           : person(7, 40, 700, NodeId{0xFFFF'0000'0000ull + 7});
  editor.set_peer("g7", &moved);
  h.advance(1.0 / 60);
  allocated_here = 0;
  h.frame();
  cost.changed = allocated_here;

  // At rest nothing moves: the frames settle at once, the pointers' idle fade asking only
  // for a repaint 20 s on.
  cost.settle = h.settle();
  return cost;
}

TEST(PresenceCost, AFrameCostsWhatIsInViewAndWhatChangedNotTheCrowd) {
#if !VORNALITH_COUNTS_NEW
  GTEST_SKIP() << "the sanitizer's operator new is not counted";
#endif
  const Cost few = measure(1'500);
  const Cost many = measure(15'000);
  EXPECT_TRUE(few.in_view_drawn);
  EXPECT_TRUE(many.in_view_drawn);
  EXPECT_LT(many.rest, few.rest + 1024) << few.rest << " bytes at rest with 1,500 people";
  EXPECT_LT(many.changed, few.changed + 1024) << few.changed << " bytes after one change with 1,500 people";
  EXPECT_LE(many.settle, few.settle);
  EXPECT_LE(many.settle, 2);
}

// The same with the crowd spread over the view (zoomed out over a crowd, say): the frame
// draws the kMostPointers moved last, and finding them costs no more with ten times the
// people in view.
TEST(PresenceCost, ACrowdInViewCostsThePointersDrawnNotTheCrowd) {
#if !VORNALITH_COUNTS_NEW
  GTEST_SKIP() << "the sanitizer's operator new is not counted";
#endif
  const Cost few = measure(1'500, Crowd::InView);
  const Cost many = measure(15'000, Crowd::InView);
  EXPECT_EQ(few.pointers_drawn, editor::presence::kMostPointers);
  EXPECT_EQ(many.pointers_drawn, editor::presence::kMostPointers);
  EXPECT_LT(many.rest, few.rest + 1024) << few.rest << " bytes at rest with 1,500 people";
  EXPECT_LT(many.changed, few.changed + 1024) << few.changed << " bytes after one change with 1,500 people";
  EXPECT_LE(many.settle, few.settle);
  EXPECT_LE(many.settle, 2);
}

}  // namespace
}  // namespace vornalith
