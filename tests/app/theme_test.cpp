// The reduced-motion preference (read once, off the caller's thread) and the mark's geometry.
#include "app/theme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "tests/support/harness.hpp"

namespace vornalith::theme {
namespace {

// [SECTION] Reduced motion

TEST(ReducedMotion, OnlyPrintedFalseAsksForReducedMotion) {
  // Blanks, tabs and line breaks around the word are ignored, so "  false \t\n" counts the same as
  // "false".
  for (const char* output : {"false", "false\n", "  false \t\n"}) {
    EXPECT_TRUE(reduced_from_gsettings(output)) << output;
  }
  // What is left after trimming must match exactly, case included. "False", the quoted 'false' and
  // "false false" all fail, and so does empty output, so anything unexpected leaves animations
  // running.
  for (const char* output : {"true\n", "", "\n", "False", "'false'", "1", "No such schema",
                             "false false"}) {
    EXPECT_FALSE(reduced_from_gsettings(output)) << output;
  }
}

TEST(ReducedMotion, ReadOnceAndNeverBlocksTheCaller) {
  // The reader below captures these by reference and blocks on them, so they are declared before
  // the preference and outlive it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Atomic because the reader increments it off the test's thread.
  std::atomic<int> reads = 0;
  MotionPreference preference([&]() -> std::optional<std::string> {
    ++reads;
    released.wait();
    return "false\n";
  });

  // While the command runs, callers get "not reduced" at once.
  EXPECT_FALSE(preference.reduced());
  // The reader is still blocked here, and is released only after the joins. If reduced() waited
  // for the result, these threads would never finish and the test would hang.
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { (void)preference.reduced(); });
  for (std::thread& t : callers) t.join();
  EXPECT_FALSE(preference.reduced());

  // This has to come before wait(), which needs the blocked reader to return.
  release.set_value();
  EXPECT_TRUE(preference.wait());
  EXPECT_TRUE(preference.reduced());
  // Eleven calls to reduced() and one to wait() shared a single read.
  EXPECT_EQ(reads.load(), 1);
}

TEST(ReducedMotion, CommandThatCannotRunMeansMotion) {
  // No output at all gives the same answer as a printed "true".
  MotionPreference missing([]() -> std::optional<std::string> { return std::nullopt; });
  EXPECT_FALSE(missing.wait());
  MotionPreference enabled([]() -> std::optional<std::string> { return "true\n"; });
  EXPECT_FALSE(enabled.wait());
}

TEST(ReducedMotion, AskedThroughTheServicesOfTheUiContext) {
  toolkit::Services services;
  EXPECT_FALSE(reduced_motion(services));  // no preference service: animations run
  auto fake = std::make_shared<toolkit::testing::FakeMotion>();
  services.motion = fake;
  EXPECT_FALSE(reduced_motion(services));
  // Changed after the fake was installed: reduced_motion() has to ask the service on each call,
  // not remember its first answer.
  fake->reduced = true;
  EXPECT_TRUE(reduced_motion(services));

  // The real preference class is the service itself.
  auto reading = std::make_shared<MotionPreference>([]() -> std::optional<std::string> { return "false"; });
  // Waiting first matters, since reduced() answers false until the read has finished.
  EXPECT_TRUE(reading->wait());
  services.motion = reading;
  EXPECT_TRUE(reduced_motion(services));
}

// [SECTION] The mark

TEST(Logo, GeometryFollowsTheRectangle) {
  const auto shapes = logo_shapes(ImVec2(0, 0), ImVec2(100, 60));
  // The ring radius is 0.22 of the rectangle's height of 60, and the stroke of 9 is 0.15 of it.
  const float r = 13.2f;
  for (int i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(shapes[i].radius, r);
    EXPECT_FLOAT_EQ(shapes[i].stroke, 9.0f);
  }
  // Shapes 0 and 1 are the rings and 2 to 4 the dots. A dot's radius is 0.42 * 13.2 = 5.544 and
  // its stroke is exactly zero.
  for (int i = 2; i < 5; ++i) {
    EXPECT_NEAR(shapes[i].radius, 5.544f, 1e-4);
    EXPECT_EQ(shapes[i].stroke, 0.0f);
  }
  const ImU32 violet = IM_COL32(0x5B, 0x4B, 0xF5, 0xFF);
  const ImU32 teal = IM_COL32(0x14, 0xC8, 0xB4, 0xFF);
  // Centres are offsets from the middle (50, 30) in ring radii. The rings sit at x = 37.46 and
  // 62.54, which is 25.08 apart and less than two radii (26.4), so they overlap.
  const struct {
    float x, y;
    ImU32 color;
  } expected[] = {{50 - 0.95f * r, 30, violet},       {50 + 0.95f * r, 30, teal},
                  {50 - 1.95f * r, 30, violet},       {50 + 1.6f * r, 30 - 1.1f * r, teal},
                  {50 + 1.6f * r, 30 + 1.1f * r, teal}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(shapes[i].center.x, expected[i].x, 1e-4) << i;
    EXPECT_NEAR(shapes[i].center.y, expected[i].y, 1e-4) << i;
    EXPECT_EQ(shapes[i].color, expected[i].color) << i;
  }

  // Small marks keep a visible stroke.
  EXPECT_FLOAT_EQ(logo_shapes(ImVec2(0, 0), ImVec2(10, 10))[0].stroke, 1.5f);
  // Moving the rectangle changes no size: 0.22 * 10 = 2.2 wherever it lies.
  EXPECT_FLOAT_EQ(logo_shapes(ImVec2(5, 5), ImVec2(15, 15))[0].radius, 2.2f);
}

// A headless ImGui frame to paint into.
class ImGuiFrame {
 public:
  ImGuiFrame() {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(400, 300);
    io.DeltaTime = 1.0f / 60;
    // Keeps ImGui from loading or saving its settings file during tests.
    io.IniFilename = nullptr;
    // The pixels go unused. The call is made because it builds the font atlas, which NewFrame()
    // needs.
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
  }
  ~ImGuiFrame() {
    // Closes the frame without rendering it, so vertices must be read while this object lives.
    ImGui::EndFrame();
    ImGui::DestroyContext(context_);
  }
  // A copy would destroy the same context twice.
  ImGuiFrame(const ImGuiFrame&) = delete;
  ImGuiFrame& operator=(const ImGuiFrame&) = delete;

 private:
  ImGuiContext* context_;
};

TEST(Logo, PaintsRingsAndDotsInsideTheirBounds) {
  ImGuiFrame frame;
  ImDrawList& painter = *ImGui::GetForegroundDrawList();
  // Only vertices added after this index belong to the mark.
  const int before = painter.VtxBuffer.Size;
  paint_logo(painter, ImVec2(0, 0), ImVec2(100, 60));
  ASSERT_GT(painter.VtxBuffer.Size, before);

  // Extents: the violet dot on the left, the violet ring's stroke at the top and bottom
  // nowhere past the teal dots, the teal ring's stroke on the right; plus anti-aliasing.
  const float r = 13.2f, half_stroke = 4.5f, dot = 0.42f * r, fringe = 1.5f;
  float min_x = 1e9f, max_x = -1e9f, min_y = 1e9f, max_y = -1e9f;
  std::set<ImU32> opaque_colors;
  for (int i = before; i < painter.VtxBuffer.Size; ++i) {
    const ImDrawVert& v = painter.VtxBuffer[i];
    min_x = std::min(min_x, v.pos.x), max_x = std::max(max_x, v.pos.x);
    min_y = std::min(min_y, v.pos.y), max_y = std::max(max_y, v.pos.y);
    // ImGui's anti-aliased edges fade to zero alpha, so only the solid vertices are compared.
    if ((v.col >> IM_COL32_A_SHIFT) == 0xFF) opaque_colors.insert(v.col);
  }
  // With the numbers put in, the mark spans x from 18.72 to 80.24 and y from 9.94 to 50.06.
  EXPECT_NEAR(min_x, 50 - 1.95f * r - dot, fringe);
  EXPECT_NEAR(max_x, 50 + 0.95f * r + r + half_stroke, fringe);
  EXPECT_NEAR(min_y, 30 - 1.1f * r - dot, fringe);
  EXPECT_NEAR(max_y, 30 + 1.1f * r + dot, fringe);
  EXPECT_EQ(opaque_colors, (std::set<ImU32>{IM_COL32(0x5B, 0x4B, 0xF5, 0xFF), IM_COL32(0x14, 0xC8, 0xB4, 0xFF)}));
  // Painted in order: the last shape is a teal dot.
  EXPECT_EQ(painter.VtxBuffer.back().col & 0x00FFFFFF, IM_COL32(0x14, 0xC8, 0xB4, 0) & 0x00FFFFFF);
}

}  // namespace
}  // namespace vornalith::theme
