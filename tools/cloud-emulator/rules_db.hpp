// Access rules of the emulated realtime database, read from a "database.rules.json" file:
// {"rules": {…}} with ".read", ".write" and ".validate" (an expression text or a boolean)
// on named keys and one "$name" wildcard per level; ".indexOn" is accepted and ignored.
//
// Judging, as the service does:
// - A read or a stream of a location is allowed when a ".read" on the way from the root to
//   it allows (grants cascade down; nothing deeper can take them back).
// - A write is a list of locations and their new values (one for PUT, POST and DELETE, one
//   per member for PATCH). Each is allowed when a ".write" on the way to it allows, with
//   `data` the state before and `newData` the state after the whole request; and every
//   ".validate" at the written location and below it, where the new value is not null,
//   must hold, and so must those of the locations above it whose value the write changes
//   (judged on their value after the request; none where that value is null: a delete).
//   ".validate" does not cascade. The request applies whole or not at all.
// - Expressions see `auth` (null, or {uid, token: {email, email_verified, …}}), `now`
//   (server milliseconds, the same value server timestamps take), `root`, `data`,
//   `newData` and the wildcards as texts.
// Invariants: a loaded rule set is immutable; judging only reads the tree it is given.
// Threading: any number of threads may judge at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "tools/cloud-emulator/common.hpp"
#include "tools/cloud-emulator/rules_expr.hpp"

namespace vornalith::emulator {

class DatabaseRules {
 public:
  struct Write {
    std::vector<std::string> path;
    const json::Value* value = nullptr;  // the stored form; null (or nullptr) removes
  };

  DatabaseRules();
  ~DatabaseRules();
  DatabaseRules(DatabaseRules&&) noexcept;
  DatabaseRules& operator=(DatabaseRules&&) noexcept;

  // Reads a rules file's text; none with `error` naming the place of the first fault.
  static std::optional<DatabaseRules> parse(std::string_view text, std::string& error);

  [[nodiscard]] bool can_read(const json::Value& tree, const std::vector<std::string>& path,
                              const std::optional<User>& user, std::uint64_t now_ms) const;
  [[nodiscard]] bool can_write(const json::Value& tree, const std::vector<Write>& writes,
                               const std::optional<User>& user, std::uint64_t now_ms) const;

  // One level of the rules; public so the loader can build it.
  struct Node;

 private:
  std::unique_ptr<Node> root_;
};

// `auth` as rules see it: null, or {uid, token: {email, email_verified, sub, user_id}}.
[[nodiscard]] json::Value auth_value(const std::optional<User>& user);

}  // namespace vornalith::emulator
