// The map thumbnails of the gallery's cards, drawn once per version of what they show and
// then reused as a texture.
//
// Painting a thumbnail lays out and paints the whole map, which grows with the map (a
// 100,000-topic map took most of a frame). So the painter's shapes are recorded once
// into a private draw list, rasterised on the CPU into an image at the window's pixel
// scale, and uploaded; every later frame draws that one texture. The thumbnail is drawn
// again only when something it shows changed:
//   the map's drawing: its root, layout mode, topics, connections and assets (the topic
//     table's copy-on-write sharing makes the comparison cost O(chunks) while nothing
//     changed, and exact when something did);
//   the card's size or the pixel scale, the palette, the fonts (text sizes set the boxes);
//   the image cache's answers (a topic keeps room for its image only while it has one).
// The favourite flag, trash, title-only metadata and times are not drawn and draw nothing.
//
// Rasterising: thumbnails hold only untextured shapes (no text, images or badges), so
// every triangle is its vertices' colours, interpolated and blended as the GL renderer
// does (source alpha over, premultiplied target). The private list does not use
// ImGui's textured thin lines, whose coverage comes from the font atlas.
//
// Invariants: a cached texture was rasterised from a map equal in its drawing to the one
// it is drawn for, under an equal key; at most `kKeep` thumbnails are kept, and none
// drawn in the current frame is dropped.
// Threading: UI thread only, inside a frame.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "app/home/internal.hpp"
#include "app/media/media.hpp"
#include "app/render/render.hpp"

namespace vornalith::home::detail {

namespace {

// Thumbnails kept for maps not drawn in the current frame: a few screenfuls of cards.
constexpr std::size_t kKeep = 64;

// What of a map its thumbnail shows. Copying it shares the topic table's chunks.
struct Drawing {
  NodeId root;
  LayoutMode layout = LayoutMode::Balanced;
  NodeTable nodes;
  std::vector<Connection> connections;
  AssetTable assets;

  static Drawing of(const MindMap& map) { return {map.root, map.layout, map.nodes, map.connections, map.assets}; }
  // Assets compare by handle first, as the image cache knows them.
  [[nodiscard]] bool shows(const MindMap& map) const {
    return root == map.root && layout == map.layout && nodes == map.nodes && connections == map.connections &&
           assets == map.assets;
  }
};

// Everything besides the map that the picture depends on.
struct Look {
  ImVec2 size{0, 0};
  float pixels_per_point = 1;
  Palette palette;
  std::uint64_t fonts = 0;
  bool system_fonts = false;
  std::uint64_t images = 0;

  friend bool operator==(const Look& a, const Look& b) {
    return a.size.x == b.size.x && a.size.y == b.size.y && a.pixels_per_point == b.pixels_per_point &&
           a.palette == b.palette && a.fonts == b.fonts && a.system_fonts == b.system_fonts && a.images == b.images;
  }
};

struct Thumbnail {
  Drawing drawing;
  Look look;
  toolkit::texture::Handle texture;
  ImVec2 drawn_size{0, 0};  // the texture's size in points
  bool made = false;        // drawing and look are those of a rasterisation (uploaded or not)
  int last_frame = 0;
};

// The thumbnails of one UI context, by map id.
struct Thumbnails {
  std::unordered_map<std::uint64_t, Thumbnail> by_map;
};

// [SECTION] Rasterising

struct Pixel {
  float r = 0, g = 0, b = 0, a = 0;  // premultiplied, 0..1
};

struct Vertex {
  float x, y;
  float r, g, b, a;  // straight, 0..1
};

Vertex vertex_at(const ImDrawVert& v, float scale) {
  const ImU32 c = v.col;
  return {v.pos.x * scale,
          v.pos.y * scale,
          static_cast<float>((c >> IM_COL32_R_SHIFT) & 0xFF) / 255.0f,
          static_cast<float>((c >> IM_COL32_G_SHIFT) & 0xFF) / 255.0f,
          static_cast<float>((c >> IM_COL32_B_SHIFT) & 0xFF) / 255.0f,
          static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f};
}

float edge(const Vertex& a, const Vertex& b, float px, float py) {
  return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Whether a pixel centre exactly on the edge from a to b belongs to this triangle: the
// top-left rule of GPUs, so that a centre on an edge two triangles share is drawn once.
// For triangles whose area is positive in this y-down frame.
bool top_left(const Vertex& a, const Vertex& b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  return (dy == 0 && dx > 0) || dy < 0;
}

void fill_triangle(std::vector<Pixel>& target, int width, const ImVec4& clip, Vertex v0, Vertex v1, Vertex v2) {
  float area = edge(v0, v1, v2.x, v2.y);
  if (area == 0) return;
  if (area < 0) {
    std::swap(v1, v2);
    area = -area;
  }
  const int x0 = std::max(static_cast<int>(std::floor(std::min({v0.x, v1.x, v2.x}))), static_cast<int>(clip.x));
  const int y0 = std::max(static_cast<int>(std::floor(std::min({v0.y, v1.y, v2.y}))), static_cast<int>(clip.y));
  const int x1 = std::min(static_cast<int>(std::ceil(std::max({v0.x, v1.x, v2.x}))), static_cast<int>(clip.z));
  const int y1 = std::min(static_cast<int>(std::ceil(std::max({v0.y, v1.y, v2.y}))), static_cast<int>(clip.w));
  const bool tl0 = top_left(v1, v2), tl1 = top_left(v2, v0), tl2 = top_left(v0, v1);
  for (int y = y0; y < y1; ++y) {
    const float py = static_cast<float>(y) + 0.5f;
    for (int x = x0; x < x1; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      const float w0 = edge(v1, v2, px, py), w1 = edge(v2, v0, px, py), w2 = edge(v0, v1, px, py);
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      if ((w0 == 0 && !tl0) || (w1 == 0 && !tl1) || (w2 == 0 && !tl2)) continue;
      const float l0 = w0 / area, l1 = w1 / area, l2 = w2 / area;
      const float a = l0 * v0.a + l1 * v1.a + l2 * v2.a;
      if (a <= 0) continue;
      Pixel& p = target[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
      const float keep = 1 - a;
      p.r = (l0 * v0.r + l1 * v1.r + l2 * v2.r) * a + p.r * keep;
      p.g = (l0 * v0.g + l1 * v1.g + l2 * v2.g) * a + p.g * keep;
      p.b = (l0 * v0.b + l1 * v1.b + l2 * v2.b) * a + p.b * keep;
      p.a = a + p.a * keep;
    }
  }
}

// The draw list's triangles as a premultiplied image of `width` × `height` pixels, the
// list's points scaled by `scale`.
toolkit::texture::RgbaImage rasterise(const ImDrawList& list, int width, int height, float scale) {
  std::vector<Pixel> target(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    if (cmd.UserCallback != nullptr || cmd.ElemCount == 0) continue;
    const ImVec4 clip{std::max(0.0f, std::floor(cmd.ClipRect.x * scale)),
                      std::max(0.0f, std::floor(cmd.ClipRect.y * scale)),
                      std::min(static_cast<float>(width), std::ceil(cmd.ClipRect.z * scale)),
                      std::min(static_cast<float>(height), std::ceil(cmd.ClipRect.w * scale))};
    for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
      const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset + i;
      const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
      fill_triangle(target, width, clip, vertex_at(vtx[idx[0]], scale), vertex_at(vtx[idx[1]], scale),
                    vertex_at(vtx[idx[2]], scale));
    }
  }
  toolkit::texture::RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.premultiplied = true;
  image.pixels.resize(target.size() * 4);
  const auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f); };
  for (std::size_t i = 0; i < target.size(); ++i) {
    image.pixels[i * 4] = byte(target[i].r);
    image.pixels[i * 4 + 1] = byte(target[i].g);
    image.pixels[i * 4 + 2] = byte(target[i].b);
    image.pixels[i * 4 + 3] = byte(target[i].a);
  }
  return image;
}

// Paints the map's thumbnail into a private draw list over (0, 0)-`size` and rasterises it.
toolkit::texture::RgbaImage paint(toolkit::Context& ctx, const MindMap& map, const Look& look, int width,
                                  int height) {
  ImDrawList list(ImGui::GetDrawListSharedData());
  list._ResetForNewFrame();
  list.Flags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AllowVtxOffset;
  list.PushTextureID(ImGui::GetIO().Fonts->TexID);
  list.PushClipRect({0, 0}, look.size);
  render::paint_thumbnail(list, render::Ui(ctx), map, {{0, 0}, look.size}, look.palette);
  return rasterise(list, width, height, look.pixels_per_point);
}

void forget_unused(Thumbnails& thumbnails, int frame) {
  if (thumbnails.by_map.size() <= kKeep) return;
  std::vector<std::pair<int, std::uint64_t>> unused;
  for (const auto& [id, t] : thumbnails.by_map) {
    if (t.last_frame < frame) unused.emplace_back(t.last_frame, id);
  }
  std::sort(unused.begin(), unused.end());
  for (const auto& [last, id] : unused) {
    if (thumbnails.by_map.size() <= kKeep) break;
    thumbnails.by_map.erase(id);
  }
}

}  // namespace

void thumbnail(toolkit::Context& ctx, ImDrawList& painter, const MindMap& map, const Rect& rect,
               const Palette& palette, std::optional<std::uint64_t> key) {
  static const toolkit::memory::Id kThumbnailsId = toolkit::memory::Id::of("home::thumbnails");
  Thumbnails& thumbnails = ctx.memory().get_or_insert_with<Thumbnails>(kThumbnailsId, [] { return Thumbnails{}; });
  const Look look{{rect.width(), rect.height()},        ctx.text().pixels_per_point(),
                  palette,                    ctx.font_generation(),
                  ctx.text().system_fonts_loaded(), media::cache(ctx)->generation()};
  const int frame = ImGui::GetFrameCount();
  const std::uint64_t slot = key.value_or(map.id);
  Thumbnail& t = thumbnails.by_map[slot];
  if (!t.made || !(t.look == look) || !t.drawing.shows(map)) {
    const int width = std::max(1, static_cast<int>(std::ceil(look.size.x * look.pixels_per_point)));
    const int height = std::max(1, static_cast<int>(std::ceil(look.size.y * look.pixels_per_point)));
    t.texture = toolkit::texture::Handle::upload(ctx.services().textures, "thumbnail-" + std::to_string(slot),
                                                 paint(ctx, map, look, width, height));
    t.drawing = Drawing::of(map);
    t.look = look;
    t.drawn_size = {static_cast<float>(width) / look.pixels_per_point,
                    static_cast<float>(height) / look.pixels_per_point};
    t.made = true;
  }
  t.last_frame = frame;
  if (t.texture) {
    painter.AddImage(t.texture.id(), rect.min, {rect.min.x + t.drawn_size.x, rect.min.y + t.drawn_size.y});
  } else {
    // The upload failed: the map is painted directly, as it was before thumbnails were
    // kept, and uploading is tried again when the drawing or the look changes.
    render::paint_thumbnail(painter, render::Ui(ctx), map, rect, palette);
  }
  forget_unused(thumbnails, frame);
}

}  // namespace vornalith::home::detail
