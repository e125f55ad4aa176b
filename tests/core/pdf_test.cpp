// Tests of the one-page PDF writer: the exact file layout re-parsed from the bytes
// (header, objects, cross-reference offsets, trailer), the image stream after inflating,
// page sizes, title escaping, degenerate sizes, and a real PDF reader where one is
// installed.
#include "core/pdf.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vornalith::pdf {
namespace {

// Copies byte for byte, zeros included, so an offset in the string is the same offset in the file.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The default title lets the tests about layout or pixels leave it out. The title tests pass their
// own.
std::vector<std::uint8_t> pdf_of(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                                 std::string_view title = "Map") {
  return image_pdf(rgba, w, h, title);
}

// Builds an opaque RGBA buffer of one colour. A zero side gives an empty buffer, which is the
// length image_pdf wants for such an image.
std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // The cast comes first so that the product is computed in std::size_t and not in 32 bits.
  // Filling with 255 sets every alpha byte, so the loop writes just the three colour bytes.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 255);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
  }
  return px;
}

// Inflates a whole zlib stream through a 4096-byte buffer and expects the data to end exactly
// where the stream does.
std::string inflate(std::string_view data) {
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);  // zlib header expected, not raw deflate
  // zlib declares next_in without const unless ZLIB_CONST is defined, and it does not write
  // through the pointer.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  // The loop goes on only while zlib returns Z_OK. A complete stream ends it with Z_STREAM_END,
  // and a truncated one with Z_BUF_ERROR once no progress is possible, so damaged data cannot make
  // it spin.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    // This function hides zlib's of the same name. The two-argument call still finds zlib's by
    // argument-dependent lookup, because z_stream is a type of the global namespace.
    rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out is the part of the buffer left unused, so the difference is what this round
    // produced.
    out.append(buf, sizeof buf - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the end of the zlib stream";
  inflateEnd(&zs);
  return out;
}

// The file taken apart by what it claims about itself: startxref leads to the table,
// the table to each object, and every object must end exactly where the next begins.
struct Parsed {
  std::vector<std::size_t> offsets;  // of objects 1..6
  std::vector<std::string> bodies;   // between "N 0 obj\n" and "\nendobj\n"
  std::size_t xref = 0;
  std::string xref_table;
  std::string trailer;
};

// Works backwards from the end of the file, as a PDF reader does. Checks here are EXPECT because
// ASSERT needs a function returning void, so after a failed one the code runs on, and a later
// substr or stoull may throw, which also fails the test.
Parsed parse(const std::string& file) {
  Parsed p;
  const std::string kEof = "\n%%EOF\n";
  EXPECT_EQ(file.substr(file.size() - kEof.size()), kEof);
  // The search runs from the end because compressed image data could contain the same bytes by
  // chance. The pattern is 11 bytes long, hence the 11 added below.
  const std::size_t sx = file.rfind("\nstartxref\n");
  EXPECT_NE(sx, std::string::npos);
  p.xref = std::stoull(file.substr(sx + 11));
  // stoull stops at the newline, so printing the number again and comparing the whole tail also
  // rules out leading zeros and stray text.
  EXPECT_EQ(file.substr(sx + 11), std::to_string(p.xref) + kEof);

  // Starting at the table's own offset keeps the search out of the object streams.
  const std::size_t trailer_at = file.find("trailer\n", p.xref);
  p.xref_table = file.substr(p.xref, trailer_at - p.xref);
  p.trailer = file.substr(trailer_at);
  EXPECT_EQ(p.xref_table.substr(0, 9), "xref\n0 7\n");
  // The heading "xref\n0 7\n" takes 9 bytes and the seven entries, objects 0 to 6, take 140, so
  // the table is 149 bytes long.
  EXPECT_EQ(p.xref_table.size(), 9u + 7u * 20u);  // every entry exactly 20 bytes
  EXPECT_EQ(p.xref_table.substr(9, 20), "0000000000 65535 f \n");
  for (int n = 1; n <= 6; ++n) {
    // Entry n starts at 9 + 20n, so object 1 is at 29. Its first ten digits are the byte offset,
    // and the rest is the same for every object in use.
    const std::string entry = p.xref_table.substr(9 + 20 * static_cast<std::size_t>(n), 20);
    EXPECT_EQ(entry.substr(10), " 00000 n \n");
    p.offsets.push_back(std::stoull(entry.substr(0, 10)));
  }
  // A second loop, because the end of an object is known only from the offset of the next one.
  // Object 6 has no successor and must end where the table begins.
  for (int n = 1; n <= 6; ++n) {
    const std::size_t at = p.offsets[static_cast<std::size_t>(n - 1)];
    const std::size_t next = n < 6 ? p.offsets[static_cast<std::size_t>(n)] : p.xref;
    const std::string open = std::to_string(n) + " 0 obj\n";
    const std::string close = "\nendobj\n";
    EXPECT_EQ(file.substr(at, open.size()), open) << "object " << n;
    EXPECT_EQ(file.substr(next - close.size(), close.size()), close) << "object " << n;
    p.bodies.push_back(file.substr(at + open.size(), next - close.size() - at - open.size()));
  }
  return p;
}

// Splits the image object's body into its dictionary and stream data, checking that
// /Length is the length of the data alone.
std::string image_stream(const std::string& body, std::string* dict) {
  // The pattern is 10 bytes long, so the data begins at start + 10. The dictionary keeps the first
  // two of them, its closing brackets.
  const std::size_t start = body.find(">>\nstream\n");
  *dict = body.substr(0, start + 2);
  const std::size_t len_at = dict->find("/Length ");
  const std::size_t length = std::stoull(dict->substr(len_at + 8));
  const std::size_t data_at = start + 10;
  // The final 10 is the length of "\nendstream". The newline before that keyword is therefore not
  // counted in /Length, and compressed bytes that happen to spell the keyword do no harm.
  EXPECT_EQ(body.size(), data_at + length + 10);
  EXPECT_EQ(body.substr(data_at + length), "\nendstream");
  return body.substr(data_at, length);
}

TEST(Pdf, OnePixelFileHasTheExactLayout) {
  // A fully transparent pixel keeps its colour bytes.
  const std::vector<std::uint8_t> px = {10, 20, 30, 0};
  const std::string file = as_text(pdf_of(px, 1, 1, "Plan (v2) \\ \u00E9"));

  EXPECT_EQ(file.substr(0, 15), std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
  const Parsed p = parse(file);
  // The header is 15 bytes. Object 1 adds 8 for its opening line, 33 for its body and 8 for its
  // close, which puts object 2 at 64. Object 2 has a 41-byte body, so object 3 starts at 15 + 49 +
  // 57 = 121. Any change to these texts moves the offsets.
  EXPECT_EQ(p.offsets[0], 15u);
  EXPECT_EQ(p.offsets[1], 64u);
  EXPECT_EQ(p.offsets[2], 121u);
  // Position 29 skips the heading and the entry of object 0; 60 bytes cover objects 1 to 3.
  EXPECT_EQ(p.xref_table.substr(29, 60),
            "0000000015 00000 n \n"
            "0000000064 00000 n \n"
            "0000000121 00000 n \n");
  EXPECT_EQ(file.substr(p.xref, 5), "xref\n");

  EXPECT_EQ(p.bodies[0], "<< /Type /Catalog /Pages 2 0 R >>");
  EXPECT_EQ(p.bodies[1], "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  EXPECT_EQ(p.bodies[2],
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1.00 1.00] /Resources << /XObject << /Im0 4 0 R >> >> "
            "/Contents 5 0 R >>");
  std::string dict;
  const std::string data = image_stream(p.bodies[3], &dict);
  EXPECT_EQ(dict,
            "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
            "/Filter /FlateDecode /Length " +
                std::to_string(data.size()) + " >>");
  EXPECT_EQ(inflate(data), std::string("\x0A\x14\x1E"));
  // The 33 bytes are 2 for "q\n", 21 for the matrix line, 8 for the drawing line and 2 for "Q\n".
  // Here the newline before endstream belongs to the content and is counted, unlike in the image
  // object.
  EXPECT_EQ(p.bodies[4], "<< /Length 33 >>\nstream\nq\n1.00 0 0 1.00 0 0 cm\n/Im0 Do\nQ\nendstream");
  // The title's last letter is outside ASCII and is dropped, but the space before it stays.
  EXPECT_EQ(p.bodies[5], "<< /Title (Plan \\(v2\\) \\\\ ) /Producer (Vornalith) >>");
  EXPECT_EQ(p.trailer, "trailer\n<< /Size 7 /Root 1 0 R /Info 6 0 R >>\nstartxref\n" + std::to_string(p.xref) +
                           "\n%%EOF\n");
}

TEST(Pdf, ImageStreamIsTheRgbOfEveryPixelRowByRow) {
  // 3 x 2 with every alpha from opaque to clear: alpha is dropped, never blended.
  const std::vector<std::uint8_t> px = {
      1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 0,  //
      0, 0, 0, 0, 255, 255, 255, 1, 200, 100, 50, 77,
  };
  const Parsed p = parse(as_text(pdf_of(px, 3, 2)));
  std::string dict;
  const std::string rgb = inflate(image_stream(p.bodies[3], &dict));
  EXPECT_NE(dict.find("/Width 3 /Height 2 "), std::string::npos);
  // The data holds zero bytes, so the length is given explicitly: 6 pixels of 3 bytes make 18.
  EXPECT_EQ(rgb, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09"
                             "\x00\x00\x00\xFF\xFF\xFF\xC8\x64\x32",
                             18));
}

// A side is never shorter than one point: 2 pixels would be 0.75 and become 1.00. Multiples of 3/8
// are exact in binary, so the ties in the table are true ties: 7 pixels give 2.625, written 2.62,
// and 5 give 1.875, written 1.88.
TEST(Pdf, PageSizeIsThreeEighthsOfAPointPerPixelWithTwoDecimals) {
  struct Case {
    std::uint32_t w, h;
    const char* box;
  };
  // Exact ties round to the even digit: 1.125 gives 1.12, 375.375 gives 375.38.
  const std::vector<Case> cases = {
      {1, 1, "1.00 1.00"},          {2, 1, "1.00 1.00"},     {3, 5, "1.12 1.88"},
      {7, 6, "2.62 2.25"},          {800, 1, "300.00 1.00"}, {1001, 1, "375.38 1.00"},
      {2560, 1, "960.00 1.00"},     {1, 1600, "1.00 600.00"}, {0, 0, "1.00 1.00"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(as_text(pdf_of(solid(c.w, c.h, 0, 0, 0), c.w, c.h)));
    const std::string box = c.box;
    const std::string w = box.substr(0, box.find(' '));
    const std::string h = box.substr(box.find(' ') + 1);
    EXPECT_NE(p.bodies[2].find("/MediaBox [0 0 " + box + "]"), std::string::npos) << c.w << "x" << c.h;
    // PDF draws an image into a unit square, and the cm matrix stretches it. The two numbers must
    // match the page box for the image to fill the page.
    const std::string content = "q\n" + w + " 0 0 " + h + " 0 0 cm\n/Im0 Do\nQ\n";
    EXPECT_EQ(p.bodies[4], "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  }
}

TEST(Pdf, NumbersIgnoreTheProcessLocale) {
  // A locale with a decimal comma must not reach the file.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string that the pointer refers to.
  const std::string saved = old ? old : "C";
  // A failed setlocale changes nothing, so the skip has no locale to restore.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  const Parsed p = parse(as_text(pdf_of(solid(3, 1, 0, 0, 0), 3, 1)));
  // The locale belongs to the whole process, so it is put back before the result is checked.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_NE(p.bodies[2].find("[0 0 1.12 1.00]"), std::string::npos);
}

// Bytes outside 0x20 to 0x7E are dropped, and parentheses and backslashes each get a backslash. A
// UTF-8 character beyond ASCII consists only of bytes above 0x7F, so it vanishes whole.
TEST(Pdf, TitleKeepsPrintableAsciiWithDelimitersEscaped) {
  struct Case {
    std::string title, escaped;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Plan", "Plan"},
      {"a(b)c", "a\\(b\\)c"},
      {")(", "\\)\\("},  // unbalanced: escaping keeps the string closed
      {"\\", "\\\\"},
      {"\\)", "\\\\\\)"},
      {"C:\\dir\\(x)", "C:\\\\dir\\\\\\(x\\)"},
      {"100% ~ok~ <<>> /Name", "100% ~ok~ <<>> /Name"},
      {"\u00E9t\u00E9 \u6F22\U0001F600", "t "},
      {"\u00C9\u00E9\u00E8", ""},  // only non-ASCII letters: an empty title
      {"line\none\r\ttwo\x7F\x01", "lineonetwo"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"bad\xFF\xC3 utf8", "bad utf8"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(as_text(pdf_of({0, 0, 0, 255}, 1, 1, c.title)));
    EXPECT_EQ(p.bodies[5], "<< /Title (" + c.escaped + ") /Producer (Vornalith) >>") << c.title;
  }
}

// Reads a PDF literal string starting after its "(", as a reader does: returns the
// decoded value and sets `end` just past the closing ")".
std::string read_literal(const std::string& s, std::size_t pos, std::size_t* end) {
  std::string value;
  int depth = 1;
  while (pos < s.size()) {
    const char ch = s[pos++];
    if (ch == '\\') {
      // At the end of the string this reads the terminating zero, which lands in the failure
      // branch.
      const char next = s[pos++];
      if (next == '(' || next == ')' || next == '\\') {
        value.push_back(next);
      } else {
        ADD_FAILURE() << "unexpected escape \\" << next;
      }
    } else if (ch == '(') {
      ++depth;
      value.push_back(ch);
    } else if (ch == ')') {
      if (--depth == 0) break;
      value.push_back(ch);
    } else {
      // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where
      // it is unsigned, they fail the second.
      EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << "raw byte " << int(static_cast<unsigned char>(ch));
      value.push_back(ch);
    }
  }
  *end = pos;
  return value;
}

TEST(Pdf, AnyTitleReadsBackAsItsPrintableAsciiAndClosesTheString) {
  // The fixed seed repeats the same titles on every run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 rng(99);
  // The literal has 17 characters; a length of 18 takes in its terminating zero as well, so titles
  // with a NUL are tried too.
  const std::string alphabet = std::string("()\\()\\ ab%\r\n\t\x7F\xC3\xA9\xFF", 18);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int round = 0; round < 500; ++round) {
    std::string title;
    // Lengths run through 0 to 22 in turn, so the empty title comes up again and again.
    for (int n = round % 23; n > 0; --n) title.push_back(alphabet[pick(rng)]);
    std::string printable;
    for (char ch : title) {
      if (ch >= 0x20 && ch <= 0x7E) printable.push_back(ch);
    }
    const Parsed p = parse(as_text(pdf_of({0, 0, 0, 255}, 1, 1, title)));
    const std::string& info = p.bodies[5];
    // The prefix is 11 bytes, which makes 11 the first position inside the string. It is an ASSERT
    // because reading from there would otherwise mean nothing.
    ASSERT_EQ(info.substr(0, 11), "<< /Title (");
    std::size_t end = 0;
    EXPECT_EQ(read_literal(info, 11, &end), printable);
    // A parenthesis left unescaped and unbalanced would move the end of the string, and the
    // remainder would no longer match.
    EXPECT_EQ(info.substr(end), " /Producer (Vornalith) >>");
  }
}

TEST(Pdf, EmptyImagesGiveAMinimalPageAndAnEmptyStream) {
  // The dictionary must keep the real sizes, zeros included, although the page itself is one point
  // at the least.
  for (const auto& [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {0, 7}, {7, 0}}) {
    const Parsed p = parse(as_text(pdf_of({}, w, h)));
    std::string dict;
    const std::string data = image_stream(p.bodies[3], &dict);
    EXPECT_NE(dict.find("/Width " + std::to_string(w) + " /Height " + std::to_string(h) + " "), std::string::npos);
    // The stream data is not empty: zlib writes a header and a checksum even for no input.
    EXPECT_EQ(inflate(data), "");
  }
}

TEST(PdfDeathTest, PixelBufferOfTheWrongLengthStopsTheProgram) {
  // In this style the child process runs the test binary anew instead of going on from a fork,
  // which suits programs that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 2 x 2 pixels need 16 bytes, so 15 and 17 are the nearest wrong lengths on either side.
  EXPECT_DEATH((void)image_pdf(std::vector<std::uint8_t>(15), 2, 2, "x"), "rgb buffer size mismatch");
  EXPECT_DEATH((void)image_pdf(std::vector<std::uint8_t>(17), 2, 2, "x"), "rgb buffer size mismatch");
  EXPECT_DEATH((void)image_pdf(std::vector<std::uint8_t>(4), 0, 1, "x"), "rgb buffer size mismatch");
  // width * height * 4 wraps around in 64 bits; a small buffer must not pass for it.
  EXPECT_DEATH((void)image_pdf(std::vector<std::uint8_t>(4), 0xFFFFFFFF, 0xFFFFFFFF, "x"),
               "rgb buffer size mismatch");
  // 2^31 x 2^31 x 4 is 2^64, which wraps to exactly 0, the size of the empty buffer. A plain
  // 64-bit product would accept it.
  EXPECT_DEATH((void)image_pdf(std::vector<std::uint8_t>(0), 0x80000000, 0x80000000, "x"),
               "rgb buffer size mismatch");
}

// ---------------------------------------------------------------------------------
// A real reader (poppler's command-line tools), when installed.

bool have_tool(const char* name) {
  // "command -v" exits with 0 only if the shell finds the tool. Its output is discarded to keep
  // the test log readable.
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Each call makes a new directory, so parallel runs do not meet. The caller removes the parent of
// the returned path, which takes the file with it.
std::filesystem::path write_temp(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vornalith-pdf-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                    std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before another program opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // pclose waits for the command and gives its status, so a tool that exits with an error fails
  // the test and its output is shown.
  EXPECT_EQ(pclose(pipe), 0) << cmd << "\n" << out;
  return out;
}

TEST(PdfReader, PopplerReadsInfoAndPageSizeWithoutComplaint) {
  if (!have_tool("pdfinfo")) GTEST_SKIP() << "pdfinfo is not installed";
  const auto path = write_temp(pdf_of(solid(1001, 3, 9, 9, 9), 1001, 3, "Plan (v2) \\ \u00E9"), "a.pdf");
  // 2>&1: any syntax warning about the file fails the comparison below.
  const std::string info = run("pdfinfo '" + path.string() + "' 2>&1");
  std::filesystem::remove_all(path.parent_path());
  // pdfinfo pads its labels to a fixed column, so the spaces are part of the match. The title ends
  // in a space because the letter after it was dropped.
  EXPECT_NE(info.find("Title:           Plan (v2) \\ \n"), std::string::npos) << info;
  EXPECT_NE(info.find("Producer:        Vornalith\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       375.38 x 1.12 pts\n"), std::string::npos) << info;
  EXPECT_NE(info.find("PDF version:     1.4\n"), std::string::npos) << info;
  EXPECT_EQ(info.find("Error"), std::string::npos) << info;
  EXPECT_EQ(info.find("Syntax"), std::string::npos) << info;

  // An empty image still makes a readable one-point page.
  const auto empty = write_temp(pdf_of({}, 0, 0, "Empty"), "e.pdf");
  const std::string empty_info = run("pdfinfo '" + empty.string() + "' 2>&1");
  std::filesystem::remove_all(empty.parent_path());
  // pdfinfo prints the 1.00 of the file as 1.
  EXPECT_NE(empty_info.find("Page size:       1 x 1 pts\n"), std::string::npos) << empty_info;
  EXPECT_EQ(empty_info.find("Error"), std::string::npos) << empty_info;
}

TEST(PdfReader, PopplerRendersTheImageEdgeToEdge) {
  if (!have_tool("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  // 16 x 8 pixels: left half red, right half blue, the top-left pixel transparent green.
  // The page is 6 x 3 points; at 192 dpi one point is 8/3 pixels, so the rendering is
  // 16 x 8 pixels again.
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      if (x == 0 && y == 0) {
        px.insert(px.end(), {0, 255, 0, 0});
      } else if (x < 8) {
        px.insert(px.end(), {255, 0, 0, 255});
      } else {
        px.insert(px.end(), {0, 0, 255, 255});
      }
    }
  }
  const auto path = write_temp(pdf_of(px, 16, 8), "b.pdf");
  // Without an output name pdftoppm writes the picture to standard output. A warning mixed in
  // through 2>&1 would upset the header or the size check.
  const std::string ppm = run("pdftoppm -r 192 -singlefile '" + path.string() + "' 2>&1");
  std::filesystem::remove_all(path.parent_path());
  // Binary PPM: "P6\n16 8\n255\n" then RGB triples.
  const std::string header = "P6\n16 8\n255\n";
  ASSERT_EQ(ppm.substr(0, header.size()), header) << ppm.substr(0, 200);
  // 12 header bytes and 384 of pixels make 396. With the size asserted, the lookups below stay
  // within the data.
  ASSERT_EQ(ppm.size(), header.size() + 16 * 8 * 3);
  // Rows are stored from the top, so (3, 5) is pixel 83 and starts 249 bytes after the header.
  const auto at = [&](int x, int y) { return ppm.substr(header.size() + static_cast<std::size_t>(y * 16 + x) * 3, 3); };
  // The clear pixel shows as full green because alpha is dropped, and its place in the first
  // corner shows that the image is neither flipped nor mirrored.
  EXPECT_EQ(at(0, 0), std::string("\x00\xFF\x00", 3));
  EXPECT_EQ(at(3, 5), std::string("\xFF\x00\x00", 3));
  EXPECT_EQ(at(12, 2), std::string("\x00\x00\xFF", 3));
  EXPECT_EQ(at(15, 7), std::string("\x00\x00\xFF", 3));
}

}  // namespace
}  // namespace vornalith::pdf
