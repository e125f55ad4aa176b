// Outline import and Markdown export of a 100,000-line outline (goals: import under
// 100 ms, export under 20 ms), plus hostile outlines for import: a million lines, and
// deep indentation built up and abandoned again and again. Then the steps of loading a
// library's largest map, a record of 1,000,000 topics (about 513 MB): parsing the
// record's text into the map, and repairing it to the model's invariants. Each reports
// the process's peak resident memory (run one at a time with --benchmark_filter for a
// peak of that step alone).
#include "core/library.hpp"

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <random>
#include <span>
#include <string>

#include "bench/support/maps.hpp"
#include "core/versions.hpp"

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

// [SECTION] Loading the largest map

namespace record {

using vornalith::MindMap;
using vornalith::Snapshot;

// The process's peak resident set in MB.
double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

// The stored record of a balanced map of a million topics, as the store keeps it.
const std::string& million_record() {
  static const std::string text = Snapshot{vornalith::bench::balanced_map(1'000'000), {}}.to_json();
  return text;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void BM_MillionTopicRecord_Parse(benchmark::State& state) {
  const std::string& text = million_record();
  for (auto _ : state) {
    auto read = Snapshot::from_json(bytes_of(text));
    if (!read) state.SkipWithError("the record did not read");
    benchmark::DoNotOptimize(read);
  }
  state.counters["record_mb"] = static_cast<double>(text.size()) / (1024 * 1024);
  state.counters["peak_mb"] = peak_mb();
}
BENCHMARK(BM_MillionTopicRecord_Parse)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MillionTopicRecord_Repair(benchmark::State& state) {
  auto read = Snapshot::from_json(bytes_of(million_record()));
  for (auto _ : state) {
    state.PauseTiming();
    MindMap map = read->map;
    state.ResumeTiming();
    benchmark::DoNotOptimize(map.repair());
  }
  state.counters["peak_mb"] = peak_mb();
}
BENCHMARK(BM_MillionTopicRecord_Repair)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace record
