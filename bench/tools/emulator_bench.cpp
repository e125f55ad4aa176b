// The cloud emulator under loads one local process can send, each against an emulator
// process of its own (the binary beside this one, or VORNALITH_EMULATOR_BINARY, so that
// another build can be measured the same way), under the open test rules:
//   EmulatorWideUpdate/keys:K: one update of 200,000 new locations into a node that holds
//     K keys, each new key falling between two old ones. Time: the update's request.
//     max_other_wait_ms: the longest a small read sent meanwhile, one after another,
//     waited for its reply (the database is locked while an update is applied).
//   EmulatorUploadPeak/uploads:N: N uploads of 200 MB, one after another, to an emulator
//     that keeps its data in a folder (as ./run.sh runs it), then 3 s for its saver.
//     peak_rss_MB: the emulator's peak resident memory (VmHWM).
//   EmulatorStoredPeak/data:D: one account writes 30 maps of 50 MB of topics each (JSON
//     text), one after another, into the database of an emulator with the default memory
//     budget (1 GiB), with a data folder (D = 1, as ./run.sh runs it, then 3 s for its
//     saver) or without (D = 0). Time: the writes. peak_rss_MB: the emulator's peak
//     resident memory; stored, refused: the maps written and refused;
//     max_other_wait_ms: the longest a small read of another namespace, sent one after
//     another meanwhile, waited for its reply.
//   build/release/bench/tools_bench --benchmark_filter=Emulator
// Needs only a loopback address (127.0.0.1).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "core/json.hpp"

namespace vornalith::emulator {
namespace {

using Clock = std::chrono::steady_clock;

// An emulator process on 127.0.0.1 with ports the system picks; stopped when destroyed.
class Process {
 public:
  explicit Process(const std::vector<std::string>& extra) {
    const char* override_binary = std::getenv("VORNALITH_EMULATOR_BINARY");
    const std::string binary =
        override_binary && *override_binary
            ? std::string(override_binary)
            : (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
               "cloud-emulator" / "cloud-emulator")
                  .string();
    std::vector<std::string> args = {binary, "--rules", VORNALITH_SOURCE_DIR "/tests/data/open-rules",
                                     "--host", "127.0.0.1", "--rtdb-port", "0", "--firestore-port", "0",
                                     "--storage-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // "cloud-emulator: database H:P, documents H:P, storage H:P"
    std::string line;
    char ch = 0;
    while (line.find('\n') == std::string::npos && ::read(out[0], &ch, 1) == 1) line.push_back(ch);
    ::close(out[0]);
    database_port = port_after(line, "database ");
    storage_port = port_after(line, "storage ");
  }
  ~Process() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] bool ready() const { return database_port > 0 && storage_port > 0; }
  // The peak resident memory so far, in MB.
  [[nodiscard]] double peak_rss_mb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
  }

  int database_port = 0;
  int storage_port = 0;

 private:
  static int port_after(const std::string& line, const std::string& word) {
    const size_t at = line.find(word);
    if (at == std::string::npos) return 0;
    return std::atoi(line.c_str() + line.find(':', at + word.size()) + 1);
  }
  pid_t pid_ = -1;
};

// An unsigned token as the identity emulator issues them, valid for a day.
std::string bench_token() {
  const long long exp = static_cast<long long>(std::time(nullptr)) + 86400;
  const std::string claims = R"({"user_id":"bench","sub":"bench","exp":)" + std::to_string(exp) + "}";
  std::string payload = base64::encode(std::string_view(claims));
  for (char& ch : payload) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  while (!payload.empty() && payload.back() == '=') payload.pop_back();
  return "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0." + payload + ".";
}

httplib::Client client(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(600, 0);
  c.set_write_timeout(600, 0);
  return c;
}

// Keys "k0000000"…: the node's own at even numbers, the update's at odd ones.
std::string keys_object(int count, int parity) {
  json::Object o;
  for (int i = 0; i < count; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%07d", 2 * i + parity);
    o.insert_or_assign(key, json::Value(i));
  }
  return json::Value(std::move(o)).dump();
}

void EmulatorWideUpdate(benchmark::State& state) {
  constexpr int kLocations = 200'000;
  const int existing = static_cast<int>(state.range(0));
  Process emulator({});
  if (!emulator.ready()) return state.SkipWithError("the emulator did not start");
  const std::string auth = "?auth=" + bench_token();
  const std::string update = keys_object(kLocations, 1);
  const std::string node = keys_object(existing, 0);
  double max_wait_ms = 0;
  int run = 0;
  for (auto _ : state) {
    const std::string path = "/wide/" + std::to_string(run++) + ".json" + auth;
    httplib::Client c = client(emulator.database_port);
    if (existing > 0) {
      const auto put = c.Put(path, node, "application/json");
      if (!put || put->status != 200) return state.SkipWithError("the node was not written");
    }
    // Small reads, one after another, while the update is applied.
    std::atomic<bool> done{false};
    std::thread reader([&] {
      httplib::Client r = client(emulator.database_port);
      while (!done) {
        const auto sent = Clock::now();
        (void)r.Get("/other.json" + auth);
        max_wait_ms = std::max(max_wait_ms, std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      }
    });
    const auto start = Clock::now();
    const auto patch = c.Patch(path, update, "application/json");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    done = true;
    reader.join();
    if (!patch || patch->status != 200) return state.SkipWithError("the update was not applied");
  }
  state.counters["max_other_wait_ms"] = max_wait_ms;
}
BENCHMARK(EmulatorWideUpdate)
    ->ArgName("keys")
    ->Arg(0)
    ->Arg(200'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void EmulatorUploadPeak(benchmark::State& state) {
  constexpr size_t kUpload = size_t{200} << 20;
  const int uploads = static_cast<int>(state.range(0));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("emulator-bench-" + std::to_string(::getpid()));
  const std::string bytes(kUpload, 'a');
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    {
      Process emulator({"--data", dir.string()});
      if (!emulator.ready()) return state.SkipWithError("the emulator did not start");
      httplib::Client c = client(emulator.storage_port);
      const httplib::Headers auth = {{"Authorization", "Bearer " + bench_token()}};
      for (int i = 0; i < uploads; ++i) {
        const auto r = c.Post("/v0/b/bench/o?uploadType=media&name=o" + std::to_string(i), auth, bytes,
                              "application/octet-stream");
        if (!r || r->status != 200) return state.SkipWithError("an upload failed");
      }
      std::this_thread::sleep_for(std::chrono::seconds(3));
      state.counters["peak_rss_MB"] = emulator.peak_rss_mb();
    }
    std::filesystem::remove_all(dir);
  }
}
BENCHMARK(EmulatorUploadPeak)->ArgName("uploads")->Arg(3)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);

// About `bytes` of JSON text of a map's topics: many small records, as the app writes.
std::string map_text(size_t bytes) {
  std::string out = "{";
  for (int i = 0; out.size() < bytes; ++i) {
    if (i > 0) out += ',';
    out += "\"t" + std::to_string(i) + "\":{\"text\":\"topic " + std::to_string(i) +
           " with a line of text\",\"x\":" + std::to_string(i) + ",\"y\":" + std::to_string(i % 977) + "}";
  }
  return out + "}";
}

void EmulatorStoredPeak(benchmark::State& state) {
  constexpr int kMaps = 30;
  const bool with_data = state.range(0) != 0;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("emulator-bench-stored-" + std::to_string(::getpid()));
  const std::string text = map_text(size_t{50} << 20);
  const std::string auth = "?auth=" + bench_token();
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    std::vector<std::string> extra;
    if (with_data) extra = {"--data", dir.string()};
    Process emulator(extra);
    if (!emulator.ready()) return state.SkipWithError("the emulator did not start");
    double max_wait_ms = 0;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      httplib::Client r = client(emulator.database_port);
      while (!done) {
        const auto sent = Clock::now();
        (void)r.Get("/other.json" + auth + "&ns=reader");
        max_wait_ms = std::max(max_wait_ms, std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    int stored = 0, refused = 0;
    const auto start = Clock::now();
    httplib::Client c = client(emulator.database_port);
    for (int i = 0; i < kMaps; ++i) {
      const auto put = c.Put("/maps/m" + std::to_string(i) + "/doc.json" + auth, text, "application/json");
      if (put && put->status == 200) ++stored;
      else ++refused;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (with_data) std::this_thread::sleep_for(std::chrono::seconds(3));
    done = true;
    reader.join();
    state.counters["peak_rss_MB"] = emulator.peak_rss_mb();
    state.counters["stored"] = stored;
    state.counters["refused"] = refused;
    state.counters["max_other_wait_ms"] = max_wait_ms;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(EmulatorStoredPeak)
    ->ArgName("data")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vornalith::emulator
