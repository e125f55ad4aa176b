// Tests of presence judged by the server's clock and of leaving at the application's end:
// on a clock the test moves, with the server's time read from the reply of the client's
// own presence write (a loopback server that answers with a time the test chose), a
// record the server's time makes older than the expiry never shows, wherever our clock
// stands, while a record written again comes back; a write whose reply carries no time
// leaves our clock to judge; and, against the emulators with two accounts and one
// client's clock an hour off, the other's live record shows, and leaving at exit removes
// it from the server and from the other's peers.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/cloud.hpp"
#include "app/cloud/follow.hpp"
#include "app/cloud/rtdb.hpp"
#include "tests/app/cloud/canned_server.hpp"
#include "tests/app/cloud/emulators.hpp"

namespace vornalith::cloud {
namespace {

using namespace testing;
using Ids = std::vector<std::string>;

// A clock the test moves by hand.
struct FakeClock {
  std::shared_ptr<double> t = std::make_shared<double>(1'700'000'000.0);
  Clock clock() const {
    return [t = t] { return *t; };
  }
  void advance(double s) const { *t += s; }
};

// Port 9 on 127.0.0.3: nothing listens there, so streams fail at once.
Endpoints nowhere() {
  Endpoints e = Endpoints::emulators("127.0.0.3");
  e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.3:9";
  return e;
}

// Follows map "m" as user "u1" on device 7; its streams (which cannot connect) are
// silenced, so the test speaks for the presence stream through `stream_event` alone.
Cloud following_client(Endpoints e, const Clock& clock) {
  Cloud c = Cloud::create(false, 7, CloudOptions{std::move(e), clock});
  c.auth = Auth{Session{"u1", "ann@example.com", "Ann", "", "password", true, "refresh"}, "tok", 1e12};
  c.follow("m");
  std::size_t ended = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ended < 2 && std::chrono::steady_clock::now() < until) {
    for (Msg& m : c.net.take_inbox()) {
      if (std::holds_alternative<Msg::Stream>(m.kind))
        ++ended;
      else
        c.net.push(std::move(m));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ended, 2u);
  return c;
}

std::string record(const std::string& uid, double ts) {
  return R"({"uid":")" + uid + R"(","name":")" + uid + R"(","ts":)" + json::Value(ts).dump() + "}";
}

void deliver(Cloud& c, const std::string& name, const std::string& data) {
  c.stream_event(c.follows.at("m").presence_stream->id(), StreamEvent{StreamEvent::Event{name, data}});
}

// The peers `c` shows once a poll gave `events`; "no event" when they changed none (each
// `CloudEvent::Peers` carries the records that changed).
Ids peers_of(const Cloud& c, const std::vector<CloudEvent>& events) {
  if (std::none_of(events.begin(), events.end(), [](const CloudEvent& e) { return e.get<CloudEvent::Peers>(); }))
    return {"no event"};
  Ids out;
  for (const auto& [map, f] : c.follows)
    for (const auto& [id, p] : f.peers) out.push_back(id);
  return out;
}
Ids peers(Cloud& c) { return peers_of(c, c.poll([](double) {})); }

// Polls until the reply of the presence write has been handled (or 20 s have passed).
std::vector<CloudEvent> until_answered(Cloud& c) {
  return poll_until(c, [&](const auto&) { return c.ops.empty(); });
}

// [SECTION] A loopback server that names its time

// The server's clock stands `offset` seconds from ours (an hour either way, or none): a
// record whose server time is 25 s old (or 0) never shows, one written 5 s ago does until
// 20 s after it was written, and a record written anew comes back. Until the reply of
// this device's own write has told the server's time, no record shows at all.
TEST(PresenceTime, ARecordTheServersClockCallsStaleNeverShowsWhereverOurClockStands) {
  for (const double offset : {3600.0, -3600.0, 0.0}) {
    SCOPED_TRACE(offset);
    FakeClock clock;
    Cloud c = following_client(nowhere(), clock.clock());
    const double server_ms = (*clock.t + offset) * 1000;  // the server's time now
    CannedServer server({CannedServer::simple(200, "OK", record("u1", server_ms))});
    c.endpoints.database = server.url("");
    c.follows.at("m").own = Peer{.uid = "u1", .name = "Ann", .color = "#112233", .device = 7};
    c.follows.at("m").dirty = true;

    // The stream delivers before the own write has been answered: held.
    const std::string tree = R"({"path":"/","data":{"live":)" + record("bo", server_ms - 5000) + R"(,"stale":)" +
                             record("cy", server_ms - 25000) + R"(,"zero":)" + record("di", 0) + "}}";
    deliver(c, "put", tree);
    EXPECT_EQ(peers(c), Ids{"no event"}) << "shown before the server's time was known";
    // That poll sent the own write; its reply tells the server's time.
    EXPECT_EQ(peers_of(c, until_answered(c)), Ids{"live"});
    ASSERT_TRUE(c.server_clock.offset);
    EXPECT_NEAR(*c.server_clock.offset, offset, 1e-3);
    EXPECT_EQ(server.requests().size(), 1u);

    // The stream reopens and delivers the same tree: nothing comes back.
    deliver(c, "put", tree);
    EXPECT_EQ(peers(c), Ids{"no event"});
    // The stale record is written anew: present again.
    clock.advance(14);
    deliver(c, "put", R"({"path":"/stale","data":)" + record("cy", server_ms + 14000) + "}");
    EXPECT_EQ(peers(c), (Ids{"live", "stale"}));
    // 20 s after the live record was written by the server's clock, 15 s after it came.
    clock.advance(0.5);
    EXPECT_EQ(peers(c), Ids{"no event"});
    clock.advance(0.5);
    EXPECT_EQ(peers(c), Ids{"stale"});
    // Read once: the next presence writes ask nothing of the server's clock.
    c.follows.at("m").dirty = true;
    tick(c);
    for (const auto& [id, op] : c.ops)
      if (const auto* quiet = std::get_if<Op::Quiet>(&op.kind)) {
        EXPECT_FALSE(quiet->time_probe);
      }
  }
}

// A write whose answer tells no usable time (a reply without one, a refusal, or one that
// came so late that the moment of its stamp cannot be placed) holds nothing back: the
// records are judged by our clock alone, as before any reading, and the next presence
// write reads the time again.
TEST(PresenceTime, AWriteWhoseAnswerTellsNoUsableTimeLeavesOurClockToJudge) {
  struct Case {
    const char* what;
    int status;
    bool with_time;
    double late;  // seconds on our clock between the write and its answer
  };
  const Case cases[] = {
      {"no time in the reply", 200, false, 0},
      {"refused", 403, false, 0},
      {"answered late", 200, true, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakeClock clock;
    Cloud c = following_client(nowhere(), clock.clock());
    const double server_ms = *clock.t * 1000;
    const std::string first = k.status == 403 ? R"({"error":"Permission denied"})"
                              : k.with_time   ? record("u1", server_ms)
                                              : "null";
    CannedServer server({CannedServer::simple(k.status, k.status == 403 ? "Forbidden" : "OK", first),
                         CannedServer::simple(200, "OK", record("u1", server_ms + 10000))});
    c.endpoints.database = server.url("");
    c.follows.at("m").own = Peer{.uid = "u1", .device = 7};
    c.follows.at("m").dirty = true;
    deliver(c, "put", R"({"path":"/","data":{"old":)" + record("bo", server_ms - 3600e3) + "}}");
    EXPECT_EQ(peers(c), Ids{"no event"});  // this poll sent the write
    clock.advance(k.late);
    EXPECT_EQ(peers_of(c, until_answered(c)), Ids{"old"});
    EXPECT_TRUE(c.server_clock.probe_failed);
    EXPECT_FALSE(c.server_clock.offset);

    // The heartbeat 10 s after the first write reads the time: the hour-old record goes.
    clock.advance(10 - k.late);
    EXPECT_EQ(peers_of(c, until_answered(c)), Ids{});
    ASSERT_TRUE(c.server_clock.offset);
    EXPECT_NEAR(*c.server_clock.offset, 0, 1e-3);
    EXPECT_EQ(server.requests().size(), 2u);
  }
}

// [SECTION] Two accounts on the emulators

Cloud emulator_client(const std::string& tag, Clock clock = {}) {
  Cloud c = Cloud::create(false, 11, CloudOptions{.endpoints = emulator_endpoints(), .clock = std::move(clock)});
  c.auth = sign_up(unique_email(tag));
  return c;
}

// The owner's share of a fresh map, then `member` made an editor.
std::string share_with(Cloud& owner, const Cloud& member) {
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
  json::Object join;
  join.insert_or_assign("maps/" + m + "/members/" + member.auth->session.uid, json::Value("editor"));
  EXPECT_EQ(run_ok(rtdb::patch(owner.endpoints, "", owner.auth->id_token, join)).status, 200);
  return m;
}

// Polls both clients until `done` holds for what `watched` reported.
std::vector<CloudEvent> poll_both(Cloud& other, Cloud& watched, const std::function<bool(const Ids&)>& done) {
  std::vector<CloudEvent> all;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    tick(other);
    for (CloudEvent& e : watched.poll([](double) {})) all.push_back(std::move(e));
    if (done(peers_of(watched, all))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return all;
}

// Ann's clock is an hour behind; Ben's live record shows at Ann's all the same (the
// server's time comes from the emulator's own reply). Ben leaves at exit: the call
// returns once the server has answered, his record is gone from the server, and Ann's
// peers lose him.
TEST(PresenceTimeEmulator, ALiveRecordShowsWithOurClockOffAndLeavingAtExitRemovesIt) {
  VORNALITH_NEED_EMULATORS();
  FakeClock ann_clock;
  *ann_clock.t = system_clock_seconds() - 3600;
  Cloud ann = emulator_client("PresenceAnn", ann_clock.clock());
  Cloud ben = emulator_client("PresenceBen");
  const std::string m = share_with(ann, ben);
  ann.follow(m);
  ben.follow(m);
  ann.follows[m].own = Peer{.uid = ann.auth->session.uid, .name = "Ann", .color = "#112233", .device = 11};
  ann.follows[m].dirty = true;
  ben.follows[m].own = Peer{.uid = ben.auth->session.uid, .name = "Ben", .color = "#445566", .x = 1.0f, .device = 12};
  ben.follows[m].dirty = true;
  const std::string ben_id = ben.presence_key();
  // Ann's clock moves with the real one, an hour behind.
  const auto started = std::chrono::steady_clock::now();
  const double ann_start = *ann_clock.t;
  const auto ann_tick = [&] {
    *ann_clock.t = ann_start + std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  std::vector<CloudEvent> got = poll_both(ben, ann, [&](const Ids& ids) {
    ann_tick();
    return ids == Ids{ben_id};
  });
  ASSERT_EQ(peers_of(ann, got), Ids{ben_id}) << "Ben's live record did not show at Ann's";
  ASSERT_TRUE(ann.server_clock.offset);
  EXPECT_NEAR(*ann.server_clock.offset, 3600, 5);

  EXPECT_TRUE(ben.leave_at_exit(kLeaveAtExitWait)) << "the server did not answer the leave";
  EXPECT_TRUE(ben.follows.empty());
  EXPECT_TRUE(run_ok(rtdb::get(ann.endpoints, "presence/" + m + "/" + ben_id, ann.auth->id_token)).json().is_null());
  got = poll_both(ben, ann, [&](const Ids& ids) {
    ann_tick();
    return ids == Ids{};
  });
  EXPECT_EQ(peers_of(ann, got), Ids{}) << "Ben stayed among Ann's peers";
}

}  // namespace
}  // namespace vornalith::cloud
