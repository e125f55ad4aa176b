// The key-value store on both backends (one table of cases), what only the directory
// backend can show (temporary files, folders, failed writes), key validation, and the
// asset blob format.
#include "app/store/store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/store/fixtures.hpp"

namespace vornalith::store {
namespace {

using namespace testing;

// The zero bytes and 0xFF make a store that treats values as C strings or as text fail the
// comparison. The blob magic sits in the middle, where it must count as plain data.
const std::vector<std::uint8_t> kBinary = {0, 1, 2, 0xFF, 'V', 'R', 'A', '1', 0};

class KvOnEach : public EachBackend {};

TEST_P(KvOnEach, KeepsReplacesAndRemovesValues) {
  EXPECT_EQ(kv_.get("map/1"), std::nullopt);  // the root folder need not exist
  EXPECT_EQ(kv_.read("map/1").status, ReadStatus::Absent);
  ASSERT_TRUE(kv_.put("map/1", "first"));
  ASSERT_TRUE(kv_.put("map/1", "second"));
  EXPECT_EQ(text(kv_.get("map/1")), "second");
  ASSERT_TRUE(kv_.put("asset/x", std::span<const std::uint8_t>(kBinary)));
  EXPECT_EQ(kv_.get("asset/x"), kBinary);
  // A stored empty value comes back as an engaged optional holding no bytes, which differs from
  // the nullopt of an absent key.
  ASSERT_TRUE(kv_.put("welcomed", ""));
  EXPECT_EQ(kv_.get("welcomed"), Bytes{});  // an empty value is a value

  EXPECT_TRUE(kv_.remove("map/1"));
  EXPECT_EQ(kv_.get("map/1"), std::nullopt);
  EXPECT_TRUE(kv_.remove("map/1"));        // already gone
  EXPECT_TRUE(kv_.remove("nothing/here"));  // folder missing too

  ASSERT_TRUE(kv_.rename("asset/x", "asset/y"));
  EXPECT_EQ(kv_.get("asset/x"), std::nullopt);
  EXPECT_EQ(kv_.get("asset/y"), kBinary);
  // asset/x was moved away above, so there is no source: unlike remove, rename reports a missing
  // key as a failure.
  EXPECT_FALSE(kv_.rename("asset/x", "asset/z"));
}

TEST_P(KvOnEach, ListsOneFolderInByteOrder) {
  // Byte order is not numeric order: "10" sorts before "5" because '1' is below '5', and digits
  // sort before the "i" of "index". A caller that needs versions by number must sort them itself.
  for (const char* key : {"ver/12/index", "ver/12/5", "ver/12/10", "ver/123/index", "ver/1/7",
                          "map/12", "map/3"})
    ASSERT_TRUE(kv_.put(key, "x"));
  // The folder of map 12 never lists map 123's keys.
  EXPECT_EQ(kv_.keys("ver/12"), (std::vector<std::string>{"ver/12/10", "ver/12/5", "ver/12/index"}));
  EXPECT_EQ(kv_.keys("map"), (std::vector<std::string>{"map/12", "map/3"}));
  EXPECT_TRUE(kv_.keys("asset").empty());
  EXPECT_TRUE(kv_.keys("ver/99").empty());
}

TEST_P(KvOnEach, NamespacesShareTheBackendButNotTheirKeys) {
  // The prefix is put in front of the key as it stands, so "map/1" in `dev` is "dev/map/1" in
  // `kv_`. Listings drop the prefix again, so a listed key can be handed back to the same store.
  Kv dev = kv_.namespaced("dev/");
  Kv user = kv_.namespaced("u/abc123/");
  ASSERT_TRUE(dev.put("map/1", "dev map"));
  ASSERT_TRUE(user.put("map/1", "user map"));
  ASSERT_TRUE(kv_.put("device", "42"));
  EXPECT_EQ(text(dev.get("map/1")), "dev map");
  EXPECT_EQ(text(user.get("map/1")), "user map");
  EXPECT_EQ(text(kv_.get("dev/map/1")), "dev map");
  EXPECT_EQ(kv_.get("map/1"), std::nullopt);
  EXPECT_EQ(dev.keys("map"), std::vector<std::string>{"map/1"});
  EXPECT_EQ(dev.get("device"), std::nullopt);
  EXPECT_EQ(user.prefix(), "u/abc123/");
  // A copy is the same handle; a namespace store has hash sets of its own.
  Kv copy = dev;
  // Writing through the copy marks the hash in `dev` too, since both share one set. A new handle
  // made with the same prefix starts with empty sets, although the blob is already in the backend.
  ASSERT_TRUE(copy.put_asset("aa", Asset{"n", "m", {1}}));
  EXPECT_TRUE(dev.written("aa"));
  EXPECT_FALSE(kv_.namespaced("dev/").written("aa"));
}

TEST_P(KvOnEach, RefusesKeysThatCouldLeaveTheStore) {
  // The key with a NUL is given its length, 7; without it the literal would end at the NUL and
  // become the valid "map/1". The last key, 256 characters long, is one above the longest that
  // valid_key takes below.
  const std::vector<std::string> bad = {
      "",        "/map/1",       "map/1/",   "map//1",      "..",         "map/..",
      "../x",    "map/../../x",  "map/1.tmp", "map/.hidden", "map/a b",   "map/1\\..",
      "map/é",   std::string("map/1\0x", 7), std::string(256, 'a')};
  for (const std::string& key : bad) {
    EXPECT_FALSE(kv_.put(key, "x")) << key;
    // A bad key reads as Failed, not Absent, so a caller cannot take it for a value that was not
    // stored yet. Likewise remove returns false here, but true for a valid key that is missing.
    EXPECT_EQ(kv_.read(key).status, ReadStatus::Failed) << key;
    EXPECT_FALSE(kv_.remove(key)) << key;
  }
  EXPECT_FALSE(kv_.rename("map/1", "../1"));
  EXPECT_TRUE(kv_.keys("..").empty());
  // A namespace whose prefix is not a key makes every key of its store invalid.
  Kv hostile = kv_.namespaced("u/../../");
  EXPECT_FALSE(hostile.put("map/1", "x"));
  // Joined, this would give "u/xmap/1", made only of characters a key may have, so the prefix has
  // to be checked by itself and not just the joined key.
  EXPECT_FALSE(kv_.namespaced("u/x").put("map/1", "x"));  // no separating "/"
  EXPECT_TRUE(valid_key("u/x_Y-9/ver/12/1700000000000"));
  EXPECT_TRUE(valid_key(std::string(255, 'a')));
  // The scan starts at the temporary directory itself, so a file written beside the store by a key
  // such as "../x" would show up as well.
  if (on_disk()) {
    EXPECT_EQ(files_below(dir_.path()), std::vector<std::string>{});
  }
}

TEST_P(KvOnEach, WritesEachBlobOncePerHandle) {
  const Asset asset{"photo.png", "image/png", kBinary};
  ASSERT_TRUE(kv_.put_asset("h1", asset));
  EXPECT_TRUE(kv_.written("h1"));
  // The two sets differ: `written` holds hashes whose blob was stored or read through this handle,
  // while `seen` holds those given to put_asset, even when the write failed. Reading a blob adds
  // it to `written` only, as the end of this test shows.
  EXPECT_TRUE(kv_.seen("h1"));
  EXPECT_EQ(kv_.get("asset/h1"), encode_asset(asset));
  // Removed behind the handle's back: a second put_asset trusts its set and writes nothing.
  kv_.remove("asset/h1");
  // Success here does not prove that the blob exists, so code that deletes a blob must also call
  // forget_written on the handle, or later saves will leave it missing.
  ASSERT_TRUE(kv_.put_asset("h1", asset));
  EXPECT_EQ(kv_.get("asset/h1"), std::nullopt);
  // Once forgotten (as collection does after deleting a blob), the bytes are written again.
  kv_.forget_written("h1");
  ASSERT_TRUE(kv_.put_asset("h1", asset));
  EXPECT_TRUE(kv_.get("asset/h1"));

  // A blob read back counts as written for a fresh handle on the same backend.
  Kv other = kv_.namespaced("");
  AssetHandle read = other.get_asset("h1");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, asset);
  EXPECT_TRUE(other.written("h1"));
  EXPECT_FALSE(other.seen("h1"));
  EXPECT_EQ(other.get_asset("missing"), nullptr);
  EXPECT_FALSE(other.written("missing"));
}

TEST_P(KvOnEach, NamesAndTypesSurviveTheBlobWhateverTheyHold) {
  // Quotes, a newline, a tab and a control byte have to be escaped in the JSON header and restored
  // on reading. The empty data makes the blob end right after its header.
  const Asset asset{"a \"quoted\"\n\ttab\x01 name 👍.png", "text/plain; charset=\"utf-8\"", {}};
  ASSERT_TRUE(kv_.put_asset("q", asset));
  AssetHandle back = kv_.namespaced("").get_asset("q");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, asset);
}

// The TEST_P cases above run only through this line, once per backend; kind_name supplies the
// backend's part of each test name.
INSTANTIATE_TEST_SUITE_P(Kv, KvOnEach, ::testing::Values(Kind::Memory, Kind::Dir), kind_name);

// [Directory backend only]

class KvDir : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "store"; }
  // Must stay declared before `kv_`, whose initialiser uses its path: members are initialised in
  // order of declaration.
  TempDir dir_;
  Kv kv_ = Kv::with(Backend::Dir{dir_.path() / "store"});
};

TEST_F(KvDir, KeepsOneFilePerKeyAndNoTemporaryFile) {
  ASSERT_TRUE(kv_.namespaced("u/abc/").put("ver/12/index", "[]"));
  ASSERT_TRUE(kv_.put("device", "7"));
  EXPECT_EQ(read_file(root() / "u/abc/ver/12/index"), "[]");
  EXPECT_EQ(files_below(root()), (std::vector<std::string>{"device", "u/abc/ver/12/index"}));
}

// A listing skips names ending in .tmp, subfolders with what is in them, and names that are not
// UTF-8. What remains may still be unreadable, so callers must expect Failed for a listed key.
TEST_F(KvDir, ListsOnlyRegularFilesWithKeyableNames) {
  ASSERT_TRUE(kv_.put("ver/12/index", "[]"));
  write_file(root() / "ver/12/index.Ab12Cd.tmp", "[partial");  // a failed write's remains
  write_file(root() / "ver/12/5.tmp", "x");
  fs::create_directories(root() / "ver/12/sub");
  write_file(root() / "ver/12/sub/9", "x");
  write_file(root() / "ver/12/\xff\xfe", "x");  // not UTF-8
  write_file(root() / "ver/12/notes.txt", "x");  // listed, but no key reads it
  fs::create_symlink(root() / "ver/12/index", root() / "ver/12/link");
  EXPECT_EQ(kv_.keys("ver/12"),
            (std::vector<std::string>{"ver/12/index", "ver/12/link", "ver/12/notes.txt"}));
  EXPECT_EQ(kv_.read("ver/12/notes.txt").status, ReadStatus::Failed);
  // A link is listed but never read through: a value is a file of the store itself.
  EXPECT_EQ(kv_.read("ver/12/link").status, ReadStatus::Failed);
  // A folder where a value should be is not a value.
  EXPECT_EQ(kv_.read("ver/12/sub").status, ReadStatus::Failed);
}

TEST_F(KvDir, AFailedWriteReportsItAndKeepsTheOldValue) {
  ASSERT_TRUE(kv_.put("map/1", "old record"));
  const std::string large(8192, 'x');
  // The 8192 bytes cannot fit under the 1024-byte file limit, so the write fails at the file
  // system and not at the store's own size check; the same blob is accepted once the limit is
  // lifted.
  with_file_size_limit(1024, [&] {
    EXPECT_FALSE(kv_.put("map/1", large));
    EXPECT_FALSE(kv_.put_asset("big", Asset{"n", "m", Bytes(large.begin(), large.end())}));
  });
  // Read straight from disk: the old record is whole, which rules out writing the new value over
  // it in place. The file list below also shows that the failed attempts left no temporary file.
  EXPECT_EQ(read_file(root() / "map/1"), "old record");
  EXPECT_FALSE(kv_.written("big"));
  EXPECT_TRUE(kv_.seen("big"));
  EXPECT_EQ(files_below(root()), std::vector<std::string>{"map/1"});
  // The blob that failed is written by the next attempt.
  ASSERT_TRUE(kv_.put_asset("big", Asset{"n", "m", Bytes(large.begin(), large.end())}));
  EXPECT_TRUE(fs::exists(root() / "asset/big"));
}

TEST_F(KvDir, AFolderInTheWayFailsTheWriteAndTheRename) {
  write_file(root() / "asset", "a file where the folder should be");
  EXPECT_FALSE(kv_.put("asset/h", "x"));
  // With a file in place of the folder no value can exist below it, so the read says Absent
  // although the write failed.
  EXPECT_EQ(kv_.read("asset/h").status, ReadStatus::Absent);
  // The folder is not empty and stands exactly where the value's file would go, so neither a put
  // nor a rename can replace it. The failed rename must leave its source, map/2, readable.
  fs::create_directories(root() / "map/1/occupied");
  EXPECT_FALSE(kv_.put("map/1", "x"));
  ASSERT_TRUE(kv_.put("map/2", "x"));
  EXPECT_FALSE(kv_.rename("map/2", "map/1"));
  EXPECT_EQ(text(kv_.get("map/2")), "x");
  EXPECT_EQ(files_below(root()), (std::vector<std::string>{"asset", "map/2"}));
}

// [Asset blobs]

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Builds a blob by hand: magic, `n` as four bytes with the lowest first, header, data. `n` is
// separate from the header's real size so that cases can state a wrong length.
Bytes blob(std::uint32_t n, std::string_view header, std::string_view data) {
  Bytes out = bytes_of("VRA1");
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes blob(std::string_view header, std::string_view data) {
  return blob(static_cast<std::uint32_t>(header.size()), header, data);
}

TEST(AssetBlob, HasTheFixedLayout) {
  const Asset asset{"a.png", "image/png", {1, 2, 3}};
  const std::string header = R"({"name":"a.png","mime":"image/png"})";
  // Compares against the hand-built bytes, which fixes the member order and the lack of spaces in
  // the header as well. The header has 35 characters, so the length bytes are 35, 0, 0, 0 and the
  // whole blob is 8 + 35 + 3 = 46 bytes.
  EXPECT_EQ(encode_asset(asset), blob(header, std::string_view("\x01\x02\x03", 3)));
  EXPECT_EQ(encode_asset(asset)->size(), 8 + header.size() + 3);
}

TEST(AssetBlob, DecodesWhatItShouldAndNothingElse) {
  struct Case {
    const char* what;
    Bytes bytes;
    // nullopt means that the bytes must be refused as a whole; no partly filled asset is accepted.
    std::optional<Asset> expected;
  };
  // This header has 23 characters. In the case one past the length, n is 24 and 8 + 24 = 32
  // exceeds the 31 bytes present. At the u32 maximum, n + 8 would wrap to 7 in 32-bit arithmetic
  // and pass a careless length check.
  const std::string ok_header = R"({"name":"n","mime":"m"})";
  // The magic decides the format. Without it the bytes are read as an older record, one JSON
  // object with Base64 data, where "AAEC" gives 0, 1, 2 and the three-character "AAE" is refused.
  // With it there is no falling back: the JSON's first four characters are taken as n, far beyond
  // the length.
  const std::vector<Case> cases = {
      {"object header", blob(ok_header, "DATA"), Asset{"n", "m", bytes_of("DATA")}},
      {"array header", blob(R"(["n","m"])", "DATA"), Asset{"n", "m", bytes_of("DATA")}},
      {"no data", blob(ok_header, ""), Asset{"n", "m", {}}},
      {"members in any order, others skipped", blob(R"({"x":[1],"mime":"m","name":"n"})", "D"),
       Asset{"n", "m", bytes_of("D")}},
      {"white space around the header", blob(" \n{\"name\":\"n\",\"mime\":\"m\"}\t ", "D"),
       Asset{"n", "m", bytes_of("D")}},
      {"data that looks like JSON stays data", blob(ok_header, "}{"), Asset{"n", "m", bytes_of("}{")}},
      {"empty", {}, std::nullopt},
      {"magic alone (4)", bytes_of("VRA1"), std::nullopt},
      {"magic and 3 bytes (7)", bytes_of(std::string_view("VRA1\x00\x00\x00", 7)), std::nullopt},
      {"n = 0: empty header (8)", blob(0, "", ""), std::nullopt},
      {"n = 0 with data", blob(0, "", ok_header), std::nullopt},
      {"n + 8 one past the length", blob(static_cast<std::uint32_t>(ok_header.size() + 1), ok_header, ""),
       std::nullopt},
      {"n at the u32 maximum", blob(0xFFFF'FFFFu, ok_header, "DATA"), std::nullopt},
      {"header missing mime", blob(R"({"name":"n"})", "D"), std::nullopt},
      {"header repeats name", blob(R"({"name":"n","name":"n","mime":"m"})", "D"), std::nullopt},
      {"header with a number for name", blob(R"({"name":1,"mime":"m"})", "D"), std::nullopt},
      {"array header too short", blob(R"(["n"])", "D"), std::nullopt},
      {"array header too long", blob(R"(["n","m","x"])", "D"), std::nullopt},
      {"text after the header", blob(R"({"name":"n","mime":"m"}x)", "D"), std::nullopt},
      {"older record", bytes_of(R"({"name":"n","mime":"m","data":"AAEC"})"), Asset{"n", "m", {0, 1, 2}}},
      {"older record, bad Base64", bytes_of(R"({"name":"n","mime":"m","data":"AAE"})"), std::nullopt},
      {"older record behind the magic is a broken blob",
       bytes_of(R"(VRA1{"name":"n","mime":"m","data":"AAEC"})"), std::nullopt},
      {"three bytes of magic", bytes_of("VRA"), std::nullopt},
  };
  // EXPECT lets the remaining cases run after a mismatch, and `what` names the one that failed.
  for (const Case& c : cases) EXPECT_EQ(decode_asset(c.bytes), c.expected) << c.what;
}

}  // namespace
}  // namespace vornalith::store
