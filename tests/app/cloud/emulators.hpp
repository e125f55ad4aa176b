// Helpers of the tests that run against the local emulators (started by
// scripts/with-test-services.sh, which exports VORNALITH_EMULATORS). Each test makes its
// own accounts and paths from a fresh random id, so tests can run in parallel against
// one set of emulators.
#pragma once

#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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
#include "core/base64.hpp"

extern char** environ;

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

// An unsigned token of the identity emulator's form for `uid` and `email`, saying whether
// the address is verified and expiring at `expires` (seconds since the epoch). The
// emulators take it as one of their own; the access rules read the verification from it.
inline std::string unsigned_token(const std::string& uid, const std::string& email, bool verified, double expires) {
  const std::string claims = R"({"user_id":")" + uid + R"(","sub":")" + uid + R"(","email":")" + email +
                             R"(","email_verified":)" + (verified ? "true" : "false") + R"(,"exp":)" +
                             std::to_string(static_cast<long long>(expires)) + "}";
  std::string payload = base64::encode(std::string_view(claims));
  for (char& ch : payload) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  while (!payload.empty() && payload.back() == '=') payload.pop_back();
  return "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0." + payload + ".";
}

// Marks the signed-in user's address verified, in the session and in the token the
// services see (as after following the verification link and signing in again).
inline void verify_email(Auth& a) {
  a.session.email_verified = true;
  a.id_token = unsigned_token(a.session.uid, a.session.email, true, system_clock_seconds() + 3600);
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

// An unsigned token as the identity emulator writes them, with its own claims; without
// `expires` it names no expiry.
inline std::string unsigned_token(const std::string& uid, std::optional<double> expires) {
  std::string claims = R"({"user_id":")" + uid + R"(","email":"x@example.com")";
  if (expires) claims += R"(,"exp":)" + std::to_string(static_cast<long long>(*expires));
  claims += "}";
  std::string payload = base64::encode(std::string_view(claims));
  for (char& ch : payload) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  while (!payload.empty() && payload.back() == '=') payload.pop_back();
  return "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0." + payload + ".";
}

// An emulator of this test's own, for limits too small, or a flag too rare, for the
// shared one: the binary beside the tests, on the shared emulators' loopback host with
// ports the system picks, under the open rules (any signed-in caller may do anything).
// Stopped (SIGTERM, so it saves) when destroyed.
class OwnEmulator {
 public:
  explicit OwnEmulator(std::vector<std::string> args) {
    const char* data = std::getenv("VORNALITH_TEST_DATA");  // tests/data, set by CTest
    const std::filesystem::path binary =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "cloud-emulator" /
        "cloud-emulator";
    if (!data || !*data || !std::filesystem::exists(binary) || !emulator_host()) return;
    std::vector<std::string> argv = {binary.string(), "--rules", std::string(data) + "/open-rules", "--host",
                                     *emulator_host(), "--rtdb-port", "0", "--firestore-port", "0",
                                     "--storage-port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      pid_ = -1;
      return;
    }
    started_ = true;
    // "cloud-emulator: database H:P, documents H:P, storage H:P", once it listens.
    std::string line;
    char ch = 0;
    while (line.find('\n') == std::string::npos && read(out[0], &ch, 1) == 1) line.push_back(ch);
    close(out[0]);
    const auto port_after = [&](const std::string& word) {
      const size_t at = line.find(word);
      if (at == std::string::npos) return std::string();
      const size_t colon = line.find(':', at + word.size());
      const size_t end = line.find_first_of(",\n", colon);
      return line.substr(colon + 1, end - colon - 1);
    };
    const std::string host = *emulator_host();
    endpoints = emulator_endpoints();
    endpoints.database = "http://" + host + ":" + port_after("database ");
    endpoints.firestore = "http://" + host + ":" + port_after("documents ");
    endpoints.storage = "http://" + host + ":" + port_after("storage ");
    ready_ = !port_after("storage ").empty();
  }
  ~OwnEmulator() { stop(); }
  OwnEmulator(const OwnEmulator&) = delete;
  OwnEmulator& operator=(const OwnEmulator&) = delete;

  // Whether it listens; `started` whether it was started at all.
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] bool started() const { return started_; }
  // Stops it and gives its exit status (-1 when it did not run).
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  Endpoints endpoints;

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  bool ready_ = false;
};

// Skips when there is no emulator to start; fails when it started and did not listen.
#define VORNALITH_NEED_OWN_EMULATOR(own)                                                          \
  VORNALITH_NEED_EMULATORS();                                                                     \
  if (!(own).started()) GTEST_SKIP() << "no emulator binary to start (run under CTest, which names " \
                                        "the test data folder)";                                   \
  ASSERT_TRUE((own).ready()) << "the emulator did not start"

}  // namespace vornalith::cloud::testing
