// Shared pieces of the cloud emulator: the callers' identity read from the identity
// emulator's unsigned tokens, JSON error replies, time, and the services' interface to
// persistence.
// Threading: the functions are pure; each service guards its own state.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vornalith::emulator {

// The caller as an identity-emulator id token names it.
struct User {
  std::string uid;
  std::string email;
  bool email_verified = false;
  double expires = 0;  // Unix seconds
};

// Checks an identity-emulator id token "header.payload." (base64url JSON parts, "alg"
// "none", no signature) and reads its user; none when it is malformed, names no user,
// names no expiry ("exp") or has expired at `now`.
[[nodiscard]] std::optional<User> user_from_token(std::string_view token, double now);
// The user of an "Authorization: Bearer {token}" header, or with `firebase_scheme` also of
// "Authorization: Firebase {token}" (the form object storage takes).
[[nodiscard]] std::optional<User> bearer_user(const httplib::Request& req, double now, bool firebase_scheme = false);

[[nodiscard]] double now_seconds();
[[nodiscard]] std::uint64_t now_millis();
// RFC 3339 UTC with microseconds, as the document store writes times.
[[nodiscard]] std::string rfc3339(double seconds);

void reply_json(httplib::Response& res, int status, const json::Value& body);
// {"error": {"code": status, "message": message, "status": status_text}}
void reply_error(httplib::Response& res, int status, std::string_view message, std::string_view status_text);

// Splits a path at "/", dropping empty pieces.
[[nodiscard]] std::vector<std::string> split_path(std::string_view path);

// Writes `text` to `path` through a temporary file and a rename; false on failure. The
// file is the user's alone (0600), whatever the umask: it holds every test user's data.
bool write_file(const std::string& path, const std::string& text);
// Creates the folder `path` with its missing parents and makes it the user's alone (0700),
// also when it already existed; false on failure.
[[nodiscard]] bool make_private_dir(const std::string& path);
// True when every address `host` names is a loopback address (127.0.0.0/8, ::1).
[[nodiscard]] bool is_loopback(const std::string& host);
[[nodiscard]] std::optional<std::string> read_file(const std::string& path);

}  // namespace vornalith::emulator
