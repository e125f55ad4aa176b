// Fuzz target: the JSON reader and the map readers over arbitrary bytes (stored maps and
// assets, cloud replies).
#include <cstddef>
#include <cstdint>

#include "fuzz/json_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  vornalith::fuzz::check_json(input);
  vornalith::fuzz::check_map(input, false);
  return 0;
}
