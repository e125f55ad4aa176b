// Media: the kinds of attached files, and the cache of decoded image assets as textures
// and as RGBA pixels.
//
// The cache decodes each image asset once per UI context as a preview no larger than it
// is ever drawn (`kPreviewSide` on its longer side), uploads it as a texture through the
// context's texture service and keeps both the texture and its premultiplied pixels,
// which an export takes (`held`) and paints from off the UI thread. An asset whose bytes do not decode is
// remembered as failed, so a damaged image costs one decode, not one per frame. The cache
// lives in the context's temporary memory (`cache(ui)`), made on first use.
//
// Decoding off the UI thread. A small image (its header states at most `kInlinePixels`
// pixels, or its header cannot be read, which fails as fast) is decoded at its first
// request. A larger one goes to the background decoder: until its pixels arrive the
// request answers a shared placeholder texture (a faint grey), so the topic keeps its
// image's place and the frame does not wait; when they arrive the UI is asked to repaint
// and the next request uploads them. A failure found in the background turns the answer
// to none from then on.
//
// Memory. The decoded pixels of all entries stay within a budget (`Options::budget`).
// When a new image takes the total past it, the least recently requested images are
// dropped (pixels and texture), except those requested in the current frame, which the
// frame is drawing; a dropped image is decoded again when it is next requested. Frames
// are counted by `next_frame`, which `cache(ui)` calls whenever the UI context starts a
// new one.
//
// Lightbox textures (`large_texture`) sit beside the previews in the same entries: the
// image at full size (within `kLargeSide`), decoded at its first request on the caller's
// thread and kept with its failure like the previews. Each one counts in the budget by its
// texture's bytes (width × height × 4), since one can be as large as the whole budget:
// while one shows, previews not drawn in the frame give way to it, and one requested in
// neither the current frame nor the one before is dropped like a preview when the budget
// needs the room (the lightbox asks for its texture late in each frame). When
// the lightbox closes it calls `release_large`, which lets go of every lightbox texture
// but the one it showed (kept, so reopening the same image is immediate), so the images
// a user looked through do not pile up until the app quits. Remembered failures stay.
//
// Asset identity: the address of the shared `Asset` object, with the cache entry holding
// the object's handle. Every copy of a map (undo snapshots, the last written copy, the
// clipboard fragment) shares that object, so all of them find one entry; and since the
// entry keeps the object alive, its address cannot be reused by another asset while the
// cache exists. Each asset object also gets a number, counted from 1 in the order the
// cache first sees it, which names its textures ("asset-{}", "asset-large-{}").
//
// Invariants: entries are never removed (an entry holds its asset, its identity and its
// failure for the life of the cache; its pixels and textures only while within budget);
// every texture id in `pixels` came from a texture stored in an entry; the held bytes are
// the sum of the entries' pixel sizes and of their lightbox textures' sizes.
// Threading: a `Cache` guards its tables with one mutex held for each whole operation
// (inline decode and upload included). Its callers run on the UI thread, which the
// uploader needs; the lock only makes the shared handle safe wherever else it is held.
// The background decoder's worker never takes that lock (see decoder.hpp) and holds no
// texture, so every texture is made and released on the caller's (UI) thread; destroying
// the cache stops and joins it.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/media/decoder.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/texture.hpp"
#include "core/model.hpp"

namespace vornalith::media {

// [SECTION] File kinds

// The kind of an attached file, from which badges, lists and previews choose an icon and
// colour. Written as a class so that the kinds read `FileKind::Pdf` and the classifier
// `FileKind::of`, with the kind usable in a switch.
class FileKind {
 public:
  enum Value : std::uint8_t {
    Pdf,
    Document,
    Presentation,
    Spreadsheet,
    Table,
    Text,
    Markdown,
    Code,
    Web,
    Vector,
    Image,
    Audio,
    Video,
    Archive,
    Other,
  };

  constexpr FileKind(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }  // NOLINT: switch on a kind

  // The kind of a file from its name's extension (case-insensitive), else from its MIME
  // type (case-sensitive). Never fails: `Other` when nothing matches.
  [[nodiscard]] static FileKind of(std::string_view file_name, std::string_view mime);

 private:
  Value value_;
};

// [SECTION] Images and textures

// A decoded image as 8-bit RGBA with premultiplied alpha, row-major from the top row.
using RgbaImage = toolkit::texture::RgbaImage;
using SharedImage = std::shared_ptr<const RgbaImage>;

// The decoded straight-alpha RGBA of an image as premultiplied RGBA (each colour channel
// times alpha / 255, rounded to the nearest integer).
[[nodiscard]] RgbaImage premultiply(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> straight_rgba);

// The longer side of a decoded preview: the largest topic image (300 layout units) at the
// editor's largest zoom (4).
inline constexpr std::uint32_t kPreviewSide = 1200;
// Images of at most this many pixels (256 × 256) decode at their first request: well
// under a millisecond, and they show in the first frame without a placeholder.
inline constexpr std::uint64_t kInlinePixels = 256 * 256;
// The decoded-pixel budget of a cache: 256 MB, about 45 previews of the largest size.
inline constexpr std::uint64_t kDecodedBudget = 256ull * 1024 * 1024;

class Cache {
 public:
  // A lightbox texture: full size, made and read by the image lightbox alone. One without
  // a texture records that the asset's bytes did not decode (or the upload was refused):
  // an asset object's bytes never change, so trying again would only fail again.
  struct Large {
    toolkit::texture::Handle texture;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };

  struct Options {
    std::uint64_t budget = kDecodedBudget;         // bytes of decoded pixels kept
    std::uint32_t preview_side = kPreviewSide;     // 0: full size
    std::uint64_t inline_pixels = kInlinePixels;   // larger images decode in the background
    std::function<void()> wake;                    // called by the decoder's worker after each image
  };

  // What the cache holds, for the benchmarks and tests.
  struct Stats {
    std::uint64_t budget = 0;
    std::uint64_t held = 0;       // bytes of decoded pixels and lightbox textures now
    std::uint64_t peak = 0;       // the most `held` has been
    std::size_t decoded_here = 0;        // decodes done at a request, on the caller's thread
    std::size_t decoded_background = 0;  // decodes the background decoder finished
    std::size_t evicted = 0;      // images dropped to stay within budget
    std::size_t pending = 0;      // images waiting for the background decoder
    std::size_t large = 0;        // lightbox textures held now
  };

  // Uploads through `uploader` (none: every upload fails), with the default options.
  explicit Cache(std::shared_ptr<toolkit::texture::Uploader> uploader);
  Cache(std::shared_ptr<toolkit::texture::Uploader> uploader, Options options);
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The texture of an image asset, decoding and uploading it on first request (see the
  // file comment for which decodes wait for the background). None for a null handle, when
  // the bytes do not decode (remembered: later requests for the asset object answer none
  // at once) or when the upload failed (not remembered: the next request tries again).
  // While the background decoder works on the asset: the placeholder texture.
  [[nodiscard]] std::optional<ImTextureID> texture(const AssetHandle& asset);

  // The pixels behind a texture that `texture` made; none for any other texture id (the
  // placeholder included).
  [[nodiscard]] std::optional<SharedImage> pixels(ImTextureID id) const;

  // What the cache holds of each image asset it was asked for, found without decoding,
  // uploading or counting a use: the preview's pixels while they are held, or that the
  // bytes did not decode. For work that shows the same pictures off the UI thread (an
  // export), which decodes what is not held itself (`decode_preview_image`).
  struct Held {
    AssetHandle asset;
    SharedImage image;  // null when not held
    bool failed = false;
  };
  [[nodiscard]] std::vector<Held> held() const;
  // The longer side previews are decoded within (0: full size).
  [[nodiscard]] std::uint32_t preview_side() const;

  // The decoder's error text for an asset that did not decode; none when it decoded, is
  // still decoding or was never requested.
  [[nodiscard]] std::optional<std::string> failure(const AssetHandle& asset) const;

  // The number of an asset object in this cache (from 1, in the order first seen), which
  // its texture names carry; 0 for a null handle.
  [[nodiscard]] std::uint64_t identity(const AssetHandle& asset);

  // The lightbox's table of full-size textures, by asset object. `set_large` counts a
  // texture it is given in the budget, as `large_texture` does.
  [[nodiscard]] std::optional<Large> large(const AssetHandle& asset) const;
  void set_large(const AssetHandle& asset, Large entry);
  // The lightbox texture of an image asset, made at the first request and kept until
  // `release_large` or the budget lets it go: the bytes decoded at full size, shrunk with
  // a triangle filter to the largest size within `limit` × `limit` that keeps the aspect
  // ratio (each side rounded, at least 1) when a side exceeds `limit`, and uploaded as
  // "asset-large-{}". A failure is kept as a `Large` without a texture. An empty `Large`
  // for a null handle.
  [[nodiscard]] Large large_texture(const AssetHandle& asset, std::uint32_t limit);
  // Lets go of every lightbox texture except `keep`'s (none: all of them), taking their
  // bytes out of the budget; remembered failures stay. Called when the lightbox closes,
  // with the asset it showed; the others were not drawn in this frame. A caller still
  // holding a released `Large` keeps its texture alive until it drops it.
  void release_large(const AssetHandle& keep);

  // Starts a new frame: images requested before it may be dropped to stay within budget.
  void next_frame();

  // Grows whenever the answer of `texture` for some asset turned between a texture and
  // none (a background decode failed, an upload failed or later succeeded). Whatever was
  // laid out with the cache's answers (a topic's box keeps room for its image only while
  // it has one) is stale when this moved.
  [[nodiscard]] std::uint64_t generation() const;

  [[nodiscard]] Stats stats() const;

  // Waits until the background decoder has nothing queued or in progress, at most
  // `limit`, and takes its results in; true when it got there (tests and benchmarks).
  bool wait_for_decodes(std::chrono::milliseconds limit);

 private:
  struct Entry {
    AssetHandle asset;  // keeps the object, and so its address, for the cache's life
    std::uint64_t identity = 0;
    toolkit::texture::Handle texture;
    SharedImage image;
    std::optional<std::string> failure;
    std::optional<Large> large;
    bool pending = false;            // queued with the background decoder
    std::optional<bool> answered;    // whether the last `texture` answer was a texture
    std::uint64_t last_used = 0;     // the frame of the last `texture` request
    std::uint64_t large_used = 0;    // the frame of the last `large_texture` request
  };
  Entry& entry(const AssetHandle& asset);  // needs mutex_ held; asset not null
  // The rest of `texture`, without the answer bookkeeping; needs mutex_ held.
  std::optional<ImTextureID> answer(Entry& e);
  // Decoded pixels or an error into the entry, charged against the budget; needs mutex_.
  void store(Entry& e, SharedImage image, std::string error, bool background);
  void take_results();       // needs mutex_ held
  void keep_within_budget();  // needs mutex_ held
  std::optional<ImTextureID> placeholder();  // needs mutex_ held
  void drop_image(Entry& e);  // needs mutex_ held
  // Replaces the entry's lightbox texture, keeping `held` and the count; needs mutex_.
  void put_large(Entry& e, std::optional<Large> large);

  mutable std::mutex mutex_;
  std::shared_ptr<toolkit::texture::Uploader> uploader_;    // Guarded by mutex_.
  Options options_;                                         // Guarded by mutex_.
  std::unordered_map<const Asset*, Entry> entries_;        // Guarded by mutex_.
  std::unordered_map<ImTextureID, SharedImage> pixels_;    // Guarded by mutex_.
  std::uint64_t next_identity_ = 1;                        // Guarded by mutex_.
  toolkit::texture::Handle placeholder_;                   // Guarded by mutex_.
  std::uint64_t frame_ = 1;                                // Guarded by mutex_.
  std::uint64_t generation_ = 0;                           // Guarded by mutex_.
  Stats stats_;                                            // Guarded by mutex_.
  // Last: destroyed first, so its worker is stopped before anything it could wake.
  std::unique_ptr<Decoder> decoder_;                       // Guarded by mutex_.
};

// The texture name of an asset: "asset-{}" with its identity in decimal.
[[nodiscard]] std::string texture_name(std::uint64_t identity);

// The lightbox's texture name of an asset: "asset-large-{}".
[[nodiscard]] std::string large_texture_name(std::uint64_t identity);

// The longest side of a lightbox texture: what every driver of the GL versions we run on
// takes, and more than a screen shows.
inline constexpr std::uint32_t kLargeSide = 8192;

// The size within `limit` × `limit` of an image of `width` × `height`: unchanged when it
// fits, else scaled by min(limit / width, limit / height), each side rounded and at least 1.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                                  std::uint32_t limit);

// A premultiplied RGBA image shrunk to `width` × `height` (each at most the image's own
// side and at least 1) with a triangle (bilinear) filter stretched over the scale, so every
// source pixel counts. Working memory is one row of sums. None for an invalid image or size.
[[nodiscard]] std::optional<RgbaImage> shrink_triangle(const RgbaImage& image, std::uint32_t width,
                                                       std::uint32_t height);

// [SECTION] Through the UI context

// The context's cache, made empty on first use (its decoder wakes the context's event
// loop); it lives in the context's temporary memory as long as the context does. Each
// call in a new frame of the context starts a new frame of the cache.
[[nodiscard]] std::shared_ptr<Cache> cache(toolkit::Context& ui);

// The texture of an image asset (see `Cache::texture`).
[[nodiscard]] std::optional<ImTextureID> texture(toolkit::Context& ui, const AssetHandle& asset);

// The pixels behind a texture that `texture` made; none for any other texture id (the
// font atlas, the glyph pages, a lightbox texture).
[[nodiscard]] std::optional<SharedImage> pixels(toolkit::Context& ui, ImTextureID id);

// The lightbox texture of an image asset within `kLargeSide` (see `Cache::large_texture`).
[[nodiscard]] Cache::Large large_texture(toolkit::Context& ui, const AssetHandle& asset);

// Lets go of every lightbox texture but `keep`'s (see `Cache::release_large`); the
// lightbox calls it as it closes.
void release_large(toolkit::Context& ui, const AssetHandle& keep);

}  // namespace vornalith::media
