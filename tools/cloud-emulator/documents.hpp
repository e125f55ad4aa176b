// The document store and object storage parts of the emulator: the REST subset the
// client uses. Documents are read, replaced by PATCH (no field mask) and listed by
// collection, with typed values; objects are uploaded with uploadType=media and
// downloaded with alt=media.
// Invariants: stored documents hold only well-formed typed values, integers as decimal
// texts; a caller must present a token.
// Threading: each class guards its state with its own mutex; handlers run on any thread.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>

#include "core/json.hpp"
#include "tools/cloud-emulator/server.hpp"

namespace vornalith::emulator {

class Firestore {
 public:
  void attach(Server& server);
  [[nodiscard]] json::Value snapshot() const;
  void restore(const json::Value& all);
  [[nodiscard]] bool take_dirty();

 private:
  void handle(const httplib::Request& req, httplib::Response& res, bool is_patch);

  mutable std::mutex mutex_;
  std::map<std::string, json::Value> docs_;  // full name → document. Guarded by mutex_.
  bool dirty_ = false;                       // Guarded by mutex_.
};

class Storage {
 public:
  void attach(Server& server);
  [[nodiscard]] json::Value snapshot() const;
  void restore(const json::Value& all);
  [[nodiscard]] bool take_dirty();

 private:
  struct Object {
    std::string content_type;
    std::string data;
    std::string created;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Object> objects_;  // "{bucket}/{name}" → object. Guarded by mutex_.
  bool dirty_ = false;                     // Guarded by mutex_.
};

}  // namespace vornalith::emulator
