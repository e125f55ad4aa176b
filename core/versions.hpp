// Version records of a map: the record kept in the map's version index (Version), the
// stored state of one version (Snapshot), the content hash that names asset bytes
// everywhere (asset_hash), the scan of a stored snapshot's asset hashes (asset_refs) and
// the pruning rule that thins old automatic versions (prune).
//
// Stored forms:
//   index     one compact JSON array of Version objects in recording order, each with
//             the keys id, map_id, created, author, label, kind, topics, stats in that
//             order (author and label null when absent, never left out).
//   snapshot  one compact JSON object {"map":<native map JSON, its own "assets" empty>,
//             "assets":{"<asset id>":"<content hash>",...}}, "map" first, asset ids in
//             ascending numeric order ("9" before "10"). The store keeps it raw-Deflate
//             compressed and the asset bytes once per hash.
//
// Reading an index is lenient per record and strict per text: an element that is not a
// readable record is skipped (counted in Index::skipped) so that one damaged record does
// not empty a map's history; text that is not one JSON array fails as a whole, and the
// store must then keep that text aside rather than write a new index over it.
// Threading: pure functions; no shared state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diff.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "core/style.hpp"

namespace vornalith {

// Why a version was recorded. Only Named matters to pruning.
enum class VersionKind : std::uint8_t {
  Auto,           // by the timer, on closing the editor, or unnamed from the panel
  Named,          // named by the user; never pruned
  BeforeRestore,  // the state just before an older version was restored
  Import,         // the state before an import; kept by the format, recorded by nothing
};

template <> struct VariantNames<VersionKind> {
  static constexpr std::array<std::string_view, 4> names{"Auto", "Named", "BeforeRestore",
                                                         "Import"};
};

// One version of one map.
struct Version {
  std::uint64_t id = 0;      // unique within its map (Unix ms, raised past the highest)
  std::uint64_t map_id = 0;
  UnixSeconds created = 0;
  std::optional<std::string> author;  // the store leaves it absent
  std::optional<std::string> label;   // the name given in the history panel
  VersionKind kind = VersionKind::Auto;
  std::size_t topics = 0;  // every topic of the map, root and floating ones included
  Stats stats;             // since the map's previous version; zero for the first
  friend bool operator==(const Version&, const Version&) = default;
};

// The stored state of one version: the map without asset bytes, and its asset ids with
// their content hashes.
struct Snapshot {
  MindMap map;  // written with an empty asset table whatever it holds
  std::map<AssetId, std::string> assets;

  // The compact snapshot text (see the header comment).
  [[nodiscard]] std::string to_json() const;
  // The same text handed to `sink` in pieces as it is written (see json::Writer), so that
  // it is never whole in memory.
  void to_json(const json::Writer::Sink& sink) const;
  // Reads the decompressed snapshot text: both keys required, a key twice is an error,
  // other keys skipped; the two-element array form is accepted too.
  [[nodiscard]] static json::Result<Snapshot> from_json(std::span<const std::uint8_t> bytes);
};

namespace versions {

// A read index: the records in stored order, and how many elements were skipped because
// they did not read as a record.
struct Index {
  std::vector<Version> versions;
  std::size_t skipped = 0;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string asset_hash(std::span<const std::uint8_t> bytes);

// The distinct content hashes that a stored (raw-Deflate compressed) snapshot names,
// ascending by byte value. Only the snapshot's "assets" member is built; the map is
// skipped unread. Empty on any failure.
[[nodiscard]] std::vector<std::string> asset_refs(std::span<const std::uint8_t> stored);

// The ids of the versions to delete, ascending. Named versions and those at most a day
// old stay; older ones keep one version (the highest id) per UTC hour up to 7 days old,
// per UTC day up to 90 days, and per 7-day span from the epoch beyond.
[[nodiscard]] std::vector<std::uint64_t> prune(std::span<const Version> versions,
                                               UnixSeconds now);

// The index text of the records, in the given order.
[[nodiscard]] std::string to_json(std::span<const Version> versions);

// Reads an index (see the header comment): fails only when the text is not one JSON
// array; elements that do not read as a Version are skipped and counted.
[[nodiscard]] json::Result<Index> from_json(std::span<const std::uint8_t> bytes);

// One element of an index, strictly: keys in any order, other keys skipped, a key twice
// or a missing id, map_id, created, kind or topics is an error; author and label absent
// read as none, stats absent as zero; the array form holds the eight values in key
// order, stats optional.
[[nodiscard]] json::Result<Version> version_from_json(std::string_view text);

}  // namespace versions
}  // namespace vornalith
