// The editor after a change that comes without input, in the real executable: what is
// placed by where the bars stood in the frame before (the "Developer mode" chip above the
// view bar, the title cut before the tool bar) is where the next input would put it,
// without that input. At each window size a user meets, the window is resized by the
// window manager (xdotool windowsize) to a second size and back; after each resize, with
// the pointer still, the chip stands over the view bar's right end and nothing moves when
// the pointer then moves. Focus mode, chosen from a topic's bar, shows its banner centred
// over the canvas and the bar beside its topic with the pointer still, and they stay
// there when the pointer then moves. Pictures per size: each resize and focus mode,
// before the pointer moved.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <algorithm>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::eventually;

// Long enough to be cut before the tool bar in the smaller window of each pair of sizes.
constexpr std::string_view kLongTitle = "Project plan for the garden, the new website and the autumn launch party";

bool same_place(const A11yNode& a, const A11yNode& b) {
  return std::abs(a.x0 - b.x0) < 0.5f && std::abs(a.y0 - b.y0) < 0.5f && std::abs(a.x1 - b.x1) < 0.5f &&
         std::abs(a.y1 - b.y1) < 0.5f;
}

class ResizeFlow : public smoke::EachSize<> {
 protected:
  // The nodes placed from the bars' rectangles, and the view bar's last button.
  struct Placed {
    A11yNode chip;
    std::optional<A11yNode> title;  // none where the window leaves it no room
    A11yNode grid;
  };
  std::optional<Placed> placed() const {
    const std::optional<A11yNode> chip = app.node("Developer mode");
    const std::optional<A11yNode> grid = app.node("Toggle grid");
    if (!chip || !grid) return std::nullopt;
    return Placed{*chip, app.node_starting("Rename map: "), *grid};
  }

  // Resizes the window to `width` x `height` pixels and checks, with the pointer still,
  // that the chip stands over the view bar's right end, then that a frame brought by
  // moving the pointer places nothing elsewhere.
  void resize_and_check(int width, int height, const std::string& picture_name) {
    SCOPED_TRACE(picture_name);
    ASSERT_TRUE(app.resize(width, height));
    std::this_thread::sleep_for(2s);  // frames asked for without input have come by now
    const std::optional<Placed> still = placed();
    ASSERT_TRUE(still) << app.names();
    picture(picture_name);
    // The view bar of the new size: its last button near the window's right edge.
    EXPECT_GT(still->grid.x1, static_cast<float>(width) / scale - 60);
    EXPECT_NEAR(still->chip.x1, still->grid.x1, 16) << "the chip is not over the view bar";
    EXPECT_LT(still->chip.y1, still->grid.y0);
    EXPECT_GT(still->chip.y1, still->grid.y0 - 40);

    ASSERT_TRUE(smoke::xdotool({"mousemove", "--window", std::to_string(app.window()), std::to_string(width / 2),
                                std::to_string(height / 2)}));
    std::this_thread::sleep_for(1s);
    const std::optional<Placed> moved = placed();
    ASSERT_TRUE(moved);
    EXPECT_TRUE(same_place(still->chip, moved->chip)) << "the chip moved with the pointer";
    EXPECT_EQ(still->title.has_value(), moved->title.has_value()) << "the title came or went with the pointer";
    if (still->title && moved->title) {
      EXPECT_TRUE(same_place(*still->title, *moved->title)) << "the title changed with the pointer";
    }
  }
};

TEST_P(ResizeFlow, AfterAWindowManagersResizeTheChipAndTitleFollowWithoutInput) {
  const smoke::WindowSize& size = GetParam();
  const std::string tag = std::string("resize-") + size.name;
  ASSERT_TRUE(open_at(size, "Project plan", "Topic: Goals")) << "the map did not open";
  ASSERT_TRUE(click_until("Rename map: Project plan", [&] { return app.shows("Map title"); }));
  ASSERT_TRUE(app.keys({"ctrl+a"}));
  ASSERT_TRUE(app.type(std::string(kLongTitle)));
  ASSERT_TRUE(app.keys({"Return"}));
  ASSERT_TRUE(app.comes("Rename map: " + std::string(kLongTitle), 10s));
  ASSERT_TRUE(app.deselect());

  // A smaller window for the larger sizes, a larger one for the small size.
  const double factor = size.width > 1000 ? 0.7 : 1.4;
  resize_and_check(static_cast<int>(size.width * factor), static_cast<int>(size.height * factor),
                   tag + "-other.png");
  resize_and_check(size.width, size.height, tag + "-back.png");
  EXPECT_TRUE(app.close());
}

TEST_P(ResizeFlow, FocusModeShowsItsBannerAndKeepsTheBarByItsTopicWithoutInput) {
  const smoke::WindowSize& size = GetParam();
  ASSERT_TRUE(open_at(size, "Project plan", "Topic: Goals")) << "the map did not open";
  ASSERT_TRUE(click_until("Topic: Goals", [&] { return app.shows("More options"); })) << "no context bar";
  ASSERT_TRUE(click_until("More options", [&] { return app.shows("Focus mode"); }));
  const std::optional<A11yNode> item = app.settled("Focus mode");
  ASSERT_TRUE(item);
  ASSERT_TRUE(click_until("Focus mode", [&] { return app.shows("Exit focus"); }));
  std::this_thread::sleep_for(2s);  // the fit, the bar's slide back and the banner's place
  const auto nodes = [&] {
    return std::tuple(app.node("Exit focus"), app.node_starting("Focus mode: "), app.node("Style"),
                      app.node("Topic: Goals"));
  };
  const auto [exit, message, style, topic] = nodes();
  ASSERT_TRUE(exit && message && style && topic) << app.names();
  picture(std::string("focus-mode-") + size.name + ".png");
  // The banner centred over the canvas, the bar within reach of its topic.
  EXPECT_NEAR((message->x0 + exit->x1) / 2, width / 2, 24) << "the banner is off centre";
  const float gap_x = std::max({0.0f, style->x0 - topic->x1, topic->x0 - style->x1});
  const float gap_y = std::max({0.0f, style->y0 - topic->y1, topic->y0 - style->y1});
  EXPECT_LT(std::max(gap_x, gap_y), 40) << "the bar stands away from its topic";

  // The pointer moves a pixel, still over the bar: nothing moves with it.
  ASSERT_TRUE(smoke::xdotool({"mousemove", "--window", std::to_string(app.window()),
                              std::to_string(pixel((item->x0 + item->x1) / 2) + 1),
                              std::to_string(pixel((item->y0 + item->y1) / 2) + 1)}));
  std::this_thread::sleep_for(1s);
  const auto [exit2, message2, style2, topic2] = nodes();
  ASSERT_TRUE(exit2 && message2 && style2 && topic2);
  EXPECT_TRUE(same_place(*exit, *exit2)) << "the banner moved with the pointer";
  EXPECT_TRUE(same_place(*style, *style2)) << "the bar moved with the pointer";
  EXPECT_TRUE(same_place(*topic, *topic2)) << "the map moved with the pointer";
  EXPECT_TRUE(app.close());
}

INSTANTIATE_TEST_SUITE_P(, ResizeFlow, ::testing::ValuesIn(smoke::kWindowSizes), smoke::size_name);

}  // namespace
}  // namespace vornalith
