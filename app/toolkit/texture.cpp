// Texture upload through OpenGL, and the reference-counted handle.
// Threading: UI thread only.
#include "app/toolkit/texture.hpp"

#include <GL/gl.h>

#include <cstdint>

namespace vornalith::toolkit::texture {

// Turns RGBA pixels into GL textures and ties each texture's lifetime to shared handle state.
// Handle::upload gets an id from the uploader and wraps it in a State, whose destructor hands the
// id back through a weak pointer, so a handle does not keep its uploader alive and one that
// outlives it releases nothing. GlUploader records each texture's size in sizes_, which update
// checks its rectangle against and release clears. Once alive_ is false, upload, update and
// release return before any GL call.
Handle::State::~State() {
  if (auto u = uploader.lock(); u && id) u->release(id);
}

Handle Handle::upload(const std::shared_ptr<Uploader>& uploader, std::string_view name,
                      const RgbaImage& image) {
  Handle handle;
  if (!uploader) return handle;
  ImTextureID id = uploader->upload(name, image);
  if (!id) return handle;
  handle.state_ = std::make_shared<State>();
  handle.state_->uploader = uploader;
  handle.state_->id = id;
  return handle;
}

std::vector<std::uint8_t> unpremultiply(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    out[i + 3] = static_cast<std::uint8_t>(a);
    for (int c = 0; c < 3; ++c) {
      // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. A channel
      // above its alpha would exceed 255, so the next line clamps it.
      const unsigned v = a == 0 ? 0u : (rgba[i + c] * 255u + a / 2) / a;
      out[i + c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
  }
  return out;
}

ImTextureID GlUploader::upload(std::string_view /*name*/, const RgbaImage& image) {
  if (!alive_ || !image.valid()) return nullptr;
  // Must outlive glTexImage2D, since data may point into it; stays empty when the pixels are
  // already straight.
  const std::vector<std::uint8_t> straight =
      image.premultiplied ? unpremultiply(image.pixels) : std::vector<std::uint8_t>{};
  const std::uint8_t* data = image.premultiplied ? straight.data() : image.pixels.data();

  // Errors left by earlier calls would be taken for this upload's (GL keeps a few flags).
  for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
  }
  GLint last_texture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return nullptr;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(image.width),
               static_cast<GLsizei>(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
  const bool failed = glGetError() != GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
  if (failed) {
    glDeleteTextures(1, &texture);
    return nullptr;
  }
  // The GL name itself is the id, so name 0, refused above, would read as null.
  auto* id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
  sizes_[id] = {static_cast<int>(image.width), static_cast<int>(image.height)};
  return id;
}

bool GlUploader::update(ImTextureID id, int x, int y, int w, int h, const std::uint8_t* rgba, int stride) {
  if (!alive_ || !rgba || w <= 0 || h <= 0 || stride < w * 4 || stride % 4 != 0) return false;
  const auto size = sizes_.find(id);
  if (size == sizes_.end() || x < 0 || y < 0 || x + w > size->second.width || y + h > size->second.height) {
    return false;
  }
  for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
  }
  GLint last_texture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id)));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // GL counts row length in texels, hence the stride % 4 check: a stride of 4096 bytes is 1024
  // texels.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  // Back to the default, because upload passes tightly packed rows without setting it.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const bool failed = glGetError() != GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
  return !failed;
}

void GlUploader::release(ImTextureID id) {
  if (!alive_ || !id) return;
  // GL may hand a deleted name out again, so a stale size must not remain for update to find.
  sizes_.erase(id);
  const auto texture = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
  glDeleteTextures(1, &texture);
}

}  // namespace vornalith::toolkit::texture
