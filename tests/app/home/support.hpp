// A home screen driven through the test harness: a library, the home state, the hub's
// view and the notice, drawn as the app frame draws them, with every request the frames
// handed back collected in order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/home/home.hpp"
#include "app/palette.hpp"
#include "tests/support/harness.hpp"
#include "core/library.hpp"
#include "core/model.hpp"

namespace vornalith::home_test {

inline constexpr UnixSeconds kNow = 1'700'000'000;

struct HomeScreen {
  Library library;
  HomeState state;
  Palette palette = Palette::light();
  HomeHub hub;
  std::optional<home::Notice> notice;
  std::vector<HomeAction> actions;  // every request other than None, in frame order

  void frame(toolkit::Context& ctx) {
    HomeAction action = home::frame(ctx, state, palette, library, hub, kNow);
    if (action.kind != HomeAction::None) actions.push_back(std::move(action));
    home::draw_notice(ctx, palette, notice);
  }

  // Appends a map titled `title`, modified at kNow - `age` seconds.
  MindMap& add(std::string title, UnixSeconds age = 0) {
    library.create(std::move(title), kNow - age);
    return library.maps.back();
  }
  MindMap* map(std::uint64_t id) {
    for (MindMap& m : library.maps)
      if (m.id == id) return &m;
    return nullptr;
  }
};

// The names of the nodes of the last frame that start with `prefix`, in frame order.
inline std::vector<std::string> names_with(toolkit::testing::Harness& h, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& node : h.ctx().a11y().nodes())
    if (node.name.starts_with(prefix)) out.push_back(node.name);
  return out;
}

}  // namespace vornalith::home_test
