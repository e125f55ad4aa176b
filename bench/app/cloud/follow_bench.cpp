// The cloud client's per-frame driver with many followed maps (no network: the streams'
// messages are handed to the inbox as their reader threads would).
//   FollowPollPuts/maps:1000: one `Cloud::poll` that takes one "put" from each of the
//     2,000 streams of 1,000 followed maps (a document put with two entries, a presence
//     put with one record) and turns them into events. Goal: under 5 ms.
//   FollowPollIdle/maps:1000: one `Cloud::poll` with 1,000 followed maps and nothing
//     arrived: the throttled sends and presence expiry find nothing to do. Goal: under
//     0.2 ms.
//   PresenceCrowdPoll/records:40000/mirror:1: the UI thread's part of one presence patch
//     that brings one member's 40,000 records (a member rewriting them): one `Cloud::poll`
//     that takes the event as the stream's mirror read it. Goal: under 1 ms, whatever
//     the count.
//   PresenceCrowdPoll/records:N/mirror:0: the same event read as the event alone (the form
//     the UI thread got before the mirror), which the UI thread applies record by record.
//   PresenceCrowdReader/records:40000: the stream thread's part: the mirror reading the
//     event. Off the UI thread; reported to show where the work went.
// Run: build/release/bench/app_bench --benchmark_filter='FollowPoll|PresenceCrowd'
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/cloud.hpp"
#include "app/cloud/follow.hpp"

namespace vornalith::cloud {
namespace {

// A signed-in client following `maps` maps whose streams reached nothing: their ends were
// taken from the inbox unread, so the streams still count as open.
Cloud following(int maps) {
  Endpoints e = Endpoints::emulators("127.0.0.3");
  e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.3:9";  // nothing listens
  Cloud c = Cloud::create(false, 7, CloudOptions{e});
  c.auth = Auth{Session{"u1", "ann@example.com", "Ann", "", "password", true, "refresh"}, "tok", 1e12};
  for (int i = 0; i < maps; ++i) c.follow("map" + std::to_string(i));
  std::size_t seen = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen < static_cast<std::size_t>(2 * maps) && std::chrono::steady_clock::now() < until) {
    seen += c.net.take_inbox().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return c;
}

void FollowPollPuts(benchmark::State& state) {
  Cloud c = following(static_cast<int>(state.range(0)));
  std::vector<std::uint64_t> doc;
  std::vector<std::uint64_t> presence;
  for (const auto& [map, f] : c.follows) {
    doc.push_back(f.doc_stream->id());
    presence.push_back(f.presence_stream->id());
  }
  // As the database writes them: members in key order.
  const std::string doc_put =
      R"({"data":{"n":{"1":{"parent":{"c":[2,7],"v":0},"text":{"c":[3,7],"v":"Hello"}}}},"path":"/"})";
  const std::string presence_put =
      R"({"data":{"peer12345678":{"color":"#112233","device":9,"editing":null,"name":"Bo","selected":4,)"
      R"("ts":1700000000000,"uid":"u2","viewport":[0,0,800,600],"x":10.5,"y":-3}},"path":"/"})";
  std::size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < doc.size(); ++i) {
      c.net.push(Msg{Msg::Stream{doc[i], StreamEvent{StreamEvent::Event{"put", doc_put}}}});
      c.net.push(Msg{Msg::Stream{presence[i], StreamEvent{StreamEvent::Event{"put", presence_put}}}});
    }
    state.ResumeTiming();
    events = c.poll([](double) {}).size();
    benchmark::DoNotOptimize(events);
  }
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(FollowPollPuts)->ArgName("maps")->Arg(1000)->Unit(benchmark::kMillisecond);

void FollowPollIdle(benchmark::State& state) {
  Cloud c = following(static_cast<int>(state.range(0)));
  (void)c.poll([](double) {});
  for (auto _ : state) {
    auto events = c.poll([](double) {});
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(FollowPollIdle)->ArgName("maps")->Arg(1000)->Unit(benchmark::kMicrosecond);

// One presence patch of `records` records of one member, written at `round`.
std::string crowd_patch(int records, int round) {
  std::string out = R"({"path":"/","data":{)";
  for (int i = 0; i < records; ++i) {
    if (i > 0) out += ',';
    out += R"("r)" + std::to_string(i) + R"(":{"color":"#112233","device":9,"name":"Mal","ts":)" +
           std::to_string(1'700'000'000'000LL + round * 8000 + i) + R"(,"uid":"mal"})";
  }
  return out + "}}";
}

void PresenceCrowdPoll(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const bool mirror = state.range(1) != 0;
  Cloud c = following(1);
  const std::uint64_t stream = c.follows.begin()->second.presence_stream->id();
  const EventReader reader = mirror ? client::presence_stream_reader() : EventReader(client::presence_event_reading);
  const std::string olga = R"({"path":"/","data":{"olga":{"uid":"olga","ts":1700000000000}}})";
  c.net.push(Msg{Msg::Stream{stream, StreamEvent{StreamEvent::Event{"put", olga, reader("put", olga)}}}});
  (void)c.poll([](double) {});
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string patch = crowd_patch(records, ++round);
    c.net.push(Msg{Msg::Stream{stream, StreamEvent{StreamEvent::Event{"patch", patch, reader("patch", patch)}}}});
    state.ResumeTiming();
    auto events = c.poll([](double) {});
    benchmark::DoNotOptimize(events);
  }
  const json::Object* kept = c.follows.begin()->second.presence.as_object();
  state.counters["kept"] = kept ? static_cast<double>(kept->size()) : 0;
}
BENCHMARK(PresenceCrowdPoll)
    ->ArgNames({"records", "mirror"})
    ->Args({40'000, 1})
    ->Args({5'000, 0})
    ->Args({15'000, 0})
    ->Args({40'000, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void PresenceCrowdReader(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const EventReader reader = client::presence_stream_reader();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string patch = crowd_patch(records, ++round);
    state.ResumeTiming();
    ReadingPtr read = reader("patch", patch);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(PresenceCrowdReader)->ArgName("records")->Arg(40'000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vornalith::cloud
