// Asset transfer on loopback: a 16 MB asset uploaded and downloaded through
// `Cloud::send_asset` (its JSON form built, sent, received, read and its hash checked),
// against libcurl moving the same 16 MB raw, up and down, to the same tiny storage
// stand-in. Both report bytes_per_second of asset bytes moved (16 MB up + 16 MB down per
// iteration); the client's share of curl's rate is the ratio of the two. Also the UI
// thread's time for downloads of 16, 64 and 256 MB (`AssetDownloadUiTime`), against the
// reading and hashing that moved from it to the download's worker (`AssetReadAndHash`,
// what the UI thread spent on each download before). Needs nothing
// running: the stand-in is a cpp-httplib server in this process.
//   scripts/with-test-services.sh build/release/bench/app_bench --benchmark_filter=Asset
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/cloud.hpp"
#include "core/versions.hpp"

namespace vornalith::cloud {
namespace {

constexpr std::size_t kAssetBytes = std::size_t{16} << 20;

// Storage's upload and download routes, keeping objects in memory.
class Stand {
 public:
  Stand() {
    server_.Post(R"(/v0/b/([^/]+)/o)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      objects_[req.get_param_value("name")] = req.body;
      res.set_content("{}", "application/json");
    });
    server_.Get(R"(/v0/b/([^/]+)/o/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const auto it = objects_.find(req.matches[2].str());
      if (it == objects_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Stand() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> objects_;
};

std::vector<std::uint8_t> payload(std::size_t size = kAssetBytes) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 7;
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>((x = x * 1664525 + 1013904223) >> 24);
  return bytes;
}

// Polls the client as the frame loop would, woken by its repaint requests, until `done`.
template <class Done>
void drive(Cloud& c, std::vector<CloudEvent>& events, Done done) {
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
  const Repaint wake = [&](double) {
    std::lock_guard lock(m);
    woken = true;
    cv.notify_one();
  };
  while (!done()) {
    for (CloudEvent& e : c.poll(wake)) events.push_back(std::move(e));
    if (done()) break;
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return woken; });
    woken = false;
  }
}

// A signed-in client whose storage is the stand-in.
Cloud client_of(const Stand& stand) {
  Endpoints e = Endpoints::emulators("127.0.0.1");
  e.storage = stand.origin();
  Cloud c = Cloud::create(false, 1, CloudOptions{e});
  c.auth = Auth{Session{"u1", "a@b.co", "", "", "password", true, "r"}, "tok", 1e12};
  return c;
}

void AssetRoundTripSendAsset(benchmark::State& state) {
  Stand stand;
  Cloud c = client_of(stand);
  const AssetHandle asset = std::make_shared<const Asset>(Asset{"big.bin", "application/octet-stream", payload()});
  const std::string hash = versions::asset_hash(asset->data);
  for (auto _ : state) {
    std::vector<CloudEvent> events;
    c.upload_asset("bench", hash, asset);
    drive(c, events, [&] { return c.ops.empty(); });
    c.send_asset(Op::Download{"bench", hash, 0});
    drive(c, events, [&] { return c.ops.empty(); });
    if (events.size() != 1 || !events[0].get<CloudEvent::AssetLoaded>() || !c.retries.empty()) {
      state.SkipWithError("the asset did not come back");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kAssetBytes));
}
BENCHMARK(AssetRoundTripSendAsset)->Unit(benchmark::kMillisecond)->UseRealTime();

// The UI thread's share of one download: the time spent in `Cloud::poll` (the frame's
// call) from the request until the asset is handed on, for an asset of `range(0)` MB.
// Everything else (the transfer, reading the body, hashing it) is the worker's. The
// iteration time is that UI time; `wall_ms` is the whole download.
void AssetDownloadUiTime(benchmark::State& state) {
  Stand stand;
  Cloud c = client_of(stand);
  const AssetHandle asset = std::make_shared<const Asset>(
      Asset{"big.bin", "application/octet-stream", payload(static_cast<std::size_t>(state.range(0)) << 20)});
  const std::string hash = versions::asset_hash(asset->data);
  {
    std::vector<CloudEvent> events;
    c.upload_asset("bench", hash, asset);
    drive(c, events, [&] { return c.ops.empty(); });
  }
  double wall = 0;
  for (auto _ : state) {
    std::vector<CloudEvent> events;
    const auto start = std::chrono::steady_clock::now();
    c.send_asset(Op::Download{"bench", hash, 0});
    double ui = 0;
    while (!c.ops.empty()) {
      const auto before = std::chrono::steady_clock::now();
      for (CloudEvent& ev : c.poll([](double) {})) events.push_back(std::move(ev));
      ui += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
      if (!c.ops.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (events.size() != 1 || !events[0].get<CloudEvent::AssetLoaded>()) {
      state.SkipWithError("the asset did not come back");
      break;
    }
    // Dropped outside the measured time, as the frame hands it on to the maps.
    events.clear();
    state.SetIterationTime(ui);
  }
  if (state.iterations() > 0) state.counters["wall_ms"] = wall * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(AssetDownloadUiTime)->Arg(16)->Arg(64)->Arg(256)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

// What the UI thread did with each download before the worker took it over, and what
// the download's worker thread does now: read the asset record of `range(0)` MB from its
// body and hash its bytes.
void AssetReadAndHash(benchmark::State& state) {
  std::string body;
  Asset{"big.bin", "application/octet-stream", payload(static_cast<std::size_t>(state.range(0)) << 20)}.to_json(body);
  for (auto _ : state) {
    json::Result<Asset> read = Asset::from_json(std::string_view(body));
    if (!read.ok()) {
      state.SkipWithError("the record did not read");
      break;
    }
    benchmark::DoNotOptimize(versions::asset_hash(read->data));
  }
}
BENCHMARK(AssetReadAndHash)->Arg(16)->Arg(64)->Arg(256)->Iterations(3)->Unit(benchmark::kMillisecond);

size_t keep(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void AssetRoundTripRawCurl(benchmark::State& state) {
  Stand stand;
  const std::vector<std::uint8_t> bytes = payload();
  const std::string url = stand.origin() + "/v0/b/bucket/o";
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
  for (auto _ : state) {
    std::string got;
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, (url + "?uploadType=media&name=raw").c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, bytes.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
    const CURLcode up = curl_easy_perform(h);
    got.clear();
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, (url + "/raw?alt=media").c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
    const CURLcode down = curl_easy_perform(h);
    if (up != CURLE_OK || down != CURLE_OK || got.size() != bytes.size()) {
      state.SkipWithError("the raw bytes did not come back");
      break;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kAssetBytes));
}
BENCHMARK(AssetRoundTripRawCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vornalith::cloud
