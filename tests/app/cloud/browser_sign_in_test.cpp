// Tests of the browser sign-in. The test plays the browser: a recording opener keeps the
// address the client would open, and the test talks to the loopback listener on port 8765
// as the sign-in page and its script do. The identity emulator stands in for the identity
// service; a loopback server that records requests stands in for it where a case needs a
// reply the emulator does not give. Every test of the suite BrowserSignIn binds or holds
// port 8765, so CTest runs them one at a time (a shared resource lock, tests/CMakeLists.txt).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"
#include "tests/app/cloud/canned_server.hpp"
#include "tests/app/cloud/emulators.hpp"
#include "tests/support/threads.hpp"

namespace vornalith::cloud {
namespace {

using namespace testing;

const std::string kCancelled = "Sign-in was cancelled.";
const std::string kDidNotFinish = "Sign-in didn't finish. Please try again.";
const std::string kPortInUse = "Another sign-in is still waiting. Finish or cancel it, then try again.";
const std::string kFailed = "Sign-in failed. Please try again.";

// The addresses the client asked the browser to open.
struct Opener {
  std::shared_ptr<std::vector<std::string>> urls = std::make_shared<std::vector<std::string>>();
  OpenBrowser fn() const {
    return [urls = urls](std::string_view url) -> std::optional<std::string> {
      urls->emplace_back(url);
      return std::nullopt;
    };
  }
};

// Emulator endpoints where nothing listens (port 9 of 127.0.0.3).
Endpoints nowhere() {
  Endpoints e = Endpoints::emulators("127.0.0.3");
  e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.3:9";
  return e;
}

Cloud client(const Opener& opener, std::optional<Endpoints> endpoints = std::nullopt) {
  CloudOptions options;
  options.endpoints = endpoints ? *endpoints : nowhere();
  options.open_browser = opener.fn();
  return Cloud::create(false, 5, std::move(options));
}

const Repaint kNoRepaint = [](double) {};

// Polls until the client has asked the browser to open `count` addresses in all: it does
// so only once the listener holds the port.
void until_opened(Cloud& c, const Opener& opener, std::size_t count) {
  poll_until(c, [&](const auto&) { return opener.urls->size() >= count; });
}

// One GET of `target` to the listener on port 8765 of `origin` (127.0.0.1 or ::1),
// answered in full. Retried while no listener is bound yet, or while a cancelled one drops
// what it had not taken.
std::string ask_listener(const std::string& target, double seconds = 20,
                         const std::string& origin = "http://127.0.0.1:8765") {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    RawConnection c(origin);
    if (c.ok() && c.send_all("GET " + target + " HTTP/1.1\r\nHost: localhost:8765\r\nAccept: */*\r\n\r\n")) {
      c.read_to_end(10);
      if (c.got.starts_with("HTTP/1.1 ")) return c.got;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// A connection to the listener that sends nothing, once one is accepted by the kernel.
std::unique_ptr<RawConnection> silent_connection() {
  for (int i = 0; i < 500; ++i) {
    auto c = std::make_unique<RawConnection>("http://127.0.0.1:8765");
    if (c->ok()) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

// The query of an address as ordered (name, value) pairs, values decoded.
std::vector<std::pair<std::string, std::string>> ordered_query(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view rest(url);
  rest.remove_prefix(std::min(rest.size(), rest.find('?') + 1));
  while (!rest.empty()) {
    const std::string_view piece = rest.substr(0, rest.find('&'));
    const auto pair = parse_query(piece);
    if (pair.size() == 1) out.emplace_back(*pair.begin());
    rest.remove_prefix(std::min(rest.size(), piece.size() + 1));
  }
  return out;
}

bool is_hex16(const std::string& s) {
  return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The unsigned test token that the identity emulator takes as a Google id token, built
// the way the emulator-only test sign-in builds it.
std::string test_token(const std::string& email, const std::string& name) {
  return R"({"email":")" + email + R"(","email_verified":true,"name":")" + name + R"(","sub":"test-)" +
         auth::email_key(email) + R"("})";
}

// Everything written to this process's standard output and error, and every log line of
// any level, between its construction and `text()`.
class Captured {
 public:
  Captured() {
    std::fflush(stdout);
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(::fileno(file_), 1);
    ::dup2(::fileno(file_), 2);
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    logger_ = std::make_shared<spdlog::logger>("captured", sink);
    logger_->set_level(spdlog::level::trace);
    previous_ = spdlog::default_logger();
    spdlog::set_default_logger(logger_);
    spdlog::set_level(spdlog::level::trace);
  }
  // A failing test gets what was captured back on the console, its own messages among it.
  ~Captured() {
    const bool shown = saved_out_ < 0;
    const std::string all = text();
    if (!shown && ::testing::Test::HasFailure()) std::fwrite(all.data(), 1, all.size(), stdout);
    std::fclose(file_);
  }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;

  std::string text() {
    restore();
    std::string out = log_.str();
    std::rewind(file_);
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  void restore() {
    if (saved_out_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
    spdlog::set_default_logger(previous_);
  }

  std::FILE* file_ = nullptr;
  int saved_out_ = -1;
  int saved_err_ = -1;
  std::ostringstream log_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::logger> previous_;
};

// The whole Google road, the test as the browser: the address opened, the page, a stray
// request that must not end the wait, then the result as the page's script sends it from
// the fragment; the identity emulator signs the user in. Nothing of it reaches a log or
// the console at the most detailed log level.
TEST(BrowserSignIn, GoogleRoundTripAsTheBrowser) {
  VORNALITH_NEED_EMULATORS();
  const std::string email = unique_email("Browser");
  const std::string token = test_token(email, "Bo Browser");
  const std::string password = "pw-" + random_id(12);
  Captured captured;

  Opener opener;
  Cloud c = client(opener, emulator_endpoints());
  c.notice = "an earlier notice";
  c.sign_in_with(kNoRepaint, Provider::Google);
  EXPECT_FALSE(c.notice);
  ASSERT_TRUE(c.pending);
  EXPECT_TRUE(c.signing_in());
  // The browser opens only once the listener holds the port.
  EXPECT_TRUE(opener.urls->empty());
  until_opened(c, opener, 1);
  ASSERT_EQ(opener.urls->size(), 1u);
  const std::string& url = opener.urls->front();
  EXPECT_TRUE(url.starts_with(std::string(auth::kGoogleAuthPage) + "?client_id=")) << url;
  const auto query = ordered_query(url);
  ASSERT_EQ(query.size(), 7u) << url;
  const std::vector<std::string> names = {"client_id", "redirect_uri", "response_type", "scope",
                                          "nonce", "state", "prompt"};
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(query[i].first, names[i]);
  EXPECT_EQ(query[0].second, config::OAUTH_CLIENT_ID);
  EXPECT_EQ(query[1].second, "http://localhost:8765/");
  EXPECT_EQ(query[2].second, "id_token");
  EXPECT_EQ(query[3].second, "openid email profile");
  EXPECT_TRUE(is_hex16(query[4].second)) << query[4].second;
  EXPECT_TRUE(is_hex16(query[5].second)) << query[5].second;
  EXPECT_NE(query[4].second, query[5].second);
  EXPECT_EQ(query[5].second, c.pending->state);
  EXPECT_EQ(query[6].second, "select_account");
  EXPECT_NE(url.find("scope=openid%20email%20profile"), std::string::npos) << url;

  const std::string page = ask_listener("/");
  const std::string body(auth::sign_in_page());
  EXPECT_EQ(page, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  for (const char* text : {"<title>Vornalith</title>", "Signing in to Vornalith…", "One moment.", "You're signed in",
                           "Return to Vornalith: you can close this tab.", "Couldn't reach Vornalith",
                           "Go back to the app and try signing in again.", "\"/done?\""})
    EXPECT_NE(body.find(text), std::string::npos) << text;
  EXPECT_EQ(ask_listener("/favicon.ico"), page);
  // "localhost" may be ::1 to the browser: the listener holds that address too.
  EXPECT_EQ(ask_listener("/favicon.ico", 20, "http://::1:8765"), page);
  tick(c);
  EXPECT_TRUE(c.pending);
  EXPECT_FALSE(c.notice);

  const std::string done = ask_listener("/done?id_token=" + encode(token) + "&state=" + c.pending->state +
                                        "&authuser=0&prompt=consent");
  EXPECT_EQ(done, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  poll_until(c, [](const auto& events) { return count_of<CloudEvent::SignedIn>(events) > 0; });
  ASSERT_TRUE(c.auth) << c.notice.value_or("");
  EXPECT_FALSE(c.pending);
  EXPECT_EQ(c.auth->session.email, email);
  EXPECT_EQ(c.auth->session.name, "Bo Browser");
  EXPECT_EQ(c.auth->session.provider, "google.com");
  settle(c);
  // A refresh and a password sign-in, so that every kind of secret has passed by.
  c.refresh();
  poll_until(c, [&](const auto&) { return !c.refreshing; });
  sign_up(unique_email("Password"), password);
  const std::string id_token = c.auth->id_token;
  const std::string refresh_token = c.auth->session.refresh_token;

  const std::string logged = captured.text();
  for (const std::string& secret : {token, encode(token), id_token, refresh_token, password})
    EXPECT_EQ(logged.find(secret), std::string::npos) << "found in the output: " << secret.substr(0, 16) << "…";
  EXPECT_EQ(logged.find("id_token="), std::string::npos);
  EXPECT_EQ(logged.find(query[5].second), std::string::npos);  // the state
}

// Both the id token and the state come back only from the browser the app opened. Every
// other combination is refused without a request; an "error" is shown only as a short
// code; anything arriving while no sign-in waits is dropped.
TEST(BrowserRedirect, TextsBecomeNotices) {
  const std::string google_state = "0123456789abcdef";
  const CancelFlag listener = std::make_shared<std::atomic<bool>>(false);
  const Pending google{google_state, "", Provider::Google, listener};
  const Pending microsoft{"", "session-1", Provider::Microsoft, listener};
  struct Case {
    std::optional<Pending> pending;
    std::string text;
    std::optional<std::string> notice;
    bool signs_in;  // one sign-in request goes out
  };
  const std::string long_code(41, 'a');
  const std::vector<Case> cases = {
      {google, "id_token=t&state=" + google_state, std::nullopt, true},
      {google, "id_token=t&state=fedcba9876543210", kDidNotFinish, false},
      {google, "id_token=t", kDidNotFinish, false},
      {google, "state=" + google_state + "&id_token=t&state=x", kDidNotFinish, false},  // the last state wins
      {microsoft, "id_token=t&state=", kDidNotFinish, false},
      {microsoft, "id_token=t", kDidNotFinish, false},
      {microsoft, "code=abc&state=xyz", std::nullopt, true},
      {google, "code=abc&state=" + google_state, kDidNotFinish, false},
      {google, "", kCancelled, false},
      {google, "authuser=0", kCancelled, false},
      {google, "error=access_denied", kCancelled, false},
      {google, "error=timeout", "Sign-in timed out. Please try again.", false},
      {google, "error=port_in_use", kPortInUse, false},
      {microsoft, "error=server_error&error_description=x", "Sign-in failed (server_error).", false},
      {google, "error=", kFailed, false},
      {google, "error=Call+0800+123+456+to+restore+your+account", kFailed, false},
      {google, "error=HTTP%20500", kFailed, false},
      {google, "error=%E2%9A%A0", kFailed, false},
      {google, "error=" + long_code, kFailed, false},
      {google, "error=" + long_code.substr(1), "Sign-in failed (" + long_code.substr(1) + ").", false},
      {std::nullopt, "id_token=t&state=" + google_state, std::nullopt, false},
      {std::nullopt, "error=access_denied", std::nullopt, false},
  };
  // A result of an abandoned listener, arriving once a new sign-in waits: dropped, and the
  // new sign-in keeps waiting.
  {
    Opener opener;
    Cloud c = client(opener);
    c.pending = google;
    c.net.push(Msg{Msg::Redirect{"id_token=t&state=" + google_state, std::make_shared<std::atomic<bool>>(true)}});
    tick(c);
    EXPECT_TRUE(c.pending);
    EXPECT_FALSE(c.notice);
    EXPECT_TRUE(c.ops.empty());
  }
  for (const Case& k : cases) {
    Opener opener;
    Cloud c = client(opener);
    c.pending = k.pending;
    c.net.push(Msg{Msg::Redirect{k.text, listener}});
    tick(c);
    EXPECT_EQ(c.notice, k.notice) << "'" << k.text << "'";
    EXPECT_FALSE(c.pending) << k.text;
    size_t sign_ins = 0;
    for (const auto& [id, op] : c.ops) sign_ins += op.is<Op::SignIn>() ? 1 : 0;
    EXPECT_EQ(sign_ins, k.signs_in ? 1u : 0u) << k.text;
    EXPECT_EQ(c.ops.size(), sign_ins) << k.text;
    EXPECT_TRUE(opener.urls->empty());
  }
}

// Port 8765 held by another program, on 127.0.0.1 or on ::1 alone (where "localhost" may
// take the browser): the listener gives up after its attempts with the another-sign-in
// text, the card stops waiting, and the browser is never sent to the provider, whose
// redirect with the id token would go to that program.
TEST(BrowserSignIn, PortHeldGivesTheAnotherSignInTextAndOpensNothing) {
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "::1");
    const int holder = ::socket(family, SOCK_STREAM, 0);
    // As the listener does: the closing connections of earlier tests must not keep the
    // holder from the port.
    const int one = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int bound = -1;
    if (family == AF_INET) {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(8765);
      bound = ::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
      ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_addr = in6addr_loopback;
      addr.sin6_port = htons(8765);
      bound = ::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (bound != 0 || ::listen(holder, 4) != 0) {
      ::close(holder);
      if (family == AF_INET6) continue;  // no ::1 here: nobody can take it
      GTEST_SKIP() << "port 8765 is in use by another program";
    }
    Opener opener;
    Cloud c = client(opener);
    c.sign_in_with(kNoRepaint, Provider::Google);
    EXPECT_TRUE(c.signing_in());
    poll_until(c, [&](const auto&) { return c.notice.has_value(); });
    ::close(holder);
    EXPECT_EQ(c.notice, std::string(kPortInUse));
    EXPECT_TRUE(opener.urls->empty());
    EXPECT_FALSE(c.pending);
    EXPECT_FALSE(c.signing_in());
  }
}

// A connection that sends nothing holds the listener only for its read time-out, and
// never past a cancel: the sign-in started right after the cancel gets the port.
TEST(BrowserSignIn, SilentConnectionDelaysNeitherOthersNorCancel) {
  Opener opener;
  Cloud c = client(opener);
  c.sign_in_with(kNoRepaint, Provider::Google);
  {
    const auto silent = silent_connection();
    ASSERT_TRUE(silent);
    // Served once the silent one has had its time, while it stays open.
    EXPECT_TRUE(ask_listener("/done?error=access_denied").starts_with("HTTP/1.1 204"));
    poll_until(c, [&](const auto&) { return c.notice.has_value(); });
    EXPECT_EQ(c.notice, std::string(kCancelled));
  }

  c.sign_in_with(kNoRepaint, Provider::Google);
  {
    const auto silent = silent_connection();
    ASSERT_TRUE(silent);
    // Give the listener time to take the silent connection and start waiting on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.cancel_sign_in();
    EXPECT_FALSE(c.signing_in());
    c.sign_in_with(kNoRepaint, Provider::Google);
    EXPECT_TRUE(ask_listener("/done?").starts_with("HTTP/1.1 204"));
    poll_until(c, [&](const auto&) { return c.notice.has_value(); });
    EXPECT_EQ(c.notice, std::string(kCancelled));  // not the another-sign-in text
  }
}

// A second start replaces the first: one pending sign-in, the second's state; the first
// state is no longer taken, and the first listener ends without a message.
TEST(BrowserSignIn, SecondStartReplacesTheFirst) {
  Opener opener;
  Cloud c = client(opener);
  c.sign_in_with(kNoRepaint, Provider::Google);
  const std::string first = c.pending->state;
  c.sign_in_with(kNoRepaint, Provider::Google);
  ASSERT_TRUE(c.pending);
  // Only the second sends the browser: the first was abandoned before its listener spoke.
  until_opened(c, opener, 1);
  ASSERT_EQ(opener.urls->size(), 1u);
  EXPECT_NE(c.pending->state, first);
  EXPECT_NE(opener.urls->back().find("&state=" + c.pending->state + "&"), std::string::npos);
  EXPECT_TRUE(ask_listener("/done?id_token=t&state=" + first).starts_with("HTTP/1.1 204"));
  poll_until(c, [&](const auto&) { return c.notice.has_value(); });
  EXPECT_EQ(c.notice, std::string(kDidNotFinish));
  EXPECT_TRUE(c.ops.empty());
  // Nothing else arrives: the first listener went without a word.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  c.notice.reset();
  tick(c);
  EXPECT_FALSE(c.notice);
}

// The deadline runs on the listener's clock: moved past 300 s, the listener reports the
// time-out; a cancelled listener ends without a word.
TEST(BrowserSignIn, ListenerDeadlineAndCancelOnAFakeClock) {
  auto t = std::make_shared<std::atomic<double>>(1000.0);
  auth::ListenOptions options;
  options.monotonic = [t] { return t->load(); };
  Net net;
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  auto run = std::async(std::launch::async, [&] { auth::listen_for_redirect(cancel, net, options); });
  EXPECT_TRUE(ask_listener("/").starts_with("HTTP/1.1 200 OK"));  // bound and serving
  t->store(1000.0 + 299);
  EXPECT_TRUE(ask_listener("/favicon.ico").starts_with("HTTP/1.1 200 OK"));  // still waiting
  t->store(1000.0 + 301);
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::vector<Msg> inbox = net.take_inbox();
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_TRUE(std::get<Msg::Redirect>(inbox[0].kind).bound);  // first: the port is ours
  EXPECT_FALSE(std::get<Msg::Redirect>(inbox[1].kind).bound);
  EXPECT_EQ(std::get<Msg::Redirect>(inbox[1].kind).text, "error=timeout");

  auto cancelled = std::async(std::launch::async, [&] { auth::listen_for_redirect(cancel, net, options); });
  EXPECT_TRUE(ask_listener("/").starts_with("HTTP/1.1 200 OK"));
  cancel->store(true);
  t->store(1e9);  // past the deadline too: a cancelled listener still says nothing
  ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  inbox = net.take_inbox();
  ASSERT_EQ(inbox.size(), 1u);  // only that it was bound
  EXPECT_TRUE(std::get<Msg::Redirect>(inbox[0].kind).bound);
}

// The client going (the app quits) while the browser has not come back: the listener,
// a thread of the transport's, ends at its next poll slice and is joined by the close; it
// says nothing more.
TEST(BrowserSignIn, AListenerStillWaitingEndsAndIsJoinedWhenTheTransportCloses) {
  std::thread([] {}).join();  // a runtime that starts a helper with the first thread (a sanitizer's) has it now
  const std::size_t before = vornalith::testing::process_threads();
  Net net;
  const std::optional<Pending> pending = auth::begin(net, Provider::Google, "https://example/", "s", "");
  ASSERT_TRUE(pending);
  EXPECT_TRUE(ask_listener("/").starts_with("HTTP/1.1 200 OK"));  // bound and serving
  EXPECT_EQ(vornalith::testing::process_threads(), before + 1);
  net.close();
  EXPECT_TRUE(vornalith::testing::threads_come_to(before));
  const std::vector<Msg> inbox = net.take_inbox();
  ASSERT_EQ(inbox.size(), 1u);  // only that it was bound
  EXPECT_TRUE(std::get<Msg::Redirect>(inbox[0].kind).bound);
}

// Microsoft: the identity service names the page and a session id; the browser's code goes
// back with both. Without a session id in the reply, no browser opens.
TEST(BrowserSignIn, MicrosoftStartsWithTheIdentityService) {
  CannedServer server({
      CannedServer::simple(200, "OK", R"({"authUri":"https://login.example/authorize?x=1","sessionId":"s-1"})"),
      CannedServer::simple(400, "Bad Request", R"({"error":{"message":"INVALID_IDP_RESPONSE"}})"),
      CannedServer::simple(200, "OK", R"({"authUri":"https://login.example/authorize?x=1"})"),
      CannedServer::simple(400, "Bad Request", R"({"error":{"message":"OPERATION_NOT_ALLOWED"}})"),
  });
  Endpoints e = nowhere();
  e.identity = server.url("/identity");
  Opener opener;
  Cloud c = client(opener, e);
  c.sign_in_with(kNoRepaint, Provider::Microsoft);
  EXPECT_TRUE(c.signing_in());
  EXPECT_FALSE(c.pending);
  poll_until(c, [&](const auto&) { return c.pending.has_value(); });
  ASSERT_TRUE(c.pending);
  EXPECT_EQ(c.pending->session_id, "s-1");
  EXPECT_EQ(c.pending->provider, Provider::Microsoft);
  until_opened(c, opener, 1);
  EXPECT_EQ(*opener.urls, std::vector<std::string>{"https://login.example/authorize?x=1"});
  EXPECT_TRUE(ask_listener("/done?code=abc&state=xyz").starts_with("HTTP/1.1 204"));
  settle(c);
  EXPECT_EQ(c.notice, std::string(kDidNotFinish));  // the service's INVALID_IDP_RESPONSE
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("POST /identity/v1/accounts:createAuthUri?key="), std::string::npos);
  EXPECT_NE(requests[0].find(R"("providerId":"microsoft.com")"), std::string::npos);
  EXPECT_NE(requests[1].find("POST /identity/v1/accounts:signInWithIdp?key="), std::string::npos);
  EXPECT_TRUE(requests[1].ends_with(
      R"({"requestUri":"http://localhost:8765/?code=abc&state=xyz","returnIdpCredential":true,)"
      R"("returnSecureToken":true,"sessionId":"s-1"})"))
      << requests[1];

  // 200 without a session id; then a refusal.
  for (const std::string_view expected :
       {std::string_view("Couldn't reach Vornalith. Check your connection and try again."),
        std::string_view("This way of signing in isn't turned on yet.")}) {
    c.sign_in_with(kNoRepaint, Provider::Microsoft);
    settle(c);
    EXPECT_EQ(c.notice, std::string(expected));
    EXPECT_FALSE(c.pending);
    EXPECT_EQ(opener.urls->size(), 1u);
  }
}

// Apple only says it is not available; a browser that does not open ends the sign-in at
// once with a notice, and frees the port for the next one.
TEST(BrowserSignIn, AppleAndABrowserThatDoesNotOpen) {
  Opener opener;
  Cloud c = client(opener);
  c.sign_in_with(kNoRepaint, Provider::Apple);
  EXPECT_EQ(c.notice, "Signing in with Apple is available once Vornalith is online.");
  EXPECT_FALSE(c.signing_in());
  EXPECT_TRUE(opener.urls->empty());
  EXPECT_TRUE(c.ops.empty());

  c.open_browser = [](std::string_view) -> std::optional<std::string> { return "xdg-open failed"; };
  c.sign_in_with(kNoRepaint, Provider::Google);
  poll_until(c, [&](const auto&) { return c.notice.has_value(); });
  EXPECT_EQ(c.notice, std::string(kFailed));
  EXPECT_FALSE(c.signing_in());
  c.open_browser = opener.fn();
  c.sign_in_with(kNoRepaint, Provider::Google);
  EXPECT_TRUE(ask_listener("/done?").starts_with("HTTP/1.1 204"));
  poll_until(c, [&](const auto&) { return c.notice.has_value(); });
  EXPECT_EQ(c.notice, std::string(kCancelled));
}

// The emulator-only test sign-in: nothing at all against the production services; with the
// emulators, a signed-in test account of that address and name.
TEST(TestSignIn, OnlyWithTheEmulators) {
  {
    Opener opener;
    Cloud c = client(opener, Endpoints::production());
    c.notice = "kept";
    c.link_sent = std::make_pair(LinkKind::PasswordReset, std::string("a@b.co"));
    c.sign_in_as("a@b.co", "A");
    EXPECT_EQ(c.notice, "kept");
    EXPECT_TRUE(c.link_sent);
    EXPECT_TRUE(c.ops.empty());
  }
  VORNALITH_NEED_EMULATORS();
  const std::string email = unique_email("Tester");
  Opener opener;
  Cloud c = client(opener, emulator_endpoints());
  c.notice = "old";
  c.sign_in_as(email, "Tess");
  EXPECT_FALSE(c.notice);
  EXPECT_TRUE(c.signing_in());
  poll_until(c, [](const auto& events) { return count_of<CloudEvent::SignedIn>(events) > 0; });
  ASSERT_TRUE(c.auth) << c.notice.value_or("");
  EXPECT_EQ(c.auth->session.email, email);
  EXPECT_EQ(c.auth->session.name, "Tess");
  EXPECT_EQ(c.auth->session.provider, "google.com");
  EXPECT_TRUE(c.auth->session.email_verified);
  EXPECT_TRUE(opener.urls->empty());
}

}  // namespace
}  // namespace vornalith::cloud
