// Pointer cursor shapes. Frame code asks for a shape each frame (`Context::set_cursor`);
// without a request the shape follows ImGui's own (text beam over fields, resize arrows).
// GLFW 3.3 has no open or grabbing hand, so those are drawn from small built-in images.
// Invariants: the window's cursor changes only when the wanted shape changes.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct GLFWwindow;
struct GLFWcursor;

namespace vornalith::toolkit::cursor {

enum class Shape : std::uint8_t {
  Default,
  Text,
  PointingHand,
  OpenHand,
  GrabbingHand,
  Crosshair,
  ResizeHorizontal,
  ResizeVertical,
  NotAllowed,
};
inline constexpr std::size_t kShapeCount = 9;

// The shape for ImGui's cursor of the frame.
Shape from_imgui(ImGuiMouseCursor cursor);

// A cursor image: RGBA (straight alpha), with the hot spot in pixels from the top left.
struct Image {
  int width = 0;
  int height = 0;
  int hot_x = 0;
  int hot_y = 0;
  std::vector<std::uint8_t> rgba;
};

// The built-in image of a shape that GLFW has no standard cursor for (open and grabbing
// hand), each pixel repeated `scale` times in both directions; none for other shapes.
std::optional<Image> custom_image(Shape shape, int scale);

// The window's cursors, created on first use and destroyed with this object (before
// GLFW terminates).
class GlfwCursors {
 public:
  GlfwCursors() = default;
  ~GlfwCursors();
  GlfwCursors(const GlfwCursors&) = delete;
  GlfwCursors& operator=(const GlfwCursors&) = delete;

  // Shows `shape` over `window`; `scale` is the window's content scale (1 on most screens).
  void apply(GLFWwindow* window, Shape shape, float scale);

 private:
  std::array<GLFWcursor*, kShapeCount> cursors_{};
  std::array<bool, kShapeCount> tried_{};
  std::optional<Shape> shown_;
};

}  // namespace vornalith::toolkit::cursor
