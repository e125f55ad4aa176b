// The library of one namespace (every map with the counter that hands out map ids), the
// starter templates, and the three small text codecs of maps: outline import, Markdown
// export and the date text of map cards and comments.
//
// Invariants: map ids are unique within `Library::maps`; a map added through `take_id`
// (which `create` uses) gets an id above every id present and not below `next_id`, and
// `next_id` then moves past it, so an id handed out is not handed out again while the
// counter survives, even after its map was deleted. Only when the 64-bit id space is used
// up at the top does the rule fall back to the smallest free id (see `take_id`).
// The outline reader and the Markdown writer are linear in the size of their input and
// output, walk without recursion and end on maps whose child lists form cycles.
//
// Renamed for C++: the recursive step of Markdown export is `library::walk`.
// Threading: pure functions and plain values; UI thread in practice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/legacy.hpp"
#include "core/model.hpp"

namespace vornalith {

// [SECTION] Library

struct Library {
  std::uint32_t version = 1;  // format number; carried over from a legacy record
  std::vector<MindMap> maps;  // library order; new maps are appended
  std::uint64_t next_id = 1;  // the smallest id the next new map may take

  // Chooses the id of a map about to be added and moves `next_id` past it: the larger of
  // (highest map id + 1, or 1 for an empty library) and `next_id`. Every place that adds
  // a map (templates, imports, copies, opened shared maps) takes its id here.
  // When no id above the highest one exists (a map holds id 2^64 - 1), the smallest free
  // id from 1 up is taken instead and `next_id` stays at 2^64 - 1; the counter never
  // wraps round onto ids in use.
  [[nodiscard]] std::uint64_t take_id();

  // Appends a new map (`MindMap::create` with the taken id, the title and now) and
  // returns its id. Never fails.
  std::uint64_t create(std::string title, UnixSeconds now);

  // Every map, most recently modified first; equal times list the higher id first.
  // The pointers are valid until `maps` changes.
  [[nodiscard]] std::vector<const MindMap*> recent() const;

  // The library that older builds kept in the app-state file, from its parsed object
  // notation (legacy::parse): a record, optionally named `Library`, with "version" (u32,
  // 1 when absent), "maps" (a list of map records, required) and "next_id" (u64,
  // required), in any order; other keys are skipped and a key given twice fails. Any
  // failure rejects the whole record. The maps come repaired to the model's invariants,
  // and a map whose id repeats an earlier one's takes a new id (by `take_id`), so that
  // two maps never share one stored record.
  [[nodiscard]] static legacy::Result<Library> from_legacy(const legacy::Value& value);
};

namespace library {

// [SECTION] Starter templates

// A builder of one starter map from its map id and creation time.
using BuildFn = MindMap (*)(std::uint64_t id, UnixSeconds now);

struct Template {
  std::string_view name;   // card title; also the map's title (but for the blank map)
  std::string_view blurb;  // one line under the title
  std::string_view icon;   // one emoji
  BuildFn build;
};

// The five starter templates in card order: "Blank map", "Brainstorm", "Project plan",
// "Meeting notes", "SWOT analysis".
[[nodiscard]] const std::array<Template, 5>& templates();

// One branch of a built outline: its title and the titles of its leaves, in order.
struct OutlineRow {
  std::string_view branch;
  std::span<const std::string_view> leaves;
};

// A new map (id, title, now) whose root holds one child per row, each with the row's
// leaves as children. Topic ids are 1, 2, 3, ... in that preorder. Never fails.
[[nodiscard]] MindMap from_outline(std::uint64_t id, UnixSeconds now, std::string_view title,
                                   std::span<const OutlineRow> rows);

// [SECTION] Outline import and Markdown export

// A map (id 0, created and modified `now`) from pasted outline text: the first non-blank
// line without its leading "#" signs is the title and root; every further non-blank line
// becomes a topic, the child of the nearest earlier topic still open whose indentation
// (UTF-8 bytes of leading White_Space) is strictly smaller, with leading "-", "*", "+"
// stripped. None when the text has no non-blank line. Linear in the text's size.
[[nodiscard]] std::optional<MindMap> from_outline_text(std::string_view text, UnixSeconds now);

// How a long outline reading tells its caller how far it got, and lets it stop: called
// once every `kOutlineReportLines` lines with the bytes read so far and the topics made
// (the root included). Returning false stops the reading, which then gives none: a caller
// that reads a pasted outline of hundreds of thousands of lines on a worker shows the
// count and stops the work when the user cancels.
using OutlineProgress = std::function<bool(std::size_t read, std::size_t topics)>;
inline constexpr std::size_t kOutlineReportLines = 4096;

// `from_outline_text` with a report of its progress (see `OutlineProgress`); an empty
// `progress` reports nothing. None also when `progress` stopped the reading.
[[nodiscard]] std::optional<MindMap> from_outline_text(std::string_view text, UnixSeconds now,
                                                       const OutlineProgress& progress);

// The Markdown outline of the root's tree: "# {emoji }{text}\n\n", then one
// "{indent}- {emoji }{text}\n" per topic in preorder, folded topics included, floating
// topics left out. Texts are written as stored, without escaping.
[[nodiscard]] std::string to_markdown(const MindMap& map);

// Appends the topic and its subtree at `depth` (0: a heading) to `out`; nothing for an
// unknown id. Each topic is written once, even where child lists repeat or loop.
void walk(const MindMap& map, NodeId id, std::size_t depth, std::string& out);

// [SECTION] Date text

// "{Mon} {d}, {y}" of a Unix time in UTC, e.g. "Feb 29, 2000". Defined for every value.
[[nodiscard]] std::string format_date(UnixSeconds secs);

}  // namespace library
}  // namespace vornalith
