// What no local process can do to our cloud emulator, each as a small scripted attack
// that counts refusals and checks that the next request is served: hold the database
// lock with a wide update into a wide node, replace a create-only object by racing a
// second create, hold uploads beyond the memory budget (or have the saver copy them),
// and keep new clients out with heads that are never finished. (The bounds on stored
// data and on names are in emulator_budget_test.cpp.) Beside them, the result of updates that touch
// one node at many places, which those bounds must keep.
// Each runs an emulator of its own (OwnEmulator): their limits and floods would crowd
// the shared one.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/cloud/rtdb.hpp"
#include "core/base64.hpp"
#include "tests/app/cloud/emulators.hpp"

namespace vornalith::cloud {
namespace {

using namespace testing;

json::Value parse(std::string_view text) { return json::parse(text).value(); }

// A fresh folder under the system's temporary one, removed with this.
struct TempDir {
  TempDir() : path(std::filesystem::temp_directory_path() / ("emulator-bounds-" + random_id(10))) {
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string token() { return unsigned_token("u-" + random_id(8), system_clock_seconds() + 3600); }

// [SECTION] Updates

// An update gives what setting its locations one by one, in key order, would: a later
// location replaces an earlier one at or below it, removals prune the parents they
// empty, a value below a text replaces the text and a removal below it does not. Cases
// with few and with many locations in one node (the two ways a node is updated).
TEST(EmulatorRtdb, UpdatesGiveWhatTheirLocationsSetInOrder) {
  OwnEmulator own({});
  VORNALITH_NEED_OWN_EMULATOR(own);
  const Endpoints& e = own.endpoints;
  const std::string t = token();
  std::string wide_before = "{", wide_update = "{", wide_after = "{";
  for (int i = 0; i < 40; ++i) {
    const std::string key = "\"k" + std::to_string(100 + i) + "\"";
    if (i % 2 == 0) wide_before += (i ? "," : "") + key + ":" + std::to_string(i);
    if (i % 4 != 3) wide_update += (i ? "," : "") + key + ":" + (i % 4 == 0 ? "null" : "\"n\"");
    if (i % 4 == 1 || i % 4 == 2) wide_after += std::string(wide_after.size() > 1 ? "," : "") + key + ":\"n\"";
  }
  wide_before += "}", wide_update += "}", wide_after += "}";
  struct Case {
    const char* before;
    std::string update;  // relative to the node
    std::string after;   // the node then; "null" when it is gone
  };
  const Case cases[] = {
      {R"({"a":1,"b":{"c":2}})", R"({"b/d":3,"a":null})", R"({"b":{"c":2,"d":3}})"},
      {R"({"a":1})", R"({"x":{"y":1},"x/z":2})", R"({"a":1,"x":{"y":1,"z":2}})"},
      {R"({"a":1})", R"({"x/z":2,"x":{"y":1}})", R"({"a":1,"x":{"y":1,"z":2}})"},
      {R"({"a":1,"b":{"c":2}})", R"({"b/c":null})", R"({"a":1})"},
      {R"({"b":{"c":2}})", R"({"b/c":null})", "null"},
      {R"({"s":"text"})", R"({"s/k":1})", R"({"s":{"k":1}})"},
      {R"({"s":"text"})", R"({"s/k":null})", R"({"s":"text"})"},
      {R"({"a":{"b":{"c":1}},"d":1})", R"({"a/b/c":null,"a/e":null})", R"({"d":1})"},
      {wide_before.c_str(), wide_update, wide_after},
      {wide_before.c_str(), R"({"k100":null,"k102":null,"k104":null,"k106":null,"k108":null,"k110":null,)"
                            R"("k112":null,"k114":null,"k116":null,"k118":null,"k120":null,"k122":null,)"
                            R"("k124":null,"k126":null,"k128":null,"k130":null,"k132":null,"k134":null,)"
                            R"("k136":null,"k138":null})",
       "null"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string node = "updates/" + random_id(8) + "/" + std::to_string(n++);
    ASSERT_EQ(run_ok(rtdb::put(e, node, t, parse(c.before))).status, 200) << c.before;
    ASSERT_EQ(run_ok(rtdb::patch(e, node, t, *parse(c.update).as_object())).status, 200) << c.update;
    EXPECT_EQ(run_ok(rtdb::get(e, node, t)).json(), parse(c.after)) << c.before << " + " << c.update;
  }
}

// An update of 200,000 locations into a node of 200,000 keys is one merge, not 200,000
// insertions each moving the keys after it: it is answered within the bound against
// hanging (it held the database for minutes), and the next request is served. How long
// it takes is measured in bench/tools/emulator_bench.cpp.
TEST(EmulatorAttacks, WideUpdateIntoAWideNodeIsServed) {
  constexpr int kKeys = 200'000;
  OwnEmulator own({});
  VORNALITH_NEED_OWN_EMULATOR(own);
  const Endpoints& e = own.endpoints;
  const std::string t = token();
  // Even keys first, then the odd ones between them: every new key falls in the middle.
  json::Object even, odd;
  for (int i = 0; i < 2 * kKeys; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%07d", i);
    (i % 2 == 0 ? even : odd).insert_or_assign(key, json::Value(i));
  }
  ASSERT_EQ(run_ok(rtdb::put(e, "wide", t, json::Value(std::move(even)))).status, 200);
  const HttpResult r = run(rtdb::patch(e, "wide", t, odd), 120);
  const auto* reply = std::get_if<Reply>(&r);
  ASSERT_TRUE(reply) << std::get<std::string>(r);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(run_ok(rtdb::get(e, "wide/k0000001", t)).json(), json::Value(1));
  EXPECT_EQ(run_ok(rtdb::get(e, "wide/k0399999", t)).json(), json::Value(399999));
  EXPECT_EQ(run_ok(rtdb::put(e, "next", t, json::Value(1))).status, 200);
}

// [SECTION] Object storage

HttpRequest upload(const Endpoints& e, const std::string& bucket, const std::string& name, const std::string& bytes,
                   const std::string& t) {
  HttpRequest r = request(Method::Post, e.storage + "/v0/b/" + bucket + "/o?uploadType=media&name=" + encode(name),
                          "application/octet-stream", bytes);
  add_bearer(r, t);
  return r;
}

HttpRequest download(const Endpoints& e, const std::string& bucket, const std::string& name, const std::string& t) {
  HttpRequest r = get_request(e.storage + "/v0/b/" + bucket + "/o/" + encode(name) + "?alt=media");
  add_bearer(r, t);
  return r;
}

HttpRequest remove_object(const Endpoints& e, const std::string& bucket, const std::string& name,
                          const std::string& t) {
  HttpRequest r = download(e, bucket, name, t);
  r.method = Method::Delete;
  return r;
}

// Of concurrent creates of one name with different bytes, where the rules forbid
// replacing an object with other bytes, exactly one succeeds and its bytes are stored.
// The creates of each name are sent at once, each on its own connection, so that their
// handlers run side by side; the rules look up the database as the shipped ones do.
TEST(EmulatorAttacks, ConcurrentCreatesOfOneObjectHaveOneWinner) {
  constexpr int kNames = 300;
  constexpr int kRacers = 4;
  TempDir rules;
  const char* data = std::getenv("VORNALITH_TEST_DATA");
  std::filesystem::copy(std::filesystem::path(data ? data : ".") / "open-rules", rules.path,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  std::ofstream(rules.path / "storage.rules") << R"(rules_version = '2';
service firebase.storage {
  match /b/{bucket}/o {
    match /{all=**} {
      allow read: if request.auth != null;
      allow create: if request.auth != null && rtdb.get('/blocked/' + request.auth.uid) == null;
      allow update: if request.auth != null && request.resource.md5Hash == resource.md5Hash;
    }
  }
}
)";
  OwnEmulator own({"--rules", rules.path.string()});
  VORNALITH_NEED_OWN_EMULATOR(own);
  const Endpoints& e = own.endpoints;
  const std::string t = token();
  const auto bytes = [](int racer, int name) { return "racer " + std::to_string(racer) + " of " + std::to_string(name); };
  size_t replaced = 0;
  for (int n = 0; n < kNames; ++n) {
    std::vector<std::unique_ptr<RawConnection>> racers;
    for (int r = 0; r < kRacers; ++r) {
      racers.push_back(std::make_unique<RawConnection>(e.storage));
      ASSERT_TRUE(racers.back()->ok());
    }
    for (int r = 0; r < kRacers; ++r) {
      const std::string body = bytes(r, n);
      racers[static_cast<size_t>(r)]->send_all(
          "POST /v0/b/race/o?uploadType=media&name=o" + std::to_string(n) +
          " HTTP/1.1\r\nHost: emulator\r\nAuthorization: Bearer " + t +
          "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    int winners = 0, winner = -1;
    for (int r = 0; r < kRacers; ++r) {
      RawConnection& c = *racers[static_cast<size_t>(r)];
      c.read_to_end(30);
      if (c.got.starts_with("HTTP/1.1 200 ")) ++winners, winner = r;
      else EXPECT_THAT(c.got, ::testing::StartsWith("HTTP/1.1 403 ")) << "racer " << r << ", name " << n;
    }
    replaced += winners > 1 ? 1 : 0;
    ASSERT_GE(winner, 0) << "no create of name " << n << " succeeded";
    EXPECT_EQ(run_ok(download(e, "race", "o" + std::to_string(n), t)).body, bytes(winner, n)) << n;
  }
  EXPECT_EQ(replaced, 0u) << "names whose stored bytes were replaced by a second create";
}

// With a data folder each object is a file of its own (the user's alone), written once,
// removed with the object, and read back at the next start; the saved metadata holds no
// bytes. A data folder an older emulator wrote, with the bytes inside its snapshot, is
// read and moved to that form.
TEST(EmulatorAttacks, StoredObjectsAreFilesOfTheirOwn) {
  TempDir dir;
  const std::string t = token();
  const std::string big(size_t{3} << 20, 'b');
  {
    OwnEmulator own({"--data", dir.path.string()});
    VORNALITH_NEED_OWN_EMULATOR(own);
    const Endpoints& e = own.endpoints;
    for (const char* name : {"one", "two", "three"})
      ASSERT_EQ(run_ok(upload(e, "kept", name, std::string(name) + big, t)).status, 200) << name;
    EXPECT_EQ(run_ok(remove_object(e, "kept", "two", t)).status, 204);
    ASSERT_EQ(own.stop(), 0);
  }
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path / "objects")) {
    ++files;
    EXPECT_EQ(std::filesystem::status(entry.path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_EQ(files, 2u);
  EXPECT_LT(std::filesystem::file_size(dir.path / "storage.json"), 4096u) << "the snapshot holds the bytes";

  // An older snapshot holding an object's bytes beside the new form's entries.
  const std::string old_bytes = "bytes of an older snapshot";
  json::Value saved = parse(read_text(dir.path / "storage.json"));
  json::Object old;
  old.insert_or_assign("contentType", json::Value("text/plain"));
  old.insert_or_assign("created", json::Value("2024-01-01T00:00:00.000000Z"));
  old.insert_or_assign("data", json::Value(base64::encode(std::string_view(old_bytes))));
  saved.as_object()->insert_or_assign("kept/old", json::Value(std::move(old)));
  std::ofstream(dir.path / "storage.json") << saved.dump();
  {
    OwnEmulator own({"--data", dir.path.string()});
    VORNALITH_NEED_OWN_EMULATOR(own);
    const Endpoints& e = own.endpoints;
    EXPECT_EQ(run_ok(download(e, "kept", "one", t)).body, "one" + big);
    EXPECT_EQ(run_ok(download(e, "kept", "three", t)).body, "three" + big);
    EXPECT_EQ(run_ok(download(e, "kept", "two", t)).status, 404);
    const Reply migrated = run_ok(download(e, "kept", "old", t));
    EXPECT_EQ(migrated.status, 200);
    EXPECT_EQ(migrated.body, old_bytes);
    ASSERT_EQ(own.stop(), 0);
  }
  EXPECT_EQ(read_text(dir.path / "storage.json").find("\"data\""), std::string::npos);
  files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path / "objects")) ++files;
  EXPECT_EQ(files, 3u);
}

// Without a data folder the objects held in memory count against the memory budget: an
// upload that does not fit is refused (503) while smaller requests are served, and a
// deleted object makes room again.
TEST(EmulatorAttacks, HeldObjectsCountAgainstTheMemoryBudget) {
  constexpr size_t kBudget = size_t{16} << 20;
  constexpr size_t kObject = size_t{3} << 20;
  OwnEmulator own({"--memory-limit", std::to_string(kBudget)});
  VORNALITH_NEED_OWN_EMULATOR(own);
  const Endpoints& e = own.endpoints;
  const std::string t = token();
  const std::string bytes(kObject, 'm');
  size_t stored = 0, refused = 0;
  for (int i = 0; i < 12; ++i) {
    const int status = run_ok(upload(e, "held", "o" + std::to_string(i), bytes, t)).status;
    stored += status == 200 ? 1 : 0;
    refused += status == 503 ? 1 : 0;
  }
  EXPECT_EQ(stored + refused, 12u);
  EXPECT_GE(refused, 12 - kBudget / kObject) << "more was held than the budget";
  EXPECT_GE(stored, 2u);
  EXPECT_EQ(run_ok(download(e, "held", "o0", t)).body, bytes);
  EXPECT_EQ(run_ok(rtdb::put(e, "small", t, json::Value(1))).status, 200);
  EXPECT_EQ(run_ok(remove_object(e, "held", "o0", t)).status, 204);
  EXPECT_EQ(run_ok(upload(e, "held", "again", bytes, t)).status, 200);
}

// [SECTION] Connections

// Heads that are never finished cannot keep new clients out: near the connection limit
// one begun more than a short time ago is treated like an idle connection, so a request
// that finds every connection taken by them is served. Three rounds, each filling the
// limit with fresh half-sent heads, waiting out that short time, and probing.
TEST(EmulatorAttacks, UnfinishedHeadsMakeRoomForRequests) {
  constexpr size_t kLimit = 16;
  OwnEmulator own({"--max-connections", std::to_string(kLimit)});
  VORNALITH_NEED_OWN_EMULATOR(own);
  const Endpoints& e = own.endpoints;
  const std::string t = token();
  std::vector<std::unique_ptr<RawConnection>> heads;
  size_t refused = 0;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < kLimit; ++i) {
      heads.push_back(std::make_unique<RawConnection>(e.database));
      ASSERT_TRUE(heads.back()->ok());
      heads.back()->send_all("GET /a.json HTTP/1.1\r\nHost: emulator\r\n");
    }
    // Longer than the short head time-out (1 s); a sleep never ends early.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int status = run_ok(rtdb::put(e, "probe", t, json::Value(round))).status;
    refused += status == 503 ? 1 : 0;
    EXPECT_EQ(status, 200) << "round " << round;
  }
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(run_ok(rtdb::get(e, "probe", t)).json(), json::Value(2));
}

}  // namespace
}  // namespace vornalith::cloud
