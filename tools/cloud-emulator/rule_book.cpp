// Loading the emulator's rule sets. See rule_book.hpp.
#include "tools/cloud-emulator/rule_book.hpp"

#include "tools/cloud-emulator/common.hpp"

namespace vornalith::emulator {

// Builds one rule set from the three files of a folder, taken in a fixed order; the first that
// cannot be read or parsed ends the load with no set, and `error` holds its path and the reason.
std::optional<RuleSet> RuleSet::load(const std::string& dir, std::string& error) {
  RuleSet set;
  auto read = [&](const char* name, auto&& parse) {
    const std::string path = dir + "/" + name;
    const std::optional<std::string> text = read_file(path);
    if (!text) {
      error = path + ": cannot be read";
      return false;
    }
    std::string why;
    if (!parse(*text, why)) {
      error = path + ": " + why;
      return false;
    }
    return true;
  };
  // `&&` stops at the first failure, so the files after it are not opened and `error` keeps the
  // first cause.
  const bool ok =
      read("database.rules.json",
           [&](const std::string& t, std::string& why) {
             auto r = DatabaseRules::parse(t, why);
             if (r) set.database = std::move(*r);
             return r.has_value();
           }) &&
      read("storage.rules",
           [&](const std::string& t, std::string& why) {
             auto r = MatchRules::parse(t, "firebase.storage", why);
             if (r) set.storage = std::move(*r);
             return r.has_value();
           }) &&
      read("firestore.rules", [&](const std::string& t, std::string& why) {
        auto r = MatchRules::parse(t, "cloud.firestore", why);
        if (r) set.documents = std::move(*r);
        return r.has_value();
      });
  // `set` may be partly filled by now, so it is dropped whole.
  if (!ok) return std::nullopt;
  return set;
}

}  // namespace vornalith::emulator
