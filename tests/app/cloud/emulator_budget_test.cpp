// What the cloud emulator stores stays within its budgets, each as a small scripted
// attack that counts refusals and checks that the next request is served: one account
// filling the database, or the document store, past the memory budget; uploads past the
// budget on disk; one account creating namespaces and document-store databases until
// its bound, while the project's own and other accounts' stay served; a crowd of accounts
// filling their share of memory, while the project's own data stays served. Beside them, the
// saved data: one file per namespace, rewritten only when it changed, and the older
// single file read back.
// Each runs an emulator of its own (OwnEmulator): their limits and floods would crowd
// the shared one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/cloud/rtdb.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/app/cloud/emulators.hpp"

namespace vornalith::cloud {
namespace {

using namespace testing;

json::Value parse(std::string_view text) {
  auto parsed = json::parse(text);
  return parsed.ok() ? std::move(parsed).value() : json::Value();
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string token_of(const std::string& uid) { return unsigned_token(uid, system_clock_seconds() + 3600); }

// A map's worth of topics as the database holds them: many small records.
std::string map_text(int topics, int seed) {
  std::string out = "{";
  for (int i = 0; i < topics; ++i) {
    if (i > 0) out += ",";
    out += "\"t" + std::to_string(i) + "\":{\"text\":\"topic " + std::to_string(i) + " of map " +
           std::to_string(seed) + ", a line of text\",\"x\":" + std::to_string(i) + ",\"y\":" + std::to_string(seed) +
           "}";
  }
  return out + "}";
}

HttpRequest put_text(const Endpoints& e, const std::string& path, const std::string& t, std::string body) {
  return request(Method::Put, rtdb::url(e, path, t), "application/json", body);
}

// Every saved namespace of a data folder: its name → its file's contents.
std::map<std::string, json::Value> saved_namespaces(const std::filesystem::path& data) {
  std::map<std::string, json::Value> out;
  for (const auto& entry : std::filesystem::directory_iterator(data / "rtdb")) {
    const json::Value saved = parse(read_text(entry.path()));
    if (const std::string* name = saved["name"].as_string()) out[*name] = saved;
  }
  return out;
}

// [SECTION] Memory

// One account writes map after map into the database under a small memory budget: the
// maps that do not fit are refused with the emulator's one over-budget reply, the same
// as a body too large for the budget gets, and change nothing; what was stored reads
// back whole, removing maps makes room again, and the data saved at the stop is what was
// stored.
TEST(EmulatorBudget, StoredDataStaysWithinTheMemoryBudget) {
  constexpr size_t kBudget = size_t{32} << 20;
  constexpr int kMaps = 30;
  vornalith::testing::TempFolder dir("emulator-budget");
  OwnEmulator own({"--memory-limit", std::to_string(kBudget), "--data", dir.path().string()});
  VORNALITH_NEED_OWN_EMULATOR(own);
  const Endpoints& e = own.endpoints;
  const std::string t = token_of("filler-" + random_id(6));
  std::vector<int> stored;
  size_t refused = 0, stored_text = 0;
  std::string refusal;
  for (int i = 0; i < kMaps; ++i) {
    const std::string text = map_text(5000, i);
    const Reply r = run_ok(put_text(e, "maps/m" + std::to_string(i) + "/doc", t, text));
    if (r.status == 200) {
      stored.push_back(i);
      stored_text += text.size();
    } else {
      EXPECT_EQ(r.status, 503) << r.body;
      ++refused;
      refusal = r.body;
    }
  }
  EXPECT_GT(refused, 0u) << "every map was stored: " << stored_text << " bytes of text";
  ASSERT_GE(stored.size(), 2u);
  EXPECT_LT(stored_text, kBudget);
  EXPECT_TRUE(parse(refusal)["error"].as_string()) << refusal;

  // A body larger than the whole budget gets the same reply before it is read.
  const Reply too_large = run_ok(put_text(e, "maps/large/doc", t, std::string(kBudget + 1024, ' ')));
  EXPECT_EQ(too_large.status, 503);
  EXPECT_EQ(too_large.body, refusal);

  // What was stored reads back whole; a refused map left nothing.
  EXPECT_EQ(run_ok(rtdb::get(e, "maps/m0/doc", t)).json(), parse(map_text(5000, 0)));
  EXPECT_EQ(run_ok(rtdb::get(e, "maps/m" + std::to_string(kMaps - 1), t)).json(), json::Value());
  // Removing maps makes room: a map fits again, and small writes are served.
  EXPECT_EQ(run_ok(rtdb::remove(e, "maps/m0", t)).status, 200);
  EXPECT_EQ(run_ok(rtdb::remove(e, "maps/m1", t)).status, 200);
  EXPECT_EQ(run_ok(put_text(e, "maps/again/doc", t, map_text(5000, 99))).status, 200);
  EXPECT_EQ(run_ok(rtdb::put(e, "small", t, json::Value(1))).status, 200);
  ASSERT_EQ(own.stop(), 0);

  const std::map<std::string, json::Value> saved = saved_namespaces(dir.path());
  ASSERT_EQ(saved.size(), 1u);
  const json::Value& maps = saved.begin()->second["tree"]["maps"];
  ASSERT_TRUE(maps.as_object());
  EXPECT_EQ(maps.as_object()->size(), stored.size() - 1);  // less the two removed, plus "again"
  EXPECT_EQ(maps["m2"]["doc"], parse(map_text(5000, 2)));
  EXPECT_EQ(maps["again"]["doc"], parse(map_text(5000, 99)));
  EXPECT_EQ(maps.find("m0"), nullptr);
}

// Documents count against the memory budget too: one account writing documents of a
// megabyte each is refused (503) once they do not fit, and reads are served.
TEST(EmulatorBudget, DocumentsStayWithinTheMemoryBudget) {
  constexpr size_t kBudget = size_t{24} << 20;
  OwnEmulator own({"--memory-limit", std::to_string(kBudget)});
  VORNALITH_NEED_OWN_EMULATOR(own);
  const Endpoints& e = own.endpoints;
  const std::string t = token_of("docs-" + random_id(6));
  const std::string base = e.firestore + "/v1/projects/budget/databases/(default)/documents/big/";
  const std::string body = R"({"fields":{"text":{"stringValue":")" + std::string(size_t{1} << 20, 'd') + R"("}}})";
  size_t stored = 0, refused = 0;
  for (int i = 0; i < 40; ++i) {
    HttpRequest r = request(Method::Patch, base + "d" + std::to_string(i), "application/json", body);
    add_bearer(r, t);
    const Reply reply = run_ok(r);
    stored += reply.status == 200 ? 1 : 0;
    refused += reply.status == 503 ? 1 : 0;
  }
  EXPECT_EQ(stored + refused, 40u);
  EXPECT_GT(refused, 0u);
  EXPECT_GE(stored, 2u);
  HttpRequest read = get_request(base + "d0");
  add_bearer(read, t);
  EXPECT_EQ(run_ok(read).status, 200);
  EXPECT_EQ(run_ok(rtdb::put(e, "small", t, json::Value(1))).status, 200);
}

// [SECTION] Disk

HttpRequest upload(const Endpoints& e, const std::string& name, const std::string& bytes, const std::string& t) {
  HttpRequest r = request(Method::Post, e.storage + "/v0/b/disk/o?uploadType=media&name=" + encode(name),
                          "application/octet-stream", bytes);
  add_bearer(r, t);
  return r;
}

// With a data folder the objects' files stay within the budget on disk: uploads beyond it
// are refused (503) and leave no file, stored objects are served, and a deleted object
// makes room again.
TEST(EmulatorBudget, StoredObjectsStayWithinTheDiskBudget) {
  constexpr size_t kDisk = size_t{10} << 20;
  constexpr size_t kObject = size_t{3} << 20;
  vornalith::testing::TempFolder dir("emulator-budget");
  OwnEmulator own({"--data", dir.path().string(), "--disk-limit", std::to_string(kDisk)});
  VORNALITH_NEED_OWN_EMULATOR(own);
  const Endpoints& e = own.endpoints;
  const std::string t = token_of("disk-" + random_id(6));
  const std::string bytes(kObject, 'o');
  size_t stored = 0, refused = 0;
  for (int i = 0; i < 6; ++i) {
    const int status = run_ok(upload(e, "o" + std::to_string(i), bytes, t)).status;
    stored += status == 200 ? 1 : 0;
    refused += status == 503 ? 1 : 0;
  }
  EXPECT_EQ(stored, kDisk / kObject);
  EXPECT_EQ(refused, 6 - kDisk / kObject);
  size_t on_disk = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "objects")) on_disk += entry.file_size();
  EXPECT_LE(on_disk, kDisk);
  HttpRequest read = get_request(e.storage + "/v0/b/disk/o/o0?alt=media");
  add_bearer(read, t);
  EXPECT_EQ(run_ok(read).body, bytes);
  HttpRequest remove = read;
  remove.method = Method::Delete;
  remove.url = e.storage + "/v0/b/disk/o/o0";
  EXPECT_EQ(run_ok(remove).status, 204);
  EXPECT_EQ(run_ok(upload(e, "again", bytes, t)).status, 200);
}

// [SECTION] Names

// One account creates namespaces up to its bound; beyond it its writes to new ones are
// refused (400), while the project's own namespace is served on a fresh emulator, for it
// and for anyone, as are other accounts' new namespaces and its own existing ones; and
// emptying one makes room. Reads of unknown namespaces create nothing. The saved data
// holds exactly the namespaces written, and the bound holds after a restart.
TEST(EmulatorBudget, NamespacesAreBoundedPerAccount) {
  constexpr int kPerAccount = 100;  // the emulator's bound
  vornalith::testing::TempFolder dir("emulator-budget");
  const std::string t = token_of("names-" + random_id(6));
  const std::string other = token_of("other-" + random_id(6));
  const auto in = [](Endpoints e, const std::string& ns) {
    e.ns = ns;
    return e;
  };
  std::string app_ns;
  {
    OwnEmulator own({"--data", dir.path().string()});
    VORNALITH_NEED_OWN_EMULATOR(own);
    const Endpoints& e = own.endpoints;
    app_ns = e.ns.value_or("");  // the app's own, as the client names it
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ(run_ok(rtdb::get(in(e, "read-" + std::to_string(i)), "a", "")).status, 401);
      EXPECT_EQ(run_ok(rtdb::get(in(e, "read-" + std::to_string(i)), "a", t)).json(), json::Value());
    }
    for (int i = 0; i < kPerAccount; ++i)
      ASSERT_EQ(run_ok(rtdb::put(in(e, "w-" + std::to_string(i)), "a", t, json::Value(i))).status, 200) << i;
    size_t refused = 0;
    for (int i = kPerAccount; i < kPerAccount + 20; ++i)
      refused += run_ok(rtdb::put(in(e, "w-" + std::to_string(i)), "a", t, json::Value(i))).status == 400 ? 1 : 0;
    EXPECT_EQ(refused, 20u);
    EXPECT_EQ(run_ok(rtdb::put(e, "app", t, json::Value("served"))).status, 200);
    EXPECT_EQ(run_ok(rtdb::put(e, "other", other, json::Value("served"))).status, 200);
    EXPECT_EQ(run_ok(rtdb::put(in(e, "x-other"), "a", other, json::Value(1))).status, 200);
    EXPECT_EQ(run_ok(rtdb::put(in(e, "w-1"), "b", t, json::Value(2))).status, 200);
    EXPECT_EQ(run_ok(rtdb::remove(in(e, "w-0"), "a", t)).status, 200);
    EXPECT_EQ(run_ok(rtdb::put(in(e, "w-new"), "a", t, json::Value(1))).status, 200);
    ASSERT_EQ(own.stop(), 0);
  }
  const std::map<std::string, json::Value> saved = saved_namespaces(dir.path());
  EXPECT_EQ(saved.size(), static_cast<size_t>(kPerAccount + 2));  // its own, the app's, x-other
  EXPECT_FALSE(saved.contains("read-0"));
  EXPECT_FALSE(saved.contains("w-0"));
  ASSERT_TRUE(saved.contains("w-1"));
  EXPECT_EQ(saved.at("w-1")["tree"], parse(R"({"a":1,"b":2})"));
  ASSERT_TRUE(saved.contains(app_ns));
  EXPECT_EQ(saved.at(app_ns)["tree"], parse(R"({"app":"served","other":"served"})"));

  OwnEmulator again({"--data", dir.path().string()});
  VORNALITH_NEED_OWN_EMULATOR(again);
  const Endpoints& e = again.endpoints;
  EXPECT_EQ(run_ok(rtdb::put(in(e, "w-after"), "a", t, json::Value(1))).status, 400);
  EXPECT_EQ(run_ok(rtdb::get(in(e, "w-new"), "a", t)).json(), json::Value(1));
  EXPECT_EQ(run_ok(rtdb::put(e, "app", t, json::Value("again"))).status, 200);
}

// The same for the document store's project and database names: one account's new ones
// are refused (400) beyond its bound, the project's own database and other accounts' new
// ones are served, and the bound holds after a restart.
TEST(EmulatorBudget, DocumentDatabasesAreBoundedPerAccount) {
  constexpr int kPerAccount = 100;  // the emulator's bound
  vornalith::testing::TempFolder dir("emulator-budget");
  const std::string t = token_of("projects-" + random_id(6));
  const std::string other = token_of("other-" + random_id(6));
  const auto write = [](const Endpoints& e, const std::string& project, const std::string& database,
                        const std::string& token) {
    HttpRequest r = request(Method::Patch,
                            e.firestore + "/v1/projects/" + project + "/databases/" + database + "/documents/c/d",
                            "application/json", R"({"fields":{"a":{"stringValue":"x"}}})");
    add_bearer(r, token);
    return run_ok(r).status;
  };
  const std::string own_project = std::string(config::PROJECT_ID), own_database = std::string(config::FIRESTORE_DB);
  {
    OwnEmulator own({"--data", dir.path().string()});
    VORNALITH_NEED_OWN_EMULATOR(own);
    const Endpoints& e = own.endpoints;
    for (int i = 0; i < kPerAccount; ++i) ASSERT_EQ(write(e, "p-" + std::to_string(i), "(default)", t), 200) << i;
    size_t refused = 0;
    for (int i = 0; i < 10; ++i) refused += write(e, "p-more", "db-" + std::to_string(i), t) == 400 ? 1 : 0;
    EXPECT_EQ(refused, 10u);
    EXPECT_EQ(write(e, own_project, own_database, t), 200);
    EXPECT_EQ(write(e, "p-0", "(default)", t), 200);
    EXPECT_EQ(write(e, "p-other", "(default)", other), 200);
    ASSERT_EQ(own.stop(), 0);
  }
  OwnEmulator again({"--data", dir.path().string()});
  VORNALITH_NEED_OWN_EMULATOR(again);
  const Endpoints& e = again.endpoints;
  EXPECT_EQ(write(e, "p-after", "(default)", t), 400);
  EXPECT_EQ(write(e, "p-1", "(default)", t), 200);
  EXPECT_EQ(write(e, own_project, own_database, other), 200);
}

// Accounts cost nothing: many of them, each filling namespaces and document-store
// databases of its own with data until the emulator refuses more, fill only the share of
// the memory budget that data other than the project's own may hold. The project's own
// namespace and document database are served afterwards, with writes of a good size,
// and the crowd's refusals were the over-budget reply (not the per-account bound).
TEST(EmulatorBudget, ACrowdOfAccountsLeavesTheProjectsOwnDataServed) {
  constexpr size_t kBudget = size_t{4} << 20;
  constexpr int kAccounts = 60, kPerAccount = 100;
  OwnEmulator own({"--memory-limit", std::to_string(kBudget)});
  VORNALITH_NEED_OWN_EMULATOR(own);
  const Endpoints& e = own.endpoints;
  const auto in = [](Endpoints at, const std::string& ns) {
    at.ns = ns;
    return at;
  };
  const auto document = [&](const std::string& project, const std::string& database, const std::string& token,
                            const std::string& text) {
    HttpRequest r = request(Method::Patch,
                            e.firestore + "/v1/projects/" + project + "/databases/" + database + "/documents/c/d",
                            "application/json", R"({"fields":{"a":{"stringValue":")" + text + R"("}}})");
    add_bearer(r, token);
    return run_ok(r).status;
  };
  const std::string filler(4096, 'f');
  const std::string run = random_id(6);
  size_t stored = 0, full = 0, other = 0;
  // Round after round, each account adds one namespace and one database, as a crowd of
  // processes would; it stops once the crowd has been refused plenty.
  for (int i = 0; i < kPerAccount && full < 200; ++i) {
    for (int a = 0; a < kAccounts && full < 200; ++a) {
      const std::string who = "crowd-" + run + "-" + std::to_string(a), name = who + "-" + std::to_string(i);
      const std::string t = token_of(who);
      for (const int status : {run_ok(rtdb::put(in(e, name), "a", t, json::Value(filler))).status,
                               document(name, "(default)", t, filler)}) {
        stored += status == 200 ? 1 : 0;
        full += status == 503 ? 1 : 0;
        other += status != 200 && status != 503 ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(full, 200u) << "the crowd stored " << stored << " records and was never refused";
  EXPECT_EQ(other, 0u);
  EXPECT_GT(stored * filler.size(), kBudget / 4) << "the crowd had less room than its share";

  // The project's own data is served: a map of some 2,000 topics, and a document.
  const std::string t = token_of("owner-" + run);
  const std::string map = map_text(2000, 7);
  ASSERT_EQ(run_ok(put_text(e, "maps/own/doc", t, map)).status, 200);
  EXPECT_EQ(run_ok(rtdb::get(e, "maps/own/doc", t)).json(), parse(map));
  EXPECT_EQ(document(std::string(config::PROJECT_ID), std::string(config::FIRESTORE_DB), t, std::string(65536, 'o')),
            200);
}

// [SECTION] Saving

// Each namespace is saved in a file of its own, and only a namespace that changed is
// written again: after a restart and writes to one namespace, the other's file is the
// very file written before. A data folder an older emulator wrote, with every namespace
// in one file, is read and moved to that form.
TEST(EmulatorBudget, SavesRewriteOnlyWhatChanged) {
  vornalith::testing::TempFolder dir("emulator-budget");
  const std::string t = token_of("saver-" + random_id(6));
  const auto in = [](Endpoints e, const std::string& ns) {
    e.ns = ns;
    return e;
  };
  // The older form: every namespace in one file.
  std::ofstream(dir.path() / "rtdb.json") << R"({"kept":{"a":{"b":1}},"changed":{"c":"old"},"empty":null})";
  const auto inode = [&](const std::string& ns) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "rtdb"))
      // The parsed record is held while its name is read: the name points into it.
      if (const json::Value record = parse(read_text(entry.path())); record["name"] == json::Value(ns)) {
        struct stat st{};
        return ::stat(entry.path().c_str(), &st) == 0 ? static_cast<long long>(st.st_ino) : -1LL;
      }
    return -1LL;
  };
  {
    OwnEmulator own({"--data", dir.path().string()});
    VORNALITH_NEED_OWN_EMULATOR(own);
    EXPECT_EQ(run_ok(rtdb::get(in(own.endpoints, "kept"), "a/b", t)).json(), json::Value(1));
    EXPECT_EQ(run_ok(rtdb::get(in(own.endpoints, "changed"), "c", t)).json(), json::Value("old"));
    ASSERT_EQ(own.stop(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "rtdb.json"));
  EXPECT_EQ(saved_namespaces(dir.path()).size(), 2u);
  const long long kept_before = inode("kept"), changed_before = inode("changed");
  ASSERT_GE(kept_before, 0);
  {
    OwnEmulator own({"--data", dir.path().string()});
    VORNALITH_NEED_OWN_EMULATOR(own);
    EXPECT_EQ(run_ok(rtdb::put(in(own.endpoints, "changed"), "c", t, json::Value("new"))).status, 200);
    ASSERT_EQ(own.stop(), 0);
  }
  EXPECT_EQ(inode("kept"), kept_before);
  EXPECT_NE(inode("changed"), changed_before);
  const std::map<std::string, json::Value> saved = saved_namespaces(dir.path());
  ASSERT_TRUE(saved.contains("changed"));
  EXPECT_EQ(saved.at("changed")["tree"], parse(R"({"c":"new"})"));
  EXPECT_EQ(saved.at("kept")["tree"], parse(R"({"a":{"b":1}})"));
}

}  // namespace
}  // namespace vornalith::cloud
