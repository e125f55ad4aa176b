// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/") and "=" padding.
// Encoding always pads; decoding accepts only the canonical form: padding required, no
// character outside the alphabet (no white space, no URL-safe symbols), and no bit set in the
// last symbol beyond the bytes it encodes. So every byte string has exactly one text.
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornalith::base64 {

// Four characters per started group of three bytes.
constexpr std::size_t encoded_size(std::size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

// Writes the text of `bytes` from `out`, which has room for encoded_size() bytes; returns its end.
char* encode_to(std::span<const std::uint8_t> bytes, char* out);
// Appends the text of `bytes` to `out`.
void encode_append(std::span<const std::uint8_t> bytes, std::string& out);
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// Decodes canonical Base64 into `out` (replacing its contents). On failure returns false and
// sets `error` to the first fault, checked in this order:
//   "Invalid symbol {byte}, offset {i}." for a last character that is neither a symbol nor
//     "=" when the length is one more than a multiple of four; then, scanning from the start,
//     for a character outside the alphabet, a "=" before the last group or in the first two
//     places of the last group, or a symbol after a "=" (naming 61 and the first "=");
//   "Invalid input length: {length}" for a last group of one symbol;
//   "Invalid padding" for a last group of two or three symbols not padded to four;
//   "Invalid last symbol {byte}, offset {i}." for a last symbol with stray low bits.
// Bytes are named by their value in decimal; offsets count bytes of the text from 0.
[[nodiscard]] bool decode(std::string_view text, std::vector<std::uint8_t>& out,
                          std::string& error);

}  // namespace vornalith::base64
