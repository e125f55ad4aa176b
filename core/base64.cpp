// Base64 encoder and canonical decoder; see base64.hpp for the accepted form and the
// order in which faults are reported. Threading: pure functions.
#include "core/base64.hpp"

#include <array>

namespace vornalith::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Outside the symbol values 0 to 63. "=" maps to it too, so decode has to test for "=" before it
// looks at the table.
constexpr std::uint8_t kNotSymbol = 0xFF;

// The inverse of kAlphabet, with an entry for all 256 byte values so that a lookup by unsigned
// char needs no range check.
constexpr auto kValues = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(kNotSymbol);
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}();

std::string invalid_symbol(unsigned char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

// The string is grown first and then filled in place, so `bytes` must not view `out` itself: the
// resize may move its storage.
void encode_append(std::span<const std::uint8_t> bytes, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + encoded_size(bytes.size()));
  encode_to(bytes, out.data() + start);
}

// Writes no terminating zero and checks no room.
char* encode_to(std::span<const std::uint8_t> bytes, char* o) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  // Written as i + 3 <= n because n - 3 would wrap for inputs under three bytes.
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  // One byte left fills two symbols, the second padded with zero bits: 0x4D gives 19 and 16, so
  // "TQ==".
  if (n - i == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = '=';
    o[3] = '=';
  } else if (n - i == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = '=';
  }
  // `o` has moved past full groups only; a padded tail adds its own four characters.
  return n == i ? o : o + 4;
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  encode_append(bytes, out);
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size()));
}

// `out` is cleared first, so it is empty after a failure; `error` is left alone on success.
bool decode(std::string_view text, std::vector<std::uint8_t>& out, std::string& error) {
  out.clear();
  const std::size_t len = text.size();
  if (len == 0) return true;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };

  // A stray last character of a length 4k+1 text is named before anything else.
  if (len % 4 == 1 && kValues[at(len - 1)] == kNotSymbol && at(len - 1) != '=') {
    error = invalid_symbol(at(len - 1), len - 1);
    return false;
  }

  // A full final group counts as the last one: length 8 gives 4, length 9 gives 8.
  const std::size_t last_start = (len - 1) / 4 * 4;
  std::size_t first_pad = len;  // offset of the first "=", len when none
  for (std::size_t i = 0; i < len; ++i) {
    const unsigned char c = at(i);
    if (c == '=') {
      // The first test also keeps the unsigned subtraction from wrapping.
      if (i < last_start || i - last_start < 2) {
        error = invalid_symbol(c, i);
        return false;
      }
      if (first_pad == len) first_pad = i;
    } else if (kValues[c] == kNotSymbol) {
      error = invalid_symbol(c, i);
      return false;
    } else if (first_pad != len) {
      error = invalid_symbol('=', first_pad);
      return false;
    }
  }

  const std::size_t group_chars = len - last_start;
  // At least 1, since the scan refuses "=" in the group's first two places; "TQ==" gives 2.
  const std::size_t symbols = (first_pad == len ? len : first_pad) - last_start;
  if (symbols == 1) {
    error = "Invalid input length: " + std::to_string(len);
    return false;
  }
  if (group_chars != 4) {
    error = "Invalid padding";
    return false;
  }
  const std::size_t last = last_start + symbols - 1;
  // Two symbols carry 12 bits for one byte, three carry 18 for two, leaving 4 or 2 bits that must
  // be zero. "TQ==" passes (Q is 16), "TR==" fails (R is 17).
  const std::uint8_t stray_bits = symbols == 2 ? 0x0F : symbols == 3 ? 0x03 : 0x00;
  if (kValues[at(last)] & stray_bits) {
    error = "Invalid last symbol " + std::to_string(at(last)) + ", offset " + std::to_string(last) +
            ".";
    return false;
  }

  out.resize(last_start / 4 * 3 + (symbols - 1));
  std::uint8_t* o = out.data();
  // The scan above let only symbols through here, so kNotSymbol never enters the sum.
  for (std::size_t i = 0; i < last_start; i += 4) {
    const std::uint32_t v = (std::uint32_t{kValues[at(i)]} << 18) |
                            (std::uint32_t{kValues[at(i + 1)]} << 12) |
                            (std::uint32_t{kValues[at(i + 2)]} << 6) | kValues[at(i + 3)];
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
    o += 3;
  }
  std::uint32_t v = 0;
  // Absent symbols count as zero, which keeps the bytes at the same shifts as in a full group.
  for (std::size_t k = 0; k < 4; ++k)
    v = (v << 6) | (k < symbols ? kValues[at(last_start + k)] : 0u);
  o[0] = static_cast<std::uint8_t>(v >> 16);
  // `out` has just symbols - 1 bytes left here, so an unconditional write would run past its end.
  if (symbols >= 3) o[1] = static_cast<std::uint8_t>(v >> 8);
  if (symbols == 4) o[2] = static_cast<std::uint8_t>(v);
  return true;
}

}  // namespace vornalith::base64
