// Media: the kinds of attached files, and the cache of decoded image assets as textures
// and as RGBA pixels.
//
// The cache decodes each image asset once per UI context, uploads it as a texture and
// keeps both the texture and its premultiplied pixels, which the export rasteriser reads
// back. An asset whose bytes do not decode is remembered as failed, so a damaged image
// costs one decode, not one per frame.
//
// Invariants: entries are never removed; an asset identity is never reused for other
// bytes (the document model hands out a fresh identity per shared asset object), so
// remembering a texture or a failure by identity stays true for the life of the cache.
// Every texture id in `pixels` came from a texture stored in `textures`.
// Threading: a `Cache` guards its tables with one mutex held for each whole operation
// (decode and upload included). Its callers run on the UI thread, which the uploader
// needs; the lock only makes the shared handle safe wherever else it is held.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4
};
using SharedImage = std::shared_ptr<const RgbaImage>;

// A texture made by the GUI toolkit. `handle` keeps the texture alive: the texture is
// deleted when the last copy of the handle goes.
struct Texture {
  ImTextureID id = nullptr;
  std::shared_ptr<void> handle;
};

// The seam to the toolkit's texture upload: makes a texture named `name` from premultiplied
// RGBA pixels, with linear filtering for magnification and minification, clamp to edge and
// no mipmaps. Returns none when the upload failed. It runs under the cache's lock and must
// not call back into the cache. Tests pass a fake that counts calls.
using Uploader = std::function<std::optional<Texture>(const std::string& name, const RgbaImage& image)>;

// The decoded straight-alpha RGBA of an image as premultiplied RGBA (each colour channel
// times alpha / 255, rounded to the nearest integer).
[[nodiscard]] RgbaImage premultiply(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> straight_rgba);

class Cache {
 public:
  // A lightbox texture: full size, made and read by the image lightbox alone.
  struct Large {
    Texture texture;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };

  explicit Cache(Uploader upload);

  // The texture of an image asset, decoding and uploading it on first request. `identity`
  // names the shared asset object; `bytes` are its encoded image file. None when the bytes
  // do not decode (remembered: later requests for the identity answer none at once) or the
  // upload failed (not remembered: the next request tries again).
  [[nodiscard]] std::optional<ImTextureID> texture(std::uint64_t identity,
                                                   std::span<const std::uint8_t> bytes);

  // The pixels behind a texture that `texture` made; none for any other texture id.
  [[nodiscard]] std::optional<SharedImage> pixels(ImTextureID id) const;

  // The decoder's error text for an asset that did not decode; none when it decoded or was
  // never requested.
  [[nodiscard]] std::optional<std::string> failure(std::uint64_t identity) const;

  // The lightbox's table of full-size textures, by asset identity.
  [[nodiscard]] std::optional<Large> large(std::uint64_t identity) const;
  void set_large(std::uint64_t identity, Large entry);

 private:
  struct Entry {
    Texture texture;
    SharedImage image;
  };

  mutable std::mutex mutex_;
  Uploader upload_;                                       // Guarded by mutex_.
  std::unordered_map<std::uint64_t, Entry> textures_;     // Guarded by mutex_.
  std::unordered_map<ImTextureID, SharedImage> pixels_;   // Guarded by mutex_.
  std::unordered_map<std::uint64_t, std::string> failed_; // Guarded by mutex_.
  std::unordered_map<std::uint64_t, Large> large_;        // Guarded by mutex_.
};

// The texture name of an asset: "asset-{}" with the identity in decimal.
[[nodiscard]] std::string texture_name(std::uint64_t identity);

// The lightbox's texture name of an asset: "asset-large-{}".
[[nodiscard]] std::string large_texture_name(std::uint64_t identity);

}  // namespace vornalith::media
