// JSON writers: number and string forms, the compact and pretty layouts, and values.
// Invariants: output is appended only; a float is written in the shortest form that reads
// back bit for bit; strings are escaped so that any byte sequence stays one JSON string.
// Threading: a Writer belongs to its caller's thread.
#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/unicode.hpp"

namespace vornalith::json {

// [SECTION] Number forms

namespace {

// Lays out the shortest scientific digits that std::to_chars gives ("d.ddde±XX").
template <class F>
std::size_t format_float(F v, char* out) {
  char* o = out;
  if (std::signbit(v)) {
    *o++ = '-';
    v = -v;
  }
  if (v == 0) {
    std::memcpy(o, "0.0", 3);
    return static_cast<std::size_t>(o + 3 - out);
  }
  char sci[48];
  const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  char digits[32];
  int n = 0;
  const char* q = sci;
  digits[n++] = *q++;
  if (*q == '.') {
    ++q;
    while (*q != 'e') digits[n++] = *q++;
  }
  ++q;  // 'e'
  const bool exp_negative = *q == '-';
  ++q;
  int exp = 0;
  while (q < res.ptr) exp = exp * 10 + (*q++ - '0');
  if (exp_negative) exp = -exp;

  if (exp >= -6 && exp <= 12) {
    if (exp >= 0) {
      for (int i = 0; i <= exp; ++i) *o++ = i < n ? digits[i] : '0';
      *o++ = '.';
      if (n > exp + 1) {
        for (int i = exp + 1; i < n; ++i) *o++ = digits[i];
      } else {
        *o++ = '0';
      }
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int i = 0; i < -exp - 1; ++i) *o++ = '0';
      for (int i = 0; i < n; ++i) *o++ = digits[i];
    }
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      for (int i = 1; i < n; ++i) *o++ = digits[i];
    }
    *o++ = 'e';
    *o++ = exp < 0 ? '-' : '+';
    const auto r = std::to_chars(o, o + 8, exp < 0 ? -exp : exp);
    o = r.ptr;
  }
  return static_cast<std::size_t>(o - out);
}

// 0: written as is; otherwise the letter of a two-character escape, or 'u' for \u00XX.
constexpr auto kEscapes = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

}  // namespace

std::size_t format_f32(float v, char* out) {
  assert(std::isfinite(v));
  return format_float(v, out);
}

std::size_t format_f64(double v, char* out) {
  assert(std::isfinite(v));
  return format_float(v, out);
}

std::string f32_text(float v) {
  char buf[kMaxNumberChars];
  return std::string(buf, format_f32(v, buf));
}

std::string f64_text(double v) {
  char buf[kMaxNumberChars];
  return std::string(buf, format_f64(v, buf));
}

// [SECTION] Strings

namespace {

// Nonzero when any of the eight bytes needs an escape: a quote, a backslash or one below
// 0x20. (Each test marks the high bit of a byte that matches; a borrow only marks bytes
// above a true match, so a word of plain bytes always gives zero.)
inline std::uint64_t escape_marks(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t q = w ^ (ones * '"');
  const std::uint64_t b = w ^ (ones * '\\');
  return (((q - ones) & ~q) | ((b - ones) & ~b) | ((w - ones * 0x20) & ~w)) & highs;
}

inline std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Length of the leading run of `s` that is written unchanged.
inline std::size_t plain_prefix(std::string_view s) {
  const char* p = s.data();
  const char* const e = p + s.size();
  while (e - p >= 8 && escape_marks(load_word(p)) == 0) p += 8;
  while (p < e && kEscapes[static_cast<unsigned char>(*p)] == 0) ++p;
  return static_cast<std::size_t>(p - s.data());
}

// Writes byte `c` as it is or as its escape.
inline char* write_byte(char* o, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char esc = kEscapes[c];
  if (esc == 0) {
    *o = static_cast<char>(c);
    return o + 1;
  }
  if (esc == 'u') {
    const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
    std::memcpy(o, u, 6);
    return o + 6;
  }
  o[0] = '\\';
  o[1] = esc;
  return o + 2;
}

// Writes `s` with escapes; `o` has room for six bytes per byte of `s`. Returns the end.
// Eight bytes at a time: a word without a byte to escape is stored whole, one with such a
// byte is written byte by byte. So long plain runs cost a store per word wherever the
// escapes stand (a text with one quotation mark near its start used to be written byte by
// byte from there on), and text dense with escapes costs no more than a byte-wise loop.
char* write_escaped(char* o, std::string_view s) {
  const char* p = s.data();
  const char* const e = p + s.size();
  const char* const words_end = p + s.size() / 8 * 8;
  while (p < words_end) {
    const std::uint64_t w = load_word(p);
    if (escape_marks(w) == 0) {
      std::memcpy(o, &w, 8);
      o += 8;
      p += 8;
      continue;
    }
    for (const char* const stop = p + 8; p < stop; ++p)
      o = write_byte(o, static_cast<unsigned char>(*p));
  }
  for (; p < e; ++p) o = write_byte(o, static_cast<unsigned char>(*p));
  return o;
}

}  // namespace

void write_string(std::string& out, std::string_view utf8) {
  // A writer over `out` itself would make room by doubling all of `out`, whose new bytes
  // the resize fills with zeros: a caller appending key after key to a long text (the
  // emulator writing a large tree for a stream) would pay for the whole text each time.
  // The string is written apart and appended, at the cost of its own length.
  std::string text;
  {
    Writer w(text);
    w.string(utf8);
  }
  out += text;
}

// [SECTION] Writer
// The writer keeps `out_` larger than its text and writes each token straight into it: the
// separator (comma, line break, indentation) and the text of a token take one check for room.
// finish() cuts `out_` back to the text.

Writer::Writer(std::string& out, Layout layout)
    : out_(out), len_(out.size()), pretty_(layout == Layout::Pretty) {}

Writer::Writer(std::string& out, Layout layout, Sink sink)
    : out_(out), len_(out.size()), pretty_(layout == Layout::Pretty), sink_(std::move(sink)) {}

Writer::~Writer() {
  finish();
}

std::string& Writer::finish() {
  if (sink_ && len_ > 0) {
    sink_(std::string_view(out_.data(), len_));
    len_ = 0;
  }
  out_.resize(len_);
  return out_;
}

// Every caller has marked the end of its text (`done`) before asking for room, and takes
// its pointers from the result, so the text so far may go to the sink here.
char* Writer::room(std::size_t n) {
  if (sink_ && len_ >= kPiece) {
    sink_(std::string_view(out_.data(), len_));
    len_ = 0;
  }
  if (out_.size() - len_ < n) {
    const std::size_t want = len_ + n;
    // Within capacity reserved ahead (a map's estimated size) the text grows in steps:
    // resizing fills the new bytes, and doubling would touch up to twice the text.
    const std::size_t step = out_.capacity() >= want ? std::max(want, std::min(out_.capacity(), len_ + kPiece))
                             : want > 2 * out_.size() ? want
                                                      : std::max<std::size_t>(2 * out_.size(), 256);
    out_.resize(step);
  }
  return out_.data() + len_;
}

char* Writer::token(std::size_t n, bool is_key) {
  bool comma = false;
  bool line = false;
  if (is_key || !after_key_) {
    comma = need_comma_;
    line = pretty_ && (is_key || depth_ > 0);
  }
  after_key_ = false;
  const std::size_t indent = line ? 2 * depth_ : 0;
  char* p = room(n + 2 + indent);
  if (comma) *p++ = ',';
  if (line) {
    *p++ = '\n';
    std::memset(p, ' ', indent);
    p += indent;
  }
  return p;
}

void Writer::close(char bracket) {
  assert(depth_ > 0 && !after_key_);
  --depth_;
  if (pretty_ && need_comma_) {  // an empty container stays "{}" or "[]"
    char* p = room(2 + 2 * depth_);
    *p++ = '\n';
    std::memset(p, ' ', 2 * depth_);
    p += 2 * depth_;
    *p++ = bracket;
    done(p);
  } else {
    char* p = room(1);
    *p++ = bracket;
    done(p);
  }
  need_comma_ = true;
}

// The well-formed form of `s` when it is not well-formed UTF-8: each ill-formed subpart
// becomes U+FFFD. Every reader of our JSON rejects ill-formed strings, so writing such
// bytes as they stand (text pasted from a file in another encoding, say) would make the
// whole record unreadable and lose everything else in it.
std::optional<std::string> well_formed_copy(std::string_view s) {
  std::size_t i = 0;
  while (s.size() - i >= 8 && (load_word(s.data() + i) & 0x8080808080808080ull) == 0) i += 8;
  if (unicode::is_valid_utf8(s.substr(i))) return std::nullopt;
  std::string fixed(s.substr(0, i));
  while (i < s.size()) unicode::append_utf8(fixed, unicode::decode_next(s, i));
  return fixed;
}

void Writer::quoted(std::string_view s, char* p, std::size_t tail) {
  // p has room for the quote, the plain prefix and `tail` bytes.
  if (std::optional<std::string> fixed = well_formed_copy(s)) {
    // Room was asked for the original length; the repaired text can be longer.
    done(p);
    p = room(fixed->size() + 2 + tail);
    quoted(*fixed, p, tail);
    return;
  }
  const std::size_t plain = plain_prefix(s);
  *p++ = '"';
  std::memcpy(p, s.data(), plain);
  p += plain;
  if (plain < s.size()) {
    // Escapes: in chunks, so that a long text never asks for six times its size at once.
    constexpr std::size_t kChunk = 4096;
    std::string_view rest = s.substr(plain);
    while (!rest.empty()) {
      const std::string_view chunk = rest.substr(0, kChunk);
      done(p);
      p = write_escaped(room(6 * chunk.size() + 1 + tail), chunk);
      rest.remove_prefix(chunk.size());
    }
  }
  *p++ = '"';
  done(p);
}

void Writer::begin_object() {
  char* p = token(1, false);
  *p++ = '{';
  done(p);
  ++depth_;
  need_comma_ = false;
}

void Writer::end_object() {
  close('}');
}

void Writer::begin_array() {
  char* p = token(1, false);
  *p++ = '[';
  done(p);
  ++depth_;
  need_comma_ = false;
}

void Writer::end_array() {
  close(']');
}

void Writer::key(std::string_view name) {
  assert(depth_ > 0 && !after_key_);
  quoted(name, token(name.size() + 4, true), 2);
  char* p = out_.data() + len_;  // quoted() left room for the colon and a blank
  *p++ = ':';
  if (pretty_) *p++ = ' ';
  done(p);
  after_key_ = true;
}

void Writer::null() {
  char* p = token(4, false);
  std::memcpy(p, "null", 4);
  done(p + 4);
  need_comma_ = true;
}

void Writer::boolean(bool v) {
  char* p = token(5, false);
  if (v) {
    std::memcpy(p, "true", 4);
    done(p + 4);
  } else {
    std::memcpy(p, "false", 5);
    done(p + 5);
  }
  need_comma_ = true;
}

void Writer::u64(std::uint64_t v) {
  char* p = token(20, false);
  done(std::to_chars(p, p + 20, v).ptr);
  need_comma_ = true;
}

void Writer::i64(std::int64_t v) {
  char* p = token(20, false);
  done(std::to_chars(p, p + 20, v).ptr);
  need_comma_ = true;
}

void Writer::f32(float v) {
  assert(std::isfinite(v) && "the model holds finite floats only");
  if (!std::isfinite(v)) v = 0.0f;
  char* p = token(kMaxNumberChars, false);
  done(p + format_float(v, p));
  need_comma_ = true;
}

void Writer::f64(double v) {
  assert(std::isfinite(v) && "values hold finite floats only");
  if (!std::isfinite(v)) v = 0.0;
  char* p = token(kMaxNumberChars, false);
  done(p + format_float(v, p));
  need_comma_ = true;
}

void Writer::string(std::string_view utf8) {
  quoted(utf8, token(utf8.size() + 2, false), 0);
  need_comma_ = true;
}

void Writer::base64(std::span<const std::uint8_t> bytes) {
  char* p = token(base64::encoded_size(bytes.size()) + 2, false);
  *p++ = '"';
  p = base64::encode_to(bytes, p);
  *p++ = '"';
  done(p);
  need_comma_ = true;
}

// Recursion is bounded: values come from the reader (at most 127 levels) or are built
// from records a few levels deep.
void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: null(); break;
    case Value::Kind::Bool: boolean(*v.as_bool()); break;
    case Value::Kind::U64: u64(*v.as_u64()); break;
    case Value::Kind::I64: i64(*v.as_i64()); break;
    case Value::Kind::F64: f64(*v.as_f64()); break;
    case Value::Kind::String: string(*v.as_string()); break;
    case Value::Kind::Array:
      begin_array();
      for (const Value& e : *v.as_array()) value(e);
      end_array();
      break;
    case Value::Kind::Object:
      begin_object();
      for (const Member& m : *v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

std::string to_text(const Value& v, Layout layout) {
  std::string out;
  Writer w(out, layout);
  w.value(v);
  w.finish();
  return out;
}

std::string Value::dump() const {
  return to_text(*this);
}

}  // namespace vornalith::json
