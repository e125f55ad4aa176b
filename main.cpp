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
// Test-only: VORNALITH_TEST_A11Y_DUMP names a file that receives the accessibility nodes
// of the last painted frame (see `toolkit::shell::RunOptions::a11y_dump`); tests and the
// end-to-end measure find the controls of the real executable through it.
#include <build_settings.hpp>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/app/app.hpp"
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

}  // namespace

int main() {
  using namespace vornalith;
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
  auto error = toolkit::shell::run(
      window,
      [](toolkit::shell::Creation& creation) {
        platform::install_system_services(creation.ui.services());
        creation.ui.services().motion = theme::system_motion();
        return make_app(creation);
      },
      options);
  if (error) {
    std::fprintf(stderr, "Error: %s\n", error->c_str());
    return 1;
  }
  return 0;
}
