// Reader of the object notation in which earlier builds kept the values of the shell's
// app-state file: a generic value reader (`parse`), the readers of its scalar and compound
// forms, a table-driven record walker, and the readers of the maps and topics of the
// legacy library. The system only reads this notation; it never writes it.
//
// Lexical subset accepted (anything else fails with a position):
//   - White space: space, tab, line feed, carriage return, vertical tab, form feed.
//     Comments: "//" to the end of the line, and "/* ... */", which may nest.
//   - Identifiers: an ASCII letter or "_", then ASCII letters, digits and "_". A raw
//     identifier "r#name" may also hold ".", "+" and "-"; it names `name` but is never
//     one of the words "true", "false", "None" or "Some". Non-ASCII identifiers are not
//     accepted.
//   - Strings: "..." in double quotes, raw line breaks allowed, with the escapes
//     \" \' \\ \/ \0 \b \f \n \r \t, \xHH (at most 7F), \u{H...} (1 to 6 hex digits,
//     a Unicode scalar value) and \uHHHH (a UTF-16 unit; a high surrogate must be
//     followed by \uHHHH holding its low surrogate). Raw strings r"..." and r#"..."# (any number of
//     "#"), taken verbatim. No character or byte-string literals.
//   - Integers: an optional sign, then decimal digits (leading zeros allowed), or 0x, 0o,
//     0b with hex, octal or binary digits; "_" may stand between and after digits. The
//     range is checked by the reader of the field (u64, i64, u32, u8), so an unlisted key
//     may hold any integer.
//   - Floats: an optional sign, decimal digits, then "." and at least one digit and/or an
//     exponent (e or E, optional sign, digits); "_" as for integers. Where a float is
//     read, integers are accepted too. `inf` and `NaN` are not numbers here, and a value
//     beyond the 32-bit float range fails: the map model holds finite numbers only. A
//     value too small for a 32-bit float reads as zero of its sign.
//   - true and false; "(", ")", "[", "]", "{", "}", ",", ":".
//   - The input must be well-formed UTF-8. Extension attributes ("#![enable(...)]") are
//     not honoured: a text carrying one fails.
// Structure: a value is a boolean, a number, a string, a bare identifier, a group
// (an optional type name, then "(" holding either `key: value` entries or plain values,
// or nothing), a list "[...]" or a table "{key: value, ...}". A "," may follow the last
// item of any group, list or table. Groups, lists and tables nest at most 128 deep.
//
// Errors carry the message and the position of the fault: lines count from 1 at line
// feeds, columns count bytes from 1. `Error::display` gives "{line}:{column}: {message}".
// Syntax faults sit at the offending character (or at the end of the input); a value of
// the wrong form at that value's first character; a missing record key just after the
// record's ")"; a repeated key at the repeated key.
//
// A map or topic read here is returned as written: ids that differ from their keys, a
// missing root or disagreeing parent and child lists are not looked at (the caller
// repairs the map).
// Threading: pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/model.hpp"

namespace vornalith::legacy {

// [SECTION] Errors and results

struct Position {
  std::size_t line = 0;    // from 1; 0: unknown
  std::size_t column = 0;  // bytes from the start of the line, from 1
  friend bool operator==(const Position&, const Position&) = default;
};

struct Error {
  std::string message;
  Position pos;
  // "{line}:{column}: {message}", or the message alone when the line is 0.
  [[nodiscard]] std::string display() const;
};

// A value or the error that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Valid only when ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // Valid only when !ok().
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success, or the error of a step that gives no value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Valid only when !ok().
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

// [SECTION] Values

struct Field;
struct Entry;

// One value of the notation as written, with its place in the text.
struct Value {
  enum class Kind : std::uint8_t {
    Bool,     // `boolean`
    Integer,  // `text` holds the literal as written (sign, prefix, "_" included)
    Float,    // `text` holds the literal as written
    String,   // `text` holds the decoded content
    Ident,    // `text` holds the name (without "r#"); `raw` when written as r#name
    Group,    // optional type name in `text` (`named`, `raw`); `fields` when `keyed`,
              // else `elements`; "()" has neither
    List,     // `elements`
    Table,    // `entries`
  };

  Kind kind = Kind::Bool;
  Position pos;  // first character
  Position end;  // just after the last character
  bool boolean = false;
  std::string text;
  bool raw = false;
  bool named = false;
  bool keyed = false;
  std::vector<Value> elements;
  std::vector<Field> fields;
  std::vector<Entry> entries;
};

// A `key: value` entry of a group.
struct Field {
  std::string key;  // without "r#"
  Position key_pos;
  Value value;
};

// A `key: value` entry of a table; keys may be any value.
struct Entry {
  Value key;
  Value value;
};

// Reads the whole text as one value; only white space and comments may follow it.
Result<Value> parse(std::string_view text);

// [SECTION] Readers of forms
// Each takes a value from `parse` and checks its form; the error sits at the value.

Result<bool> read_bool(const Value& v);
Result<std::uint64_t> read_u64(const Value& v);
Result<std::uint32_t> read_u32(const Value& v);
Result<std::int64_t> read_i64(const Value& v);
// Any number; a 32-bit float, finite.
Result<float> read_f32(const Value& v);
Result<std::string> read_string(const Value& v);
// The elements of "[...]". The span is valid while `v` lives.
Result<std::span<const Value>> read_list(const Value& v);
// The entries of "{...}". The span is valid while `v` lives.
Result<std::span<const Entry>> read_table(const Value& v);
// An optional value: null for "None", the inner value for "Some(...)". The pointer is
// valid while `v` lives.
Result<const Value*> read_option(const Value& v);

// A key of a record.
struct Key {
  std::string_view name;
  bool required = false;
};

// Called for each listed key of a record with the key's index in the key table and its
// value; returns the failure of reading that value.
using FieldReader = std::function<Status(std::size_t key_index, const Value& value)>;

// Reads a record: the value must be a group, optionally named exactly `type_name`, of
// `key: value` entries (or empty). Each listed key's value goes to `read`, in written
// order; a listed key given twice fails (even with equal values); an unlisted key is
// skipped, as often as it occurs. Afterwards the first required key missing, in table
// order, fails. At most 64 keys.
Status read_record(const Value& v, std::string_view type_name, std::span<const Key> keys,
                   const FieldReader& read);

// [SECTION] Maps and topics of the legacy library

// A map record ("MindMap"), with its topics, connections, assets and cloud link. The
// map has device prefix 0 and is not repaired.
Result<MindMap> read_map(const Value& v);

// A topic record ("Node") with its style, image, attachments and comments.
Result<Node> read_node(const Value& v);

}  // namespace vornalith::legacy
