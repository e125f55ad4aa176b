// Tests of the store folder's lock: one owner at a time, a crashed owner's lock never
// blocks, the lock is not handed to the programs the app starts, and taking a lock that
// is held changes nothing in the folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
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
  fs::create_directories(dir.path() / "lock-is-a-fifo");
  ASSERT_EQ(::mkfifo((dir.path() / "lock-is-a-fifo" / kLockFile).c_str(), 0600), 0);
  const struct {
    fs::path folder;
    FolderLock::State state;
  } cases[] = {
      {dir.path() / "file" / "store", FolderLock::State::Unwritable},  // can't even be made
      {dir.path() / "lock-is-a-folder", FolderLock::State::Unusable},
      {dir.path() / "lock-is-a-link", FolderLock::State::Unusable},
      {dir.path() / "lock-is-a-fifo", FolderLock::State::Unusable},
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

// A read-only store whose lock file is a FIFO: the lock file can only be opened for
// reading, and such an open of a FIFO would wait for a writer that never comes. Taking
// the lock returns at once, with no lock made (the folder takes no writes, so that is
// Unwritable, as for any lock file that can't be locked there). Run in a child process
// as an ordinary user (root opens anything for writing), which reports through a pipe; a
// child still in the open when the wait gives up is killed, and the test fails.
TEST(FolderLock, AFifoInAReadOnlyStoreIsNoLockAndNothingWaitsForIt) {
  TempDir dir;
  const fs::path folder = dir.path() / "store";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / kLockFile).c_str(), 0400), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  // An ordinary user must reach the folder: everything from the test's folder down is
  // theirs when the test runs as root.
  constexpr uid_t kNobody = 65534;
  const bool root = ::geteuid() == 0;
  if (root) {
    for (const fs::path& p : {dir.path(), folder, folder / kLockFile})
      ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0) << p;
  }
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    const FolderLock lock = FolderLock::take(folder);
    const char state = lock.state() == FolderLock::State::Unwritable ? 'W'
                       : lock.state() == FolderLock::State::Unusable  ? 'U'
                       : lock.taken()                                 ? 'T'
                                                                      : 'H';
    (void)!::write(report[1], &state, 1);
    ::_exit(lock.problem().find("not a regular file") == std::string::npos ? 4 : 0);
  }
  ::close(report[1]);
  pollfd wait_for{report[0], POLLIN, 0};
  // Far beyond what an open that does not wait takes: only a hung child reaches it.
  constexpr int kGiveUpMs = 20'000;
  const int ready = ::poll(&wait_for, 1, kGiveUpMs);
  char state = 0;
  if (ready == 1) (void)!::read(report[0], &state, 1);
  ::close(report[0]);
  if (ready != 1) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::chmod(folder.c_str(), 0700);
  ASSERT_EQ(ready, 1) << "taking the lock did not return";
  EXPECT_EQ(state, 'W');
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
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
