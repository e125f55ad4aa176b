// UI memory ids: FNV-1a over the bytes, then a 64-bit finaliser so that nearby
// inputs spread over the whole range.
// Threading: pure functions.
#include "app/toolkit/memory.hpp"

namespace vornalith::toolkit::memory {
namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// Chains from `seed`, so one byte string under two different seeds never gives the same hash;
// empty input returns the seed itself.
std::uint64_t fnv(std::uint64_t seed, const unsigned char* bytes, std::size_t size) {
  std::uint64_t h = seed;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= kFnvPrime;
  }
  return h;
}

// Each step can be undone, so different inputs stay different; 0 stays 0.
std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

std::uint64_t hash_number(std::uint64_t seed, std::uint64_t number) {
  unsigned char bytes[8];
  // Lowest byte first whatever the machine's byte order: 258 becomes 2, 1, then six zeros.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(number >> (8 * i));
  return mix(fnv(seed, bytes, sizeof bytes));
}

std::uint64_t hash_text(std::uint64_t seed, std::string_view text) {
  return mix(fnv(seed, reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

}  // namespace

Id Id::of(std::string_view text) { return {hash_text(kFnvOffset, text)}; }
// The flipped seed bit keeps a number apart from a text of the same eight bytes.
Id Id::of(std::uint64_t number) { return {hash_number(kFnvOffset ^ 1, number)}; }
// The parent's value changes the seed, so a parent of 0 gives the same id as `of(part)`.
Id Id::with(std::string_view part) const { return {hash_text(value ^ kFnvOffset, part)}; }
Id Id::with(std::uint64_t part) const { return {hash_number(value ^ (kFnvOffset ^ 1), part)}; }

}  // namespace vornalith::toolkit::memory
