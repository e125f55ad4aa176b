// Live collaboration over loopback against the local emulators, with the shipped access
// rules on: hubs (`collab::Collab`) with their own stores, devices and users (signed in
// through the emulator's test account, addresses verified), each driven by frames of a
// headless UI context of its own, one frame every millisecond or so, as a woken frame
// loop would run them. Every benchmark skips with a message when the emulators are not
// running: start them around the binary with
//   scripts/with-test-services.sh build/release/bench/app_bench --benchmark_filter=Live
//
//   LiveEdit/topics:T/gap_ms:G: A shares a map of T topics and invites B as an editor; B
//     opens it from the invitation and both follow it. Each iteration A renames one topic
//     and commits it as the frame does after an edit, then both hubs tick until B's hub
//     hands over the remote change and B's map holds the new text. The time of one
//     iteration is that latency; before each edit both hubs tick idle for G ms (untimed),
//     as between the edits of a person typing (the client sends a map's entries at most
//     every 0.1 s, so an edit right after the previous send waits for the rest of it).
//     Reported: median_ms, p95_ms and max_ms of the latencies. Goal: median under 100 ms.
//   LiveOpen/invited:I: A shares a 10,000-topic map once. Each iteration a fresh hub with
//     a fresh store opens it through the open chain (metadata, membership, the join
//     through the invitation, the document) until the map is built in its library:
//     with I = 1 a fresh user that A invited (untimed) accepts the invitation, as home's
//     Accept does; with I = 0 a member who joined before the measure opens it again on
//     a new device. Reported: median_ms and max_ms, and the mean wait per iteration on
//     each request of the chain (meta_ms, membership_ms, invitation_ms, join_ms, doc_ms:
//     request, server and reply until a frame took it), frames_ms between them and
//     opened_frame_ms, the frame that parsed the document and built the map.
//     Goal: under 1 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/config.hpp"
#include "app/collab/collab.hpp"
#include "bench/support/maps.hpp"
#include "tests/support/harness.hpp"

namespace {

using namespace vornalith;
using SteadyClock = std::chrono::steady_clock;

// The longest any one step may take before the benchmark gives up (a stalled emulator).
constexpr double kWaitSeconds = 60;

UnixSeconds unix_now() { return static_cast<UnixSeconds>(std::time(nullptr)); }

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The emulator endpoints with the app's own database namespace (the shipped rules), or
// none when VORNALITH_EMULATORS names no host.
std::optional<cloud::Endpoints> emulators() {
  const char* host = std::getenv("VORNALITH_EMULATORS");
  if (!host || !*host || std::string(host) == "0") return std::nullopt;
  return cloud::Endpoints::emulators(host);
}

// A fresh address, lower case as the identity service keeps it.
std::string fresh_email(const std::string& tag) {
  std::string out = tag + "." + cloud::random_id(10) + "@example.com";
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// One running instance: a hub with its store, device and library, the map its editor has
// open, and the UI context its frames run in. A frame is what the app frame does around
// the hub: tick, open the map a note asks to open, hand the open map to `set_open`.
class Instance {
 public:
  Instance(const cloud::Endpoints& endpoints, std::uint64_t device)
      : hub(make_hub(endpoints, device)), h_([this](toolkit::Context& ctx) { frame(ctx); }) {}

  // Signs in as the emulator's test account for `email`; false when no id token came.
  bool sign_in(const std::string& email) {
    hub.cloud.sign_in_as(email, email.substr(0, email.find('@')));
    return pump({this}, [this] { return hub.cloud.auth && !hub.cloud.auth->id_token.empty(); });
  }

  // The library map with this id, or null.
  MindMap* map(std::uint64_t id) {
    const auto it = std::find_if(library.maps.begin(), library.maps.end(), [&](const MindMap& m) { return m.id == id; });
    return it == library.maps.end() ? nullptr : &*it;
  }

  // Runs one frame of each instance, over and over, until `done` holds after a round;
  // false when `kWaitSeconds` passed first.
  static bool pump(std::initializer_list<Instance*> all, const std::function<bool()>& done,
                   double seconds = kWaitSeconds) {
    const SteadyClock::time_point start = SteadyClock::now();
    while (true) {
      for (Instance* i : all) i->h_.frame();
      if (done()) return true;
      if (seconds_since(start) > seconds) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  collab::Collab hub;
  Library library;
  std::optional<std::uint64_t> open;  // the map open in the editor
  std::uint64_t remote_changes = 0;   // remote-change notes handed over so far
  std::uint64_t opened = 0;           // open-map notes handed over so far

 private:
  static collab::Collab make_hub(const cloud::Endpoints& endpoints, std::uint64_t device) {
    store::Kv base = store::Kv::with(store::Backend::Memory{});
    (void)base.put("device", std::to_string(device));
    cloud::CloudOptions options;
    options.endpoints = endpoints;
    options.restore_session = false;
    return collab::Collab::create(base, false, std::move(options));
  }

  void frame(toolkit::Context& ctx) {
    for (const collab::Note& note : hub.tick(ctx, library, unix_now())) {
      if (const auto* o = note.get<collab::Note::OpenMap>()) {
        open = o->map;
        ++opened;
      } else if (note.get<collab::Note::RemoteChange>()) {
        ++remote_changes;
      }
    }
    hub.set_open(open ? map(*open) : nullptr);
  }

  toolkit::testing::Harness h_;
};

// Whether the emulators answer: a signed-in instance proves it. Skips with the reason
// otherwise.
bool need_emulators(benchmark::State& state, std::optional<cloud::Endpoints>& endpoints) {
  endpoints = emulators();
  if (!endpoints) {
    state.SkipWithError("needs the emulators: run under scripts/with-test-services.sh");
    return false;
  }
  return true;
}

// Puts `map` into `owner`'s library, opens it there and shares it; the cloud id, or none
// when the share did not complete.
std::optional<std::string> share(Instance& owner, MindMap map) {
  const std::uint64_t id = map.id;
  owner.library.maps.push_back(std::move(map));
  owner.open = id;
  owner.hub.share(*owner.map(id), unix_now());
  if (!Instance::pump({&owner}, [&] { return owner.map(id)->cloud.has_value(); })) return std::nullopt;
  return owner.map(id)->cloud->id;
}

// `owner` invites `email` to the cloud map as an editor; false when unconfirmed.
bool invite(Instance& owner, const std::string& cloud_id, const std::string& email, const std::string& title) {
  owner.hub.invite(cloud_id, email, "editor", title);
  return Instance::pump({&owner}, [&] { return owner.hub.sent_invite.has_value(); });
}

// The step of the open chain whose request is in flight, by its counter name; "frames_ms"
// when none is.
const char* chain_step(const cloud::Cloud& c) {
  for (const auto& [id, op] : c.ops) {
    if (op.is<cloud::Op::Meta>()) return "meta_ms";
    if (op.is<cloud::Op::Membership>()) return "membership_ms";
    if (op.is<cloud::Op::Invitation>()) return "invitation_ms";
    if (op.is<cloud::Op::Join>()) return "join_ms";
    if (op.is<cloud::Op::LoadDoc>()) return "doc_ms";
  }
  return "frames_ms";
}

// `guest` opens the cloud map as home does and the open-map note opens it; false when it
// did not arrive in time. With `steps`, adds the seconds spent waiting on each step of the
// chain and, under "opened_frame_ms", the frame that read the document and built the map.
bool open_shared(Instance& guest, const std::string& cloud_id, std::map<std::string, double>* steps = nullptr) {
  const std::uint64_t before = guest.opened;
  if (guest.hub.open_cloud(guest.library.maps, cloud_id)) return false;
  SteadyClock::time_point mark = SteadyClock::now();
  const char* step = chain_step(guest.hub.cloud);
  return Instance::pump({&guest}, [&] {
    const bool done = guest.opened > before && guest.open && guest.map(*guest.open);
    if (steps) {
      (*steps)[done ? "opened_frame_ms" : step] += seconds_since(mark);
      mark = SteadyClock::now();
      step = chain_step(guest.hub.cloud);
    }
    return done;
  });
}

// The q-quantile (0..1) of `samples` in milliseconds, nearest rank.
double quantile_ms(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(q * static_cast<double>(samples.size()) + 0.999999);
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1] * 1000.0;
}

void LiveEdit(benchmark::State& state) {
  std::optional<cloud::Endpoints> endpoints;
  if (!need_emulators(state, endpoints)) return;
  const auto topics = static_cast<std::size_t>(state.range(0));
  const double gap = static_cast<double>(state.range(1)) / 1000.0;

  Instance a(*endpoints, 1);
  Instance b(*endpoints, 2);
  const std::string b_email = fresh_email("live-b");
  if (!a.sign_in(fresh_email("live-a")) || !b.sign_in(b_email)) {
    state.SkipWithError("the emulators do not answer at VORNALITH_EMULATORS");
    return;
  }
  const std::uint64_t a_id = a.library.take_id();
  const std::string title = "Live edits";
  const std::optional<std::string> cloud_id = share(a, bench::balanced_map(topics, a_id, title, unix_now()));
  if (!cloud_id || !invite(a, *cloud_id, b_email, title) || !open_shared(b, *cloud_id)) {
    state.SkipWithError("the map could not be shared with B and opened there");
    return;
  }
  const std::uint64_t b_id = *b.open;

  std::vector<NodeId> ids;
  for (const auto& [id, node] : std::as_const(a.map(a_id)->nodes)) ids.push_back(id);
  std::uint64_t edits = 0;
  // One edit of A, to its arrival at B; none when it did not arrive in time.
  const auto edit = [&]() -> std::optional<double> {
    const NodeId id = ids[edits % ids.size()];
    const std::string text = "Edit " + std::to_string(++edits);
    const std::uint64_t before = b.remote_changes;
    const SteadyClock::time_point start = SteadyClock::now();
    MindMap& map = *a.map(a_id);
    map.node_mut(id)->text = text;
    map.modified = unix_now();
    a.hub.commit_edit(map);
    const bool arrived = Instance::pump({&a, &b}, [&] {
      const MindMap* theirs = b.map(b_id);
      const Node* node = theirs ? theirs->node(id) : nullptr;
      return b.remote_changes > before && node && node->text == text;
    });
    if (!arrived) return std::nullopt;
    return seconds_since(start);
  };
  // The first edit also waits for both streams to be open; it is not counted.
  if (!edit()) {
    state.SkipWithError("the first edit did not reach B");
    return;
  }

  std::vector<double> latencies;
  for (auto _ : state) {
    const SteadyClock::time_point idle = SteadyClock::now();
    (void)Instance::pump({&a, &b}, [&] { return seconds_since(idle) >= gap; });
    const std::optional<double> took = edit();
    if (!took) {
      state.SkipWithError("an edit did not reach B within a minute");
      break;
    }
    state.SetIterationTime(*took);
    latencies.push_back(*took);
  }
  state.counters["median_ms"] = quantile_ms(latencies, 0.5);
  state.counters["p95_ms"] = quantile_ms(latencies, 0.95);
  state.counters["max_ms"] = quantile_ms(latencies, 1.0);
}
BENCHMARK(LiveEdit)
    ->ArgNames({"topics", "gap_ms"})
    ->Args({100, 150})
    ->Args({10'000, 150})
    ->Args({100, 0})
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void LiveOpen(benchmark::State& state) {
  std::optional<cloud::Endpoints> endpoints;
  if (!need_emulators(state, endpoints)) return;
  const bool invited = state.range(0) != 0;

  Instance a(*endpoints, 1);
  if (!a.sign_in(fresh_email("open-a"))) {
    state.SkipWithError("the emulators do not answer at VORNALITH_EMULATORS");
    return;
  }
  const std::string title = "A large shared map";
  MindMap large = bench::balanced_map(10'000, a.library.take_id(), title, unix_now());
  const std::size_t topics = large.nodes.size();
  const std::optional<std::string> cloud_id = share(a, std::move(large));
  if (!cloud_id) {
    state.SkipWithError("the map could not be shared");
    return;
  }
  const std::string member = fresh_email("open-member");
  if (!invite(a, *cloud_id, member, title)) {
    state.SkipWithError("the invitation was not confirmed");
    return;
  }

  std::uint64_t device = 2;
  // The invited member joins once, before the measure, when the iterations reopen as it.
  if (!invited) {
    Instance joined(*endpoints, device++);
    if (!joined.sign_in(member) || !open_shared(joined, *cloud_id)) {
      state.SkipWithError("the invited member could not open the map");
      return;
    }
  }

  std::vector<double> times;
  std::map<std::string, double> steps;
  bool first = true;
  for (auto _ : state) {
    // A fresh installation: its own store and device, signed in, invited when asked.
    auto guest = std::make_unique<Instance>(*endpoints, device++);
    std::string email = member;
    if (invited && !first) {
      email = fresh_email("open-guest");
      if (!invite(a, *cloud_id, email, title)) {
        state.SkipWithError("the invitation was not confirmed");
        break;
      }
    }
    first = false;
    if (!guest->sign_in(email)) {
      state.SkipWithError("the guest could not sign in");
      break;
    }
    const SteadyClock::time_point start = SteadyClock::now();
    if (!open_shared(*guest, *cloud_id, &steps)) {
      state.SkipWithError("the shared map did not open within a minute");
      break;
    }
    const double took = seconds_since(start);
    if (guest->map(*guest->open)->nodes.size() != topics) {
      state.SkipWithError("the opened map lacks topics");
      break;
    }
    state.SetIterationTime(took);
    times.push_back(took);
  }
  state.counters["median_ms"] = quantile_ms(times, 0.5);
  state.counters["max_ms"] = quantile_ms(times, 1.0);
  for (const auto& [name, total] : steps)
    state.counters[name] = times.empty() ? 0 : total * 1000.0 / static_cast<double>(times.size());
}
BENCHMARK(LiveOpen)->ArgName("invited")->Arg(1)->Arg(0)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
