// Fuzz target: the JSON reader over arbitrary bytes (stored maps, cloud replies).
#include <cstddef>
#include <cstdint>

#include "fuzz/json_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vornalith::fuzz::check_json(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
