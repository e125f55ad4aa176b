// Realtime-database addresses and request shapes. See rtdb.hpp.
#include "app/cloud/rtdb.hpp"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/unicode.hpp"

namespace vornalith::cloud::rtdb {
namespace {

// A path keeps "/" as its separator and every other printable ASCII byte a database key
// may hold; what would end or change a URL path ("%", "?", "#", controls, space,
// non-ASCII and the bytes URLs never carry bare) is escaped.
constexpr ByteSet kPathKept = byte_set([](unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  for (const char bare : std::string_view("%?#\"<>\\^`{|}"))
    if (c == static_cast<unsigned char>(bare)) return false;
  return true;
});

std::string path_part(std::string_view path) { return percent_encode(path, kPathKept); }

}  // namespace

std::string url(const Endpoints& e, std::string_view path, std::string_view id_token) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string out = e.database + "/" + path_part(path) + ".json?auth=" + encode(id_token);
  if (e.ns) out += "&ns=" + encode(*e.ns);
  return out;
}

bool valid_key(std::string_view key) {
  if (key.empty() || key.size() > 768 || !unicode::is_valid_utf8(key)) return false;
  for (const char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || ch == '.' || ch == '$' || ch == '#' || ch == '[' || ch == ']' || ch == '/')
      return false;
  }
  return true;
}

HttpRequest get(const Endpoints& e, std::string_view path, std::string_view id_token) {
  return get_request(url(e, path, id_token));
}

HttpRequest put(const Endpoints& e, std::string_view path, std::string_view id_token, const json::Value& value) {
  return request(Method::Put, url(e, path, id_token), "application/json", value.dump());
}

HttpRequest patch(const Endpoints& e, std::string_view path, std::string_view id_token, const json::Object& members) {
  return request(Method::Patch, url(e, path, id_token), "application/json", json::Value(members).dump());
}

HttpRequest remove(const Endpoints& e, std::string_view path, std::string_view id_token) {
  HttpRequest r = get_request(url(e, path, id_token));
  r.method = Method::Delete;
  return r;
}

namespace {

// The stamp of an entry's "c": [counter, device] or {"0": counter, "1": device}, both
// non-negative integers.
std::optional<Stamp> stamp_of(const json::Value& c) {
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> second;
  if (const json::Array* a = c.as_array()) {
    if (a->size() != 2) return std::nullopt;
    first = (*a)[0].as_u64();
    second = (*a)[1].as_u64();
  } else if (const json::Object* o = c.as_object()) {
    if (o->size() != 2) return std::nullopt;
    const json::Value* f = o->find("0");
    const json::Value* s = o->find("1");
    if (!f || !s) return std::nullopt;
    first = f->as_u64();
    second = s->as_u64();
  }
  if (!first || !second) return std::nullopt;
  return Stamp{*first, *second};
}

// The entry an object stands for, when it is one: no members but "v" and "c", and a
// readable "c". With `take`, "v" is moved out of the object, which the caller owns.
std::optional<Entry> entry_of(const json::Object& o, bool take) {
  const json::Value* c = nullptr;
  for (const json::Member& m : o) {
    if (m.key == "c") {
      c = &m.value;
    } else if (m.key != "v") {
      return std::nullopt;
    }
  }
  if (!c) return std::nullopt;
  const std::optional<Stamp> stamp = stamp_of(*c);
  if (!stamp) return std::nullopt;
  const json::Value* v = o.find("v");
  if (!v) return Entry{json::Value(), *stamp};
  // The tree is the caller's own and not const where it was made: a value leaves it
  // without a copy (a document's texts are most of its bytes).
  if (take) return Entry{std::move(const_cast<json::Value&>(*v)), *stamp};
  return Entry{*v, *stamp};
}

std::string child_key(std::string_view prefix, std::string_view key) {
  if (prefix.empty()) return std::string(key);
  std::string out;
  out.reserve(prefix.size() + 1 + key.size());
  out.append(prefix).push_back('/');
  out.append(key);
  return out;
}

}  // namespace

namespace {

void flatten_tree(std::string_view prefix, const json::Value& value, bool take, EntryMap& out) {
  // Depth first in key order with an explicit stack: children are pushed in reverse so
  // they come off in order, and a later entry under a repeated key still wins.
  std::vector<std::pair<std::string, const json::Value*>> stack;
  stack.emplace_back(std::string(prefix), &value);
  while (!stack.empty()) {
    auto [key, node] = std::move(stack.back());
    stack.pop_back();
    if (const json::Array* a = node->as_array()) {
      for (std::size_t i = a->size(); i-- > 0;)
        if (!(*a)[i].is_null()) stack.emplace_back(child_key(key, std::to_string(i)), &(*a)[i]);
    } else if (const json::Object* o = node->as_object()) {
      if (std::optional<Entry> e = entry_of(*o, take)) {
        out.insert_or_assign(std::move(key), std::move(*e));
        continue;
      }
      for (auto it = o->end(); it != o->begin();) {
        --it;
        stack.emplace_back(child_key(key, it->key), &it->value);
      }
    }
    // Texts, numbers, booleans and null outside an entry carry nothing.
  }
}

}  // namespace

void flatten(std::string_view prefix, const json::Value& value, EntryMap& out) {
  flatten_tree(prefix, value, false, out);
}

void flatten(std::string_view prefix, json::Value&& value, EntryMap& out) { flatten_tree(prefix, value, true, out); }

namespace {

// A stream event's path: its "path" when that is a text, else "/", without the slashes
// at either end.
std::string_view event_prefix(const json::Value& data) {
  const std::string* p = data["path"].as_string();
  std::string_view path = p ? std::string_view(*p) : std::string_view("/");
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

}  // namespace

DocEvent read_doc_event(std::string_view name, std::string_view data) {
  DocEvent out;
  if (name != "put" && name != "patch") return out;
  json::Result<json::Value> parsed = json::parse(data);
  if (!parsed.ok()) return out;
  json::Value& d = *parsed;
  const std::string prefix(event_prefix(d));
  if (name == "put") {
    const std::string* path = d["path"].as_string();
    out.full_put = d.as_object() && path && *path == "/";
    if (json::Value* data_member = d.as_object() ? d.as_object()->find("data") : nullptr)
      flatten(prefix, std::move(*data_member), out.entries);
    return out;
  }
  if (const json::Object* members = d["data"].as_object())
    for (const json::Member& m : *members) flatten(child_key(prefix, m.key), m.value, out.entries);
  return out;
}

namespace {

DocReading read_doc(std::string_view name, std::string_view data) {
  DocReading out;
  out.doc = read_doc_event(name, data);
  if (out.doc.full_put) out.fingerprint = Fingerprint::of(out.doc.entries);
  return out;
}

}  // namespace

ReadingPtr doc_event_reading(std::string_view name, std::string_view data) {
  return std::make_shared<DocReading>(read_doc(name, data));
}

ReadingPtr doc_reading(std::string_view body) {
  auto out = std::make_shared<DocReading>();
  json::Result<json::Value> parsed = json::parse(body);
  if (parsed.ok()) flatten("", std::move(*parsed), out->doc.entries);
  return out;
}

DocReading take_doc_event(const StreamEvent::Event& event) {
  if (auto* read = dynamic_cast<DocReading*>(event.reading.get())) return std::move(*read);
  return read_doc(event.name, event.data);
}

EntryMap take_doc(const Reply& reply) {
  if (auto* read = dynamic_cast<DocReading*>(reply.reading.get())) return std::move(read->doc.entries);
  EntryMap entries;
  flatten("", reply.json(), entries);
  return entries;
}

EntryMap stream_patch(std::string_view name, std::string_view data) { return read_doc_event(name, data).entries; }

bool is_full_put(std::string_view name, std::string_view data) { return read_doc_event(name, data).full_put; }

json::Value server_timestamp() {
  json::Object o;
  o.insert_or_assign(".sv", json::Value("timestamp"));
  return json::Value(std::move(o));
}

}  // namespace vornalith::cloud::rtdb
