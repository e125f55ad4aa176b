// Transport of the cloud client: the thread boundary between the UI-thread `Cloud` and
// the network. Reads (GET) run on a worker each, so they overlap freely; writes (every
// other method) run on one worker per resource, which sends that resource's writes one at
// a time in the order they were made; every server-sent-event stream runs on a worker of
// its own while it is open. A worker is a thread of the handle's that, its task done,
// waits a while (kIdleWorkerSeconds) for the next task handed to it alone: a map at rest
// reopens its streams every time-out and writes its presence every few seconds, and none
// of that starts a thread. A task is only ever handed to a worker that waits with nothing
// to do, or to a new thread: it never waits behind another task, which could hold its
// worker for a whole time-out. Each task still opens its own HTTP client (see Worker in
// net.cpp). Every one of these threads belongs to the handle and its copies, and `close`
// (the client's, when it goes) ends and joins them all: a request stuck on the network is
// aborted at its next progress check (libcurl asks at least once a second, also while it
// connects or waits), an open stream is woken at once, so the wait is bounded and no thread is
// left using libcurl or OpenSSL while the process's exit frees them. All of them hand their results back as `Msg`s
// appended to one shared inbox, then ask the UI for a repaint (unless their owner said
// the result changes nothing: a quiet success, an event that does not wake); a request or
// a stream may carry a reader that reads its data on that thread first (see Readings).
// Also holds the small pure helpers every request builder uses: the request record,
// reply decoding, the percent-encoding core and its unreserved-bytes rule, query parsing
// and random values.
//
// Why writes are ordered: two writes to one path on two threads of their own could reach
// the server in either order, and the older value would then win for good (a lost update
// once every edit is written). A write's resource is its URL up to the query or fragment
// (scheme, host, port and path; see `resource_of`): the query carries the token and the
// namespace, which change nothing about what is written. Writes to a parent path and to
// a path below it are different resources and not ordered against each other; a caller
// that needs them ordered writes through one path (a PATCH with relative members).
//
// Invariants:
// - Ids come from one atomic counter shared by requests and streams: the first is 1, and
//   an id names exactly one request or stream for the life of the process.
// - Every request gets exactly one `Msg::Reply`, whether it was sent, withdrawn or failed.
// - Writes to one resource go out one at a time in `send` order: each is sent only after
//   the reply (or failure) of the one before it, and their replies arrive in that order.
//   (A write that is not `in_order` is ordered by the server and goes out at once.)
// - A request whose withdraw flag is set before it goes out is never sent; it answers
//   with kWithdrawn. One that has gone out cannot be called back.
// - Every request is answered within its time-out of `send`: a write that waited behind
//   others gets what is left of it, and fails with kTimedOutInQueue when none is left.
// - A cancelled stream never pushes a message, not even its end.
// - Nothing here logs a URL, a header or a body: tokens travel in database URLs.
// - Memory is bounded: a response body over its request's `max_body` (kMaxBodyBytes
//   unless the request says otherwise) fails the request, as does one for which no
//   memory can be had (kBodyOutOfMemory); an
//   event-stream line over kMaxStreamLineBytes ends the stream, each with a clear text.
//
// Threading: `Net` and every copy of it may be used from any thread. The inbox lock is
// held only to append, to take the whole list, or to look through it while waiting for
// replies; the lanes lock only to queue, take or retire a write; the context lock only
// to read or set the repaint callback; the workers lock only to hand a task to a waiting
// worker or to wait for one; the polls lock only to list, unlist or wake an open stream's
// wait; no thread ever holds two of them (push releases the inbox
// lock first, no message is pushed under the lanes lock, and a thread is started under
// none of them). The pure helpers are callable from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace vornalith::json {
class Value;
}  // namespace vornalith::json

namespace vornalith::cloud {

// [SECTION] Limits

// Every request of the system carries this time-out; it covers the whole response. An
// event stream has none of its whole: it ends once the server has been silent this long
// (a dead connection), and its owner opens it again; one the server keeps talking on (its
// keep-alives come more often) stays open.
inline constexpr double kRequestTimeoutSeconds = 30.0;
// Bounds on what a peer can make us hold in memory.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
// A stream's first event carries the whole document it watches in one line, so a line
// may be as long as a body: with less, a map that opens could never be followed (a
// 10,000-topic map's document is about 8 MB).
inline constexpr std::size_t kMaxStreamLineBytes = kMaxBodyBytes;
// The texts of the two bounds, as a failed request or an ended stream reports them.
inline constexpr std::string_view kBodyTooLarge = "response body larger than 64 MiB";
inline constexpr std::string_view kLineTooLong = "event-stream line longer than 64 MiB";
// A response body for which this machine had no memory.
inline constexpr std::string_view kBodyOutOfMemory = "not enough memory for the response body";
// The failure texts of a request that was never sent: withdrawn by its owner, or out of
// time while earlier writes to its resource were still going out.
inline constexpr std::string_view kWithdrawn = "withdrawn before it was sent";
inline constexpr std::string_view kTimedOutInQueue = "timed out behind earlier writes to the same address";
// The failure text of a request its transport's owner closed before it was answered.
inline constexpr std::string_view kClosed = "not sent: the app is closing";

// How long a worker with nothing to do waits for its next task before its thread ends:
// longer than the spans of a map at rest (a stream reopens a moment after each time-out,
// presence is written every few seconds), so that rest starts no thread.
inline constexpr double kIdleWorkerSeconds = 90.0;
// At most this many workers wait at once; one more ends as soon as its task is done (a
// burst of reads leaves no crowd of threads behind).
inline constexpr std::size_t kIdleWorkers = 8;

// [SECTION] Readings

// What a worker thread made of a reply's body or of a stream event's data before handing
// it over, so that reading a whole document (megabytes of JSON, a hundred thousand
// entries) does not hold up the UI thread. Each reader derives its own kind; the owner
// that gave the reader downcasts. Shared, so that the records carrying it stay copyable;
// its one consumer may move out of it.
struct Reading {
  virtual ~Reading() = default;
};
using ReadingPtr = std::shared_ptr<Reading>;
// Reads a 2xx reply's body on the worker thread; null when it has nothing to give.
using BodyReader = std::function<ReadingPtr(std::string_view body)>;
// Reads an event on the stream's reader thread; null when it has nothing to give.
using EventReader = std::function<ReadingPtr(std::string_view name, std::string_view data)>;

// [SECTION] Records

enum class Method : std::uint8_t { Get, Post, Put, Patch, Delete };
[[nodiscard]] std::string_view method_name(Method m);

// A prepared request, handed to the HTTP client as it is.
struct HttpRequest {
  Method method = Method::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;                                          // empty for GET and DELETE
  double timeout = kRequestTimeoutSeconds;
  // Whether a write goes out after the writes sent before it to its address (see "Why
  // writes are ordered"). False for a write the server orders itself, because it names
  // the state it was formed from and is refused once that state has moved on: it goes
  // out at once, as a read does, and never waits behind another write's missing answer.
  bool in_order = true;
  // The largest response body taken; a larger one fails the request. Only asset
  // downloads take more than the default.
  std::size_t max_body = kMaxBodyBytes;
  friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

// An HTTP reply of any status; statuses other than 2xx are for the caller to judge.
struct Reply {
  std::uint16_t status = 0;
  std::string body;
  // What the request's reader made of the body; null without a reader, on another
  // status, or when the reader gave nothing (or ran out of memory). When it gave
  // something, `body` is left empty: the reading stands for it, and the text is freed on
  // the worker thread.
  ReadingPtr reading;

  [[nodiscard]] bool ok() const { return status >= 200 && status <= 299; }
  // The body as JSON; null when it is not valid JSON (an empty body included).
  [[nodiscard]] ::vornalith::json::Value json() const;
  // The service's error text: "error"."message", else a string "error", else "HTTP {}".
  [[nodiscard]] std::string error() const;
  friend bool operator==(const Reply&, const Reply&) = default;
};

// A reply, or the HTTP client's error text when no reply was received.
using HttpResult = std::variant<Reply, std::string>;

// One item of an event stream.
struct StreamEvent {
  struct Event {
    std::string name;  // the "event:" line, trimmed
    std::string data;  // the "data:" lines joined with line feeds
    // What the stream's reader made of the event. When it gave something, `data` is left
    // empty: the reading stands for it, and the text is freed on the reader thread.
    ReadingPtr reading;
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct Ended {
    std::string reason;  // "stream ended", "connection lost", "HTTP 401 Unauthorized", ...
    friend bool operator==(const Ended&, const Ended&) = default;
  };
  std::variant<Event, Ended> kind;
  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

// Whether an event (read already) wakes the UI. One that changes nothing when it is
// handled (a keep-alive, the echo of this device's own write) joins the inbox in its
// order without a wake, and is handled with the next frame that comes for another reason:
// an idle window draws no frame for it.
using EventWakes = std::function<bool(const StreamEvent::Event&)>;

// What a worker thread hands to the UI side.
struct Msg {
  struct Reply {
    std::uint64_t id = 0;
    HttpResult result;
  };
  // The loopback sign-in listener's result text, with that listener's cancel flag, which
  // names the sign-in it belongs to.
  struct Redirect {
    std::string text;
    std::shared_ptr<std::atomic<bool>> listener;
    // The listener's first word, before any result: it now holds the sign-in port, so
    // the browser may be sent to the provider. `text` is empty.
    bool bound = false;
  };
  struct Stream {
    std::uint64_t id = 0;
    StreamEvent event;
  };
  std::variant<Reply, Redirect, Stream> kind;
};

// Asks the UI for one repaint after the given delay in seconds (0: as soon as possible).
// Stands for the UI context: it must be callable from any thread.
using Repaint = std::function<void(double delay_seconds)>;

// A stream's cancel flag: set it to end the stream silently. Also a request's withdraw
// flag: set before the request goes out, it keeps the request from being sent.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Whether requests of this method change data on the server, and so are ordered.
[[nodiscard]] constexpr bool is_write(Method m) { return m != Method::Get; }
// The resource a write is ordered by: the URL up to its first "?" or "#".
[[nodiscard]] std::string_view resource_of(std::string_view url);

// [SECTION] Net

// The transport handle: cheap to copy, every copy shares the inbox, the context slot, the
// id counter and the write queues (writes are ordered per handle and its copies; two
// handles made apart know nothing of each other's writes). The handle's own threads hold
// thread handles (`for_thread`), which share all of that but own nothing: when the last
// owning copy goes, the threads are closed and joined there, so none of them outlives
// its owners or is ever the one left to end the others.
class Net {
 public:
  // `timeout` bounds every request and stream this handle runs; tests shorten it.
  explicit Net(double timeout_seconds = kRequestTimeoutSeconds);

  // Appends the message, releases the lock, then asks for a repaint if a context is set
  // and the message `wakes` the UI.
  void push(Msg message, bool wakes = true) const;
  // Stores the repaint callback unless one is stored already.
  void set_context(Repaint repaint) const;
  // A copy of the stored repaint callback, or none.
  [[nodiscard]] std::optional<Repaint> context() const;
  // Takes the whole inbox, leaving it empty.
  [[nodiscard]] std::vector<Msg> take_inbox() const;
  // Waits until the reply of every request in `ids` is in the inbox, at most `seconds`;
  // true when they all came. The inbox is left as it is. For the last requests of a
  // process that is about to end, whose replies nobody takes meanwhile.
  [[nodiscard]] bool wait_for_replies(std::vector<std::uint64_t> ids, double seconds) const;

  // Hands the request to a worker and returns its id at once; the worker pushes its
  // `Msg::Reply`. A read goes to a worker of its own; a write joins the queue of its
  // resource and goes out after the writes sent before it. A set `withdraw` flag keeps the
  // request from being sent if it has not gone out yet (it then answers kWithdrawn).
  // A `reader` runs on the worker thread on a 2xx reply's body, and its result travels in
  // the reply in place of the body. A 2xx reply of a request sent with `quiet_success`
  // changes nothing for its owner: it waits in the inbox without waking the UI (any other
  // result wakes it).
  std::uint64_t send(HttpRequest request) const { return send(std::move(request), nullptr); }
  std::uint64_t send(HttpRequest request, CancelFlag withdraw, BodyReader reader = {},
                     bool quiet_success = false) const;
  // Hands the URL to a worker of its own, which reads it until it ends, and returns the
  // stream's id and cancel flag at once. A `reader` runs on that worker on each event, whose result travels in the event;
  // `wakes` then says whether the event wakes the UI (empty: every event does). The end of
  // a stream always wakes it.
  std::pair<std::uint64_t, CancelFlag> stream(std::string url, EventReader reader = {}, EventWakes wakes = {}) const;

  // Wakes stream `id`'s wait so that it looks at its cancel flag now: a cancelled stream
  // then ends at once instead of at its next data or time-out (its worker is free for the
  // next task). Nothing when the stream is not waiting.
  void wake_stream(std::uint64_t id) const;
  // How many times the open streams of this handle and its copies went to sleep waiting
  // for data, a deadline or a wake: a stream at rest sleeps once until one of them comes.
  [[nodiscard]] std::uint64_t stream_waits() const;

  [[nodiscard]] double timeout() const { return shared_->timeout; }

  // A copy for a thread of this handle's (`start_thread`) or of another owner's worker:
  // it reaches everything the handle does, but its going never closes the threads.
  [[nodiscard]] Net for_thread() const {
    Net view = *this;
    view.owner_.reset();
    return view;
  }

  // Runs `body` on a thread of this handle's (the sign-in listener's, say), joined by
  // `close`; false when no thread could be started or the handle is closed.
  [[nodiscard]] bool start_thread(std::function<void()> body) const;
  // How many threads this handle and its copies have started so far (workers included).
  [[nodiscard]] std::uint64_t threads_started() const;
  // How many workers wait for a task now (a worker waits once its task's last message is
  // pushed, so a caller that saw that message may wait for this).
  [[nodiscard]] std::size_t idle_workers() const;
  // Ends every thread of this handle and its copies and joins them: queued writes answer
  // kClosed without being sent, transfers and streams under way are aborted at their next
  // progress check (a stream then pushes nothing), and nothing new starts (a request
  // answers kClosed at once). For the owner that goes (the client at exit); waits at most
  // about a second past the slowest transfer's next progress check.
  // When the closing thread is itself one of the handle's (a task that dropped the last
  // owning copy), it cannot join itself: it is joined by the next close of any handle, or
  // at the process's end, never left unjoined.
  void close() const;
  // Whether `close` was called: a loop of this handle's threads ends when it sees it.
  [[nodiscard]] bool closing() const { return shared_->closing.load(); }

 private:
  // A request waiting for its worker.
  struct Job {
    std::uint64_t id = 0;
    HttpRequest request;
    CancelFlag withdraw;
    std::chrono::steady_clock::time_point sent;
    BodyReader reader;
    bool quiet_success = false;
  };
  // A thread of the handle's that serves tasks one after the other (see `serve`); lives
  // on that thread's stack.
  struct Worker;
  // What a worker runs: a read, a lane's writes, or a stream while it is open.
  using Task = std::function<void()>;
  struct Shared {
    explicit Shared(double t) : timeout(t) {}
    std::mutex inbox_mutex;
    std::vector<Msg> inbox;  // Guarded by inbox_mutex.
    std::condition_variable inbox_changed;  // Signalled after each push; waited on with inbox_mutex.
    std::mutex ctx_mutex;
    std::optional<Repaint> ctx;  // Guarded by ctx_mutex.
    std::mutex lanes_mutex;
    // The writes waiting per resource. A lane exists exactly while its worker runs; the
    // write in flight has already left the queue.
    std::map<std::string, std::deque<Job>, std::less<>> lanes;  // Guarded by lanes_mutex.
    std::atomic<std::uint64_t> next_id{0};
    const double timeout;
    std::atomic<bool> closing{false};
    // The threads of the handle and its copies by number: running, and ended (each moves
    // itself here as its last step) until the next start or `close` joins them.
    std::mutex threads_mutex;
    std::map<std::uint64_t, std::thread> threads;  // Guarded by threads_mutex.
    std::vector<std::thread> ended;                // Guarded by threads_mutex.
    std::uint64_t next_thread = 0;                 // Guarded by threads_mutex.
    // The open streams' libcurl waits (multi handles) by stream id, which `close` and
    // `wake_stream` wake.
    std::mutex polls_mutex;
    std::map<std::uint64_t, void*> polls;  // Guarded by polls_mutex.
    // How many times an open stream went to sleep in its wait (see `stream_waits`).
    std::atomic<std::uint64_t> stream_waits{0};
    // The workers waiting with nothing to do, the last to finish at the back.
    std::mutex workers_mutex;
    std::vector<Worker*> idle;  // Guarded by workers_mutex.
    // No destructor of its own: the owner holds it and closes first, which joins every
    // thread and starts none after, so nothing is left to join when it goes.
  };
  // The owning copies' share: its going (the last owning copy's) closes and joins.
  struct Owner {
    explicit Owner(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    Owner(const Owner&) = delete;  // one per handle family: its going closes
    Owner& operator=(const Owner&) = delete;
    ~Owner();
    std::shared_ptr<Shared> shared;
  };
  // Ends every thread of `shared` and joins them (see `close`).
  static void close_all(Shared& shared);
  std::uint64_t take_id() const { return shared_->next_id.fetch_add(1) + 1; }
  // Pushes a request's result, waking the UI unless it is a quiet success.
  void push_reply(const Job& job, HttpResult result) const;
  // Hands `task` to a waiting worker, or else to a new thread; false when neither could
  // take it (the handle is closed, or no thread could be started).
  bool run_task(Task task) const;
  // The body of a worker's thread: runs `task`, then each task handed to it, until none
  // came for kIdleWorkerSeconds, enough others wait, or the handle closes.
  void serve(Task task) const;
  // Queues a write on its resource's lane, handing the lane to a worker when it has none.
  void queue_write(Job job) const;
  // A lane's task: sends the lane's writes in order until it is empty.
  void run_lane(const std::string& resource) const;

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Owner> owner_;  // none in a thread handle
};

// [SECTION] Event-stream line parser

// Turns the bytes of an event-stream body into events. Lines end at a line feed (one
// carriage return before it is dropped); a blank line delivers the pending event when it
// has a name. Ends the stream on a line that is not UTF-8 ("connection lost") or that
// outgrows kMaxStreamLineBytes; both also bound the pending data text.
class SseParser {
 public:
  using Sink = std::function<void(StreamEvent::Event)>;

  // Feeds the next bytes; returns an end reason when the stream must end here.
  [[nodiscard]] std::optional<std::string> feed(std::string_view bytes, const Sink& sink);
  // The body ended: handles a last line without a line feed and returns the end reason
  // ("stream ended" unless that line ends the stream for another reason).
  [[nodiscard]] std::string finish(const Sink& sink);
  // Cancellation is looked at between lines only; `cancelled` is polled before each.
  void set_cancel(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

 private:
  std::optional<std::string> line(std::string_view l, const Sink& sink);

  std::string partial_;
  std::string name_;
  std::string data_;
  std::function<bool()> cancelled_;
};

// [SECTION] Request builders and pure helpers

// A request with exactly two headers, in this order: "Accept" "*/*", then "Content-Type".
[[nodiscard]] HttpRequest request(Method method, std::string url, std::string_view content_type,
                                  std::string body);
// A GET with the single header "Accept" "*/*" and no body.
[[nodiscard]] HttpRequest get_request(std::string url);

// "HTTP {code} {reason}" as an ended stream reports a refused status ("HTTP 404 Not Found").
[[nodiscard]] std::string status_line(unsigned code);

// [SECTION] Percent-encoding

// The bytes one encoding rule keeps literal; every other byte becomes "%XX" (upper-case
// hex). Each rule of the system is one such set beside its own function: `encode` below,
// the database path (rtdb.cpp) and the e-mail key (auth.cpp).
using ByteSet = std::array<bool, 256>;
// The set of the bytes for which `keep` is true.
template <class Pred>
[[nodiscard]] constexpr ByteSet byte_set(Pred keep) {
  ByteSet set{};
  for (unsigned b = 0; b < 256; ++b) set[b] = keep(static_cast<unsigned char>(b));
  return set;
}
// The shared core of every rule: `text` with each byte outside `kept` as "%XX".
[[nodiscard]] std::string percent_encode(std::string_view text, const ByteSet& kept);

// Query values, form values and document-store path segments: every byte except ASCII
// letters, digits and "-", ".", "_", "~".
[[nodiscard]] std::string encode(std::string_view text);

// [SECTION] Queries and random values

// The pairs of a query or fragment: leading "?" and "#" dropped, "+" as space, "%XX"
// decoded (a malformed escape stays literal), invalid UTF-8 replaced, empty keys dropped,
// the last of a repeated key kept.
[[nodiscard]] std::map<std::string, std::string> parse_query(std::string_view text);
// An unpredictable 64-bit value from the system's cryptographic random source.
[[nodiscard]] std::uint64_t random_u64();
// `length` characters over the 57-character alphabet without look-alike characters.
[[nodiscard]] std::string random_id(std::size_t length);
inline constexpr std::string_view kIdAlphabet =
    "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

}  // namespace vornalith::cloud
