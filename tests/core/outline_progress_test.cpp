// The outline reader's progress report and stop: how far a long reading got, and a
// reading stopped part-way that gives no map (never a map of the lines read so far).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/library.hpp"

namespace vornalith {
namespace {

// "# Title" and `lines` items, every tenth one a level deeper.
std::string outline(std::size_t lines) {
  std::string out = "# Title\n";
  for (std::size_t k = 0; k < lines; ++k) out += (k % 10 == 9 ? "  - Item " : "- Item ") + std::to_string(k) + "\n";
  return out;
}

TEST(OutlineProgress, ReportsGrowingCountsAndGivesTheSameMap) {
  const std::string text = outline(3 * library::kOutlineReportLines + 5);
  std::vector<std::pair<std::size_t, std::size_t>> reports;
  const auto map = library::from_outline_text(text, 7, [&](std::size_t read, std::size_t topics) {
    reports.emplace_back(read, topics);
    return true;
  });
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, *library::from_outline_text(text, 7));  // the report changes nothing
  // One report per kOutlineReportLines lines after the title's, made before that line is
  // read: the root and one topic for each line before it.
  ASSERT_EQ(reports.size(), 3u);
  for (std::size_t k = 0; k < reports.size(); ++k) {
    EXPECT_GT(reports[k].first, k == 0 ? 0 : reports[k - 1].first);
    EXPECT_LT(reports[k].first, text.size());
    EXPECT_EQ(reports[k].second, (k + 1) * library::kOutlineReportLines) << k;
  }
}

TEST(OutlineProgress, AStoppedReadingGivesNoMap) {
  const std::string text = outline(10 * library::kOutlineReportLines);
  struct Case {
    std::size_t stop_at;  // the report that answers false (1: the first)
  };
  for (const Case c : {Case{1}, Case{5}, Case{10}}) {
    std::size_t calls = 0;
    const auto map = library::from_outline_text(text, 0, [&](std::size_t, std::size_t) { return ++calls < c.stop_at; });
    EXPECT_FALSE(map) << c.stop_at;
    EXPECT_EQ(calls, c.stop_at) << "the reading went on after it was stopped";
  }
}

}  // namespace
}  // namespace vornalith
