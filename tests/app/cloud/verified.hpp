// Accounts whose address is proven at the identity emulator itself: signed up, the
// verification link it lists followed, and signed in again, so the token carries the
// address and its proof exactly as the identity service writes them (the case, the
// Unicode mapping, the verified flag), not as a test would guess them.
#pragma once

#include <string>

#include "app/cloud/auth.hpp"
#include "app/cloud/config.hpp"
#include "tests/app/cloud/emulators.hpp"

namespace vornalith::cloud::testing {

// The newest verification link the identity emulator lists for `email` (as it keeps
// it: lower-cased), or "".
inline std::string verification_link(const std::string& email) {
  const std::string url = "http://" + *emulator_host() + ":9099/emulator/v1/projects/" +
                          std::string(config::PROJECT_ID) + "/oobCodes";
  const json::Value codes = run_ok(get_request(url)).json();
  std::string link;
  if (const json::Array* list = codes["oobCodes"].as_array())
    for (const json::Value& c : *list)
      if (c["email"] == json::Value(email) && c["requestType"] == json::Value("VERIFY_EMAIL"))
        link = *c["oobLink"].as_string();
  return link;
}

// A new account for `email` (as typed: the identity emulator lower-cases it), its
// address proven, signed in with a token that says so.
inline Auth verified_account(const std::string& email, const std::string& password = "secret-pw") {
  const Endpoints e = emulator_endpoints();
  const Auth first = sign_up(email, password);
  if (first.id_token.empty()) return first;
  EXPECT_EQ(run_ok(auth::oob_request(e, first.id_token)).status, 200) << email;
  const std::string link = verification_link(first.session.email);
  EXPECT_FALSE(link.empty()) << "no verification link for " << first.session.email;
  if (link.empty()) return first;
  EXPECT_EQ(run_ok(get_request(link)).status, 200) << email;
  const Reply again = run_ok(auth::password_sign_in_request(e, email, password));
  std::optional<Auth> a = auth::parse_sign_in(again.json(), system_clock_seconds());
  EXPECT_TRUE(a) << again.body;
  if (!a) return first;
  const Reply looked = run_ok(auth::lookup_request(e, a->id_token));
  (void)auth::apply_lookup(a->session, looked.json());
  EXPECT_TRUE(a->session.email_verified) << email;
  return *a;
}

}  // namespace vornalith::cloud::testing
