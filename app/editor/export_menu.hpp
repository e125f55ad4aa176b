// The toolbar's Export menu: the open map as a PNG image, a one-page PDF, a Markdown
// outline or the native JSON file, written where the user picks in the save panel, and
// the Markdown outline copied to the clipboard.
//
// One export: the click closes the menu and takes what the file is made from (a copy of
// the map, and for the image exports the fonts and images it is painted with) and hands
// it to a worker (`Exports`), which builds the file's bytes (layout, painting, raster and
// encoding, or text) while the window goes on drawing, a toast saying "Exporting {}…".
// A frame after the bytes are built shows the save panel (modal) and hands the bytes to
// another worker, which writes the file (platform::write_file: atomically, the earlier
// file kept on failure; tens of megabytes and their flush to disk took a frame past a
// second). Once it is written, one toast reports the outcome: "Exported {}", nothing for
// a dismissed panel, else "Export failed: {}" with the system's reason. One export is
// built at a time: a click while one is under way replaces it (the earlier one is told to
// stop); a file being written is always written whole, and said.
//
// Invariants: the menu never changes the map; the suggested file name is never longer
// than a file system allows (255 bytes); the editor's going never waits for the export's
// worker: destroying its `Job` cancels it and hands its thread to the context's reaper,
// which joins it once the worker sees the cancel (within one bounded step of the layout,
// painting, tessellation, filling or encoding), and before the process exits.
// Threading: UI thread only, but for the work handed to the export's worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/job.hpp"
#include "app/export/export.hpp"
#include "app/palette.hpp"
#include "app/platform/platform.hpp"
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

// What the export's worker builds the file from, taken on the UI thread in the frame of
// the click: a copy of the map, with what the image exports paint it with for PNG and PDF.
// Taking it costs what the map's table of chunks costs, not what the map holds: the
// layout, the painting and the text's glyphs of an image are the worker's.
struct ExportSource {
  ExportKind kind = ExportKind::Png;
  std::string title;                     // the map's, for the PDF
  std::optional<exports::Source> image;  // PNG, PDF; none when it could not be taken
  std::string error;                     // why the source is missing
  std::shared_ptr<const MindMap> map;    // Markdown, JSON
};
[[nodiscard]] ExportSource export_source(toolkit::Context& ctx, const MindMap& map, const Palette& palette,
                                         ExportKind kind);
// The file's bytes from what was taken; runs on any thread. `cancelled` cuts it short
// (the result is then dropped).
using ExportBuild = std::function<ExportBytes(ExportSource source, const std::atomic<bool>& cancelled)>;
[[nodiscard]] ExportBytes build_export(ExportSource source, const std::atomic<bool>& cancelled);

// The toast shown while an export's file is built: "Exporting PNG…".
[[nodiscard]] std::string exporting_toast(ExportKind kind);

// Writes an export's file where the user chose; runs on any thread (see above).
using ExportWrite = std::function<platform::ErrorText(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)>;

// The export under way, kept by the editor.
struct Exports {
  struct Running {
    std::unique_ptr<toolkit::Job<ExportBytes>> job;
    ExportKind kind = ExportKind::Png;
    std::string file_name;
  };
  // A built file being written; not cancelled (a file is written whole or not at all).
  struct Writing {
    std::unique_ptr<toolkit::Job<platform::ErrorText>> job;
    ExportKind kind = ExportKind::Png;
  };
  std::optional<Running> running;
  std::vector<Writing> writing;
  // Exports replaced by a later one whose workers have not ended yet, forgotten once
  // ended: no frame waits for one.
  std::vector<std::unique_ptr<toolkit::Job<ExportBytes>>> stopping;
  // Builds the bytes on the worker; tests hold it at a gate.
  ExportBuild build = build_export;
  // Writes the file on the worker; tests hold it at a gate.
  ExportWrite write = [](const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    return platform::write_file(path, bytes);
  };
  // Whether an export is being built or written.
  [[nodiscard]] bool under_way() const { return running.has_value() || !writing.empty(); }
};

// Starts an export: takes its source and hands it to the editor's export worker.
void perform_export(Editor& editor, toolkit::Context& ctx, const MindMap& map, const Palette& palette,
                    ExportKind kind);
// Once a frame: an export whose bytes are built is handed to the save panel and then to
// its writing worker; a file written (or not) has its outcome toasted (a failure to build
// as "Export failed: {}" too).
void settle_export(Editor& editor, toolkit::Context& ctx);

// The menu's contents for one frame (inside the drop-down the toolbar's "Export" button
// opens): the four export rows, a separator and "📋  Copy as Markdown". A clicked item is
// performed at once and closes the menu.
void export_menu(Editor& editor, toolkit::Context& ctx, const MindMap& map, const Palette& palette);

}  // namespace toolbar
}  // namespace vornalith::editor
