// The pull reader over text and bytes, and parse().
// Invariants: p_ never passes end_; the first failure is kept and every later call fails;
// depth_ counts the objects and arrays open at p_, at most Reader::kDepthLimit.
// Positions: a syntax error stands just after the character at which the reader stopped
// (the column of that character, counted from 1) or at the end of the input; every other
// error stands just after the last character taken.
// Threading: a reader belongs to its caller's thread.
//
// Index:
// [SECTION] Errors and positions
// [SECTION] Containers
// [SECTION] Literals and numbers
// [SECTION] Strings
// [SECTION] Typed reads
// [SECTION] Values
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/json.hpp"
#include "core/unicode.hpp"

namespace vornalith::json {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Kept unsigned so that it compares directly with Number::magnitude; kI64Max + 1 is 2^63, the
// magnitude of the lowest i64.
constexpr std::uint64_t kI64Max =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";

// Takes an int so that -1, the end mark of peek(), can be passed too and matches nothing. Only
// these four characters separate tokens; a form feed, for one, is reported as an unexpected
// character.
constexpr bool is_ws(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

constexpr int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end the fast scan of a string: quote, backslash and control characters.
constexpr auto kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// Whether any of the eight bytes is a quote, a backslash or below 0x20.
inline bool has_string_stop(std::uint64_t w) {
  // The XOR turns a matching byte into zero, and (x - ones) & ~x sets the top bit of a zero byte.
  // For control characters, 0x0A - 0x20 gives 0xEA with its top bit set, while 'A' (0x41) gives
  // 0x21 without it. Masking with ~w drops bytes from 0x80 up. A borrow can flag a neighbour
  // wrongly, but only when it starts at a real match, so the answer for the whole word is exact
  // although the position of the flagged byte is not.
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t q = w ^ (ones * '"');
  const std::uint64_t b = w ^ (ones * '\\');
  const std::uint64_t zero_q = (q - ones) & ~q;
  const std::uint64_t zero_b = (b - ones) & ~b;
  const std::uint64_t below = (w - ones * 0x20) & ~w;
  return ((zero_q | zero_b | below) & highs) != 0;
}

bool valid_utf8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Pure ASCII is skipped eight bytes at a time; memcpy permits the load at any alignment.
    if (n - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte fixes the length and the range of the second byte; later bytes need only the
    // 10xxxxxx form. For E2 82 AC, len is 3, 82 lies in 80..BF and AC passes the mask. Leads
    // 80..C1 and F5..FF match no branch and are rejected.
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    // Must come before s[i + 1] is read, as a sequence may be cut off by the end of the text.
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}


// For a number text that std::from_chars found out of range: whether it is too large (true)
// or too small (false). Decides by the decimal exponent of its first significant digit.
bool beyond_range_is_overflow(const char* b, const char* e) {
  if (b < e && *b == '-') ++b;
  // Counts the integer digits, or minus the zeros between the point and the first other digit; the
  // written exponent is added later. 1e400 gives 1 + 400 = 401, too large; 0.001e-400 gives -2 -
  // 400 = -402, too small. The sign alone suffices because the caller already knows that the
  // number is out of range.
  long long magnitude = 0;
  const char* q = b;
  if (*q == '0') {
    ++q;
    if (q < e && *q == '.') {
      ++q;
      while (q < e && *q == '0') {
        --magnitude;
        ++q;
      }
    }
  } else {
    while (q < e && is_digit(*q)) {
      ++magnitude;
      ++q;
    }
  }
  while (q < e && *q != 'e' && *q != 'E') ++q;
  if (q < e) {
    ++q;
    const bool negative = q < e && *q == '-';
    if (q < e && (*q == '-' || *q == '+')) ++q;
    long long exp = 0;
    while (q < e && is_digit(*q)) {
      // Further digits are ignored once exp reaches a thousand million, so an exponent of any
      // length stays below 10^10 and cannot overflow.
      if (exp < 1'000'000'000) exp = exp * 10 + (*q - '0');
      ++q;
    }
    magnitude += negative ? -exp : exp;
  }
  return magnitude > 0;
}

}  // namespace

// [SECTION] Errors and positions

bool Reader::fail_at(const char* after, std::string message) {
  // Callers up the stack may fail again while unwinding; keeping the first error preserves the
  // cause and its position.
  if (failed_) return false;
  failed_ = true;
  std::uint64_t line = 1;
  const char* line_start = begin_;
  for (const char* q = begin_; q < after; ++q) {
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  }
  error_ = Error{std::move(message), line, static_cast<std::uint64_t>(after - line_start)};
  // Nothing more is read after a failure.
  p_ = end_;
  return false;
}

// For errors about a value already read: p_ must have moved past it first. Like the other fail
// functions it returns false, so a reader can return the call directly.
bool Reader::fail(std::string message) {
  return fail_at(p_, std::move(message));
}

// For errors about the character under p_, which is not yet taken; at the end of the input the
// position is clamped to end_.
bool Reader::fail_char(std::string message) {
  return fail_at(p_ < end_ ? p_ + 1 : end_, std::move(message));
}

bool Reader::fail_eof(std::string message) {
  return fail_at(end_, std::move(message));
}

// Drops white space for good but leaves the character itself untaken. The cast keeps bytes in
// 0..255, so that 0xFF cannot be mistaken for the end mark -1.
int Reader::peek() {
  while (p_ < end_ && is_ws(*p_)) ++p_;
  return p_ < end_ ? static_cast<unsigned char>(*p_) : -1;
}

// Call after the top-level value: only white space may remain.
bool Reader::finish() {
  if (failed_) return false;
  if (peek() >= 0) return fail_char("trailing characters");
  return true;
}

// Reads the value under p_ only to name it in "invalid type: {}, expected {}".
bool Reader::fail_unexpected(std::string_view expected) {
  if (failed_) return false;
  // Scalars are read to their end so that the error stands after them and can quote them. If the
  // scalar is itself malformed, its own syntax error is reported instead.
  const int c = peek();
  switch (c) {
    case -1: return fail_eof("EOF while parsing a value");
    case 'n':
      if (!ident("ull")) return false;
      return fail(message::invalid_type("null", expected));
    case 't':
      if (!ident("rue")) return false;
      return fail(message::invalid_type(message::boolean(true), expected));
    case 'f':
      if (!ident("alse")) return false;
      return fail(message::invalid_type(message::boolean(false), expected));
    case '"': {
      ++p_;
      std::string buffer;
      std::string_view s;
      // s may be a view of buffer, so the message is built while buffer is still alive.
      if (!scan_string(s, buffer)) return false;
      return fail(message::invalid_type(message::string(s), expected));
    }
    // Containers are not entered: p_ stays at the bracket and the error stands just before it.
    case '[': return fail(message::invalid_type("sequence", expected));
    case '{': return fail(message::invalid_type("map", expected));
    default: break;
  }
  if (c == '-' || is_digit(c)) {
    Number n{};
    if (!scan_number(n)) return false;
    if (n.kind == Number::Unsigned)
      return fail(message::invalid_type(message::integer(n.magnitude), expected));
    // 0 - magnitude wraps modulo 2^64 and the cast reads it as negative: 5 becomes 2^64 - 5, which
    // is -5. This also works for 2^63, where negating a signed value would overflow. The same
    // conversion is used wherever a Negative is read.
    if (n.kind == Number::Negative)
      return fail(message::invalid_type(
          message::negative(static_cast<std::int64_t>(0 - n.magnitude)), expected));
    double d = 0;
    if (!number_to_double(n, d)) return false;
    return fail(message::invalid_type(message::floating(d), expected));
  }
  return fail_char("expected value");
}

// [SECTION] Containers

bool Reader::enter() {
  // p_ must be at the opening bracket. The check precedes the increment, so exactly kDepthLimit
  // containers can be open, and the limit is what bounds the recursion of read_value and
  // skip_value.
  if (depth_ >= kDepthLimit) return fail_char("recursion limit exceeded");
  ++depth_;
  ++p_;
  return true;
}

// Enters the container, leaving p_ after the bracket; the caller then loops with next_element or
// next_member, passing first = true once.
bool Reader::open(char bracket, std::string_view expected) {
  if (failed_) return false;
  if (peek() != bracket) return fail_unexpected(expected);
  return enter();
}

// Called before each element and once more for the end. For "[1,2]": at 1 with first set, more is
// true; after 1 the comma is taken and more is true at 2; after 2 the bracket is taken and more is
// false. The depth is not lowered here: the caller does that with leave() once more is false.
bool Reader::next_element(bool& more, bool first) {
  if (failed_) return false;
  int c = peek();
  if (c == ']') {
    ++p_;
    more = false;
    return true;
  }
  if (c == -1) return fail_eof("EOF while parsing a list");
  // Whatever stands here is left to the element's reader, so "[,1]" is reported there as a missing
  // value.
  if (first) {
    more = true;
    return true;
  }
  if (c != ',') return fail_char("expected `,` or `]`");
  ++p_;
  // The comma is already taken, so an element must follow; looking ahead here lets "[1,]" be named
  // a trailing comma.
  c = peek();
  if (c == ']') return fail_char("trailing comma");
  if (c == -1) return fail_eof("EOF while parsing a value");
  more = true;
  return true;
}

// Same protocol as next_element, but when more is true p_ is guaranteed to be on the opening quote
// of a key, which is not taken. member_key, member_id_key and skip_value rely on this and step
// over it unchecked.
bool Reader::next_member(bool& more, bool first) {
  if (failed_) return false;
  int c = peek();
  if (c == '}') {
    ++p_;
    more = false;
    return true;
  }
  if (c == -1) return fail_eof("EOF while parsing an object");
  if (first) {
    if (c != '"') return fail_char("key must be a string");
    more = true;
    return true;
  }
  if (c != ',') return fail_char("expected `,` or `}`");
  ++p_;
  c = peek();
  if (c == '"') {
    more = true;
    return true;
  }
  if (c == '}') return fail_char("trailing comma");
  if (c == -1) return fail_eof("EOF while parsing a value");
  return fail_char("key must be a string");
}

// key views either the input or scratch_. The next key or enum name with an escape overwrites
// scratch_, so copy or compare the key before reading the member's value.
bool Reader::member_key(std::string_view& key) {
  ++p_;  // the opening quote, seen by next_member
  if (!scan_string(key, scratch_)) return false;
  peek();  // white space after the key belongs to it for error positions
  return true;
}

// Reads a key such as "42" straight from the input, without decoding escapes and without allowing
// white space inside the quotes. id is written only on success.
bool Reader::member_id_key(std::uint64_t& id) {
  ++p_;  // the opening quote
  if (p_ == end_) return fail_eof("EOF while parsing a string");
  if (*p_ != '-' && !is_digit(*p_))
    return fail("invalid value: expected key to be a number in quotes");
  Number n{};
  if (!scan_number(n)) return false;
  // A well-formed negative or fractional number is no syntax error; it is refused by value or by
  // type, before the closing quote is looked at.
  if (n.kind == Number::Negative)
    return fail(message::invalid_value(
        message::negative(static_cast<std::int64_t>(0 - n.magnitude)), "u64"));
  if (n.kind == Number::Float) {
    double d = 0;
    if (!number_to_double(n, d)) return false;
    return fail(message::invalid_type(message::floating(d), "u64"));
  }
  if (p_ == end_) return fail_eof("EOF while parsing a value");
  if (*p_ != '"') return fail_char("expected `\"`");
  ++p_;
  id = n.magnitude;
  return true;
}

bool Reader::member_colon() {
  if (failed_) return false;
  const int c = peek();
  if (c == ':') {
    ++p_;
    return true;
  }
  if (c == -1) return fail_eof("EOF while parsing an object");
  return fail_char("expected `:`");
}

// Call after the last expected element. Only a closing bracket succeeds; the rest chooses the
// message. If two elements were expected, "[1,2,3]" stops at 3 with "trailing characters", while
// "[1,2,]" is a trailing comma. As in next_element, leave() is up to the caller.
bool Reader::end_fixed_array() {
  if (failed_) return false;
  int c = peek();
  if (c == ']') {
    ++p_;
    return true;
  }
  if (c == -1) return fail_eof("EOF while parsing a list");
  if (c != ',') return fail_char("expected `,` or `]`");
  ++p_;
  c = peek();
  if (c == ']') return fail_char("trailing comma");
  if (c == -1) return fail_eof("EOF while parsing a value");
  return fail_char("trailing characters");
}

// [SECTION] Literals and numbers

bool Reader::ident(const char* rest) {
  ++p_;  // the first letter, already matched
  // The character after the word is not examined: "nullx" passes here and the x is refused by
  // whatever reads next.
  for (; *rest; ++rest) {
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    if (*p_ != *rest) return fail_char("expected ident");
    ++p_;
  }
  return true;
}

// Checks the grammar and classifies the number, leaving conversion to the caller. p_ must be on a
// character, not at the end, because *p_ is read at once. The text is kept in begin and end, since
// a Float is converted from it and its magnitude is not meaningful.
bool Reader::scan_number(Number& n) {
  const char* const start = p_;
  const char* q = p_;
  const bool negative = *q == '-';
  if (negative) ++q;
  // The scan runs on q, so p_ has to be moved to the fault before failing, or the position would
  // be the number's start.
  const auto at_fault = [&](const char* where, const char* text) {
    p_ = where;
    return where == end_ ? fail_eof("EOF while parsing a value") : fail_char(text);
  };
  if (q == end_ || !is_digit(*q)) return at_fault(q, "invalid number");
  std::uint64_t m = 0;
  bool is_float = false;
  // A leading zero must stand alone: "0", "0.5" and "0e1" pass, "01" fails at the 1.
  if (*q == '0') {
    ++q;
    if (q < end_ && is_digit(*q)) return at_fault(q, "invalid number");
  } else {
    while (q < end_ && is_digit(*q)) {
      const auto d = static_cast<std::uint64_t>(*q - '0');
      // Tests m * 10 + d > kU64Max without overflowing. With m = 1844674407370955161, the digit 5
      // gives a limit equal to m and is accepted as the largest u64; the digit 6 gives a limit one
      // lower, so the number becomes a float. Scanning continues, as the rest must still be well
      // formed.
      if (m > (kU64Max - d) / 10)
        is_float = true;  // beyond 64 bits: a float
      else
        m = m * 10 + d;
      ++q;
    }
  }
  if (q < end_ && *q == '.') {
    ++q;
    if (q == end_ || !is_digit(*q)) return at_fault(q, "invalid number");
    while (q < end_ && is_digit(*q)) ++q;
    is_float = true;
  }
  if (q < end_ && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < end_ && (*q == '+' || *q == '-')) ++q;
    if (q == end_ || !is_digit(*q)) return at_fault(q, "invalid number");
    while (q < end_ && is_digit(*q)) ++q;
    is_float = true;
  }
  p_ = q;
  n.begin = start;
  n.end = q;
  n.magnitude = m;
  // The order matters: a point, an exponent or excess digits override the sign.
  // -9223372036854775808 has magnitude kI64Max + 1 and is still Negative; one further down is a
  // Float. -0 is a Float because no integer could keep its sign.
  if (is_float)
    n.kind = Number::Float;
  else if (!negative)
    n.kind = Number::Unsigned;
  else if (m == 0 || m > kI64Max + 1)
    n.kind = Number::Float;  // -0 and integers below the i64 range are floats
  else
    n.kind = Number::Negative;
  return true;
}

bool Reader::number_to_double(const Number& n, double& out) {
  switch (n.kind) {
    // Integers above 2^53 may be rounded here, as a double cannot hold them all.
    case Number::Unsigned: out = static_cast<double>(n.magnitude); return true;
    case Number::Negative: out = -static_cast<double>(n.magnitude); return true;
    case Number::Float: break;
  }
  // scan_number has already checked the form, so the only failure left is a value out of range.
  // Too large is an error; too small becomes zero with the sign kept, so -1e-400 gives -0.0.
  const auto r = std::from_chars(n.begin, n.end, out);
  if (r.ec == std::errc()) return true;
  if (beyond_range_is_overflow(n.begin, n.end)) return fail_at(n.end, "number out of range");
  out = *n.begin == '-' ? -0.0 : 0.0;
  return true;
}

// [SECTION] Strings

bool Reader::check_utf8(std::string_view s) {
  // Callers move p_ past the closing quote first, so the error stands after the whole string, not
  // at the bad byte.
  if (valid_utf8(reinterpret_cast<const unsigned char*>(s.data()), s.size())) return true;
  return fail("invalid unicode code point");
}

// p_ stands after the opening quote. Gives a view of the input when the string holds no
// escape, else of `buffer` with the escapes decoded; either way checked for UTF-8.
bool Reader::scan_string(std::string_view& out, std::string& buffer) {
  const char* const start = p_;
  const char* q = p_;
  // Collects the OR of all bytes passed. If no top bit is set at the end the string is ASCII, and
  // the UTF-8 check is skipped.
  std::uint64_t high = 0;
  for (;;) {
    // Runs only while eight bytes remain, so nothing past end_ is loaded. On a hit the byte loop
    // below walks to the exact stop.
    while (end_ - q >= 8) {
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      if (has_string_stop(w)) break;
      high |= w;
      q += 8;
    }
    if (q == end_) {
      p_ = q;
      return fail_eof("EOF while parsing a string");
    }
    const auto c = static_cast<unsigned char>(*q);
    if (!kStringStop[c]) {
      high |= c;
      ++q;
      continue;
    }
    if (c == '"') {
      p_ = q + 1;
      out = std::string_view(start, static_cast<std::size_t>(q - start));
      if ((high & 0x8080808080808080ull) != 0) return check_utf8(out);
      return true;
    }
    if (c != '\\') {
      p_ = q;
      return fail_char(std::string(kControlCharacter));
    }
    break;
  }
  // Escapes: decode into the buffer from here on.
  buffer.assign(start, q);
  // Alternates between copying a plain run and decoding one escape. out becomes a view of buffer
  // and holds only while buffer is unchanged.
  for (;;) {
    const char* run = q;
    while (q < end_ && !kStringStop[static_cast<unsigned char>(*q)]) ++q;
    buffer.append(run, q);
    if (q == end_) {
      p_ = q;
      return fail_eof("EOF while parsing a string");
    }
    if (*q == '"') {
      p_ = q + 1;
      out = buffer;
      return check_utf8(out);
    }
    if (*q != '\\') {
      p_ = q;
      return fail_char(std::string(kControlCharacter));
    }
    if (!escape(q, buffer, true)) return false;
  }
}

// q stands at a backslash; takes the escape and, when validating, appends what it means.
bool Reader::escape(const char*& q, std::string& buffer, bool validate) {
  // q is the caller's cursor and p_ is set only on failure, to place the error. On success q
  // stands after the escape.
  ++q;
  if (q == end_) {
    p_ = q;
    return fail_eof("EOF while parsing a string");
  }
  char simple = 0;
  switch (*q) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': break;
    default: p_ = q; return fail_char("invalid escape");
  }
  if (simple != 0) {
    if (validate) buffer.push_back(simple);
    ++q;
    return true;
  }
  // Expects q on the u and leaves it on the last hex digit, since q advances before each read.
  const auto hex4 = [&](std::uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      ++q;
      if (q == end_) {
        p_ = q;
        return fail_eof("EOF while parsing a string");
      }
      const int h = hex_value(static_cast<unsigned char>(*q));
      if (h < 0) {
        p_ = q;
        return fail_char("invalid escape");
      }
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
  };
  std::uint32_t cp = 0;
  if (!hex4(cp)) return false;  // q at the last hex digit
  ++q;
  // When skipping, four hex digits are enough; surrogates are not paired.
  if (!validate) return true;
  // A trailing surrogate cannot come first. q is already past the digits, so q - 1 puts the error
  // just after the last one.
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    p_ = q - 1;
    return fail_char("invalid unicode code point");
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (const char expected : {'\\', 'u'}) {
      if (q == end_) {
        p_ = q;
        return fail_eof("EOF while parsing a string");
      }
      if (*q != expected) {
        p_ = q;
        return fail_char("unexpected end of hex escape");
      }
      if (expected == '\\') ++q;
    }
    std::uint32_t low = 0;
    if (!hex4(low)) return false;
    ++q;
    if (low < 0xDC00 || low > 0xDFFF) {
      p_ = q - 1;
      return fail_char("lone leading surrogate in hex escape");
    }
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  unicode::append_utf8(buffer, static_cast<char32_t>(cp));
  return true;
}

// p_ stands after the opening quote. Checks the escapes' form only.
bool Reader::skip_string() {
  const char* q = p_;
  // Only satisfies escape(), which appends nothing when it is not validating.
  std::string unused;
  for (;;) {
    while (end_ - q >= 8) {
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      if (has_string_stop(w)) break;
      q += 8;
    }
    while (q < end_ && !kStringStop[static_cast<unsigned char>(*q)]) ++q;
    if (q == end_) {
      p_ = q;
      return fail_eof("EOF while parsing a string");
    }
    if (*q == '"') {
      p_ = q + 1;
      return true;
    }
    if (*q != '\\') {
      p_ = q;
      return fail_char(std::string(kControlCharacter));
    }
    if (!escape(q, unused, false)) return false;
  }
}

// [SECTION] Typed reads

bool Reader::read_null_or(bool& is_null) {
  if (failed_) return false;
  // When the value is not null, p_ stays at its first character, ready for a typed read.
  is_null = peek() == 'n';
  return !is_null || ident("ull");
}

bool Reader::read_bool(bool& out) {
  if (failed_) return false;
  const int c = peek();
  if (c == 't') {
    // Written before the word is fully matched, so out counts only if the call returns true.
    out = true;
    return ident("rue");
  }
  if (c == 'f') {
    out = false;
    return ident("alse");
  }
  return fail_unexpected("a boolean");
}

// Shared by the unsigned readers; word is the type name used in messages. With max 255, 300 is an
// invalid value, while 1.0 is an invalid type even though it is whole. Integers beyond 64 bits and
// -0 also arrive as Float and are refused by type.
bool Reader::read_uint(std::uint64_t& out, std::uint64_t max, std::string_view word) {
  if (failed_) return false;
  const int c = peek();
  if (c != '-' && !is_digit(c)) return fail_unexpected(word);
  Number n{};
  if (!scan_number(n)) return false;
  switch (n.kind) {
    case Number::Unsigned:
      if (n.magnitude > max)
        return fail(message::invalid_value(message::integer(n.magnitude), word));
      out = n.magnitude;
      return true;
    case Number::Negative:
      return fail(message::invalid_value(
          message::negative(static_cast<std::int64_t>(0 - n.magnitude)), word));
    case Number::Float: break;
  }
  double d = 0;
  if (!number_to_double(n, d)) return false;
  return fail(message::invalid_type(message::floating(d), word));
}

bool Reader::read_u64(std::uint64_t& out) {
  return read_uint(out, kU64Max, "u64");
}
bool Reader::read_usize(std::uint64_t& out) {
  return read_uint(out, kU64Max, "usize");
}

bool Reader::read_u32(std::uint32_t& out) {
  // Read into a wider temporary, so the narrowing is exact and out stays unchanged on failure.
  std::uint64_t v = 0;
  if (!read_uint(v, 0xFFFFFFFFu, "u32")) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool Reader::read_u8(std::uint8_t& out) {
  std::uint64_t v = 0;
  if (!read_uint(v, 0xFF, "u8")) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

bool Reader::read_i64(std::int64_t& out) {
  if (failed_) return false;
  const int c = peek();
  if (c != '-' && !is_digit(c)) return fail_unexpected("i64");
  Number n{};
  if (!scan_number(n)) return false;
  switch (n.kind) {
    case Number::Unsigned:
      // Magnitudes above kI64Max fit the scanner but not the result; a Negative needs no such
      // test, as scan_number has already bounded it.
      if (n.magnitude > kI64Max)
        return fail(message::invalid_value(message::integer(n.magnitude), "i64"));
      out = static_cast<std::int64_t>(n.magnitude);
      return true;
    case Number::Negative: out = static_cast<std::int64_t>(0 - n.magnitude); return true;
    case Number::Float: break;
  }
  double d = 0;
  if (!number_to_double(n, d)) return false;
  return fail(message::invalid_type(message::floating(d), "i64"));
}

bool Reader::read_f32(float& out) {
  if (failed_) return false;
  const int c = peek();
  if (c != '-' && !is_digit(c)) return fail_unexpected("f32");
  Number n{};
  if (!scan_number(n)) return false;
  switch (n.kind) {
    case Number::Unsigned: out = static_cast<float>(n.magnitude); return true;
    case Number::Negative: out = -static_cast<float>(n.magnitude); return true;
    case Number::Float: break;
  }
  // Straight from the digits to the nearest float: no double rounding through f64.
  if (std::from_chars(n.begin, n.end, out).ec == std::errc()) return true;
  // The text is outside the float range, and the double tells the cases apart: 1e400 fails as out
  // of range, 1e39 fits a double and is reported as an invalid f32, and 1e-60 becomes a signed
  // zero.
  double d = 0;
  if (!number_to_double(n, d)) return false;  // beyond even the f64 range
  if (beyond_range_is_overflow(n.begin, n.end))
    return fail(message::invalid_value(message::floating(d), "f32"));
  out = *n.begin == '-' ? -0.0f : 0.0f;
  return true;
}

bool Reader::read_f64(double& out) {
  if (failed_) return false;
  const int c = peek();
  if (c != '-' && !is_digit(c)) return fail_unexpected("f64");
  Number n{};
  return scan_number(n) && number_to_double(n, out);
}

bool Reader::read_string(std::string& out) {
  if (failed_) return false;
  if (peek() != '"') return fail_unexpected("a string");
  ++p_;
  return read_string_after_quote(out);
}

bool Reader::read_enum(std::span<const std::string_view> names, std::size_t& index) {
  if (failed_) return false;
  // Compares names exactly, in order. It runs before anything else is scanned, because name may be
  // a view of scratch_.
  const auto lookup = [&](std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        index = i;
        return true;
      }
    }
    return fail(message::unknown_variant(name, names));
  };
  int c = peek();
  if (c == '"') {
    ++p_;
    std::string_view name;
    return scan_string(name, scratch_) && lookup(name);
  }
  if (c == -1) return fail_eof("EOF while parsing a value");
  // Besides "Name", the form {"Name": null} is accepted.
  if (c != '{') return fail_char("expected value");
  if (!enter()) return false;
  c = peek();
  if (c == -1) return fail_eof("EOF while parsing an object");
  if (c == '}') return fail_char("expected value");
  if (c != '"') return fail_char("key must be a string");
  ++p_;
  std::string_view name;
  // The name is looked up before the colon is read, so an unknown variant is reported at the key
  // and not at a later fault.
  if (!scan_string(name, scratch_) || !lookup(name) || !member_colon()) return false;
  if (peek() != 'n') return fail_unexpected("unit");
  if (!ident("ull")) return false;
  c = peek();
  if (c == -1) return fail_eof("EOF while parsing an object");
  // Exactly one member is allowed, so a comma here is an error too.
  if (c != '}') return fail_char("expected value");
  ++p_;
  leave();
  return true;
}

// [SECTION] Values

bool Reader::read_value(Value& out) {
  if (failed_) return false;
  const int c = peek();
  switch (c) {
    case -1: return fail_eof("EOF while parsing a value");
    // As in read_bool, out is set before the literal is checked and means nothing after a failure.
    case 'n': out = nullptr; return ident("ull");
    case 't': out = true; return ident("rue");
    case 'f': out = false; return ident("alse");
    case '"': {
      ++p_;
      std::string s;
      if (!read_string_after_quote(s)) return false;
      out = std::move(s);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      // Built locally and moved into out only when complete, so a failure inside leaves out
      // untouched.
      Array array;
      bool more = false;
      if (!next_element(more, true)) return false;
      while (more) {
        if (!read_value(array.emplace_back())) return false;
        if (!next_element(more, false)) return false;
      }
      leave();
      out = std::move(array);
      return true;
    }
    case '{': {
      if (!enter()) return false;
      std::vector<Member> members;
      bool more = false;
      if (!next_member(more, true)) return false;
      while (more) {
        std::string_view key;
        if (!member_key(key)) return false;
        Member& m = members.emplace_back();
        // The key must be copied before the value is read, as a nested object may reuse scratch_.
        // The reference m stays valid because members does not grow until the next round.
        m.key.assign(key);
        if (!member_colon() || !read_value(m.value)) return false;
        if (!next_member(more, false)) return false;
      }
      leave();
      // Members are handed over in input order, with repeated keys still present.
      out = Object::from_members(std::move(members));
      return true;
    }
    default: break;
  }
  if (c != '-' && !is_digit(c)) return fail_char("expected value");
  Number n{};
  if (!scan_number(n)) return false;
  switch (n.kind) {
    case Number::Unsigned: out = n.magnitude; return true;
    case Number::Negative: out = static_cast<std::int64_t>(0 - n.magnitude); return true;
    case Number::Float: break;
  }
  double d = 0;
  if (!number_to_double(n, d)) return false;
  out = d;
  return true;
}

bool Reader::read_string_after_quote(std::string& out) {
  std::string_view s;
  // out doubles as the decoding buffer, so a string with escapes needs no second copy. After a
  // failure it may hold part of the text.
  if (!scan_string(s, out)) return false;
  if (s.data() != out.data()) out.assign(s);  // no escapes: s is a view of the input
  return true;
}

// Recursion is bounded by the depth limit.
bool Reader::skip_value() {
  // Follows the same grammar as read_value but builds nothing, so a dropped value must still be
  // well formed and within the depth limit.
  if (failed_) return false;
  const int c = peek();
  switch (c) {
    case -1: return fail_eof("EOF while parsing a value");
    case 'n': return ident("ull");
    case 't': return ident("rue");
    case 'f': return ident("alse");
    case '"': ++p_; return skip_string();
    case '[': {
      if (!enter()) return false;
      bool more = false;
      if (!next_element(more, true)) return false;
      while (more) {
        if (!skip_value() || !next_element(more, false)) return false;
      }
      leave();
      return true;
    }
    case '{': {
      if (!enter()) return false;
      bool more = false;
      if (!next_member(more, true)) return false;
      while (more) {
        // Steps over the key's opening quote, which next_member left in place; the key is skipped
        // like any string.
        ++p_;
        if (!skip_string() || !member_colon() || !skip_value()) return false;
        if (!next_member(more, false)) return false;
      }
      leave();
      return true;
    }
    default: break;
  }
  if (c != '-' && !is_digit(c)) return fail_char("expected value");
  Number n{};
  return scan_number(n);  // well-formed is enough: no range check for a dropped number
}

// Objects and arrays are not required at the top level: read_value takes a bare number, string or
// literal as well.
Result<Value> parse(std::string_view input) {
  return read_document<Value>(input, [](Reader& r, Value& v) { return r.read_value(v); });
}

}  // namespace vornalith::json
