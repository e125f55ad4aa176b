// Document-store requests and the map-list reader. See firestore.hpp.
#include "app/cloud/firestore.hpp"

#include <charconv>

#include "app/cloud/auth.hpp"
#include "app/cloud/cloud.hpp"

namespace vornalith::cloud::firestore {

// Segments {"users", "a/b"} end the address in "/documents/users/a%2Fb", so a slash inside an id
// adds no path level. The project and database names go in unencoded and must already be fit for a
// URL.
std::string document_url(const Endpoints& e, const std::vector<std::string>& segments) {
  std::string url = e.firestore;
  url.append("/v1/projects/").append(config::PROJECT_ID);
  url.append("/databases/").append(config::FIRESTORE_DB).append("/documents");
  for (const std::string& s : segments) url.append("/").append(encode(s));
  return url;
}

// Unless the url names an update mask, Firestore replaces the whole document, so the one passed
// must hold every field that is to stay.
HttpRequest patch(std::string url, const json::Value& document) {
  return request(Method::Patch, std::move(url), "application/json", document.dump());
}

json::Value string_value(std::string_view text) {
  json::Object o;
  o.insert_or_assign("stringValue", json::Value(text));
  return json::Value(std::move(o));
}

json::Value integer_value(std::int64_t v) {
  json::Object o;
  // Firestore's JSON form carries 64-bit integers as decimal text, since a JSON number read as a
  // double loses exactness beyond 2^53. parse_list reads the same form back.
  o.insert_or_assign("integerValue", json::Value(std::to_string(v)));
  return json::Value(std::move(o));
}

namespace {

json::Value with_fields(json::Object fields) {
  json::Object doc;
  doc.insert_or_assign("fields", json::Value(std::move(fields)));
  return json::Value(std::move(doc));
}

// A missing field, one of another type and an empty text all give an empty string, so a caller
// that must tell them apart has to look for itself.
std::string field_text(const json::Value& fields, std::string_view name) {
  const json::Value* f = fields.find(name);
  const json::Value* v = f ? f->find("stringValue") : nullptr;
  const std::string* s = v ? v->as_string() : nullptr;
  return s ? *s : std::string();
}

}  // namespace

// Cut to its bound: the presence record, which the others read, takes this name too.
std::string display_name(const Session& s) { return bounded(cloud::display_name(s.name, s.email), kMaxNameLength); }

json::Value profile_document(const Session& s, std::string_view color) {
  json::Object fields;
  fields.insert_or_assign("color", string_value(color));
  fields.insert_or_assign("name", string_value(display_name(s)));
  fields.insert_or_assign("photo", string_value(s.photo));
  return with_fields(std::move(fields));
}

// Title and owner are written as passed, with no cut here; parse_list applies the bounds when it
// reads an entry back.
json::Value map_entry_document(std::string_view title, std::string_view role, std::int64_t modified,
                               std::string_view owner) {
  json::Object fields;
  fields.insert_or_assign("modified", integer_value(modified));
  fields.insert_or_assign("owner", string_value(owner));
  fields.insert_or_assign("role", string_value(role));
  fields.insert_or_assign("title", string_value(title));
  return with_fields(std::move(fields));
}

std::vector<ListedMap> parse_list(const json::Value& reply) {
  std::vector<ListedMap> out;
  const json::Value* docs = reply.find("documents");
  const json::Array* list = docs ? docs->as_array() : nullptr;
  // Firestore omits "documents" when a collection is empty, so its absence means no entries. A
  // reply of another shape ends here too and looks the same to the caller.
  if (!list) return out;
  for (const json::Value& doc : *list) {
    const json::Value* name = doc.find("name");
    // Only a document without a textual name is dropped, as it yields no id; one with missing or
    // odd fields still becomes an entry.
    if (!name || !name->as_string()) continue;
    const std::string& n = *name->as_string();
    ListedMap m;
    // A name ending in "/maps/abc" gives "abc". Without a slash, rfind returns npos, and npos + 1
    // wraps to 0, which keeps the whole name.
    m.id = n.substr(n.rfind('/') + 1);
    const json::Value& fields = doc["fields"];
    // The title and the owner's name came from others' records, in entries written
    // before those were bounded too.
    m.title = bounded(field_text(fields, "title"), kMaxTitleLength);
    // Assigned only when the text is there, so ListedMap's own default role survives otherwise;
    // field_text would overwrite it with an empty string.
    if (const json::Value* r = fields.find("role"); r && r->find("stringValue") && r->find("stringValue")->as_string())
      m.role = *r->find("stringValue")->as_string();
    m.owner = bounded(field_text(fields, "owner"), kMaxNameLength);
    if (const json::Value* f = fields.find("modified")) {
      const json::Value* v = f->find("integerValue");
      if (const std::string* s = v ? v->as_string() : nullptr) {
        std::string_view digits = *s;
        // from_chars does not accept a leading plus sign.
        if (digits.starts_with('+')) digits.remove_prefix(1);
        std::int64_t value = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole text must be one number that fits: "12x" stops before the end and an overflow
        // sets ec, and in both cases modified keeps its default while the entry stays listed.
        if (ec == std::errc() && ptr == digits.data() + digits.size() && !digits.empty()) m.modified = value;
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace vornalith::cloud::firestore
