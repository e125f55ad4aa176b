// Raw Deflate through zlib with a negative window size (no wrapper). The inflater grows
// its output in doubling steps but never past the limit, so memory stays bounded by the
// limit however the stream is built.
// Threading: pure functions.
#include "core/deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace vornalith::deflate {

namespace {

constexpr int kRawWindowBits = -15;  // negative: a raw stream without zlib or gzip wrapper
constexpr std::size_t kMaxChunk = std::numeric_limits<uInt>::max();

}  // namespace

std::optional<std::vector<std::uint8_t>> deflate_raw(std::string_view text, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, kRawWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(text.size())));
  z.next_out = out.data();
  std::size_t fed = 0;
  int rc = Z_OK;
  // zlib counts in 32 bits: feed and drain in pieces it can count.
  while (rc == Z_OK) {
    if (z.avail_in == 0 && fed < text.size()) {
      const std::size_t n = std::min(text.size() - fed, kMaxChunk);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + fed));  // zlib is not const
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    const std::size_t produced = static_cast<std::size_t>(z.next_out - out.data());
    z.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxChunk));
    rc = ::deflate(&z, fed == text.size() ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR) rc = Z_OK;  // no progress possible this round; the loop feeds more
  }
  out.resize(static_cast<std::size_t>(z.next_out - out.data()));
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

Inflated inflate_raw(std::span<const std::uint8_t> bytes, std::size_t limit) {
  Inflated result;
  z_stream z{};
  if (inflateInit2(&z, kRawWindowBits) != Z_OK) return result;
  std::string out;
  std::size_t fed = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.avail_in == 0 && fed < bytes.size()) {
      const std::size_t n = std::min(bytes.size() - fed, kMaxChunk);
      z.next_in = const_cast<Bytef*>(bytes.data() + fed);  // zlib's input pointer is not const
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    const std::size_t have = out.size();
    // One byte beyond the limit tells a stream that ends exactly there from a larger one.
    if (have > limit) {
      result.error = InflateError::TooLarge;
      break;
    }
    const std::size_t room = std::min({std::max<std::size_t>(16384, have), limit + 1 - have, kMaxChunk});
    out.resize(have + room);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(have + room - z.avail_out);
    if (rc == Z_BUF_ERROR) {
      // No progress: with all input given, the stream was cut short.
      if (z.avail_in == 0 && fed == bytes.size()) break;
      rc = Z_OK;
    }
  }
  inflateEnd(&z);
  if (rc == Z_STREAM_END && out.size() <= limit) {
    result.text = std::move(out);
  } else if (out.size() > limit) {
    result.error = InflateError::TooLarge;
  }
  return result;
}

std::string_view describe(InflateError error) {
  switch (error) {
    case InflateError::Corrupt:
      return "the compressed data is damaged or cut short";
    case InflateError::TooLarge:
      return "the compressed data expands beyond the largest map the app accepts";
  }
  return "the compressed data cannot be read";  // not reached: every error is named above
}

}  // namespace vornalith::deflate
