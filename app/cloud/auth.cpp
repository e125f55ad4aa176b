// Identity and token requests, their readers, the failure texts, the stored session's
// text and the e-mail key. See auth.hpp. The keychain side of the session (`save`,
// `load`) is in keychain.cpp, so that these readers build without the Secret Service.
//
// Index:
// [SECTION] Stored session
// [SECTION] Request builders
// [SECTION] Reply readers
// [SECTION] Failure texts
// [SECTION] E-mail key
#include "app/cloud/auth.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>

#include "app/cloud/email.hpp"
#include "core/unicode.hpp"

namespace vornalith::cloud::auth {
namespace {

// Seconds a token is taken to live when a reply gives no usable lifetime. `parse_sign_in` and
// `apply_refresh` both fall back to it, so a missing or malformed text still gives an expiry ahead
// of `now`.
constexpr double kDefaultLifetime = 3600.0;

std::string trimmed(std::string_view s) { return std::string(unicode::trim(s)); }

// A text of seconds as the services send "expiresIn" / "expires_in"; none unless the
// whole text is a finite number.
std::optional<double> seconds_text(const json::Value* v) {
  if (!v) return std::nullopt;
  // The lifetime must be a JSON string. A bare number counts as none, and the callers then use
  // `kDefaultLifetime`.
  const std::string* s = v->as_string();
  if (!s || s->empty()) return std::nullopt;
  double out = 0;
  const char* end = s->data() + s->size();
  const auto [ptr, ec] = std::from_chars(s->data(), end, out);
  // `from_chars` stops at the first character it can't use and still reports success, so "3600s"
  // is caught only by `ptr != end`. It also accepts "inf" and "nan", hence the finite test; an
  // infinite lifetime would make a token that never expires.
  if (ec != std::errc() || ptr != end || !std::isfinite(out)) return std::nullopt;
  return out;
}

// A missing member and one that isn't a string both come back as empty text. A caller that must
// tell "absent" from "empty" has to call `find` itself, as `parse_sign_in` does for the provider.
std::string text_of(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (!v) return {};
  const std::string* s = v->as_string();
  return s ? *s : std::string();
}

bool is_true(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  // `as_bool` gives an optional, so the comparison is made with an optional holding true: a value
  // of another type, such as the string "true", counts as false.
  return v && v->as_bool() == std::optional<bool>(true);
}

}  // namespace

// [SECTION] Stored session

std::string session_to_json(const Session& s) {
  // The ID token and its expiry belong to `Auth` and are not written, so a restored session has to
  // go through `refresh_request` before it can make signed-in calls. The keys must stay the same
  // as those in `kSessionFields`, or sessions already stored no longer read back.
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("uid");
  w.string(s.uid);
  w.key("email");
  w.string(s.email);
  w.key("name");
  w.string(s.name);
  w.key("photo");
  w.string(s.photo);
  w.key("provider");
  w.string(s.provider);
  w.key("email_verified");
  w.boolean(s.email_verified);
  w.key("refresh_token");
  w.string(s.refresh_token);
  w.end_object();
  return out;
}

namespace {

using R = json::Reader;
constexpr json::Field<R, Session> kSessionFields[] = {
    {"uid", json::Need::Required, [](R& r, Session& s) { return r.read_string(s.uid); }},
    {"email", json::Need::Optional, [](R& r, Session& s) { return r.read_string(s.email); }},
    {"name", json::Need::Optional, [](R& r, Session& s) { return r.read_string(s.name); }},
    {"photo", json::Need::Optional, [](R& r, Session& s) { return r.read_string(s.photo); }},
    {"provider", json::Need::Optional, [](R& r, Session& s) { return r.read_string(s.provider); }},
    {"email_verified", json::Need::Optional,
     [](R& r, Session& s) { return r.read_bool(s.email_verified); }},
    {"refresh_token", json::Need::Required,
     [](R& r, Session& s) { return r.read_string(s.refresh_token); }},
};
// The "7" in this text is the number of entries in `kSessionFields` and is not derived from it, so
// adding or removing a field means changing it by hand.
constexpr json::Record<R, Session> kSessionRecord{"struct Session", "struct Session with 7 elements",
                                                  kSessionFields};

}  // namespace

std::optional<Session> session_from_json(std::string_view text) {
  // Only the object form is a stored session; the record layer would also take an array.
  const std::string_view body = unicode::trim_start(text);
  // `empty` has to be tested first, since `front` on an empty view is undefined. The trimmed view
  // serves this test alone; the reader below gets the whole text.
  if (body.empty() || body.front() != '{') return std::nullopt;
  auto result = json::read_document<Session>(
      text, [](R& r, Session& s) { return r.read_record(kSessionRecord, s); });
  // Any reading error gives none, so a caller never sees a half-filled session.
  if (!result.ok()) return std::nullopt;
  return std::move(result).value();
}

// [SECTION] Request builders

HttpRequest accounts(const Endpoints& e, std::string_view method, const json::Value& body) {
  // The method follows a colon, not a slash: "lookup" gives "/v1/accounts:lookup?key=…". It goes
  // into the URL unencoded, so pass only fixed method names.
  std::string url = e.identity + "/v1/accounts:" + std::string(method) + "?key=" + std::string(config::API_KEY);
  return request(Method::Post, std::move(url), "application/json", body.dump());
}

namespace {

json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object o;
  // The elements of an initializer list are const, so each value is copied. With a repeated key
  // the last value wins.
  for (const auto& [k, v] : members) o.insert_or_assign(std::string(k), v);
  return json::Value(std::move(o));
}

}  // namespace

HttpRequest password_sign_in_request(const Endpoints& e, std::string_view email, std::string_view password) {
  // Only the address is trimmed. Spaces may be part of a password, so it is sent exactly as typed.
  // `returnSecureToken` asks for the tokens without which `parse_sign_in` refuses the reply.
  return accounts(e, "signInWithPassword",
                  object({{"email", trimmed(email)}, {"password", password}, {"returnSecureToken", true}}));
}

HttpRequest sign_up_request(const Endpoints& e, std::string_view email, std::string_view password) {
  return accounts(e, "signUp",
                  object({{"email", trimmed(email)}, {"password", password}, {"returnSecureToken", true}}));
}

// A verification mail names the account by its ID token, a password reset by its address, since
// that user can't sign in. The argument the chosen kind doesn't need is ignored, so the two
// callers below pass it empty.
json::Value oob_body(LinkKind kind, std::string_view id_token, std::string_view email) {
  if (kind == LinkKind::Verification)
    return object({{"idToken", id_token}, {"requestType", "VERIFY_EMAIL"}});
  return object({{"email", trimmed(email)}, {"requestType", "PASSWORD_RESET"}});
}

HttpRequest oob_request(const Endpoints& e, std::string_view id_token) {
  return accounts(e, "sendOobCode", oob_body(LinkKind::Verification, id_token, {}));
}

HttpRequest password_reset_request(const Endpoints& e, std::string_view email) {
  return accounts(e, "sendOobCode", oob_body(LinkKind::PasswordReset, {}, email));
}

HttpRequest lookup_request(const Endpoints& e, std::string_view id_token) {
  return accounts(e, "lookup", object({{"idToken", id_token}}));
}

HttpRequest update_name_request(const Endpoints& e, std::string_view id_token, std::string_view name) {
  // With `returnSecureToken` false the reply brings no new tokens, and the ones already held stay
  // in use.
  return accounts(e, "update",
                  object({{"displayName", trimmed(name)}, {"idToken", id_token}, {"returnSecureToken", false}}));
}

HttpRequest google_sign_in_request(const Endpoints& e, std::string_view google_id_token) {
  // `postBody` is a form-encoded text inside the JSON body. The token is encoded so that no
  // character in it can end its field or start another.
  const std::string post_body =
      "id_token=" + encode(google_id_token) + "&providerId=" + std::string(kGoogleProvider);
  return accounts(e, "signInWithIdp",
                  object({{"postBody", post_body},
                          {"requestUri", REDIRECT_URI},
                          {"returnIdpCredential", true},
                          {"returnSecureToken", true}}));
}

// `result` is the query the browser came back with, with or without its "?". Leading ones are
// stripped and one is put back, so "?code=a&state=b" and "code=a&state=b" give the same
// `requestUri`. `session_id` ties the call to the `createAuthUri` reply that began this sign-in.
HttpRequest microsoft_sign_in_request(const Endpoints& e, std::string_view result, std::string_view session_id) {
  while (result.starts_with('?')) result.remove_prefix(1);
  return accounts(e, "signInWithIdp",
                  object({{"requestUri", std::string(REDIRECT_URI) + "?" + std::string(result)},
                          {"returnIdpCredential", true},
                          {"returnSecureToken", true},
                          {"sessionId", session_id}}));
}

HttpRequest create_auth_uri_request(const Endpoints& e) {
  // `continueUri` must be the same `REDIRECT_URI` that `microsoft_sign_in_request` builds on. The
  // "select_account" prompt makes the provider offer a choice of account even when the browser is
  // already signed in to one.
  return accounts(e, "createAuthUri",
                  object({{"continueUri", REDIRECT_URI},
                          {"customParameter", object({{"prompt", "select_account"}})},
                          {"oauthScope", "openid email profile"},
                          {"providerId", kMicrosoftProvider}}));
}

HttpRequest refresh_request(const Endpoints& e, std::string_view refresh_token) {
  // Unlike the account calls, this one goes to the token service, takes a form body and answers in
  // snake case. That is why `apply_refresh` reads "id_token" where `parse_sign_in` reads
  // "idToken".
  std::string url = e.token + "/v1/token?key=" + std::string(config::API_KEY);
  return request(Method::Post, std::move(url), "application/x-www-form-urlencoded",
                 "grant_type=refresh_token&refresh_token=" + encode(refresh_token));
}

// [SECTION] Reply readers

std::optional<Auth> parse_sign_in(const json::Value& reply, double now) {
  // The address belongs to an account with another way of signing in, so nobody is signed in yet.
  // `sign_in_error` turns the same flag into the text to show.
  if (is_true(reply, "needConfirmation")) return std::nullopt;
  // With `now` at 1000, an "expiresIn" of "1800" gives 2800; without one the result is 1000 + 3600
  // = 4600.
  const double expires = now + seconds_text(reply.find("expiresIn")).value_or(kDefaultLifetime);
  const std::string uid = text_of(reply, "localId");
  const std::string id_token = text_of(reply, "idToken");
  if (uid.empty() || id_token.empty()) return std::nullopt;
  Auth a;
  a.session.uid = uid;
  a.session.email = text_of(reply, "email");
  a.session.name = text_of(reply, "displayName");
  a.session.photo = text_of(reply, "photoUrl");
  const json::Value* provider = reply.find("providerId");
  // A reply without "providerId" is taken as a password sign-in. One that is present but not a
  // string gives an empty provider, not "password".
  a.session.provider = provider ? text_of(reply, "providerId") : std::string("password");
  a.session.email_verified = is_true(reply, "emailVerified");
  a.session.refresh_token = text_of(reply, "refreshToken");
  a.id_token = id_token;
  a.expires = expires;
  return a;
}

bool apply_refresh(Auth& auth, const json::Value& reply, double now) {
  const json::Value* id = reply.find("id_token");
  const json::Value* refresh = reply.find("refresh_token");
  // Both tokens are checked before anything is written, so a refused reply leaves `auth` as it
  // was.
  if (!id || !refresh || !id->as_string() || !refresh->as_string()) return false;
  auth.id_token = *id->as_string();
  // The service may hand out a new refresh token, and a text made earlier by `session_to_json`
  // then still holds the old one.
  auth.session.refresh_token = *refresh->as_string();
  auth.expires = now + seconds_text(reply.find("expires_in")).value_or(kDefaultLifetime);
  return true;
}

// True means only that the address has just turned from unverified to verified. False covers an
// unusable reply, an address still unverified and one that was verified before.
bool apply_lookup(Session& session, const json::Value& reply) {
  const json::Value* users = reply.find("users");
  const json::Array* list = users ? users->as_array() : nullptr;
  if (!list || list->empty()) return false;
  const json::Value& user = list->front();
  if (user.as_object()) {
    // The name and photo only fill gaps; values the session already has are not overwritten.
    if (session.name.empty())
      if (const json::Value* n = user.find("displayName"); n && n->as_string()) session.name = *n->as_string();
    if (session.photo.empty())
      if (const json::Value* p = user.find("photoUrl"); p && p->as_string()) session.photo = *p->as_string();
  }
  if (is_true(user, "emailVerified")) {
    // Taken before the assignment below, which would otherwise hide the change.
    const bool changed = !session.email_verified;
    session.email_verified = true;
    return changed;
  }
  session.email_verified = false;
  return false;
}

// [SECTION] Failure texts

std::string sign_in_error(const Reply& reply) {
  const json::Value body = reply.json();
  if (is_true(body, "needConfirmation")) return friendly_error("NEED_CONFIRMATION");
  // A provider's refusal can arrive in a reply whose HTTP status is a success, so the body is
  // searched for "errorMessage" before falling back on the reply's own error.
  if (reply.ok())
    if (const json::Value* m = body.find("errorMessage"); m && m->as_string())
      return friendly_error(*m->as_string());
  return friendly_error(reply.error());
}

std::string friendly_error(std::string_view code) {
  // Codes may carry a detail after a colon: "WEAK_PASSWORD : Password should be…" is cut and
  // trimmed to "WEAK_PASSWORD". Without a colon, `find` gives `npos` and the whole text is kept.
  const std::string c(unicode::trim(code.substr(0, code.find(':'))));
  constexpr std::string_view kFinish = "Sign-in didn't finish. Please try again.";
  constexpr std::string_view kReach = "Couldn't reach Vornalith. Check your connection and try again.";
  constexpr std::string_view kCancelled = "Sign-in was cancelled.";
  constexpr std::string_view kValid = "Enter a valid email address.";
  constexpr std::string_view kExpired = "Your session expired. Please sign in again.";
  constexpr std::string_view kOtherWay =
      "This email already has an account with another way of signing in. Use that one.";
  constexpr std::string_view kNotOn = "This way of signing in isn't turned on yet.";
  // Codes are matched whole and by case. The empty key also catches a text that has nothing before
  // its colon.
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"", "Sign-in failed. Please try again."},
      {"state", kFinish},
      {"INVALID_IDP_RESPONSE", kFinish},
      {"INVALID_PENDING_TOKEN", kFinish},
      {"INVALID_CREDENTIAL_OR_PROVIDER_ID", kFinish},
      {"MISSING_OR_INVALID_NONCE", kFinish},
      {"timeout", "Sign-in timed out. Please try again."},
      {"network", kReach},
      {"cancelled", kCancelled},
      {"access_denied", kCancelled},
      {"consent_required", kCancelled},
      {"user_cancelled_login", kCancelled},
      {"user_cancelled_authorize", kCancelled},
      {"port_in_use", "Another sign-in is still waiting. Finish or cancel it, then try again."},
      {"EMAIL_EXISTS", "An account with this email already exists. Sign in instead?"},
      {"WEAK_PASSWORD", "Choose a longer password: at least 6 characters."},
      {"USER_DISABLED", "This account has been turned off."},
      {"INVALID_EMAIL", kValid},
      {"MISSING_EMAIL", kValid},
      {"TOKEN_EXPIRED", kExpired},
      {"USER_NOT_FOUND", kExpired},
      {"INVALID_REFRESH_TOKEN", kExpired},
      {"INVALID_ID_TOKEN", kExpired},
      {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", kExpired},
      {"EMAIL_NOT_FOUND", "There's no account with this email. Create one?"},
      {"INVALID_PASSWORD", "That password isn't right. Try again, or reset it."},
      {"MISSING_PASSWORD", "Enter your password."},
      {"NEED_CONFIRMATION", kOtherWay},
      {"FEDERATED_USER_ID_ALREADY_LINKED", kOtherWay},
      {"ACCOUNT_EXISTS_WITH_DIFFERENT_CREDENTIAL", kOtherWay},
      {"ADMIN_ONLY_OPERATION", kNotOn},
      {"OPERATION_NOT_ALLOWED", kNotOn},
      {"INVALID_LOGIN_CREDENTIALS", "The email or password isn't right."},
      {"TOO_MANY_ATTEMPTS_TRY_LATER", "Too many attempts. Wait a moment and try again."},
  };
  for (const auto& [known, text] : kTable)
    if (c == known) return std::string(text);
  if (c.size() >= 5 && c.starts_with("HTTP ")) return std::string(kReach);
  // An unknown code is shown as it came, so text from outside must pass `redirect_error_text`
  // first.
  return "Sign-in failed (" + c + ").";
}

namespace {

// The longest provider error code shown; the codes of the OAuth and OpenID errors and of
// our own listener are well within it.
constexpr std::size_t kMaxShownCode = 40;

bool code_char(char c) {
  // The plain range tests don't depend on the locale and refuse every byte of a non-ASCII
  // character, as well as spaces and punctuation.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string redirect_error_text(std::string_view error) {
  // Any page the browser visits can send the listener an "error"; shown as it came, it
  // would put a stranger's words on the sign-in card.
  if (error.empty() || error.size() > kMaxShownCode || !std::all_of(error.begin(), error.end(), code_char))
    return friendly_error("");
  // "access_denied" passes and reads "Sign-in was cancelled."; a well-formed but unlisted
  // "server_error" reads "Sign-in failed (server_error)."
  return friendly_error(error);
}

// [SECTION] E-mail key

std::string email_key(std::string_view email) { return client::address_key(email); }

}  // namespace vornalith::cloud::auth
