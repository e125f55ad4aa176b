// Native map JSON and JSON values of the map document: the pieces that callers embed in
// records of their own. The whole-map, asset, topic and connection entry points are
// members of the model types (core/model.hpp); their definitions live in model_json.cpp.
//
// Native map JSON. Every record is an object whose members stand in field order, every
// member always written: an absent optional value is null, except `original` of a topic
// image, which is left out. Tables keyed by ids ("nodes", "assets") are objects whose
// member names are the ids in decimal digits, in ascending order. Enum values are their
// variant names. 32-bit floats use the shortest text that reads back as the same float.
//
// The keys of every record, their order and which are required come from the record's
// field list (core/model_fields.hpp), shared by the readers, the writer and the values.
//
// Reading follows the codec's record rules (core/json.hpp): unknown keys are skipped, a
// repeated record key fails, required keys are checked at the closing brace in field
// order, records may be arrays of their values in field order. A short array fails with
// "invalid length {}, expected {}" naming the index of the first missing element that the
// array form requires; for every record but the connection that is the number of elements
// found, while a connection array of three to eight elements names the index of `start`
// or `end` (7 or 8), which its array form requires although an object may leave them out.
// Readers check the shape only: a map whose tree is broken reads without error, and
// callers repair maps from outside (MindMap::repair).
//
// Finite floats only: the model never holds a NaN or an infinity, and the readers refuse
// a number beyond the 32-bit float range ("invalid value: floating point `{}`, expected
// f32"). Should a non-finite float reach a writer all the same, it is written as 0.0, in
// native JSON and in values alike, never as null: a null there would make the whole map
// (or the topic in a rebuilt map) unreadable.
//
// Threading: pure functions of their arguments.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/model.hpp"
#include "core/model_fields.hpp"

namespace vornalith::model_json {

// Keys of a topic record in field order ("id", "text", ... "float"), from the topic's field
// list; Node::field_by_name indexes this list.
inline constexpr std::array<std::string_view, 14> kNodeKeys = model_fields::names<Node>();

// [SECTION] Native map JSON inside a caller's record

// Writes the map's object as the next value of `w` (in the writer's layout).
void write_map(json::Writer& w, const MindMap& map);
// Room for the text of a map (compact, or pretty), so that a large map is written into
// one buffer reserved ahead instead of being copied at every doubling (long texts may
// still pass it; the writer then grows as usual).
[[nodiscard]] std::size_t text_estimate(const MindMap& map, bool pretty);
// Writes the asset's object as the next value of `w`.
void write_asset(json::Writer& w, const Asset& asset);

// Reads one map record at the reader's position and stops after its closing brace or
// bracket; what may follow is the enclosing reader's business. On failure the reader
// holds the error and `out` is unspecified. `out` should be a default MindMap.
[[nodiscard]] bool read_map(json::Reader& r, MindMap& out);
// Reads one asset record at the reader's position.
[[nodiscard]] bool read_asset(json::Reader& r, Asset& out);

// [SECTION] Values of enums (the layout mode among them)

// The value of an enum variant: the string of its name.
template <DocumentEnum E>
json::Value enum_value(E e) {
  return json::Value(name(e));
}
inline json::Value layout_value(LayoutMode mode) { return enum_value(mode); }

// Reads an enum from a value: its name as a string, or an object whose one key is the
// name with the value null. LayoutMode::from_value is enum_from_value<LayoutMode>.
template <DocumentEnum E>
json::Result<E> enum_from_value(const json::Value& v) {
  return json::read_from_value<E>(v, [](json::ValueReader& r, E& out) {
    std::size_t index = 0;
    if (!r.read_enum(variant_names<E>(), index)) return false;
    out = static_cast<E>(index);
    return true;
  });
}

// The same for an optional enum: null gives none.
template <DocumentEnum E>
json::Result<std::optional<E>> optional_enum_from_value(const json::Value& v) {
  if (v.is_null()) return std::optional<E>();
  auto e = enum_from_value<E>(v);
  if (!e) return e.error();
  return std::optional<E>(*e);
}

inline json::Result<LayoutMode> layout_from_value(const json::Value& v) {
  return enum_from_value<LayoutMode>(v);
}

}  // namespace vornalith::model_json
