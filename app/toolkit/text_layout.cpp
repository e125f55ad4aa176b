// Shaping and line breaking (see text_layout.hpp).
//
// Index:
//   [SECTION] Jobs
//   [SECTION] Shaper
//   [SECTION] Segmenting: clusters, faces, words
//   [SECTION] Breaking rows
//   [SECTION] Galley arena and keys
//   [SECTION] Placing rows
//   [SECTION] Carets
#include "app/toolkit/text_layout.hpp"

#include <algorithm>
#include <cmath>
#include <new>

namespace vornalith::toolkit::text {

// [SECTION] Jobs

LayoutJob LayoutJob::simple(std::string text, TextFormat format, float wrap_width, Align align) {
  LayoutJob job;
  // The section reads `text.size()` before the string is moved out below; after the move that size
  // could no longer be relied on.
  job.sections.push_back(Section{0, text.size(), std::move(format)});
  job.text = std::move(text);
  job.wrap_width = wrap_width;
  job.align = align;
  return job;
}

// `begin` is the length before the append, so the new section covers exactly the added bytes. An
// empty `more` adds an empty section, which `repair_sections` later drops unless the whole text is
// empty.
void LayoutJob::append(std::string_view more, TextFormat format) {
  const std::size_t begin = text.size();
  text.append(more);
  sections.push_back(Section{begin, text.size(), std::move(format)});
}

// [SECTION] Shaper


const ShapedWord& Shaper::shape(FontCollection& fonts, std::uint16_t face_index, std::string_view word) {
  // The key is the face index as two bytes, low byte first, then the word: face 258 gives bytes 2
  // and 1. The fixed-width prefix keeps two different face and word pairs from sharing a key. The
  // member string keeps its capacity, so a cache hit need not allocate.
  key_.clear();
  key_.push_back(static_cast<char>(face_index & 0xFF));
  key_.push_back(static_cast<char>(face_index >> 8));
  key_.append(word);
  // The reference points into a map node, which rehashing does not move, so it stays good until
  // `clear`.
  if (auto it = cache_.find(std::string_view(key_)); it != cache_.end()) return it->second;

  Face& face = fonts.face(face_index);
  // Clearing also resets the script, language and direction of the previous word, so the guess
  // below works from this word alone.
  hb_buffer_clear_contents(buffer_);
  // HarfBuzz numbers clusters by byte offset in the string it is given, so they count from the
  // start of the word, not of the text.
  hb_buffer_add_utf8(buffer_, word.data(), static_cast<int>(word.size()), 0, static_cast<int>(word.size()));
  hb_buffer_guess_segment_properties(buffer_);
  hb_shape(face.hb, buffer_, nullptr, 0);
  unsigned int count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer_, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer_, &count);
  ShapedWord shaped;
  shaped.glyphs.reserve(count);
  // Dividing by the em size makes the cached numbers independent of the drawn size: an advance of
  // 1024 in a 2048-unit em is stored as 0.5, which is 8 points at size 16.
  const float inv = 1.f / face.units_per_em;
  for (unsigned int i = 0; i < count; ++i) {
    ShapedGlyph g;
    g.glyph = infos[i].codepoint;
    g.cluster = infos[i].cluster;
    g.advance = static_cast<float>(positions[i].x_advance) * inv;
    g.x_offset = static_cast<float>(positions[i].x_offset) * inv;
    g.y_offset = static_cast<float>(positions[i].y_offset) * inv;
    shaped.advance += g.advance;
    shaped.glyphs.push_back(g);
  }
  return cache_.emplace(key_, std::move(shaped)).first->second;
}

namespace {

// [SECTION] Segmenting: clusters, faces, words

enum class Kind : std::uint8_t { Word, Space, Newline };

// A run of the text and the glyphs it produced, both as half-open ranges. Tokens stand in text
// order and their glyph ranges follow one another; a newline has an empty glyph range.
struct Token {
  std::uint32_t byte_begin = 0, byte_end = 0;
  std::uint32_t glyph_begin = 0, glyph_end = 0;
  float width = 0;
  Kind kind = Kind::Word;
};

struct WorkGlyph {
  std::uint32_t glyph = 0;
  std::uint32_t cluster = 0;  // absolute byte offset
  float advance = 0;          // points
  float x_offset = 0, y_offset = 0;  // points, y upwards
  std::uint16_t face = 0;
  std::uint16_t section = 0;
};

struct SectionInfo {
  std::uint16_t family = 0;
  std::uint16_t primary = 0;
  float ascent = 0, descent = 0, gap = 0;  // points
};

// Slack for rounding in summed advances, so that text laid out again at its own measured width
// does not wrap.
constexpr float kEpsilon = 1e-3f;
constexpr int kTabSpaces = 4;

// Leaves at least one section, in ascending order, touching one another and covering the text from
// 0 to its end; `section_at` and the builder depend on this. Where inputs overlap, the earlier one
// wins. With 10 bytes and input 2..4 and 6..20, the result is 0..6 and 6..10.
void repair_sections(std::string_view text, std::span<const Section> sections, std::vector<Section>& out) {
  const std::size_t n = text.size();
  // Clamps an offset to the text and moves it forward past UTF-8 continuation bytes, so a boundary
  // inside a two-byte character lands after it.
  const auto snap = [&](std::size_t i) {
    i = std::min(i, n);
    while (i < n && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    return i;
  };
  out.clear();
  for (const auto& s : sections) {
    std::size_t begin = snap(s.begin);
    const std::size_t end = snap(std::max(s.end, s.begin));
    if (!out.empty()) begin = std::max(begin, out.back().end);
    if (begin > (out.empty() ? 0 : out.back().end) && !out.empty()) out.back().end = begin;  // fill a gap
    if (out.empty() && begin > 0) begin = 0;
    if (end <= begin) {
      // An empty section still lends its format to an empty text.
      if (n == 0 && out.empty()) out.push_back(Section{0, 0, s.format});
      continue;
    }
    out.push_back(Section{begin, end, s.format});
  }
  if (out.empty()) {
    // No section survived, so the whole text takes the last format given, or the default one when
    // there was none.
    out.push_back(Section{0, n, sections.empty() ? TextFormat{} : sections.back().format});
  } else if (out.back().end < n) {
    out.back().end = n;
  }
  for (auto& s : out) {
    // A size that is not a positive number draws nothing rather than mirrored glyphs.
    if (!(s.format.size > 0) || !std::isfinite(s.format.size)) s.format.size = 0;
  }
}

// Cuts the sections, taken in order, into tokens, glyphs and caret stops. Clusters gather in an
// open word until `flush_word` shapes it; whatever else appends a token must flush first, or
// tokens and glyphs would leave text order.
struct Builder {
  FontCollection& fonts;
  Shaper& shaper;
  const std::string& text;
  const std::vector<Section>& sections;
  std::vector<SectionInfo>& info;
  std::vector<WorkGlyph>& glyphs;
  std::vector<Token>& tokens;
  std::vector<std::uint32_t>& stops;

  // Room asked for before the section's first glyph, not yet given.
  float lead = 0;

  // The section's leading space goes into its first glyph: drawn that much to the
  // right, and advancing the pen by as much more.
  void take_lead(std::uint32_t glyph_begin, Token& token) {
    // A token that produced no glyph leaves the lead waiting for the next token. Newlines do not
    // ask for it, so a section that starts with one gives its lead to the first glyph after it.
    if (lead <= 0 || glyph_begin >= glyphs.size()) return;
    glyphs[glyph_begin].advance += lead;
    glyphs[glyph_begin].x_offset += lead;
    // The token's width must grow with its glyph's advance: `break_rows` measures whole tokens by
    // the one and split tokens by the other.
    token.width += lead;
    lead = 0;
  }

  // Open word: clusters of one face and section not yet shaped. A run without spaces
  // longer than `kMaxWordBytes` (a compact JSON value, a long link) is shaped in pieces of
  // about that length, cut between clusters: a key typed at its end shapes only the
  // last piece again, not the whole run. Rows still break only at spaces, or between
  // clusters of a run wider than a row, since pieces side by side break as one word.
  static constexpr std::uint32_t kMaxWordBytes = 256;
  // A `word_face` of -1 means no word is open. It equals no real face index, so the next cluster
  // is sure to start a new word.
  std::uint32_t word_begin = 0, word_end = 0;
  int word_face = -1;
  std::uint16_t word_section = 0;

  void flush_word() {
    if (word_face < 0 || word_end <= word_begin) {
      word_face = -1;
      return;
    }
    const auto face = static_cast<std::uint16_t>(word_face);
    const float size = sections[word_section].format.size;
    const ShapedWord& shaped = shaper.shape(fonts, face, std::string_view(text).substr(word_begin, word_end - word_begin));
    Token token;
    token.kind = Kind::Word;
    token.byte_begin = word_begin;
    token.byte_end = word_end;
    token.glyph_begin = static_cast<std::uint32_t>(glyphs.size());
    for (const auto& g : shaped.glyphs) {
      // Shaped values are in ems and relative to the word; here they become points and byte
      // offsets in the whole text.
      glyphs.push_back(WorkGlyph{g.glyph, word_begin + g.cluster, g.advance * size, g.x_offset * size,
                                 g.y_offset * size, face, word_section});
    }
    token.glyph_end = static_cast<std::uint32_t>(glyphs.size());
    token.width = shaped.advance * size;
    take_lead(token.glyph_begin, token);
    tokens.push_back(token);
    word_face = -1;
  }

  void add_space(std::uint32_t begin, std::uint32_t end, std::uint16_t section, bool tab) {
    const std::uint16_t face = fonts.face_for(info[section].family, U' ', false, false);
    const float size = sections[section].format.size;
    const ShapedWord& shaped = shaper.shape(fonts, face, " ");
    Token token;
    token.kind = Kind::Space;
    token.byte_begin = begin;
    token.byte_end = end;
    token.glyph_begin = static_cast<std::uint32_t>(glyphs.size());
    // A tab is a single glyph four spaces wide, not a jump to a tab stop: with a space of 4 points
    // it advances 16 wherever it stands.
    const float factor = tab ? kTabSpaces : 1;
    for (const auto& g : shaped.glyphs) {
      glyphs.push_back(WorkGlyph{g.glyph, begin, g.advance * size * factor, 0, 0, face, section});
    }
    token.glyph_end = static_cast<std::uint32_t>(glyphs.size());
    token.width = shaped.advance * size * factor;
    take_lead(token.glyph_begin, token);
    tokens.push_back(token);
  }

  void segment_section(std::uint16_t section_index) {
    const Section& section = sections[section_index];
    const std::string_view view(text);
    // Assigning here also discards a lead that the previous section had no glyph for. Infinite and
    // NaN values count as no lead.
    lead = std::isfinite(section.format.leading_space) ? section.format.leading_space : 0;
    std::size_t i = section.begin;
    const std::size_t end = section.end;
    while (i < end) {
      const auto start = static_cast<std::uint32_t>(i);
      const char32_t base = decode_utf8(view, i);
      // Stops are pushed in ascending order, one per cluster, space, newline or control character.
      // The caret code finds them by binary search, so the order must hold.
      stops.push_back(start);
      if (base == U'\n' || base == U'\r') {
        // CR and LF within one section become a single newline with a single caret stop before it.
        if (base == U'\r' && i < end && text[i] == '\n') ++i;
        flush_word();
        tokens.push_back(Token{start, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(glyphs.size()),
                               static_cast<std::uint32_t>(glyphs.size()), 0, Kind::Newline});
        continue;
      }
      if (base == U' ' || base == U'\t') {
        flush_word();
        add_space(start, static_cast<std::uint32_t>(i), section_index, base == U'\t');
        continue;
      }
      if (base < 0x20 || base == 0x7F) {
        // Other control characters take no room; their bytes stay in the text.
        continue;
      }
      // Gather the cluster.
      bool emoji = emoji_presentation(base);
      bool text_style = false;
      int indicators = regional_indicator(base) ? 1 : 0;
      while (i < end) {
        // The next character is decoded through a copy of the position; `i` moves on only once the
        // character is known to belong to the cluster.
        std::size_t j = i;
        const char32_t next = decode_utf8(view, j);
        // Two regional indicators make one flag. The count then stands at 2 and this branch takes
        // no more, so four in a row give two flags.
        if (regional_indicator(next) && indicators == 1) {
          indicators = 2;
          i = j;
          continue;
        }
        if (!extends_cluster(next)) break;
        i = j;
        // Emoji variation selector, keycap mark, skin tones and tag characters: any of them asks
        // for an emoji face even when the base character alone would not, as in a digit with a
        // keycap mark.
        if (next == 0xFE0F || next == 0x20E3 || (next >= 0x1F3FB && next <= 0x1F3FF) ||
            (next >= 0xE0020 && next <= 0xE007F)) {
          emoji = true;
        } else if (next == 0xFE0E) {
          text_style = true;
        } else if (next == 0x200D && i < end) {
          // A joiner takes the following character into the cluster.
          std::size_t k = i;
          const char32_t joined = decode_utf8(view, k);
          // Whitespace stays out of the cluster even after a joiner, because rows break on it and
          // it needs a token of its own.
          if (joined != U'\n' && joined != U'\r' && joined != U' ' && joined != U'\t') {
            i = k;
            if (emoji_presentation(joined)) emoji = true;
          }
        }
      }
      // The text variation selector wins over emoji marks wherever it stands in the cluster, hence
      // the decision after the loop.
      if (text_style) emoji = false;
      const std::uint16_t face = fonts.face_for(info[section_index].family, base, emoji, text_style);
      // The length is tested at the start of a cluster, so a piece may pass the limit by its last
      // cluster. A run of 600 ASCII letters in one face is shaped as 256, 256 and 88 bytes.
      if (word_face != face || word_section != section_index || start - word_begin >= kMaxWordBytes) {
        // The flush must come before the assignments below, as it still reads the old word's face,
        // section and start.
        flush_word();
        word_face = face;
        word_section = section_index;
        word_begin = start;
      }
      word_end = static_cast<std::uint32_t>(i);
    }
    // A word never spans two sections, since size and section are stored once per word. Letters on
    // both sides of the boundary still wrap together, because neighbouring word tokens form one
    // group in `break_rows`.
    flush_word();
  }
};

// [SECTION] Breaking rows

struct RowSpan {
  std::uint32_t glyph_begin = 0, glyph_end = 0;
  std::uint32_t byte_begin = 0, byte_end = 0;
  float width = 0;
};

// Fills rows greedily and yields at least one, even for no tokens. With a wrap of 100, a word of
// 60, a space of 5 and a word of 50, the second word would reach 115, so the first row ends with
// width 60.
void break_rows(const std::vector<Token>& tokens, const std::vector<WorkGlyph>& glyphs, std::size_t text_size,
                float wrap, std::vector<RowSpan>& rows) {
  rows.clear();
  RowSpan current;
  float x = 0;
  float trailing = 0;  // width of the spaces at the row's end
  bool has_word = false;
  const auto end_row = [&](std::uint32_t glyph_end, std::uint32_t byte_end, bool wrapped) {
    current.glyph_end = glyph_end;
    current.byte_end = byte_end;
    // Spaces at a wrap are left out of the row's width, while those before a newline or the end of
    // the text count.
    current.width = wrapped ? x - trailing : x;
    rows.push_back(current);
    current = RowSpan{glyph_end, glyph_end, byte_end, byte_end, 0};
    x = 0;
    trailing = 0;
    has_word = false;
  };
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    if (t.kind == Kind::Newline) {
      end_row(t.glyph_begin, t.byte_begin, false);
      // The next row starts after the newline's bytes. That gap in byte offsets is how `caret` and
      // `hit` tell a newline from a wrap, where one row's end equals the next row's start.
      current.byte_begin = current.byte_end = t.byte_end;
      continue;
    }
    if (t.kind == Kind::Space) {
      x += t.width;
      trailing += t.width;
      continue;
    }
    if (k == 0 || tokens[k - 1].kind != Kind::Word) {
      // A break opportunity: the words up to the next space must fit, or go to a new row.
      float group = 0;
      for (std::size_t m = k; m < tokens.size() && tokens[m].kind == Kind::Word; ++m) group += tokens[m].width;
      // Without a word on the row there is nothing to gain by breaking: leading spaces stay with
      // the word that follows, and no empty row is made.
      if (has_word && x + group > wrap + kEpsilon) end_row(t.glyph_begin, t.byte_begin, true);
    }
    if (x + t.width <= wrap + kEpsilon) {
      x += t.width;
    } else {
      // Too wide for what is left of the row: break between clusters.
      std::uint32_t g = t.glyph_begin;
      while (g < t.glyph_end) {
        std::uint32_t h = g + 1;
        // Glyphs that share a cluster, such as a letter and its mark, are measured and moved to a
        // row as one.
        float w = glyphs[g].advance;
        while (h < t.glyph_end && glyphs[h].cluster == glyphs[g].cluster) w += glyphs[h++].advance;
        // The second test puts at least one cluster on a row however narrow the wrap is; a wrap of
        // 0 gives one cluster per row instead of empty rows. With a wrap of 25 and clusters of 10,
        // two fit on each row.
        if (x + w > wrap + kEpsilon && g > current.glyph_begin) end_row(g, glyphs[g].cluster, false);
        x += w;
        g = h;
      }
    }
    trailing = 0;
    has_word = true;
  }
  // The last row is closed unconditionally, so empty text and text that ends in a newline have a
  // row for the caret.
  end_row(static_cast<std::uint32_t>(glyphs.size()), static_cast<std::uint32_t>(text_size), false);
}

}  // namespace

// Shared by successive layouts of one shaper, so a layout must be done with it before the next
// begins. The vectors are cleared but keep their capacity.
struct Shaper::Scratch {
  std::vector<SectionInfo> info;
  std::vector<WorkGlyph> glyphs;
  std::vector<Token> tokens;
  std::vector<RowSpan> rows;
};

// The constructor and destructor are defined here because the `unique_ptr` needs the complete
// `Scratch` type.
Shaper::Shaper() : scratch_(std::make_unique<Scratch>()), buffer_(hb_buffer_create()) {}

Shaper::~Shaper() { hb_buffer_destroy(buffer_); }

// [SECTION] Galley arena and keys

struct GalleyArena::State {
  static constexpr std::size_t kLine = 64;
  static constexpr std::size_t kChunkBlocks = 64;

  std::size_t block = 0;  // bytes per place, whole cache lines; set by the first request
  std::vector<void*> free;
  std::vector<std::byte*> chunks;
  std::byte* next = nullptr;  // unused places of the last chunk
  std::size_t left = 0;
  // Counts places handed out from the chunks; requests passed on to the general heap are not
  // included.
  std::size_t live = 0;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { release(); }

  // Every galley made here has one size (the shared pointer's block for a Galley); a
  // request of another size or alignment is served by the general heap.
  [[nodiscard]] bool fits(std::size_t bytes, std::size_t align) const {
    // `deallocate` repeats this test to learn where a pointer came from. The answer matches the
    // one given in `allocate` because `block` is fixed by the first request and `release` leaves
    // it alone.
    return align <= kLine && bytes <= block;
  }
  void* allocate(std::size_t bytes, std::size_t align) {
    // Rounds up to whole cache lines: 200 bytes become 256.
    if (block == 0) block = (bytes + kLine - 1) / kLine * kLine;
    if (!fits(bytes, align)) return ::operator new(bytes, std::align_val_t{std::max(align, kLine)});
    ++live;
    if (!free.empty()) {
      void* p = free.back();
      free.pop_back();
      return p;
    }
    if (left == 0) {
      next = static_cast<std::byte*>(::operator new(block * kChunkBlocks, std::align_val_t{kLine}));
      chunks.push_back(next);
      left = kChunkBlocks;
    }
    void* p = next;
    next += block;
    --left;
    return p;
  }
  void deallocate(void* p, std::size_t bytes, std::size_t align) {
    if (!fits(bytes, align)) {
      ::operator delete(p, std::align_val_t{std::max(align, kLine)});
      return;
    }
    free.push_back(p);
    // With every galley gone (the cache was cleared), the memory goes back too.
    if (--live == 0) release();
  }
  // The free list and `next` point into the chunks, so they must be dropped together with them.
  // Must run only when no place is in use. A later request opens a new chunk with the same place
  // size.
  void release() {
    for (std::byte* c : chunks) ::operator delete(c, std::align_val_t{kLine});
    chunks.clear();
    free.clear();
    next = nullptr;
    left = 0;
  }
};

namespace {

template <class T>
struct ArenaAllocator {
  using value_type = T;
  // `allocate_shared` keeps a copy of the allocator beside the shared count, and through this
  // pointer each galley holds the state alive until its own place has been given back.
  std::shared_ptr<GalleyArena::State> state;

  explicit ArenaAllocator(std::shared_ptr<GalleyArena::State> s) : state(std::move(s)) {}
  // `allocate_shared` rebinds the allocator to its internal block, which holds the count and the
  // galley together, so that block's size is what reaches the state.
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) : state(other.state) {}  // NOLINT: rebinding

  T* allocate(std::size_t n) { return static_cast<T*>(state->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, std::size_t n) { state->deallocate(p, n * sizeof(T), alignof(T)); }

  friend bool operator==(const ArenaAllocator& a, const ArenaAllocator& b) { return a.state == b.state; }
};

}  // namespace

// Short keys are stored inside the galley, longer ones in a buffer of their own. No terminator is
// written, so the size is needed to read the key back.
void Galley::set_key(std::string_view key) {
  key_size_ = key.size();
  char* to = key_inline_.data();
  if (key.size() > kInlineKey) {
    key_heap_ = std::make_unique<char[]>(key.size());
    to = key_heap_.get();
  }
  std::copy(key.begin(), key.end(), to);
}

GalleyArena::GalleyArena() : state_(std::make_shared<State>()) {}

std::shared_ptr<Galley> GalleyArena::make() { return std::allocate_shared<Galley>(ArenaAllocator<Galley>(state_)); }

// [SECTION] Placing rows

std::shared_ptr<Galley> LayoutBuilder::build(GalleyArena& arena, FontCollection& fonts, Shaper& shaper,
                                             std::string_view text, std::span<const Section> job_sections,
                                             float wrap_width, Align align, float pixels_per_point) {
  auto galley = arena.make();
  galley->text_ = std::string(text);
  repair_sections(text, job_sections, galley->sections_);
  galley->pixels_per_point_ = pixels_per_point;
  const auto& sections = galley->sections_;
  galley->section_count_ = sections.size();
  for (std::size_t s = 0; s < std::min(sections.size(), Galley::kInlineColors); ++s) {
    const auto& color = sections[s].format.color;
    // Bit 32 marks that a colour is set, which keeps a set colour of 0 (stored as 0x100000000)
    // apart from no colour (stored as 0).
    galley->section_colors_[s] = color ? (std::uint64_t{1} << 32) | *color : 0;
  }

  Shaper::Scratch& scratch = shaper.scratch();
  scratch.info.clear();
  scratch.glyphs.clear();
  scratch.tokens.clear();
  // The builder refers to the galley's own text and repaired sections, so both must be in place by
  // now and must not change while it works.
  Builder b{fonts, shaper, galley->text_, sections, scratch.info, scratch.glyphs, scratch.tokens, galley->stops_};
  b.stops.reserve(text.size() + 1);
  // Metrics for the sections are filled in before any segmenting, which looks up the font family
  // here.
  for (const auto& s : sections) {
    SectionInfo si;
    si.family = fonts.family_id(s.format.family);
    si.primary = fonts.primary_face(si.family);
    const Face& face = fonts.face(si.primary);
    const float size = std::max(0.f, s.format.size);
    si.ascent = face.ascender * size;
    si.descent = face.descender * size;
    si.gap = face.line_gap * size;
    b.info.push_back(si);
  }
  for (std::size_t s = 0; s < sections.size(); ++s) b.segment_section(static_cast<std::uint16_t>(s));
  // The end of the text is a caret stop too, and the only one when the text is empty.
  b.stops.push_back(static_cast<std::uint32_t>(text.size()));

  // Negative and NaN widths become 0, which puts each cluster on a row of its own; an infinite
  // width passes through and never wraps.
  const float wrap = wrap_width > 0 ? wrap_width : 0;
  auto& spans = scratch.rows;
  break_rows(b.tokens, b.glyphs, text.size(), wrap, spans);
  galley->rows_.reserve(spans.size());

  const auto section_at = [&](std::uint32_t byte) -> std::uint16_t {
    for (std::size_t s = 0; s < sections.size(); ++s) {
      if (byte < sections[s].end) return static_cast<std::uint16_t>(s);
    }
    return static_cast<std::uint16_t>(sections.size() - 1);
  };

  float y = 0;
  float widest = 0;
  galley->glyphs_.reserve(b.glyphs.size());
  for (const auto& span : spans) {
    // Vertical metrics from the primary faces of the sections on the row.
    float ascent = 0, descent = 0, gap = 0, centred = 0;
    int last = -1;
    const auto take = [&](std::uint16_t s) {
      if (s == last) return;
      last = s;
      const SectionInfo& si = b.info[s];
      if (sections[s].format.valign == VAlign::Center) {
        centred = std::max(centred, si.ascent + si.descent);
      } else {
        ascent = std::max(ascent, si.ascent);
        descent = std::max(descent, si.descent);
      }
      gap = std::max(gap, si.gap);
    };
    // A row without glyphs takes its height from the section at its start, so blank lines are as
    // tall as text in that section.
    if (span.glyph_begin == span.glyph_end) take(section_at(span.byte_begin));
    for (std::uint32_t g = span.glyph_begin; g < span.glyph_end; ++g) take(b.glyphs[g].section);
    const float height = std::max(ascent + descent, centred) + gap;
    // Centred sections can make the row taller, and the surplus is split above and below the
    // baseline text. With ascent 12, descent 4, a centred height of 24 and gap 2, the row is 26
    // high and its baseline lies 16 below its top.
    const float baseline_offset = ascent + (std::max(ascent + descent, centred) - (ascent + descent)) / 2;

    Row row;
    row.y = y;
    row.width = span.width;
    row.height = height;
    row.baseline = y + baseline_offset;
    row.byte_begin = span.byte_begin;
    row.byte_end = span.byte_end;
    row.glyph_begin = static_cast<std::uint32_t>(galley->glyphs_.size());
    float x = 0;
    for (std::uint32_t g = span.glyph_begin; g < span.glyph_end; ++g) {
      const WorkGlyph& w = b.glyphs[g];
      PlacedGlyph p;
      p.x = x;
      p.advance = w.advance;
      // Shaping offsets point upwards while y grows downwards here, hence the sign.
      p.offset = {w.x_offset, -w.y_offset};
      p.glyph = w.glyph;
      p.cluster = w.cluster;
      p.face = w.face;
      p.section = w.section;
      if (sections[w.section].format.valign == VAlign::Center) {
        const SectionInfo& si = b.info[w.section];
        p.baseline = y + (height - gap - (si.ascent + si.descent)) / 2 + si.ascent;
      } else {
        p.baseline = row.baseline;
      }
      galley->glyphs_.push_back(p);
      x += w.advance;
    }
    row.glyph_end = static_cast<std::uint32_t>(galley->glyphs_.size());
    galley->rows_.push_back(row);
    widest = std::max(widest, row.width);
    y += height;
  }

  // Alignment within the widest row, then underlines and strike-throughs.
  for (auto& row : galley->rows_) {
    if (align == Align::Center) {
      row.x = (widest - row.width) / 2;
    } else if (align == Align::Right) {
      row.x = widest - row.width;
    }
    // Rows are shifted only now because the widest one is not known earlier. This must precede the
    // line drawing below, which reads the shifted positions.
    for (std::uint32_t g = row.glyph_begin; g < row.glyph_end; ++g) galley->glyphs_[g].x += row.x;
    std::uint32_t g = row.glyph_begin;
    while (g < row.glyph_end) {
      const std::uint16_t s = galley->glyphs_[g].section;
      std::uint32_t h = g;
      while (h < row.glyph_end && galley->glyphs_[h].section == s) ++h;
      const TextFormat& format = sections[s].format;
      if (format.underline > 0 || format.strikethrough > 0) {
        const float x0 = galley->glyphs_[g].x;
        // The row's width cuts the line off before spaces that hang past a wrap: if the last glyph
        // ends at 65 and the row is 60 wide, the line stops at 60. A run made up of such spaces
        // gets none.
        const float x1 = std::min(galley->glyphs_[h - 1].x + galley->glyphs_[h - 1].advance, row.x + row.width);
        const Face& face = fonts.face(b.info[s].primary);
        const float base = galley->glyphs_[g].baseline;
        if (x1 > x0 && format.underline > 0) {
          // The font's position is in ems and the thickness in points, centred on it. With
          // baseline 16, position 0.1, size 20 and thickness 2, the underline spans 17 to 19.
          const float cy = base + face.underline_position * format.size;
          galley->lines_.push_back({{x0, cy - format.underline / 2}, {x1, cy + format.underline / 2}, s});
        }
        if (x1 > x0 && format.strikethrough > 0) {
          const float cy = base - face.strikeout_position * format.size;
          galley->lines_.push_back({{x0, cy - format.strikethrough / 2}, {x1, cy + format.strikethrough / 2}, s});
        }
      }
      g = h;
    }
  }
  galley->size_ = {widest, y};
  return galley;
}

// [SECTION] Carets

float Galley::caret_x(const Row& row, std::size_t byte) const {
  if (row.glyph_begin == row.glyph_end) return row.x;
  // The glyph whose cluster holds the byte; a byte inside a glyph that draws several
  // clusters (a ligature) is placed in proportion to the caret stops within it.
  std::uint32_t best = row.glyph_end;
  for (std::uint32_t g = row.glyph_begin; g < row.glyph_end; ++g) {
    if (glyphs_[g].cluster == byte) return glyphs_[g].x;
    // Keeps the glyph with the greatest cluster below the byte. The whole row is searched because
    // clusters run backwards in right-to-left words.
    if (glyphs_[g].cluster < byte && (best == row.glyph_end || glyphs_[g].cluster > glyphs_[best].cluster)) best = g;
  }
  if (best == row.glyph_end) return glyphs_[row.glyph_begin].x;
  const PlacedGlyph& glyph = glyphs_[best];
  std::uint32_t next_cluster = row.byte_end;
  for (std::uint32_t g = row.glyph_begin; g < row.glyph_end; ++g) {
    if (glyphs_[g].cluster > glyph.cluster) next_cluster = std::min(next_cluster, glyphs_[g].cluster);
  }
  // Clusters beyond the chosen glyph lie past the byte, so this holds only at the row's end, where
  // the caret goes after the last glyph.
  if (byte >= next_cluster) {
    const PlacedGlyph& lastg = glyphs_[row.glyph_end - 1];
    return lastg.x + lastg.advance;
  }
  const auto first = std::lower_bound(stops_.begin(), stops_.end(), glyph.cluster);
  const auto stop = std::lower_bound(stops_.begin(), stops_.end(), static_cast<std::uint32_t>(byte));
  const auto end = std::lower_bound(stops_.begin(), stops_.end(), next_cluster);
  const float parts = static_cast<float>(std::max<std::ptrdiff_t>(1, end - first));
  // For a ligature over stops 10, 11 and 12 with the next cluster at 13, byte 11 lies one third of
  // the advance in.
  return glyph.x + glyph.advance * static_cast<float>(stop - first) / parts;
}

Galley::Caret Galley::caret(std::size_t byte) const {
  byte = std::min(byte, text_.size());
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const Row& row = rows_[r];
    const bool last = r + 1 == rows_.size();
    if (byte > row.byte_end && !last) continue;
    // An offset at a wrap belongs to the start of the next row. In "ab cd" wrapped after the
    // space, offset 3 opens the second row; in "ab", newline, "cd", offset 2 stays at the end of
    // the first.
    if (byte == row.byte_end && !last && rows_[r + 1].byte_begin == row.byte_end) continue;  // wrapped
    // The clamp moves an offset inside a line break, such as between CR and LF, to the start of
    // the following row.
    return {r, caret_x(row, std::clamp<std::size_t>(byte, row.byte_begin, row.byte_end))};
  }
  return {0, 0};
}

// Points above the text fall on the first row and points below it on the last. The caret stop
// nearest in x wins, the earlier one on a tie.
std::size_t Galley::hit(ImVec2 point) const {
  if (rows_.empty()) return 0;
  std::size_t r = 0;
  while (r + 1 < rows_.size() && point.y >= rows_[r].y + rows_[r].height) ++r;
  const Row& row = rows_[r];
  const auto first = std::lower_bound(stops_.begin(), stops_.end(), row.byte_begin);
  std::size_t best = row.byte_begin;
  float best_distance = std::numeric_limits<float>::infinity();
  for (auto it = first; it != stops_.end() && *it <= row.byte_end; ++it) {
    // A wrapped row's end is the next row's start; it is not a place on this row.
    if (*it == row.byte_end && r + 1 < rows_.size() && rows_[r + 1].byte_begin == row.byte_end &&
        *it != row.byte_begin) {
      break;
    }
    const float distance = std::abs(caret_x(row, *it) - point.x);
    if (distance < best_distance) {
      best_distance = distance;
      best = *it;
    }
  }
  return best;
}

}  // namespace vornalith::toolkit::text
