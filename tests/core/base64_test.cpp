// Base64: padded encoding and the canonical decoder's messages in their check order.
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vornalith::base64 {
namespace {

// Folds both outcomes into one string, the decoded bytes on success and the error message on
// failure, so a table row needs a single expected value.
std::string decoded(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::string error;
  if (!decode(text, out, error)) return error;
  return std::string(out.begin(), out.end());
}

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(encode(std::string_view("")), "");
  EXPECT_EQ(encode(std::string_view("a")), "YQ==");
  EXPECT_EQ(encode(std::string_view("ab")), "YWI=");
  EXPECT_EQ(encode(std::string_view("abc")), "YWJj");
  // The 24 bits split into the six-bit values 62, 63, 62, 63, which reaches the last two symbols
  // of the alphabet.
  EXPECT_EQ(encode(std::string_view("\xfb\xff\xbf", 3)), "+/+/");
  EXPECT_EQ(encoded_size(0), 0u);
  // Four bytes fill one group of three and start another, and each group takes four symbols with
  // padding counted.
  EXPECT_EQ(encoded_size(4), 8u);
}

TEST(Base64, DecoderAcceptsOnlyTheCanonicalFormWithExactMessages) {
  struct Case {
    std::string_view text;
    std::string_view expected;  // the bytes, or the message
  };
  // Row order is free, but several rows hold two faults and fix which is reported: "YQ=!" names
  // the "!" at offset 3, not the earlier misplaced "=". In "QB==" the B is 000001, and its low
  // four bits lie beyond the single byte, so they must be zero.
  const Case cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YWJjYQ==", "abca"},
      {"YWJj\n", "Invalid symbol 10, offset 4."},
      {"YW Jj", "Invalid symbol 32, offset 2."},
      {"YWJ\nQQ==", "Invalid symbol 10, offset 3."},
      {"YWJ", "Invalid padding"},
      {"YQ=", "Invalid padding"},
      {"YWJjY", "Invalid input length: 5"},
      {"YWJjY=", "Invalid symbol 61, offset 5."},
      {"YQ==YWJj", "Invalid symbol 61, offset 2."},
      {"Y===", "Invalid symbol 61, offset 1."},
      {"=QQQ", "Invalid symbol 61, offset 0."},
      {"YQ=j", "Invalid symbol 61, offset 2."},
      {"YQ=!", "Invalid symbol 33, offset 3."},
      {"YQ===", "Invalid symbol 61, offset 2."},  // 4k+1 long, but "=" is no stray symbol
      {"QB==", "Invalid last symbol 66, offset 1."},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"YWK=", "Invalid last symbol 75, offset 2."},
      {"YW-_", "Invalid symbol 45, offset 2."},
      {"YWJj\xc3\xa9", "Invalid symbol 195, offset 4."},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.text), c.expected) << c.text;
}

// Lengths 0 to 299 cover the empty input and every remainder modulo three; the fixed seed makes a
// failure repeatable.
TEST(Base64, RandomBytesRoundTrip) {
  std::mt19937 rng(3);
  for (int n = 0; n < 300; ++n) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string text = encode(bytes);
    ASSERT_EQ(text.size(), encoded_size(bytes.size()));
    std::vector<std::uint8_t> back;
    std::string error;
    ASSERT_TRUE(decode(text, back, error)) << error;
    ASSERT_EQ(back, bytes);
  }
}

}  // namespace
}  // namespace vornalith::base64
