// Raw Deflate (no zlib or gzip wrapper), as version snapshots are stored. One inflater
// for every reader, bounded so that a small hostile stream cannot expand without limit.
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/limits.hpp"

namespace vornalith::deflate {

// The compression level snapshots are written with.
inline constexpr int kLevel = 6;

// `text` compressed as one raw Deflate stream at `level`; none when zlib fails.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> deflate_raw(std::string_view text, int level = kLevel);

// Why inflating failed.
enum class InflateError : std::uint8_t {
  Corrupt,   // not a complete raw Deflate stream
  TooLarge,  // it would inflate to more than the limit
};

// The result of `inflate_raw`: the text, or why there is none.
struct Inflated {
  std::optional<std::string> text;
  InflateError error = InflateError::Corrupt;  // meaningful when `text` is none
};

// Inflates one raw Deflate stream that must end within `bytes`, producing at most `limit`
// bytes: a stream that would give more stops as soon as it passes the limit.
[[nodiscard]] Inflated inflate_raw(std::span<const std::uint8_t> bytes, std::size_t limit = kMaxMapBytes);

// The text of an inflate failure, for logs and notices.
[[nodiscard]] std::string_view describe(InflateError error);

}  // namespace vornalith::deflate
