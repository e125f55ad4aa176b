// The emulator's judge of database writes, on trees in memory: the arithmetic and
// comparisons the shipped rules use to order the owner's writes (a counter that moves by
// exactly one, a value that must differ from the stored one, absence on either side), and
// a multi-location update refused whole when any one of its locations is refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "tools/cloud-emulator/rules_db.hpp"

namespace vornalith::emulator {
namespace {

json::Value parse(std::string_view text) { return json::parse(text).value(); }

DatabaseRules rules(std::string_view text) {
  std::string error;
  auto r = DatabaseRules::parse(text, error);
  EXPECT_TRUE(r.has_value()) << error;
  return r ? std::move(*r) : DatabaseRules();
}

User user(const std::string& uid) { return User{uid, uid + "@example.com", true, 0}; }

// A counter that only its map's owner moves, by exactly one from what is stored (0 when
// nothing is), beside a setting whose change must move the counter in the same update.
constexpr std::string_view kCounted = R"rules({"rules": {"m": {
  "owner": {".read": true},
  "n": {
    ".write": "auth != null && newData.exists() && root.child('m').child('owner').val() == auth.uid",
    ".validate": "newData.isNumber() && newData.val() == (data.exists() ? data.val() : 0) + 1"
  },
  "role": {
    ".write": "auth != null && root.child('m').child('owner').val() == auth.uid && (!newData.parent().child('n').exists() || newData.parent().child('n').val() != root.child('m').child('n').val())",
    ".validate": "newData.val() == 'none' || newData.val() == 'viewer'"
  },
  "size": {".write": true, ".validate": "newData.isNumber() && newData.val() >= 1 && newData.val() < 10 && newData.val() % 2 == 1 && newData.val() * 2 - 1 <= 17"},
  "name": {".write": true, ".validate": "newData.isString() && newData.val() > 'b' && newData.val() <= 'm'"}
}}})rules";

struct Write {
  std::string path;
  std::optional<std::string> value;  // JSON text; none removes
};

bool allowed(const DatabaseRules& r, const json::Value& tree, const std::vector<Write>& writes,
             const std::string& uid = "ann") {
  std::vector<std::vector<std::string>> paths;
  std::vector<json::Value> values;
  paths.reserve(writes.size());
  values.reserve(writes.size());
  for (const Write& w : writes) {
    std::vector<std::string> path;
    size_t start = 0;
    while (start < w.path.size()) {
      const size_t slash = w.path.find('/', start);
      path.push_back(w.path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    paths.push_back(std::move(path));
    values.push_back(w.value ? parse(*w.value) : json::Value());
  }
  std::vector<DatabaseRules::Write> judged;
  for (size_t i = 0; i < writes.size(); ++i) judged.push_back({paths[i], &values[i]});
  return r.can_write(tree, judged, user(uid), 1700000000000);
}

TEST(EmulatorRules, ACounterMovesByOneFromWhatIsStored) {
  const DatabaseRules r = rules(kCounted);
  const json::Value none = parse(R"({"m": {"owner": "ann"}})");
  const json::Value at4 = parse(R"({"m": {"owner": "ann", "n": 4, "role": "none"}})");
  struct Case {
    const char* what;
    const json::Value* tree;
    std::vector<Write> writes;
    std::string uid;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"the first step from none", &none, {{"m/n", "1"}}, "ann", true},
      {"a first step that skips", &none, {{"m/n", "2"}}, "ann", false},
      {"a first step of zero", &none, {{"m/n", "0"}}, "ann", false},
      {"the next step", &at4, {{"m/n", "5"}}, "ann", true},
      {"the step already taken", &at4, {{"m/n", "4"}}, "ann", false},
      {"a step back", &at4, {{"m/n", "3"}}, "ann", false},
      {"two steps", &at4, {{"m/n", "6"}}, "ann", false},
      {"a fraction", &at4, {{"m/n", "4.5"}}, "ann", false},
      {"a text", &at4, {{"m/n", "\"5\""}}, "ann", false},
      {"a removal", &at4, {{"m/n", std::nullopt}}, "ann", false},
      {"someone else's step", &at4, {{"m/n", "5"}}, "bob", false},
      // The setting moves with the counter, in one update; never without it once it exists.
      {"a change with the next step", &at4, {{"m/role", "\"viewer\""}, {"m/n", "5"}}, "ann", true},
      {"a change with a stale step", &at4, {{"m/role", "\"viewer\""}, {"m/n", "4"}}, "ann", false},
      {"a change without a step", &at4, {{"m/role", "\"viewer\""}}, "ann", false},
      {"a change before any counter", &none, {{"m/role", "\"viewer\""}}, "ann", true},
      {"a change with the first step", &none, {{"m/role", "\"viewer\""}, {"m/n", "1"}}, "ann", true},
      // One refused location refuses the whole update: the valid step with a value the
      // setting does not take, and the reverse.
      {"a good step with a bad value", &at4, {{"m/role", "\"editor\""}, {"m/n", "5"}}, "ann", false},
      {"a good value with a bad step", &at4, {{"m/n", "7"}, {"m/role", "\"viewer\""}}, "ann", false},
  };
  for (const Case& c : cases) EXPECT_EQ(allowed(r, *c.tree, c.writes, c.uid), c.ok) << c.what;
}

TEST(EmulatorRules, ComparisonsAndArithmeticOfNumbersAndTexts) {
  const DatabaseRules r = rules(kCounted);
  const json::Value tree = parse(R"({"m": {"owner": "ann"}})");
  struct Case {
    const char* value;
    const char* at;
    bool ok;
  };
  // size: 1 <= v < 10, odd, 2v - 1 <= 17; name: 'b' < v <= 'm' in byte order.
  const std::vector<Case> cases = {
      {"1", "m/size", true},        {"9", "m/size", true},       {"0", "m/size", false},
      {"10", "m/size", false},      {"4", "m/size", false},      {"11", "m/size", false},
      {"-1", "m/size", false},      {"\"3\"", "m/size", false},  {"\"c\"", "m/name", true},
      {"\"m\"", "m/name", true},    {"\"b\"", "m/name", false},  {"\"ma\"", "m/name", false},
      {"\"B\"", "m/name", false},   {"3", "m/name", false},
  };
  for (const Case& c : cases) EXPECT_EQ(allowed(r, tree, {{c.at, c.value}}), c.ok) << c.at << " = " << c.value;
}

}  // namespace
}  // namespace vornalith::emulator
