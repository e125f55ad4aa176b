// A tiny loopback HTTP server for transport tests: each connection gets the next canned
// response, written in the given pieces with the given pauses, byte for byte as written.
// It lets a test send what no well-behaved server would: bare line feeds, invalid UTF-8,
// a status with a body that never ends. Requests are recorded (method line, headers and
// body) for the tests of request shapes.
// Threading: one accept thread; `requests()` may be read from the test thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornalith::cloud::testing {

struct CannedResponse {
  std::vector<std::string> pieces;  // written one after the other
  int pause_ms = 0;                 // before each piece after the first
  int hold_ms = 0;                  // keep the connection open this long after the last piece
};

class CannedServer {
 public:
  explicit CannedServer(std::deque<CannedResponse> responses) : responses_(std::move(responses)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A complete response with a Content-Length.
  static CannedResponse simple(int status, const std::string& reason, const std::string& body) {
    return {{"HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body}};
  }
  // The head of an event stream whose body runs until the connection closes.
  static std::string stream_head(int status = 200, const std::string& reason = "OK") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      CannedResponse r;
      {
        std::lock_guard lock(mutex_);
        if (responses_.empty()) {
          ::close(c);
          continue;
        }
        r = std::move(responses_.front());
        responses_.pop_front();
      }
      record(c);
      for (size_t i = 0; i < r.pieces.size(); ++i) {
        if (i > 0 && r.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.pause_ms));
        const std::string& s = r.pieces[i];
        size_t off = 0;
        while (off < s.size()) {
          const ssize_t n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
          if (n <= 0) break;
          off += static_cast<size_t>(n);
        }
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.hold_ms);
      while (!stop_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::close(c);
    }
  }

  // Reads the request head and a body of its Content-Length.
  void record(int c) {
    std::string in;
    char buf[4096];
    size_t head_end = std::string::npos;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
    }
    size_t length = 0;
    const size_t cl = in.find("Content-Length: ");
    if (cl != std::string::npos && cl < head_end) length = std::stoul(in.substr(cl + 16));
    while (in.size() < head_end + 4 + length) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(in);
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::deque<CannedResponse> responses_;  // Guarded by mutex_.
  std::vector<std::string> requests_;     // Guarded by mutex_.
  std::thread thread_;
};

}  // namespace vornalith::cloud::testing
