// The export's files: the PNG image and the one-page PDF of a whole map, encoded band by
// band as the rasteriser fills them, on its worker threads.
//
// Each band of rows becomes one piece of a single zlib stream (RFC 1950): the band's bytes
// (PNG: filtered rows; PDF: RGB rows) compressed as raw Deflate at level 6 on their own,
// ending on a byte boundary (a sync flush) or, for the last band, with the final block.
// Pieces so made follow one another as one Deflate stream; the two-byte zlib header goes
// before the first and the Adler-32 of all the data, combined from the pieces' own, after
// the last. Any zlib reader reads the result; only the bytes differ from one compression
// of the whole, by a few bytes a band.
//
// PNG rows are filtered per row by the smallest sum of absolute values (as libpng does),
// except that the first row of a band, whose row above belongs to another band, is offered
// None and Sub only; a row equal to the one above is filtered Up at once.
//
// Memory: the pixels of a band live only while its worker encodes it; what stays is the
// compressed pieces, and at the end the file they are copied into.
// Threading: the functions of a painted map or a raster run on any thread (the export's
// worker) and wait for their own workers; those of a whole map paint it first, on the UI
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/export/export.hpp"
#include "app/palette.hpp"
#include "app/toolkit/context.hpp"
#include "core/model.hpp"

namespace vornalith::exports {

// A file's bytes, or the error text for the user (no memory).
struct File {
  std::optional<std::vector<std::uint8_t>> bytes;
  std::string error;
};

// The PNG file of a painted map: 8-bit RGBA (colour type 6), not interlaced. A set
// `cancelled` ends it within a band (the error is kCancelled).
[[nodiscard]] File png_file(const Painted& painted, unsigned workers = worker_count(),
                            const std::atomic<bool>* cancelled = nullptr);
// The one-page PDF of a painted map (pdf::image_pdf's file, the same pixels).
[[nodiscard]] File pdf_file(const Painted& painted, std::string_view title, unsigned workers = worker_count(),
                            const std::atomic<bool>* cancelled = nullptr);

// The same of a raster made before; `raster` holds width × height × 4 bytes.
[[nodiscard]] File png_file(const Raster& raster, unsigned workers = worker_count());
[[nodiscard]] File pdf_file(const Raster& raster, std::string_view title, unsigned workers = worker_count());

// The whole map's PNG or PDF file: painted, then filled and encoded band by band.
[[nodiscard]] File png_file(toolkit::Context& ctx, const MindMap& map, const Palette& palette);
[[nodiscard]] File pdf_file(toolkit::Context& ctx, const MindMap& map, const Palette& palette,
                            std::string_view title);

}  // namespace vornalith::exports
