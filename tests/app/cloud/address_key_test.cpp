// One address, one key, through the real identity emulator: accounts signed up and proven
// there, so their tokens carry the addresses as the identity service keeps them. The
// owner invites addresses with a dot, "%", "+", upper case and non-ASCII letters through
// the client; each holder reads exactly the invitations sent to their own address (and
// the invited maps), and the accounts whose addresses would share a key with them (a ","
// for a ".", "%25" for "%") read none of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "app/cloud/access.hpp"
#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/follow.hpp"
#include "app/cloud/rtdb.hpp"
#include "tests/app/cloud/emulators.hpp"
#include "tests/app/cloud/verified.hpp"

namespace vornalith::cloud {
namespace {

using namespace testing;

int status(const HttpRequest& r) { return run_ok(r).status; }

TEST(AddressKeys, EachHolderReadsExactlyTheInvitationsToTheirOwnAddress) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  std::string id = random_id(8);
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  const Auth owner = verified_account("owner." + id + "@example.com");
  ASSERT_TRUE(owner.session.email_verified);

  struct Holder {
    std::string what;
    std::string address;  // as typed at sign-up and in the invitation
    bool invited;
    Auth auth;
    std::string map;  // the map it was invited to
  };
  std::vector<Holder> holders = {
      {"dot", "e.rin." + id + "@x.com", true},
      {"a comma for the dot", "e,rin." + id + "@x.com", false},
      {"a comma for the domain's dot", "e.rin." + id + "@x,com", false},
      {"percent", "a%b." + id + "@x.com", true},
      {"percent as an escape would write it", "a%25b." + id + "@x.com", false},
      {"plus", "p+tag." + id + "@x.com", true},
      {"upper case", "Upper.Case." + id + "@X.com", true},
      {"non-ASCII", "zo\xC3\xAB." + id + "@x.com", true},
      {"non-ASCII upper case", "\xC3\x89LISE." + id + "@x.com", true},
  };
  for (Holder& h : holders) {
    SCOPED_TRACE(h.what);
    h.auth = verified_account(h.address);
    ASSERT_FALSE(h.auth.id_token.empty());
    if (!h.invited) continue;
    h.map = random_id(20);
    json::Object profile;
    profile.insert_or_assign("color", json::Value("#4C6EF5"));
    profile.insert_or_assign("email", json::Value(owner.session.email));
    profile.insert_or_assign("name", json::Value("Owner"));
    ASSERT_EQ(status(client::share_request(e, owner.id_token, h.map, owner.session.uid, h.what, 1700000000,
                                           json::Value(profile), {{"n/0/text", Entry{"Root", Stamp{1, 7}}}})),
              200);
    ASSERT_EQ(status(client::invite_request(e, owner.id_token, h.map, h.address, "viewer", h.what, "Owner",
                                            owner.session.email, client::waiting_id(h.map))),
              200);
  }

  for (const Holder& reader : holders) {
    SCOPED_TRACE(reader.what + " reading");
    // Its own list, as the app reads it: the one map it was invited to, or nothing (an
    // address with a "," has no key, and the app reads no list for it).
    const std::string key = auth::email_key(reader.auth.session.email);
    EXPECT_EQ(key.empty(), reader.address.find(',') != std::string::npos);
    if (!key.empty()) {
      const Reply own = run_ok(rtdb::get(e, client::invitations_path(key, true), reader.auth.id_token));
      EXPECT_EQ(own.status, 200) << own.body;
      std::vector<std::string> maps;
      for (const Invite& i : client::invites_in(own.json())) maps.push_back(i.map);
      EXPECT_EQ(maps, reader.invited ? std::vector<std::string>{reader.map} : std::vector<std::string>{});
    }
    // Everyone else's invitations and invited maps are closed to it.
    for (const Holder& invited : holders) {
      if (!invited.invited) continue;
      SCOPED_TRACE("the invitation to " + invited.what);
      const int expected = &invited == &reader ? 200 : 401;
      const std::string their_key = auth::email_key(invited.auth.session.email);
      EXPECT_EQ(status(rtdb::get(e, "invites/" + their_key + "/" + invited.map, reader.auth.id_token)), expected);
      EXPECT_EQ(status(rtdb::get(e, "maps/" + invited.map + "/doc", reader.auth.id_token)), expected);
      EXPECT_EQ(status(rtdb::get(e, "maps/" + invited.map + "/meta", reader.auth.id_token)), expected);
      if (expected == 401)
        EXPECT_EQ(status(client::join_request(e, reader.auth.id_token, invited.map, reader.auth.session.uid, "viewer",
                                              their_key)),
                  401);
    }
  }
  // Each invited holder joins by its invitation.
  for (const Holder& h : holders) {
    if (!h.invited) continue;
    SCOPED_TRACE(h.what + " joining");
    EXPECT_EQ(status(client::join_request(e, h.auth.id_token, h.map, h.auth.session.uid, "viewer",
                                          auth::email_key(h.auth.session.email))),
              200);
  }
}

// A token may carry its address in upper case (the identity emulator lower-cases, but
// the rules must not rely on it): the rules lower-case it as the client does, over all of
// Unicode, so the invitation is found under the client's key.
TEST(AddressKeys, TheRulesLowerCaseAnAddressAsTheClientDoes) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  const std::string owner_uid = "owner-" + random_id(10), owner_email = "owner." + random_id(6) + "@example.com";
  const std::string owner = unsigned_token(owner_uid, owner_email, true, system_clock_seconds() + 3600);
  for (const std::string local : {"\xC3\x89LISE", "ZO\xC3\x8B", "\xCE\xA3\xCE\xA9\xCE\xA3"}) {
    const std::string address = local + "." + random_id(6) + "@Example.COM";
    SCOPED_TRACE(address);
    const std::string uid = "holder-" + random_id(10);
    const std::string holder = unsigned_token(uid, address, true, system_clock_seconds() + 3600);
    const std::string m = random_id(20);
    json::Object profile;
    profile.insert_or_assign("color", json::Value("#4C6EF5"));
    profile.insert_or_assign("email", json::Value(owner_email));
    profile.insert_or_assign("name", json::Value("Owner"));
    ASSERT_EQ(status(client::share_request(e, owner, m, owner_uid, "Plan", 1700000000, json::Value(profile),
                                           {{"n/0/text", Entry{"Root", Stamp{1, 7}}}})),
              200);
    ASSERT_EQ(status(client::invite_request(e, owner, m, address, "viewer", "Plan", "Owner", owner_email, client::waiting_id(m))), 200);
    const std::string key = auth::email_key(address);
    EXPECT_EQ(status(rtdb::get(e, "invites/" + key + "/" + m, holder)), 200);
    EXPECT_EQ(status(rtdb::get(e, "maps/" + m + "/doc", holder)), 200);
    EXPECT_EQ(status(client::join_request(e, holder, m, uid, "viewer", key)), 200);
  }
}

// The emulator's test sign-in names its account by the address's key; two addresses
// without a key still get an account each, and the same one on every sign-in.
TEST(AddressKeys, TestAccountsWithoutAKeyStillGetAccountsOfTheirOwn) {
  VORNALITH_NEED_EMULATORS();
  std::string id = random_id(8);
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> uids;
  for (const std::string address : {"a/b." + id + "@x.com", "a/c." + id + "@x.com", "a/b." + id + "@x.com"}) {
    Cloud c = Cloud::create(false, 7, CloudOptions{emulator_endpoints()});
    c.sign_in_as(address, "Tess");
    (void)poll_until(c, [](const auto& events) { return count_of<CloudEvent::SignedIn>(events) > 0; });
    ASSERT_TRUE(c.auth) << address << ": " << c.notice.value_or("");
    EXPECT_EQ(c.auth->session.email, address);
    uids.push_back(c.auth->session.uid);
  }
  EXPECT_NE(uids[0], uids[1]);
  EXPECT_EQ(uids[0], uids[2]);
}

}  // namespace
}  // namespace vornalith::cloud
