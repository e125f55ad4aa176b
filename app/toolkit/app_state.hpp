// The app-state file: a small map of key to text (the values are object-notation text,
// which the shell neither reads nor checks), kept in memory and written to disk in the
// background when the application flushes it. Also where the file and the application's
// storage directory live.
//
// File format ("app-state", UTF-8 text, one entry per line):
//   vornalith-app-state 1            <- header line
//   <key>\t<value>                   <- one line per key, keys in byte order
// In keys and values a backslash, a tab, a line feed and a carriage return are written
// as "\\", "\t", "\n" and "\r"; every other byte is written as it is. A line that does not
// parse (no tab, an unknown escape) is skipped when reading; a file without the header is
// read as empty. A repeated key keeps its last value.
//
// Invariants: the file on disk is always a complete earlier version: a write goes to a
// temporary file beside it, is flushed to disk (fsync) and then renamed over it, so a
// failed or interrupted write leaves the old file in place. A write that failed is
// retried by the next flush.
// Threading: `Store`'s accessors are UI-thread only; its writer thread touches only the
// byte snapshot handed to it. Guarded by writer_mutex_.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vornalith::toolkit::app_state {

// [Format]
std::string serialize(const std::map<std::string, std::string, std::less<>>& entries);
std::map<std::string, std::string, std::less<>> parse(std::string_view text);

// [Paths] The environment that decides where files go (read once by the caller).
struct Environment {
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  static Environment from_process();
};

// $XDG_CONFIG_HOME/{app_id}/app-state, with ~/.config when the variable is unset, empty or
// not absolute (as the XDG rules say); none without a usable home or for an application
// id that is not a plain file name.
std::optional<std::filesystem::path> state_file(std::string_view app_id, const Environment& env);
// $XDG_DATA_HOME/{app_id}, with ~/.local/share by the same rules.
std::optional<std::filesystem::path> storage_dir(std::string_view app_id, const Environment& env);

// [Writing] Replaces `target` with `bytes` atomically (temporary file in the same folder,
// fsync, rename, fsync of the folder), creating missing folders with mode 0700 and the
// file with mode 0600. Returns the error text on failure; the old file is then untouched
// and no temporary file is left behind.
[[nodiscard]] std::optional<std::string> write_atomically(const std::filesystem::path& target,
                                                          std::string_view bytes);

// [Store]
class Store {
 public:
  // Reads `file` now (a missing file is an empty store) and starts the writer thread.
  // `on_error` receives the text of every failed write, on the writer thread.
  explicit Store(std::filesystem::path file, std::function<void(const std::string&)> on_error = {});
  // Finishes the pending write, if any, and stops the writer.
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::optional<std::string> get(std::string_view key) const;
  void set(std::string_view key, std::string value);
  void remove(std::string_view key);
  // Hands the current contents to the writer when they changed since the last successful
  // write; returns at once.
  void flush();
  // Blocks until the writer has nothing left to do (exit, tests).
  void wait_idle();

  const std::filesystem::path& file() const { return file_; }
  const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

 private:
  void run_writer();

  std::filesystem::path file_;
  std::function<void(const std::string&)> on_error_;
  std::map<std::string, std::string, std::less<>> entries_;  // UI thread only
  bool dirty_ = false;                                       // UI thread only

  std::mutex writer_mutex_;
  std::condition_variable writer_wake_;
  std::condition_variable writer_idle_;
  std::optional<std::string> pending_;  // Guarded by writer_mutex_.
  bool writing_ = false;                // Guarded by writer_mutex_.
  bool failed_ = false;                 // Guarded by writer_mutex_: the last write failed.
  bool stop_ = false;                   // Guarded by writer_mutex_.
  std::thread writer_;
};

}  // namespace vornalith::toolkit::app_state
