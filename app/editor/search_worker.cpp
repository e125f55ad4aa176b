// Find-in-map off the frame: the hits in the form the frames use, the search of a whole
// map over a few threads, and the editor's search worker that runs it for the newest
// query asked. See search.hpp for when the frames use it.
//
// Index
//   [SECTION] Hits
//   [SECTION] The search of a whole map
//   [SECTION] Finder: the worker
//
// Threading: `Hits` is made on the worker and read on the UI thread, never changed once
// made; `search_map` runs on the worker and its helpers; `Finder` as said in search.hpp.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/editor/search.hpp"

namespace vornalith::editor::search {

// [SECTION] Hits

struct Hits::Data {
  std::optional<std::string> query;
  std::vector<Match> list;
  std::vector<NodeId> ids;         // the topics of `list`, ascending
  std::vector<std::uint32_t> at;   // at[k]: the position in `list` of ids[k]
};

namespace {
const std::vector<Match> kNoMatches;
const std::optional<std::string> kNoQuery;
}  // namespace

Hits::Hits(std::string query, std::vector<Match> matches) {
  auto data = std::make_shared<Data>();
  data->query = std::move(query);
  std::vector<std::pair<NodeId, std::uint32_t>> order;
  order.reserve(matches.size());
  for (std::size_t i = 0; i < matches.size(); ++i) order.emplace_back(matches[i].id, static_cast<std::uint32_t>(i));
  std::sort(order.begin(), order.end());
  data->ids.reserve(order.size());
  data->at.reserve(order.size());
  for (const auto& [id, i] : order) {
    data->ids.push_back(id);
    data->at.push_back(i);
  }
  data->list = std::move(matches);
  data_ = std::move(data);
}

const std::vector<Match>& Hits::list() const { return data_ ? data_->list : kNoMatches; }

const std::optional<std::string>& Hits::query() const { return data_ ? data_->query : kNoQuery; }

std::optional<std::size_t> Hits::index_of(NodeId id) const {
  if (!data_) return std::nullopt;
  const auto it = std::lower_bound(data_->ids.begin(), data_->ids.end(), id);
  if (it == data_->ids.end() || *it != id) return std::nullopt;
  return data_->at[static_cast<std::size_t>(it - data_->ids.begin())];
}

std::shared_ptr<const std::vector<NodeId>> Hits::ids() const {
  if (!data_ || data_->ids.empty()) return nullptr;
  return {data_, &data_->ids};
}

// [SECTION] The search of a whole map

namespace {

// The fewest topics a helper thread is started for, and the most threads a search uses:
// a thread costs tens of microseconds to start, and the search shares the machine with
// the frames and the canvas's workers.
constexpr std::size_t kTopicsPerThread = 50'000;
constexpr std::size_t kMostThreads = 4;
// How many topics a thread matches between two looks at the cancel flag.
constexpr std::size_t kCancelStride = 2'048;

}  // namespace

std::vector<Match> search_map(const MindMap& map, std::string_view query, const std::atomic<bool>& cancelled) {
  if (::vornalith::search::Matcher(query).blank()) return {};
  const std::vector<NodeId> order = map.dfs();
  if (cancelled) return {};

  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t parts = std::clamp(order.size() / kTopicsPerThread, std::size_t{1}, std::min(cores, kMostThreads));
  std::vector<std::vector<Match>> found(parts);
  // Run k: the k-th of `parts` nearly equal runs of the order. Only const lookups of the
  // map, which every thread may make at once.
  const auto match_run = [&](std::size_t k) {
    ::vornalith::search::Matcher matcher(query);
    const std::size_t begin = order.size() * k / parts;
    const std::size_t end = order.size() * (k + 1) / parts;
    for (std::size_t i = begin; i < end; ++i) {
      if ((i - begin) % kCancelStride == 0 && cancelled.load(std::memory_order_relaxed)) return;
      const Node* node = map.node(order[i]);
      if (node == nullptr) continue;
      if (std::optional<Match> hit = matcher.match(order[i], *node)) found[k].push_back(std::move(*hit));
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(parts - 1);
  for (std::size_t k = 1; k < parts; ++k) {
    try {
      helpers.emplace_back(match_run, k);
    } catch (const std::system_error&) {
      match_run(k);  // no thread to be had: matched here, later rather than never
    }
  }
  match_run(0);
  for (std::thread& helper : helpers) helper.join();
  if (cancelled) return {};

  std::size_t total = 0;
  for (const std::vector<Match>& run : found) total += run.size();
  std::vector<Match> out = std::move(found[0]);
  out.reserve(total);
  for (std::size_t k = 1; k < parts; ++k) std::move(found[k].begin(), found[k].end(), std::back_inserter(out));
  return out;
}

// [SECTION] Finder: the worker

struct Finder::State {
  // One search asked: what it searches, and how.
  struct Request {
    std::uint64_t serial = 0;
    std::string query;
    MindMap map;
    RunSearch run;
    toolkit::RepaintHandle repaint;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };

  ~State() {
    {
      const std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
    if (worker.joinable()) worker.join();
  }

  // Starts the worker once; false when no thread could be had.
  bool start() {
    if (worker.joinable()) return true;
    try {
      worker = std::thread([this] { loop(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // The worker's loop: frees what it was handed, then makes the newest search asked.
  void loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || request || !garbage.empty(); });
      if (stop) return;
      std::vector<std::shared_ptr<const void>> gone = std::exchange(garbage, {});
      std::optional<Request> r = std::exchange(request, std::nullopt);
      lock.unlock();
      gone.clear();
      if (r) make(*r);
      r.reset();  // the copy of the map goes here, not in a frame
      lock.lock();
    }
  }

  // Makes the search `r` (on the worker, or in place when no thread could be had) and
  // hands its hits over unless it was given up.
  void make(Request& r) {
    std::vector<Match> matches = r.run(r.map, r.query, *r.cancelled);
    std::optional<Found> made;
    if (!*r.cancelled) made = Found{Hits(r.query, std::move(matches)), std::move(r.map)};
    std::optional<Found> replaced;
    {
      const std::lock_guard lock(mutex);
      if (made && !*r.cancelled) {
        replaced = std::exchange(found, std::move(made));
        found_serial = r.serial;
      }
    }
    // Whatever is not handed over (a search given up meanwhile, a result not taken) is
    // freed here, out of the lock.
    made.reset();
    replaced.reset();
    r.repaint.request();
  }

  // The search not yet started and hits not taken, to be freed by the worker; called
  // under the lock.
  void drop_pending() {
    if (request) garbage.push_back(std::make_shared<Request>(std::move(*std::exchange(request, std::nullopt))));
    if (found) garbage.push_back(std::make_shared<Found>(std::move(*std::exchange(found, std::nullopt))));
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::optional<Request> request;  // Guarded by mutex.
  std::optional<Found> found;      // Guarded by mutex.
  std::uint64_t found_serial = 0;  // Guarded by mutex.
  // What the worker frees next: what the UI thread let go of.
  std::vector<std::shared_ptr<const void>> garbage;  // Guarded by mutex.
  bool stop = false;               // Guarded by mutex.
  // UI thread only: the serial and the cancel flag of the search asked last.
  std::uint64_t asked_serial = 0;
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::thread worker;  // joined by the destructor
};

Finder::Finder() = default;
Finder::~Finder() { cancel(); }
Finder::Finder(Finder&&) noexcept = default;
Finder& Finder::operator=(Finder&& other) noexcept {
  cancel();
  state_ = std::move(other.state_);
  asked_ = std::move(other.asked_);
  return *this;
}

void Finder::ask(std::string query, const MindMap& map, RunSearch run, toolkit::RepaintHandle repaint) {
  if (!state_) state_ = std::make_unique<State>();
  State& s = *state_;
  if (s.cancelled) *s.cancelled = true;
  s.cancelled = std::make_shared<std::atomic<bool>>(false);
  State::Request r{++s.asked_serial, query, map, std::move(run), std::move(repaint), s.cancelled};
  asked_ = std::move(query);
  if (!s.start()) {
    s.make(r);  // no worker to be had: the search is made here, late rather than never
    return;
  }
  {
    const std::lock_guard lock(s.mutex);
    s.drop_pending();
    s.request = std::move(r);
  }
  s.wake.notify_one();
}

void Finder::cancel() {
  // Nothing asked: no search of this finder's runs (taking the hits ends the asking), and
  // the frames of a small map, which cancel in each frame, cost no lock.
  if (!asked_ || !state_) return;
  asked_.reset();
  State& s = *state_;
  if (s.cancelled) *s.cancelled = true;
  {
    const std::lock_guard lock(s.mutex);
    s.drop_pending();
  }
  s.wake.notify_one();
}

std::optional<Finder::Found> Finder::take() {
  if (!asked_ || !state_) return std::nullopt;
  std::optional<Found> out;
  {
    const std::lock_guard lock(state_->mutex);
    if (!state_->found || state_->found_serial != state_->asked_serial) return std::nullopt;
    out = std::exchange(state_->found, std::nullopt);
  }
  asked_.reset();
  return out;
}

void Finder::discard_erased(std::shared_ptr<const void> what) {
  if (!state_ || !state_->worker.joinable()) return;  // no worker ever searched: what it held is small
  {
    const std::lock_guard lock(state_->mutex);
    state_->garbage.push_back(std::move(what));
  }
  state_->wake.notify_one();
}

}  // namespace vornalith::editor::search
