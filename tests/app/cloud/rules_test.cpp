// The shipped access rules (cloud/), as the emulator enforces them, through plain
// requests: every flow of sharing passes (share in one update, invite, join by invitation
// or link, decline, presence, edits, the owner's access list and changes, assets, the
// user's own documents), and forged requests are refused with nothing changed. A stream
// that loses read access gets "cancel"; one refused at opening is an HTTP 401.
// Accounts are unsigned tokens as the identity emulator writes them, so a test can choose
// the e-mail and whether it is verified; one real account checks that the identity
// emulator's own tokens are read the same way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud/access.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/firestore.hpp"
#include "app/cloud/rtdb.hpp"
#include "core/base64.hpp"
#include "core/unicode.hpp"
#include "tests/app/cloud/emulators.hpp"
#include "tests/app/cloud/verified.hpp"

namespace vornalith::cloud {
namespace {

using namespace testing;

json::Value parse(std::string_view text) { return json::parse(text).value(); }

std::string base64url(std::string_view text) {
  std::string out = base64::encode(text);
  for (char& ch : out) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

struct Person {
  std::string uid, email, token;
  [[nodiscard]] std::string key() const { return auth::email_key(email); }
};

// Someone with an unsigned token of the identity emulator's form, at `email` when given.
Person person(const std::string& tag, bool verified, const std::string& header = R"({"alg":"none","typ":"JWT"})",
              const std::string& email = {}) {
  Person p;
  p.uid = tag + "-" + random_id(10);
  p.email = email.empty() ? tag + "." + random_id(6) + "@Example.com" : email;
  const std::string claims = R"({"user_id":")" + p.uid + R"(","email":")" + p.email +
                             R"(","email_verified":)" + (verified ? "true" : "false") + R"(,"exp":)" +
                             std::to_string(static_cast<long long>(system_clock_seconds() + 3600)) + "}";
  p.token = base64url(header) + "." + base64url(claims) + ".";
  return p;
}

json::Object members(std::initializer_list<std::pair<std::string, json::Value>> list) {
  json::Object o;
  for (const auto& [k, v] : list) o.insert_or_assign(k, v);
  return o;
}

json::Value people_entry(const Person& p) {
  return json::Value(members({{"color", "#4C6EF5"}, {"email", p.email}, {"name", "Someone"}}));
}

// The share of a new map: meta, the sharer's membership and people record, and the
// document, in one root update.
json::Object share(const std::string& m, const Person& owner) {
  return members({
      {"maps/" + m + "/meta", parse(R"({"owner":")" + owner.uid +
                                    R"(","title":"Plan","linkRole":"none","created":1700000000,"modified":1700000000})")},
      {"maps/" + m + "/members/" + owner.uid, "owner"},
      {"maps/" + m + "/people/" + owner.uid, people_entry(owner)},
      {"maps/" + m + "/doc", parse(R"({"n":{"0":{"text":{"v":"Root","c":[1,7]}}}})")},
  });
}

json::Object invitation(const std::string& m, const Person& from, const std::string& key, const std::string& role,
                        const std::string& from_email) {
  return members({
      {"invites/" + key + "/" + m,
       json::Value(members({{"role", role},
                            {"title", "Plan"},
                            {"from", json::Value(members({{"name", from.uid}, {"email", from_email}}))},
                            {"at", rtdb::server_timestamp()},
                            {"w", client::waiting_id(m)}}))},
      {"pending/" + m + "/" + key,
       json::Value(members({{"role", role}, {"email", key}, {"at", rtdb::server_timestamp()}}))},
      {"waiting/" + key + "/" + client::waiting_id(m), rtdb::server_timestamp()},
      {"waitlinks/" + key + "/" + client::waiting_id(m), m},
  });
}

// The join of `p` to `m` with `role` that uses up their invitation, as the client sends it.
HttpRequest join_by_invitation(const Endpoints& e, const std::string& m, const Person& p, const std::string& role) {
  return client::join_request(e, p.token, m, p.uid, role, p.key());
}

json::Value presence(const Person& p, json::Value ts) {
  return json::Value(members({{"uid", p.uid}, {"name", "Someone"}, {"color", "#4C6EF5"}, {"x", 1.5},
                              {"y", json::Value()}, {"ts", std::move(ts)}, {"device", 3}}));
}

std::string bucket() { return std::string(config::STORAGE_BUCKET); }

constexpr const char* kAsset = R"({"data":"AAEC","mime":"image/png","name":"a.png"})";

HttpRequest upload(const Endpoints& e, const std::string& name, const std::string& token,
                   const std::string& type = "application/json", const std::string& body = kAsset) {
  HttpRequest r = request(Method::Post, e.storage + "/v0/b/" + bucket() + "/o?uploadType=media&name=" + encode(name),
                          type, body);
  r.headers.emplace_back("Authorization", "Firebase " + token);
  return r;
}

HttpRequest remove_object(const Endpoints& e, const std::string& name, const std::string& token) {
  HttpRequest r = request(Method::Delete, e.storage + "/v0/b/" + bucket() + "/o/" + encode(name), "", "");
  r.headers.emplace_back("Authorization", "Firebase " + token);
  return r;
}

// A presence record with one member changed (null removes it).
json::Value presence_with(const json::Value& record, const std::string& key, json::Value value) {
  json::Value out = record;
  if (value.is_null()) out.as_object()->erase(key);
  else out.as_object()->insert_or_assign(key, std::move(value));
  return out;
}

HttpRequest download(const Endpoints& e, const std::string& name, const std::string& token) {
  HttpRequest r = get_request(e.storage + "/v0/b/" + bucket() + "/o/" + encode(name) + "?alt=media");
  r.headers.emplace_back("Authorization", "Firebase " + token);
  return r;
}

HttpRequest document(const Endpoints& e, const std::vector<std::string>& path, const std::string& token,
                     const char* fields = nullptr) {
  HttpRequest r = fields ? firestore::patch(firestore::document_url(e, path), parse(fields))
                         : get_request(firestore::document_url(e, path));
  add_bearer(r, token);
  return r;
}

int status(const HttpRequest& r) { return run_ok(r).status; }

// Every sharing flow, in the order people meet them.
TEST(AccessRules, EveryFlowOfSharingPasses) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  // The owner is a real account of the identity emulator, its address proven there (an
  // invitation goes out under a proven address only).
  Person owner;
  owner.email = unique_email("Owner");
  const Auth signed_up = verified_account(owner.email);
  owner.uid = signed_up.session.uid;
  owner.token = signed_up.id_token;
  const Person invitee = person("invitee", true), linked = person("linked", false), decliner = person("decliner", true),
               unproven = person("unproven", false);
  const std::string m = random_id(20);

  // Share: created whole, by one update.
  ASSERT_EQ(status(rtdb::patch(e, "", owner.token, share(m, owner))), 200);
  EXPECT_EQ(run_ok(rtdb::get(e, "maps/" + m + "/meta/owner", owner.token)).json(), json::Value(owner.uid));

  // Invitations, and the invitee's view before joining: the invitation, the meta and,
  // being verified, the document (its preview).
  ASSERT_EQ(status(rtdb::patch(e, "", owner.token, invitation(m, owner, invitee.key(), "editor", owner.email))), 200);
  ASSERT_EQ(status(rtdb::patch(e, "", owner.token, invitation(m, owner, decliner.key(), "viewer", owner.email))), 200);
  ASSERT_EQ(status(rtdb::patch(e, "", owner.token, invitation(m, owner, unproven.key(), "viewer", owner.email))), 200);
  EXPECT_EQ(run_ok(rtdb::get(e, "invites/" + invitee.key() + "/" + m + "/role", invitee.token)).json(),
            json::Value("editor"));
  EXPECT_EQ(status(rtdb::get(e, "maps/" + m + "/meta", invitee.token)), 200);
  EXPECT_EQ(status(rtdb::get(e, "maps/" + m + "/doc", invitee.token)), 200);
  // One's own membership reads as null before joining.
  EXPECT_EQ(run_ok(rtdb::get(e, "maps/" + m + "/members/" + invitee.uid, invitee.token)).json(), json::Value());

  // Joining by invitation uses it up in the same update; then the people record; declining.
  EXPECT_EQ(status(join_by_invitation(e, m, invitee, "editor")), 200);
  EXPECT_EQ(run_ok(rtdb::get(e, "invites/" + invitee.key(), invitee.token)).json(), json::Value());
  EXPECT_EQ(status(rtdb::put(e, "maps/" + m + "/people/" + invitee.uid, invitee.token, people_entry(invitee))), 200);
  EXPECT_EQ(status(client::invite_remove_request(e, decliner.token, m, decliner.key())), 200);
  EXPECT_EQ(status(client::marker_remove_request(e, decliner.token, decliner.key(), client::waiting_id(m))), 200);
  // Unverified, one reads only that an invitation waits (its time: the card asks to
  // verify first) and may take the marker away; the invitation and the owner's pending
  // record stay for whoever proves the address.
  const json::Value waiting = run_ok(rtdb::get(e, "waiting/" + unproven.key(), unproven.token)).json();
  ASSERT_EQ(waiting.as_object()->size(), 1u);
  EXPECT_TRUE(waiting[client::waiting_id(m)].is_number());
  EXPECT_EQ(status(rtdb::remove(e, "waiting/" + unproven.key() + "/" + client::waiting_id(m), unproven.token)), 200);
  EXPECT_EQ(status(rtdb::get(e, "pending/" + m + "/" + unproven.key(), owner.token)), 200);

  // Link access: the owner opens it; anyone signed in, verified or not, joins with it.
  EXPECT_EQ(status(rtdb::put(e, "maps/" + m + "/meta/linkRole", owner.token, "viewer")), 200);
  EXPECT_EQ(status(rtdb::get(e, "maps/" + m + "/meta", linked.token)), 200);
  EXPECT_EQ(status(rtdb::put(e, "maps/" + m + "/members/" + linked.uid, linked.token, "viewer")), 200);
  EXPECT_EQ(status(rtdb::get(e, "maps/" + m + "/doc", linked.token)), 200);

  // Editing and presence.
  EXPECT_EQ(status(rtdb::patch(e, "maps/" + m + "/doc", invitee.token,
                               members({{"n/0/text", parse(R"({"v":"Edited","c":[2,9]})")}}))),
            200);
  EXPECT_EQ(status(rtdb::put(e, "presence/" + m + "/" + linked.uid, linked.token,
                             presence(linked, rtdb::server_timestamp()))),
            200);
  // Every member of a presence record as the client writes it (absent ones as null).
  const json::Value full = parse(R"({"uid":")" + linked.uid + R"(","name":"Linda","color":"#9B5DE5","x":-12.5,"y":40,
      "selected":4294967301,"editing":null,"viewport":[-100.5,20,1280,800],"ts":{".sv":"timestamp"},"device":1048575})");
  const std::string linked_device = linked.uid;
  EXPECT_EQ(status(rtdb::put(e, "presence/" + m + "/" + linked_device, linked.token, full)), 200);
  // One member of one's own record, as long as the record stays whole.
  EXPECT_EQ(status(rtdb::put(e, "presence/" + m + "/" + linked_device + "/x", linked.token, 3)), 200);
  EXPECT_EQ(status(rtdb::put(e, "presence/" + m + "/" + linked_device + "/color", linked.token, "#a0B1c2")), 200);
  EXPECT_EQ(status(rtdb::get(e, "presence/" + m, invitee.token)), 200);

  // The owner's access list: members, people, pending invitations, link role; changes.
  EXPECT_EQ(run_ok(rtdb::get(e, "maps/" + m + "/members", owner.token)).json().as_object()->size(), 3u);
  EXPECT_EQ(status(rtdb::get(e, "maps/" + m + "/people", owner.token)), 200);
  EXPECT_EQ(status(rtdb::get(e, "pending/" + m, owner.token)), 200);
  EXPECT_EQ(status(rtdb::get(e, "maps/" + m + "/meta/linkRole", invitee.token)), 200);
  EXPECT_EQ(status(client::member_request(e, owner.token, m, linked.uid, "editor", linked.email)), 200);
  const std::string later = "later." + random_id(6) + "@example.com";
  const json::Object change = members({{"invites/" + auth::email_key(later) + "/" + m + "/role", "viewer"},
                                       {"pending/" + m + "/" + auth::email_key(later) + "/role", "viewer"}});
  ASSERT_EQ(status(rtdb::patch(e, "", owner.token, invitation(m, owner, auth::email_key(later), "editor", owner.email))),
            200);
  EXPECT_EQ(status(rtdb::patch(e, "", owner.token, change)), 200);

  // Assets: editors upload, members download (with either form of the header).
  const std::string object = "assets/" + m + "/" + std::string(64, 'a');
  EXPECT_EQ(status(upload(e, object, invitee.token)), 200);
  // The very same bytes again (a retried upload, another member's copy of the image).
  EXPECT_EQ(status(upload(e, object, linked.token)), 200);
  EXPECT_EQ(status(upload(e, object, owner.token)), 200);
  EXPECT_EQ(run_ok(download(e, object, linked.token)).body, R"({"data":"AAEC","mime":"image/png","name":"a.png"})");
  HttpRequest bearer = get_request(e.storage + "/v0/b/" + bucket() + "/o/" + encode(object) + "?alt=media");
  add_bearer(bearer, owner.token);
  EXPECT_EQ(status(bearer), 200);
  // The owner removes an asset.
  const std::string spare = "assets/" + m + "/" + std::string(64, 'c');
  ASSERT_EQ(status(upload(e, spare, invitee.token)), 200);
  EXPECT_EQ(status(remove_object(e, spare, owner.token)), 204);
  EXPECT_EQ(status(download(e, spare, owner.token)), 404);

  // Removal by the owner; the removed one may still take its presence away.
  const std::string device = invitee.uid;
  ASSERT_EQ(status(rtdb::put(e, "presence/" + m + "/" + device, invitee.token, presence(invitee, rtdb::server_timestamp()))),
            200);
  EXPECT_EQ(status(client::member_request(e, owner.token, m, invitee.uid, "", invitee.email)), 200);
  EXPECT_EQ(status(rtdb::get(e, "maps/" + m + "/doc", invitee.token)), 401);
  EXPECT_EQ(status(rtdb::remove(e, "presence/" + m + "/" + device, invitee.token)), 200);

  // The user's own profile and map list.
  EXPECT_EQ(status(document(e, {"users", owner.uid}, owner.token, R"({"fields":{"name":{"stringValue":"O"}}})")), 200);
  EXPECT_EQ(status(document(e, {"users", owner.uid, "maps", m}, owner.token,
                            R"({"fields":{"title":{"stringValue":"Plan"}}})")),
            200);
  EXPECT_EQ(status(get_request(firestore::document_url(e, {"users", owner.uid, "maps"}) + "?pageSize=300")), 403);
  HttpRequest list = get_request(firestore::document_url(e, {"users", owner.uid, "maps"}) + "?pageSize=300");
  add_bearer(list, owner.token);
  EXPECT_EQ(run_ok(list).json()["documents"].as_array()->size(), 1u);
}

// A viewer whom the owner invites as editor takes the role the invitation grants (and an
// editor invited as viewer the lower one): the owner's invitation for the member's
// verified address is what allows the change, and nothing else does.
TEST(AccessRules, AnInvitationChangesAnExistingMembersRole) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  const Person owner = person("owner", true), member = person("member", true);
  const std::string m = random_id(20);
  const std::string p = "maps/" + m;
  ASSERT_EQ(status(rtdb::patch(e, "", owner.token, share(m, owner))), 200);
  ASSERT_EQ(status(rtdb::put(e, p + "/members/" + member.uid, owner.token, "viewer")), 200);
  for (const char* role : {"editor", "viewer"}) {
    SCOPED_TRACE(role);
    ASSERT_EQ(status(rtdb::patch(e, "", owner.token, invitation(m, owner, member.key(), role, owner.email))), 200);
    EXPECT_EQ(status(join_by_invitation(e, m, member, role)), 200);
    EXPECT_EQ(run_ok(rtdb::get(e, p + "/members/" + member.uid, member.token)).json(), json::Value(role));
  }
  // The invitation used up, the role stays as it is.
  EXPECT_EQ(status(rtdb::put(e, p + "/members/" + member.uid, member.token, "editor")), 401);
}

// An invitation changes a role once. The write that uses it must take it away with the
// owner's pending record of it, and the owner's change or removal of a person takes
// their invitation away too: a demoted or removed member never gets back in by one.
TEST(AccessRules, AnInvitationChangesARoleOnce) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  const Person owner = person("owner", true);
  const std::string m = random_id(20);
  const std::string p = "maps/" + m;
  ASSERT_EQ(status(rtdb::patch(e, "", owner.token, share(m, owner))), 200);
  const auto invite = [&](const Person& to) {
    return status(rtdb::patch(e, "", owner.token, invitation(m, owner, to.key(), "editor", owner.email)));
  };
  // What an older client's accept left behind: the invitation, without its pending record.
  const auto left_over = [&](const Person& to) {
    json::Object only = invitation(m, owner, to.key(), "editor", owner.email);
    only.erase("pending/" + m + "/" + to.key());
    only.erase("waiting/" + to.key() + "/" + client::waiting_id(m));
    only.erase("waitlinks/" + to.key() + "/" + client::waiting_id(m));
    return status(rtdb::patch(e, "", owner.token, only));
  };
  const auto joined = [&](const Person& who) {
    return invite(who) == 200 && status(join_by_invitation(e, m, who, "editor")) == 200;
  };
  const auto demoted_plainly = [&](const Person& who) {
    return status(rtdb::put(e, p + "/members/" + who.uid, owner.token, "viewer")) == 200;
  };
  const auto plain_raise = [&](const Person& who) { return rtdb::put(e, p + "/members/" + who.uid, who.token, "editor"); };
  const auto raise_using_it = [&](const Person& who) { return join_by_invitation(e, m, who, "editor"); };
  struct Row {
    const char* name;
    std::function<bool(const Person&)> before;  // false: the setting up failed
    std::function<HttpRequest(const Person&)> attempt;
    int status;
  };
  const Row rows[] = {
      {"a join by invitation that uses it up", [&](const Person& w) { return invite(w) == 200; }, raise_using_it, 200},
      {"a join by invitation that keeps it (an older client's)", [&](const Person& w) { return invite(w) == 200; },
       plain_raise, 401},
      {"a join that takes away only the pending record", [&](const Person& w) { return invite(w) == 200; },
       [&](const Person& w) {
         return rtdb::patch(e, "", w.token,
                            members({{p + "/members/" + w.uid, "editor"}, {"pending/" + m + "/" + w.key(), json::Value()}}));
       },
       401},
      {"demoted, raised again by a plain write and a kept invitation",
       [&](const Person& w) { return joined(w) && left_over(w) == 200 && demoted_plainly(w); }, plain_raise, 401},
      {"demoted, raised again by using a kept invitation",
       [&](const Person& w) { return joined(w) && left_over(w) == 200 && demoted_plainly(w); }, raise_using_it, 401},
      {"invited again, then demoted by the owner",
       [&](const Person& w) {
         return joined(w) && invite(w) == 200 &&
                status(client::member_request(e, owner.token, m, w.uid, "viewer", w.email)) == 200;
       },
       raise_using_it, 401},
      {"invited again, then removed by the owner",
       [&](const Person& w) {
         return joined(w) && invite(w) == 200 &&
                status(client::member_request(e, owner.token, m, w.uid, "", w.email)) == 200;
       },
       raise_using_it, 401},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Person who = person("member", true);
    ASSERT_TRUE(row.before(who));
    const std::string role = run_ok(rtdb::get(e, p + "/members/" + who.uid, owner.token)).body;
    EXPECT_EQ(status(row.attempt(who)), row.status);
    if (row.status != 200) {
      EXPECT_EQ(run_ok(rtdb::get(e, p + "/members/" + who.uid, owner.token)).body, role);
    }
  }
}

// Forged requests: each is refused, and none changes anything anyone can read.
TEST(AccessRules, ForgedRequestsAreRefusedAndChangeNothing) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  const Person owner = person("owner", true), editor = person("editor", true), viewer = person("viewer", true),
               stranger = person("stranger", true), unverified = person("unverified", false),
               invitee = person("invitee", true);
  const std::string m = random_id(20);
  const std::string p = "maps/" + m;
  ASSERT_EQ(status(rtdb::patch(e, "", owner.token, share(m, owner))), 200);
  ASSERT_EQ(status(rtdb::put(e, p + "/members/" + editor.uid, owner.token, "editor")), 200);
  ASSERT_EQ(status(rtdb::put(e, p + "/members/" + viewer.uid, owner.token, "viewer")), 200);
  ASSERT_EQ(status(rtdb::patch(e, "", owner.token, invitation(m, owner, unverified.key(), "editor", owner.email))), 200);
  ASSERT_EQ(status(rtdb::patch(e, "", owner.token, invitation(m, owner, invitee.key(), "viewer", owner.email))), 200);
  // Viewers already, invited again: one unverified as editor, one as viewer.
  const Person unverified_viewer = person("uviewer", false), invited_viewer = person("iviewer", true);
  for (const Person* v : {&unverified_viewer, &invited_viewer})
    ASSERT_EQ(status(rtdb::put(e, p + "/members/" + v->uid, owner.token, "viewer")), 200);
  ASSERT_EQ(status(rtdb::patch(e, "", owner.token, invitation(m, owner, unverified_viewer.key(), "editor", owner.email))),
            200);
  ASSERT_EQ(status(rtdb::patch(e, "", owner.token, invitation(m, owner, invited_viewer.key(), "viewer", owner.email))),
            200);
  const std::string device = viewer.uid;
  ASSERT_EQ(status(rtdb::put(e, "presence/" + m + "/" + device, viewer.token, presence(viewer, rtdb::server_timestamp()))),
            200);
  const std::string object = "assets/" + m + "/" + std::string(64, 'b');
  ASSERT_EQ(status(upload(e, object, editor.token)), 200);
  ASSERT_EQ(status(document(e, {"users", owner.uid}, owner.token, R"({"fields":{"name":{"stringValue":"O"}}})")), 200);

  // What everyone can see, read by those allowed to.
  auto state = [&] {
    std::vector<std::string> seen;
    for (const char* part : {"/meta", "/members", "/people", "/doc"})
      seen.push_back(run_ok(rtdb::get(e, p + part, owner.token)).body);
    seen.push_back(run_ok(rtdb::get(e, "pending/" + m, owner.token)).body);
    seen.push_back(run_ok(rtdb::get(e, "presence/" + m, owner.token)).body);
    seen.push_back(run_ok(rtdb::get(e, "invites/" + invitee.key(), invitee.token)).body);
    seen.push_back(run_ok(rtdb::get(e, "waiting/" + unverified.key(), unverified.token)).body);
    seen.push_back(run_ok(download(e, object, owner.token)).body);
    seen.push_back(run_ok(document(e, {"users", owner.uid}, owner.token)).body);
    return seen;
  };
  const std::vector<std::string> before = state();

  const json::Value editor_role = "editor";
  const Person signed_elsewhere = person("rs256", true, R"({"alg":"RS256","typ":"JWT"})");
  struct Case {
    const char* name;
    HttpRequest request;
    int status;
  };
  const Case cases[] = {
      {"another user's profile, read", document(e, {"users", owner.uid}, stranger.token), 403},
      {"another user's profile, written",
       document(e, {"users", owner.uid}, stranger.token, R"({"fields":{"name":{"stringValue":"X"}}})"), 403},
      {"another user's map list, written",
       document(e, {"users", owner.uid, "maps", m}, stranger.token, R"({"fields":{"title":{"stringValue":"X"}}})"),
       403},
      {"a non-member reads the document", rtdb::get(e, p + "/doc", stranger.token), 401},
      {"an unverified invitee reads the document", rtdb::get(e, p + "/doc", unverified.token), 401},
      {"a non-member reads presence", rtdb::get(e, "presence/" + m, stranger.token), 401},
      {"a non-member reads the members", rtdb::get(e, p + "/members", stranger.token), 401},
      {"a non-member downloads an asset", download(e, object, stranger.token), 403},
      {"a viewer writes the document",
       rtdb::patch(e, p + "/doc", viewer.token, members({{"n/0/text", parse(R"({"v":"X","c":[9,9]})")}})), 401},
      {"a viewer uploads an asset", upload(e, object, viewer.token), 403},
      // Content-addressed: an object's bytes never change, and only the owner removes it.
      {"an editor replaces an asset's bytes",
       upload(e, object, editor.token, "application/json", R"({"data":"AAEE","mime":"image/png","name":"a.png"})"),
       403},
      {"the owner replaces an asset's bytes",
       upload(e, object, owner.token, "application/json", R"({"data":"AAEE","mime":"image/png","name":"a.png"})"), 403},
      {"an editor removes an asset", remove_object(e, object, editor.token), 403},
      {"a viewer removes an asset", remove_object(e, object, viewer.token), 403},
      {"an editor uploads something that is not JSON", upload(e, object, editor.token, "text/html"), 403},
      {"self-join without link or invitation", rtdb::put(e, p + "/members/" + stranger.uid, stranger.token, "viewer"),
       401},
      {"self-join as owner", rtdb::put(e, p + "/members/" + invitee.uid, invitee.token, "owner"), 401},
      {"self-join above the invitation", rtdb::put(e, p + "/members/" + invitee.uid, invitee.token, "editor"), 401},
      {"self-join by invitation, unverified",
       rtdb::put(e, p + "/members/" + unverified.uid, unverified.token, "editor"), 401},
      {"a viewer raises itself", rtdb::put(e, p + "/members/" + viewer.uid, viewer.token, editor_role), 401},
      {"an unverified viewer raises itself by its invitation",
       rtdb::put(e, p + "/members/" + unverified_viewer.uid, unverified_viewer.token, editor_role), 401},
      {"a viewer raises itself above its invitation",
       rtdb::put(e, p + "/members/" + invited_viewer.uid, invited_viewer.token, editor_role), 401},
      {"an invited viewer makes itself owner",
       rtdb::put(e, p + "/members/" + invited_viewer.uid, invited_viewer.token, "owner"), 401},
      {"an invited viewer removes its membership and the owner's",
       rtdb::patch(e, "", invited_viewer.token,
                   members({{p + "/members/" + invited_viewer.uid, json::Value()}, {p + "/members/" + owner.uid, json::Value()}})),
       401},
      {"meta takeover",
       rtdb::put(e, p + "/meta", stranger.token,
                 parse(R"({"owner":")" + stranger.uid +
                       R"(","title":"Mine","linkRole":"none","created":1,"modified":1})")),
       401},
      {"meta takeover with a membership in the same update",
       rtdb::patch(e, "", stranger.token,
                   members({{p + "/meta/owner", stranger.uid}, {p + "/members/" + stranger.uid, "owner"}})),
       401},
      {"the owner rewrites the meta", rtdb::put(e, p + "/meta/title", owner.token, "Other"), 401},
      {"the owner replaces the meta",
       rtdb::put(e, p + "/meta", owner.token,
                 parse(R"({"owner":")" + owner.uid + R"(","title":"Other","linkRole":"none","created":1,"modified":1})")),
       401},
      {"an editor sets a role", rtdb::put(e, p + "/members/" + viewer.uid, editor.token, editor_role), 401},
      {"an editor makes itself owner", rtdb::put(e, p + "/members/" + editor.uid, editor.token, "owner"), 401},
      {"an editor sets the link role", rtdb::put(e, p + "/meta/linkRole", editor.token, editor_role), 401},
      {"the owner sets an unknown link role", rtdb::put(e, p + "/meta/linkRole", owner.token, "owner"), 401},
      {"an editor removes a member",
       rtdb::patch(e, "", editor.token, members({{p + "/members/" + viewer.uid, json::Value()}})), 401},
      {"presence under another uid",
       rtdb::put(e, "presence/" + m + "/other", editor.token, presence(viewer, rtdb::server_timestamp())), 401},
      {"presence with a past ts", rtdb::put(e, "presence/" + m + "/" + editor.uid, editor.token, presence(editor, 1700000000000)),
       401},
      {"presence over another's device",
       rtdb::put(e, "presence/" + m + "/" + device, editor.token, presence(editor, rtdb::server_timestamp())), 401},
      {"presence of a non-member",
       rtdb::put(e, "presence/" + m + "/" + stranger.uid, stranger.token, presence(stranger, rtdb::server_timestamp())),
       401},
      {"another's presence removed", rtdb::remove(e, "presence/" + m + "/" + device, editor.token), 401},
      // Every member of a presence record is checked: known keys, bounded texts, numbers.
      {"presence with a 40 KB name",
       rtdb::put(e, "presence/" + m + "/" + editor.uid, editor.token,
                 presence_with(presence(editor, rtdb::server_timestamp()), "name", std::string(40'000, 'n'))),
       401},
      {"presence with an unknown member",
       rtdb::put(e, "presence/" + m + "/" + editor.uid, editor.token,
                 presence_with(presence(editor, rtdb::server_timestamp()), "note", std::string(1000, 'n'))),
       401},
      {"presence with a colour that is no colour",
       rtdb::put(e, "presence/" + m + "/" + editor.uid, editor.token,
                 presence_with(presence(editor, rtdb::server_timestamp()), "color", std::string(5000, '#'))),
       401},
      {"presence with a text for a pointer",
       rtdb::put(e, "presence/" + m + "/" + editor.uid, editor.token,
                 presence_with(presence(editor, rtdb::server_timestamp()), "x", "far")),
       401},
      {"presence with a negative topic",
       rtdb::put(e, "presence/" + m + "/" + editor.uid, editor.token,
                 presence_with(presence(editor, rtdb::server_timestamp()), "selected", -1)),
       401},
      {"presence with a device beyond the range",
       rtdb::put(e, "presence/" + m + "/" + editor.uid, editor.token,
                 presence_with(presence(editor, rtdb::server_timestamp()), "device", 1048576)),
       401},
      {"presence with a viewport of three numbers",
       rtdb::put(e, "presence/" + m + "/" + editor.uid, editor.token,
                 presence_with(presence(editor, rtdb::server_timestamp()), "viewport", parse("[1,2,3]"))),
       401},
      {"presence with a nested viewport",
       rtdb::put(e, "presence/" + m + "/" + editor.uid, editor.token,
                 presence_with(presence(editor, rtdb::server_timestamp()), "viewport",
                               parse(R"([1,2,3,4,{"more":"x"}])"))),
       401},
      {"presence under a 100-character device key",
       rtdb::put(e, "presence/" + m + "/" + std::string(100, 'd'), editor.token, presence(editor, rtdb::server_timestamp())),
       401},
      // A record's own rules hold whatever member of it is written.
      {"a presence member under a 300-character device key",
       rtdb::put(e, "presence/" + m + "/" + std::string(300, 'd') + "/uid", editor.token, editor.uid), 401},
      {"a presence record started by its uid alone",
       rtdb::put(e, "presence/" + m + "/" + editor.uid + "/uid", editor.token, editor.uid), 401},
      {"a presence record without ts, written member by member",
       rtdb::patch(e, "presence/" + m + "/" + editor.uid, editor.token, members({{"uid", editor.uid}, {"name", "E"}})), 401},
      {"the ts of one's own presence record removed",
       rtdb::remove(e, "presence/" + m + "/" + device + "/ts", viewer.token), 401},
      {"presence with a colour of no hex digits",
       rtdb::put(e, "presence/" + m + "/" + editor.uid, editor.token,
                 presence_with(presence(editor, rtdb::server_timestamp()), "color", "#zzzzzz")),
       401},
      {"one's own presence colour set to no colour",
       rtdb::put(e, "presence/" + m + "/" + device + "/color", viewer.token, "#12345g"), 401},
      {"a member of another's presence record changed",
       rtdb::put(e, "presence/" + m + "/" + device + "/name", editor.token, "Mallory"), 401},
      // One presence record an account: a member adds none beyond the one under their id.
      {"one's own presence under a device key",
       rtdb::put(e, "presence/" + m + "/" + random_id(12), editor.token, presence(editor, rtdb::server_timestamp())),
       401},
      {"a second presence record of one's own beside the one under one's id",
       rtdb::put(e, "presence/" + m + "/" + editor.uid + "2", editor.token, presence(editor, rtdb::server_timestamp())),
       401},
      {"many presence records of one's own in one update",
       rtdb::patch(e, "presence/" + m, editor.token, [&] {
         std::vector<json::Member> many;
         for (int i = 0; i < 50; ++i)
           many.push_back({"k" + std::to_string(i), presence(editor, rtdb::server_timestamp())});
         many.push_back({editor.uid, presence(editor, rtdb::server_timestamp())});
         return json::Object::from_members(std::move(many));
       }()),
       401},
      {"a presence member under a key that is not one's id",
       rtdb::put(e, "presence/" + m + "/" + random_id(12) + "/uid", editor.token, editor.uid), 401},
      {"an invitation with a forged from",
       rtdb::patch(e, "", owner.token, invitation(m, owner, stranger.key(), "editor", "someone@example.com")), 401},
      {"an invitation as owner", rtdb::patch(e, "", owner.token, invitation(m, owner, stranger.key(), "owner", owner.email)),
       401},
      {"an invitation by an editor",
       rtdb::patch(e, "", editor.token, invitation(m, editor, stranger.key(), "editor", editor.email)), 401},
      {"an invitation by a stranger",
       rtdb::patch(e, "", stranger.token, invitation(m, stranger, stranger.key(), "editor", stranger.email)), 401},
      {"an invitee raises its invitation",
       rtdb::put(e, "invites/" + invitee.key() + "/" + m + "/role", invitee.token, editor_role), 401},
      // Whoever signs up first with an invited address, before its owner proves it.
      {"an unverified invitee reads the map's meta", rtdb::get(e, p + "/meta", unverified.token), 401},
      {"an unverified invitee reads its invitations", rtdb::get(e, "invites/" + unverified.key(), unverified.token),
       401},
      {"an unverified invitee reads an invitation's title",
       rtdb::get(e, "invites/" + unverified.key() + "/" + m + "/title", unverified.token), 401},
      {"an unverified invitee reads an invitation's sender",
       rtdb::get(e, "invites/" + unverified.key() + "/" + m + "/from", unverified.token), 401},
      {"another's waiting markers read", rtdb::get(e, "waiting/" + invitee.key(), stranger.token), 401},
      {"a waiting marker with a past time",
       rtdb::put(e, "waiting/" + invitee.key() + "/" + client::waiting_id(m), stranger.token, 1700000000000), 401},
      {"a waiting marker that carries a title",
       rtdb::put(e, "waiting/" + unverified.key() + "/x", stranger.token, parse(R"({"title":"Plan"})")), 401},
      {"an unverified invitee removes the owner's pending record",
       rtdb::remove(e, "pending/" + m + "/" + unverified.key(), unverified.token), 401},
      {"an unverified invitee declines with the owner's pending record",
       rtdb::patch(e, "", unverified.token,
                   members({{"invites/" + unverified.key() + "/" + m, json::Value()},
                            {"pending/" + m + "/" + unverified.key(), json::Value()}})),
       401},
      {"an invitee raises its pending record",
       rtdb::put(e, "pending/" + m + "/" + invitee.key() + "/role", invitee.token, editor_role), 401},
      {"another's invitation removed",
       rtdb::remove(e, "invites/" + invitee.key() + "/" + m, stranger.token), 401},
      {"another's invitations read", rtdb::get(e, "invites/" + invitee.key(), stranger.token), 401},
      {"the pending list read by an editor", rtdb::get(e, "pending/" + m, editor.token), 401},
      {"the document deleted", rtdb::remove(e, p + "/doc", owner.token), 401},
      {"the document replaced by null in an update", rtdb::patch(e, p, owner.token, members({{"doc", json::Value()}})),
       401},
      {"the whole map deleted", rtdb::remove(e, p, owner.token), 401},
      // Judged whole: one refused member refuses the rest of the update.
      {"an edit beside a forbidden raise",
       rtdb::patch(e, "", editor.token,
                   members({{p + "/doc/n/0/text", parse(R"({"v":"X","c":[9,9]})")},
                            {p + "/members/" + editor.uid, "owner"}})),
       401},
      {"a token that claims a signature", rtdb::get(e, p + "/doc", signed_elsewhere.token), 401},
      {"no token", rtdb::get(e, p + "/doc", ""), 401},
  };
  for (const Case& c : cases) {
    const Reply r = run_ok(c.request);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status == 401) {
      EXPECT_EQ(r.json(), parse(R"({"error":"Permission denied"})")) << c.name;
    }
  }
  EXPECT_EQ(state(), before);
}

// An address in a people record is its writer's proven address, or none: an address
// that anyone may sign up with unproven never stands for a member. Texts one person
// writes for others to read are bounded at lengths a person uses, counted as the service
// counts them (UTF-16 code units: a character above U+FFFF counts two). Each bounded text
// is taken at its bound and refused one character over it, and a refused write changes
// nothing.
TEST(AccessRules, AddressesAreProvenAndTextsOthersReadAreBounded) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  const std::string kJwt = R"({"alg":"none","typ":"JWT"})";
  const Person owner = person("owner", true), member = person("member", true), unproven = person("unproven", false);
  const std::string m = random_id(20);
  const std::string p = "maps/" + m;
  ASSERT_EQ(status(rtdb::patch(e, "", owner.token, share(m, owner))), 200);
  for (const Person* who : {&member, &unproven})
    ASSERT_EQ(status(rtdb::put(e, p + "/members/" + who->uid, owner.token, "editor")), 200);

  // [Addresses] A people record's address and its proof mark, as each writer sends them.
  const auto record = [](const std::string& email, std::optional<json::Value> proof = std::nullopt) {
    json::Object o = members({{"color", "#4C6EF5"}, {"email", email}, {"name", "Someone"}});
    if (proof) o.insert_or_assign("verified", *proof);
    return json::Value(std::move(o));
  };
  struct Row {
    const char* name;
    const Person* writer;
    json::Value record;
    int status;
  };
  const Row rows[] = {
      {"an unproven address, the writer's own", &unproven, record(unproven.email), 401},
      {"an unproven address said to be proven", &unproven, record(unproven.email, json::Value(true)), 401},
      {"no address, unproven", &unproven, record(""), 200},
      {"another's address, proven writer", &member, record(owner.email, json::Value(true)), 401},
      {"no address said to be proven", &member, record("", json::Value(true)), 401},
      {"a proof mark that is no true", &member, record(member.email, json::Value("true")), 401},
      {"the writer's proven address, said so", &member, record(member.email, json::Value(true)), 200},
      {"the writer's proven address, not said (an older client)", &member, record(member.email), 200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string where = p + "/people/" + row.writer->uid;
    const std::string before = run_ok(rtdb::get(e, where, owner.token)).body;
    EXPECT_EQ(status(rtdb::put(e, where, row.writer->token, row.record)), row.status);
    if (row.status != 200) {
      EXPECT_EQ(run_ok(rtdb::get(e, where, owner.token)).body, before);
    }
  }

  // [Bounds] Texts of the bound's length in letters (and, for titles, in characters
  // above U+FFFF), and writers that put one where a person would.
  const auto letters = [](std::size_t n) { return std::string(n, 'a'); };
  const auto address = [](std::size_t n) {
    const std::string domain = "@example.com";
    return std::string(n - domain.size(), 'a') + domain;
  };
  const auto emoji = [](std::size_t units) {
    std::string s;
    for (std::size_t i = 0; i < units / 2; ++i) s += "\U0001F600";
    return s;
  };
  // The share of a new map titled `title` (its people record carries no address, so the
  // long addresses below need no record of their own).
  const auto share_titled = [&](const std::string& title) {
    const std::string map = random_id(20);
    json::Object tree = share(map, owner);
    tree["maps/" + map + "/meta"].as_object()->insert_or_assign("title", json::Value(title));
    return rtdb::patch(e, "", owner.token, tree);
  };
  // The invitation of a fresh address to `m` from `from`, with `change` made to it.
  const auto invite_with = [&](const Person& from, const std::string& map,
                               const std::function<void(json::Object& invite, json::Object& pending)>& change) {
    const std::string key = auth::email_key("to." + random_id(8) + "@example.com");
    json::Object tree = invitation(map, from, key, "viewer", from.email);
    change(*tree["invites/" + key + "/" + map].as_object(), *tree["pending/" + map + "/" + key].as_object());
    return rtdb::patch(e, "", from.token, tree);
  };
  // A map of `from`'s own, shared with a people record without an address.
  const auto own_map = [&](const Person& from) {
    const std::string map = random_id(20);
    json::Object tree = share(map, from);
    tree.insert_or_assign("maps/" + map + "/people/" + from.uid, record(""));
    EXPECT_EQ(status(rtdb::patch(e, "", from.token, tree)), 200);
    return map;
  };
  const auto people_with = [&](const Person& who, const std::string& key, const std::string& text) {
    json::Value r = record(who.email, json::Value(true));
    r.as_object()->insert_or_assign(key, json::Value(text));
    return rtdb::put(e, p + "/people/" + who.uid, who.token, r);
  };
  struct Bound {
    const char* name;
    std::size_t bound;
    std::function<std::string(std::size_t)> text;
    std::function<HttpRequest(const std::string&)> write;
  };
  const Bound bounds[] = {
      {"a map's title", kMaxTitleLength, letters, share_titled},
      {"a map's title in characters above U+FFFF", kMaxTitleLength, emoji, share_titled},
      {"an invitation's title", kMaxTitleLength, letters,
       [&](const std::string& t) {
         return invite_with(owner, m, [&](json::Object& i, json::Object&) { i.insert_or_assign("title", json::Value(t)); });
       }},
      {"an invitation's title in characters above U+FFFF", kMaxTitleLength, emoji,
       [&](const std::string& t) {
         return invite_with(owner, m, [&](json::Object& i, json::Object&) { i.insert_or_assign("title", json::Value(t)); });
       }},
      {"an invitation's sender name", kMaxNameLength, letters,
       [&](const std::string& t) {
         return invite_with(owner, m, [&](json::Object& i, json::Object&) {
           i["from"].as_object()->insert_or_assign("name", json::Value(t));
         });
       }},
      {"an invitation's sender address", kMaxAddressLength, address,
       [&](const std::string& t) {
         const Person from = person("sender", true, kJwt, t);
         return invite_with(from, own_map(from), [](json::Object&, json::Object&) {});
       }},
      {"a pending invitation's address", kMaxAddressLength, address,
       [&](const std::string& t) {
         return invite_with(owner, m, [&](json::Object&, json::Object& pending) {
           pending.insert_or_assign("email", json::Value(t));
         });
       }},
      {"a member's name", kMaxNameLength, letters, [&](const std::string& t) { return people_with(member, "name", t); }},
      {"a member's address", kMaxAddressLength, address,
       [&](const std::string& t) {
         const Person who = person("long", true, kJwt, t);
         EXPECT_EQ(status(rtdb::put(e, p + "/members/" + who.uid, owner.token, "viewer")), 200);
         return rtdb::put(e, p + "/people/" + who.uid, who.token, record(who.email, json::Value(true)));
       }},
  };
  for (const Bound& b : bounds) {
    SCOPED_TRACE(b.name);
    const std::string at = b.text(b.bound);
    ASSERT_EQ(unicode::utf16_length(at), b.bound);
    const std::string over = at.size() == b.bound ? b.text(b.bound + 1) : at + "a";
    EXPECT_EQ(status(b.write(over)), 401);
    EXPECT_EQ(status(b.write(at)), 200);
  }
  // A colour is a colour, and nothing longer.
  EXPECT_EQ(status(people_with(member, "color", "#4C6EF5A")), 401);
  EXPECT_EQ(status(people_with(member, "color", "red")), 401);
  EXPECT_EQ(status(people_with(member, "color", "#a0B1c2")), 200);
  // What the refused writes left: only what the accepted ones wrote.
  EXPECT_EQ(run_ok(rtdb::get(e, p + "/people/" + member.uid + "/color", owner.token)).json(), json::Value("#a0B1c2"));
}

// A stream whose reader loses access is cancelled; one refused at opening gets a 401.
TEST(AccessRules, StreamsFollowAccess) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  const Person owner = person("owner", true), viewer = person("viewer", true), stranger = person("stranger", true);
  const std::string m = random_id(20);
  ASSERT_EQ(status(rtdb::patch(e, "", owner.token, share(m, owner))), 200);
  ASSERT_EQ(status(rtdb::put(e, "maps/" + m + "/members/" + viewer.uid, owner.token, "viewer")), 200);

  StreamReader refused(rtdb::url(e, "maps/" + m + "/doc", stranger.token));
  StreamReader watching(rtdb::url(e, "maps/" + m + "/doc", viewer.token));
  StreamReader owners(rtdb::url(e, "maps/" + m + "/doc", owner.token));
  ASSERT_EQ(refused.wait(1).size(), 1u);
  EXPECT_EQ(refused.got[0], (StreamEvent{StreamEvent::Ended{"HTTP 401 Unauthorized"}}));
  ASSERT_EQ(watching.wait(1).size(), 1u);
  ASSERT_EQ(owners.wait(1).size(), 1u);

  ASSERT_EQ(status(rtdb::patch(e, "", owner.token,
                               members({{"maps/" + m + "/members/" + viewer.uid, json::Value()}}))),
            200);
  const std::vector<StreamEvent>& got = watching.wait(3);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(std::get<StreamEvent::Event>(got[1].kind).name, "cancel");
  if (got.size() > 2) {
    EXPECT_TRUE(std::holds_alternative<StreamEvent::Ended>(got[2].kind));
  }
  // The owner's stream goes on and sees the next edit.
  ASSERT_EQ(status(rtdb::put(e, "maps/" + m + "/doc/n/0/text", owner.token, parse(R"({"v":"Next","c":[3,1]})"))),
            200);
  ASSERT_EQ(owners.wait(2).size(), 2u);
  EXPECT_EQ(std::get<StreamEvent::Event>(owners.got[1].kind).name, "put");
}

// The emulator beside this test binary (build/…/tests/ and build/…/tools/cloud-emulator/).
std::filesystem::path emulator_binary() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "cloud-emulator" /
         "cloud-emulator";
}

// A write anywhere re-judges every open stream, not only those under it: a reader with
// access through the link (not a member) is cancelled when the owner restricts the link,
// a write to the map's meta that lies beside the stream's location.
TEST(AccessRules, StreamsLoseAccessGivenElsewhere) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  const Person owner = person("owner", true), passer = person("passer", true);
  const std::string m = random_id(20);
  ASSERT_EQ(status(rtdb::patch(e, "", owner.token, share(m, owner))), 200);
  ASSERT_EQ(status(rtdb::put(e, "maps/" + m + "/meta/linkRole", owner.token, "viewer")), 200);
  StreamReader title(rtdb::url(e, "maps/" + m + "/meta/title", passer.token));
  ASSERT_EQ(title.wait(1).size(), 1u);
  EXPECT_EQ(std::get<StreamEvent::Event>(title.got[0].kind).name, "put");
  ASSERT_EQ(status(rtdb::put(e, "maps/" + m + "/meta/linkRole", owner.token, "none")), 200);
  ASSERT_GE(title.wait(2).size(), 2u);
  EXPECT_EQ(std::get<StreamEvent::Event>(title.got[1].kind).name, "cancel");
}

// A rule the emulator cannot read stops it before it listens, naming the file and place.
TEST(AccessRules, AnUnreadableRuleStopsTheEmulator) {
  const std::filesystem::path binary = emulator_binary();
  if (!std::filesystem::exists(binary)) GTEST_SKIP() << "no emulator at " << binary;
  const char* data = std::getenv("VORNALITH_TEST_DATA");  // tests/data, set by CTest
  if (!data || !*data) GTEST_SKIP() << "run under CTest, which names the test data folder";
  const std::filesystem::path shipped = std::filesystem::path(data).parent_path().parent_path() / "cloud";
  struct Case {
    const char* name;
    const char* file;
    std::string from, to;  // the text replaced in the shipped file
    const char* says;
  };
  const Case cases[] = {
      {"an incomplete expression", "database.rules.json", "newData.isString()", "newData.isString(", "rules/"},
      {"an unknown rule", "database.rules.json", "\".validate\"", "\".valdate\"", "unknown rule"},
      {"an unknown method", "storage.rules", "allow read", "allow fetch", "unknown method"},
      {"a missing semicolon", "firestore.rules", "== uid;", "== uid", "line"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rules-" + random_id(10));
    std::filesystem::create_directories(dir);
    for (const char* f : {"database.rules.json", "storage.rules", "firestore.rules"}) {
      std::ifstream in(shipped / f);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (std::string(f) == c.file) {
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.name;
        text.replace(at, c.from.size(), c.to);
      }
      std::ofstream(dir / f) << text;
    }
    // A host it refuses: were the rules accepted, it would say so about the host.
    const std::string command = binary.string() + " --rules " + dir.string() +
                                " --host 192.0.2.1 2>&1; echo \"exit $?\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
    std::filesystem::remove_all(dir);
    EXPECT_NE(out.find(std::string(c.file) + ":"), std::string::npos) << c.name << ": " << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.name << ": " << out;
    EXPECT_NE(out.find("exit 2"), std::string::npos) << c.name << ": " << out;
  }
}

}  // namespace
}  // namespace vornalith::cloud
