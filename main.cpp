// The executable's entry: configures the logger from the environment, describes the main
// window and runs the application shell, whose app-creation step installs the desktop
// services and builds the application object.
//
// Logger: VORNALITH_LOG sets the filter ("info", "debug", or per-logger directives such
// as "warn,net=debug"; unset means errors only), VORNALITH_LOG_STYLE the colours
// ("always", "never", anything else: colours on a terminal). Output goes to standard
// error. The program's own code writes no log lines; the platform layers do (at debug
// level the shell logs each frame's times).
//
// A start on a library that another running copy owns (the store folder's lock is held)
// shows why in its window and on standard error, writes nothing, and ends with status 1.
//
// Options: "--help" and "--version" print and exit; "--developer-mode" (in any position)
// runs on the developer library without an account; anything else is refused with a
// message and exit status 2, rather than starting a window the user did not ask for.
//
// Test-only: VORNALITH_TEST_A11Y_DUMP names a file that receives the accessibility nodes
// of the last painted frame (see `toolkit::shell::RunOptions::a11y_dump`); tests and the
// end-to-end measure find the controls of the real executable through it.
#include <build_settings.hpp>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/app/app.hpp"
#include "app/platform/import.hpp"
#include "app/platform/platform.hpp"
#include "app/theme.hpp"
#include "app/toolkit/shell.hpp"

namespace {

void configure_logger() {
  spdlog::color_mode mode = spdlog::color_mode::automatic;
  if (const char* style = std::getenv("VORNALITH_LOG_STYLE")) {
    const std::string_view value(style);
    if (value == "always") mode = spdlog::color_mode::always;
    if (value == "never") mode = spdlog::color_mode::never;
  }
  auto logger = std::make_shared<spdlog::logger>("vornalith", std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode));
  spdlog::set_default_logger(std::move(logger));
  spdlog::set_level(spdlog::level::err);
  if (const char* filter = std::getenv("VORNALITH_LOG"); filter && *filter) spdlog::cfg::helpers::load_levels(filter);
}

constexpr std::string_view kUsage =
    "Usage: vornalith [--developer-mode]\n"
    "\n"
    "A mind-mapping application.\n"
    "\n"
    "Options:\n"
    "  --developer-mode  run without an account, on a developer library kept on this device\n"
    "  --help            print this help and exit\n"
    "  --version         print the version and exit\n"
    "\n"
    "Environment:\n"
    "  VORNALITH_DEVELOPER_MODE  developer mode when \"1\", \"on\", \"yes\" or \"true\" (any case)\n"
    "  VORNALITH_EMULATORS       host of local cloud emulators (unset, empty or \"0\": the cloud services)\n"
    "  VORNALITH_LOG             log filter, e.g. \"info\" or \"warn,net=debug\" (default: errors only)\n"
    "  VORNALITH_LOG_STYLE       log colours: \"always\", \"never\" (default: on a terminal)\n";

// What the command line asks for before any window opens: -1 to go on, else the exit
// status.
int handle_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--help" || arg == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("Vornalith %s\n", VORNALITH_VERSION);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--developer-mode") continue;
    std::fprintf(stderr, "vornalith: unknown option '%s'\nTry 'vornalith --help' for the options.\n", argv[i]);
    return 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vornalith;
  if (const int status = handle_options(argc, argv); status >= 0) return status;
  // Blocks of a megabyte and more are mapped apart and go back to the system when freed.
  // The allocator's default raises that bound to the largest block freed so far (up to
  // 32 MB), after which the tables of a large map's layouts, made on workers and freed
  // when replaced, stayed in its heaps in pieces that later blocks did not fit: after
  // typing into a million-topic map the process held 1,173 MB on a quiet machine and up
  // to 1,511 MB beside busy processes (1,076 MB when the map was drawn); with the fixed
  // bound 1,157 and 1,160 MB, at the same frame times. A bound asked in the environment
  // is kept.
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, 1 << 20);
  configure_logger();
  const toolkit::shell::WindowOptions window{
      .title = "Vornalith",
      .app_id = build_settings::kAppId,
      .width = 1280,
      .height = 820,
      .min_width = 760,
      .min_height = 520,
  };
  toolkit::shell::RunOptions options;
  if (const char* dump = std::getenv("VORNALITH_TEST_A11Y_DUMP"); dump && *dump) options.a11y_dump = dump;
  bool in_use = false;
  auto error = toolkit::shell::run(
      window,
      [&in_use](toolkit::shell::Creation& creation) {
        platform::install_system_services(creation.ui.services());
        creation.ui.services().motion = theme::system_motion();
        return make_app(creation, &in_use);
      },
      options);
  // The app and its editors have gone; a file import still finishing on its thread ends
  // before the process does (its decoders' data is freed by the exit).
  (void)platform::join_finished_imports(true);
  if (error) {
    std::fprintf(stderr, "Error: %s\n", error->c_str());
    return 1;
  }
  // Started on a library another copy owns: it said so and changed nothing.
  return in_use ? 1 : 0;
}
