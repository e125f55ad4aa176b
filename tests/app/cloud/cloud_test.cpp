// Tests of the reply dispatch of the cloud client against loopback servers that answer
// what each case needs: failure notices by request kind, the share reply, withdrawn
// requests, and events raised between two polls.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/cloud/mod.hpp"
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
                                 Op::InviteWrite{"m", "a@b.co"}, Op::LinkRoleWrite{"m"}};
  const std::vector<Op> silent = {Op::Quiet{"share your pointer"}, Op::Quiet{"save your changes"}, Op::Lookup{}};
  for (const Op& op : noisy) c.send(r, op);
  for (const Op& op : silent) c.send(r, op);
  const std::vector<std::string> texts = notices(settle(c));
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
  c.auth->session.name = "Ann";
  EXPECT_EQ(c.profile()["name"], json::Value("Ann"));
}

}  // namespace
}  // namespace vornalith::cloud
