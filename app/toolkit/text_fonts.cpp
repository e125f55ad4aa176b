// Font faces and the per-character choice of a face (see text_fonts.hpp).
#include "app/toolkit/text_fonts.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fontconfig/fontconfig.h>
#include <imgui_internal.h>
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb-ot.h>

#include "app/toolkit/text.hpp"

namespace vornalith::toolkit::text {

namespace {

// Marks an ASCII slot whose face is not chosen yet. Faces are 16-bit positions in faces_, so the
// value stays distinct from a real one while fewer than 65535 faces are open. face_for replaces it
// on the first request for the character.
constexpr std::uint16_t kUnresolved = 0xFFFF;

// Finds a font file through fontconfig: the best match of a pattern, provided it is
// really the asked family (fontconfig always answers something).
std::optional<std::pair<std::string, int>> match_pattern(const std::string& pattern_text) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(pattern_text.c_str()));
  if (!pattern) return std::nullopt;
  FcChar8* asked_family = nullptr;
  std::string wanted;
  // The family and the colour wish are read before FcConfigSubstitute and FcDefaultSubstitute,
  // because those add families and defaults to the pattern. Read afterwards, they would no longer
  // tell what the pattern text itself asked for.
  if (FcPatternGetString(pattern, FC_FAMILY, 0, &asked_family) == FcResultMatch) {
    wanted = reinterpret_cast<const char*>(asked_family);
  }
  FcBool want_color = FcFalse;
  const bool color_asked = FcPatternGetBool(pattern, FC_COLOR, 0, &want_color) == FcResultMatch;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;
  std::optional<std::pair<std::string, int>> found;
  FcChar8* file = nullptr;
  int index = 0;
  FcChar8* family = nullptr;
  FcBool color = FcFalse;
  FcPatternGetBool(match, FC_COLOR, 0, &color);
  // These three are aliases that fontconfig turns into an installed family, so the match carries
  // another name and comparing it with the alias would reject a good answer. Other names must
  // equal the match's first family name exactly, and a pattern that names no family accepts what
  // comes.
  const bool generic = wanted == "monospace" || wanted == "sans-serif" || wanted == "serif";
  const bool family_ok = wanted.empty() || generic ||
                         (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
                          wanted == reinterpret_cast<const char*>(family));
  if (family_ok && (!color_asked || color == want_color) &&
      FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // The file name belongs to the matched pattern, so it is copied into the result before that
    // pattern is destroyed.
    found.emplace(reinterpret_cast<const char*>(file), index);
  }
  FcPatternDestroy(match);
  return found;
}

// Turns fontconfig's coverage bitmap into inclusive ranges. The pages come in ascending order, so
// comparing with the last range is enough to merge neighbours, across page borders too. The result
// is sorted and without overlaps, which the binary search in SystemFont::covers relies on.
std::vector<std::pair<char32_t, char32_t>> charset_ranges(FcCharSet* charset) {
  std::vector<std::pair<char32_t, char32_t>> ranges;
  FcChar32 map[FC_CHARSET_MAP_SIZE];
  FcChar32 next = 0;
  for (FcChar32 base = FcCharSetFirstPage(charset, map, &next); base != FC_CHARSET_DONE;
       base = FcCharSetNextPage(charset, map, &next)) {
    for (int word = 0; word < FC_CHARSET_MAP_SIZE; ++word) {
      if (map[word] == 0) continue;
      for (int bit = 0; bit < 32; ++bit) {
        if (!(map[word] & (1u << bit))) continue;
        // Each word of a page holds 32 characters. With base 0, word 2 and bit 1 this gives 65,
        // the letter A.
        const char32_t c = base + static_cast<char32_t>(word * 32 + bit);
        if (!ranges.empty() && ranges.back().second + 1 == c) {
          ranges.back().second = c;
        } else {
          ranges.emplace_back(c, c);
        }
      }
    }
  }
  return ranges;
}

// The installed fonts fontconfig ranks for a language, trimmed to those that add
// coverage. Colour and bitmap-only fonts are left out: colour emoji have their own font.
std::vector<SystemFont> read_system_fonts(const std::string& language) {
  std::vector<SystemFont> fonts;
  if (!FcInit()) return fonts;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  if (!language.empty()) {
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
  }
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // The set comes back in order of preference, and the loop below keeps that order: resolve walks
  // the list from the front and takes the first font that has the character.
  FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
  FcPatternDestroy(pattern);
  if (!set) return fonts;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* font = set->fonts[i];
    FcChar8* file = nullptr;
    FcCharSet* charset = nullptr;
    FcBool scalable = FcTrue;
    FcBool color = FcFalse;
    int index = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) continue;
    FcPatternGetBool(font, FC_SCALABLE, 0, &scalable);
    FcPatternGetBool(font, FC_COLOR, 0, &color);
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    if (!scalable || color) continue;
    // The path and the charset belong to the font set, so both are converted to own data before
    // the set is destroyed. The result holds no fontconfig pointers and can be handed from the
    // worker thread to the collection.
    fonts.push_back(SystemFont{reinterpret_cast<const char*>(file), index, charset_ranges(charset)});
  }
  FcFontSetDestroy(set);
  return fonts;
}

// Converts font design units to a fraction of the em, so metrics scale with the text size: 1536
// units at 2048 per em give 0.75.
float em(long units, float upem) { return static_cast<float>(units) / upem; }

}  // namespace

// upper_bound finds the first range that starts after the character, so only the range before it
// can hold the character. With ranges 65 to 90 and 97 to 122, 95 lands on the second; the first
// ends at 90, so the answer is no. An empty list, or a character below the first range, gives
// begin and also no.
bool SystemFont::covers(char32_t c) const {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t v, const auto& r) { return v < r.first; });
  return it != ranges.begin() && std::prev(it)->second >= c;
}

FontCollection::FontCollection(fonts::Definitions definitions) : definitions_(std::move(definitions)) {
  FT_Init_FreeType(&library_);
}

FontCollection::~FontCollection() {
  // The order matters. A std::thread destroyed while still joinable ends the program, so the
  // worker is joined first. Each HarfBuzz font goes before the FreeType face it reads from, and
  // the library goes last, because FT_Done_FreeType also frees the faces still open in it.
  if (loader_thread_.joinable()) loader_thread_.join();
  for (auto& face : faces_) {
    if (face->hb) hb_font_destroy(face->hb);
    if (face->ft) FT_Done_Face(face->ft);
  }
  if (library_) FT_Done_FreeType(library_);
}

// Returns the family's position in families_ and registers the family on first use. Entries are
// only appended, so an index handed out earlier keeps its meaning.
std::uint16_t FontCollection::family_id(std::string_view name) {
  for (std::size_t i = 0; i < families_.size(); ++i) {
    if (families_[i].name == name) return static_cast<std::uint16_t>(i);
  }
  auto it = definitions_.families.find(name);
  if (it == definitions_.families.end()) {
    if (name == fonts::kProportional) {
      // No proportional family defined: an empty one, which falls back at once.
      Family family;
      family.name = std::string(name);
      family.ascii.fill(kUnresolved);
      families_.push_back(std::move(family));
      return static_cast<std::uint16_t>(families_.size() - 1);
    }
    // An undefined name is not registered; it shares the proportional family's entry and caches.
    // The recursion goes one level deep, because a missing proportional family is handled just
    // above.
    return family_id(fonts::kProportional);
  }
  Family family;
  family.name = std::string(name);
  family.fonts = it->second;
  // A slot holds -1 while its font has not been tried, -2 once loading it failed, and otherwise
  // the face's index.
  family.slots.assign(family.fonts.size(), -1);
  family.ascii.fill(kUnresolved);
  families_.push_back(std::move(family));
  return static_cast<std::uint16_t>(families_.size() - 1);
}

// Takes ownership of the FreeType face: it ends up in faces_, or it is closed before an empty
// result is returned. Outline faces and faces with colour bitmap strikes are accepted; other
// bitmap faces are refused.
std::optional<std::uint16_t> FontCollection::adopt(const std::string& name, FT_Face ft) {
  auto face = std::make_unique<Face>();
  face->name = name;
  face->ft = ft;
  if (FT_HAS_COLOR(ft) && !FT_IS_SCALABLE(ft) && ft->num_fixed_sizes > 0) {
    // Colour bitmap strikes: take the largest; smaller sizes are scaled from it.
    int best = 0;
    for (int i = 1; i < ft->num_fixed_sizes; ++i) {
      if (ft->available_sizes[i].y_ppem > ft->available_sizes[best].y_ppem) best = i;
    }
    if (FT_Select_Size(ft, best) != 0) {
      FT_Done_Face(ft);
      return std::nullopt;
    }
    face->color_bitmap = true;
    // FreeType gives y_ppem in 1/64 pixel, so a strike reported as 6976 is 109 pixels per em.
    face->strike_ppem = static_cast<float>(ft->available_sizes[best].y_ppem) / 64.f;
  } else if (!FT_IS_SCALABLE(ft)) {
    FT_Done_Face(ft);
    return std::nullopt;
  }
  // The fallback of 1000 keeps the divisions below defined for a face that reports no units per
  // em.
  const float upem = ft->units_per_EM > 0 ? static_cast<float>(ft->units_per_EM) : 1000.f;
  face->units_per_em = upem;
  face->ascender = em(ft->ascender, upem);
  // FreeType counts the descender negative below the baseline; it is stored as a positive depth.
  // With 2000 units per em, ascender 1900, descender -500 and height 2500 give 0.95, 0.25 and a
  // line gap of 0.05. The gap is held at zero when the height is smaller than the two together.
  face->descender = -em(ft->descender, upem);
  face->line_gap = std::max(0.f, em(ft->height, upem) - face->ascender - face->descender);
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2))) {
    if (os2->yStrikeoutSize > 0) face->strikeout_position = em(os2->yStrikeoutPosition, upem);
  }
  if (ft->underline_thickness > 0) {
    // The underline position also lies below the baseline as a negative number and is stored as a
    // positive distance, whereas the strikeout position above keeps its sign. Without a positive
    // thickness both underline values stay at the defaults of Face.
    face->underline_position = -em(ft->underline_position, upem);
    face->underline_thickness = em(ft->underline_thickness, upem);
  }
  // HarfBuzz reads the tables through FreeType, which also undoes WOFF2 compression.
  hb_face_t* hb_face = hb_ft_face_create_referenced(ft);
  // The font takes its own reference to the HarfBuzz face, so the local one is dropped right
  // after. That face in turn holds a reference to the FreeType face.
  face->hb = hb_font_create(hb_face);
  hb_face_destroy(hb_face);
  hb_ot_font_set_funcs(face->hb);
  // With the scale equal to the units per em, HarfBuzz returns positions in font units: at 2048,
  // an advance of 1024 is half an em.
  const int scale = static_cast<int>(upem);
  hb_font_set_scale(face->hb, scale, scale);
  faces_.push_back(std::move(face));
  return static_cast<std::uint16_t>(faces_.size() - 1);
}

std::optional<std::uint16_t> FontCollection::open_face_memory(const std::string& name,
                                                              std::span<const std::uint8_t> bytes,
                                                              int index) {
  FT_Face ft = nullptr;
  if (bytes.empty() ||
      FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()), index, &ft) != 0) {
    return std::nullopt;
  }
  return adopt(name, ft);
}

std::optional<std::uint16_t> FontCollection::open_face_file(const std::string& name,
                                                            const std::string& path, int index) {
  FT_Face ft = nullptr;
  if (FT_New_Face(library_, path.c_str(), index, &ft) != 0) return std::nullopt;
  return adopt(name, ft);
}

std::optional<std::uint16_t> FontCollection::load_font(const std::string& name) {
  // Failures are remembered as -1 next to the successes, so a font that cannot be loaded is tried
  // once and not again for each character that asks for it.
  if (auto it = loaded_.find(name); it != loaded_.end()) {
    if (it->second < 0) return std::nullopt;
    return static_cast<std::uint16_t>(it->second);
  }
  std::optional<std::uint16_t> face;
  if (auto def = definitions_.fonts.find(name); def != definitions_.fonts.end()) {
    // Bytes given in the definition win over a system pattern. A name without a definition, or
    // with neither source, falls through and is recorded as a failure.
    if (!def->second.bytes.empty()) {
      face = open_face_memory(name, def->second.bytes, def->second.face_index);
    } else if (!def->second.system_pattern.empty() && FcInit()) {
      if (auto file = match_pattern(def->second.system_pattern)) {
        face = open_face_file(name, file->first, file->second);
      }
    }
  }
  loaded_[name] = face ? *face : -1;
  return face;
}

std::optional<std::uint16_t> FontCollection::emoji_face() {
  // The flag is kept apart from the result, so that having no emoji font is also an answer that is
  // remembered.
  if (!emoji_looked_up_) {
    emoji_looked_up_ = true;
    emoji_ = load_font(std::string(fonts::kEmoji));
  }
  return emoji_;
}

std::uint16_t FontCollection::fallback_face() {
  if (!empty_face_) {
    // Any loadable face serves for the missing-glyph box; the emoji font has none, so
    // prefer a defined outline font.
    for (const auto& [name, data] : definitions_.fonts) {
      if (name == fonts::kEmoji) continue;
      if (auto face = load_font(name)) {
        empty_face_ = face;
        break;
      }
    }
    if (!empty_face_) empty_face_ = emoji_face();
    if (!empty_face_) {
      // Nothing at all loads: open the system's default sans face.
      if (FcInit()) {
        if (auto file = match_pattern("sans-serif")) empty_face_ = open_face_file("sans-serif", file->first, file->second);
      }
    }
    // A machine without any font cannot show text; the text system checks face_count.
  }
  return empty_face_.value_or(0);
}

// Gives the first font of the family that loads, whatever characters it has. It shares the slots
// with resolve, so either one may be the first to load a font.
std::uint16_t FontCollection::primary_face(std::uint16_t family_index) {
  Family& family = families_[family_index];
  for (std::size_t i = 0; i < family.fonts.size(); ++i) {
    if (family.slots[i] == -1) {
      auto face = load_font(family.fonts[i]);
      family.slots[i] = face ? *face : -2;
    }
    if (family.slots[i] >= 0) return static_cast<std::uint16_t>(family.slots[i]);
  }
  return fallback_face();
}

std::uint16_t FontCollection::face_for(std::uint16_t family_index, char32_t base, bool emoji, bool text) {
  Family& family = families_[family_index];
  // Plain ASCII is answered from a small array and the rest from a map. The references into both
  // stay valid during resolve, which adds neither families nor map entries.
  if (base < 128 && !emoji && !text) {
    std::uint16_t& cached = family.ascii[base];
    if (cached == kUnresolved) cached = resolve(family, base, false, false);
    return cached;
  }
  // The presentation flags change the answer, so they are part of the key.
  const char32_t key = base | (emoji ? 0x40000000u : 0u) | (text ? 0x20000000u : 0u);
  auto [it, inserted] = family.others.try_emplace(key, 0);
  if (inserted) it->second = resolve(family, base, emoji, text);
  return it->second;
}

// Tries the emoji font if emoji is asked for, then the family's fonts in order, then the emoji
// font unless text is asked for, then the system fonts. A digit without flags thus comes from the
// family even if the emoji font has digits too. The family must be an element of families_,
// because its index is worked out from its address at the end.
std::uint16_t FontCollection::resolve(Family& family, char32_t base, bool emoji, bool text) {
  const auto emoji_index = emoji_face();
  if (emoji && !text && emoji_index && face(*emoji_index).has(base)) return *emoji_index;
  for (std::size_t i = 0; i < family.fonts.size(); ++i) {
    if (family.slots[i] == -1) {
      auto face_index = load_font(family.fonts[i]);
      family.slots[i] = face_index ? *face_index : -2;
    }
    if (family.slots[i] < 0) continue;
    const auto index = static_cast<std::uint16_t>(family.slots[i]);
    if (text && emoji_index && index == *emoji_index) continue;
    if (face(index).has(base)) return index;
  }
  if (!text && emoji_index && face(*emoji_index).has(base)) return *emoji_index;
  for (std::size_t i = 0; i < system_.size(); ++i) {
    // system_faces_ runs parallel to system_ and uses -1 and -2 as the family slots do. The
    // coverage is checked before opening, so a system font costs a FreeType face only once a
    // character needs it.
    if (system_faces_[i] == -2 || !system_[i].covers(base)) continue;
    if (system_faces_[i] == -1) {
      auto opened = open_face_file(system_[i].path, system_[i].path, system_[i].index);
      system_faces_[i] = opened ? *opened : -2;
      if (!opened) continue;
    }
    const auto index = static_cast<std::uint16_t>(system_faces_[i]);
    // The opened face is asked again, because its own character table decides what can be drawn,
    // not the coverage fontconfig listed.
    if (face(index).has(base)) return index;
  }
  // Nobody has it: the family's own face draws its missing-glyph box.
  return primary_face(static_cast<std::uint16_t>(&family - families_.data()));
}

void FontCollection::install_system_fonts(std::vector<SystemFont> list) {
  system_ = std::move(list);
  system_faces_.assign(system_.size(), -1);
  system_loaded_ = true;
  // Earlier answers may point at a missing-glyph box for characters the new list covers, so both
  // caches are emptied. The slots stay, since the family's own fonts are unchanged, and faces
  // already open keep their indices.
  for (auto& family : families_) {
    family.ascii.fill(kUnresolved);
    family.others.clear();
  }
  ++generation_;
}

void FontCollection::start_system_font_loader(std::string language, std::function<void()> on_ready) {
  // A repeated call does nothing, both while a load is running and after a list has been
  // installed.
  if (loader_ || system_loaded_) return;
  loader_ = std::make_shared<LoaderSlot>();
  // The worker shares only the slot; the collection joins it when it goes.
  try {
    loader_thread_ = std::thread([slot = loader_, language, on_ready = std::move(on_ready)] {
      auto fonts = read_system_fonts(language);
      {
        std::lock_guard lock(slot->mutex);
        slot->result = std::move(fonts);
      }
      // Runs on the worker thread, so the callback must be fit for that. It comes after the result
      // is stored and the lock released, so a poll it triggers finds the list.
      if (on_ready) on_ready();
    });
  } catch (const std::system_error&) {
    // No thread to spare: read them here instead.
    loader_.reset();
    // On this path the fonts are installed before the call returns, and with no loader left
    // poll_system_fonts has nothing to report.
    load_system_fonts_now(language);
  }
}

void FontCollection::load_system_fonts_now(const std::string& language) {
  install_system_fonts(read_system_fonts(language));
}

bool FontCollection::poll_system_fonts() {
  if (!loader_) return false;
  std::optional<std::vector<SystemFont>> result;
  {
    std::lock_guard lock(loader_->mutex);
    // Only the swap happens under the lock; the install runs afterwards on the calling thread,
    // which keeps the worker away from the families and caches. The optional tells an unfinished
    // load from a finished one that found no fonts.
    result.swap(loader_->result);
  }
  if (!result) return false;
  // The worker's own reference keeps the slot alive if it is still inside the callback. Its thread
  // is joined later, in the destructor.
  loader_.reset();
  install_system_fonts(std::move(*result));
  return true;
}

// [SECTION] Unicode helpers

char32_t decode_utf8(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // The index must lie inside the text. A malformed sequence gives U+FFFD and moves on by one
  // byte, so a loop over the text always advances and picks up again at the next valid lead byte.
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, c = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, c = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, c = b0 & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
    // 0x20AC, the euro sign.
    c = (c << 6) | (b & 0x3F);
  }
  // The minimum refuses characters written with more bytes than they need: C0 80 would decode to
  // 0, below 0x80. Surrogates, such as ED A0 80 for 0xD800, and values past the end of Unicode are
  // refused too.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  // The GUI library's encoder, so the toolkit keeps no second one; it writes nothing for
  // a value that is no scalar value, which we show as U+FFFD instead.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  // Room for the four bytes of the longest sequence and the terminating zero.
  char buffer[5];
  out += ImTextCharToUtf8(buffer, static_cast<unsigned int>(c));
}

// Judges one character by itself: whether it attaches to the one before it. In the keycap sequence
// 1, U+FE0F, U+20E3 the last two do. An emoji after a joiner and the second half of a flag get
// false here, so keeping those together takes knowledge of the preceding characters.
bool extends_cluster(char32_t c) {
  if (c < 0x300) return false;
  if ((c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) return true;  // variation selectors
  // Skin tones, tags and the joiners are not marks by general category, so the lookup at the end
  // would miss them.
  if (c >= 0x1F3FB && c <= 0x1F3FF) return true;  // skin tones
  if (c >= 0xE0020 && c <= 0xE007F) return true;  // tags (subdivision flags)
  if (c == 0x20E3 || c == 0x200D || c == 0x200C) return true;
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

// A flag is a pair of these letters: U+1F1E9 and U+1F1EA, D and E, make the German one.
bool regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

bool emoji_presentation(char32_t c) {
  if (c >= 0x1F300 && c <= 0x1FAFF) return true;
  if (regional_indicator(c)) return true;
  // Digits and signs such as U+00A9 have emoji forms but are shown as text by default, so they get
  // false.
  if (c < 0x231A) return false;
  if (c >= 0x1F000) {
    return c == 0x1F004 || c == 0x1F0CF || c == 0x1F18E || (c >= 0x1F191 && c <= 0x1F19A) ||
           c == 0x1F201 || c == 0x1F21A || c == 0x1F22F || (c >= 0x1F232 && c <= 0x1F236) ||
           (c >= 0x1F238 && c <= 0x1F23A) || (c >= 0x1F250 && c <= 0x1F251);
  }
  // The default-emoji characters of the Basic Multilingual Plane.
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE},
      {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1},
      {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4},
      {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD},
      {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
      {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
      {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
  };
  for (auto [lo, hi] : kRanges) {
    // The table is ascending, so the search can stop at the first range that starts above the
    // character. U+2600 passes the range ending at 0x25FE, meets 0x2614 and gets false.
    if (c < lo) return false;
    if (c <= hi) return true;
  }
  return false;
}

std::string system_language() {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string tag(value);
    // LANGUAGE lists several ("de:en"); the first counts. Drop ".UTF-8" and "@euro".
    tag = tag.substr(0, tag.find(':'));
    tag = tag.substr(0, tag.find('.'));
    tag = tag.substr(0, tag.find('@'));
    // C and POSIX name no language, so the next variable gets its turn: with LC_ALL=C and
    // LANG=pt_BR.UTF-8 the result is pt-BR.
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    const bool valid = std::all_of(tag.begin(), tag.end(), [](char ch) {
      return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
    });
    if (valid) return tag;
    // A value with other characters ends the search instead of passing to the next variable. An
    // empty tag makes read_system_fonts ask fontconfig without a language.
    return {};
  }
  return {};
}

}  // namespace vornalith::toolkit::text
