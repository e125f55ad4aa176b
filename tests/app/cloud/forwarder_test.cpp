// Tests of the test forwarder (tests/support/forwarder.hpp) that later tests lean on to
// cut an instance's network and count its writes: relaying byte for byte, finding every
// request on a kept-alive connection whatever its body framing, cutting and restoring,
// first against a local echo server, then against the emulators with the client's own
// requests and event streams.
#include "tests/support/forwarder.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "tests/app/cloud/emulators.hpp"

namespace vornalith::testing {
namespace {

namespace raw = cloud::testing;
using Requests = std::vector<std::pair<std::string, std::string>>;

// Echoes every byte of every connection back until the client ends it; counts the
// connections that reached it.
class EchoServer {
 public:
  EchoServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      return;
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EchoServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : echoes_) t.join();
    ::close(fd_);
  }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int accepted() const { return accepted_; }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      ++accepted_;
      echoes_.emplace_back([c] {
        char buf[4096];
        for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
          if (::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
        ::close(c);
      });
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> echoes_;
};

std::string origin(const Forwarder& f, int port) { return "http://" + f.host() + ":" + std::to_string(port); }

// Three writes and two reads on one kept-alive connection. The bodies are chosen to
// mislead a reader that looks for request lines anywhere: a body holding a whole
// request, a chunked body with an extension, a chunk that holds "\r\n\r\n" and a
// trailer, and a final GET with a query that the path leaves out.
const std::string kPipeline =
    "\r\n"
    "PUT /maps/a/doc.json?auth=x&ns=y HTTP/1.1\r\nHost: h\r\ncontent-length: 24\r\n\r\n"
    "GET /hidden HTTP/1.1\r\n\r\n"
    "GET /maps/a/doc.json HTTP/1.1\r\nHost: h\r\nAccept: text/event-stream\r\n\r\n"
    "POST /v0/b/bucket/o?name=z HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
    "5;note=1\r\nDELET\r\n"
    "8\r\n\r\n\r\nPUT \r\n"
    "0\r\nX-Trailer: 1\r\n\r\n"
    "DELETE /presence/m/d.json HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"
    "GET /maps/b.json?x=/maps/ HTTP/1.1\r\nHost: h\r\n\r\n";

const Requests kPipelineRequests = {{"PUT", "/maps/a/doc.json"},
                                    {"GET", "/maps/a/doc.json"},
                                    {"POST", "/v0/b/bucket/o"},
                                    {"DELETE", "/presence/m/d.json"},
                                    {"GET", "/maps/b.json"}};

// Sent whole and one byte at a time (heads and chunk lines then arrive in pieces), the
// bytes come back unchanged through the echo, and exactly the five requests are found.
TEST(Forwarder, RelaysBytesAndFindsEveryRequestOnAKeptAliveConnection) {
  EchoServer echo;
  ASSERT_GT(echo.port(), 0);
  for (const bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "one byte at a time" : "whole");
    Forwarder forwarder(fresh_loopback_host(), {echo.port()});
    ASSERT_TRUE(forwarder.ok());
    raw::RawConnection client(origin(forwarder, echo.port()));
    ASSERT_TRUE(client.ok());
    if (bytewise) {
      for (const char c : kPipeline) ASSERT_TRUE(client.send_all(std::string_view(&c, 1)));
    } else {
      ASSERT_TRUE(client.send_all(kPipeline));
    }
    EXPECT_EQ(client.read_until("/maps/ HTTP/1.1\r\nHost: h\r\n\r\n", 20), kPipeline);
    EXPECT_EQ(forwarder.requests(), kPipelineRequests);
    EXPECT_EQ(forwarder.writes("/maps/"), 1);
    EXPECT_EQ(forwarder.writes("/"), 3);
    EXPECT_EQ(forwarder.writes("/v0/b/"), 1);
    EXPECT_EQ(forwarder.writes("/hidden"), 0);
  }
}

// A cut ends an open connection in both directions at once, although neither end has
// finished; while cut, a new connection is accepted and ended without reaching the
// target; restored, connections are relayed again.
TEST(Forwarder, CutEndsOpenConnectionsAndRefusesNewOnesUntilRestored) {
  EchoServer echo;
  ASSERT_GT(echo.port(), 0);
  Forwarder forwarder(fresh_loopback_host(), {echo.port()});
  ASSERT_TRUE(forwarder.ok());
  raw::RawConnection open(origin(forwarder, echo.port()));
  ASSERT_TRUE(open.send_all("GET /stream HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(open.read_until("\r\n\r\n", 20), "GET /stream HTTP/1.1\r\n\r\n");

  forwarder.cut();
  EXPECT_TRUE(open.read_to_end(20)) << "the open connection outlived the cut";
  const int reached = echo.accepted();
  {
    raw::RawConnection refused(origin(forwarder, echo.port()));
    refused.send_all("GET /late HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(refused.read_to_end(20));
    EXPECT_EQ(refused.got, "");
  }
  EXPECT_EQ(echo.accepted(), reached);
  EXPECT_EQ(forwarder.requests(), (Requests{{"GET", "/stream"}}));

  forwarder.restore();
  raw::RawConnection again(origin(forwarder, echo.port()));
  ASSERT_TRUE(again.send_all("PATCH /x.json HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_EQ(again.read_until("{}", 20), "PATCH /x.json HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(forwarder.writes("/x"), 1);
}

// Two forwarders asked for the same address end up on two addresses.
TEST(Forwarder, MovesToAnotherAddressWhenItsOwnIsTaken) {
  EchoServer echo;
  ASSERT_GT(echo.port(), 0);
  const std::string host = fresh_loopback_host();
  Forwarder first(host, {echo.port()});
  Forwarder second(host, {echo.port()});
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first.host(), second.host());
  raw::RawConnection client(origin(second, echo.port()));
  ASSERT_TRUE(client.send_all("x"));
  EXPECT_EQ(client.read_until("x", 20), "x");
}

// The emulators reached directly and through a forwarder of their own.
struct ThroughForwarder {
  cloud::Endpoints direct = cloud::testing::open_endpoints();
  Forwarder forwarder{fresh_loopback_host(),
                      {cloud::config::kIdentityPort, cloud::config::kDatabasePort, cloud::config::kFirestorePort,
                       cloud::config::kStoragePort},
                      *cloud::testing::emulator_host()};
  cloud::Endpoints via = through(forwarder, direct);

  static cloud::Endpoints through(const Forwarder& forwarder, const cloud::Endpoints& direct) {
    cloud::Endpoints via = cloud::Endpoints::emulators(forwarder.host());
    via.ns = direct.ns;
    return via;
  }
};

// Against the emulators, the client's own transport through the forwarder: a write is
// counted under its path; a cut ends the event stream on it and fails a write made
// meanwhile, which never reaches the server; restored, writes go through again.
TEST(ForwarderEmulators, CountsWritesEndsStreamsOnCutAndRestores) {
  VORNALITH_NEED_EMULATORS();
  using namespace cloud;
  namespace emu = cloud::testing;
  ThroughForwarder relay;
  ASSERT_TRUE(relay.forwarder.ok());
  const Endpoints& direct = relay.direct;
  Forwarder& forwarder = relay.forwarder;
  const Endpoints& via = relay.via;
  const std::string token = emu::sign_up(emu::unique_email("Forward")).id_token;
  const std::string path = "forward/" + random_id(12) + "/value";

  emu::StreamReader watch(rtdb::url(via, path, token));
  ASSERT_EQ(watch.wait(1).size(), 1u);
  EXPECT_EQ(emu::run_ok(rtdb::put(via, path, token, json::Value(1))).status, 200);
  EXPECT_EQ(emu::run_ok(rtdb::get(via, path, token)).json(), json::Value(1));
  EXPECT_EQ(forwarder.writes("/" + path), 1);
  EXPECT_EQ(forwarder.writes("/forward/"), 1);
  EXPECT_EQ(forwarder.writes("/other/"), 0);
  ASSERT_EQ(watch.wait(2).size(), 2u);
  EXPECT_EQ(watch.got[1], emu::put_event("/", "1"));

  forwarder.cut();
  const std::vector<StreamEvent>& after_cut = watch.wait(3, 20);
  ASSERT_EQ(after_cut.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<StreamEvent::Ended>(after_cut[2].kind));
  const HttpResult refused = emu::run(rtdb::put(via, path, token, json::Value(2)));
  EXPECT_TRUE(std::holds_alternative<std::string>(refused)) << "a write went through a cut";
  EXPECT_EQ(emu::run_ok(rtdb::get(direct, path, token)).json(), json::Value(1));
  EXPECT_EQ(forwarder.writes("/" + path), 1);

  forwarder.restore();
  EXPECT_EQ(emu::run_ok(rtdb::put(via, path, token, json::Value(3))).status, 200);
  EXPECT_EQ(emu::run_ok(rtdb::get(direct, path, token)).json(), json::Value(3));
  EXPECT_EQ(forwarder.writes("/" + path), 2);
}

// Waits up to `seconds` for `done`.
bool within(double seconds, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// Two writes to one place, each from a client of its own, held together while another
// write passes; let go in the reverse order, the server takes them in the order released
// and each answer reaches its own client. A held write can be told by its bytes.
TEST(ForwarderEmulators, HoldsSeveralWritesAndLetsThemGoInAnyOrder) {
  VORNALITH_NEED_EMULATORS();
  using namespace cloud;
  namespace emu = cloud::testing;
  ThroughForwarder relay;
  ASSERT_TRUE(relay.forwarder.ok());
  const Endpoints& direct = relay.direct;
  Forwarder& forwarder = relay.forwarder;
  const Endpoints& via = relay.via;
  const std::string token = emu::sign_up(emu::unique_email("Hold")).id_token;
  const std::string path = "forward/" + random_id(12) + "/value";
  const auto stored = [&] { return emu::run_ok(rtdb::get(direct, path, token)).json(); };

  forwarder.hold_write("/" + path);
  forwarder.hold_write("/" + path);
  std::atomic<int> first{0}, second{0};
  std::thread a([&] { first = emu::run_ok(rtdb::put(via, path, token, json::Value("first"))).status; });
  EXPECT_TRUE(within(20, [&] { return forwarder.held().size() == 1; }));
  std::thread b([&] { second = emu::run_ok(rtdb::put(via, path, token, json::Value("second"))).status; });
  EXPECT_TRUE(within(20, [&] { return forwarder.held() == std::vector<std::size_t>{0, 1}; }));
  EXPECT_TRUE(within(20, [&] { return forwarder.held_request(0).ends_with("\"first\""); }))
      << forwarder.held_request(0);
  EXPECT_TRUE(within(20, [&] { return forwarder.held_request(1).ends_with("\"second\""); }))
      << forwarder.held_request(1);
  // Every hold is taken: another write passes.
  EXPECT_EQ(emu::run_ok(rtdb::put(via, path + "-other", token, json::Value(1))).status, 200);
  EXPECT_TRUE(stored().is_null());

  forwarder.release_held(1);
  EXPECT_TRUE(within(20, [&] { return second == 200; }));
  EXPECT_EQ(forwarder.held_answer(1), 200);
  EXPECT_EQ(stored(), json::Value("second"));
  EXPECT_EQ(forwarder.held(), std::vector<std::size_t>{0});
  EXPECT_EQ(first.load(), 0) << "the write held first was answered";
  EXPECT_FALSE(forwarder.held_answer(0));

  forwarder.release_held(0);
  forwarder.release_held();  // whatever a failure above left held
  a.join();
  b.join();
  EXPECT_EQ(first.load(), 200);
  EXPECT_EQ(forwarder.held_answer(0), 200);
  EXPECT_EQ(stored(), json::Value("first"));
  EXPECT_FALSE(forwarder.holding());
}

// A held write answered by the forwarder itself: its client gets that answer whole, the
// server never sees the write, nothing is held any more, and the next write passes.
TEST(ForwarderEmulators, AnswersAHeldWriteItselfWithoutTheServer) {
  VORNALITH_NEED_EMULATORS();
  using namespace cloud;
  namespace emu = cloud::testing;
  ThroughForwarder relay;
  ASSERT_TRUE(relay.forwarder.ok());
  Forwarder& forwarder = relay.forwarder;
  const std::string token = emu::sign_up(emu::unique_email("Answer")).id_token;
  const std::string path = "forward/" + random_id(12) + "/value";
  const auto stored = [&] { return emu::run_ok(rtdb::get(relay.direct, path, token)).json(); };
  const std::string refusal = R"({"error":"refused by the forwarder"})";

  forwarder.hold_write("/" + path);
  std::future<Reply> answered =
      std::async(std::launch::async, [&] { return emu::run_ok(rtdb::put(relay.via, path, token, json::Value(1))); });
  ASSERT_TRUE(within(20, [&] { return forwarder.holding(); }));
  forwarder.answer_held(400, refusal);
  const Reply reply = answered.get();
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, refusal);
  EXPECT_EQ(forwarder.held_answer(), 400);
  EXPECT_FALSE(forwarder.holding());
  EXPECT_TRUE(stored().is_null()) << "the answered write reached the server";

  EXPECT_EQ(emu::run_ok(rtdb::put(relay.via, path, token, json::Value(2))).status, 200);
  EXPECT_EQ(stored(), json::Value(2));
}

// A write whose answer is held has been done; its client, given no answer, gives up at
// its time-out, and the forwarder tells so. A client still waiting has not given up.
TEST(ForwarderEmulators, TellsWhenTheClientOfAHeldAnswerGaveUp) {
  VORNALITH_NEED_EMULATORS();
  using namespace cloud;
  namespace emu = cloud::testing;
  ThroughForwarder relay;
  ASSERT_TRUE(relay.forwarder.ok());
  Forwarder& forwarder = relay.forwarder;
  const std::string token = emu::sign_up(emu::unique_email("GiveUp")).id_token;
  const std::string path = "forward/" + random_id(12) + "/value";
  const auto stored = [&] { return emu::run_ok(rtdb::get(relay.direct, path, token)).json(); };

  forwarder.hold_write("/" + path, Forwarder::Stall::Replies);
  HttpRequest impatient = rtdb::put(relay.via, path, token, json::Value("done"));
  impatient.timeout = 1;
  EXPECT_TRUE(std::holds_alternative<std::string>(emu::run(impatient))) << "the held answer came";
  EXPECT_TRUE(within(20, [&] { return forwarder.held_given_up(0); }));
  EXPECT_EQ(stored(), json::Value("done"));

  forwarder.hold_write("/" + path, Forwarder::Stall::Replies);
  std::atomic<int> answer{0};
  std::thread patient([&] { answer = emu::run_ok(rtdb::put(relay.via, path, token, json::Value("again"))).status; });
  EXPECT_TRUE(within(20, [&] { return forwarder.held() == std::vector<std::size_t>{0, 1}; }));
  EXPECT_TRUE(within(20, [&] { return stored() == json::Value("again"); }));
  EXPECT_FALSE(forwarder.held_given_up(1));
  forwarder.release_held();
  patient.join();
  EXPECT_EQ(answer.load(), 200);
  EXPECT_FALSE(forwarder.held_given_up(1));
}

}  // namespace
}  // namespace vornalith::testing
