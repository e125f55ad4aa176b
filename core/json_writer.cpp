// JSON writers: number and string forms, the compact and pretty layouts, and values.
// Invariants: output is appended only; a float is written in the shortest form that reads
// back bit for bit; strings are escaped so that any byte sequence stays one JSON string.
// Threading: a Writer belongs to its caller's thread.
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/base64.hpp"
#include "core/json.hpp"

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

void write_string(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = utf8.data();
  const char* const e = p + utf8.size();
  const char* run = p;
  while (p < e) {
    const char esc = kEscapes[static_cast<unsigned char>(*p)];
    if (esc == 0) {
      ++p;
      continue;
    }
    out.append(run, p);
    if (esc == 'u') {
      const auto c = static_cast<unsigned char>(*p);
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(u, 6);
    } else {
      const char two[2] = {'\\', esc};
      out.append(two, 2);
    }
    run = ++p;
  }
  out.append(run, e);
  out.push_back('"');
}

// [SECTION] Writer

void Writer::newline() {
  static constexpr char kSpaces[] = "                                                                ";
  out_.push_back('\n');
  std::size_t n = depth_ * 2;
  while (n > 0) {
    const std::size_t k = n < sizeof kSpaces - 1 ? n : sizeof kSpaces - 1;
    out_.append(kSpaces, k);
    n -= k;
  }
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (need_comma_) out_.push_back(',');
  if (pretty_ && depth_ > 0) newline();
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  ++depth_;
  need_comma_ = false;
}

void Writer::end_object() {
  assert(depth_ > 0 && !after_key_);
  --depth_;
  if (pretty_ && need_comma_) newline();  // an empty object stays "{}"
  out_.push_back('}');
  need_comma_ = true;
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  ++depth_;
  need_comma_ = false;
}

void Writer::end_array() {
  assert(depth_ > 0 && !after_key_);
  --depth_;
  if (pretty_ && need_comma_) newline();
  out_.push_back(']');
  need_comma_ = true;
}

void Writer::key(std::string_view name) {
  assert(depth_ > 0 && !after_key_);
  if (need_comma_) out_.push_back(',');
  if (pretty_) newline();
  write_string(out_, name);
  if (pretty_)
    out_.append(": ", 2);
  else
    out_.push_back(':');
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_.append("null", 4);
  need_comma_ = true;
}

void Writer::boolean(bool v) {
  before_value();
  if (v)
    out_.append("true", 4);
  else
    out_.append("false", 5);
  need_comma_ = true;
}

void Writer::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

void Writer::f32(float v) {
  assert(std::isfinite(v) && "the model holds finite floats only");
  if (!std::isfinite(v)) v = 0.0f;
  before_value();
  char buf[kMaxNumberChars];
  out_.append(buf, format_float(v, buf));
  need_comma_ = true;
}

void Writer::f64(double v) {
  assert(std::isfinite(v) && "values hold finite floats only");
  if (!std::isfinite(v)) v = 0.0;
  before_value();
  char buf[kMaxNumberChars];
  out_.append(buf, format_float(v, buf));
  need_comma_ = true;
}

void Writer::string(std::string_view utf8) {
  before_value();
  write_string(out_, utf8);
  need_comma_ = true;
}

void Writer::base64(std::span<const std::uint8_t> bytes) {
  before_value();
  out_.push_back('"');
  base64::encode_append(bytes, out_);
  out_.push_back('"');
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
  return out;
}

std::string Value::dump() const { return to_text(*this); }

}  // namespace vornalith::json
