// The lock of a store folder: see lock.hpp.
// Threading: UI thread.
#include "app/store/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace vornalith::store {

namespace {

// Makes `folder` and its missing ancestors, readable by the user alone as the store's own
// folders are. True when it is a folder afterwards.
bool make_folder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether anything at all can be written in `folder`: a read-only file system or folder
// makes a store there that saves nothing, so no second copy could harm it either.
bool writable(const std::filesystem::path& folder) {
  struct statvfs volume {};
  if (::statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) return false;
  return ::access(folder.c_str(), W_OK) == 0;
}

}  // namespace

FolderLock FolderLock::take(const std::filesystem::path& folder) {
  if (!make_folder(folder)) return {State::Unwritable, folder, -1, folder.string() + ": " + std::strerror(errno)};
  // A folder that takes writes but no lock is refused, never used unlocked.
  const auto failed = [&folder](const std::filesystem::path& what, int error, const char* why = nullptr) {
    return FolderLock{writable(folder) ? State::Unusable : State::Unwritable, folder, -1,
                      what.string() + ": " + (why ? why : std::strerror(error))};
  };
  const std::filesystem::path file = folder / kLockFile;
  // Not following a link: the lock file is the store's own. Read-only when the folder
  // allows no more (a lock on a read-only descriptor excludes as well). Never waiting in
  // the open: a FIFO put where the lock file belongs would hold a read-only open until
  // some writer came, and start-up with it, for good.
  constexpr int kOpen = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | kOpen, 0600);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(file.c_str(), O_RDONLY | kOpen);
  if (fd < 0) return failed(file, errno);
  // Only a regular file is a lock file: a FIFO, a device or a socket there is no lock
  // this process owns, whatever flock says of it.
  struct stat info {};
  const bool stated = ::fstat(fd, &info) == 0;
  const int stat_error = errno;
  if (!stated || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return stated ? failed(file, 0, "not a regular file") : failed(file, stat_error);
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return {State::Held, folder, -1, {}};
    return failed(file, error);
  }
  return {State::Taken, folder, fd, {}};
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : state_(other.state_),
      folder_(std::move(other.folder_)),
      fd_(std::exchange(other.fd_, -1)),
      problem_(std::move(other.problem_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    state_ = other.state_;
    folder_ = std::move(other.folder_);
    fd_ = std::exchange(other.fd_, -1);
    problem_ = std::move(other.problem_);
  }
  return *this;
}

// Closing the only descriptor of the open file releases the lock.
FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vornalith::store
