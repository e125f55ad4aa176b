// File kinds by extension and MIME type, and the media cache of decoded image assets.
// Threading: `FileKind::of` is pure; `Cache` locks its one mutex per operation.
#include "app/media.hpp"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

#include "app/image_codec.hpp"

namespace vornalith::media {

// [SECTION] File kinds

namespace {

// Sorts attached files into kinds, and turns encoded image bytes into textures that are kept by
// asset identity. A file's kind comes from a table of lower-case extensions first and from its
// MIME type when the table has no match. For an image, the cache looks for a stored texture, then
// for a stored failure, and only then decodes, premultiplies and uploads. One mutex covers the
// tables, and a success is entered both by asset identity and by texture id, so that the pixels
// can be found again from the id alone.
struct KindExtension {
  std::string_view extension;
  FileKind::Value kind;
};

// Extensions stand without the dot and in lower case, because the lookup lowers the file's
// extension and then compares exactly. The search takes the first match, so a second row for the
// same extension would have no effect.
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

// Changes only the bytes A to Z, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through unaltered.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The order of the tests decides the answer: exact types come before the broad prefixes, so
// "text/csv" is a Table while "text/plain" falls through to Text. An empty type matches nothing
// and gives Other.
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

// A known extension outranks the MIME type: "data.csv" sent as "application/vnd.ms-excel" is a
// Table, not a Spreadsheet.
FileKind FileKind::of(std::string_view file_name, std::string_view mime) {
  // Only the part after the last dot counts, so "backup.tar.gz" is looked up as "gz". A name with
  // no dot, a trailing dot or an unlisted extension goes on to the MIME type.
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
  // The input is copied and then changed in place, so the caller's straight-alpha pixels stay as
  // they were.
  RgbaImage image{width, height, std::vector<std::uint8_t>(straight_rgba.begin(), straight_rgba.end())};
  // The bound i + 3 leaves an incomplete pixel at the end unscaled rather than reading past the
  // buffer.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const unsigned alpha = image.pixels[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      // Adding 127 before the division rounds to nearest: colour 200 at alpha 128 gives (25600 +
      // 127) / 255 = 100. The largest product, 255 × 255, still gives 255, so the cast loses
      // nothing.
      image.pixels[i + c] = static_cast<std::uint8_t>((image.pixels[i + c] * alpha + 127) / 255);
    }
  }
  return image;
}

std::string texture_name(std::uint64_t identity) { return "asset-" + std::to_string(identity); }

std::string large_texture_name(std::uint64_t identity) {
  return "asset-large-" + std::to_string(identity);
}

Cache::Cache(Uploader upload) : upload_(std::move(upload)) {}

std::optional<ImTextureID> Cache::texture(std::uint64_t identity,
                                          std::span<const std::uint8_t> bytes) {
  // The lock is held through decoding and upload, so two requests for one identity cannot both do
  // the work. The mutex is not recursive, so calling another method of this cache from here would
  // deadlock.
  const std::lock_guard lock(mutex_);
  if (const auto found = textures_.find(identity); found != textures_.end()) {
    return found->second.texture.id;
  }
  // An asset's bytes never change under its identity, so a failed decode would fail again.
  if (failed_.contains(identity)) return std::nullopt;

  SharedImage image;
  try {
    image_codec::Decoded decoded = image_codec::decode(bytes);
    if (!decoded.image) {
      failed_.emplace(identity, std::move(decoded.error));
      return std::nullopt;
    }
    const image_codec::Image& source = *decoded.image;
    image = std::make_shared<const RgbaImage>(
        premultiply(source.width, source.height, image_codec::to_rgba8(source)));
  } catch (const std::bad_alloc&) {
    // Running out of memory while the pixels are prepared is recorded like a decode error, so
    // later requests for this identity return none without another attempt.
    failed_.emplace(identity, "out of memory");
    return std::nullopt;
  }
  std::optional<Texture> uploaded = upload_(texture_name(identity), *image);
  // Nothing has been stored at this point, so the next request decodes the bytes again as well as
  // retrying the upload.
  if (!uploaded) return std::nullopt;
  pixels_[uploaded->id] = image;
  // The id is read out before the texture is moved into its entry. Both tables share one pixel
  // buffer through the shared pointer, so the second entry costs no second copy.
  const ImTextureID id = uploaded->id;
  textures_.emplace(identity, Entry{std::move(*uploaded), std::move(image)});
  return id;
}

std::optional<SharedImage> Cache::pixels(ImTextureID id) const {
  const std::lock_guard lock(mutex_);
  // The returned shared pointer keeps the pixels alive after the lock is released.
  if (const auto found = pixels_.find(id); found != pixels_.end()) return found->second;
  return std::nullopt;
}

std::optional<std::string> Cache::failure(std::uint64_t identity) const {
  const std::lock_guard lock(mutex_);
  if (const auto found = failed_.find(identity); found != failed_.end()) return found->second;
  return std::nullopt;
}

std::optional<Cache::Large> Cache::large(std::uint64_t identity) const {
  const std::lock_guard lock(mutex_);
  if (const auto found = large_.find(identity); found != large_.end()) return found->second;
  return std::nullopt;
}

void Cache::set_large(std::uint64_t identity, Large entry) {
  const std::lock_guard lock(mutex_);
  // A second call for the same identity replaces the earlier entry, and the cache's hold on the
  // old texture handle ends with it.
  large_.insert_or_assign(identity, std::move(entry));
}

}  // namespace vornalith::media
