// Following another participant's view with a real peer: two applications in one process
// on one shared map through the emulators. B's editor publishes its viewport as part of
// its presence record; A follows B from B's avatar and its canvas shows what B sees, in
// the frame in which B's new record arrives, until A scrolls or zooms; B leaving the map
// leaves A's view where it was.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/editor.hpp"
#include "tests/app/collab/instances.hpp"

namespace vornalith::testing_collab {
namespace {

using toolkit::Rect;

// A's canvas: 1000 × 800 pixels, away from the window's corner so that centring is
// measured against the canvas, not the window.
const Rect kCanvasA{{100, 10}, {1100, 810}};

editor::Editor& editor_of(Instance& i) { return *i.app->screen.editor; }

// What `i` holds of the peer `key` on the shared map `cloud_id`, if anything.
const cloud::Peer* peer_seen(Instance& i, const std::string& cloud_id, const std::string& key) {
  const auto map = i.app->collab.peers.find(cloud_id);
  if (map == i.app->collab.peers.end()) return nullptr;
  const auto it = map->second.find(key);
  return it == map->second.end() ? nullptr : &it->second;
}

bool same_viewport(const std::array<float, 4>& a, const std::array<float, 4>& b) {
  for (int k = 0; k < 4; ++k)
    if (std::abs(a[k] - b[k]) > 1e-3f * std::max(1.0f, std::abs(b[k]))) return false;
  return true;
}

// Makes B's canvas show exactly the map rectangle (x, y, w, h): the canvas is w × h
// pixels at zoom 1, or half of that at zoom 0.5 for large ones.
void show_on_b(Instance& b, const std::array<float, 4>& viewport) {
  const auto [x, y, w, h] = viewport;
  const float zoom = w > 1000 ? 0.5f : 1.0f;
  b.editor_region = Rect{{0, 0}, {w * zoom, h * zoom}};
  editor::Editor& e = editor_of(b);
  e.view.zoom = zoom;
  e.view.pan = {-x * zoom, -y * zoom};
}

// The view A must show while following a participant who sees `viewport`.
struct Expected {
  double zoom;
  double pan_x;
  double pan_y;
};

void expect_view(Instance& a, const Expected& want) {
  const editor::view::State& v = editor_of(a).view;
  EXPECT_NEAR(v.zoom, want.zoom, 1e-5);
  EXPECT_NEAR(v.pan.x, want.pan_x, 1e-2);
  EXPECT_NEAR(v.pan.y, want.pan_y, 1e-2);
}

// Clicks the control named `name` on `i` once its frames are still. The tool bar's row
// moves for a few frames after an avatar joins it (it glides to its new width), and a
// click aimed from a frame before that lands where the avatar was, on its neighbour.
[[nodiscard]] bool click_when_still(Instance& i, const std::string& name) {
  (void)i.harness->settle();
  return i.harness->click(name);
}

class FollowPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    VORNALITH_NEED_EMULATORS();
    a_.emplace("ann", 1);
    b_.emplace("bob", 2);
    all_ = {&*a_, &*b_};
    ASSERT_TRUE(sign_in(all_));
    Instance& a = *a_;
    Instance& b = *b_;
    a.create_map("Follow me");
    ASSERT_TRUE(a.edit([](MindMap& m) {
      for (const char* t : {"North", "South", "East"}) m.insert_child(m.root, std::nullopt, t);
    }).changed);
    a.app->collab.share(*a.map(), Instance::wall_now());
    ASSERT_TRUE(run_until(all_, [&] { return !a.cloud_id().empty(); })) << "the share was not confirmed";
    id_ = a.cloud_id();
    a.app->collab.invite(id_, b.email, "editor", a.map()->title);
    ASSERT_TRUE(run_until(all_, [&] {
      for (const cloud::Invite& i : b.app->collab.invites)
        if (i.map == id_) return true;
      return false;
    })) << "B never saw the invitation";
    const std::optional<std::uint64_t> local = b.app->collab.open_cloud(b.app->library.maps, id_);
    if (local) b.app->open(*local);
    ASSERT_TRUE(run_until(all_, [&] { return b.cloud_id() == id_ && b.app->screen.editor; }))
        << "B did not open the shared map";
    b_key_ = b.app->collab.cloud.presence_key();
    a.editor_region = kCanvasA;
  }

  // Shows `viewport` on B and runs both until A's hub holds it; then A's view must
  // already be the followed one: no frame of A ran between the record's arrival and the
  // check but the one that took it in.
  [[nodiscard]] bool publish_and_arrive(const std::array<float, 4>& viewport) {
    show_on_b(*b_, viewport);
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
      b_->frame();
      a_->frame();
      const cloud::Peer* p = peer_seen(*a_, id_, b_key_);
      if (p && p->viewport && same_viewport(*p->viewport, viewport)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return false;
  }

  std::optional<Instance> a_, b_;
  std::vector<Instance*> all_;
  std::string id_;
  std::string b_key_;
};

TEST_F(FollowPeer, AFollowsBsPublishedViewportUntilScrollingOrZoomingAndKeepsItWhenBLeaves) {
  Instance& a = *a_;
  Instance& b = *b_;

  // B's first record arrives; A is not following yet, so A's view stays.
  ASSERT_TRUE(publish_and_arrive({-300, 120, 2000, 1000}));
  const editor::view::State unfollowed = editor_of(a).view;
  a.frame();
  EXPECT_EQ(editor_of(a).view.zoom, unfollowed.zoom);

  // A clicks B's avatar, as a user does to follow B.
  ASSERT_TRUE(click_when_still(a, "Follow " + b.name)) << "no avatar for B on A's toolbar";
  ASSERT_EQ(editor_of(a).presence.following, b_key_);
  a.frame();
  // 2000 × 1000 on 1000 × 800: zoom 0.5; the viewport's centre (700, 620) at the canvas
  // centre (600, 410).
  expect_view(a, {0.5, 600 - 700 * 0.5, 410 - 620 * 0.5});
  EXPECT_TRUE(a.harness->find("Stop following " + b.name));

  // B moves and zooms; each new record moves A's view in the frame that receives it.
  struct Case {
    std::array<float, 4> viewport;
    Expected want;
  };
  const Case cases[] = {
      {{50, -20, 10, 10}, {4.0, 600 - 55 * 4.0, 410 - (-15) * 4.0}},     // up to the limit
      {{-80, 40, 0, 0}, {4.0, 600 - (-80) * 4.0, 410 - 40 * 4.0}},       // a side of 0 counts as 1
      {{1000, 500, 2000, 1000}, {0.5, 600 - 2000 * 0.5, 410 - 1000 * 0.5}},
      {{-4000, 0, 8000, 800}, {0.125, 600 - 0 * 0.125, 410 - 400 * 0.125}},  // width decides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "viewport " << c.viewport[0] << ", " << c.viewport[1] << ", "
                                      << c.viewport[2] << " x " << c.viewport[3]);
    ASSERT_TRUE(publish_and_arrive(c.viewport)) << "B's record never reached A";
    expect_view(a, c.want);
    EXPECT_EQ(editor_of(a).presence.following, b_key_);
  }

  // A scroll over A's canvas ends following and is applied to the followed view.
  const ImVec2 centre = kCanvasA.center();
  a.harness->move(centre);
  a.frame();
  const editor::view::State before_scroll = editor_of(a).view;
  a.harness->scroll({0, -1});
  a.frame();
  EXPECT_FALSE(editor_of(a).presence.following);
  EXPECT_EQ(editor_of(a).view.zoom, before_scroll.zoom);
  EXPECT_EQ(editor_of(a).view.pan.x, before_scroll.pan.x);
  EXPECT_NE(editor_of(a).view.pan.y, before_scroll.pan.y);
  // The scroll may glide on for a few frames; then B's next move no longer takes A's
  // view along.
  for (int n = 0; n < 300; ++n) {
    const ImVec2 pan = editor_of(a).view.pan;
    a.frame();
    if (editor_of(a).view.pan.x == pan.x && editor_of(a).view.pan.y == pan.y) break;
  }
  const editor::view::State scrolled = editor_of(a).view;
  ASSERT_TRUE(publish_and_arrive({300, 300, 2000, 1000}));
  EXPECT_EQ(editor_of(a).view.pan.x, scrolled.pan.x);
  EXPECT_EQ(editor_of(a).view.pan.y, scrolled.pan.y);
  EXPECT_EQ(editor_of(a).view.zoom, scrolled.zoom);

  // Following again, then a pinch (a zoom gesture) over the canvas: following ends and the
  // zoom applies about the pointer.
  ASSERT_TRUE(click_when_still(a, "Follow " + b.name));
  a.harness->move(centre);
  a.frame();
  expect_view(a, {0.5, 600 - 1300 * 0.5, 410 - 800 * 0.5});
  const editor::view::State before_pinch = editor_of(a).view;
  const ImVec2 under = editor::view::to_map(before_pinch.transform(), centre);
  a.harness->zoom(1);
  a.frame();
  EXPECT_FALSE(editor_of(a).presence.following);
  EXPECT_GT(editor_of(a).view.zoom, before_pinch.zoom);
  const ImVec2 still = editor::view::to_map(editor_of(a).view.transform(), centre);
  EXPECT_NEAR(still.x, under.x, 1e-2);
  EXPECT_NEAR(still.y, under.y, 1e-2);

  // Following once more; B leaves the map (its record is removed): A's view stays where
  // it was and following stays set, with nothing left to follow.
  ASSERT_TRUE(publish_and_arrive({-300, 120, 2000, 1000}));
  ASSERT_TRUE(click_when_still(a, "Follow " + b.name));
  a.frame();
  expect_view(a, {0.5, 250, 100});
  const editor::view::State followed = editor_of(a).view;
  b.app->go_home();
  ASSERT_TRUE(run_until(all_, [&] { return !peer_seen(a, id_, b_key_); })) << "B's record was never removed";
  run_for(all_, 0.5);
  EXPECT_EQ(editor_of(a).presence.following, b_key_);
  EXPECT_EQ(editor_of(a).view.zoom, followed.zoom);
  EXPECT_EQ(editor_of(a).view.pan.x, followed.pan.x);
  EXPECT_EQ(editor_of(a).view.pan.y, followed.pan.y);
  EXPECT_FALSE(a.harness->find("Stop following " + b.name));
  // Scrolling afterwards is the user's own navigation again.
  a.harness->move(centre);
  a.harness->scroll({0, 1});
  a.frame();
  EXPECT_FALSE(editor_of(a).presence.following);
  EXPECT_NE(editor_of(a).view.pan.y, followed.pan.y);
}

}  // namespace
}  // namespace vornalith::testing_collab
