// The emulator's access rules: one set of database, storage and document rules for every
// database, bucket and project, and other sets for names given their own (a realtime
// database namespace, a storage bucket or a document-store project of that name, or
// beginning with it), so
// that tests of open paths can run beside the shipped rules.
// A set is read from a folder holding "database.rules.json", "storage.rules" and
// "firestore.rules"; a rule that cannot be read stops the load with its place.
// Invariants: the book is built before the servers start and never changes after.
// Threading: read-only once built.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/cloud-emulator/rules_db.hpp"
#include "tools/cloud-emulator/rules_match.hpp"

namespace vornalith::emulator {

struct RuleSet {
  DatabaseRules database;
  MatchRules storage;
  MatchRules documents;

  // Reads the three files of `dir`; none with `error` naming the file and the place.
  static std::optional<RuleSet> load(const std::string& dir, std::string& error);
};

class RuleBook {
 public:
  explicit RuleBook(RuleSet all) : all_(std::move(all)) {}
  // A name ending in "*" stands for every name that begins with the rest of it.
  void add(std::string name, RuleSet set) {
    if (name.ends_with('*')) {
      name.pop_back();
      prefixed_.emplace_back(std::move(name), std::move(set));
    } else {
      named_.insert_or_assign(std::move(name), std::move(set));
    }
  }
  [[nodiscard]] const RuleSet& for_name(std::string_view name) const {
    if (const auto it = named_.find(name); it != named_.end()) return it->second;
    for (const auto& [prefix, set] : prefixed_)
      if (name.starts_with(prefix)) return set;
    return all_;
  }

 private:
  RuleSet all_;
  std::map<std::string, RuleSet, std::less<>> named_;
  std::vector<std::pair<std::string, RuleSet>> prefixed_;
};

}  // namespace vornalith::emulator
