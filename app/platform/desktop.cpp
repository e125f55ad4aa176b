// Child processes and the real desktop services: `xdg-open` behind the launcher, `zenity`
// behind the open and save panels (starting in the user's documents or pictures folder),
// and the private folder for opened attachments.
// Every program gets an argument array through posix_spawn; nothing passes through a shell.
// Threading: `run_process` is safe from any thread (its pipe is close-on-exec, so another
// thread's child never holds it open); the desktop functions block their caller.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "app/platform/platform.hpp"

extern char** environ;

namespace vornalith::platform {

// [SECTION] Child processes

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int error) { return std::generic_category().message(error); }

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int remaining_ms(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads the child's output until it closes its end or the deadline passes; false at the
// deadline.
bool read_output(int fd, std::optional<Clock::time_point> deadline, std::size_t max_output,
                 std::string& output) {
  char chunk[4096];
  for (;;) {
    pollfd poll_fd{fd, POLLIN, 0};
    const int ready = ::poll(&poll_fd, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready < 0) return true;  // cannot happen for a valid descriptor; stop reading
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    const std::size_t room = max_output - std::min(max_output, output.size());
    output.append(chunk, std::min(room, static_cast<std::size_t>(n)));
  }
}

// Children left running past their wait (an opener still handing the link to a browser
// that is slow to start). No thread waits for them, so nothing of ours is left running
// at exit: each is reaped without waiting once it has ended, by the next child run or
// `reap_finished_children`; one still running at exit is the system's to reap.
std::mutex g_running_mutex;
std::vector<pid_t> g_running;  // Guarded by g_running_mutex.

void reap_later(pid_t pid) {
  const std::lock_guard lock(g_running_mutex);
  g_running.push_back(pid);
}

}  // namespace

std::size_t reap_finished_children() {
  const std::lock_guard lock(g_running_mutex);
  const std::size_t before = g_running.size();
  std::erase_if(g_running, [](pid_t pid) {
    int status = 0;
    pid_t done = -1;
    do {
      done = ::waitpid(pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    // Ended and reaped now, or reaped by someone else (SIGCHLD ignored process-wide).
    return done == pid || done < 0;
  });
  return before - g_running.size();
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  (void)reap_finished_children();
  ProcessResult result;
  if (argv.empty() || argv.front().empty()) {
    result.error = errno_text(ENOENT);
    return result;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (options.capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.error = errno_text(errno);
    return result;
  }
  pid_t pid = -1;
  int spawn_error = 0;
  {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.capture_output) {
      posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    // The child starts with default signal handling and nothing blocked, whatever the
    // calling thread has set up.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    spawn_error = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
  }
  if (options.capture_output) ::close(pipe_fds[1]);
  if (spawn_error != 0) {
    if (options.capture_output) ::close(pipe_fds[0]);
    result.error = errno_text(spawn_error);
    return result;
  }

  std::optional<Clock::time_point> deadline;
  if (options.timeout) deadline = Clock::now() + *options.timeout;
  bool in_time = true;
  if (options.capture_output) {
    in_time = read_output(pipe_fds[0], deadline, options.max_output, result.output);
    ::close(pipe_fds[0]);
  }

  int status = 0;
  while (in_time) {
    const pid_t done = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      // Someone else reaped it (SIGCHLD ignored process-wide): its end is unknowable.
      result.state = ProcessResult::State::StillRunning;
      return result;
    }
    if (Clock::now() >= *deadline) {
      in_time = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!in_time) {
    if (!options.kill_on_timeout) {
      reap_later(pid);
      result.state = ProcessResult::State::StillRunning;
      return result;
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.state = ProcessResult::State::TimedOut;
    return result;
  }
  if (WIFEXITED(status)) {
    result.state = ProcessResult::State::Exited;
    result.code = WEXITSTATUS(status);
  } else {
    result.state = ProcessResult::State::Signalled;
    result.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return result;
}

// [SECTION] The opener

namespace {

ErrorText run_opener(const std::string& program, std::chrono::milliseconds wait,
                     const std::string& target) {
  ProcessOptions options;
  options.timeout = wait;
  options.kill_on_timeout = false;
  const ProcessResult run = run_process({program, target}, options);
  switch (run.state) {
    case ProcessResult::State::NotStarted:
      return "could not start " + program + ": " + run.error;
    case ProcessResult::State::StillRunning:
    case ProcessResult::State::TimedOut:
      return std::nullopt;
    case ProcessResult::State::Signalled:
      return program + " was stopped by signal " + std::to_string(run.code);
    case ProcessResult::State::Exited:
      break;
  }
  // The exit statuses xdg-open documents.
  switch (run.code) {
    case 0: return std::nullopt;
    case 1: return program + " did not accept the request";
    case 2: return program + " could not find the file";
    case 3: return "no program is installed that can open it";
    case 4: return "no application could open it";
    default: return program + " failed with exit status " + std::to_string(run.code);
  }
}

// [SECTION] The panels

// zenity's exit status when the user pressed Cancel or closed the window.
constexpr int kPanelDismissed = 1;

toolkit::DialogResult run_panel(const std::vector<std::string>& argv, std::string_view what) {
  ProcessOptions options;
  options.capture_output = true;  // the chosen path, then a newline
  const ProcessResult run = run_process(argv, options);
  switch (run.state) {
    case ProcessResult::State::NotStarted:
      return toolkit::DialogFailed{"could not show the " + std::string(what) + ": " + run.error};
    case ProcessResult::State::Exited:
      break;
    default:
      return toolkit::DialogFailed{"the " + std::string(what) + " stopped unexpectedly"};
  }
  if (run.code == kPanelDismissed) return toolkit::Dismissed{};
  if (run.code != 0) {
    return toolkit::DialogFailed{"the " + std::string(what) + " failed with exit status " + std::to_string(run.code)};
  }
  std::string path = run.output;
  if (!path.empty() && path.back() == '\n') path.pop_back();
  if (path.empty()) return toolkit::Dismissed{};  // nothing chosen
  return toolkit::Chosen{path};
}

std::string filter_argument(const toolkit::FileFilter& filter) {
  // GTK's patterns are case-sensitive; files named "PHOTO.JPG" should be offered too.
  std::string patterns;
  for (const std::string& extension : filter.extensions) {
    std::string upper = extension;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    patterns += " *." + extension + " *." + upper;
  }
  return "--file-filter=" + filter.name + " |" + patterns;
}

}  // namespace

// [SECTION] The user's folders

namespace {

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

// The user-dirs.dirs key of a folder, and the name xdg-user-dirs gives it in English.
struct FolderNames {
  std::string_view key;
  std::string_view plain;
};

FolderNames names_of(toolkit::StartFolder folder) {
  switch (folder) {
    case toolkit::StartFolder::Pictures: return {"XDG_PICTURES_DIR=", "Pictures"};
    case toolkit::StartFolder::Documents: break;
  }
  return {"XDG_DOCUMENTS_DIR=", "Documents"};
}

// The value of `key` in a user-dirs.dirs text: a shell assignment of a double-quoted path
// that is absolute or starts with "$HOME/", as xdg-user-dirs writes it. None when the
// line is missing or has another form.
std::optional<std::filesystem::path> user_dirs_entry(std::string_view text, std::string_view key,
                                                     const std::filesystem::path& home) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == text.npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
    std::string_view value = line.substr(1, line.size() - 2);
    if (value == "$HOME") return home;
    if (value.starts_with("$HOME/")) return home / std::string(value.substr(6));
    if (value.starts_with("/")) return std::filesystem::path(std::string(value));
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_dir(toolkit::StartFolder folder, const std::filesystem::path& home,
                                              const std::filesystem::path& config_home) {
  const FolderNames names = names_of(folder);
  const FileBytes file = read_file(config_home / "user-dirs.dirs", 64 * 1024);
  if (file.bytes) {
    const std::string_view text(reinterpret_cast<const char*>(file.bytes->data()), file.bytes->size());
    if (const auto entry = user_dirs_entry(text, names.key, home); entry && is_folder(*entry)) return entry;
  }
  if (is_folder(home / names.plain)) return home / names.plain;
  if (is_folder(home)) return home;
  return std::nullopt;
}

std::optional<std::filesystem::path> user_dir(toolkit::StartFolder folder) {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path config_home =
      config && config[0] == '/' ? std::filesystem::path(config) : std::filesystem::path(home) / ".config";
  return user_dir(folder, home, config_home);
}

// [SECTION] The real desktop

std::filesystem::path private_attachments_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    return std::filesystem::path(runtime) / "Vornalith";
  }
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / ("Vornalith-" + std::to_string(::geteuid()));
}

std::optional<std::string> SystemLauncher::open_path(const std::filesystem::path& path) {
  // A relative path starting with "-" would read as an option of the opener.
  if (!path.is_absolute()) return "only absolute paths are opened";
  return run_opener(programs_.opener, programs_.opener_wait, path.string());
}

std::optional<std::string> SystemLauncher::open_url(std::string_view url) {
  if (!openable_link(url)) return std::string(kRefusedLink);
  return run_opener(programs_.opener, programs_.opener_wait, std::string(url));
}

toolkit::DialogResult SystemDialogs::open_file(const std::optional<toolkit::FileFilter>& filter,
                                               std::string_view title, toolkit::StartFolder folder) {
  // A --filename ending in "/" opens that folder with nothing chosen; without one zenity
  // starts at its list of recent files.
  const std::optional<std::filesystem::path> start = programs_.open_folder ? programs_.open_folder : user_dir(folder);
  std::vector<std::string> argv{programs_.panels, "--file-selection", "--title=" + std::string(title)};
  if (start) argv.push_back("--filename=" + (*start / "").string());
  if (filter) argv.push_back(filter_argument(*filter));
  return run_panel(argv, "open panel");
}

toolkit::DialogResult SystemDialogs::save_file(std::string_view suggested_name, std::string_view title) {
  // zenity opens the folder part of --filename and puts the rest in the name field; with
  // no folder it opens the working directory.
  const std::optional<std::filesystem::path> folder = programs_.save_folder ? programs_.save_folder : user_dir(toolkit::StartFolder::Documents);
  const std::string name(suggested_name);
  const std::string start = folder ? (*folder / name).string() : name;
  return run_panel({programs_.panels, "--file-selection", "--save", "--confirm-overwrite",
                    "--title=" + std::string(title), "--filename=" + start},
                   "save panel");
}

void install_system_services(toolkit::Services& services, const DesktopPrograms& programs) {
  services.launcher = std::make_shared<SystemLauncher>(programs);
  services.dialogs = std::make_shared<SystemDialogs>(programs);
  services.attachments_dir = private_attachments_dir();
}

}  // namespace vornalith::platform
