// The executable's entry: runs the application shell with the main window.
#include <build_settings.hpp>

#include <cstdio>

#include "app/toolkit/shell.hpp"

int main() {
  using namespace vornalith;
  toolkit::shell::WindowOptions window{.title = "Vornalith", .app_id = build_settings::kAppId};
  auto error = toolkit::shell::run(window, [](toolkit::shell::Creation&) {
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
