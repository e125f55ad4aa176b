// libFuzzer entry for the outline reader: any bytes pasted as an outline must give either
// nothing or a map that already keeps the model's invariants, and whose Markdown export
// reads back into the same tree (import leaves no text that export would change).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/library.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornalith;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto map = library::from_outline_text(text, 0);
  if (!map) return 0;

  if (map->node(map->root) == nullptr || map->next_id != map->nodes.size()) __builtin_trap();
  MindMap copy = *map;
  if (copy.repair()) __builtin_trap();  // nothing for repair to mend

  const std::string markdown = library::to_markdown(*map);
  const auto again = library::from_outline_text(markdown, 0);
  if (!again || again->nodes != map->nodes) __builtin_trap();
  return 0;
}
