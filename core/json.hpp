// JSON codec of the whole project: a pull reader with exact messages and positions, a
// record layer driven by field tables, compact and pretty writers with fixed number and
// escape forms, and the dynamic `Value`.
//
// Invariants:
// - Reading never throws and never reads past its input; the first fault ends a read and is
//   kept as an `Error` (message, line, byte column). Later calls on a failed reader fail.
// - Nesting is limited to 127 levels of objects and arrays in the whole input, values that
//   are skipped included, so every recursive step below is bounded.
// - A `Value` never holds a non-finite float (it becomes null), a negative number is the
//   only thing held as I64, and object keys are unique and kept in ascending byte order.
// - Writers emit what the readers read back: no white space in the compact form, two-space
//   indentation in the pretty form, floats in their shortest round-trip form.
// Threading: no shared state; a Reader or Writer belongs to one thread at a time.
//
// Index:
// [SECTION] Errors and results
// [SECTION] Message texts
// [SECTION] Number forms
// [SECTION] Value
// [SECTION] Writer
// [SECTION] Record tables
// [SECTION] Reader (text and bytes)
// [SECTION] ValueReader (records from values)
// [SECTION] Whole-input helpers
//
// Forms this codec fixes where callers leave them open:
// - "floating point `{}`" prints the number as `format_f64` does: 2.5, 1.0, -0.0, 1e+300.
// - "string {}" prints the string as the writer quotes it: in double quotes, with the
//   writer's escapes.
// - A "\u" escape of a trailing surrogate that follows no leading one reads as "invalid
//   unicode code point"; a leading surrogate not followed by "\u" as "unexpected end of hex
//   escape", and one followed by "\u" and no trailing surrogate as "lone leading surrogate
//   in hex escape".
// - A string that is not valid UTF-8 fails with "invalid unicode code point" placed after
//   its closing quote. Bytes and text are checked alike: text from outside the program
//   carries no guarantee in C++, and valid text reads the same either way.
// - A number beyond the range of a 64-bit float fails with "number out of range" (in values
//   that are skipped too it only has to be well-formed); one that underflows reads as zero.
// - A number read for a 32-bit float that lies beyond its range fails with "invalid value:
//   floating point `{}`, expected f32", so a float that was read is always finite.
// - A fixed-length array (record, tuple) followed by a character other than "," or "]"
//   fails with "expected `,` or `]`"; extra elements fail with "trailing characters".
#pragma once

#include <cassert>
#include <cmath>
#include <concepts>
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

namespace vornalith::json {

// [SECTION] Errors and results

// One failed read. `line` 0 means that no position is known (values have none).
struct Error {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  // "{} at line {} column {}", or the message alone when no position is known.
  [[nodiscard]] std::string display() const;
  friend bool operator==(const Error&, const Error&) = default;
};

// A value or the error that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

// [SECTION] Message texts
// The texts that reach users through imports; readers of records use them for their own
// value rules so that every reader speaks alike.
namespace message {
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// What was found, as the messages above name it.
std::string integer(std::uint64_t v);
std::string negative(std::int64_t v);
std::string floating(double v);
std::string string(std::string_view utf8);
std::string boolean(bool v);
}  // namespace message

// [SECTION] Number forms

// Room that format_f32 and format_f64 need.
inline constexpr std::size_t kMaxNumberChars = 32;

// Writes the shortest text that reads back as the same float: "0.0", "-0.0", "1.0", "0.25",
// "0.000001", "1000000000000.0", "1e+13", "1.5e-7", "3.4028235e+38". Magnitudes whose
// shortest digits have a decimal exponent from -6 to 12 are positional with at least one
// digit after the point; the rest use an exponent with its sign. Returns the length.
// The value must be finite.
std::size_t format_f32(float v, char* out);
// The same layout with the digits of a 64-bit float: 0.1f as 0.10000000149011612.
std::size_t format_f64(double v, char* out);
std::string f32_text(float v);
std::string f64_text(double v);

// [SECTION] Value

class Value;
struct Member;
using Array = std::vector<Value>;

// An object's members: keys unique and in ascending byte order, whatever the order in which
// they were put in. Iteration is read-only so that the order cannot be broken.
class Object {
 public:
  using const_iterator = std::vector<Member>::const_iterator;

  // Defined once `Member` is complete.
  Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();
  // Takes members in any order; of a repeated key the last one stays.
  static Object from_members(std::vector<Member> members);

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value under `key`, inserted as null when absent.
  Value& operator[](std::string_view key);
  void insert_or_assign(std::string key, Value value);
  bool erase(std::string_view key);

  friend bool operator==(const Object&, const Object&);

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}  // implicit, as every constructor below
  Value(bool v) : v_(v) {}
  // Integers: negative ones are I64, all others U64.
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I v) {
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) {
        v_.emplace<3>(static_cast<std::int64_t>(v));
        return;
      }
    }
    v_.emplace<2>(static_cast<std::uint64_t>(v));
  }
  // Floats: a non-finite one has no JSON form and becomes null.
  template <std::floating_point F>
    requires(std::same_as<F, float> || std::same_as<F, double>)
  Value(F v) {
    if (std::isfinite(v)) v_.emplace<4>(static_cast<double>(v));
  }
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(json::Array v) : v_(std::move(v)) {}
  Value(json::Object v) : v_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_number() const { return kind() >= Kind::U64 && kind() <= Kind::F64; }

  std::optional<bool> as_bool() const;
  std::optional<std::uint64_t> as_u64() const;  // U64 only
  std::optional<std::int64_t> as_i64() const;   // I64, or U64 up to the i64 maximum
  std::optional<double> as_f64() const;         // any number
  const std::string* as_string() const;
  const json::Array* as_array() const;
  json::Array* as_array();
  const json::Object* as_object() const;
  json::Object* as_object();

  // The member `key` of an object; nullptr when absent or when this is no object.
  const Value* find(std::string_view key) const;
  // The same, with null standing in for an absent member.
  const Value& operator[](std::string_view key) const;

  // Compact JSON text.
  std::string dump() const;

  // Same kind and equal contents: 1, -1 and 1.0 are three different values.
  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, json::Array,
               json::Object>
      v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Object::Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;

// Describes a value as the reading messages name it: "null", "boolean `true`",
// "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);

// [SECTION] Writer

enum class Layout : std::uint8_t {
  Compact,  // no white space at all
  Pretty,   // each member and element on its own line, indented by two spaces per level
};

// Appends JSON text to a byte buffer. The caller pairs begin/end calls and gives a key
// before each member value; the writer places commas, line breaks and indentation.
// While the writer works, `out` is longer than the text, with unspecified bytes at its end:
// the text is exact once finish() has been called or the writer is destroyed. So call
// finish() before reading `out` (or returning it) in the scope that holds the writer.
// With a sink, the text is handed to it in pieces of about kPiece bytes as it is written
// (the rest by finish()), and `out` holds only the piece under way: a document of
// hundreds of megabytes (a large map's snapshot, compressed as it is written) is then
// never whole in memory.
class Writer {
 public:
  // Takes each piece of text in order; called on the writer's thread.
  using Sink = std::function<void(std::string_view)>;
  static constexpr std::size_t kPiece = std::size_t{1} << 16;

  explicit Writer(std::string& out, Layout layout = Layout::Compact);
  Writer(std::string& out, Layout layout, Sink sink);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Cuts `out` back to the text written so far; writing may go on afterwards.
  std::string& finish();

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void boolean(bool v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  // The model never holds a non-finite float. Given one anyway, the writer asserts in debug
  // builds and writes 0.0 otherwise, so that the document still reads back.
  void f32(float v);
  void f64(double v);
  void string(std::string_view utf8);
  // A string holding the bytes in padded standard Base64, encoded straight into the output.
  void base64(std::span<const std::uint8_t> bytes);
  void value(const Value& v);

 private:
  // Makes room for n bytes after the text and gives where they start.
  char* room(std::size_t n);
  void done(const char* end) { len_ = static_cast<std::size_t>(end - out_.data()); }
  // Writes the separator before a token and makes room for its n bytes.
  char* token(std::size_t n, bool is_key);
  void close(char bracket);
  // Writes `s` quoted from p (which has room for it unescaped plus `tail` bytes) and leaves
  // room for `tail` more bytes after it.
  void quoted(std::string_view s, char* p, std::size_t tail);

  std::string& out_;
  std::size_t len_;  // bytes of `out_` that hold text
  bool pretty_;
  Sink sink_;  // none: the whole text stays in `out_`
  bool need_comma_ = false;
  bool after_key_ = false;
  std::size_t depth_ = 0;
};

// Appends `utf8` in double quotes with the writer's escapes.
void write_string(std::string& out, std::string_view utf8);
// The compact or pretty text of a value.
std::string to_text(const Value& v, Layout layout = Layout::Compact);

// [SECTION] Record tables
// A record is read through a table of its fields in key order, which is also the element
// order of its array form. The caller's record starts out holding every default; a field's
// reader stores what it reads, so an absent field keeps its default.

enum class Need : std::uint8_t {
  Optional,         // absent: the default stays
  Required,         // absent from an object or an array: "missing field" / "invalid length"
  RequiredInArray,  // absent from an object: default; an array must still hold it
};

template <class Src, class T>
struct Field {
  std::string_view name;
  Need need;
  bool (*read)(Src&, T&);  // reads one value; false when the source failed
};

inline constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

template <class Src, class T>
struct Record {
  std::string_view description;        // "struct Node"
  std::string_view array_description;  // "struct Node with 14 elements"
  std::span<const Field<Src, T>> fields;

  // Index of the field named `key` (exact bytes), or kNoField. Fields usually come in table
  // order, so the search starts at `hint`, the field after the previous one.
  std::size_t find(std::string_view key, std::size_t hint) const {
    const std::size_t n = fields.size();
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t i = hint + k;
      if (i >= n) i -= n;
      if (fields[i].name == key) return i;
    }
    return kNoField;
  }
  // The first field at or after `i` that an array must hold, or kNoField.
  std::size_t first_needed_in_array(std::size_t i) const {
    for (; i < fields.size(); ++i)
      if (fields[i].need != Need::Optional) return i;
    return kNoField;
  }
};

// [SECTION] Reader (text and bytes)
// A pull reader over one input. Each read_* call skips white space, consumes exactly one
// value and returns true, or records the first error and returns false.
class Reader {
 public:
  static constexpr int kDepthLimit = 127;

  explicit Reader(std::string_view input)
      : begin_(input.data()), p_(input.data()), end_(input.data() + input.size()) {}
  explicit Reader(std::span<const std::uint8_t> bytes)
      : Reader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {}

  bool failed() const { return failed_; }
  const Error& error() const { return error_; }
  // Bytes taken so far.
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

  // Only white space may remain; anything else fails with "trailing characters".
  [[nodiscard]] bool finish();

  // Scalars. The word in parentheses completes "expected {}" on a mismatch.
  bool read_null_or(bool& is_null);     // takes a literal null when one is next
  bool read_bool(bool& out);            // "a boolean"
  bool read_u64(std::uint64_t& out);    // "u64"
  bool read_usize(std::uint64_t& out);  // "usize"
  bool read_u32(std::uint32_t& out);    // "u32"
  bool read_u8(std::uint8_t& out);      // "u8"
  bool read_i64(std::int64_t& out);     // "i64"
  bool read_f32(float& out);            // "f32"
  bool read_f64(double& out);           // "f64"
  bool read_string(std::string& out);   // "a string"
  // An enum value: its variant name as a string, or an object whose one key is the name
  // and whose value is null. `index` is the position of the name in `names`.
  bool read_enum(std::span<const std::string_view> names, std::size_t& index);
  bool read_value(Value& out);
  // Reads a well-formed value and drops it; its strings are not checked for UTF-8.
  bool skip_value();

  // An array of any length; `element(Reader&)` reads each element.
  template <class F>
  bool read_list(F&& element);
  // An array of exactly `n` elements; `element(Reader&, std::size_t index)` reads each.
  template <class F>
  bool read_tuple(std::string_view expected, std::size_t n, F&& element);
  // An object with free keys; `member(Reader&, std::string_view key)` reads each value. The
  // key may point into the reader's scratch space: copy it before reading the value.
  template <class F>
  bool read_map(std::string_view expected, F&& member);
  // An object whose keys are u64 ids in decimal digits, nothing else between the quotes;
  // `member(Reader&, std::uint64_t id)` reads each value.
  template <class F>
  bool read_id_map(std::string_view expected, F&& member);
  // A record in object or array form.
  template <class T>
  bool read_record(const Record<Reader, T>& record, T& out);

  // Fails with `message` placed just after the last character taken (the rule for value
  // errors such as a bad Base64 text). Always returns false.
  bool fail(std::string message);

 private:
  struct Number {
    enum Kind : std::uint8_t { Unsigned, Negative, Float } kind;
    std::uint64_t magnitude;  // of an integer kind
    const char* begin;
    const char* end;
  };

  int peek();
  bool fail_at(const char* after, std::string message);
  bool fail_char(std::string message);  // syntax error at the character under p_
  bool fail_eof(std::string message);
  bool fail_unexpected(std::string_view expected);

  bool enter();  // takes the bracket under p_, counting one level
  void leave() { --depth_; }
  bool open(char bracket, std::string_view expected);
  bool next_element(bool& more, bool first);
  bool next_member(bool& more, bool first);
  bool member_key(std::string_view& key);
  bool member_id_key(std::uint64_t& id);
  bool member_colon();
  bool end_fixed_array();

  bool ident(const char* rest);  // p_ at the first letter of null, true or false
  bool scan_number(Number& n);
  bool number_to_double(const Number& n, double& out);
  bool read_uint(std::uint64_t& out, std::uint64_t max, std::string_view word);
  bool scan_string(std::string_view& out, std::string& buffer);  // p_ after the quote
  bool read_string_after_quote(std::string& out);
  bool skip_string();
  bool escape(const char*& q, std::string& buffer, bool validate);
  bool check_utf8(std::string_view s);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  bool failed_ = false;
  Error error_;
  std::string scratch_;  // keys that hold escapes
};

// [SECTION] ValueReader (records from values)
// Reads records from a Value with the rules of the text reader. Differences: no positions,
// keys come in ascending order and never repeat, an array longer than its record or tuple
// fails with "invalid length {}, expected fewer elements in array", and an enum that is
// neither a string nor an object fails with "invalid type: {}, expected string or map".
class ValueReader {
 public:
  explicit ValueReader(const Value& value) : cur_(&value) {}

  bool failed() const { return failed_; }
  const Error& error() const { return error_; }
  const Value& current() const { return *cur_; }

  bool read_null_or(bool& is_null);
  bool read_bool(bool& out);
  bool read_u64(std::uint64_t& out);
  bool read_usize(std::uint64_t& out);
  bool read_u32(std::uint32_t& out);
  bool read_u8(std::uint8_t& out);
  bool read_i64(std::int64_t& out);
  bool read_f32(float& out);
  bool read_f64(double& out);
  bool read_string(std::string& out);
  bool read_enum(std::span<const std::string_view> names, std::size_t& index);
  bool read_value(Value& out);
  bool skip_value() { return true; }

  template <class F>
  bool read_list(F&& element);
  template <class F>
  bool read_tuple(std::string_view expected, std::size_t n, F&& element);
  template <class F>
  bool read_map(std::string_view expected, F&& member);
  template <class T>
  bool read_record(const Record<ValueReader, T>& record, T& out);

  bool fail(std::string message);

 private:
  bool fail_unexpected(std::string_view expected);
  bool read_uint(std::uint64_t& out, std::uint64_t max, std::string_view word);
  // Runs `f` with `v` as the current value.
  template <class F>
  bool at(const Value& v, F&& f) {
    const Value* saved = cur_;
    cur_ = &v;
    const bool ok = f();
    cur_ = saved;
    return ok;
  }

  const Value* cur_;
  bool failed_ = false;
  Error error_;
};

// An optional field: null gives none, anything else is read by `read(src, T&)`.
template <class Src, class T, class F>
bool read_optional(Src& src, std::optional<T>& out, F&& read) {
  bool is_null = false;
  if (!src.read_null_or(is_null)) return false;
  if (is_null) {
    out.reset();
    return true;
  }
  T v{};
  if (!read(src, v)) return false;
  out = std::move(v);
  return true;
}

// [SECTION] Whole-input helpers

// Reads one value with `read(Reader&, T&)` from the whole input: optional white space, the
// value, optional white space, the end. `T` starts default-constructed.
template <class T, class F>
Result<T> read_document(std::string_view input, F&& read) {
  Reader reader(input);
  T out{};
  if (read(reader, out) && reader.finish()) return out;
  return reader.error();
}

// Parses one JSON value from the whole input. A repeated key keeps its last value.
Result<Value> parse(std::string_view input);

// Reads a record from a value with `read(ValueReader&, T&)`.
template <class T, class F>
Result<T> read_from_value(const Value& value, F&& read) {
  ValueReader reader(value);
  T out{};
  if (read(reader, out)) return out;
  return reader.error();
}

// ---------------------------------------------------------------------------------------
// Template definitions

template <class F>
bool Reader::read_list(F&& element) {
  if (!open('[', "a sequence")) return false;
  bool more = false;
  if (!next_element(more, true)) return false;
  while (more) {
    if (!element(*this)) return false;
    if (!next_element(more, false)) return false;
  }
  leave();
  return true;
}

template <class F>
bool Reader::read_tuple(std::string_view expected, std::size_t n, F&& element) {
  if (!open('[', expected)) return false;
  bool more = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!next_element(more, i == 0)) return false;
    if (!more) return fail(message::invalid_length(i, expected));
    if (!element(*this, i)) return false;
  }
  if (!end_fixed_array()) return false;
  leave();
  return true;
}

template <class F>
bool Reader::read_map(std::string_view expected, F&& member) {
  if (!open('{', expected)) return false;
  bool more = false;
  if (!next_member(more, true)) return false;
  while (more) {
    std::string_view key;
    if (!member_key(key) || !member_colon()) return false;
    if (!member(*this, key)) return false;
    if (!next_member(more, false)) return false;
  }
  leave();
  return true;
}

template <class F>
bool Reader::read_id_map(std::string_view expected, F&& member) {
  if (!open('{', expected)) return false;
  bool more = false;
  if (!next_member(more, true)) return false;
  while (more) {
    std::uint64_t id = 0;
    if (!member_id_key(id) || !member_colon()) return false;
    if (!member(*this, id)) return false;
    if (!next_member(more, false)) return false;
  }
  leave();
  return true;
}

template <class T>
bool Reader::read_record(const Record<Reader, T>& record, T& out) {
  const auto& fields = record.fields;
  assert(!fields.empty() && fields.size() <= 64);
  const int c = peek();
  if (c == '{') {
    if (!enter()) return false;
    std::uint64_t seen = 0;
    std::size_t hint = 0;
    bool more = false;
    if (!next_member(more, true)) return false;
    while (more) {
      std::string_view key;
      if (!member_key(key)) return false;
      const std::size_t i = record.find(key, hint);
      if (i != kNoField) {
        // Checked before the colon, so the error stands just after the key.
        if (seen & (std::uint64_t{1} << i)) return fail(message::duplicate_field(key));
        seen |= std::uint64_t{1} << i;
        hint = i + 1;
      }
      if (!member_colon()) return false;
      if (!(i != kNoField ? fields[i].read(*this, out) : skip_value())) return false;
      if (!next_member(more, false)) return false;
    }
    leave();
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].need == Need::Required && !(seen & (std::uint64_t{1} << i)))
        return fail(message::missing_field(fields[i].name));
    return true;
  }
  if (c == '[') {
    if (!enter()) return false;
    bool more = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!next_element(more, i == 0)) return false;
      if (!more) {
        const std::size_t needed = record.first_needed_in_array(i);
        if (needed != kNoField)
          return fail(message::invalid_length(needed, record.array_description));
        leave();
        return true;
      }
      if (!fields[i].read(*this, out)) return false;
    }
    if (!end_fixed_array()) return false;
    leave();
    return true;
  }
  return fail_unexpected(record.description);
}

template <class F>
bool ValueReader::read_list(F&& element) {
  const Array* array = cur_->as_array();
  if (!array) return fail_unexpected("a sequence");
  for (const Value& v : *array)
    if (!at(v, [&] { return element(*this); })) return false;
  return true;
}

template <class F>
bool ValueReader::read_tuple(std::string_view expected, std::size_t n, F&& element) {
  const Array* array = cur_->as_array();
  if (!array) return fail_unexpected(expected);
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= array->size()) return fail(message::invalid_length(i, expected));
    if (!at((*array)[i], [&] { return element(*this, i); })) return false;
  }
  if (array->size() > n)
    return fail(message::invalid_length(array->size(), "fewer elements in array"));
  return true;
}

template <class F>
bool ValueReader::read_map(std::string_view expected, F&& member) {
  const Object* object = cur_->as_object();
  if (!object) return fail_unexpected(expected);
  for (const Member& m : *object)
    if (!at(m.value, [&] { return member(*this, std::string_view(m.key)); })) return false;
  return true;
}

template <class T>
bool ValueReader::read_record(const Record<ValueReader, T>& record, T& out) {
  const auto& fields = record.fields;
  assert(!fields.empty() && fields.size() <= 64);
  if (const Object* object = cur_->as_object()) {
    std::uint64_t seen = 0;
    std::size_t hint = 0;
    for (const Member& m : *object) {
      const std::size_t i = record.find(m.key, hint);
      if (i == kNoField) continue;
      seen |= std::uint64_t{1} << i;
      hint = i + 1;
      if (!at(m.value, [&] { return fields[i].read(*this, out); })) return false;
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].need == Need::Required && !(seen & (std::uint64_t{1} << i)))
        return fail(message::missing_field(fields[i].name));
    return true;
  }
  if (const Array* array = cur_->as_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= array->size()) {
        const std::size_t needed = record.first_needed_in_array(i);
        if (needed != kNoField)
          return fail(message::invalid_length(needed, record.array_description));
        return true;
      }
      if (!at((*array)[i], [&] { return fields[i].read(*this, out); })) return false;
    }
    if (array->size() > fields.size())
      return fail(message::invalid_length(array->size(), "fewer elements in array"));
    return true;
  }
  return fail_unexpected(record.description);
}

}  // namespace vornalith::json
