// Outline import and Markdown export of a 100,000-line outline (goals: import under
// 100 ms, export under 20 ms), plus hostile outlines for import: a million lines, and
// deep indentation built up and abandoned again and again.
#include "core/library.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

using vornalith::library::from_outline_text;
using vornalith::library::to_markdown;

// A pasted outline of `lines` items, nested up to six levels, with words of mixed length
// and some non-ASCII text.
std::string outline(std::size_t lines) {
  static const char* const kWords[] = {"plan", "review", "budget", "caf\xC3\xA9", "launch", "team", "risk",
                                       "\xE6\x97\xA5\xE7\xA8\x8B", "follow up", "notes"};
  std::mt19937 rng(3);
  std::string text = "# Outline\n";
  std::size_t depth = 0;
  for (std::size_t k = 0; k < lines; ++k) {
    const auto roll = rng() % 3;
    if (roll == 0 && depth < 5) ++depth;
    if (roll == 1 && depth > 0) depth -= 1 + rng() % depth;
    text.append(2 * depth, ' ');
    text += "- ";
    const auto words = 1 + rng() % 5;
    for (unsigned w = 0; w < words; ++w) {
      if (w > 0) text += ' ';
      text += kWords[rng() % std::size(kWords)];
    }
    text += '\n';
  }
  return text;
}

void BM_OutlineImport_100k(benchmark::State& state) {
  const std::string text = outline(100'000);
  for (auto _ : state) {
    auto map = from_outline_text(text, 0);
    benchmark::DoNotOptimize(map);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OutlineImport_100k)->Unit(benchmark::kMillisecond);

void BM_MarkdownExport_100k(benchmark::State& state) {
  const auto map = from_outline_text(outline(100'000), 0);
  for (auto _ : state) {
    std::string text = to_markdown(*map);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_MarkdownExport_100k)->Unit(benchmark::kMillisecond);

void BM_OutlineImport_MillionLines(benchmark::State& state) {
  std::string text = "Root\n";
  for (int k = 0; k < 1'000'000; ++k) text += k % 2 == 0 ? "- x\n" : "  \n";
  for (auto _ : state) {
    auto map = from_outline_text(text, 0);
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_OutlineImport_MillionLines)->Unit(benchmark::kMillisecond);

// Teeth of 2,000 levels: each tooth nests one level per line, then a line at the margin
// closes the whole branch at once.
void BM_OutlineImport_DeepIndentation(benchmark::State& state) {
  std::string text = "Root\n";
  for (int tooth = 0; tooth < 10; ++tooth) {
    for (int d = 0; d < 2'000; ++d) {
      text.append(static_cast<std::size_t>(d), '\t');
      text += "x\n";
    }
  }
  for (auto _ : state) {
    auto map = from_outline_text(text, 0);
    benchmark::DoNotOptimize(map);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OutlineImport_DeepIndentation)->Unit(benchmark::kMillisecond);

}  // namespace
