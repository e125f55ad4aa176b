// Fuzz target: the cloud client's readers of what servers and other participants send.
// Every input goes through all of them: the event-stream line parser (a stream body), the
// reply readers (sign-in, token refresh, lookup, error texts, the map list, a document
// tree of sync entries) on the input read as JSON, the stored session's reader, and the
// query parser of the browser sign-in's result. None may crash, loop or hang.
// Checks: the stream parser gives the same events and end whatever the pieces the body
// arrives in, and only events with a name and UTF-8 texts; a session that reads, or that
// a sign-in reply gives, writes itself back to text that reads as the same session; a
// sign-in's session always has a user id and an id token; query pairs are UTF-8 with
// non-empty keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/auth.hpp"
#include "app/cloud/firestore.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/net.hpp"
#include "app/cloud/rtdb.hpp"
#include "core/json.hpp"
#include "core/unicode.hpp"

namespace {

using namespace vornalith;
using namespace vornalith::cloud;

void require(bool ok) {
  if (!ok) std::abort();
}

struct Parsed {
  std::vector<StreamEvent::Event> events;
  std::string end;
};

// The stream body fed in pieces of `chunk` bytes, then ended.
Parsed parse_stream(std::string_view body, std::size_t chunk) {
  SseParser parser;
  Parsed out;
  const SseParser::Sink sink = [&](StreamEvent::Event e) { out.events.push_back(std::move(e)); };
  for (std::size_t i = 0; i < body.size(); i += chunk) {
    if (std::optional<std::string> end = parser.feed(body.substr(i, chunk), sink)) {
      out.end = std::move(*end);
      return out;
    }
  }
  out.end = parser.finish(sink);
  return out;
}

void stream(std::string_view body) {
  const Parsed whole = parse_stream(body, body.size() + 1);
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}}) {
    const Parsed pieces = parse_stream(body, chunk);
    require(pieces.events == whole.events && pieces.end == whole.end);
  }
  for (const StreamEvent::Event& e : whole.events)
    require(!e.name.empty() && unicode::is_valid_utf8(e.name) && unicode::is_valid_utf8(e.data));
}

void same_session_after_writing(const Session& s) {
  const std::optional<Session> again = auth::session_from_json(auth::session_to_json(s));
  require(again && *again == s);
}

void replies(std::string_view text) {
  const json::Value v = Reply{200, std::string(text)}.json();
  if (std::optional<Auth> a = auth::parse_sign_in(v, 1.0e9)) {
    require(!a->session.uid.empty() && !a->id_token.empty());
    same_session_after_writing(a->session);
  }
  Auth current{Session{"u", "a@b.co", "", "", "password", false, "r"}, "t", 0};
  if (auth::apply_refresh(current, v, 1.0e9)) require(current.session.uid == "u");
  (void)auth::apply_lookup(current.session, v);
  same_session_after_writing(current.session);
  for (const std::uint16_t status : {std::uint16_t{200}, std::uint16_t{400}}) {
    const Reply r{status, std::string(text)};
    require(!r.error().empty());
    require(!auth::sign_in_error(r).empty());
  }
  (void)firestore::parse_list(v);
  EntryMap entries;
  rtdb::flatten("", v, entries);
  rtdb::flatten("x", v, entries);
}

void stored_session(std::string_view text) {
  if (std::optional<Session> s = auth::session_from_json(text)) same_session_after_writing(*s);
}

void query(std::string_view text) {
  for (const auto& [key, value] : parse_query(text))
    require(!key.empty() && unicode::is_valid_utf8(key) && unicode::is_valid_utf8(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  stream(text);
  replies(text);
  stored_session(text);
  query(text);
  (void)auth::friendly_error(text);
  (void)auth::email_key(text);
  return 0;
}
