// Built-in fonts and font families: which font files exist under which name, and which
// fonts a family tries, in order, before the shared fallbacks (the colour emoji font,
// then the system's fonts) take over.
// Invariants: the built-in fonts are static data of the program and never change; a
// family lists font names, each of which names an entry of `Definitions::fonts` (unknown
// names are skipped by the text system).
// Threading: plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornalith::toolkit::fonts {

// Names of the built-in fonts.
inline constexpr std::string_view kInter = "inter";                  // Inter Regular 4.001, Latin subset
inline constexpr std::string_view kInterSemibold = "inter-semibold";  // Inter SemiBold 4.001, same subset
inline constexpr std::string_view kPhosphor = "phosphor";            // Phosphor 2.1 icons (U+E000 on)

// Names of the toolkit's own fonts, found on the system by fontconfig.
inline constexpr std::string_view kEmoji = "emoji";          // the colour emoji font
inline constexpr std::string_view kSystemMono = "system-monospace";

// Family names.
inline constexpr std::string_view kProportional = "proportional";
inline constexpr std::string_view kMonospace = "monospace";
inline constexpr std::string_view kBold = "bold";
inline constexpr std::string_view kContent = "content";
inline constexpr std::string_view kContentBold = "content-bold";

// The bytes of a built-in font (a TrueType or WOFF2 file); empty for any other name.
[[nodiscard]] std::span<const std::uint8_t> builtin(std::string_view name);

// Where one font comes from: static bytes, or a fontconfig pattern resolved to a file
// when the font is first needed ("Noto Color Emoji:color=true", "monospace").
struct FontData {
  std::span<const std::uint8_t> bytes;
  std::string system_pattern;
  int face_index = 0;

  friend bool operator==(const FontData& a, const FontData& b) {
    return a.bytes.data() == b.bytes.data() && a.bytes.size() == b.bytes.size() &&
           a.system_pattern == b.system_pattern && a.face_index == b.face_index;
  }
};

struct Definitions {
  std::map<std::string, FontData, std::less<>> fonts;
  // Family name -> font names in fallback order.
  std::map<std::string, std::vector<std::string>, std::less<>> families;

  friend bool operator==(const Definitions&, const Definitions&) = default;
};

// The toolkit's defaults: the proportional family holds the colour emoji font, the
// monospace family the system's monospace font.
[[nodiscard]] Definitions toolkit_defaults();

// The application's definitions, built from the defaults:
//   proportional  inter, phosphor, then the default proportional fonts
//   monospace     unchanged
//   bold          inter-semibold, phosphor, then the default proportional fonts
//   content       inter
//   content-bold  inter-semibold
// Icons are reachable only through "proportional" and "bold"; topic text ("content")
// never picks an icon glyph for a letter.
[[nodiscard]] Definitions app_definitions();

}  // namespace vornalith::toolkit::fonts
