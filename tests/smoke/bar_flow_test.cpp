// Styles a topic through the context bar of the real executable, as a person would:
// developer mode with folders of its own, clicks sent to the app's window alone, controls
// found by their accessible names in the test-only dump. After the window closes, the map
// record on disk must hold the branch colour, the shape and the bold text chosen in the
// bar. A picture of the open style tool is kept as a test artefact
// (test-artifacts/bar-style-tool.png in the build tree, or in $VORNALITH_TEST_ARTIFACTS).
#include <gtest/gtest.h>

#include <build_settings.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/store/store.hpp"
#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "app_process.hpp"

namespace vornalith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using smoke::A11yNode;
using smoke::AppProcess;
using smoke::eventually;
using smoke::Screen;

TEST(BarFlow, StyleToolColoursShapesAndBoldsATopic) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  const fs::path exe = smoke::build_tree() / "vornalith";
  ASSERT_TRUE(fs::is_regular_file(exe)) << exe;
  const fs::path home = smoke::make_home();
  const fs::path dump = home / "a11y.txt";
  const auto shows = [&](std::string_view name) { return smoke::find_node(dump, name).has_value(); };

  Screen screen;
  ASSERT_TRUE(screen);
  {
    AppProcess app(exe, home, {"VORNALITH_TEST_A11Y_DUMP=" + dump.string()});
    ASSERT_GT(app.pid(), 0);
    Window window = 0;
    ASSERT_TRUE(eventually(20s, [&] { return (window = screen.find(app.pid())) != 0; })) << "no window";

    const auto click_until = [&](std::string_view name, auto done) {
      return smoke::click_until(screen, window, dump, name, done);
    };

    ASSERT_TRUE(click_until("Open map: Project plan", [&] { return shows("Topic: Goals"); }))
        << "the map did not open";
    ASSERT_TRUE(click_until("Topic: Goals", [&] { return shows("Style"); })) << "no context bar";
    ASSERT_TRUE(click_until("Style", [&] { return shows("Tab: Shape"); })) << "the style tool did not open";
    ASSERT_TRUE(click_until("Branch color #EC4F8C", [&] {
      // The colour shows as chosen: the swatch stays and nothing else tells; the record
      // is checked at the end, so one click that lands is enough.
      return shows("Branch color #EC4F8C");
    }));
    ASSERT_TRUE(click_until("Tab: Shape", [&] { return shows("Shape: Pill"); })) << "no shape grid";
    ASSERT_TRUE(click_until("Shape: Pill", [&] { return shows("Shape: Pill"); }));

    if (const std::optional<smoke::Picture> picture = screen.capture(window)) {
      const std::optional<std::string> not_saved = picture->save_png(smoke::artifacts_dir() / "bar-style-tool.png");
      EXPECT_FALSE(not_saved) << *not_saved;
    }

    ASSERT_TRUE(click_until("Back", [&] { return shows("Text format"); })) << "Back did not return to the buttons";
    ASSERT_TRUE(click_until("Text format", [&] { return shows("Bold"); })) << "the text-format tool did not open";
    ASSERT_TRUE(click_until("Bold", [&] { return shows("Bold"); }));
    std::this_thread::sleep_for(500ms);

    screen.close(window);
    ASSERT_EQ(app.wait_exit(20s), std::optional<int>(0));
  }

  const fs::path root = home / "data" / build_settings::kAppId / "store";
  const std::vector<MindMap> maps =
      store::load_maps(store::Kv::with(store::Backend::Dir{root}).namespaced("dev/"));
  const MindMap* plan = nullptr;
  for (const MindMap& map : maps)
    if (map.title == "Project plan") plan = &map;
  ASSERT_NE(plan, nullptr) << "no Project plan record";
  const Node* goals = nullptr;
  for (const auto& [id, node] : plan->nodes)
    if (node.text == "Goals") goals = &node;
  ASSERT_NE(goals, nullptr);
  EXPECT_EQ(goals->style.color, (Rgb{0xEC, 0x4F, 0x8C}));
  EXPECT_EQ(goals->style.shape, TopicShape::Pill);
  EXPECT_TRUE(goals->style.bold);

  // The stored record itself names the shape as the file format writes it.
  std::string json;
  plan->to_json(json);
  EXPECT_NE(json.find("\"shape\":\"Pill\""), std::string::npos);

  std::error_code ignored;
  fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace vornalith
