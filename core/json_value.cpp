// The dynamic JSON value, the reader of records from values, reading errors and the
// message texts shared by every reader.
// Invariants: an Object's members stay unique and sorted by key bytes (std::string compares
// as unsigned bytes); a Value holds I64 only for negative numbers and never a non-finite
// float. Threading: plain values, no shared state.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/json.hpp"

namespace vornalith::json {

namespace {
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Held as unsigned so that read_i64 can compare a U64 value against it without mixing signed and
// unsigned operands.
constexpr std::uint64_t kI64Max =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}  // namespace

// [SECTION] Errors

std::string Error::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// [SECTION] Message texts

namespace message {

// For a value of the wrong kind; invalid_value below is for a value of an acceptable kind whose
// content or range does not fit. Readers choose between the two, so the distinction reaches the
// user.
std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  std::string s = "invalid type: ";
  s.append(unexpected).append(", expected ").append(expected);
  return s;
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  std::string s = "invalid value: ";
  s.append(unexpected).append(", expected ").append(expected);
  return s;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string s = "invalid length ";
  s.append(std::to_string(length)).append(", expected ").append(expected);
  return s;
}

std::string missing_field(std::string_view name) {
  std::string s = "missing field `";
  s.append(name).append("`");
  return s;
}

std::string duplicate_field(std::string_view name) {
  std::string s = "duplicate field `";
  s.append(name).append("`");
  return s;
}

// The wording follows the number of names: two give "expected `a` or `b`", three give "expected
// one of `a`, `b`, `c`". Names appear in the order of the span.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string s = "unknown variant `";
  s.append(name).append("`, expected ");
  if (names.empty()) {
    s.append("no variant");  // no enum of ours is empty; kept total all the same
  } else if (names.size() == 1) {
    s.append("`").append(names[0]).append("`");
  } else if (names.size() == 2) {
    s.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
  } else {
    s.append("one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) s.append(", ");
      s.append("`").append(names[i]).append("`");
    }
  }
  return s;
}

std::string integer(std::uint64_t v) {
  return "integer `" + std::to_string(v) + "`";
}
std::string negative(std::int64_t v) {
  return "integer `" + std::to_string(v) + "`";
}
// f64_text keeps a fraction on whole numbers, so 1.0 reads "floating point `1.0`" and cannot be
// mistaken for an integer. It asserts that the value is finite.
std::string floating(double v) {
  return "floating point `" + f64_text(v) + "`";
}
std::string boolean(bool v) {
  return v ? "boolean `true`" : "boolean `false`";
}

// write_string adds the quotation marks and escapes, so a line break or quote inside the value
// cannot break up the message.
std::string string(std::string_view utf8) {
  std::string s = "string ";
  write_string(s, utf8);
  return s;
}

}  // namespace message

// [SECTION] Object

namespace {
// Compares through a view, so a lookup by string_view builds no temporary std::string.
bool key_less(const Member& m, std::string_view key) {
  return std::string_view(m.key) < key;
}
}  // namespace

// Accepts members in any order and with repeated keys, and establishes the sorted, unique order
// that the binary searches below depend on. For example b=1, a=2, b=3 becomes a=2, b=3.
Object Object::from_members(std::vector<Member> members) {
  // Parsed objects usually arrive sorted already (our writers sort them).
  const bool sorted =
      std::is_sorted(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
  // The sort must be stable: equal keys keep their order of arrival, which is what lets the loop
  // below treat the later one as the winner.
  if (!sorted)
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
  // Of equal keys, the last one stays.
  std::size_t w = 0;
  // Compacts in place: the first w members are the ones kept, and r runs ahead of or level with w.
  // As equal keys are adjacent after sorting, comparing with the last kept member finds every
  // duplicate.
  for (std::size_t r = 0; r < members.size(); ++r) {
    if (w > 0 && members[w - 1].key == members[r].key) {
      members[w - 1].value = std::move(members[r].value);
    } else {
      // While no duplicate has been met, w equals r, and the test avoids moving a member onto
      // itself, which could lose its contents.
      if (w != r) members[w] = std::move(members[r]);
      ++w;
    }
  }
  // Drops the leftover tail, whose members have been moved from.
  members.resize(w);
  Object o;
  o.members_ = std::move(members);
  return o;
}

std::size_t Object::size() const {
  return members_.size();
}
bool Object::empty() const {
  return members_.empty();
}
Object::const_iterator Object::begin() const {
  return members_.begin();
}
Object::const_iterator Object::end() const {
  return members_.end();
}

// lower_bound gives the first key not less than the one sought, so equality still has to be
// tested. The pointer refers into the vector and does not survive an insertion or erasure that
// shifts or reallocates members.
const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  return it != members_.end() && it->key == key ? &it->value : nullptr;
}

Value* Object::find(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  return it != members_.end() && it->key == key ? &it->value : nullptr;
}

// A missing key is inserted at its sorted place with a default value, so even a lookup can grow
// the object. Use find to test for presence. A later insertion can invalidate the returned
// reference.
Value& Object::operator[](std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it != members_.end() && it->key == key) return it->value;
  return members_.insert(it, Member{std::string(key), Value()})->value;
}

// The search uses a view of key, and key is moved from only after that view is no longer needed.
// When the key exists, only the value is replaced.
void Object::insert_or_assign(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), key_less);
  if (it != members_.end() && it->key == key)
    it->value = std::move(value);
  else
    members_.insert(it, Member{std::move(key), std::move(value)});
}

bool Object::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->key != key) return false;
  members_.erase(it);
  return true;
}

// Since members are sorted and unique, a plain element-wise comparison ignores the order in which
// they were added.
bool operator==(const Object& a, const Object& b) {
  return a.members_ == b.members_;
}

// [SECTION] Value

std::optional<bool> Value::as_bool() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  return std::nullopt;
}

// Non-negative integers are stored as U64, so both kinds must be looked at. 5 converts, while 2^63
// is one too large and gives nullopt.
std::optional<std::int64_t> Value::as_i64() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&v_))
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

// Any number converts, but integers beyond 2^53 may be rounded: 2^53 + 1 becomes 2^53 under the
// usual rounding.
std::optional<double> Value::as_f64() const {
  switch (kind()) {
    case Kind::U64: return static_cast<double>(std::get<std::uint64_t>(v_));
    case Kind::I64: return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::F64: return std::get<double>(v_);
    default: return std::nullopt;
  }
}

const std::string* Value::as_string() const {
  return std::get_if<std::string>(&v_);
}
const Array* Value::as_array() const {
  return std::get_if<Array>(&v_);
}
Array* Value::as_array() {
  return std::get_if<Array>(&v_);
}
const Object* Value::as_object() const {
  return std::get_if<Object>(&v_);
}
Object* Value::as_object() {
  return std::get_if<Object>(&v_);
}

const Value* Value::find(std::string_view key) const {
  const Object* o = as_object();
  return o ? o->find(key) : nullptr;
}

// A missing key and a value that is not an object both yield the same static value, so lookups can
// be chained without null checks. Use find where absence matters.
const Value& Value::operator[](std::string_view key) const {
  static const Value kNull;
  const Value* v = find(key);
  return v ? *v : kNull;
}

// Supplies the "unexpected" part of error messages. Each optional is dereferenced only under its
// matching kind; containers are named without their contents, which keeps messages short.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return message::boolean(*v.as_bool());
    case Value::Kind::U64: return message::integer(*v.as_u64());
    case Value::Kind::I64: return message::negative(*v.as_i64());
    case Value::Kind::F64: return message::floating(*v.as_f64());
    case Value::Kind::String: return message::string(*v.as_string());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";  // every kind is handled above
}

// [SECTION] ValueReader

bool ValueReader::fail(std::string message) {
  // The first error stays: later failures while unwinding return false too but do not overwrite
  // it. Returning false in each case lets callers write "return fail(...)".
  if (failed_) return false;
  failed_ = true;
  error_ = Error{std::move(message), 0, 0};
  return false;
}

bool ValueReader::fail_unexpected(std::string_view expected) {
  return fail(message::invalid_type(describe(*cur_), expected));
}

// Only reports whether the current value is null and never fails; the current value stays in place
// for the read that follows.
bool ValueReader::read_null_or(bool& is_null) {
  is_null = cur_->is_null();
  return true;
}

bool ValueReader::read_bool(bool& out) {
  const auto b = cur_->as_bool();
  if (!b) return fail_unexpected("a boolean");
  out = *b;
  return true;
}

// Shared by the unsigned readers; out is written only on success. With max 255, 300 gives "invalid
// value: integer `300`, expected u8", whereas 1.0 gives "invalid type: floating point `1.0`,
// expected u8".
bool ValueReader::read_uint(std::uint64_t& out, std::uint64_t max, std::string_view word) {
  switch (cur_->kind()) {
    case Value::Kind::U64: {
      const std::uint64_t v = *cur_->as_u64();
      if (v > max) return fail(message::invalid_value(describe(*cur_), word));
      out = v;
      return true;
    }
    // I64 holds only negative numbers, so this is an integer out of range rather than a wrong
    // type.
    case Value::Kind::I64: return fail(message::invalid_value(describe(*cur_), word));
    default: return fail_unexpected(word);
  }
}

bool ValueReader::read_u64(std::uint64_t& out) {
  return read_uint(out, kU64Max, "u64");
}
bool ValueReader::read_usize(std::uint64_t& out) {
  return read_uint(out, kU64Max, "usize");
}

bool ValueReader::read_u32(std::uint32_t& out) {
  std::uint64_t v = 0;
  // The bound makes the narrowing cast below lossless, and the local v leaves out untouched on
  // failure.
  if (!read_uint(v, 0xFFFFFFFFu, "u32")) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool ValueReader::read_u8(std::uint8_t& out) {
  std::uint64_t v = 0;
  if (!read_uint(v, 0xFF, "u8")) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

bool ValueReader::read_i64(std::int64_t& out) {
  switch (cur_->kind()) {
    case Value::Kind::U64:
      if (*cur_->as_u64() > kI64Max) return fail(message::invalid_value(describe(*cur_), "i64"));
      [[fallthrough]];
    // as_i64 serves both kinds; the check above ensures that it has a value for a U64 arriving
    // here.
    case Value::Kind::I64: out = *cur_->as_i64(); return true;
    default: return fail_unexpected("i64");
  }
}

bool ValueReader::read_f32(float& out) {
  if (!cur_->is_number()) return fail_unexpected("f32");
  const double d = *cur_->as_f64();
  // Halfway between the largest float and 2^128: from here on the nearest float is infinite.
  constexpr double kFloatOverflow = 0x1.ffffffp127;
  // Must come before the clamping below, which would otherwise turn 1e300 into the largest float.
  if (std::fabs(d) >= kFloatOverflow) return fail(message::invalid_value(describe(*cur_), "f32"));
  constexpr float kMax = std::numeric_limits<float>::max();
  // Converting a double outside the float range is undefined in C++, so the narrow band up to the
  // overflow limit is clamped by hand. 3.4028235e38 lies in it and becomes the largest float.
  if (d > static_cast<double>(kMax))
    out = kMax;  // rounds down to the largest float
  else if (d < -static_cast<double>(kMax))
    out = -kMax;
  else
    out = static_cast<float>(d);
  return true;
}

bool ValueReader::read_f64(double& out) {
  if (!cur_->is_number()) return fail_unexpected("f64");
  out = *cur_->as_f64();
  return true;
}

bool ValueReader::read_string(std::string& out) {
  const std::string* s = cur_->as_string();
  if (!s) return fail_unexpected("a string");
  out = *s;
  return true;
}

// Accepts a bare string or a map with that one key and a null value: "b" and {"b": null} give the
// same index into names. index is set only on success.
bool ValueReader::read_enum(std::span<const std::string_view> names, std::size_t& index) {
  std::string_view name;
  if (const std::string* s = cur_->as_string()) {
    name = *s;
  } else if (const Object* o = cur_->as_object()) {
    // Also guarantees that begin() below refers to a member.
    if (o->size() != 1) return fail(message::invalid_value("map", "map with a single key"));
    name = o->begin()->key;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        // The payload is examined only once the name has matched, so an unknown name is reported
        // as such whatever its value.
        if (!o->begin()->value.is_null())
          return fail(message::invalid_type(describe(o->begin()->value), "unit"));
        index = i;
        return true;
      }
    }
    return fail(message::unknown_variant(name, names));
  } else {
    return fail_unexpected("string or map");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      index = i;
      return true;
    }
  }
  return fail(message::unknown_variant(name, names));
}

// Copies the current value with everything below it, so the result is independent of the tree
// being read.
bool ValueReader::read_value(Value& out) {
  out = *cur_;
  return true;
}

}  // namespace vornalith::json
