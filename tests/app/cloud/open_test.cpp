// Tests of the open chain of a shared map, with two accounts against the emulators: an
// owner shares a map and invites or opens link access, a second person opens it by
// invitation, by link or as a member; and, against a loopback server, that a refused
// membership read whose body is a JSON text grants no role.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cloud/access.hpp"
#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/firestore.hpp"
#include "app/cloud/rtdb.hpp"
#include "tests/app/cloud/canned_server.hpp"
#include "tests/app/cloud/emulators.hpp"

namespace vornalith::cloud {
namespace {

using testing::CannedServer;
using testing::settle;

constexpr std::string_view kNoSuchMap = "This map doesn't exist, or you don't have access to it.";
constexpr std::string_view kNoAccess = "You don't have access to this map. Ask its owner to share it with you.";
constexpr std::string_view kVerifyFirst =
    "Verify your email address to accept this invitation: open the link we sent you, then try again.";

// One signed-in person with a client of their own, against the shipped access rules or,
// with `open_rules`, in the namespace of the permissive ones (for states no client can
// write under the shipped rules).
struct Person {
  explicit Person(const std::string& tag, bool verified = true, bool open_rules = false)
      : email(testing::unique_email(tag)),
        cloud(Cloud::create(false, 11,
                            CloudOptions{open_rules ? testing::open_endpoints() : testing::emulator_endpoints()})) {
    cloud.auth = testing::sign_up(email);
    if (verified) testing::verify_email(*cloud.auth);
    else cloud.auth->session.email_verified = false;
  }
  const std::string& uid() const { return cloud.auth->session.uid; }
  const std::string& token() const { return cloud.auth->id_token; }
  std::string email;
  Cloud cloud;
};

json::Value read(const std::string& path, const Person& as) {
  return testing::run_ok(rtdb::get(as.cloud.endpoints, path, as.token())).json();
}
void write(const std::string& path, const json::Value& value, const Person& as) {
  const Reply r = testing::run_ok(rtdb::put(as.cloud.endpoints, path, as.token(), value));
  ASSERT_EQ(r.status, 200) << r.body;
}

const EntryMap kEntries = {{"m/title", Entry{"Plan", Stamp{2, 7}}}, {"n/0/text", Entry{"Root", Stamp{1, 7}}}};

// The owner shares a new map with the entries above, sets its link role and, when
// `invite_role` is not empty, invites `guest` with it (as a record written directly, so
// that roles the share panel never offers can be tried).
std::string share(Person& owner, const std::string& link_role, const std::string& invite_role, const Person& guest) {
  const Endpoints e = owner.cloud.endpoints;
  const std::string map = random_id(20);
  owner.cloud.send(client::share_request(e, owner.token(), map, owner.uid(), "Plan", 1700000000,
                                         owner.cloud.profile(), kEntries),
                   Op::Share{map, "Plan", 3});
  settle(owner.cloud);
  if (link_role != "none") {
    owner.cloud.send(client::link_role_request(e, owner.token(), map, link_role), Op::LinkRoleWrite{map});
    settle(owner.cloud);
  }
  if (!invite_role.empty()) {
    const bool offered = invite_role == "editor" || invite_role == "viewer";
    owner.cloud.send(client::invite_request(e, owner.token(), map, guest.email, offered ? invite_role : "editor", "Plan",
                                            "Olive", owner.email, client::waiting_id(map)),
                     Op::InviteWrite{map, guest.email});
    settle(owner.cloud);
    if (!offered) write("invites/" + auth::email_key(guest.email) + "/" + map + "/role", invite_role, owner);
  }
  return map;
}

// What opening `map` ended in: "opened as {role}" or the notice.
std::string open(Person& p, const std::string& map, CloudEvent::Opened* opened = nullptr) {
  p.cloud.open(map);
  std::string out;
  for (const CloudEvent& ev : settle(p.cloud)) {
    if (const auto* o = ev.get<CloudEvent::Opened>()) {
      out += "opened as " + o->link.role;
      if (opened) *opened = *o;
    } else if (const auto* n = ev.get<CloudEvent::Notice>()) {
      out += n->text;
    }
  }
  return out;
}

// Who gets in, and as what: the invitation counts only for a verified address and only
// with the role "editor" or "viewer"; link access counts for anyone; an unverified
// invitee without link access is told to verify. Someone neither invited nor let in by
// the link cannot even read the map's metadata, so to them it does not exist.
// Invitations with a role the share panel never offers cannot be stored under the
// shipped rules: those cases run under the permissive ones, where only the client stands
// between the stored role and the join.
TEST(OpenChain, InvitationLinkAndVerification) {
  VORNALITH_NEED_EMULATORS();
  Person owner("Owner");
  Person open_owner("Owner", true, true);
  struct Case {
    std::string link;
    std::string invite;  // "" for none
    bool verified;
    std::string result;
    bool invitation_cleared;
    bool open_rules = false;
  };
  const std::vector<Case> cases = {
      {"viewer", "editor", true, "opened as editor", true},
      {"viewer", "editor", false, "opened as viewer", false},
      {"none", "editor", false, std::string(kVerifyFirst), false},
      {"none", "viewer", true, "opened as viewer", true},
      {"none", "owner", true, std::string(kNoAccess), false, true},
      {"none", "owner", false, std::string(kVerifyFirst), false, true},
      {"none", "", true, std::string(kNoSuchMap), false},
      {"none", "", false, std::string(kNoSuchMap), false},
      {"none", "", true, std::string(kNoAccess), false, true},
      {"editor", "", false, "opened as editor", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("link " + k.link + ", invitation " + k.invite + (k.verified ? ", verified" : ", unverified") +
                 (k.open_rules ? ", permissive rules" : ""));
    Person guest("Guest", k.verified, k.open_rules);
    Person& sharer = k.open_rules ? open_owner : owner;
    const std::string map = share(sharer, k.link, k.invite, guest);
    const std::string key = auth::email_key(guest.email);
    // An unverified invitee may not read the invited map's meta, only the marker of its
    // invitation, which the invitations watch mirrors (as on home, where the card is).
    guest.cloud.invite_watch.tree = read(client::invitations_path(key, k.verified), guest);
    CloudEvent::Opened opened;
    EXPECT_EQ(open(guest, map, &opened), k.result);
    const json::Value member = read("maps/" + map + "/members/" + guest.uid(), sharer);
    if (k.result.starts_with("opened as ")) {
      EXPECT_EQ(member, json::Value(k.result.substr(10)));
      EXPECT_EQ(opened.link.id, map);
      EXPECT_EQ(opened.title, "Plan");
      EXPECT_EQ(opened.entries, kEntries);
      // The guest's people record and map-list entry follow the open; the record names
      // the guest's address only once it is proven.
      EXPECT_EQ(read("maps/" + map + "/people/" + guest.uid(), sharer)["email"],
                json::Value(k.verified ? guest.email : std::string()));
    } else {
      EXPECT_TRUE(member.is_null()) << member.dump();
    }
    if (!k.invite.empty()) {
      EXPECT_EQ(read("invites/" + key + "/" + map, guest).is_null(), k.invitation_cleared);
      EXPECT_EQ(read("pending/" + map + "/" + key, sharer).is_null(), k.invitation_cleared);
    }
  }
}

// A member opens without joining again: the stored role stands even where the link
// would give more, and a role no client writes reads as "viewer". A missing map is
// reported as such even to an invited, verified user. A stored bad role and an
// invitation to a map that does not exist cannot be written under the shipped rules:
// those parts run under the permissive ones.
TEST(OpenChain, MembersMissingMapsAndStoredRoles) {
  VORNALITH_NEED_EMULATORS();
  {
    Person owner("Owner");
    Person guest("Guest");
    const std::string map = share(owner, "editor", "", guest);
    write("maps/" + map + "/members/" + guest.uid(), "viewer", owner);
    EXPECT_EQ(open(guest, map), "opened as viewer");
    EXPECT_EQ(read("maps/" + map + "/members/" + guest.uid(), owner), json::Value("viewer"));
    EXPECT_EQ(open(owner, map), "opened as owner");
    EXPECT_EQ(open(guest, random_id(20)), kNoSuchMap);
    // An id that is no single key never reaches the database.
    EXPECT_EQ(open(guest, map + "/../x"), kNoSuchMap);
  }
  Person owner("Owner", true, true);
  Person guest("Guest", true, true);
  const std::string map = share(owner, "editor", "", guest);
  write("maps/" + map + "/members/" + guest.uid(), "admin", owner);
  EXPECT_EQ(open(guest, map), "opened as viewer");

  const std::string missing = random_id(20);
  write("invites/" + auth::email_key(guest.email) + "/" + missing, json::parse(R"({"role":"editor"})").value(), owner);
  EXPECT_EQ(open(guest, missing), kNoSuchMap);
}

// The map list: the owner's name is looked up for the guest's entry; a map whose
// metadata names no owner and no title (no client writes one under the shipped rules:
// that case runs under the permissive ones) opens as "Shared map" and is listed at once
// with an empty owner name.
TEST(OpenChain, TitleOwnerAndMapList) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = testing::emulator_endpoints();
  Person owner("Owner");
  Person guest("Guest");
  Person open_owner("Owner", true, true);
  Person open_guest("Guest", true, true);
  auto listed = [&](const std::string& map, const Person& as) {
    HttpRequest r = get_request(firestore::document_url(e, {"users", as.uid(), "maps", map}));
    add_bearer(r, as.token());
    return testing::run_ok(r).json()["fields"];
  };
  const std::string map = share(owner, "viewer", "", guest);
  EXPECT_EQ(open(guest, map), "opened as viewer");
  EXPECT_EQ(listed(map, guest)["owner"]["stringValue"], json::Value(owner.email));
  EXPECT_EQ(listed(map, guest)["title"]["stringValue"], json::Value("Plan"));
  EXPECT_EQ(listed(map, guest)["role"]["stringValue"], json::Value("viewer"));

  const std::string bare = random_id(20);
  write("maps/" + bare + "/meta", json::parse(R"({"linkRole":"editor"})").value(), open_owner);
  CloudEvent::Opened opened;
  EXPECT_EQ(open(open_guest, bare, &opened), "opened as editor");
  EXPECT_EQ(opened.title, "Shared map");
  EXPECT_TRUE(opened.entries.empty());
  EXPECT_EQ(listed(bare, open_guest)["owner"]["stringValue"], json::Value(""));
  EXPECT_EQ(listed(bare, open_guest)["title"]["stringValue"], json::Value("Shared map"));
}

// A membership read that was refused grants nothing, whatever its body says: the chain
// goes on to the invitation, and without one the user has no access.
TEST(OpenChain, RoleOnlyFromASuccessfulMembershipRead) {
  CannedServer server({
      CannedServer::simple(200, "OK", R"({"title":"T","owner":"o1","linkRole":"none"})"),
      CannedServer::simple(403, "Forbidden", R"("owner")"),
      CannedServer::simple(401, "Unauthorized", R"({"error":"Permission denied"})"),
  });
  Endpoints e = Endpoints::emulators("127.0.0.1");
  e.database = server.url("");
  e.ns.reset();
  Cloud c = Cloud::create(false, 1, CloudOptions{e});
  c.auth = Auth{Session{"u1", "a@b.co", "", "", "password", true, "r"}, "tok", 1e12};
  const std::string map = random_id(20);
  c.open(map);
  std::vector<std::string> texts;
  for (const CloudEvent& ev : settle(c)) {
    EXPECT_FALSE(ev.get<CloudEvent::Opened>());
    if (const auto* n = ev.get<CloudEvent::Notice>()) texts.push_back(n->text);
  }
  EXPECT_EQ(texts, std::vector<std::string>{std::string(kNoAccess)});
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);  // meta, membership, invitation; no join
  EXPECT_TRUE(requests[0].starts_with("GET /maps/" + map + "/meta.json?auth=tok ")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with("GET /maps/" + map + "/members/u1.json")) << requests[1];
  EXPECT_TRUE(requests[2].starts_with("GET /invites/a@b,co/" + map + ".json")) << requests[2];
}

}  // namespace
}  // namespace vornalith::cloud
