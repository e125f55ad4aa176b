// The export rasteriser: a whole map rendered into RGBA pixels on the CPU, independent of
// the window and the GPU, for the PNG and PDF exports.
//
// The map is laid out and painted by the canvas's own code (render::layout_map,
// render::paint_map) at the export's scale, the painted shapes are tessellated by Dear
// ImGui into an ImDrawList, and the triangles are filled here: one sample per pixel at its
// centre, barycentric weights, bilinear texture sampling, premultiplied "over" blending
// onto the palette's window colour. Text comes from the glyph pages of the export's own
// text system, untextured shapes from one white texel, topic images from the media cache
// (or decoded as the cache decodes them).
//
// The module is called `exports` because `export` is a C++ keyword.
//
// Extent: everything the map painter draws. The layout's bounds hold every topic box with
// a margin (and so boundaries, fold knobs and badges); connections bulge out of them, so
// each connection's path, with its end markers, and its label pill are added with the
// same margin.
//
// Scale: two image pixels per layout unit, less when the longer side would pass 8000
// pixels; every side is 1 to 8000 pixels. Bounds are read in double precision and
// clamped to finite values first, so a map with topics near the float range (an imported
// map can hold any position) still gets a bounded image instead of NaN sizes.
//
// Bands: the image is filled in bands of rows, each band by one worker thread into its own
// blending buffer (four f32 per pixel), then handed on as bytes (`BandSink`): copied into
// a whole raster, or filtered and compressed at once by the file encoders (encode.hpp), so
// that an 8000 × 8000 export never holds its 256 MB of pixels, let alone a 1 GB buffer.
// The bytes are the same whatever the bands and workers: every pixel sees the same
// triangles in the same order.
//
// Cancelling: an export's worker is told to stop when its editor goes or a later export
// replaces it, and whoever waits for that worker waits at most one bounded step: the
// layout, the map's paint, the tessellation, the painting of text, the binning and the
// filling look at the cancel flag every few thousand shapes or triangles, the filling and
// encoding before every band.
//
// Invariants: the result has width × height × 4 bytes, straight alpha, and every pixel is
// opaque (the background is). Textures are read premultiplied (the glyph pages hold
// straight alpha and are premultiplied as they are read; vertex colours too).
// Threading: only `take` runs on the UI thread (the text system, the image cache and the
// ImGui context are its): it copies what the export is made from, which costs what the
// map's table of chunks and the cache's list of images cost, not what the map holds.
// `prepare`, `finish`, the filling and the encoders then run on any thread (the export's
// worker) while the UI thread goes on drawing. `prepare` lays out and paints the map into
// shapes with a text system of its own (its glyph pages name no GPU texture; the filler
// reads them) and paints their text into a draw list of its own; `finish` tessellates the
// shapes but their text into draw lists on worker threads (no ImGui context is current on
// them), and the filler draws those lists' pieces and the text's in paint order, so the
// pixels do not depend on how the shapes were split.
#pragma once

#include <imgui.h>

#include <imgui_internal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/media/media.hpp"
#include "app/palette.hpp"
#include "app/render/render.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/geometry.hpp"
#include "app/toolkit/text.hpp"
#include "core/model.hpp"

namespace vornalith::exports {

// The longest side of an exported image, in pixels.
inline constexpr std::uint32_t kMaxSide = 8000;
// Image pixels per layout unit when the map is small enough.
inline constexpr double kMaxScale = 2;
// Rows of one band.
inline constexpr std::uint32_t kBandRows = 32;
// The most worker threads an export uses.
inline constexpr unsigned kMaxWorkers = 8;

// An exported image: width × height pixels, row by row from the top, R, G, B, A each,
// straight alpha.
struct Raster {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The raster, or the error text for the user when it could not be made (no memory for
// an image of that size).
struct Rasterized {
  std::optional<Raster> raster;
  std::string error;
};

// The image size and scale for a map whose layout bounds are `bounds` (layout units).
struct ImageSize {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  double scale = kMaxScale;  // image pixels per layout unit
  double left = 0;           // the bounds' finite top-left corner, layout units
  double top = 0;
};
[[nodiscard]] ImageSize image_size(const toolkit::Rect& bounds);

// What the painter draws of `map` laid out as `layout`, in layout units: the layout's
// bounds, and every connection's path and label pill grown by the layout's margin (which
// holds the end markers, at most 1.2 × 11 units beyond the path's end).
[[nodiscard]] toolkit::Rect painted_bounds(render::Ui ui, const MindMap& map, const render::MapLayout& layout,
                                           const Palette& palette);

// A texture's pixels as the filler reads them: 8-bit RGBA, row by row. Straight-alpha
// textures (ImGui's atlas, the glyph pages) are premultiplied texel by texel as they are
// sampled, so that no page is copied.
struct TextureView {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
  bool premultiplied = true;
};
using TextureTable = std::unordered_map<ImTextureID, TextureView>;

// [Workers]

// The worker threads an export uses: the machine's cores, at most `kMaxWorkers`.
[[nodiscard]] unsigned worker_count();
// Runs `work(item, worker)` for every item of [0, count) on at most `workers` threads, the
// caller's among them (worker 0), and returns when all are done. `worker` is below
// `workers`; one worker's items run one after another. `work` must not throw.
void parallel_for(std::size_t count, unsigned workers, const std::function<void(std::size_t, unsigned)>& work);

// [Filling]

// Receives band `band` of the image: rows [row0, row0 + rows), width × rows × 4 bytes as
// in `Raster`. Called on worker threads, once a band, in any order, at most one call at a
// time per worker; returns false to give up (no memory), which ends the filling with the
// no-memory error. Must not throw.
using BandSink = std::function<bool(std::size_t band, std::uint32_t row0, std::uint32_t rows,
                                    std::span<const std::uint8_t> rgba)>;

// The number of bands of an image `height` rows high.
[[nodiscard]] constexpr std::size_t band_count(std::uint32_t height) { return (height + kBandRows - 1) / kBandRows; }

// Fills the triangles of `list` into a width × height image over the opaque `background`,
// band by band on `workers` threads, handing each band to `sink`. Positions and clip
// rectangles of the list are points; times `pixels_per_point` they are image pixels.
// Meshes whose texture is not in `textures` (or has no pixels) are skipped. Vertex colours
// are ImGui's straight-alpha colours. None, or the error text (no memory; kCancelled once
// `cancelled` is set, seen within a few thousand triangles).
inline constexpr std::string_view kCancelled = "cancelled";
[[nodiscard]] std::optional<std::string> fill_bands(const ImDrawList& list, const TextureTable& textures,
                                                    std::uint32_t width, std::uint32_t height, ImU32 background,
                                                    float pixels_per_point, unsigned workers, const BandSink& sink);
// A run of a draw list's indices, [first_index, end_index): whole triangles of its commands.
struct Piece {
  const ImDrawList* list = nullptr;
  int first_index = 0;
  int end_index = 0;
};
// The same with the triangles of several pieces, drawn in their order; the pieces of one
// list come in the order of its indices.
[[nodiscard]] std::optional<std::string> fill_bands(std::span<const Piece> pieces, const TextureTable& textures,
                                                    std::uint32_t width, std::uint32_t height, ImU32 background,
                                                    float pixels_per_point, unsigned workers, const BandSink& sink,
                                                    const std::atomic<bool>* cancelled = nullptr);
// The same with the triangles of several lists, drawn in their order.
[[nodiscard]] std::optional<std::string> fill_bands(std::span<const ImDrawList* const> lists,
                                                    const TextureTable& textures, std::uint32_t width,
                                                    std::uint32_t height, ImU32 background, float pixels_per_point,
                                                    unsigned workers, const BandSink& sink);

// The same into one raster.
[[nodiscard]] Rasterized fill(const ImDrawList& list, const TextureTable& textures, std::uint32_t width,
                              std::uint32_t height, ImU32 background, float pixels_per_point,
                              unsigned workers = worker_count());
[[nodiscard]] Rasterized fill(std::span<const ImDrawList* const> lists, const TextureTable& textures,
                              std::uint32_t width, std::uint32_t height, ImU32 background, float pixels_per_point,
                              unsigned workers = worker_count());

// [The whole map]

// What an export of a map is made from, taken on the UI thread in a moment (nothing in it
// grows with the map but the topic table's shared chunks): a copy of the map, the text
// system's fonts to make a text system of the export's own from, a copy of ImGui's
// draw-list settings, and the topic images the image cache holds. The rest of the export
// runs on any thread from it while the UI goes on.
struct Source {
  std::shared_ptr<const MindMap> map;
  Palette palette;
  toolkit::text::MeasuringCopy fonts;
  float pixels_per_point = 1;
  std::shared_ptr<const ImDrawListSharedData> shared;  // a copy of the UI's
  std::vector<media::Cache::Held> images;               // what the cache holds
  std::uint32_t preview_side = media::kPreviewSide;     // what the cache decodes within
};
// Takes the source of an export of `map` (copied; its topic table's chunks are shared).
// Must run on the UI thread while the context's ImGui context is current.
[[nodiscard]] Source take(toolkit::Context& ctx, const MindMap& map, const Palette& palette);

// A map laid out and painted for the export, but for the tessellation of its shapes other
// than text: it owns or shares everything it reads (the text system it was painted with,
// whose glyph pages the texture table reads, and the topic images).
struct Prepared {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  ImU32 background = 0;
  float pixels_per_point = 1;
  toolkit::Rect image;                                  // the image in points
  ImTextureID white = nullptr;                          // the lists' first texture: one white texel
  std::shared_ptr<const ImDrawListSharedData> shared;   // the lists'
  std::unique_ptr<toolkit::text::TextSystem> text_system;
  render::KnownImages known;                            // the topic images' answers, for `shapes`
  std::optional<render::Shapes> shapes;                 // text shapes are in `text` already
  std::unique_ptr<ImDrawList> text;                     // every text shape, in paint order
  struct TextRange {
    std::size_t shape = 0;  // its place among the shapes
    int first = 0;          // its indices in `text`
    int end = 0;
  };
  std::vector<TextRange> texts;                         // by `shape`
  TextureTable textures;
  std::vector<media::SharedImage> images;               // what the views of topic images read
};

// A map painted and tessellated for the export, ready to be filled: its draw lists, the
// pieces of them and of the text list in paint order, the image size.
struct Painted {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  ImU32 background = 0;
  float pixels_per_point = 1;
  std::unique_ptr<Prepared> source;  // the text list, the lists' shared data, the textures
  std::vector<std::unique_ptr<ImDrawList>> lists;
  std::vector<Piece> pieces;

  [[nodiscard]] std::vector<const ImDrawList*> draw_lists() const;
  // Fills the image band by band (see `fill_bands`).
  [[nodiscard]] std::optional<std::string> fill(unsigned workers, const BandSink& sink,
                                                const std::atomic<bool>* cancelled = nullptr) const;
};

// Lays out and paints the whole map (no focus, nothing selected or highlighted, arrow heads
// drawn) for the export on the palette's window colour, and paints its text, with a text
// system of its own made from the source's fonts. Topic images are those the cache held
// when the source was taken; an image it did not hold is decoded here as the cache would
// decode it, and one whose bytes do not decode is left out with the room it would take.
// Runs on any thread. Null, with `error`, when its memory cannot be had or `cancelled`
// was set.
[[nodiscard]] std::unique_ptr<Prepared> prepare(const Source& source, std::string& error,
                                                const std::atomic<bool>* cancelled = nullptr);
// Tessellates a prepared map on up to `workers` threads; runs on any thread, with no
// ImGui context current on it. Null, with `error`, when its memory cannot be had or
// `cancelled` was set.
[[nodiscard]] std::unique_ptr<Painted> finish(std::unique_ptr<Prepared> prepared, std::string& error,
                                              unsigned workers = worker_count(),
                                              const std::atomic<bool>* cancelled = nullptr);
// Every step at once, on the UI thread.
[[nodiscard]] std::unique_ptr<Painted> paint(toolkit::Context& ctx, const MindMap& map, const Palette& palette,
                                             std::string& error, unsigned workers = worker_count());

// The whole map as one raster (`paint`, then `fill`). Fails only when the image's memory
// cannot be had.
[[nodiscard]] Rasterized rasterize(toolkit::Context& ctx, const MindMap& map, const Palette& palette,
                                   unsigned workers = worker_count());

}  // namespace vornalith::exports
