// libFuzzer entry for the object-notation reader: any bytes go through `parse`, and a
// parsed value through the map and topic readers (also each element of a list, as the
// library's list of maps is read). Every input must end in a value or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/legacy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornalith;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = legacy::parse(text);
  if (!value) return 0;
  (void)legacy::read_map(*value);
  (void)legacy::read_node(*value);
  if (auto list = legacy::read_list(*value)) {
    for (const legacy::Value& element : *list) (void)legacy::read_map(element);
  }
  return 0;
}
