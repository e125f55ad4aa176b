// Small records for the codec's tests, shaped like the map's records: required and optional
// keys, a key that only the array form requires, lists, tuples, enums and an id-keyed map.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vornalith::json::testing {

// Describes two nested test records as tables of keys with member readers, and writes them out
// again by hand, so that a document can be turned into text, read back and compared with `==`.
// `read_doc` reads through `kDoc`, whose "nodes" entry reads each value through `kTopic`;
// `doc_text` goes the other way through `write_doc` and `write_topic`. Tables and writers name the
// same keys in the same order, so a new member needs a change in both. Enum members hold indexes
// into the three name arrays here, so reordering names changes what a stored index means.
inline constexpr std::string_view kSides[] = {"Left", "Right"};
inline constexpr std::string_view kSizes[] = {"Small", "Medium", "Large"};
inline constexpr std::string_view kShapes[] = {
    "Auto", "Underline", "Rectangle", "Rounded", "Pill", "Ellipse", "Hexagon", "Cloud", "NoShape"};

// The defaults matter to reading: a fresh topic keeps them for optional keys that are absent.
// Equality compares every member, floats exactly.
struct Topic {
  std::uint64_t id = 0;
  std::string text;
  std::optional<std::uint64_t> parent;
  std::vector<std::uint64_t> children;
  bool collapsed = false;
  // An index into `kSides`, so 1 is "Right"; unset is written as null.
  std::optional<std::size_t> side;
  std::string note;
  std::optional<std::array<float, 2>> pos;
  std::optional<std::array<std::uint8_t, 3>> color;
  std::int64_t created = 0;
  std::uint32_t width = 0;
  std::size_t size = 1;  // Medium
  std::size_t shape = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const Topic&, const Topic&) = default;
};

// Has the shape `read_optional` expects of an element reader. The size given to `read_tuple` must
// match the array, since `i` indexes `out` directly.
template <class Src>
bool read_pos(Src& s, std::array<float, 2>& out) {
  return s.read_tuple("a tuple of size 2", 2,
                      [&](Src& e, std::size_t i) { return e.read_f32(out[i]); });
}

template <class Src>
bool read_color(Src& s, std::array<std::uint8_t, 3>& out) {
  return s.read_tuple("an array of length 3", 3,
                      [&](Src& e, std::size_t i) { return e.read_u8(out[i]); });
}

// A template over the source, so one table can serve any source type with these read calls. The
// key "float" fills `pos`; the other keys match their member's name.
template <class Src>
inline constexpr Field<Src, Topic> kTopicFields[] = {
    {"id", Need::Required, [](Src& s, Topic& t) { return s.read_u64(t.id); }},
    {"text", Need::Required, [](Src& s, Topic& t) { return s.read_string(t.text); }},
    {"parent", Need::RequiredInArray,
     [](Src& s, Topic& t) {
       return read_optional(s, t.parent, [](Src& e, std::uint64_t& v) { return e.read_u64(v); });
     }},
    {"children", Need::Required,
     [](Src& s, Topic& t) {
       // Cleared first, so reading into a topic that already has children replaces them instead of
       // adding to them.
       t.children.clear();
       // `emplace_back` adds a zero and returns a reference that `read_u64` fills at once, before
       // another element can move the storage.
       return s.read_list([&](Src& e) { return e.read_u64(t.children.emplace_back()); });
     }},
    {"collapsed", Need::Required, [](Src& s, Topic& t) { return s.read_bool(t.collapsed); }},
    {"side", Need::Optional,
     [](Src& s, Topic& t) {
       return read_optional(s, t.side,
                            [](Src& e, std::size_t& v) { return e.read_enum(kSides, v); });
     }},
    {"note", Need::Optional, [](Src& s, Topic& t) { return s.read_string(t.note); }},
    {"float", Need::Optional,
     [](Src& s, Topic& t) { return read_optional(s, t.pos, read_pos<Src>); }},
    {"color", Need::Optional,
     [](Src& s, Topic& t) { return read_optional(s, t.color, read_color<Src>); }},
    {"created", Need::Optional, [](Src& s, Topic& t) { return s.read_i64(t.created); }},
    {"width", Need::Optional, [](Src& s, Topic& t) { return s.read_u32(t.width); }},
    {"size", Need::Optional, [](Src& s, Topic& t) { return s.read_enum(kSizes, t.size); }},
    {"shape", Need::Optional, [](Src& s, Topic& t) { return s.read_enum(kShapes, t.shape); }},
    {"bytes", Need::Optional, [](Src& s, Topic& t) { return s.read_usize(t.bytes); }},
};

// The 14 in the text is the number of entries in `kTopicFields` and has to change with it.
template <class Src>
inline constexpr Record<Src, Topic> kTopic{"struct Topic", "struct Topic with 14 elements",
                                           kTopicFields<Src>};

// The map is ordered by numeric id, so equal documents are written alike whatever order their
// topics were added in.
struct Doc {
  std::uint64_t id = 0;
  std::string title;
  std::map<std::uint64_t, Topic> nodes;
  std::int64_t created = 0;
  friend bool operator==(const Doc&, const Doc&) = default;
};

inline constexpr Field<Reader, Doc> kDocFields[] = {
    {"id", Need::Required, [](Reader& s, Doc& d) { return s.read_u64(d.id); }},
    {"title", Need::Required, [](Reader& s, Doc& d) { return s.read_string(d.title); }},
    {"nodes", Need::Required,
     [](Reader& s, Doc& d) {
       return s.read_id_map("a map", [&](Reader& e, std::uint64_t id) {
         // Each entry gets a fresh topic, so no values carry over from the one before, and it
         // enters the map just when its record was read whole.
         Topic t;
         if (!e.read_record(kTopic<Reader>, t)) return false;
         d.nodes[id] = std::move(t);  // a repeated key keeps the later topic
         return true;
       });
     }},
    {"created", Need::Required, [](Reader& s, Doc& d) { return s.read_i64(d.created); }},
};

inline constexpr Record<Reader, Doc> kDoc{"struct Doc", "struct Doc with 4 elements", kDocFields};

inline Result<Doc> read_doc(std::string_view text) {
  return read_document<Doc>(text, [](Reader& r, Doc& d) { return r.read_record(kDoc, d); });
}

// Writes all 14 keys, including those that may be absent on reading; an unset `parent`, `side`,
// `pos` or `color` becomes null.
inline void write_topic(Writer& w, const Topic& t) {
  w.begin_object();
  w.key("id");
  w.u64(t.id);
  w.key("text");
  w.string(t.text);
  w.key("parent");
  t.parent ? w.u64(*t.parent) : w.null();
  w.key("children");
  w.begin_array();
  for (auto c : t.children) w.u64(c);
  w.end_array();
  w.key("collapsed");
  w.boolean(t.collapsed);
  w.key("side");
  // The index is used unchecked, so a set `side` must be 0 or 1; `size` and `shape` must likewise
  // be within their arrays.
  t.side ? w.string(kSides[*t.side]) : w.null();
  w.key("note");
  w.string(t.note);
  w.key("float");
  if (t.pos) {
    w.begin_array();
    w.f32((*t.pos)[0]);
    w.f32((*t.pos)[1]);
    w.end_array();
  } else {
    w.null();
  }
  w.key("color");
  if (t.color) {
    w.begin_array();
    for (auto c : *t.color) w.u64(c);
    w.end_array();
  } else {
    w.null();
  }
  w.key("created");
  w.i64(t.created);
  w.key("width");
  w.u64(t.width);
  w.key("size");
  w.string(kSizes[t.size]);
  w.key("shape");
  w.string(kShapes[t.shape]);
  w.key("bytes");
  w.u64(t.bytes);
  w.end_object();
}

inline void write_doc(Writer& w, const Doc& d) {
  w.begin_object();
  w.key("id");
  w.u64(d.id);
  w.key("title");
  w.string(d.title);
  w.key("nodes");
  w.begin_object();
  for (const auto& [id, t] : d.nodes) {
    // JSON object keys are strings, so the id is written in decimal. The map's numeric order
    // holds: "2" comes before "10", unlike in a text sort.
    w.key(std::to_string(id));
    write_topic(w, t);
  }
  w.end_object();
  w.key("created");
  w.i64(d.created);
  w.end_object();
}

// The writer is given `out` to fill, and `finish` is called before the text is returned.
inline std::string doc_text(const Doc& d, Layout layout) {
  std::string out;
  Writer w(out, layout);
  write_doc(w, d);
  w.finish();
  return out;
}

}  // namespace vornalith::json::testing
