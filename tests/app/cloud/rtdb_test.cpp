// Tests of the realtime-database helpers that need no server: the exact addresses and
// request shapes (outside text must stay inside its own path, byte by byte), the key
// check, and the
// reader that turns a document tree into sync entries.
#include "app/cloud/rtdb.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace vornalith::cloud {
namespace {

// The result of the parse is unwrapped without a check, so the texts passed here must be
// well-formed JSON.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(RtdbRequests, AddressesAndShapes) {
  const Endpoints e = Endpoints::emulators("127.0.0.2");
  // Emulator addresses name the database in this query parameter, because their host is only a
  // loopback address; it follows the token.
  const std::string ns = "&ns=" + std::string(config::PROJECT_ID) + "-default-rtdb";
  // Slashes at either end of a path are dropped, so "/maps/m1/doc/" gives "/maps/m1/doc.json", and
  // an empty path addresses the root as "/.json". In the token even "/" is escaped, as "%2F",
  // since there it separates nothing.
  const std::vector<std::pair<std::string, std::string>> urls = {
      {rtdb::url(e, "/maps/m1/doc/", "a+b/c"), "http://127.0.0.2:9000/maps/m1/doc.json?auth=a%2Bb%2Fc" + ns},
      {rtdb::url(e, "", ""), "http://127.0.0.2:9000/.json?auth=" + ns},
      // What would end or change the path is escaped, so it stays part of its key.
      {rtdb::url(e, "invites/a?b#c%d e\xC3\xA9", "t"),
       "http://127.0.0.2:9000/invites/a%3Fb%23c%25d%20e%C3%A9.json?auth=t" + ns},
  };
  for (const auto& [got, want] : urls) EXPECT_EQ(got, want);
  // The production host already names the database, so nothing follows the token.
  Endpoints production = Endpoints::production();
  EXPECT_EQ(rtdb::url(production, "presence/m", "t"), std::string(config::DATABASE_URL) + "/presence/m.json?auth=t");

  const HttpRequest get = rtdb::get(e, "maps/m/doc", "t");
  EXPECT_EQ(get.method, Method::Get);
  // Headers are compared as an ordered list, so their order counts as well. A request without a
  // body carries no Content-Type.
  EXPECT_EQ(get.headers, (Headers{{"Accept", "*/*"}}));
  EXPECT_TRUE(get.body.empty());
  const HttpRequest del = rtdb::remove(e, "presence/m/d", "t");
  EXPECT_EQ(del.method, Method::Delete);
  EXPECT_EQ(del.headers, (Headers{{"Accept", "*/*"}}));
  EXPECT_TRUE(del.body.empty());

  json::Object peer;
  peer.insert_or_assign("uid", json::Value("u"));
  // The placeholder object travels as it is; the database puts its own time in its place when it
  // stores the record.
  peer.insert_or_assign("ts", rtdb::server_timestamp());
  const HttpRequest put = rtdb::put(e, "presence/m/d", "t", json::Value(peer));
  EXPECT_EQ(put.method, Method::Put);
  EXPECT_EQ(put.headers, (Headers{{"Accept", "*/*"}, {"Content-Type", "application/json"}}));
  // Members are written in key order, not in the order of insertion: "uid" was inserted first, yet
  // "ts" leads.
  EXPECT_EQ(put.body, R"({"ts":{".sv":"timestamp"},"uid":"u"})");
  json::Object members;
  // In a patch a member's key is a path below the patched location, so its slashes stay as they
  // are, and "n/5/text" sets that one field without replacing the rest of "n".
  members.insert_or_assign("n/5/text", parse(R"({"v":"Hi","c":[3,7]})"));
  members.insert_or_assign("m/title", parse(R"({"v":"T","c":[4,7]})"));
  const HttpRequest patch = rtdb::patch(e, "maps/m/doc", "t", members);
  EXPECT_EQ(patch.method, Method::Patch);
  EXPECT_EQ(patch.body, R"({"m/title":{"c":[4,7],"v":"T"},"n/5/text":{"c":[3,7],"v":"Hi"}})");
}

// Every byte inside a path: printable ASCII stays (with "/" as the separator), except
// the bytes that would end or change the address; all else is "%XX".
TEST(RtdbRequests, PathKeepsEveryByteThatCannotChangeTheAddress) {
  const Endpoints e = Endpoints::emulators("127.0.0.2");
  const std::string ns = "&ns=" + std::string(config::PROJECT_ID) + "-default-rtdb";
  const std::string_view escaped_printable = "%?#\"<>\\^`{|}";
  // These are the printable bytes that get escaped. "%" is among them so that a literal "%d"
  // becomes "%25d" and cannot be read as an escape.
  for (unsigned b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool kept = b > 0x20 && b < 0x7F && escaped_printable.find(c) == std::string_view::npos;
    // Room for "%", two digits and the closing null; a byte needs no more than two hex digits.
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", b);
    const std::string middle = kept ? std::string(1, c) : std::string(hex);
    // The byte stands between two letters because a "/" at the end of a path would be dropped, not
    // kept. Appending it as a char also carries the null byte through, as "%00".
    EXPECT_EQ(rtdb::url(e, std::string("k") + c + "k", "t"), "http://127.0.0.2:9000/k" + middle + "k.json?auth=t" + ns)
        << b;
  }
}

TEST(RtdbRequests, ValidKey) {
  // Stricter than the address builder, which would merely escape "#": a key is refused if it is
  // empty, holds one of . / $ # [ ], a control byte or broken UTF-8, or is longer than 768 bytes.
  // Commas are fine, so an address written with commas for its dots can be a key.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"john,doe@example,com", true}, {"mZ3kq9", true},       {"\xC3\xA9", true},
      {"", false},                    {"a.b", false},         {"a/b", false},
      {"a$b", false},                 {"a#b", false},         {"a[b", false},
      {"a]b", false},                 {"a\x01", false},       {"a\x7F", false},
      {"\xFF", false},                {std::string(768, 'k'), true}, {std::string(769, 'k'), false},
  };
  for (const auto& [key, ok] : cases) EXPECT_EQ(rtdb::valid_key(key), ok) << key;
}

// An entry is an object with a stamp "c" of exactly two non-negative integers and no member
// besides "v" and "c". Whatever fails that is walked member by member, the path growing by one key
// at a time.
TEST(RtdbFlatten, Table) {
  struct Case {
    const char* name;
    std::string prefix;
    std::string tree;
    EntryMap entries;
  };
  // In the first case "5" holds no stamp, so the walk goes on to "text" and the key becomes
  // "n/5/text"; an empty prefix adds no leading slash. Where two routes lead to "a/b", the member
  // "a" is walked before the member "a/b", so the latter's value 2 stays.
  const std::vector<Case> cases = {
      {"entry below a patch path", "n", R"({"5":{"text":{"v":"Hi","c":[3,7]}}})",
       {{"n/5/text", Entry{"Hi", Stamp{3, 7}}}}},
      {"stamp as the object the database makes of an array", "", R"({"a":{"v":1,"c":{"0":3,"1":7}}})",
       {{"a", Entry{1, Stamp{3, 7}}}}},
      {"no value reads as null", "", R"({"c/4":{"c":[1,2]}})", {{"c/4", Entry{nullptr, Stamp{1, 2}}}}},
      {"a stamp of three is no entry, and its members are walked", "k", R"({"v":{"v":1,"c":[1,1]},"c":[1,2,3]})",
       {{"k/v", Entry{1, Stamp{1, 1}}}}},
      {"an extra member makes no entry", "", R"({"p":{"v":1,"c":[1,2],"w":{"c":[5,5]}}})",
       {{"p/w", Entry{nullptr, Stamp{5, 5}}}}},
      {"negative, fractional and text stamps are no entries", "",
       R"({"a":{"v":1,"c":[-1,2]},"b":{"v":1,"c":[1.5,2]},"d":{"v":1,"c":["1",2]},"e":{"v":1,"c":{"0":1,"2":2}}})", {}},
      {"array elements by index, nulls skipped", "x", R"([null,{"v":true,"c":[1,2]}])",
       {{"x/1", Entry{true, Stamp{1, 2}}}}},
      {"array at the top", "", R"([{"v":0,"c":[0,0]}])", {{"0", Entry{0, Stamp{0, 0}}}}},
      {"an entry at the top takes the prefix as its key", "n/1/text", R"({"v":"x","c":[2,3]})",
       {{"n/1/text", Entry{"x", Stamp{2, 3}}}}},
      {"a later key in order wins", "", R"({"a":{"b":{"v":1,"c":[1,1]}},"a/b":{"v":2,"c":[2,2]}})",
       {{"a/b", Entry{2, Stamp{2, 2}}}}},
      {"scalars and null carry nothing", "", R"({"a":1,"b":"t","c":null,"d":[1,2]})", {}},
      {"a deleted document", "", "null", {}},
      {"values keep their kinds", "", R"({"o":{"v":0.5,"c":[1,1]},"t":{"v":{"from":1},"c":[1,1]}})",
       {{"o", Entry{0.5, Stamp{1, 1}}}, {"t", Entry{parse(R"({"from":1})"), Stamp{1, 1}}}}},
  };
  for (const Case& c : cases) {
    // A fresh map for each case, since entries left from the one before would remain in it.
    EntryMap out;
    rtdb::flatten(c.prefix, parse(c.tree), out);
    EXPECT_EQ(out, c.entries) << c.name;
  }
  // Entries found are added to what the map holds, replacing equal keys.
  EntryMap out{{"keep", Entry{1, Stamp{1, 1}}}, {"a", Entry{1, Stamp{1, 1}}}};
  rtdb::flatten("", parse(R"({"a":{"v":2,"c":[9,9]}})"), out);
  // "keep" survives because the reader does not clear the map it is given.
  EXPECT_EQ(out, (EntryMap{{"a", Entry{2, Stamp{9, 9}}}, {"keep", Entry{1, Stamp{1, 1}}}}));
}

}  // namespace
}  // namespace vornalith::cloud
