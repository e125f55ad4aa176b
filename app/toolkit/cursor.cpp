// Pointer cursors: GLFW's standard shapes plus drawn open and grabbing hands.
// Threading: UI thread only.
#include "app/toolkit/cursor.hpp"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace vornalith::toolkit::cursor {
namespace {

// 16 x 16 pictures: 'X' outline (black), '.' fill (white), ' ' transparent.
constexpr std::string_view kOpenHand[16] = {
    "       XX       ",
    "   XX X..XXX    ",
    "  X..XX..X..X   ",
    "  X..XX..X..X X ",
    "   X..X..X..XX.X",
    "   X..X..X..X..X",
    " XX X.......X..X",
    "X..XX..........X",
    "X...X.........X ",
    " X............X ",
    "  X...........X ",
    "  X..........X  ",
    "   X.........X  ",
    "    X.......X   ",
    "     X......X   ",
    "     X......X   ",
};
// Rows 10 to 15 equal those of the open hand, so the palm stays in place when the shape switches
// between the two.
constexpr std::string_view kGrabbingHand[16] = {
    "                ",
    "                ",
    "                ",
    "                ",
    "    XX XX XX    ",
    "   X..X..X..XX  ",
    "   X........X.X ",
    "    X.........X ",
    "   XX.........X ",
    "  X...........X ",
    "  X...........X ",
    "  X..........X  ",
    "   X.........X  ",
    "    X.......X   ",
    "     X......X   ",
    "     X......X   ",
};

Image draw(const std::string_view (&rows)[16], int scale) {
  Image image;
  image.width = 16 * scale;
  image.height = 16 * scale;
  // The hot spot is the middle of the picture in scaled pixels: at scale 2 it is (16, 16) in a 32
  // x 32 image.
  image.hot_x = 8 * scale;
  image.hot_y = 8 * scale;
  // Zero alpha everywhere is the starting state, so the loop can skip blanks and write only
  // outline and fill pixels.
  image.rgba.assign(static_cast<std::size_t>(image.width) * image.height * 4, 0);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Integer division repeats each picture cell: at scale 2, columns 0 and 1 read cell 0, and
      // column 31 reads cell 15.
      const char c = rows[y / scale][static_cast<std::size_t>(x / scale)];
      if (c == ' ') continue;
      const std::uint8_t v = c == 'X' ? 0 : 255;
      std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return image;
}

int standard_shape(Shape shape) {
  switch (shape) {
    case Shape::Text: return GLFW_IBEAM_CURSOR;
    case Shape::PointingHand: return GLFW_HAND_CURSOR;
    case Shape::Crosshair: return GLFW_CROSSHAIR_CURSOR;
    case Shape::ResizeHorizontal: return GLFW_HRESIZE_CURSOR;
    case Shape::ResizeVertical: return GLFW_VRESIZE_CURSOR;
    // Zero is no GLFW shape, so `apply` can test the result as a condition and go on to the drawn
    // images.
    default: return 0;
  }
}

}  // namespace

Shape from_imgui(ImGuiMouseCursor cursor) {
  switch (cursor) {
    case ImGuiMouseCursor_TextInput: return Shape::Text;
    case ImGuiMouseCursor_ResizeEW: return Shape::ResizeHorizontal;
    case ImGuiMouseCursor_ResizeNS: return Shape::ResizeVertical;
    case ImGuiMouseCursor_Hand: return Shape::PointingHand;
    case ImGuiMouseCursor_NotAllowed: return Shape::NotAllowed;
    default: return Shape::Default;
  }
}

std::optional<Image> custom_image(Shape shape, int scale) {
  // Keeps the side between 16 and 64 pixels; a scale of 0 would otherwise give an empty image.
  scale = std::clamp(scale, 1, 4);
  if (shape == Shape::OpenHand) return draw(kOpenHand, scale);
  if (shape == Shape::GrabbingHand) return draw(kGrabbingHand, scale);
  return std::nullopt;
}

GlfwCursors::~GlfwCursors() {
  for (GLFWcursor* c : cursors_)
    if (c) glfwDestroyCursor(c);
}

void GlfwCursors::apply(GLFWwindow* window, Shape shape, float scale) {
  // `shown_` starts empty, so the first call sets the cursor even for Default. The window is not
  // compared, so one object serves one window.
  if (shown_ == shape) return;
  const auto index = static_cast<std::size_t>(shape);
  // A null entry can also mean that creation failed, so the attempt is recorded separately and not
  // repeated. `scale` therefore counts only on a shape's first use; 1.5 rounds to 2.
  if (!tried_[index]) {
    tried_[index] = true;
    if (const int standard = standard_shape(shape)) {
      cursors_[index] = glfwCreateStandardCursor(standard);
    } else if (auto image = custom_image(shape, static_cast<int>(std::lround(scale)))) {
      // `glfw_image` only points into `image->rgba`; GLFW copies the pixels during the call, so
      // both may go afterwards.
      GLFWimage glfw_image{image->width, image->height, image->rgba.data()};
      cursors_[index] = glfwCreateCursor(&glfw_image, image->hot_x, image->hot_y);
    }
  }
  // Shapes that could not be made (NotAllowed has no GLFW 3.3 form) show the arrow.
  glfwSetCursor(window, cursors_[index]);
  shown_ = shape;
}

}  // namespace vornalith::toolkit::cursor
