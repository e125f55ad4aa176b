// The emulator's HTTP/1.1 server. See server.hpp for the limits and the threading.
//
// Index:
// [SECTION] Wake-ups, streams and replies
// [SECTION] Listening and the loop
// [SECTION] Reading requests
// [SECTION] Handlers on the workers
// [SECTION] Writing replies and streams
// [SECTION] Deadlines and closing
#include "tools/cloud-emulator/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "core/http_status.hpp"
#include "core/json.hpp"
#include "tools/cloud-emulator/common.hpp"

namespace vornalith::emulator {

namespace detail {
// Tells a loop which connections have stream output (and, as id 0, that handlers have
// finished). Outlives the loop: streams keep it.
struct Waker {
  int fd = -1;
  std::mutex mutex;
  std::vector<std::uint64_t> ready;  // Guarded by mutex.

  void notify(std::uint64_t id) {
    {
      std::lock_guard lock(mutex);
      ready.push_back(id);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);  // a full counter wakes the loop anyway
  }
  std::vector<std::uint64_t> take() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
    std::lock_guard lock(mutex);
    return std::exchange(ready, {});
  }
  ~Waker() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
using Piece = EventStream::Piece;

constexpr size_t kReadChunk = size_t{64} << 10;
constexpr size_t kMaxChunkLine = 1024;
// After the last byte of a closing reply, the connection is half-closed and its input
// read and dropped for this long, so the client reads the reply rather than a reset.
constexpr auto kLinger = std::chrono::seconds(2);
// How long stop() lets replies and ending streams go out.
constexpr auto kStopGrace = std::chrono::seconds(1);
constexpr auto kTick = std::chrono::milliseconds(200);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// A request line is its target and at most this much more: the method, two spaces and
// the version.
constexpr size_t kRequestLineSlack = 32;

Piece text_piece(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// The reason phrase of a status code, "Unknown" for one HTTP has not registered.
std::string_view reason(int status) {
  const std::string_view phrase =
      status < 0 ? std::string_view{} : http_status::reason_phrase(static_cast<unsigned>(status));
  return phrase.empty() ? std::string_view{"Unknown"} : phrase;
}

// The body of the refusal of a request whose body does not fit the memory budget: the
// one every service gives for data that does not fit.
const std::string& memory_full_body() {
  static const std::string kBody = [] {
    std::string text = "{\"error\":";
    json::write_string(text, kMemoryFull);
    return text + "}";
  }();
  return kBody;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string address_text(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
  else if (a.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
  return text;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", ch)) return false;
  }
  return true;
}

}  // namespace

struct Server::Connection {
  enum class State { Head, Body, Handling, Streaming, Closing };
  enum class Chunk { Size, Data, DataEnd, Trailer };
  struct Out {
    Piece text;
    bool counted;           // part of the stream's backlog
    bool budgeted = false;  // a reply body counted against the memory budget
  };

  std::uint64_t id = 0;
  int fd = -1;
  std::string address;  // the client's, as text
  size_t held = 0;      // bytes of the body being read taken from the memory budget
  State state = State::Head;
  std::string in;  // received and not yet parsed
  std::shared_ptr<httplib::Request> req;
  bool keep_alive = true;
  // Body framing of the request being read.
  bool chunked = false;
  size_t body_left = 0;  // Content-Length bytes still to come, or those of the current chunk
  Chunk chunk = Chunk::Size;
  // Output, in order; the front piece is written from out_offset.
  std::deque<Out> out;
  size_t out_offset = 0;
  std::shared_ptr<EventStream> stream;
  bool shut = false;           // write side shut after the last reply
  std::uint32_t interest = 0;  // the epoll events asked for
  bool registered = false;
  Clock::time_point idle_since{}, head_started{}, last_read{}, last_write{}, linger_until{};
};

// [SECTION] Wake-ups, streams and replies

bool MemoryBudget::take(size_t n) {
  size_t used = used_.load();
  do {
    if (n > limit_ || used > limit_ - n) {
      // A body larger than the whole budget can never fit: it asks no listener to go.
      if (n <= limit_) wanted_ = n;
      return false;
    }
  } while (!used_.compare_exchange_weak(used, used + n));
  wanted_ = 0;
  return true;
}

bool MemoryBudget::take_stored(size_t n) {
  size_t used = used_.load();
  do {
    if (n > limit_ || used > limit_ - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

bool MemoryBudget::take_others(size_t n) {
  size_t used = others_used_.load();
  do {
    if (n > others_limit_ || used > others_limit_ - n) return false;
  } while (!others_used_.compare_exchange_weak(used, used + n));
  return true;
}

Pattern::Pattern(std::string_view text) {
  using Kind = Piece::Kind;
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) pieces_.push_back({Kind::Literal, std::exchange(literal, {})});
  };
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("{}")) {
      flush();
      pieces_.push_back({Kind::Segment, {}});
      i += 2;
    } else if (text.substr(i).starts_with("{*}")) {
      flush();
      pieces_.push_back({Kind::Rest, {}});
      i += 3;
    } else if (text[i] == '*' && i + 1 == text.size()) {
      flush();
      pieces_.push_back({Kind::Any, {}});
      ++i;
    } else {
      literal.push_back(text[i++]);
    }
  }
  flush();
}

bool Pattern::match(std::string_view path, std::vector<std::string>& captures) const {
  captures.clear();
  size_t at = 0;
  for (const Piece& p : pieces_) {
    switch (p.kind) {
      case Piece::Kind::Literal:
        if (path.substr(at, p.text.size()) != p.text) return false;
        at += p.text.size();
        break;
      case Piece::Kind::Segment: {
        const size_t end = std::min(path.find('/', at), path.size());
        if (end == at) return false;
        captures.emplace_back(path.substr(at, end - at));
        at = end;
        break;
      }
      case Piece::Kind::Rest:
        if (at == path.size()) return false;
        captures.emplace_back(path.substr(at));
        at = path.size();
        break;
      case Piece::Kind::Any:
        at = path.size();
        break;
    }
  }
  return at == path.size();
}

void EventStream::abandon() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  if (budget_ && backlog_ > 0) budget_->give(backlog_);
  backlog_ = 0;
}

EventStream::~EventStream() {
  if (budget_ && backlog_ > 0) budget_->give(backlog_);
}

void EventStream::wake() {
  // Called with mutex_ held; the waker has its own lock and never takes ours.
  if (!woken_) {
    woken_ = true;
    waker_->notify(connection_);
  }
}

bool EventStream::send(std::vector<Piece> pieces) {
  static const Piece kCrlf = text_piece("\r\n");
  size_t n = 0;
  for (const Piece& p : pieces) n += p->size();
  char size_line[32];
  const int len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
  n += static_cast<size_t>(len) + kCrlf->size();
  std::lock_guard lock(mutex_);
  if (closed_ || ending_) return false;
  if (backlog_ > 0 && backlog_ + n > max_backlog_) {
    // The listener reads slower than the writes come: close it, as the service does,
    // rather than hold ever more for it.
    dropped_ = closed_ = true;
    queue_.clear();
    wake();
    return false;
  }
  backlog_ += n;
  if (budget_) budget_->add(n);
  queue_.push_back(text_piece(std::string(size_line, static_cast<size_t>(len))));
  for (Piece& p : pieces) queue_.push_back(std::move(p));
  queue_.push_back(kCrlf);
  wake();
  return true;
}

void EventStream::end() {
  std::lock_guard lock(mutex_);
  if (closed_ || ending_) return;
  ending_ = true;
  wake();
}

bool EventStream::open() const {
  std::lock_guard lock(mutex_);
  return !closed_ && !ending_;
}

std::shared_ptr<EventStream> Reply::open_stream(const std::string& content_type) {
  status = 200;
  set_header("Content-Type", content_type);
  stream_ = std::make_shared<EventStream>(waker_, connection_, max_backlog_, budget_);
  return stream_;
}

void Reply::set_shared_content(Piece text, const std::string& content_type) {
  body.clear();
  set_header("Content-Type", content_type);
  shared_body_ = std::move(text);
}

// [SECTION] Listening and the loop

Server::Server(Limits limits, std::shared_ptr<MemoryBudget> budget)
    : limits_(limits),
      budget_(budget ? std::move(budget) : std::make_shared<MemoryBudget>(SIZE_MAX)),
      waker_(std::make_shared<detail::Waker>()) {
  waker_->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
}

Server::~Server() {
  stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

void Server::route(const std::string& method, const std::string& pattern, Handler handler) {
  routes_.push_back(Route{method, Pattern(pattern), std::move(handler)});
}

bool Server::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      listen_fd_ = fd;
      break;
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return listen_fd_ >= 0 && waker_->fd >= 0 && epoll_fd_ >= 0;
}

int Server::port() const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (listen_fd_ < 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
}

void Server::start() {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;  // the waker
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, waker_->fd, &ev);
  ev.data.u64 = UINT64_MAX;  // the listening socket
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
  loop_thread_ = std::thread([this] { loop(); });
}

void Server::stop() {
  if (stopping_.exchange(true)) return;
  if (loop_thread_.joinable()) {
    waker_->notify(0);
    loop_thread_.join();
  }
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(work_mutex_);
    workers_stop_ = true;
    workers.swap(workers_);
  }
  work_cv_.notify_all();
  for (std::thread& t : workers) t.join();
}

void Server::loop() {
  std::vector<epoll_event> events(256);
  std::optional<Clock::time_point> stop_by;
  while (true) {
    if (stopping_ && !stop_by) {
      stop_by = Clock::now() + kStopGrace;
      if (accepting_) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
      accepting_ = false;
      std::vector<std::uint64_t> idle;
      for (auto& [id, c] : connections_)
        if (c->state == Connection::State::Head && c->in.empty() && c->out.empty()) idle.push_back(id);
      for (std::uint64_t id : idle) close(id);
    }
    if (stop_by && (connections_.empty() || Clock::now() >= *stop_by)) break;
    if (!accepting_ && !stopping_ && Clock::now() >= accept_paused_until_) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = UINT64_MAX;
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
      accepting_ = true;
    }
    const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()),
                               static_cast<int>(kTick.count()));
    for (int i = 0; i < n; ++i) {
      const std::uint64_t key = events[static_cast<size_t>(i)].data.u64;
      const std::uint32_t what = events[static_cast<size_t>(i)].events;
      if (key == UINT64_MAX) {
        accept_all();
        continue;
      }
      if (key == 0) {
        for (std::uint64_t id : waker_->take()) {
          if (id == 0) {
            take_done();
            continue;
          }
          const auto it = connections_.find(id);
          if (it == connections_.end()) continue;
          Connection& c = *it->second;
          if (c.state != Connection::State::Streaming) continue;  // its head is not out yet
          take_stream_output(c);
          if (connections_.contains(id)) on_writable(c);
        }
        continue;
      }
      const auto it = connections_.find(key);
      if (it == connections_.end()) continue;
      Connection& c = *it->second;
      if (what & EPOLLERR) {
        close(key);
        continue;
      }
      if (what & EPOLLOUT) on_writable(c);
      if ((what & (EPOLLIN | EPOLLHUP)) && connections_.contains(key)) on_readable(c);
    }
    check_deadlines();
    shed_streams();
  }
  std::vector<std::uint64_t> all;
  for (auto& [id, c] : connections_) all.push_back(id);
  for (std::uint64_t id : all) close(id);
}

void Server::accept_all() {
  while (accepting_) {
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: stop taking connections for a moment instead of spinning on
        // the one that cannot be taken.
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
        accepting_ = false;
        accept_paused_until_ = Clock::now() + kAcceptPause;
      }
      return;
    }
    // At a limit, an idle connection makes room (the oldest first: a flood of connections
    // that send nothing cannot keep out a client with a request); without one, the new
    // connection is refused.
    const std::string address = address_text(peer);
    if (const auto it = per_address_.find(address);
        it != per_address_.end() && it->second >= limits_.max_per_address && !close_oldest_idle(address)) {
      refuse(fd);
      continue;
    }
    if (connections_.size() >= limits_.max_connections && !close_oldest_idle({})) {
      refuse(fd);
      continue;
    }
    const int yes = 1;
    // A reply goes out as a head and a body; without this the kernel holds the body back
    // until the client acknowledges the head, which it delays on a kept-alive connection.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto c = std::make_unique<Connection>();
    c->id = next_id_++;
    c->fd = fd;
    c->address = address;
    ++per_address_[address];
    c->idle_since = Clock::now();
    Connection& ref = *c;
    connections_.emplace(c->id, std::move(c));
    update_interest(ref);
  }
}

void Server::refuse(int fd) {
  // Answered at once, never queued: a client over the limit learns so instead of waiting.
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 44\r\n"
      "Connection: close\r\n\r\n{\"error\":\"Too many connections; try again.\"}";
  [[maybe_unused]] const ssize_t n = ::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

// [SECTION] Reading requests

void Server::on_readable(Connection& c) {
  char buf[kReadChunk];
  const std::uint64_t id = c.id;
  for (int round = 0; round < 16; ++round) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n == 0) return close(id);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return close(id);
    }
    const auto now = Clock::now();
    c.last_read = now;
    // An open stream or a closing connection takes no more requests: what comes is dropped.
    if (c.state == Connection::State::Streaming || c.state == Connection::State::Closing) continue;
    if (c.state == Connection::State::Head && c.in.empty()) c.head_started = now;
    c.in.append(buf, static_cast<size_t>(n));
    parse(c);
    if (!connections_.contains(id)) return;
    if (c.state != Connection::State::Head && c.state != Connection::State::Body) break;
    if (c.state == Connection::State::Head && !c.out.empty()) break;
  }
  if (connections_.contains(id)) update_interest(c);
}

void Server::parse(Connection& c) {
  const std::uint64_t id = c.id;
  while (connections_.contains(id)) {
    if (c.state == Connection::State::Head) {
      if (!parse_head(c)) return;
    } else if (c.state == Connection::State::Body) {
      if (!parse_body(c)) return;
    } else {
      return;
    }
  }
}

// Parses a whole head from `c.in` once it has arrived; true when the connection moved on
// to its body.
bool Server::parse_head(Connection& c) {
  // Empty lines before a request are allowed and skipped.
  size_t skip = 0;
  while (skip + 1 < c.in.size() && c.in[skip] == '\r' && c.in[skip + 1] == '\n') skip += 2;
  if (skip > 0) c.in.erase(0, skip);
  if (c.in.empty()) return false;
  // An over-long request line is refused as soon as it is seen, before the rest of the
  // head arrives and long before any route is looked at.
  const size_t first_line = c.in.find("\r\n");
  if ((first_line == std::string::npos ? c.in.size() : first_line) > limits_.max_target + kRequestLineSlack) {
    fail(c, 414);
    return false;
  }
  const size_t end = c.in.find("\r\n\r\n");
  if (end == std::string::npos || end + 4 > limits_.max_head) {
    if (c.in.size() > limits_.max_head) fail(c, 431);
    return false;
  }
  const std::string_view head = std::string_view(c.in).substr(0, end + 2);
  auto req = std::make_shared<httplib::Request>();
  const size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    fail(c, 400);
    return false;
  }
  req->method = std::string(line.substr(0, sp1));
  req->target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  req->version = std::string(line.substr(sp2 + 1));
  if (!is_token(req->method) || req->target.empty() || req->target[0] != '/' ||
      (req->version != "HTTP/1.1" && req->version != "HTTP/1.0")) {
    fail(c, 400);
    return false;
  }
  if (req->target.size() > limits_.max_target) {
    fail(c, 414);
    return false;
  }
  for (size_t at = line_end + 2; at < head.size();) {
    const size_t next = head.find("\r\n", at);
    const std::string_view h = head.substr(at, next - at);
    at = next + 2;
    const size_t colon = h.find(':');
    // A line without a name, or one folded onto the line before, is refused.
    if (colon == std::string_view::npos || !is_token(h.substr(0, colon))) {
      fail(c, 400);
      return false;
    }
    req->headers.emplace(std::string(h.substr(0, colon)), std::string(trim(h.substr(colon + 1))));
  }
  const size_t query = req->target.find('?');
  req->path = httplib::detail::decode_url(req->target.substr(0, query), false);
  if (query != std::string::npos) httplib::detail::parse_query_text(req->target.substr(query + 1), req->params);
  c.in.erase(0, end + 4);

  const std::string connection = lower(req->get_header_value("Connection"));
  c.keep_alive = req->version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                            : connection.find("keep-alive") != std::string::npos;
  c.chunked = false;
  c.body_left = 0;
  if (req->has_header("Transfer-Encoding")) {
    const std::string te = lower(req->get_header_value("Transfer-Encoding"));
    if (!std::string_view(te).ends_with("chunked")) {
      fail(c, 501);
      return false;
    }
    c.chunked = true;
    c.chunk = Connection::Chunk::Size;
    // A length beside chunked framing is ignored, and the connection is not trusted
    // with another request.
    c.keep_alive = c.keep_alive && !req->has_header("Content-Length");
  } else if (req->has_header("Content-Length")) {
    const std::string v = req->get_header_value("Content-Length");
    std::uint64_t n = 0;
    const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || ptr != v.data() + v.size() ||
        req->get_header_value_count("Content-Length") > 1) {
      fail(c, 400);
      return false;
    }
    if (n > limits_.max_body) {
      fail(c, 413);
      return false;
    }
    if (n > 0 && !budget_->take(static_cast<size_t>(n))) {
      fail(c, 503, memory_full_body());
      return false;
    }
    c.held = static_cast<size_t>(n);
    c.body_left = static_cast<size_t>(n);
    req->body.reserve(c.body_left);  // grown once, not by doubling copies
  }
  c.req = std::move(req);
  c.state = Connection::State::Body;
  c.last_read = Clock::now();
  if ((c.chunked || c.body_left > 0) && lower(c.req->get_header_value("Expect")) == "100-continue") {
    // Written when the socket takes it (the caller updates the interest).
    if (c.out.empty()) c.last_write = Clock::now();
    c.out.push_back({text_piece("HTTP/1.1 100 Continue\r\n\r\n"), false});
  }
  return true;
}

// Takes body bytes from `c.in`; true when the request was whole and went to a handler.
bool Server::parse_body(Connection& c) {
  std::string& body = c.req->body;
  // The cap counts what a chunk announces, so a huge chunk is refused before it is read.
  auto take = [&](size_t n) {
    body.append(c.in, 0, n);
    c.in.erase(0, n);
  };
  if (!c.chunked) {
    const size_t n = std::min(c.body_left, c.in.size());
    take(n);
    c.body_left -= n;
    if (c.body_left > 0) return false;
    dispatch(c);
    return true;
  }
  while (true) {
    switch (c.chunk) {
      case Connection::Chunk::Size: {
        const size_t eol = c.in.find("\r\n");
        if (eol == std::string::npos) {
          if (c.in.size() > kMaxChunkLine) fail(c, 400);
          return false;
        }
        // The size in hex, then extensions after ";", which are ignored.
        const std::string_view line = trim(std::string_view(c.in).substr(0, std::min(eol, c.in.find(';'))));
        std::uint64_t size = 0;
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
        if (line.empty() || ec != std::errc() || ptr != line.data() + line.size()) {
          fail(c, 400);
          return false;
        }
        if (size > limits_.max_body - body.size()) {
          fail(c, 413);
          return false;
        }
        if (size > 0 && !budget_->take(static_cast<size_t>(size))) {
          fail(c, 503, memory_full_body());
          return false;
        }
        c.held += static_cast<size_t>(size);
        c.in.erase(0, eol + 2);
        c.body_left = static_cast<size_t>(size);
        c.chunk = size == 0 ? Connection::Chunk::Trailer : Connection::Chunk::Data;
        break;
      }
      case Connection::Chunk::Data: {
        const size_t n = std::min(c.body_left, c.in.size());
        take(n);
        c.body_left -= n;
        if (c.body_left > 0) return false;
        c.chunk = Connection::Chunk::DataEnd;
        break;
      }
      case Connection::Chunk::DataEnd:
        if (c.in.size() < 2) return false;
        if (c.in.compare(0, 2, "\r\n") != 0) {
          fail(c, 400);
          return false;
        }
        c.in.erase(0, 2);
        c.chunk = Connection::Chunk::Size;
        break;
      case Connection::Chunk::Trailer: {
        // Trailer fields are read and dropped, up to the empty line.
        const size_t eol = c.in.find("\r\n");
        if (eol == std::string::npos) {
          if (c.in.size() > limits_.max_head) fail(c, 431);
          return false;
        }
        c.in.erase(0, eol + 2);
        if (eol == 0) {
          dispatch(c);
          return true;
        }
        break;
      }
    }
  }
}

// [SECTION] Handlers on the workers

void Server::dispatch(Connection& c) {
  c.state = Connection::State::Handling;
  std::shared_ptr<httplib::Request> req = std::move(c.req);
  const std::uint64_t id = c.id;
  const size_t held = std::exchange(c.held, 0);
  {
    std::lock_guard lock(work_mutex_);
    work_.push_back([this, id, req, held]() mutable {
      run_handler(id, req);
      req.reset();
      budget_->give(held);
    });
    // Counted against the queue, not one by one: two jobs queued before an idle worker
    // wakes would otherwise share it, and a held write would then hold up its release.
    if (work_.size() > idle_workers_ && workers_.size() < limits_.max_workers && !workers_stop_)
      workers_.emplace_back([this] { worker(); });
  }
  work_cv_.notify_one();
  update_interest(c);
}

void Server::worker() {
  std::unique_lock lock(work_mutex_);
  while (true) {
    ++idle_workers_;
    work_cv_.wait(lock, [&] { return workers_stop_ || !work_.empty(); });
    --idle_workers_;
    if (workers_stop_) return;
    std::function<void()> job = std::move(work_.front());
    work_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

void Server::run_handler(std::uint64_t id, const std::shared_ptr<httplib::Request>& req) {
  Reply reply;
  reply.waker_ = waker_;
  reply.connection_ = id;
  reply.max_backlog_ = limits_.max_stream_backlog;
  reply.budget_ = budget_;
  bool path_known = false;
  const Route* found = nullptr;
  Captures captures;
  for (const Route& r : routes_) {
    if (!r.pattern.match(req->path, captures)) continue;
    path_known = true;
    if (r.method == req->method) {
      found = &r;
      break;
    }
  }
  if (found) {
    try {
      found->handler(*req, reply, captures);
      if (reply.status == -1) reply.status = 200;
    } catch (...) {
      // A handler fault answers its own request only; the server goes on.
      reply = Reply{};
      reply.status = 500;
    }
  } else {
    reply.status = path_known ? 405 : 404;
  }
  {
    std::lock_guard lock(done_mutex_);
    done_.push_back(Done{id, std::move(reply)});
  }
  waker_->notify(0);
}

// [SECTION] Writing replies and streams

void Server::take_done() {
  std::vector<Done> done;
  {
    std::lock_guard lock(done_mutex_);
    done.swap(done_);
  }
  for (Done& d : done) {
    const auto it = connections_.find(d.connection);
    if (it == connections_.end()) {
      // The client went away while its handler ran.
      if (d.reply.stream_) d.reply.stream_->abandon();
      continue;
    }
    answer(*it->second, d.reply);
  }
}

void Server::answer(Connection& c, Reply& reply) {
  const std::uint64_t id = c.id;
  const bool streaming = reply.stream_ != nullptr;
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " ";
  head += reason(reply.status);
  head += "\r\n";
  for (const auto& [name, value] : reply.headers) {
    const std::string key = lower(name);
    if (key == "content-length" || key == "connection" || key == "transfer-encoding") continue;
    head += name + ": " + value + "\r\n";
  }
  Piece body = reply.shared_body_ ? std::move(reply.shared_body_) : text_piece(std::move(reply.body));
  head += streaming ? std::string("Transfer-Encoding: chunked\r\n")
                    : "Content-Length: " + std::to_string(body->size()) + "\r\n";
  if (!c.keep_alive && !streaming) head += "Connection: close\r\n";
  head += "\r\n";
  if (c.out.empty()) c.last_write = Clock::now();
  c.out.push_back({text_piece(std::move(head)), false});
  if (!streaming && !body->empty()) {
    budget_->add(body->size());
    c.out.push_back({std::move(body), false, true});
  }
  if (streaming) {
    c.state = Connection::State::Streaming;
    c.stream = std::move(reply.stream_);
    take_stream_output(c);
    if (!connections_.contains(id)) return;
  } else if (c.keep_alive) {
    c.state = Connection::State::Head;
    c.idle_since = Clock::now();
    c.head_started = c.idle_since;
  } else {
    c.state = Connection::State::Closing;
  }
  on_writable(c);
  if (connections_.contains(id) && c.state == Connection::State::Head && !c.in.empty()) {
    parse(c);
    if (connections_.contains(id)) update_interest(c);
  }
}

void Server::take_stream_output(Connection& c) {
  if (!c.stream) return;
  bool drop = false;
  {
    EventStream& s = *c.stream;
    std::lock_guard lock(s.mutex_);
    s.woken_ = false;
    drop = s.dropped_;
    if (!drop) {
      if (c.out.empty() && !s.queue_.empty()) c.last_write = Clock::now();
      for (Piece& p : s.queue_) c.out.push_back({std::move(p), true});
      s.queue_.clear();
      if (s.ending_ && !s.closed_) {
        s.closed_ = true;
        c.out.push_back({text_piece("0\r\n\r\n"), false});
        c.state = Connection::State::Closing;
      }
    }
  }
  if (drop) close(c.id);
}

void Server::on_writable(Connection& c) {
  const std::uint64_t id = c.id;
  size_t written_counted = 0;
  while (!c.out.empty()) {
    iovec iov[64];
    size_t count = 0;
    size_t offset = c.out_offset;
    for (auto it = c.out.begin(); it != c.out.end() && count < 64; ++it, ++count) {
      iov[count].iov_base = const_cast<char*>(it->text->data() + offset);
      iov[count].iov_len = it->text->size() - offset;
      offset = 0;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    const ssize_t n = ::sendmsg(c.fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      close(id);
      return;
    }
    c.last_write = Clock::now();
    auto left = static_cast<size_t>(n);
    while (left > 0) {
      Connection::Out& front = c.out.front();
      const size_t rest = front.text->size() - c.out_offset;
      if (left < rest) {
        c.out_offset += left;
        break;
      }
      left -= rest;
      if (front.counted) written_counted += front.text->size();
      if (front.budgeted) budget_->give(front.text->size());
      c.out.pop_front();
      c.out_offset = 0;
    }
  }
  if (written_counted > 0 && c.stream) {
    std::lock_guard lock(c.stream->mutex_);
    const size_t done = std::min(c.stream->backlog_, written_counted);
    c.stream->backlog_ -= done;
    budget_->give(done);
  }
  if (c.out.empty() && c.state == Connection::State::Closing && !c.shut) {
    // Half-closed, and what the client still sends is read and dropped, so it gets the
    // reply rather than a reset.
    ::shutdown(c.fd, SHUT_WR);
    c.shut = true;
    c.linger_until = Clock::now() + kLinger;
  }
  update_interest(c);
}

void Server::update_interest(Connection& c) {
  using S = Connection::State;
  std::uint32_t want = 0;
  // A new request is read only once the reply before it is out, so a client that sends
  // and never reads cannot make its replies pile up here.
  if ((c.state == S::Head && c.out.empty()) || c.state == S::Body || c.state == S::Streaming ||
      c.state == S::Closing)
    want |= EPOLLIN;
  if (!c.out.empty()) want |= EPOLLOUT;
  if (c.registered && want == c.interest) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = c.id;
  ::epoll_ctl(epoll_fd_, c.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &ev);
  c.registered = true;
  c.interest = want;
}

// [SECTION] Deadlines and closing

void Server::fail(Connection& c, int status, std::string_view json_body) {
  Reply reply;
  reply.status = status;
  if (!json_body.empty()) reply.set_content(std::string(json_body), "application/json; charset=utf-8");
  c.keep_alive = false;
  c.req.reset();
  budget_->give(std::exchange(c.held, 0));
  c.in.clear();
  answer(c, reply);
}

void Server::check_deadlines() {
  using S = Connection::State;
  const auto now = Clock::now();
  // Near the connection limit, connections waiting for a request, or still sending its
  // head, go early.
  const bool busy = connections_.size() * 4 >= limits_.max_connections * 3;
  const auto idle_timeout = busy ? limits_.busy_idle_timeout : limits_.idle_timeout;
  const auto head_timeout = busy ? limits_.busy_head_timeout : limits_.head_timeout;
  std::vector<std::pair<std::uint64_t, int>> due;  // id, status to answer (0: just close)
  for (auto& [id, cp] : connections_) {
    const Connection& c = *cp;
    if (!c.out.empty()) {
      if (now - c.last_write > limits_.write_timeout) due.emplace_back(id, 0);
      continue;
    }
    switch (c.state) {
      case S::Head:
        if (c.in.empty() ? now - c.idle_since > idle_timeout : now - c.head_started > head_timeout)
          due.emplace_back(id, c.in.empty() ? 0 : 408);
        break;
      case S::Body:
        if (now - c.last_read > limits_.body_idle_timeout) due.emplace_back(id, 408);
        break;
      case S::Closing:
        if (c.shut && now > c.linger_until) due.emplace_back(id, 0);
        break;
      case S::Handling:
      case S::Streaming:
        break;
    }
  }
  for (const auto& [id, status] : due) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) continue;
    if (status == 0) close(id);
    else fail(*it->second, status);
  }
}

void Server::close(std::uint64_t id) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  if (c.stream) c.stream->abandon();
  for (const Connection::Out& o : c.out)
    if (o.budgeted) budget_->give(o.text->size());
  budget_->give(std::exchange(c.held, 0));
  if (const auto a = per_address_.find(c.address); a != per_address_.end() && --a->second == 0) per_address_.erase(a);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
  ::close(c.fd);
  connections_.erase(it);
}

bool Server::close_oldest_idle(const std::string& address) {
  // Besides connections waiting for a request, a head begun longer than busy_head_timeout
  // ago counts as idle here, as does a closed reply lingering for its client: otherwise a
  // few processes sending heads a byte at a time keep every new client out until the full
  // head_timeout, and by then they have sent new ones.
  const auto now = Clock::now();
  const auto idle = [&](const Connection& c) {
    if (!c.out.empty()) return false;
    if (c.state == Connection::State::Closing) return c.shut;
    return c.state == Connection::State::Head && (c.in.empty() || now - c.head_started > limits_.busy_head_timeout);
  };
  // Ids grow with age, so the first idle one found is the oldest.
  for (const auto& [id, c] : connections_) {
    if (!idle(*c)) continue;
    if (!address.empty() && c->address != address) continue;
    close(id);
    return true;
  }
  return false;
}

void Server::shed_streams() {
  if (!budget_->pressed()) return;
  std::vector<std::pair<size_t, std::uint64_t>> behind;  // backlog, connection
  for (const auto& [id, c] : connections_) {
    if (!c->stream) continue;
    std::lock_guard lock(c->stream->mutex_);
    if (c->stream->backlog_ > 0) behind.emplace_back(c->stream->backlog_, id);
  }
  std::sort(behind.begin(), behind.end(), std::greater<>());
  for (const auto& [backlog, id] : behind) {
    if (!budget_->pressed()) break;
    close(id);
  }
}

}  // namespace vornalith::emulator
