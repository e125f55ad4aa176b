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
//   CloudBigWriteFanOut/listeners:40: one PUT of 20 MB to a path 40 event streams listen
//     on (plain connections that read everything: the client's streams end at a line of
//     1 MB), until every listener has the event. Reported, from the emulator's own
//     /proc entry: rss_added_MB, what its resident memory grew by once all was delivered,
//     and peak_added_MB, its peak over the one before the write. The goal is under 50 MB;
//     the 20 MB the database now holds count in both.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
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

// The emulator endpoints, or none when VORNALITH_EMULATORS names none. The paths written
// here are no shared-map records, so they go to the database namespace that runs under
// permissive test rules (scripts/with-test-services.sh); the rules are judged all the same.
std::optional<Endpoints> emulators() {
  const char* host = std::getenv("VORNALITH_EMULATORS");
  if (!host || !*host || std::string(host) == "0") return std::nullopt;
  Endpoints e = Endpoints::emulators(host);
  const char* open = std::getenv("VORNALITH_OPEN_RULES_NAME");
  e.ns = open && *open ? open : "open-tests";
  return e;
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

// The process id of the cloud emulator serving `host` (started with "--host {host}"),
// found through /proc; 0 when there is none.
int emulator_pid(const std::string& host) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  int found = 0;
  while (dirent* d = readdir(proc)) {
    const int pid = std::atoi(d->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(d->d_name) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    if (args.empty() || !args[0].ends_with("cloud-emulator")) continue;
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
      if (args[i] == "--host" && args[i + 1] == host) found = pid;
    if (found) break;
  }
  closedir(proc);
  return found;
}

// A "Vm..." figure of /proc/{pid}/status, in bytes; -1 when it cannot be read.
double vm_bytes(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return std::atof(line.c_str() + field.size() + 1) * 1024;
  return -1;
}

// A plain connection to `origin` ("http://host:port"); -1 when it cannot be made.
int connect_to(const std::string& origin) {
  const std::string rest = origin.substr(origin.find("//") + 2);
  const std::size_t colon = rest.rfind(':');
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(rest.substr(0, colon).c_str(), rest.substr(colon + 1).c_str(), &hints, &found) != 0) return -1;
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

// Reads all `fds` until each has received at least `bytes[i]` in total, or the wait is
// over (false then).
bool read_at_least(const std::vector<int>& fds, std::vector<std::size_t>& got, std::size_t bytes) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWaitSeconds);
  std::vector<char> buf(1 << 16);
  while (std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> polls;
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (got[i] < bytes) polls.push_back(pollfd{fds[i], POLLIN, 0});
    if (polls.empty()) return true;
    if (poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (const pollfd& p : polls) {
      if (!p.revents) continue;
      const ssize_t n = recv(p.fd, buf.data(), buf.size(), 0);
      if (n <= 0) return false;
      for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i] == p.fd) got[i] += static_cast<std::size_t>(n);
    }
  }
  return false;
}

void CloudBigWriteFanOut(benchmark::State& state) {
  const auto env = set_up(state);
  if (!env) return;
  const auto& [e, token] = *env;
  const int pid = emulator_pid(std::getenv("VORNALITH_EMULATORS"));
  if (pid == 0) {
    state.SkipWithError("cannot find the emulator's process to measure it");
    return;
  }
  const auto listeners = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kMembers = 200;
  constexpr std::size_t kMemberBytes = std::size_t{100} << 10;  // 200 x 100 KB: 20 MB
  const std::string path = "bench/big/" + random_id(12);
  const std::string url = rtdb::url(e, path, token);
  const std::string open_stream = "GET " + url.substr(url.find('/', url.find("//") + 2)) +
                                  " HTTP/1.1\r\nHost: emulator\r\nAccept: text/event-stream\r\n\r\n";
  double rss_added = 0;
  double peak_added = 0;
  for (auto _ : state) {
    std::vector<int> fds;
    std::vector<std::size_t> got(listeners, 0);
    for (std::size_t i = 0; i < listeners; ++i) {
      const int fd = connect_to(e.database);
      if (fd >= 0) {
        fds.push_back(fd);
        (void)send(fd, open_stream.data(), open_stream.size(), MSG_NOSIGNAL);
      }
    }
    json::Object value;
    for (std::size_t i = 0; i < kMembers; ++i) {
      std::string key = std::to_string(i);
      key.insert(key.begin(), 'm');
      value.insert_or_assign(std::move(key), json::Value(std::string(kMemberBytes, 'x')));
    }
    const HttpRequest put = rtdb::put(e, path, token, json::Value(std::move(value)));
    value = json::Object();
    // The streams' heads and first events, then a moment for the emulator to settle.
    bool ok = fds.size() == listeners && read_at_least(fds, got, 64);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double before = vm_bytes(pid, "VmRSS");
    {
      // Starts the peak over from the current figure.
      std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
      clear << "5";
    }
    Net sender(kWaitSeconds);
    sender.send(put);
    std::size_t replies = 0;
    ok = ok && read_at_least(fds, got, kMembers * kMemberBytes) && drain(sender, 1, replies);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rss_added = (vm_bytes(pid, "VmRSS") - before) / 1e6;
    peak_added = (vm_bytes(pid, "VmHWM") - before) / 1e6;
    for (const int fd : fds) close(fd);
    sender.send(rtdb::remove(e, path, token));
    drain(sender, 2, replies);
    if (!ok) {
      state.SkipWithError("the listeners did not all get the write within two minutes");
      break;
    }
  }
  state.counters["rss_added_MB"] = rss_added;
  state.counters["peak_added_MB"] = peak_added;
}
BENCHMARK(CloudBigWriteFanOut)->ArgName("listeners")->Arg(40)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vornalith::cloud
