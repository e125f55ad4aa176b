// Raw Deflate (no zlib or gzip wrapper), as version snapshots are stored. One inflater
// for every reader, bounded so that a small hostile stream cannot expand without limit.
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// One raw Deflate stream made of a text handed over in pieces (as deflate_raw would make
// of their concatenation), so that a large text need never be whole in memory: a
// snapshot is compressed as it is written. Holds the compressed bytes so far and zlib's
// own state, nothing of the text.
class Deflater {
 public:
  explicit Deflater(int level = kLevel);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses the next piece; ignored once zlib failed.
  void feed(std::string_view piece);
  // The bytes fed so far.
  [[nodiscard]] std::size_t fed() const { return fed_; }
  // Ends the stream and hands over its bytes; none when zlib failed. Call once.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> finish();

 private:
  struct Stream;
  // Runs zlib over the input it was given until it needs more (or, when finishing, until
  // the stream ends); false when zlib failed.
  bool drain(bool finishing);

  std::unique_ptr<Stream> z_;  // none when zlib could not start
  std::vector<std::uint8_t> out_;
  std::size_t fed_ = 0;
  bool failed_ = false;
};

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
