// The text system: galley cache, painting, and Dear ImGui's font atlas (see text.hpp).
//
// Index:
//   [SECTION] Cache keys
//   [SECTION] TextSystem
//   [SECTION] Painting
//   [SECTION] Dear ImGui font atlas
#include "app/toolkit/text.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "app/toolkit/text_field.hpp"
#include "app/toolkit/text_fonts.hpp"
#include "app/toolkit/text_glyphs.hpp"
#include "app/toolkit/text_layout.hpp"

namespace vornalith::toolkit::text {

namespace {

// A galley not used for this many frames leaves the cache.
constexpr std::uint64_t kGalleyFrames = 2;
// Shaped words kept before the word cache starts anew.
constexpr std::size_t kMaxShapedWords = 200'000;

// The most of one text that is shaped and measured. No screen shows more of a topic
// than this (at the smallest zoom a wrapped text this long is still taller than any
// window), and a text of tens of megabytes would otherwise hold the UI thread for
// seconds and its galley a gigabyte. Longer texts are laid out as their first bytes, cut
// at a code point; the text itself stays whole with its owner.
constexpr std::size_t kMaxLaidOutBytes = std::size_t{64} << 10;

std::string_view laid_out_part(std::string_view text) {
  if (text.size() <= kMaxLaidOutBytes) return text;
  std::size_t n = kMaxLaidOutBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// [SECTION] Cache keys
//
// A key holds everything a galley depends on: the header (pixels per point, wrap width,
// alignment, section count), each section (byte range and format) and the text. The
// one-section form of TextSystem::layout writes the same key as a one-section job.
// Keys are written in place into a reused string, its size worked out first, since
// appending the dozen small parts one by one costs a call and a capacity check each.

constexpr std::size_t kHeaderBytes = sizeof(float) + sizeof(float) + 1 + sizeof(std::uint32_t);
constexpr std::size_t kRangeBytes = 2 * sizeof(std::uint64_t);

// Lines and leading space are rare: the format's flags say which of them follow, so
// that the usual key is shorter (and a cached lookup compares fewer bytes).
std::uint8_t format_flags(const TextFormat& f) {
  return static_cast<std::uint8_t>((f.color ? 1 : 0) | (f.italics ? 2 : 0) | (f.valign == VAlign::Center ? 4 : 0) |
                                   (f.underline != 0 ? 8 : 0) | (f.strikethrough != 0 ? 16 : 0) |
                                   (f.leading_space != 0 ? 32 : 0));
}

std::size_t format_bytes(const TextFormat& f) {
  const std::uint8_t flags = format_flags(f);
  const std::size_t lines = ((flags & 8) ? 1 : 0) + ((flags & 16) ? 1 : 0) + ((flags & 32) ? 1 : 0);
  return sizeof(float) + sizeof(Color) + 1 + lines * sizeof(float) + f.family.size() + 1;
}

struct KeyWriter {
  char* at;

  template <typename T>
  void put(const T& value) {
    std::memcpy(at, &value, sizeof(T));
    at += sizeof(T);
  }
  void put_bytes(std::string_view bytes) {
    if (bytes.empty()) return;  // an empty view may have no data pointer
    std::memcpy(at, bytes.data(), bytes.size());
    at += bytes.size();
  }
  void put_header(float ppp, float wrap, Align align, std::uint32_t sections) {
    put(ppp);
    put(wrap);
    put(static_cast<std::uint8_t>(align));
    put(sections);
  }
  void put_section(std::size_t begin, std::size_t end, const TextFormat& f) {
    put(static_cast<std::uint64_t>(begin));
    put(static_cast<std::uint64_t>(end));
    put(f.size);
    put(f.color.value_or(0));
    const std::uint8_t flags = format_flags(f);
    put(flags);
    if (flags & 8) put(f.underline);
    if (flags & 16) put(f.strikethrough);
    if (flags & 32) put(f.leading_space);
    put_bytes(f.family);
    put('\0');
  }
};

// A 64-bit hash of a key, 16 bytes per step with one wide multiply (keys are short and
// hashed on every lookup). Only the table's probing depends on it: keys that hash
// alike are still told apart by comparing them in full.
std::uint64_t key_hash(std::string_view key) {
  constexpr std::uint64_t kA = 0xa0761d6478bd642full;
  constexpr std::uint64_t kB = 0xe7037ed1a0b428dbull;
  constexpr std::uint64_t kC = 0x8ebc6af09c88c6e3ull;
  __extension__ typedef unsigned __int128 Wide;  // GCC and Clang on 64-bit targets
  const auto mix = [](std::uint64_t a, std::uint64_t b) {
    const Wide r = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
  };
  const auto read8 = [](const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  const auto read4 = [](const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return std::uint64_t{v};
  };
  const char* p = key.data();
  const std::size_t n = key.size();
  std::uint64_t seed = mix(n ^ kA, kC);
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n > 16) {
    std::size_t left = n;
    while (left > 16) {
      seed = mix(read8(p) ^ kB, read8(p + 8) ^ seed);
      p += 16;
      left -= 16;
    }
    // The last 16 bytes, overlapping what went before when fewer are left.
    a = read8(p + left - 16);
    b = read8(p + left - 8);
  } else if (n >= 8) {
    a = read8(p);
    b = read8(p + n - 8);
  } else if (n >= 4) {
    a = read4(p);
    b = read4(p + n - 4);
  } else if (n > 0) {
    a = (std::uint64_t{static_cast<unsigned char>(p[0])} << 16) |
        (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) | static_cast<unsigned char>(p[n - 1]);
  }
  return mix(kB ^ n, mix(a ^ kB, b ^ seed));
}

}  // namespace

// [SECTION] TextSystem

// Galleys by job: open addressing with linear probing over slots that hold the key's
// hash and the frame of last use, so that a lookup touches one slot and the galley, and
// the per-frame sweep walks one array. Keys are compared in full on a hash match.
class GalleyCache {
 public:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t last_used = 0;
    std::shared_ptr<Galley> galley;  // empty: free slot
  };

  Slot* find(std::uint64_t hash, std::string_view key, std::uint64_t frame) {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (!slot.galley) return nullptr;
      if (slot.hash == hash && slot.galley->key() == key) {
        slot.last_used = frame;
        return &slot;
      }
    }
  }
  // The slot stays valid until the next insert or sweep.
  Slot& insert(std::uint64_t hash, std::shared_ptr<Galley> galley, std::uint64_t frame) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    ++count_;
    return slots_[place(Slot{hash, frame, std::move(galley)})];
  }
  // Drops the galleys last used before `oldest`. The table then shrinks to fit what is
  // left: the sweep walks every slot each frame, so a table once grown for a burst (every
  // topic of a large map laid out once) would otherwise cost that much in every frame.
  void sweep(std::uint64_t oldest) {
    for (std::size_t i = 0; i < slots_.size();) {
      if (slots_[i].galley && slots_[i].last_used < oldest) {
        erase_at(i);
      } else {
        ++i;
      }
    }
    if (slots_.size() > kMinSlots && count_ * 8 < slots_.size()) rebuild(std::max(kMinSlots, std::bit_ceil(count_ * 2)));
  }
  void clear() {
    slots_.clear();
    count_ = 0;
    mask_ = 0;
  }
  [[nodiscard]] std::size_t size() const { return count_; }

 private:
  std::size_t place(Slot slot) {
    std::size_t i = slot.hash & mask_;
    while (slots_[i].galley) i = (i + 1) & mask_;
    slots_[i] = std::move(slot);
    return i;
  }
  static constexpr std::size_t kMinSlots = 1024;

  void grow() { rebuild(std::max(kMinSlots, slots_.size() * 2)); }
  // Places every galley again in a table of `capacity` slots (a power of two that keeps
  // the load under three quarters).
  void rebuild(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    mask_ = slots_.size() - 1;
    for (auto& slot : old) {
      if (slot.galley) place(std::move(slot));
    }
  }
  // Backward-shift deletion keeps every probe chain unbroken without tombstones.
  void erase_at(std::size_t i) {
    slots_[i] = Slot{};
    --count_;
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & mask_; slots_[j].galley; j = (j + 1) & mask_) {
      const std::size_t home = slots_[j].hash & mask_;
      // Move j into the hole unless its home lies cyclically in (hole, j].
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (!stays) {
        slots_[hole] = std::move(slots_[j]);
        slots_[j] = Slot{};
        hole = j;
      }
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::size_t mask_ = 0;
};

namespace {

// A second fingerprint of a key, independent of `key_hash`: together 128 bits, so that
// two keys of the sizes a copy measured are never taken for one another.
std::uint64_t key_check(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

struct MeasuredSizes {
  struct Entry {
    std::uint64_t hash = 0;
    std::uint64_t check = 0;
    ImVec2 size{0, 0};
  };
  std::weak_ptr<const int> source;  // the identity of the system measured for
  std::uint64_t epoch = 0;          // its font definitions and fonts' generation then
  std::uint64_t generation = 0;
  std::vector<Entry> entries;       // ascending by (hash, check)

  [[nodiscard]] const Entry* find(std::uint64_t hash, std::uint64_t check) const {
    const auto it = std::lower_bound(entries.begin(), entries.end(), std::pair{hash, check},
                                     [](const Entry& e, const std::pair<std::uint64_t, std::uint64_t>& k) {
                                       return std::pair{e.hash, e.check} < k;
                                     });
    return it != entries.end() && it->hash == hash && it->check == check ? &*it : nullptr;
  }
};

struct TextSystem::Impl {
  explicit Impl(fonts::Definitions defs, AtlasTextures textures)
      : fonts(std::make_unique<FontCollection>(std::move(defs))), atlas(std::move(textures)) {}

  std::unique_ptr<FontCollection> fonts;
  Shaper shaper;
  GlyphAtlas atlas;
  GalleyArena arena;
  GalleyCache galleys;
  std::string key;
  std::vector<Section> clipped_sections;  // of a job longer than kMaxLaidOutBytes
  std::uint64_t frame = 1;
  std::uint64_t font_generation = 0;
  std::uint64_t epoch = 1;  // grows when the font definitions are replaced
  // Who this system is to the sizes its measuring copies hand back.
  std::shared_ptr<const int> identity = std::make_shared<const int>(0);
  // A measuring copy: the sizes it works out are for this system, fonts and definitions;
  // it keeps them in `measured` (in the order measured, repeats included) instead of
  // caching galleys, and hands out its last galley from `last_made`.
  bool measuring = false;
  std::vector<MeasuredSizes::Entry> measured;
  std::shared_ptr<Galley> last_made;
  std::weak_ptr<const int> measured_for;
  std::uint64_t measured_epoch = 0;
  std::uint64_t measured_generation = 0;
  // Adopted sizes from measuring copies, oldest first; all for the current fonts.
  std::deque<std::shared_ptr<const MeasuredSizes>> adopted;
  std::size_t adopted_entries = 0;
  std::size_t layouts = 0;
  std::size_t key_bytes = 0;  // see TextSystemStats
  std::string system_language;
  std::function<void()> system_ready;  // handed to the loader's worker thread
  std::function<void(const Galley&)> paint_observer;  // sees every painted galley (tests)
  bool system_requested = false;
  bool system_now = false;

  // Colour emoji of ImGui's atlas, one record per font given emoji (see the section).
  struct ImGuiEmoji {
    struct Entry {
      ImWchar codepoint;
      std::uint32_t glyph;  // in the emoji face
      float advance;        // pixels, rounded
      bool invisible;       // joiners and selectors: no room, nothing drawn
    };
    ImFont* font = nullptr;
    float em_pixels = 0;
    std::vector<Entry> entries;     // ascending by code point
    std::vector<std::uint32_t> marker_entries;  // the entry of each marker texel
    int marker_rect = -1;           // custom rect: one transparent texel per entry
    int marker_columns = 1;
    int pool_rect = -1;             // custom rect where drawn emoji are placed
    int pool_width = 0, pool_height = 0;
    int shelf_x = 0, shelf_y = 0, shelf_height = 0;  // next free place in the pool
    ImVec2 marker_min{0, 0}, marker_max{0, 0};       // the marker texels' UV bounds
  };
  std::vector<ImGuiEmoji> imgui_emoji;
  // Emoji drawn so far, by code point, at the size they were drawn: placed again when
  // the atlas is rebuilt. A failed rasterisation is kept too (no bitmap), so that it is
  // tried once.
  struct DrawnEmoji {
    float em_pixels;
    std::optional<ColorBitmap> bitmap;
  };
  std::unordered_map<ImWchar, DrawnEmoji> drawn_emoji;
  bool imgui_emoji_finished = false;  // the records belong to a built atlas
  std::deque<std::vector<ImWchar>> glyph_ranges;  // ImGui keeps pointers until it builds

  std::unordered_map<ImGuiID, std::unique_ptr<FieldState>> fields;
  ImGuiID focus_request = 0;

  void sync_fonts() {
    if (fonts->generation() != font_generation) {
      // Characters may now map to other faces: every galley is laid out anew, and sizes
      // measured with the fonts before are no answer.
      galleys.clear();
      adopted.clear();
      adopted_entries = 0;
      font_generation = fonts->generation();
    }
  }

  // The size of the text whose key is in `key`, from the adopted sizes.
  [[nodiscard]] std::optional<ImVec2> adopted_size(std::uint64_t hash) const {
    if (adopted.empty()) return std::nullopt;
    const std::uint64_t check = key_check(key);
    for (auto it = adopted.rbegin(); it != adopted.rend(); ++it) {
      if (const MeasuredSizes::Entry* e = (*it)->find(hash, check)) return e->size;
    }
    return std::nullopt;
  }

  // The cached galley of the key in `key` (written by the caller), laid out by `build`
  // and cached when missing. The reference stays valid until the next lookup.
  template <class Build>
  const std::shared_ptr<Galley>& galley(Build build) {
    key_bytes += key.size();
    const std::uint64_t hash = key_hash(key);
    if (auto* slot = galleys.find(hash, key, frame)) return slot->galley;
    std::shared_ptr<Galley> made = build();
    ++layouts;
    made->epoch_ = epoch;
    made->set_key(key);
    if (measuring) {
      // A measuring copy keeps the size, not the galley: it measures a whole map at a
      // time, and a galley for every topic would cost far more than its 24 bytes here.
      measured.push_back({hash, key_check(key), made->size()});
      last_made = std::move(made);
      return last_made;
    }
    return galleys.insert(hash, std::move(made), frame).galley;
  }

  // Writes the key of a job's text and sections into `key`.
  void job_key(std::string_view text, std::span<const Section> sections, float wrap_width, Align align,
               float ppp) {
    std::size_t size = kHeaderBytes + text.size();
    for (const auto& s : sections) size += kRangeBytes + format_bytes(s.format);
    key.resize(size);
    KeyWriter w{key.data()};
    w.put_header(ppp, wrap_width, align, static_cast<std::uint32_t>(sections.size()));
    for (const auto& s : sections) w.put_section(s.begin, s.end, s.format);
    w.put_bytes(text);
    assert(w.at == key.data() + key.size());
  }

  // Writes the key of a one-section text into `key`: the key of the one-section job,
  // without copying the text into a job first.
  void text_key(std::string_view text, const TextFormat& format, float wrap_width, Align align, float ppp) {
    key.resize(kHeaderBytes + kRangeBytes + format_bytes(format) + text.size());
    KeyWriter w{key.data()};
    w.put_header(ppp, wrap_width, align, 1);
    w.put_section(0, text.size(), format);
    w.put_bytes(text);
    assert(w.at == key.data() + key.size());
  }

  const std::shared_ptr<Galley>& job_galley(const LayoutJob& job, float ppp) {
    sync_fonts();
    const std::string_view text = laid_out_part(job.text);
    std::span<const Section> sections = job.sections;
    if (text.size() < job.text.size()) {
      // The sections of the part laid out; the key then holds no more than it either.
      clipped_sections.clear();
      for (const Section& s : job.sections) {
        if (s.begin >= text.size() && !clipped_sections.empty()) continue;
        clipped_sections.push_back(
            Section{std::min(s.begin, text.size()), std::min(s.end, text.size()), s.format});
      }
      sections = clipped_sections;
    }
    job_key(text, sections, job.wrap_width, job.align, ppp);
    return galley([&] {
      return LayoutBuilder::build(arena, *fonts, shaper, text, sections, job.wrap_width, job.align, ppp);
    });
  }

  // The size of the galley `text_galley` gives: the cached galley's, else an adopted
  // size, else laid out and cached.
  ImVec2 text_size(std::string_view whole, const TextFormat& format, float wrap_width, Align align, float ppp) {
    sync_fonts();
    if (!adopted.empty()) {
      text_key(laid_out_part(whole), format, wrap_width, align, ppp);
      key_bytes += key.size();
      const std::uint64_t hash = key_hash(key);
      if (auto* slot = galleys.find(hash, key, frame)) return slot->galley->size();
      if (const std::optional<ImVec2> size = adopted_size(hash)) return *size;
    }
    return text_galley(whole, format, wrap_width, align, ppp)->size();
  }

  const std::shared_ptr<Galley>& text_galley(std::string_view whole, const TextFormat& format, float wrap_width,
                                             Align align, float ppp) {
    sync_fonts();
    const std::string_view text = laid_out_part(whole);
    text_key(text, format, wrap_width, align, ppp);
    return galley([&] {
      const Section section{0, text.size(), format};
      return LayoutBuilder::build(arena, *fonts, shaper, text, std::span<const Section>(&section, 1), wrap_width,
                                  align, ppp);
    });
  }
};

TextSystem::TextSystem(fonts::Definitions definitions, AtlasTextures textures)
    : impl_(std::make_unique<Impl>(std::move(definitions), std::move(textures))) {
  impl_->font_generation = impl_->fonts->generation();
}

TextSystem::~TextSystem() = default;

void TextSystem::set_definitions(fonts::Definitions definitions) {
  if (definitions == impl_->fonts->definitions()) return;
  const bool system_loaded = impl_->fonts->system_fonts_loaded();
  impl_->fonts = std::make_unique<FontCollection>(std::move(definitions));
  ++impl_->epoch;  // face numbers of older galleys name nothing now
  clear_caches();
  if (system_loaded || impl_->system_now) {
    impl_->fonts->load_system_fonts_now(impl_->system_language);
  } else if (impl_->system_requested) {
    impl_->fonts->start_system_font_loader(impl_->system_language, impl_->system_ready);
  }
  impl_->font_generation = 0;
}

const fonts::Definitions& TextSystem::definitions() const { return impl_->fonts->definitions(); }

void TextSystem::start_system_font_loader(std::string language, std::function<void()> on_ready) {
  impl_->system_language = language;
  impl_->system_requested = true;
  impl_->system_ready = on_ready;
  impl_->fonts->start_system_font_loader(std::move(language), std::move(on_ready));
}

void TextSystem::load_system_fonts_now(std::string language) {
  impl_->system_language = language;
  impl_->system_now = true;
  impl_->fonts->load_system_fonts_now(language);
  impl_->sync_fonts();
}

bool TextSystem::system_fonts_loaded() const { return impl_->fonts->system_fonts_loaded(); }

MeasuringCopy TextSystem::measuring_copy() const {
  MeasuringCopy recipe;
  recipe.definitions_ = impl_->fonts->definitions();
  recipe.pixels_per_point_ = pixels_per_point_;
  // The same list, not a new reading of the system's: fontconfig's answer may differ
  // from the one this system took (fonts installed meanwhile), and so would the sizes.
  if (impl_->fonts->system_fonts_loaded())
    recipe.system_ = std::make_shared<const std::vector<SystemFont>>(impl_->fonts->system_fonts());
  recipe.source_ = impl_->identity;
  recipe.epoch_ = impl_->epoch;
  recipe.generation_ = impl_->fonts->generation();
  recipe.adopted_.assign(impl_->adopted.begin(), impl_->adopted.end());
  return recipe;
}

std::unique_ptr<TextSystem> MeasuringCopy::make() const {
  auto copy = std::make_unique<TextSystem>(definitions_);
  copy->pixels_per_point_ = pixels_per_point_;
  if (system_) {
    copy->impl_->fonts->adopt_system_fonts(*system_);
    copy->impl_->sync_fonts();
  }
  copy->impl_->measuring = true;
  copy->impl_->measured_for = source_;
  copy->impl_->measured_epoch = epoch_;
  copy->impl_->measured_generation = generation_;
  // After the fonts are in (taking them in drops adopted sizes): the sizes are those of
  // the same fonts, as the copy has them. What they answer is not measured, so it is not
  // handed back either.
  copy->impl_->adopted.assign(adopted_.begin(), adopted_.end());
  for (const auto& sizes : adopted_) copy->impl_->adopted_entries += sizes->entries.size();
  return copy;
}

std::shared_ptr<const MeasuredSizes> TextSystem::take_measured_sizes() {
  std::shared_ptr<MeasuredSizes> sizes;
  if (!impl_->measured_for.expired()) {
    sizes = std::make_shared<MeasuredSizes>();
    sizes->source = impl_->measured_for;
    sizes->epoch = impl_->measured_epoch;
    sizes->generation = impl_->measured_generation;
    sizes->entries = std::move(impl_->measured);
    const auto key = [](const MeasuredSizes::Entry& e) { return std::pair{e.hash, e.check}; };
    std::sort(sizes->entries.begin(), sizes->entries.end(),
              [&](const auto& a, const auto& b) { return key(a) < key(b); });
    sizes->entries.erase(std::unique(sizes->entries.begin(), sizes->entries.end(),
                                     [&](const auto& a, const auto& b) { return key(a) == key(b); }),
                         sizes->entries.end());
  }
  impl_->measured.clear();
  impl_->last_made.reset();
  impl_->galleys.clear();
  return sizes;
}

void TextSystem::adopt_sizes(std::shared_ptr<const MeasuredSizes> sizes) {
  if (!sizes || sizes->entries.empty()) return;
  impl_->sync_fonts();
  const std::shared_ptr<const int> source = sizes->source.lock();
  if (source != impl_->identity || sizes->epoch != impl_->epoch || sizes->generation != impl_->fonts->generation())
    return;
  impl_->adopted_entries += sizes->entries.size();
  impl_->adopted.push_back(std::move(sizes));
  while (impl_->adopted.size() > 1 && impl_->adopted_entries > kKeptMeasuredSizes) {
    impl_->adopted_entries -= impl_->adopted.front()->entries.size();
    impl_->adopted.pop_front();
  }
}

void TextSystem::set_pixels_per_point(float pixels_per_point) {
  if (pixels_per_point > 0 && std::isfinite(pixels_per_point)) pixels_per_point_ = pixels_per_point;
}

void TextSystem::begin_frame() {
  ++impl_->frame;
  impl_->fonts->poll_system_fonts();
  impl_->sync_fonts();
  if (impl_->atlas.over_budget()) impl_->atlas.reset();
  if (impl_->shaper.size() > kMaxShapedWords) impl_->shaper.clear();
  if (impl_->frame > kGalleyFrames) impl_->galleys.sweep(impl_->frame - kGalleyFrames);
}

void TextSystem::flush_uploads() { impl_->atlas.flush(); }

GalleyPtr TextSystem::layout(const LayoutJob& job) { return impl_->job_galley(job, pixels_per_point_); }

GalleyPtr TextSystem::layout(std::string_view text, const TextFormat& format, float wrap_width, Align align) {
  return impl_->text_galley(text, format, wrap_width, align, pixels_per_point_);
}

ImVec2 TextSystem::size_of(const LayoutJob& job) { return impl_->job_galley(job, pixels_per_point_)->size(); }

ImVec2 TextSystem::size_of(std::string_view text, const TextFormat& format, float wrap_width, Align align) {
  return impl_->text_size(text, format, wrap_width, align, pixels_per_point_);
}

FieldState& TextSystem::field(ImGuiID id) {
  auto& slot = impl_->fields[id];
  if (!slot) slot = std::make_unique<FieldState>();
  return *slot;
}

bool TextSystem::has_field(ImGuiID id) const { return impl_->fields.contains(id); }

ImGuiID& TextSystem::field_focus_request() { return impl_->focus_request; }

void TextSystem::clear_caches() {
  impl_->galleys.clear();
  impl_->adopted.clear();
  impl_->adopted_entries = 0;
  impl_->shaper.clear();
  impl_->atlas.reset();
}

TextSystemStats TextSystem::stats() const {
  return TextSystemStats{impl_->galleys.size(),      impl_->layouts,
                         impl_->shaper.size(),        impl_->atlas.glyph_count(),
                         impl_->atlas.page_count(),   impl_->atlas.rasterised(),
                         impl_->key_bytes};
}

float TextSystem::row_height(const TextFormat& format) {
  FontCollection& fonts = *impl_->fonts;
  const Face& face = fonts.face(fonts.primary_face(fonts.family_id(format.family)));
  return (face.ascender + face.descender + face.line_gap) * format.size;
}

bool TextSystem::family_has_glyph(std::string_view family, char32_t codepoint) {
  FontCollection& fonts = *impl_->fonts;
  const std::uint16_t id = fonts.family_id(family);
  return fonts.face(fonts.face_for(id, codepoint, false, false)).has(codepoint);
}

// [SECTION] Painting

std::span<const GlyphQuad> TextSystem::quads(const Galley& galley) {
  GlyphAtlas& atlas = impl_->atlas;
  if (galley.quads_generation_ == atlas.generation()) return galley.quads_;
  if (galley.epoch_ != impl_->epoch) return {};  // laid out with fonts that are gone
  auto& out = galley.quads_;
  out.clear();
  out.reserve(galley.glyphs_.size() + galley.lines_.size());
  const float ppp = galley.pixels_per_point_;
  FontCollection& fonts = *impl_->fonts;
  for (const auto& g : galley.glyphs_) {
    const Section& section = galley.sections_[g.section];
    const float pixel_size = section.format.size * ppp;
    if (pixel_size < 0.5f) continue;  // smaller than a pixel: nothing legible to draw
    // The pen snaps to a whole pixel plus a quarter step; the step picks the bitmap.
    const float pen_x = (g.x + g.offset.x) * ppp;
    const int steps = GlyphAtlas::subpixel_steps(pixel_size);
    const float whole = std::floor(pen_x);
    int step = static_cast<int>((pen_x - whole) * static_cast<float>(steps) + 0.5f);
    float base_x = whole;
    if (step >= steps) {
      step = 0;
      base_x += 1;
    }
    const int subpixel = steps == 4 ? step : 0;
    const AtlasGlyph a = atlas.glyph(fonts, g.face, g.glyph, pixel_size, subpixel, section.format.italics);
    if (a.empty) continue;
    const float base_y = std::round((g.baseline + g.offset.y) * ppp);
    const float x0 = base_x + a.left * a.scale;
    const float y0 = base_y - a.top * a.scale;
    GlyphQuad q;
    q.min = {x0 / ppp, y0 / ppp};
    q.max = {(x0 + a.width * a.scale) / ppp, (y0 + a.height * a.scale) / ppp};
    std::copy(std::begin(a.texel), std::end(a.texel), std::begin(q.texel));
    q.page = a.page;
    q.section_bits = static_cast<std::uint16_t>(std::min<std::uint16_t>(g.section, 0x7FFF) | (a.colored ? 0x8000 : 0));
    out.push_back(q);
  }
  for (const auto& line : galley.lines_) {
    // Lines keep at least one pixel of thickness so thin strokes do not vanish.
    float y0 = line.min.y * ppp, y1 = line.max.y * ppp;
    if (y1 - y0 < 1) {
      const float mid = (y0 + y1) / 2;
      y0 = mid - 0.5f;
      y1 = mid + 0.5f;
    }
    GlyphQuad q;
    q.min = {std::round(line.min.x * ppp) / ppp, y0 / ppp};
    q.max = {std::round(line.max.x * ppp) / ppp, y1 / ppp};
    std::fill(std::begin(q.texel), std::end(q.texel), GlyphAtlas::kWhiteTexel);
    q.page = out.empty() ? 0 : out.front().page;
    q.section_bits = std::min<std::uint16_t>(line.section, 0x7FFF);
    out.push_back(q);
  }
  galley.quads_generation_ = atlas.generation();
  return out;
}

ImTextureID TextSystem::page_texture(std::uint16_t page) const { return impl_->atlas.texture(page); }

std::optional<ImageView> TextSystem::atlas_pixels(ImTextureID texture) const {
  return impl_->atlas.pixels(texture);
}

void TextSystem::observe_paint(std::function<void(const Galley&)> observer) {
  impl_->paint_observer = std::move(observer);
}

void TextSystem::paint(ImDrawList& draw_list, ImVec2 pos, const Galley& galley, Color fallback,
                       std::optional<Color> override_color) {
  if (impl_->paint_observer) impl_->paint_observer(galley);
  const auto quad_list = quads(galley);
  if (quad_list.empty()) return;
  const float ppp = galley.pixels_per_point_;
  const ImVec2 origin{std::round(pos.x * ppp) / ppp, std::round(pos.y * ppp) / ppp};

  // Colours per section: text colour, and the untinted white (with the text's alpha)
  // that colour emoji take.
  constexpr std::size_t kInline = 8;
  ImU32 inline_colors[kInline * 2];
  std::vector<ImU32> heap_colors;
  const std::size_t n_sections = galley.section_count_;
  ImU32* colors = inline_colors;
  if (n_sections > kInline) {
    heap_colors.resize(n_sections * 2);
    colors = heap_colors.data();
  }
  for (std::size_t s = 0; s < n_sections; ++s) {
    ImU32 c = fallback;
    if (override_color) {
      c = *override_color;
    } else if (s < Galley::kInlineColors) {
      const std::uint64_t packed = galley.section_colors_[s];
      if (packed >> 32) c = static_cast<ImU32>(packed);
    } else {
      c = galley.sections_[s].format.color.value_or(fallback);
    }
    colors[s * 2] = c;
    colors[s * 2 + 1] = (c & IM_COL32_A_MASK) | (IM_COL32_WHITE & ~IM_COL32_A_MASK);
  }

  // Runs of one page; at most kBatch quads per reservation, so that 16-bit indices
  // never overflow within one.
  constexpr std::size_t kBatch = 8192;
  std::size_t i = 0;
  while (i < quad_list.size()) {
    const std::uint16_t page = quad_list[i].page;
    std::size_t j = i;
    while (j < quad_list.size() && j - i < kBatch && quad_list[j].page == page) ++j;
    const auto count = static_cast<int>(j - i);
    draw_list.PushTextureID(impl_->atlas.texture(page));
    draw_list.PrimReserve(count * 6, count * 4);
    ImDrawVert* v = draw_list._VtxWritePtr;
    ImDrawIdx* idx = draw_list._IdxWritePtr;
    auto base = static_cast<ImDrawIdx>(draw_list._VtxCurrentIdx);
    for (std::size_t k = i; k < j; ++k) {
      const GlyphQuad& q = quad_list[k];
      const ImU32 col = colors[std::min<std::size_t>(q.section(), n_sections - 1) * 2 + (q.colored() ? 1 : 0)];
      const float x0 = origin.x + q.min.x, y0 = origin.y + q.min.y;
      const float x1 = origin.x + q.max.x, y1 = origin.y + q.max.y;
      constexpr float kTexel = 1.f / kAtlasPageSize;
      const float u0 = q.texel[0] * kTexel, v0 = q.texel[1] * kTexel;
      const float u1 = q.texel[2] * kTexel, v1 = q.texel[3] * kTexel;
      v[0] = ImDrawVert{{x0, y0}, {u0, v0}, col};
      v[1] = ImDrawVert{{x1, y0}, {u1, v0}, col};
      v[2] = ImDrawVert{{x1, y1}, {u1, v1}, col};
      v[3] = ImDrawVert{{x0, y1}, {u0, v1}, col};
      idx[0] = base;
      idx[1] = static_cast<ImDrawIdx>(base + 1);
      idx[2] = static_cast<ImDrawIdx>(base + 2);
      idx[3] = base;
      idx[4] = static_cast<ImDrawIdx>(base + 2);
      idx[5] = static_cast<ImDrawIdx>(base + 3);
      v += 4;
      idx += 6;
      base = static_cast<ImDrawIdx>(base + 4);
    }
    draw_list._VtxWritePtr = v;
    draw_list._IdxWritePtr = idx;
    draw_list._VtxCurrentIdx += static_cast<unsigned int>(count * 4);
    draw_list.PopTextureID();
    i = j;
  }
}

// [SECTION] Dear ImGui font atlas
//
// ImGui 1.86 cannot scale a colour bitmap font (it would draw the emoji strike at its
// full 109 pixels), so emoji enter its atlas as glyphs that we rasterise at the font's
// size and paint into the atlas texture ourselves. ImGui draws glyphs one code point at
// a time: emoji sequences show as their parts there; galleys of this text system show
// them whole.
//
// Rasterising every emoji of the font at start-up took a third of a second and a large
// part of the atlas, though a session draws a handful. So each emoji glyph starts as a
// marker: its real advance (text measures the same before and after), and a 1 x 1 quad
// whose texture coordinates point at a transparent texel of its own in a reserved
// block. After ImGui renders a frame, the texels its text quads sample name the emoji
// that frame wanted: those are rasterised into a reserved pool and their glyphs pointed
// there, and the frame is drawn again. When the pool is full the atlas is rebuilt with a
// larger one; emoji drawn before are placed again at once.
//   glyph state | draws                 | becomes
//   ------------+-----------------------+---------------------------------------------
//   marker      | nothing (transparent) | drawn, once a rendered frame sampled it
//   drawn       | the emoji             | (stays; placed again in a rebuilt atlas)
//   failed      | nothing, keeps advance| (stays; the font has no bitmap for it)

namespace {

std::vector<ImWchar> face_ranges(FT_Face ft, char32_t lowest) {
  std::vector<ImWchar> ranges;
  FT_UInt index = 0;
  for (FT_ULong c = FT_Get_First_Char(ft, &index); index != 0; c = FT_Get_Next_Char(ft, c, &index)) {
    if (c < lowest || c > 0x10FFFF) continue;
    const auto wc = static_cast<ImWchar>(c);
    if (!ranges.empty() && ranges.back() + 1 == wc) {
      ranges.back() = wc;
    } else {
      ranges.push_back(wc);
      ranges.push_back(wc);
    }
  }
  ranges.push_back(0);
  return ranges;
}

// Markers per row of the marker block.
constexpr int kMarkerColumns = 64;
// Emoji the pool has room for beyond those drawn before, and its width in emoji.
constexpr int kPoolSpare = 64;
constexpr int kPoolColumns = 16;

}  // namespace

ImFont* TextSystem::add_imgui_font(ImFontAtlas& atlas, std::string_view family, float size_pixels, bool emoji) {
  if (impl_->imgui_emoji_finished) {
    // A new atlas is being filled: the records of the last one name fonts that are gone.
    impl_->imgui_emoji.clear();
    impl_->imgui_emoji_finished = false;
  }
  FontCollection& fonts = *impl_->fonts;
  const auto& families = fonts.definitions().families;
  auto it = families.find(family);
  if (it == families.end()) it = families.find(fonts::kProportional);
  ImFont* font = nullptr;
  std::vector<std::uint16_t> faces;
  if (it != families.end()) {
    for (const auto& name : it->second) {
      const auto def = fonts.definitions().fonts.find(name);
      if (def == fonts.definitions().fonts.end() || def->second.bytes.empty()) continue;
      const auto face = fonts.face_by_name(name);
      if (!face) continue;
      faces.push_back(*face);
      ImFontConfig config;
      config.FontDataOwnedByAtlas = false;  // static data of the program
      config.MergeMode = font != nullptr;
      config.FontNo = def->second.face_index;
      std::snprintf(config.Name, sizeof(config.Name), "%s %.0fpx", name.c_str(), size_pixels);
      impl_->glyph_ranges.push_back(face_ranges(fonts.face(*face).ft, 0x20));
      // ImGui does not write to data it does not own.
      ImFont* added = atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(def->second.bytes.data()),
                                                 static_cast<int>(def->second.bytes.size()), size_pixels,
                                                 &config, impl_->glyph_ranges.back().data());
      if (!font) font = added;
    }
  }
  if (!font) font = atlas.AddFontDefault();
  const auto emoji_face = fonts.emoji_face();
  if (!emoji || !emoji_face || faces.empty()) return font;

  // ImGui sizes a font by its full line height; the emoji match the em it implies.
  const Face& first = fonts.face(faces.front());
  Impl::ImGuiEmoji record;
  record.font = font;
  record.em_pixels = size_pixels / (first.ascender + first.descender);
  Face& emoji_font = fonts.face(*emoji_face);
  FT_UInt index = 0;
  for (FT_ULong c = FT_Get_First_Char(emoji_font.ft, &index); index != 0;
       c = FT_Get_Next_Char(emoji_font.ft, c, &index)) {
    if (c < 0x80 || c > 0x10FFFF) continue;
    const auto codepoint = static_cast<char32_t>(c);
    const bool covered = std::any_of(faces.begin(), faces.end(),
                                     [&](std::uint16_t f) { return fonts.face(f).has(codepoint); });
    if (covered) continue;
    // Joiners and presentation selectors take no room in ImGui's one-by-one drawing.
    const bool invisible = codepoint == 0x200D || codepoint == 0xFE0F || codepoint == 0xFE0E ||
                           codepoint == 0x20E3 || (codepoint >= 0xE0020 && codepoint <= 0xE007F);
    const float advance =
        invisible ? 0
                  : std::round(static_cast<float>(hb_font_get_glyph_h_advance(emoji_font.hb, index)) /
                               emoji_font.units_per_em * record.em_pixels);
    if (!invisible) record.marker_entries.push_back(static_cast<std::uint32_t>(record.entries.size()));
    record.entries.push_back({static_cast<ImWchar>(codepoint), index, advance, invisible});
  }
  const int markers = static_cast<int>(record.marker_entries.size());
  record.marker_columns = std::max(1, std::min(markers, kMarkerColumns));
  const int marker_rows = std::max(1, (markers + kMarkerColumns - 1) / kMarkerColumns);
  record.marker_rect = atlas.AddCustomRectRegular(record.marker_columns, marker_rows);
  // The strike's bitmaps are about 1.25 em wide and 1.2 em tall; a pixel apart.
  const int cell = static_cast<int>(std::ceil(record.em_pixels * 1.3f)) + 1;
  const int wanted = static_cast<int>(impl_->drawn_emoji.size()) + kPoolSpare;
  record.pool_width = kPoolColumns * cell;
  record.pool_height = (wanted + kPoolColumns - 1) / kPoolColumns * cell;
  record.pool_rect = atlas.AddCustomRectRegular(record.pool_width, record.pool_height);
  impl_->imgui_emoji.push_back(std::move(record));
  return font;
}

namespace {

struct AtlasPixels {
  unsigned char* rgba = nullptr;
  int width = 0, height = 0;
};

// Places a bitmap of w x h in the record's pool, shelf by shelf; false when it is full.
bool place_in_pool(int& shelf_x, int& shelf_y, int& shelf_height, int pool_width, int pool_height, int w, int h,
                   int& x, int& y) {
  if (w + 1 > pool_width || h + 1 > pool_height) return false;
  if (shelf_x + w + 1 > pool_width) {
    shelf_y += shelf_height;
    shelf_x = 0;
    shelf_height = 0;
  }
  if (shelf_y + h + 1 > pool_height) return false;
  x = shelf_x;
  y = shelf_y;
  shelf_x += w + 1;
  shelf_height = std::max(shelf_height, h + 1);
  return true;
}

}  // namespace

// Rasterises (or takes from the drawn list) one emoji and points its glyph at it in the
// pool. False when the pool has no room left; a glyph the font has no bitmap for turns
// invisible and keeps its advance.
bool TextSystem::draw_imgui_emoji(ImFontAtlas& atlas, std::size_t record_index, std::size_t entry_index) {
  Impl::ImGuiEmoji& record = impl_->imgui_emoji[record_index];
  const Impl::ImGuiEmoji::Entry& entry = record.entries[entry_index];
  auto& drawn = impl_->drawn_emoji[entry.codepoint];
  if (drawn.em_pixels != record.em_pixels) {
    FontCollection& fonts = *impl_->fonts;
    const auto face = fonts.emoji_face();
    drawn.bitmap = face ? render_color_bitmap(fonts.face(*face), entry.glyph, record.em_pixels) : std::nullopt;
    drawn.em_pixels = record.em_pixels;
  }
  ImFontGlyph* glyph = const_cast<ImFontGlyph*>(record.font->FindGlyphNoFallback(entry.codepoint));
  if (!glyph) return true;  // cannot happen: every entry was given a glyph
  if (!drawn.bitmap) {
    glyph->Visible = false;
    return true;
  }
  const ColorBitmap& bitmap = *drawn.bitmap;
  const ImFontAtlasCustomRect* pool = atlas.GetCustomRectByIndex(record.pool_rect);
  AtlasPixels px;
  atlas.GetTexDataAsRGBA32(&px.rgba, &px.width, &px.height);
  if (!pool || !pool->IsPacked() || !px.rgba) return true;
  int x = 0, y = 0;
  if (!place_in_pool(record.shelf_x, record.shelf_y, record.shelf_height, record.pool_width, record.pool_height,
                     bitmap.width, bitmap.height, x, y)) {
    return false;
  }
  x += pool->X;
  y += pool->Y;
  for (int row = 0; row < bitmap.height; ++row) {
    std::memcpy(px.rgba + (static_cast<std::size_t>(y + row) * px.width + x) * 4,
                &bitmap.rgba[static_cast<std::size_t>(row) * bitmap.width * 4], static_cast<std::size_t>(bitmap.width) * 4);
  }
  // Placed on the font's baseline, as the font's own glyphs are.
  glyph->X0 = std::round(bitmap.left);
  glyph->X1 = glyph->X0 + static_cast<float>(bitmap.width);
  glyph->Y0 = std::round(record.font->Ascent) - std::round(bitmap.top);
  glyph->Y1 = glyph->Y0 + static_cast<float>(bitmap.height);
  glyph->U0 = static_cast<float>(x) / static_cast<float>(px.width);
  glyph->V0 = static_cast<float>(y) / static_cast<float>(px.height);
  glyph->U1 = static_cast<float>(x + bitmap.width) / static_cast<float>(px.width);
  glyph->V1 = static_cast<float>(y + bitmap.height) / static_cast<float>(px.height);
  glyph->Colored = true;
  glyph->Visible = true;
  return true;
}

void TextSystem::finish_imgui_atlas(ImFontAtlas& atlas) {
  impl_->imgui_emoji_finished = true;
  if (impl_->imgui_emoji.empty()) return;
  AtlasPixels px;
  atlas.GetTexDataAsRGBA32(&px.rgba, &px.width, &px.height);
  if (!px.rgba) return;
  const auto w = static_cast<float>(px.width), h = static_cast<float>(px.height);
  for (std::size_t r = 0; r < impl_->imgui_emoji.size(); ++r) {
    Impl::ImGuiEmoji& record = impl_->imgui_emoji[r];
    const ImFontAtlasCustomRect* markers = atlas.GetCustomRectByIndex(record.marker_rect);
    if (!markers || !markers->IsPacked()) continue;
    record.marker_min = {markers->X / w, markers->Y / h};
    record.marker_max = {(markers->X + markers->Width) / w, (markers->Y + markers->Height) / h};
    int k = 0;
    for (const auto& entry : record.entries) {
      if (entry.invisible) {
        record.font->AddGlyph(nullptr, entry.codepoint, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        continue;
      }
      // The centre of the marker's own texel, at every corner of its quad.
      const float u = (static_cast<float>(markers->X + k % record.marker_columns) + 0.5f) / w;
      const float v = (static_cast<float>(markers->Y + k / record.marker_columns) + 0.5f) / h;
      record.font->AddGlyph(nullptr, entry.codepoint, 0, 0, 1, 1, u, v, u, v, entry.advance);
      ++k;
    }
    record.font->BuildLookupTable();
    for (std::size_t e = 0; e < record.entries.size(); ++e) {
      if (!record.entries[e].invisible && impl_->drawn_emoji.contains(record.entries[e].codepoint)) {
        (void)draw_imgui_emoji(atlas, r, e);  // the pool was sized for every drawn emoji
      }
    }
  }
}

ImGuiEmojiUpdate TextSystem::draw_wanted_imgui_emoji(ImFontAtlas& atlas, const ImDrawData& draw_data) {
  if (impl_->imgui_emoji.empty() || !impl_->imgui_emoji_finished) return ImGuiEmojiUpdate::None;
  // The markers this frame's quads on ImGui's atlas sampled, as (record, entry).
  std::vector<std::pair<std::size_t, std::size_t>> wanted;
  AtlasPixels px;
  atlas.GetTexDataAsRGBA32(&px.rgba, &px.width, &px.height);
  if (!px.rgba) return ImGuiEmojiUpdate::None;
  for (int l = 0; l < draw_data.CmdListsCount; ++l) {
    const ImDrawList& list = *draw_data.CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback || cmd.TextureId != atlas.TexID) continue;
      for (unsigned int i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
        const ImVec2 uv = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(i)])].uv;
        for (std::size_t r = 0; r < impl_->imgui_emoji.size(); ++r) {
          const Impl::ImGuiEmoji& record = impl_->imgui_emoji[r];
          if (uv.x < record.marker_min.x || uv.y < record.marker_min.y || uv.x >= record.marker_max.x ||
              uv.y >= record.marker_max.y) {
            continue;
          }
          const int tx = static_cast<int>((uv.x - record.marker_min.x) * static_cast<float>(px.width));
          const int ty = static_cast<int>((uv.y - record.marker_min.y) * static_cast<float>(px.height));
          const std::size_t k = static_cast<std::size_t>(ty) * record.marker_columns + static_cast<std::size_t>(tx);
          wanted.emplace_back(r, k);
        }
      }
    }
  }
  if (wanted.empty()) return ImGuiEmojiUpdate::None;
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  ImGuiEmojiUpdate update = ImGuiEmojiUpdate::Painted;
  for (const auto& [r, k] : wanted) {
    const Impl::ImGuiEmoji& record = impl_->imgui_emoji[r];
    if (k >= record.marker_entries.size()) continue;  // a texel of the block's spare row
    const std::size_t e = record.marker_entries[k];
    if (update == ImGuiEmojiUpdate::Rebuild) {
      impl_->drawn_emoji[record.entries[e].codepoint];  // placed by the rebuild
      continue;
    }
    if (!draw_imgui_emoji(atlas, r, e)) update = ImGuiEmojiUpdate::Rebuild;
  }
  return update;
}

}  // namespace vornalith::toolkit::text
