// The emulator's HTTP/1.1 server: one event-loop thread per listening port owns every
// connection (it reads request heads and bodies and writes replies and event streams
// without blocking), and a small pool of worker threads runs the handlers. Requests and
// replies are the HTTP library's own types, so the services' handlers read as before.
//
// Why a loop of our own rather than the library's server: that one gives a connection a
// worker thread for as long as the connection lives. Open event streams, idle kept-alive
// connections or clients sending their heads a byte at a time then held every worker and
// the port answered nothing; and it read chunked bodies without any size limit. Here a
// connection costs a worker only while its handler runs, and every wait is bounded:
//
//   what                                  limit (Limits)        then
//   a request head, from its first byte   head_timeout          408, closed
//     … while three quarters of the connections are taken   busy_head_timeout
//   a request head's size                 max_head              431, closed
//   a body, however framed                max_body              413, closed
//   a body that stops arriving            body_idle_timeout     closed
//   a request line (method, target)       max_target            414, closed, before routing
//   a kept-alive connection with no request idle_timeout        closed
//     … while three quarters of the connections are taken   busy_idle_timeout
//   a reply the client does not read      write_timeout         closed
//   open connections                      max_connections       the oldest idle one is closed
//   connections from one address          max_per_address         for the new one; with none
//                                                                 idle, the new one gets 503
//     (idle here: waiting for a request, lingering after its last reply, or sending a
//     head begun more than busy_head_timeout ago)
//   an event stream's unsent output       max_stream_backlog    the stream is closed
//   bodies, replies and stream output of  MemoryBudget          a new body gets 503 {"error":
//     every server together, and what the                       kMemoryFull}; the listeners
//     services store in memory                                  furthest behind are closed
//
// Routes are matched by a plain scan of the path (Pattern), never by a regular
// expression: a backtracking matcher recurses once per character and a long path ran it
// out of stack.
// Invariants: a connection runs one request at a time (a pipelined request waits in its
// buffer until the reply before it is queued); a reply goes out whole before the next
// request is read; an event stream's chunks go out in the order they were sent; a body
// is never held beyond max_body bytes.
// Threading: `route` before `start`; `start`, `stop` from one controlling thread. Handlers
// run on the worker threads. `EventStream` may be used from any thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vornalith::emulator {

struct Limits {
  size_t max_head = size_t{64} << 10;
  // The longest request target (path and query); the client's longest is a database
  // path with its token, a few kilobytes.
  size_t max_target = size_t{16} << 10;
  // A reply body or an upload may be as large as the client accepts.
  size_t max_body = size_t{64} << 20;
  std::chrono::milliseconds head_timeout{10'000};
  std::chrono::milliseconds body_idle_timeout{30'000};
  std::chrono::milliseconds idle_timeout{15'000};
  std::chrono::milliseconds busy_idle_timeout{1'000};
  // A head still arriving after this long is a client too slow to keep a connection
  // others need: near the connection limit it is timed out, and at the limit it is closed
  // for a new connection.
  std::chrono::milliseconds busy_head_timeout{1'000};
  std::chrono::milliseconds write_timeout{30'000};
  size_t max_connections = 4096;
  size_t max_per_address = 2048;
  // At least one event is always taken, however large; beyond that a stream may hold
  // this much unsent output before it counts as fallen behind.
  size_t max_stream_backlog = size_t{64} << 20;
  // Handlers may wait (a held write waits for its release), so the pool grows on demand
  // up to this many threads; requests beyond wait their turn.
  size_t max_workers = 128;
};

namespace detail {
struct Waker;
}  // namespace detail

// The bytes that request bodies, replies and event streams of every server of the
// process hold together, with the data the services store in memory. Bodies take their
// share before they are read and are refused when it is not there; replies and stream
// output are counted as they come (their work is done), and the loops close the
// listeners furthest behind while the total is over. Stored data takes its share before
// it is stored (`take_stored`) and is refused when it is not there.
// The stored data of every namespace and database that is not the project's own takes,
// beside its share of the total, a share of a second bound (`take_others`): together
// they hold at most half of the limit. Accounts cost nothing, so any number of them
// could otherwise fill the whole budget with names and data of their own and lock the
// project's own data out; the other half stays for it and for the requests in flight.
// Threading: any thread.
class MemoryBudget {
 public:
  explicit MemoryBudget(size_t limit) : limit_(limit), others_limit_(limit / kOthersShare) {}
  // The part of the limit that data other than the project's own may hold: 1/kOthersShare.
  static constexpr size_t kOthersShare = 2;
  // Takes `n` bytes when they fit under the limit; false (nothing taken) otherwise, and
  // then room for `n` is wanted until a later take succeeds.
  [[nodiscard]] bool take(size_t n);
  // Takes `n` bytes of data to store when they fit under the limit; false (nothing taken)
  // otherwise. Asks no listener to go: their output is not what fills memory then.
  [[nodiscard]] bool take_stored(size_t n);
  // Counts `n` bytes whatever the total.
  void add(size_t n) { used_ += n; }
  void give(size_t n) { used_ -= n; }
  // Over the limit, or short of the room a refused body wanted: listeners must go.
  [[nodiscard]] bool pressed() const {
    const size_t used = used_.load();
    return used > limit_ || wanted_.load() > limit_ - used;
  }
  [[nodiscard]] size_t used() const { return used_.load(); }
  [[nodiscard]] size_t limit() const { return limit_; }
  // The others' bound, counted apart from the total (whose share such data takes as any
  // other does): takes `n` bytes when they fit under it; false (nothing taken) otherwise.
  [[nodiscard]] bool take_others(size_t n);
  // Counts `n` bytes of others' data whatever their bound (data read back at start).
  void add_others(size_t n) { others_used_ += n; }
  void give_others(size_t n) { others_used_ -= n; }
  [[nodiscard]] size_t others_used() const { return others_used_.load(); }

 private:
  const size_t limit_;
  const size_t others_limit_;
  std::atomic<size_t> used_{0};
  std::atomic<size_t> wanted_{0};
  std::atomic<size_t> others_used_{0};
};

// Bytes taken from a budget for as long as this lives: a request's room for what it
// builds (a parsed body), which it may hand over to a store.
// Threading: one thread.
class MemoryHold {
 public:
  explicit MemoryHold(MemoryBudget& budget) : budget_(budget) {}
  ~MemoryHold() { budget_.give(bytes_); }
  MemoryHold(const MemoryHold&) = delete;
  MemoryHold& operator=(const MemoryHold&) = delete;
  // Holds `n` bytes from now on: takes more (as a body does, asking listeners to go when
  // they do not fit), or gives back what is over. False, holding what it held, when more
  // does not fit.
  [[nodiscard]] bool set(size_t n) {
    if (n > bytes_ && !budget_.take(n - bytes_)) return false;
    if (n < bytes_) budget_.give(bytes_ - n);
    bytes_ = n;
    return true;
  }
  [[nodiscard]] size_t bytes() const { return bytes_; }
  // Someone else counts them now: they are not given back.
  void hand_over() { bytes_ = 0; }

 private:
  MemoryBudget& budget_;
  size_t bytes_ = 0;
};

// A route's path pattern: literal text, "{}" for one non-empty path segment (captured),
// "{*}" for the non-empty rest of the path (captured), and a final "*" for any rest.
class Pattern {
 public:
  explicit Pattern(std::string_view text);
  // True when `path` matches whole; `captures` then holds the captured pieces in order.
  [[nodiscard]] bool match(std::string_view path, std::vector<std::string>& captures) const;

 private:
  struct Piece {
    enum class Kind { Literal, Segment, Rest, Any } kind;
    std::string text;
  };
  std::vector<Piece> pieces_;
};

// One server-sent stream of chunks, shared by the producers and the loop that writes it.
// Pieces are shared, never copied: one value sent to many streams is held once.
class EventStream {
 public:
  using Piece = std::shared_ptr<const std::string>;
  // Queues one chunk made of `pieces`. False when the stream is over: ended, closed by
  // the listener, or closed because its unsent output would pass the backlog limit.
  bool send(std::vector<Piece> pieces);
  // Ends the stream once what is queued has gone out.
  void end();
  [[nodiscard]] bool open() const;

  EventStream(std::shared_ptr<detail::Waker> waker, std::uint64_t connection, size_t max_backlog,
              std::shared_ptr<MemoryBudget> budget)
      : waker_(std::move(waker)), connection_(connection), max_backlog_(max_backlog), budget_(std::move(budget)) {}
  ~EventStream();

 private:
  friend class Server;
  void wake();
  // Closed for good with its connection: the queue is dropped and its backlog no longer
  // counts against the budget.
  void abandon();

  const std::shared_ptr<detail::Waker> waker_;
  const std::uint64_t connection_;
  const size_t max_backlog_;
  const std::shared_ptr<MemoryBudget> budget_;  // counts backlog_
  mutable std::mutex mutex_;
  std::deque<Piece> queue_;  // Guarded by mutex_.
  size_t backlog_ = 0;       // Bytes sent and not yet written to the socket. Guarded by mutex_.
  bool ending_ = false;      // Guarded by mutex_.
  bool closed_ = false;      // Guarded by mutex_.
  bool dropped_ = false;     // Fell behind: the loop closes it at once. Guarded by mutex_.
  bool woken_ = false;       // The loop was told and has not taken the queue yet. Guarded by mutex_.
};

// A handler's reply: the library's response, or an event stream.
class Reply : public httplib::Response {
 public:
  // Makes this reply an event stream of `content_type` (status 200, chunked); what is
  // sent on the stream follows the head. Valid until the stream is over.
  std::shared_ptr<EventStream> open_stream(const std::string& content_type);
  // Sets a body that others hold too (an event's data), instead of a copy in `body`.
  void set_shared_content(EventStream::Piece text, const std::string& content_type);

 private:
  friend class Server;
  EventStream::Piece shared_body_;
  std::shared_ptr<detail::Waker> waker_;
  std::uint64_t connection_ = 0;
  size_t max_backlog_ = 0;
  std::shared_ptr<MemoryBudget> budget_;
  std::shared_ptr<EventStream> stream_;
};

class Server {
 public:
  // The request is the handler's own: it may take the body apart as it reads it. The
  // captures are the pieces of the path that the route's pattern captured.
  using Captures = std::vector<std::string>;
  using Handler = std::function<void(httplib::Request&, Reply&, const Captures&)>;

  // Without a budget of its own the server has one as large as SIZE_MAX: no total bound.
  explicit Server(Limits limits = {}, std::shared_ptr<MemoryBudget> budget = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Routes `method` requests whose whole path matches `pattern`; the first match wins.
  void route(const std::string& method, const std::string& pattern, Handler handler);
  void Get(const std::string& pattern, Handler h) { route("GET", pattern, std::move(h)); }
  void Put(const std::string& pattern, Handler h) { route("PUT", pattern, std::move(h)); }
  void Patch(const std::string& pattern, Handler h) { route("PATCH", pattern, std::move(h)); }
  void Post(const std::string& pattern, Handler h) { route("POST", pattern, std::move(h)); }
  void Delete(const std::string& pattern, Handler h) { route("DELETE", pattern, std::move(h)); }

  // Listens on host:port (port 0: one the system picks); false when it cannot.
  [[nodiscard]] bool bind(const std::string& host, int port);
  // The port listened on, after `bind`.
  [[nodiscard]] int port() const;
  // Starts the loop thread after `bind`.
  void start();
  // Stops accepting, gives open replies and ending streams a moment to go out, closes
  // every connection and joins the threads.
  void stop();

 private:
  struct Route {
    std::string method;
    Pattern pattern;
    Handler handler;
  };
  struct Connection;
  struct Done {
    std::uint64_t connection;
    Reply reply;
  };

  void loop();
  void accept_all();
  void refuse(int fd);
  void on_readable(Connection& c);
  void on_writable(Connection& c);
  void parse(Connection& c);
  bool parse_head(Connection& c);
  bool parse_body(Connection& c);
  void dispatch(Connection& c);
  void answer(Connection& c, Reply& reply);
  // Answers `status` with an empty body, or with `json_body`, and closes the connection.
  void fail(Connection& c, int status, std::string_view json_body = {});
  void take_stream_output(Connection& c);
  void update_interest(Connection& c);
  void close(std::uint64_t id);
  // Closes the oldest idle connection (of `address` when it is not empty); false when
  // there is none.
  bool close_oldest_idle(const std::string& address);
  // While the budget is over: closes the streams furthest behind.
  void shed_streams();
  void check_deadlines();
  void take_done();
  void run_handler(std::uint64_t id, const std::shared_ptr<httplib::Request>& req);
  void worker();

  const Limits limits_;
  const std::shared_ptr<MemoryBudget> budget_;
  std::vector<Route> routes_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  std::shared_ptr<detail::Waker> waker_;
  std::thread loop_thread_;
  std::atomic<bool> stopping_{false};

  // Loop-thread state.
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::map<std::string, size_t> per_address_;  // open connections by client address
  std::uint64_t next_id_ = 1;
  bool accepting_ = true;
  std::chrono::steady_clock::time_point accept_paused_until_{};

  // Worker pool.
  std::mutex work_mutex_;
  std::condition_variable work_cv_;
  std::deque<std::function<void()>> work_;  // Guarded by work_mutex_.
  std::vector<std::thread> workers_;        // Guarded by work_mutex_.
  size_t idle_workers_ = 0;                 // Guarded by work_mutex_.
  bool workers_stop_ = false;               // Guarded by work_mutex_.

  // Finished handlers, handed from the workers to the loop.
  std::mutex done_mutex_;
  std::vector<Done> done_;  // Guarded by done_mutex_.
};

}  // namespace vornalith::emulator
