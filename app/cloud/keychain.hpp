// The keychain item that keeps the signed-in session across starts: one generic password
// in the Secret Service (libsecret) with the attributes service = the application
// identifier and account = "vornalith-session".
// Invariants: with no Secret Service reachable nothing is stored anywhere (never a plain
// file) and nothing is reported: the user simply signs in again at the next start.
// Threading: blocking D-Bus calls; called on the UI thread at start, at sign-in and at
// sign-out, as rarely as that.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vornalith::cloud::keychain {

inline constexpr std::string_view kAccount = "vornalith-session";

// The stored secret of the item for `service`, or none (no item, no service, any error).
[[nodiscard]] std::optional<std::string> load(std::string_view service);
// Creates or replaces the item; errors are ignored.
void store(std::string_view service, std::string_view secret);
// Deletes the item; errors (no item among them) are ignored.
void remove(std::string_view service);

}  // namespace vornalith::cloud::keychain
