// Find-in-map: the topics of a map that contain a query in their text, note, comments or
// link, with a snippet for each, and the ancestor path of a topic.
//
// Matching is case-insensitive through lower-case mappings: topic texts, links and the
// query use the full mapping (a character may become several, "İ" becomes "i" and a
// combining dot), while notes and comments use the one-for-one mapping so that positions
// in the lowered copy are positions in the note and the snippet can be cut from the
// original. Hence a query "İ" finds texts holding "İ" but not notes holding it.
// Positions and the snippet's context are counted in Unicode scalar values.
// Nothing is cached: the work is linear in the size of the texts tried. The editor
// searches a large map off the frame, over a few threads, each with a `Matcher` of its
// own.
// Threading: pure functions and values; a Matcher is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace vornalith::search {

// Where a topic matched, in the order in which a topic's parts are tried.
enum class MatchField : std::uint8_t { Text, Note, Comment, Link };

// One result; a topic yields at most one.
struct Match {
  NodeId id;
  MatchField field = MatchField::Text;
  // The whole text for Text, the whole link for Link, an excerpt for Note and Comment.
  std::string snippet;
  friend bool operator==(const Match&, const Match&) = default;
};

// Characters of context kept on each side of a hit in an excerpt.
inline constexpr std::size_t kExcerptContext = 24;

// A query made ready for matching many topics: trimmed of White_Space and lower-cased in
// full once, with the scratch space that matching outside ASCII reuses. Matching on
// several threads takes a Matcher each; one Matcher is not shared between threads.
class Matcher {
 public:
  explicit Matcher(std::string_view query);
  ~Matcher();
  Matcher(Matcher&&) noexcept;
  Matcher& operator=(Matcher&&) noexcept;

  // True for a query of White_Space only, which matches nothing.
  [[nodiscard]] bool blank() const;
  // The match of the topic `node` under the id `id`: its text, note, comments and link
  // tried in that order; none for a blank query or no hit.
  [[nodiscard]] std::optional<Match> match(NodeId id, const Node& node);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The matches of the query (trimmed of White_Space, lower-cased in full) in MindMap::dfs
// order; empty for a query that is blank.
[[nodiscard]] std::vector<Match> search(const MindMap& map, std::string_view query);

// True when the full lower-case form of `text` contains `needle` (already lower-cased)
// byte for byte; an empty needle is in every text.
[[nodiscard]] bool contains(std::string_view text, std::string_view needle);

// The text around the first hit of `needle` (already lower-cased, not empty) in the
// one-for-one lowered text: up to 24 characters on each side, every White_Space
// character as one space, trimmed, with "…" where the text was cut. None when there is
// no hit.
[[nodiscard]] std::optional<std::string> excerpt(std::string_view text, std::string_view needle);

// The topic's ancestors, its parent first and the top of its tree last; empty for the
// root, a floating topic or an unknown id. A parent id naming no topic is listed and
// ends the walk; so does an ancestor met twice (a damaged map).
[[nodiscard]] std::vector<NodeId> path_ids(const MindMap& map, NodeId id);

}  // namespace vornalith::search
