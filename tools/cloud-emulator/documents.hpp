// The document store and object storage parts of the emulator: the REST subset the
// client uses. Documents are read, replaced by PATCH (no field mask) and listed by
// collection, with typed values; objects are uploaded with uploadType=media and
// downloaded with alt=media.
// Access: each request is judged by the rules of its project (documents) or bucket
// (objects); a refusal is 403 and changes nothing. Storage takes "Bearer {token}" and
// "Firebase {token}"; its rules may look up one database value with `rtdb.get(path)`,
// in the namespace "{project}-default-rtdb" of the bucket's project (the bucket's name
// up to its first ".").
// Objects are judged and written under one lock (an upload is judged again at its write),
// so of two creates of one name only one succeeds when the rules forbid replacing it.
// With a folder (the emulator's --data) each object's bytes are written once, to a file
// of their own, when stored, and removed with the object; only their metadata is held in
// memory and saved in the snapshot, and the files together stay within a budget on disk
// (`set_disk_limit`, the emulator's --disk-limit): an upload that does not fit is refused
// (503). Without one the bytes are held in memory and counted against the memory budget;
// an upload that does not fit is refused (503) in the same way.
// Bounds: what documents and objects' metadata hold in memory counts against the memory
// budget too (a document that does not fit is refused, 503), those of databases other
// than the project's own against the others' half of it as well (server.hpp), as does a document's body
// while it is parsed (room is taken for it first). Only a write creates a
// project's database in the document store; the project's own (`set_own_databases`, the
// app's) are always served, and one account (token uid, or none) may create at most
// kMaxDatabasesPerUser others: a write that would create one more is a 400.
// Invariants: stored documents hold only well-formed typed values, integers as decimal
// texts. Every object in a folder has its file, named by the SHA-256 of "{bucket}/{name}".
// Saving: the document store is written out whole, as one file, when it changed, at
// most about a tenth of the time; documents are shared immutable values, so the saver
// takes them under the lock without copying them and writes them out after.
// Threading: each class guards its state with its own mutex; handlers run on any thread.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/json.hpp"
#include "tools/cloud-emulator/rule_book.hpp"
#include "tools/cloud-emulator/server.hpp"

namespace vornalith::emulator {

class Firestore {
 public:
  // Set before `attach`; outlives this.
  void set_rules(const RuleBook* rules) { rules_ = rules; }
  // The budget stored documents count against; before `restore` and `attach`.
  void set_budget(std::shared_ptr<MemoryBudget> budget) { budget_ = std::move(budget); }
  // The databases always served, as "{project}/{database}"; before `attach`.
  void set_own_databases(std::set<std::string> names) { own_ = std::move(names); }
  void attach(Server& server);
  // Reads back what `save` wrote (or the older form: documents by name).
  void restore(const json::Value& all);
  // Writes every document to the file `path` when they changed since the last save and
  // it is due, or with `all` (at the stop) in any case.
  void save(const std::string& path, bool all);

 private:
  using Document = std::shared_ptr<const json::Value>;
  // `at` holds the project and the database the path names.
  void handle(const httplib::Request& req, httplib::Response& res, bool is_patch, const Server::Captures& at);
  // The bytes document `name` costs in memory.
  static size_t cost(const std::string& name, const json::Value& doc);

  const RuleBook* rules_ = nullptr;
  std::shared_ptr<MemoryBudget> budget_ = std::make_shared<MemoryBudget>(SIZE_MAX);
  std::set<std::string> own_;
  std::mutex parse_mutex_;  // held while a large body is parsed
  mutable std::mutex mutex_;
  std::map<std::string, Document> docs_;  // full name → document. Guarded by mutex_.
  // "{project}/{database}" → the uid that created it (none: the project's own, or read
  // from an older save). Guarded by mutex_.
  std::map<std::string, std::optional<std::string>> databases_;
  std::map<std::string, size_t> created_;  // databases by creator. Guarded by mutex_.
  bool dirty_ = false;                     // Guarded by mutex_.
  std::chrono::steady_clock::time_point saved_{};          // Guarded by mutex_.
  std::chrono::steady_clock::duration save_cost_{};        // Guarded by mutex_.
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
  // Keeps objects' bytes in files of their own under `folder` (made, private, with the
  // first object), not in memory; before `restore` and `attach`.
  void set_folder(const std::string& folder);
  // The budget the bytes of objects held in memory, and every object's metadata, are
  // counted against; before `restore` and `attach`.
  void set_budget(std::shared_ptr<MemoryBudget> budget) { budget_ = std::move(budget); }
  // The most bytes the objects' files may take together; before `restore` and `attach`.
  void set_disk_limit(size_t bytes) { disk_limit_ = bytes; }
  void attach(Server& server);
  // The objects' metadata (their bytes are in their files).
  [[nodiscard]] json::Value snapshot() const;
  // Reads back a snapshot. An older one that holds the objects' bytes has them written
  // to their own files (and is itself rewritten at the next save).
  void restore(const json::Value& all);
  [[nodiscard]] bool take_dirty();
  ~Storage();

 private:
  using Bytes = std::shared_ptr<const std::string>;
  struct Object {
    std::string content_type;
    std::string created;
    std::string md5;  // of the bytes, in Base64
    size_t size = 0;
    Bytes data;  // without a folder; with one the bytes are in their file
  };
  // Judges a request on object `name` of `bucket`; `resource` is the incoming object
  // (uploads) or null, `stored` the object as it is (its metadata) or null.
  bool allowed(const httplib::Request& req, std::string_view method, const std::string& bucket,
               const std::string& name, const json::Value& resource, const json::Value& stored) const;
  // The metadata rules see of an object: name, contentType, size, md5Hash.
  static json::Value metadata(const std::string& name, const Object& obj);
  // The object's resource as storage answers an upload or a metadata read.
  static json::Value resource(const std::string& bucket, const std::string& name, const Object& obj);
  // The metadata the rules see of the stored object `key`, null when there is none.
  json::Value stored_metadata(const std::string& key, const std::string& name) const;
  // The file of the object `key` in the folder.
  std::string file_of(const std::string& key) const;
  void upload(httplib::Request& req, httplib::Response& res, const std::string& bucket);
  void download(const httplib::Request& req, Reply& res, const std::string& bucket, const std::string& name);
  // Forgets the object `key` under the lock: gives back its budget, removes its file.
  void drop(const std::string& key);
  // The bytes object `key`'s metadata costs in memory (beside bytes held in memory).
  static size_t metadata_cost(const std::string& key, const Object& obj);

  const RuleBook* rules_ = nullptr;
  Lookup lookup_;
  std::string folder_;
  std::shared_ptr<MemoryBudget> budget_ = std::make_shared<MemoryBudget>(SIZE_MAX);
  size_t disk_limit_ = SIZE_MAX;
  mutable std::mutex mutex_;
  std::map<std::string, Object> objects_;  // "{bucket}/{name}" → object. Guarded by mutex_.
  // The bytes of the objects' files and of uploads being written. Guarded by mutex_.
  size_t disk_used_ = 0;
  bool dirty_ = false;                     // Guarded by mutex_.
  std::uint64_t next_part_ = 0;            // names the files of uploads in flight. Guarded by mutex_.
};

}  // namespace vornalith::emulator
