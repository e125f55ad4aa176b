// The shell's timing rules without a window: when it saves and when it repaints.
#include "app/toolkit/shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "app/toolkit/repaint.hpp"

namespace vornalith::toolkit {
namespace {

TEST(AutoSave, SavesAfterTheFirstFrameOnceTheIntervalHasPassed) {
  shell::AutoSave save(1.0, 10.0);  // started at t = 10
  struct Step {
    double frame_end;
    bool saves;
  };
  const std::vector<Step> steps = {
      {10.2, false}, {10.99, false}, {11.0, true},   // exactly one second counts
      {11.5, false}, {13.7, true},                   // an idle spell: the next frame saves
      {14.6, false}, {14.8, true},
  };
  for (const Step& s : steps) EXPECT_EQ(save.after_frame(s.frame_end), s.saves) << s.frame_end;
}

TEST(WindowScale, TheDesktopScaleThatTheWindowSystemLeavesOutMakesPointsLarger) {
  struct Case {
    const char* name;
    ImVec2 window, framebuffer, content;
    float units_per_point;
    ImVec2 display, pixels_per_point;
  };
  const Case cases[] = {
      {"X11 at 96 dpi", {1280, 820}, {1280, 820}, {1, 1}, 1, {1280, 820}, {1, 1}},
      // Xft.dpi 144: the window is kept in pixels, so a point takes one and a half.
      {"X11 at 144 dpi", {1920, 1230}, {1920, 1230}, {1.5f, 1.5f}, 1.5f, {1280, 820}, {1.5f, 1.5f}},
      // A Retina screen: the window system keeps windows in points already.
      {"macOS Retina", {1280, 820}, {2560, 1640}, {2, 2}, 1, {1280, 820}, {2, 2}},
      {"beyond the range", {4000, 2000}, {4000, 2000}, {8, 8}, 4, {1000, 500}, {4, 4}},
      {"no scale known", {800, 600}, {800, 600}, {0, 0}, 1, {800, 600}, {1, 1}},
      {"a minimised window", {0, 0}, {0, 0}, {1.5f, 1.5f}, 1.5f, {0, 0}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const shell::Scale s = shell::window_scale(c.window, c.framebuffer, c.content);
    EXPECT_FLOAT_EQ(s.units_per_point, c.units_per_point);
    EXPECT_FLOAT_EQ(s.display_size.x, c.display.x);
    EXPECT_FLOAT_EQ(s.display_size.y, c.display.y);
    EXPECT_FLOAT_EQ(s.framebuffer_scale.x, c.pixels_per_point.x);
    EXPECT_FLOAT_EQ(s.framebuffer_scale.y, c.pixels_per_point.y);
  }
}

TEST(Repaint, KeepsTheEarliestRequestUntilAFrameStartsAfterIt) {
  Repaint r;
  EXPECT_EQ(r.deadline(), std::nullopt);
  r.request_at(5.0);
  r.request_at(7.0);  // later: the earlier one stays
  EXPECT_EQ(r.deadline(), 5.0);
  EXPECT_FALSE(r.due(4.9));
  EXPECT_TRUE(r.due(5.0));
  r.begin_frame(4.0);  // a frame for other reasons leaves the request in place
  EXPECT_EQ(r.deadline(), 5.0);
  r.begin_frame(5.5);
  EXPECT_EQ(r.deadline(), std::nullopt);
  r.request_at(6.0);  // a request made during the frame stays for later
  EXPECT_EQ(r.deadline(), 6.0);
}

TEST(Repaint, ARequestFromAnotherThreadWakesTheLoopAndIsDueAtOnce) {
  auto r = std::make_shared<Repaint>();
  std::atomic<int> wakes{0};
  r->set_waker([&] { ++wakes; });
  RepaintHandle handle(r);
  std::thread worker([handle] { handle.request(); });
  worker.join();
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_TRUE(r->due(-1e9));
  r->set_waker({});
  handle.request();
  EXPECT_EQ(wakes.load(), 1);  // no waker: nothing to wake, and no crash
}

TEST(Repaint, AHandleOutlivesItsTarget) {
  RepaintHandle handle;
  {
    auto r = std::make_shared<Repaint>();
    handle = RepaintHandle(r);
  }
  handle.request();  // the UI is gone: nothing happens
  SUCCEED();
}

}  // namespace
}  // namespace vornalith::toolkit
