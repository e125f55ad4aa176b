// Tests of the identity requests and readers that need no server: exact request shapes,
// the sign-in, refresh and lookup readers, the stored session, the failure texts, the
// e-mail key and the e-mail shape check, plus the endpoint and developer-mode choices.
#include "app/cloud/auth.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "app/cloud/email.hpp"
#include "app/cloud/config.hpp"
#include "app/cloud/test_timeout.hpp"

namespace vornalith::cloud {
namespace {

json::Value parse(std::string_view text) { return json::parse(text).value(); }

using Headers = std::vector<std::pair<std::string, std::string>>;
const Headers kJson = {{"Accept", "*/*"}, {"Content-Type", "application/json"}};

TEST(AuthRequests, ExactShapes) {
  const Endpoints e = Endpoints::emulators("127.0.0.2");
  const std::string base = "http://127.0.0.2:9099/identitytoolkit.googleapis.com/v1/accounts:";
  const std::string key = "?key=" + std::string(config::API_KEY);
  struct Case {
    HttpRequest r;
    std::string url;
    std::string body;
  };
  const std::vector<Case> cases = {
      {auth::password_sign_in_request(e, "  a@b.co \n", " pw "), base + "signInWithPassword" + key,
       R"({"email":"a@b.co","password":" pw ","returnSecureToken":true})"},
      {auth::sign_up_request(e, "a@b.co", "secret"), base + "signUp" + key,
       R"({"email":"a@b.co","password":"secret","returnSecureToken":true})"},
      {auth::oob_request(e, "tok"), base + "sendOobCode" + key, R"({"idToken":"tok","requestType":"VERIFY_EMAIL"})"},
      {auth::password_reset_request(e, " a@b.co "), base + "sendOobCode" + key,
       R"({"email":"a@b.co","requestType":"PASSWORD_RESET"})"},
      {auth::lookup_request(e, "tok"), base + "lookup" + key, R"({"idToken":"tok"})"},
      {auth::update_name_request(e, "tok", " Ann "), base + "update" + key,
       R"({"displayName":"Ann","idToken":"tok","returnSecureToken":false})"},
      {auth::google_sign_in_request(e, "a+b/c"), base + "signInWithIdp" + key,
       R"({"postBody":"id_token=a%2Bb%2Fc&providerId=google.com","requestUri":"http://localhost:8765/","returnIdpCredential":true,"returnSecureToken":true})"},
      {auth::microsoft_sign_in_request(e, "??code=a&state=b", "sid"), base + "signInWithIdp" + key,
       R"({"requestUri":"http://localhost:8765/?code=a&state=b","returnIdpCredential":true,"returnSecureToken":true,"sessionId":"sid"})"},
      {auth::create_auth_uri_request(e), base + "createAuthUri" + key,
       R"({"continueUri":"http://localhost:8765/","customParameter":{"prompt":"select_account"},"oauthScope":"openid email profile","providerId":"microsoft.com"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.r.method, Method::Post);
    EXPECT_EQ(c.r.url, c.url);
    EXPECT_EQ(c.r.headers, kJson);
    EXPECT_EQ(c.r.body, c.body);
    EXPECT_EQ(c.r.timeout, 30.0);
  }
  const HttpRequest r = auth::refresh_request(e, "r/t+=");
  EXPECT_EQ(r.url, "http://127.0.0.2:9099/securetoken.googleapis.com/v1/token" + key);
  EXPECT_EQ(r.headers, (Headers{{"Accept", "*/*"}, {"Content-Type", "application/x-www-form-urlencoded"}}));
  EXPECT_EQ(r.body, "grant_type=refresh_token&refresh_token=r%2Ft%2B%3D");
}

TEST(AuthReaders, SignInReply) {
  const auto full = auth::parse_sign_in(parse(R"({"localId":"u1","idToken":"t","email":"a@b.co",
      "displayName":"Ann","photoUrl":"p","providerId":"google.com","emailVerified":true,
      "refreshToken":"r","expiresIn":"120"})"), 1000);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->session, (Session{"u1", "a@b.co", "Ann", "p", "google.com", true, "r"}));
  EXPECT_EQ(full->id_token, "t");
  EXPECT_EQ(full->expires, 1120);

  const auto minimal = auth::parse_sign_in(parse(R"({"localId":"u1","idToken":"t"})"), 1000);
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->session.provider, "password");
  EXPECT_FALSE(minimal->session.email_verified);
  EXPECT_EQ(minimal->expires, 4600);
  for (const char* expires : {R"("3600")", R"(3600)", R"("12x")", R"("inf")", R"("")"})
    EXPECT_EQ(auth::parse_sign_in(parse(std::string(R"({"localId":"u","idToken":"t","expiresIn":)") + expires + "}"), 0)->expires,
              3600)
        << expires;

  for (const char* bad : {R"({"localId":"u1","idToken":"t","needConfirmation":true})", R"({"localId":"u1"})",
                          R"({"idToken":"t"})", R"({"localId":1,"idToken":"t"})", "null", "[]"})
    EXPECT_FALSE(auth::parse_sign_in(parse(bad), 0)) << bad;
}

TEST(AuthReaders, RefreshAndLookup) {
  Auth a{Session{"u", "e", "", "", "password", false, "old"}, "oldtok", 5};
  EXPECT_FALSE(auth::apply_refresh(a, parse(R"({"id_token":"n"})"), 100));
  EXPECT_EQ(a.id_token, "oldtok");
  EXPECT_TRUE(auth::apply_refresh(a, parse(R"({"id_token":"n","refresh_token":"r2"})"), 100));
  EXPECT_EQ(a.id_token, "n");
  EXPECT_EQ(a.session.refresh_token, "r2");
  EXPECT_EQ(a.expires, 3700);
  EXPECT_TRUE(auth::apply_refresh(a, parse(R"({"id_token":"n","refresh_token":"r2","expires_in":"60"})"), 100));
  EXPECT_EQ(a.expires, 160);

  Session s{"u", "e", "", "", "password", false, "r"};
  EXPECT_FALSE(auth::apply_lookup(s, parse(R"({"users":[]})")));
  EXPECT_FALSE(auth::apply_lookup(s, parse(R"({"users":[{"displayName":"Ann","photoUrl":"p"}]})")));
  EXPECT_EQ(s.name, "Ann");
  EXPECT_EQ(s.photo, "p");
  EXPECT_TRUE(auth::apply_lookup(s, parse(R"({"users":[{"displayName":"Bob","emailVerified":true}]})")));
  EXPECT_EQ(s.name, "Ann");  // a name already known is kept
  EXPECT_TRUE(s.email_verified);
  EXPECT_FALSE(auth::apply_lookup(s, parse(R"({"users":[{"emailVerified":true}]})")));
  EXPECT_FALSE(auth::apply_lookup(s, parse(R"({"users":[{"emailVerified":false}]})")));
  EXPECT_FALSE(s.email_verified);
}

TEST(AuthSession, StoredFormRoundTripsAndRejectsBadText) {
  const Session s{"u1", "a@b.co", "Ann \"A\"", "", "password", true, "r"};
  const std::string text = auth::session_to_json(s);
  EXPECT_EQ(text,
            R"({"uid":"u1","email":"a@b.co","name":"Ann \"A\"","photo":"","provider":"password","email_verified":true,"refresh_token":"r"})");
  EXPECT_EQ(auth::session_from_json(text), s);
  const auto partial = auth::session_from_json(R"( {"refresh_token":"r","x":[1,{}],"uid":"u"} )");
  ASSERT_TRUE(partial);
  EXPECT_EQ(*partial, (Session{"u", "", "", "", "", false, "r"}));
  for (const char* bad : {R"({"uid":"u"})", R"({"refresh_token":"r"})", R"({"uid":"u","uid":"v","refresh_token":"r"})",
                          R"({"uid":"u","refresh_token":"r","email_verified":"yes"})", R"({"uid":1,"refresh_token":"r"})",
                          R"({"uid":"u","refresh_token":"r"} x)", R"(["u","","","","",false,"r"])", ""})
    EXPECT_FALSE(auth::session_from_json(bad)) << bad;
}

TEST(AuthTexts, FriendlyError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"WEAK_PASSWORD : Password should be at least 6 characters", "Choose a longer password: at least 6 characters."},
      {" EMAIL_EXISTS ", "An account with this email already exists. Sign in instead?"},
      {"HTTP 503", "Couldn't reach Vornalith. Check your connection and try again."},
      {"HTTP ", "Sign-in failed (HTTP)."},
      {"QUOTA", "Sign-in failed (QUOTA)."},
      {"weak_password", "Sign-in failed (weak_password)."},
      {"", "Sign-in failed. Please try again."},
      {":anything", "Sign-in failed. Please try again."},
      {"state", "Sign-in didn't finish. Please try again."},
      {"timeout", "Sign-in timed out. Please try again."},
      {"user_cancelled_login", "Sign-in was cancelled."},
      {"port_in_use", "Another sign-in is still waiting. Finish or cancel it, then try again."},
      {"INVALID_REFRESH_TOKEN", "Your session expired. Please sign in again."},
      {"EMAIL_NOT_FOUND", "There's no account with this email. Create one?"},
      {"INVALID_PASSWORD", "That password isn't right. Try again, or reset it."},
      {"NEED_CONFIRMATION", "This email already has an account with another way of signing in. Use that one."},
      {"OPERATION_NOT_ALLOWED", "This way of signing in isn't turned on yet."},
      {"INVALID_LOGIN_CREDENTIALS", "The email or password isn't right."},
      {"TOO_MANY_ATTEMPTS_TRY_LATER : later", "Too many attempts. Wait a moment and try again."},
      {"MISSING_EMAIL", "Enter a valid email address."},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(auth::friendly_error(code), text) << code;

  EXPECT_EQ(auth::sign_in_error(Reply{200, R"({"needConfirmation":true,"localId":"u"})"}),
            "This email already has an account with another way of signing in. Use that one.");
  EXPECT_EQ(auth::sign_in_error(Reply{200, R"({"errorMessage":"INVALID_IDP_RESPONSE : x"})"}),
            "Sign-in didn't finish. Please try again.");
  EXPECT_EQ(auth::sign_in_error(Reply{400, R"({"error":{"message":"EMAIL_EXISTS"}})"}),
            "An account with this email already exists. Sign in instead?");
  EXPECT_EQ(auth::sign_in_error(Reply{502, "<html>"}), "Couldn't reach Vornalith. Check your connection and try again.");
}

TEST(ReplyError, Table) {
  EXPECT_EQ((Reply{401, R"({"error":{"message":"INVALID_ID_TOKEN"}})"}).error(), "INVALID_ID_TOKEN");
  EXPECT_EQ((Reply{401, R"({"error":"Permission denied"})"}).error(), "Permission denied");
  EXPECT_EQ((Reply{502, "<html>bad gateway</html>"}).error(), "HTTP 502");
  EXPECT_EQ((Reply{401, ""}).error(), "HTTP 401");
  EXPECT_EQ((Reply{400, R"({"error":{"message":5}})"}).error(), "HTTP 400");
  EXPECT_TRUE((Reply{200, ""}).json().is_null());
  EXPECT_EQ((Reply{200, R"({"a":1})"}).json()["a"], json::Value(1));
}

// The key is the address itself, as the access rules compute it from the token: trimmed,
// lower-cased with the full Unicode mapping, "." as ",", "%" and "+" kept. An address
// that would share a key (a ",") or holds what a key cannot has none.
TEST(EmailKey, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" John.Doe@Example.COM ", "john,doe@example,com"},
      {"\xC3\x89MILE@X.FR", "\xC3\xA9mile@x,fr"},
      {"a%b@x.com", "a%b@x,com"},
      {"a%25b@x.com", "a%25b@x,com"},
      {"p+tag@x.com", "p+tag@x,com"},
      {"e,rin@x.com", ""},
      {"erin@x,com", ""},
      {"a/b@x.io", ""},
      {"a#b@x.io", ""},
      {"a$b@x.io", ""},
      {"a[b]@x.io", ""},
      {"a\tb@x.io", ""},
      {std::string("a\xFF@x.io"), ""},
      {std::string(770, 'a') + "@x.io", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(auth::email_key(in), out) << in;
}

// Every ASCII byte inside an address: upper case is lowered, "." becomes ",", a "," or a
// byte the database refuses in keys leaves the address without a key, everything else
// stays. No two addresses with keys share one.
TEST(EmailKey, EveryAsciiByte) {
  const std::string_view refused = ",/#$[]";
  std::vector<std::string> keys;
  for (unsigned b = 0; b < 0x80; ++b) {
    const char c = static_cast<char>(b);
    std::string middle(1, c);
    if (c >= 'A' && c <= 'Z') {
      middle = std::string(1, static_cast<char>(c - 'A' + 'a'));
    } else if (c == '.') {
      middle = ",";
    }
    const bool none = b < 0x20 || b == 0x7F || refused.find(c) != std::string_view::npos;
    const std::string key = auth::email_key(std::string("k") + c + "k");
    EXPECT_EQ(key, none ? std::string() : "k" + middle + "k") << b;
    // Upper and lower case are one address.
    if (!key.empty() && !(c >= 'A' && c <= 'Z')) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

TEST(ValidEmail, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"first.last+tag@example.com", true},
      {"  a@b.co  ", true},
      {"jos\xC3\xA9@b\xC3\xBC\x63her.de", true},
      {"a@sub-domain.example.org", true},
      {"a@b.c0m", false},
      {"a@example", false},
      {"a@b.c", false},
      {"a@b.c1", false},
      {".a@b.co", false},
      {"a.@b.co", false},
      {"a..b@b.co", false},
      {"a b@b.co", false},
      {"a@-b.co", false},
      {"a@b-.co", false},
      {"@b.co", false},
      {"ab.co", false},
      {"a@b..co", false},
      {"a@b.co.", false},
      {"a(b)@b.co", false},
      {"a\"b@b.co", false},
      {"a\x7F@b.co", false},
      {"a@b@c.co", false},
      {std::string(243, 'a') + "@example.com", false},
      {std::string(242, 'a') + "@example.com", true},
  };
  for (const auto& [in, ok] : cases) EXPECT_EQ(client::valid_email(in), ok) << in;
}

TEST(Config, Endpoints) {
  for (const std::optional<std::string_view> off : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                                    std::optional<std::string_view>("0"), std::optional<std::string_view>("\xFF")}) {
    const Endpoints e = config::endpoints_for(off);
    EXPECT_EQ(e, Endpoints::production());
    EXPECT_FALSE(e.ns);
    EXPECT_FALSE(e.emulator);
  }
  const Endpoints e = config::endpoints_for("127.0.0.1");
  EXPECT_EQ(e.identity, "http://127.0.0.1:9099/identitytoolkit.googleapis.com");
  EXPECT_EQ(e.token, "http://127.0.0.1:9099/securetoken.googleapis.com");
  EXPECT_EQ(e.database, "http://127.0.0.1:9000");
  EXPECT_EQ(e.firestore, "http://127.0.0.1:8180");
  EXPECT_EQ(e.storage, "http://127.0.0.1:9199");
  EXPECT_EQ(e.ns, std::string(config::PROJECT_ID) + "-default-rtdb");
  EXPECT_TRUE(e.emulator);
  const Endpoints p = Endpoints::production();
  EXPECT_EQ(p.database, config::DATABASE_URL);
  for (const std::string* base : {&p.identity, &p.token, &p.database, &p.firestore, &p.storage}) {
    EXPECT_TRUE(base->starts_with("https://")) << *base;
    EXPECT_FALSE(base->ends_with("/")) << *base;
  }
}

// The tests' shorter request time-out is kept against the emulators only, and only when
// it shortens the time-out.
TEST(Config, TestRequestTimeoutOnlyShortensAgainstTheEmulators) {
  const Endpoints emulators = config::endpoints_for("127.0.0.1");
  EXPECT_EQ(config::request_timeout_for(emulators, "12", 30), 12.0);
  EXPECT_EQ(config::request_timeout_for(emulators, "2.5", 30), 2.5);
  for (const char* ignored : {"", "0", "-3", "30", "45", "12s", "x", "nan", "inf"})
    EXPECT_FALSE(config::request_timeout_for(emulators, ignored, 30)) << ignored;
  EXPECT_FALSE(config::request_timeout_for(emulators, std::nullopt, 30));
  EXPECT_FALSE(config::request_timeout_for(Endpoints::production(), "12", 30));
}

TEST(Config, DeveloperMode) {
  const std::vector<std::string> none = {"/usr/bin/vornalith"};
  const std::vector<std::string> flag = {"/usr/bin/vornalith", "--x", "--developer-mode"};
  const std::vector<std::string> with_value = {"/usr/bin/vornalith", "--developer-mode=1"};
  struct Case {
    std::optional<std::string_view> env;
    const std::vector<std::string>* args;
    bool on;
  };
  const std::vector<Case> cases = {
      {"TRUE", &none, true},       {" yes ", &none, true},     {"1", &none, true},
      {"On", &none, true},         {"   ", &none, true},      {"\t\n", &none, true},
      {"2", &none, false},         {"false", &none, false},   {"0", &none, false},
      {"", &none, false},          {std::nullopt, &none, false}, {"\xFF", &none, false},
      {std::nullopt, &flag, true}, {"2", &flag, true},        {std::nullopt, &with_value, false},
      {"yes please", &none, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(config::developer_mode(c.env, *c.args), c.on) << (c.env ? std::string(*c.env) : "(unset)");
  EXPECT_EQ(config::detect_developer_mode(), config::detect_developer_mode());
}

}  // namespace
}  // namespace vornalith::cloud
