// Font faces of the text system and the choice of a face for each character: the
// family's fonts in order, then the colour emoji font, then the system's fonts.
// Invariants: a face index, once handed out, names the same face until the collection is
// destroyed (faces are never unloaded); `generation` grows whenever the answer of
// `face_for` may change for a character (system fonts arrived, definitions replaced).
// Threading: UI thread, except the system-font loader, which only fills a
// mutex-guarded slot that `poll_system_fonts` takes over on the UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include "app/toolkit/fonts.hpp"

namespace vornalith::toolkit::text {

struct Face {
  std::string name;
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;  // scaled to font units; advances are unhinted, so widths
                            // grow exactly with the size
  float units_per_em = 1000;
  // Vertical metrics in ems; descender is positive downwards.
  float ascender = 0.8f, descender = 0.2f, line_gap = 0;
  float underline_position = 0.1f, underline_thickness = 0.05f;  // position below baseline
  float strikeout_position = 0.3f;                                // above baseline
  bool color_bitmap = false;  // fixed-size colour strikes (the emoji font)
  float strike_ppem = 0;      // pixels per em of the strike in use
  // The size last set on `ft` (26.6 pixels), to skip redundant size changes.
  long current_size = -1;

  [[nodiscard]] bool has(char32_t codepoint) const {
    return FT_Get_Char_Index(ft, codepoint) != 0;
  }
};

// Installed fonts as fontconfig lists them for a language, best first, trimmed to those
// that add coverage.
struct SystemFont {
  std::string path;
  int index = 0;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // covered code points, inclusive
  [[nodiscard]] bool covers(char32_t c) const;
};

class FontCollection {
 public:
  explicit FontCollection(fonts::Definitions definitions);
  ~FontCollection();
  FontCollection(const FontCollection&) = delete;
  FontCollection& operator=(const FontCollection&) = delete;

  [[nodiscard]] const fonts::Definitions& definitions() const { return definitions_; }

  // A family's id; an unknown family is the proportional one.
  [[nodiscard]] std::uint16_t family_id(std::string_view family);
  // The family's first face that loads (its metrics size the rows); the emoji font or an
  // empty fallback face when the family has none.
  [[nodiscard]] std::uint16_t primary_face(std::uint16_t family);
  // The face that draws a cluster whose first code point is `base`.
  [[nodiscard]] std::uint16_t face_for(std::uint16_t family, char32_t base, bool emoji, bool text);

  [[nodiscard]] Face& face(std::uint16_t index) { return *faces_[index]; }
  [[nodiscard]] std::size_t face_count() const { return faces_.size(); }
  [[nodiscard]] FT_Library library() const { return library_; }
  // A font of the definitions by name, loaded on first use.
  [[nodiscard]] std::optional<std::uint16_t> face_by_name(const std::string& name) { return load_font(name); }
  // The colour emoji font, loaded on first use; none when the system has none.
  [[nodiscard]] std::optional<std::uint16_t> emoji_face();

  [[nodiscard]] std::uint64_t generation() const { return generation_; }

  // Reads the system's fonts on a detached worker; `on_ready` (may be empty) runs on that
  // worker after the result is in the slot.
  void start_system_font_loader(std::string language, std::function<void()> on_ready);
  void load_system_fonts_now(const std::string& language);
  // Installs the loader's result when it has arrived; true when something changed.
  bool poll_system_fonts();
  [[nodiscard]] bool system_fonts_loaded() const { return system_loaded_; }
  // The system's fonts as installed (empty until they are).
  [[nodiscard]] const std::vector<SystemFont>& system_fonts() const { return system_; }
  // Installs a list another collection read (a measuring copy's fonts).
  void adopt_system_fonts(std::vector<SystemFont> list) { install_system_fonts(std::move(list)); }

 private:
  struct Family {
    std::string name;
    std::vector<std::string> fonts;
    std::vector<int> slots;        // face index per font, -1 unresolved, -2 failed
    std::array<std::uint16_t, 128> ascii{};  // 0xFFFF: not resolved yet
    std::unordered_map<char32_t, std::uint16_t> others;
  };
  struct LoaderSlot {
    std::mutex mutex;
    std::optional<std::vector<SystemFont>> result;  // Guarded by mutex.
  };

  std::optional<std::uint16_t> load_font(const std::string& name);
  std::optional<std::uint16_t> open_face_file(const std::string& name, const std::string& path, int index);
  std::optional<std::uint16_t> open_face_memory(const std::string& name, std::span<const std::uint8_t> bytes, int index);
  std::optional<std::uint16_t> adopt(const std::string& name, FT_Face ft);
  std::uint16_t resolve(Family& family, char32_t base, bool emoji, bool text);
  std::uint16_t fallback_face();
  void install_system_fonts(std::vector<SystemFont> list);

  fonts::Definitions definitions_;
  FT_Library library_ = nullptr;
  std::vector<std::unique_ptr<Face>> faces_;
  std::vector<Family> families_;
  std::unordered_map<std::string, int> loaded_;   // font name -> face index, -1 failed
  std::vector<SystemFont> system_;
  std::vector<int> system_faces_;                  // face per system font, -1 unopened, -2 failed
  std::optional<std::uint16_t> emoji_;
  bool emoji_looked_up_ = false;
  std::optional<std::uint16_t> empty_face_;
  bool system_loaded_ = false;
  std::shared_ptr<LoaderSlot> loader_;
  // The system-font reader, joined by the destructor: fontconfig's listing can't be
  // stopped, but it ends (a scan of the font folders at worst), and no reader may still
  // run while the process's exit frees fontconfig's data.
  std::thread loader_thread_;
  std::uint64_t generation_ = 1;
};

// Unicode helpers shared by layout and fields.
// Decodes one UTF-8 code point at `i` (advancing it); malformed bytes give U+FFFD and
// advance by one byte.
char32_t decode_utf8(std::string_view text, std::size_t& i);
void append_utf8(std::string& out, char32_t c);
// True for code points that join the cluster before them (marks, variation selectors,
// emoji modifiers, tags, the keycap mark, joiners).
bool extends_cluster(char32_t c);
// Emoji shown in colour by default, without a variation selector.
bool emoji_presentation(char32_t c);
bool regional_indicator(char32_t c);

}  // namespace vornalith::toolkit::text
