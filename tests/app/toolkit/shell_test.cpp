// The shell's rules without a window: when it saves, when it repaints, and which built
// frames it paints.
#include "app/toolkit/shell.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>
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

// A small frame: one list of a quad (four vertices, six indices, one command) on a
// 200 x 100 display.
struct Picture {
  ImDrawList list{nullptr};
  ImDrawList* lists[1] = {&list};
  ImDrawData data;
  std::array<float, 4> clear{1, 1, 1, 1};
  std::uint64_t textures = 0;

  Picture() {
    for (int i = 0; i < 4; ++i)
      list.VtxBuffer.push_back(ImDrawVert{{static_cast<float>(i % 2) * 50, static_cast<float>(i / 2) * 20},
                                          {0.5f, 0.5f}, IM_COL32(30, 30, 40, 255)});
    for (ImDrawIdx i : {0, 1, 2, 1, 3, 2}) list.IdxBuffer.push_back(i);
    ImDrawCmd cmd;
    cmd.ClipRect = {0, 0, 200, 100};
    cmd.TextureId = reinterpret_cast<ImTextureID>(std::uintptr_t{7});
    cmd.ElemCount = 6;
    list.CmdBuffer.push_back(cmd);
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.TotalVtxCount = list.VtxBuffer.Size;
    data.TotalIdxCount = list.IdxBuffer.Size;
    data.DisplaySize = {200, 100};
    data.FramebufferScale = {1, 1};
  }
};

void no_callback(const ImDrawList*, const ImDrawCmd*) {}

TEST(RepeatFilter, PaintsAFrameOnlyWhenItsPictureOrTheWindowChanged) {
  struct Step {
    const char* name;
    std::function<void(Picture&)> change;  // applied to the frame before it, then kept
    bool damaged;
    bool paints;
  };
  const auto same = [](Picture&) {};
  const std::vector<Step> steps = {
      {"the first frame", same, false, true},
      {"the same frame again", same, false, false},
      {"and again", same, false, false},
      {"a vertex's colour", [](Picture& p) { p.list.VtxBuffer[3].col = IM_COL32(31, 30, 40, 255); }, false, true},
      {"that frame repeated", same, false, false},
      {"a vertex moved by a fraction", [](Picture& p) { p.list.VtxBuffer[0].pos.x += 0.25f; }, false, true},
      {"a texture coordinate", [](Picture& p) { p.list.VtxBuffer[1].uv.y = 0.75f; }, false, true},
      {"an index", [](Picture& p) { p.list.IdxBuffer[5] = 0; }, false, true},
      {"a clip rectangle", [](Picture& p) { p.list.CmdBuffer[0].ClipRect.w = 90; }, false, true},
      {"a command's texture", [](Picture& p) { p.list.CmdBuffer[0].TextureId = reinterpret_cast<ImTextureID>(std::uintptr_t{8}); }, false, true},
      {"fewer elements drawn", [](Picture& p) { p.list.CmdBuffer[0].ElemCount = 3; }, false, true},
      {"one more command", [](Picture& p) { p.list.CmdBuffer.push_back(p.list.CmdBuffer[0]); }, false, true},
      {"the display's size", [](Picture& p) { p.data.DisplaySize = {201, 100}; }, false, true},
      {"the display's place", [](Picture& p) { p.data.DisplayPos = {0, 1}; }, false, true},
      {"the framebuffer's scale", [](Picture& p) { p.data.FramebufferScale = {2, 2}; }, false, true},
      {"the clear colour", [](Picture& p) { p.clear[2] = 0.5f; }, false, true},
      {"a texture changed", [](Picture& p) { ++p.textures; }, false, true},
      {"nothing again", same, false, false},
      {"the window damaged (exposed, resized, shown)", same, true, true},
      {"after the damage", same, false, false},
      {"the renderer's own reset callback", [](Picture& p) { p.list.CmdBuffer[0].UserCallback = ImDrawCallback_ResetRenderState; }, false, true},
      {"with it, repeated", same, false, false},
      {"a callback that paints", [](Picture& p) { p.list.CmdBuffer[0].UserCallback = no_callback; }, false, true},
      {"with it, repeated: what it paints is not in the data", same, false, true},
  };
  shell::RepeatFilter filter;
  Picture p;
  for (const Step& step : steps) {
    step.change(p);
    EXPECT_EQ(filter.must_paint(p.data, p.clear, p.textures, step.damaged), step.paints) << step.name;
  }
}

TEST(RepeatFilter, ComparesWithThePictureLastPaintedAndForgetsItWhenTold) {
  shell::RepeatFilter filter;
  Picture a, b;
  b.list.VtxBuffer[2].pos.y = 99;
  EXPECT_TRUE(filter.must_paint(a.data, a.clear, 0, false));
  EXPECT_TRUE(filter.must_paint(b.data, b.clear, 0, false));
  EXPECT_TRUE(filter.must_paint(a.data, a.clear, 0, false)) << "the screen shows b now, not a";
  EXPECT_FALSE(filter.must_paint(a.data, a.clear, 0, false));
  // A new font atlas may sit under the old texture's name: the screen is unknown.
  filter.forget();
  EXPECT_TRUE(filter.must_paint(a.data, a.clear, 0, false));
  EXPECT_FALSE(filter.must_paint(a.data, a.clear, 0, false));
  // An empty frame (no lists) is a picture too: the clear colour alone.
  ImDrawData empty;
  empty.Valid = true;
  empty.DisplaySize = {200, 100};
  EXPECT_TRUE(filter.must_paint(empty, a.clear, 0, false));
  EXPECT_FALSE(filter.must_paint(empty, a.clear, 0, false));
  EXPECT_TRUE(filter.must_paint(empty, {0, 0, 0, 1}, 0, false));
}

}  // namespace
}  // namespace vornalith::toolkit
