// Unicode helpers for user text: UTF-8 decoding, the White_Space set, invisible
// characters, trimming and lower-case mapping. Outline import, search, sorting and inline editing share them so
// that "white space" and "lower case" mean the same everywhere.
// Invariants: every function accepts any byte string. Ill-formed UTF-8 is read as one
// U+FFFD per maximal ill-formed subpart (never as white space), and every returned
// string is well-formed UTF-8 except the views returned by the trim functions, which are
// always sub-views of their input. Lower-casing uses the root locale, never the
// process's locale, so results do not depend on the user's language settings.
// Threading: pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vornalith::unicode {

inline constexpr char32_t kReplacement = U'\uFFFD';

// Decodes the scalar value starting at byte `pos` of `s` and advances `pos` past it.
// Requires pos < s.size(). An ill-formed sequence gives U+FFFD and advances over its
// maximal subpart (at least one byte), as Unicode recommends for substitution.
[[nodiscard]] char32_t decode_next(std::string_view s, std::size_t& pos);

// The scalar values of `s`, ill-formed subparts as U+FFFD.
[[nodiscard]] std::u32string decode(std::string_view s);

// Appends `c` as UTF-8; a value that is not a scalar value (a surrogate or above
// U+10FFFF) is appended as U+FFFD. The one encoder of the core; inline because readers
// and the search call it per character.
inline void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char bytes[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 2);
  } else if (c < 0x10000) {
    const char bytes[3] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[4] = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 4);
  }
}

// The UTF-8 form of `chars`, non-scalar values as U+FFFD.
[[nodiscard]] std::string encode(std::u32string_view chars);

// The length of `s` in UTF-16 code units, as the cloud's access rules count a text: a
// character above U+FFFF counts two, any other (an ill-formed subpart as U+FFFD) one.
[[nodiscard]] std::size_t utf16_length(std::string_view s);

// The longest start of `s` that ends on a character boundary and is at most `units`
// UTF-16 code units long (counted as `utf16_length` counts): how a text from elsewhere is
// cut to a bound without splitting a character. A sub-view of `s`.
[[nodiscard]] std::string_view utf16_prefix(std::string_view s, std::size_t units);

// True when `s` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view s);

// Unicode White_Space: tab to carriage return, space, U+0085, no-break space, U+1680,
// U+2000 to U+200A, the line and paragraph separators, U+202F, U+205F and the
// ideographic space. Zero-width space and the byte-order mark are not white space.
[[nodiscard]] bool is_white_space(char32_t c);

// Characters that draw nothing and yet make two texts differ, or that turn the direction
// of the text around them: Default_Ignorable_Code_Point (zero-width space and joiners,
// soft hyphen, variation selectors, the byte-order mark, tags, Hangul fillers) and
// Bidi_Control (the directional marks, embeddings, overrides and isolates).
[[nodiscard]] bool is_invisible(char32_t c);

// `s` without its invisible characters (`is_invisible`), but for those that shape a
// visible emoji: a zero-width joiner between two pictographs, a variation selector
// right after an emoji, and the tags of a flag after the black flag. What people name
// themselves is shown and compared in this form, so that "Yan" with a zero-width space
// or a right-to-left mark is not a second "Yan" that reads the same. Ill-formed
// subparts become U+FFFD.
[[nodiscard]] std::string without_invisible(std::string_view s);

// "@" and the characters drawn as one (the fullwidth and small commercial at, which
// compatibility normalisation makes "@").
[[nodiscard]] bool is_at_sign(char32_t c);

// `s` without its leading / trailing / leading and trailing White_Space characters.
// The outline importer measures indentation as s.size() - trim_start(s).size(), the
// UTF-8 byte count of the leading white space.
[[nodiscard]] std::string_view trim_start(std::string_view s);
[[nodiscard]] std::string_view trim_end(std::string_view s);
[[nodiscard]] std::string_view trim(std::string_view s);

// Full lower-case mapping of `s` (root locale): one character may become several
// ("İ" U+0130 becomes "i" followed by U+0307), and a capital sigma at the end of a
// word becomes the final form "ς". Used for texts compared as a whole.
[[nodiscard]] std::string to_lower(std::string_view s);

// Simple (one-for-one) lower-case mapping of one character, `c` itself when it has
// none. Keeps positions stable where lowered text is indexed like the original
// ("İ" becomes "i").
[[nodiscard]] char32_t simple_lower(char32_t c);

}  // namespace vornalith::unicode
