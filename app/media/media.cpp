// File kinds by extension and MIME type, and the media cache of decoded image assets.
// Threading: `FileKind::of` is pure; `Cache` locks its one mutex per operation; the
// functions through the UI context run on the UI thread.
//
// Index
//   [SECTION] File kinds
//   [SECTION] Images and textures
//   [SECTION] Through the UI context
#include "app/media/media.hpp"

#include <imgui_internal.h>  // the context's frame count, read without making it current

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <utility>

#include "app/media/codec.hpp"

namespace vornalith::media {

// [SECTION] File kinds

namespace {

struct KindExtension {
  std::string_view extension;
  FileKind::Value kind;
};

constexpr KindExtension kKindByExtension[] = {
    {"pdf", FileKind::Pdf},
    {"doc", FileKind::Document},      {"docx", FileKind::Document},
    {"odt", FileKind::Document},      {"rtf", FileKind::Document},
    {"pages", FileKind::Document},
    {"ppt", FileKind::Presentation},  {"pptx", FileKind::Presentation},
    {"odp", FileKind::Presentation},  {"key", FileKind::Presentation},
    {"xls", FileKind::Spreadsheet},   {"xlsx", FileKind::Spreadsheet},
    {"ods", FileKind::Spreadsheet},   {"numbers", FileKind::Spreadsheet},
    {"csv", FileKind::Table},         {"tsv", FileKind::Table},
    {"txt", FileKind::Text},          {"log", FileKind::Text},
    {"md", FileKind::Markdown},       {"markdown", FileKind::Markdown},
    {"c", FileKind::Code},    {"h", FileKind::Code},     {"rs", FileKind::Code},
    {"js", FileKind::Code},   {"ts", FileKind::Code},    {"py", FileKind::Code},
    {"go", FileKind::Code},   {"rb", FileKind::Code},    {"kt", FileKind::Code},
    {"sh", FileKind::Code},   {"yml", FileKind::Code},   {"xml", FileKind::Code},
    {"css", FileKind::Code},  {"cpp", FileKind::Code},   {"sql", FileKind::Code},
    {"json", FileKind::Code}, {"toml", FileKind::Code},  {"yaml", FileKind::Code},
    {"java", FileKind::Code}, {"swift", FileKind::Code},
    {"htm", FileKind::Web},           {"html", FileKind::Web},
    {"svg", FileKind::Vector},
    {"png", FileKind::Image},  {"jpg", FileKind::Image},  {"jpeg", FileKind::Image},
    {"gif", FileKind::Image},  {"bmp", FileKind::Image},  {"tif", FileKind::Image},
    {"tiff", FileKind::Image}, {"webp", FileKind::Image}, {"heic", FileKind::Image},
    {"mp3", FileKind::Audio},  {"wav", FileKind::Audio},  {"m4a", FileKind::Audio},
    {"aac", FileKind::Audio},  {"ogg", FileKind::Audio},  {"flac", FileKind::Audio},
    {"mp4", FileKind::Video},  {"mov", FileKind::Video},  {"m4v", FileKind::Video},
    {"avi", FileKind::Video},  {"mkv", FileKind::Video},  {"webm", FileKind::Video},
    {"zip", FileKind::Archive}, {"rar", FileKind::Archive}, {"tar", FileKind::Archive},
    {"tgz", FileKind::Archive}, {"bz2", FileKind::Archive}, {"7z", FileKind::Archive},
    {"gz", FileKind::Archive},
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

FileKind kind_of_mime(std::string_view mime) {
  const auto contains = [&](std::string_view part) { return mime.find(part) != mime.npos; };
  const auto starts = [&](std::string_view prefix) { return mime.substr(0, prefix.size()) == prefix; };
  if (mime == "text/csv") return FileKind::Table;
  if (mime == "text/html") return FileKind::Web;
  if (mime == "text/markdown") return FileKind::Markdown;
  if (mime == "application/pdf") return FileKind::Pdf;
  if (mime == "application/zip") return FileKind::Archive;
  if (mime == "application/json") return FileKind::Code;
  if (contains("word")) return FileKind::Document;
  if (contains("presentation") || contains("powerpoint")) return FileKind::Presentation;
  if (contains("spreadsheet") || contains("excel")) return FileKind::Spreadsheet;
  if (starts("image/")) return FileKind::Image;
  if (starts("audio/")) return FileKind::Audio;
  if (starts("video/")) return FileKind::Video;
  if (starts("text/")) return FileKind::Text;
  return FileKind::Other;
}

}  // namespace

FileKind FileKind::of(std::string_view file_name, std::string_view mime) {
  if (const auto dot = file_name.rfind('.'); dot != file_name.npos) {
    const std::string extension = ascii_lower(file_name.substr(dot + 1));
    const auto* found = std::find_if(std::begin(kKindByExtension), std::end(kKindByExtension),
                                     [&](const KindExtension& k) { return k.extension == extension; });
    if (found != std::end(kKindByExtension)) return found->kind;
  }
  return kind_of_mime(mime);
}

// [SECTION] Images and textures

RgbaImage premultiply(std::uint32_t width, std::uint32_t height,
                      std::span<const std::uint8_t> straight_rgba) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(straight_rgba.begin(), straight_rgba.end());
  image.premultiplied = true;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const unsigned alpha = image.pixels[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      image.pixels[i + c] = static_cast<std::uint8_t>((image.pixels[i + c] * alpha + 127) / 255);
    }
  }
  return image;
}

std::string texture_name(std::uint64_t identity) { return "asset-" + std::to_string(identity); }

std::string large_texture_name(std::uint64_t identity) {
  return "asset-large-" + std::to_string(identity);
}

Cache::Cache(std::shared_ptr<toolkit::texture::Uploader> uploader) : Cache(std::move(uploader), Options{}) {}

Cache::Cache(std::shared_ptr<toolkit::texture::Uploader> uploader, Options options)
    : uploader_(std::move(uploader)), options_(std::move(options)) {
  stats_.budget = options_.budget;
}

Cache::~Cache() {
  decoder_.reset();  // stops and joins the worker before the tables go
}

Cache::Entry& Cache::entry(const AssetHandle& asset) {
  auto [it, added] = entries_.try_emplace(asset.get());
  if (added) {
    it->second.asset = asset;
    it->second.identity = next_identity_++;
  }
  return it->second;
}

std::optional<ImTextureID> Cache::texture(const AssetHandle& asset) {
  if (!asset) return std::nullopt;
  const std::lock_guard lock(mutex_);
  if (decoder_ && decoder_->has_results()) take_results();
  Entry& e = entry(asset);
  e.last_used = frame_;
  const std::optional<ImTextureID> id = answer(e);
  if (e.answered && *e.answered != id.has_value()) ++generation_;
  e.answered = id.has_value();
  return id;
}

std::optional<ImTextureID> Cache::answer(Entry& e) {
  if (e.texture) return e.texture.id();
  // An asset object's bytes never change, so a failed decode would fail again.
  if (e.failure) return std::nullopt;
  if (e.pending) return placeholder();

  if (!e.image) {
    const auto size = image_codec::probe(e.asset->data);
    const bool small = !size || std::uint64_t{size->width} * size->height <= options_.inline_pixels;
    if (!small) {
      if (!decoder_) {
        decoder_ = std::make_unique<Decoder>(options_.wake);
      }
      if (decoder_->submit({e.asset, options_.preview_side})) {
        e.pending = true;
        ++stats_.pending;
        return placeholder();
      }
      // No worker thread could be started: decode here, as before there was one.
    }
    DecodedPreview decoded = decode_preview_image(*e.asset, options_.preview_side);
    store(e, std::move(decoded.image), std::move(decoded.error), false);
    if (e.failure) return std::nullopt;
  }
  // A failed upload keeps the decoded image, so the retry only uploads.
  e.texture = toolkit::texture::Handle::upload(uploader_, texture_name(e.identity), *e.image);
  if (!e.texture) return std::nullopt;
  pixels_[e.texture.id()] = e.image;
  return e.texture.id();
}

void Cache::store(Entry& e, SharedImage image, std::string error, bool background) {
  ++(background ? stats_.decoded_background : stats_.decoded_here);
  if (!image) {
    e.failure = std::move(error);
    return;
  }
  e.image = std::move(image);
  stats_.held += e.image->pixels.size();
  stats_.peak = std::max(stats_.peak, stats_.held);
  keep_within_budget();
}

void Cache::take_results() {
  for (Decoder::Done& done : decoder_->take()) {
    const auto found = entries_.find(done.key);
    if (found == entries_.end() || !found->second.pending) continue;  // cannot happen: entries stay
    Entry& e = found->second;
    e.pending = false;
    --stats_.pending;
    // An image that arrives counts as requested now, or it could be the first to go.
    e.last_used = frame_;
    store(e, std::move(done.image), std::move(done.error), true);
    if (e.failure && e.answered.value_or(false)) {
      // The placeholder kept the image's room; from now on there is none.
      e.answered = false;
      ++generation_;
    }
  }
}

namespace {

// The bytes a lightbox texture takes in the budget: nothing for a remembered failure.
std::uint64_t large_bytes(const std::optional<Cache::Large>& large) {
  if (!large || !large->texture) return 0;
  return std::uint64_t{large->width} * large->height * 4;
}

}  // namespace

void Cache::keep_within_budget() {
  if (stats_.held <= options_.budget) return;
  // Previews and lightbox textures alike, least recently requested first; nothing the
  // current frame requested, which it is drawing. A lightbox texture requested in the
  // frame before stays too: the open lightbox asks for it late in each frame, after the
  // canvas's previews, whose decodes would otherwise drop it and decode it again at full
  // size in every frame that brings one.
  struct Candidate {
    Entry* e;
    bool large;
    std::uint64_t used;
  };
  std::vector<Candidate> candidates;
  for (auto& [key, e] : entries_) {
    if (e.image && e.last_used < frame_) candidates.push_back({&e, false, e.last_used});
    if (large_bytes(e.large) > 0 && e.large_used + 1 < frame_) candidates.push_back({&e, true, e.large_used});
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.used < b.used; });
  for (const Candidate& c : candidates) {
    if (stats_.held <= options_.budget) break;
    if (c.large) {
      // Made again at its next request: it was no failure.
      put_large(*c.e, std::nullopt);
    } else {
      drop_image(*c.e);
    }
    ++stats_.evicted;
  }
}

void Cache::put_large(Entry& e, std::optional<Large> large) {
  const std::uint64_t before = large_bytes(e.large);
  const std::uint64_t after = large_bytes(large);
  stats_.held = stats_.held - before + after;
  stats_.large = stats_.large - (before > 0 ? 1 : 0) + (after > 0 ? 1 : 0);
  stats_.peak = std::max(stats_.peak, stats_.held);
  // The callers let go of a texture only when this frame does not draw it.
  e.large = std::move(large);
}

void Cache::drop_image(Entry& e) {
  stats_.held -= e.image->pixels.size();
  if (e.texture) pixels_.erase(e.texture.id());
  // Not drawn in this frame, so the texture may go now; a caller still holding the
  // pixels keeps them alive.
  e.texture = {};
  e.image.reset();
}

std::optional<ImTextureID> Cache::placeholder() {
  if (!placeholder_) {
    // One faint grey texel, premultiplied, stretched over every waiting image.
    const RgbaImage texel{1, 1, {24, 24, 24, 48}, true};
    placeholder_ = toolkit::texture::Handle::upload(uploader_, "asset-pending", texel);
  }
  if (!placeholder_) return std::nullopt;
  return placeholder_.id();
}

void Cache::next_frame() {
  const std::lock_guard lock(mutex_);
  ++frame_;
}

std::uint64_t Cache::generation() const {
  const std::lock_guard lock(mutex_);
  return generation_;
}

std::vector<Cache::Held> Cache::held() const {
  const std::lock_guard lock(mutex_);
  std::vector<Held> out;
  for (const auto& [key, e] : entries_) {
    if (e.image || e.failure) out.push_back({e.asset, e.image, e.failure.has_value()});
  }
  return out;
}

std::uint32_t Cache::preview_side() const {
  const std::lock_guard lock(mutex_);
  return options_.preview_side;
}

Cache::Stats Cache::stats() const {
  const std::lock_guard lock(mutex_);
  return stats_;
}

bool Cache::wait_for_decodes(std::chrono::milliseconds limit) {
  Decoder* decoder = nullptr;
  {
    const std::lock_guard lock(mutex_);
    decoder = decoder_.get();
  }
  // The decoder lives as long as the cache once made; waiting needs no cache lock.
  const bool idle = decoder == nullptr || decoder->wait_idle(limit);
  const std::lock_guard lock(mutex_);
  if (decoder_) take_results();
  return idle;
}

std::optional<SharedImage> Cache::pixels(ImTextureID id) const {
  const std::lock_guard lock(mutex_);
  if (const auto found = pixels_.find(id); found != pixels_.end()) return found->second;
  return std::nullopt;
}

std::optional<std::string> Cache::failure(const AssetHandle& asset) const {
  const std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(asset.get()); found != entries_.end()) return found->second.failure;
  return std::nullopt;
}

std::uint64_t Cache::identity(const AssetHandle& asset) {
  if (!asset) return 0;
  const std::lock_guard lock(mutex_);
  return entry(asset).identity;
}

std::optional<Cache::Large> Cache::large(const AssetHandle& asset) const {
  const std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(asset.get()); found != entries_.end()) return found->second.large;
  return std::nullopt;
}

void Cache::set_large(const AssetHandle& asset, Large large) {
  if (!asset) return;
  const std::lock_guard lock(mutex_);
  Entry& e = entry(asset);
  e.large_used = frame_;
  put_large(e, std::move(large));
  keep_within_budget();
}

void Cache::release_large(const AssetHandle& keep) {
  const std::lock_guard lock(mutex_);
  for (auto& [key, e] : entries_) {
    // A failure costs nothing and saves a decode that would fail again.
    if (key != keep.get() && large_bytes(e.large) > 0) put_large(e, std::nullopt);
  }
}

// [SECTION] Lightbox textures

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t limit) {
  if (width <= limit && height <= limit) return {width, height};
  const double s = std::min(static_cast<double>(limit) / width, static_cast<double>(limit) / height);
  const auto side = [&](std::uint32_t n) {
    return static_cast<std::uint32_t>(std::clamp(std::lround(n * s), 1L, static_cast<long>(limit)));
  };
  return {side(width), side(height)};
}

namespace {

// The source taps of one output position along an axis: a triangle of half-width
// max(scale, 1) source pixels around the output pixel's centre, weights summing to one.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> triangle_taps(std::uint32_t from, std::uint32_t to) {
  const double scale = static_cast<double>(from) / to;
  const double support = std::max(scale, 1.0);
  std::vector<Taps> all(to);
  for (std::uint32_t i = 0; i < to; ++i) {
    const double centre = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    Taps& t = all[i];
    t.first = static_cast<std::uint32_t>(std::max<std::int64_t>(lo, 0));
    double sum = 0;
    for (std::int64_t x = t.first; x < std::min<std::int64_t>(hi, from); ++x) {
      const double w = std::max(0.0, 1.0 - std::abs((x + 0.5 - centre) / support));
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    // At least the nearest pixel: a tap list is never empty.
    if (sum <= 0) {
      t.first = std::min(static_cast<std::uint32_t>(centre), from - 1);
      t.weights.assign(1, 1.0f);
      sum = 1;
    }
    for (float& w : t.weights) w = static_cast<float>(w / sum);
  }
  return all;
}

}  // namespace

std::optional<RgbaImage> shrink_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  if (!image.valid() || width == 0 || height == 0 || width > image.width || height > image.height) return std::nullopt;
  try {
    const std::vector<Taps> across = triangle_taps(image.width, width);
    const std::vector<Taps> down = triangle_taps(image.height, height);
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.premultiplied = image.premultiplied;
    out.pixels.resize(std::size_t{width} * height * 4);
    std::vector<float> row(std::size_t{image.width} * 4);
    const std::size_t stride = std::size_t{image.width} * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
      // The rows this output row reads, summed first; then across.
      std::fill(row.begin(), row.end(), 0.0f);
      const Taps& v = down[y];
      for (std::size_t k = 0; k < v.weights.size(); ++k) {
        const std::uint8_t* src = image.pixels.data() + (v.first + k) * stride;
        const float w = v.weights[k];
        for (std::size_t i = 0; i < stride; ++i) row[i] += w * static_cast<float>(src[i]);
      }
      std::uint8_t* dst = out.pixels.data() + std::size_t{y} * width * 4;
      for (std::uint32_t x = 0; x < width; ++x) {
        const Taps& h = across[x];
        float sum[4] = {0, 0, 0, 0};
        for (std::size_t k = 0; k < h.weights.size(); ++k) {
          const float* px = row.data() + (h.first + k) * 4;
          for (int c = 0; c < 4; ++c) sum[c] += h.weights[k] * px[c];
        }
        for (int c = 0; c < 4; ++c) dst[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c]), 0L, 255L));
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

Cache::Large Cache::large_texture(const AssetHandle& asset, std::uint32_t limit) {
  if (!asset) return {};
  const std::lock_guard lock(mutex_);
  Entry& e = entry(asset);
  e.large_used = frame_;
  if (e.large) return *e.large;
  Large made;
  try {
    image_codec::Decoded decoded = image_codec::decode_preview(asset->data, {});
    if (decoded.image) {
      image_codec::Image& source = *decoded.image;
      // Premultiplied in place: the full-size pixels are the largest buffer here.
      RgbaImage image;
      image.width = source.width;
      image.height = source.height;
      image.pixels = std::move(source.samples);
      for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        const unsigned alpha = image.pixels[i + 3];
        for (std::size_t c = 0; c < 3; ++c)
          image.pixels[i + c] = static_cast<std::uint8_t>((image.pixels[i + c] * alpha + 127) / 255);
      }
      const auto [w, h] = fit_within(image.width, image.height, std::max<std::uint32_t>(limit, 1));
      if (w != image.width || h != image.height) {
        std::optional<RgbaImage> shrunk = shrink_triangle(image, w, h);
        image = shrunk ? std::move(*shrunk) : RgbaImage{};
      }
      if (image.valid()) {
        made.texture = toolkit::texture::Handle::upload(uploader_, large_texture_name(e.identity), image);
        if (made.texture) {
          made.width = image.width;
          made.height = image.height;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    made = {};
  }
  put_large(e, made);
  keep_within_budget();
  return made;
}

// [SECTION] Through the UI context

namespace {

// The context's cache and the context's frame it last saw.
struct ContextCache {
  std::shared_ptr<Cache> cache;
  int frame = -1;
};

}  // namespace

std::shared_ptr<Cache> cache(toolkit::Context& ui) {
  // One fixed key of the context's temporary memory.
  static const toolkit::memory::Id kCacheId = toolkit::memory::Id::of("media::cache");
  ContextCache& held = ui.memory().get_or_insert_with<ContextCache>(kCacheId, [&] {
    Cache::Options options;
    options.wake = [repaint = ui.repaint_handle()] { repaint.request(); };
    return ContextCache{std::make_shared<Cache>(ui.services().textures, std::move(options)), -1};
  });
  const int frame = ui.imgui() != nullptr ? ui.imgui()->FrameCount : 0;
  if (frame != held.frame) {
    held.frame = frame;
    held.cache->next_frame();
  }
  return held.cache;
}

std::optional<ImTextureID> texture(toolkit::Context& ui, const AssetHandle& asset) {
  return cache(ui)->texture(asset);
}

std::optional<SharedImage> pixels(toolkit::Context& ui, ImTextureID id) { return cache(ui)->pixels(id); }

Cache::Large large_texture(toolkit::Context& ui, const AssetHandle& asset) {
  return cache(ui)->large_texture(asset, kLargeSide);
}

void release_large(toolkit::Context& ui, const AssetHandle& keep) { cache(ui)->release_large(keep); }

}  // namespace vornalith::media
