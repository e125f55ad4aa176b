// Tests of the reply dispatch of the cloud client: every request kind routed to its own
// handler, and, against loopback servers that answer what each case needs, failure
// notices by request kind, the share reply, withdrawn requests, and events raised between
// two polls; and, against the emulators, the preview of an invited map.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <variant>

#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/rtdb.hpp"
#include "tests/app/cloud/canned_server.hpp"
#include "tests/app/cloud/emulators.hpp"

namespace vornalith::cloud {
namespace {

using testing::CannedServer;
using testing::settle;

Endpoints nowhere() {
  Endpoints e = Endpoints::emulators("127.0.0.3");
  // Port 9 on 127.0.0.3: nothing listens there.
  e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.3:9";
  return e;
}

Cloud client() { return Cloud::create(false, 1, CloudOptions{nowhere()}); }

std::vector<std::string> notices(const std::vector<CloudEvent>& events) {
  std::vector<std::string> out;
  for (const CloudEvent& e : events)
    if (const auto* n = e.get<CloudEvent::Notice>()) out.push_back(n->text);
  return out;
}

TEST(CloudDispatch, TransportFailuresByKind) {
  Cloud c = client();
  const HttpRequest r = get_request("http://127.0.0.3:9/x");
  const std::vector<Op> noisy = {Op::MapList{}, Op::Invites{}, Op::Members{"m"}, Op::Meta{"m"}, Op::Share{"m", "t", 1},
                                 Op::LinkRoleWrite{"m"}};
  const std::vector<Op> silent = {Op::Quiet{"share your pointer"}, Op::Quiet{"save your changes"}, Op::Lookup{},
                                  Op::MarkerRemoval{}};
  for (const Op& op : noisy) c.send(r, op);
  for (const Op& op : silent) c.send(r, op);
  // An invitation without an answer is not said to have failed: it may still land.
  c.send(r, Op::InviteWrite{"m", "a@b.co"});
  std::vector<std::string> texts = notices(settle(c));
  const auto unknown = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.starts_with("Couldn't confirm the invitation was sent (") && t.ends_with("). It may still arrive.");
  });
  ASSERT_NE(unknown, texts.end());
  texts.erase(unknown);
  ASSERT_EQ(texts.size(), noisy.size());
  for (const std::string& t : texts) {
    EXPECT_TRUE(t.starts_with("Couldn't reach the cloud (")) << t;
    EXPECT_TRUE(t.ends_with(").")) << t;
    EXPECT_GT(t.size(), std::string("Couldn't reach the cloud ().").size()) << t;
  }
  EXPECT_FALSE(c.notice);  // the sign-in notice is not touched by these kinds

  for (const Op& op : {Op(Op::SignIn{}), Op(Op::SignUp{"x"}), Op(Op::SendLink{"a@b.co", LinkKind::PasswordReset})}) {
    Cloud d = client();
    d.send(r, op);
    EXPECT_TRUE(notices(settle(d)).empty());
    EXPECT_EQ(d.notice, std::string(kReachVornalith));
  }
}

// What one reply, or its absence, did to a client: the sign-in card's notice, the events
// raised (notices and previews by their content, others by kind number), and whether a
// token refresh is scheduled again.
std::string effect(const Cloud& c) {
  std::string out;
  if (c.notice) out += "card: " + *c.notice + "; ";
  for (const CloudEvent& e : c.events) {
    if (const auto* n = e.get<CloudEvent::Notice>()) {
      out += "notice: " + n->text + "; ";
    } else if (const auto* p = e.get<CloudEvent::Preview>()) {
      out += "preview " + p->map + (p->entries ? " with entries; " : " without entries; ");
    } else {
      out += "event " + std::to_string(e.number()) + "; ";
    }
  }
  if (c.refresh_retry) out += "refresh retried; ";
  if (!c.retries.empty()) out += "retry queued; ";
  return out;
}

// A refused write of a map's document is said once until one succeeds (the same entries
// would be refused again at every full snapshot), and it has the user's role read again,
// once while that read is on its way; an error that is no refusal reads nothing.
TEST(CloudDispatch, RefusedDocumentWritesSayItOnceAndReadTheRoleAgain) {
  Cloud c = client();
  c.auth = Auth{Session{"u1", "a@b.co", "", "", "password", true, "r"}, "tok", 1e12};
  const Reply denied{403, R"({"error":"Permission denied"})"};
  const auto role_checks = [&] {
    return std::count_if(c.ops.begin(), c.ops.end(), [](const auto& e) { return e.second.template is<Op::RoleCheck>(); });
  };
  for (int i = 0; i < 3; ++i) c.handle(Op::Quiet{"save your changes", "m"}, HttpResult(denied));
  EXPECT_EQ(effect(c), "notice: Couldn't save your changes: Permission denied; ");
  EXPECT_EQ(role_checks(), 1);
  c.events.clear();
  c.handle(Op::Quiet{"save your changes", "m"}, HttpResult(Reply{200, "{}"}));
  c.handle(Op::Quiet{"save your changes", "m"}, HttpResult(Reply{500, R"({"error":"busy"})"}));
  EXPECT_EQ(effect(c), "notice: Couldn't save your changes: busy; ");
  EXPECT_EQ(role_checks(), 1);
}

// Every request kind, with a refused reply and with none at all, reaches its own handler.
// The table has one row per kind, so a kind added without a row fails here.
TEST(CloudDispatch, EveryKindIsRoutedByItsType) {
  const Reply refused{500, R"({"error":{"message":"BOOM"}})"};
  const std::string card = "card: " + auth::sign_in_error(refused) + "; ";
  const std::string card_unreached = "card: " + std::string(kReachVornalith) + "; ";
  const std::string unreached = "notice: Couldn't reach the cloud (no route).; ";
  const std::string no_such_map = "notice: This map doesn't exist, or you don't have access to it.; ";
  const std::string no_access = "notice: You don't have access to this map. Ask its owner to share it with you.; ";
  struct Case {
    Op op;
    std::string on_refusal;
    std::string on_no_reply;
    std::vector<std::size_t> sent_on_refusal = {};  // kind numbers of the follow-up requests
  };
  const std::vector<Case> cases = {
      {Op::SignIn{}, card, card_unreached},
      {Op::SignUp{"Ann"}, card, card_unreached},
      {Op::ProviderStart{2}, card, card_unreached},
      {Op::SendLink{"a@b.co", LinkKind::Verification}, "card: " + auth::friendly_error("BOOM") + "; ", card_unreached},
      {Op::Lookup{}, "", ""},
      {Op::Refresh{}, "refresh retried; ", "refresh retried; "},
      {Op::Share{"m", "T", 4}, "notice: Couldn't share the map: BOOM; ", unreached},
      {Op::Meta{"m"}, no_such_map, unreached},
      {Op::Membership{"m", {}}, "", unreached, {9}},
      {Op::Invitation{"m", {}}, no_access, unreached},
      {Op::Join{"m", "editor", {}, false}, "notice: Couldn't join the map: BOOM; ", unreached},
      {Op::LoadDoc{"m", "editor", "T", "u2"}, "notice: Couldn't open the map: BOOM; ", unreached},
      {Op::OwnerName{CloudLink{"m", "viewer"}, "T"}, "", unreached, {25}},
      {Op::PreviewDoc{"m"}, "preview m without entries; ", unreached + "preview m without entries; "},
      {Op::MapList{}, "", unreached},
      {Op::Invites{}, "", unreached},
      // Both also tell the share panel (event 14), which keeps the address and says why;
      // with no reply the outcome is unknown, for the write may still land.
      {Op::InviteWrite{"m", "a@b.co"}, "notice: Couldn't send the invitation: BOOM; event 14; ",
       "notice: Couldn't confirm the invitation was sent (no route). It may still arrive.; event 14; "},
      {Op::Members{"m"}, "", unreached},
      {Op::People{"m", {}}, "", unreached, {20}},
      {Op::PendingInvites{"m", {}}, "", unreached, {20}},
      {Op::LinkRole{"m", {}, {}}, "event 9; ", unreached},
      {Op::AccessWrite{"m", "remove Ann"}, "notice: Couldn't remove Ann: BOOM; ", unreached, {28}},
      {Op::LinkRoleWrite{"m"}, "notice: Couldn't change the link setting: BOOM; ", unreached},
      {Op::Download{"m", "h", 0}, "retry queued; ", "retry queued; "},
      {Op::Upload{"m", "h", nullptr, 0}, "retry queued; ", "retry queued; "},
      {Op::Quiet{"save your changes"}, "notice: Couldn't save your changes: BOOM; ", ""},
      {Op::RoleCheck{"m"}, "", ""},
      // Refused where the marker is not the writer's: said neither way.
      {Op::MarkerRemoval{}, "", ""},
      // The access query begins with the counter; unread, the query goes on without it.
      {Op::AccessCounter{"m"}, "", unreached, {17}},
  };
  std::set<std::size_t> kinds;
  for (const Case& k : cases) kinds.insert(k.op.kind.index());
  EXPECT_EQ(kinds.size(), cases.size());
  EXPECT_EQ(cases.size(), std::variant_size_v<Op::Kind>);
  for (const Case& k : cases) {
    for (const bool answered : {true, false}) {
      Cloud c = client();
      c.auth = Auth{Session{"u1", "a@b.co", "", "", "password", true, "r"}, "tok", 1e12};
      c.handle(k.op, answered ? HttpResult(refused) : HttpResult(std::string("no route")));
      EXPECT_EQ(effect(c), answered ? k.on_refusal : k.on_no_reply)
          << "kind " << k.op.kind.index() << (answered ? ", refused" : ", no reply");
      std::vector<std::size_t> sent;
      for (const auto& [id, op] : c.ops) sent.push_back(op.kind.index());
      EXPECT_EQ(sent, answered ? k.sent_on_refusal : std::vector<std::size_t>{}) << "kind " << k.op.kind.index();
    }
  }
}

TEST(CloudDispatch, ShareRepliesAndQuietFailures) {
  CannedServer server({
      CannedServer::simple(403, "Forbidden", R"({"error":"Permission denied"})"),
      CannedServer::simple(403, "Forbidden", "<html>no</html>"),
      CannedServer::simple(500, "Internal Server Error", R"({"error":{"code":500,"message":"BOOM"}})"),
      CannedServer::simple(200, "OK", "{}"),
  });
  Cloud c = client();
  c.auth = Auth{Session{"u1", "a@b.co", "", "", "password", true, "r"}, "tok", 1e12};
  std::vector<std::string> texts;
  auto one = [&](const Op& op) {
    c.send(get_request(server.url()), op);
    for (std::string& t : notices(settle(c))) texts.push_back(std::move(t));
  };
  one(Op::Share{"m1", "Title", 4});
  one(Op::Share{"m1", "Title", 4});
  one(Op::Quiet{"save your profile"});
  EXPECT_EQ(texts, (std::vector<std::string>{"Couldn't share the map: Permission denied",
                                              "Couldn't share the map: HTTP 403",
                                              "Couldn't save your profile: BOOM"}));

  // A successful share lists the map for its owner and reports the link.
  c.send(get_request(server.url()), Op::Share{"m1", "Title", 4});
  std::vector<CloudEvent> events;
  for (int i = 0; i < 2000 && c.ops.size() == 1 && c.ops.begin()->second.is<Op::Share>(); ++i) {
    for (CloudEvent& e : c.poll([](double) {})) events.push_back(std::move(e));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(events.size(), 1u);
  const auto* shared = events[0].get<CloudEvent::Shared>();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->local, 4u);
  EXPECT_EQ(shared->link, (CloudLink{"m1", "owner"}));
  ASSERT_EQ(c.ops.size(), 1u);
  const Op& listed = c.ops.begin()->second;
  ASSERT_TRUE(listed.is<Op::Quiet>());
  EXPECT_EQ(std::get<Op::Quiet>(listed.kind).phrase, "update your map list");
}

TEST(CloudDispatch, WithdrawnRequestsAndEventsBetweenPolls) {
  CannedServer server({CannedServer::simple(400, "Bad Request", R"({"error":{"message":"EMAIL_EXISTS"}})")});
  Cloud c = client();
  c.send(get_request(server.url()), Op::SignUp{""});
  EXPECT_TRUE(c.signing_in());
  c.cancel_sign_in();
  EXPECT_FALSE(c.signing_in());
  while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(c.poll([](double) {}).empty());
  EXPECT_FALSE(c.notice);

  // A sign-out between two polls waits for the next one, ahead of that poll's own events.
  c.auth = Auth{Session{"u1", "", "", "", "password", true, "r"}, "tok", 1e12};
  c.sign_out();
  const std::vector<CloudEvent> events = c.poll([](double) {});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].get<CloudEvent::SignedOut>());
  EXPECT_TRUE(c.poll([](double) {}).empty());
}

TEST(CloudDispatch, SignUpFollowUpsAndNoRefreshDuringASignIn) {
  const std::string reply =
      R"({"localId":"u9","idToken":"tok9","refreshToken":"r9","email":"n@b.co","expiresIn":"3600"})";
  for (const std::string name : {"", "Ann"}) {
    CannedServer server({CannedServer::simple(200, "OK", reply)});
    Cloud c = client();
    c.send(get_request(server.url()), Op::SignUp{name});
    for (int i = 0; i < 2000 && !c.auth; ++i) {
      (void)c.poll([](double) {});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(c.auth);
    std::vector<std::string> quiet;
    size_t links = 0, lookups = 0, lists = 0;
    for (const auto& [id, op] : c.ops) {
      if (const auto* q = std::get_if<Op::Quiet>(&op.kind)) quiet.push_back(q->phrase);
      links += op.is<Op::SendLink>() ? 1 : 0;
      lookups += op.is<Op::Lookup>() ? 1 : 0;
      lists += op.is<Op::MapList>() ? 1 : 0;
    }
    std::vector<std::string> expected = {"save your profile"};
    if (!name.empty()) expected.insert(expected.begin(), "save your name");
    std::sort(quiet.begin(), quiet.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(quiet, expected) << name;
    EXPECT_EQ(links, 1u);
    EXPECT_EQ(lookups, 1u);
    EXPECT_EQ(lists, 1u);
  }

  // An expired token is not refreshed while a sign-in is in flight.
  CannedServer silent({testing::CannedResponse{{}, 0, 500}});  // answers nothing for a while
  Cloud c = client();
  c.auth = Auth{Session{"u1", "", "", "", "password", true, "r"}, "", 0};
  c.send(get_request(silent.url()), Op::SignIn{});
  (void)c.poll([](double) {});
  EXPECT_FALSE(c.refreshing);
  c.cancel_sign_in();
  (void)c.poll([](double) {});
  EXPECT_TRUE(c.refreshing);
}

TEST(CloudDispatch, ProfileAndPeopleEntry) {
  Cloud c = client();
  EXPECT_EQ(c.profile(), json::parse(R"({"color":")" + c.presence_color + R"(","email":"","name":""})").value());
  c.auth = Auth{Session{"u1", "", "", "", "password", true, "r"}, "tok", 1e12};
  EXPECT_EQ(c.profile()["name"], json::Value("Signed in"));
  c.auth->session.email = "a@b.co";
  EXPECT_EQ(c.profile()["name"], json::Value("a@b.co"));
  EXPECT_EQ(c.profile()["email"], json::Value("a@b.co"));
  EXPECT_EQ(c.profile()["verified"], json::Value(true));
  c.auth->session.name = "Ann";
  EXPECT_EQ(c.profile()["name"], json::Value("Ann"));
  // An address not proven yet is written nowhere, not even as the name: whoever signs up
  // first with an address may not be its holder.
  c.auth->session.email_verified = false;
  EXPECT_EQ(c.profile(), json::parse(R"({"color":")" + c.presence_color + R"(","email":"","name":"Ann"})").value());
  c.auth->session.name = "";
  EXPECT_EQ(c.profile()["name"], json::Value("Signed in"));
  // A long name is cut to its bound, on a character boundary.
  c.auth->session.name = std::string(300, 'a') + "\u00E9";
  EXPECT_EQ(c.profile()["name"], json::Value(std::string(kMaxNameLength, 'a')));
  c.auth->session.name = std::string(kMaxNameLength - 1, 'a') + "\U0001F600";
  EXPECT_EQ(c.profile()["name"], json::Value(std::string(kMaxNameLength - 1, 'a')));
}

// Replies are handled in the order they arrived, not in the order of their ids, and the
// events of one poll follow that order.
TEST(CloudDispatch, RepliesOfOneFrameInInboxOrder) {
  Cloud c = client();
  for (const auto& [id, phrase] : {std::pair<std::uint64_t, const char*>{1001, "first"}, {1002, "second"}, {1003, "third"}}) {
    Op op = Op::Quiet{phrase};
    op.generation = c.generation();
    c.ops.insert_or_assign(id, std::move(op));
  }
  const std::string body = R"({"error":"no"})";
  c.net.push(Msg{Msg::Reply{1003, Reply{500, body}}});
  c.net.push(Msg{Msg::Reply{1001, Reply{500, body}}});
  c.net.push(Msg{Msg::Reply{4242, Reply{500, body}}});  // no such request: dropped
  c.net.push(Msg{Msg::Reply{1002, Reply{200, body}}});   // success: nothing to say
  EXPECT_EQ(notices(c.poll([](double) {})),
            (std::vector<std::string>{"Couldn't third: no", "Couldn't first: no"}));
  EXPECT_TRUE(c.ops.empty());
}

TEST(CloudDispatch, EventKindsAreNumberedInOrder) {
  const std::vector<std::pair<CloudEvent, std::size_t>> kinds = {
      {CloudEvent::SignedIn{}, 0},   {CloudEvent::SignedOut{}, 1},  {CloudEvent::Notice{}, 2},
      {CloudEvent::Shared{}, 3},     {CloudEvent::Opened{}, 4},     {CloudEvent::DocEntries{}, 5},
      {CloudEvent::Peers{}, 6},      {CloudEvent::MapList{}, 7},    {CloudEvent::Invites{}, 8},
      {CloudEvent::Access{}, 9},     {CloudEvent::InviteSent{}, 10}, {CloudEvent::AssetLoaded{}, 11},
      {CloudEvent::Preview{}, 12},   {CloudEvent::Role{}, 13},      {CloudEvent::InviteFailed{}, 14},
  };
  for (const auto& [event, number] : kinds) EXPECT_EQ(event.number(), number);
}

// The preview of an invited map: the document's entries when it could be read; no
// entries, and no notice, when the server refuses; no entries and the could-not-reach
// notice when no reply came at all.
TEST(CloudDispatch, PreviewOfAnInvitedMap) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = testing::open_endpoints();
  Cloud c = Cloud::create(false, 3, CloudOptions{e});
  const Auth a = testing::sign_up(testing::unique_email("Preview"));
  const std::string map = "preview-" + random_id(12);
  const std::string doc = "maps/" + map + "/doc";
  const Reply written = testing::run_ok(rtdb::put(e, doc, a.id_token, json::parse(R"({
      "n":{"0":{"text":{"v":"Root","c":[1,7]}},"5":{"text":{"v":"Hi","c":[3,7]},"o":{"v":0.5,"c":[3,7]}}},
      "m":{"title":{"v":"Plan","c":[2,7]}}})").value()));
  ASSERT_EQ(written.status, 200) << written.body;

  c.send(rtdb::get(e, doc, a.id_token), Op::PreviewDoc{map});
  c.send(rtdb::get(e, doc, ""), Op::PreviewDoc{"refused"});
  std::vector<CloudEvent> events = settle(c);
  ASSERT_EQ(events.size(), 2u);
  std::map<std::string, std::optional<EntryMap>> previews;
  for (const CloudEvent& ev : events) {
    const auto* p = ev.get<CloudEvent::Preview>();
    ASSERT_NE(p, nullptr);
    previews[p->map] = p->entries;
  }
  ASSERT_TRUE(previews.count(map) && previews[map]);
  EXPECT_EQ(*previews[map], (EntryMap{{"m/title", Entry{"Plan", Stamp{2, 7}}},
                                      {"n/0/text", Entry{"Root", Stamp{1, 7}}},
                                      {"n/5/o", Entry{0.5, Stamp{3, 7}}},
                                      {"n/5/text", Entry{"Hi", Stamp{3, 7}}}}));
  ASSERT_TRUE(previews.count("refused"));
  EXPECT_FALSE(previews["refused"]);

  // A map nobody wrote reads as null: a preview with no entries, which is not a failure.
  c.send(rtdb::get(e, "maps/none-" + random_id(8) + "/doc", a.id_token), Op::PreviewDoc{"empty"});
  events = settle(c);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].get<CloudEvent::Preview>());
  EXPECT_EQ(events[0].get<CloudEvent::Preview>()->entries, std::optional<EntryMap>(EntryMap{}));

  Cloud offline = client();
  offline.send(get_request("http://127.0.0.3:9/x"), Op::PreviewDoc{"m"});
  events = settle(offline);
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(events[0].get<CloudEvent::Notice>());
  EXPECT_TRUE(events[0].get<CloudEvent::Notice>()->text.starts_with("Couldn't reach the cloud ("));
  ASSERT_TRUE(events[1].get<CloudEvent::Preview>());
  EXPECT_EQ(events[1].get<CloudEvent::Preview>()->map, "m");
  EXPECT_FALSE(events[1].get<CloudEvent::Preview>()->entries);
}

}  // namespace
}  // namespace vornalith::cloud
