// Presence of a crowd that joined a map by its link, at the owner's open map. No network:
// a feeder thread plays the presence stream's reader thread in real time, reading each
// event with the stream's own mirror and handing it to the client's inbox, as the
// transport does.
//   PresenceCrowdFrames/members:N: N members each write their record within 7 s, then
//     rewrite it once a second for 6 s, then stop. The owner's frames run 60 times a
//     second throughout: the hub's tick (the client's poll, the peers updated in place,
//     the arrivals told and shown as the editor's toasts), the records that changed handed to the editor, and a whole
//     editor frame painting presence over a 2,000-topic map. Counters: frame_max_ms and
//     frame_p95_ms while they write, rest_max_ms and rest_cpu_pct (the process's CPU over
//     the 3 s after they stop, frames included), rss_mb at the end against rss_base_mb
//     before the first record, and rest_frames_due: the frames at rest the app would have
//     painted at all (the bench paints 60 a second regardless; the app sleeps until a
//     repaint is asked for or falls due). Goal: every frame under 50 ms; memory within a
//     small multiple of the records kept; at rest, no frame due (an idle app paints
//     nothing).
// Run quiet, then beside 8 busy loops:
//   build/release/bench/app_bench --benchmark_filter=PresenceCrowdFrames
//   for i in $(seq 8); do (while :; do :; done) & done   (kill them after)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/cloud/follow.hpp"
#include "app/collab/collab.hpp"
#include "app/editor/editor.hpp"
#include "app/palette.hpp"
#include "bench/support/maps.hpp"
#include "bench/support/proc_cpu.hpp"
#include "tests/support/harness.hpp"
#include "tests/support/offline_hub.hpp"

namespace {

using namespace vornalith;
using Steady = std::chrono::steady_clock;

constexpr double kArrival = 7.0;   // every member's first record within this long
constexpr double kRewrites = 6.0;  // then each rewrites his once a second for this long
constexpr double kRest = 3.0;      // then nothing
constexpr double kFrame = 1.0 / 60;

double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double seconds_since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

std::string record(int i, int round) {
  // Pointers spread over a wide area of the map: some in view, most not.
  const int x = (i * 7919) % 20'000 - 10'000;
  const int y = (i * 104'729) % 12'000 - 6'000 + round;
  return R"({"uid":"g)" + std::to_string(i) + R"(","name":"Guest )" + std::to_string(i) +
         R"(","color":"#2BB673","device":5,"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
         R"(,"selected":null,"editing":null,"viewport":null,"ts":)" +
         std::to_string(1'700'000'000'000LL + round * 1000 + i % 1000) + "}";
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void PresenceCrowdFrames(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  MindMap map = bench::balanced_map(2'000);
  map.cloud = CloudLink{.id = "m", .role = "owner"};
  collab::Collab hub = testing::offline_hub();
  hub.cloud.auth = cloud::Auth{cloud::Session{"owner", "ann@x.io", "Ann", "", "password", true, "r"}, "tok", 1e12};
  hub.cloud.follow("m");
  // The streams reach nothing: their ends are taken unread, so they count as open.
  for (std::size_t seen = 0; seen < 2;) seen += hub.cloud.net.take_inbox().size();
  hub.followed = "m";
  const std::uint64_t stream = hub.cloud.follows.at("m").presence_stream->id();
  editor::Editor editor = editor::Editor::create(map.id, map.root);
  Palette palette = Palette::light();
  Library library;
  toolkit::testing::Harness h(
      [&](toolkit::Context& ctx) {
        // The arrivals told go to the editor's toasts, as the app hands them over.
        for (collab::Note& note : hub.tick(ctx, library, 1'700'000'000))
          if (auto* toast = std::get_if<collab::Note::Toast>(&note.kind)) editor.toast(ctx, std::move(toast->text));
        // As the app's frame does: the records that changed, handed to the editor.
        if (const auto changed = hub.peers_changed.find("m"); changed != hub.peers_changed.end()) {
          const auto& records = hub.peers["m"];
          for (const std::string& key : changed->second) {
            const auto it = records.find(key);
            editor.set_peer(key, it == records.end() ? nullptr : &it->second);
          }
          hub.peers_changed.erase(changed);
        }
        toolkit::testing::RootWindow root;
        benchmark::DoNotOptimize(editor.ui(ctx, {{0, 0}, {1280, 820}}, map, palette, true, false, nullptr, &hub));
      },
      toolkit::testing::HarnessOptions{.display_size = {1280, 820}});
  h.settle();

  for (auto _ : state) {
    const double base = rss_mb();
    std::atomic<bool> stop = false;
    const Steady::time_point start = Steady::now();
    std::thread feeder([&] {
      cloud::client::PresenceMirror mirror;  // the stream's own, on its reader thread
      const auto deliver = [&](const std::string& name, const std::string& data) {
        hub.cloud.net.push(cloud::Msg{cloud::Msg::Stream{
            stream, cloud::StreamEvent{cloud::StreamEvent::Event{name, "", mirror.read(name, data)}}}});
      };
      deliver("put", R"({"path":"/","data":null})");
      const double total = kArrival + kRewrites;
      long sent = 0;
      const long first = members, each = members;
      while (!stop) {
        const double t = seconds_since(start);
        // Records due by now: the arrivals spread over kArrival, then `members` a second.
        long due = t < kArrival ? static_cast<long>(t / kArrival * static_cast<double>(first))
                                : first + static_cast<long>((std::min(t, total) - kArrival) * static_cast<double>(each));
        for (; sent < due; ++sent) {
          const int i = static_cast<int>(sent % members);
          const int round = static_cast<int>(sent / members);
          deliver("put", R"({"path":"/g)" + std::to_string(i) + R"(","data":)" + record(i, round) + "}");
        }
        if (t >= total) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::vector<double> busy, rest;
    int rest_due = 0;
    const double cpu_before_rest_unset = -1;
    double cpu_rest_start = cpu_before_rest_unset;
    double next = 0;
    const double end = kArrival + kRewrites + kRest;
    while (true) {
      const double t = seconds_since(start);
      if (t >= end) break;
      if (t < next) {
        std::this_thread::sleep_for(std::chrono::duration<double>(next - t));
        continue;
      }
      next = t + kFrame;
      if (t >= kArrival + kRewrites && cpu_rest_start < 0) cpu_rest_start = bench::read_stat("/proc/self/stat").cpu;
      const Steady::time_point f0 = Steady::now();
      h.advance(kFrame);
      // Whether the app's loop would paint this frame: a repaint asked for and due.
      if (t >= kArrival + kRewrites + kFrame && h.ctx().repaint().due(h.now())) ++rest_due;
      h.frame();
      (t < kArrival + kRewrites ? busy : rest).push_back(seconds_since(f0) * 1000);
    }
    const double cpu_rest = bench::read_stat("/proc/self/stat").cpu - cpu_rest_start;
    stop = true;
    feeder.join();
    state.counters["frame_max_ms"] = busy.empty() ? 0 : *std::max_element(busy.begin(), busy.end());
    state.counters["frame_p95_ms"] = percentile(busy, 0.95);
    state.counters["rest_max_ms"] = rest.empty() ? 0 : *std::max_element(rest.begin(), rest.end());
    state.counters["rest_cpu_pct"] = 100 * cpu_rest / kRest;
    state.counters["rest_frames_due"] = rest_due;
    state.counters["rss_base_mb"] = base;
    state.counters["rss_mb"] = rss_mb();
    state.counters["peers"] = static_cast<double>(editor.presence.peers.size());
  }
}
BENCHMARK(PresenceCrowdFrames)
    ->ArgName("members")
    ->Arg(3'000)
    ->Arg(15'000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
