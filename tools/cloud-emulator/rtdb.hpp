// The realtime-database part of the emulator: one JSON tree per namespace, the REST
// verbs on ".json" paths, and server-sent event streams.
// Invariants: the stored tree holds no nulls, no empty objects and no arrays (arrays are
// stored as objects with index keys and given back as arrays when their keys are dense);
// every key is a valid database key; the events of one write reach each stream in write
// order, and a stream's first event is a full put at "/".
// Access: every request is judged by the namespace's database rules (rules_db.hpp) under
// the same lock as the write it allows; a refusal is 401 {"error": "Permission denied"}
// and changes nothing. After each write every stream of the namespace is judged again
// (not only those under the written path: a write anywhere, the map's link setting say,
// may take a reader's access away), and one that may no longer read its location gets
// "cancel" and ends. An update (PATCH) names at most 200,000 locations; more is a 400,
// as the service refuses very large fan-outs. An update is applied as one merge per
// parent, so its cost does not grow with the product of its size and the node's.
// Namespaces: only a permitted write creates one (a read of an unknown one answers null
// and keeps nothing), and a write that empties one removes it. The project's own
// namespaces (`set_own_namespaces`: the app's) are always served; any other counts
// against the account (token uid, or none) whose write created it, and one account may
// have at most kMaxNamespacesPerUser: a write that would create one more is a 400. The
// total is bounded by memory, as below, not by a count that one process could fill for
// everyone.
// Memory: what the trees hold (`footprint`, and a little per namespace) counts against
// the memory budget, and that of namespaces other than the project's own against the
// others' half of it too (MemoryBudget::take_others), as does a write's parsed body while it is handled: room for it is
// taken before it is parsed, from its text, and set to what it holds once built (large
// bodies are parsed one at a time, so at most one tree can outgrow its room). A write
// whose stored data would not fit is refused with the emulator's one over-budget reply
// (503 {"error": kMemoryFull}, as a body that does not fit), and changes nothing;
// removals and writes that shrink the data always fit.
// Saving (`load`, `save`, with the emulator's --data): each namespace is a file of its
// own, rewritten only when it changed, and at most about a tenth of the time (a large
// namespace that changes all the time is written less often than a small one). The
// saver reads the tree outside the database lock: only writes to the namespace being
// written out wait for it, never reads or other namespaces.
// Test control, only when enabled (`enable_test_hooks`, the emulator's --test-hooks, which
// ./run.sh never passes): a write whose address carries "hold={name}" waits, after its
// path and token are checked and before it is applied, until "POST /.release/{name}"
// arrives (at most a minute), so a test can keep a write in flight for as long as it
// needs. A release may come first. At most kMaxHeld writes wait at once; a write asking
// for a hold beyond them is answered 503. Otherwise "hold" is an unknown parameter and
// ignored, and "/.release/…" is an ordinary database path.
// A stream's events go to the server's own queue for it: a listener that falls too far
// behind is closed there, as the service closes slow listeners. One write's data is
// written out once and shared by every stream that carries it.
// Threading: every handler may run on any server thread; the trees and the stream
// registry are guarded by one mutex. A ticker thread sends the streams' keep-alives and
// revokes them when their token expires. `save` runs on one saver thread; a namespace
// it is writing out is marked, and its tree is then only read, by everyone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "tools/cloud-emulator/common.hpp"
#include "tools/cloud-emulator/rule_book.hpp"
#include "tools/cloud-emulator/server.hpp"

namespace vornalith::emulator {

class Rtdb {
 public:
  Rtdb();
  ~Rtdb();
  Rtdb(const Rtdb&) = delete;
  Rtdb& operator=(const Rtdb&) = delete;

  // The rules every request is judged by; set before `attach`, and outlives this.
  void set_rules(const RuleBook* rules) { rules_ = rules; }
  // Turns the hold and release hook on (for tests); before `attach`.
  void enable_test_hooks() { test_hooks_ = true; }
  // Registers the REST and stream handlers.
  void attach(Server& server);
  // The budget stored trees and parsed bodies count against; before `load` and `attach`.
  void set_budget(std::shared_ptr<MemoryBudget> budget) { budget_ = std::move(budget); }
  // The namespaces always served, whoever writes them; before `attach`.
  void set_own_namespaces(std::set<std::string> names) { own_ = std::move(names); }
  // The value at `path` (texts between "/") of namespace `ns`, null when absent: the
  // lookup the storage rules make.
  [[nodiscard]] json::Value lookup(const std::string& ns, std::string_view path) const;
  // Persistence in the folder `dir`: reads the saved namespaces (an older single file
  // "rtdb.json" is moved to the form of one file per namespace), before `attach`; false
  // when the folder cannot be made. `save` writes the namespaces that changed and are
  // due, or with `all` every one that changed.
  [[nodiscard]] bool load(const std::string& dir);
  void save(bool all);
  // Ends every open stream and lets held writes go on (at shutdown).
  void close_streams();

 private:
  struct Stream {
    std::string ns;
    std::vector<std::string> path;
    std::optional<User> user;
    double expires = 0;
    std::shared_ptr<EventStream> out;
    std::chrono::steady_clock::time_point last_sent;  // Guarded by Rtdb::mutex_.
  };

  // One namespace. Its tree is only read while `saving`.
  struct Namespace {
    json::Value tree;
    size_t bytes = 0;                  // counted against the budget: footprint and upkeep
    std::optional<std::string> owner;  // the uid that created it; none for own namespaces
    bool saving = false;
    std::chrono::steady_clock::time_point saved{};
    std::chrono::steady_clock::duration save_cost{};  // how long its last save took
  };

  void handle(httplib::Request& req, Reply& res, std::string_view method);
  void open_stream(const std::string& ns, std::vector<std::string> path, const User& user, Reply& res);
  // Applies one write under the lock and queues its events. `value` holds the members of
  // a PATCH (relative paths) or the value of any other write; `wire` is its form as the
  // database gives it back, written out once and shared by the events.
  // `value_bytes` holds the footprints of what it sets (value_footprints in rtdb.cpp,
  // measured outside the lock). False, changing nothing, when the stored data would not
  // fit the budget; `held` holds what the request took for its parsed body, which becomes
  // the stored data.
  [[nodiscard]] bool write(const std::string& ns, const std::vector<std::string>& at, bool is_patch,
                           json::Value value, const std::vector<size_t>& value_bytes,
                           const EventStream::Piece& wire, std::uint64_t now_ms, const std::optional<User>& user,
                           MemoryHold& held);
  // Waits, under `lock`, while namespace `ns` is being saved: its tree is read then.
  void wait_for_save(std::unique_lock<std::mutex>& lock, const std::string& ns);
  // Adds a namespace read from the saved data; under the lock.
  void add_loaded(const std::string& ns, json::Value tree, std::optional<std::string> owner);
  // Writes namespace `ns` out (or removes its file when it is gone).
  void save_namespace(const std::string& ns);
  [[nodiscard]] std::string file_of(const std::string& ns) const;
  // Judges a write under the lock: `value` as in `write`, already in its stored form.
  bool may_write(const std::string& ns, const std::vector<std::string>& at, bool is_patch, const json::Value& value,
                 const std::optional<User>& user, std::uint64_t now_ms) const;
  // The tree of namespace `ns`, null when it has none; under the lock. Reading never
  // creates a namespace.
  [[nodiscard]] const json::Value& tree(const std::string& ns) const;
  // Whether a write by `user` may create `ns` (or it exists already); under the lock.
  [[nodiscard]] bool has_room(const std::string& ns, const std::optional<User>& user) const;
  // Sends an event to one stream; false when the stream is over and can be dropped.
  static bool send(Stream& s, std::vector<EventStream::Piece> pieces);
  // Every second: keep-alives for quiet streams, revocation of expired ones.
  void tick();

  // Waits until the hold `name` is released or kMaxHold has passed; false at once when
  // kMaxHeld writes already wait.
  bool wait_for_release(const std::string& name);
  void release(const std::string& name);

  const RuleBook* rules_ = nullptr;
  bool test_hooks_ = false;

  std::mutex holds_mutex_;
  std::condition_variable holds_cv_;
  std::set<std::string> released_;  // Guarded by holds_mutex_.
  bool releasing_all_ = false;      // Guarded by holds_mutex_.
  size_t held_ = 0;                 // Writes waiting now. Guarded by holds_mutex_.

  std::shared_ptr<MemoryBudget> budget_ = std::make_shared<MemoryBudget>(SIZE_MAX);
  std::set<std::string> own_;
  std::string folder_;  // where namespaces are saved; empty without --data

  std::mutex parse_mutex_;  // held while a large body is parsed

  mutable std::mutex mutex_;
  std::condition_variable tick_cv_;
  std::condition_variable saved_cv_;                      // a namespace's save ended
  std::map<std::string, Namespace> trees_;                // Guarded by mutex_.
  std::map<std::string, size_t> created_;                 // namespaces by owner. Guarded by mutex_.
  std::vector<std::shared_ptr<Stream>> streams_;          // Guarded by mutex_.
  bool stopping_ = false;                                 // Guarded by mutex_.
  std::set<std::string> dirty_;                           // changed since saved. Guarded by mutex_.
  std::uint64_t last_push_ms_ = 0;                        // Guarded by mutex_.
  std::string last_push_random_;                          // Guarded by mutex_.
  std::thread ticker_;  // last: it starts once the rest is built
};

}  // namespace vornalith::emulator
