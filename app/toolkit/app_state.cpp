// The app-state file: its format, its paths, the atomic write and the background writer.
// Threading: see the header; the writer thread only writes byte snapshots.
#include "app/toolkit/app_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace vornalith::toolkit::app_state {
namespace {

// `parse` compares the whole first line with this text. After a change here, files written earlier
// read as having no entries.
constexpr std::string_view kHeader = "vornalith-app-state 1";

// Leaves no raw tab or line break in a key or value, so `parse` can split at those bytes before it
// unescapes. The backslash is escaped too, which keeps a literal backslash followed by "t" apart
// from a tab.
void escape_into(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

// The inverse of `escape_into`. A backslash at the very end or before an unknown letter makes the
// whole text invalid rather than being passed through.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// Used on the writer thread too, where `strerror` with its possibly shared buffer would be a poor
// fit.
std::string system_error_text(int code) { return std::generic_category().message(code); }

// The XDG base folder: the variable when it is an absolute path, else home + fallback.
std::optional<std::filesystem::path> base_dir(const std::optional<std::string>& variable,
                                              const std::optional<std::string>& home,
                                              const char* fallback) {
  // An empty or relative variable counts as unset: with XDG_CONFIG_HOME "conf" and HOME "/home/u",
  // the result is "/home/u/.config".
  if (variable && !variable->empty() && (*variable)[0] == '/') return std::filesystem::path(*variable);
  if (home && !home->empty() && (*home)[0] == '/') return std::filesystem::path(*home) / fallback;
  return std::nullopt;
}

// The id becomes a folder name: it must be one plain path component.
bool plain_name(std::string_view id) {
  // A NUL would cut the path short once it is passed to a system call as a C string.
  return !id.empty() && id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos &&
         id != "." && id != "..";
}

// Creates each missing folder from the root down; for "/a/b" it tries "/", "/a" and "/a/b". Mode
// 0700 applies to new folders only, those already there keep theirs.
std::optional<std::string> make_dirs(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return system_error_text(errno);
  }
  // EEXIST is also what `mkdir` reports for a plain file of that name, so the last component is
  // checked here. `stat` follows links, so a link to a folder passes.
  struct stat info{};
  if (::stat(dir.c_str(), &info) != 0) return system_error_text(errno);
  if (!S_ISDIR(info.st_mode)) return system_error_text(ENOTDIR);
  return std::nullopt;
}

}  // namespace

// [Format]

std::string serialize(const std::map<std::string, std::string, std::less<>>& entries) {
  std::string out(kHeader);
  out += '\n';
  for (const auto& [key, value] : entries) {
    escape_into(out, key);
    out += '\t';
    escape_into(out, value);
    out += '\n';
  }
  return out;
}

// Reads what it can: a wrong header gives an empty map, while a line without a tab or with a bad
// escape is skipped alone. When a key occurs twice, the later line wins.
std::map<std::string, std::string, std::less<>> parse(std::string_view text) {
  std::map<std::string, std::string, std::less<>> entries;
  std::size_t pos = 0;
  auto next_line = [&]() -> std::optional<std::string_view> {
    if (pos >= text.size()) return std::nullopt;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // This may go one past the end, which the test above accepts. The final newline therefore
    // yields no extra empty line.
    pos = end + 1;
    return line;
  };
  auto header = next_line();
  if (!header || *header != kHeader) return entries;
  while (auto line = next_line()) {
    const std::size_t tab = line->find('\t');
    if (tab == std::string_view::npos) continue;
    auto key = unescape(line->substr(0, tab));
    auto value = unescape(line->substr(tab + 1));
    if (!key || !value) continue;
    entries.insert_or_assign(std::move(*key), std::move(*value));
  }
  return entries;
}

// [Paths]

Environment Environment::from_process() {
  auto read = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  return {read("XDG_CONFIG_HOME"), read("XDG_DATA_HOME"), read("HOME")};
}

std::optional<std::filesystem::path> state_file(std::string_view app_id, const Environment& env) {
  if (!plain_name(app_id)) return std::nullopt;
  auto base = base_dir(env.xdg_config_home, env.home, ".config");
  if (!base) return std::nullopt;
  return *base / std::string(app_id) / "app-state";
}

std::optional<std::filesystem::path> storage_dir(std::string_view app_id, const Environment& env) {
  if (!plain_name(app_id)) return std::nullopt;
  auto base = base_dir(env.xdg_data_home, env.home, ".local/share");
  if (!base) return std::nullopt;
  return *base / std::string(app_id);
}

// [Writing]

std::optional<std::string> write_atomically(const std::filesystem::path& target, std::string_view bytes) {
  // A bare file name has an empty parent, which stands for the current folder.
  const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  if (auto error = make_dirs(dir)) return error;

  // A hidden name beside the target; appended piecewise (GCC 12 misreads "." + string).
  std::string hidden(".");
  hidden += target.filename().string();
  hidden += ".XXXXXX";
  // The temporary file shares the target's folder because `rename` can't move a file across file
  // systems.
  const std::string temp_name = (dir / hidden).string();
  // `mkostemp` overwrites the X characters in place, so it needs a writable, terminated buffer.
  // The real name is known only after the call.
  std::vector<char> name_buffer(temp_name.begin(), temp_name.end());
  name_buffer.push_back('\0');
  const int fd = ::mkostemp(name_buffer.data(), O_CLOEXEC);
  if (fd < 0) return system_error_text(errno);
  const std::string temp_path(name_buffer.data());

  // The code is passed by value, so `errno` is read before `close` and `unlink` can change it.
  auto fail = [&](int code) -> std::optional<std::string> {
    ::close(fd);
    ::unlink(temp_path.c_str());
    return system_error_text(code);
  };
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  std::size_t written = 0;
  // `write` may take only part of the bytes, so the loop goes on from where it stopped. An
  // interrupting signal is no failure.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // The contents must be on disk before the rename. Otherwise a crash could leave the target's
  // name on an empty or partial file.
  if (::fsync(fd) != 0) return fail(errno);
  // Doesn't go through `fail`, which would close the descriptor a second time; its number may by
  // then belong to another thread's file.
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp_path.c_str());
    return system_error_text(code);
  }
  // Replaces the target in one step: whoever opens it finds either the old contents or the new,
  // complete ones.
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp_path.c_str());
    return system_error_text(code);
  }
  // The rename itself reaches the disk with the folder's own flush; a failure here leaves
  // a complete file either way, so it is not reported.
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return std::nullopt;
}

// [Store]

Store::Store(std::filesystem::path file, std::function<void(const std::string&)> on_error)
    : file_(std::move(file)), on_error_(std::move(on_error)) {
  // A file that can't be opened leaves the store empty and is not reported through `on_error_`.
  std::ifstream in(file_, std::ios::binary);
  if (in) {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    entries_ = parse(buffer.str());
  }
  // Started last, once the members that the thread uses are set up.
  writer_ = std::thread([this] { run_writer(); });
}

// A snapshot already handed over is still written before the join returns. No new one is taken
// here, so changes made since the last `flush` are not included.
Store::~Store() {
  {
    std::lock_guard lock(writer_mutex_);
    stop_ = true;
  }
  writer_wake_.notify_all();
  writer_.join();
}

std::optional<std::string> Store::get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void Store::set(std::string_view key, std::string value) {
  auto it = entries_.find(key);
  // Setting an equal value doesn't mark the store dirty, so the next `flush` has nothing to write
  // for it.
  if (it != entries_.end() && it->second == value) return;
  entries_.insert_or_assign(std::string(key), std::move(value));
  dirty_ = true;
}

void Store::remove(std::string_view key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  entries_.erase(it);
  dirty_ = true;
}

// Serialises on the calling thread, so the writer never reads `entries_`. A snapshot still waiting
// is overwritten: three calls during one long write lead to just one more write, with the latest
// state. After a failed write it goes ahead even without changes.
void Store::flush() {
  {
    std::lock_guard lock(writer_mutex_);
    if (!dirty_ && !failed_) return;
    pending_ = serialize(entries_);
    failed_ = false;
  }
  dirty_ = false;
  writer_wake_.notify_all();
}

void Store::wait_idle() {
  std::unique_lock lock(writer_mutex_);
  // Both conditions are needed: during a write `pending_` is already empty. A write that failed
  // counts as finished too.
  writer_idle_.wait(lock, [this] { return !pending_ && !writing_; });
}

void Store::run_writer() {
  std::unique_lock lock(writer_mutex_);
  for (;;) {
    writer_wake_.wait(lock, [this] { return stop_ || pending_; });
    // Checked before `stop_`, so that a waiting snapshot is written before the thread ends.
    if (pending_) {
      std::string bytes = std::move(*pending_);
      // Moving the string out leaves the optional engaged; without the reset the loop would take
      // the same snapshot again.
      pending_.reset();
      // Set before the lock is released, so `wait_idle` can't find both conditions false while the
      // bytes are on their way.
      writing_ = true;
      lock.unlock();
      std::optional<std::string> error = write_atomically(file_, bytes);
      // The callback runs on the writer thread with the mutex released. It must not call
      // `wait_idle`, since `writing_` is still set and would never clear.
      if (error && on_error_) on_error_(*error);
      lock.lock();
      writing_ = false;
      // A newer snapshot supersedes a failed one; otherwise the next flush writes again.
      if (error && !pending_) failed_ = true;
      writer_idle_.notify_all();
      continue;
    }
    if (stop_) return;
  }
}

}  // namespace vornalith::toolkit::app_state
