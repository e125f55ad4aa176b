// Platform services: MIME types of file names, bounded file reading, child processes, and
// the desktop's services (opening files and links in the user's applications, the open
// and save panels, the folder for opened attachments).
//
// On Linux the desktop is reached through programs: `xdg-open` opens files and links and
// `zenity` shows the file panels. Both are started with an argument array, never through a
// shell, so no name or link can change what runs. Frame code reaches them only through the
// UI context's services (the launcher and file dialogs of toolkit/services.hpp), so tests
// and the UI harness swap in fakes.
//
// Invariants: attachments opened from a map (their names come from other people) are
// written only into a folder owned by the user with mode 0700, as files of mode 0600
// created without following links, under a name that cannot leave the folder, hide
// itself, or disguise its extension. Only http, https and mailto links are opened.
// Threading: `guess_mime`, `attachment_file_name` and `openable_link` are pure. The rest
// block on the file system or a child process and run on the UI thread, as the panels
// are modal and the services belong to it; `run_process` may also be called from worker
// threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/services.hpp"

namespace vornalith::platform {

// [SECTION] MIME types

// The MIME type an imported file is stored with, from the lower-cased text after the last
// "." of its name (the whole name when it has none). "application/octet-stream" when the
// extension is not known.
[[nodiscard]] std::string guess_mime(std::string_view file_name);

// [SECTION] Results

// The outcome of a service that can fail: none on success, else the error text for the user.
using ErrorText = std::optional<std::string>;

// [SECTION] Reading files

// Files larger than this are not read: the largest image the decoders accept is far
// smaller as a file, and an attachment is capped lower still.
inline constexpr std::uint64_t kMaxReadBytes = 256ull * 1024 * 1024;

struct FileBytes {
  std::optional<std::vector<std::uint8_t>> bytes;
  std::string error;  // when there are no bytes: the system's error text, or the size refusal
};

// Reads a whole file of at most `max_bytes`. The size is checked before anything is read,
// and the read stops past the limit also for files whose size the system does not know
// in advance (pipes, devices).
[[nodiscard]] FileBytes read_file(const std::filesystem::path& path,
                                  std::uint64_t max_bytes = kMaxReadBytes);

// [SECTION] Child processes

struct ProcessOptions {
  bool capture_output = false;          // standard output to `ProcessResult::output`
  std::size_t max_output = 64 * 1024;   // output beyond this is read and dropped
  // How long to wait for the process; none waits for as long as it runs.
  std::optional<std::chrono::milliseconds> timeout;
  // At the timeout: kill the process, or let it run on (reaped once it has ended, by a
  // later child run or `reap_finished_children`; no thread waits for it).
  bool kill_on_timeout = true;
};

struct ProcessResult {
  enum class State : std::uint8_t {
    NotStarted,    // `error` holds the system's error text
    Exited,        // `code` holds the exit status
    Signalled,     // `code` holds the signal number
    TimedOut,      // killed at the timeout
    StillRunning,  // left running at the timeout, or its end could not be observed
  };
  State state = State::NotStarted;
  int code = 0;
  std::string output;
  std::string error;
};

// Starts `argv[0]` (looked up in PATH) with the arguments `argv`, standard input and
// error on /dev/null, and waits as `options` say.
[[nodiscard]] ProcessResult run_process(const std::vector<std::string>& argv,
                                        const ProcessOptions& options);
// Reaps the children left running past their wait that have ended since; how many. Each
// `run_process` does this first.
std::size_t reap_finished_children();

// [SECTION] Desktop services
//
// These reach the desktop only through the UI context's services (toolkit/services.hpp):
// the launcher, the file panels and the attachments folder. The real ones are installed
// at start-up by `install_system_services`; the test harness installs fakes.

// The file name an attachment is written under: "/", ":" and "\" become "-"; control
// characters (C0, DEL, C1) and bidirectional formatting characters are removed; leading
// dots are removed, so the file is neither hidden nor a way up; invalid UTF-8 becomes
// U+FFFD; a name longer than 200 bytes is shortened, keeping its extension. An empty or
// all-white-space result is "file".
[[nodiscard]] std::string attachment_file_name(std::string_view name);

// Writes an attachment into the services' attachments folder (created with mode 0700 when
// missing; one owned by another user, or a link, is refused) and opens it with the
// launcher. The file is replaced atomically, so opening the same attachment again
// overwrites the earlier copy, and a link planted under its name is replaced, not
// followed. Returns the system's error text, or the launcher's, on failure.
[[nodiscard]] ErrorText open_file(toolkit::Services& services, std::string_view name,
                                  std::span<const std::uint8_t> bytes);

// The title of a save panel whose caller does not say what the file is for.
inline constexpr std::string_view kSavePanelTitle = "Save file";

// Asks for a path with the save panel, titled `title` (what the file is for: "Export PNG
// image"), and writes the bytes there, creating or replacing the file. The error text is
// exactly "cancelled" when the user dismissed the panel.
// The replace is atomic: the bytes go to a new file in the same folder, renamed over the
// target once complete, so a failed write keeps the earlier file whole and leaves no
// partial one. A replaced file keeps its permissions; a chosen link keeps pointing at the
// replaced file.
[[nodiscard]] ErrorText save_file(toolkit::Services& services, std::string_view suggested_name,
                                  std::span<const std::uint8_t> bytes, std::string_view title = kSavePanelTitle);
// The two halves of `save_file`, for a caller that writes a large file off the UI thread:
// the save panel (dismissed when there are no panels), then the atomic write of the bytes
// to the chosen path as above. `write_file` touches nothing but the file system, so it
// runs on any thread.
[[nodiscard]] toolkit::DialogResult choose_save_path(toolkit::Services& services, std::string_view suggested_name,
                                                     std::string_view title = kSavePanelTitle);
[[nodiscard]] ErrorText write_file(std::filesystem::path path, std::span<const std::uint8_t> bytes);

// Shows the open panel for one file, titled `title` (what the file is for: "Add image"),
// starting in the user's `folder`, offering the files of `filter` when one is given.
[[nodiscard]] toolkit::DialogResult pick_file(toolkit::Services& services,
                                              const std::optional<toolkit::FileFilter>& filter,
                                              std::string_view title, toolkit::StartFolder folder);

// Whether a link may be handed to the opener: its scheme is http, https or mailto in any
// letter case. Other schemes (file, javascript, custom handlers) could run or expose
// something on the user's machine.
[[nodiscard]] bool openable_link(std::string_view url);

// The error text of a refused link.
inline constexpr std::string_view kRefusedLink =
    "Only web (http, https) and e-mail (mailto) links can be opened.";

// Opens an http, https or mailto link in the user's browser or mail program; any other
// link is refused with `kRefusedLink` and never reaches the launcher.
[[nodiscard]] ErrorText open_link(toolkit::Services& services, std::string_view url);

// [SECTION] The real desktop

// The programs behind the real desktop.
struct DesktopPrograms {
  std::string opener = "xdg-open";
  std::string panels = "zenity";
  // The folder the save panel opens in; none: the user's documents folder, looked up when
  // the panel is shown (`user_dir`).
  std::optional<std::filesystem::path> save_folder;
  // The folder every open panel opens in; none: the user's folder the caller names.
  std::optional<std::filesystem::path> open_folder;
  // xdg-open normally hands the file to the desktop's own opener and returns at once; on a
  // bare system it may run the application itself and stay until that quits. An opener
  // still running after this long counts as started and is left to run.
  std::chrono::milliseconds opener_wait{3000};
};

// Opens files and links with the opener program (xdg-open), one argument, no shell.
// Reports the opener's failure: it could not start, was killed, or exited with an error.
// Links other than http, https and mailto are refused here too, whoever asks.
class SystemLauncher final : public toolkit::Launcher {
 public:
  explicit SystemLauncher(DesktopPrograms programs = {}) : programs_(std::move(programs)) {}
  std::optional<std::string> open_path(const std::filesystem::path& path) override;
  std::optional<std::string> open_url(std::string_view url) override;

 private:
  DesktopPrograms programs_;
};

// The open and save panels of the panel program (zenity), shown modally: the call waits
// for the user's choice. The save panel opens in the save folder with the suggested name
// filled in, so that a user who only presses Return saves among their documents and not
// into whatever folder the application was started from; the open panel opens in the
// user's pictures or documents folder rather than the program's list of recent files.
// Both windows carry the given title instead of the program's name.
class SystemDialogs final : public toolkit::FileDialogs {
 public:
  explicit SystemDialogs(DesktopPrograms programs = {}) : programs_(std::move(programs)) {}
  toolkit::DialogResult open_file(const std::optional<toolkit::FileFilter>& filter, std::string_view title,
                                  toolkit::StartFolder folder) override;
  toolkit::DialogResult save_file(std::string_view suggested_name, std::string_view title) override;

 private:
  DesktopPrograms programs_;
};

// The folder for opened attachments: "Vornalith" in $XDG_RUNTIME_DIR (a per-user folder
// the system keeps private), else "Vornalith-{uid}" in the temporary directory. Reads the
// environment; call once at start-up.
[[nodiscard]] std::filesystem::path private_attachments_dir();

// The user's documents or pictures folder: XDG_DOCUMENTS_DIR or XDG_PICTURES_DIR of
// `config_home`/user-dirs.dirs ("$HOME" there standing for `home`) when that folder
// exists, else `home`/Documents or `home`/Pictures when it exists (the names
// xdg-user-dirs gives them before anyone renames them), else `home` when it exists; none
// when none does.
[[nodiscard]] std::optional<std::filesystem::path> user_dir(toolkit::StartFolder folder,
                                                            const std::filesystem::path& home,
                                                            const std::filesystem::path& config_home);
// The same from the environment: $HOME, and $XDG_CONFIG_HOME or else $HOME/.config.
[[nodiscard]] std::optional<std::filesystem::path> user_dir(toolkit::StartFolder folder);

// Fills the desktop slots of the UI context's services with the real ones: the launcher,
// the file panels and `private_attachments_dir()`. Called once at start-up.
void install_system_services(toolkit::Services& services, const DesktopPrograms& programs = {});

}  // namespace vornalith::platform
