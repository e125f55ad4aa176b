// Tests of who may open a shared map as the client reads it: the members and pending
// invitations readers, the document tree of a share, and, against the emulators, the
// access query for the owner and for other members, and the member changes that re-read
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud/access.hpp"
#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/rtdb.hpp"
#include "tests/app/cloud/emulators.hpp"

namespace vornalith::cloud {
namespace {

using testing::settle;

json::Value parse(std::string_view text) { return json::parse(text).value(); }

TEST(AccessRecords, MembersAndPendingInvitations) {
  // Values that are not texts are no members; roles no client writes read as "viewer";
  // people fields of the wrong type read as empty.
  const json::Value members =
      parse(R"({"u3":"viewer","u1":"owner","u2":"editor","u4":"admin","u5":7,"u6":{"role":"owner"}})");
  const json::Value people =
      parse(R"({"u1":{"name":"Olive","email":"o@x.co","color":"#112233","verified":true},"u2":{"name":5},"u4":"x"})");
  EXPECT_EQ(client::members_in(members, people),
            (std::vector<Member>{{"u1", "owner", "Olive", "o@x.co", "#112233"},
                                 {"u2", "editor", "", "", ""},
                                 {"u3", "viewer", "", "", ""},
                                 {"u4", "viewer", "", "", ""}}));
  EXPECT_TRUE(client::members_in(parse(R"("owner")"), people).empty());

  const json::Value pending = parse(R"({
      "x,y":{"role":"editor","at":1700000000123.9},
      "a,b":{"role":"viewer","email":"","at":"soon"},
      "c,d":{"role":"admin","email":"c@d.co","at":-4},
      "e,f":{"email":"e@f.co"},
      "g,h":{"role":7}})");
  EXPECT_EQ(client::pending_in(pending), (std::vector<PendingInvite>{{"a,b", "", "viewer", 0},
                                                                      {"c,d", "c@d.co", "viewer", -4},
                                                                      {"x,y", "x.y", "editor", 1700000000123}}));
  EXPECT_TRUE(client::pending_in(parse("null")).empty());
}

// A member holds an address only when their record says it was proven, which the rules
// take with the writer's proven address only; a record stored before that (or forged
// past the rules) says nothing of proof, and its address is no one's.
TEST(AccessRecords, AnAddressCountsOnlyWhenProven) {
  const json::Value members = parse(R"({"u1":"editor","u2":"editor","u3":"viewer","u4":"viewer"})");
  const json::Value people = parse(R"({
      "u1":{"name":"Zoe","email":"zi@x.co","color":"#112233","verified":true},
      "u2":{"name":"Zed","email":"zi@x.co","color":"#112233"},
      "u3":{"name":"Zak","email":"zi@x.co","color":"#112233","verified":"true"},
      "u4":{"name":"Zia","email":"zi@x.co","color":"#112233","verified":false}})");
  std::vector<std::string> addresses;
  for (const Member& m : client::members_in(members, people)) addresses.push_back(m.email);
  EXPECT_EQ(addresses, (std::vector<std::string>{"zi@x.co", "", "", ""}));
}

// Texts others wrote are cut on reading to their bounds, on character boundaries, however
// long the stored record (one written before the rules bounded them): nothing kept, laid
// out or drawn is longer than what a person writes. A reply read on its worker thread
// keeps no text longer than the longest bound.
TEST(AccessRecords, OthersTextsAreCutOnReading) {
  const std::string mib(8u << 20, 'x');
  const std::string accented = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "\u00E9";
    return s;
  }();
  json::Object hostile;
  hostile.insert_or_assign("name", json::Value(mib));
  hostile.insert_or_assign("email", json::Value(mib + "@x.co"));
  hostile.insert_or_assign("color", json::Value(mib));
  hostile.insert_or_assign("verified", json::Value(true));
  json::Object accent;
  accent.insert_or_assign("name", json::Value(accented));
  json::Object people;
  people.insert_or_assign("u1", json::Value(hostile));
  people.insert_or_assign("u2", json::Value(std::move(accent)));
  const std::vector<Member> got =
      client::members_in(parse(R"({"u1":"editor","u2":"viewer"})"), json::Value(people));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, std::string(kMaxNameLength, 'x'));
  EXPECT_EQ(got[0].email, std::string(kMaxAddressLength, 'x'));
  EXPECT_EQ(got[0].color, std::string(kMaxColorLength, 'x'));
  EXPECT_EQ(got[1].name, accented.substr(0, 2 * kMaxNameLength));  // 256 letters of two bytes

  json::Object pending_record;
  pending_record.insert_or_assign("role", json::Value("editor"));
  pending_record.insert_or_assign("email", json::Value(mib));
  json::Object pending;
  pending.insert_or_assign("k", json::Value(std::move(pending_record)));
  const std::vector<PendingInvite> invited = client::pending_in(json::Value(std::move(pending)));
  ASSERT_EQ(invited.size(), 1u);
  EXPECT_EQ(invited[0].email.size(), kMaxAddressLength);

  // Read on the worker thread: what is kept is a few kilobytes, not megabytes.
  const std::string body = json::Value(people).dump();
  const ReadingPtr read = client::bounded_reading(body);
  auto* bounded = dynamic_cast<client::BoundedReading*>(read.get());
  ASSERT_TRUE(bounded);
  EXPECT_LT(bounded->value.dump().size(), 4096u);
  EXPECT_EQ(*bounded->value["u1"]["name"].as_string(), std::string(client::kMaxKeptText, 'x'));
  EXPECT_EQ(bounded->value["u2"]["name"], json::Value(accented));  // within the bound: whole
  EXPECT_EQ(client::members_in(parse(R"({"u1":"editor","u2":"viewer"})"), bounded->value), got);
  EXPECT_FALSE(client::bounded_reading("not json"));
  // A reply without a reading (read on this thread) is cut the same way.
  Reply reply;
  reply.status = 200;
  reply.body = body;
  EXPECT_EQ(client::take_bounded(reply), bounded->value);
}

// The tree a share writes reads back as the same entries, nesting included.
TEST(AccessRecords, ShareTreeReadsBackAsItsEntries) {
  const EntryMap entries = {{"m/title", Entry{"Plan", Stamp{2, 7}}},
                            {"n/0/text", Entry{"Root", Stamp{1, 7}}},
                            {"n/5/o", Entry{json::Value(), Stamp{9, 3}}},
                            {"n/5/text", Entry{parse(R"({"a":[1,2]})"), Stamp{3, 7}}}};
  const json::Value tree = client::entry_tree(entries);
  EXPECT_EQ(tree["n"]["5"]["o"], parse(R"({"c":[9,3],"v":null})"));
  EntryMap back;
  rtdb::flatten("", tree, back);
  EXPECT_EQ(back, entries);
}

// One verified, signed-in person with a client of their own, against the shipped access
// rules or, with `open_rules`, in the namespace of the permissive ones.
struct Person {
  explicit Person(const std::string& tag, bool open_rules = false)
      : email(testing::unique_email(tag)),
        cloud(Cloud::create(false, 12,
                            CloudOptions{open_rules ? testing::open_endpoints() : testing::emulator_endpoints()})) {
    cloud.auth = testing::sign_up(email);
    testing::verify_email(*cloud.auth);
  }
  const std::string& uid() const { return cloud.auth->session.uid; }
  const std::string& token() const { return cloud.auth->id_token; }
  std::string email;
  Cloud cloud;
};

// The owner's share of a new map with one topic, as the share panel sends it.
std::string share(Person& owner) {
  const std::string map = random_id(20);
  const EntryMap entries = {{"n/0/text", Entry{"Root", Stamp{1, 7}}}};
  owner.cloud.send(client::share_request(owner.cloud.endpoints, owner.token(), map, owner.uid(), "Plan", 1700000000,
                                         owner.cloud.profile(), entries),
                   Op::Share{map, "Plan", 3});
  settle(owner.cloud);
  return map;
}

// The last access event of what the client reported until it settled.
std::optional<CloudEvent::Access> access_after(Cloud& c) {
  std::optional<CloudEvent::Access> out;
  for (const CloudEvent& ev : settle(c))
    if (const auto* a = ev.get<CloudEvent::Access>()) out = *a;
  return out;
}

// The owner sees the people and the invitations sent; a member sees the people only.
// Every write of the share panel ends in a fresh query, refused ones included.
TEST(AccessQuery, OwnerAndMemberViews) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = testing::emulator_endpoints();
  Person owner("Owner");
  Person guest("Guest");
  Person invitee("Invited");  // only the invited address reads its invitations
  const std::string& invited = invitee.email;
  const std::string map = share(owner);
  owner.cloud.send(client::invite_request(e, owner.token(), map, "  " + invited + " ", "viewer", "Plan", "Olive", owner.email,
                                          client::waiting_id(map)),
                   Op::InviteWrite{map, invited});
  std::optional<CloudEvent::Access> a = access_after(owner.cloud);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->pending.size(), 1u);
  EXPECT_EQ(a->pending[0].email, invited);
  EXPECT_EQ(a->pending[0].role, "viewer");
  EXPECT_GT(a->pending[0].at, 0);
  EXPECT_EQ(a->link_role, "none");

  owner.cloud.send(client::link_role_request(e, owner.token(), map, "editor"), Op::LinkRoleWrite{map});
  a = access_after(owner.cloud);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->link_role, "editor");

  owner.cloud.send(client::invite_role_request(e, owner.token(), map, auth::email_key(invited), "editor"),
                   Op::AccessWrite{map, "change the invitation"});
  a = access_after(owner.cloud);
  ASSERT_TRUE(a && a->pending.size() == 1);
  EXPECT_EQ(a->pending[0].role, "editor");
  EXPECT_EQ(testing::run_ok(rtdb::get(e, "invites/" + auth::email_key(invited) + "/" + map + "/role", invitee.token())).json(),
            json::Value("editor"));

  guest.cloud.open(map);
  settle(guest.cloud);
  guest.cloud.members(map);
  a = access_after(guest.cloud);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->pending.empty());  // only the owner reads the invitations sent
  ASSERT_EQ(a->members->members.size(), 2u);
  const Member& joined = a->members->members[a->members->members[0].uid == guest.uid() ? 0 : 1];
  EXPECT_EQ(joined.role, "editor");
  EXPECT_EQ(joined.email, guest.email);

  // The owner's role change and removal take the person's invitation to the map with
  // them (here one sent while they were a member already), so it cannot raise them again.
  const std::string guest_key = auth::email_key(guest.email);
  // Sent as the app sends it once the map's access counter has moved (the older form is
  // refused from then on).
  const auto invited_again = [&] {
    AccessChange c;
    c.kind = AccessChange::Kind::Invite;
    c.who = guest.email;
    c.role = "editor";
    c.title = "Plan";
    c.from_name = "Olive";
    c.from_email = owner.email;
    owner.cloud.change_access(map, c);
    settle(owner.cloud);
    return !testing::run_ok(rtdb::get(e, "pending/" + map + "/" + guest_key, owner.token())).json().is_null();
  };
  const auto invitation_gone = [&] {
    return testing::run_ok(rtdb::get(e, "pending/" + map + "/" + guest_key, owner.token())).json().is_null() &&
           testing::run_ok(rtdb::get(e, "invites/" + guest_key + "/" + map, guest.token())).json().is_null() &&
           testing::run_ok(rtdb::get(e, "waiting/" + guest_key, guest.token())).json().is_null();
  };
  // The marker the invitation was sent with, which goes after it.
  const auto marker = [&] {
    const json::Value w = testing::run_ok(rtdb::get(e, "pending/" + map + "/" + guest_key + "/w", owner.token())).json();
    return w.as_string() ? *w.as_string() : std::string();
  };
  ASSERT_TRUE(invited_again());
  owner.cloud.set_member_role(map, guest.uid(), "viewer", guest.email, marker());
  a = access_after(owner.cloud);
  ASSERT_TRUE(a);
  EXPECT_EQ(std::count_if(a->members->members.begin(), a->members->members.end(),
                          [&](const Member& m) { return m.uid == guest.uid() && m.role == "viewer"; }),
            1);
  EXPECT_TRUE(invitation_gone());
  ASSERT_TRUE(invited_again());
  owner.cloud.remove_member(map, guest.uid(), "", guest.email, marker());
  a = access_after(owner.cloud);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->members->members.size(), 1u);
  EXPECT_TRUE(testing::run_ok(rtdb::get(e, "maps/" + map + "/people/" + guest.uid(), owner.token())).json().is_null());
  EXPECT_TRUE(invitation_gone());

  AccessChange cancel;
  cancel.kind = AccessChange::Kind::Cancel;
  cancel.who = auth::email_key(invited);
  owner.cloud.change_access(map, cancel);
  a = access_after(owner.cloud);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->pending.empty());

  // A link role stored as a number is reported as "none" (no client can store one under
  // the shipped rules, so this runs under the permissive ones).
  Person open_owner("Owner", true);
  const std::string odd = share(open_owner);
  ASSERT_EQ(testing::run_ok(rtdb::put(open_owner.cloud.endpoints, "maps/" + odd + "/meta/linkRole", open_owner.token(),
                                      json::Value(2)))
                .status,
            200);
  open_owner.cloud.members(odd);
  a = access_after(open_owner.cloud);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->link_role, "none");
}

// Declining removes the invitation, its pending record and its waiting marker; unproven,
// the user sees the marker only and takes that alone away; without an address nothing is
// sent.
TEST(AccessQuery, DeclineAnInvitation) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = testing::emulator_endpoints();
  Person owner("Owner");
  Person guest("Guest");
  const std::string map = share(owner);
  const std::string key = auth::email_key(guest.email);
  owner.cloud.send(client::invite_request(e, owner.token(), map, guest.email, "viewer", "Plan", "Olive", owner.email,
                                          client::waiting_id(map)),
                   Op::InviteWrite{map, guest.email});
  settle(owner.cloud);
  ASSERT_FALSE(testing::run_ok(rtdb::get(e, "invites/" + key + "/" + map, guest.token())).json().is_null());
  // Unverified, the guest's card names the marker, and its decline takes the marker
  // away; the invitation and the owner's pending record stay for whoever proves the
  // address (anyone may sign up first with someone else's address).
  guest.cloud.auth->session.email_verified = false;
  guest.cloud.auth->id_token =
      testing::unsigned_token(guest.uid(), guest.email, false, system_clock_seconds() + 3600);
  ASSERT_FALSE(testing::run_ok(rtdb::get(e, "waiting/" + key, guest.token())).json().is_null());
  guest.cloud.decline_invite(client::waiting_id(map));
  EXPECT_TRUE(testing::count_of<CloudEvent::Notice>(settle(guest.cloud)) == 0);
  EXPECT_TRUE(testing::run_ok(rtdb::get(e, "waiting/" + key, guest.token())).json().is_null());
  EXPECT_FALSE(testing::run_ok(rtdb::get(e, "pending/" + map + "/" + key, owner.token())).json().is_null());
  // Verified, a decline takes all three away.
  owner.cloud.send(client::invite_request(e, owner.token(), map, guest.email, "viewer", "Plan", "Olive", owner.email,
                                          client::waiting_id(map)),
                   Op::InviteWrite{map, guest.email});
  settle(owner.cloud);
  testing::verify_email(*guest.cloud.auth);
  guest.cloud.decline_invite(map);
  EXPECT_TRUE(testing::count_of<CloudEvent::Notice>(settle(guest.cloud)) == 0);
  EXPECT_TRUE(testing::run_ok(rtdb::get(e, "invites/" + key + "/" + map, guest.token())).json().is_null());
  EXPECT_TRUE(testing::run_ok(rtdb::get(e, "pending/" + map + "/" + key, owner.token())).json().is_null());
  EXPECT_TRUE(testing::run_ok(rtdb::get(e, "waiting/" + key, guest.token())).json().is_null());

  guest.cloud.auth->session.email.clear();
  guest.cloud.decline_invite(map);
  EXPECT_TRUE(guest.cloud.ops.empty());
}

}  // namespace
}  // namespace vornalith::cloud
