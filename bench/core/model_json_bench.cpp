// Native map JSON of a 10,000-topic map with text, styles, notes and comments: our reader
// into a MindMap and our writers, beside nlohmann/json's parse into its DOM and dump, and
// simdjson's DOM parse of the same bytes (bench-only comparisons, never part of the
// product; each runs when its package is installed).
// Argument 0: ordinary text. Argument 1: every text, note and comment holds a quotation
// mark and a line break, so that every string takes the escaping path of the writer.
// Targets: our full read at least 2x nlohmann's parse; our compact write at least 3x
// nlohmann's dump.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/model.hpp"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
// Set only when the header is found; it switches on the nlohmann parse and dump benchmarks below.
#define VORNALITH_BENCH_NLOHMANN 1
#endif
#ifdef VORNALITH_BENCH_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using namespace vornalith;

// Fills the nodes directly instead of inserting through the map's methods, so this function itself
// has to keep parent and children in agreement and set next_id. The seed is fixed, and `escapes`
// draws no random numbers, so the plain and the escaped map differ only in their strings.
MindMap make_map(int topics, bool escapes) {
  std::mt19937_64 rng(7);
  MindMap m = MindMap::create(1, "Quarterly planning", 1700000000);
  const std::string mark = escapes ? "\"quoted\"\n" : "";
  for (int i = 1; i < topics; ++i) {
    // Four children per topic: topics 1 to 4 go under 0, and 5 to 8 under 1. The parent's number
    // is always lower than i, so it is already in the map when at() looks it up below; for the
    // first four this relies on create() having made topic 0.
    const NodeId parent{static_cast<std::uint64_t>((i - 1) / 4)};
    Node n;
    n.id = NodeId{static_cast<std::uint64_t>(i)};
    n.text = "Topic " + std::to_string(i) + " with a few words " + mark + "\xe2\x80\x94 and more";
    n.parent = parent;
    n.collapsed = rng() % 7 == 0;
    n.style.bold = rng() % 3 == 0;
    n.style.text_size = static_cast<TextSize>(rng() % 4);
    n.style.shape = static_cast<TopicShape>(rng() % 9);
    // The cast wraps at 256, so topic 300 gets a blue value of 44 and the colours vary from topic
    // to topic.
    if (i % 2 == 0) n.style.color = Rgb{12, 200, static_cast<std::uint8_t>(i)};
    if (i % 5 == 0) n.style.icon = "\xf0\x9f\x9a\x80";
    if (i % 3 == 0) n.style.line_style = LineStyle::Dashed;
    if (i % 2 == 0)
      n.note = "A longer note that explains the topic " + mark + "and then says a bit more.";
    if (i % 4 == 0) n.comments.push_back({"Looks good " + mark + "to me", 1700000000 + i});
    if (i % 11 == 0) n.float_pos = FloatPos{static_cast<float>(rng() % 5000) / 7.0f, -12.25f};
    m.nodes.emplace(n.id, std::move(n));
    // The parent is looked up after the insertion, so no reference into the container is held
    // across it. Appending in order of i leaves the children sorted by id.
    m.nodes.at(parent).children.push_back(NodeId{static_cast<std::uint64_t>(i)});
  }
  // Ids 0 to topics - 1 are taken, so the next free one equals the count, 10000 for the samples.
  m.next_id = static_cast<std::uint64_t>(topics);
  // Links each 50th topic to its successor: 1 to 2, 51 to 52, up to 9951 to 9952, which makes 200
  // connections for 10,000 topics. The bound on i + 1 ensures that the target exists.
  for (int i = 1; i + 1 < topics; i += 50) {
    Connection c;
    c.id = static_cast<ConnectionId>(i);
    c.from = NodeId{static_cast<std::uint64_t>(i)};
    c.to = NodeId{static_cast<std::uint64_t>(i + 1)};
    c.label = "depends on";
    c.curvature = 0.3f;
    m.connections.push_back(c);
  }
  return m;
}

// The first call builds both maps, whichever one is asked for; later calls return the same
// objects, so the references stay valid for the whole run.
const MindMap& sample(bool escapes) {
  static const MindMap plain = make_map(10000, false);
  static const MindMap escaped = make_map(10000, true);
  return escapes ? escaped : plain;
}

// Both texts come from our own compact writer, so each reader measured here, ours or a library's,
// parses identical bytes. The first call also builds the sample maps, which is why callers fetch
// the text before their loop.
const std::string& sample_text(bool escapes) {
  static const std::string plain = [] {
    std::string out;
    sample(false).to_json(out);
    return out;
  }();
  static const std::string escaped = [] {
    std::string out;
    sample(true).to_json(out);
    return out;
  }();
  return escapes ? escaped : plain;
}

// Call it after the timed loop, when state.iterations() holds the number of completed passes;
// before the loop it would be zero.
void set_bytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_MapRead(benchmark::State& state) {
  const std::string& text = sample_text(state.range(0) != 0);
  for (auto _ : state) {
    auto m = MindMap::from_json(text);
    if (!m) state.SkipWithError("the sample does not read");
    benchmark::DoNotOptimize(m);
  }
  set_bytes(state, sample_text(state.range(0) != 0).size());
}
BENCHMARK(BM_MapRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MapWriteCompact(benchmark::State& state) {
  const MindMap& m = sample(state.range(0) != 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Starts empty each pass, so allocating and growing the output is timed along with the
    // writing.
    std::string out;
    m.to_json(out);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state, bytes);
}
BENCHMARK(BM_MapWriteCompact)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The rate counts the indentation as output, so it can look better than the compact writer's for
// the same map; the time per pass is the fairer comparison between the two.
void BM_MapWritePretty(benchmark::State& state) {
  const MindMap& m = sample(state.range(0) != 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    m.to_json_pretty(out);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state, bytes);
}
BENCHMARK(BM_MapWritePretty)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef VORNALITH_BENCH_NLOHMANN
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = sample_text(state.range(0) != 0);
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_NlohmannParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  // The DOM is built once, outside the timing, from the text of the chosen sample. The byte count
  // below is that of nlohmann's own output, not of our text.
  const auto j = nlohmann::json::parse(sample_text(state.range(0) != 0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = j.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state, bytes);
}
BENCHMARK(BM_NlohmannDump)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

#ifdef VORNALITH_BENCH_SIMDJSON
void BM_SimdjsonParse(benchmark::State& state) {
  // simdjson may read a little past the end of its input, so the text is copied into a padded
  // buffer. The copy is made before the loop and is not timed.
  const simdjson::padded_string text(sample_text(state.range(0) != 0));
  // Kept across passes so that its buffers are reused, whereas the nlohmann benchmark builds and
  // frees a whole DOM each pass. The parsed element points into the parser's memory and is valid
  // only until the next parse.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(text).get(doc) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_SimdjsonParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
