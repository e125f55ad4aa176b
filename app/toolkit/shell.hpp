// Application shell: one GLFW window with an OpenGL 3.3 core context, the Dear ImGui
// back-ends, and the event loop that calls the application's frame.
// Invariants: at most one shell runs per process; ImGui's context lives exactly as long
// as `run`.
// Threading: `run` and every callback run on the thread that called `run` (the UI thread).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace vornalith::toolkit::shell {

struct WindowOptions {
  std::string title;
  float width = 1280;
  float height = 820;
  float min_width = 760;
  float min_height = 520;
};

// What the application does each frame: draw with ImGui, and say what colour the
// window is cleared with before the frame's draw lists are painted.
struct App {
  std::function<void()> frame;
  std::function<std::array<float, 4>()> clear_color;
};

// Test hooks: stop after a number of frames and inspect what was painted.
struct RunOptions {
  int max_frames = -1;  // -1: until the window is closed
  // Called after each frame is painted, before buffers swap, with the framebuffer size.
  std::function<void(int width, int height)> after_paint;
};

// Opens the window and runs until it is closed. `make_app` is called once, after the
// window and GL context exist and before the first frame. Returns an error text when
// the shell cannot start (no display, no window, no GL context).
[[nodiscard]] std::optional<std::string> run(const WindowOptions& window,
                                             const std::function<App()>& make_app,
                                             const RunOptions& options = {});

}  // namespace vornalith::toolkit::shell
