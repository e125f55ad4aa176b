// One-page PDF writer: a single RGBA raster image (the rendered map) as a PDF 1.4 file
// whose only page shows the image edge to edge, with the map's title as document
// information.
// Invariants: the file always has the same six objects in the same order (catalog,
// page tree, page, image, page content, information), every cross-reference entry is
// 20 bytes, and offsets are exact byte positions. The output depends only on the
// inputs: no clock, no locale, no random ids.
// Threading: a pure function, callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vornalith::pdf {

// The PDF bytes of an image of `width` x `height` pixels. `pixels` is 8-bit RGBA, rows
// from the top, exactly width * height * 4 bytes; any other length is a caller bug and
// stops the program with "rgb buffer size mismatch". Alpha is dropped, not blended.
// One pixel becomes 0.375 point (two pixels per layout unit, 0.75 point per unit), the
// page being at least 1 x 1 point. `title` is UTF-8; only its printable ASCII
// characters are kept.
[[nodiscard]] std::vector<std::uint8_t> image_pdf(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                  std::uint32_t height, std::string_view title);

// The same file around an image stream compressed elsewhere: `stream` is the zlib stream
// (RFC 1950) of the image's RGB rows, given in consecutive parts, written as they are.
// The caller vouches for the stream; it is not read here.
[[nodiscard]] std::vector<std::uint8_t> image_pdf_from_stream(std::span<const std::span<const std::uint8_t>> stream,
                                                              std::uint32_t width, std::uint32_t height,
                                                              std::string_view title);

}  // namespace vornalith::pdf
