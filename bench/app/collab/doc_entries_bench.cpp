// Document entries of a followed 10,000-topic shared map handled by the hub's tick
// (merge into the replica, rebuild, diff, replacement of the library map, note):
//   Renames/1000: 1,000 renamed topics in one event. Goal: under 30 ms.
//   Renames/1: a single renamed topic. Goal: under 1 ms.
//   UnchangedSnapshot/1: a full snapshot equal to the replica (each stream reopening)
//     as the client hands it over, read on the stream's thread with its fingerprint (the
//     reading not counted). Goal: under 10 ms. UnchangedSnapshot/0: the same entries
//     without a fingerprint, compared entry by entry (as a snapshot that differs is).
// Each iteration writes newer stamps, so every event is taken; the harness frame around
// the tick is measured too.
//   SnapshotParse/1: what the cloud client does with that snapshot on the stream's own
//     thread before the hub sees it: the event's JSON text (the document as the database
//     nests it under its paths) read and flattened into entries, with their fingerprint;
//     SnapshotParse/0 the JSON reading alone. Off the UI thread: it delays the event,
//     it does not hold up a frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/cloud/rtdb.hpp"
#include "app/collab/collab.hpp"
#include "bench/support/maps.hpp"
#include "core/versions.hpp"
#include "tests/support/harness.hpp"
#include "tests/support/offline_hub.hpp"

namespace {

using namespace vornalith;

constexpr UnixSeconds kNow = 1'700'000'000;

// The "put" event of the whole document as the database sends it: every entry under the
// path its key names ("n/12/text" at n -> 12 -> text), and an object whose keys are
// array indexes, filled to more than half, sent as an array (so the topics under "n"
// come as one array in id order).
json::Value wire_form(const json::Value& v) {
  const json::Object* o = v.as_object();
  if (!o) return v;
  std::size_t top = 0;
  bool indexes = !o->empty();
  for (const json::Member& m : *o) {
    const auto i = sync::read_id(m.key);
    if (!i || m.key.front() == '+' || (m.key.size() > 1 && m.key.front() == '0') || *i > 1'000'000) {
      indexes = false;
      break;
    }
    top = std::max<std::size_t>(top, *i);
  }
  if (indexes && top < 2 * o->size()) {
    json::Array items(top + 1);
    for (const json::Member& m : *o) items[*sync::read_id(m.key)] = wire_form(m.value);
    return json::Value(std::move(items));
  }
  std::vector<json::Member> members;
  for (const json::Member& m : *o) members.push_back(json::Member{m.key, wire_form(m.value)});
  return json::Value(json::Object::from_members(std::move(members)));
}

std::string snapshot_event(const EntryMap& entries) {
  json::Object doc;
  for (const auto& [key, entry] : entries) {
    json::Object* at = &doc;
    std::string_view rest = key;
    for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
      const std::string part(rest.substr(0, slash));
      if (!at->find(part)) at->insert_or_assign(part, json::Value(json::Object{}));
      at = at->find(part)->as_object();
      rest.remove_prefix(slash + 1);
    }
    json::Object e;
    e.insert_or_assign("c", json::Value(json::Array{json::Value(entry.c.counter), json::Value(entry.c.device)}));
    e.insert_or_assign("v", entry.v);
    at->insert_or_assign(std::string(rest), json::Value(std::move(e)));
  }
  json::Object data;
  data.insert_or_assign("data", wire_form(json::Value(std::move(doc))));
  data.insert_or_assign("path", json::Value("/"));
  std::string out;
  json::Writer w(out);
  w.value(json::Value(std::move(data)));
  w.finish();
  return out;
}

struct Shared {
  collab::Collab hub = vornalith::testing::offline_hub();
  Library library;
  std::vector<NodeId> ids;
  EntryMap all;
  toolkit::testing::Harness h{[this](toolkit::Context& ctx) {
    benchmark::DoNotOptimize(hub.tick(ctx, library, kNow));
  }};

  Shared() {
    MindMap map = bench::balanced_map(10'000);
    map.cloud = CloudLink{"cm", "editor"};
    Replica replica(7);
    all = replica.commit(map, [](std::span<const std::uint8_t> b) { return versions::asset_hash(b); });
    Replica& mine = hub.ensure_replica(map.id);
    mine.load(all);
    library.maps.push_back(mine.build(map, [](std::string_view) { return AssetHandle{}; }));
    for (const auto& [id, node] : library.maps[0].nodes) ids.push_back(id);
    h.frame();
  }

  void renames(std::size_t count, std::uint64_t counter) {
    EntryMap entries;
    for (std::size_t i = 0; i < count; ++i)
      entries.emplace(sync::topic_key(ids[i % ids.size()], "text"),
                      Entry{json::Value("Renamed " + std::to_string(counter)), Stamp{counter, 7}});
    hub.cloud.events.emplace_back(cloud::CloudEvent::DocEntries{"cm", std::move(entries), false});
    h.frame();
  }
};

void Renames(benchmark::State& state) {
  Shared s;
  std::uint64_t counter = 1'000'000;
  for (auto _ : state) s.renames(static_cast<std::size_t>(state.range(0)), ++counter);
}
BENCHMARK(Renames)->Arg(1'000)->Arg(1)->Unit(benchmark::kMillisecond);

// The entries as the client reads them off the wire (SnapshotParse/1), each time, since
// the hub frees them and a copy lays them out in memory otherwise than the reading does.
// Arg 1 keeps the fingerprint read with them, arg 0 drops it. The reading is not counted.
void UnchangedSnapshot(benchmark::State& state) {
  Shared s;
  const std::string text = snapshot_event(s.all);
  for (auto _ : state) {
    state.PauseTiming();
    cloud::StreamEvent::Event event{"put", text, cloud::rtdb::doc_event_reading("put", text)};
    cloud::rtdb::DocReading read = cloud::rtdb::take_doc_event(event);
    if (read.doc.entries != s.all || !read.doc.full_put) state.SkipWithError("the snapshot did not read back");
    if (state.range(0) == 0) read.fingerprint.reset();
    s.hub.cloud.events.emplace_back(
        cloud::CloudEvent::DocEntries{"cm", std::move(read.doc.entries), true, read.fingerprint});
    state.ResumeTiming();
    s.h.frame();
  }
}
BENCHMARK(UnchangedSnapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);

// Arg 0: the JSON text read into a value only; arg 1: read and flattened into entries,
// with their fingerprint, as the stream's thread does.
void SnapshotParse(benchmark::State& state) {
  Shared s;
  const std::string text = snapshot_event(s.all);
  for (auto _ : state) {
    if (state.range(0) == 0) {
      json::Result<json::Value> value = json::parse(text);
      if (!value.ok()) state.SkipWithError("the snapshot did not read");
      benchmark::DoNotOptimize(value);
      continue;
    }
    cloud::ReadingPtr read = cloud::rtdb::doc_event_reading("put", text);
    const auto* doc = dynamic_cast<const cloud::rtdb::DocReading*>(read.get());
    if (!doc || doc->doc.entries.size() != s.all.size() || !doc->fingerprint)
      state.SkipWithError("the snapshot did not read back");
    benchmark::DoNotOptimize(read);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["entries"] = static_cast<double>(s.all.size());
}
BENCHMARK(SnapshotParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
