// The large maps the benchmarks and the end-to-end measure work on: balanced trees of
// fan-out 6 whose topics hold 20 characters of made-up words, the same for a given size
// from run to run.
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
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

}  // namespace vornalith::bench
