// The import dialog's build on a worker: the map is built off the UI thread while the
// dialog shows how far it got and takes no edits, is added and opened by the UI thread
// once built, is never added when the dialog is closed during the build, and a window
// that closes ends a build (keeping a map it had finished), and neither the dialog nor
// "Cancel" moves when a build starts. Then a text longer than the field lays out: the
// field says how much it holds, and typing goes on at its real end.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/home/home.hpp"
#include "tests/app/home/support.hpp"

namespace vornalith {
namespace {

using home_test::HomeScreen;
using home_test::kNow;
using toolkit::input::Key;
using toolkit::testing::Harness;

// Items of an outline of about 95 KB: past the size below which the dialog builds at
// once, on the UI thread.
constexpr std::size_t kItems = 8000;

// "# Outline" and `items` items.
std::string outline(std::size_t items) {
  std::string out = "# Outline\n";
  for (std::size_t k = 0; k < items; ++k) out += "- Item " + std::to_string(k) + "\n";
  return out;
}

// A build that the test holds: it notes the thread it runs on and reports part of the
// work done, waits until the test lets it go (or the build is told to stop), then builds
// the map whatever it was told, so that a dropped result is a real map.
struct HeldBuild {
  std::atomic<bool> go{false};
  std::atomic<bool> saw_stop{false};
  std::thread::id thread;  // written by the worker before `started`
  std::atomic<bool> started{false};

  home::ImportJob::Build build() {
    return [this](std::string_view text, UnixSeconds now, home::ImportControl& control) {
      thread = std::this_thread::get_id();
      (void)control.report({3, 11});
      started = true;
      while (!go && !control.stopped()) std::this_thread::yield();
      saw_stop = control.stopped();
      home::ImportControl unstopped;
      return home::build_import(text, now, unstopped);
    };
  }
  void wait_started() const {
    while (!started) std::this_thread::yield();
  }
};

// The dialog open on an outline large enough to be built on a worker, a held build in
// place, "Import" clicked.
struct Building {
  HomeScreen s;
  HeldBuild held;
  Harness h{[this](toolkit::Context& ctx) { s.frame(ctx); }};

  Building() {
    s.state.import_open = true;
    s.state.import_text = outline(kItems);
    s.state.import_build = held.build();
    h.settle();
    EXPECT_TRUE(h.click("Import"));
    held.wait_started();
    h.frame();
  }
};

TEST(HomeImportBuild, TheMapIsBuiltOffTheUiThreadWithProgressThenAddedAndOpened) {
  Building b;
  EXPECT_NE(b.held.thread, std::this_thread::get_id());
  // The frames go on while the build runs: the dialog shows the count and its bar in place
  // of "Import", and the field takes no edits.
  EXPECT_TRUE(b.s.library.maps.empty());
  EXPECT_TRUE(b.s.state.import_open);
  EXPECT_NE(b.h.find("Importing… 3 of 11 lines"), nullptr);
  EXPECT_EQ(b.h.find("Import"), nullptr);
  ASSERT_NE(b.h.find("Cancel"), nullptr);
  ASSERT_TRUE(b.h.click("Outline or JSON to import"));
  b.h.type("typed");
  b.h.key(Key::Backspace);
  b.h.settle();
  EXPECT_EQ(b.s.state.import_text, outline(kItems));

  b.held.go = true;
  b.s.state.import_job->wait();
  b.h.frame();
  // That frame came without input (the worker asked for it), and the shell paints the
  // next only when asked: the frame that adds the map asks for the one that shows it.
  EXPECT_TRUE(b.h.ctx().repaint().due(b.h.now() + 1));
  b.h.settle();
  ASSERT_EQ(b.s.library.maps.size(), 1u);
  const MindMap& map = b.s.library.maps[0];
  EXPECT_EQ(map.title, "Outline");
  EXPECT_EQ(map.nodes.size(), kItems + 1);
  EXPECT_FALSE(b.s.state.import_open);
  EXPECT_EQ(b.s.state.import_text, "");
  EXPECT_EQ(b.s.state.import_job, nullptr);
  ASSERT_EQ(b.s.actions.size(), 1u);
  EXPECT_EQ(b.s.actions[0], HomeAction::open(map.id));
}

TEST(HomeImportBuild, ALargeJsonExportIsReadOnTheWorkerToo) {
  MindMap exported = MindMap::create(7, "Exported", kNow - 100);
  for (int k = 0; k < 3000; ++k) exported.insert_child(exported.root, std::nullopt, "Topic " + std::to_string(k));
  exported.cloud = CloudLink{"AbCdEfGhJkMnPqRsTuVw", "owner"};
  HomeScreen s;
  s.state.import_open = true;
  exported.to_json(s.state.import_text);
  ASSERT_GT(s.state.import_text.size(), std::size_t{64} << 10);
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  const toolkit::a11y_recorder::Node* import = h.find("Import");
  ASSERT_NE(import, nullptr);
  h.move(import->rect.center());
  h.frame();
  h.press();
  h.frame();
  h.release();
  h.frame();
  EXPECT_TRUE(s.library.maps.empty()) << "read in the frame of the click";
  ASSERT_NE(s.state.import_job, nullptr);
  s.state.import_job->wait();
  h.settle();
  ASSERT_EQ(s.library.maps.size(), 1u);
  const MindMap& imported = s.library.maps[0];
  EXPECT_EQ(imported.nodes.size(), 3001u);
  EXPECT_EQ(imported.created, kNow - 100);
  EXPECT_FALSE(imported.cloud.has_value());
  EXPECT_FALSE(s.state.import_open);
}

TEST(HomeImportBuild, ClosingTheDialogStopsTheBuildAndImportsNothing) {
  struct Case {
    const char* how;
    void (*close)(Building&);
  };
  const Case cases[] = {
      {"Cancel", [](Building& b) { EXPECT_TRUE(b.h.click("Cancel")); }},
      {"Escape", [](Building& b) { b.h.key(Key::Escape); }},
      {"the backdrop", [](Building& b) { b.h.click_at({8, 8}); }},
  };
  for (const Case& c : cases) {
    Building b;
    c.close(b);
    b.h.settle();
    EXPECT_FALSE(b.s.state.import_open) << c.how;
    // The stopped build ends on its own; its map is dropped, and the job let go.
    while (b.s.state.import_job) {
      b.s.state.import_job->wait();
      b.h.frame();
    }
    EXPECT_TRUE(b.held.saw_stop) << c.how;
    b.h.settle();
    EXPECT_TRUE(b.s.library.maps.empty()) << c.how;
    EXPECT_TRUE(b.s.actions.empty()) << c.how;
    EXPECT_EQ(b.s.state.import_text, outline(kItems)) << c.how;  // kept, as a closed dialog keeps it
    // Opened again, the dialog imports as before.
    b.s.state.import_open = true;
    b.s.state.import_build = {};
    b.h.settle();
    ASSERT_TRUE(b.h.click("Import")) << c.how;
    if (b.s.state.import_job) b.s.state.import_job->wait();
    b.h.settle();
    EXPECT_EQ(b.s.library.maps.size(), 1u) << c.how;
  }
}

TEST(HomeImportBuild, ARealBuildStoppedAtOnceAddsNothing) {
  HomeScreen s;
  s.state.import_open = true;
  s.state.import_text = outline(200'000);
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  const toolkit::a11y_recorder::Node* import = h.find("Import");
  ASSERT_NE(import, nullptr);
  h.move(import->rect.center());
  h.frame();
  h.press();
  h.frame();
  h.release();
  h.frame();
  ASSERT_NE(s.state.import_job, nullptr);
  // The dialog closed before any frame could take the map (Escape's and the backdrop's
  // way): the build stops, or ends, and its map never lands.
  s.state.import_open = false;
  h.frame();
  ASSERT_NE(s.state.import_job, nullptr);
  EXPECT_TRUE(s.state.import_job->stopped());
  while (s.state.import_job) {
    s.state.import_job->wait();
    h.frame();
  }
  h.settle();
  EXPECT_TRUE(s.library.maps.empty());
  EXPECT_TRUE(s.actions.empty());
}

TEST(HomeImportBuild, AClosingWindowStopsABuildButKeepsAFinishedMap) {
  {
    Building b;
    EXPECT_FALSE(b.s.state.end_import(b.s.library));
    EXPECT_TRUE(b.held.saw_stop);
    EXPECT_EQ(b.s.state.import_job, nullptr);
    EXPECT_TRUE(b.s.library.maps.empty());
  }
  {
    // Built, but no frame has taken it yet.
    Building b;
    b.held.go = true;
    b.s.state.import_job->wait();
    EXPECT_TRUE(b.s.state.end_import(b.s.library));
    EXPECT_FALSE(b.held.saw_stop);
    EXPECT_EQ(b.s.state.import_job, nullptr);
    ASSERT_EQ(b.s.library.maps.size(), 1u);
    EXPECT_EQ(b.s.library.maps[0].nodes.size(), kItems + 1);
  }
  HomeScreen idle;
  EXPECT_FALSE(idle.state.end_import(idle.library));
}

// The dialog is centred on its size: content that changes its size moves it, and
// "Cancel" with it, under a pointer on its way there.
TEST(HomeImportBuild, TheDialogAndCancelKeepTheirPlaceWhenABuildStarts) {
  for (const bool with_error : {false, true}) {
    SCOPED_TRACE(with_error ? "an error shown before" : "no error before");
    HomeScreen s;
    HeldBuild held;
    Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
    s.state.import_open = true;
    s.state.import_text = outline(kItems);
    s.state.import_build = held.build();
    if (with_error) s.state.import_error = "Could not paste: the clipboard could not be read.";
    h.settle();
    ASSERT_NE(h.find("Cancel"), nullptr);
    const toolkit::Rect dialog = h.find("Import a map")->rect;
    const toolkit::Rect cancel = h.find("Cancel")->rect;
    ASSERT_TRUE(h.click("Import"));
    held.wait_started();
    h.settle();
    ASSERT_NE(h.find("Importing… 3 of 11 lines"), nullptr);
    for (const auto& [now, then] : {std::pair{h.find("Import a map")->rect, dialog}, {h.find("Cancel")->rect, cancel}}) {
      EXPECT_EQ(now.min.x, then.min.x);
      EXPECT_EQ(now.min.y, then.min.y);
      EXPECT_EQ(now.max.x, then.max.x);
      EXPECT_EQ(now.max.y, then.max.y);
    }
    held.go = true;
    s.state.import_job->wait();
    h.settle();
  }
}

TEST(HomeImportBuild, ATextLongerThanTheFieldShowsSaysItsSizeAndTypingGoesOnAtItsEnd) {
  HomeScreen s;
  s.state.import_open = true;
  Harness h([&](toolkit::Context& ctx) { s.frame(ctx); });
  h.settle();
  ASSERT_TRUE(h.click("Outline or JSON to import"));
  h.paste("# Short\n- One");
  h.settle();
  EXPECT_TRUE(home_test::names_with(h, "2 lines").empty()) << "a text shown whole needs no size line";

  const std::string text = outline(20'000);  // 248,900 bytes, far past what the field lays out
  s.state.import_text.clear();
  h.paste(text);
  h.settle();
  ASSERT_EQ(s.state.import_text, text);
  EXPECT_NE(h.find("20,001 lines, 249 KB in all; the field shows a part"), nullptr);
  // The caret stands at the real end: what is typed goes there, and Backspace takes back
  // one character, not the unseen rest.
  h.type("Z");
  h.settle();
  EXPECT_EQ(s.state.import_text, text + "Z");
  h.key(Key::Backspace);
  h.key(Key::Backspace);
  h.settle();
  EXPECT_EQ(s.state.import_text, text.substr(0, text.size() - 1));
  // Left steps over the unseen rest into the shown part, Right back to the end.
  h.key(Key::Left);
  h.key(Key::Right);
  h.type("!");
  h.settle();
  EXPECT_EQ(s.state.import_text, text.substr(0, text.size() - 1) + "!");
  ASSERT_TRUE(h.click("Import"));
  if (s.state.import_job) s.state.import_job->wait();
  h.settle();
  ASSERT_EQ(s.library.maps.size(), 1u);
  EXPECT_EQ(s.library.maps[0].nodes.size(), 20'001u);
}

}  // namespace
}  // namespace vornalith
