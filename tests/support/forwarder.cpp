// The test forwarder. See forwarder.hpp.
//
// Index
//   [SECTION] Reading requests
//   [SECTION] Sockets and addresses
//   [SECTION] Listening
//   [SECTION] Relaying
//   [SECTION] Cutting and counting
#include "tests/support/forwarder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>

namespace vornalith::testing {

namespace {

// [SECTION] Reading requests

// A request head longer than this is not HTTP the forwarder understands: it stops
// reading that connection as HTTP but still relays it.
constexpr std::size_t kMaxHeadBytes = 256 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Reads the client's side of one connection as a sequence of HTTP/1.1 requests and calls
// `seen` with the method and path of each, as soon as its head is complete. Bodies are
// skipped by their framing, so every request on a kept-alive connection is found.
class RequestReader {
 public:
  using Seen = std::function<void(std::string method, std::string path)>;
  explicit RequestReader(Seen seen) : seen_(std::move(seen)) {}

  // Part of a request head has come and the rest has not.
  [[nodiscard]] bool in_head() const { return state_ == State::Head && !buffer_.empty(); }

  void feed(std::string_view bytes) {
    while (!bytes.empty() && state_ != State::Lost) {
      switch (state_) {
        case State::Head: bytes = take_head(bytes); break;
        case State::Body: bytes = skip(bytes, State::Head); break;
        case State::ChunkSize: bytes = take_line(bytes, &RequestReader::chunk_size_line); break;
        case State::ChunkData: bytes = skip(bytes, State::ChunkEnd); break;
        case State::ChunkEnd: bytes = take_line(bytes, &RequestReader::chunk_end_line); break;
        case State::Trailer: bytes = take_line(bytes, &RequestReader::trailer_line); break;
        case State::Lost: break;
      }
    }
  }

 private:
  enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Lost };

  std::string_view take_head(std::string_view bytes) {
    buffer_.append(bytes);
    // Empty lines before a request line are allowed and skipped.
    while (buffer_.starts_with("\r\n")) buffer_.erase(0, 2);
    const std::size_t end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (buffer_.size() > kMaxHeadBytes) state_ = State::Lost;
      return {};
    }
    // The head ends inside this piece (the buffer held no complete one before), so what
    // follows it is a suffix of the piece: the body or the next request.
    const std::size_t rest = buffer_.size() - (end + 4);
    const std::string head = buffer_.substr(0, end);
    buffer_.clear();
    on_head(head);
    return bytes.substr(bytes.size() - std::min(rest, bytes.size()));
  }

  void on_head(const std::string& head) {
    const std::size_t line_end = head.find("\r\n");
    const std::string_view line = std::string_view(head).substr(0, line_end);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) {
      state_ = State::Lost;
      return;
    }
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    seen_(std::string(line.substr(0, sp1)), std::string(target.substr(0, target.find_first_of("?#"))));

    std::optional<std::uint64_t> length;
    bool chunked = false;
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      const std::string_view field = std::string_view(head).substr(pos, next - pos);
      const std::size_t colon = field.find(':');
      if (colon != std::string_view::npos) {
        const std::string name = lower(trim(field.substr(0, colon)));
        const std::string value = lower(trim(field.substr(colon + 1)));
        if (name == "content-length") {
          try {
            length = std::stoull(value);
          } catch (...) {
            state_ = State::Lost;
            return;
          }
        } else if (name == "transfer-encoding" && value.find("chunked") != std::string::npos) {
          chunked = true;
        }
      }
      pos = next + 2;
    }
    if (chunked) {
      state_ = State::ChunkSize;
    } else if (length && *length > 0) {
      left_ = *length;
      state_ = State::Body;
    } else {
      state_ = State::Head;
    }
  }

  std::string_view skip(std::string_view bytes, State then) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
    left_ -= n;
    if (left_ == 0) state_ = then;
    return bytes.substr(n);
  }

  std::string_view take_line(std::string_view bytes, void (RequestReader::*done)(std::string_view)) {
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      buffer_.append(bytes);
      if (buffer_.size() > kMaxHeadBytes) state_ = State::Lost;
      return {};
    }
    buffer_.append(bytes.substr(0, nl));
    const std::string line = std::move(buffer_);
    buffer_.clear();
    (this->*done)(trim(line));
    return bytes.substr(nl + 1);
  }

  void chunk_size_line(std::string_view line) {
    const std::string digits(line.substr(0, line.find(';')));
    try {
      left_ = std::stoull(digits, nullptr, 16);
    } catch (...) {
      state_ = State::Lost;
      return;
    }
    state_ = left_ == 0 ? State::Trailer : State::ChunkData;
  }
  void chunk_end_line(std::string_view) { state_ = State::ChunkSize; }
  void trailer_line(std::string_view line) {
    if (line.empty()) state_ = State::Head;
  }

  Seen seen_;
  State state_ = State::Head;
  std::string buffer_;
  std::uint64_t left_ = 0;
};

// [SECTION] Sockets and addresses

bool is_write(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

// A new connection to `host` at `port`; -1 when none can be had.
int connect_to(const std::string& host, int port);

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<in_addr> parse_ipv4(const std::string& host) {
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) return std::nullopt;
  return a;
}

// The forwarders' own share of the loopback addresses: the test services take the
// emulators' upwards from 127.0.0.2, and tests use 127.0.0.254 as an address where
// nothing listens.
constexpr int kFirstHost = 100;
constexpr int kLastHost = 249;
// How often a stalled relay looks whether it may read again, in milliseconds.
constexpr int kStallCheckMs = 10;

// The address after `host` in the forwarders' share (the first one when `host` lies
// outside it), or none for a host not of the form 127.0.0.x.
std::optional<std::string> next_loopback(const std::string& host) {
  constexpr std::string_view prefix = "127.0.0.";
  if (!host.starts_with(prefix)) return std::nullopt;
  int x = 0;
  try {
    x = std::stoi(host.substr(prefix.size()));
  } catch (...) {
    return std::nullopt;
  }
  x = x < kFirstHost || x >= kLastHost ? kFirstHost : x + 1;
  return std::string(prefix) + std::to_string(x);
}

}  // namespace

namespace {

int connect_to(const std::string& host, int port) {
  const std::optional<in_addr> addr = parse_ipv4(host);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (addr) sa.sin_addr = *addr;
  if (!addr || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct Forwarder::Connection {
  int client = -1;
  int upstream = -1;
  bool cut = false;       // set by cut(): the relay must not go on
  bool finished = false;  // the relay closed both descriptors and returns
  std::thread thread;
};

std::string fresh_loopback_host() {
  static std::atomic<int> counter{0};
  const unsigned span = kLastHost - kFirstHost + 1;
  const int x = kFirstHost + static_cast<int>((static_cast<unsigned>(::getpid()) * 7u + static_cast<unsigned>(counter++)) % span);
  return "127.0.0." + std::to_string(x);
}

// [SECTION] Listening

Forwarder::Forwarder(std::string host, std::vector<int> ports, std::string target_host)
    : ports_(std::move(ports)), target_host_(std::move(target_host)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::optional<std::string> candidate = std::move(host);
  // The given address, then each of the forwarders' share once at most.
  for (int attempt = 0; candidate && attempt <= kLastHost - kFirstHost + 1; ++attempt) {
    if (*candidate != target_host_ && listen_all(*candidate)) {
      host_ = *candidate;
      ok_ = true;
      break;
    }
    candidate = next_loopback(*candidate);
  }
  if (!ok_) return;
  for (std::size_t i = 0; i < listen_fds_.size(); ++i)
    listeners_.emplace_back([this, fd = listen_fds_[i], port = ports_[i]] { listen_loop(fd, port); });
}

Forwarder::~Forwarder() {
  stopping_ = true;
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }
  for (std::thread& t : listeners_) t.join();
  std::list<std::unique_ptr<Connection>> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) {
      c->cut = true;
      if (c->client >= 0) ::shutdown(c->client, SHUT_RDWR);
      if (c->upstream >= 0) ::shutdown(c->upstream, SHUT_RDWR);
    }
    all.swap(connections_);
  }
  for (auto& c : all)
    if (c->thread.joinable()) c->thread.join();
  for (int fd : listen_fds_) ::close(fd);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool Forwarder::listen_all(const std::string& host) {
  const std::optional<in_addr> addr = parse_ipv4(host);
  if (!addr) return false;
  std::vector<int> fds;
  for (int port : ports_) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr = *addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
      ::close(fd);
      break;
    }
    fds.push_back(fd);
  }
  if (fds.size() != ports_.size()) {
    for (int fd : fds) ::close(fd);
    return false;
  }
  listen_fds_ = std::move(fds);
  return true;
}

void Forwarder::listen_loop(int listen_fd, int port) {
  while (!stopping_) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (stopping_) return;
    if (!(p[0].revents & POLLIN)) continue;
    const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    reap_finished();
    std::lock_guard lock(mutex_);
    if (refusing_ || stopping_) {
      // Turned away before a byte is read: the client sees its connection end at once.
      ::close(client);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->client = client;
    Connection* raw = c.get();
    connections_.push_back(std::move(c));
    raw->thread = std::thread([this, raw, port] { relay(raw, port); });
  }
}

// [SECTION] Relaying

void Forwarder::relay(Connection* c, int port) {
  const auto finish = [&] {
    std::lock_guard lock(mutex_);
    if (c->client >= 0) ::close(c->client);
    if (c->upstream >= 0) ::close(c->upstream);
    c->client = c->upstream = -1;
    c->finished = true;
  };

  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    std::lock_guard lock(mutex_);
    c->upstream = upstream;
  }
  const std::optional<in_addr> addr = parse_ipv4(target_host_);
  bool connected = false;
  if (upstream >= 0 && addr) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr = *addr;
    connected = ::connect(upstream, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  {
    std::lock_guard lock(mutex_);
    if (c->cut) connected = false;
  }
  if (!connected) {
    finish();
    return;
  }

  // Set before this thread started and closed only by it.
  const int client = c->client;
  std::vector<std::pair<std::string, std::string>> seen;
  RequestReader reader([&seen](std::string method, std::string path) { seen.emplace_back(std::move(method), std::move(path)); });
  // Each direction ends on its own (a half close is passed on); the relay ends when both
  // have, or at the first error, which a cut causes on purpose.
  bool from_client = true, from_upstream = true;
  // A held write of this connection (hold_write): its number, whether the write itself
  // is held (its bytes and what followed them from its client wait in its Held) or its
  // answer, and whether its client has given up. The start of a head kept back while a
  // hold waits to see which request it begins. Whether a released write's answer is to come.
  std::optional<std::size_t> hold;
  bool holding = false, muted = false, client_gone = false, answer_due = false;
  std::string waiting;
  int upstream_fd = upstream;
  char buf[1 << 16];
  while (from_client || from_upstream) {
    std::optional<Stall> stalled;
    std::optional<std::string> release, own_answer;
    {
      std::lock_guard lock(mutex_);
      stalled = stalled_;
      if ((holding || muted) && held_[*hold].own_answer) own_answer = held_[*hold].own_answer;
    }
    if (own_answer) {
      // Answered here: the server never hears of the write (or its answer is dropped).
      if (!client_gone) (void)send_all(client, own_answer->data(), own_answer->size());
      break;
    }
    {
      std::lock_guard lock(mutex_);
      // A held answer goes on as it comes; a held write is sent below.
      if (muted && held_[*hold].released) {
        muted = false;
        answer_due = true;
      }
      if (holding && held_[*hold].released) release = held_[*hold].request;
    }
    if (release) {
      // On a connection of its own: the one it came on may be closed by now.
      const int fresh = connect_to(target_host_, port);
      {
        std::lock_guard lock(mutex_);
        if (upstream_fd >= 0) ::close(upstream_fd);
        c->upstream = upstream_fd = fresh;
      }
      holding = false;
      from_upstream = true;
      answer_due = true;
      if (fresh < 0 || !send_all(fresh, release->data(), release->size())) break;
      if (client_gone) ::shutdown(fresh, SHUT_WR);
    }
    // Stalled, the side held back is not read, and the stall is looked at again often. A
    // held write's connection still reads its client (to see it give up), never the server.
    const bool hold_client = stalled == Stall::Requests,
               hold_upstream = stalled == Stall::Replies || holding || muted;
    pollfd p[2] = {{from_client && !hold_client ? client : -1, POLLIN, 0},
                   {from_upstream && !hold_upstream ? upstream_fd : -1, POLLIN, 0}};
    if (::poll(p, 2, stalled || holding || muted ? kStallCheckMs : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool failed = false;
    if (p[0].revents) {
      ssize_t n = 0;
      int error = 0;
      std::string out;  // what goes on to the server now
      {
        // Read and recorded under the lock, which cut() takes too: once cut() returned,
        // no request is recorded on a connection it ended.
        std::lock_guard lock(mutex_);
        if (c->cut) break;
        n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
        error = errno;
        if (n > 0) {
          const std::string_view got(buf, static_cast<std::size_t>(n));
          reader.feed(got);
          // The first hold asked for that a write now begun on this connection answers.
          const auto taken = std::find_if(holds_.begin(), holds_.end(), [&](const Hold& h) {
            return std::any_of(seen.begin(), seen.end(),
                               [&](const auto& r) { return is_write(r.first) && r.second.starts_with(h.prefix); });
          });
          if (holding) {
            held_[*hold].request.append(got);
          } else if (taken != holds_.end()) {
            hold = latest_ = held_.size();
            Held h;
            h.what = taken->what;
            h.request = std::move(waiting);
            h.request.append(got);
            waiting.clear();
            holds_.erase(taken);
            if (h.what == Stall::Replies) {
              muted = true;
              out = h.request;
            } else {
              holding = true;
            }
            held_.push_back(std::move(h));
          } else if (!holds_.empty() && reader.in_head()) {
            waiting.append(got);
          } else {
            out = std::move(waiting);
            out.append(got);
            waiting.clear();
          }
          for (auto& r : seen) requests_.push_back(std::move(r));
          seen.clear();
        }
      }
      if (n > 0) {
        failed = !out.empty() && !send_all(upstream_fd, out.data(), out.size());
      } else if (n == 0) {
        from_client = false;
        if (holding || muted) {
          std::lock_guard lock(mutex_);
          held_[*hold].given_up = true;
        }
        // A held write's close goes after it, when it is released.
        if (holding) client_gone = true;
        else ::shutdown(upstream_fd, SHUT_WR);
      } else if (error != EINTR && error != EAGAIN) {
        failed = true;
      }
    }
    if (!failed && p[1].revents) {
      const ssize_t n = ::recv(upstream_fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0 && answer_due) {
        // "HTTP/1.1 401 Unauthorized": the status follows the first space.
        const std::string_view head(buf, static_cast<std::size_t>(n));
        const std::size_t space = head.find(' ');
        answer_due = false;
        if (space != std::string_view::npos && head.size() >= space + 4) {
          std::lock_guard lock(mutex_);
          held_[*hold].answer = std::atoi(std::string(head.substr(space + 1, 3)).c_str());
        }
      }
      if (n > 0) {
        failed = !send_all(client, buf, static_cast<std::size_t>(n));
      } else if (n == 0) {
        from_upstream = false;
        ::shutdown(client, SHUT_WR);
      } else if (errno != EINTR && errno != EAGAIN) {
        failed = true;
      }
    }
    if (failed) break;
    std::lock_guard lock(mutex_);
    if (c->cut) break;
  }
  finish();
}

void Forwarder::reap_finished() {
  std::list<std::unique_ptr<Connection>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if ((*it)->finished) done.splice(done.end(), connections_, it);
      it = next;
    }
  }
  for (auto& c : done) c->thread.join();
}

// [SECTION] Cutting and counting

void Forwarder::cut() {
  std::lock_guard lock(mutex_);
  refusing_ = true;
  for (auto& c : connections_) {
    c->cut = true;
    // Both ends at once: the client's reads and writes fail now, not when the server
    // next speaks.
    if (c->client >= 0) ::shutdown(c->client, SHUT_RDWR);
    if (c->upstream >= 0) ::shutdown(c->upstream, SHUT_RDWR);
  }
}

void Forwarder::restore() {
  std::lock_guard lock(mutex_);
  refusing_ = false;
}

void Forwarder::stall(Stall what) {
  std::lock_guard lock(mutex_);
  stalled_ = what;
}

void Forwarder::hold_write(std::string path_prefix, Stall what) {
  std::lock_guard lock(mutex_);
  holds_.push_back(Hold{std::move(path_prefix), what});
  latest_.reset();
}

std::optional<int> Forwarder::held_answer() const {
  std::lock_guard lock(mutex_);
  return latest_ ? held_[*latest_].answer : std::nullopt;
}

std::optional<int> Forwarder::held_answer(std::size_t n) const {
  std::lock_guard lock(mutex_);
  return n < held_.size() ? held_[n].answer : std::nullopt;
}

bool Forwarder::held_given_up(std::size_t n) const {
  std::lock_guard lock(mutex_);
  return n < held_.size() && held_[n].given_up;
}

bool Forwarder::holding() const {
  std::lock_guard lock(mutex_);
  return std::any_of(held_.begin(), held_.end(), [](const Held& h) { return !h.released; });
}

std::vector<std::size_t> Forwarder::held() const {
  std::lock_guard lock(mutex_);
  std::vector<std::size_t> out;
  for (std::size_t n = 0; n < held_.size(); ++n)
    if (!held_[n].released) out.push_back(n);
  return out;
}

std::string Forwarder::held_request(std::size_t n) const {
  std::lock_guard lock(mutex_);
  return n < held_.size() && !held_[n].released ? held_[n].request : std::string();
}

void Forwarder::release_held() {
  std::lock_guard lock(mutex_);
  for (Held& h : held_) h.released = true;
}

void Forwarder::answer_held(int status, std::string body) {
  const std::string reason = status == 400   ? "Bad Request"
                             : status == 401 ? "Unauthorized"
                             : status == 403 ? "Forbidden"
                             : status < 500  ? "Client Error"
                                             : "Server Error";
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::lock_guard lock(mutex_);
  for (Held& h : held_) {
    if (h.released) continue;
    h.released = true;
    h.answer = status;
    h.own_answer = answer;
  }
}

void Forwarder::release_held(std::size_t n) {
  std::lock_guard lock(mutex_);
  if (n < held_.size()) held_[n].released = true;
}

void Forwarder::resume() {
  std::lock_guard lock(mutex_);
  stalled_.reset();
}

int Forwarder::writes(std::string_view path_prefix) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& [method, path] : requests_)
    if (method != "GET" && method != "HEAD" && method != "OPTIONS" && path.starts_with(path_prefix)) ++n;
  return n;
}

std::vector<std::pair<std::string, std::string>> Forwarder::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace vornalith::testing
