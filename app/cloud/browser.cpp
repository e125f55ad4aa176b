// The browser sign-in: the Google page address, the loopback listener with the page it
// serves, `auth::begin`, and the `Cloud`'s side of it (starting a provider sign-in, the
// listener's result, the provider-start reply, the Google token exchange and the
// emulator-only test sign-in). Declared in auth.hpp and cloud.hpp.
//
// Why the listener looks as it does:
// - The browser comes back to a fixed loopback port, and any page or local process can
//   reach that port too. So a result is taken only while a sign-in is pending, an id token
//   only for a pending Google sign-in carrying the state it was sent with, and an "error"
//   is shown only as a short code.
// - The Google id token comes back in the address's fragment, which browsers never send
//   to a server; the page's script hands it on to "/done?". It also drops it from the
//   address bar and the browser's history.
// - The browser is sent to the provider only once the listener holds the port on both
//   loopback addresses ("localhost" may resolve to 127.0.0.1 or ::1): a port held by
//   another program would receive the redirect with the id token. When the port stays
//   taken, the sign-in ends with the another-sign-in text and nothing is opened.
// - One connection is served at a time. Each may take at most the read time-out to send
//   its request head, and the cancel flag and the deadline are looked at every 100 ms
//   meanwhile, so a connection that sends nothing delays neither.
//
// Index:
// [SECTION] Page and Google address
// [SECTION] Loopback listener
// [SECTION] Starting the listener and the browser
// [SECTION] Cloud: provider sign-in
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"
#include "core/unicode.hpp"

namespace vornalith::cloud {
namespace auth {

// [SECTION] Page and Google address

namespace {

// The dark card of the product: the mark, a heading and one line. The script takes the
// query (Microsoft's result) and the fragment (Google's), hands them to "/done?" and says
// how that went.
constexpr std::string_view kPage = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>Vornalith</title>
<style>
html,body{height:100%;margin:0}
body{display:flex;align-items:center;justify-content:center;background:#0B0A14;color:#F1EFFA;font:15px/1.5 system-ui,-apple-system,"Segoe UI",sans-serif}
.card{width:340px;padding:36px 32px;border-radius:20px;background:#17152A;border:1px solid #2B2848;text-align:center;box-shadow:0 12px 40px rgba(0,0,0,.45)}
.mark{width:56px;height:56px;margin:0 auto 20px;border-radius:16px;background:linear-gradient(135deg,#5B4BF5,#7A5CFF 55%,#14C8B4)}
h1{margin:0 0 8px;font-size:20px;font-weight:600}
p{margin:0;color:#A8A4C6}
.error{border-color:#6B2A2A}
.error .mark{background:#E8553E}
</style></head>
<body><div class="card" id="card"><div class="mark"></div><h1 id="h">Signing in to Vornalith…</h1><p id="p">One moment.</p></div>
<script>
(function(){
var parts=[location.search.slice(1),location.hash.slice(1)].filter(function(s){return s.length>0;});
history.replaceState(null,"",location.pathname);
function show(h,p){document.getElementById("h").textContent=h;document.getElementById("p").textContent=p;}
fetch("/done?"+parts.join("&"),{cache:"no-store"}).then(function(){
show("You're signed in","Return to Vornalith: you can close this tab.");
},function(){
document.getElementById("card").className="card error";
show("Couldn't reach Vornalith","Go back to the app and try signing in again.");
});
})();
</script>
</body></html>
)html";

}  // namespace

std::string_view sign_in_page() { return kPage; }

std::string google_auth_url(std::string_view state, std::string_view nonce) {
  return std::string(kGoogleAuthPage) + "?client_id=" + encode(config::OAUTH_CLIENT_ID) +
         "&redirect_uri=" + encode(REDIRECT_URI) + "&response_type=id_token&scope=" + encode("openid email profile") +
         "&nonce=" + encode(nonce) + "&state=" + encode(state) + "&prompt=select_account";
}

// [SECTION] Loopback listener

namespace {

constexpr int kSliceMs = 100;            // how often the cancel flag and the deadline are looked at
constexpr std::size_t kMaxRequest = 16384;  // bytes of one request read at most
constexpr std::string_view kDonePrefix = "/done?";

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Fd {
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

// A non-blocking listener on one loopback address, or -1 with errno telling why. Address
// reuse lets a new sign-in bind while the connections of the previous one wait out their
// close; it never lets two listeners share the port.
int listen_on(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int result = -1;
  if (family == AF_INET6) {
    // ::1 alone: the IPv4 side has a socket of its own.
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(port);
    result = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    result = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  }
  if (result != 0 || ::listen(fd, 16) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The listeners of the sign-in port, on 127.0.0.1 and ::1. The redirect names
// "localhost", which a browser may resolve to either address; the port taken on one of
// them by another program would receive the provider's redirect with the id token. So the
// port counts as ours only when both are bound, except where this machine has no ::1 at
// all (then nobody can listen there either).
struct Listeners {
  int v4 = -1;
  int v6 = -1;
  bool bound() const { return v4 >= 0; }
  void close() {
    for (int* fd : {&v4, &v6})
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
  }
};

Listeners bind_loopback(std::uint16_t port) {
  Listeners out;
  out.v4 = listen_on(AF_INET, port);
  if (out.v4 < 0) return out;
  out.v6 = listen_on(AF_INET6, port);
  if (out.v6 < 0 && errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL) out.close();
  return out;
}

// Why reading a connection stopped early.
enum class Stop { None, Cancelled };

// Reads the request head of `fd` (up to the blank line, at most kMaxRequest bytes) until the
// peer ends it or the read time-out passes. Reading the whole head, not only its first
// bytes, keeps unread bytes from turning the close into a reset that would cut off the reply.
Stop read_head(int fd, std::string& got, const std::function<double()>& clock, double read_timeout,
               const std::function<bool()>& cancelled) {
  const double until = clock() + read_timeout;
  char buf[4096];
  while (got.size() < kMaxRequest && got.find("\r\n\r\n") == std::string::npos &&
         got.find("\n\n") == std::string::npos) {
    if (cancelled()) return Stop::Cancelled;
    if (clock() >= until) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kSliceMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, kMaxRequest - got.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the peer ended, or a failed read: what came so far is the request
    got.append(buf, static_cast<std::size_t>(n));
  }
  return Stop::None;
}

// The second white-space-separated word of the request ("/" when there is none).
std::string request_target(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  std::size_t i = 0;
  for (int word = 0; word < 2; ++word) {
    while (i < text.size() && space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (word == 1 && i > start) return std::string(text.substr(start, i - start));
  }
  return "/";
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away: nothing more to tell it
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

void listen_for_redirect(CancelFlag cancel, Net net, ListenOptions options) {
  const std::function<double()> clock = options.monotonic ? options.monotonic : std::function<double()>(steady_seconds);
  // Also when the transport closes: the client went (at exit), and joins this thread.
  const std::function<bool()> cancelled = [&cancel, &net] { return (cancel && cancel->load()) || net.closing(); };
  Listeners bound;
  for (int attempt = 0; attempt < options.bind_attempts && !bound.bound(); ++attempt) {
    if (attempt > 0) {
      if (cancelled()) return;
      pause(options.bind_pause);
    }
    bound = bind_loopback(options.port);
  }
  if (!bound.bound()) {
    if (!cancelled()) net.push(Msg{Msg::Redirect{"error=port_in_use", cancel}});
    return;
  }
  const Fd v4(bound.v4);
  const Fd v6(bound.v6);
  // The port is ours: now the browser may be sent to the provider.
  if (!cancelled()) net.push(Msg{Msg::Redirect{"", cancel, true}});
  const double deadline = clock() + options.deadline;
  while (true) {
    if (clock() > deadline) {
      if (!cancelled()) net.push(Msg{Msg::Redirect{"error=timeout", cancel}});
      return;
    }
    if (cancelled()) return;
    pollfd p[2] = {{v4.fd, POLLIN, 0}, {v6.fd, POLLIN, 0}};
    if (::poll(p, v6.fd >= 0 ? 2 : 1, kSliceMs) <= 0) continue;
    const int ready = (p[0].revents & POLLIN) ? v4.fd : v6.fd;
    const int accepted = ::accept4(ready, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) continue;  // gone before it was taken, or interrupted: wait for the next
    const Fd conn(accepted);
    // Blocking from here, but never for long: a browser that stops reading cannot hold the
    // listener past the read time-out.
    const int flags = ::fcntl(conn.fd, F_GETFL);
    if (flags >= 0) ::fcntl(conn.fd, F_SETFL, flags & ~O_NONBLOCK);
    const auto limit_us = static_cast<long long>(options.read_timeout * 1e6);
    const timeval send_limit{static_cast<time_t>(limit_us / 1'000'000), static_cast<suseconds_t>(limit_us % 1'000'000)};
    ::setsockopt(conn.fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    std::string head;
    if (read_head(conn.fd, head, clock, options.read_timeout, cancelled) == Stop::Cancelled) return;
    const std::string text = unicode::is_valid_utf8(head) ? head : unicode::encode(unicode::decode(head));
    const std::string target = request_target(text);
    if (target.starts_with(kDonePrefix)) {
      write_all(conn.fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
      if (!cancelled()) net.push(Msg{Msg::Redirect{target.substr(kDonePrefix.size()), cancel}});
      return;
    }
    const std::string_view page = sign_in_page();
    write_all(conn.fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n");
    write_all(conn.fd, page);
  }
}

// [SECTION] Starting the listener and the browser

std::optional<Pending> begin(const Net& net, Provider provider, std::string url, std::string state,
                             std::string session_id) {
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // A thread of the transport's, joined when the client goes: it looks at its cancel flag
  // and the transport's closing every poll slice.
  if (!net.start_thread([cancel, net = net.for_thread()] { listen_for_redirect(cancel, net); }))
    return std::nullopt;
  return Pending{std::move(state), std::move(session_id), provider, std::move(cancel), std::move(url)};
}

}  // namespace auth

// [SECTION] Cloud: provider sign-in

namespace {

std::string hex16(std::uint64_t v) {
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
  return out;
}

}  // namespace

void Cloud::sign_in_with(const Repaint& ui, Provider provider) {
  cancel_sign_in();
  notice.reset();
  link_sent.reset();
  net.set_context(ui);
  switch (provider) {
    case Provider::Google: {
      const std::string state = hex16(random_u64());
      const std::string nonce = hex16(random_u64());
      start_browser(provider, auth::google_auth_url(state, nonce), state, "");
      return;
    }
    case Provider::Apple:
      notice = "Signing in with Apple is available once Vornalith is online.";
      return;
    case Provider::Microsoft:
      send(auth::create_auth_uri_request(endpoints), Op::ProviderStart{static_cast<std::uint8_t>(provider)});
      return;
  }
}

void Cloud::start_browser(Provider provider, const std::string& url, std::string state,
                          std::string session_id) {
  std::optional<Pending> started = auth::begin(net, provider, url, std::move(state), std::move(session_id));
  if (!started) {
    notice = auth::friendly_error("");
    return;
  }
  if (pending && pending->cancel) pending->cancel->store(true);
  pending = std::move(started);
}

void Cloud::on_listening(const CancelFlag& listener) {
  // Only the listener of the sign-in still waiting sends its browser; one abandoned since
  // sends nobody anywhere.
  if (!pending || pending->cancel != listener || pending->url.empty()) return;
  const std::string url = std::exchange(pending->url, std::string());
  const std::optional<std::string> error =
      open_browser ? open_browser(url) : std::optional<std::string>("no browser opener");
  if (!error) return;
  // Nobody will come back to the listener: it ends at once, without a message.
  if (pending->cancel) pending->cancel->store(true);
  pending.reset();
  notice = auth::friendly_error("");
}

void Cloud::on_provider_start(const Op::ProviderStart& k, const Reply& reply) {
  if (reply.ok()) {
    const json::Value body = reply.json();
    const json::Value* uri = body.find("authUri");
    const json::Value* session = body.find("sessionId");
    const std::string* uri_text = uri ? uri->as_string() : nullptr;
    const std::string* session_text = session ? session->as_string() : nullptr;
    if (uri_text && !uri_text->empty() && session_text && !session_text->empty()) {
      start_browser(static_cast<Provider>(k.provider), *uri_text, "", *session_text);
      return;
    }
  }
  notice = auth::sign_in_error(reply);
}

void Cloud::on_redirect(const std::string& text, const CancelFlag& listener) {
  // No sign-in is waiting, or the result is of a listener that was abandoned after it
  // had taken its request (its message may arrive after a new sign-in began): dropped.
  if (!pending || pending->cancel != listener) return;
  const Pending p = std::move(*pending);
  pending.reset();
  if (p.cancel) p.cancel->store(true);
  const std::map<std::string, std::string> query = parse_query(text);
  if (const auto token = query.find("id_token"); token != query.end()) {
    const auto state = query.find("state");
    const std::string received = state == query.end() ? std::string() : state->second;
    // Only the Google sign-in asks for an id token, and it sent a state that only the
    // browser it opened can echo. Taking a token otherwise would sign the app into
    // whichever account the sender chose.
    if (p.provider == Provider::Google && !p.state.empty() && received == p.state) {
      exchange(token->second);
    } else {
      notice = auth::friendly_error("state");
    }
    return;
  }
  if (query.contains("code")) {
    if (!p.session_id.empty()) {
      send(auth::microsoft_sign_in_request(endpoints, text, p.session_id), Op::SignIn{});
    } else {
      notice = auth::friendly_error("state");
    }
    return;
  }
  if (const auto error = query.find("error"); error != query.end()) {
    notice = auth::redirect_error_text(error->second);
    return;
  }
  notice = auth::friendly_error("cancelled");
}

void Cloud::exchange(std::string_view google_id_token) {
  send(auth::google_sign_in_request(endpoints, google_id_token), Op::SignIn{});
}

void Cloud::sign_in_as(std::string_view email, std::string_view name) {
  if (!endpoints.emulator) return;
  cancel_sign_in();
  notice.reset();
  link_sent.reset();
  json::Object token;
  token.insert_or_assign("email", json::Value(std::string(email)));
  token.insert_or_assign("email_verified", json::Value(true));
  token.insert_or_assign("name", json::Value(std::string(name)));
  // The user id is made of the address's database key; an address with none (a "," or a
  // "/" in it) still gets one of its own, escaped so that it is a database key too.
  const std::string key = auth::email_key(email);
  std::string escaped = encode(unicode::to_lower(unicode::trim(email)));
  for (std::size_t dot = escaped.find('.'); dot != std::string::npos; dot = escaped.find('.', dot))
    escaped.replace(dot, 1, "%2E");
  token.insert_or_assign("sub", json::Value(key.empty() ? "test_" + escaped : "test-" + key));
  exchange(json::Value(std::move(token)).dump());
}

}  // namespace vornalith::cloud
