// One-page PDF writer. The file is assembled byte by byte: fixed object numbers, bodies
// built as text, and a cross-reference table of the exact byte offsets recorded while
// the objects were appended.
// Invariants: see pdf.hpp. Numbers are formatted with std::to_chars, never printf, so
// a decimal comma in the user's locale cannot leak into the file.
// Threading: a pure function.
#include "core/pdf.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

namespace vornalith::pdf {

namespace {

// A comment line of four bytes above 127 right after the version tells file-transfer
// tools that the file is binary.
constexpr std::string_view kHeader = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
constexpr int kObjectCount = 6;
constexpr int kInfoObject = 6;
constexpr int kZlibLevel = 6;
// Two pixels per layout unit and 0.75 point per layout unit.
constexpr float kPixelsToPoints = 0.75f;
constexpr float kPixelsPerUnit = 0.5f;
constexpr float kMinPageSide = 1.0f;

[[noreturn]] void fail(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

void append(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void append(std::vector<std::uint8_t>& out, std::span<const std::span<const std::uint8_t>> parts) {
  for (const auto part : parts) out.insert(out.end(), part.begin(), part.end());
}

std::string number(std::uint64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

// A page side in points with exactly two decimals: the exact single-precision value
// rounded to nearest, ties to even (375.375 gives 375.38, 1.125 gives 1.12).
std::string points(std::uint32_t pixels) {
  const float side = std::max(static_cast<float>(pixels) * kPixelsPerUnit * kPixelsToPoints, kMinPageSide);
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, side, std::chars_format::fixed, 2);
  return std::string(buf, res.ptr);
}

// "{:010}": ten digits, zero padded.
std::string offset10(std::size_t value) {
  std::string digits = number(value);
  if (digits.size() < 10) digits.insert(0, 10 - digits.size(), '0');
  return digits;
}

// The title as the body of a literal string: printable ASCII only (line breaks, tabs
// and every non-ASCII character dropped), with the three characters that end or escape
// a literal string escaped.
std::string escape_title(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (char ch : title) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b > 0x7E) continue;
    if (ch == '(' || ch == ')' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

std::vector<std::uint8_t> rgb_of(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
  // width * height fits in 64 bits; the byte count might not fit in size_t.
  const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
  if (count > std::numeric_limits<std::size_t>::max() / 4 || pixels.size() != count * 4) {
    fail("rgb buffer size mismatch");
  }
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(count) * 3);
  std::uint8_t* dst = rgb.data();
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    dst[0] = pixels[i];
    dst[1] = pixels[i + 1];
    dst[2] = pixels[i + 2];
    dst += 3;
  }
  return rgb;
}

std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<std::uint8_t> out(size);
  const int rc = compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), kZlibLevel);
  // Handled anyway: with a buffer of compressBound's size, compress2 fails only when it
  // cannot allocate its state, which is out of memory like any failed allocation.
  if (rc != Z_OK) fail("out of memory compressing the image");
  out.resize(size);
  return out;
}

}  // namespace

std::vector<std::uint8_t> image_pdf(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                    std::uint32_t height, std::string_view title) {
  const std::vector<std::uint8_t> image = zlib_compress(rgb_of(pixels, width, height));
  const std::span<const std::uint8_t> whole(image);
  return image_pdf_from_stream({&whole, 1}, width, height, title);
}

std::vector<std::uint8_t> image_pdf_from_stream(std::span<const std::span<const std::uint8_t>> stream,
                                                std::uint32_t width, std::uint32_t height, std::string_view title) {
  std::size_t stream_size = 0;
  for (const auto part : stream) stream_size += part.size();
  const std::string w = points(width);
  const std::string h = points(height);
  const std::string content = "q\n" + w + " 0 0 " + h + " 0 0 cm\n/Im0 Do\nQ\n";

  std::vector<std::uint8_t> out;
  out.reserve(stream_size + 1024);
  append(out, kHeader);

  std::vector<std::size_t> offsets;
  offsets.reserve(kObjectCount);
  // Appends the next object; its number is its position in `offsets`, counted from 1.
  const auto object = [&](auto&&... body) {
    offsets.push_back(out.size());
    append(out, number(offsets.size()) + " 0 obj\n");
    (append(out, body), ...);
    append(out, "\nendobj\n");
  };

  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
         "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>");
  object("<< /Type /XObject /Subtype /Image /Width " + number(width) + " /Height " + number(height) +
             " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " + number(stream_size) +
             " >>\nstream\n",
         stream, "\nendstream");
  // The content text ends with a line feed of its own, counted in its length.
  object("<< /Length " + number(content.size()) + " >>\nstream\n" + content + "endstream");
  object("<< /Title (" + escape_title(title) + ") /Producer (Vornalith) >>");

  const std::size_t xref = out.size();
  append(out, "xref\n0 " + number(kObjectCount + 1) + "\n0000000000 65535 f \n");
  for (std::size_t offset : offsets) append(out, offset10(offset) + " 00000 n \n");
  append(out, "trailer\n<< /Size " + number(kObjectCount + 1) + " /Root 1 0 R /Info " + number(kInfoObject) +
                  " 0 R >>\nstartxref\n" + number(xref) + "\n%%EOF\n");
  return out;
}

}  // namespace vornalith::pdf
