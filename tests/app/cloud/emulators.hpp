// Helpers of the tests that run against the local emulators (started by
// scripts/with-test-services.sh, which exports VORNALITH_EMULATORS). Each test makes its
// own accounts and paths from a fresh random id, so tests can run in parallel against
// one set of emulators.
#pragma once

#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/net.hpp"
#include "app/cloud/rtdb.hpp"

namespace vornalith::cloud::testing {

// The emulator host, or none when the tests run without the emulators.
inline std::optional<std::string> emulator_host() {
  const char* h = std::getenv("VORNALITH_EMULATORS");
  if (!h || !*h || std::string(h) == "0") return std::nullopt;
  return std::string(h);
}

#define VORNALITH_NEED_EMULATORS()                                                         \
  do {                                                                                     \
    if (!::vornalith::cloud::testing::emulator_host())                                     \
      GTEST_SKIP() << "needs the emulators: run under scripts/with-test-services.sh";      \
  } while (0)

inline Endpoints emulator_endpoints() { return Endpoints::emulators(*emulator_host()); }

// The name under which the emulator runs permissive test rules instead of the shipped
// ones (a database namespace, document-store project and storage bucket; set by
// scripts/with-test-services.sh).
inline std::string open_rules_name() {
  const char* n = std::getenv("VORNALITH_OPEN_RULES_NAME");
  return n && *n ? n : "open-tests";
}
// The emulators' endpoints with the database namespace of the permissive rules: for tests
// of database paths the app never uses.
inline Endpoints open_endpoints() {
  Endpoints e = emulator_endpoints();
  e.ns = open_rules_name();
  return e;
}

// A fresh address, in lower case as the identity service keeps it.
inline std::string unique_email(const std::string& tag) {
  std::string out = tag + "." + random_id(10) + "@example.com";
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Runs one request to its reply on a private transport.
inline HttpResult run(const HttpRequest& request, double seconds = 20) {
  Net net;
  net.send(request);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    for (Msg& m : net.take_inbox())
      if (auto* r = std::get_if<Msg::Reply>(&m.kind)) return std::move(r->result);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::string("test: no reply in time");
}

inline Reply run_ok(const HttpRequest& request) {
  HttpResult r = run(request);
  if (auto* reply = std::get_if<Reply>(&r)) return *reply;
  ADD_FAILURE() << "transport failure: " << std::get<std::string>(r);
  return Reply{};
}

// A new account on the identity emulator, signed in.
inline Auth sign_up(const std::string& email, const std::string& password = "secret-pw") {
  const Reply r = run_ok(auth::sign_up_request(emulator_endpoints(), email, password));
  EXPECT_EQ(r.status, 200) << r.body;
  std::optional<Auth> a = auth::parse_sign_in(r.json(), system_clock_seconds());
  EXPECT_TRUE(a);
  return a ? *a : Auth{};
}

// Polls the client until `done` holds for the events collected so far, or time is up.
inline std::vector<CloudEvent> poll_until(Cloud& cloud, const std::function<bool(const std::vector<CloudEvent>&)>& done,
                                          double seconds = 20) {
  std::vector<CloudEvent> all;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    for (CloudEvent& e : cloud.poll([](double) {})) all.push_back(std::move(e));
    if (done(all)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return all;
}

// One frame's poll whose events the test does not need.
inline void tick(Cloud& cloud) { (void)cloud.poll([](double) {}); }

// Polls until no request is in flight.
inline std::vector<CloudEvent> settle(Cloud& cloud, double seconds = 20) {
  return poll_until(cloud, [&](const std::vector<CloudEvent>&) { return cloud.ops.empty(); }, seconds);
}

// Collects one stream's messages from a private transport.
struct StreamReader {
  explicit StreamReader(const std::string& url, double timeout = kRequestTimeoutSeconds) : net(timeout) {
    std::tie(id, cancel) = net.stream(url);
  }
  ~StreamReader() { cancel->store(true); }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  // Waits until `n` messages arrived in total (or time is up) and returns them all.
  const std::vector<StreamEvent>& wait(size_t n, double seconds = 10) {
    return wait_until(n, std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  }
  const std::vector<StreamEvent>& wait_until(size_t n, std::chrono::steady_clock::time_point until) {
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
      for (Msg& m : net.take_inbox()) got.push_back(std::get<Msg::Stream>(m.kind).event);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
  }
  Net net;
  std::uint64_t id = 0;
  CancelFlag cancel;
  std::vector<StreamEvent> got;
};

// The "put" event a database stream sends for a write of `data` (JSON) at `path`.
inline StreamEvent put_event(const std::string& path, const std::string& data) {
  return StreamEvent{StreamEvent::Event{"put", R"({"path":")" + path + R"(","data":)" + data + "}"}};
}

// The realtime-database address of `path` with the emulator's hold `name` on it: a write
// sent there is held by the emulator until `release_hold(name)`.
inline std::string held_url(const Endpoints& e, const std::string& path, const std::string& token,
                            const std::string& name) {
  std::string url = rtdb::url(e, path, token);
  return url + "&hold=" + name;
}
inline void release_hold(const Endpoints& e, const std::string& name) {
  const HttpResult r = run(request(Method::Post, e.database + "/.release/" + name, "application/json", "{}"));
  const auto* reply = std::get_if<Reply>(&r);
  EXPECT_TRUE(reply && reply->status == 200) << "the emulator did not release " << name;
}

// A plain TCP connection to an emulator port, for what the client never does: other body
// framings, idle or half-sent requests, listeners that stop reading.
class RawConnection {
 public:
  // Connects to the host and port of `origin` ("http://host:port"). A `receive_buffer`
  // above 0 shrinks the socket's receive buffer first, so that a listener that does not
  // read holds little in the kernel.
  explicit RawConnection(const std::string& origin, int receive_buffer = 0) {
    const std::string rest = origin.substr(origin.find("//") + 2);
    const size_t colon = rest.rfind(':');
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(rest.substr(0, colon).c_str(), rest.substr(colon + 1).c_str(), &hints, &found) != 0) return;
    fd_ = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (fd_ >= 0 && connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
      close(fd_);
      fd_ = -1;
    }
    freeaddrinfo(found);
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  // False once the peer has closed or reset the connection.
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Whether something (bytes or the end) can be read now.
  [[nodiscard]] bool readable() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  // Reads until `needle` is among what came, the peer ends the connection, or `seconds`
  // pass; gives everything read so far.
  const std::string& read_until(std::string_view needle, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ended && (needle.empty() || got.find(needle) == std::string::npos) &&
           std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[1 << 16];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) ended = true;
      else got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // Reads at most `max_bytes` once, if something comes within `seconds`.
  void read_some(size_t max_bytes, double seconds) {
    pollfd p{fd_, POLLIN, 0};
    if (ended || poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return;
    std::string buf(max_bytes, '\0');
    const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0) ended = true;
    else got.append(buf, 0, static_cast<size_t>(n));
  }
  // Reads until the peer ends the connection or `seconds` pass; true when it ended.
  bool read_to_end(double seconds) {
    read_until("", seconds);
    return ended;
  }

  std::string got;     // everything read so far
  bool ended = false;  // the peer closed or reset the connection

 private:
  int fd_ = -1;
};

// The request target of a full address: what follows its origin.
inline std::string target_of(const std::string& url) {
  return url.substr(url.find('/', url.find("//") + 2));
}

// Raises this process's limit of open descriptors to at least `n` where the hard limit
// allows; false when it does not.
inline bool allow_descriptors(rlim_t n) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
  if (r.rlim_cur >= n) return true;
  if (r.rlim_max < n) return false;
  r.rlim_cur = n;
  return setrlimit(RLIMIT_NOFILE, &r) == 0;
}

template <class K>
size_t count_of(const std::vector<CloudEvent>& events) {
  size_t n = 0;
  for (const CloudEvent& e : events) n += e.get<K>() ? 1 : 0;
  return n;
}

}  // namespace vornalith::cloud::testing
