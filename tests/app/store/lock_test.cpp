// Tests of the store folder's lock: one owner at a time, a crashed owner's lock never
// blocks, the lock is not handed to the programs the app starts, and taking a lock that
// is held changes nothing in the folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/store/lock.hpp"
#include "tests/app/store/fixtures.hpp"

extern char** environ;

namespace vornalith::store {
namespace {

using namespace testing;

TEST(FolderLock, OneOwnerAtATimeAndTheFolderIsFreeOnceItGoes) {
  TempDir dir;
  const fs::path folder = dir.path() / "data" / "store";  // missing: made by the lock
  std::optional<FolderLock> first = FolderLock::take(folder);
  ASSERT_TRUE(first->taken()) << first->problem();
  EXPECT_TRUE(fs::is_regular_file(folder / kLockFile));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  // Another open of the lock file (as another process makes) finds it held, and leaves
  // the folder as it was.
  const std::vector<std::string> before = files_below(folder);
  const FolderLock second = FolderLock::take(folder);
  EXPECT_EQ(second.state(), FolderLock::State::Held);
  EXPECT_TRUE(second.held_elsewhere());
  EXPECT_EQ(files_below(folder), before);

  first.reset();
  EXPECT_TRUE(FolderLock::take(folder).taken());

}

// Where no lock can be made, whether the folder takes writes decides: a folder that can't
// be written needs no lock (nothing can be saved there), one that can is refused, never
// used unlocked. Either way the reason is told.
TEST(FolderLock, NoLockIsUnwritableOnlyWhereNothingCanBeWritten) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  fs::create_directories(dir.path() / "lock-is-a-folder" / kLockFile);
  fs::create_directories(dir.path() / "lock-is-a-link");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "lock-is-a-link" / kLockFile);
  const struct {
    fs::path folder;
    FolderLock::State state;
  } cases[] = {
      {dir.path() / "file" / "store", FolderLock::State::Unwritable},  // can't even be made
      {dir.path() / "lock-is-a-folder", FolderLock::State::Unusable},
      {dir.path() / "lock-is-a-link", FolderLock::State::Unusable},
  };
  for (const auto& c : cases) {
    const FolderLock none = FolderLock::take(c.folder);
    EXPECT_EQ(none.state(), c.state) << c.folder;
    EXPECT_FALSE(none.taken());
    EXPECT_FALSE(none.held_elsewhere());
    EXPECT_FALSE(none.problem().empty()) << c.folder;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

// The lock of a process killed while it held it (its lock file still there) is gone with
// the process: the next start takes the folder.
TEST(FolderLock, AKilledOwnersLockNeverBlocks) {
  TempDir dir;
  const fs::path folder = dir.path() / "store";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    const FolderLock lock = FolderLock::take(folder);
    const char state = lock.taken() ? 'T' : 'F';
    (void)!::write(ready[1], &state, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char state = 0;
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(state, 'T');
  EXPECT_TRUE(FolderLock::take(folder).held_elsewhere());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(fs::is_regular_file(folder / kLockFile));
  EXPECT_TRUE(FolderLock::take(folder).taken());
}

// A program the app starts (a browser, a file panel) may outlive it; it must not keep the
// folder locked once the app has gone.
TEST(FolderLock, ProgramsStartedMeanwhileDoNotHoldIt) {
  TempDir dir;
  const fs::path folder = dir.path() / "store";
  std::optional<FolderLock> lock = FolderLock::take(folder);
  ASSERT_TRUE(lock->taken());
  std::string program = "sleep";
  std::string seconds = "30";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  pid_t started = -1;
  ASSERT_EQ(::posix_spawnp(&started, "sleep", nullptr, nullptr, argv, environ), 0);
  lock.reset();
  const bool free = FolderLock::take(folder).taken();
  ::kill(started, SIGKILL);
  ::waitpid(started, nullptr, 0);
  EXPECT_TRUE(free);
}

}  // namespace
}  // namespace vornalith::store
