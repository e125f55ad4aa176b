// Document-store requests of the cloud client: document addresses, the PATCH shape with
// typed fields, the profile and map-list documents, and the map-list reader.
// Invariants: every path segment is percent-encoded, so a user id or map id can only
// name its own document; written documents have members in ascending key order.
// Threading: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/config.hpp"
#include "app/cloud/net.hpp"
#include "core/json.hpp"

namespace vornalith::cloud {
struct ListedMap;
struct Session;
}  // namespace vornalith::cloud

namespace vornalith::cloud::firestore {

// "{firestore}/v1/projects/{PROJECT_ID}/databases/{FIRESTORE_DB}/documents/{path}" with
// each segment of `segments` percent-encoded and joined by "/".
[[nodiscard]] std::string document_url(const Endpoints& e, const std::vector<std::string>& segments);
// A PATCH of the document, written compactly; the caller adds the authorisation header.
[[nodiscard]] HttpRequest patch(std::string url, const json::Value& document);
// {"fields": {...}} with each field {"stringValue": text} or {"integerValue": "digits"}.
[[nodiscard]] json::Value string_value(std::string_view text);
[[nodiscard]] json::Value integer_value(std::int64_t v);
// The profile document of a session with the device's presence colour.
[[nodiscard]] json::Value profile_document(const Session& s, std::string_view color);
// The map-list entry document.
[[nodiscard]] json::Value map_entry_document(std::string_view title, std::string_view role,
                                             std::int64_t modified, std::string_view owner);
// The display name used in records: the name, else the e-mail, else "Signed in"; cut to
// kMaxNameLength (records.hpp).
[[nodiscard]] std::string display_name(const Session& s);
// The entries of a map-list read, in reply order; malformed documents are skipped. Titles
// and owner names are cut to their bounds.
[[nodiscard]] std::vector<ListedMap> parse_list(const json::Value& reply);

}  // namespace vornalith::cloud::firestore
