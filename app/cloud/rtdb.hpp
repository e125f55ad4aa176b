// Realtime-database addresses, request shapes, and the readers that turn a document tree
// and a document stream's events back into sync entries.
// Invariants: a path's segments are percent-encoded where a byte would change the URL
// ("%", "?", "#", controls, spaces, non-ASCII), so outside text cannot leave its path;
// `valid_key` tells whether a text may be used as one database key at all.
// Threading: callable from any thread. The take_ functions move what they return out of
// the reading, which is then empty: a reading is taken once, by the thread it reached.
#pragma once

#include <string>
#include <string_view>

#include "app/cloud/config.hpp"
#include "app/cloud/net.hpp"
#include "core/json.hpp"
#include "core/sync.hpp"

namespace vornalith::cloud::rtdb {

// "{database}/{path}.json?auth={token}[&ns={ns}]": the path without leading and trailing
// "/", the token percent-encoded (empty when signed out).
[[nodiscard]] std::string url(const Endpoints& e, std::string_view path, std::string_view id_token);
// Whether `key` may be one database key: not empty, at most 768 bytes, valid UTF-8, and
// free of ".", "$", "#", "[", "]", "/" and control characters.
[[nodiscard]] bool valid_key(std::string_view key);

[[nodiscard]] HttpRequest get(const Endpoints& e, std::string_view path, std::string_view id_token);
[[nodiscard]] HttpRequest put(const Endpoints& e, std::string_view path, std::string_view id_token,
                              const json::Value& value);
// `members` maps paths relative to the address to their new values (null deletes).
[[nodiscard]] HttpRequest patch(const Endpoints& e, std::string_view path, std::string_view id_token,
                                const json::Object& members);
[[nodiscard]] HttpRequest remove(const Endpoints& e, std::string_view path, std::string_view id_token);
// The server-timestamp placeholder {".sv": "timestamp"}.
[[nodiscard]] json::Value server_timestamp();

// Adds the sync entries found in a document tree (as the database returns it) to `out`,
// keyed by their path below `prefix` ("a/b" under "" is "a/b", under "x" "x/a/b"). An
// entry is an object with only the members "v" and "c", whose "c" is two non-negative
// integers, as an array or as the object {"0":..,"1":..} the database makes of an array.
// Array elements are keyed by their index; null elements, scalars outside entries and
// every other object's members are walked or skipped, never read as entries. Of two
// entries under one key the later (in key order) wins. Deletions yield nothing.
void flatten(std::string_view prefix, const json::Value& value, EntryMap& out);
// The same over a tree the caller gives up: values are moved out of it, not copied.
void flatten(std::string_view prefix, json::Value&& value, EntryMap& out);

// The sync entries a document stream's "put" or "patch" carries (data {"path", "data"}),
// keyed by their full path below the document. Other names, unparsable data and
// deletions give none.
[[nodiscard]] EntryMap stream_patch(std::string_view name, std::string_view data);
// Whether the event replaced the whole document: a "put" at "/".
[[nodiscard]] bool is_full_put(std::string_view name, std::string_view data);
// Both of the above from one reading of the data.
struct DocEvent {
  EntryMap entries;
  bool full_put = false;
};
[[nodiscard]] DocEvent read_doc_event(std::string_view name, std::string_view data);

// A document, or a document stream's event, read on the thread that received it (see
// `Reading`): a whole document is megabytes of JSON.
struct DocReading : Reading {
  DocEvent doc;
  // Of the entries of a full put, so that the receiver can tell in one comparison
  // whether they hold anything it lacks.
  std::optional<Fingerprint> fingerprint;
};
// The reader of a document stream's events (an `EventReader`).
[[nodiscard]] ReadingPtr doc_event_reading(std::string_view name, std::string_view data);
// The reader of a document's reply body (a `BodyReader`): its entries under "".
[[nodiscard]] ReadingPtr doc_reading(std::string_view body);
// The event's reading, or the same read here when the event came without one.
[[nodiscard]] DocReading take_doc_event(const StreamEvent::Event& event);
// The entries of a document reply: its reading's, or the body read here.
[[nodiscard]] EntryMap take_doc(const Reply& reply);

}  // namespace vornalith::cloud::rtdb
