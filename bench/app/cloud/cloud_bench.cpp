// The cloud transport against our local emulator (the database part; no identity
// emulator needed: the emulator reads the unsigned tokens the identity emulator issues,
// and these are made here). Each benchmark skips with a message when the emulators are
// not running: start them around the binary with
//   scripts/with-test-services.sh build/release/bench/app_bench --benchmark_filter=Cloud
//   CloudPatchFanOut/streams:50: patches of one path, each sent after the previous one's
//     answer (as the ordered transport sends writes to one address), until all 50 event
//     streams on that path received every one. The figure is patches per second; the
//     load test in tests/app/cloud/emulator_test.cpp once held these to 500 per second.
//   CloudWrites/paths:1: 100 writes to one path made back to back, until the last reply:
//     they go out one after the other, in order, over the one connection their queue's
//     worker keeps open.
//   CloudWrites/paths:100: 100 writes to 100 paths: each address has its own queue and
//     worker, so they overlap, each on a connection of its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/config.hpp"
#include "app/cloud/net.hpp"
#include "app/cloud/rtdb.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"

namespace vornalith::cloud {
namespace {

constexpr double kWaitSeconds = 120;

// The emulator endpoints, or none when VORNALITH_EMULATORS names none.
std::optional<Endpoints> emulators() {
  const char* host = std::getenv("VORNALITH_EMULATORS");
  if (!host || !*host || std::string(host) == "0") return std::nullopt;
  return Endpoints::emulators(host);
}

// An unsigned token as the identity emulator writes them, valid for a day.
std::string unsigned_token() {
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(24))
                       .count();
  const std::string claims = R"({"user_id":"bench-)" + random_id(8) + R"(","exp":)" + std::to_string(exp) + "}";
  std::string payload = base64::encode(std::string_view(claims));
  for (char& ch : payload) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  while (!payload.empty() && payload.back() == '=') payload.pop_back();
  return "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0." + payload + ".";
}

// Takes `net`'s messages until `count` have come, or the wait is over; false then.
bool drain(const Net& net, std::size_t count, std::size_t& seen) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWaitSeconds);
  while (seen < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    seen += net.take_inbox().size();
    if (seen < count) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// The emulator endpoints and a token, or a skip with the reason.
std::optional<std::pair<Endpoints, std::string>> set_up(benchmark::State& state) {
  const std::optional<Endpoints> e = emulators();
  if (!e) {
    state.SkipWithError("needs the emulators: run under scripts/with-test-services.sh");
    return std::nullopt;
  }
  std::string token = unsigned_token();
  Net probe(5.0);
  probe.send(rtdb::get(*e, "bench", token));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    for (Msg& m : probe.take_inbox()) {
      const Reply* reply = std::get_if<Reply>(&std::get<Msg::Reply>(m.kind).result);
      if (reply && reply->status == 200) return std::make_pair(*e, std::move(token));
      state.SkipWithError("the emulators do not answer at VORNALITH_EMULATORS");
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  state.SkipWithError("the emulators do not answer at VORNALITH_EMULATORS");
  return std::nullopt;
}

void CloudPatchFanOut(benchmark::State& state) {
  const auto env = set_up(state);
  if (!env) return;
  const auto& [e, token] = *env;
  const auto streams = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kPatches = 200;
  const std::string path = "bench/fanout/" + random_id(12);
  Net watchers;
  std::vector<CancelFlag> cancels;
  for (std::size_t i = 0; i < streams; ++i) cancels.push_back(watchers.stream(rtdb::url(e, path, token)).second);
  std::size_t events = 0;
  if (!drain(watchers, streams, events)) {
    for (const CancelFlag& c : cancels) c->store(true);
    state.SkipWithError("the streams did not open");
    return;
  }
  Net sender;
  std::size_t replies = 0;
  std::int64_t next = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPatches; ++i) {
      json::Object m;
      m.insert_or_assign("v", json::Value(next++));
      sender.send(rtdb::patch(e, path, token, m));
    }
    const std::size_t done = static_cast<std::size_t>(next);
    if (!drain(sender, done, replies) || !drain(watchers, streams * (1 + done), events)) {
      state.SkipWithError("the emulator fell behind by more than two minutes");
      break;
    }
  }
  for (const CancelFlag& c : cancels) c->store(true);
  state.SetItemsProcessed(next);
}
BENCHMARK(CloudPatchFanOut)->ArgName("streams")->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void CloudWrites(benchmark::State& state) {
  const auto env = set_up(state);
  if (!env) return;
  const auto& [e, token] = *env;
  const auto paths = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kWrites = 100;
  const std::string root = "bench/writes/" + random_id(12) + "/";
  Net net;
  std::size_t replies = 0;
  std::size_t sent = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kWrites; ++i)
      net.send(rtdb::put(e, root + std::to_string(i % paths), token, json::Value(static_cast<std::uint64_t>(i))));
    sent += kWrites;
    if (!drain(net, sent, replies)) {
      state.SkipWithError("the emulator fell behind by more than two minutes");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(CloudWrites)->ArgName("paths")->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vornalith::cloud
