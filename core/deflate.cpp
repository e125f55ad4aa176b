// Raw Deflate through zlib with a negative window size (no wrapper). The inflater runs
// twice: first it only counts what the stream gives, through a small scratch buffer,
// stopping as soon as the count passes the limit; then it inflates into a string of
// exactly that size. A stream built to inflate without bound costs no memory, and a sound
// one is written once, never copied while it grows.
// Threading: pure functions.
#include "core/deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <variant>
#include <vector>

namespace vornalith::deflate {

namespace {

constexpr int kRawWindowBits = -15;  // negative: a raw stream without zlib or gzip wrapper
constexpr std::size_t kMaxChunk = std::numeric_limits<uInt>::max();

}  // namespace

// The output grows as zlib fills it, never to the bound zlib gives for the whole text:
// filling that bound up front made the compression of a large snapshot cost as much
// memory as its text again.
std::optional<std::vector<std::uint8_t>> deflate_raw(std::string_view text, int level) {
  Deflater deflater(level);
  deflater.feed(text);
  return deflater.finish();
}

struct Deflater::Stream {
  z_stream z{};
  // zlib writes here; what it wrote is appended to the output.
  std::array<Bytef, std::size_t{1} << 16> scratch;
};

Deflater::Deflater(int level) : z_(std::make_unique<Stream>()) {
  if (deflateInit2(&z_->z, level, Z_DEFLATED, kRawWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    z_.reset();
    failed_ = true;
  }
}

Deflater::~Deflater() {
  if (z_) deflateEnd(&z_->z);
}

bool Deflater::drain(bool finishing) {
  z_stream& z = z_->z;
  for (;;) {
    z.next_out = z_->scratch.data();
    z.avail_out = static_cast<uInt>(z_->scratch.size());
    const int rc = ::deflate(&z, finishing ? Z_FINISH : Z_NO_FLUSH);
    out_.insert(out_.end(), z_->scratch.data(), z.next_out);
    if (rc == Z_STREAM_END) return true;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    // Without finishing, done once zlib took the whole input and had room to spare.
    if (!finishing && z.avail_in == 0 && z.avail_out != 0) return true;
    // Z_BUF_ERROR while finishing with room given: no progress is possible.
    if (finishing && rc == Z_BUF_ERROR && z.avail_out != 0) return false;
  }
}

void Deflater::feed(std::string_view piece) {
  if (failed_) return;
  fed_ += piece.size();
  // zlib counts in 32 bits: fed in pieces it can count.
  while (!piece.empty()) {
    const std::size_t n = std::min(piece.size(), kMaxChunk);
    z_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));  // zlib is not const
    z_->z.avail_in = static_cast<uInt>(n);
    piece.remove_prefix(n);
    if (!drain(false)) {
      failed_ = true;
      return;
    }
  }
}

std::optional<std::vector<std::uint8_t>> Deflater::finish() {
  if (failed_) return std::nullopt;
  z_->z.next_in = nullptr;
  z_->z.avail_in = 0;
  if (!drain(true)) {
    failed_ = true;
    return std::nullopt;
  }
  return std::move(out_);
}

namespace {

// Hands zlib the next piece of `bytes` once it has taken the last; `fed` counts what it got.
void feed(z_stream& z, std::span<const std::uint8_t> bytes, std::size_t& fed) {
  if (z.avail_in != 0 || fed == bytes.size()) return;
  const std::size_t n = std::min(bytes.size() - fed, kMaxChunk);
  z.next_in = const_cast<Bytef*>(bytes.data() + fed);  // zlib's input pointer is not const
  z.avail_in = static_cast<uInt>(n);
  fed += n;
}

// The number of bytes the stream inflates to, counted without keeping them; TooLarge as
// soon as the count passes `limit`, Corrupt when the stream does not end within `bytes`.
std::variant<std::size_t, InflateError> inflated_size(std::span<const std::uint8_t> bytes, std::size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, kRawWindowBits) != Z_OK) return InflateError::Corrupt;
  std::vector<Bytef> scratch(std::size_t{1} << 16);
  std::size_t fed = 0;
  std::size_t total = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    feed(z, bytes, fed);
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    rc = inflate(&z, Z_NO_FLUSH);
    total += scratch.size() - z.avail_out;
    if (total > limit) {
      inflateEnd(&z);
      return InflateError::TooLarge;
    }
    if (rc == Z_BUF_ERROR) {
      // No progress: with all input given, the stream was cut short.
      if (z.avail_in == 0 && fed == bytes.size()) break;
      rc = Z_OK;
    }
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return InflateError::Corrupt;
  return total;
}

}  // namespace

Inflated inflate_raw(std::span<const std::uint8_t> bytes, std::size_t limit) {
  Inflated result;
  const std::variant<std::size_t, InflateError> size = inflated_size(bytes, limit);
  if (const InflateError* error = std::get_if<InflateError>(&size)) {
    result.error = *error;
    return result;
  }
  const std::size_t expected = std::get<std::size_t>(size);
  // One byte of room past the expected end, so that zlib always has somewhere to write
  // while it finishes the stream (also for a stream that inflates to nothing).
  std::string out(expected + 1, '\0');
  z_stream z{};
  if (inflateInit2(&z, kRawWindowBits) != Z_OK) return result;
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  std::size_t fed = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    feed(z, bytes, fed);
    const std::size_t produced = static_cast<std::size_t>(reinterpret_cast<char*>(z.next_out) - out.data());
    z.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxChunk));
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR) {
      if (z.avail_in == 0 && fed == bytes.size()) break;
      rc = Z_OK;
    }
  }
  const std::size_t produced = static_cast<std::size_t>(reinterpret_cast<char*>(z.next_out) - out.data());
  inflateEnd(&z);
  // The second run reads the same bytes as the first, so it ends where the count did.
  if (rc != Z_STREAM_END || produced != expected) return result;
  out.resize(expected);
  result.text = std::move(out);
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
