// Native map JSON (writing and reading maps, topics, styles, images, attachments,
// comments, connections, anchors, assets and cloud links) and the JSON values of topics
// and connections. The forms are described in core/model_json.hpp.
// Invariants: every record has one field table, shared by the reader over text and the
// reader over values where both read it, so the two accept the same keys, defaults and
// array forms; writers emit the members in the order of those tables.
// Threading: pure functions.
//
// Index:
// [SECTION] Shared value rules
// [SECTION] Record tables (the readers of every record)
// [SECTION] Writing native JSON
// [SECTION] Values
// [SECTION] Entry points
#include "core/model_json.hpp"

#include <charconv>
#include <cmath>
#include <memory>
#include <utility>

#include "core/base64.hpp"

namespace vornalith {

namespace {

using json::Field;
using json::Need;
using json::Reader;
using json::Record;
using json::ValueReader;
using json::Writer;

// A non-finite float has no form that reads back; it is written as 0.0 (see the header).
float finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// [SECTION] Shared value rules
// Each takes the source (Reader or ValueReader) before one value and reads it into `out`.

template <DocumentEnum E, class Src>
bool read_variant(Src& s, E& out) {
  std::size_t index = 0;
  if (!s.read_enum(variant_names<E>(), index)) return false;
  out = static_cast<E>(index);
  return true;
}

template <DocumentEnum E, class Src>
bool read_optional_variant(Src& s, std::optional<E>& out) {
  return json::read_optional(s, out, [](Src& e, E& v) { return read_variant(e, v); });
}

template <class Src>
bool read_rgb(Src& s, Rgb& out) {
  return s.read_tuple("an array of length 3", 3,
                      [&](Src& e, std::size_t i) { return e.read_u8(out[i]); });
}

template <class Src>
bool read_color(Src& s, std::optional<Rgb>& out) {
  return json::read_optional(s, out, read_rgb<Src>);
}

template <class Src>
bool read_node_id(Src& s, NodeId& out) {
  return s.read_u64(out.value);
}

template <class Src>
bool read_optional_string(Src& s, std::optional<std::string>& out) {
  return json::read_optional(s, out, [](Src& e, std::string& v) { return e.read_string(v); });
}

// [SECTION] Record tables
// Field order is the key order of the format and the element order of the array form.

template <class Src>
inline constexpr Field<Src, NodeStyle> kStyleFields[] = {
    {"color", Need::Optional, [](Src& s, NodeStyle& t) { return read_color(s, t.color); }},
    {"bold", Need::Optional, [](Src& s, NodeStyle& t) { return s.read_bool(t.bold); }},
    {"italic", Need::Optional, [](Src& s, NodeStyle& t) { return s.read_bool(t.italic); }},
    {"underline", Need::Optional, [](Src& s, NodeStyle& t) { return s.read_bool(t.underline); }},
    {"strikethrough", Need::Optional,
     [](Src& s, NodeStyle& t) { return s.read_bool(t.strikethrough); }},
    {"text_size", Need::Optional,
     [](Src& s, NodeStyle& t) { return read_variant(s, t.text_size); }},
    {"text_color", Need::Optional,
     [](Src& s, NodeStyle& t) { return read_color(s, t.text_color); }},
    {"icon", Need::Optional, [](Src& s, NodeStyle& t) { return read_optional_string(s, t.icon); }},
    {"shape", Need::Optional, [](Src& s, NodeStyle& t) { return read_variant(s, t.shape); }},
    {"fill", Need::Optional, [](Src& s, NodeStyle& t) { return read_color(s, t.fill); }},
    {"border_color", Need::Optional,
     [](Src& s, NodeStyle& t) { return read_color(s, t.border_color); }},
    {"border_width", Need::Optional,
     [](Src& s, NodeStyle& t) { return read_variant(s, t.border_width); }},
    {"border_style", Need::Optional,
     [](Src& s, NodeStyle& t) { return read_variant(s, t.border_style); }},
    {"line_width", Need::Optional,
     [](Src& s, NodeStyle& t) { return read_optional_variant(s, t.line_width); }},
    {"line_style", Need::Optional,
     [](Src& s, NodeStyle& t) { return read_optional_variant(s, t.line_style); }},
    {"line_shape", Need::Optional,
     [](Src& s, NodeStyle& t) { return read_optional_variant(s, t.line_shape); }},
    {"boundary", Need::Optional, [](Src& s, NodeStyle& t) { return s.read_bool(t.boundary); }},
};
template <class Src>
inline constexpr Record<Src, NodeStyle> kStyle{
    "struct NodeStyle", "struct NodeStyle with 17 elements", kStyleFields<Src>};

template <class Src>
inline constexpr Field<Src, TopicImage> kImageFields[] = {
    {"asset", Need::Required, [](Src& s, TopicImage& t) { return s.read_u64(t.asset); }},
    {"width", Need::Required, [](Src& s, TopicImage& t) { return s.read_u32(t.width); }},
    {"height", Need::Required, [](Src& s, TopicImage& t) { return s.read_u32(t.height); }},
    {"size", Need::Optional, [](Src& s, TopicImage& t) { return read_variant(s, t.size); }},
    {"original", Need::Optional,
     [](Src& s, TopicImage& t) {
       return json::read_optional(s, t.original, [](Src& e, AssetId& v) { return e.read_u64(v); });
     }},
};
template <class Src>
inline constexpr Record<Src, TopicImage> kImage{
    "struct TopicImage", "struct TopicImage with 5 elements", kImageFields<Src>};

template <class Src>
inline constexpr Field<Src, Attachment> kAttachmentFields[] = {
    {"asset", Need::Required, [](Src& s, Attachment& t) { return s.read_u64(t.asset); }},
    {"name", Need::Required, [](Src& s, Attachment& t) { return s.read_string(t.name); }},
    {"mime", Need::Required, [](Src& s, Attachment& t) { return s.read_string(t.mime); }},
    {"bytes", Need::Required, [](Src& s, Attachment& t) { return s.read_usize(t.bytes); }},
};
template <class Src>
inline constexpr Record<Src, Attachment> kAttachment{
    "struct Attachment", "struct Attachment with 4 elements", kAttachmentFields<Src>};

template <class Src>
inline constexpr Field<Src, Comment> kCommentFields[] = {
    {"text", Need::Required, [](Src& s, Comment& t) { return s.read_string(t.text); }},
    {"created", Need::Required, [](Src& s, Comment& t) { return s.read_i64(t.created); }},
};
template <class Src>
inline constexpr Record<Src, Comment> kComment{"struct Comment", "struct Comment with 2 elements",
                                               kCommentFields<Src>};

template <class Src>
bool read_float_pos(Src& s, FloatPos& out) {
  return s.read_tuple("a tuple of size 2", 2,
                      [&](Src& e, std::size_t i) { return e.read_f32(i == 0 ? out.x : out.y); });
}

template <class Src>
inline constexpr Field<Src, Node> kNodeFields[] = {
    {"id", Need::Required, [](Src& s, Node& n) { return read_node_id(s, n.id); }},
    {"text", Need::Required, [](Src& s, Node& n) { return s.read_string(n.text); }},
    // An object may leave `parent` out; the array form must hold it, null or not.
    {"parent", Need::RequiredInArray,
     [](Src& s, Node& n) { return json::read_optional(s, n.parent, read_node_id<Src>); }},
    {"children", Need::Required,
     [](Src& s, Node& n) {
       n.children.clear();
       return s.read_list([&](Src& e) { return read_node_id(e, n.children.emplace_back()); });
     }},
    {"collapsed", Need::Required, [](Src& s, Node& n) { return s.read_bool(n.collapsed); }},
    {"style", Need::Optional, [](Src& s, Node& n) { return s.read_record(kStyle<Src>, n.style); }},
    {"side", Need::Optional, [](Src& s, Node& n) { return read_optional_variant(s, n.side); }},
    {"note", Need::Optional, [](Src& s, Node& n) { return s.read_string(n.note); }},
    {"image", Need::Optional,
     [](Src& s, Node& n) {
       return json::read_optional(
           s, n.image, [](Src& e, TopicImage& v) { return e.read_record(kImage<Src>, v); });
     }},
    {"attachments", Need::Optional,
     [](Src& s, Node& n) {
       n.attachments.clear();
       return s.read_list(
           [&](Src& e) { return e.read_record(kAttachment<Src>, n.attachments.emplace_back()); });
     }},
    {"link", Need::Optional, [](Src& s, Node& n) { return read_optional_string(s, n.link); }},
    {"comments", Need::Optional,
     [](Src& s, Node& n) {
       n.comments.clear();
       return s.read_list(
           [&](Src& e) { return e.read_record(kComment<Src>, n.comments.emplace_back()); });
     }},
    {"numbered", Need::Optional, [](Src& s, Node& n) { return s.read_bool(n.numbered); }},
    {"float", Need::Optional,
     [](Src& s, Node& n) { return json::read_optional(s, n.float_pos, read_float_pos<Src>); }},
};
template <class Src>
inline constexpr Record<Src, Node> kNode{"struct Node", "struct Node with 14 elements",
                                         kNodeFields<Src>};

static_assert(std::size(kNodeFields<Reader>) == model_json::kNodeKeys.size());

template <class Src>
inline constexpr Field<Src, Anchor> kAnchorFields[] = {
    {"edge", Need::Required, [](Src& s, Anchor& a) { return read_variant(s, a.edge); }},
    {"at", Need::Optional, [](Src& s, Anchor& a) { return s.read_f32(a.at); }},
};
template <class Src>
inline constexpr Record<Src, Anchor> kAnchor{"struct Anchor", "struct Anchor with 2 elements",
                                             kAnchorFields<Src>};

template <class Src>
bool read_anchor(Src& s, std::optional<Anchor>& out) {
  return json::read_optional(s, out, [](Src& e, Anchor& a) {
    a.at = 0.5f;  // the middle of the edge when `at` is left out
    return e.read_record(kAnchor<Src>, a);
  });
}

template <class Src>
inline constexpr Field<Src, ConnectionData> kConnectionFields[] = {
    {"id", Need::Required, [](Src& s, ConnectionData& c) { return s.read_u64(c.id); }},
    {"from", Need::Required, [](Src& s, ConnectionData& c) { return read_node_id(s, c.from); }},
    {"to", Need::Required, [](Src& s, ConnectionData& c) { return read_node_id(s, c.to); }},
    {"label", Need::Optional, [](Src& s, ConnectionData& c) { return s.read_string(c.label); }},
    {"color", Need::Optional, [](Src& s, ConnectionData& c) { return read_color(s, c.color); }},
    {"style", Need::Optional, [](Src& s, ConnectionData& c) { return read_variant(s, c.style); }},
    {"arrows", Need::Optional, [](Src& s, ConnectionData& c) { return read_variant(s, c.arrows); }},
    // The ends have no default in the array form: older arrays always held them.
    {"start", Need::RequiredInArray,
     [](Src& s, ConnectionData& c) { return read_optional_variant(s, c.start); }},
    {"end", Need::RequiredInArray,
     [](Src& s, ConnectionData& c) { return read_optional_variant(s, c.end); }},
    {"curvature", Need::Optional,
     [](Src& s, ConnectionData& c) { return s.read_f32(c.curvature); }},
    {"from_anchor", Need::Optional,
     [](Src& s, ConnectionData& c) { return read_anchor(s, c.from_anchor); }},
    {"to_anchor", Need::Optional,
     [](Src& s, ConnectionData& c) { return read_anchor(s, c.to_anchor); }},
};
template <class Src>
inline constexpr Record<Src, ConnectionData> kConnection{
    "struct ConnectionData", "struct ConnectionData with 12 elements", kConnectionFields<Src>};

inline constexpr Field<Reader, CloudLink> kCloudFields[] = {
    {"id", Need::Required, [](Reader& s, CloudLink& c) { return s.read_string(c.id); }},
    {"role", Need::Required, [](Reader& s, CloudLink& c) { return s.read_string(c.role); }},
};
inline constexpr Record<Reader, CloudLink> kCloud{"struct CloudLink",
                                                  "struct CloudLink with 2 elements", kCloudFields};

bool read_asset_data(Reader& s, Asset& a) {
  std::string text;
  if (!s.read_string(text)) return false;
  std::string error;
  // A fault stands just after the string, where the reader now is.
  if (!base64::decode(text, a.data, error)) return s.fail(std::move(error));
  return true;
}

inline constexpr Field<Reader, Asset> kAssetFields[] = {
    {"name", Need::Required, [](Reader& s, Asset& a) { return s.read_string(a.name); }},
    {"mime", Need::Required, [](Reader& s, Asset& a) { return s.read_string(a.mime); }},
    {"data", Need::Required, read_asset_data},
};
inline constexpr Record<Reader, Asset> kAsset{"struct Asset", "struct Asset with 3 elements",
                                              kAssetFields};

bool read_nodes(Reader& s, MindMap& m) {
  return s.read_id_map("a map", [&](Reader& e, std::uint64_t id) {
    auto [it, inserted] = m.nodes.try_emplace(NodeId{id});
    // A repeated key keeps the later topic. The topic's own `id` is kept as written.
    if (!inserted) it->second = Node{};
    return e.read_record(kNode<Reader>, it->second);
  });
}

bool read_connections(Reader& s, MindMap& m) {
  m.connections.clear();
  return s.read_list([&](Reader& e) {
    ConnectionData d;
    if (!e.read_record(kConnection<Reader>, d)) return false;
    m.connections.push_back(d.to_connection());
    return true;
  });
}

bool read_assets(Reader& s, MindMap& m) {
  m.assets.clear();
  return s.read_id_map("a map", [&](Reader& e, std::uint64_t id) {
    Asset a;
    if (!e.read_record(kAsset, a)) return false;
    m.assets[id] = std::make_shared<const Asset>(std::move(a));  // a repeated id: the later
    return true;
  });
}

inline constexpr Field<Reader, MindMap> kMapFields[] = {
    {"id", Need::Required, [](Reader& s, MindMap& m) { return s.read_u64(m.id); }},
    {"title", Need::Required, [](Reader& s, MindMap& m) { return s.read_string(m.title); }},
    {"root", Need::Required, [](Reader& s, MindMap& m) { return read_node_id(s, m.root); }},
    {"nodes", Need::Required, read_nodes},
    {"next_id", Need::Required, [](Reader& s, MindMap& m) { return s.read_u64(m.next_id); }},
    {"created", Need::Required, [](Reader& s, MindMap& m) { return s.read_i64(m.created); }},
    {"modified", Need::Required, [](Reader& s, MindMap& m) { return s.read_i64(m.modified); }},
    {"layout", Need::Optional, [](Reader& s, MindMap& m) { return read_variant(s, m.layout); }},
    {"favorite", Need::Optional, [](Reader& s, MindMap& m) { return s.read_bool(m.favorite); }},
    {"trashed", Need::Optional, [](Reader& s, MindMap& m) { return s.read_bool(m.trashed); }},
    {"connections", Need::Optional, read_connections},
    {"assets", Need::Optional, read_assets},
    {"cloud", Need::Optional,
     [](Reader& s, MindMap& m) {
       return json::read_optional(s, m.cloud,
                                  [](Reader& e, CloudLink& c) { return e.read_record(kCloud, c); });
     }},
};
inline constexpr Record<Reader, MindMap> kMap{"struct MindMap", "struct MindMap with 13 elements",
                                              kMapFields};

// [SECTION] Writing native JSON

template <DocumentEnum E>
void write_variant(Writer& w, E e) {
  w.string(name(e));
}

template <DocumentEnum E>
void write_optional_variant(Writer& w, const std::optional<E>& e) {
  e ? w.string(name(*e)) : w.null();
}

void write_color(Writer& w, const std::optional<Rgb>& c) {
  if (!c) {
    w.null();
    return;
  }
  w.begin_array();
  for (const std::uint8_t component : *c) w.u64(component);
  w.end_array();
}

void write_id_key(Writer& w, std::uint64_t id) {
  char buf[20];
  const auto r = std::to_chars(buf, buf + sizeof buf, id);
  w.key(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void write_style(Writer& w, const NodeStyle& s) {
  w.begin_object();
  w.key("color");
  write_color(w, s.color);
  w.key("bold");
  w.boolean(s.bold);
  w.key("italic");
  w.boolean(s.italic);
  w.key("underline");
  w.boolean(s.underline);
  w.key("strikethrough");
  w.boolean(s.strikethrough);
  w.key("text_size");
  write_variant(w, s.text_size);
  w.key("text_color");
  write_color(w, s.text_color);
  w.key("icon");
  s.icon ? w.string(*s.icon) : w.null();
  w.key("shape");
  write_variant(w, s.shape);
  w.key("fill");
  write_color(w, s.fill);
  w.key("border_color");
  write_color(w, s.border_color);
  w.key("border_width");
  write_variant(w, s.border_width);
  w.key("border_style");
  write_variant(w, s.border_style);
  w.key("line_width");
  write_optional_variant(w, s.line_width);
  w.key("line_style");
  write_optional_variant(w, s.line_style);
  w.key("line_shape");
  write_optional_variant(w, s.line_shape);
  w.key("boundary");
  w.boolean(s.boundary);
  w.end_object();
}

void write_image(Writer& w, const TopicImage& i) {
  w.begin_object();
  w.key("asset");
  w.u64(i.asset);
  w.key("width");
  w.u64(i.width);
  w.key("height");
  w.u64(i.height);
  w.key("size");
  write_variant(w, i.size);
  if (i.original) {  // the one member left out rather than written as null
    w.key("original");
    w.u64(*i.original);
  }
  w.end_object();
}

void write_node(Writer& w, const Node& n) {
  w.begin_object();
  w.key("id");
  w.u64(n.id.value);
  w.key("text");
  w.string(n.text);
  w.key("parent");
  n.parent ? w.u64(n.parent->value) : w.null();
  w.key("children");
  w.begin_array();
  for (const NodeId child : n.children) w.u64(child.value);
  w.end_array();
  w.key("collapsed");
  w.boolean(n.collapsed);
  w.key("style");
  write_style(w, n.style);
  w.key("side");
  write_optional_variant(w, n.side);
  w.key("note");
  w.string(n.note);
  w.key("image");
  n.image ? write_image(w, *n.image) : w.null();
  w.key("attachments");
  w.begin_array();
  for (const Attachment& a : n.attachments) {
    w.begin_object();
    w.key("asset");
    w.u64(a.asset);
    w.key("name");
    w.string(a.name);
    w.key("mime");
    w.string(a.mime);
    w.key("bytes");
    w.u64(a.bytes);
    w.end_object();
  }
  w.end_array();
  w.key("link");
  n.link ? w.string(*n.link) : w.null();
  w.key("comments");
  w.begin_array();
  for (const Comment& c : n.comments) {
    w.begin_object();
    w.key("text");
    w.string(c.text);
    w.key("created");
    w.i64(c.created);
    w.end_object();
  }
  w.end_array();
  w.key("numbered");
  w.boolean(n.numbered);
  w.key("float");
  if (n.float_pos) {
    w.begin_array();
    w.f32(finite(n.float_pos->x));
    w.f32(finite(n.float_pos->y));
    w.end_array();
  } else {
    w.null();
  }
  w.end_object();
}

void write_anchor(Writer& w, const std::optional<Anchor>& a) {
  if (!a) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("edge");
  write_variant(w, a->edge);
  w.key("at");
  w.f32(finite(a->at));
  w.end_object();
}

void write_connection(Writer& w, const Connection& c) {
  w.begin_object();
  w.key("id");
  w.u64(c.id);
  w.key("from");
  w.u64(c.from.value);
  w.key("to");
  w.u64(c.to.value);
  w.key("label");
  w.string(c.label);
  w.key("color");
  write_color(w, c.color);
  w.key("style");
  write_variant(w, c.style);
  w.key("start");
  write_variant(w, c.start);
  w.key("end");
  write_variant(w, c.end);
  w.key("curvature");
  w.f32(finite(c.curvature));
  w.key("from_anchor");
  write_anchor(w, c.from_anchor);
  w.key("to_anchor");
  write_anchor(w, c.to_anchor);
  w.end_object();
}

// [SECTION] Values

json::Value float_value(float v) { return json::Value(finite(v)); }

json::Value color_value(const std::optional<Rgb>& c) {
  if (!c) return nullptr;
  return json::Array{json::Value((*c)[0]), json::Value((*c)[1]), json::Value((*c)[2])};
}

template <DocumentEnum E>
json::Value optional_enum_value(const std::optional<E>& e) {
  if (!e) return nullptr;
  return model_json::enum_value(*e);
}

json::Value object(std::vector<json::Member> members) {
  return json::Object::from_members(std::move(members));
}

json::Value style_value(const NodeStyle& s) {
  using model_json::enum_value;
  return object({
      {"bold", s.bold},
      {"border_color", color_value(s.border_color)},
      {"border_style", enum_value(s.border_style)},
      {"border_width", enum_value(s.border_width)},
      {"boundary", s.boundary},
      {"color", color_value(s.color)},
      {"fill", color_value(s.fill)},
      {"icon", s.icon ? json::Value(*s.icon) : json::Value()},
      {"italic", s.italic},
      {"line_shape", optional_enum_value(s.line_shape)},
      {"line_style", optional_enum_value(s.line_style)},
      {"line_width", optional_enum_value(s.line_width)},
      {"shape", enum_value(s.shape)},
      {"strikethrough", s.strikethrough},
      {"text_color", color_value(s.text_color)},
      {"text_size", enum_value(s.text_size)},
      {"underline", s.underline},
  });
}

json::Value image_value(const TopicImage& i) {
  std::vector<json::Member> members{
      {"asset", i.asset},
      {"height", i.height},
      {"size", model_json::enum_value(i.size)},
      {"width", i.width},
  };
  if (i.original) members.push_back({"original", *i.original});
  return object(std::move(members));
}

json::Value anchor_value(const std::optional<Anchor>& a) {
  if (!a) return nullptr;
  return object({{"at", float_value(a->at)}, {"edge", model_json::enum_value(a->edge)}});
}

}  // namespace

// [SECTION] Entry points

namespace model_json {

void write_map(Writer& w, const MindMap& m) {
  w.begin_object();
  w.key("id");
  w.u64(m.id);
  w.key("title");
  w.string(m.title);
  w.key("root");
  w.u64(m.root.value);
  w.key("nodes");
  w.begin_object();
  for (const auto& [id, node] : m.nodes) {
    write_id_key(w, id.value);
    write_node(w, node);
  }
  w.end_object();
  w.key("next_id");
  w.u64(m.next_id);
  w.key("created");
  w.i64(m.created);
  w.key("modified");
  w.i64(m.modified);
  w.key("layout");
  write_variant(w, m.layout);
  w.key("favorite");
  w.boolean(m.favorite);
  w.key("trashed");
  w.boolean(m.trashed);
  w.key("connections");
  w.begin_array();
  for (const Connection& c : m.connections) write_connection(w, c);
  w.end_array();
  w.key("assets");
  w.begin_object();
  for (const auto& [id, asset] : m.assets) {
    write_id_key(w, id);
    // A table never holds an empty handle; written as an empty asset should one appear,
    // so that the map still reads back.
    write_asset(w, asset ? *asset : Asset{});
  }
  w.end_object();
  w.key("cloud");
  if (m.cloud) {
    w.begin_object();
    w.key("id");
    w.string(m.cloud->id);
    w.key("role");
    w.string(m.cloud->role);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
}

void write_asset(Writer& w, const Asset& a) {
  w.begin_object();
  w.key("name");
  w.string(a.name);
  w.key("mime");
  w.string(a.mime);
  w.key("data");
  w.base64(a.data);
  w.end_object();
}

bool read_map(Reader& r, MindMap& out) { return r.read_record(kMap, out); }

bool read_asset(Reader& r, Asset& out) { return r.read_record(kAsset, out); }

}  // namespace model_json

namespace {

// Room for the text of a map, so that a large map is written into one buffer instead of
// being copied at every doubling. Generous on purpose: capacity that is never written
// costs no memory, while each growth copies and touches everything written so far.
std::size_t text_estimate(const MindMap& m, bool pretty) {
  constexpr std::size_t kTopic = 900;  // a topic's keys, default style and separators
  std::size_t n = 1024 + kTopic * m.nodes.size() + 400 * m.connections.size();
  for (const auto& [id, asset] : m.assets)
    if (asset) n += 64 + asset->name.size() + asset->mime.size() + asset->data.size() / 3 * 4;
  return pretty ? 2 * n : n;
}

}  // namespace

void MindMap::to_json(std::string& out) const {
  out.reserve(out.size() + text_estimate(*this, false));
  Writer w(out, json::Layout::Compact);
  model_json::write_map(w, *this);
}

void MindMap::to_json_pretty(std::string& out) const {
  out.reserve(out.size() + text_estimate(*this, true));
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

json::Value Node::to_value() const {
  json::Array children_value;
  children_value.reserve(children.size());
  for (const NodeId child : children) children_value.emplace_back(child.value);
  json::Array attachments_value;
  attachments_value.reserve(attachments.size());
  for (const Attachment& a : attachments)
    attachments_value.push_back(
        object({{"asset", a.asset}, {"bytes", a.bytes}, {"mime", a.mime}, {"name", a.name}}));
  json::Array comments_value;
  comments_value.reserve(comments.size());
  for (const Comment& c : comments)
    comments_value.push_back(object({{"created", c.created}, {"text", c.text}}));
  json::Value float_pos_value;
  if (float_pos)
    float_pos_value = json::Array{float_value(float_pos->x), float_value(float_pos->y)};
  return object({
      {"attachments", std::move(attachments_value)},
      {"children", std::move(children_value)},
      {"collapsed", collapsed},
      {"comments", std::move(comments_value)},
      {"float", std::move(float_pos_value)},
      {"id", id.value},
      {"image", image ? image_value(*image) : json::Value()},
      {"link", link ? json::Value(*link) : json::Value()},
      {"note", note},
      {"numbered", numbered},
      {"parent", parent ? json::Value(parent->value) : json::Value()},
      {"side", optional_enum_value(side)},
      {"style", style_value(style)},
      {"text", text},
  });
}

json::Result<Node> Node::from_value(const json::Value& value) {
  return json::read_from_value<Node>(
      value, [](ValueReader& r, Node& n) { return r.read_record(kNode<ValueReader>, n); });
}

json::Result<Node> Node::with_changes(const json::Object& changes) const {
  json::Value merged = to_value();
  json::Object& fields = *merged.as_object();
  for (const json::Member& change : changes) fields.insert_or_assign(change.key, change.value);
  return from_value(merged);
}

json::Value Connection::to_value() const {
  using model_json::enum_value;
  return object({
      {"color", color_value(color)},
      {"curvature", float_value(curvature)},
      {"end", enum_value(end)},
      {"from", from.value},
      {"from_anchor", anchor_value(from_anchor)},
      {"id", id},
      {"label", label},
      {"start", enum_value(start)},
      {"style", enum_value(style)},
      {"to", to.value},
      {"to_anchor", anchor_value(to_anchor)},
  });
}

json::Result<Connection> Connection::from_value(const json::Value& value) {
  auto data = json::read_from_value<ConnectionData>(value, [](ValueReader& r, ConnectionData& d) {
    return r.read_record(kConnection<ValueReader>, d);
  });
  if (!data) return data.error();
  return data->to_connection();
}

}  // namespace vornalith
