// Shaping and line breaking: turns a LayoutJob into a Galley.
//
// Text is cut into grapheme clusters (a base character with its marks, variation
// selectors, emoji modifiers, tags, keycap marks and joined characters; regional
// indicators in pairs), each cluster gets a face (`FontCollection::face_for`), clusters
// of one face between spaces form a word, and words are shaped by HarfBuzz once per
// face and text: the word cache keeps the shapes in font units, so they serve every
// size. Rows break before a word that would pass the wrap width; a word wider than the
// wrap width on a row of its own breaks between clusters. Spaces at a wrap hang past the
// row's width. Text direction is taken per word; rows are not reordered for mixed
// right-to-left text.
// Invariants: a shaped word is immutable once cached.
// Threading: UI thread only.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/toolkit/text.hpp"
#include "app/toolkit/text_fonts.hpp"

namespace vornalith::toolkit::text {

struct ShapedGlyph {
  std::uint32_t glyph = 0;
  std::uint32_t cluster = 0;  // byte offset within the word
  float advance = 0;          // ems
  float x_offset = 0, y_offset = 0;  // ems, y upwards
};

struct ShapedWord {
  std::vector<ShapedGlyph> glyphs;
  float advance = 0;  // ems
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

class Shaper {
 public:
  Shaper();
  ~Shaper();
  Shaper(const Shaper&) = delete;
  Shaper& operator=(const Shaper&) = delete;

  const ShapedWord& shape(FontCollection& fonts, std::uint16_t face, std::string_view word);
  void clear() { cache_.clear(); }
  [[nodiscard]] std::size_t size() const { return cache_.size(); }

  // Working memory of the layout builder, kept between layouts to spare allocations.
  struct Scratch;
  [[nodiscard]] Scratch& scratch() { return *scratch_; }

 private:
  std::unique_ptr<Scratch> scratch_;
  hb_buffer_t* buffer_;
  std::unordered_map<std::string, ShapedWord, StringHash, std::equal_to<>> cache_;
  std::string key_;
};

// Where galleys are made: their objects (with the shared count) lie side by side in
// chunks, in the order they were made, and a freed place is reused. A cached lookup
// reads a galley's first cache lines (its key and size); on a large map one frame looks
// up thousands of galleys in about the order they were made, and walking a few compact
// chunks is far quicker for the processor's caches and address translation than
// visiting galleys scattered among their own glyph lists.
// Every galley keeps the arena's memory alive, so galleys may outlive the arena object.
// Threading: UI thread only, as the galleys themselves.
class GalleyArena {
 public:
  GalleyArena();
  [[nodiscard]] std::shared_ptr<Galley> make();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Lays a job out into a new galley of `arena`; sections are repaired first (clamped to
// the text, gaps filled with the format before them, boundaries moved off the middle of
// a UTF-8 sequence).
struct LayoutBuilder {
  static std::shared_ptr<Galley> build(GalleyArena& arena, FontCollection& fonts, Shaper& shaper,
                                       std::string_view text, std::span<const Section> sections,
                                       float wrap_width, Align align, float pixels_per_point);
};

}  // namespace vornalith::toolkit::text
