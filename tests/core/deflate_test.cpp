// Raw Deflate: what we write is a plain raw stream any inflater reads; what we read is
// bounded, so a small stream that expands enormously fails fast instead of filling memory.
#include "core/deflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornalith {
namespace {

using deflate::InflateError;

std::vector<std::uint8_t> packed(const std::string& text) {
  std::optional<std::vector<std::uint8_t>> out = deflate::deflate_raw(text);
  EXPECT_TRUE(out.has_value());
  return out.value_or(std::vector<std::uint8_t>{});
}

TEST(Deflate, WritesAPlainRawStreamThatZlibReads) {
  const std::string text = std::string(5000, 'a') + "{\"map\":1}" + std::string(300, 'z');
  std::vector<std::uint8_t> raw = packed(text);
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out(text.size() + 16, '\0');
  z.next_in = raw.data();
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  EXPECT_EQ(out, text);
}

TEST(Deflate, RoundTripsAndRefusesDamage) {
  const std::string text = "The quick brown fox 🦊 jumps over the lazy dog. " + std::string(70'000, 'x');
  const std::vector<std::uint8_t> raw = packed(text);
  EXPECT_EQ(deflate::inflate_raw(raw).text, text);
  EXPECT_EQ(deflate::inflate_raw(packed("")).text, "");

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> cut(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(raw.size() / 2));
  std::vector<std::uint8_t> flipped = raw;
  flipped[0] ^= 0xFF;
  const std::vector<Case> cases = {
      {"empty input", {}},
      {"cut in half", cut},
      {"first byte flipped", flipped},
      {"not deflate at all", {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    const deflate::Inflated got = deflate::inflate_raw(c.bytes);
    EXPECT_FALSE(got.text.has_value()) << c.what;
    EXPECT_EQ(got.error, InflateError::Corrupt) << c.what;
  }
}

// A text handed over in pieces (as a snapshot is while it is written) makes a stream that
// inflates to their concatenation, the empty text included; and the compressed bytes
// take about their own size, not the bound zlib gives for the whole text (which was
// filled up front, as much memory as the text again).
TEST(Deflate, PiecesMakeOneStreamAndTheOutputTakesOnlyItsSize) {
  std::string text;
  for (int i = 0; text.size() < 3'000'000; ++i) text += "{\"text\":\"topic " + std::to_string(i) + "\"},";
  const auto in_pieces = [](std::string_view all, std::size_t piece) {
    deflate::Deflater deflater;
    for (std::size_t at = 0; at < all.size(); at += piece) deflater.feed(all.substr(at, piece));
    EXPECT_EQ(deflater.fed(), all.size());
    return deflater.finish();
  };
  for (const std::size_t piece : {std::size_t{1000}, std::size_t{65536}, text.size()}) {
    const std::optional<std::vector<std::uint8_t>> raw = in_pieces(text, piece);
    ASSERT_TRUE(raw) << piece;
    EXPECT_EQ(deflate::inflate_raw(*raw, text.size()).text, text) << piece;
  }
  const std::string_view start = std::string_view(text).substr(0, 5000);
  const std::optional<std::vector<std::uint8_t>> bytewise = in_pieces(start, 1);
  ASSERT_TRUE(bytewise);
  EXPECT_EQ(deflate::inflate_raw(*bytewise).text, start);
  const std::vector<std::uint8_t> whole = packed(text);
  EXPECT_LT(whole.capacity(), text.size() / 4);

  deflate::Deflater empty;
  const std::optional<std::vector<std::uint8_t>> none = empty.finish();
  ASSERT_TRUE(none);
  EXPECT_EQ(deflate::inflate_raw(*none).text, std::string());
}

TEST(Deflate, StopsAtTheLimit) {
  const std::string text(1'000'000, '\0');
  const std::vector<std::uint8_t> raw = packed(text);
  ASSERT_LT(raw.size(), 5'000u);  // a thousandfold expansion: the shape of a bomb

  EXPECT_EQ(deflate::inflate_raw(raw, text.size()).text, text);  // exactly at the limit
  const deflate::Inflated over = deflate::inflate_raw(raw, text.size() - 1);
  EXPECT_FALSE(over.text.has_value());
  EXPECT_EQ(over.error, InflateError::TooLarge);
  EXPECT_FALSE(deflate::describe(InflateError::TooLarge).empty());
}

TEST(Deflate, ABombFailsAtItsBound) {
  // 512 MiB of zeros packed into about half a MiB, built block by block so the test itself
  // never holds the expanded text; read under a bound of 64 MiB (the largest map's bound
  // works the same way, but would make the test hold a gigabyte before it fails).
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (int block = 0; block < 512; ++block) {
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    const int flush = block == 511 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      ::deflate(&z, flush);
      raw.insert(raw.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);

  const deflate::Inflated got = deflate::inflate_raw(raw, std::size_t{64} << 20);
  EXPECT_FALSE(got.text.has_value());
  EXPECT_EQ(got.error, InflateError::TooLarge);
}

}  // namespace
}  // namespace vornalith
