// libFuzzer entry for what the attachment card reads from a file's bytes: the text
// preview must stay within the first 4,096 bytes, come out as well-formed UTF-8 of at most
// twelve lines without control characters other than line feeds, and the PDF page count
// must stay within the data (each page needs at least the ten bytes "/Type/Page").
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "app/editor/files.hpp"
#include "core/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornalith;
  const std::span<const std::uint8_t> bytes(data, size);

  const std::string preview = editor::files::text_preview(bytes);
  if (!unicode::is_valid_utf8(preview)) __builtin_trap();
  // Each byte read gives at most four: a tab's spaces, or U+FFFD for a lone byte.
  if (preview.size() > 4 * std::min(size, editor::files::kPreviewBytes)) __builtin_trap();
  std::size_t lines = 1;
  for (const char32_t c : unicode::decode(preview)) {
    if (c == U'\n') ++lines;
    else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) __builtin_trap();
  }
  if (lines > editor::files::kPreviewLines) __builtin_trap();

  if (editor::files::pdf_pages(bytes) > size / 10) __builtin_trap();
  return 0;
}
