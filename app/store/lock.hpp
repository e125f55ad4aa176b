// One running copy per store folder. Two processes saving into one folder overwrite each
// other: each counts map ids in its own library only, so both take the same id for their
// next map, and each writes its library over the other's. A process therefore owns a store
// folder (the base store, and each namespace folder it opens) by an advisory lock on a
// file in it, taken before anything is read or written there and held until the process
// ends.
//
// Invariants:
// - The lock is `flock` on "{folder}/vornalith.lock" (the dot keeps it from ever being a
//   key of the store). The kernel drops it when the process ends, however it ends, so a
//   lock file left by a crash never blocks: only a living holder does.
// - The descriptor is close-on-exec: a browser or file panel started by the app never
//   inherits it and so never keeps the folder locked after the app has gone.
// - Taking a lock that another process holds changes nothing on disk (the file exists,
//   since the holder made it).
// Threading: UI thread (taken at start-up and at namespace switches); the lock itself
// is the kernel's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vornalith::store {

// The name of the lock file in a locked folder.
inline constexpr const char* kLockFile = "vornalith.lock";

// An exclusive lock on a store folder, released when the object goes (or the process
// ends). Move-only.
class FolderLock {
 public:
  // What taking the lock found.
  enum class State {
    Taken,       // this process owns the folder now
    Held,        // another process owns it: leave the folder alone
    Unwritable,  // no lock, and nothing can be written there either (a read-only disk or
                 // folder, no such folder possible): there is nothing to protect
    Unusable,    // the folder can be written but no lock could be made there (the lock
                 // file is a folder, say): using it risks a second copy writing beside
                 // this one, so the folder must be left alone
  };

  // Locks `folder`, making it (0700) and its lock file (0600) when missing. Never waits:
  // neither for a lock another process holds nor in opening the lock file, and a lock
  // file that is no regular file (a FIFO, a device) makes no lock.
  [[nodiscard]] static FolderLock take(const std::filesystem::path& folder);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] bool taken() const { return state_ == State::Taken; }
  [[nodiscard]] bool held_elsewhere() const { return state_ == State::Held; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  // Why no lock could be made (for the log and the screen that refuses the folder); empty
  // otherwise.
  [[nodiscard]] const std::string& problem() const { return problem_; }

 private:
  FolderLock(State state, std::filesystem::path folder, int fd, std::string problem)
      : state_(state), folder_(std::move(folder)), fd_(fd), problem_(std::move(problem)) {}
  State state_;
  std::filesystem::path folder_;
  int fd_ = -1;
  std::string problem_;
};

}  // namespace vornalith::store
