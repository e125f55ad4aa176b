// The document store and object storage parts of the emulator: the REST subset the
// client uses. Documents are read, replaced by PATCH (no field mask) and listed by
// collection, with typed values; objects are uploaded with uploadType=media and
// downloaded with alt=media.
// Access: each request is judged by the rules of its project (documents) or bucket
// (objects); a refusal is 403 and changes nothing. Storage takes "Bearer {token}" and
// "Firebase {token}"; its rules may look up one database value with `rtdb.get(path)`,
// in the namespace "{project}-default-rtdb" of the bucket's project (the bucket's name
// up to its first ".").
// Invariants: stored documents hold only well-formed typed values, integers as decimal
// texts.
// Threading: each class guards its state with its own mutex; handlers run on any thread.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/json.hpp"
#include "tools/cloud-emulator/rule_book.hpp"
#include "tools/cloud-emulator/server.hpp"

namespace vornalith::emulator {

class Firestore {
 public:
  // Set before `attach`; outlives this.
  void set_rules(const RuleBook* rules) { rules_ = rules; }
  void attach(Server& server);
  [[nodiscard]] json::Value snapshot() const;
  void restore(const json::Value& all);
  [[nodiscard]] bool take_dirty();

 private:
  // `at` holds the project and the database the path names.
  void handle(const httplib::Request& req, httplib::Response& res, bool is_patch, const Server::Captures& at);

  const RuleBook* rules_ = nullptr;
  mutable std::mutex mutex_;
  std::map<std::string, json::Value> docs_;  // full name → document. Guarded by mutex_.
  bool dirty_ = false;                       // Guarded by mutex_.
};

class Storage {
 public:
  // A database lookup for the rules: (namespace, path) → value, null when absent.
  using Lookup = std::function<json::Value(const std::string& ns, std::string_view path)>;
  // Set before `attach`; the rules outlive this.
  void set_rules(const RuleBook* rules, Lookup lookup) {
    rules_ = rules;
    lookup_ = std::move(lookup);
  }
  void attach(Server& server);
  [[nodiscard]] json::Value snapshot() const;
  void restore(const json::Value& all);
  [[nodiscard]] bool take_dirty();

 private:
  struct Object {
    std::string content_type;
    std::string data;
    std::string created;
    std::string md5;  // of data, in Base64
  };
  // Judges a request on object `name` of `bucket`; `resource` is the incoming object
  // (uploads) or null, `stored` the object as it is (its metadata) or null.
  bool allowed(const httplib::Request& req, std::string_view method, const std::string& bucket,
               const std::string& name, const json::Value& resource, const json::Value& stored) const;
  // The metadata rules see of an object: name, contentType, size, md5Hash.
  static json::Value metadata(const std::string& name, const Object& obj);

  const RuleBook* rules_ = nullptr;
  Lookup lookup_;
  mutable std::mutex mutex_;
  std::map<std::string, Object> objects_;  // "{bucket}/{name}" → object. Guarded by mutex_.
  bool dirty_ = false;                     // Guarded by mutex_.
};

}  // namespace vornalith::emulator
