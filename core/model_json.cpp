// Native map JSON (writing and reading maps, topics, styles, images, attachments,
// comments, connections, anchors, assets and cloud links) and the JSON values of topics
// and connections. The forms are described in core/model_json.hpp.
// Invariants: every record is read, written and turned into a value through its one field
// list (core/model_fields.hpp): the reader over text and the reader over values share the
// record tables made from it, so the two accept the same keys, defaults and array forms;
// the writer emits the members in list order, values hold them in byte order. This file
// holds only the rules of each kind of member, per form.
// Threading: pure functions.
//
// Index:
// [SECTION] Reading: the rules of each kind of member
// [SECTION] Record tables made from the field lists
// [SECTION] Writing native JSON
// [SECTION] Values
// [SECTION] Entry points
#include "core/model_json.hpp"

#include <charconv>
#include <cmath>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/base64.hpp"
#include "core/model_fields.hpp"

namespace vornalith {

namespace {

using model_fields::ByteCount;
using model_fields::OmitNone;
using model_fields::Plain;
using json::Reader;
using json::ValueReader;
using json::Writer;

// A non-finite float has no form that reads back; it is written as 0.0 (see the header).
float finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// The form tag of a field of a list.
template <class F>
using FormOf = typename std::remove_cvref_t<F>::form;

// [SECTION] Reading: the rules of each kind of member
// Each takes the source (Reader or ValueReader) before one value, reads it into `out` and
// returns false when the source failed. Declared first: records nest in each other.

template <class Src> bool read(Src& s, bool& out, Plain);
template <class Src> bool read(Src& s, std::uint64_t& out, Plain);
template <class Src> bool read(Src& s, std::uint64_t& out, ByteCount);
template <class Src> bool read(Src& s, std::uint32_t& out, Plain);
template <class Src> bool read(Src& s, std::int64_t& out, Plain);
template <class Src> bool read(Src& s, float& out, Plain);
template <class Src> bool read(Src& s, std::string& out, Plain);
template <class Src> bool read(Src& s, NodeId& out, Plain);
template <class Src, DocumentEnum E> bool read(Src& s, E& out, Plain);
template <class Src> bool read(Src& s, Rgb& out, Plain);
template <class Src> bool read(Src& s, FloatPos& out, Plain);
template <class Src, class X, class Form> bool read(Src& s, std::optional<X>& out, Form);
template <class Src, class X> bool read(Src& s, std::vector<X>& out, Plain);
template <class Src, model_fields::IsRecord T> bool read(Src& s, T& out, Plain);
template <class Src> bool read(Src& s, Connection& out, Plain);
bool read(Reader& s, std::vector<std::uint8_t>& out, Plain);
bool read(Reader& s, NodeTable& out, Plain);
bool read(Reader& s, AssetTable& out, Plain);

// [SECTION] Record tables made from the field lists

template <class Src, class T, std::size_t I>
bool read_field(Src& s, T& out) {
  static constexpr const auto& f = model_fields::kField<T, I>;
  return read(s, out.*f.member, FormOf<decltype(f)>{});
}

template <class Src, class T, std::size_t... I>
constexpr auto table_of(std::index_sequence<I...>) {
  return std::array<json::Field<Src, T>, sizeof...(I)>{
      json::Field<Src, T>{model_fields::kField<T, I>.name, model_fields::kField<T, I>.need,
                          &read_field<Src, T, I>}...};
}

template <class Src, class T>
inline constexpr auto kTable =
    table_of<Src, T>(std::make_index_sequence<model_fields::kCount<T>>{});

template <class Src, class T>
inline constexpr json::Record<Src, T> kRecord{model_fields::kStructText<T>.view(),
                                              model_fields::kArrayText<T>.view(),
                                              kTable<Src, T>};

// Scalars.

template <class Src>
bool read(Src& s, bool& out, Plain) {
  return s.read_bool(out);
}
template <class Src>
bool read(Src& s, std::uint64_t& out, Plain) {
  return s.read_u64(out);
}
template <class Src>
bool read(Src& s, std::uint64_t& out, ByteCount) {
  return s.read_usize(out);
}
template <class Src>
bool read(Src& s, std::uint32_t& out, Plain) {
  return s.read_u32(out);
}
template <class Src>
bool read(Src& s, std::int64_t& out, Plain) {
  return s.read_i64(out);
}
template <class Src>
bool read(Src& s, float& out, Plain) {
  return s.read_f32(out);
}
template <class Src>
bool read(Src& s, std::string& out, Plain) {
  return s.read_string(out);
}
template <class Src>
bool read(Src& s, NodeId& out, Plain) {
  return s.read_u64(out.value);
}

template <class Src, DocumentEnum E>
bool read(Src& s, E& out, Plain) {
  std::size_t index = 0;
  if (!s.read_enum(variant_names<E>(), index)) return false;
  out = static_cast<E>(index);
  return true;
}

template <class Src>
bool read(Src& s, Rgb& out, Plain) {
  return s.read_tuple("an array of length 3", 3,
                      [&](Src& e, std::size_t i) { return e.read_u8(out[i]); });
}

template <class Src>
bool read(Src& s, FloatPos& out, Plain) {
  return s.read_tuple("a tuple of size 2", 2,
                      [&](Src& e, std::size_t i) { return e.read_f32(i == 0 ? out.x : out.y); });
}

// Compounds.

// Null gives none. A member left out when absent reads null alike.
template <class Src, class X, class Form>
bool read(Src& s, std::optional<X>& out, Form) {
  bool is_null = false;
  if (!s.read_null_or(is_null)) return false;
  if (is_null) {
    out.reset();
    return true;
  }
  X v = model_fields::initial<X>();
  if (!read(s, v, Plain{})) return false;
  out = std::move(v);
  return true;
}

template <class Src, class X>
bool read(Src& s, std::vector<X>& out, Plain) {
  out.clear();
  return s.read_list([&](Src& e) { return read(e, out.emplace_back(), Plain{}); });
}

template <class Src, model_fields::IsRecord T>
bool read(Src& s, T& out, Plain) {
  return s.read_record(kRecord<Src, T>, out);
}

// Connections are read in the form that carries the older `arrows` setting.
template <class Src>
bool read(Src& s, Connection& out, Plain) {
  ConnectionData d;
  if (!s.read_record(kRecord<Src, ConnectionData>, d)) return false;
  out = d.to_connection();
  return true;
}

// Asset bytes as Base64 text.
bool read(Reader& s, std::vector<std::uint8_t>& out, Plain) {
  std::string text;
  if (!s.read_string(text)) return false;
  std::string error;
  // A fault stands just after the string, where the reader now is.
  if (!base64::decode(text, out, error)) return s.fail(std::move(error));
  return true;
}

bool read(Reader& s, NodeTable& out, Plain) {
  return s.read_id_map("a map", [&](Reader& e, std::uint64_t id) {
    auto [it, inserted] = out.try_emplace(NodeId{id});
    // A repeated key keeps the later topic. The topic's own `id` is kept as written.
    if (!inserted) it->second = Node{};
    return read(e, it->second, Plain{});
  });
}

bool read(Reader& s, AssetTable& out, Plain) {
  out.clear();
  return s.read_id_map("a map", [&](Reader& e, std::uint64_t id) {
    Asset a;
    if (!read(e, a, Plain{})) return false;
    out[id] = std::make_shared<const Asset>(std::move(a));  // a repeated id: the later
    return true;
  });
}

static_assert(kTable<Reader, Node>.size() == model_json::kNodeKeys.size());

// [SECTION] Writing native JSON

void write(Writer& w, bool v, Plain) { w.boolean(v); }
void write(Writer& w, std::uint64_t v, Plain) { w.u64(v); }
void write(Writer& w, std::uint64_t v, ByteCount) { w.u64(v); }
void write(Writer& w, std::uint32_t v, Plain) { w.u64(v); }
void write(Writer& w, std::int64_t v, Plain) { w.i64(v); }
void write(Writer& w, float v, Plain) { w.f32(finite(v)); }
void write(Writer& w, const std::string& v, Plain) { w.string(v); }
void write(Writer& w, NodeId v, Plain) { w.u64(v.value); }

template <DocumentEnum E>
void write(Writer& w, E e, Plain) {
  w.string(name(e));
}

void write(Writer& w, const Rgb& c, Plain) {
  w.begin_array();
  for (const std::uint8_t component : c) w.u64(component);
  w.end_array();
}

void write(Writer& w, const FloatPos& p, Plain) {
  w.begin_array();
  w.f32(finite(p.x));
  w.f32(finite(p.y));
  w.end_array();
}

void write(Writer& w, const std::vector<std::uint8_t>& bytes, Plain) { w.base64(bytes); }

void write_id_key(Writer& w, std::uint64_t id) {
  char buf[20];
  const auto r = std::to_chars(buf, buf + sizeof buf, id);
  w.key(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

template <class X> void write(Writer& w, const std::optional<X>& v, Plain);
template <class X> void write(Writer& w, const std::vector<X>& v, Plain);
template <model_fields::IsRecord T> void write(Writer& w, const T& t, Plain);
void write(Writer& w, const NodeTable& nodes, Plain);
void write(Writer& w, const AssetTable& assets, Plain);

template <class T, std::size_t I>
void write_field(Writer& w, const T& t) {
  static constexpr const auto& f = model_fields::kField<T, I>;
  using Form = FormOf<decltype(f)>;
  if constexpr (std::is_same_v<Form, OmitNone>) {
    if (!(t.*f.member)) return;
    w.key(f.name);
    write(w, *(t.*f.member), Plain{});
  } else {
    w.key(f.name);
    write(w, t.*f.member, Form{});
  }
}

template <class T, std::size_t... I>
void write_fields(Writer& w, const T& t, std::index_sequence<I...>) {
  (write_field<T, I>(w, t), ...);
}

template <class X>
void write(Writer& w, const std::optional<X>& v, Plain) {
  if (v) {
    write(w, *v, Plain{});
  } else {
    w.null();
  }
}

template <class X>
void write(Writer& w, const std::vector<X>& v, Plain) {
  w.begin_array();
  for (const X& x : v) write(w, x, Plain{});
  w.end_array();
}

template <model_fields::IsRecord T>
void write(Writer& w, const T& t, Plain) {
  w.begin_object();
  write_fields(w, t, std::make_index_sequence<model_fields::kCount<T>>{});
  w.end_object();
}

void write(Writer& w, const NodeTable& nodes, Plain) {
  w.begin_object();
  for (const auto& [id, node] : nodes) {
    write_id_key(w, id.value);
    write(w, node, Plain{});
  }
  w.end_object();
}

void write(Writer& w, const AssetTable& assets, Plain) {
  w.begin_object();
  for (const auto& [id, asset] : assets) {
    write_id_key(w, id);
    // A table never holds an empty handle; written as an empty asset should one appear,
    // so that the map still reads back. (Both branches are lvalues: no asset is copied.)
    static const Asset kEmpty;
    write(w, asset ? *asset : kEmpty, Plain{});
  }
  w.end_object();
}

// [SECTION] Values
// Only topics and connections (and what they hold) have values.

json::Value value(bool v, Plain) { return v; }
json::Value value(std::uint64_t v, Plain) { return v; }
json::Value value(std::uint64_t v, ByteCount) { return v; }
json::Value value(std::uint32_t v, Plain) { return v; }
json::Value value(std::int64_t v, Plain) { return v; }
json::Value value(float v, Plain) { return json::Value(finite(v)); }
json::Value value(const std::string& v, Plain) { return v; }
json::Value value(NodeId v, Plain) { return v.value; }

template <DocumentEnum E>
json::Value value(E e, Plain) {
  return model_json::enum_value(e);
}

json::Value value(const Rgb& c, Plain) {
  return json::Array{json::Value(c[0]), json::Value(c[1]), json::Value(c[2])};
}

json::Value value(const FloatPos& p, Plain) {
  return json::Array{value(p.x, Plain{}), value(p.y, Plain{})};
}

template <class X> json::Value value(const std::optional<X>& v, Plain);
template <class X> json::Value value(const std::vector<X>& v, Plain);
template <model_fields::IsRecord T> json::Value value(const T& t, Plain);

template <class T>
inline constexpr auto kByteOrder = model_fields::byte_order<T>();

template <class T, std::size_t I>
void add_member(std::vector<json::Member>& out, const T& t) {
  static constexpr const auto& f = model_fields::kField<T, I>;
  using Form = FormOf<decltype(f)>;
  if constexpr (std::is_same_v<Form, OmitNone>) {
    if (t.*f.member)
      out.push_back(json::Member{std::string(f.name), value(*(t.*f.member), Plain{})});
  } else {
    out.push_back(json::Member{std::string(f.name), value(t.*f.member, Form{})});
  }
}

template <class T, std::size_t... K>
json::Value record_value(const T& t, std::index_sequence<K...>) {
  std::vector<json::Member> members;
  members.reserve(sizeof...(K));
  (add_member<T, kByteOrder<T>[K]>(members, t), ...);
  return json::Object::from_members(std::move(members));
}

template <class X>
json::Value value(const std::optional<X>& v, Plain) {
  if (!v) return nullptr;
  return value(*v, Plain{});
}

template <class X>
json::Value value(const std::vector<X>& v, Plain) {
  json::Array out;
  out.reserve(v.size());
  for (const X& x : v) out.push_back(value(x, Plain{}));
  return out;
}

template <model_fields::IsRecord T>
json::Value value(const T& t, Plain) {
  return record_value(t, std::make_index_sequence<model_fields::kCount<T>>{});
}

}  // namespace

// [SECTION] Entry points

namespace model_json {

void write_map(Writer& w, const MindMap& m) { write(w, m, Plain{}); }

void write_asset(Writer& w, const Asset& a) { write(w, a, Plain{}); }

bool read_map(Reader& r, MindMap& out) { return read(r, out, Plain{}); }

bool read_asset(Reader& r, Asset& out) { return read(r, out, Plain{}); }

}  // namespace model_json

namespace model_json {

// Generous on purpose: capacity that is never written costs no memory (the writer grows
// its text in steps within it), while each growth copies and touches everything written
// so far.
std::size_t text_estimate(const MindMap& m, bool pretty) {
  constexpr std::size_t kTopic = 900;  // a topic's keys, default style and separators
  std::size_t n = 1024 + kTopic * m.nodes.size() + 400 * m.connections.size();
  for (const auto& [id, asset] : m.assets)
    if (asset) n += 64 + asset->name.size() + asset->mime.size() + asset->data.size() / 3 * 4;
  return pretty ? 2 * n : n;
}

}  // namespace model_json

void MindMap::to_json(std::string& out) const {
  out.reserve(out.size() + model_json::text_estimate(*this, false));
  Writer w(out, json::Layout::Compact);
  model_json::write_map(w, *this);
}

void MindMap::to_json_pretty(std::string& out) const {
  out.reserve(out.size() + model_json::text_estimate(*this, true));
  Writer w(out, json::Layout::Pretty);
  model_json::write_map(w, *this);
}

json::Result<MindMap> MindMap::from_json(std::string_view bytes) {
  return json::read_document<MindMap>(bytes, model_json::read_map);
}

json::Result<MindMap> MindMap::from_json(std::span<const std::uint8_t> bytes) {
  return from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The reader checks the UTF-8 of every string it keeps whether it reads bytes or text, so
// text reads exactly as bytes do.
json::Result<MindMap> MindMap::from_json_text(std::string_view text) { return from_json(text); }

void Asset::to_json(std::string& out) const {
  Writer w(out, json::Layout::Compact);
  model_json::write_asset(w, *this);
}

json::Result<Asset> Asset::from_json(std::string_view bytes) {
  return json::read_document<Asset>(bytes, model_json::read_asset);
}

json::Result<Asset> Asset::from_json(std::span<const std::uint8_t> bytes) {
  return from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Connection ConnectionData::to_connection() const {
  Connection c;
  c.id = id;
  c.from = from;
  c.to = to;
  c.label = label;
  c.color = color;
  c.style = style;
  c.start = start.value_or(arrows == Arrows::Both ? ArrowHead::Arrow : ArrowHead::None);
  c.end = end.value_or(arrows == Arrows::None ? ArrowHead::None : ArrowHead::Arrow);
  c.curvature = curvature;
  c.from_anchor = from_anchor;
  c.to_anchor = to_anchor;
  return c;
}

std::optional<std::size_t> Node::field_by_name(std::string_view key) {
  for (std::size_t i = 0; i < model_json::kNodeKeys.size(); ++i)
    if (model_json::kNodeKeys[i] == key) return i;
  return std::nullopt;
}

json::Value Node::to_value() const { return value(*this, Plain{}); }

json::Result<Node> Node::from_value(const json::Value& v) {
  return json::read_from_value<Node>(v,
                                     [](ValueReader& r, Node& n) { return read(r, n, Plain{}); });
}

json::Result<Node> Node::with_changes(const json::Object& changes) const {
  json::Value merged = to_value();
  json::Object& fields = *merged.as_object();
  for (const json::Member& change : changes) fields.insert_or_assign(change.key, change.value);
  return from_value(merged);
}

json::Value Connection::to_value() const { return value(*this, Plain{}); }

json::Result<Connection> Connection::from_value(const json::Value& v) {
  return json::read_from_value<Connection>(
      v, [](ValueReader& r, Connection& c) { return read(r, c, Plain{}); });
}

}  // namespace vornalith
