// Transport of the cloud client: the workers that serve reads, write lanes and streams
// over libcurl, and the inbox. The event-stream line parser is in stream_parser.cpp, the pure
// helpers in request.cpp. See net.hpp for the invariants and the threading rules.
//
// Index:
// [SECTION] Net: inbox and context
// [SECTION] HTTP client (one easy handle per task)
// [SECTION] Workers
// [SECTION] Reads and write lanes
// [SECTION] Event-stream reader threads
#include "app/cloud/net.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace vornalith::cloud {

// [SECTION] Net: inbox and context

Net::Net(double timeout_seconds)
    : shared_(std::make_shared<Shared>(timeout_seconds)), owner_(std::make_shared<Owner>(shared_)) {
  // libcurl's global set-up is not safe to race with the first easy handles.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Net::Owner::~Owner() { close_all(*shared); }

bool Net::start_thread(std::function<void()> body) const {
  std::vector<std::thread> finished;
  const std::lock_guard lock(shared_->threads_mutex);
  if (shared_->closing.load()) return false;
  finished.swap(shared_->ended);
  const std::uint64_t number = ++shared_->next_thread;
  try {
    // Registered under the lock the thread's last step takes, so that step finds it.
    shared_->threads.emplace(number, std::thread([shared = shared_, number, body = std::move(body)]() mutable {
      body();
      body = nullptr;  // the copies of the handle it held go first
      const std::lock_guard end_lock(shared->threads_mutex);
      const auto self = shared->threads.find(number);
      if (self == shared->threads.end()) return;  // taken by `close`, which joins it
      shared->ended.push_back(std::move(self->second));
      shared->threads.erase(self);
    }));
  } catch (const std::system_error&) {
    for (std::thread& t : finished) t.join();
    return false;
  }
  // Those that ended before: their last step is done, so joining them costs nothing.
  // (Joined under the lock: they no longer take it.)
  for (std::thread& t : finished) t.join();
  return true;
}

void Net::close() const { close_all(*shared_); }

std::uint64_t Net::threads_started() const {
  const std::lock_guard lock(shared_->threads_mutex);
  return shared_->next_thread;
}

std::size_t Net::idle_workers() const {
  const std::lock_guard lock(shared_->workers_mutex);
  return shared_->idle.size();
}

void Net::push(Msg message, bool wakes) const {
  {
    std::lock_guard lock(shared_->inbox_mutex);
    shared_->inbox.push_back(std::move(message));
  }
  shared_->inbox_changed.notify_all();
  if (!wakes) return;
  // The inbox lock is released before the context lock is taken: never both at once.
  if (auto repaint = context()) (*repaint)(0.0);
}

void Net::set_context(Repaint repaint) const {
  std::lock_guard lock(shared_->ctx_mutex);
  if (!shared_->ctx && repaint) shared_->ctx = std::move(repaint);
}

std::optional<Repaint> Net::context() const {
  std::lock_guard lock(shared_->ctx_mutex);
  return shared_->ctx;
}

std::vector<Msg> Net::take_inbox() const {
  std::vector<Msg> out;
  std::lock_guard lock(shared_->inbox_mutex);
  out.swap(shared_->inbox);
  return out;
}

bool Net::wait_for_replies(std::vector<std::uint64_t> ids, double seconds) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(seconds, 0.0));
  std::unique_lock lock(shared_->inbox_mutex);
  return shared_->inbox_changed.wait_until(lock, until, [&] {
    std::erase_if(ids, [&](std::uint64_t id) {
      return std::any_of(shared_->inbox.begin(), shared_->inbox.end(), [id](const Msg& m) {
        const auto* reply = std::get_if<Msg::Reply>(&m.kind);
        return reply && reply->id == id;
      });
    });
    return ids.empty();
  });
}

// [SECTION] HTTP client (one easy handle per task)

namespace {

struct EasyHandle {
  EasyHandle() : h(curl_easy_init()) {}
  ~EasyHandle() {
    if (h) curl_easy_cleanup(h);
    if (headers) curl_slist_free_all(headers);
  }
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  CURL* h;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
};

// At least one millisecond: libcurl reads 0 as "no time-out", which a write that has
// nearly used up its time waiting must never get.
long timeout_ms(double seconds) {
  if (!(seconds > 0)) return 1;
  return std::max(1L, static_cast<long>(std::min(seconds, 86400.0) * 1000.0));
}

// Sets up everything common to requests and streams. Only http and https are spoken, and
// redirects are not followed: every address of the system is one of our own endpoints.
// HTTP/1.1 always: left to itself the client would negotiate HTTP/2 over TLS wherever the
// production services offer it, a path the emulators (and so every test) never take.
// The path goes out as written: left to itself the client would fold "/x/../" away, and a
// map id or user id of ".." would then name another record than its own; as written, the
// services refuse it.
void prepare(EasyHandle& e, const std::string& url, double timeout) {
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, e.error);
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e.h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, timeout_ms(timeout));
}

// The client's error text. The buffer names hosts and ports at most, never a path or a
// query, so it cannot carry a token.
std::string error_text(const EasyHandle& e, CURLcode code) {
  if (e.error[0] != '\0') return std::string(e.error);
  return std::string(curl_easy_strerror(code));
}

struct BodySink {
  CURL* handle = nullptr;
  std::string body;
  std::size_t limit = kMaxBodyBytes;
  bool sized = false;
  bool too_large = false;
  bool out_of_memory = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (n > sink->limit - sink->body.size()) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  // An exception must not leave this callback: it would unwind through libcurl's C
  // frames, which ends the process. Memory that cannot be had fails the request instead.
  try {
    // A large body (an asset) is grown once to its announced length rather than by
    // doubling copies; the announcement is trusted only up to the limit.
    if (!sink->sized) {
      sink->sized = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
        sink->body.reserve(
            static_cast<std::size_t>(std::min<curl_off_t>(length, static_cast<curl_off_t>(sink->limit))));
    }
    sink->body.append(data, n);
  } catch (const std::bad_alloc&) {
    sink->out_of_memory = true;
    return 0;  // aborts the transfer
  }
  return n;
}

// Aborts a transfer once its transport is closing.
int closing_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Net*>(user)->closing() ? 1 : 0;
}

// Performs one request on `e`, which may have served earlier requests of the same lane:
// its options are reset, its open connection is kept for reuse. The transfer is aborted
// at its next progress check once `net` is closing.
HttpResult perform(EasyHandle& e, const HttpRequest& request, double timeout, const Net& net) {
  if (!e.h) return std::string("couldn't start the HTTP client");
  curl_easy_reset(e.h);
  if (e.headers) {
    curl_slist_free_all(e.headers);
    e.headers = nullptr;
  }
  e.error[0] = '\0';
  prepare(e, request.url, timeout);
  switch (request.method) {
    case Method::Get:
      curl_easy_setopt(e.h, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Delete:
      curl_easy_setopt(e.h, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    case Method::Post:
    case Method::Put:
    case Method::Patch:
      curl_easy_setopt(e.h, CURLOPT_POST, 1L);
      if (request.method != Method::Post)
        curl_easy_setopt(e.h, CURLOPT_CUSTOMREQUEST, std::string(method_name(request.method)).c_str());
      curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, request.body.data());
      break;
  }
  for (const auto& [name, value] : request.headers)
    e.headers = curl_slist_append(e.headers, (name + ": " + value).c_str());
  // Without this, libcurl waits for a "100 Continue" before sending large bodies.
  e.headers = curl_slist_append(e.headers, "Expect:");
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
  BodySink sink;
  sink.handle = e.h;
  sink.limit = request.max_body;
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, closing_progress);
  curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &net);
  const CURLcode rc = curl_easy_perform(e.h);
  if (rc == CURLE_ABORTED_BY_CALLBACK && net.closing()) return std::string(kClosed);
  if (sink.too_large) return std::string(kBodyTooLarge);
  if (sink.out_of_memory) return std::string(kBodyOutOfMemory);
  if (rc != CURLE_OK) return error_text(e, rc);
  long status = 0;
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
  return Reply{static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L)), std::move(sink.body)};
}

// The result of a request its worker takes up now: not sent when it was withdrawn or has
// used up its time-out waiting; otherwise sent with the time it has left of it.
template <class Job>
HttpResult run_job(EasyHandle& e, const Job& job, double cap, const Net& net) {
  if (net.closing()) return std::string(kClosed);
  if (job.withdraw && job.withdraw->load()) return std::string(kWithdrawn);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.sent).count();
  const double left = std::min(job.request.timeout, cap) - std::max(waited, 0.0);
  if (!(left > 0)) return std::string(kTimedOutInQueue);
  HttpResult result = perform(e, job.request, left, net);
  auto* reply = std::get_if<Reply>(&result);
  if (reply && reply->ok() && job.reader) {
    try {
      reply->reading = job.reader(reply->body);
    } catch (const std::bad_alloc&) {
      reply->reading = nullptr;  // the owner reads the body itself
    }
    // The reading stands for the body, which is freed here rather than on the UI thread
    // (an asset's body can be hundreds of megabytes).
    if (reply->reading) std::string().swap(reply->body);
  }
  return result;
}

}  // namespace

// [SECTION] Workers

// Each task makes its own HTTP client, as a thread of its own did: a request never goes out
// on a connection the server kept open from an earlier task, which the server may close
// at any moment (a write waiting there, unread, would be lost with it rather than reach
// the server late).
struct Net::Worker {
  std::condition_variable wake;  // waited on with the workers lock
  Task next;  // handed over under the workers lock while the worker waits
};

bool Net::run_task(Task task) const {
  {
    const std::lock_guard lock(shared_->workers_mutex);
    if (shared_->closing.load()) return false;
    // The worker that finished last; the others keep waiting, and the first of them to go
    // unused for kIdleWorkerSeconds ends.
    if (!shared_->idle.empty()) {
      Worker* worker = shared_->idle.back();
      shared_->idle.pop_back();
      worker->next = std::move(task);
      worker->wake.notify_one();
      return true;
    }
  }
  // None waits: a new thread, started under no lock of the handle's but its own.
  return start_thread([net = for_thread(), task = std::move(task)]() mutable { net.serve(std::move(task)); });
}

void Net::serve(Task task) const {
  Worker worker;
  const auto idle_time = std::chrono::duration<double>(kIdleWorkerSeconds);
  while (true) {
    task();
    task = nullptr;  // what the task held (a reply's body, copies of the handle) goes now
    std::unique_lock lock(shared_->workers_mutex);
    if (shared_->closing.load() || shared_->idle.size() >= kIdleWorkers) return;
    shared_->idle.push_back(&worker);
    worker.wake.wait_for(lock, idle_time, [&] { return worker.next || shared_->closing.load(); });
    // A task handed over is run even when the handle closed meanwhile: it is answered.
    if (!worker.next) {
      // Out of the list before the worker's memory goes; `run_task` takes only what is in it.
      std::erase(shared_->idle, &worker);
      return;
    }
    task = std::move(worker.next);
    worker.next = nullptr;
  }
}

namespace {

// Threads of closed handles that were themselves the closing thread: a thread cannot join
// itself (std::thread::join throws, and at the process's end that would abort before the
// last save). Each is joined by the next close of any handle, on another thread, or at the
// process's end, when the orphans go.
class Orphans {
 public:
  ~Orphans() { join(); }
  void adopt(std::thread thread) {
    const std::lock_guard lock(mutex_);
    threads_.push_back(std::move(thread));
  }
  // Joins every orphan but the calling thread (which may be one, closing another handle).
  // An orphan's closing is its task's last step but one, so the wait is short.
  void join() {
    std::vector<std::thread> joining;
    {
      const std::lock_guard lock(mutex_);
      const auto others = std::partition(threads_.begin(), threads_.end(), [](const std::thread& t) {
        return t.get_id() == std::this_thread::get_id();
      });
      std::move(others, threads_.end(), std::back_inserter(joining));
      threads_.erase(others, threads_.end());
    }
    for (std::thread& thread : joining) thread.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;  // Guarded by mutex_.
};

Orphans& orphans() {
  static Orphans all;
  return all;
}

}  // namespace

void Net::close_all(Shared& shared) {
  {
    // Under the workers lock: a task is handed to a waiting worker either before this,
    // and is run (and answers kClosed), or not at all.
    const std::lock_guard lock(shared.workers_mutex);
    shared.closing = true;
    for (Worker* worker : shared.idle) worker->wake.notify_one();
  }
  {
    // After `closing` is set: a stream that registers later sees it before it waits.
    const std::lock_guard lock(shared.polls_mutex);
    for (const auto& [id, multi] : shared.polls) curl_multi_wakeup(multi);
  }
  std::vector<std::thread> joining;
  {
    const std::lock_guard lock(shared.threads_mutex);
    joining.swap(shared.ended);
    for (auto& [number, thread] : shared.threads) joining.push_back(std::move(thread));
    shared.threads.clear();
  }
  for (std::thread& thread : joining) {
    if (!thread.joinable()) continue;
    // A task of the handle's that dropped its last owning copy closes it on the handle's
    // own thread, which is left to be joined by someone else.
    if (thread.get_id() == std::this_thread::get_id()) {
      orphans().adopt(std::move(thread));
      continue;
    }
    thread.join();
  }
  orphans().join();
}

// [SECTION] Reads and write lanes

std::uint64_t Net::send(HttpRequest request, CancelFlag withdraw, BodyReader reader, bool quiet_success) const {
  Job job{take_id(), std::move(request), std::move(withdraw), std::chrono::steady_clock::now(), std::move(reader),
          quiet_success};
  const std::uint64_t id = job.id;
  if (is_write(job.request.method) && job.request.in_order) {
    queue_write(std::move(job));
    return id;
  }
  const bool started = run_task([net = for_thread(), job = std::move(job)] {
    EasyHandle e;
    net.push_reply(job, run_job(e, job, net.timeout(), net));
  });
  if (!started)
    push(Msg{Msg::Reply{id, std::string(closing() ? kClosed : "couldn't start a request thread")}});
  return id;
}

void Net::queue_write(Job job) const {
  std::string resource(resource_of(job.request.url));
  {
    std::lock_guard lock(shared_->lanes_mutex);
    auto [lane, fresh] = shared_->lanes.try_emplace(resource);
    lane->second.push_back(std::move(job));
    // A running worker takes it up after the writes queued before it.
    if (!fresh) return;
  }
  if (!run_task([net = for_thread(), resource] { net.run_lane(resource); })) {
    // No worker: the lane is given up, and each write in it (this one, and any that
    // joined meanwhile) fails as a request whose thread could not start.
    const std::string why(closing() ? kClosed : "couldn't start a request thread");
    std::deque<Job> failed;
    {
      std::lock_guard lock(shared_->lanes_mutex);
      const auto lane = shared_->lanes.find(resource);
      failed.swap(lane->second);
      shared_->lanes.erase(lane);
    }
    for (const Job& j : failed) push(Msg{Msg::Reply{j.id, why}});
  }
}

void Net::run_lane(const std::string& resource) const {
  // One handle for the lane's life, so its writes share one connection where the server
  // keeps it open.
  EasyHandle e;
  while (true) {
    Job job;
    {
      std::lock_guard lock(shared_->lanes_mutex);
      const auto lane = shared_->lanes.find(resource);
      if (lane->second.empty()) {
        // Retired under the lock: a write queued after this finds no lane and hands a new
        // one to a worker, so none is left waiting. (This worker waits for its next task
        // only after this returns: the new lane never waits behind anything.)
        shared_->lanes.erase(lane);
        return;
      }
      job = std::move(lane->second.front());
      lane->second.pop_front();
    }
    // The reply is pushed before the next write is taken up: replies keep the order too.
    push_reply(job, run_job(e, job, timeout(), *this));
  }
}

void Net::push_reply(const Job& job, HttpResult result) const {
  const auto* reply = std::get_if<Reply>(&result);
  const bool wakes = !(job.quiet_success && reply && reply->ok());
  push(Msg{Msg::Reply{job.id, std::move(result)}}, wakes);
}

// [SECTION] Event-stream reader threads

namespace {

struct StreamRun {
  Net net;
  std::uint64_t id;
  CancelFlag cancel;
  CURL* h = nullptr;
  EventReader reader;
  EventWakes wakes;
  SseParser parser;
  bool status_checked = false;
  std::optional<std::string> end;  // set when the parser or the status ends the stream
  // When the last bytes came (or the stream was opened): its time-out counts from here.
  std::chrono::steady_clock::time_point heard = std::chrono::steady_clock::now();
};

// Reads the event when the stream has a reader, then pushes it.
void deliver(StreamRun& run, StreamEvent::Event ev) {
  if (run.reader) {
    try {
      ev.reading = run.reader(ev.name, ev.data);
    } catch (const std::bad_alloc&) {
      ev.reading = nullptr;  // the owner reads the text itself
    }
    if (ev.reading) std::string().swap(ev.data);
  }
  const bool wakes = !run.wakes || run.wakes(ev);
  run.net.push(Msg{Msg::Stream{run.id, StreamEvent{std::move(ev)}}}, wakes);
}

size_t write_stream(char* data, size_t size, size_t count, void* user) {
  auto* run = static_cast<StreamRun*>(user);
  const size_t n = size * count;
  run->heard = std::chrono::steady_clock::now();
  if (!run->status_checked) {
    run->status_checked = true;
    long status = 0;
    curl_easy_getinfo(run->h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      run->end = status_line(static_cast<unsigned>(status));
      return 0;
    }
  }
  auto sink = [run](StreamEvent::Event ev) { deliver(*run, std::move(ev)); };
  if (auto end = run->parser.feed(std::string_view(data, n), sink)) {
    run->end = std::move(end);
    return 0;
  }
  return n;
}

// Lets a cancelled stream end promptly instead of at its next line or its time-out; it
// still ends without a message.
int stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* run = static_cast<StreamRun*>(user);
  return run->cancel->load() || run->net.closing() ? 1 : 0;
}

// The open streams' libcurl waits by stream id, which `close` and `wake_stream` wake.
struct StreamPolls {
  std::mutex& mutex;
  std::map<std::uint64_t, void*>& polls;
  std::atomic<std::uint64_t>& waits;
};

// Runs the transfer on `e` until it ends, the stream is cancelled or its handle closes
// (CURLE_ABORTED_BY_CALLBACK then), or nothing has come for the handle's time-out
// (CURLE_OPERATION_TIMEDOUT). Between those the thread sleeps: libcurl's own loop
// (curl_easy_perform) woke every second for each transfer, and a check of the cancel flag
// every few seconds still woke each open stream of a map at rest; a cancel now wakes the
// wait itself (`wake_stream`, `close`), so nothing but data, a deadline or a cancel does.
CURLcode perform_stream(EasyHandle& e, StreamRun& run, const StreamPolls& polls) {
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_FAILED_INIT;
  const auto silence = std::chrono::duration<double>(std::max(run.net.timeout(), 0.001));
  if (curl_multi_add_handle(multi, e.h) == CURLM_OK) {
    {
      const std::lock_guard lock(polls.mutex);
      polls.polls.insert_or_assign(run.id, multi);
    }
    while (true) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      if (running == 0) {
        int left = 0;
        while (const CURLMsg* msg = curl_multi_info_read(multi, &left))
          if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
        break;
      }
      // Looked at after the stream registered its wait: a cancel or a close that wakes it
      // is never slept through.
      if (run.cancel->load() || run.net.closing()) {
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      const auto quiet_until = run.heard + std::chrono::duration_cast<std::chrono::steady_clock::duration>(silence);
      const auto left = quiet_until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        rc = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      // Waits at most until libcurl's own next deadline or the end of the allowed silence.
      const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      polls.waits.fetch_add(1);
      if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait_ms, 86400000)), nullptr) !=
          CURLM_OK)
        break;
    }
    {
      const std::lock_guard lock(polls.mutex);
      polls.polls.erase(run.id);
    }
    curl_multi_remove_handle(multi, e.h);
  }
  curl_multi_cleanup(multi);
  return rc;
}

void read_stream(StreamRun& run, const std::string& url, const StreamPolls& polls) {
  EasyHandle e;
  if (!e.h) {
    run.end = "couldn't start the HTTP client";
    return;
  }
  run.h = e.h;
  prepare(e, url, run.net.timeout());
  // A stream has no time-out of its whole: it stays open while the server talks (its
  // keep-alives included), and ends once it has been silent for the handle's time-out
  // (see `perform_stream`), which is how a dead connection is found.
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(e.h, CURLOPT_HTTPGET, 1L);
  e.headers = curl_slist_append(e.headers, "Accept: text/event-stream");
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(e.h, CURLOPT_BUFFERSIZE, 8192L);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, write_stream);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &run);
  curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, stream_progress);
  curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &run);
  const CURLcode rc = perform_stream(e, run, polls);
  if (run.end) return;
  long status = 0;
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK) {
    if (status != 200) {
      run.end = status_line(static_cast<unsigned>(status));
      return;
    }
    auto sink = [&run](StreamEvent::Event ev) { deliver(run, std::move(ev)); };
    run.end = run.parser.finish(sink);
    return;
  }
  // A reply had begun: the reading failed (the time-out among the causes).
  run.end = status != 0 ? std::string("connection lost") : error_text(e, rc);
}

}  // namespace

std::pair<std::uint64_t, CancelFlag> Net::stream(std::string url, EventReader reader, EventWakes wakes) const {
  const std::uint64_t id = take_id();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const bool started = run_task([net = for_thread(), id, cancel, url = std::move(url), reader = std::move(reader),
                                 wakes = std::move(wakes)]() mutable {
    // Cancelled while it was handed over: it ends silently without being opened.
    if (cancel->load() || net.closing()) return;
    StreamRun run{net, id, cancel, nullptr, std::move(reader), std::move(wakes)};
    run.parser.set_cancel([&cancel, &net] { return cancel->load() || net.closing(); });
    read_stream(run, url, StreamPolls{net.shared_->polls_mutex, net.shared_->polls, net.shared_->stream_waits});
    if (cancel->load() || net.closing()) return;
    net.push(Msg{Msg::Stream{id, StreamEvent{StreamEvent::Ended{run.end.value_or("connection lost")}}}});
  });
  if (!started && !closing())
    push(Msg{Msg::Stream{id, StreamEvent{StreamEvent::Ended{"couldn't start a stream thread"}}}});
  return {id, cancel};
}

void Net::wake_stream(std::uint64_t id) const {
  const std::lock_guard lock(shared_->polls_mutex);
  if (const auto it = shared_->polls.find(id); it != shared_->polls.end()) curl_multi_wakeup(it->second);
}

std::uint64_t Net::stream_waits() const { return shared_->stream_waits.load(); }

}  // namespace vornalith::cloud
