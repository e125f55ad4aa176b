// The app-state file: format round trip, paths, atomic writes under injected failures,
// and the background-writing store.
#include "app/toolkit/app_state.hpp"

#include <gtest/gtest.h>

#include "tests/support/file_size_limit.hpp"
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace vornalith::toolkit::app_state {
namespace {

namespace fs = std::filesystem;
using Entries = std::map<std::string, std::string, std::less<>>;

// Reads in binary so the bytes compare exactly. A file that can't be opened reads as an empty
// string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, std::string_view text) {
  // The stream is a temporary: it truncates the file, writes, and closes at the end of the
  // statement, so the text can be read back as soon as this returns.
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder per test, removed afterwards.
class AppStateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests running in parallel out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("vornalith-app-state-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Every entry of the folder but `keep`: temporary files left behind show up here.
  std::vector<std::string> others(const fs::path& folder, const std::string& keep) const {
    // Looks at this one folder only, not at those below it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path dir_;
};

TEST(AppStateFormat, RoundTripsAnyKeyAndValue) {
  // The strings holding a nul byte are given explicit lengths, since building them from a plain
  // literal would stop at the nul.
  const Entries entries = {
      {"vornalith-dark", "true"},
      {"vornalith-grid", "false"},
      {"vornalith-library", "(\n  version: 1,\n  maps: [(title: \"A\\tB\")],\n)"},
      {"tab\tin key", "line\nbreaks\r\nand \\ backslashes \\t \\n"},
      {"empty", ""},
      {"", "empty key"},
      {"emoji 👍🏽", "日本語 text"},
      {std::string("nul\0byte", 8), std::string("a\0b", 3)},
  };
  const std::string text = serialize(entries);
  EXPECT_EQ(parse(text), entries);
  // One line per entry after the header: no raw line break leaks out of a value.
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), entries.size() + 1);
}

TEST(AppStateFormat, WritesAReadableFile) {
  // Entries come out in key order, whatever order they were given in, because the map is sorted.
  // The tab between key and value is the only raw one: a tab inside a key becomes a backslash and
  // "t", a line break a backslash and "n".
  EXPECT_EQ(serialize({{"vornalith-dark", "true"}, {"a\tb", "x\ny"}}),
            "vornalith-app-state 1\na\\tb\tx\\ny\nvornalith-dark\ttrue\n");
}

TEST(AppStateFormat, SkipsWhatItCannotReadAndKeepsTheRest) {
  struct Case {
    const char* what;
    std::string text;
    Entries expected;
  };
  // A wrong or absent header rejects the whole file, while a bad line costs only itself. The first
  // tab splits a line, so "a", tab, "x", tab, "y" gives key "a" and a value that keeps its second
  // tab.
  const std::vector<Case> cases = {
      {"no header", "a\t1\n", {}},
      {"another header", "vornalith-app-state 2\na\t1\n", {}},
      {"empty file", "", {}},
      {"a line without a tab", "vornalith-app-state 1\nbroken\nb\t2\n", {{"b", "2"}}},
      {"an unknown escape", "vornalith-app-state 1\na\t\\q\nb\t2\n", {{"b", "2"}}},
      {"a dangling backslash", "vornalith-app-state 1\na\t1\\\nb\t2\n", {{"b", "2"}}},
      {"a repeated key keeps the last value", "vornalith-app-state 1\na\t1\na\t2\n", {{"a", "2"}}},
      {"no final line break", "vornalith-app-state 1\na\t1", {{"a", "1"}}},
      {"a tab inside the value", "vornalith-app-state 1\na\tx\ty\n", {{"a", "x\ty"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.what;
}

TEST(AppStatePaths, FollowTheXdgRules) {
  struct Case {
    const char* what;
    Environment env;
    std::string app_id;
    std::optional<fs::path> state;
    std::optional<fs::path> storage;
  };
  // The environment lists the config folder, the data folder and the home. An empty or relative
  // variable counts as unset: "rel/data" falls back to /home/u/.local/share. Ids that are empty,
  // contain a slash or are ".." give no path, since joining them would name something other than a
  // folder of the app's own.
  const std::vector<Case> cases = {
      {"XDG folders", {"/cfg", "/data", "/home/u"}, "dev.app", fs::path("/cfg/dev.app/app-state"), fs::path("/data/dev.app")},
      {"home defaults", {{}, {}, "/home/u"}, "dev.app", fs::path("/home/u/.config/dev.app/app-state"),
       fs::path("/home/u/.local/share/dev.app")},
      {"empty and relative variables are ignored", {"", "rel/data", "/home/u"}, "dev.app",
       fs::path("/home/u/.config/dev.app/app-state"), fs::path("/home/u/.local/share/dev.app")},
      {"no home at all", {{}, {}, {}}, "dev.app", std::nullopt, std::nullopt},
      {"a relative home", {{}, {}, "home"}, "dev.app", std::nullopt, std::nullopt},
      {"an id with a slash", {"/cfg", "/data", "/home/u"}, "../x", std::nullopt, std::nullopt},
      {"a dot-dot id", {"/cfg", "/data", "/home/u"}, "..", std::nullopt, std::nullopt},
      {"an empty id", {"/cfg", "/data", "/home/u"}, "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(state_file(c.app_id, c.env), c.state) << c.what;
    EXPECT_EQ(storage_dir(c.app_id, c.env), c.storage) << c.what;
  }
}

TEST_F(AppStateFiles, AtomicWriteCreatesFoldersAndReplacesTheFile) {
  // Neither "a" nor "b" exists yet, so the first write has to create both.
  const fs::path target = dir_ / "a" / "b" / "app-state";
  ASSERT_EQ(write_atomically(target, "first"), std::nullopt);
  ASSERT_EQ(write_atomically(target, "second"), std::nullopt);
  EXPECT_EQ(read_file(target), "second");
  // The file is readable and writable by its owner alone, and the folders created on the way are
  // closed to others too. The mask leaves out special bits such as set-group-id, which a folder
  // can inherit.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir_ / "a").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(others(target.parent_path(), "app-state").empty());
}

using vornalith::testing::with_file_size_limit;

TEST_F(AppStateFiles, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  const fs::path target = dir_ / "app-state";
  write_file(target, "old contents");
  // Four times the limit set below, so the write can't complete.
  const std::string large(4096, 'x');
  with_file_size_limit(1024, [&] {
    std::optional<std::string> error = write_atomically(target, large);
    // A failed ASSERT leaves only the lambda, so the checks after it still run.
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
  });
  EXPECT_EQ(read_file(target), "old contents");
  EXPECT_TRUE(others(dir_, "app-state").empty());
}

TEST_F(AppStateFiles, AFailedRenameLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "app-state";
  // A file can't be renamed over a folder, so the failure comes at the last step, after the new
  // contents have been written.
  fs::create_directories(target / "occupied");  // the name is taken by a folder
  EXPECT_TRUE(write_atomically(target, "new"));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(others(dir_, "app-state").empty());
}

TEST_F(AppStateFiles, StoreRoundTripsThroughTheFile) {
  const fs::path file = dir_ / "cfg" / "app-state";
  {
    // The inner scope closes this store before the next one opens the same file.
    Store store(file);
    // A file that does not exist yet is an empty store, not an error.
    EXPECT_EQ(store.get("vornalith-dark"), std::nullopt);
    store.set("vornalith-dark", "true");
    store.set("vornalith-library", "(maps: [])");
    store.set("gone", "soon");
    store.remove("gone");
    // flush() leaves the writing to the background, and wait_idle() returns once it is done.
    store.flush();
    store.wait_idle();
  }
  // A second store has no memory of the first, so what it returns came from the file.
  Store again(file);
  EXPECT_EQ(again.get("vornalith-dark"), "true");
  EXPECT_EQ(again.get("vornalith-library"), "(maps: [])");
  EXPECT_EQ(again.get("gone"), std::nullopt);
  EXPECT_EQ(again.entries().size(), 2u);
}

TEST_F(AppStateFiles, StoreWritesThePendingChangeWhenItCloses) {
  const fs::path file = dir_ / "app-state";
  {
    Store store(file);
    store.set("k", "v");
    store.flush();
  }  // no wait: the destructor finishes the write
  EXPECT_EQ(parse(read_file(file)), (Entries{{"k", "v"}}));
}

TEST_F(AppStateFiles, StoreFlushWithoutChangesDoesNotWrite) {
  const fs::path file = dir_ / "app-state";
  Store store(file);
  store.set("k", "v");
  store.flush();
  store.wait_idle();
  // A marker written behind the store's back: any further write by the store would replace it.
  write_file(file, "changed elsewhere");
  store.set("k", "v");  // the same value: no change
  store.flush();
  store.wait_idle();
  EXPECT_EQ(read_file(file), "changed elsewhere");
}

TEST_F(AppStateFiles, StoreRetriesAFailedWriteAtTheNextFlush) {
  const fs::path file = dir_ / "app-state";
  // The error callback can run on the writing thread, so the list needs a lock. Both are declared
  // before the store and so outlive it, as its destructor may still write and report.
  std::mutex m;
  std::vector<std::string> errors;
  Store store(file, [&](const std::string& e) {
    std::lock_guard lock(m);
    errors.push_back(e);
  });
  // A folder in the file's place makes the write fail. It is created after the store has been
  // opened.
  fs::create_directories(file / "blocker");
  store.set("k", "v");
  store.flush();
  store.wait_idle();
  {
    std::lock_guard lock(m);
    EXPECT_EQ(errors.size(), 1u);
  }
  // With the obstacle gone, the same snapshot can be written.
  fs::remove_all(file);
  store.flush();  // nothing changed since, but the last write failed
  store.wait_idle();
  EXPECT_EQ(parse(read_file(file)), (Entries{{"k", "v"}}));
}

TEST_F(AppStateFiles, StoreEndsWithTheLastSnapshotAfterManyFlushes) {
  const fs::path file = dir_ / "app-state";
  Store store(file);
  // Flushes may come faster than the writes finish. Whichever snapshots reach the disk in between,
  // the last one, "199", must be what stays.
  for (int i = 0; i < 200; ++i) {
    store.set("counter", std::to_string(i));
    store.flush();
  }
  store.wait_idle();
  // Opens the file afresh while the first store is idle, so this checks the disk and not that
  // store's memory.
  EXPECT_EQ(Store(file).get("counter"), "199");
  EXPECT_TRUE(others(dir_, "app-state").empty());
}

}  // namespace
}  // namespace vornalith::toolkit::app_state
