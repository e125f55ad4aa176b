// A long text as a pasted outline brings it: the benchmarks of what a huge text costs in
// a topic and in a text field, the same from run to run.
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <iterator>
#include <random>
#include <string>

namespace vornalith::bench {

// Lines of made-up words, 60 to 70 characters each, indented as an outline, until the
// text holds at least `bytes` bytes.
inline std::string outline_lines(std::size_t bytes) {
  static const char* kWords[] = {"plan", "trip", "Kyoto", "budget", "museum", "train", "ticket", "lunch", "notes"};
  std::mt19937 rng(7);
  std::string out;
  out.reserve(bytes + 80);
  while (out.size() < bytes) {
    std::string line = std::string(2 * (rng() % 4), ' ') + "- ";
    while (line.size() < 60) line += std::string(kWords[rng() % std::size(kWords)]) + ' ';
    line.back() = '\n';
    out += line;
  }
  return out;
}

}  // namespace vornalith::bench
