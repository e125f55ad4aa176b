// Document store and object storage of the emulator. See documents.hpp.
//
// Index:
// [SECTION] Typed values
// [SECTION] Document store
// [SECTION] Object storage
#include "tools/cloud-emulator/documents.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

#include "core/base64.hpp"
#include "tools/cloud-emulator/common.hpp"

namespace vornalith::emulator {
namespace {

// The most document-store databases (a project and a database name) one account may
// create, beside the project's own: any token is taken, so without a bound one process
// would fill memory and the saved data with names; a bound per account keeps it from
// locking anyone else out.
constexpr size_t kMaxDatabasesPerUser = 100;
// What a document, a database and an object cost beside their values: their places in
// the registries.
constexpr size_t kDocumentUpkeep = 128;
constexpr size_t kDatabaseUpkeep = 256;
constexpr size_t kObjectUpkeep = 256;
// Bodies from this size on are parsed one at a time (see Firestore::handle).
constexpr size_t kParseAlone = size_t{1} << 20;
// The saved documents are written at most once a second, and not again before ten times
// the last save's length has passed.
constexpr auto kSaveEvery = std::chrono::seconds(1);
constexpr int kSaveCostFactor = 10;

// [SECTION] Typed values

// Checks one typed value and gives it in the service's own form (integers as texts).
// The parser bounds the nesting, so the recursion is bounded.
bool typed_value(const json::Value& in, json::Value& out) {
  const json::Object* o = in.as_object();
  if (!o || o->size() != 1) return false;
  const json::Member& m = *o->begin();
  json::Object result;
  const json::Value& v = m.value;
  if (m.key == "stringValue" || m.key == "timestampValue" || m.key == "bytesValue" || m.key == "referenceValue") {
    if (!v.as_string()) return false;
    result.insert_or_assign(m.key, v);
  } else if (m.key == "integerValue") {
    std::int64_t n = 0;
    if (const std::string* s = v.as_string()) {
      const auto [ptr, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
      if (ec != std::errc() || ptr != s->data() + s->size() || s->empty()) return false;
    } else if (auto i = v.as_i64()) {
      n = *i;
    } else {
      return false;
    }
    result.insert_or_assign(m.key, json::Value(std::to_string(n)));
  } else if (m.key == "doubleValue") {
    if (!v.is_number()) return false;
    result.insert_or_assign(m.key, json::Value(*v.as_f64()));
  } else if (m.key == "booleanValue") {
    if (!v.as_bool()) return false;
    result.insert_or_assign(m.key, v);
  } else if (m.key == "nullValue") {
    if (!v.is_null() && !(v.as_string() && *v.as_string() == "NULL_VALUE")) return false;
    result.insert_or_assign(m.key, json::Value());
  } else if (m.key == "mapValue") {
    const json::Value* fields = v.find("fields");
    json::Object checked;
    if (fields) {
      const json::Object* f = fields->as_object();
      if (!f) return false;
      for (const json::Member& field : *f) {
        json::Value t;
        if (!typed_value(field.value, t)) return false;
        checked.insert_or_assign(field.key, std::move(t));
      }
    }
    json::Object map;
    if (!checked.empty()) map.insert_or_assign("fields", json::Value(std::move(checked)));
    result.insert_or_assign(m.key, json::Value(std::move(map)));
  } else if (m.key == "arrayValue") {
    const json::Value* values = v.find("values");
    json::Array checked;
    if (values) {
      const json::Array* a = values->as_array();
      if (!a) return false;
      for (const json::Value& e : *a) {
        json::Value t;
        if (!typed_value(e, t)) return false;
        checked.push_back(std::move(t));
      }
    }
    json::Object array;
    if (!checked.empty()) array.insert_or_assign("values", json::Value(std::move(checked)));
    result.insert_or_assign(m.key, json::Value(std::move(array)));
  } else {
    return false;
  }
  out = json::Value(std::move(result));
  return true;
}

void invalid(httplib::Response& res, std::string_view message) {
  reply_error(res, 400, message, "INVALID_ARGUMENT");
}

void unauthenticated(httplib::Response& res) {
  reply_error(res, 401, "Request is missing required authentication credential.", "UNAUTHENTICATED");
}

void forbidden(httplib::Response& res) {
  reply_error(res, 403, "Missing or insufficient permissions.", "PERMISSION_DENIED");
}

void memory_full(httplib::Response& res) { reply_error(res, 503, kMemoryFull, "UNAVAILABLE"); }

// The caller: none when the request names nobody; false when it names someone with a
// token that does not hold (an expired one, say), which is refused before any rule.
bool caller(const httplib::Request& req, bool firebase_scheme, std::optional<User>& user) {
  user = bearer_user(req, now_seconds(), firebase_scheme);
  return user || !req.has_header("Authorization");
}

// The MD5 digest of `bytes` in Base64, as storage names an object's content.
std::string md5_base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
  return base64::encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// `request` as the rules see it.
json::Value request_value(const std::optional<User>& user, std::string_view method, const std::string& path,
                          json::Value resource) {
  json::Object r;
  r.insert_or_assign("auth", auth_value(user));
  r.insert_or_assign("method", json::Value(method));
  r.insert_or_assign("path", json::Value(path));
  r.insert_or_assign("resource", std::move(resource));
  r.insert_or_assign("time", json::Value(now_millis()));
  return json::Value(std::move(r));
}

// What storage rules may call beyond the request: one database lookup.
class StorageEnv final : public rules::Env {
 public:
  StorageEnv(const Storage::Lookup& lookup, std::string ns) : lookup_(lookup), ns_(std::move(ns)) {}
  bool lookup(std::string_view, rules::Val&) const override { return false; }
  bool call(std::string_view object, std::string_view function, const std::vector<rules::Val>& args,
            rules::Val& out) const override {
    if (object != "rtdb" || function != "get" || args.size() != 1 || args[0].kind != rules::Val::Kind::String ||
        !lookup_)
      return false;
    out = rules::Val::from_json(lookup_(ns_, args[0].s));
    return true;
  }

 private:
  const Storage::Lookup& lookup_;
  std::string ns_;
};

}  // namespace

// [SECTION] Document store

void Firestore::attach(Server& server) {
  for (const char* pattern : {"/v1/projects/{}/databases/{}/documents", "/v1/projects/{}/databases/{}/documents/*"}) {
    server.Get(pattern, [this](const httplib::Request& q, httplib::Response& r, const Server::Captures& at) {
      handle(q, r, false, at);
    });
    server.Patch(pattern, [this](const httplib::Request& q, httplib::Response& r, const Server::Captures& at) {
      handle(q, r, true, at);
    });
  }
  for (const char* method : {"GET", "PATCH"}) {
    server.route(method, "/v1/*", [](const httplib::Request&, httplib::Response& r, const Server::Captures&) {
      reply_error(r, 404, "Not found.", "NOT_FOUND");
    });
  }
}

void Firestore::handle(const httplib::Request& req, httplib::Response& res, bool is_patch,
                       const Server::Captures& names) {
  std::optional<User> user;
  if (!caller(req, false, user)) return unauthenticated(res);
  const std::string root = "projects/" + names[0] + "/databases/" + names[1] + "/documents";
  const std::vector<std::string> segments = split_path(std::string_view(req.path).substr(4 + root.size()));
  std::string name = root;
  for (const std::string& s : segments) name += "/" + s;
  // "." and ".." can name no collection or document: they would read as steps of a path.
  for (size_t i = 0, at = root.size() + 1; i < segments.size(); at += segments[i].size() + 1, ++i) {
    if (segments[i] == "." || segments[i] == "..")
      return invalid(res, "Document name \"" + name + "\" contains a resource id \"" + segments[i] +
                              "\" at index " + std::to_string(at) + ".");
  }
  const bool is_document = !segments.empty() && segments.size() % 2 == 0;
  // "projects/{p}/databases/{d}/documents": the rules of project p, on the path from
  // "databases" on.
  const std::vector<std::string> root_parts = split_path(root);
  std::vector<std::string> rule_path(root_parts.begin() + 2, root_parts.end());
  rule_path.insert(rule_path.end(), segments.begin(), segments.end());
  const MatchRules* rules = rules_ ? &rules_->for_name(root_parts[1]).documents : nullptr;
  auto allowed = [&](std::string_view method) {
    if (!rules) return false;
    json::Value resource;
    if (is_document) {
      std::lock_guard lock(mutex_);
      if (const auto it = docs_.find(name); it != docs_.end()) resource = *it->second;
    }
    return rules->allows(method, rule_path, request_value(user, method, name, json::Value()), resource, nullptr);
  };

  if (!is_document) {
    // A collection cannot be written; the message is the service's own, which names the
    // place where the document id would have to follow.
    if (is_patch || segments.empty())
      return invalid(res, "Document name \"" + name + "\" lacks \"/\" at index " + std::to_string(name.size()) + ".");
    if (!allowed("list")) return forbidden(res);
    size_t page = SIZE_MAX;
    if (req.has_param("pageSize")) {
      const std::string p = req.get_param_value("pageSize");
      std::from_chars(p.data(), p.data() + p.size(), page);
      if (page == 0) page = SIZE_MAX;
    }
    json::Array docs;
    {
      std::lock_guard lock(mutex_);
      const std::string prefix = name + "/";
      for (auto it = docs_.lower_bound(prefix); it != docs_.end() && it->first.starts_with(prefix); ++it) {
        if (it->first.find('/', prefix.size()) != std::string::npos) continue;  // deeper: not a child
        if (docs.size() >= page) break;
        docs.push_back(*it->second);
      }
    }
    json::Object body;
    if (!docs.empty()) body.insert_or_assign("documents", json::Value(std::move(docs)));
    return reply_json(res, 200, json::Value(std::move(body)));
  }

  if (!is_patch) {
    if (!allowed("get")) return forbidden(res);
    std::lock_guard lock(mutex_);
    const auto it = docs_.find(name);
    if (it == docs_.end()) return reply_error(res, 404, "Document (" + name + ") not found.", "NOT_FOUND");
    return reply_json(res, 200, *it->second);
  }
  bool exists = false;
  {
    std::lock_guard lock(mutex_);
    exists = docs_.contains(name);
  }
  if (!allowed(exists ? "update" : "create")) return forbidden(res);
  // The parsed body and the document made from it count against the budget while they
  // are built, as the database's do; the stored document is counted below.
  // Large bodies are parsed one at a time, so that at most one outgrows its room.
  MemoryHold held(*budget_);
  if (!held.set(2 * parse_room(req.body))) return memory_full(res);
  std::unique_lock alone(parse_mutex_, std::defer_lock);
  if (req.body.size() >= kParseAlone) alone.lock();
  auto parsed = json::parse(req.body);
  if (!parsed.ok() || !parsed.value().as_object()) return invalid(res, "Invalid JSON payload received.");
  json::Object fields;
  if (const json::Value* f = parsed.value().find("fields")) {
    const json::Object* members = f->as_object();
    if (!members) return invalid(res, "Invalid JSON payload received. Unknown name \"fields\".");
    for (const json::Member& m : *members) {
      json::Value t;
      if (!typed_value(m.value, t)) return invalid(res, "Invalid value at 'document.fields[" + m.key + "]'.");
      fields.insert_or_assign(m.key, std::move(t));
    }
  }
  parsed = json::Value();  // the fields are built: the parsed body goes, and the next may come
  if (alone.owns_lock()) alone.unlock();
  const std::string now = rfc3339(now_seconds());
  const std::string database = names[0] + "/" + names[1];
  std::lock_guard lock(mutex_);
  const bool known = databases_.contains(database);
  const bool own = own_.contains(database);
  const std::string creator = user ? user->uid : std::string();
  if (!known && !own) {
    const auto made = created_.find(creator);
    if (made != created_.end() && made->second >= kMaxDatabasesPerUser)
      return invalid(res, "Too many databases: one account may create at most " +
                              std::to_string(kMaxDatabasesPerUser));
  }
  json::Object doc;
  doc.insert_or_assign("name", json::Value(name));
  if (!fields.empty()) doc.insert_or_assign("fields", json::Value(std::move(fields)));
  const auto it = docs_.find(name);
  const json::Value* created = it != docs_.end() ? it->second->find("createTime") : nullptr;
  doc.insert_or_assign("createTime", created ? *created : json::Value(now));
  doc.insert_or_assign("updateTime", json::Value(now));
  auto stored = std::make_shared<const json::Value>(std::move(doc));
  // A document that does not fit is refused; a smaller one gives bytes back.
  const size_t before = it != docs_.end() ? cost(name, *it->second) : 0;
  const size_t after = cost(name, *stored) + (known ? 0 : kDatabaseUpkeep + text_footprint(database.size()));
  // Other databases' documents take their share of the others' bound as well, so that
  // they never fill the room the project's own need.
  if (!own && after > before && !budget_->take_others(after - before)) return memory_full(res);
  if (after > before && !budget_->take_stored(after - before)) {
    if (!own) budget_->give_others(after - before);
    return memory_full(res);
  }
  if (after < before) budget_->give(before - after);
  if (!own && after < before) budget_->give_others(before - after);
  if (!known) {
    std::optional<std::string>& owner = databases_[database];
    if (!own) {
      owner = creator;
      ++created_[creator];
    }
  }
  docs_[name] = stored;
  dirty_ = true;
  reply_json(res, 200, *stored);
}

size_t Firestore::cost(const std::string& name, const json::Value& doc) {
  return kDocumentUpkeep + text_footprint(name.size()) + footprint(doc);
}

void Firestore::save(const std::string& path, bool all) {
  std::vector<std::pair<std::string, Document>> docs;
  std::map<std::string, std::optional<std::string>> databases;
  const auto start = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    if (!dirty_ && !all) return;
    if (!all && start - saved_ < std::max<std::chrono::steady_clock::duration>(kSaveEvery, kSaveCostFactor * save_cost_))
      return;
    dirty_ = false;
    // The documents are immutable and shared: taking them costs a pointer each.
    docs.assign(docs_.begin(), docs_.end());
    databases = databases_;
  }
  FileWriter out(path);
  out.append("{\"databases\":{");
  std::string text;
  bool first = true;
  for (const auto& [database, owner] : databases) {
    text.clear();
    if (!first) text += ',';
    first = false;
    json::write_string(text, database);
    text += ":{";
    if (owner) {
      text += "\"owner\":";
      json::write_string(text, *owner);
    }
    text += "}";
    out.append(text);
  }
  out.append("},\"documents\":{");
  first = true;
  for (const auto& [name, doc] : docs) {
    text.clear();
    if (!first) text += ',';
    first = false;
    json::write_string(text, name);
    text += ":";
    out.append(text);
    out.append_json(*doc);
  }
  docs.clear();
  out.append("}}");
  const bool ok = out.commit();
  std::lock_guard lock(mutex_);
  saved_ = std::chrono::steady_clock::now();
  save_cost_ = saved_ - start;
  if (!ok) dirty_ = true;
}

void Firestore::restore(const json::Value& all) {
  std::lock_guard lock(mutex_);
  const json::Object* o = all.as_object();
  if (!o) return;
  // Older saves held only the documents, by name (every name begins "projects/"), and no
  // creators: their databases are read as nobody's.
  const json::Value* documents = o->find("documents");
  const json::Object* docs = documents ? documents->as_object() : o;
  if (!docs) return;
  for (const json::Member& m : *docs) {
    if (!m.value.as_object()) continue;
    const std::vector<std::string> parts = split_path(m.key);
    if (parts.size() < 4 || parts[0] != "projects" || parts[2] != "databases") continue;
    const std::string database = parts[1] + "/" + parts[3];
    const bool others = !own_.contains(database);
    const auto count = [&](size_t n) {
      budget_->add(n);
      if (others) budget_->add_others(n);
    };
    if (!databases_.contains(database)) {
      databases_[database];
      count(kDatabaseUpkeep + text_footprint(database.size()));
    }
    if (const auto it = docs_.find(m.key); it != docs_.end()) {
      budget_->give(cost(m.key, *it->second));
      if (others) budget_->give_others(cost(m.key, *it->second));
    }
    count(cost(m.key, m.value));
    docs_[m.key] = std::make_shared<const json::Value>(m.value);
  }
  const json::Value* saved = documents ? o->find("databases") : nullptr;
  if (const json::Object* d = saved ? saved->as_object() : nullptr) {
    for (const json::Member& m : *d) {
      const std::string* owner = m.value["owner"].as_string();
      const auto it = databases_.find(m.key);
      if (!owner || it == databases_.end() || it->second || own_.contains(m.key)) continue;
      it->second = *owner;
      ++created_[*owner];
    }
  }
}

// [SECTION] Object storage

bool Storage::allowed(const httplib::Request& req, std::string_view method, const std::string& bucket,
                      const std::string& name, const json::Value& resource, const json::Value& stored) const {
  std::optional<User> user;
  if (!rules_ || !caller(req, true, user)) return false;
  std::vector<std::string> path = {"b", bucket, "o"};
  for (std::string& piece : split_path(name)) path.push_back(std::move(piece));
  const StorageEnv env(lookup_, bucket.substr(0, bucket.find('.')) + "-default-rtdb");
  return rules_->for_name(bucket).storage.allows(method, path, request_value(user, method, name, resource), stored,
                                                 &env);
}

json::Value Storage::metadata(const std::string& name, const Object& obj) {
  json::Object meta;
  meta.insert_or_assign("name", json::Value(name));
  meta.insert_or_assign("contentType", json::Value(obj.content_type));
  meta.insert_or_assign("size", json::Value(obj.size));
  meta.insert_or_assign("md5Hash", json::Value(obj.md5));
  return json::Value(std::move(meta));
}

json::Value Storage::resource(const std::string& bucket, const std::string& name, const Object& obj) {
  json::Object meta;
  meta.insert_or_assign("name", json::Value(name));
  meta.insert_or_assign("bucket", json::Value(bucket));
  meta.insert_or_assign("contentType", json::Value(obj.content_type));
  meta.insert_or_assign("size", json::Value(std::to_string(obj.size)));
  meta.insert_or_assign("timeCreated", json::Value(obj.created));
  return json::Value(std::move(meta));
}

json::Value Storage::stored_metadata(const std::string& key, const std::string& name) const {
  const auto it = objects_.find(key);
  return it == objects_.end() ? json::Value() : metadata(name, it->second);
}

void Storage::set_folder(const std::string& folder) {
  folder_ = folder;
  // Uploads cut short by a stop left their partial files.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.ends_with(".part") || file.ends_with(".tmp")) std::filesystem::remove(entry.path(), ec);
  }
}

std::string Storage::file_of(const std::string& key) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = folder_ + "/";
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

size_t Storage::metadata_cost(const std::string& key, const Object& obj) {
  return kObjectUpkeep + text_footprint(key.size()) + text_footprint(obj.content_type.size());
}

void Storage::drop(const std::string& key) {
  const auto it = objects_.find(key);
  if (it == objects_.end()) return;
  budget_->give(metadata_cost(key, it->second) + (it->second.data ? it->second.size : 0));
  if (!folder_.empty()) {
    ::unlink(file_of(key).c_str());
    disk_used_ -= it->second.size;
  }
  objects_.erase(it);
}

Storage::~Storage() {
  std::lock_guard lock(mutex_);
  for (const auto& [key, obj] : objects_) budget_->give(metadata_cost(key, obj) + (obj.data ? obj.size : 0));
}

void Storage::upload(httplib::Request& req, httplib::Response& res, const std::string& bucket) {
  std::optional<User> user;
  if (!caller(req, true, user)) return unauthenticated(res);
  if (req.get_param_value("uploadType") != "media") return invalid(res, "Only uploadType=media is supported.");
  const std::string name = req.get_param_value("name");
  if (name.empty()) return invalid(res, "Missing object name.");
  const std::string key = bucket + "/" + name;
  Object obj{req.get_header_value("Content-Type"), rfc3339(now_seconds()), md5_base64(req.body), req.body.size(),
             nullptr};
  if (obj.content_type.empty()) obj.content_type = "application/octet-stream";
  const json::Value incoming = metadata(name, obj);
  auto judge = [&] {
    const json::Value stored = stored_metadata(key, name);
    return allowed(req, stored.is_null() ? "create" : "update", bucket, name, incoming, stored);
  };
  // Judged first without the bytes written anywhere, so a refused upload costs nothing
  // more; judged again under the lock of the write, as the object may have changed.
  {
    std::lock_guard lock(mutex_);
    if (!judge()) return forbidden(res);
  }
  // The bytes go to a file of their own before the lock is taken (a large upload would
  // hold it for as long as the disk takes), their room on disk taken first, or are
  // counted against the memory budget. Either way the metadata counts against memory.
  const size_t meta = metadata_cost(key, obj);
  if (!budget_->take_stored(meta)) return memory_full(res);
  std::string part;
  size_t reserved = 0;  // on disk, until the object is stored or refused
  // Gives back what an upload that is not stored took.
  auto undo = [&] {
    budget_->give(meta + (obj.data ? obj.size : 0));
    if (!part.empty()) ::unlink(part.c_str());
    if (reserved > 0) {
      std::lock_guard lock(mutex_);
      disk_used_ -= reserved;
    }
  };
  if (!folder_.empty()) {
    {
      std::lock_guard lock(mutex_);
      // Uploads in flight count too, so that many at once cannot pass the budget.
      if (obj.size > disk_limit_ - std::min(disk_used_, disk_limit_)) {
        budget_->give(meta);
        return reply_error(res, 503, "The emulator's storage is full: delete objects or give it more (--disk-limit).",
                           "UNAVAILABLE");
      }
      disk_used_ += obj.size;
      reserved = obj.size;
      part = folder_ + "/upload-" + std::to_string(next_part_++) + ".part";
    }
    if (!make_private_dir(folder_) || !write_file(part, req.body)) {
      undo();
      return reply_error(res, 500, "Could not store the object.", "INTERNAL");
    }
    req.body = std::string();
  } else {
    if (!budget_->take(obj.size)) {
      budget_->give(meta);
      return memory_full(res);
    }
    obj.data = std::make_shared<const std::string>(std::move(req.body));
  }
  json::Value reply = resource(bucket, name, obj);
  {
    std::unique_lock lock(mutex_);
    if (!judge()) {
      lock.unlock();
      undo();
      return forbidden(res);
    }
    if (!part.empty() && std::rename(part.c_str(), file_of(key).c_str()) != 0) {
      lock.unlock();
      undo();
      return reply_error(res, 500, "Could not store the object.", "INTERNAL");
    }
    // The replaced object's file was renamed over: its bytes and metadata go.
    if (const auto it = objects_.find(key); it != objects_.end()) {
      budget_->give(metadata_cost(key, it->second) + (it->second.data ? it->second.size : 0));
      if (!folder_.empty()) disk_used_ -= it->second.size;
    }
    objects_[key] = std::move(obj);
    dirty_ = true;
  }
  reply_json(res, 200, reply);
}

void Storage::download(const httplib::Request& req, Reply& res, const std::string& bucket, const std::string& name) {
  std::optional<User> user;
  if (!caller(req, true, user)) return unauthenticated(res);
  if (!allowed(req, "get", bucket, name, json::Value(), json::Value())) return forbidden(res);
  Object obj;
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(bucket + "/" + name);
    if (it == objects_.end()) return reply_error(res, 404, "Not Found.", "NOT_FOUND");
    obj = it->second;
    // Opened under the lock: a later replacement or removal renames or unlinks the
    // name, and this descriptor still reads the bytes stored now.
    if (!obj.data && req.get_param_value("alt") == "media") fd = ::open(file_of(it->first).c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (req.get_param_value("alt") == "media") {
    if (!obj.data) {
      auto bytes = std::make_shared<std::string>(obj.size, '\0');
      size_t at = 0;
      while (fd >= 0 && at < bytes->size()) {
        const ssize_t n = ::read(fd, bytes->data() + at, bytes->size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      if (fd >= 0) ::close(fd);
      if (at != obj.size) return reply_error(res, 500, "Could not read the object.", "INTERNAL");
      obj.data = std::move(bytes);
    }
    res.status = 200;
    return res.set_shared_content(obj.data, obj.content_type);
  }
  reply_json(res, 200, resource(bucket, name, obj));
}

void Storage::attach(Server& server) {
  server.Post("/v0/b/{}/o", [this](httplib::Request& req, Reply& res, const Server::Captures& at) {
    upload(req, res, at[0]);
  });
  server.Get("/v0/b/{}/o/{*}", [this](httplib::Request& req, Reply& res, const Server::Captures& at) {
    download(req, res, at[0], at[1]);
  });
  server.Delete("/v0/b/{}/o/{*}", [this](const httplib::Request& req, httplib::Response& res, const Server::Captures& at) {
    std::optional<User> user;
    if (!caller(req, true, user)) return unauthenticated(res);
    const std::string& bucket = at[0];
    const std::string& name = at[1];
    const std::string key = bucket + "/" + name;
    std::lock_guard lock(mutex_);
    if (!allowed(req, "delete", bucket, name, json::Value(), stored_metadata(key, name))) return forbidden(res);
    if (!objects_.contains(key)) return reply_error(res, 404, "Not Found.", "NOT_FOUND");
    drop(key);
    dirty_ = true;
    res.status = 204;
  });
}

json::Value Storage::snapshot() const {
  std::lock_guard lock(mutex_);
  json::Object all;
  for (const auto& [key, obj] : objects_) {
    json::Object o;
    o.insert_or_assign("contentType", json::Value(obj.content_type));
    o.insert_or_assign("created", json::Value(obj.created));
    o.insert_or_assign("md5", json::Value(obj.md5));
    o.insert_or_assign("size", json::Value(obj.size));
    all.insert_or_assign(key, json::Value(std::move(o)));
  }
  return json::Value(std::move(all));
}

void Storage::restore(const json::Value& all) {
  std::lock_guard lock(mutex_);
  const json::Object* o = all.as_object();
  if (!o) return;
  for (const json::Member& m : *o) {
    const std::string* type = m.value["contentType"].as_string();
    const std::string* created = m.value["created"].as_string();
    if (!type || !created) continue;
    Object obj{*type, *created, {}, 0, nullptr};
    if (const std::string* data = m.value["data"].as_string()) {
      // Older snapshots held every object's bytes in Base64: each is written to its own
      // file now, and the snapshot loses them at the next save.
      std::vector<std::uint8_t> bytes;
      std::string error;
      if (!base64::decode(*data, bytes, error)) continue;
      auto content = std::make_shared<const std::string>(bytes.begin(), bytes.end());
      obj.md5 = md5_base64(*content);
      obj.size = content->size();
      if (folder_.empty()) {
        budget_->add(obj.size);
        obj.data = std::move(content);
      } else if (!make_private_dir(folder_) || !write_file(file_of(m.key), *content)) {
        continue;
      }
      dirty_ = true;
    } else {
      const std::string* md5 = m.value["md5"].as_string();
      const std::optional<std::uint64_t> size = m.value["size"].as_u64();
      std::error_code ec;
      // An entry whose file is gone (or of another size) has lost its bytes: not kept.
      if (!md5 || !size || folder_.empty() || std::filesystem::file_size(file_of(m.key), ec) != *size || ec)
        continue;
      obj.md5 = *md5;
      obj.size = *size;
    }
    // Counted whatever the budgets: the data is there. Uploads wait for room.
    if (const auto it = objects_.find(m.key); it != objects_.end()) {
      budget_->give(metadata_cost(m.key, it->second) + (it->second.data ? it->second.size : 0));
      if (!folder_.empty()) disk_used_ -= it->second.size;
    }
    budget_->add(metadata_cost(m.key, obj));
    if (!folder_.empty()) disk_used_ += obj.size;
    objects_[m.key] = std::move(obj);
  }
  // A file no object names is one stored after the last save before a crash: its
  // metadata is lost with it.
  if (folder_.empty()) return;
  std::set<std::string> kept;
  for (const auto& [key, obj] : objects_) kept.insert(file_of(key));
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec))
    if (!kept.contains(entry.path().string())) std::filesystem::remove(entry.path(), ec);
}

bool Storage::take_dirty() {
  std::lock_guard lock(mutex_);
  return std::exchange(dirty_, false);
}

}  // namespace vornalith::emulator
