// Text layout shared by the canvas, the panels and the export rasteriser.
//
// A `LayoutJob` (text cut into sections, each with its own family, size, colour, italics,
// underline and strike-through, plus a wrap width and an alignment) becomes a `Galley`:
// shaped glyphs (HarfBuzz) broken into rows. `TextSystem::layout` caches galleys by their
// job, so laying out the same text in every frame is a lookup. `TextSystem::paint` draws
// a galley into an ImDrawList from the system's own glyph atlas: glyphs are rasterised
// with FreeType at the pixel size they are drawn at (so text stays sharp at any zoom),
// colour emoji are scaled from the emoji font's bitmap strike, and characters that the
// family's fonts lack come from the colour emoji font or from the system's fonts.
//
// Dear ImGui's own widgets draw from ImGui's font atlas, not from galleys;
// `add_imgui_font` fills that atlas with the same built-in fonts and single-code-point
// colour emoji, each drawn into the atlas on its first use (ImGui draws code point by
// code point, so sequences show as their parts there). Text that must show everything, such as the text fields of text_field.hpp,
// goes through galleys.
//
// Coordinates are points (ImGui's units); pixels = points x pixels-per-point. A galley's
// rows lie in (0, 0)-(size.x, size.y); centred and right-aligned rows are placed inside
// the widest row's width, so the galley's bounds always start at x = 0.
//
// Invariants: galleys are immutable once built (only their paint cache changes, on the
// UI thread); a galley's glyph clusters are byte offsets into its own text, ascending
// along each row.
// Threading: a TextSystem and its galleys belong to the UI thread. The system-font loader
// runs on its own thread and hands its result over under a mutex. A measuring copy
// (`MeasuringCopy::make`) belongs to the thread that uses it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/toolkit/fonts.hpp"

namespace vornalith::toolkit::text {

// Straight-alpha RGBA packed as ImGui packs it (IM_COL32).
using Color = ImU32;

enum class Align : std::uint8_t { Left, Center, Right };

// How a section sits in its row when the row holds sections of other sizes.
enum class VAlign : std::uint8_t { Baseline, Center };

struct TextFormat {
  std::string family = std::string(fonts::kProportional);
  float size = 14;                 // points
  std::optional<Color> color;      // none: the painter's fallback colour
  bool italics = false;            // drawn slanted (no font here has an italic face)
  float underline = 0;             // line width in points, in the text colour; 0: none
  float strikethrough = 0;         // likewise
  VAlign valign = VAlign::Baseline;
  float leading_space = 0;         // points of room before the section's first glyph

  friend bool operator==(const TextFormat&, const TextFormat&) = default;
};

// A format of `size` points in `family`, every other field at its default.
[[nodiscard]] inline TextFormat font(float size, std::string_view family = fonts::kProportional) {
  TextFormat format;
  format.family = std::string(family);
  format.size = size;
  return format;
}

// A byte range [begin, end) of the job's text with its format.
struct Section {
  std::size_t begin = 0;
  std::size_t end = 0;
  TextFormat format;

  friend bool operator==(const Section&, const Section&) = default;
};

struct LayoutJob {
  std::string text;
  std::vector<Section> sections;  // in order, covering the text without gaps
  float wrap_width = std::numeric_limits<float>::infinity();
  Align align = Align::Left;

  // One section over the whole text.
  [[nodiscard]] static LayoutJob simple(std::string text, TextFormat format,
                                        float wrap_width = std::numeric_limits<float>::infinity(),
                                        Align align = Align::Left);
  // Appends text in a format as a new section.
  void append(std::string_view more, TextFormat format);
};

// One glyph placed in a galley.
struct PlacedGlyph {
  float x = 0;                   // pen position, points from the galley's left edge
  float baseline = 0;            // points from the galley's top
  float advance = 0;             // points
  ImVec2 offset{0, 0};           // drawn offset from the pen (marks, emoji), points
  std::uint32_t glyph = 0;       // glyph index in its face
  std::uint32_t cluster = 0;     // byte offset in the text where its cluster starts
  std::uint16_t face = 0;        // face index in the text system
  std::uint16_t section = 0;     // index into the galley's sections
};

struct Row {
  float x = 0, y = 0;            // top-left, points
  float width = 0, height = 0;   // width excludes spaces hanging at a wrap
  float baseline = 0;            // points from the galley's top
  std::uint32_t glyph_begin = 0, glyph_end = 0;
  std::uint32_t byte_begin = 0, byte_end = 0;  // the row's text; a line break is not in it
};

// Side of a glyph atlas page in texels.
inline constexpr int kAtlasPageSize = 1024;

// A drawn rectangle of a glyph (or of an underline), relative to the galley's origin
// snapped to whole pixels. Kept small: painting a cached galley reads only these.
struct GlyphQuad {
  ImVec2 min, max;                 // points
  std::uint16_t texel[4] = {};     // atlas texels x0, y0, x1, y1 on its page
  std::uint16_t page = 0;          // atlas page
  std::uint16_t section_bits = 0;  // section index (15 bits; later sections share the
                                   // last index's colour) and bit 15: colour emoji, drawn
                                   // untinted but for the text's alpha

  [[nodiscard]] ImVec2 uv_min() const {
    return {static_cast<float>(texel[0]) / kAtlasPageSize, static_cast<float>(texel[1]) / kAtlasPageSize};
  }
  [[nodiscard]] ImVec2 uv_max() const {
    return {static_cast<float>(texel[2]) / kAtlasPageSize, static_cast<float>(texel[3]) / kAtlasPageSize};
  }
  [[nodiscard]] std::uint16_t section() const { return section_bits & 0x7FFF; }
  [[nodiscard]] bool colored() const { return (section_bits & 0x8000) != 0; }
};

class Galley {
 public:
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] std::span<const Section> sections() const { return sections_; }
  [[nodiscard]] std::span<const Row> rows() const { return rows_; }
  [[nodiscard]] std::span<const PlacedGlyph> glyphs() const { return glyphs_; }
  [[nodiscard]] ImVec2 size() const { return size_; }
  [[nodiscard]] float pixels_per_point() const { return pixels_per_point_; }

  // Byte offsets where the caret may stand: the starts of the text's grapheme clusters
  // and the end of the text, ascending.
  [[nodiscard]] std::span<const std::uint32_t> caret_stops() const { return stops_; }
  // The row that shows a caret at `byte` (a caret stop), and its x in points.
  struct Caret {
    std::size_t row = 0;
    float x = 0;
  };
  [[nodiscard]] Caret caret(std::size_t byte) const;
  // The x of a caret at `byte` on a given row (a byte between the row's ends).
  [[nodiscard]] float x_at(std::size_t row, std::size_t byte) const { return caret_x(rows_[row], byte); }
  // The caret stop nearest to a point (points, relative to the galley's top-left).
  [[nodiscard]] std::size_t hit(ImVec2 point) const;

 private:
  friend class TextSystem;
  friend class GalleyCache;
  friend struct LayoutBuilder;
  [[nodiscard]] float caret_x(const Row& row, std::size_t byte) const;
  // What a cached lookup reads comes first, on the cache lines of the shared pointer's
  // count just before it, then what painting reads.
  // The cache key it was laid out for: inline when short (most topic texts), so that a
  // cached lookup compares it on the lines it reads anyway, else on the heap.
  static constexpr std::size_t kInlineKey = 144;
  [[nodiscard]] std::string_view key() const {
    return {key_heap_ ? key_heap_.get() : key_inline_.data(), key_size_};
  }
  void set_key(std::string_view key);
  std::size_t key_size_ = 0;
  ImVec2 size_{0, 0};
  float pixels_per_point_ = 1;
  std::unique_ptr<char[]> key_heap_;
  std::array<char, kInlineKey> key_inline_;
  // Paint cache, rebuilt when the glyph atlas was reset.
  mutable std::vector<GlyphQuad> quads_;
  mutable std::uint64_t quads_generation_ = 0;
  std::uint64_t epoch_ = 0;       // the font definitions it was laid out with
  // The first sections' colours, so that painting a cached galley does not have to
  // visit the section list (bit 32: colour set).
  static constexpr std::size_t kInlineColors = 4;
  std::size_t section_count_ = 0;
  std::array<std::uint64_t, kInlineColors> section_colors_{};

  std::string text_;
  std::vector<Section> sections_;
  std::vector<Row> rows_;
  std::vector<PlacedGlyph> glyphs_;
  std::vector<std::uint32_t> stops_;
  struct Line {                  // underline or strike-through, points
    ImVec2 min, max;
    std::uint16_t section;
  };
  std::vector<Line> lines_;
};

using GalleyPtr = std::shared_ptr<const Galley>;

// Where the glyph atlas pages go on the GPU. The UI context plugs in its texture service
// (RGBA8 straight alpha, linear filtering, clamp to edge): OpenGL in the shell, a fake in
// the test harness; code without one may leave it empty, and the pages then get ids of
// their own that name nothing on a GPU, counted up from `kFirstOwnPageId` (so a caller
// that reads the pages through `atlas_pixels` may number textures of its own below it).
inline constexpr std::uintptr_t kFirstOwnPageId = 0x7E000000;
struct AtlasTextures {
  std::function<ImTextureID(int width, int height)> create;
  // Replaces texels x..x+w, y..y+h; `rgba` points at (x, y) with `stride` bytes per row.
  std::function<void(ImTextureID, int x, int y, int w, int h, const std::uint8_t* rgba,
                     int stride)> update;
  std::function<void(ImTextureID)> destroy;
};

// A read-only view of RGBA8 pixels (straight alpha), row by row from the top.
struct ImageView {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct TextSystemStats {
  std::size_t galleys = 0;        // galleys in the cache
  std::size_t layouts = 0;        // galleys built since the system was made
  std::size_t shaped_words = 0;   // shaping results in the word cache
  std::size_t glyphs = 0;         // glyph bitmaps in the atlas
  std::size_t pages = 0;          // atlas pages
  std::size_t rasterised = 0;     // glyph bitmaps made since the system was made
  // Bytes of layout keys looked up since the system was made, cached or not: each key
  // holds the text (its laid-out part), so this is what finding and laying out texts
  // walked. Tests count it where a frame must cost what it shows.
  std::size_t key_bytes = 0;
};

struct FieldState;

// Text sizes a measuring copy worked out for the system it was copied from, by the texts'
// layout keys (see `TextSystem::take_measured_sizes`). Immutable once made.
struct MeasuredSizes;
struct SystemFont;
class TextSystem;

// What a measuring copy of a text system is made from (`TextSystem::measuring_copy`):
// plain values, made on that system's thread and read on any.
class MeasuringCopy {
 public:
  // A text system that shares nothing that changes with the one this was taken from and
  // gives every text the size that one gives it (while its fonts stay as they were). Its
  // galleys name its own faces, and its glyph pages name no GPU texture: what it paints
  // is read through `atlas_pixels` (as an export's filler reads it), not drawn on screen.
  // It belongs to the thread that uses it.
  [[nodiscard]] std::unique_ptr<TextSystem> make() const;

 private:
  friend class TextSystem;
  fonts::Definitions definitions_;
  float pixels_per_point_ = 1;
  std::shared_ptr<const std::vector<SystemFont>> system_;  // none: not installed there
  std::weak_ptr<const int> source_;
  std::uint64_t epoch_ = 0;
  std::uint64_t generation_ = 0;
  // The sizes that system has taken in (shared, not copied): the copy answers from them
  // too, so a text measured once for that system is not measured again there.
  std::vector<std::shared_ptr<const MeasuredSizes>> adopted_;
};

// What `TextSystem::draw_wanted_imgui_emoji` did to ImGui's atlas.
enum class ImGuiEmojiUpdate : std::uint8_t { None, Painted, Rebuild };

// The user's first preferred language from the environment as a BCP 47 tag ("de-DE"):
// LANGUAGE, then LC_ALL, LC_MESSAGES and LANG; empty when none names one.
[[nodiscard]] std::string system_language();

class TextSystem {
 public:
  explicit TextSystem(fonts::Definitions definitions, AtlasTextures textures = {});
  ~TextSystem();
  TextSystem(const TextSystem&) = delete;
  TextSystem& operator=(const TextSystem&) = delete;

  // Replaces the font definitions; nothing changes when they equal the current ones.
  void set_definitions(fonts::Definitions definitions);
  [[nodiscard]] const fonts::Definitions& definitions() const;

  // Starts reading the system's installed fonts on a worker thread, preferring fonts for
  // `language` (a BCP 47 tag such as "de" or "ja-JP"; empty for none). Until they are in,
  // characters no built-in font covers show the missing-glyph box; galleys laid out
  // before are laid out anew once they arrive. `on_ready`, when given, is called on the
  // worker thread once the fonts are ready to be taken over (to wake the UI thread).
  void start_system_font_loader(std::string language, std::function<void()> on_ready = {});
  // Reads the system's fonts on this thread (tests, tools).
  void load_system_fonts_now(std::string language = {});
  [[nodiscard]] bool system_fonts_loaded() const;

  // What a text system with this one's fonts (its definitions, and the system's fonts
  // when they are installed here) at its pixels per point, and the sizes it has adopted,
  // is made from, for measuring text on another thread. Call on this system's thread; `MeasuringCopy::make` may run
  // on any (making a system costs a few milliseconds: its glyph atlas page).
  [[nodiscard]] MeasuringCopy measuring_copy() const;
  // On a measuring copy: the sizes of the texts laid out since it was made or last asked,
  // for the system it was copied from (`adopt_sizes`). A copy keeps these sizes instead
  // of caching galleys (it measures whole maps and has no frames to drop them); its
  // shaped words stay. Empty on any other system.
  [[nodiscard]] std::shared_ptr<const MeasuredSizes> take_measured_sizes();
  // Sizes a measuring copy of this system worked out: `size_of` of a single-format text
  // answers from them without laying the text out, while the fonts are still those the
  // copy was made with (the answer is the size a layout here would give). Sizes of
  // another system or of fonts since replaced are ignored. The newest sizes are kept up
  // to `kKeptMeasuredSizes` texts together (the newest set whole, however large).
  void adopt_sizes(std::shared_ptr<const MeasuredSizes> sizes);
  static constexpr std::size_t kKeptMeasuredSizes = std::size_t{1} << 20;

  // Pixels per point of the surface the text is drawn on (the framebuffer scale).
  void set_pixels_per_point(float pixels_per_point);
  [[nodiscard]] float pixels_per_point() const { return pixels_per_point_; }

  // Once per frame, before any layout: installs arrived system fonts, resets the glyph
  // atlas when it grew past its budget, and drops galleys not used in the last frames.
  void begin_frame();
  // Hands the atlas texels that changed to the GPU; call before the frame is rendered.
  void flush_uploads();

  // The galley of a job; the cached one when the same job was laid out recently.
  // Work is bounded by what can be seen: of a text longer than 64 KiB only the first
  // 64 KiB (cut at a code point) are shaped, measured and drawn, and the galley's text
  // is that part; sections past it are dropped.
  [[nodiscard]] GalleyPtr layout(const LayoutJob& job);
  [[nodiscard]] GalleyPtr layout(std::string_view text, const TextFormat& format,
                                 float wrap_width = std::numeric_limits<float>::infinity(),
                                 Align align = Align::Left);
  // The size of the galley `layout` gives (laid out and cached as by `layout`), for
  // callers that measure many texts every frame: handing no galley out spares the
  // shared count its two atomic updates.
  [[nodiscard]] ImVec2 size_of(const LayoutJob& job);
  [[nodiscard]] ImVec2 size_of(std::string_view text, const TextFormat& format,
                               float wrap_width = std::numeric_limits<float>::infinity(),
                               Align align = Align::Left);

  // Draws a galley with its top-left corner at `pos` (snapped to whole pixels). Sections
  // without a colour use `fallback`; `override_color`, when given, replaces every
  // section's colour. Colour emoji keep their colours and take only the alpha.
  void paint(ImDrawList& draw_list, ImVec2 pos, const Galley& galley, Color fallback,
             std::optional<Color> override_color = std::nullopt);

  // Hands every galley that `paint` draws from now on to `observer` (none when empty), so
  // that a test can read the text a frame draws.
  void observe_paint(std::function<void(const Galley&)> observer);

  // The glyph rectangles `paint` draws, relative to the snapped origin.
  [[nodiscard]] std::span<const GlyphQuad> quads(const Galley& galley);
  // The texture id of an atlas page.
  [[nodiscard]] ImTextureID page_texture(std::uint16_t page) const;
  // The pixels behind an atlas texture id, for software rasterising; none for ids that
  // are not atlas pages.
  [[nodiscard]] std::optional<ImageView> atlas_pixels(ImTextureID texture) const;

  // Font queries.
  [[nodiscard]] float row_height(const TextFormat& format);
  [[nodiscard]] bool family_has_glyph(std::string_view family, char32_t codepoint);

  // Dear ImGui's own font atlas: adds a font of a family at a pixel size (the family's
  // built-in fonts merged, glyph ranges of what they cover) and, with `emoji`, a glyph
  // for every single-code-point colour emoji, so that ImGui widgets show emoji too.
  // Call `finish_imgui_atlas` after `ImFontAtlas::Build` to set those glyphs up. An
  // emoji glyph has its advance from the start but is drawn into the atlas only once a
  // rendered frame used it: call `draw_wanted_imgui_emoji` after each `ImGui::Render`.
  ImFont* add_imgui_font(ImFontAtlas& atlas, std::string_view family, float size_pixels,
                         bool emoji);
  void finish_imgui_atlas(ImFontAtlas& atlas);
  // Draws into the atlas the emoji that the rendered `draw_data` wanted but the atlas
  // did not hold yet. `Painted`: the atlas's pixels changed and go to the GPU again
  // (the emoji show from the next frame on); `Rebuild`: they did not fit, the atlas must
  // be rebuilt (add fonts, build, finish), which places them.
  [[nodiscard]] ImGuiEmojiUpdate draw_wanted_imgui_emoji(ImFontAtlas& atlas, const ImDrawData& draw_data);

  // Stored state of the text fields (text_field.hpp) and the field that asked for the
  // keyboard focus (0: none).
  [[nodiscard]] FieldState& field(ImGuiID id);
  // Whether `id` is a text field that has been drawn.
  [[nodiscard]] bool has_field(ImGuiID id) const;
  [[nodiscard]] ImGuiID& field_focus_request();

  // Drops every cached galley, adopted size, shaping result and glyph bitmap (tests,
  // benchmarks).
  void clear_caches();
  [[nodiscard]] TextSystemStats stats() const;

 private:
  friend class MeasuringCopy;
  bool draw_imgui_emoji(ImFontAtlas& atlas, std::size_t record, std::size_t entry);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  float pixels_per_point_ = 1;
};

}  // namespace vornalith::toolkit::text
