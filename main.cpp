// The executable's entry: runs the application shell with the main window. Before the
// first frame the desktop services and the fonts are installed in the UI context; the
// frame itself is empty until the application object arrives.
#include <build_settings.hpp>

#include <cstdio>

#include "app/platform.hpp"
#include "app/theme.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/shell.hpp"
#include "app/toolkit/text.hpp"

int main() {
  using namespace vornalith;
  const toolkit::shell::WindowOptions window{
      .title = "Vornalith",
      .app_id = build_settings::kAppId,
      .width = 1280,
      .height = 820,
      .min_width = 760,
      .min_height = 520,
  };
  auto error = toolkit::shell::run(window, [](toolkit::shell::Creation& creation) {
    toolkit::Context& ui = creation.ui;
    platform::install_system_services(ui.services());
    ui.services().motion = theme::system_motion();
    ui.install_fonts(toolkit::fonts::app_definitions());
    ui.start_system_font_loader(toolkit::text::system_language());
    return toolkit::shell::App{
        .frame = [](toolkit::Context&) {},
        .clear_color = [] { return std::array<float, 4>{251 / 255.f, 251 / 255.f, 254 / 255.f, 1.f}; },
    };
  });
  if (error) {
    std::fprintf(stderr, "Error: %s\n", error->c_str());
    return 1;
  }
  return 0;
}
