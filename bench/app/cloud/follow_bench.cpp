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
//   InvitesCrowdPoll/invites:20000/mirror:1: the UI thread's part of an invitations event
//     whose tree holds 20,000 invitations to the user (one new among them): one
//     `Cloud::poll` that takes the list and tree the stream's mirror made. Goal: under
//     1 ms, whatever the count.
//   InvitesCrowdPoll/invites:20000/mirror:0: the same event without a reading, which the
//     UI thread applies and lists itself (as it did before the mirror).
//   InvitesCrowdReader/invites:20000: the stream thread's part of that event.
//   PeopleCrowdTake/members:15000/reader:1: the UI thread's part of the reply to the
//     people read of a map 15,000 people joined by its link: `Cloud::handle` of the reply
//     whose reader made the list, which it passes on. Goal: under 1 ms, whatever the count.
//   PeopleCrowdTake/members:15000/reader:0: the same reply without a reading: the UI
//     thread lists, orders and names the members itself (as it did before the reader).
//   PeopleCrowdReader/members:15000: the worker thread's part of that reply.
// Run: build/release/bench/app_bench --benchmark_filter='FollowPoll|PresenceCrowd|InvitesCrowd|PeopleCrowd'
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/cloud.hpp"
#include "app/cloud/follow.hpp"
#include "app/cloud/people.hpp"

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
  state.counters["kept"] = static_cast<double>(c.follows.begin()->second.records.size());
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

// An invitations event: the whole tree of `count` invitations (one of them new at each
// `round`), as a reopened stream brings it.
std::string invites_put(int count, int round) {
  json::Object all;
  for (int i = 0; i < count; ++i) {
    json::Object from;
    from.insert_or_assign("name", json::Value("Mal"));
    from.insert_or_assign("email", json::Value("mal@example.com"));
    json::Object invite;
    invite.insert_or_assign("role", json::Value("editor"));
    invite.insert_or_assign("title", json::Value("Plan number " + std::to_string(i)));
    invite.insert_or_assign("from", json::Value(std::move(from)));
    invite.insert_or_assign("at", json::Value(1'700'000'000'000LL + i));
    all.insert_or_assign((i == 0 ? "r" + std::to_string(round) + "-" : std::string("map")) + std::to_string(i),
                         json::Value(std::move(invite)));
  }
  json::Object event;
  event.insert_or_assign("path", json::Value("/"));
  event.insert_or_assign("data", json::Value(std::move(all)));
  return json::Value(std::move(event)).dump();
}

void InvitesCrowdPoll(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool mirror = state.range(1) != 0;
  Cloud c = following(0);
  c.watch_invites();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (c.net.take_inbox().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::uint64_t stream = c.invite_watch.stream->id();
  const EventReader reader = client::invites_stream_reader();
  std::size_t listed = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string put = invites_put(count, ++round);
    c.net.push(Msg{Msg::Stream{stream, StreamEvent{StreamEvent::Event{"put", put, mirror ? reader("put", put) : nullptr}}}});
    state.ResumeTiming();
    auto events = c.poll([](double) {});
    state.PauseTiming();
    for (const CloudEvent& e : events)
      if (const auto* i = e.get<CloudEvent::Invites>()) listed = i->invites.size();
    events.clear();  // the hub frees what it replaces apart (collab::free_apart)
    state.ResumeTiming();
  }
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(InvitesCrowdPoll)
    ->ArgNames({"invites", "mirror"})
    ->Args({20'000, 1})
    ->Args({20'000, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void InvitesCrowdReader(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const EventReader reader = client::invites_stream_reader();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string put = invites_put(count, ++round);
    state.ResumeTiming();
    ReadingPtr read = reader("put", put);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(InvitesCrowdReader)->ArgName("invites")->Arg(20'000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The members and people records of a map its owner "u1" opened by the link to `count`
// people, each of whom wrote a people record.
json::Value link_members(int count) {
  json::Object o;
  o.insert_or_assign("u1", json::Value("owner"));
  for (int i = 0; i < count; ++i) o.insert_or_assign("link" + std::to_string(i), json::Value("viewer"));
  return json::Value(std::move(o));
}
std::string link_people(int count) {
  json::Object o;
  for (int i = 0; i < count; ++i) {
    json::Object p;
    p.insert_or_assign("name", json::Value("Guest " + std::to_string(i)));
    p.insert_or_assign("email", json::Value(""));
    p.insert_or_assign("color", json::Value("#224466"));
    o.insert_or_assign("link" + std::to_string(i), json::Value(std::move(p)));
  }
  return json::Value(std::move(o)).dump();
}

void PeopleCrowdTake(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool reader = state.range(1) != 0;
  Cloud c = following(0);
  const std::string people = link_people(count);
  for (auto _ : state) {
    state.PauseTiming();
    const auto record = std::make_shared<client::MembersRecord>(client::MembersRecord{link_members(count)});
    Reply reply{200, people};
    if (reader) reply.reading = client::people_reader(record, "u1")(people);
    c.ops.clear();
    state.ResumeTiming();
    c.handle(Op::People{"m", record, 3, 1}, reply);
    state.PauseTiming();
    reply = Reply{};  // its list lives on in the next step's op, freed apart in the app
    state.ResumeTiming();
  }
}
BENCHMARK(PeopleCrowdTake)
    ->ArgNames({"members", "reader"})
    ->Args({15'000, 1})
    ->Args({15'000, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void PeopleCrowdReader(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string people = link_people(count);
  for (auto _ : state) {
    state.PauseTiming();
    const auto record = std::make_shared<client::MembersRecord>(client::MembersRecord{link_members(count)});
    state.ResumeTiming();
    ReadingPtr read = client::people_reader(record, "u1")(people);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(PeopleCrowdReader)->ArgName("members")->Arg(15'000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vornalith::cloud
