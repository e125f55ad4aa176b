// The large maps the benchmarks and the end-to-end measure work on: balanced trees of
// fan-out 6 whose topics hold 20 characters of made-up words, the same for a given size
// from run to run.
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/model.hpp"

namespace vornalith::bench {

// A topic text of exactly 20 characters from made-up words; `seed` moves on.
inline std::string twenty_characters(std::uint32_t& seed) {
  static const char* kSyllables[] = {"ka", "lo", "mer", "ion", "ta", "ve", "ri", "son", "pla", "nu",
                                     "dex", "ar", "po", "lin", "gra", "mo", "sta", "te", "qui", "ber"};
  std::string t;
  while (t.size() < 20) {
    if (!t.empty()) t += ' ';
    seed = seed * 1664525u + 1013904223u;
    t += kSyllables[(seed >> 16) % std::size(kSyllables)];
  }
  t.resize(20);
  if (t.back() == ' ') t.back() = 'x';
  return t;
}

// A text of made-up words of 8 to 30 characters; `rng` moves on.
inline std::string made_up_text(std::mt19937& rng) {
  static const char* kSyllables[] = {"ka", "lo", "mer", "ion", "ta", "ve", "ri", "son", "pla", "nu",
                                     "dex", "ar", "po", "lin", "gra", "mo", "sta", "te", "qui", "ber"};
  std::string t;
  const std::size_t length = 8 + rng() % 23;
  while (t.size() < length) {
    if (!t.empty()) t += ' ';
    t += kSyllables[rng() % std::size(kSyllables)];
  }
  return t;
}

// The render and export benchmarks' map of `topics` topics: 8 first-level branches, each
// topic with up to 6 children, filled breadth first; texts from `made_up_text`; 20
// connections among the first 4,510 topics (so `topics` must be larger); nothing folded.
inline MindMap tall_map(std::size_t topics) {
  std::mt19937 rng(7);
  MindMap map = MindMap::create(1, "Ten thousand topics", 0);
  std::vector<NodeId> queue{map.root};
  std::size_t head = 0;
  while (map.nodes.size() < topics) {
    const NodeId parent = queue[head++];
    const std::size_t n = parent == map.root ? 8 : 6;
    for (std::size_t i = 0; i < n && map.nodes.size() < topics; ++i) {
      queue.push_back(*map.insert_child(parent, std::nullopt, made_up_text(rng)));
    }
  }
  for (std::size_t i = 0; i < 20; ++i) map.connect(queue[10 + i * 37], queue[500 + i * 211]);
  return map;
}

// Fills the branch under `top` breadth first, six children per topic, until the whole map
// has `topics` topics.
inline void fill_balanced(MindMap& map, NodeId top, std::size_t topics, std::uint32_t& seed) {
  std::vector<NodeId> queue{top};
  for (std::size_t head = 0; head < queue.size() && map.nodes.size() < topics; ++head)
    for (std::size_t i = 0; i < 6 && map.nodes.size() < topics; ++i)
      queue.push_back(*map.insert_child(queue[head], std::nullopt, twenty_characters(seed)));
}

// A balanced map of `topics` topics, the root included: topic k (k >= 1) hangs under
// topic (k - 1) / 6, so ids follow the breadth-first order.
inline MindMap balanced_map(std::size_t topics, std::uint64_t id = 1, std::string title = "A balanced map",
                            UnixSeconds created = 0) {
  MindMap map = MindMap::create(id, std::move(title), created);
  std::uint32_t seed = 11;
  fill_balanced(map, map.root, topics, seed);
  return map;
}

// A flat map of `topics` topics, the root included: every other topic is a child of the
// root (what a pasted outline of that many lines at one level becomes).
inline MindMap flat_map(std::size_t topics, std::uint64_t id = 1, std::string title = "A flat outline",
                        UnixSeconds created = 0) {
  MindMap map = MindMap::create(id, std::move(title), created);
  std::uint32_t seed = 11;
  while (map.nodes.size() < topics) (void)map.insert_child(map.root, std::nullopt, twenty_characters(seed));
  return map;
}

// A balanced map of 10,000 topics whose root's first child heads a branch of 1,000 topics
// (the child included), for the benchmarks that move or delete a large branch.
inline MindMap branched_map() {
  MindMap map = MindMap::create(1, "A balanced map", 0);
  std::uint32_t seed = 11;
  const NodeId branch = *map.insert_child(map.root, std::nullopt, twenty_characters(seed));
  fill_balanced(map, branch, 1'000 + 1, seed);
  fill_balanced(map, map.root, 10'000, seed);
  return map;
}

}  // namespace vornalith::bench
