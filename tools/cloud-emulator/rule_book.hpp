// The emulator's access rules: one set of database, storage and document rules for every
// database, bucket and project, and other sets for names given their own (a realtime
// database namespace, a storage bucket or a document-store project of that name), so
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
  void add(std::string name, RuleSet set) { named_.insert_or_assign(std::move(name), std::move(set)); }
  [[nodiscard]] const RuleSet& for_name(std::string_view name) const {
    const auto it = named_.find(name);
    return it == named_.end() ? all_ : it->second;
  }

 private:
  RuleSet all_;
  std::map<std::string, RuleSet, std::less<>> named_;
};

}  // namespace vornalith::emulator
