// The home frame: the sidebar and the central panel over the whole window, the import
// dialog, and the home notice.
// Threading: UI thread only.
#include "app/home.hpp"

namespace vornalith::home {

HomeAction frame(toolkit::Context&, HomeState&, const Palette&, Library&, const HomeHub&, UnixSeconds) {
  return HomeAction::None;
}

Notice notice(std::string text, double now) { return {std::move(text), now + kNoticeSeconds}; }

void draw_notice(toolkit::Context&, const Palette&, std::optional<Notice>&) {}

}  // namespace vornalith::home
