// The field list of every record of the map document: for each record its name, and for
// each serialised member its key, whether it is required, the member itself and, where
// the member's C++ type does not say it, how it is spelled. The native JSON reader (text
// and values), the native JSON writer, the JSON values of topics and connections and the
// object-notation reader all walk these lists, so a member added here reaches every form;
// the sync entries and the diff take topic and connection members from the values.
//
// Invariants:
//   - a list holds the keys in record order, which is the member order of the written
//     objects and the element order of the array form;
//   - every member of a record is in its list, but for the members named in
//     `unserialised` (the device number of a map); a static_assert below checks the
//     count, so a member added to a struct without its field fails to compile;
//   - a record read from outside starts from `initial` when the list gives one (a
//     present anchor without "at" sits in the middle of its edge), else from T{}.
// The reading and writing rules of each kind of member live with each form
// (core/model_json.cpp, core/legacy.cpp); what differs between forms stays there.
// Threading: compile-time constants only.
//
// Index:
// [SECTION] The lists
// [SECTION] Queries on the lists
// [SECTION] Guards
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json.hpp"
#include "core/model.hpp"

namespace vornalith::model_fields {

using json::Need;

// How a member is spelled where its type alone does not tell.
struct Plain {};      // by its C++ type
struct ByteCount {};  // a u64 count of bytes: "usize" in the messages of native JSON
struct OmitNone {};   // an optional member left out of objects when absent (not null)

template <class T, class M, class Form>
struct FieldOf {
  using record = T;
  using type = M;
  using form = Form;
  std::string_view name;
  Need need;
  M T::*member;
};

template <class Form = Plain, class T, class M>
constexpr FieldOf<T, M, Form> field(std::string_view name, Need need, M T::*member) {
  return {name, need, member};
}

// Specialised for every record: `name` (the type name the readers' messages show),
// `list` (a tuple of fields), optionally `initial` and `unserialised`.
template <class T>
struct Record;

template <class T>
concept IsRecord = requires { Record<T>::list; };

// [SECTION] The lists

template <>
struct Record<NodeStyle> {
  static constexpr std::string_view name = "NodeStyle";
  static constexpr auto list = std::tuple{
      field("color", Need::Optional, &NodeStyle::color),
      field("bold", Need::Optional, &NodeStyle::bold),
      field("italic", Need::Optional, &NodeStyle::italic),
      field("underline", Need::Optional, &NodeStyle::underline),
      field("strikethrough", Need::Optional, &NodeStyle::strikethrough),
      field("text_size", Need::Optional, &NodeStyle::text_size),
      field("text_color", Need::Optional, &NodeStyle::text_color),
      field("icon", Need::Optional, &NodeStyle::icon),
      field("shape", Need::Optional, &NodeStyle::shape),
      field("fill", Need::Optional, &NodeStyle::fill),
      field("border_color", Need::Optional, &NodeStyle::border_color),
      field("border_width", Need::Optional, &NodeStyle::border_width),
      field("border_style", Need::Optional, &NodeStyle::border_style),
      field("line_width", Need::Optional, &NodeStyle::line_width),
      field("line_style", Need::Optional, &NodeStyle::line_style),
      field("line_shape", Need::Optional, &NodeStyle::line_shape),
      field("boundary", Need::Optional, &NodeStyle::boundary),
  };
};

template <>
struct Record<TopicImage> {
  static constexpr std::string_view name = "TopicImage";
  static constexpr auto list = std::tuple{
      field("asset", Need::Required, &TopicImage::asset),
      field("width", Need::Required, &TopicImage::width),
      field("height", Need::Required, &TopicImage::height),
      field("size", Need::Optional, &TopicImage::size),
      field<OmitNone>("original", Need::Optional, &TopicImage::original),
  };
};

template <>
struct Record<Attachment> {
  static constexpr std::string_view name = "Attachment";
  static constexpr auto list = std::tuple{
      field("asset", Need::Required, &Attachment::asset),
      field("name", Need::Required, &Attachment::name),
      field("mime", Need::Required, &Attachment::mime),
      field<ByteCount>("bytes", Need::Required, &Attachment::bytes),
  };
};

template <>
struct Record<Comment> {
  static constexpr std::string_view name = "Comment";
  static constexpr auto list = std::tuple{
      field("text", Need::Required, &Comment::text),
      field("created", Need::Required, &Comment::created),
  };
};

template <>
struct Record<Node> {
  static constexpr std::string_view name = "Node";
  static constexpr auto list = std::tuple{
      field("id", Need::Required, &Node::id),
      field("text", Need::Required, &Node::text),
      // An object may leave `parent` out; the array form must hold it, null or not.
      field("parent", Need::RequiredInArray, &Node::parent),
      field("children", Need::Required, &Node::children),
      field("collapsed", Need::Required, &Node::collapsed),
      field("style", Need::Optional, &Node::style),
      field("side", Need::Optional, &Node::side),
      field("note", Need::Optional, &Node::note),
      field("image", Need::Optional, &Node::image),
      field("attachments", Need::Optional, &Node::attachments),
      field("link", Need::Optional, &Node::link),
      field("comments", Need::Optional, &Node::comments),
      field("numbered", Need::Optional, &Node::numbered),
      field("float", Need::Optional, &Node::float_pos),
  };
};

template <>
struct Record<Anchor> {
  static constexpr std::string_view name = "Anchor";
  static constexpr auto list = std::tuple{
      field("edge", Need::Required, &Anchor::edge),
      field("at", Need::Optional, &Anchor::at),
  };
  // The middle of the edge when `at` is left out.
  static constexpr Anchor initial{Edge::Top, 0.5f};
};

// The form in which connections are read: the older `arrows` setting and optional ends.
template <>
struct Record<ConnectionData> {
  static constexpr std::string_view name = "ConnectionData";
  static constexpr auto list = std::tuple{
      field("id", Need::Required, &ConnectionData::id),
      field("from", Need::Required, &ConnectionData::from),
      field("to", Need::Required, &ConnectionData::to),
      field("label", Need::Optional, &ConnectionData::label),
      field("color", Need::Optional, &ConnectionData::color),
      field("style", Need::Optional, &ConnectionData::style),
      field("arrows", Need::Optional, &ConnectionData::arrows),
      // The ends have no default in the array form: older arrays always held them.
      field("start", Need::RequiredInArray, &ConnectionData::start),
      field("end", Need::RequiredInArray, &ConnectionData::end),
      field("curvature", Need::Optional, &ConnectionData::curvature),
      field("from_anchor", Need::Optional, &ConnectionData::from_anchor),
      field("to_anchor", Need::Optional, &ConnectionData::to_anchor),
  };
};

// The form in which connections are written: the read form less `arrows`, ends always
// given (checked below). ConnectionData::to_connection copies each member across.
template <>
struct Record<Connection> {
  static constexpr std::string_view name = "Connection";
  static constexpr auto list = std::tuple{
      field("id", Need::Required, &Connection::id),
      field("from", Need::Required, &Connection::from),
      field("to", Need::Required, &Connection::to),
      field("label", Need::Optional, &Connection::label),
      field("color", Need::Optional, &Connection::color),
      field("style", Need::Optional, &Connection::style),
      field("start", Need::RequiredInArray, &Connection::start),
      field("end", Need::RequiredInArray, &Connection::end),
      field("curvature", Need::Optional, &Connection::curvature),
      field("from_anchor", Need::Optional, &Connection::from_anchor),
      field("to_anchor", Need::Optional, &Connection::to_anchor),
  };
};

template <>
struct Record<Asset> {
  static constexpr std::string_view name = "Asset";
  static constexpr auto list = std::tuple{
      field("name", Need::Required, &Asset::name),
      field("mime", Need::Required, &Asset::mime),
      field("data", Need::Required, &Asset::data),  // Base64 text
  };
};

template <>
struct Record<CloudLink> {
  static constexpr std::string_view name = "CloudLink";
  static constexpr auto list = std::tuple{
      field("id", Need::Required, &CloudLink::id),
      field("role", Need::Required, &CloudLink::role),
  };
};

template <>
struct Record<MindMap> {
  static constexpr std::string_view name = "MindMap";
  static constexpr auto list = std::tuple{
      field("id", Need::Required, &MindMap::id),
      field("title", Need::Required, &MindMap::title),
      field("root", Need::Required, &MindMap::root),
      field("nodes", Need::Required, &MindMap::nodes),
      field("next_id", Need::Required, &MindMap::next_id),
      field("created", Need::Required, &MindMap::created),
      field("modified", Need::Required, &MindMap::modified),
      field("layout", Need::Optional, &MindMap::layout),
      field("favorite", Need::Optional, &MindMap::favorite),
      field("trashed", Need::Optional, &MindMap::trashed),
      field("connections", Need::Optional, &MindMap::connections),
      field("assets", Need::Optional, &MindMap::assets),
      field("cloud", Need::Optional, &MindMap::cloud),
  };
  // The device number of a shared map is local to each copy.
  static constexpr std::size_t unserialised = 1;
};

// [SECTION] Queries on the lists

template <IsRecord T>
inline constexpr std::size_t kCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::list)>>;

// The I-th field of T's list.
template <IsRecord T, std::size_t I>
inline constexpr auto kField = std::get<I>(Record<T>::list);

// Calls f(field) for every field of T's list, in record order.
template <IsRecord T, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... each) { (f(each), ...); }, Record<T>::list);
}

// The keys of T's list in record order.
template <IsRecord T>
constexpr std::array<std::string_view, kCount<T>> names() {
  std::array<std::string_view, kCount<T>> out{};
  std::size_t i = 0;
  for_each_field<T>([&](const auto& f) { out[i++] = f.name; });
  return out;
}

// The positions of T's fields with their keys in ascending byte order: the member order
// of a JSON value.
template <IsRecord T>
constexpr std::array<std::size_t, kCount<T>> byte_order() {
  constexpr auto keys = names<T>();
  std::array<std::size_t, kCount<T>> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
  for (std::size_t i = 1; i < out.size(); ++i)
    for (std::size_t j = i; j > 0 && keys[out[j]] < keys[out[j - 1]]; --j)
      std::swap(out[j], out[j - 1]);
  return out;
}

// What a record read from outside starts as.
template <class T>
constexpr T initial() {
  if constexpr (requires { Record<T>::initial; }) {
    return Record<T>::initial;
  } else {
    return T{};
  }
}

// A short text known at compile time, kept in static storage by the variables below.
struct Text {
  std::array<char, 64> chars{};
  std::size_t size = 0;
  constexpr void append(std::string_view s) {
    for (const char c : s) chars[size++] = c;
  }
  constexpr std::string_view view() const { return {chars.data(), size}; }
};

// "struct Node": the native JSON reader's name for a record of the wrong form.
template <IsRecord T>
inline constexpr Text kStructText = [] {
  Text t;
  t.append("struct ");
  t.append(Record<T>::name);
  return t;
}();

// "struct Node with 14 elements": what a short array form of the record misses.
template <IsRecord T>
inline constexpr Text kArrayText = [] {
  Text t = kStructText<T>;
  t.append(" with ");
  char digits[8]{};
  std::size_t n = 0;
  for (std::size_t count = kCount<T>; count > 0 || n == 0; count /= 10)
    digits[n++] = static_cast<char>('0' + count % 10);
  while (n > 0) t.append(std::string_view(&digits[--n], 1));
  t.append(" elements");
  return t;
}();

// [SECTION] Guards

namespace detail {
// Converts to anything: T{Any, Any, ...} compiles for an aggregate T with at least that
// many members.
struct Any {
  template <class U>
  operator U() const;
};
template <class T, class... A>
constexpr std::size_t count_members() {
  if constexpr (requires { T{std::declval<A>()..., Any{}}; }) {
    return count_members<T, A..., Any>();
  } else {
    return sizeof...(A);
  }
}
template <class T>
constexpr std::size_t unserialised() {
  if constexpr (requires { Record<T>::unserialised; }) {
    return Record<T>::unserialised;
  } else {
    return 0;
  }
}
template <class T>
constexpr bool lists_every_member() {
  return count_members<T>() == kCount<T> + unserialised<T>();
}
template <class A, class B>
constexpr bool same_keys_but(std::string_view skipped) {
  constexpr auto a = names<A>();
  constexpr auto b = names<B>();
  std::size_t j = 0;
  for (const std::string_view key : a) {
    if (key == skipped) continue;
    if (j == b.size() || b[j++] != key) return false;
  }
  return j == b.size();
}
}  // namespace detail

// A record that gained or lost a member: add the member to its list above (or count it
// in `unserialised`), then give it a non-default value in the full fixture of
// tests/core/record_forms_test.cpp, which passes it through every form. The count needs
// the records to stay aggregates (public members, no constructors of their own).
static_assert(detail::lists_every_member<NodeStyle>(),
              "NodeStyle changed: update its field list");
static_assert(detail::lists_every_member<TopicImage>(),
              "TopicImage changed: update its field list");
static_assert(detail::lists_every_member<Attachment>(),
              "Attachment changed: update its field list");
static_assert(detail::lists_every_member<Comment>(),
              "Comment changed: update its field list");
static_assert(detail::lists_every_member<Node>(),
              "Node changed: update its field list");
static_assert(detail::lists_every_member<Anchor>(),
              "Anchor changed: update its field list");
static_assert(detail::lists_every_member<ConnectionData>(),
              "ConnectionData changed: update its field list");
static_assert(detail::lists_every_member<Connection>(),
              "Connection changed: update its field list");
static_assert(detail::lists_every_member<Asset>(),
              "Asset changed: update its field list");
static_assert(detail::lists_every_member<CloudLink>(),
              "CloudLink changed: update its field list");
static_assert(detail::lists_every_member<MindMap>(),
              "MindMap changed: update its field list");
// Not a record but a pair written as a tuple by every form: x, then y.
static_assert(detail::count_members<FloatPos>() == 2, "FloatPos changed: update its forms");
// A connection is written as it is read, less the older `arrows` setting.
static_assert(detail::same_keys_but<ConnectionData, Connection>("arrows"));

}  // namespace vornalith::model_fields
