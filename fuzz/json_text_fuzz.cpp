// Fuzz target: the JSON reader and the map reader over text (pasted imports). Inputs that are not UTF-8 are
// not text and are left out, so the fuzzer spends its time on what a paste can hold.
#include <cstddef>
#include <cstdint>

#include "fuzz/json_checks.hpp"

namespace {

// A JSON string of the input parses only when the input is valid UTF-8.
bool is_utf8(std::string_view s) {
  std::string quoted;
  vornalith::json::write_string(quoted, s);
  return bool(vornalith::json::parse(quoted));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!is_utf8(text)) return -1;  // rejected: not kept in the corpus
  vornalith::fuzz::check_json(text);
  // The import reads the text trimmed, from its first brace.
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos) {
    vornalith::fuzz::check_json(text.substr(start));
    vornalith::fuzz::check_map(text.substr(start), true);
  }
  return 0;
}
