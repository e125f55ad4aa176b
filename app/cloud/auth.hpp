// What the cloud client says to the identity and token services and how it reads their
// answers: the request builders, the sign-in reply reader, the refresh and lookup
// readers, the user-facing failure texts, the stored session and its keychain item, and
// the database key of an e-mail address.
// Also the browser sign-in's side of it: the record of a sign-in in progress, the loopback
// listener that waits for the browser to come back, and the page it serves (browser.cpp).
// Invariants: request bodies are compact JSON with members in ascending key order; the id
// token and its expiry are never stored; a stored session always has a user id and a
// refresh token.
// Threading: pure functions, callable from any thread, except `save` (a blocking
// keychain call; the client itself writes through `keychain::Writer`, off the UI thread),
// `begin` (UI thread) and `listen_for_redirect` (the listener's own thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/cloud/config.hpp"
#include "app/cloud/net.hpp"
#include "core/json.hpp"

namespace vornalith::cloud {

// The signed-in user as stored in the keychain, fields in stored order.
struct Session {
  std::string uid;
  std::string email;
  std::string name;
  std::string photo;
  std::string provider;  // the identity service's provider id, or "password"
  bool email_verified = false;
  std::string refresh_token;
  friend bool operator==(const Session&, const Session&) = default;
};

// The signed-in user in memory.
struct Auth {
  Session session;
  std::string id_token;  // empty until a token has been obtained
  double expires = 0;    // wall-clock seconds at which the id token expires
  friend bool operator==(const Auth&, const Auth&) = default;
};

// Which e-mail link was asked for.
enum class LinkKind : std::uint8_t { Verification = 0, PasswordReset = 1 };

// The identity providers of the sign-in card, by the numbers its buttons pass.
enum class Provider : std::uint8_t { Google = 0, Apple = 1, Microsoft = 2 };

// The browser sign-in in progress.
struct Pending {
  std::string state;       // Google: the 16 hex digits the provider must echo; Microsoft: empty
  std::string session_id;  // Microsoft: the identity service's session id; Google: empty
  Provider provider = Provider::Google;
  CancelFlag cancel;       // the listener's; set when the sign-in is abandoned
  std::string url;         // the provider's page, opened once the listener holds the port; then empty
};

// Opens an address in the system browser, in a new tab; the error text when it could not.
// Called on the UI thread.
using OpenBrowser = std::function<std::optional<std::string>(std::string_view url)>;

}  // namespace vornalith::cloud

namespace vornalith::cloud::auth {

// The loopback redirect address of the browser sign-in (a name, not an address).
inline constexpr std::string_view REDIRECT_URI = "http://localhost:8765/";
// The identity service's provider ids.
inline constexpr std::string_view kGoogleProvider = "google.com";
inline constexpr std::string_view kMicrosoftProvider = "microsoft.com";

// [SECTION] Stored session

// The compact JSON of the session with its seven keys in stored order.
[[nodiscard]] std::string session_to_json(const Session& s);
// Reads a stored session: keys in any order, unknown keys ignored; none when "uid" or
// "refresh_token" is missing, a key repeats, a value has the wrong type, or anything but
// white space follows the object.
[[nodiscard]] std::optional<Session> session_from_json(std::string_view text);
// Writes the session as the keychain item of `service`, creating or replacing it;
// errors are ignored.
void save(const Session& s, std::string_view service = config::APP_ID);
// The stored session of `service`, or none (no item, no keychain, unreadable text).
[[nodiscard]] std::optional<Session> load(std::string_view service = config::APP_ID);

// [SECTION] Request builders

// A POST of "{identity}/v1/accounts:{method}?key={API_KEY}" with the JSON body.
[[nodiscard]] HttpRequest accounts(const Endpoints& e, std::string_view method, const json::Value& body);
// "signInWithPassword" with the trimmed e-mail.
[[nodiscard]] HttpRequest password_sign_in_request(const Endpoints& e, std::string_view email,
                                                   std::string_view password);
// "signUp" with the trimmed e-mail.
[[nodiscard]] HttpRequest sign_up_request(const Endpoints& e, std::string_view email,
                                          std::string_view password);
// The "sendOobCode" body: the id token for a verification, the trimmed e-mail for a reset.
[[nodiscard]] json::Value oob_body(LinkKind kind, std::string_view id_token, std::string_view email);
// "sendOobCode" asking for a verification e-mail.
[[nodiscard]] HttpRequest oob_request(const Endpoints& e, std::string_view id_token);
// "sendOobCode" asking for a password-reset e-mail.
[[nodiscard]] HttpRequest password_reset_request(const Endpoints& e, std::string_view email);
// "lookup" of the id token's user.
[[nodiscard]] HttpRequest lookup_request(const Endpoints& e, std::string_view id_token);
// "update" of the display name (trimmed); the one request without a new token.
[[nodiscard]] HttpRequest update_name_request(const Endpoints& e, std::string_view id_token,
                                              std::string_view name);
// "signInWithIdp" with a Google id token.
[[nodiscard]] HttpRequest google_sign_in_request(const Endpoints& e, std::string_view google_id_token);
// "signInWithIdp" completing a Microsoft sign-in with the loopback listener's result
// text (leading "?" dropped) and the session id of "createAuthUri".
[[nodiscard]] HttpRequest microsoft_sign_in_request(const Endpoints& e, std::string_view result,
                                                    std::string_view session_id);
// "createAuthUri" starting a Microsoft sign-in.
[[nodiscard]] HttpRequest create_auth_uri_request(const Endpoints& e);
// The token refresh: a form POST of "{token}/v1/token?key={API_KEY}".
[[nodiscard]] HttpRequest refresh_request(const Endpoints& e, std::string_view refresh_token);

// [SECTION] Reply readers

// The session of a sign-in, sign-up or "signInWithIdp" reply; none when the reply asks
// for confirmation or lacks the user id or the id token. `now` in wall-clock seconds.
[[nodiscard]] std::optional<Auth> parse_sign_in(const json::Value& reply, double now);
// Applies a token-refresh reply to `auth`; false (and `auth` unchanged) when the body
// lacks the two tokens as strings.
[[nodiscard]] bool apply_refresh(Auth& auth, const json::Value& reply, double now);
// Applies a lookup reply to the session: fills an empty name and photo, takes the
// verified flag. True exactly when the session became verified by it.
[[nodiscard]] bool apply_lookup(Session& session, const json::Value& reply);

// [SECTION] Failure texts

// The sign-in card's text for a failed sign-in reply.
[[nodiscard]] std::string sign_in_error(const Reply& reply);
// The user-facing text of an identity-service error code (cut at its first ":").
[[nodiscard]] std::string friendly_error(std::string_view code);

// The sign-in card's text for the "error" a browser brought back. Any page can send one,
// so only a short code of ASCII letters, digits and "_" is looked up (an unknown one shows
// in parentheses); any other text gets the plain failure text and is never shown.
[[nodiscard]] std::string redirect_error_text(std::string_view error);

// [SECTION] Browser sign-in (browser.cpp)

// Google's OAuth 2.0 authorisation page.
inline constexpr std::string_view kGoogleAuthPage = "https://accounts.google.com/o/oauth2/v2/auth";

// The address of Google's sign-in page for an id token with this state and nonce.
[[nodiscard]] std::string google_auth_url(std::string_view state, std::string_view nonce);

// What the loopback listener waits on and how long; the defaults are the product's.
struct ListenOptions {
  std::uint16_t port = 8765;
  int bind_attempts = 15;
  double bind_pause = 0.1;     // seconds between bind attempts
  double deadline = 300;       // seconds after a successful bind
  double read_timeout = 2;     // seconds one accepted connection may take to send its request
  std::function<double()> monotonic;  // seconds; default: the steady clock
};

// The page the listener serves: it hands what the browser brought back (query and
// fragment) to "/done?" on the same origin and says how that went.
[[nodiscard]] std::string_view sign_in_page();

// The listener's thread body: binds 127.0.0.1 and ::1 on the port (the redirect names
// "localhost", which may be either) and pushes a `Msg::Redirect` marked `bound`; serves the
// page until a request for "/done?..." arrives, then pushes one `Msg::Redirect` with what
// follows "/done?" and ends. Or pushes "error=port_in_use" (another program holds the port
// on either address) or "error=timeout"; or, once `cancel` is set, ends without a message. A connection that sends nothing ends after the read
// time-out, and never keeps the listener from noticing its deadline or its cancel flag.
void listen_for_redirect(CancelFlag cancel, Net net, ListenOptions options = {});

// Starts the listener on a thread of the transport's (ended with it: the listener also
// stops once `net` is closing, within a poll slice, and `Net::close` joins it) and returns the sign-in with `url` still to be
// opened: the browser goes to the provider only once the listener says it holds the port
// (`Cloud::poll`), never while another program may hold it. None when the thread could not
// start.
[[nodiscard]] std::optional<Pending> begin(const Net& net, Provider provider, std::string url, std::string state,
                                           std::string session_id);

// [SECTION] E-mail key

// The database key of an address under invites/, pending/ and waiting/: see
// `client::address_key`; empty for an address that can have no key of its own.
[[nodiscard]] std::string email_key(std::string_view email);

}  // namespace vornalith::cloud::auth
