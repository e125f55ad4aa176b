// Unicode helpers: a UTF-8 codec that substitutes ill-formed input, the White_Space
// set, trimming, and lower-case mapping through ICU (root locale).
// Invariants: see unicode.hpp. The decoder only ever accepts bytes 80..BF as trail
// bytes, so every byte that is not a trail byte starts a new sequence; the backward
// scan of trim_end relies on that to agree with forward decoding.
// Threading: pure functions.
#include "core/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <limits>

namespace vornalith::unicode {

namespace {

constexpr char32_t kMaxScalar = 0x10FFFF;

bool is_trail(unsigned char b) { return (b & 0xC0) == 0x80; }

bool is_ascii(std::string_view s) {
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// Ill-formed sequences replaced by U+FFFD, so ICU sees well-formed text and the output
// is well-formed too.
std::string well_formed(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) append_utf8(out, decode_next(s, pos));
  return out;
}

// Per-character simple mapping; the fallback when ICU cannot map a whole string.
std::string lower_simple_each(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) append_utf8(out, simple_lower(decode_next(s, pos)));
  return out;
}

// ICU takes 32-bit lengths. Longer text is mapped in pieces, cut after a space or line
// feed where one is near (neither is cased nor case-ignorable, so the final-sigma
// context does not reach across the cut), else at a character boundary.
std::size_t piece_length(std::string_view s) {
  constexpr std::size_t kLimit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  if (s.size() <= kLimit) return s.size();
  for (std::size_t cut = kLimit; cut > kLimit / 2; --cut) {
    if (s[cut - 1] == ' ' || s[cut - 1] == '\n') return cut;
  }
  std::size_t cut = kLimit;
  while (cut > 0 && is_trail(static_cast<unsigned char>(s[cut]))) --cut;
  return cut;
}

}  // namespace

std::size_t utf16_length(std::string_view s) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < s.size()) units += decode_next(s, pos) > 0xFFFF ? 2 : 1;
  return units;
}

std::string_view utf16_prefix(std::string_view s, std::size_t units) {
  // Each character is at least one unit and at most four bytes: a text of no more bytes
  // than units fits whole, and only the first 4 * units bytes can be kept.
  if (s.size() <= units) return s;
  std::size_t pos = 0;
  std::size_t used = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    const std::size_t width = decode_next(s, next) > 0xFFFF ? 2 : 1;
    if (used + width > units) break;
    used += width;
    pos = next;
  }
  return s.substr(0, pos);
}

char32_t decode_next(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  ++pos;
  if (b0 < 0x80) return b0;

  // Sequence length and the allowed range of the second byte, which excludes overlong
  // forms, surrogates and values above U+10FFFF.
  int trail_count = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t c = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    trail_count = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    trail_count = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    trail_count = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;  // a stray trail byte, C0, C1 or F5..FF
  }

  for (int k = 0; k < trail_count; ++k) {
    if (pos >= s.size()) return kReplacement;
    const unsigned char b = byte(pos);
    if (b < lo || b > hi) return kReplacement;  // maximal subpart ends before b
    c = (c << 6) | (b & 0x3F);
    ++pos;
    lo = 0x80;
    hi = 0xBF;
  }
  return c;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(decode_next(s, pos));
  return out;
}


std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    // A substitution is told from a real U+FFFD by its bytes: EF BF BD always decodes
    // as itself.
    if (decode_next(s, pos) == kReplacement && s.substr(start, pos - start) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

bool is_white_space(char32_t c) {
  if (c > kMaxScalar) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_invisible(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_BIDI_CONTROL);
}

std::string without_invisible(std::string_view s) {
  constexpr char32_t kJoiner = 0x200D;
  constexpr char32_t kBlackFlag = 0x1F3F4;
  const auto pictograph = [](char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC) ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_MODIFIER);
  };
  const auto is_tag = [](char32_t c) { return c >= 0xE0020 && c <= 0xE007F; };
  const auto is_selector = [](char32_t c) { return c == 0xFE0E || c == 0xFE0F; };
  const std::u32string chars = decode(s);
  std::string out;
  out.reserve(s.size());
  char32_t kept = 0;  // the last character kept, 0 at the start
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (is_invisible(c)) {
      const char32_t next = i + 1 < chars.size() ? chars[i + 1] : 0;
      const bool shapes_emoji =
          (c == kJoiner && pictograph(kept) && pictograph(next)) ||
          (is_selector(c) && u_hasBinaryProperty(static_cast<UChar32>(kept), UCHAR_EMOJI)) ||
          (is_tag(c) && (kept == kBlackFlag || is_tag(kept)));
      if (!shapes_emoji) continue;
    }
    append_utf8(out, c);
    kept = c;
  }
  return out;
}

bool is_at_sign(char32_t c) { return c == U'@' || c == 0xFF20 || c == 0xFE6B; }

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_white_space(decode_next(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // The last sequence starts at the nearest byte that is not a trail byte. White space
    // is at most three bytes long; anything longer, or ill-formed, ends the trim.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_trail(static_cast<unsigned char>(s[start]))) --start;
    if (is_trail(static_cast<unsigned char>(s[start]))) break;
    std::size_t pos = start;
    const char32_t c = decode_next(s, pos);
    if (pos != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string to_lower(std::string_view s) {
  // Most texts are ASCII, where the full mapping is the plain A-Z to a-z.
  if (is_ascii(s)) {
    std::string out(s);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }

  std::string fixed;
  if (!is_valid_utf8(s)) {
    fixed = well_formed(s);
    s = fixed;
  }
  const std::string_view whole = s;

  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  while (!s.empty()) {
    const std::size_t n = piece_length(s);
    UErrorCode status = U_ZERO_ERROR;
    // "" selects the root locale; a null locale would follow the process's language
    // (Turkish settings would turn "I" into a dotless i).
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<std::int32_t>(n)), sink,
                              nullptr, status);
    if (U_FAILURE(status)) {
      // Handled anyway: ICU fails here only when it cannot allocate. The simple mapping
      // still gives a usable, if less exact, result.
      return lower_simple_each(whole);
    }
    s.remove_prefix(n);
  }
  return out;
}

char32_t simple_lower(char32_t c) {
  if (c > kMaxScalar) return c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

}  // namespace vornalith::unicode
