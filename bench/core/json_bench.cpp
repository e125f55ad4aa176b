// Codec throughput on a map-shaped document of 10,000 topics: reading records, parsing
// values, writing compact and pretty text, float forms and Base64. When the system has
// nlohmann/json (a bench-only comparison, never part of the product), its parse and dump of
// the same bytes run beside ours.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "tests/support/json_records.hpp"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
// Compiles in the two nlohmann benchmarks further down; without the header they are neither built
// nor registered, and the rest still runs.
#define VORNALITH_BENCH_NLOHMANN 1
#endif

namespace {

using namespace vornalith;
using namespace vornalith::json;

// The fixed seed makes every call with the same count return the same document, so the text read
// by the parsing benchmarks and the document built for writing describe the same topics.
testing::Doc make_doc(int topics) {
  std::mt19937_64 rng(42);
  testing::Doc doc;
  doc.id = 17;
  doc.title = "Quarterly planning";
  doc.created = 1700000000;
  for (int i = 0; i < topics; ++i) {
    testing::Topic t;
    t.id = static_cast<std::uint64_t>(i);
    t.text = "Topic number " + std::to_string(i) + " with some words \xe2\x80\x94 and more";
    // Topics form a tree with four children each, numbered level by level, and the two formulas
    // must stay inverse: topic 5 gets parent (5 - 1) / 4 = 1, and topic 1 lists 5 to 8. The bound
    // on the loop below keeps children within the document: of 10,000 topics, topic 2499 lists
    // 9997, 9998 and 9999 and stops before 10000.
    if (i > 0) t.parent = static_cast<std::uint64_t>((i - 1) / 4);
    for (int k = 1; k <= 4 && 4 * i + k < topics; ++k)
      t.children.push_back(static_cast<std::uint64_t>(4 * i + k));
    // Some draws below happen only for certain topics, so adding, removing or reordering one
    // shifts the random values of everything after it and changes the document being measured.
    t.collapsed = rng() % 5 == 0;
    if (i % 3 == 0) t.side = rng() % 2;
    if (i % 2 == 0) t.note = "A longer note that explains the topic.\nSecond line\twith a tab.";
    // Sevenths mostly have no short decimal form, so they exercise long float output, while -12.25
    // is exact in binary and prints briefly.
    if (i % 7 == 0) t.pos = std::array<float, 2>{static_cast<float>(rng() % 5000) / 7.0f, -12.25f};
    if (i % 2 == 0) t.color = std::array<std::uint8_t, 3>{12, 200, 99};
    t.created = 1700000000 + i;
    t.width = 320;
    t.size = rng() % 3;
    t.shape = rng() % 9;
    doc.nodes[t.id] = std::move(t);
  }
  return doc;
}

// Built on the first call and kept for the whole process. Callers take the reference before their
// timed loop, so building the text never counts as parsing time.
const std::string& compact_text() {
  static const std::string text = testing::doc_text(make_doc(10000), Layout::Compact);
  return text;
}

void BM_ReadRecords(benchmark::State& state) {
  const std::string& text = compact_text();
  for (auto _ : state) {
    auto doc = testing::read_doc(text);
    // SkipWithError does not leave the loop body; the rest of this pass still runs, and the loop
    // ends afterwards.
    if (!doc) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

void BM_ParseValue(benchmark::State& state) {
  const std::string& text = compact_text();
  for (auto _ : state) {
    auto v = parse(text);
    if (!v) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond);

void BM_SkipValue(benchmark::State& state) {
  const std::string& text = compact_text();
  for (auto _ : state) {
    Reader r(text);
    // finish() runs only when the skip succeeded, and a failure of either one fails the benchmark.
    if (!r.skip_value() || !r.finish()) state.SkipWithError("skip failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipValue)->Unit(benchmark::kMillisecond);

// Argument 0 writes compact text, argument 1 pretty text. The throughput counts the bytes of the
// layout written, so compare the two layouts by time rather than by rate.
void BM_WriteRecords(benchmark::State& state) {
  const testing::Doc doc = make_doc(10000);
  const auto layout = state.range(0) ? Layout::Pretty : Layout::Compact;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A fresh string each pass, so the growth of the output buffer is part of the measured time.
    std::string out;
    Writer w(out, layout);
    testing::write_doc(w, doc);
    bytes = w.finish().size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WriteValue(benchmark::State& state) {
  // Parsed once before the loop, so only dump() is timed.
  const Value v = *parse(compact_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = v.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteValue)->Unit(benchmark::kMillisecond);

#ifdef VORNALITH_BENCH_NLOHMANN
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = compact_text();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  const auto j = nlohmann::json::parse(compact_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = j.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
#endif

void BM_FormatF32(benchmark::State& state) {
  std::mt19937 rng(1);
  std::vector<float> values(4096);
  // Draws of 0 to 99999 become multiples of 1/64 from -700 to 862.484375, all exact in a float; a
  // draw of 1 gives -699.984375. The values are made beforehand, so the loop times formatting
  // alone.
  for (float& v : values) v = static_cast<float>(rng() % 100000) / 64.0f - 700.0f;
  char buf[kMaxNumberChars];
  for (auto _ : state)
    for (float v : values) benchmark::DoNotOptimize(format_f32(v, buf));
  // One iteration formats all 4096 values, so the item rate is per number, while the reported time
  // is per batch.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_FormatF32);

void BM_Base64(benchmark::State& state) {
  // One mebibyte of seeded random bytes; the cast keeps the low eight bits of each draw.
  std::vector<std::uint8_t> bytes(1 << 20);
  std::mt19937 rng(2);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  const std::string text = base64::encode(bytes);
  std::vector<std::uint8_t> back;
  std::string error;
  for (auto _ : state) {
    // Argument 0 encodes, argument 1 decodes the text encoded above. The decoding output and error
    // string live outside the loop and are handed to every pass.
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(base64::encode(bytes));
    } else if (!base64::decode(text, back, error)) {
      state.SkipWithError("decode failed");
    }
  }
  // Both directions count the raw bytes, not the Base64 text, which is a third longer, so their
  // rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
