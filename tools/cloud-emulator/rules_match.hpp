// Access rules of the emulated document store ("firestore.rules") and object storage
// ("storage.rules"), in the services' own form:
//
//   rules_version = '2';
//   service cloud.firestore {            // or firebase.storage
//     match /databases/{database}/documents {
//       match /users/{uid}/{rest=**} {
//         allow read, write: if request.auth != null && request.auth.uid == uid;
//       }
//     }
//   }
//
// A request is allowed when some `allow` whose nested `match` paths together name the
// whole request path, and whose methods include the request's (read = get, list; write =
// create, update, delete), has a condition that holds (or none). "{name}" takes one
// segment and "{name=**}" the rest (none included), as a text joined with "/". The
// condition sees `request` (auth, resource, method, path), `resource` (the stored object
// or document, or null), the path variables, and whatever the caller's `rules::Env`
// adds (the storage rules' membership lookup).
// Invariants: a loaded rule set is immutable.
// Threading: any number of threads may judge at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "tools/cloud-emulator/rules_expr.hpp"

namespace vornalith::emulator {

class MatchRules {
 public:
  MatchRules();
  ~MatchRules();
  MatchRules(MatchRules&&) noexcept;
  MatchRules& operator=(MatchRules&&) noexcept;

  // Reads a rules file whose service is `service`; none with `error` naming the line and
  // column of the first fault.
  static std::optional<MatchRules> parse(std::string_view text, std::string_view service, std::string& error);

  // `method` is one of get, list, create, update, delete; `path` the request path's
  // segments ("databases", db, "documents", … or "b", bucket, "o", …). `request` and
  // `resource` are the values the conditions see; `extra` answers other names and calls.
  [[nodiscard]] bool allows(std::string_view method, const std::vector<std::string>& path,
                            const json::Value& request, const json::Value& resource,
                            const rules::Env* extra) const;

  struct Block;

 private:
  std::unique_ptr<Block> root_;
};

}  // namespace vornalith::emulator
