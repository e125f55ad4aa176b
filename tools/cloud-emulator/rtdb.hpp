// The realtime-database part of the emulator: one JSON tree per namespace, the REST
// verbs on ".json" paths, and server-sent event streams.
// Invariants: the stored tree holds no nulls, no empty objects and no arrays (arrays are
// stored as objects with index keys and given back as arrays when their keys are dense);
// every key is a valid database key; the events of one write reach each stream in write
// order, and a stream's first event is a full put at "/".
// Test control: a write whose address carries "hold={name}" waits, after its path and
// token are checked and before it is applied, until "POST /.release/{name}" arrives (at
// most a minute), so a test can keep a write in flight for as long as it needs. A release
// may come first.
// Threading: every handler may run on any server thread; the trees and the stream
// registry are guarded by one mutex, and each stream has its own queue and lock.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vornalith::emulator {

class Rtdb {
 public:
  // Registers the REST and stream handlers.
  void attach(httplib::Server& server);
  // Persistence: all namespaces as one JSON object, and back.
  [[nodiscard]] json::Value snapshot() const;
  void restore(const json::Value& all);
  [[nodiscard]] bool take_dirty();
  // Ends every open stream (at shutdown).
  void close_streams();

 private:
  struct Stream {
    std::string ns;
    std::vector<std::string> path;
    double expires = 0;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> queue;  // Guarded by mutex.
    bool closed = false;            // Guarded by mutex.
  };

  void handle(const httplib::Request& req, httplib::Response& res, std::string_view method);
  void open_stream(const std::string& ns, std::vector<std::string> path, double expires, httplib::Response& res);
  // Applies one write under the lock and queues its events. `patch` holds the members of
  // a PATCH (relative paths), `value` the value of any other write.
  void write(const std::string& ns, const std::vector<std::string>& at, bool is_patch, const json::Value& value);

  // Waits until the hold `name` is released or kMaxHold has passed.
  void wait_for_release(const std::string& name);
  void release(const std::string& name);

  std::mutex holds_mutex_;
  std::condition_variable holds_cv_;
  std::set<std::string> released_;  // Guarded by holds_mutex_.

  mutable std::mutex mutex_;
  std::map<std::string, json::Value> trees_;              // Guarded by mutex_.
  std::vector<std::shared_ptr<Stream>> streams_;          // Guarded by mutex_.
  bool dirty_ = false;                                    // Guarded by mutex_.
  std::uint64_t last_push_ms_ = 0;                        // Guarded by mutex_.
  std::string last_push_random_;                          // Guarded by mutex_.
};

}  // namespace vornalith::emulator
