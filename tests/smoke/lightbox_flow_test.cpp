// Opens a topic's image in the lightbox in the real executable, as a person would:
// developer mode with folders of its own, a map with a picture on one topic written to
// the store before the start, pointer events sent to the app's window alone, controls
// found by their accessible names in the test-only dump. A double-click on the picture
// opens the lightbox (a screenshot is kept), and Escape closes it again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "app/media/codec.hpp"
#include "app/store/store.hpp"
#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::eventually;

// The map the test opens: "Picture map" with a topic "Photo" showing the picture.
void seed_store(const fs::path& home) {
  MindMap map = MindMap::create(1, "Picture map", 1'700'000'000);
  const NodeId photo = *map.insert_child(map.root, std::nullopt, "Photo");
  const AssetId asset = map.add_asset(Asset{"holiday.png", "image/png", smoke::quartered_png()});
  map.node_mut(photo)->image = TopicImage{asset, 400, 300, ImageSize::Medium, std::nullopt};
  store::HashCache hashes;
  ASSERT_TRUE(store::write_map(smoke::developer_store(home), map, hashes));
}

// A primary double-click at (x, y) of the window, the two presses well within the
// double-click time.
void double_click(Window window, int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  testing::x11::move_pointer(display, window, x, y);
  std::this_thread::sleep_for(150ms);
  for (int i = 0; i < 2; ++i) {
    XEvent press = testing::x11::button_press(display, window, x, y, Button1, 0);
    testing::x11::send(display, window, press, ButtonPressMask);
    std::this_thread::sleep_for(40ms);
    XEvent release = testing::x11::release_of(press);
    testing::x11::send(display, window, release, ButtonReleaseMask);
    std::this_thread::sleep_for(40ms);
  }
  XCloseDisplay(display);
}

using LightboxFlow = smoke::OneWindowTest;

TEST_F(LightboxFlow, ADoubleClickedPictureOpensInTheLightboxAndEscapeClosesIt) {
  ASSERT_NO_FATAL_FAILURE(seed_store(home));
  ASSERT_TRUE(start_on_map("Picture map", "Topic: Photo"));

  // The picture is decoded as the map opens; it is double-clicked once it has settled,
  // again (at most three times) when the lightbox does not show.
  bool lightbox = false;
  for (int attempt = 0; attempt < 3 && !lightbox; ++attempt) {
    const std::optional<A11yNode> image = app.settled("Image in Photo");
    ASSERT_TRUE(image) << "the picture is not shown";
    ASSERT_NO_FATAL_FAILURE(double_click(app.window(), image->cx(), image->cy()));
    lightbox = eventually(10s, [&] { return app.shows("Image preview"); });
  }
  ASSERT_TRUE(lightbox) << "the lightbox did not open";
  // Its bar states the picture's own size: no reduced copy is stored beside it.
  ASSERT_TRUE(app.settled("Download image", 10s)) << "no lightbox bar";
  EXPECT_TRUE(app.shows("400 \xC3\x97 300 \xC2\xB7 as shown in the topic"));

  app.keep_picture("lightbox-flow.png");

  bool closed = false;
  for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
    ASSERT_TRUE(app.keys({"Escape"}));
    closed = eventually(10s, [&] { return !app.shows("Image preview"); });
  }
  EXPECT_TRUE(closed) << "Escape did not close the lightbox";
  EXPECT_TRUE(app.shows("Topic: Photo"));  // the map stays open
  ASSERT_TRUE(app.close());
}

}  // namespace
}  // namespace vornalith
