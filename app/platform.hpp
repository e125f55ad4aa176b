// Platform services: MIME types of file names, bounded file reading, child processes, and
// the desktop's services (opening files and links in the user's applications, the open
// and save panels, the folder for opened attachments).
//
// On Linux the desktop is reached through programs: `xdg-open` opens files and links and
// `zenity` shows the file panels. Both are started with an argument array, never through a
// shell, so no name or link can change what runs. The desktop sits behind `Desktop`, a set
// of functions, so that tests and the UI harness swap in fakes.
//
// Invariants: attachments opened from a map (their names come from other people) are
// written only into a folder owned by the user with mode 0700, as files of mode 0600
// created without following links, under a name that cannot leave the folder, hide
// itself, or disguise its extension. Only http, https and mailto links are opened.
// Threading: `guess_mime`, `attachment_file_name` and `openable_link` are pure. The rest
// block on the file system or a child process and run on the UI thread, as the panels
// are modal; `run_process` may also be called from worker threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
  // At the timeout: kill the process, or let it run on (reaped by a background thread).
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

// [SECTION] Desktop

// A filter of the open panel: a name shown to the user and the extensions it admits.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, lower case
};

// What the user did with a file panel.
struct PanelChoice {
  enum class Outcome : std::uint8_t { Chosen, Dismissed, Failed };
  Outcome outcome = Outcome::Dismissed;
  std::filesystem::path path;  // when Chosen
  std::string error;           // when Failed: why the panel could not be shown
};

// The desktop services the application uses. `system_desktop` gives the real ones.
struct Desktop {
  // Opens a file path or a URL in the user's default application; an error text when the
  // opener could not be started or reported failure.
  std::function<ErrorText(const std::string& target)> open;
  // Shows the open panel modally, with the filter when one is given.
  std::function<PanelChoice(const std::optional<FileFilter>& filter)> open_panel;
  // Shows the save panel modally with the suggested file name filled in.
  std::function<PanelChoice(const std::string& suggested_name)> save_panel;
  // The private folder that attachments are written to before they are opened.
  std::filesystem::path attachments_dir;
};

// The programs behind the real desktop.
struct DesktopPrograms {
  std::string opener = "xdg-open";
  std::string panels = "zenity";
  // xdg-open normally hands the file to the desktop's own opener and returns at once; on a
  // bare system it may run the application itself and stay until that quits. An opener
  // still running after this long counts as started and is left to run.
  std::chrono::milliseconds opener_wait{3000};
};

// The folder for opened attachments: "Vornalith" in $XDG_RUNTIME_DIR (a per-user folder
// the system keeps private), else "Vornalith-{uid}" in the temporary directory. Reads the
// environment; call once at start-up.
[[nodiscard]] std::filesystem::path private_attachments_dir();

// The real desktop: the opener and panel programs, and `private_attachments_dir()`.
[[nodiscard]] Desktop system_desktop(const DesktopPrograms& programs = {});

// [SECTION] Desktop services

// The file name an attachment is written under: "/", ":" and "\" become "-"; control
// characters (C0, DEL, C1) and bidirectional formatting characters are removed; leading
// dots are removed, so the file is neither hidden nor a way up; invalid UTF-8 becomes
// U+FFFD; a name longer than 200 bytes is shortened, keeping its extension. An empty or
// all-white-space result is "file".
[[nodiscard]] std::string attachment_file_name(std::string_view name);

// Writes an attachment into the private attachments folder (created with mode 0700 when
// missing; one owned by another user, or a link, is refused) and opens it in the user's
// default application. The file is replaced atomically, so opening the same attachment
// again overwrites the earlier copy, and a link planted under its name is replaced, not
// followed. Returns the system's error text, or the opener's, on failure.
[[nodiscard]] ErrorText open_file(const Desktop& desktop, std::string_view name,
                                  std::span<const std::uint8_t> bytes);

// Asks for a path with the save panel and writes the bytes there, creating or replacing
// the file. The error text is exactly "cancelled" when the user dismissed the panel.
[[nodiscard]] ErrorText save_file(const Desktop& desktop, std::string_view suggested_name,
                                  std::span<const std::uint8_t> bytes);

// Whether a link may be handed to the opener: its scheme is http, https or mailto in any
// letter case. Other schemes (file, javascript, custom handlers) could run or expose
// something on the user's machine.
[[nodiscard]] bool openable_link(std::string_view url);

// Opens an http, https or mailto link in the user's browser or mail program; any other
// link is refused with an error text and never reaches the opener.
[[nodiscard]] ErrorText open_link(const Desktop& desktop, std::string_view url);

}  // namespace vornalith::platform
