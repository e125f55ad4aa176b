// Judging the shipped database rules (cloud/database.rules.json) as the emulator does for
// each write, without the network around it:
//   RulesShareUpdate/entries:10000: the root update that shares a map whose document
//     holds 10,000 entries (meta, the owner's membership and people record, the document),
//     judged on the state after it. Goal: under 10 ms.
//   RulesDocPatch/entries:10000: an editor's update of 10,000 entries of a document, each
//     under its own key path (the way edits are sent).
//   RulesPresencePut: one presence record written by a member, with its server time.
//     Goal: under 20 µs.
//   RulesPresenceDeletes/locations:N: one update that removes N presence records that do
//     not exist (each its own location), as an attacker's fan-out: judged in
//     O(N log N), so 4 times the locations cost about 4 times as much.
//   RulesStreamRecheck/streams:50: after a write, the 50 streams of a namespace are judged
//     again (a stream that lost its read access is cancelled).
// The database holds 200 other shared maps beside the one written.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "tools/cloud-emulator/common.hpp"
#include "tools/cloud-emulator/rule_book.hpp"

namespace vornalith::emulator {
namespace {

const DatabaseRules& shipped() {
  static const DatabaseRules rules = [] {
    std::string error;
    std::optional<RuleSet> set = RuleSet::load(VORNALITH_SOURCE_DIR "/cloud", error);
    if (!set) std::abort();
    return std::move(set->database);
  }();
  return rules;
}

constexpr std::uint64_t kNow = 1'800'000'000'000;

User user(const std::string& uid) { return User{uid, uid + "@example.com", true, 4e9}; }

json::Value parse(std::string_view text) { return json::parse(text).value(); }

// A database with `maps` shared maps, each with an owner, an editor and a small document.
json::Value database(int maps) {
  json::Object all;
  for (int i = 0; i < maps; ++i) {
    const std::string m = "map" + std::to_string(i);
    all.insert_or_assign(m, parse(R"({"meta":{"owner":"owner","title":"T","linkRole":"none","created":1,"modified":1},
        "members":{"owner":"owner","editor":"editor"},
        "people":{"owner":{"name":"O","email":"owner@example.com","color":"#000000"}},
        "doc":{"n":{"0":{"text":{"v":"Root","c":[1,1]}}}}})"));
  }
  json::Object root;
  root.insert_or_assign("maps", json::Value(std::move(all)));
  return json::Value(std::move(root));
}

void RulesShareUpdate(benchmark::State& state) {
  const json::Value tree = database(200);
  json::Object nodes;
  for (int i = 0; i < state.range(0); ++i)
    nodes.insert_or_assign(std::to_string(i), parse(R"({"text":{"v":"Topic","c":[1,7]}})"));
  json::Object doc;
  doc.insert_or_assign("n", json::Value(std::move(nodes)));
  const json::Value meta = parse(R"({"owner":"sharer","title":"Plan","linkRole":"none","created":1,"modified":1})");
  const json::Value member("owner");
  const json::Value people = parse(R"({"name":"S","email":"sharer@example.com","color":"#000000"})");
  const json::Value document(std::move(doc));
  const std::vector<DatabaseRules::Write> writes = {
      {{"maps", "new", "doc"}, &document},
      {{"maps", "new", "members", "sharer"}, &member},
      {{"maps", "new", "meta"}, &meta},
      {{"maps", "new", "people", "sharer"}, &people},
  };
  const std::optional<User> sharer = user("sharer");
  for (auto _ : state) {
    const bool ok = shipped().can_write(tree, writes, sharer, kNow);
    if (!ok) state.SkipWithError("the share was refused");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(RulesShareUpdate)->ArgName("entries")->Arg(10000)->Unit(benchmark::kMillisecond);

void RulesDocPatch(benchmark::State& state) {
  const json::Value tree = database(200);
  std::vector<json::Value> values;
  std::vector<std::vector<std::string>> paths;
  for (int i = 0; i < state.range(0); ++i) {
    values.push_back(parse(R"({"v":"Topic","c":[2,7]})"));
    paths.push_back({"maps", "map7", "doc", "n", std::to_string(i), "text"});
  }
  std::vector<DatabaseRules::Write> writes;
  for (size_t i = 0; i < values.size(); ++i) writes.push_back({paths[i], &values[i]});
  const std::optional<User> editor = user("editor");
  for (auto _ : state) {
    const bool ok = shipped().can_write(tree, writes, editor, kNow);
    if (!ok) state.SkipWithError("the edit was refused");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(RulesDocPatch)->ArgName("entries")->Arg(10000)->Unit(benchmark::kMillisecond);

void RulesPresencePut(benchmark::State& state) {
  json::Value tree = database(200);
  const json::Value record = parse(R"({"uid":"editor","name":"E","color":"#4C6EF5","x":1.5,"y":2.5,
      "selected":5,"viewport":{"0":0,"1":0,"2":800,"3":600},"ts":1800000000000,"device":3})");
  const std::vector<DatabaseRules::Write> writes = {{{"presence", "map7", "deviceA"}, &record}};
  const std::optional<User> editor = user("editor");
  for (auto _ : state) {
    const bool ok = shipped().can_write(tree, writes, editor, kNow);
    if (!ok) state.SkipWithError("the presence write was refused");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(RulesPresencePut)->Unit(benchmark::kMicrosecond);

void RulesPresenceDeletes(benchmark::State& state) {
  const json::Value tree = database(200);
  std::vector<DatabaseRules::Write> writes;
  for (int i = 0; i < state.range(0); ++i) writes.push_back({{"presence", "map7", "gone" + std::to_string(i)}, nullptr});
  const std::optional<User> editor = user("editor");
  for (auto _ : state) {
    const bool ok = shipped().can_write(tree, writes, editor, kNow);
    if (!ok) state.SkipWithError("the removal was refused");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(RulesPresenceDeletes)->ArgName("locations")->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void RulesStreamRecheck(benchmark::State& state) {
  const json::Value tree = database(200);
  const std::vector<std::string> doc = {"maps", "map7", "doc"};
  const std::optional<User> editor = user("editor");
  for (auto _ : state) {
    int allowed = 0;
    for (int i = 0; i < state.range(0); ++i) allowed += shipped().can_read(tree, doc, editor, kNow) ? 1 : 0;
    if (allowed != state.range(0)) state.SkipWithError("a stream lost its access");
    benchmark::DoNotOptimize(allowed);
  }
}
BENCHMARK(RulesStreamRecheck)->ArgName("streams")->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vornalith::emulator
