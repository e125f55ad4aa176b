// Tests of followed maps, presence and the invitations stream: the readers of stream data
// (document entries, mirrored trees, presence records, invitations); on a clock the test
// moves, against a loopback server that records what is sent, the batching of document
// sends and the throttle and heartbeat of presence, the final sends of unfollow and
// sign-out, presence expiry whatever the server's clock says, and reopening with its
// back-off, refusals and withdrawn access; and, against the emulators with two accounts,
// patches and presence reaching the other, unfollow removing one's record, an expired
// token's streams reopened after a refresh, and a member removed by the owner.
#include <cstdlib>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <cmath>
#include <limits>
#include <thread>

#include "app/cloud/access.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/follow.hpp"
#include "app/cloud/rtdb.hpp"
#include "tests/app/cloud/canned_server.hpp"
#include "tests/app/cloud/emulators.hpp"
#include "tests/support/counted_new.hpp"

namespace vornalith::cloud {
namespace {

// The presence ids `c` shows for `map` once a poll gave `events`: "no event" when they
// changed none (each `CloudEvent::Peers` carries the records that changed).
std::vector<std::string> shown_after(const Cloud& c, const std::string& map, const std::vector<CloudEvent>& events) {
  if (std::none_of(events.begin(), events.end(), [](const CloudEvent& e) { return e.get<CloudEvent::Peers>(); }))
    return {"no event"};
  std::vector<std::string> out;
  if (const auto f = c.follows.find(map); f != c.follows.end())
    for (const auto& [id, p] : f->second.peers) out.push_back(id);
  return out;
}

using namespace testing;

json::Value parse(std::string_view text) { return json::parse(text).value(); }

// [SECTION] Readers

TEST(FollowReaders, DocumentStreamEntries) {
  struct Case {
    const char* name;
    const char* data;
    EntryMap entries;
    bool full;
  };
  const json::Value hi("Hi");
  const Case cases[] = {
      {"put", R"({"path":"/","data":null})", {}, true},
      {"put", R"({"path":"/","data":{"n":{"1":{"text":{"v":"Hi","c":[3,7]}}}}})", {{"n/1/text", {hi, {3, 7}}}}, true},
      {"patch", R"({"path":"/n","data":{"5/text":{"v":"Hi","c":[3,7]}}})", {{"n/5/text", {hi, {3, 7}}}}, false},
      {"patch", R"({"path":"/","data":{"a/b":{"v":1,"c":{"0":3,"1":7}}}})", {{"a/b", {json::Value(1), {3, 7}}}}, false},
      // Three stamp numbers: no entry; the object is walked instead.
      {"put", R"({"path":"/n","data":{"v":1,"c":[1,2,3]}})", {}, false},
      {"put", R"({"path":"/x","data":[null,{"v":true,"c":[1,1]}]})", {{"x/1", {json::Value(true), {1, 1}}}}, false},
      {"put", R"({"path":"/n/1/text","data":null})", {}, false},  // a deletion reports nothing
      {"put", R"({"data":{"v":2,"c":[1,1]}})", {{"", {json::Value(2), {1, 1}}}}, false},
      {"patch", R"({"path":"/","data":5})", {}, false},
      {"keep-alive", "null", {}, false},
      {"put", "not json", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtdb::stream_patch(c.name, c.data), c.entries) << c.name << " " << c.data;
    EXPECT_EQ(rtdb::is_full_put(c.name, c.data), c.full) << c.name << " " << c.data;
    // Read on the stream's thread, or here for an event that came without a reading: the
    // same entries, and the fingerprint of a full put's.
    const StreamEvent::Event events[] = {{c.name, "", rtdb::doc_event_reading(c.name, c.data)}, {c.name, c.data}};
    for (const StreamEvent::Event& ev : events) {
      const rtdb::DocReading read = rtdb::take_doc_event(ev);
      EXPECT_EQ(read.doc.entries, c.entries) << c.name << " " << c.data;
      EXPECT_EQ(read.doc.full_put, c.full) << c.name << " " << c.data;
      EXPECT_EQ(read.fingerprint, c.full ? std::optional(Fingerprint::of(c.entries)) : std::nullopt);
    }
  }
}

TEST(FollowReaders, ApplyEventToAMirroredTree) {
  struct Case {
    const char* before;
    const char* name;
    const char* data;
    const char* after;
  };
  const Case cases[] = {
      {R"({"c":1,"d":2})", "patch", R"({"path":"/","data":{"a/b":1,"c":null}})", R"({"a":{"b":1},"d":2})"},
      {"null", "put", R"({"path":"/x/y","data":{"z":1}})", R"({"x":{"y":{"z":1}}})"},
      {R"({"x":5})", "put", R"({"path":"/x/y","data":1})", R"({"x":{"y":1}})"},
      {R"({"x":{"y":1,"z":2}})", "put", R"({"path":"/x/y","data":null})", R"({"x":{"z":2}})"},
      {R"({"x":1})", "put", R"({"path":"/","data":null})", "null"},
      {R"({"x":1})", "put", R"({"data":{"y":2}})", R"({"y":2})"},
      {R"({"x":1})", "patch", R"({"path":"/","data":[1]})", R"({"x":1})"},
      {R"({"x":1})", "put", "{broken", R"({"x":1})"},
      {R"({"x":1})", "cancel", "null", R"({"x":1})"},
  };
  for (const Case& c : cases) {
    json::Value tree = parse(c.before);
    client::apply_event(tree, c.name, c.data);
    EXPECT_EQ(tree, parse(c.after)) << c.before << " " << c.name << " " << c.data;
  }
}

TEST(FollowReaders, PresenceRecords) {
  const char* full =
      R"({"uid":"u","name":"Ann","color":"#112233","x":1.5,"y":-2,"selected":4294967297,"editing":null,)"
      R"("viewport":[0,0,800,600.5],"ts":1700000000000,"device":9,"other":"ignored"})";
  const std::optional<Peer> p = client::peer_from_json(parse(full));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->uid, "u");
  EXPECT_EQ(p->name, "Ann");
  EXPECT_EQ(p->x, 1.5f);
  EXPECT_EQ(p->y, -2.0f);
  EXPECT_EQ(p->selected, NodeId{4294967297});
  EXPECT_FALSE(p->editing);
  EXPECT_EQ(p->viewport, (std::array<float, 4>{0, 0, 800, 600.5f}));
  EXPECT_EQ(p->ts, 1700000000000.0);
  EXPECT_EQ(p->device, 9u);
  EXPECT_EQ(client::peer_from_json(parse(R"({"uid":"u"})")), (Peer{.uid = "u"}));

  const char* unreadable[] = {
      R"({"name":"no uid"})",          R"({"uid":null})",         R"({"uid":5})",
      R"({"uid":"u","name":null})",    R"({"uid":"u","color":3})", R"({"uid":"u","ts":null})",
      R"({"uid":"u","ts":"1"})",       R"({"uid":"u","device":null})", R"({"uid":"u","device":-1})",
      R"({"uid":"u","device":1.5})",   R"({"uid":"u","selected":-3})", R"({"uid":"u","editing":2.5})",
      R"({"uid":"u","viewport":[1,2,3]})", R"({"uid":"u","viewport":[1,2,3,"4"]})", R"({"uid":"u","x":"1"})",
      R"("u")",
  };
  for (const char* text : unreadable) EXPECT_FALSE(client::peer_from_json(parse(text))) << text;

  // Written with all ten keys; absent values and non-finite numbers as null, the time as
  // the server's.
  Peer w{.uid = "u", .name = "Ann", .color = "#112233", .x = std::numeric_limits<float>::infinity(), .y = 2.0f,
         .selected = NodeId{7}, .viewport = std::array<float, 4>{1, 2, std::nanf(""), 4}, .ts = 55, .device = 3};
  EXPECT_EQ(client::peer_to_json(w).dump(),
            parse(R"({"color":"#112233","device":3,"editing":null,"name":"Ann","selected":7,)"
                  R"("ts":{".sv":"timestamp"},"uid":"u","viewport":[1.0,2.0,null,4.0],"x":null,"y":2.0})").dump());

  // The own record is left out of the peers; unreadable ones are skipped.
  const json::Value tree = parse(R"({"me":{"uid":"a"},"other":{"uid":"b"},"bad":{"name":"x"}})");
  const std::map<std::string, Peer> peers = client::peers_in(tree, "me");
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers.at("other").uid, "b");
}

TEST(FollowReaders, InvitationsNewestFirst) {
  const json::Value tree = parse(R"({
    "m1": "viewer",
    "m2": {"role":"owner","title":"skipped"},
    "m3": {"role":"editor","title":"Plans","from":{"name":"Ann","email":"ann@x.co"},"at":2000.9},
    "m0": {"role":"viewer","at":2000},
    "m4": {"role":"editor","title":5,"from":"nobody","at":"soon"}
  })");
  const std::vector<Invite> got = client::invites_in(tree);
  const std::vector<Invite> want = {
      {"m0", "viewer", "", "", "", 2000},
      {"m3", "editor", "Plans", "Ann", "ann@x.co", 2000},
      {"m1", "viewer", "", "", "", 0},
      {"m4", "editor", "", "", "", 0},
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(client::invites_in(parse("[1,2]")).empty());
}

// Invitations are written by anyone who owns a map. An event of the invitations stream
// is read on its thread with its texts cut, and the cards read the title, the sender's
// name and address cut to their bounds: a record of megabytes stored before the rules
// bounded them keeps and shows no more than a normal one.
TEST(FollowReaders, OversizedInvitationsAreCutOnTheReaderThread) {
  const std::string mib(8u << 20, 't');
  json::Object from;
  from.insert_or_assign("email", json::Value(mib));
  from.insert_or_assign("name", json::Value(mib));
  json::Object invite;
  invite.insert_or_assign("at", json::Value(2000));
  invite.insert_or_assign("from", json::Value(std::move(from)));
  invite.insert_or_assign("role", json::Value("editor"));
  invite.insert_or_assign("title", json::Value(mib));
  json::Object data;
  data.insert_or_assign("m1", json::Value(invite));
  data.insert_or_assign("m2", json::Value(std::move(invite)));
  json::Object event;
  event.insert_or_assign("data", json::Value(std::move(data)));
  event.insert_or_assign("path", json::Value("/"));
  const std::string text = json::Value(std::move(event)).dump();

  const ReadingPtr read = client::bounded_event_reading("put", text);
  auto* bounded = dynamic_cast<client::BoundedReading*>(read.get());
  ASSERT_TRUE(bounded);
  json::Value tree;
  client::apply_parsed(tree, "put", std::move(bounded->value));
  EXPECT_LT(tree.dump().size(), 8192u);
  const std::vector<Invite> got = client::invites_in(tree);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].title, std::string(kMaxTitleLength, 't'));
  EXPECT_EQ(got[0].from_name, std::string(kMaxNameLength, 't'));
  EXPECT_EQ(got[0].from_email, std::string(kMaxAddressLength, 't'));
  // The readers cut whatever tree they are given (a plain read's, or one read here).
  EXPECT_EQ(client::invites_in(parse(text)["data"]), got);
  EXPECT_FALSE(client::bounded_event_reading("keep-alive", "null"));
}

// [SECTION] A client on a clock the test moves

// A clock the test moves by hand.
struct FakeClock {
  std::shared_ptr<double> t = std::make_shared<double>(1'700'000'000.0);
  Clock clock() const {
    return [t = t] { return *t; };
  }
  void advance(double s) const { *t += s; }
};

// Port 9 on 127.0.0.3: nothing listens there, so requests and streams fail at once.
Endpoints nowhere() {
  Endpoints e = Endpoints::emulators("127.0.0.3");
  e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.3:9";
  return e;
}

// Signed in with a token that stays valid for the whole test.
Cloud signed_in_client(Endpoints e, const FakeClock& clock) {
  Cloud c = Cloud::create(false, 7, CloudOptions{std::move(e), clock.clock()});
  c.auth = Auth{Session{"u1", "ann@example.com", "Ann", "", "password", true, "refresh"}, "tok", 1e12};
  return c;
}

// Waits for `n` stream messages and throws them away (the streams cannot connect), so
// the test speaks for its streams through `stream_event` alone; other messages are put
// back for the next poll.
void drop_stream_messages(Cloud& c, std::size_t n) {
  std::size_t seen = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen < n && std::chrono::steady_clock::now() < until) {
    for (Msg& m : c.net.take_inbox()) {
      if (std::holds_alternative<Msg::Stream>(m.kind)) {
        ++seen;
      } else {
        c.net.push(std::move(m));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(seen, n);
}

// Follows `map`, its streams silenced as above.
void follow_quietly(Cloud& c, const std::string& map) {
  const bool had_doc = c.follows.contains(map) && c.follows.at(map).doc_stream;
  const bool had_presence = c.follows.contains(map) && c.follows.at(map).presence_stream;
  c.follow(map);
  drop_stream_messages(c, (had_doc ? 0 : 1) + (had_presence ? 0 : 1));
}

// Forgets the token refresh in flight, so its failure (nothing answers) does not race the
// test; `refreshing` stays as it is until the test clears it.
void forget_refresh(Cloud& c) {
  std::erase_if(c.ops, [](const auto& op) { return op.second.template is<Op::Refresh>(); });
}

std::size_t quiet_ops(const Cloud& c) {
  return static_cast<std::size_t>(
      std::count_if(c.ops.begin(), c.ops.end(), [](const auto& op) { return op.second.template is<Op::Quiet>(); }));
}

std::uint64_t doc_stream(const Cloud& c, const std::string& map) { return c.follows.at(map).doc_stream->id(); }
std::uint64_t presence_stream(const Cloud& c, const std::string& map) {
  return c.follows.at(map).presence_stream->id();
}

StreamEvent event(const std::string& name, const std::string& data) { return StreamEvent{StreamEvent::Event{name, data}}; }
StreamEvent ended(const std::string& reason) { return StreamEvent{StreamEvent::Ended{reason}}; }

// A request as the loopback server recorded it: method, target and body.
struct Recorded {
  std::string method;
  std::string target;
  std::string body;
};
std::vector<Recorded> recorded(const CannedServer& server) {
  std::vector<Recorded> out;
  for (const std::string& r : server.requests()) {
    const std::size_t sp = r.find(' ');
    const std::size_t sp2 = r.find(' ', sp + 1);
    const std::size_t body = r.find("\r\n\r\n");
    std::string target = r.substr(sp + 1, sp2 - sp - 1);
    target = target.substr(0, target.find('?'));
    out.push_back({r.substr(0, sp), target, r.substr(body + 4)});
  }
  return out;
}

std::deque<CannedResponse> oks(int n) {
  std::deque<CannedResponse> out;
  for (int i = 0; i < n; ++i) out.push_back(CannedServer::simple(200, "OK", "null"));
  return out;
}

Endpoints database_at(const CannedServer& server) {
  Endpoints e = nowhere();
  e.database = server.url("");
  return e;
}

// Counts the requests a call sends. A request in flight leaves `ops` when a later poll
// takes its reply, which depends on how fast the loopback server answered, so the number
// in flight says nothing about what was sent: sends are told by their ids, which only
// grow (a reply is taken only from what arrived before the poll began, so an op sent in
// the call is still there after it).
class Sends {
 public:
  explicit Sends(const Cloud& c) { note(c); }
  template <typename F>
  std::size_t during(const Cloud& c, F&& call) {
    call();
    std::size_t n = 0;
    for (const auto& entry : c.ops)
      if (entry.first > newest_) ++n;
    note(c);
    return n;
  }

 private:
  void note(const Cloud& c) {
    if (!c.ops.empty()) newest_ = std::max(newest_, c.ops.rbegin()->first);
  }
  std::uint64_t newest_ = 0;
};

Peer own_record(float x) { return Peer{.uid = "u1", .name = "Ann", .color = "#112233", .x = x, .y = 0.0f, .device = 7}; }

// [SECTION] Sending

TEST(FollowSending, QueuedEntriesLeaveInOnePatchAtMostEveryTenthOfASecond) {
  CannedServer server(oks(4));
  FakeClock clock;
  Cloud c = signed_in_client(database_at(server), clock);
  Sends sends(c);
  const Entry a{json::Value("A"), {1, 7}};
  c.push("m", {{"n/1/text", a}});
  ASSERT_EQ(sends.during(c, [&] { tick(c); }), 1u);  // nothing was sent before: it leaves at once

  // Three pushes within 0.1 s of that send, two of them to the same key.
  clock.advance(0.03);
  c.push("m", {{"n/2/text", Entry{json::Value("B"), {2, 7}}}});
  c.push("m", {{"n/3/text", Entry{json::Value("C"), {3, 7}}}});
  clock.advance(0.06);
  c.push("m", {{"n/2/text", Entry{json::Value("B2"), {4, 7}}}});
  c.push("m", {});
  EXPECT_EQ(sends.during(c, [&] { tick(c); }), 0u) << "sent before 0.1 s had passed";
  clock.advance(0.02);
  EXPECT_EQ(sends.during(c, [&] { tick(c); }), 1u);
  settle(c);

  const std::vector<Recorded> sent = recorded(server);
  ASSERT_EQ(sent.size(), 2u);
  for (const Recorded& r : sent) {
    EXPECT_EQ(r.method, "PATCH");
    EXPECT_EQ(r.target, "/maps/m/doc.json");
  }
  EXPECT_EQ(parse(sent[0].body), parse(R"({"n/1/text":{"c":[1,7],"v":"A"}})"));
  EXPECT_EQ(parse(sent[1].body), parse(R"({"n/2/text":{"c":[4,7],"v":"B2"},"n/3/text":{"c":[3,7],"v":"C"}})"));
  EXPECT_TRUE(c.follows.at("m").outgoing.empty());
}

TEST(FollowSending, PresenceOnChangeAtMostEveryEighthOfASecondAndEveryTenSeconds) {
  CannedServer server(oks(8));
  FakeClock clock;
  Cloud c = signed_in_client(database_at(server), clock);
  // Nothing to send: a forced flush sends nothing.
  Sends sends(c);
  Follow& f = c.follows["m"];
  EXPECT_EQ(sends.during(c, [&] { c.flush("m", f, true); }), 0u);

  // (seconds since the last step, whether the record changed, whether a PUT leaves)
  struct Step {
    double advance;
    bool changed;
    bool sends;
  };
  const Step steps[] = {
      {0, true, true},       // the first record
      {0.1, true, false},    // changed again too soon...
      {0.03, false, true},   // ...it leaves once 0.125 s have passed since the last send
      {5, false, false},     // unchanged: nothing
      {4.98, false, false},
      {0.03, false, true},   // the heartbeat, 10 s after the last send
  };
  std::size_t puts = 0;
  float x = 0;
  for (const Step& s : steps) {
    clock.advance(s.advance);
    if (s.changed) {
      c.follows["m"].own = own_record(x += 1);
      c.follows["m"].dirty = true;
    }
    const std::size_t sent = sends.during(c, [&] { tick(c); });
    puts += sent;
    EXPECT_EQ(sent, s.sends ? 1u : 0u) << "at x " << x << " after " << s.advance;
  }
  // A forced flush sends the record even though nothing changed.
  EXPECT_EQ(sends.during(c, [&] { c.flush("m", c.follows["m"], true); }), 1u);
  ++puts;
  settle(c);
  const std::vector<Recorded> sent = recorded(server);
  ASSERT_EQ(sent.size(), puts);
  for (const Recorded& r : sent) {
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.target, "/presence/m/" + c.presence_key() + ".json");
  }
  EXPECT_EQ(parse(sent.back().body), client::peer_to_json(own_record(2)));
  EXPECT_EQ(parse(sent.back().body)["ts"], rtdb::server_timestamp());
}

TEST(FollowSending, UnfollowAndSignOutSendWhatIsQueuedThenLeave) {
  CannedServer server(oks(8));
  FakeClock clock;
  Cloud c = signed_in_client(database_at(server), clock);
  const std::string me = c.presence_key();  // the user's id: gone with the sign-out
  ASSERT_FALSE(me.empty());
  for (const char* m : {"a", "b"}) {
    c.follows[m].own = own_record(1);
    c.follows[m].presence_sent = *clock.t;  // just sent: only a forced flush sends it now
    c.follows[m].doc_sent = *clock.t;
    c.push(m, {{"k", Entry{json::Value(1), {1, 7}}}});
  }
  c.unfollow("a");
  c.unfollow("zzz");  // not followed: nothing
  EXPECT_FALSE(c.follows.contains("a"));
  // Gone out before the sign-out, which withdraws the session's writes still waiting.
  settle(c);
  c.sign_out();
  EXPECT_TRUE(c.follows.empty());
  settle(c);
  std::multiset<std::string> sent;
  for (const Recorded& r : recorded(server)) sent.insert(r.method + " " + r.target);
  const std::multiset<std::string> want = {
      "PATCH /maps/a/doc.json", "PUT /presence/a/" + me + ".json", "DELETE /presence/a/" + me + ".json",
      "PATCH /maps/b/doc.json", "PUT /presence/b/" + me + ".json", "DELETE /presence/b/" + me + ".json",
  };
  EXPECT_EQ(sent, want);

  // Signed out: following creates nothing; pushed entries wait in a record of their own.
  c.follow("c");
  EXPECT_TRUE(c.follows.empty());
  c.push("c", {{"k", Entry{json::Value(1), {2, 7}}}});
  tick(c);
  EXPECT_EQ(c.follows.at("c").outgoing.size(), 1u);
  EXPECT_TRUE(c.ops.empty());
}

// [SECTION] Presence expiry

// Presence expires 20 s after a record last changed on this device, however far the
// server's clock is from ours; records whose time never moves expire as well, and an
// expired record that the stream delivers again unchanged does not come back.
TEST(FollowPresence, ExpiryByOurClockWhateverTheServerSays) {
  for (const double offset : {60.0, -60.0, 0.0}) {
    SCOPED_TRACE(offset);
    FakeClock clock;
    Cloud c = signed_in_client(nowhere(), clock);
    follow_quietly(c, "m");
    const double server_ms = (*clock.t + offset) * 1000;
    auto record = [](const std::string& uid, double ts) {
      return R"({"uid":")" + uid + R"(","ts":)" + json::Value(ts).dump() + "}";
    };
    auto peers = [&](const std::vector<CloudEvent>& events) { return shown_after(c, "m", events); };
    using Ids = std::vector<std::string>;
    c.stream_event(presence_stream(c, "m"),
                   event("put", R"({"path":"/","data":{"live":)" + record("b", server_ms) + R"(,"zero":)" +
                                    record("c", 0) + R"(,"stale":)" + record("d", server_ms - 3600e3) + "}}"));
    EXPECT_EQ(peers(c.poll([](double) {})), (Ids{"live", "stale", "zero"}));
    clock.advance(9);
    // The live record's heartbeat: a new time.
    c.stream_event(presence_stream(c, "m"),
                   event("put", R"({"path":"/live","data":)" + record("b", server_ms + 9000) + "}"));
    EXPECT_EQ(peers(c.poll([](double) {})), (Ids{"live", "stale", "zero"}));
    clock.advance(10.5);
    EXPECT_EQ(peers(c.poll([](double) {})), (Ids{"no event"}));
    clock.advance(0.5);  // 20 s after the first delivery
    EXPECT_EQ(peers(c.poll([](double) {})), (Ids{"live"}));
    EXPECT_EQ(peers(c.poll([](double) {})), (Ids{"no event"}));
    // The stream reopens and delivers the whole tree again: the gone stay gone.
    c.stream_event(presence_stream(c, "m"),
                   event("put", R"({"path":"/","data":{"live":)" + record("b", server_ms + 9000) + R"(,"zero":)" +
                                    record("c", 0) + R"(,"stale":)" + record("d", server_ms - 3600e3) + "}}"));
    EXPECT_EQ(peers(c.poll([](double) {})), (Ids{"no event"}));
    EXPECT_EQ(shown_after(c, "m", {CloudEvent{CloudEvent::Peers{}}}), (Ids{"live"}));
    clock.advance(9);
    EXPECT_EQ(peers(c.poll([](double) {})), (Ids{}));  // 20 s after the heartbeat
    // A record that comes back with a new time is present again.
    c.stream_event(presence_stream(c, "m"),
                   event("patch", R"({"path":"/","data":{"zero/ts":)" + json::Value(server_ms + 30000).dump() + "}}"));
    EXPECT_EQ(peers(c.poll([](double) {})), (Ids{"zero"}));
  }
}

// The collaboration layer tells "… has joined" only for records that come after the ones
// already there, so the first reading of the tree reaches it even when nobody is in it;
// later readings that change nothing stay quiet.
TEST(FollowPresence, TheFirstReadingGoesOverEvenWhenItHoldsNobody) {
  FakeClock clock;
  Cloud c = signed_in_client(nowhere(), clock);
  follow_quietly(c, "m");
  using Ids = std::vector<std::string>;
  c.stream_event(presence_stream(c, "m"), event("put", R"({"path":"/","data":null})"));
  EXPECT_EQ(shown_after(c, "m", c.poll([](double) {})), (Ids{}));
  c.stream_event(presence_stream(c, "m"), event("put", R"({"path":"/","data":null})"));
  EXPECT_EQ(shown_after(c, "m", c.poll([](double) {})), (Ids{"no event"}));
}

// [SECTION] What a presence event costs

// Link members each keep one record; one of them moves his pointer. What that event costs
// the stream's reader thread (its mirror) and then the UI thread (the client's handling
// and its poll) is the record it changed, not everyone: the bytes each thread asks for
// are as many at 3,000 people as at 300 (a copy, parse or rebuild of every record would
// cost ten times as much).
TEST(FollowPresence, AnEventCostsTheRecordItChangedNotEveryone) {
#if !VORNALITH_COUNTS_NEW
  GTEST_SKIP() << "the sanitizer's operator new is not counted";
#endif
  struct Cost {
    std::size_t reader = 0;
    std::size_t ui = 0;
  };
  const auto record = [](int i, double x) {
    return R"({"uid":"u)" + std::to_string(i) + R"(","name":"Guest )" + std::to_string(i) +
           R"(","color":"#224466","device":3,"x":)" + json::Value(x).dump() + R"(,"y":4,"ts":)" +
           json::Value(1.7e12 + x).dump() + "}";
  };
  const auto measure = [&](int people) {
    FakeClock clock;
    Cloud c = signed_in_client(nowhere(), clock);
    follow_quietly(c, "m");
    client::PresenceMirror mirror;  // the stream's, as its reader thread runs it
    Cost cost;
    const auto deliver = [&](const std::string& name, const std::string& data) {
      const std::size_t start = allocated_here;
      ReadingPtr read = mirror.read(name, data);
      const std::size_t read_done = allocated_here;
      StreamEvent ev = event(name, "");
      std::get<StreamEvent::Event>(ev.kind).reading = std::move(read);
      const std::size_t handed = allocated_here;
      c.stream_event(presence_stream(c, "m"), ev);
      (void)c.poll([](double) {});
      cost = Cost{read_done - start, allocated_here - handed};
    };
    std::string tree = R"({"path":"/","data":{)";
    for (int i = 0; i < people; ++i) tree += (i ? "," : "") + ("\"p" + std::to_string(i) + "\":") + record(i, 1);
    deliver("put", tree + "}}");
    EXPECT_EQ(c.follows.at("m").peers.size(), static_cast<std::size_t>(people));
    deliver("put", R"({"path":"/p42","data":)" + record(42, 2) + "}");
    EXPECT_EQ(c.follows.at("m").peers.at("p42").x, 2.0f);
    return cost;
  };
  const Cost few = measure(300);
  const Cost many = measure(3000);
  EXPECT_LT(many.reader, 2 * few.reader + 1024) << few.reader << " bytes at 300 people";
  EXPECT_LT(many.ui, 2 * few.ui + 1024) << few.ui << " bytes at 300 people";
}

// This user's own record from an earlier run (same user, same device, another presence
// key) is never a participant; the same user on another device is. A member the owner
// removes leaves the peers once the server has removed them, and stays out while the
// stream delivers their last record again; written anew (which only a member can), it is
// back.
TEST(FollowPresence, OwnOldRecordNeverAPeerAndARemovedMemberLeavesAtOnce) {
  FakeClock clock;
  Cloud c = signed_in_client(nowhere(), clock);
  follow_quietly(c, "m");
  const auto record = [](const std::string& uid, std::uint64_t device, double ts) {
    return R"({"uid":")" + uid + R"(","device":)" + std::to_string(device) + R"(,"ts":)" + json::Value(ts).dump() + "}";
  };
  const auto peers = [&] { return shown_after(c, "m", c.poll([](double) {})); };
  using Ids = std::vector<std::string>;
  const std::string tree = R"({"path":"/","data":{"old-run":)" + record("u1", 7, 5) + R"(,"laptop":)" +
                           record("u1", 8, 5) + R"(,"bob-1":)" + record("bob", 3, 5) + R"(,"bob-2":)" +
                           record("bob", 4, 5) + R"(,"cy":)" + record("cy", 5, 5) + "}}";
  c.stream_event(presence_stream(c, "m"), event("put", tree));
  // One record a person: of Bob's two at one time, the first key.
  EXPECT_EQ(peers(), (Ids{"bob-1", "cy", "laptop"}));

  // Once the server has removed them: the write's answer comes. The writes are taken out
  // of the client's requests at once, so that the transport's own failure (nothing
  // listens) finds none of them, however soon it comes.
  const auto take_removals = [&] {
    std::vector<Op> taken;
    for (auto it = c.ops.begin(); it != c.ops.end();) {
      if (!it->second.is<Op::AccessWrite>()) {
        ++it;
        continue;
      }
      taken.push_back(std::move(it->second));
      it = c.ops.erase(it);
    }
    return taken;
  };
  const auto answer = [&](std::vector<Op> removals) {
    for (Op& op : removals) c.handle(std::move(op), HttpResult(Reply{200, "null", nullptr}));
  };
  c.remove_member("m", "bob");
  std::vector<Op> removal = take_removals();
  ASSERT_EQ(removal.size(), 1u);
  EXPECT_EQ(peers(), (Ids{"no event"}));
  answer(std::move(removal));
  EXPECT_EQ(peers(), (Ids{"cy", "laptop"}));
  c.stream_event(presence_stream(c, "m"), event("put", tree));  // the stream reopened
  EXPECT_EQ(peers(), (Ids{"no event"}));
  EXPECT_EQ(shown_after(c, "m", {CloudEvent{CloudEvent::Peers{}}}), (Ids{"cy", "laptop"}));
  c.stream_event(presence_stream(c, "m"), event("put", R"({"path":"/bob-2","data":)" + record("bob", 4, 9) + "}"));
  EXPECT_EQ(peers(), (Ids{"bob-2", "cy", "laptop"}));
  // Removing someone with no record here changes nothing.
  c.remove_member("m", "nobody");
  answer(take_removals());
  EXPECT_EQ(peers(), (Ids{"no event"}));
}

// A presence record above the bound is never taken in: read on the stream's thread, an
// event that carries one (whole, or as one huge field) becomes that record's removal, and
// the records beside it stay as they are.
TEST(FollowPresence, OversizedRecordsAreDroppedOnTheReaderThread) {
  const std::string huge(client::kMaxPresenceRecordBytes + 1, 'n');
  const std::string big = R"({"uid":"x","name":")" + huge + R"("})";
  struct Case {
    const char* what;
    std::string name, data, tree_after;
  };
  const std::string before = R"({"big":{"uid":"x"},"ok":{"uid":"o"}})";
  const Case cases[] = {
      {"a whole tree", "put", R"({"path":"/","data":{"big":)" + big + R"(,"ok":{"uid":"o"}}})", R"({"ok":{"uid":"o"}})"},
      {"one record", "put", R"({"path":"/big","data":)" + big + "}", R"({"ok":{"uid":"o"}})"},
      {"one field", "put", R"({"path":"/big/name","data":")" + huge + R"("})", R"({"ok":{"uid":"o"}})"},
      {"fields in a patch", "patch",
       R"({"path":"/","data":{"big/color":"#123456","big/name":")" + huge + R"(","ok/x":1}})",
       R"({"ok":{"uid":"o","x":1}})"},
      {"small events pass", "patch", R"({"path":"/","data":{"big/name":"Bo"}})",
       R"({"big":{"name":"Bo","uid":"x"},"ok":{"uid":"o"}})"},
  };
  for (const Case& c : cases) {
    const ReadingPtr read = client::presence_event_reading(c.name, c.data);
    auto* presence = dynamic_cast<client::PresenceReading*>(read.get());
    ASSERT_TRUE(presence) << c.what;
    json::Value tree = parse(before);
    client::apply_parsed(tree, c.name, std::move(presence->data));
    EXPECT_EQ(tree.dump(), parse(c.tree_after).dump()) << c.what;
    // Read on the UI thread instead (no reading): the same tree.
    json::Value again = parse(before);
    json::Value data = parse(c.data);
    client::bound_presence_event(c.name, data);
    client::apply_parsed(again, c.name, std::move(data));
    EXPECT_EQ(again.dump(), parse(c.tree_after).dump()) << c.what;
  }
  EXPECT_FALSE(client::presence_event_reading("keep-alive", "null"));
  EXPECT_FALSE(client::presence_event_reading("put", "not json"));
}

// A record of megabytes planted in the database (the permissive rules stand for a write
// made past the shipped ones) never reaches the followed map's mirrored tree or peers.
TEST(FollowEmulator, APlantedHugePresenceRecordIsNotTakenIn) {
  VORNALITH_NEED_EMULATORS();
  Cloud c = Cloud::create(false, 11, CloudOptions{open_endpoints()});
  c.auth = sign_up(unique_email("Planted"));
  const std::string m = random_id(20);
  json::Object records;
  records.insert_or_assign("big", parse(R"({"uid":"x","name":")" + std::string(2'000'000, 'n') + R"(","ts":1})"));
  records.insert_or_assign("ok", parse(R"({"uid":"o","name":"Olga","ts":1})"));
  ASSERT_EQ(run_ok(rtdb::put(c.endpoints, "presence/" + m, c.auth->id_token, json::Value(std::move(records)))).status, 200);
  c.follow(m);
  const std::vector<CloudEvent> events = poll_until(c, [&](const std::vector<CloudEvent>& got) {
    return count_of<CloudEvent::Peers>(got) > 0;
  });
  ASSERT_GE(count_of<CloudEvent::Peers>(events), 1u);
  const Follow& f = c.follows.at(m);
  EXPECT_TRUE(f.peers.contains("ok"));
  EXPECT_FALSE(f.peers.contains("big"));
  EXPECT_FALSE(f.records.contains("big"));
  c.unfollow(m);
  settle(c);
}

// Any member may write records under as many keys as they like (the shipped rules stop
// that, records stored before them or past them do not): of each user only the newest is
// taken in (by "ts", equal times by key), and records that name no user
// not at all, whether they come as a whole tree or one by one.
// A presence key: a letter and a number.
std::string key_of(char letter, int n) {
  std::string key(1, letter);
  key += std::to_string(n);
  return key;
}

json::Value presence_of(std::string_view uid, int ts) {
  json::Object o;
  o.insert_or_assign("name", json::Value("M"));
  o.insert_or_assign("ts", json::Value(ts));
  o.insert_or_assign("uid", json::Value(uid));
  return json::Value(std::move(o));
}

TEST(FollowPresence, OnlyTheNewestRecordsOfEachUserAreTakenIn) {
  json::Object records;
  for (int i = 0; i < 10; ++i) records.insert_or_assign(key_of('m', i), presence_of("mal", 100 + i));
  records.insert_or_assign("t1", parse(R"({"uid":"tie","ts":7})"));
  for (const char* k : {"t0", "t2", "t3", "t4"}) records.insert_or_assign(k, parse(R"({"uid":"tie","ts":7})"));
  records.insert_or_assign("a1", parse(R"({"uid":"ann","ts":5})"));
  records.insert_or_assign("a2", parse(R"({"uid":"ann"})"));
  records.insert_or_assign("anon", parse(R"({"ts":1000})"));
  const json::Value tree(std::move(records));
  const std::string kept = R"({"a1":{"uid":"ann","ts":5},"m9":{"name":"M","uid":"mal","ts":109},)"
                           R"("t0":{"uid":"tie","ts":7}})";
  json::Value bounded = tree;
  client::bound_presence_per_user(bounded);
  EXPECT_EQ(bounded.dump(), parse(kept).dump());
  // A whole tree is bounded on the reader thread.
  const std::string whole = R"({"path":"/","data":)" + tree.dump() + "}";
  const ReadingPtr read = client::presence_event_reading("put", whole);
  auto* presence = dynamic_cast<client::PresenceReading*>(read.get());
  ASSERT_TRUE(presence);
  EXPECT_EQ(presence->data["data"].dump(), parse(kept).dump());
}

// Under the permissive rules (standing for any member's writes), one user's thirty
// records, then five more one by one, leave at most the bound of that user's peers.
TEST(FollowEmulator, OneUsersManyRecordsAreBounded) {
  VORNALITH_NEED_EMULATORS();
  Cloud c = Cloud::create(false, 11, CloudOptions{open_endpoints()});
  c.auth = sign_up(unique_email("Flood"));
  const std::string m = random_id(20);
  json::Object records;
  for (int i = 0; i < 30; ++i) records.insert_or_assign(key_of('d', 100 + i), presence_of("mal", 1000 + i));
  records.insert_or_assign("ok", parse(R"({"uid":"olga","name":"Olga","ts":1})"));
  ASSERT_EQ(run_ok(rtdb::put(c.endpoints, "presence/" + m, c.auth->id_token, json::Value(std::move(records)))).status,
            200);
  c.follow(m);
  (void)poll_until(c, [&](const std::vector<CloudEvent>& got) { return count_of<CloudEvent::Peers>(got) > 0; });
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(run_ok(rtdb::put(c.endpoints, "presence/" + m + "/" + key_of('e', i), c.auth->id_token,
                               presence_of("mal", 2000 + i)))
                  .status,
              200);
  (void)poll_until(c, [&](const std::vector<CloudEvent>&) { return c.follows.at(m).records.contains("e4"); });
  const Follow& f = c.follows.at(m);
  EXPECT_TRUE(f.records.contains("e4"));
  EXPECT_EQ(f.records.size(), client::kMaxPresencePerUser + 1);
  EXPECT_TRUE(f.peers.contains("ok"));
  EXPECT_EQ(std::count_if(f.peers.begin(), f.peers.end(), [](const auto& p) { return p.second.uid == "mal"; }),
            static_cast<std::ptrdiff_t>(client::kMaxPresencePerUser));
  c.unfollow(m);
  settle(c);
}

// [SECTION] Reopening, refusals and withdrawn access

TEST(FollowStreams, EndsWithoutDataBackOffToAMinute) {
  FakeClock clock;
  Cloud c = signed_in_client(nowhere(), clock);
  follow_quietly(c, "m");
  std::vector<double> delays;
  for (int i = 0; i < 7; ++i) {
    c.stream_event(i % 2 ? presence_stream(c, "m") : doc_stream(c, "m"), ended("Couldn't connect to server"));
    const Follow& f = c.follows.at("m");
    EXPECT_FALSE(f.doc_stream);
    EXPECT_FALSE(f.presence_stream);
    ASSERT_TRUE(f.retry_at);
    delays.push_back(*f.retry_at - *clock.t);
    follow_quietly(c, "m");
  }
  EXPECT_EQ(delays, (std::vector<double>{2, 4, 8, 16, 32, 60, 60}));
  // A stream that delivered data is reopened after 2 s, and the back-off starts again.
  c.stream_event(presence_stream(c, "m"), event("put", R"({"path":"/","data":null})"));
  c.stream_event(doc_stream(c, "m"), ended("connection lost"));
  EXPECT_EQ(*c.follows.at("m").retry_at - *clock.t, 2);
  follow_quietly(c, "m");
  c.stream_event(doc_stream(c, "m"), ended("connection lost"));
  EXPECT_EQ(*c.follows.at("m").retry_at - *clock.t, 4);

  // The reopening waits for its time, and for a refresh in flight.
  clock.advance(3.5);
  tick(c);
  EXPECT_FALSE(c.follows.at("m").doc_stream);
  clock.advance(0.5);
  c.refreshing = true;
  tick(c);
  EXPECT_FALSE(c.follows.at("m").doc_stream);
  c.refreshing = false;
  tick(c);
  EXPECT_TRUE(c.follows.at("m").doc_stream);
  EXPECT_TRUE(c.follows.at("m").presence_stream);
  EXPECT_FALSE(c.follows.at("m").retry_at);

  // A second follow opens no second pair.
  const std::uint64_t doc = doc_stream(c, "m");
  c.follow("m");
  EXPECT_EQ(doc_stream(c, "m"), doc);
}

TEST(FollowStreams, RefusedWithARefreshedTokenOrCancelledTheMapIsLostOnce) {
  for (const std::string second : {"HTTP 403 Forbidden", "cancel"}) {
    SCOPED_TRACE(second);
    FakeClock clock;
    Cloud c = signed_in_client(nowhere(), clock);
    follow_quietly(c, "m");
    // Refused at opening: the token is refreshed and the streams are tried again.
    c.stream_event(doc_stream(c, "m"), ended("HTTP 401 Unauthorized"));
    EXPECT_TRUE(c.refreshing);
    forget_refresh(c);
    EXPECT_EQ(*c.follows.at("m").retry_at - *clock.t, 2);
    // The refresh answered with a new token, and the streams open with it.
    c.refreshing = false;
    c.auth->id_token = "tok-refreshed";
    follow_quietly(c, "m");
    const std::uint64_t presence = presence_stream(c, "m");
    if (second == "cancel") {
      c.stream_event(doc_stream(c, "m"), event("put", R"({"path":"/","data":null})"));
      c.stream_event(presence, event("cancel", "null"));
    } else {
      c.stream_event(presence, ended(second));
    }
    // The other stream's message that was on its way finds nothing.
    c.stream_event(presence, event("cancel", "null"));
    std::vector<CloudEvent> events = c.poll([](double) {});
    std::size_t notices = 0;
    for (const CloudEvent& e : events)
      if (const auto* n = e.get<CloudEvent::Notice>()) {
        EXPECT_EQ(n->text, "You no longer have access to this map.");
        ++notices;
      }
    EXPECT_EQ(notices, 1u);
    EXPECT_FALSE(c.follows.contains("m"));
    EXPECT_TRUE(c.revoked.contains("m"));

    // Nothing reaches the lost map: no record comes back, no entry or pointer is sent.
    const std::size_t before = quiet_ops(c);
    c.follow("m");
    EXPECT_FALSE(c.follows.contains("m"));
    c.push("m", {{"k", Entry{json::Value(1), {1, 7}}}});
    EXPECT_FALSE(c.follows.contains("m"));
    for (int i = 0; i < 3; ++i) {
      c.follows["m"].own = own_record(static_cast<float>(i));  // the hub's presence write
      c.follows["m"].dirty = true;
      clock.advance(0.2);
      tick(c);
    }
    c.unfollow("m");
    EXPECT_EQ(quiet_ops(c), before);
    EXPECT_FALSE(c.follows.contains("m"));

    // Opened again: it may be followed again.
    c.access_regained("m");
    c.follow("m");
    EXPECT_TRUE(c.follows.contains("m"));
    EXPECT_TRUE(c.follows.at("m").doc_stream);
  }
}

TEST(FollowStreams, RefusedAgainWithTheSameTokenIsAnOutageNotAWithdrawal) {
  // The refresh did not get through (the token service is out of reach), so the streams
  // reopen with the token refused before: that says nothing about access. The map stays
  // followed, backs off and asks for the token again; a refreshed token refused as well
  // is a withdrawal.
  FakeClock clock;
  Cloud c = signed_in_client(nowhere(), clock);
  follow_quietly(c, "m");
  std::vector<double> delays;
  for (int i = 0; i < 5; ++i) {
    c.stream_event(doc_stream(c, "m"), ended("HTTP 401 Unauthorized"));
    EXPECT_TRUE(c.refreshing) << i;
    forget_refresh(c);
    c.refreshing = false;  // the refresh failed
    ASSERT_TRUE(c.follows.contains("m")) << i;
    delays.push_back(*c.follows.at("m").retry_at - *clock.t);
    follow_quietly(c, "m");
  }
  EXPECT_EQ(delays, (std::vector<double>{2, 4, 8, 16, 32}));
  EXPECT_TRUE(c.revoked.empty());
  EXPECT_TRUE(c.events.empty());
  c.auth->id_token = "tok-refreshed";
  follow_quietly(c, "m");  // still open with the old token: nothing changes until it ends
  c.stream_event(doc_stream(c, "m"), ended("HTTP 401 Unauthorized"));
  forget_refresh(c);
  c.refreshing = false;
  follow_quietly(c, "m");
  c.stream_event(doc_stream(c, "m"), ended("HTTP 403 Forbidden"));
  EXPECT_FALSE(c.follows.contains("m"));
  EXPECT_TRUE(c.revoked.contains("m"));
}

TEST(FollowStreams, DataBetweenRefusalsEarnsAnotherRefresh) {
  FakeClock clock;
  Cloud c = signed_in_client(nowhere(), clock);
  follow_quietly(c, "m");
  for (int i = 0; i < 3; ++i) {
    c.stream_event(doc_stream(c, "m"), ended("HTTP 401 Unauthorized"));
    EXPECT_TRUE(c.refreshing);
    forget_refresh(c);
    c.refreshing = false;
    follow_quietly(c, "m");
    c.stream_event(doc_stream(c, "m"), event("put", R"({"path":"/","data":null})"));
  }
  EXPECT_TRUE(c.follows.contains("m"));
  EXPECT_TRUE(c.revoked.empty());
}

TEST(FollowStreams, InvitationsRefusedOfflineAndCancelled) {
  FakeClock clock;
  Cloud c = signed_in_client(nowhere(), clock);
  auto reopen = [&] {
    c.watch_invites();
    drop_stream_messages(c, 1);
  };
  auto delay = [&] { return *c.invite_watch.retry_at - *clock.t; };
  reopen();
  EXPECT_EQ(c.invite_watch.key, "ann@example,com");
  std::vector<double> delays;
  for (int i = 0; i < 7; ++i) {
    c.stream_event(c.invite_watch.stream->id(), ended("Couldn't connect to server"));
    EXPECT_FALSE(c.invite_watch.stream);
    delays.push_back(delay());
    reopen();
  }
  EXPECT_EQ(delays, (std::vector<double>{2, 4, 8, 16, 32, 60, 60}));

  // Data: the list, and the next end waits 2 s.
  c.stream_event(c.invite_watch.stream->id(), event("put", R"({"path":"/","data":{"m1":"editor"}})"));
  EXPECT_TRUE(c.invite_watch.loaded);
  ASSERT_EQ(c.events.size(), 1u);
  ASSERT_TRUE(c.events[0].get<CloudEvent::Invites>());
  EXPECT_EQ(c.events[0].get<CloudEvent::Invites>()->invites, (std::vector<Invite>{{"m1", "editor", "", "", "", 0}}));
  c.stream_event(c.invite_watch.stream->id(), ended("connection lost"));
  EXPECT_EQ(delay(), 2);
  reopen();

  // Refused: one refresh, then a second refusal counts as a withdrawal: 30 s.
  c.stream_event(c.invite_watch.stream->id(), ended("HTTP 401 Unauthorized"));
  EXPECT_TRUE(c.refreshing);
  forget_refresh(c);
  EXPECT_EQ(delay(), 2);
  // The reopening waits for the refresh.
  clock.advance(2);
  tick(c);
  EXPECT_FALSE(c.invite_watch.stream);
  c.refreshing = false;
  c.auth->id_token = "tok-refreshed";
  tick(c);
  ASSERT_TRUE(c.invite_watch.stream);
  drop_stream_messages(c, 1);
  c.stream_event(c.invite_watch.stream->id(), ended("HTTP 401 Unauthorized"));
  EXPECT_FALSE(c.refreshing);
  EXPECT_FALSE(c.invite_watch.loaded);
  EXPECT_EQ(delay(), 30);
  reopen();
  c.stream_event(c.invite_watch.stream->id(), event("cancel", "null"));
  EXPECT_EQ(delay(), 30);

  // Neither refusals nor the withdrawal speak to the user.
  EXPECT_TRUE(c.poll([](double) {}).empty());
  // Signing out forgets the watch.
  c.sign_out();
  EXPECT_TRUE(c.invite_watch.key.empty());
  EXPECT_FALSE(c.invite_watch.stream);
}

// A stream the server refuses with the client's token: the loopback server answers the
// first pair of streams with a refusal, the pair after the refresh with a refusal again.
TEST(FollowStreams, RefusedAgainAfterTheRefreshOverTheWire) {
  // Beside the map's two pairs of streams, the refresh re-reads the lists: the
  // invitations stream and its one read are refused too.
  std::deque<CannedResponse> answers;
  for (int i = 0; i < 12; ++i)
    answers.push_back(CannedServer::simple(401, "Unauthorized", R"({"error":"Permission denied"})"));
  CannedServer database(std::move(answers));
  std::deque<CannedResponse> tokens;
  for (int i = 0; i < 3; ++i)
    tokens.push_back(CannedServer::simple(200, "OK", R"({"id_token":"tok2","refresh_token":"refresh2","expires_in":"3600"})"));
  CannedServer token(std::move(tokens));
  Endpoints e = database_at(database);
  e.token = token.url("");
  FakeClock clock;
  Cloud c = signed_in_client(e, clock);
  c.follow("m");
  std::vector<CloudEvent> events;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!c.revoked.contains("m") && std::chrono::steady_clock::now() < until) {
    for (CloudEvent& ev : c.poll([](double) {})) events.push_back(std::move(ev));
    if (c.follows.contains("m") && c.follows.at("m").retry_at) clock.advance(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(c.revoked.contains("m"));
  EXPECT_EQ(c.auth->id_token, "tok2");
  std::size_t lost = 0;
  for (const CloudEvent& ev : events)
    if (const auto* n = ev.get<CloudEvent::Notice>()) lost += n->text == kAccessWithdrawn ? 1 : 0;
  EXPECT_EQ(lost, 1u);
  // Only streams and reads went out (a stream cancelled with its pair may not have been
  // sent at all).
  for (const Recorded& r : recorded(database)) EXPECT_EQ(r.method, "GET") << r.target;
}

// [SECTION] Two accounts on the emulators

// An unsigned token for `uid` as the identity emulator writes them, expiring at `expires`.
std::string short_token(const std::string& uid, const std::string& email, double expires) {
  return unsigned_token(uid, email, true, expires);
}

Cloud emulator_client(const std::string& tag) {
  Cloud c = Cloud::create(false, 11, CloudOptions{emulator_endpoints()});
  c.auth = sign_up(unique_email(tag));
  return c;
}

// The owner's share of a fresh map: its meta and the owner's membership in one update.
std::string share_map(Cloud& owner) {
  const std::string m = random_id(20);
  json::Object meta;
  meta.insert_or_assign("owner", json::Value(owner.auth->session.uid));
  meta.insert_or_assign("title", json::Value("Plans"));
  meta.insert_or_assign("linkRole", json::Value("none"));
  meta.insert_or_assign("created", json::Value(1700000000));
  meta.insert_or_assign("modified", json::Value(1700000000));
  json::Object update;
  update.insert_or_assign("maps/" + m + "/meta", json::Value(std::move(meta)));
  update.insert_or_assign("maps/" + m + "/members/" + owner.auth->session.uid, json::Value("owner"));
  update.insert_or_assign("maps/" + m + "/people/" + owner.auth->session.uid, owner.profile());
  EXPECT_EQ(run_ok(rtdb::patch(owner.endpoints, "", owner.auth->id_token, update)).status, 200);
  return m;
}

void add_member(Cloud& owner, const std::string& m, Cloud& member) {
  json::Object update;
  update.insert_or_assign("maps/" + m + "/members/" + member.auth->session.uid, json::Value("editor"));
  EXPECT_EQ(run_ok(rtdb::patch(owner.endpoints, "", owner.auth->id_token, update)).status, 200);
}

// Polls both clients until `done` holds for what `watched` reported.
std::vector<CloudEvent> poll_pair(Cloud& a, Cloud& b, const std::function<bool(const std::vector<CloudEvent>&)>& done) {
  std::vector<CloudEvent> b_events;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    tick(a);
    for (CloudEvent& e : b.poll([](double) {})) b_events.push_back(std::move(e));
    if (done(b_events)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return b_events;
}

// Whether the last change of the record `id` among `events` shows it (`present`) or
// takes it away.
bool has_peer(const std::vector<CloudEvent>& events, const std::string& id, bool present) {
  for (auto e = events.rbegin(); e != events.rend(); ++e)
    if (const auto* p = e->get<CloudEvent::Peers>())
      for (auto c = p->changes.rbegin(); c != p->changes.rend(); ++c)
        if (c->key == id) return c->peer.has_value() == present;
  return false;
}

TEST(FollowEmulator, PatchesAndPresenceReachTheOtherAndUnfollowRemovesTheRecord) {
  VORNALITH_NEED_EMULATORS();
  Cloud a = emulator_client("FollowA");
  Cloud b = emulator_client("FollowB");
  const std::string m = share_map(a);
  add_member(a, m, b);
  a.follow(m);
  b.follow(m);
  // Both streams of the other deliver their first put before anything is written, read
  // on the stream's thread with its fingerprint.
  const std::vector<CloudEvent> first = poll_pair(a, b, [](const auto& ev) {
    return count_of<CloudEvent::DocEntries>(ev) > 0 && count_of<CloudEvent::Peers>(ev) > 0;
  });
  for (const CloudEvent& e : first)
    if (const auto* d = e.get<CloudEvent::DocEntries>()) {
      EXPECT_TRUE(d->full_put);
      EXPECT_EQ(d->fingerprint, Fingerprint::of(d->entries));
    }

  a.push(m, {{"n/5/text", Entry{json::Value("Hi"), {3, 11}}}});
  a.follows[m].own = Peer{.uid = a.auth->session.uid, .name = "Ann", .color = "#112233", .x = 1.0f, .y = 2.0f, .device = 11};
  a.follows[m].dirty = true;
  std::vector<CloudEvent> got = poll_pair(a, b, [&](const auto& ev) {
    bool entry = false;
    for (const CloudEvent& e : ev)
      if (const auto* d = e.get<CloudEvent::DocEntries>())
        entry = entry || (d->entries.contains("n/5/text") && d->entries.at("n/5/text") == Entry{json::Value("Hi"), {3, 11}});
    return entry && has_peer(ev, a.presence_key(), true);
  });
  ASSERT_TRUE(has_peer(got, a.presence_key(), true));
  const Peer& seen = b.follows.at(m).peers.at(a.presence_key());
  EXPECT_EQ(seen.uid, a.auth->session.uid);
  EXPECT_EQ(seen.x, 1.0f);
  // The server's time is in milliseconds since 1970, not seconds: any time from 2001 to
  // 2286 has 13 digits in milliseconds (10 in seconds).
  EXPECT_GE(seen.ts, 1e12);
  EXPECT_LT(seen.ts, 1e13);

  a.unfollow(m);
  got = poll_pair(a, b, [&](const auto& ev) { return has_peer(ev, a.presence_key(), false); });
  EXPECT_TRUE(has_peer(got, a.presence_key(), false));
  EXPECT_TRUE(run_ok(rtdb::get(b.endpoints, "presence/" + m + "/" + a.presence_key(), b.auth->id_token)).json().is_null());
  settle(a);
}

// The emulator revokes a stream whose token expires; the client refreshes its token and
// opens the streams again, which then carry the writes made after.
TEST(FollowEmulator, RevokedStreamsReopenWithTheRefreshedToken) {
  VORNALITH_NEED_EMULATORS();
  Cloud a = emulator_client("Revoke");
  Cloud owner = emulator_client("RevokeOwner");
  const std::string m = share_map(owner);
  add_member(owner, m, a);
  const std::string expiring = short_token(a.auth->session.uid, a.auth->session.email, system_clock_seconds() + 2);
  a.auth->id_token = expiring;
  a.follow(m);
  const std::uint64_t first = doc_stream(a, m);
  std::vector<CloudEvent> events = poll_until(a, [&](const auto&) {
    return a.follows.at(m).doc_stream && doc_stream(a, m) != first && a.auth->id_token != expiring && !a.refreshing;
  });
  ASSERT_NE(doc_stream(a, m), first) << "the streams were not reopened";
  EXPECT_GE(count_of<CloudEvent::SignedIn>(events), 1u);  // the refresh was adopted
  EXPECT_TRUE(a.revoked.empty());

  owner.push(m, {{"n/1/text", Entry{json::Value("after"), {9, 1}}}});
  events = poll_pair(owner, a, [&](const auto& ev) {
    for (const CloudEvent& e : ev)
      if (const auto* d = e.get<CloudEvent::DocEntries>(); d && d->entries.contains("n/1/text")) return true;
    return false;
  });
  bool delivered = false;
  for (const CloudEvent& e : events)
    if (const auto* d = e.get<CloudEvent::DocEntries>(); d && d->entries.contains("n/1/text")) delivered = true;
  EXPECT_TRUE(delivered);
  EXPECT_EQ(count_of<CloudEvent::Notice>(events), 0u);
}

// The member's token has expired and the token service is out of reach for a while (a
// closed port): the streams are refused again and again with the same old token, which
// says nothing about access. The member, still an editor, keeps following without any
// notice; once the token service answers, the streams reopen and carry the owner's writes.
TEST(FollowEmulator, TokenServiceDownKeepsFollowingAndRecovers) {
  VORNALITH_NEED_EMULATORS();
  FakeClock clock;
  Cloud a = Cloud::create(false, 11, CloudOptions{emulator_endpoints(), clock.clock()});
  a.auth = sign_up(unique_email("Outage"));
  Cloud owner = emulator_client("OutageOwner");
  const std::string m = share_map(owner);
  add_member(owner, m, a);
  const std::string token_service = a.endpoints.token;
  a.endpoints.token = "http://127.0.0.3:9";
  const std::string stale = short_token(a.auth->session.uid, a.auth->session.email, system_clock_seconds() - 60);
  a.auth->id_token = stale;
  a.follow(m);
  std::vector<CloudEvent> events;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Refused at least four times: the back-off has grown past 8 s.
  while (std::chrono::steady_clock::now() < until && a.follows.contains(m) && a.follows.at(m).reopening.delay < 16) {
    for (CloudEvent& e : a.poll([](double) {})) events.push_back(std::move(e));
    clock.advance(0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(a.follows.contains(m));
  EXPECT_GE(a.follows.at(m).reopening.delay, 16);
  EXPECT_TRUE(a.revoked.empty());
  EXPECT_EQ(a.auth->id_token, stale);
  for (const CloudEvent& e : events)
    if (const auto* n = e.get<CloudEvent::Notice>()) {
      EXPECT_NE(n->text, kAccessWithdrawn);
    }

  // The token service is back: the next refresh gets through and the streams deliver.
  a.endpoints.token = token_service;
  owner.push(m, {{"n/1/text", Entry{json::Value("back"), {9, 1}}}});
  events.clear();
  const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool delivered = false;
  while (!delivered && std::chrono::steady_clock::now() < later) {
    tick(owner);
    for (CloudEvent& e : a.poll([](double) {})) {
      if (const auto* d = e.get<CloudEvent::DocEntries>(); d && d->entries.contains("n/1/text")) delivered = true;
      events.push_back(std::move(e));
    }
    clock.advance(0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(delivered);
  EXPECT_NE(a.auth->id_token, stale);
  EXPECT_TRUE(a.revoked.empty());
  for (const CloudEvent& e : events)
    if (const auto* n = e.get<CloudEvent::Notice>()) {
      EXPECT_NE(n->text, kAccessWithdrawn);
    }
}

// The owner removes a member while the member follows the map: the member's streams lose
// their read access ("cancel"), which shows one notice, and nothing more is sent there.
TEST(FollowEmulator, RemovedByTheOwnerOneNoticeAndNoSendsAfter) {
  VORNALITH_NEED_EMULATORS();
  Cloud owner = emulator_client("Owner");
  Cloud member = emulator_client("Member");
  const std::string m = share_map(owner);
  {
    // Only the access rules withdraw the stream: a stranger must not read the document.
    Cloud stranger = emulator_client("Stranger");
    ASSERT_FALSE(run_ok(rtdb::get(stranger.endpoints, "maps/" + m + "/doc", stranger.auth->id_token)).ok())
        << "the emulator runs without access rules";
  }
  add_member(owner, m, member);
  member.follow(m);
  poll_until(member, [](const auto& ev) { return count_of<CloudEvent::DocEntries>(ev) > 0; });
  ASSERT_TRUE(member.follows.contains(m));

  json::Object removal;
  removal.insert_or_assign("maps/" + m + "/members/" + member.auth->session.uid, json::Value());
  removal.insert_or_assign("maps/" + m + "/people/" + member.auth->session.uid, json::Value());
  ASSERT_EQ(run_ok(rtdb::patch(owner.endpoints, "", owner.auth->id_token, removal)).status, 200);
  std::vector<CloudEvent> events = poll_until(member, [&](const auto&) { return member.revoked.contains(m); });
  ASSERT_TRUE(member.revoked.contains(m));
  // Edits and pointer moves keep coming from the editor for a while.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  float x = 0;
  while (std::chrono::steady_clock::now() < until) {
    member.push(m, {{"n/1/text", Entry{json::Value("late"), {5, 11}}}});
    member.follows[m].own = Peer{.uid = member.auth->session.uid, .x = x += 1};
    member.follows[m].dirty = true;
    for (CloudEvent& e : member.poll([](double) {})) events.push_back(std::move(e));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  member.follow(m);
  EXPECT_TRUE(member.ops.empty());
  EXPECT_FALSE(member.follows.contains(m));
  EXPECT_EQ(count_of<CloudEvent::Notice>(events), 1u);
  EXPECT_TRUE(run_ok(rtdb::get(owner.endpoints, "maps/" + m + "/doc/n", owner.auth->id_token)).json().is_null());
}

// [SECTION] Many records of one member

// A presence stream's mirror on its reader thread: each event is applied there and the
// records it touched bounded at once (one record a person, the newest; none that names no
// one; none above the size bound), and the UI thread is handed the records that changed:
// all of them at a put of the whole tree, else those the event touched or dropped.
TEST(FollowPresence, TheReaderThreadsMirrorKeepsOneRecordAPerson) {
  const std::string huge(client::kMaxPresenceRecordBytes + 1, 'n');
  struct Step {
    const char* what;
    const char* name;
    std::string data;
    std::string tree_after;
  };
  const std::vector<Step> steps = {
      {"a whole tree", "put",
       R"({"path":"/","data":{"a":{"uid":"ann","ts":1},"m1":{"uid":"mal","ts":5},"m2":{"uid":"mal","ts":6},)"
       R"("x":{"ts":9}}})",
       R"({"a":{"uid":"ann","ts":1},"m2":{"uid":"mal","ts":6}})"},
      {"a newer record under another key, the kept one removed", "patch",
       R"({"path":"/","data":{"m3":{"uid":"mal","ts":7},"m2":null,"m0":{"uid":"mal","ts":2}}})",
       R"({"a":{"uid":"ann","ts":1},"m3":{"uid":"mal","ts":7}})"},
      {"an older record of the same person", "put", R"({"path":"/m4","data":{"uid":"mal","ts":3}})",
       R"({"a":{"uid":"ann","ts":1},"m3":{"uid":"mal","ts":7}})"},
      {"a field of a kept record", "put", R"({"path":"/m3/x","data":3})",
       R"({"a":{"uid":"ann","ts":1},"m3":{"uid":"mal","ts":7,"x":3}})"},
      {"a record left", "put", R"({"path":"/a","data":null})", R"({"m3":{"uid":"mal","ts":7,"x":3}})"},
      {"a record written field by field", "patch", R"({"path":"/","data":{"b/uid":"bob","b/ts":2}})",
       R"({"b":{"uid":"bob","ts":2},"m3":{"uid":"mal","ts":7,"x":3}})"},
      {"an oversized record", "put", R"({"path":"/big","data":{"uid":"zed","ts":1,"name":")" + huge + R"("}})",
       R"({"b":{"uid":"bob","ts":2},"m3":{"uid":"mal","ts":7,"x":3}})"},
      {"a kept record grown past the bound", "put", R"({"path":"/b/name","data":")" + huge + R"("})",
       R"({"m3":{"uid":"mal","ts":7,"x":3}})"},
      {"equal times: the first key", "patch",
       R"({"path":"/","data":{"z9":{"uid":"cy","ts":4},"c1":{"uid":"cy","ts":4}}})",
       R"({"c1":{"uid":"cy","ts":4},"m3":{"uid":"mal","ts":7,"x":3}})"},
  };
  const EventReader reader = client::presence_stream_reader();
  std::map<std::string, Peer> handed;  // what the UI thread holds from the changes
  for (const Step& step : steps) {
    const ReadingPtr read = reader(step.name, step.data);
    auto* presence = dynamic_cast<client::PresenceReading*>(read.get());
    ASSERT_TRUE(presence) << step.what;
    EXPECT_TRUE(presence->mirrored) << step.what;
    EXPECT_EQ(presence->whole, &step == &steps.front()) << step.what;
    if (presence->whole) handed.clear();
    EXPECT_LE(presence->changes.size(), presence->whole ? 2u : 3u) << step.what;
    for (const PeerChange& c : presence->changes) {
      if (c.peer) handed.insert_or_assign(c.key, *c.peer);
      else handed.erase(c.key);
    }
    EXPECT_EQ(handed, client::peers_in(parse(step.tree_after), "")) << step.what;
  }
  EXPECT_FALSE(reader("keep-alive", "null"));
  EXPECT_FALSE(reader("put", "not json"));
}

// Anyone who owns a map may invite any address, and anyone may make maps: twenty thousand
// invitations to one account. The stream's thread applies each event to its mirror and
// makes the cards' list there; the UI thread takes the list and the tree as they were
// made (the very list the reader made reaches the hub's event), and its former tree is
// freed on the stream's thread at the next event.
TEST(FollowStreams, TwentyThousandInvitationsAreMadeOnTheStreamsThreadAndTakenWhole) {
  constexpr int kCount = 20'000;
  json::Object all;
  for (int i = 0; i < kCount; ++i) {
    json::Object from;
    from.insert_or_assign("name", json::Value("Bo"));
    from.insert_or_assign("email", json::Value("bo@x.org"));
    json::Object invite;
    invite.insert_or_assign("role", json::Value(i % 2 ? "viewer" : "editor"));
    invite.insert_or_assign("title", json::Value("Plan " + std::to_string(i)));
    invite.insert_or_assign("from", json::Value(std::move(from)));
    invite.insert_or_assign("at", json::Value(1'700'000'000'000 + i));
    all.insert_or_assign("m" + std::to_string(i), json::Value(std::move(invite)));
  }
  json::Object put;
  put.insert_or_assign("path", json::Value("/"));
  put.insert_or_assign("data", json::Value(std::move(all)));
  const std::string whole = json::Value(std::move(put)).dump();
  const std::string one_more =
      R"({"path":"/","data":{"new":{"role":"editor","title":"Newest","from":{"name":"Cy"},"at":1800000000000},)"
      R"("m0":null}})";

  client::InviteMirror mirror;
  FakeClock clock;
  Cloud c = signed_in_client(nowhere(), clock);
  c.watch_invites();
  drop_stream_messages(c, 1);
  const std::uint64_t stream = c.invite_watch.stream->id();
  std::vector<const Invite*> made;
  for (const auto& [name, data] : {std::pair{"put", whole}, std::pair{"patch", one_more}}) {
    const ReadingPtr read = mirror.read(name, data);
    auto* invites = dynamic_cast<client::InvitesReading*>(read.get());
    ASSERT_NE(invites, nullptr) << name;
    made.push_back(invites->list.data());
    c.events.clear();
    c.stream_event(stream, StreamEvent{StreamEvent::Event{name, data, read}});
    ASSERT_EQ(c.events.size(), 1u) << name;
    const auto* event = c.events[0].get<CloudEvent::Invites>();
    ASSERT_NE(event, nullptr) << name;
    EXPECT_EQ(event->invites.data(), made.back()) << name << ": the list the reader made";
    ASSERT_EQ(event->invites.size(), static_cast<std::size_t>(kCount)) << name;
    // Newest first.
    EXPECT_EQ(event->invites.front().map, std::string(name) == "put" ? "m19999" : "new") << name;
    EXPECT_EQ(event->invites.back().map, std::string(name) == "put" ? "m0" : "m1") << name;
  }
  // The tree the UI thread holds is the mirror's: its lookups read it.
  EXPECT_NE(c.invite_watch.tree.find("new"), nullptr);
  EXPECT_EQ(c.invite_watch.tree.find("m0"), nullptr);
  EXPECT_EQ(c.invite_watch.tree.as_object()->size(), static_cast<std::size_t>(kCount));
  // Each reading the UI thread let go of (the last one holding its former tree) is freed
  // by the mirror at its next event.
  EXPECT_EQ(mirror.held(), 1u);
  (void)mirror.read("keep-alive", "null");
  EXPECT_EQ(mirror.held(), 0u);
}

// One member's 40,000 presence records in one update (stored past the shipped rules,
// which give an account one record), written twice as a member rewrites them: every
// presence event the stream's thread hands to the UI thread holds one record a person,
// and the mirrored tree and the peers keep that member's newest alone.
TEST(FollowEmulator, FortyThousandRecordsOfOneMemberReachTheUIThreadAsOne) {
  VORNALITH_NEED_EMULATORS();
  Cloud c = Cloud::create(false, 11, CloudOptions{open_endpoints()});
  c.auth = sign_up(unique_email("Crowd"));
  const std::string m = random_id(20);
  ASSERT_EQ(
      run_ok(rtdb::put(c.endpoints, "presence/" + m + "/olga", c.auth->id_token, presence_of("olga", 1))).status,
      200);
  c.follow(m);
  (void)poll_until(c, [&](const std::vector<CloudEvent>& got) { return count_of<CloudEvent::Peers>(got) > 0; });
  constexpr int kRecords = 40'000;
  std::size_t most_handed = 0;  // the most records one presence event brought the UI thread
  for (const int round : {1, 2}) {
    SCOPED_TRACE(round);
    std::vector<json::Member> many;
    for (int i = 0; i < kRecords; ++i) many.push_back({key_of('r', i), presence_of("mal", round * 100'000 + i)});
    ASSERT_EQ(run_ok(rtdb::patch(c.endpoints, "presence/" + m, c.auth->id_token,
                                 json::Object::from_members(std::move(many))))
                  .status,
              200);
    const double newest_ts = round * 100'000 + kRecords - 1;
    const auto arrived = [&] {
      const auto& records = c.follows.at(m).records;
      const auto kept = records.find(key_of('r', kRecords - 1));
      return kept != records.end() && kept->second.ts == newest_ts;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!arrived() && std::chrono::steady_clock::now() < until) {
      for (Msg& msg : c.net.take_inbox()) {
        if (const auto* s = std::get_if<Msg::Stream>(&msg.kind))
          if (const auto* ev = std::get_if<StreamEvent::Event>(&s->event.kind))
            if (const auto* read = dynamic_cast<const client::PresenceReading*>(ev->reading.get())) {
              most_handed = std::max(most_handed, read->changes.size());
            }
        c.net.push(std::move(msg));
      }
      (void)c.poll([](double) {});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(arrived());
    const Follow& f = c.follows.at(m);
    EXPECT_EQ(f.records.size(), 2u);
    EXPECT_TRUE(f.peers.contains("olga"));
    EXPECT_EQ(std::count_if(f.peers.begin(), f.peers.end(), [](const auto& p) { return p.second.uid == "mal"; }), 1);
  }
  EXPECT_LE(most_handed, 2u);
  c.unfollow(m);
  settle(c);
}

}  // namespace
}  // namespace vornalith::cloud
