// The canvas dot grid behind the editor's map: dots 28 apart in layout units that move
// with the pan, left out when zooming out would crowd them closer than 10 points.
// Threading: UI thread only.
#include <algorithm>
#include <cmath>

#include "app/render/render.hpp"

namespace vornalith::editor {

void paint_dots(ImDrawList& painter, const toolkit::Rect& canvas, render::View view, const Palette& palette) {
  const float step = 28 * view.zoom;
  if (!(step >= 10)) return;  // also refuses a NaN zoom
  const ImU32 color = palette.dark ? palette::at(palette.border, 0.8f) : palette.border;
  const float radius = std::clamp(1.1f * view.zoom, 0.6f, 1.8f);
  const auto first = [&](float edge, float pan) {
    float r = std::fmod(pan, step);
    if (r < 0) r += step;
    return edge + r;
  };
  const float x0 = first(canvas.min.x, view.pan.x);
  for (float y = first(canvas.min.y, view.pan.y); y < canvas.max.y; y += step) {
    for (float x = x0; x < canvas.max.x; x += step) painter.AddCircleFilled({x, y}, radius, color);
  }
}

}  // namespace vornalith::editor
