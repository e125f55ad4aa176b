// cloud-emulator: a local stand-in for the realtime database (REST and event streams),
// the document store and object storage, for the cloud tests and ./run.sh.
//
//   cloud-emulator --rules DIR [--rules-for NAME=DIR]… [--host H] [--data DIR]
//                  [--rtdb-port N] [--firestore-port N] [--storage-port N]
//                  [--memory-limit BYTES] [--disk-limit BYTES] [--max-connections N]
//                  [--test-hooks]
//
// --rules names the folder of the access rules (database.rules.json, storage.rules,
// firestore.rules; rule_book.hpp); every request is judged by them. --rules-for gives the
// database namespace, document-store project and storage bucket NAME (or, as "NAME*",
// every name beginning with NAME) the rules of another folder (tests of open paths use it). A rule that cannot be read stops the
// emulator before it listens.
//
// Listens on H (default 127.0.0.1) at the ports the client expects (9000, 8180, 9199; 0
// lets the system pick, and the line printed at start names the ports taken). H must be
// a loopback address: the emulator trusts any unsigned token, so it is for this machine
// only. With --data the data is read from DIR at start and written back there (what
// changed, about every second, less often for large data, and at exit): each database
// namespace in a file of its own under DIR/rtdb, the documents in DIR/firestore.json,
// each stored object's bytes in a file of their own under DIR/objects, written once, and
// their metadata in DIR/storage.json; without it everything lives in memory. DIR is made
// private (0700) and its files are written 0600.
// --memory-limit bounds what request bodies, replies, event streams and the stored data
// (database trees, documents, objects' metadata, and objects' bytes without --data) hold
// in memory together (default 1 GiB; server.hpp); --disk-limit bounds the objects' files
// under DIR/objects (default 4 GiB); --max-connections lowers the connections each
// service takes. --test-hooks enables the database's hold and release hook for tests
// (rtdb.hpp).
// The project's own database namespace and document-store database (the app's, from the
// build's settings) are always served; every other one counts against the account that
// created it (rtdb.hpp, documents.hpp), and all of them together hold at most half of
// the memory limit, the other half staying for the project's own (server.hpp).
// Stops on SIGINT or SIGTERM, after ending its open streams and saving.
// Threading: one event-loop thread per server plus their worker pools (server.hpp); the
// main thread waits for the stop signal; one saver thread when --data is given.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <build_settings.hpp>

#include "tools/cloud-emulator/common.hpp"
#include "tools/cloud-emulator/documents.hpp"
#include "tools/cloud-emulator/rtdb.hpp"
#include "tools/cloud-emulator/rule_book.hpp"
#include "tools/cloud-emulator/server.hpp"

namespace {

using namespace vornalith;
using namespace vornalith::emulator;

// Descriptors kept back from the connection limits for files, the loops and the saver.
constexpr rlim_t kSpareDescriptors = 256;
constexpr size_t kServers = 3;

// The largest upload storage takes: an asset of 256 MB (the largest the app takes) as
// JSON with its bytes in Base64 (4/3 of them) and its name and type beside them.
constexpr size_t kMaxObjectBody = size_t{344} << 20;
// What bodies, replies, streams and the stored data of all three services may hold in
// memory together: the largest upload and room for everything else.
constexpr size_t kDefaultMemoryLimit = size_t{1} << 30;
// What the objects' files may take on disk: room for many of the largest assets.
constexpr size_t kDefaultDiskLimit = size_t{4} << 30;

struct Options {
  std::string rules;
  std::vector<std::pair<std::string, std::string>> rules_for;  // name, folder
  std::string host = "127.0.0.1";
  std::string data;
  int rtdb_port = 9000;
  int firestore_port = 8180;
  int storage_port = 9199;
  size_t memory_limit = kDefaultMemoryLimit;
  size_t disk_limit = kDefaultDiskLimit;
  size_t max_connections = 0;  // 0: as the descriptors allow
  bool test_hooks = false;
};

bool parse_args(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    auto next_port = [&](int& out) {
      std::string v;
      if (!next(v)) return false;
      try {
        out = std::stoi(v);
      } catch (...) {
        return false;
      }
      return out >= 0 && out < 65536;
    };
    auto next_size = [&](size_t& out) {
      std::string v;
      if (!next(v)) return false;
      const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
      return ec == std::errc() && ptr == v.data() + v.size() && out > 0;
    };
    bool ok = false;
    if (a == "--rules") ok = next(o.rules);
    else if (a == "--rules-for") {
      std::string v;
      const size_t eq = next(v) ? v.find('=') : std::string::npos;
      ok = eq != std::string::npos && eq > 0 && eq + 1 < v.size();
      if (ok) o.rules_for.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--host") ok = next(o.host);
    else if (a == "--data") ok = next(o.data);
    else if (a == "--rtdb-port") ok = next_port(o.rtdb_port);
    else if (a == "--firestore-port") ok = next_port(o.firestore_port);
    else if (a == "--storage-port") ok = next_port(o.storage_port);
    else if (a == "--memory-limit") ok = next_size(o.memory_limit);
    else if (a == "--disk-limit") ok = next_size(o.disk_limit);
    else if (a == "--max-connections") ok = next_size(o.max_connections);
    else if (a == "--test-hooks") {
      o.test_hooks = true;
      ok = true;
    }
    if (!ok) {
      std::fprintf(stderr, "cloud-emulator: bad argument %s\n", a.c_str());
      return false;
    }
  }
  if (o.rules.empty()) {
    std::fprintf(stderr, "cloud-emulator: --rules DIR is required (the shipped rules are in cloud/)\n");
    return false;
  }
  return true;
}

// The servers' limits: each may hold an equal share of the descriptors the process may
// open (raised to its hard limit), so that a flood of connections is refused by the
// server, never by running out of descriptors.
Limits limits(size_t max_connections) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
    getrlimit(RLIMIT_NOFILE, &r);
  }
  Limits l;
  if (r.rlim_cur != RLIM_INFINITY) {
    const rlim_t share = r.rlim_cur > 2 * kSpareDescriptors ? (r.rlim_cur - kSpareDescriptors) / kServers : 64;
    l.max_connections = std::min(l.max_connections, static_cast<size_t>(share));
  }
  if (max_connections > 0) l.max_connections = std::min(l.max_connections, max_connections);
  l.max_per_address = std::min(l.max_per_address, l.max_connections);
  return l;
}

struct Services {
  Rtdb rtdb;
  Firestore firestore;
  Storage storage;
};

// The project's own names: the database namespace the app uses against the emulators
// ("{project}-default-rtdb") and the one its database address names, and its
// document-store database.
std::set<std::string> own_namespaces() {
  std::set<std::string> names = {std::string(build_settings::kProjectId) + "-default-rtdb"};
  std::string_view url = build_settings::kDatabaseUrl;
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  if (const std::string_view host = url.substr(0, url.find_first_of(".:/")); !host.empty())
    names.insert(std::string(host));
  return names;
}

bool load(Services& s, const std::string& dir) {
  auto read = [&](const char* file, auto&& restore) {
    if (auto text = read_file(dir + "/" + file)) {
      auto parsed = json::parse(*text);
      if (parsed.ok()) restore(parsed.value());
      else std::fprintf(stderr, "cloud-emulator: ignoring unreadable %s\n", file);
    }
  };
  read("firestore.json", [&](const json::Value& v) { s.firestore.restore(v); });
  read("storage.json", [&](const json::Value& v) { s.storage.restore(v); });
  return s.rtdb.load(dir);
}

void save(Services& s, const std::string& dir, bool all) {
  s.rtdb.save(all);
  s.firestore.save(dir + "/firestore.json", all);
  if (s.storage.take_dirty() || all) write_file(dir + "/storage.json", s.storage.snapshot().dump());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_args(argc, argv, o)) return 2;

  // The stop signals are taken by the main thread only.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  std::optional<RuleSet> shipped = RuleSet::load(o.rules, error);
  if (!shipped) {
    std::fprintf(stderr, "cloud-emulator: %s\n", error.c_str());
    return 2;
  }
  RuleBook book(std::move(*shipped));
  for (const auto& [name, dir] : o.rules_for) {
    std::optional<RuleSet> set = RuleSet::load(dir, error);
    if (!set) {
      std::fprintf(stderr, "cloud-emulator: %s\n", error.c_str());
      return 2;
    }
    book.add(name, std::move(*set));
  }

  if (!is_loopback(o.host)) {
    std::fprintf(stderr,
                 "cloud-emulator: --host %s is not a loopback address; the emulator trusts any unsigned token "
                 "and listens on this machine only\n",
                 o.host.c_str());
    return 2;
  }

  Services services;
  const auto budget = std::make_shared<MemoryBudget>(o.memory_limit);
  services.rtdb.set_rules(&book);
  services.rtdb.set_budget(budget);
  services.rtdb.set_own_namespaces(own_namespaces());
  if (o.test_hooks) services.rtdb.enable_test_hooks();
  services.firestore.set_rules(&book);
  services.firestore.set_budget(budget);
  services.firestore.set_own_databases(
      {std::string(build_settings::kProjectId) + "/" + std::string(build_settings::kFirestoreDb)});
  services.storage.set_rules(&book, [&services](const std::string& ns, std::string_view path) {
    return services.rtdb.lookup(ns, path);
  });
  services.storage.set_budget(budget);
  services.storage.set_disk_limit(o.disk_limit);
  if (!o.data.empty()) {
    if (!make_private_dir(o.data)) {
      std::fprintf(stderr, "cloud-emulator: cannot make the private folder %s\n", o.data.c_str());
      return 1;
    }
    services.storage.set_folder(o.data + "/objects");
    if (!load(services, o.data)) {
      std::fprintf(stderr, "cloud-emulator: cannot make the private folder %s/rtdb\n", o.data.c_str());
      return 1;
    }
  }

  const Limits l = limits(o.max_connections);
  Limits objects = l;
  objects.max_body = kMaxObjectBody;
  Server rtdb(l, budget), firestore(l, budget), storage(objects, budget);
  services.rtdb.attach(rtdb);
  services.firestore.attach(firestore);
  services.storage.attach(storage);

  const std::pair<Server*, int> servers[] = {
      {&rtdb, o.rtdb_port}, {&firestore, o.firestore_port}, {&storage, o.storage_port}};
  for (const auto& [server, port] : servers) {
    if (!server->bind(o.host, port)) {
      std::fprintf(stderr, "cloud-emulator: cannot listen on %s:%d\n", o.host.c_str(), port);
      return 1;
    }
  }
  for (const auto& [server, port] : servers) server->start();

  std::atomic<bool> stopping{false};
  std::thread saver;
  if (!o.data.empty()) {
    saver = std::thread([&] {
      while (!stopping) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        save(services, o.data, false);
      }
    });
  }
  std::printf("cloud-emulator: database %s:%d, documents %s:%d, storage %s:%d\n", o.host.c_str(), rtdb.port(),
              o.host.c_str(), firestore.port(), o.host.c_str(), storage.port());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  stopping = true;
  services.rtdb.close_streams();
  for (const auto& [server, port] : servers) server->stop();
  if (saver.joinable()) saver.join();
  if (!o.data.empty()) save(services, o.data, true);
  return 0;
}
