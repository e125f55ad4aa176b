// Tests of asset transfer: against the emulators, a round trip and one image in two
// shared maps; against loopback servers that answer what each case needs, the object
// names on the wire, the back-off of refused uploads and downloads with its single
// notice, download replies that are not the asked-for asset, and an asset near the size
// the app takes. Time is the client's own clock, set by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/access.hpp"
#include "app/cloud/cloud.hpp"
#include "core/versions.hpp"
#include "tests/app/cloud/canned_server.hpp"
#include "tests/app/cloud/emulators.hpp"

namespace vornalith::cloud {
namespace {

using testing::CannedServer;
using testing::settle;

AssetHandle asset_of(std::string name, std::vector<std::uint8_t> bytes) {
  return std::make_shared<const Asset>(Asset{std::move(name), "image/png", std::move(bytes)});
}
std::string json_of(const Asset& a) {
  std::string out;
  a.to_json(out);
  return out;
}
std::string hash_of(const Asset& a) { return versions::asset_hash(a.data); }

// A signed-in client whose storage is `storage` and whose clock reads `*t`.
Cloud client(const std::string& storage, const double* t) {
  Endpoints e = Endpoints::emulators("127.0.0.1");
  e.storage = storage;
  CloudOptions o{e};
  o.clock = [t] { return *t; };
  Cloud c = Cloud::create(false, 1, o);
  c.auth = Auth{Session{"u1", "a@b.co", "", "", "password", true, "r"}, "tok", 1e12};
  return c;
}

// Lets the client's asset op fail `n` times (or until it stops): after each reply,
// the delay it chose for the next attempt, then the clock moved on to that attempt.
// Notices are recorded by the reply they followed (1-based).
struct Attempts {
  std::vector<double> delays;
  std::vector<std::pair<size_t, std::string>> notices;
};
Attempts fail(Cloud& c, double& t, size_t n) {
  Attempts run;
  for (size_t reply = 1; reply <= n; ++reply) {
    for (const CloudEvent& ev : settle(c))
      if (const auto* note = ev.get<CloudEvent::Notice>()) run.notices.emplace_back(reply, note->text);
    if (c.retries.empty()) break;
    run.delays.push_back(c.retries.front().first - t);
    t = c.retries.front().first;
    testing::tick(c);  // sends the attempt that is due
  }
  return run;
}

std::deque<testing::CannedResponse> repeated(size_t n, int status, const std::string& reason, const std::string& body) {
  return std::deque<testing::CannedResponse>(n, CannedServer::simple(status, reason, body));
}

TEST(AssetTransfer, ObjectNamesAndRequestShapes) {
  CannedServer server({CannedServer::simple(200, "OK", "{}"), CannedServer::simple(404, "Not Found", "{}")});
  double t = 1000;
  Cloud c = client(server.url(""), &t);
  const AssetHandle a = asset_of("a.png", {1, 2, 3});
  const std::string hash = "00ff" + std::string(60, 'a');
  c.upload_asset("abc", hash, a);
  settle(c);
  c.send_asset(Op::Download{"abc", hash, 0});
  settle(c);
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string bucket(config::STORAGE_BUCKET);
  EXPECT_TRUE(requests[0].starts_with("POST /v0/b/" + bucket + "/o?uploadType=media&name=assets%2Fabc%2F" + hash +
                                      " HTTP/1.1\r\n"))
      << requests[0];
  EXPECT_NE(requests[0].find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("\r\nAuthorization: Firebase tok\r\n"), std::string::npos);
  EXPECT_TRUE(requests[0].ends_with("\r\n\r\n" + json_of(*a)));
  EXPECT_TRUE(requests[1].starts_with("GET /v0/b/" + bucket + "/o/assets%2Fabc%2F" + hash + "?alt=media HTTP/1.1\r\n"))
      << requests[1];
  EXPECT_NE(requests[1].find("\r\nAuthorization: Firebase tok\r\n"), std::string::npos);
  // Other kinds are no storage requests.
  c.send_asset(Op::Quiet{"x"});
  EXPECT_TRUE(c.ops.empty());
}

// A refused upload is shown once, when its third attempt is refused, and retried for
// good: after 1, 2, 4 … 32 s, then every 60 s.
TEST(AssetTransfer, RefusedUploadBacksOffAndSaysSoOnce) {
  CannedServer server(repeated(9, 403, "Forbidden", R"({"error":{"code":403,"message":"Permission denied."}})"));
  double t = 1000;
  Cloud c = client(server.url(""), &t);
  c.upload_asset("m1", std::string(64, 'b'), asset_of("a.png", {9}));
  const Attempts run = fail(c, t, 9);
  EXPECT_EQ(run.delays, (std::vector<double>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
  EXPECT_EQ(run.notices, (std::vector<std::pair<size_t, std::string>>{
                             {3, "Couldn't upload an image or file (still trying): Permission denied."}}));
}

// An upload in flight at sign-out is not lost: its failure is not shown (the reply is
// the old session's) but queued again, and it goes up once a user is signed in again,
// with that user's token, never the old one. A download of the old session's map is not
// asked for again: that library left with the session.
TEST(AssetTransfer, UploadInFlightAtSignOutIsQueuedForTheNextSession) {
  // Storage is out of reach while the old session's requests are on their way, so they
  // fail (sent or withdrawn before sending) whatever the timing.
  CannedServer server({CannedServer::simple(200, "OK", "{}")});
  double t = 1000;
  Cloud c = client("http://127.0.0.3:9", &t);
  c.upload_asset("m1", std::string(64, 'd'), asset_of("a.png", {7}));
  c.send_asset(Op::Download{"m1", std::string(64, 'e'), 0});
  c.sign_out();
  for (const CloudEvent& ev : settle(c)) EXPECT_FALSE(ev.get<CloudEvent::Notice>()) << ev.get<CloudEvent::Notice>()->text;
  ASSERT_EQ(c.retries.size(), 1u);
  EXPECT_TRUE(c.retries.front().second.is<Op::Upload>());
  // Nobody signed in: it waits, however late it is.
  t += 600;
  testing::tick(c);
  EXPECT_TRUE(c.ops.empty());
  c.endpoints.storage = server.url("");
  c.auth = Auth{Session{"u2", "c@d.co", "", "", "password", true, "r2"}, "tok2", 1e12};
  testing::tick(c);
  settle(c);
  EXPECT_TRUE(c.retries.empty());
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests.back().starts_with("POST ")) << requests.back();
  EXPECT_NE(requests.back().find("\r\nAuthorization: Firebase tok2\r\n"), std::string::npos) << requests.back();
}

// A download that keeps failing is tried eleven times, then given up with one notice.
TEST(AssetTransfer, MissingDownloadGivesUpAfterElevenAttempts) {
  CannedServer server(repeated(12, 404, "Not Found", R"({"error":{"code":404,"message":"Not Found."}})"));
  double t = 1000;
  Cloud c = client(server.url(""), &t);
  c.send_asset(Op::Download{"m1", std::string(64, 'c'), 0});
  EXPECT_TRUE(c.downloading("m1", std::string(64, 'c')));
  EXPECT_FALSE(c.downloading("m2", std::string(64, 'c')));
  const Attempts run = fail(c, t, 12);
  EXPECT_EQ(run.delays, (std::vector<double>{1, 2, 4, 8, 16, 32, 60, 60, 60, 60}));
  EXPECT_EQ(run.notices, (std::vector<std::pair<size_t, std::string>>{
                             {11, "Couldn't download an image or file: Not Found."}}));
  EXPECT_TRUE(c.retries.empty());
  EXPECT_TRUE(c.ops.empty());
  EXPECT_EQ(server.requests().size(), 11u);
  EXPECT_FALSE(c.downloading("m1", std::string(64, 'c')));
}

// Only the asset asked for is taken: a web page, an asset whose bytes are not the ones
// the hash names, or a cut-off record are failed attempts, retried after 1 s.
TEST(AssetTransfer, DownloadTakesOnlyTheAssetOfItsHash) {
  const AssetHandle good = asset_of("a.png", {1, 2, 3, 4});
  const std::string asked = hash_of(*good);
  const std::string page = "<!DOCTYPE html><html><body>Sign in</body></html>";
  const std::string tampered = json_of(Asset{"a.png", "image/png", {1, 2, 3, 5}});
  const std::string cut = json_of(*good).substr(0, 20);
  struct Case {
    const char* what;
    std::string body;
    bool loaded;
  };
  for (const Case& k : {Case{"web page", page, false}, Case{"other bytes", tampered, false},
                        Case{"cut off", cut, false}, Case{"the asset", json_of(*good), true}}) {
    SCOPED_TRACE(k.what);
    CannedServer server({CannedServer::simple(200, "OK", k.body)});
    double t = 1000;
    Cloud c = client(server.url(""), &t);
    c.send_asset(Op::Download{"m1", asked, 0});
    const std::vector<CloudEvent> events = settle(c);
    if (k.loaded) {
      ASSERT_EQ(events.size(), 1u);
      const auto* loaded = events[0].get<CloudEvent::AssetLoaded>();
      ASSERT_NE(loaded, nullptr);
      EXPECT_EQ(loaded->hash, asked);
      EXPECT_EQ(*loaded->asset, *good);
      EXPECT_TRUE(c.retries.empty());
    } else {
      EXPECT_TRUE(events.empty());
      ASSERT_EQ(c.retries.size(), 1u);
      EXPECT_EQ(c.retries[0].first, t + 1);
    }
  }
}

// The download's worker reads and hashes the body: its reply reaches the UI side with
// the asset built and the body freed, and the handler takes the asset from there. The
// handler never reads a body itself: a reply that carries only the text (its worker had
// no memory to read it) is a failed attempt, retried after 1 s as a wrong body is.
TEST(AssetTransfer, ADownloadIsReadOnItsWorkerAndArrivesBuilt) {
  const AssetHandle good = asset_of("a.png", {1, 2, 3, 4});
  const std::string asked = hash_of(*good);
  CannedServer server({CannedServer::simple(200, "OK", json_of(*good))});
  double t = 1000;
  Cloud c = client(server.url(""), &t);
  c.send_asset(Op::Download{"m1", asked, 0});
  std::vector<Msg> inbox;
  for (int i = 0; i < 2000 && inbox.empty(); ++i) {
    inbox = c.net.take_inbox();
    if (inbox.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(inbox.size(), 1u);
  const auto* reply = std::get_if<Reply>(&std::get<Msg::Reply>(inbox[0].kind).result);
  ASSERT_NE(reply, nullptr);
  EXPECT_TRUE(reply->body.empty());
  const auto* read = dynamic_cast<const AssetReading*>(reply->reading.get());
  ASSERT_NE(read, nullptr);
  ASSERT_NE(read->asset, nullptr);
  EXPECT_EQ(*read->asset, *good);
  const AssetHandle built = read->asset;  // the reading goes with the message
  c.net.push(std::move(inbox[0]));
  std::vector<CloudEvent> events = settle(c);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_NE(events[0].get<CloudEvent::AssetLoaded>(), nullptr);
  EXPECT_EQ(events[0].get<CloudEvent::AssetLoaded>()->asset, built);
  EXPECT_TRUE(c.retries.empty());

  c.handle(Op::Download{"m1", asked, 0}, Reply{200, json_of(*good), nullptr});
  EXPECT_TRUE(c.poll([](double) {}).empty());
  ASSERT_EQ(c.retries.size(), 1u);
  EXPECT_EQ(c.retries[0].first, t + 1);
}

// Asset records run far above the limit of other replies: one of 48 MiB (64 MiB as
// JSON) still arrives whole.
TEST(AssetTransfer, LargeAssetIsNotCutOff) {
  std::vector<std::uint8_t> bytes(std::size_t{48} << 20);
  std::uint32_t x = 12345;
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>((x = x * 1664525 + 1013904223) >> 24);
  const AssetHandle big = asset_of("big.bin", std::move(bytes));
  ASSERT_GT(json_of(*big).size(), kMaxBodyBytes);
  CannedServer server({CannedServer::simple(200, "OK", json_of(*big))});
  double t = 1000;
  Cloud c = client(server.url(""), &t);
  c.send_asset(Op::Download{"m1", hash_of(*big), 0});
  const std::vector<CloudEvent> events = settle(c, 60);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].get<CloudEvent::AssetLoaded>());
  EXPECT_EQ(events[0].get<CloudEvent::AssetLoaded>()->asset->data, big->data);
}

// Through the storage emulator: what is uploaded comes back, and the same image in two
// shared maps is two objects, each found under its own map.
TEST(AssetTransfer, RoundTripAndOneImageInTwoMaps) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = testing::emulator_endpoints();
  const Auth a = testing::sign_up(testing::unique_email("Assets"));
  {
    HttpRequest probe = request(Method::Post,
                                e.storage + "/v0/b/" + std::string(config::STORAGE_BUCKET) +
                                    "/o?uploadType=media&name=probe%2F" + random_id(8),
                                "application/json", "{}");
    probe.headers.emplace_back("Authorization", "Firebase " + a.id_token);
    if (testing::run_ok(probe).status == 401) GTEST_SKIP() << "this storage emulator takes only Bearer tokens";
  }
  Cloud c = Cloud::create(false, 5, CloudOptions{e});
  c.auth = a;
  const AssetHandle image = asset_of("photo.png", {0x89, 'P', 'N', 'G', 0, 1, 2, 3});
  const std::string hash = hash_of(*image);
  const std::string first = random_id(20);
  const std::string second = random_id(20);
  // Only members may read a map's assets and only owners and editors write them: the
  // user shares both maps first, as the app does before it uploads their images.
  for (const std::string& map : {first, second}) {
    const EntryMap entries = {{"n/0/image", Entry{json::Value(hash), Stamp{1, 5}}}};
    c.send(client::share_request(e, a.id_token, map, a.session.uid, "Photos", 1700000000, c.profile(), entries),
           Op::Share{map, "Photos", 1});
    settle(c);
  }
  c.upload_asset(first, hash, image);
  c.upload_asset(second, hash, image);
  EXPECT_EQ(testing::count_of<CloudEvent::Notice>(settle(c)), 0u);
  EXPECT_TRUE(c.retries.empty());
  for (const std::string& map : {first, second}) {
    c.send_asset(Op::Download{map, hash, 0});
    const std::vector<CloudEvent> events = settle(c);
    ASSERT_EQ(events.size(), 1u) << map;
    ASSERT_TRUE(events[0].get<CloudEvent::AssetLoaded>());
    EXPECT_EQ(*events[0].get<CloudEvent::AssetLoaded>()->asset, *image);
    EXPECT_TRUE(c.retries.empty());
  }
}

}  // namespace
}  // namespace vornalith::cloud
