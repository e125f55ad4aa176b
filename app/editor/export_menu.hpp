// The toolbar's Export menu: the open map as a PNG image, a one-page PDF, a Markdown
// outline or the native JSON file, written where the user picks in the save panel, and
// the Markdown outline copied to the clipboard.
//
// One export, in the frame of the click: the menu closes, the file's bytes are built in
// memory (raster, encoding or text), the save panel is shown (modal), the file is written
// (platform::save_file: atomically, the earlier file kept on failure), and one toast
// reports the outcome: "Exported {}", nothing for a dismissed panel, else
// "Export failed: {}".
//
// Invariants: the menu holds no state and never changes the map; the suggested file name
// is never longer than a file system allows (255 bytes).
// Threading: UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/export/export.hpp"
#include "app/palette.hpp"
#include "app/toolkit/context.hpp"
#include "core/model.hpp"

namespace vornalith::editor {

class Editor;

namespace toolbar {

// The four file exports, in the menu's order.
enum class ExportKind : std::uint8_t { Png, Pdf, Markdown, Json };

// The longest file name most file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The file stem from a map's title: letters and digits of any script, spaces, "-" and "_"
// stay; every other character becomes "-"; white space, then "-", is trimmed from both
// ends; "Vornalith map" when nothing is left. A stem so long that its longest file name
// ("{}.vornalith.json") would pass 255 bytes is cut at a character boundary to fit.
[[nodiscard]] std::string export_stem(std::string_view title);

// The suggested file name of an export: the stem with the kind's extension.
[[nodiscard]] std::string export_file_name(std::string_view title, ExportKind kind);

// What the export is called: the accessible name of its menu row and the title of its
// save panel ("Export PNG image").
[[nodiscard]] std::string export_title(ExportKind kind);

// The bytes of an export, or the error text for the user ("bad raster size", no memory
// for the raster, the PNG encoder's text).
struct ExportBytes {
  std::optional<std::vector<std::uint8_t>> bytes;
  std::string error;
};
[[nodiscard]] ExportBytes export_bytes(toolkit::Context& ctx, const MindMap& map, const Palette& palette,
                                       ExportKind kind);

// The PNG or PDF file of a made raster. A raster that could not be made gives its error
// text; one shorter than width × height × 4 bytes gives "bad raster size" (the PDF writer
// would stop the program on it).
[[nodiscard]] ExportBytes encode_raster(exports::Rasterized made, ExportKind kind, std::string_view title);

// Builds the export's bytes, shows the save panel, writes the file and toasts the outcome.
void perform_export(Editor& editor, toolkit::Context& ctx, const MindMap& map, const Palette& palette,
                    ExportKind kind);

// The menu's contents for one frame (inside the drop-down the toolbar's "Export" button
// opens): the four export rows, a separator and "📋  Copy as Markdown". A clicked item is
// performed at once and closes the menu.
void export_menu(Editor& editor, toolkit::Context& ctx, const MindMap& map, const Palette& palette);

}  // namespace toolbar
}  // namespace vornalith::editor
