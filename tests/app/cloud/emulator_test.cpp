// Conformance tests of our cloud emulator, through the client's own request builders and
// transport: the realtime database's REST semantics and event streams (first a full put
// at "/", then every change in order, "auth_revoked", reopening after the time-out),
// the document store's typed documents and lists, object storage, and a bounded load
// test of many streams under a steady stream of patches (its rate is a benchmark). Its
// limits, over plain connections where the client would never go: tokens without an
// expiry, bodies over the cap however framed (and storage's larger cap, which fits the
// largest asset), idle streams and connections and half-sent
// heads beside live requests, and a listener too slow to keep up. Attacks, as small
// scripted runs that count refusals and check the next request is served: over-long
// paths, the test hook, wide updates, the total memory bound, connection floods, the
// data folder's modes and loopback-only ports. Where
// Google's document-store emulator runs (VORNALITH_FIRESTORE_EMULATOR=host:port), the
// client's document requests are sent to both and the answers compared.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "app/cloud/firestore.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/rtdb.hpp"
#include "core/base64.hpp"
#include "tests/app/cloud/emulators.hpp"


namespace vornalith::cloud {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Ev = StreamEvent::Event;

json::Value parse(std::string_view text) { return json::parse(text).value(); }

StreamEvent put(const std::string& path, const std::string& data) { return put_event(path, data); }
StreamEvent patch(const std::string& path, const std::string& data) {
  return StreamEvent{Ev{"patch", R"({"path":")" + path + R"(","data":)" + data + "}"}};
}

TEST(EmulatorRtdb, RestSemantics) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = open_endpoints();
  const std::string token = sign_up(unique_email("Rest")).id_token;
  const std::string root = "rest/" + random_id(12);

  // Nulls and empty containers are not stored; server timestamps become numbers.
  Reply r = run_ok(rtdb::put(e, root, token, parse(R"({"a":{"b":null,"c":{}},"d":[1,null,3],"t":{".sv":"timestamp"}})")));
  EXPECT_EQ(r.status, 200);
  json::Value stored = run_ok(rtdb::get(e, root, token)).json();
  EXPECT_FALSE(stored.find("a"));
  EXPECT_EQ(stored["d"], parse(R"([1,null,3])"));
  ASSERT_TRUE(stored["t"].as_u64());
  EXPECT_NEAR(static_cast<double>(*stored["t"].as_u64()) / 1000, system_clock_seconds(), 60);

  // A PATCH sets each relative path and leaves the rest alone; null deletes.
  json::Object members;
  members.insert_or_assign("x/y", json::Value(1));
  members.insert_or_assign("d", json::Value());
  members.insert_or_assign("z", parse(R"({"k":"v"})"));
  EXPECT_EQ(run_ok(rtdb::patch(e, root, token, members)).status, 200);
  stored = run_ok(rtdb::get(e, root, token)).json();
  EXPECT_EQ(stored["x"], parse(R"({"y":1})"));
  EXPECT_EQ(stored["z"], parse(R"({"k":"v"})"));
  EXPECT_FALSE(stored.find("d"));
  EXPECT_TRUE(stored.find("t"));

  // POST adds a child under a fresh, time-ordered name.
  HttpRequest post = rtdb::put(e, root + "/list", token, json::Value("first"));
  post.method = Method::Post;
  const std::string n1 = *run_ok(post).json()["name"].as_string();
  post.body = R"("second")";
  const std::string n2 = *run_ok(post).json()["name"].as_string();
  EXPECT_EQ(n1.size(), 20u);
  EXPECT_LT(n1, n2);
  EXPECT_EQ(run_ok(rtdb::get(e, root + "/list/" + n2, token)).json(), json::Value("second"));

  // DELETE removes, and the emptied parents go with it.
  EXPECT_EQ(run_ok(rtdb::remove(e, root + "/x/y", token)).status, 200);
  EXPECT_FALSE(run_ok(rtdb::get(e, root, token)).json().find("x"));
  EXPECT_TRUE(run_ok(rtdb::get(e, root + "/x", token)).json().is_null());

  // Namespaces are separate databases.
  Endpoints other = e;
  other.ns = open_rules_name() + "-other-" + random_id(6);
  EXPECT_TRUE(run_ok(rtdb::get(other, root, token)).json().is_null());

  // Refusals: no token, a forbidden key in the data, a forbidden character in the path.
  const Reply denied = run_ok(rtdb::get(e, root, ""));
  EXPECT_EQ(denied.status, 401);
  EXPECT_EQ(denied.error(), "Permission denied");
  EXPECT_EQ(run_ok(rtdb::put(e, root, token, parse(R"({"a.b":1})"))).status, 400);
  EXPECT_EQ(run_ok(rtdb::get(e, root + "/a$b", token)).status, 400);
  EXPECT_EQ(run_ok(rtdb::get(e, root + "/../" + root, token)).status, 400);
  // The path part of the address is escaped, so a "?" or "#" stays inside its key.
  EXPECT_EQ(run_ok(rtdb::put(e, root + "/q?x", token, json::Value(1))).status, 200);
  EXPECT_EQ(run_ok(rtdb::get(e, root, token)).json()["q?x"], json::Value(1));
}

TEST(EmulatorRtdb, StreamConformance) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = open_endpoints();
  const std::string token = sign_up(unique_email("Stream")).id_token;
  const std::string root = "stream/" + random_id(12);
  run_ok(rtdb::put(e, root + "/doc", token, parse(R"({"a":1})")));

  StreamReader s(rtdb::url(e, root + "/doc", token));
  EXPECT_EQ(s.wait(1).front(), put("/", R"({"a":1})"));
  for (int i = 0; i < 5; ++i) {
    json::Object m;
    m.insert_or_assign("n/" + std::to_string(i), json::Value(i));
    run_ok(rtdb::patch(e, root + "/doc", token, m));
  }
  run_ok(rtdb::put(e, root + "/doc/a", token, json::Value("b")));
  run_ok(rtdb::remove(e, root, token));  // above the stream: a put of its own location
  const std::vector<StreamEvent>& got = s.wait(8);
  ASSERT_EQ(got.size(), 8u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(got[static_cast<size_t>(1 + i)], patch("/", R"({"n/)" + std::to_string(i) + R"(":)" + std::to_string(i) + "}"));
  EXPECT_EQ(got[6], put("/a", R"("b")"));
  EXPECT_EQ(got[7], put("/", "null"));
}

TEST(EmulatorRtdb, StreamsEndAndReopen) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = open_endpoints();
  const std::string token = sign_up(unique_email("Reopen")).id_token;
  const std::string root = "reopen/" + random_id(12);

  // No token: refused before any event.
  StreamReader refused(rtdb::url(e, root, ""));
  ASSERT_EQ(refused.wait(1).size(), 1u);
  EXPECT_EQ(refused.got[0], (StreamEvent{StreamEvent::Ended{"HTTP 401 Unauthorized"}}));

  // The time-out ends a quiet stream as lost; reopened, it starts with the current state.
  StreamReader quiet(rtdb::url(e, root, token), 1.0);
  ASSERT_EQ(quiet.wait(2, 5).size(), 2u);
  EXPECT_EQ(quiet.got[0], put("/", "null"));
  EXPECT_EQ(quiet.got[1], (StreamEvent{StreamEvent::Ended{"connection lost"}}));
  run_ok(rtdb::put(e, root, token, json::Value(5)));
  StreamReader again(rtdb::url(e, root, token));
  EXPECT_EQ(again.wait(1).front(), put("/", "5"));

  // A token that expires while the stream is open revokes it.
  StreamReader expiring(rtdb::url(e, root, unsigned_token("u-" + random_id(6), system_clock_seconds() + 2)));
  const std::vector<StreamEvent>& got = expiring.wait(3, 10);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], put("/", "5"));
  EXPECT_EQ(std::get<Ev>(got[1].kind).name, "auth_revoked");
  EXPECT_EQ(got[2], (StreamEvent{StreamEvent::Ended{"stream ended"}}));
}

// The rate the emulator takes is measured in bench/app/cloud/cloud_bench.cpp; here only
// the order and completeness count, within a bound against hanging. The streams and
// patches are those of a shared map's document, judged by the shipped rules.
TEST(EmulatorRtdb, FiftyStreamsGetEveryPatchInOrder) {
  VORNALITH_NEED_EMULATORS();
  constexpr int kStreams = 50;
  constexpr int kPatches = 1000;
  // Bounds against hanging only, counted from each wait's start; how fast the patches go
  // is measured in bench/.
  const auto give_up = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(120); };
  const Endpoints e = emulator_endpoints();
  const Auth owner = sign_up(unique_email("Load"));
  const std::string token = owner.id_token;
  const std::string map = random_id(20);
  const std::string root = "maps/" + map + "/doc";
  json::Object share;
  share.insert_or_assign("maps/" + map + "/meta",
                         parse(R"({"owner":")" + owner.session.uid +
                               R"(","title":"Load","linkRole":"none","created":1,"modified":1})"));
  share.insert_or_assign("maps/" + map + "/members/" + owner.session.uid, json::Value("owner"));
  share.insert_or_assign(root, parse(R"({"n":{"0":{"text":{"v":"Root","c":[1,1]}}}})"));
  ASSERT_EQ(run_ok(rtdb::patch(e, "", token, share)).status, 200);

  std::vector<std::unique_ptr<StreamReader>> streams;
  for (int i = 0; i < kStreams; ++i) streams.push_back(std::make_unique<StreamReader>(rtdb::url(e, root, token)));
  for (auto& s : streams) ASSERT_EQ(s->wait_until(1, give_up()).size(), 1u);

  // Each patch goes out after the previous one's answer, so the order the database
  // applies is the order they were sent.
  for (int i = 0; i < kPatches; ++i) {
    json::Object m;
    m.insert_or_assign("v", json::Value(i));
    ASSERT_EQ(run_ok(rtdb::patch(e, root, token, m)).status, 200) << "patch " << i;
  }
  for (auto& s : streams) {
    const std::vector<StreamEvent>& got = s->wait_until(1 + kPatches, give_up());
    ASSERT_EQ(got.size(), static_cast<size_t>(1 + kPatches));
    for (int i = 0; i < kPatches; ++i)
      ASSERT_EQ(got[static_cast<size_t>(1 + i)], patch("/", R"({"v":)" + std::to_string(i) + "}")) << i;
  }
}

TEST(EmulatorAuth, TokensMustNameTheirExpiry) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = open_endpoints();
  const std::string uid = "u-" + random_id(8);
  const std::string root = "expiry/" + random_id(12);
  const double now = system_clock_seconds();
  struct Case {
    const char* name;
    std::string token;
    int database, documents, storage;  // the answer of a read of something absent
  };
  const Case cases[] = {
      {"no expiry", unsigned_token(uid, std::nullopt), 401, 401, 401},
      {"expired", unsigned_token(uid, now - 60), 401, 401, 401},
      {"valid", unsigned_token(uid, now + 3600), 200, 404, 404},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_ok(rtdb::get(e, root, c.token)).status, c.database) << c.name;
    HttpRequest doc = get_request(firestore::document_url(e, {"users", uid}));
    add_bearer(doc, c.token);
    EXPECT_EQ(run_ok(doc).status, c.documents) << c.name;
    HttpRequest object =
        get_request(e.storage + "/v0/b/" + open_rules_name() + "/o/" + encode("assets/none") + "?alt=media");
    add_bearer(object, c.token);
    EXPECT_EQ(run_ok(object).status, c.storage) << c.name;
  }
  // A stream is refused before any event.
  StreamReader stream(rtdb::url(e, root, unsigned_token(uid, std::nullopt)));
  ASSERT_EQ(stream.wait(1).size(), 1u);
  EXPECT_EQ(stream.got[0], (StreamEvent{StreamEvent::Ended{"HTTP 401 Unauthorized"}}));
}

// What the client's own transport never sends: a chunked body, and one past the cap (the
// largest body the client accepts, 64 MB) however it is framed. A body over the cap is
// refused as it arrives, not read on for ever; a small chunked one is taken whole.
TEST(EmulatorLimits, BodiesAreCappedHoweverFramed) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = open_endpoints();
  const std::string token = unsigned_token("u-" + random_id(8), system_clock_seconds() + 3600);
  const std::string root = "bodies/" + random_id(12);
  const std::string head = "PUT " + target_of(rtdb::url(e, root, token)) + " HTTP/1.1\r\nHost: emulator\r\n";

  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%x\r\n", 1u << 20);
  const std::string megabyte_chunk = size_line + std::string(size_t{1} << 20, ' ') + "\r\n";
  struct Case {
    const char* name;
    std::string framing;
    size_t chunks;  // 1 MB chunks sent after the head, until the answer comes
  };
  const Case cases[] = {
      {"chunked, 100 MB", "Transfer-Encoding: chunked\r\n", 100},
      {"a length of 100 MB", "Content-Length: 104857600\r\n", 0},
  };
  for (const Case& c : cases) {
    RawConnection conn(e.database);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.send_all(head + c.framing + "\r\n"));
    size_t sent = 0;
    while (sent < c.chunks && !conn.readable() && conn.send_all(megabyte_chunk)) ++sent;
    EXPECT_THAT(conn.read_until("\r\n", 30), StartsWith("HTTP/1.1 413 ")) << c.name;
    if (c.chunks > 0) {
      EXPECT_LT(sent, c.chunks) << c.name << ": the whole body was taken";
    }
    EXPECT_TRUE(conn.read_to_end(30)) << c.name << ": the connection stays open";
  }

  // Chunks with an extension and a trailer field make one body.
  RawConnection conn(e.database);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn.send_all(head + "Transfer-Encoding: chunked\r\n\r\n" + "3;note=x\r\n{\"a\r\n" + "5\r\n\":12}\r\n" +
                            "0\r\nX-Trailer: t\r\n\r\n"));
  EXPECT_THAT(conn.read_until("\r\n", 30), StartsWith("HTTP/1.1 200 "));
  EXPECT_EQ(run_ok(rtdb::get(e, root, token)).json(), parse(R"({"a":12})"));
}

// Object storage takes the largest asset the app takes, 256 MB, as JSON (about 342 MB
// with Base64): a body of that size is awaited, one past 344 MB refused at its head.
TEST(EmulatorLimits, StorageTakesTheLargestAsset) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = open_endpoints();
  const std::string token = unsigned_token("u-" + random_id(8), system_clock_seconds() + 3600);
  const std::string head = "POST /v0/b/" + open_rules_name() + "/o?uploadType=media&name=big" + random_id(8) +
                           " HTTP/1.1\r\nHost: emulator\r\nAuthorization: Bearer " + token +
                           "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n";
  const struct {
    size_t length;
    const char* answer;
  } cases[] = {
      {(size_t{256} << 20) / 3 * 4 + 4096, "HTTP/1.1 100 "},
      {(size_t{344} << 20) + 1, "HTTP/1.1 413 "},
  };
  for (const auto& c : cases) {
    RawConnection conn(e.storage);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.send_all(head + "Content-Length: " + std::to_string(c.length) + "\r\n\r\n"));
    EXPECT_THAT(conn.read_until("\r\n", 30), StartsWith(c.answer)) << c.length;
  }
}

// Open streams, idle connections and heads that never end each cost the database a
// connection, never the workers its requests need: with all of them open, a write is
// answered and reaches every stream, and a half-sent head is answered 408 when its time
// is up.
TEST(EmulatorLimits, IdleStreamsAndConnectionsLeaveRequestsAnswered) {
  VORNALITH_NEED_EMULATORS();
  constexpr size_t kStreams = 600;
  constexpr size_t kIdle = 2000;
  constexpr size_t kHalfHeads = 200;
  if (!allow_descriptors(kStreams + kIdle + kHalfHeads + 256))
    GTEST_SKIP() << "this process may not open " << kStreams + kIdle + kHalfHeads << " connections";
  // Its own emulator: at the limits it reaches, idle connections are closed to make room,
  // and on the shared one those would be other tests' kept-alive connections.
  OwnEmulator own({});
  VORNALITH_NEED_OWN_EMULATOR(own);
  const Endpoints& e = own.endpoints;
  const std::string token = unsigned_token("u-" + random_id(8), system_clock_seconds() + 3600);
  const std::string root = "idle/" + random_id(12);
  const std::string open_stream = "GET " + target_of(rtdb::url(e, root, token)) +
                                  " HTTP/1.1\r\nHost: emulator\r\nAccept: text/event-stream\r\n\r\n";

  std::vector<std::unique_ptr<RawConnection>> streams, idle, half;
  for (size_t i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<RawConnection>(e.database));
    ASSERT_TRUE(streams.back()->ok());
    ASSERT_TRUE(streams.back()->send_all(open_stream));
  }
  for (auto& s : streams) ASSERT_THAT(s->read_until("event: put", 30), HasSubstr("event: put"));
  for (size_t i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawConnection>(e.database));
    ASSERT_TRUE(idle.back()->ok());
  }
  for (size_t i = 0; i < kHalfHeads; ++i) {
    half.push_back(std::make_unique<RawConnection>(e.database));
    ASSERT_TRUE(half.back()->ok());
    ASSERT_TRUE(half.back()->send_all("GET /" + root + ".json HTTP/1.1\r\nHost: emulator\r\n"));
  }

  EXPECT_EQ(run_ok(rtdb::put(e, root, token, json::Value(7))).status, 200);
  EXPECT_EQ(run_ok(rtdb::get(e, root, token)).json(), json::Value(7));
  for (auto& s : streams)
    EXPECT_THAT(s->read_until(R"({"path":"/","data":7})", 30), HasSubstr(R"({"path":"/","data":7})"));

  RawConnection& slow = *half.front();
  ASSERT_TRUE(slow.read_to_end(60)) << "a head that never ends is never closed";
  EXPECT_THAT(slow.got, StartsWith("HTTP/1.1 408 "));
}

// A listener that reads, but far slower than the writes come, is closed once it is too
// far behind (more than 64 MB unsent), as the service closes slow listeners, rather than
// have ever more held for it; the others get every event, in order.
TEST(EmulatorRtdb, SlowListenerIsClosedOthersKeepTheirOrder) {
  VORNALITH_NEED_EMULATORS();
  constexpr int kWrites = 100;
  constexpr size_t kValueBytes = size_t{900} << 10;  // one event stays within the client's line limit
  // Its own emulator: the writes here are large enough to crowd the shared one.
  OwnEmulator own({});
  VORNALITH_NEED_OWN_EMULATOR(own);
  const Endpoints& e = own.endpoints;
  const std::string token = unsigned_token("u-" + random_id(8), system_clock_seconds() + 3600);
  const std::string root = "slow/" + random_id(12);

  RawConnection slow(e.database, 64 << 10);
  ASSERT_TRUE(slow.ok());
  ASSERT_TRUE(slow.send_all("GET " + target_of(rtdb::url(e, root, token)) +
                            " HTTP/1.1\r\nHost: emulator\r\nAccept: text/event-stream\r\n\r\n"));
  ASSERT_THAT(slow.read_until("event: put", 30), HasSubstr("event: put"));
  // The readers' transport ends a stream after its time-out (30 s by default), and how
  // long the writes take depends on the machine: give them a bound against hanging only.
  constexpr double kReaderLifetime = 1800;
  StreamReader a(rtdb::url(e, root, token), kReaderLifetime), b(rtdb::url(e, root, token), kReaderLifetime);
  ASSERT_EQ(a.wait(1).size(), 1u);
  ASSERT_EQ(b.wait(1).size(), 1u);

  // A keep-alive may come between the events on a loaded machine; it carries no data.
  const auto data_events = [](const std::vector<StreamEvent>& all) {
    std::vector<StreamEvent> out;
    for (const StreamEvent& ev : all)
      if (const auto* event = std::get_if<Ev>(&ev.kind); !event || event->name != "keep-alive") out.push_back(ev);
    return out;
  };
  const auto wait_for_events = [&](StreamReader& r, size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (data_events(r.got).size() < n && std::chrono::steady_clock::now() < until)
      r.wait_until(r.got.size() + 1, until);
  };
  // Each write waits until the two listeners that keep up are at most kAhead events
  // behind it, so what is held for them stays far below a stream's limit however the
  // machine shares its time among the threads, while what is held for the slow one grows
  // by one event a write. The slow one reads a few kilobytes after each write, in step
  // with the writes rather than the clock: its connection never stalls outright, and all
  // it can read is far less than it is sent.
  constexpr int kAhead = 8;  // about 7 MB
  const auto value = [&](int i) { return std::to_string(i) + ":" + std::string(kValueBytes, 'x'); };
  for (int i = 0; i < kWrites; ++i) {
    ASSERT_EQ(run_ok(rtdb::put(e, root, token, json::Value(value(i)))).status, 200) << i;
    for (StreamReader* r : {&a, &b}) wait_for_events(*r, static_cast<size_t>(std::max(0, 2 + i - kAhead)));
    slow.read_some(4096, 0);
  }

  for (StreamReader* r : {&a, &b}) {
    wait_for_events(*r, 1 + kWrites);
    const std::vector<StreamEvent> got = data_events(r->got);
    ASSERT_EQ(got.size(), static_cast<size_t>(1 + kWrites));
    for (int i = 0; i < kWrites; ++i) ASSERT_EQ(got[static_cast<size_t>(1 + i)], put("/", "\"" + value(i) + "\"")) << i;
  }
  ASSERT_TRUE(slow.read_to_end(60)) << "the slow listener was never closed";
  EXPECT_EQ(slow.got.find(R"("data":")" + std::to_string(kWrites - 1) + ":"), std::string::npos)
      << "the slow listener got every event";
}

TEST(EmulatorDocuments, ClientRecordsRoundTrip) {
  VORNALITH_NEED_EMULATORS();
  Cloud c = Cloud::create(false, 5, CloudOptions{emulator_endpoints()});
  c.signed_in_as(sign_up(unique_email("Docs")), true);
  settle(c);
  const std::string uid = c.auth->session.uid;
  const auto authed = [&](HttpRequest r) {
    add_bearer(r, c.auth->id_token);
    return r;
  };

  // The profile written at sign-in.
  const json::Value profile = run_ok(authed(get_request(firestore::document_url(c.endpoints, {"users", uid})))).json();
  EXPECT_EQ(profile["fields"]["color"], firestore::string_value(c.presence_color));
  EXPECT_EQ(profile["fields"]["name"], firestore::string_value(c.auth->session.email));
  EXPECT_EQ(profile["name"], json::Value("projects/" + std::string(config::PROJECT_ID) + "/databases/" +
                                         std::string(config::FIRESTORE_DB) + "/documents/users/" + uid));

  // Map-list entries, read back by the list in id order.
  c.list_map("mapB", "editor", "Second", -1, "Ann");
  c.list_map("mapA", "owner", "First", 1700000000, "");
  settle(c);
  c.refresh_lists();
  std::vector<CloudEvent> events =
      poll_until(c, [](const auto& ev) { return count_of<CloudEvent::MapList>(ev) > 0; });
  const CloudEvent::MapList* list = nullptr;
  for (const CloudEvent& ev : events)
    if (ev.get<CloudEvent::MapList>()) list = ev.get<CloudEvent::MapList>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->maps.size(), 2u);
  EXPECT_EQ(list->maps[0], (ListedMap{"mapA", "First", "owner", "", 1700000000}));
  EXPECT_EQ(list->maps[1], (ListedMap{"mapB", "Second", "editor", "Ann", -1}));

  // A PATCH replaces the fields; ill-typed values and missing tokens are refused.
  const std::string url = firestore::document_url(c.endpoints, {"users", uid, "maps", "mapA"});
  EXPECT_EQ(run_ok(authed(firestore::patch(url, parse(R"({"fields":{"title":{"stringValue":"T"}}})")))).status, 200);
  const json::Value doc = run_ok(authed(get_request(url))).json();
  EXPECT_EQ(doc["fields"], parse(R"({"title":{"stringValue":"T"}})"));
  EXPECT_EQ(run_ok(authed(firestore::patch(url, parse(R"({"fields":{"title":{"stringValue":5}}})")))).status, 400);
  // Without a token the rules refuse; a token that does not hold is not even judged.
  EXPECT_EQ(run_ok(get_request(url)).status, 403);
  EXPECT_EQ(run_ok(authed(get_request(firestore::document_url(c.endpoints, {"users", uid, "maps", "none"})))).status, 404);
  // A uid with a slash names one (strange) document, not a path below another one.
  EXPECT_NE(firestore::document_url(c.endpoints, {"users", "a/b"}).find("users/a%2Fb"), std::string::npos);
}

TEST(EmulatorStorage, UploadAndDownload) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  const std::string token = sign_up(unique_email("Storage")).id_token;
  const std::string name = "assets/" + random_id(16);
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 7));
  HttpRequest up = request(Method::Post,
                           e.storage + "/v0/b/" + open_rules_name() + "/o?uploadType=media&name=" + encode(name),
                           "application/octet-stream", bytes);
  add_bearer(up, token);
  const Reply uploaded = run_ok(up);
  EXPECT_EQ(uploaded.status, 200);
  EXPECT_EQ(uploaded.json()["size"], json::Value(std::to_string(bytes.size())));
  HttpRequest down = get_request(e.storage + "/v0/b/" + open_rules_name() + "/o/" + encode(name) + "?alt=media");
  EXPECT_EQ(run_ok(down).status, 403);
  add_bearer(down, token);
  const Reply got = run_ok(down);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, bytes);
}

// The client's document-store requests, sent to ours and to Google's emulator: the
// profile and map-list writes, reads of a document (present or not), the map list (empty,
// then with entries in id order) and a rewrite that drops fields. Server times differ
// between any two servers and are left out; everything else must agree.
TEST(EmulatorDocuments, AnswersLikeTheVendorEmulator) {
  VORNALITH_NEED_EMULATORS();
  const char* vendor = std::getenv("VORNALITH_FIRESTORE_EMULATOR");
  if (!vendor || !*vendor) {
    const char* why = std::getenv("VORNALITH_FIRESTORE_EMULATOR_SKIP");
    GTEST_SKIP() << (why && *why ? why
                                 : "Google's document-store emulator is not running here "
                                   "(scripts/with-test-services.sh starts it where it is installed)");
  }
  const Auth a = sign_up(unique_email("Compare"));
  const Endpoints ours = emulator_endpoints();
  Endpoints theirs = ours;
  theirs.firestore = std::string("http://") + vendor;

  using Build = std::function<HttpRequest(const Endpoints&)>;
  const std::string uid = a.session.uid;
  const auto list = [uid](const Endpoints& e) {
    return get_request(firestore::document_url(e, {"users", uid, "maps"}) + "?pageSize=300");
  };
  const auto read = [uid](std::string id) {
    return [uid, id](const Endpoints& e) { return get_request(firestore::document_url(e, {"users", uid, "maps", id})); };
  };
  const auto write = [uid](std::string id, json::Value doc) {
    return [uid, id, doc](const Endpoints& e) {
      return firestore::patch(firestore::document_url(e, {"users", uid, "maps", id}), doc);
    };
  };
  const std::vector<std::pair<const char*, Build>> steps = {
      {"empty list", list},
      {"missing document", read("m1")},
      {"profile", [&](const Endpoints& e) {
         return firestore::patch(firestore::document_url(e, {"users", uid}), firestore::profile_document(a.session, "#4C6EF5"));
       }},
      {"map-list entry", write("m2", firestore::map_entry_document("T \xC3\xA9", "owner", -7, "Ann"))},
      {"second entry", write("m1", firestore::map_entry_document("", "viewer", 1700000000123, ""))},
      {"read entry", read("m2")},
      {"list in id order", list},
      {"rewrite drops fields", write("m2", parse(R"({"fields":{"title":{"stringValue":"U"}}})"))},
      {"read rewritten", read("m2")},
      {"id with a slash", write("a/b", firestore::map_entry_document("S", "editor", 0, ""))},
      {"id with other characters", write("x %\xC3\xA9?#+", firestore::map_entry_document("S", "editor", 0, ""))},
      {"read it back", read("x %\xC3\xA9?#+")},
      {"dot segments stay in place", read("..")},
      {"a dot id", write(".", firestore::map_entry_document("S", "editor", 0, ""))},
      {"list after all", list},
  };
  auto answer = [&](const Endpoints& e, const Build& build) {
    HttpRequest r = build(e);
    add_bearer(r, a.id_token);
    Reply reply = run_ok(r);
    json::Value v = reply.json();
    auto strip = [](json::Value& doc) {
      if (json::Object* o = doc.as_object()) {
        o->erase("createTime");
        o->erase("updateTime");
      }
    };
    strip(v);
    if (json::Object* o = v.as_object())
      if (json::Value* docs = o->find("documents"))
        if (json::Array* found = docs->as_array())
          for (json::Value& d : *found) strip(d);
    return std::make_pair(reply.status, v.dump());
  };
  for (const auto& [name, build] : steps) EXPECT_EQ(answer(ours, build), answer(theirs, build)) << name;
}

// [SECTION] Attacks on the emulator

// The status line a raw request gets, or what came instead.
std::string status_line(RawConnection& conn) {
  const std::string& got = conn.read_until("\r\n", 30);
  return got.substr(0, got.find("\r\n"));
}

// Over-long request lines are refused with 414 before any route is looked at, on every
// service; a path of 30,000 bytes once ran the route matcher out of stack and took all
// three down. Each time, the next request is served.
TEST(EmulatorAttacks, LongPathsAreRefusedAndTheNextRequestIsServed) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = open_endpoints();
  const std::string token = unsigned_token("u-" + random_id(8), system_clock_seconds() + 3600);
  const std::string root = "long/" + random_id(12);
  ASSERT_EQ(run_ok(rtdb::put(e, root, token, json::Value(1))).status, 200);
  for (const std::string& origin : {e.database, e.firestore, e.storage}) {
    for (const size_t length : {size_t{30'000}, size_t{100'000}, size_t{1'000'000}}) {
      RawConnection conn(origin);
      ASSERT_TRUE(conn.ok());
      // Sent whole, unless the server stops reading first: the answer decides.
      conn.send_all("GET /" + std::string(length, 'a') + " HTTP/1.1\r\nHost: emulator\r\n\r\n");
      EXPECT_EQ(status_line(conn), "HTTP/1.1 414 URI Too Long") << origin << ", " << length;
      EXPECT_EQ(run_ok(rtdb::get(e, root, token)).json(), json::Value(1)) << origin << ", " << length;
    }
  }
  // A path just inside the limit is routed and answered as usual.
  RawConnection conn(e.database);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn.send_all("GET /" + std::string(15'000, 'a') + ".json HTTP/1.1\r\nHost: emulator\r\n\r\n"));
  EXPECT_EQ(status_line(conn), "HTTP/1.1 400 Bad Request");
}

// The hold-and-release hook works only in an emulator started for tests; elsewhere "hold"
// is ignored and "/.release/…" is no route. Where it works, at most 16 writes are held at
// once and the rest are refused, so unrelated requests always find a worker.
TEST(EmulatorAttacks, HeldWritesAreForTestsAndNeverTakeEveryWorker) {
  {
    OwnEmulator plain({});
    VORNALITH_NEED_OWN_EMULATOR(plain);
    const Endpoints& e = plain.endpoints;
    const std::string token = unsigned_token("u-" + random_id(8), system_clock_seconds() + 3600);
    // Answered at once, held by nothing: its reply comes within the client's time-out.
    HttpRequest held = rtdb::put(e, "plain/x", token, json::Value(1));
    held.url += "&hold=h" + random_id(6);
    EXPECT_EQ(run_ok(held).status, 200);
    EXPECT_EQ(run_ok(request(Method::Post, e.database + "/.release/x", "application/json", "{}")).status, 400);
  }
  OwnEmulator hooks({"--test-hooks"});
  VORNALITH_NEED_OWN_EMULATOR(hooks);
  const Endpoints& e = hooks.endpoints;
  constexpr size_t kHeldAtMost = 16;
  constexpr size_t kAttempts = 140;  // more than the 128 workers
  const std::string hold = "h" + random_id(8);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (size_t i = 0; i < kAttempts; ++i) {
    held.push_back(std::make_unique<RawConnection>(e.database));
    ASSERT_TRUE(held.back()->ok());
    ASSERT_TRUE(held.back()->send_all("PUT /held/" + std::to_string(i) + ".json?hold=" + hold +
                                      " HTTP/1.1\r\nHost: emulator\r\nContent-Length: 1\r\n\r\n1"));
  }
  // While they wait, an unrelated read is served. Released, the held ones are judged
  // (refused: no token); the writes over the limit were refused without waiting.
  const std::string token = unsigned_token("u-" + random_id(8), system_clock_seconds() + 3600);
  EXPECT_EQ(run_ok(rtdb::get(e, "held", token)).status, 200) << "an unrelated read found no worker";
  release_hold(e, hold);
  size_t refused = 0, answered = 0;
  for (auto& c : held) {
    const std::string line = status_line(*c);
    refused += line == "HTTP/1.1 503 Service Unavailable" ? 1 : 0;
    answered += line.starts_with("HTTP/1.1 401 ") ? 1 : 0;
  }
  EXPECT_EQ(answered, kHeldAtMost);
  EXPECT_EQ(refused, kAttempts - kHeldAtMost);
}

// A multi-path update is judged in O(N log N): 40,000 removals of absent presence records
// (1.1 MB) once held the database lock for 35 s and now answer within the client's
// time-out, and the next request is served. An update of more than 200,000 locations is
// refused whole.
TEST(EmulatorAttacks, WideUpdatesAreJudgedOnceAndBounded) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = emulator_endpoints();
  const std::string owner = "owner-" + random_id(8);
  const std::string token = testing::unsigned_token(owner, owner + "@example.com", true, system_clock_seconds() + 3600);
  const std::string m = random_id(20);
  json::Object share;
  share.insert_or_assign("maps/" + m + "/meta", parse(R"({"owner":")" + owner +
                                                      R"(","title":"T","linkRole":"none","created":1,"modified":1})"));
  share.insert_or_assign("maps/" + m + "/members/" + owner, json::Value("owner"));
  ASSERT_EQ(run_ok(rtdb::patch(e, "", token, share)).status, 200);
  const auto removals = [&](size_t n) {
    std::vector<json::Member> members;
    for (size_t i = 0; i < n; ++i) members.push_back({"presence/" + m + "/gone" + std::to_string(i), json::Value()});
    return json::Object::from_members(std::move(members));
  };
  EXPECT_EQ(run_ok(rtdb::patch(e, "", token, removals(40'000))).status, 200);
  EXPECT_EQ(run_ok(rtdb::get(e, "maps/" + m + "/meta/owner", token)).json(), json::Value(owner));
  const Reply wide = run_ok(rtdb::patch(e, "", token, removals(200'001)));
  EXPECT_EQ(wide.status, 400);
  EXPECT_EQ(wide.json(), parse(R"({"error":"Too many locations in one update"})"));
}

// Bodies, replies and streams together stay under the emulator's memory bound: beyond it
// a new body is refused with 503 before it is read (and a smaller request still goes
// through), and the listener furthest behind is closed although it is far from its own
// stream limit, so that writes go through again; a listener that keeps up gets every
// event.
TEST(EmulatorAttacks, AllRequestsAndStreamsShareOneMemoryBound) {
  OwnEmulator own({"--memory-limit", std::to_string(size_t{8} << 20)});
  VORNALITH_NEED_OWN_EMULATOR(own);
  const Endpoints& e = own.endpoints;
  const std::string token = unsigned_token("u-" + random_id(8), system_clock_seconds() + 3600);
  const std::string put_head = "PUT " + target_of(rtdb::url(e, "big", token)) + " HTTP/1.1\r\nHost: emulator\r\n";
  constexpr size_t kBody = size_t{3} << 20;
  std::vector<std::unique_ptr<RawConnection>> bodies;
  size_t refused = 0;
  for (int i = 0; i < 4; ++i) {
    bodies.push_back(std::make_unique<RawConnection>(e.database));
    ASSERT_TRUE(bodies.back()->ok());
    ASSERT_TRUE(bodies.back()->send_all(put_head + "Content-Length: " + std::to_string(kBody) + "\r\n\r\n"));
    bodies.back()->read_until("\r\n", 0.5);
    if (bodies.back()->got.starts_with("HTTP/1.1 503 ")) ++refused;
  }
  EXPECT_EQ(refused, 2u) << "two 3 MB bodies fit in 8 MB, the third and fourth do not";
  EXPECT_EQ(run_ok(rtdb::put(e, "small", token, json::Value(1))).status, 200);
  bodies.clear();

  RawConnection slow(e.database, 64 << 10);
  ASSERT_TRUE(slow.ok());
  ASSERT_TRUE(slow.send_all("GET " + target_of(rtdb::url(e, "events", token)) +
                            " HTTP/1.1\r\nHost: emulator\r\nAccept: text/event-stream\r\n\r\n"));
  ASSERT_THAT(slow.read_until("event: put", 30), HasSubstr("event: put"));
  StreamReader reader(rtdb::url(e, "events", token));
  ASSERT_EQ(reader.wait(1).size(), 1u);
  constexpr int kWrites = 30;  // 27 MB, well below the 64 MB a single stream may hold
  const auto value = [](int i) { return std::to_string(i) + ":" + std::string(size_t{900} << 10, 'x'); };
  // A write that finds no room is refused (503) while the listener furthest behind is
  // closed; sent again, it goes through.
  for (int i = 0; i < kWrites; ++i) {
    int status = 0;
    for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      status = run_ok(rtdb::put(e, "events", token, json::Value(value(i)))).status;
    }
    ASSERT_EQ(status, 200) << i;
  }
  ASSERT_TRUE(slow.read_to_end(60)) << "the listener furthest behind was never closed";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  size_t events = 0;
  while (events < 1 + kWrites && std::chrono::steady_clock::now() < until) {
    reader.wait_until(reader.got.size() + 1, until);
    events = 0;
    for (const StreamEvent& ev : reader.got)
      if (const auto* event = std::get_if<Ev>(&ev.kind); event && event->name == "put") ++events;
  }
  EXPECT_EQ(events, static_cast<size_t>(1 + kWrites));
}

// A flood of connections that send nothing cannot keep a client with a request out: at
// the limit the oldest idle connection makes room for the new one.
TEST(EmulatorAttacks, IdleConnectionsMakeRoomForRequests) {
  constexpr size_t kLimit = 64;
  constexpr size_t kFlood = 400;
  if (!allow_descriptors(kFlood + 256)) GTEST_SKIP() << "this process may not open " << kFlood << " connections";
  OwnEmulator own({"--max-connections", std::to_string(kLimit)});
  VORNALITH_NEED_OWN_EMULATOR(own);
  const Endpoints& e = own.endpoints;
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (size_t i = 0; i < kFlood; ++i) {
    idle.push_back(std::make_unique<RawConnection>(e.database));
    ASSERT_TRUE(idle.back()->ok());
  }
  const std::string token = unsigned_token("u-" + random_id(8), system_clock_seconds() + 3600);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(run_ok(rtdb::put(e, "flood", token, json::Value(i))).status, 200) << i;
  size_t closed = 0, busy = 0;
  for (auto& c : idle) {
    if (!c->readable()) continue;
    c->read_to_end(5);
    ++closed;
    busy += c->got.starts_with("HTTP/1.1 503 ") ? 1 : 0;
  }
  EXPECT_GE(closed, kFlood - kLimit);
  EXPECT_EQ(busy, 0u) << "connections were refused while idle ones could make room";
}

// The data folder and every file in it are the user's alone, also when they were not.
TEST(EmulatorAttacks, DataIsTheUsersAlone) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("emulator-data-" + random_id(10));
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                        std::filesystem::perms::others_exec);
  std::ofstream(dir / "rtdb.json") << "{}";
  std::filesystem::permissions(dir / "rtdb.json", std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);
  {
    OwnEmulator own({"--data", dir.string()});
    VORNALITH_NEED_OWN_EMULATOR(own);
    const std::string token = unsigned_token("u-" + random_id(8), system_clock_seconds() + 3600);
    EXPECT_EQ(run_ok(rtdb::put(own.endpoints, "kept", token, json::Value(1))).status, 200);
    EXPECT_EQ(own.stop(), 0);
  }
  const auto mode = [](const std::filesystem::path& p) {
    return std::filesystem::status(p).permissions() & std::filesystem::perms::all;
  };
  EXPECT_EQ(mode(dir), std::filesystem::perms::owner_all);
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_directory()) {
      EXPECT_EQ(mode(entry.path()), std::filesystem::perms::owner_all) << entry.path();
      continue;
    }
    ++files;
    EXPECT_EQ(mode(entry.path()), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << entry.path();
  }
  EXPECT_EQ(files, 3u);  // the namespace written (rtdb/), firestore.json, storage.json
  std::filesystem::remove_all(dir);
}

// Every emulator port listens on a loopback address only, and the emulator refuses any
// other host: it trusts any unsigned token.
TEST(EmulatorAttacks, EveryPortIsLoopbackOnly) {
  VORNALITH_NEED_EMULATORS();
  const std::set<unsigned> ports = {9099, 4400, 4500, 9000, 8180, 9199};
  size_t listening = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state != "0A") continue;  // LISTEN
      const size_t colon = local.find(':');
      const unsigned port = static_cast<unsigned>(std::stoul(local.substr(colon + 1), nullptr, 16));
      if (!ports.contains(port)) continue;
      ++listening;
      const std::string address = local.substr(0, colon);
      // Hexadecimal in the kernel's byte order: 127.x.x.x ends in "7F"; ::1 is
      // 0…0 01000000; an IPv4 address mapped into IPv6 ends in its IPv4 form.
      const bool loopback = (address.size() == 8 && address.ends_with("7F")) ||
                            address == "00000000000000000000000001000000" ||
                            (address.size() == 32 && address.starts_with("0000000000000000FFFF0000") &&
                             address.ends_with("7F"));
      EXPECT_TRUE(loopback) << table << ": port " << port << " listens on " << address;
    }
  }
  EXPECT_GE(listening, ports.size()) << "the emulators' own ports were not found listening";

  OwnEmulator open_to_all({"--host", "0.0.0.0"});
  if (!open_to_all.started()) GTEST_SKIP() << "no emulator binary to start";
  EXPECT_FALSE(open_to_all.ready());
  EXPECT_EQ(open_to_all.stop(), 2);
}

}  // namespace
}  // namespace vornalith::cloud
