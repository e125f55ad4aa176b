// Texture upload: RGBA images become textures that ImGui can draw (linear filtering for
// magnification and minification, clamp to edge, no mipmaps). An `Uploader` interface
// sits between frame code and OpenGL so that the headless tests can use a fake; it is the
// one way to the GPU for the whole application: the glyph atlas of the text system, the
// media cache's images and the fonts of the test harness all go through it.
// Invariants: a `Handle` keeps its texture alive; the texture is released when the last
// copy of the handle goes away. Handles must be dropped before their uploader shuts
// down; after `GlUploader::shutdown` uploads fail and releases do nothing (the GL
// context is gone).
// Threading: UI thread only (it owns the GL context).
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vornalith::toolkit::texture {

// 8-bit RGBA pixels, row-major from the top row, `width * height * 4` bytes.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  // Colour channels already multiplied by alpha (the form the painters keep). The
  // uploader converts to the straight alpha that ImGui's renderer blends with.
  bool premultiplied = true;

  bool valid() const { return pixels.size() == std::size_t{width} * height * 4 && width > 0 && height > 0; }
};

class Uploader {
 public:
  virtual ~Uploader() = default;
  // Uploads `image` as a texture called `name` (a label for debugging and tests). Returns
  // a null id when the image is invalid or the upload failed.
  virtual ImTextureID upload(std::string_view name, const RgbaImage& image) = 0;
  // Replaces the texels x..x+w, y..y+h of a texture this uploader made with straight-alpha
  // RGBA: `rgba` points at texel (x, y), rows are `stride` bytes apart. False when the id
  // is unknown, the rectangle leaves the texture or the upload failed.
  virtual bool update(ImTextureID id, int x, int y, int w, int h, const std::uint8_t* rgba,
                      int stride) = 0;
  virtual void release(ImTextureID id) = 0;
};

// A texture kept alive by reference count.
class Handle {
 public:
  Handle() = default;
  ImTextureID id() const { return state_ ? state_->id : nullptr; }
  explicit operator bool() const { return id() != nullptr; }

  // Uploads through `uploader`; an empty handle when the upload failed.
  static Handle upload(const std::shared_ptr<Uploader>& uploader, std::string_view name,
                       const RgbaImage& image);

 private:
  struct State {
    std::weak_ptr<Uploader> uploader;
    ImTextureID id = nullptr;
    ~State();
  };
  std::shared_ptr<State> state_;
};

// Straight alpha from premultiplied: each colour channel divided by alpha (rounded);
// fully transparent pixels become transparent black.
std::vector<std::uint8_t> unpremultiply(const std::vector<std::uint8_t>& rgba);

// The OpenGL uploader of the shell. Needs the window's GL context to be current.
class GlUploader final : public Uploader {
 public:
  ImTextureID upload(std::string_view name, const RgbaImage& image) override;
  bool update(ImTextureID id, int x, int y, int w, int h, const std::uint8_t* rgba, int stride) override;
  void release(ImTextureID id) override;
  // Called before the GL context goes away: later calls do nothing.
  void shutdown() { alive_ = false; }

 private:
  struct Size {
    int width = 0;
    int height = 0;
  };
  bool alive_ = true;
  std::unordered_map<ImTextureID, Size> sizes_;  // the textures made and not yet released
};

}  // namespace vornalith::toolkit::texture
