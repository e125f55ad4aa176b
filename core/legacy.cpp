// Object-notation reader: lexer, value parser, form readers, the record walker, and the
// readers of the legacy library's map and topic records, which walk each record through
// its field list (core/model_fields.hpp) as the native JSON reader does.
// Invariants: every function is total over any byte string. Nesting is limited to
// kMaxDepth, so the parser's recursion is bounded; the record readers only descend
// through the fixed shape of the records and never recurse on the input's depth.
// Threading: no shared state.
//
// Index:
//   [SECTION] Messages
//   [SECTION] Lexer
//   [SECTION] Parser
//   [SECTION] Numbers
//   [SECTION] Form readers
//   [SECTION] Record walker
//   [SECTION] Enums
//   [SECTION] Member kinds
//   [SECTION] Records, walked through their field lists
//   [SECTION] Maps and topics
//   [SECTION] Model entry points
#include "core/legacy.hpp"

#include <bitset>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/base64.hpp"
#include "core/model_fields.hpp"
#include "core/unicode.hpp"

namespace vornalith::legacy {
namespace {

// Maps that earlier builds wrote nest about eight deep; the limit keeps hostile input
// from exhausting the stack.
constexpr std::size_t kMaxDepth = 128;

// [SECTION] Messages

bool is_ident_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }
bool is_raw_ident_char(char c) { return is_ident_char(c) || c == '.' || c == '+' || c == '-'; }

// A name as messages show it: in backquotes, with the raw prefix where a bare name could
// not be written.
std::string quoted(std::string_view name) {
  bool bare = !name.empty() && is_ident_start(name[0]) && name != "true" && name != "false";
  for (char c : name) bare = bare && is_ident_char(c);
  std::string out = bare ? "`" : "`r#";
  out += name;
  out += '`';
  return out;
}

Error error_at(Position pos, std::string message) { return Error{std::move(message), pos}; }

}  // namespace

std::string Error::display() const {
  if (pos.line == 0) return message;
  return std::to_string(pos.line) + ":" + std::to_string(pos.column) + ": " + message;
}

namespace {

// [SECTION] Lexer

enum class Tok : std::uint8_t {
  End, LParen, RParen, LBracket, RBracket, LBrace, RBrace, Comma, Colon,
  Ident, String, Integer, Float,
};

struct Token {
  Tok kind = Tok::End;
  Position pos;
  Position end;
  std::string text;  // identifier name, decoded string, or number literal
  bool raw = false;  // identifier written as r#name
};

// Offset of the first byte of `s` that is not part of well-formed UTF-8; npos if none.
std::size_t first_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char b = byte(i);
    if (b < 0x80) { ++i; continue; }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) { len = 3; lo = 0xA0; }
    else if (b == 0xED) { len = 3; hi = 0x9F; }  // no surrogates
    else if (b >= 0xE1 && b <= 0xEF) len = 3;
    else if (b == 0xF0) { len = 4; lo = 0x90; }
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) { len = 4; hi = 0x8F; }
    else return i;
    if (i + len > s.size()) return i;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return i;
    for (std::size_t k = 2; k < len; ++k) {
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // Position of byte `offset`, which must lie on the current line.
  Position at(std::size_t offset) const { return {line_, offset - line_start_ + 1}; }
  Position here() const { return at(i_); }

  // The next token, or false with `error` set.
  bool next(Token& t, std::optional<Error>& error) {
    if (!skip_trivia(error)) return false;
    t = Token{};
    t.pos = here();
    if (i_ >= s_.size()) {
      t.end = t.pos;
      return true;
    }
    const char c = s_[i_];
    const auto single = [&](Tok kind) {
      ++i_;
      t.kind = kind;
      t.end = here();
      return true;
    };
    switch (c) {
      case '(': return single(Tok::LParen);
      case ')': return single(Tok::RParen);
      case '[': return single(Tok::LBracket);
      case ']': return single(Tok::RBracket);
      case '{': return single(Tok::LBrace);
      case '}': return single(Tok::RBrace);
      case ',': return single(Tok::Comma);
      case ':': return single(Tok::Colon);
      case '"': return string(t, error);
      default: break;
    }
    if (c == 'r' && i_ + 1 < s_.size() && (s_[i_ + 1] == '"' || s_[i_ + 1] == '#')) {
      return raw_string_or_ident(t, error);
    }
    if (is_ident_start(c)) {
      const std::size_t start = i_;
      while (i_ < s_.size() && is_ident_char(s_[i_])) ++i_;
      t.kind = Tok::Ident;
      t.text.assign(s_.substr(start, i_ - start));
      t.end = here();
      return true;
    }
    if (is_digit(c) || c == '+' || c == '-') return number(t, error);
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) {
      error = error_at(t.pos, std::string("Unexpected character `") + c + "`");
    } else {
      error = error_at(t.pos, "Unexpected character");
    }
    return false;
  }

 private:
  void newline_passed() {  // call with i_ just past a line feed
    ++line_;
    line_start_ = i_;
  }

  bool skip_trivia(std::optional<Error>& error) {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        ++i_;
        newline_passed();
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
        ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        const Position start = here();
        i_ += 2;
        std::size_t depth = 1;
        while (depth > 0) {
          if (i_ >= s_.size()) {
            error = error_at(start, "Unterminated block comment");
            return false;
          }
          if (s_[i_] == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
            ++depth;
            i_ += 2;
          } else if (s_[i_] == '*' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
            --depth;
            i_ += 2;
          } else if (s_[i_] == '\n') {
            ++i_;
            newline_passed();
          } else {
            ++i_;
          }
        }
      } else {
        break;
      }
    }
    return true;
  }

  // n hex digits at i_ as a number; -1 when they are not all there.
  long hex_digits(std::size_t n) {
    if (i_ + n > s_.size()) return -1;
    long v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const int d = hex_value(s_[i_ + k]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    i_ += n;
    return v;
  }

  // One escape; i_ is at the backslash.
  bool escape(std::string& out, std::optional<Error>& error) {
    const Position pos = here();
    const auto invalid = [&] {
      error = error_at(pos, "Invalid escape sequence");
      return false;
    };
    ++i_;
    if (i_ >= s_.size()) return invalid();
    const char c = s_[i_++];
    switch (c) {
      case '"': case '\'': case '\\': case '/': out += c; return true;
      case '0': out += '\0'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'x': {
        const long v = hex_digits(2);
        if (v < 0 || v > 0x7F) return invalid();
        out += static_cast<char>(v);
        return true;
      }
      case 'u': break;
      default: return invalid();
    }
    char32_t scalar = 0;
    if (i_ < s_.size() && s_[i_] == '{') {
      ++i_;
      std::size_t digits = 0;
      std::uint32_t v = 0;
      while (i_ < s_.size() && hex_value(s_[i_]) >= 0 && digits < 6) {
        v = v * 16 + static_cast<std::uint32_t>(hex_value(s_[i_]));
        ++i_;
        ++digits;
      }
      if (digits == 0 || i_ >= s_.size() || s_[i_] != '}') return invalid();
      ++i_;
      scalar = v;
    } else {
      const long unit = hex_digits(4);
      if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return invalid();
      scalar = static_cast<char32_t>(unit);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (i_ + 2 > s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') return invalid();
        i_ += 2;
        const long low = hex_digits(4);
        if (low < 0xDC00 || low > 0xDFFF) return invalid();
        scalar = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                 (static_cast<char32_t>(low) - 0xDC00);
      }
    }
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return invalid();
    unicode::append_utf8(out, scalar);
    return true;
  }

  bool string(Token& t, std::optional<Error>& error) {
    ++i_;  // opening quote
    t.kind = Tok::String;
    for (;;) {
      if (i_ >= s_.size()) {
        error = error_at(t.pos, "Unterminated string");
        return false;
      }
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        break;
      }
      if (c == '\\') {
        if (!escape(t.text, error)) return false;
        continue;
      }
      if (c == '\n') {
        t.text += c;
        ++i_;
        newline_passed();
        continue;
      }
      // A run of plain characters at once: asset contents are long strings.
      const std::size_t run_end = s_.find_first_of("\"\\\n", i_);
      const std::size_t stop = run_end == std::string_view::npos ? s_.size() : run_end;
      t.text.append(s_.substr(i_, stop - i_));
      i_ = stop;
    }
    t.end = here();
    return true;
  }

  // i_ is at an "r" followed by '"' or '#'.
  bool raw_string_or_ident(Token& t, std::optional<Error>& error) {
    std::size_t j = i_ + 1;
    while (j < s_.size() && s_[j] == '#') ++j;
    const std::size_t hashes = j - (i_ + 1);
    if (j < s_.size() && s_[j] == '"') {
      t.kind = Tok::String;
      i_ = j + 1;
      for (;;) {
        if (i_ >= s_.size()) {
          error = error_at(t.pos, "Unterminated raw string");
          return false;
        }
        if (s_[i_] == '"') {
          std::size_t k = i_ + 1;
          while (k < s_.size() && k - (i_ + 1) < hashes && s_[k] == '#') ++k;
          if (k - (i_ + 1) == hashes) {
            i_ = k;
            break;
          }
        }
        t.text += s_[i_];
        ++i_;
        if (t.text.back() == '\n') newline_passed();
      }
      t.end = here();
      return true;
    }
    if (hashes == 1 && j < s_.size() && is_raw_ident_char(s_[j])) {
      const std::size_t start = j;
      while (j < s_.size() && is_raw_ident_char(s_[j])) ++j;
      i_ = j;
      t.kind = Tok::Ident;
      t.raw = true;
      t.text.assign(s_.substr(start, j - start));
      t.end = here();
      return true;
    }
    error = error_at(t.pos, "Invalid raw string or raw identifier");
    return false;
  }

  // Digits of `base` with "_" between and after them; the number of digits read.
  std::size_t digits(int base) {
    std::size_t count = 0;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      const int d = hex_value(c);
      if (c == '_' && count > 0) {
        ++i_;
      } else if (d >= 0 && d < base) {
        ++i_;
        ++count;
      } else {
        break;
      }
    }
    return count;
  }

  bool number(Token& t, std::optional<Error>& error) {
    const std::size_t start = i_;
    const auto invalid = [&] {
      error = error_at(t.pos, "Invalid number");
      return false;
    };
    if (s_[i_] == '+' || s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !is_digit(s_[i_])) return invalid();
    t.kind = Tok::Integer;
    if (s_[i_] == '0' && i_ + 1 < s_.size() &&
        (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'o' || s_[i_ + 1] == 'b')) {
      const int base = s_[i_ + 1] == 'x' ? 16 : s_[i_ + 1] == 'o' ? 8 : 2;
      i_ += 2;
      if (digits(base) == 0) return invalid();
    } else {
      digits(10);
      if (i_ + 1 < s_.size() && s_[i_] == '.' && is_digit(s_[i_ + 1])) {
        ++i_;
        digits(10);
        t.kind = Tok::Float;
      }
      if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
        ++i_;
        if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
        if (digits(10) == 0) return invalid();
        t.kind = Tok::Float;
      }
    }
    // "1.", "12ab" and "0b12" are not numbers followed by something else.
    if (i_ < s_.size() && (is_ident_char(s_[i_]) || s_[i_] == '.')) return invalid();
    t.text.assign(s_.substr(start, i_ - start));
    t.end = here();
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

// [SECTION] Parser
// Recursive descent over the lexer with one token of look-ahead; every group, list and
// table opened counts one level against kMaxDepth.

class Parser {
 public:
  explicit Parser(std::string_view s) : lexer_(s) {}

  Result<Value> document() {
    Token t;
    Value v;
    if (!next(t) || !value(t, 0, v)) return *error_;
    if (!next(t)) return *error_;
    if (t.kind != Tok::End) return error_at(t.pos, "Trailing characters");
    return v;
  }

 private:
  bool next(Token& t) {
    if (peeked_) {
      t = std::move(*peeked_);
      peeked_.reset();
      return true;
    }
    return lexer_.next(t, error_);
  }

  const Token* peek() {
    if (!peeked_) {
      Token t;
      if (!lexer_.next(t, error_)) return nullptr;
      peeked_ = std::move(t);
    }
    return &*peeked_;
  }

  bool fail(Position pos, std::string message) {
    error_ = error_at(pos, std::move(message));
    return false;
  }

  bool open_level(std::size_t depth, Position pos) {
    if (depth >= kMaxDepth) return fail(pos, "Exceeded the nesting limit of 128 levels");
    return true;
  }

  // The value that starts with `t`.
  bool value(Token& t, std::size_t depth, Value& out) {
    out.pos = t.pos;
    out.end = t.end;
    switch (t.kind) {
      case Tok::Integer: out.kind = Value::Kind::Integer; out.text = std::move(t.text); return true;
      case Tok::Float: out.kind = Value::Kind::Float; out.text = std::move(t.text); return true;
      case Tok::String: out.kind = Value::Kind::String; out.text = std::move(t.text); return true;
      case Tok::Ident: {
        if (!t.raw && (t.text == "true" || t.text == "false")) {
          out.kind = Value::Kind::Bool;
          out.boolean = t.text == "true";
          return true;
        }
        const Token* after = peek();
        if (after == nullptr) return false;
        out.text = std::move(t.text);
        out.raw = t.raw;
        if (after->kind != Tok::LParen) {
          out.kind = Value::Kind::Ident;
          return true;
        }
        out.named = true;
        Token paren;
        next(paren);
        return group(paren.pos, depth, out);
      }
      case Tok::LParen: return group(t.pos, depth, out);
      case Tok::LBracket: return list(t.pos, depth, out);
      case Tok::LBrace: return table(t.pos, depth, out);
      case Tok::End: return fail(t.pos, "Unexpected end of input");
      default: return fail(t.pos, "Expected value");
    }
  }

  // After an item of a group, list or table: "," or the closer; true in `closed` when the
  // closer was read (after an optional ","), else `t` holds the next item's first token.
  bool separator(Tok closer, const char* missing, Token& t, bool& closed) {
    if (!next(t)) return false;
    if (t.kind == closer) {
      closed = true;
      return true;
    }
    if (t.kind == Tok::End) return fail(t.pos, missing);
    if (t.kind != Tok::Comma) return fail(t.pos, "Expected comma");
    if (!next(t)) return false;
    if (t.kind == Tok::End) return fail(t.pos, missing);
    closed = t.kind == closer;
    return true;
  }

  // The contents of "(" ... ")"; the "(" was read at `open`.
  bool group(Position open, std::size_t depth, Value& out) {
    if (!open_level(depth, open)) return false;
    out.kind = Value::Kind::Group;
    Token t;
    if (!next(t)) return false;
    if (t.kind == Tok::RParen) {
      out.end = t.end;
      return true;
    }
    const bool plain_word = t.kind == Tok::Ident && !(!t.raw && (t.text == "true" || t.text == "false"));
    if (plain_word) {
      const Token* after = peek();
      if (after == nullptr) return false;
      out.keyed = after->kind == Tok::Colon;
    }
    for (bool closed = false; !closed;) {
      if (out.keyed) {
        if (t.kind != Tok::Ident) return fail(t.pos, "Expected identifier");
        Field field;
        field.key = std::move(t.text);
        field.key_pos = t.pos;
        if (!next(t)) return false;
        if (t.kind != Tok::Colon) return fail(t.pos, "Expected colon");
        if (!next(t) || !value(t, depth + 1, field.value)) return false;
        out.fields.push_back(std::move(field));
      } else {
        Value element;
        if (!value(t, depth + 1, element)) return false;
        out.elements.push_back(std::move(element));
        // A record key written as a string or number: "(\"id\": 1)".
        if (out.elements.size() == 1) {
          const Token* after = peek();
          if (after == nullptr) return false;
          if (after->kind == Tok::Colon) return fail(out.elements[0].pos, "Expected identifier");
        }
      }
      if (!separator(Tok::RParen, "Expected closing `)`", t, closed)) return false;
    }
    out.end = t.end;
    return true;
  }

  bool list(Position open, std::size_t depth, Value& out) {
    if (!open_level(depth, open)) return false;
    out.kind = Value::Kind::List;
    Token t;
    if (!next(t)) return false;
    for (bool closed = t.kind == Tok::RBracket; !closed;) {
      Value element;
      if (!value(t, depth + 1, element)) return false;
      out.elements.push_back(std::move(element));
      if (!separator(Tok::RBracket, "Expected closing `]`", t, closed)) return false;
    }
    out.end = t.end;
    return true;
  }

  bool table(Position open, std::size_t depth, Value& out) {
    if (!open_level(depth, open)) return false;
    out.kind = Value::Kind::Table;
    Token t;
    if (!next(t)) return false;
    for (bool closed = t.kind == Tok::RBrace; !closed;) {
      Entry entry;
      if (!value(t, depth + 1, entry.key)) return false;
      if (!next(t)) return false;
      if (t.kind != Tok::Colon) return fail(t.pos, "Expected colon");
      if (!next(t) || !value(t, depth + 1, entry.value)) return false;
      out.entries.push_back(std::move(entry));
      if (!separator(Tok::RBrace, "Expected closing `}`", t, closed)) return false;
    }
    out.end = t.end;
    return true;
  }

  Lexer lexer_;
  std::optional<Token> peeked_;
  std::optional<Error> error_;
};

// Position of byte `offset` of `s`.
Position position_of(std::string_view s, std::size_t offset) {
  Position p{1, 1};
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (s[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start + 1;
  return p;
}

}  // namespace

Result<Value> parse(std::string_view text) {
  if (const std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos) {
    return error_at(position_of(text, bad), "Invalid UTF-8");
  }
  return Parser(text).document();
}

namespace {

// [SECTION] Numbers

struct Magnitude {
  bool negative = false;
  bool overflow = false;  // beyond 64 bits
  std::uint64_t value = 0;
};

// The value of an integer literal that the lexer accepted.
Magnitude integer_value(std::string_view lit) {
  Magnitude m;
  std::size_t i = 0;
  if (lit[i] == '+' || lit[i] == '-') m.negative = lit[i++] == '-';
  int base = 10;
  if (lit.size() > i + 1 && lit[i] == '0' && (lit[i + 1] == 'x' || lit[i + 1] == 'o' || lit[i + 1] == 'b')) {
    base = lit[i + 1] == 'x' ? 16 : lit[i + 1] == 'o' ? 8 : 2;
    i += 2;
  }
  for (; i < lit.size(); ++i) {
    if (lit[i] == '_') continue;
    const auto d = static_cast<std::uint64_t>(hex_value(lit[i]));
    if (m.value > (std::numeric_limits<std::uint64_t>::max() - d) / static_cast<std::uint64_t>(base)) {
      m.overflow = true;
      return m;
    }
    m.value = m.value * static_cast<std::uint64_t>(base) + d;
  }
  return m;
}

// A decimal literal without "_" and "+", as std::from_chars takes it.
std::string plain_decimal(std::string_view lit) {
  std::string out;
  for (char c : lit) {
    if (c != '_' && !(c == '+' && out.empty())) out += c;
  }
  return out;
}

// Whether a decimal literal that from_chars found out of range is too large (rather than
// too small): the decimal exponent of its first non-zero digit is not negative.
bool decimal_is_large(std::string_view s) {
  std::size_t i = (s[0] == '-') ? 1 : 0;
  long long lead = 0;  // decimal exponent of the first non-zero digit, before the exponent part
  bool found = false;
  long long int_digits = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    if (found || s[i] != '0') {
      found = true;
      ++int_digits;
    }
  }
  if (found) {
    lead = int_digits - 1;
  } else if (i < s.size() && s[i] == '.') {
    ++i;
    long long zeros = 0;
    for (; i < s.size() && s[i] == '0'; ++i) ++zeros;
    lead = -(zeros + 1);
  }
  while (i < s.size() && s[i] != 'e' && s[i] != 'E') ++i;
  long long exp = 0;
  if (i < s.size()) {
    ++i;
    const bool neg = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    for (; i < s.size(); ++i) exp = std::min<long long>(exp * 10 + (s[i] - '0'), 1'000'000'000);
    if (neg) exp = -exp;
  }
  return lead + exp >= 0;
}

Error expected(const Value& v, std::string_view what) {
  return error_at(v.pos, "Expected " + std::string(what));
}

}  // namespace

// [SECTION] Form readers

Result<bool> read_bool(const Value& v) {
  if (v.kind != Value::Kind::Bool) return expected(v, "boolean");
  return v.boolean;
}

namespace {

// An integer within [-(2^64-1), 2^64-1] as sign and magnitude, or an error at `v`.
Result<Magnitude> integer(const Value& v, std::string_view type) {
  if (v.kind != Value::Kind::Integer) return expected(v, "integer");
  const Magnitude m = integer_value(v.text);
  if (m.overflow) return error_at(v.pos, "Integer out of range for " + std::string(type));
  return m;
}

Result<std::uint64_t> unsigned_at_most(const Value& v, std::uint64_t max, std::string_view type) {
  auto m = integer(v, type);
  if (!m) return m.error();
  if ((m->negative && m->value != 0) || m->value > max) {
    return error_at(v.pos, "Integer out of range for " + std::string(type));
  }
  return m->value;
}

}  // namespace

Result<std::uint64_t> read_u64(const Value& v) {
  return unsigned_at_most(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint32_t> read_u32(const Value& v) {
  auto r = unsigned_at_most(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!r) return r.error();
  return static_cast<std::uint32_t>(*r);
}

Result<std::int64_t> read_i64(const Value& v) {
  auto m = integer(v, "i64");
  if (!m) return m.error();
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (m->value > kMax + (m->negative ? 1 : 0)) return error_at(v.pos, "Integer out of range for i64");
  if (!m->negative) return static_cast<std::int64_t>(m->value);
  // Negation in unsigned arithmetic, so that -2^63 does not overflow.
  return static_cast<std::int64_t>(0 - m->value);
}

Result<float> read_f32(const Value& v) {
  if (v.kind == Value::Kind::Ident && !v.raw && (v.text == "inf" || v.text == "NaN")) {
    return error_at(v.pos, "Expected a finite number");
  }
  if (v.kind != Value::Kind::Integer && v.kind != Value::Kind::Float) return expected(v, "number");
  const std::string text = plain_decimal(v.text);
  const bool prefixed = text.find_first_of("xob") != std::string::npos;
  if (prefixed) {  // hex, octal or binary integer
    const Magnitude m = integer_value(v.text);
    if (m.overflow) return error_at(v.pos, "Number out of range for f32");
    const float f = static_cast<float>(m.value);
    return m.negative ? -f : f;
  }
  float f = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), f);
  if (ec == std::errc::result_out_of_range) {
    if (decimal_is_large(text)) return error_at(v.pos, "Number out of range for f32");
    return text[0] == '-' ? -0.0f : 0.0f;
  }
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(f)) {
    // The lexer only lets through literals that from_chars reads whole.
    return error_at(v.pos, "Invalid number");
  }
  return f;
}

Result<std::string> read_string(const Value& v) {
  if (v.kind != Value::Kind::String) return expected(v, "string");
  return v.text;
}

Result<std::span<const Value>> read_list(const Value& v) {
  if (v.kind != Value::Kind::List) return error_at(v.pos, "Expected opening `[`");
  return std::span<const Value>(v.elements);
}

Result<std::span<const Entry>> read_table(const Value& v) {
  if (v.kind != Value::Kind::Table) return error_at(v.pos, "Expected opening `{`");
  return std::span<const Entry>(v.entries);
}

Result<const Value*> read_option(const Value& v) {
  if (v.kind == Value::Kind::Ident && !v.raw && v.text == "None") return nullptr;
  if (v.kind != Value::Kind::Group || !v.named || v.raw || v.text != "Some") {
    return error_at(v.pos, "Expected option");
  }
  if (v.keyed || v.elements.empty()) return error_at(v.pos, "Expected a value inside `Some`");
  if (v.elements.size() > 1) return error_at(v.elements[1].pos, "Expected closing `)`");
  return &v.elements[0];
}

namespace {

// A parenthesised tuple of exactly n elements, written without a type name.
Result<std::span<const Value>> tuple(const Value& v, std::size_t n) {
  if (v.kind != Value::Kind::Group || v.named) return error_at(v.pos, "Expected opening `(`");
  if (v.keyed) return error_at(v.fields[0].key_pos, "Expected a tuple of " + std::to_string(n) + " elements");
  if (v.elements.size() != n) {
    return error_at(v.pos, "Expected a tuple of " + std::to_string(n) + " elements, found " +
                               std::to_string(v.elements.size()));
  }
  return std::span<const Value>(v.elements);
}

// The topic id form: "(n)" or "NodeId(n)", a "," allowed after n.
Result<NodeId> read_node_id(const Value& v) {
  if ((v.kind == Value::Kind::Group && v.named) || v.kind == Value::Kind::Ident) {
    if (v.text != "NodeId") return error_at(v.pos, "Expected struct `NodeId` but found " + quoted(v.text));
  }
  if (v.kind != Value::Kind::Group) return error_at(v.pos, "Expected opening `(` for struct `NodeId`");
  if (v.keyed) return error_at(v.fields[0].key_pos, "Expected integer");
  if (v.elements.empty()) return error_at(v.end, "Expected integer");
  if (v.elements.size() > 1) return error_at(v.elements[1].pos, "Expected closing `)`");
  auto n = read_u64(v.elements[0]);
  if (!n) return n.error();
  return NodeId{*n};
}

}  // namespace

// [SECTION] Record walker

Status read_record(const Value& v, std::string_view type_name, std::span<const Key> keys,
                   const FieldReader& read) {
  assert(keys.size() <= 64);
  if ((v.kind == Value::Kind::Group && v.named) || v.kind == Value::Kind::Ident) {
    if (v.text != type_name) {
      return error_at(v.pos, "Expected struct " + quoted(type_name) + " but found " + quoted(v.text));
    }
  }
  if (v.kind != Value::Kind::Group) {
    return error_at(v.pos, "Expected opening `(` for struct " + quoted(type_name));
  }
  if (!v.keyed && !v.elements.empty()) return error_at(v.elements[0].pos, "Expected identifier");
  std::bitset<64> seen;
  for (const Field& field : v.fields) {
    std::size_t index = 0;
    while (index < keys.size() && keys[index].name != field.key) ++index;
    if (index == keys.size()) continue;  // unlisted: well-formed by parsing, dropped
    if (seen[index]) {
      return error_at(field.key_pos, "Unexpected duplicate field named " + quoted(field.key) +
                                         " in " + quoted(type_name));
    }
    seen[index] = true;
    if (Status s = read(index, field.value); !s) return s;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].required && !seen[i]) {
      return error_at(v.end, "Unexpected missing field named " + quoted(keys[i].name) + " in " +
                                 quoted(type_name));
    }
  }
  return {};
}

namespace {

// Stores a successful result in `out`.
template <class T, class U>
Status assign(T& out, Result<U> r) {
  if (!r) return r.error();
  out = std::move(*r);
  return {};
}

// [SECTION] Enums

template <class E> struct EnumName;
template <> struct EnumName<Side> { static constexpr std::string_view value = "Side"; };
template <> struct EnumName<LayoutMode> { static constexpr std::string_view value = "LayoutMode"; };
template <> struct EnumName<Edge> { static constexpr std::string_view value = "Edge"; };
template <> struct EnumName<ImageSize> { static constexpr std::string_view value = "ImageSize"; };
template <> struct EnumName<ArrowHead> { static constexpr std::string_view value = "ArrowHead"; };
template <> struct EnumName<Arrows> { static constexpr std::string_view value = "Arrows"; };
template <> struct EnumName<LineStyle> { static constexpr std::string_view value = "LineStyle"; };
template <> struct EnumName<LineWidth> { static constexpr std::string_view value = "LineWidth"; };
template <> struct EnumName<LineShape> { static constexpr std::string_view value = "LineShape"; };
template <> struct EnumName<TextSize> { static constexpr std::string_view value = "TextSize"; };
template <> struct EnumName<TopicShape> { static constexpr std::string_view value = "TopicShape"; };

// "expected either `A` or `B` instead", "expected one of `A`, `B`, or `C` instead".
std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return "expected " + quoted(names[0]) + " instead";
  if (names.size() == 2) return "expected either " + quoted(names[0]) + " or " + quoted(names[1]) + " instead";
  out = "expected one of " + quoted(names[0]);
  for (std::size_t i = 1; i + 1 < names.size(); ++i) out += ", " + quoted(names[i]);
  out += ", or " + quoted(names.back()) + " instead";
  return out;
}

// A bare variant name, matched exactly.
template <DocumentEnum E>
Result<E> read_enum(const Value& v) {
  if (v.kind != Value::Kind::Ident) return error_at(v.pos, "Expected identifier");
  if (auto e = parse_variant<E>(v.text)) return *e;
  return error_at(v.pos, "Unexpected variant named " + quoted(v.text) + " in enum " +
                             quoted(EnumName<E>::value) + ", " + expected_names(variant_names<E>()));
}

// [SECTION] Member kinds
// The rules of each kind of member of the map's records (core/model_fields.hpp lists the
// members); each reads one value into `out`, the error sitting at that value. Declared
// first: records nest in each other.

using model_fields::ByteCount;
using model_fields::OmitNone;
using model_fields::Plain;

Result<Rgb> read_rgb(const Value& v) {
  auto parts = tuple(v, 3);
  if (!parts) return parts.error();
  Rgb rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto c = unsigned_at_most((*parts)[i], 255, "u8");
    if (!c) return c.error();
    rgb[i] = static_cast<std::uint8_t>(*c);
  }
  return rgb;
}

Result<FloatPos> read_float_pos(const Value& v) {
  auto parts = tuple(v, 2);
  if (!parts) return parts.error();
  auto x = read_f32((*parts)[0]);
  if (!x) return x.error();
  auto y = read_f32((*parts)[1]);
  if (!y) return y.error();
  return FloatPos{*x, *y};
}

Status read(const Value& v, bool& out, Plain) { return assign(out, read_bool(v)); }
Status read(const Value& v, std::uint64_t& out, Plain) { return assign(out, read_u64(v)); }
// Byte counts were written as plain integers.
Status read(const Value& v, std::uint64_t& out, ByteCount) { return assign(out, read_u64(v)); }
Status read(const Value& v, std::uint32_t& out, Plain) { return assign(out, read_u32(v)); }
Status read(const Value& v, std::int64_t& out, Plain) { return assign(out, read_i64(v)); }
Status read(const Value& v, float& out, Plain) { return assign(out, read_f32(v)); }
Status read(const Value& v, std::string& out, Plain) { return assign(out, read_string(v)); }
Status read(const Value& v, NodeId& out, Plain) { return assign(out, read_node_id(v)); }
Status read(const Value& v, Rgb& out, Plain) { return assign(out, read_rgb(v)); }
Status read(const Value& v, FloatPos& out, Plain) { return assign(out, read_float_pos(v)); }
template <DocumentEnum E>
Status read(const Value& v, E& out, Plain) {
  return assign(out, read_enum<E>(v));
}
template <class X, class Form> Status read(const Value& v, std::optional<X>& out, Form);
template <class X> Status read(const Value& v, std::vector<X>& out, Plain);
template <model_fields::IsRecord T> Status read(const Value& v, T& out, Plain);
Status read(const Value& v, Connection& out, Plain);
Status read(const Value& v, std::vector<std::uint8_t>& out, Plain);
Status read(const Value& v, NodeTable& out, Plain);
Status read(const Value& v, AssetTable& out, Plain);

// [SECTION] Records, walked through their field lists

template <class F>
using FormOf = typename std::remove_cvref_t<F>::form;

template <class T, std::size_t I>
Status read_field(const Value& v, T& out) {
  static constexpr const auto& f = model_fields::kField<T, I>;
  return read(v, out.*f.member, FormOf<decltype(f)>{});
}

// Keys of a record: those that every written record held are required. (The object
// notation has no array form, so a key required only there is optional here.)
template <class T, std::size_t... I>
constexpr auto keys_of(std::index_sequence<I...>) {
  return std::array<Key, sizeof...(I)>{
      Key{model_fields::kField<T, I>.name,
          model_fields::kField<T, I>.need == model_fields::Need::Required}...};
}

template <class T, std::size_t... I>
constexpr auto readers_of(std::index_sequence<I...>) {
  return std::array<Status (*)(const Value&, T&), sizeof...(I)>{&read_field<T, I>...};
}

template <class T>
inline constexpr auto kKeys =
    keys_of<T>(std::make_index_sequence<model_fields::kCount<T>>{});
template <class T>
inline constexpr auto kReaders =
    readers_of<T>(std::make_index_sequence<model_fields::kCount<T>>{});

template <model_fields::IsRecord T>
Status read(const Value& v, T& out, Plain) {
  return read_record(v, model_fields::Record<T>::name, kKeys<T>,
                     [&](std::size_t key, const Value& f) { return kReaders<T>[key](f, out); });
}

// An optional value: None, or Some around a value of X (a record starting from its
// initial value). A member left out when absent was written as None all the same.
template <class X, class Form>
Status read(const Value& v, std::optional<X>& out, Form) {
  auto inner = read_option(v);
  if (!inner) return inner.error();
  if (*inner == nullptr) {
    out.reset();
    return {};
  }
  X x = model_fields::initial<X>();
  if (Status s = read(**inner, x, Plain{}); !s) return s;
  out = std::move(x);
  return {};
}

template <class X>
Status read(const Value& v, std::vector<X>& out, Plain) {
  auto elements = read_list(v);
  if (!elements) return elements.error();
  out.clear();
  out.reserve(elements->size());
  for (const Value& element : *elements) {
    X x = model_fields::initial<X>();
    if (Status s = read(element, x, Plain{}); !s) return s;
    out.push_back(std::move(x));
  }
  return {};
}

// Connections are read in the form that carries the older `arrows` setting.
Status read(const Value& v, Connection& out, Plain) {
  ConnectionData d;
  if (Status s = read(v, d, Plain{}); !s) return s;
  out = d.to_connection();
  return {};
}

// Asset bytes as Base64 text.
Status read(const Value& v, std::vector<std::uint8_t>& out, Plain) {
  if (v.kind != Value::Kind::String) return expected(v, "string");
  // The canonical decoding of the native map format, with its messages.
  std::string message;
  if (!base64::decode(v.text, out, message)) return error_at(v.pos, std::move(message));
  return {};
}

Status read(const Value& v, NodeTable& out, Plain) {
  auto entries = read_table(v);
  if (!entries) return entries.error();
  for (const Entry& e : *entries) {
    auto id = read_node_id(e.key);
    if (!id) return id.error();
    Node node;
    if (Status s = read(e.value, node, Plain{}); !s) return s;
    out.insert_or_assign(*id, std::move(node));  // a repeated key keeps the later topic
  }
  return {};
}

Status read(const Value& v, AssetTable& out, Plain) {
  auto entries = read_table(v);
  if (!entries) return entries.error();
  for (const Entry& e : *entries) {
    auto id = read_u64(e.key);
    if (!id) return id.error();
    Asset asset;
    if (Status s = read(e.value, asset, Plain{}); !s) return s;
    out.insert_or_assign(*id, std::make_shared<const Asset>(std::move(asset)));
  }
  return {};
}

}  // namespace

// [SECTION] Maps and topics

Result<MindMap> read_map(const Value& v) {
  MindMap map;
  if (Status s = read(v, map, Plain{}); !s) return s.error();
  map.device = 0;
  return map;
}

Result<Node> read_node(const Value& v) {
  Node node;
  if (Status s = read(v, node, Plain{}); !s) return s.error();
  return node;
}

}  // namespace vornalith::legacy

// [SECTION] Model entry points
// The names under which the rest of the program reads legacy records.

namespace vornalith {

legacy::Result<MindMap> MindMap::from_legacy(const legacy::Value& value) {
  return legacy::read_map(value);
}

legacy::Result<Node> Node::from_legacy(const legacy::Value& value) {
  return legacy::read_node(value);
}

}  // namespace vornalith
