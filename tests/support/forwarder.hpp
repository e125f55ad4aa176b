// A TCP forwarder that tests put between an application and the local cloud emulators,
// so that they can cut one instance's network and count what it writes. It listens on
// one loopback address (127.0.0.x, which Linux serves without set-up) on each of the
// given ports and relays every connection, byte for byte and in both directions, to the
// same port of the target host. It reads along the client's side as HTTP/1.1 (request
// heads, bodies skipped by Content-Length or chunked framing, several requests per kept
// alive connection) to record each request's method and path; responses are relayed as
// they come, never held back, so event streams stay live.
//
// cut() ends every open connection at once in both directions (the application's event
// streams end and its requests in flight fail) and turns later connections away as soon
// as they are accepted; restore() lets them through again.
//
// stall() stops reading what clients send, on open connections and new ones alike: a
// request then waits, unread, and the client's own time limit may pass; resume() reads
// and relays it, with whatever followed it (a close included), so a request given up by
// its client still reaches the server, late (while the server keeps the connection open:
// one it closes meanwhile takes the request with it). stall(Stall::Replies) instead lets
// requests through and holds what the server answers until resume(): a write is done at
// once and its client, given no answer, cannot know it.
//
// hold_write(prefix) holds one request alone: the next write (any method but GET, HEAD and
// OPTIONS) whose path starts with the prefix stops where it is, none of it passed on, while
// every other request and connection goes on as before; release_held() sends it to the
// server on a connection of its own (the one it came on may have been closed by either
// side meanwhile), followed by a close when its client has given up on it, relays the
// answer to a client still waiting, and keeps the answer's status (held_answer()). So a
// write can reach the server after writes its client made later, as a slow network's
// can. hold_write(prefix, Stall::Replies) lets that write through and holds its answer
// alone instead, until release_held(): the server has done it, and its client cannot know.
// Holds add up: each hold_write() takes one more write, in the order they were asked for,
// and the writes held are numbered in the order they arrived (from 0, over the
// forwarder's life). held() tells which wait, held_request(n) what write n is,
// held_given_up(n) whether its client has given up on it, and release_held(n) lets one go
// while the others wait, so that writes reach the server in any order the test picks;
// release_held() lets all of them go. answer_held(status, body) answers every write held
// now itself instead and closes its connection: the server never sees it, and its client
// gets the forwarder's answer (a token service refusing a refresh the real one would take).
//
// Invariants: a connection accepted while cut is closed before any byte is read from it;
// a request is recorded once, when its head has fully arrived, before its bytes go on;
// once cut() has returned, nothing more is recorded until restore().
// Threading: every member may be called from any thread. One thread listens per port and
// one relays each connection; the recorded requests and the set of open connections are
// guarded by one mutex, which no thread holds while it blocks on a socket (the client's
// bytes are read under it without waiting, so that a cut and the recording are ordered).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vornalith::testing {

// A loopback address 127.0.0.x for this process's next forwarder, x in 100 .. 249: away
// from the low addresses that the test services give the emulators and from 127.0.0.254,
// where tests expect nothing to listen. x comes from the process id and a per-process
// counter, so test binaries running side by side rarely pick the same one (the forwarder
// moves on by itself when they do).
[[nodiscard]] std::string fresh_loopback_host();

class Forwarder {
 public:
  // Listens on `host` at each of `ports` and relays to `target_host` at the same port.
  // When an address of the form 127.0.0.x is taken on one of the ports, the next free one
  // of 127.0.0.100 .. 249 is used instead (host() tells which); ok() is false when none
  // was free.
  Forwarder(std::string host, std::vector<int> ports, std::string target_host = "127.0.0.1");
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // The address the forwarder listens on.
  [[nodiscard]] const std::string& host() const { return host_; }
  // Whether it listens on every port.
  [[nodiscard]] bool ok() const { return ok_; }

  // Closes every open connection both ways and refuses new ones until restore().
  void cut();
  // Accepts and relays connections again.
  void restore();
  // What a stall holds back: the clients' requests, or the server's replies.
  enum class Stall : std::uint8_t { Requests, Replies };
  // Leaves what clients send (or, with Stall::Replies, what the server answers) unread
  // until resume().
  void stall(Stall what = Stall::Requests);
  void resume();

  // Holds the next write whose path, the query left out, starts with `path_prefix`, or
  // its answer (see above); several holds asked for take one write each, in turn.
  void hold_write(std::string path_prefix, Stall what = Stall::Requests);
  // Whether a write (or its answer) is held now: it has arrived and waits for release_held().
  [[nodiscard]] bool holding() const;
  // The numbers of the writes held now, in the order they arrived.
  [[nodiscard]] std::vector<std::size_t> held() const;
  // The bytes of held write `n` as they came from its client (its head and as much of its
  // body as has come); empty for a number not held.
  [[nodiscard]] std::string held_request(std::size_t n) const;
  // Sends every write held now on, or lets its answer go (see above).
  void release_held();
  // The same for held write `n` alone.
  void release_held(std::size_t n);
  // Answers every write held now (its request, or its answer held) with `status` and the
  // JSON `body`, without the server, and closes its connection; a client that has given up
  // on it meets nothing. held_answer() then tells `status`.
  void answer_held(int status, std::string body);
  // The status of the answer the server gave a held write once released; none before.
  // Without a number: the last write held since the last hold_write().
  [[nodiscard]] std::optional<int> held_answer() const;
  [[nodiscard]] std::optional<int> held_answer(std::size_t n) const;
  // Whether the client of held write `n` closed its connection while the write or its
  // answer was held: it gave up waiting (its time-out passed).
  [[nodiscard]] bool held_given_up(std::size_t n) const;

  // The number of requests seen from the client side whose method changes data (any but
  // GET, HEAD and OPTIONS) and whose path, the query left out, starts with `path_prefix`.
  [[nodiscard]] int writes(std::string_view path_prefix) const;
  // Every request seen so far as (method, path without the query), in arrival order
  // (per connection; connections interleave as they happen to).
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> requests() const;

 private:
  struct Connection;

  bool listen_all(const std::string& host);
  void listen_loop(int listen_fd, int port);
  void relay(Connection* c, int port);
  void reap_finished();

  std::string host_;
  std::vector<int> ports_;
  std::string target_host_;
  bool ok_ = false;
  int wake_fd_ = -1;  // an eventfd made readable to stop the listeners
  std::vector<int> listen_fds_;
  std::vector<std::thread> listeners_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  bool refusing_ = false;
  // Guarded by mutex_: what is held back, if anything.
  std::optional<Stall> stalled_;
  // Guarded by mutex_: the holds asked for that no write has taken yet, in turn.
  struct Hold {
    std::string prefix;
    Stall what = Stall::Requests;
  };
  std::deque<Hold> holds_;
  // Guarded by mutex_: every write held so far, by number; the one the last hold asked for
  // took, if any.
  struct Held {
    std::string request;  // its bytes, as they came
    Stall what = Stall::Requests;
    bool released = false;
    bool given_up = false;  // its client closed while it, or its answer, was held
    std::optional<int> answer;
    std::optional<std::string> own_answer;  // the forwarder's, set by answer_held()
  };
  std::vector<Held> held_;
  std::optional<std::size_t> latest_;
  // Guarded by mutex_ (the list and each connection's descriptors and flags).
  std::list<std::unique_ptr<Connection>> connections_;
  // Guarded by mutex_.
  std::vector<std::pair<std::string, std::string>> requests_;
};

}  // namespace vornalith::testing
