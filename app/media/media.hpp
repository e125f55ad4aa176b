// Media: the kinds of attached files, and the cache of decoded image assets as textures
// and as RGBA pixels.
//
// The cache decodes each image asset once per UI context, uploads it as a texture through
// the context's texture service and keeps both the texture and its premultiplied pixels,
// which the export rasteriser reads back. An asset whose bytes do not decode is
// remembered as failed, so a damaged image costs one decode, not one per frame. The cache
// lives in the context's temporary memory (`cache(ui)`), made on first use.
//
// Asset identity: the address of the shared `Asset` object, with the cache entry holding
// the object's handle. Every copy of a map (undo snapshots, the last written copy, the
// clipboard fragment) shares that object, so all of them find one entry; and since the
// entry keeps the object alive, its address cannot be reused by another asset while the
// cache exists. Each asset object also gets a number, counted from 1 in the order the
// cache first sees it, which names its textures ("asset-{}", "asset-large-{}").
//
// Invariants: entries are never removed (an entry holds its asset, its texture and its
// pixels for the life of the UI context); every texture id in `pixels` came from a texture
// stored in an entry.
// Threading: a `Cache` guards its tables with one mutex held for each whole operation
// (decode and upload included). Its callers run on the UI thread, which the uploader
// needs; the lock only makes the shared handle safe wherever else it is held.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

class Cache {
 public:
  // A lightbox texture: full size, made and read by the image lightbox alone.
  struct Large {
    toolkit::texture::Handle texture;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };

  // Uploads through `uploader` (none: every upload fails).
  explicit Cache(std::shared_ptr<toolkit::texture::Uploader> uploader);

  // The texture of an image asset, decoding and uploading it on first request. None for a
  // null handle, when the bytes do not decode (remembered: later requests for the asset
  // object answer none at once) or when the upload failed (not remembered: the next
  // request tries again).
  [[nodiscard]] std::optional<ImTextureID> texture(const AssetHandle& asset);

  // The pixels behind a texture that `texture` made; none for any other texture id.
  [[nodiscard]] std::optional<SharedImage> pixels(ImTextureID id) const;

  // The decoder's error text for an asset that did not decode; none when it decoded or was
  // never requested.
  [[nodiscard]] std::optional<std::string> failure(const AssetHandle& asset) const;

  // The number of an asset object in this cache (from 1, in the order first seen), which
  // its texture names carry; 0 for a null handle.
  [[nodiscard]] std::uint64_t identity(const AssetHandle& asset);

  // The lightbox's table of full-size textures, by asset object.
  [[nodiscard]] std::optional<Large> large(const AssetHandle& asset) const;
  void set_large(const AssetHandle& asset, Large entry);

 private:
  struct Entry {
    AssetHandle asset;  // keeps the object, and so its address, for the cache's life
    std::uint64_t identity = 0;
    toolkit::texture::Handle texture;
    SharedImage image;
    std::optional<std::string> failure;
    std::optional<Large> large;
  };
  Entry& entry(const AssetHandle& asset);  // needs mutex_ held; asset not null

  mutable std::mutex mutex_;
  std::shared_ptr<toolkit::texture::Uploader> uploader_;    // Guarded by mutex_.
  std::unordered_map<const Asset*, Entry> entries_;        // Guarded by mutex_.
  std::unordered_map<ImTextureID, SharedImage> pixels_;    // Guarded by mutex_.
  std::uint64_t next_identity_ = 1;                        // Guarded by mutex_.
};

// The texture name of an asset: "asset-{}" with its identity in decimal.
[[nodiscard]] std::string texture_name(std::uint64_t identity);

// The lightbox's texture name of an asset: "asset-large-{}".
[[nodiscard]] std::string large_texture_name(std::uint64_t identity);

// [SECTION] Through the UI context

// The context's cache, made empty on first use; it lives in the context's temporary
// memory as long as the context does.
[[nodiscard]] std::shared_ptr<Cache> cache(toolkit::Context& ui);

// The texture of an image asset (see `Cache::texture`).
[[nodiscard]] std::optional<ImTextureID> texture(toolkit::Context& ui, const AssetHandle& asset);

// The pixels behind a texture that `texture` made; none for any other texture id (the
// font atlas, the glyph pages, a lightbox texture).
[[nodiscard]] std::optional<SharedImage> pixels(toolkit::Context& ui, ImTextureID id);

}  // namespace vornalith::media
