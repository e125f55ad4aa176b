// The key-value store: key rules, the memory and directory backends, the handle with its
// sets of known blobs, and the asset blob format.
// Invariants: see app/store/store.hpp. The directory backend writes every value through a
// fresh temporary file that is flushed and renamed over the target, then flushes the
// folder; a value is never written in place.
// Threading: UI thread only.
//
// Index
//   [SECTION] Keys
//   [SECTION] Memory backend
//   [SECTION] Directory backend
//   [SECTION] Kv
//   [SECTION] Asset blobs
#include "app/store/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "app/store/detail.hpp"
#include "app/toolkit/read_watch.hpp"
#include "core/json.hpp"
#include "core/limits.hpp"
#include "core/unicode.hpp"

namespace vornalith::store {

// [SECTION] Keys

namespace {

constexpr std::size_t kMaxSegment = 255;
constexpr std::string_view kTempSuffix = ".tmp";

bool key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::string size_text(std::size_t bytes) {
  constexpr std::string_view kUnits[] = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (value == static_cast<double>(static_cast<std::uint64_t>(value)))
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  else
    std::snprintf(text, sizeof text, "%.1f", value);
  return std::string(text) + " " + std::string(kUnits[unit]);
}

bool valid_key(std::string_view key) {
  std::size_t segment = 0;
  for (char c : key) {
    if (c == '/') {
      if (segment == 0) return false;
      segment = 0;
      continue;
    }
    if (!key_char(c) || ++segment > kMaxSegment) return false;
  }
  return segment != 0;
}

namespace detail {

// [SECTION] Memory backend

namespace {

class MemoryBackend final : public BackendImpl {
 public:
  ReadResult read(const std::string& key, std::size_t max_bytes) override {
    auto it = values_.find(key);
    if (it == values_.end()) return {ReadStatus::Absent, {}};
    if (it->second.size() > max_bytes) return {ReadStatus::Failed, {}};
    return {ReadStatus::Found, it->second};
  }

  std::optional<std::uint64_t> size(const std::string& key) override {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second.size();
  }

  std::unique_ptr<BackendImpl> for_reader() const override { return std::make_unique<MemoryBackend>(*this); }

  bool put(const std::string& key, std::span<const std::uint8_t> bytes) override {
    values_.insert_or_assign(key, Bytes(bytes.begin(), bytes.end()));
    return true;
  }

  bool put_pieces(const std::string& key, const PieceProducer& produce, std::size_t max_bytes,
                  bool& too_large) override {
    Bytes bytes;
    produce([&](std::string_view piece) {
      if (too_large) return;
      if (piece.size() > max_bytes - bytes.size()) {
        too_large = true;
        return;
      }
      bytes.insert(bytes.end(), piece.begin(), piece.end());
    });
    if (too_large) return false;
    values_.insert_or_assign(key, std::move(bytes));
    return true;
  }

  bool remove(const std::string& key) override {
    values_.erase(key);
    return true;
  }

  bool rename(const std::string& from, const std::string& to) override {
    auto it = values_.find(from);
    if (it == values_.end()) return false;
    Bytes bytes = std::move(it->second);
    values_.erase(it);
    values_.insert_or_assign(to, std::move(bytes));
    return true;
  }

  // Every key below the prefix, at any depth: the store's layout never nests deeper than
  // one folder, so this lists what the directory backend lists.
  std::vector<std::string> list(const std::string& folder_prefix) override {
    std::vector<std::string> names;
    for (auto it = values_.lower_bound(folder_prefix);
         it != values_.end() && it->first.starts_with(folder_prefix); ++it)
      names.push_back(it->first.substr(folder_prefix.size()));
    return names;
  }

  // Memory holds neither links nor temporary files.
  std::optional<std::string> folder_problem(const std::string&) override { return std::nullopt; }
  std::size_t remove_stale_temporaries(std::int64_t) override { return 0; }
  const std::string& last_error() const override { return last_error_; }
  void note_error(std::string why) override { last_error_ = std::move(why); }

 private:
  std::map<std::string, Bytes, std::less<>> values_;
  std::string last_error_;  // memory fails only by refusing a value
};

// [SECTION] Directory backend

// Closes a descriptor when it leaves scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded (a late write error shows here).
  bool close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

constexpr mode_t kFolderMode = 0700;

bool sync_folder(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  return ::fsync(fd.get()) == 0;
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates `dir` and its missing ancestors, readable by the user alone: the names in a
// store (map ids, user folders) are nobody else's business. Each new folder's entry is
// flushed in its parent, so a value written below it survives a crash.
bool make_folders(const std::string& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  if (errno != ENOENT) return false;
  const std::string parent = parent_of(dir);
  if (parent == dir || !make_folders(parent)) return false;
  if (::mkdir(dir.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
  return sync_folder(parent);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

class DirBackend final : public BackendImpl {
 public:
  // An empty root means the working folder. A trailing "/" on the root only doubles a
  // separator, which paths allow.
  explicit DirBackend(const std::filesystem::path& root)
      : root_(root.empty() ? std::string(".") : root.string()) {}

  // The value's size is taken first and the file read once into a buffer of that size;
  // a file that grew since is read on to its end. A file larger than `max_bytes` is not
  // read at all: nothing the store writes is that large, and holding it could take all
  // of the machine's memory. Opened without blocking and without
  // following a link: a FIFO or device where a value belongs must not hang the caller,
  // and a value is a file of the store, never a pointer elsewhere (both read as Failed).
  ReadResult read(const std::string& key, std::size_t max_bytes) override {
    const std::string path = path_of(key);
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
      return {errno == ENOENT || errno == ENOTDIR ? ReadStatus::Absent : ReadStatus::Failed, {}};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return {ReadStatus::Failed, {}};
    if (!S_ISREG(info.st_mode)) return {ReadStatus::Failed, {}};
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return {ReadStatus::Failed, {}};
    ReadResult result{ReadStatus::Found, {}};
    Bytes& bytes = result.bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return {ReadStatus::Failed, {}};
      }
      if (n == 0) break;  // shrank since fstat: what is there is the value
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    if (done == static_cast<std::size_t>(info.st_size)) {
      // Grew since fstat (another writer replaces files by rename, so this is rare).
      std::uint8_t more[4096];
      for (;;) {
        const ssize_t n = ::read(fd.get(), more, sizeof more);
        if (n < 0) {
          if (errno == EINTR) continue;
          return {ReadStatus::Failed, {}};
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), more, more + n);
        if (bytes.size() > max_bytes) return {ReadStatus::Failed, {}};
      }
    }
    return result;
  }

  std::optional<std::uint64_t> size(const std::string& key) override {
    struct stat info {};
    if (::lstat(path_of(key).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
  }

  // Reads keep no state of the backend's: a second backend on the same folder.
  std::unique_ptr<BackendImpl> for_reader() const override { return std::make_unique<DirBackend>(root_); }

  // A fresh temporary file beside the target (its own name, so that two writers never
  // share one), flushed, renamed over the target, then the folder flushed: whatever
  // moment a crash strikes, the target holds its old or its new value whole.
  bool put(const std::string& key, std::span<const std::uint8_t> bytes) override {
    return put_with(key, [&](int fd) { return write_all(fd, bytes); });
  }

  bool put_pieces(const std::string& key, const PieceProducer& produce, std::size_t max_bytes,
                  bool& too_large) override {
    return put_with(key, [&](int fd) {
      std::size_t written = 0;
      bool ok = true;
      // Once a write failed or the value passed the bound, the rest is only let through.
      produce([&](std::string_view piece) {
        if (!ok || too_large) return;
        if (piece.size() > max_bytes - written) {
          too_large = true;
          return;
        }
        written += piece.size();
        ok = write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
      });
      if (too_large) errno = EFBIG;
      return ok && !too_large;
    });
  }

  // Deletes only a regular file, reached from the root without following a link below
  // it: a link put in the store (to a folder or a file) is never a way to delete what
  // lies outside. A folder, link or other file under the key's name stays and fails.
  bool remove(const std::string& key) override {
    const std::size_t slash = key.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : key.substr(0, slash);
    const std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
    Walk walk = walk_to(folder);
    if (walk.state == WalkState::Missing || walk.state == WalkState::NotFolder) return true;  // no such value
    if (walk.state != WalkState::Opened) {
      last_error_ = walk.why;
      return false;
    }
    struct stat info {};
    if (::fstatat(walk.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT || failed();
    if (!S_ISREG(info.st_mode)) {
      last_error_ = key + (S_ISLNK(info.st_mode) ? " is a link" : " is not a file");
      return false;
    }
    return ::unlinkat(walk.fd.get(), name.c_str(), 0) == 0 || errno == ENOENT || failed();
  }

  std::optional<std::string> folder_problem(const std::string& folder) override {
    Walk walk = walk_to(folder);
    if (walk.state == WalkState::Opened || walk.state == WalkState::Missing) return std::nullopt;
    return walk.why;
  }

  std::size_t remove_stale_temporaries(std::int64_t before_ns) override {
    Fd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return 0;
    return remove_temporaries_below(root.get(), before_ns, kMaxDepth);
  }

  const std::string& last_error() const override { return last_error_; }
  void note_error(std::string why) override { last_error_ = std::move(why); }

  bool rename(const std::string& from, const std::string& to) override {
    const std::string target = path_of(to);
    const std::string dir = parent_of(target);
    if (!make_folders(dir)) return failed();
    if (::rename(path_of(from).c_str(), target.c_str()) != 0) return failed();
    const std::string from_dir = parent_of(path_of(from));
    return (sync_folder(dir) && (from_dir == dir || sync_folder(from_dir))) || failed();
  }

  std::vector<std::string> list(const std::string& folder_prefix) override {
    std::vector<std::string> names;
    const std::string dir = path_of(folder_prefix);
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) return names;
    while (const dirent* entry = ::readdir(handle)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      if (name.ends_with(kTempSuffix)) continue;
      if (!unicode::is_valid_utf8(name)) continue;
      bool regular = entry->d_type == DT_REG;
      if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
        struct stat info {};
        const std::string path = dir + std::string(name);
        regular = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
      }
      if (regular) names.emplace_back(name);
    }
    ::closedir(handle);
    return names;
  }

 private:
  // The store never nests deeper than "u/{user}/ver/{id}/{file}".
  static constexpr int kMaxDepth = 6;

  enum class WalkState : std::uint8_t { Opened, Missing, Link, NotFolder, Failed };
  struct Walk {
    WalkState state;
    Fd fd;
    std::string why;  // when neither Opened nor Missing: which folder, and what it is
  };

  std::string path_of(const std::string& key) const { return root_ + "/" + key; }

  // The folder `folder` (a key, or empty for the root) opened one segment at a time from
  // the root without following a link. The root itself is followed: where the user keeps
  // the store is theirs to choose.
  Walk walk_to(const std::string& folder) {
    Fd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) return {WalkState::Missing, std::move(fd), {}};
      return {WalkState::Failed, std::move(fd), "the store folder: " + std::string(std::strerror(errno))};
    }
    std::size_t start = 0;
    while (start < folder.size()) {
      std::size_t end = folder.find('/', start);
      if (end == std::string::npos) end = folder.size();
      const std::string segment = folder.substr(start, end - start);
      const std::string so_far = folder.substr(0, end);
      struct stat info {};
      if (::fstatat(fd.get(), segment.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {WalkState::Missing, std::move(fd), {}};
        return {WalkState::Failed, std::move(fd), so_far + ": " + std::strerror(errno)};
      }
      if (S_ISLNK(info.st_mode)) return {WalkState::Link, std::move(fd), so_far + " is a link"};
      if (!S_ISDIR(info.st_mode)) return {WalkState::NotFolder, std::move(fd), so_far + " is not a folder"};
      Fd next(::openat(fd.get(), segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) {
        // Replaced between the check and the open: a link now stands there.
        if (errno == ELOOP || errno == ENOTDIR) return {WalkState::Link, std::move(next), so_far + " is a link"};
        return {WalkState::Failed, std::move(next), so_far + ": " + std::strerror(errno)};
      }
      fd = std::move(next);
      start = end + 1;
    }
    return {WalkState::Opened, std::move(fd), {}};
  }

  // Deletes the temporary files a killed write left below the folder `dir_fd`: regular
  // files named "{key}.XXXXXX.tmp" last changed before `before_ns`. Links are not
  // followed, so nothing outside the store is visited.
  static std::size_t remove_temporaries_below(int dir_fd, std::int64_t before_ns, int depth) {
    std::size_t removed = 0;
    const int listing = ::dup(dir_fd);
    if (listing < 0) return 0;
    DIR* handle = ::fdopendir(listing);
    if (!handle) {
      ::close(listing);
      return 0;
    }
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(handle)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      struct stat info {};
      if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        folders.emplace_back(name);
        continue;
      }
      if (!S_ISREG(info.st_mode) || !temporary_name(name)) continue;
      const std::int64_t changed = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
      if (changed < before_ns && ::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(handle);
    if (depth <= 1) return removed;
    for (const std::string& folder : folders) {
      Fd sub(::openat(dir_fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() >= 0) removed += remove_temporaries_below(sub.get(), before_ns, depth - 1);
    }
    return removed;
  }

  // "{key segment}.XXXXXX.tmp", as `put` names its temporary files.
  static bool temporary_name(std::string_view name) {
    if (!name.ends_with(kTempSuffix)) return false;
    name.remove_suffix(kTempSuffix.size());
    if (name.size() < 8 || name[name.size() - 7] != '.') return false;
    return valid_key(name.substr(0, name.size() - 7));
  }

  // Notes errno as the reason of the failure being reported; returns false.
  bool failed() {
    last_error_ = std::strerror(errno);
    return false;
  }

  // Writes a value through `write` (given the descriptor of a temporary file beside the
  // key's; true when all of it was written) and puts it in place: synced, renamed over the
  // old value, the folder synced. On failure the temporary file goes and the old value
  // stays.
  template <class Write>
  bool put_with(const std::string& key, Write&& write) {
    const std::string path = path_of(key);
    const std::string dir = parent_of(path);
    std::string temp = path + ".XXXXXX" + std::string(kTempSuffix);
    int raw = ::mkostemps(temp.data(), static_cast<int>(kTempSuffix.size()), O_CLOEXEC);
    if (raw < 0 && errno == ENOENT) {
      if (!make_folders(dir)) return failed();
      temp = path + ".XXXXXX" + std::string(kTempSuffix);
      raw = ::mkostemps(temp.data(), static_cast<int>(kTempSuffix.size()), O_CLOEXEC);
    }
    if (raw < 0) return failed();
    Fd fd(raw);
    bool ok = write(fd.get()) && ::fsync(fd.get()) == 0 && fd.close();
    // The file about to be replaced, held so that the rename only unlinks it (see
    // Kv::hold_replaced); none when there is none, or when it cannot be opened (the
    // rename then frees it, as without holding).
    Fd replaced(ok && hold_ ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1);
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (ok && replaced.get() >= 0) replaced_.push_back(std::move(replaced));
    if (!ok) {
      const int error = errno;
      ::unlink(temp.c_str());
      errno = error;
      return failed();
    }
    return sync_folder(dir) || failed();
  }

  void hold_replaced() override { hold_ = true; }
  void let_go_replaced() override { replaced_.clear(); }

  std::string root_;
  std::string last_error_;  // the reason of the last failed write, rename or removal
  bool hold_ = false;       // replaced files are held until let go
  std::vector<Fd> replaced_;  // replaced files, unlinked, still open
};

}  // namespace
}  // namespace detail

Backend::Backend(Memory) : impl_(std::make_shared<detail::MemoryBackend>()) {}
Backend::Backend(Dir dir) : impl_(std::make_shared<detail::DirBackend>(dir.root)) {}

// [SECTION] Kv

struct Kv::Inner {
  std::string prefix;
  // The largest value written or read (kMaxMapBytes but in tests).
  std::size_t max_value = kMaxMapBytes;
  // False when the prefix is not empty and not a key followed by "/": such a store
  // refuses every key rather than guess where its values belong.
  bool prefix_ok = true;
  std::shared_ptr<detail::BackendImpl> backend;
  std::set<std::string, std::less<>> written;
  // The hashes handed to writes: shared with the collector's handle, which deletes a
  // blob only after looking here under the same lock.
  struct Seen {
    std::mutex mutex;
    std::set<std::string, std::less<>> hashes;  // Guarded by mutex.
  };
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();

  // prefix + key when that names a value; none otherwise.
  std::optional<std::string> full(std::string_view key) const {
    if (!prefix_ok) return std::nullopt;
    std::string out;
    out.reserve(prefix.size() + key.size());
    out += prefix;
    out += key;
    if (!valid_key(out)) return std::nullopt;
    return out;
  }
};

Kv Kv::with(Backend backend, std::size_t max_value) {
  auto inner = std::make_shared<Inner>();
  inner->backend = std::move(backend.impl_);
  inner->max_value = max_value;
  return Kv(std::move(inner));
}

Kv Kv::namespaced(std::string_view ns) const {
  auto inner = std::make_shared<Inner>();
  inner->prefix = inner_->prefix + std::string(ns);
  inner->prefix_ok = inner->prefix.empty() ||
                     (inner->prefix.back() == '/' &&
                      valid_key(std::string_view(inner->prefix).substr(0, inner->prefix.size() - 1)));
  inner->backend = inner_->backend;
  inner->max_value = inner_->max_value;
  return Kv(std::move(inner));
}

const std::string& Kv::prefix() const { return inner_->prefix; }
std::size_t Kv::max_value() const { return inner_->max_value; }

ReadResult Kv::read(std::string_view key) const {
  auto full = inner_->full(key);
  if (!full) return {ReadStatus::Failed, {}};
  ReadResult result = inner_->backend->read(*full, inner_->max_value);
  if (result.status == ReadStatus::Found) toolkit::read_watch::note(result.bytes.size(), *full);
  return result;
}

std::optional<std::uint64_t> Kv::size(std::string_view key) const {
  auto full = inner_->full(key);
  if (!full) return std::nullopt;
  return inner_->backend->size(*full);
}

Kv Kv::reader() const {
  auto inner = std::make_shared<Inner>();
  inner->prefix = inner_->prefix;
  inner->prefix_ok = inner_->prefix_ok;
  inner->backend = inner_->backend->for_reader();
  inner->max_value = inner_->max_value;
  return Kv(std::move(inner));
}

Kv Kv::collector() const {
  Kv own = reader();
  own.inner_->seen = inner_->seen;
  return own;
}

Kv::BlobRemoval Kv::remove_blob_unless_seen(std::string_view hash) const {
  // One step against the hand-overs: while the lock is held no hash becomes seen, so a
  // write handed over after this looks finds the blob gone, and writes it.
  const std::lock_guard lock(inner_->seen->mutex);
  if (inner_->seen->hashes.contains(hash)) return BlobRemoval::Kept;
  return remove(std::string("asset/") + std::string(hash)) ? BlobRemoval::Removed : BlobRemoval::Failed;
}

std::optional<Bytes> Kv::get(std::string_view key) const {
  ReadResult result = read(key);
  if (result.status != ReadStatus::Found) return std::nullopt;
  return std::move(result.bytes);
}

bool Kv::put(std::string_view key, std::span<const std::uint8_t> bytes) const {
  auto full = inner_->full(key);
  if (!full) return false;
  // Never written, since it would not read back.
  if (bytes.size() > inner_->max_value) {
    inner_->backend->note_error(std::string(key) + " is larger than " + size_text(inner_->max_value));
    return false;
  }
  return inner_->backend->put(*full, bytes);
}

bool Kv::put(std::string_view key, std::string_view bytes) const {
  return put(key, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool Kv::put_pieces(std::string_view key, const PieceProducer& produce, bool* too_large) const {
  auto full = inner_->full(key);
  if (!full) return false;
  bool large = false;
  const bool ok = inner_->backend->put_pieces(*full, produce, inner_->max_value, large);
  if (large) {
    inner_->backend->note_error(std::string(key) + " is larger than " + size_text(inner_->max_value));
    if (too_large) *too_large = true;
  }
  return ok && !large;
}

bool Kv::remove(std::string_view key) const {
  auto full = inner_->full(key);
  return full && inner_->backend->remove(*full);
}

bool Kv::rename(std::string_view from, std::string_view to) const {
  auto full_from = inner_->full(from);
  auto full_to = inner_->full(to);
  return full_from && full_to && inner_->backend->rename(*full_from, *full_to);
}

std::vector<std::string> Kv::keys(std::string_view folder) const {
  auto full = inner_->full(folder);
  if (!full) return {};
  std::vector<std::string> keys = inner_->backend->list(*full + "/");
  for (std::string& key : keys) key.insert(0, std::string(folder) + "/");
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::optional<std::string> Kv::folder_problem(std::string_view folder) const {
  auto full = inner_->full(folder);
  if (!full) return std::string(folder) + " is no key";
  return inner_->backend->folder_problem(*full);
}

std::size_t Kv::remove_stale_temporaries(std::chrono::system_clock::time_point before) const {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
  return inner_->backend->remove_stale_temporaries(static_cast<std::int64_t>(ns));
}

void Kv::hold_replaced() const { inner_->backend->hold_replaced(); }
void Kv::let_go_replaced() const { inner_->backend->let_go_replaced(); }

std::string Kv::last_error() const {
  const std::string& error = inner_->backend->last_error();
  return error.empty() ? std::string("unknown error") : error;
}

bool Kv::put_asset(std::string_view hash, const Asset& asset) const {
  mark_seen(hash);
  if (written(hash)) return true;
  std::optional<Bytes> blob = encode_asset(asset);
  if (!blob || !put(std::string("asset/") + std::string(hash), *blob)) return false;
  inner_->written.emplace(hash);
  return true;
}

AssetRead Kv::read_asset(std::string_view hash) const {
  ReadResult read = this->read(std::string("asset/") + std::string(hash));
  if (read.status == ReadStatus::Absent) return {AssetState::Missing, nullptr};
  if (read.status == ReadStatus::Failed) return {AssetState::Unreadable, nullptr};
  std::optional<Asset> asset = decode_asset(read.bytes);
  if (!asset) return {AssetState::Unreadable, nullptr};
  inner_->written.emplace(hash);
  return {AssetState::Found, std::make_shared<const Asset>(std::move(*asset))};
}

AssetHandle Kv::get_asset(std::string_view hash) const { return read_asset(hash).asset; }

bool Kv::written(std::string_view hash) const { return inner_->written.contains(hash); }
bool Kv::seen(std::string_view hash) const {
  const std::lock_guard lock(inner_->seen->mutex);
  return inner_->seen->hashes.contains(hash);
}

void Kv::forget_written(std::string_view hash) const {
  if (auto it = inner_->written.find(hash); it != inner_->written.end()) inner_->written.erase(it);
}

void Kv::mark_written(std::string_view hash) const { inner_->written.emplace(hash); }

void Kv::mark_seen(std::string_view hash) const {
  const std::lock_guard lock(inner_->seen->mutex);
  inner_->seen->hashes.emplace(hash);
}

// [SECTION] Asset blobs

namespace {

struct AssetInfo {
  std::string name;
  std::string mime;
};

bool read_info_name(json::Reader& r, AssetInfo& info) { return r.read_string(info.name); }
bool read_info_mime(json::Reader& r, AssetInfo& info) { return r.read_string(info.mime); }

constexpr json::Field<json::Reader, AssetInfo> kInfoFields[] = {
    {"name", json::Need::Required, read_info_name},
    {"mime", json::Need::Required, read_info_mime},
};
constexpr json::Record<json::Reader, AssetInfo> kInfoRecord{
    "struct AssetInfo", "struct AssetInfo with 2 elements", kInfoFields};

void put_u32_le(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

namespace detail {

std::optional<Asset> decode_older_asset(std::span<const std::uint8_t> bytes) {
  json::Result<Asset> asset = Asset::from_json(bytes);
  if (!asset) return std::nullopt;
  return std::move(*asset);
}

}  // namespace detail

std::optional<Bytes> encode_asset(const Asset& asset) {
  std::string header;
  {
    json::Writer w(header);
    w.begin_object();
    w.key("name");
    w.string(asset.name);
    w.key("mime");
    w.string(asset.mime);
    w.end_object();
    w.finish();
  }
  if (header.size() > 0xFFFF'FFFFu) return std::nullopt;
  Bytes blob;
  blob.reserve(8 + header.size() + asset.data.size());
  blob.insert(blob.end(), kBlobMagic.begin(), kBlobMagic.end());
  put_u32_le(blob, static_cast<std::uint32_t>(header.size()));
  blob.insert(blob.end(), header.begin(), header.end());
  blob.insert(blob.end(), asset.data.begin(), asset.data.end());
  return blob;
}

std::optional<Asset> decode_asset(std::span<const std::uint8_t> bytes) {
  const std::size_t length = bytes.size();
  const bool magic =
      length >= 4 && std::memcmp(bytes.data(), kBlobMagic.data(), kBlobMagic.size()) == 0;
  if (!magic) return detail::decode_older_asset(bytes);
  if (length <= 7) return std::nullopt;
  std::uint64_t n = 0;
  for (int i = 0; i < 4; ++i) n |= std::uint64_t{bytes[4 + i]} << (8 * i);
  if (n + 8 > length) return std::nullopt;  // 64-bit sum: cannot overflow
  auto info = json::read_document<AssetInfo>(
      std::string_view(reinterpret_cast<const char*>(bytes.data() + 8), n),
      [](json::Reader& r, AssetInfo& out) { return r.read_record(kInfoRecord, out); });
  if (!info) return std::nullopt;
  Asset asset;
  asset.name = std::move(info->name);
  asset.mime = std::move(info->mime);
  asset.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(8 + n), bytes.end());
  return asset;
}

}  // namespace vornalith::store
